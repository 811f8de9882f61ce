// Writing the run status into a case, through the same copy-and-rename as
// every other write of a case file.
#include "pelmo_file.h"
#include "torvo_atomic_write.h"
#include "torvo_solver_run.h"

void write_case_status(torvo_case_copy_ahead& copy, int status_steady, int status_unsteady) {
    copy.write([&](pelmo_file& file) {
        file.write_int_elements("STATUS", "Status_steady", pelmo_file::single_elem_uindex, std::array{status_steady});
        file.write_int_elements("STATUS", "Status_unsteady", pelmo_file::single_elem_uindex, std::array{status_unsteady});
    });
}

int read_case_status(const std::string& case_path, const char* element) {
    pelmo_file file(case_path, true);
    file.open('r');
    std::vector<int> value(1, 0);
    try {
        file.get_int_element("STATUS", element, pelmo_file::single_elem_uindex, value);
    } catch (...) {
        file.close();
        throw;
    }
    file.close();
    return value.at(0);
}

// Writing the run status into a case. The case is never written in place: a
// copy beside it takes the status and is renamed over it, so a crash leaves
// either the old case or the new one.
//
// To be replaced by the save's own copy-and-rename once it exists.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "pelmo_file.h"
#include "torvo_solver_run.h"

namespace {

void sync_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("Cannot open " + path.string() + " to flush it");
    const int result = ::fsync(fd);
    ::close(fd);
    if (result != 0) throw std::runtime_error("Cannot flush " + path.string());
}

}  // namespace

void write_case_status(const std::string& case_path, int status_steady, int status_unsteady) {
    namespace fs = std::filesystem;
    const fs::path target(case_path);
    fs::path copy = target;
    copy += ".status-new";
    fs::copy_file(target, copy, fs::copy_options::overwrite_existing);
    try {
        pelmo_file file(copy.string(), false);
        file.open('u');
        file.write_int_elements("STATUS", "Status_steady", pelmo_file::single_elem_uindex, {status_steady});
        file.write_int_elements("STATUS", "Status_unsteady", pelmo_file::single_elem_uindex, {status_unsteady});
        file.close();
        sync_file(copy);
        fs::rename(copy, target);
        sync_file(target.has_parent_path() ? target.parent_path() : fs::path("."));
    } catch (...) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        throw;
    }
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

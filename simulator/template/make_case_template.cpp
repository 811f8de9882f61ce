// Generates the empty case of the installation from its layout description:
//   make_case_template <case_template.json> <untitled.tvi>
#include "case_template_writer.h"
#include "generator_main.h"

int main(int argc, char** argv) {
    return run_generator(argc, argv, "case_template.json", [](const nlohmann::ordered_json& description, const char* out) {
        case_template::write_case_template(case_template::read_layout(description), out);
    });
}

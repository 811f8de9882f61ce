// Generates the definitions database of the installation from its catalogue:
//   make_definitions <catalogue.json> <ZuzavEve.dat>
#include "catalogue_writer.h"
#include "generator_main.h"

int main(int argc, char** argv) {
    return run_generator(argc, argv, "catalogue.json", [](const nlohmann::ordered_json& cat, const char* out) {
        catalogue::write_definitions(cat, out);
    });
}

// Generates the empty case of the installation from its layout description:
//   make_case_template <case_template.json> <untitled.tvi>
// A description may instead name a "base" description beside it and give
// "values" by group that replace the base's (the empty case of an earlier
// installation: the same layout under an earlier date stamp).
#include <filesystem>
#include <fstream>

#include "case_template_writer.h"
#include "generator_main.h"

namespace {

using json = nlohmann::ordered_json;

json resolved(const json& description, const std::filesystem::path& dir) {
    if (!description.contains("base")) return description;
    const std::filesystem::path base_path = dir / description.at("base").get<std::string>();
    std::ifstream in(base_path);
    if (!in) throw pelmo_write_error("cannot read the base description " + base_path.string());
    json base = json::parse(in);
    if (base.contains("base")) throw pelmo_write_error("a base description has no base of its own");
    for (const auto& [group, values] : description.at("values").items()) {
        json* target = nullptr;
        for (auto& g : base.at("groups"))
            if (g.at("name") == group) target = &g;
        if (!target || !target->contains("values"))
            throw pelmo_write_error("the base has no values of group " + group + " to replace");
        for (const auto& [element, value] : values.items()) {
            if (!(*target)["values"].contains(element))
                throw pelmo_write_error("the base has no value of " + group + "/" + element + " to replace");
            (*target)["values"][element] = value;
        }
    }
    return base;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? std::filesystem::path(argv[1]).parent_path() : ".";
    return run_generator(argc, argv, "case_template.json", [&dir](const json& description, const char* out) {
        case_template::write_case_template(case_template::read_layout(resolved(description, dir)), out);
    });
}

// New cases: the empty case of the bin directory copied to the case path.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "torvo_helper_functions.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

// The directory of the case path; a bare file name lives in the current one.
fs::path case_directory(const std::string& case_path) {
    fs::path dir = fs::path(case_path).parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

}  // namespace

std::string torvo_model::new_case_template(const std::string& case_path) const {
    const std::string template_path = torvo_helper_functions::find_file_nocase(def->get_def_dir(), "untitled.tvi");
    if (template_path.empty())
        throw std::invalid_argument("Untitled.tvi doesn't exist in Torvo bin directory: " + def->get_def_dir() +
                                    "untitled.tvi");
    const fs::path dir = case_directory(case_path);
    if (!fs::is_directory(dir)) throw std::invalid_argument("Directory of case file doesn't exist: " + case_path);
    if (::access(dir.c_str(), W_OK) != 0)
        throw std::invalid_argument("Directory of case file is not writable: " + case_path);
    std::error_code ec;
    if (fs::equivalent(template_path, case_path, ec))
        throw std::invalid_argument("A case cannot be created over the template: " + case_path);
    return template_path;
}

void torvo_model::new_torvo_case(std::string case_path) {
    const std::string given = case_path;
    // The case goes where a link points; the link stays.
    case_path = resolve_case_path(case_path);
    require_case_extension(case_path);
    // Everything is checked before the first old file goes.
    const std::string template_path = new_case_template(case_path);

    std::vector<std::string> unit_names, dimensions;
    for (const auto& [dimension, unit] : def->get_unit_system("UNIT_GROUP_USER")) {
        dimensions.push_back(dimension);
        unit_names.push_back(unit);
    }

    close();
    const std::string stem = case_path.substr(0, case_path.size() - 3);
    // The template is written into a copy that becomes the case file; the
    // old files go only once the copy is whole, so that a template that
    // cannot be written leaves them as they were.
    case_file = pelmo_file(case_path, true);
    rewrite_case_file([&] { write_user_units(unit_names, dimensions); }, template_path, [&] {
        // The case file itself is replaced, never missing.
        for (const char* extension : case_extensions)
            if (std::string_view(extension) != "tvi") std::remove((stem + extension).c_str());
    });
    case_file.close();

    number_of_species = 0;
    n_phys_comps = n_ctrl_comps = n_nodes = n_sig_lines = 0;
    clear_name_indexes();
    // Lines outlive their owners here; they find them again by key.
    for (auto& [key, line] : diagram_lines) line.item = nullptr;
    nodes.clear();
    ctrl_comps.clear();
    phys_comps.clear();
    sig_lines.clear();
    item_addresses.clear();
    copy_name_hints.clear();
    tables_loaded = numcolumns_loaded = charcolumns_loaded = false;
    table_index.clear();
    glob_vars.clear();
    mode_options.clear();
    // The old output file is gone: nothing may answer from it.
    drop_output();
    output_index_cache.clear();
    time_steps.clear();
    n_timesteps = 0;

    case_file.set_file(case_path);
    open_case(case_path);
    build_mode_and_options(get_mode_and_options(), mode_options);
    get_globvar_data();
    next_seq_nr = 0;
    write_all_globals = true;
    remember_case_path(given);
}

torvo_model* create_new_torvo_case(std::string case_path, std::string bin_dir) {
    auto model = std::make_unique<torvo_model>(case_path, bin_dir, false);
    model->new_torvo_case(case_path);
    return model.release();
}

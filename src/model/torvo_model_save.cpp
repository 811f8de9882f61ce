// Saving a case: the checks made before anything is written, the copy of the
// case file that the writers change and that then replaces it, the order of
// the writers, and the memory of what the save changed in the model, undone
// when the save fails.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_atomic_write.h"
#include "torvo_case_cells.h"
#include "torvo_case_keys.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"
#include "torvo_model_save_keys.h"
#include "torvo_run_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int max_key_number = 9999999;

std::string tvx_name(const std::string& case_path) { return case_path.substr(0, case_path.size() - 3) + "tvx"; }

// The output file can go: a file (not a directory) in a writable directory.
void require_removable(const std::string& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return;
    const fs::path dir = fs::path(path).has_parent_path() ? fs::path(path).parent_path() : fs::path(".");
    if (fs::is_directory(status) || ::access(dir.c_str(), W_OK) != 0) {
        const int code = fs::is_directory(status) ? EISDIR : EACCES;
        std::cerr << "Error deleting file: " << path << ". Return code=" << code << std::endl;
        throw std::runtime_error("Error deleting file: " + path + ". Returncode=" + std::to_string(code));
    }
}

void require_width(const std::string& text, std::size_t width, const std::string& what) {
    if (text.size() > width)
        // The file's fields count bytes: a letter outside ASCII takes more than one.
        throw std::runtime_error(fmt::format("{} \"{}\" takes {} bytes, more than the {} the case file holds", what,
                                             text, text.size(), width));
}

void require_key(const torvo_item& item) {
    if (item.get_key() < 0 || item.get_key() > max_key_number)
        throw std::runtime_error(fmt::format("{} has the key number {}, more than 7 digits",
                                             item.get_complete_name_spec(), item.get_key()));
}

// What the item writers will write of an item: its record when it is new or
// changed, its changed inputs. What stays as the file holds it is not checked.
void check_item(torvo_model& model, torvo_item& item) {
    require_key(item);
    if (item.is_new() || item.is_modified()) {
        // The owner's name is made only for a refusal.
        const std::string name = item.get_name();
        const std::string keywords = model.keywords2_list(item.get_keywords());
        constexpr std::size_t name_width = case_width("H_COMPONENTS", "Name");
        constexpr std::size_t keywords_width = case_width("H_COMPONENTS", "Keywords");
        if (name.size() > name_width) require_width(name, name_width, item.get_complete_name_spec() + ": the name");
        if (keywords.size() > keywords_width)
            require_width(keywords, keywords_width, item.get_complete_name_spec() + ": the keywords");
    }
    // A pipe whose geometry mode was switched writes its length and profile as they stand.
    const bool geometry_switched = item.get_item_type() == torvo_type::physical &&
                                   static_cast<const torvo_component&>(item).is_geometry_switched();
    for (const auto& [description, property] : std::as_const(item)) {
        const bool written = property.is_modified() || (geometry_switched && description == "Length") ||
                             (property.has_table() && property.get_table().are_roles_changed());
        if (!written) continue;
        const char field = property.get_property_spec_inp_fld();
        const torvo_property_types kind = property.get_property_type();
        const bool input = kind == torvo_property_types::HIS || kind == torvo_property_types::CIS ||
                           kind == torvo_property_types::NIS;
        const char code = property.get_property_spec_code();
        if (!input) continue;
        // A physical component stores only its operational and common inputs
        // in entries; its action table has cells of its own.
        const bool in_entries = !(kind == torvo_property_types::HIS && code != 'O' && code != 'C');
        // The name of what is refused, made only when something is.
        auto what = [&] { return item.get_complete_name_spec() + " " + property.get_description(); };
        if (property.has_table()) {
            const torvo_table& table = property.get_table();
            for (const std::string& d : table.get_descriptions()) {
                const int index = table.get_index(d);
                if (in_entries && (index < 0 || index >= case_spec_entries))
                    throw std::runtime_error(fmt::format("{} column {} has specification entry {}, outside the {} entries",
                                                         what(), d, index, case_spec_entries));
                // A profile's calculated columns are made again, at its rows, before they are written.
                if (table.get_table_type(d) == 'T' && table.get_col_num(d) == 1 && !table.is_calculated_column(d))
                    for (const std::string& r : table.get_related_prop(d))
                        if (!r.empty() && table.get_float_column(r).size() != table.get_float_column(d).size())
                            throw std::runtime_error(fmt::format(
                                "{}: the columns {} and {} hold {} and {} values; a two-column table needs equally many",
                                what(), r, d, table.get_float_column(r).size(), table.get_float_column(d).size()));
            }
            // Columns of numbers beside a two-column table (a pump curve's
            // efficiency) hold a value per row of it: the file keeps the rows
            // of the longest, and the others would come back padded.
            std::string rows_of;
            for (const std::string& d : table.get_descriptions())
                if (table.get_table_type(d) == 'T' && table.has_data(d) && !table.is_calculated_column(d)) rows_of = d;
            if (rows_of.empty()) continue;
            const std::size_t rows = table.get_float_column(rows_of).size();
            for (const std::string& d : table.get_descriptions())
                if (table.get_table_type(d) == 'N' && !table.is_string_column(d) && table.has_data(d) &&
                    !table.is_calculated_column(d) && table.get_float_column(d).size() != rows)
                    throw std::runtime_error(
                        fmt::format("{}: the columns {} and {} hold {} and {} values; a column beside the table "
                                    "needs one value per row",
                                    what(), rows_of, d, rows, table.get_float_column(d).size()));
            continue;
        }
        if (!in_entries) continue;
        const int index = property.get_index();
        if (index < 0 || index >= case_spec_entries)
            throw std::runtime_error(fmt::format("{} has specification entry {}, outside the {} entries", what(), index,
                                                 case_spec_entries));
        if (field == 'C' && property.get_selected_item().size() > 16)
            require_width(property.get_selected_item(), 16, what() + ": the choice");
    }
}

}  // namespace

// ---------------------------------------------------------------- version stamp

std::string torvo_model::bin_file(const std::string& name) const {
    const std::string found = torvo_helper_functions::find_file_nocase(torvobin, name);
    return found.empty() ? torvobin + name : found;
}

std::string torvo_model::get_file_version(const std::string& path) {
    const fs::path program(path);
    const std::string found = torvo_helper_functions::find_file_nocase(
        program.parent_path().string(), program.filename().string() + ".version");
    std::ifstream marker(found.empty() ? path + ".version" : found);
    std::string text;
    if (!marker || !std::getline(marker, text))
        throw std::runtime_error("No version marker beside " + path + ": " + path + ".version");
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    static const std::regex form(R"((\d{1,5})\.(\d{1,5})\.(\d{1,5})\.(\d{1,5}))");
    std::smatch parts;
    if (!std::regex_match(text, parts, form))
        throw std::runtime_error("The version marker " + path + ".version holds \"" + text + "\", not a.b.c.d");
    for (int i = 1; i <= 4; ++i)
        if (std::stoi(parts[i]) > 65535)
            throw std::runtime_error("The version marker " + path + ".version holds \"" + text +
                                     "\", a part above 65535");
    return text;
}

// ---------------------------------------------------------------- the copy that replaces the case file

torvo_case_lock torvo_model::hold_case(torvo_run_watch* watch) {
    const std::string path = case_file.get_filename();
    require_writable_case(path);
    if (watch == nullptr) return torvo_case_lock(path, this);
    // Waiting for another process's run is waiting for a run: the caller
    // is let go meanwhile and may stop the wait.
    struct wait_end {
        torvo_run_watch* watch;
        bool waiting = false;
        ~wait_end() {
            if (waiting) watch->wait_ends();
        }
    } wait{watch};
    return torvo_case_lock(path, this, [&wait] {
        if (!wait.waiting) {
            wait.watch->wait_begins();
            wait.waiting = true;
        }
        if (wait.watch->stop_requested()) throw torvo_run_stopped();
    });
}

void torvo_model::require_case_unchanged() const {
    const std::string path = case_file.get_filename();
    if (!initialized)
        throw std::runtime_error("The case file " + path + " could not be read: " + read_failure + "; open it again");
    const file_identity now = identity_of(path);
    if (!now.exists)
        throw std::runtime_error("The case file " + path + " was deleted since this model read or last saved it");
    if (now != case_identity)
        throw std::runtime_error("The case file " + path +
                                 " changed on disk since this model read or last saved it; reload_input() reads it "
                                 "as it is now");
}

void torvo_model::rewrite_case_file(const std::function<void()>& write, const std::string& source,
                                    const std::function<void()>& before_replace) {
    const std::string path = case_file.get_filename();
    const torvo_case_lock hold = hold_case();
    if (source.empty()) require_case_unchanged();
    // The file replaced is let go of after the old handle closes, elsewhere:
    // freeing a large case takes longer than writing what changed in it.
    const torvo_deferred_release replaced(path);
    pelmo_file held = case_file;
    case_identity = write_case_file_atomically(
        source.empty() ? path : source, path,
        [&](pelmo_file& copy) {
            case_file = copy;
            try {
                write();
            } catch (...) {
                case_file = held;
                throw;
            }
            case_file = held;
        },
        before_replace);
    // The new file is in place: nothing fails from here on. The old handle
    // names the replaced file; a new one that does not open now is opened
    // again where it is next needed.
    try {
        if (held.is_open()) held.close();
    } catch (...) {
    }
    case_file = pelmo_file(path, true);
    try {
        case_file.open();
    } catch (...) {
    }
}

void torvo_model::remember(std::function<void()> undo) { save_undo.push_back(std::move(undo)); }

// ---------------------------------------------------------------- checks

void torvo_model::check_save_input() {
    // Only a listed item changed since the file was last written or read.
    for (torvo_item* item : changed_items)
        if (item_addresses.contains(item)) check_item(*this, *item);
    for (auto& [key, c] : ctrl_comps) {
        if (c.get_num_output_channels() > case_output_channels)
            throw std::runtime_error(fmt::format("{} has {} output channels; the case file holds {}",
                                                 c.get_complete_name_spec(), c.get_num_output_channels(),
                                                 case_output_channels));
    }
    for (auto& [key, line] : sig_lines) {
        if (line.get_output_component() == nullptr || line.get_input_component() == nullptr)
            throw std::runtime_error("Signal line " + line.get_complete_name_spec() +
                                     " is not connected at both ends and cannot be saved");
    }
    for (const auto& record : get_global_var_definitions().records) {
        auto it = glob_vars.find(record.description);
        if (it == glob_vars.end()) continue;
        torvo_property& variable = it->second;
        if (!(variable.is_modified() || write_all_globals)) continue;
        if (record.value_type == "CHAR")
            require_width(variable.get_scalar_str(), static_cast<std::size_t>(record.count), record.description);
        else if (record.value_type != "TABLE" && !variable.get_spec_status())
            throw std::runtime_error(record.description + " has no input yet");
    }
    require_removable(output_file.get_filename());
}

// ---------------------------------------------------------------- saving

std::string torvo_model::keywords2_list(std::vector<std::string> keywords) {
    return torvo_helper_functions::join_keywords(keywords);
}

void torvo_model::save_model_input(torvo_run_watch* watch) {
    const std::string path = case_file.get_filename();
    if (path.empty()) throw std::runtime_error("No case is open to save");
    // The save hands out no property that outlives it.
    const quiet_changes_while saving(*this, change_quiet::listing);
    const torvo_case_lock hold = hold_case(watch);
    require_case_unchanged();
    if (!fs::is_regular_file(path)) throw std::runtime_error("No case is open to save: " + path);
    const std::string version_text = get_file_version(bin_file("steady.exe"));
    check_save_input();
    if (!case_file.is_open()) case_file.open();
    if (!(tables_loaded && numcolumns_loaded && charcolumns_loaded)) load_table();
    re_calculate_hcs();

    // What the save changes in memory stays undoable until the new file is in place.
    save_undo.clear();
    remember([this, d = deleted_nodes, p = deleted_phys_comps, c = deleted_ctrl_comps, s = deleted_sig_lines,
              t = n_tables, nc = n_numcolumns, cc = n_charcolumns]() mutable {
        deleted_nodes = std::move(d);
        deleted_phys_comps = std::move(p);
        deleted_ctrl_comps = std::move(c);
        deleted_sig_lines = std::move(s);
        n_tables = t;
        n_numcolumns = nc;
        n_charcolumns = cc;
    });
    bool added = false;
    bool removed = false;
    // The old results no longer match the case, nor does the drawing once
    // items came or went: they leave before the new case comes.
    torvo_files_set_aside aside(path);
    try {
        rewrite_case_file(
            [&] {
                save_keys keys;
                write_model_input(keys, added, removed);
                if (save_stage_hook) save_stage_hook("written");
                torvo_case_cells::write_texts(case_file, "TORVO", "Torvo_version", {version_text},
                                              case_width("TORVO", "Torvo_version"));
            },
            {},
            [&] {
                if (save_stage_hook) save_stage_hook("synced");
                aside.move_output();
                if (added || removed) aside.move(tvx_name(path));
                if (save_stage_hook) save_stage_hook("set aside");
            });
    } catch (...) {
        aside.put_back();
        table_columns.reset();
        for (auto it = save_undo.rbegin(); it != save_undo.rend(); ++it) (*it)();
        save_undo.clear();
        throw;
    }
    save_undo.clear();
    reset_listed();
    if (output_file.is_open()) output_file.close();
    drop_output();
    if (save_stage_hook) save_stage_hook("replaced");
    aside.remove();
}

void torvo_model::write_model_input(save_keys& keys, bool& added, bool& removed) {
    torvo_case_cells::write_texts(case_file, "CASE_INFORMATION", "Case", {"TorvoAPI"}, case_width("CASE_INFORMATION", "Case"));
    save_unit_system();
    save_mode_and_options();
    save_glob_vars();

    keys.read(case_file);
    auto free_cells = [&](std::vector<int>& deleted, char letter, torvo_case_keys& list, bool& marked) {
        for (int number : deleted)
            if (const int cell = list.find(fmt::format("{}{:0>7}", letter, number)); cell > 0) {
                list.mark_free(cell);
                marked = true;
            }
        deleted.clear();
    };
    bool node_marked = false, ignored = false;
    free_cells(deleted_nodes, 'N', keys.nodes, node_marked);
    removed = node_marked || !deleted_phys_comps.empty() || !deleted_ctrl_comps.empty() || !deleted_sig_lines.empty();
    free_cells(deleted_phys_comps, 'H', keys.phys, ignored);
    free_cells(deleted_ctrl_comps, 'C', keys.ctrl, ignored);
    free_cells(deleted_sig_lines, 'S', keys.lines, ignored);
    for (const char* group : {"H_COMPONENTS", "H_COM_SPEC_VAL", "H_OPE_SPEC_VAL"})
        case_file.set_int_attribute(group, "N_group", n_phys_comps);
    case_file.set_int_attribute("C_COMPONENTS", "N_group", n_ctrl_comps);

    save_new_phys_comp(keys, added);
    save_phys_comp_input();

    save_new_ctrl_comps(keys, added);
    save_ctrl_comp_input(keys);

    save_new_node(keys, added);
    save_node_input();

    save_new_sig_lines(keys, added);
    save_sig_line_input(keys);
    keys.write(case_file);

    save_lines_diagram_information();
    save_diagram_text_boxes();
    flush_table_columns();
    case_file.write_int_elements("CASE_INFORMATION", "Next_seq_nr", pelmo_file::single_elem_uindex, std::array{next_seq_nr + 1});
}

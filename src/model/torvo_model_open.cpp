// Construction, the opening sequence, reloading, closing, the case version
// and the small accessors of the model.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "torvo_case_cells.h"
#include "torvo_item_cells.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"
#include "torvo_type_tag.h"

namespace cells = torvo_item_cells;

namespace fs = std::filesystem;

namespace {


// The bin directory must hold the definitions database, its name spelt in
// any letter case.
bool holds_definitions(const std::string& bin_dir) {
    return !torvo_helper_functions::find_file_nocase(bin_dir, "zuzaveve.dat").empty();
}

// For a file given up on after a failure, which is the one reported.
void close_quietly(pelmo_file& file) {
    try {
        file.close();
    } catch (...) {
    }
}

// Closes what is open; the first failure is rethrown once both were tried.
void close_files(pelmo_file& first, pelmo_file& second) {
    std::exception_ptr failure;
    for (pelmo_file* file : {&first, &second}) {
        try {
            if (file->is_open()) file->close();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// ---------------------------------------------------------------- construction

// Creating a case deletes the side files named from the path minus its last
// three characters: any other extension would name another case's files.
void torvo_model::require_case_extension(const std::string& case_path) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    bool ok = case_path.size() >= 4;
    for (std::size_t i = 0; ok && i < 4; ++i) ok = lower(case_path[case_path.size() - 4 + i]) == ".tvi"[i];
    if (!ok) throw std::invalid_argument("Case file must have the extension .tvi: " + case_path);
}

// The data-file library checks a file's structure in child processes before
// it opens the file. Started together here, the checks of the case and its
// output run while the definitions database is read; a file that changes
// before it opens is checked again then.
void torvo_model::start_structure_checks(const std::string& definitions, const std::string& case_path,
                                         torvo_case_output output) {
    std::vector<std::string> paths;
    if (!definitions.empty()) paths.push_back(definitions);
    paths.push_back(case_path);
    try {
        if (output == torvo_case_output::read) paths.push_back(case_output_path(resolve_case_path(case_path)));
    } catch (const std::exception&) {
        // Refused with its reason when the case opens.
    }
    for (const std::string& path : paths) pelmo_file::start_structure_check(path);
}

torvo_model::torvo_model(const std::string& case_path, const std::string& bin_dir, bool flag)
    : type_tag(torvo_type_tag(object_name)), version("0.0.0") {
    (void)flag;
    require_case_extension(case_path);
    // An empty directory is the current one, never the root; the files are
    // looked up inside the directory, given with or without its slash.
    torvobin = bin_dir.empty() ? "./" : bin_dir;
    if (torvobin.back() != '/') torvobin += '/';
    if (!holds_definitions(torvobin))
        throw std::invalid_argument(
            fmt::format("Not a valid Torvo bin directory,  zuzaveve.dat not found:{0}Zuzaveve.dat", torvobin));
    start_structure_checks(torvo_helper_functions::find_file_nocase(torvobin, "zuzaveve.dat"), case_path);
    def = std::make_unique<torvo_def>(torvobin);
    open_first_case(case_path);
}

torvo_model::torvo_model(const std::string& case_path, std::shared_ptr<torvo_def> definitions,
                         torvo_case_output output)
    : type_tag(torvo_type_tag(object_name)), output_at_read(output), version("0.0.0") {
    require_case_extension(case_path);
    if (!definitions) throw std::invalid_argument("No definitions database given for " + case_path);
    torvobin = definitions->get_def_dir();
    def = std::move(definitions);
    start_structure_checks("", case_path, output);
    open_first_case(case_path);
}

void torvo_model::open_first_case(const std::string& case_path) {
    try {
        open_case(case_path);
        remember_case_path(case_path);
    } catch (...) {
        // No destructor runs for a model that was never built.
        try {
            close_files(case_file, output_file);
        } catch (...) {
        }
        throw;
    }
}

torvo_model::~torvo_model() {
    try {
        close();
    } catch (...) {
    }
}

// ---------------------------------------------------------------- opening

void torvo_model::initialize(std::string case_path, bool flag) {
    (void)flag;
    require_case_extension(case_path);
    // What refuses the case refuses it while the case held now is kept.
    auto [path, incoming] = locate_case(case_path);
    if (!incoming) new_case_template(path);
    try {
        replace_case(path, std::move(incoming));
    } catch (...) {
        remember_case_path(case_path);
        throw;
    }
    remember_case_path(case_path);
}

void torvo_model::replace_case(const std::string& case_path, std::optional<opened_case> incoming) {
    try {
        reset_case_state();
    } catch (...) {
        if (incoming) close_quietly(incoming->file);
        throw;
    }
    try {
        if (incoming)
            read_case(std::move(*incoming));
        else
            new_torvo_case(case_path);
    } catch (const std::exception& error) {
        read_failure = error.what();
        if (!case_file.is_open()) case_file.set_file(case_path);
        throw;
    } catch (...) {
        read_failure = "unknown failure";
        if (!case_file.is_open()) case_file.set_file(case_path);
        throw;
    }
}

std::string torvo_model::follow_case_path(const std::string& case_path) {
    fs::path path(case_path);
    // As many links as the system itself follows.
    for (int hops = 0;; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)) || error) {
            if (hops == 0) return case_path;
            // The target's own folder, without the link's "..".
            const fs::path plain = fs::weakly_canonical(path, error);
            return (error ? path : plain).string();
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error || hops == 40)
            throw std::invalid_argument("Cannot open the case file " + case_path + ": " +
                                        (error ? error.message() : std::strerror(ELOOP)));
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
}

std::string torvo_model::resolve_case_path(const std::string& case_path) {
    const std::string followed = follow_case_path(case_path);
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(followed), error);
    return error ? followed : absolute.string();
}

std::pair<std::string, std::optional<torvo_model::opened_case>> torvo_model::locate_case(
    const std::string& case_path) {
    // Saves and runs write beside the file itself; a link to it stays a
    // link, and a link to a file not made yet makes the case there.
    std::string path = resolve_case_path(case_path);
    require_case_extension(path);
    if (!fs::exists(fs::path(path))) return {std::move(path), std::nullopt};
    std::optional<opened_case> incoming = open_case_file(path);
    return {std::move(path), std::move(incoming)};
}

void torvo_model::open_case(const std::string& case_path) {
    auto [path, incoming] = locate_case(case_path);
    if (incoming)
        read_case(std::move(*incoming));
    else
        new_torvo_case(path);
}

torvo_model::opened_case torvo_model::open_case_file(const std::string& case_path) {
    // Held read-only: every write goes through a copy that replaces the file.
    // Its identity is taken as it opens: a save in between makes this
    // model's next save refuse, never overwrite it.
    opened_case incoming{case_path, pelmo_file(case_path, true), {}, 0};
    incoming.file.open();
    try {
        incoming.version_text = torvo_case_cells::texts(incoming.file, "TORVO", "Torvo_version", 1, 0)[0];
        incoming.next_seq_nr = torvo_case_cells::ints(incoming.file, "CASE_INFORMATION", "Next_seq_nr")[0];
    } catch (...) {
        close_quietly(incoming.file);
        throw;
    }
    return incoming;
}

bool torvo_model::open_output_of(const std::string& case_path) {
    if (!fs::exists(fs::path(output_file.get_filename()))) return false;
    open_output(true);
    if (!output_file.is_open()) return false;
    // A save or run of another process that replaced the case file while it
    // was read may have left results of other inputs.
    if (identity_of(case_path) == case_identity) return true;
    forget_output();
    return false;
}

void torvo_model::read_case(opened_case incoming) {
    // What reading touches is as the file holds it: the reset at its end clears it.
    const quiet_changes_while reading(*this, change_quiet::muted);
    const std::string case_path = incoming.path;
    case_identity = incoming.file.opened_state;
    case_file = std::move(incoming.file);
    output_file = pelmo_file(case_output_path(case_path), true);
    version = def_version(incoming.version_text);
    next_seq_nr = incoming.next_seq_nr;
    max_species = def->get_max_species();
    read_physical_comp();
    read_nodes();
    read_control_comp();
    read_signal_lines();
    // Every item was just read, so none is new.
    load_input();
    if (output_at_read == torvo_case_output::read) open_output_of(case_path);
    initialized = true;
}

void torvo_model::reset_case_state() {
    close();
    initialized = false;
    modified = false;
    n_phys_comps = n_ctrl_comps = n_nodes = n_sig_lines = 0;
    sig_lines_dropped = false;
    next_seq_nr = 0;
    // Indexes first: they point into the item maps.
    clear_name_indexes();
    diagram_lines.clear();
    line_owner_keys.clear();
    text_boxes.clear();
    sig_lines.clear();
    ctrl_comps.clear();
    phys_comps.clear();
    nodes.clear();
    item_addresses.clear();
    sig_line_keys.clear();
    copy_map.clear();
    sig_line_key_slots.clear();
    copy_name_hints.clear();
    deleted_nodes.clear();
    deleted_ctrl_comps.clear();
    deleted_phys_comps.clear();
    deleted_sig_lines.clear();
    glob_vars.clear();
    mode_options.clear();
    unit_factors.clear();
    current_units.clear();
    unit_group.clear();
    n_tables = n_numcolumns = n_charcolumns = 0;
    output_index_cache.clear();
    time_steps.clear();
    case_messages.clear();
    n_timesteps = 0;
    number_of_species = 0;
    max_species = 0;
    species_block = 0;
    case_identity = {};
    version = def_version("0.0.0");
}

void torvo_model::reload_input() {
    const std::string path = case_file.get_filename();
    const file_identity now = identity_of(path);
    if (!now.exists) throw std::runtime_error("Cannot reload the input: the case file " + path + " is gone");
    if (now != case_identity || !initialized) {
        // Another model or program saved the case, or its last reading
        // failed: items may have come or gone.
        replace_case(path, open_case_file(path));
        return;
    }
    // Items added since the last save have no input in the case file to read.
    auto refuse_new = [](const auto& map) {
        for (const auto& [key, item] : map)
            if (item.is_new())
                throw std::runtime_error("Cannot reload the input: " + item.get_complete_name_spec() +
                                         " was added since the last save");
    };
    refuse_new(phys_comps);
    refuse_new(ctrl_comps);
    refuse_new(nodes);
    refuse_new(sig_lines);
    // Opened again by its path, not read through the handle held since.
    if (case_file.is_open()) case_file.close();
    case_identity = now;
    load_input();
}

void torvo_model::load_input() {
    // The inputs read again replace those changed since the last save; what
    // the reload does not read (a new name, the points that a node deleted
    // since leaves free) is kept, and stays to be saved.
    std::vector<torvo_item*> changed;
    for (torvo_item* item : changed_items)
        if (item_addresses.contains(item)) changed.push_back(item);
    // A global variable keeps the value it holds (only the temperature
    // table is read again): a changed one stays marked, so that the next
    // save and run take what the model shows.
    std::vector<torvo_property*> changed_globals;
    for (auto& [name, variable] : glob_vars)
        if (variable.is_modified() && !variable.has_table()) changed_globals.push_back(&variable);
    {
        const quiet_changes_while reading(*this, change_quiet::muted);
        tables_loaded = numcolumns_loaded = charcolumns_loaded = false;
        table_index.clear();
        drop_output();
        if (!case_file.is_open()) case_file.open();
        load_table();
        read_general_items();
        read_phys_node_input();
        read_phys_component_input();
        read_ctrl_component_input();
        load_lines_diagram_information();
        load_diagram_text_boxes();
        reset_modified();
    }
    for (torvo_property* variable : changed_globals) variable->set_modified(true);
    keep_unread_changes(changed);
}

namespace {

// The 0-based cell of an item among a group's keys, or -1. Its group index
// names it: from 0 for components and nodes, from 1 for signal lines.
int cell_of(const torvo_item& item, const std::vector<std::string>& keys, const cells::lazy_lookup& lookup) {
    const std::string key = item.get_key_as_string();
    for (int guess : {item.get_group_index(), item.get_group_index() - 1})
        if (guess >= 0 && guess < static_cast<int>(keys.size()) && keys[guess] == key) return guess;
    return lookup.find(key);
}

}  // namespace

void torvo_model::keep_unread_changes(const std::vector<torvo_item*>& changed) {
    struct listed_group {
        torvo_type kind;
        std::string group, key, position;
    };
    static const listed_group groups[] = {
        {torvo_type::physical, "H_COMPONENTS", "H_comp_key", "Comp_centre_pos"},
        {torvo_type::node, "H_NODES", "H_node_key", "Abs_position"},
        {torvo_type::control, "C_COMPONENTS", "C_comp_key", "Comp_touch_pos"},
        {torvo_type::signal_line, "SIGNAL_LINES", "Sig_line_key", ""},
    };
    for (const listed_group& listed : groups) {
        std::vector<torvo_item*> items;
        for (torvo_item* item : changed)
            if (item->get_item_type() == listed.kind) items.push_back(item);
        const int n = items.empty() ? 0 : case_file.get_maxdim_index(listed.group);
        if (n <= 0) continue;
        const auto& g = listed.group;
        const auto keys = cells::stored_texts(case_file, g, listed.key, n);
        const auto names = cells::stored_texts(case_file, g, "Name", n);
        const auto keywords = cells::stored_texts(case_file, g, "Keywords", n);
        const auto disused = cells::ints(case_file, g, "Is_disused", n);
        const auto positions =
            listed.position.empty() ? std::vector<float>{} : cells::floats(case_file, g, listed.position, n);
        // The lines' comments are read with their lines only.
        const auto comments = listed.kind == torvo_type::signal_line ? cells::stored_texts(case_file, g, "Comment", n)
                                                                  : std::vector<std::string>{};
        // The nodes of physical components, and the node a sensor measures.
        const auto node_keys = listed.kind == torvo_type::physical ? cells::texts(case_file, g, "H_node_keys", n)
                               : listed.kind == torvo_type::control ? cells::stored_texts(case_file, g, "H_comp_key", n)
                                                                    : std::vector<std::string>{};
        const std::size_t points =
            listed.kind == torvo_type::physical ? node_keys.size() / static_cast<std::size_t>(n) : 1;
        const cells::lazy_lookup lookup(keys);
        auto held_key = [&](torvo_item& item, int p) {
            auto& c = static_cast<torvo_component&>(item);
            return p <= c.get_number_of_connnect_points() && c.is_node_connected(p)
                       ? c.get_connected_node(p).get_key_as_string()
                       : unref_key;
        };
        for (torvo_item* item : items) {
            const int i = cell_of(*item, keys, lookup);
            if (i < 0) continue;
            bool differs = names[i] != item->get_name() ||
                           torvo_helper_functions::split_keywords(keywords[i]) != item->get_keywords() ||
                           (disused[i] != 0) != item->is_disused();
            if (!positions.empty()) {
                const std::vector<float> at = item->get_position();
                differs = differs || at[0] != positions[2 * i] || at[1] != positions[2 * i + 1];
            }
            if (!comments.empty()) differs = differs || comments[i] != item->get_comment();
            if (listed.kind == torvo_type::physical) {
                for (std::size_t p = 1; p <= points; ++p)
                    differs = differs || node_keys[i * points + p - 1] != held_key(*item, static_cast<int>(p));
            } else if (listed.kind == torvo_type::control) {
                // A cell may leave out the component that a sensor line leads
                // from; the reader finds it by the line.
                auto& c = static_cast<torvo_component&>(*item);
                const std::string& stored = node_keys[i];
                differs = differs || (stored.empty() || stored == unref_key ? c.is_node_connected(1)
                                                                            : stored != measured_link(c).first);
            }
            if (differs) item->set_modified(true);
        }
    }
}

void torvo_model::close() {
    tables_loaded = numcolumns_loaded = charcolumns_loaded = false;
    table_index.clear();
    drop_output();
    close_files(case_file, output_file);
}

void torvo_model::drop_output() { output_cache.clear(); }

void torvo_model::set_modified(bool value) { modified = value; }

void torvo_model::reset_modified() {
    modified = false;
    for (auto& [key, component] : phys_comps) component.reset_modified();
    for (auto& [key, component] : ctrl_comps) component.reset_modified();
    for (auto& [key, node] : nodes) node.reset_modified();
    for (auto& [key, line] : sig_lines) line.reset_modified();
    for (auto& [name, property] : glob_vars) property.set_modified(false);
    // Every item is as read; what handed out its properties stays listed.
    std::erase_if(changed_items, [this](torvo_item* item) {
        if (!item_addresses.contains(item)) return true;
        if (item->has_handed_out()) return false;
        item->set_listing(false, false);
        return true;
    });
}

torvo_item* torvo_model::find_line_owner(const std::string& line_key) {
    auto owner = line_owner_keys.find(line_key);
    if (owner == line_owner_keys.end()) return nullptr;
    if (auto node = nodes.find(owner->second); node != nodes.end()) return &node->second;
    if (auto line = sig_lines.find(owner->second); line != sig_lines.end()) return &line->second;
    return nullptr;
}

// ---------------------------------------------------------------- versions

std::string torvo_model::get_model_version() const { return version.to_string(); }

std::string torvo_model::get_def_version() const { return def->get_version(); }

// ---------------------------------------------------------------- accessors

std::string torvo_model::get_torvobin() const { return torvobin; }

std::string torvo_model::get_case_path() const {
    const std::string file = case_file.get_filename();
    return file == case_path_file ? case_path_given : file;
}

void torvo_model::remember_case_path(const std::string& case_path) {
    case_path_given = follow_case_path(case_path);
    case_path_file = case_file.get_filename();
}

int torvo_model::get_number_of_species() const { return number_of_species; }
int torvo_model::get_species_block() const { return species_block; }

std::vector<std::string> torvo_model::get_possible_phys_comp_type() { return def->get_possible_phys_comp_types(); }

std::vector<std::string> torvo_model::get_possible_ctrl_comp_type() { return def->get_possible_ctrl_comp_types(); }

std::vector<std::string> torvo_model::get_possible_node_type() { return def->get_possible_node_types(); }

std::uint64_t torvo_model::trv_get_hash() const { return type_tag; }

torvo_component& torvo_model::operator[](const std::string& key) {
    auto it = phys_comps.find(key);
    if (it == phys_comps.end()) throw std::runtime_error("Invalid call to default constructor of torvo_component");
    return it->second;
}

torvo_component& torvo_model::operator[](std::string&& key) { return (*this)[static_cast<const std::string&>(key)]; }

torvo_model::phys_comp_map::iterator torvo_model::begin() { return phys_comps.begin(); }
torvo_model::phys_comp_map::iterator torvo_model::end() { return phys_comps.end(); }
torvo_model::phys_comp_map::const_iterator torvo_model::begin() const { return phys_comps.begin(); }
torvo_model::phys_comp_map::const_iterator torvo_model::end() const { return phys_comps.end(); }
torvo_model::phys_comp_map::iterator torvo_model::find(const std::string& key) { return phys_comps.find(key); }
torvo_model::phys_comp_map::const_iterator torvo_model::find(const std::string& key) const {
    return phys_comps.find(key);
}

std::vector<float> torvo_model::get_time_steps() const {
    if (time_steps.empty()) throw std::runtime_error("Output data not loaded");
    return time_steps;
}

void torvo_model::load_steady_messages() { load_message("STEADY_MESSAGE"); }

void torvo_model::load_unsteady_messages() { load_message("UNSTEADY_MESSAGE"); }

/*
 * Gives tests reach into torvo_model through static functions. Each one either returns a member by
 * reference, copies out a flag or counter, or forwards to a model operation. The reference returns
 * let a test read or change the model's containers and counters directly. add_component and
 * add_node insert items the way the readers store them, so that other operations see them as read
 * from a case.
 */
#pragma once
// The model's inner state and private operations, for tests only.
#include <string>
#include <tuple>
#include <vector>

#include "torvo_model.h"

struct torvo_model_test_access {
    static torvo_model::phys_comp_map& phys_comps(torvo_model& m) { return m.phys_comps; }
    static auto& nodes(torvo_model& m) { return m.nodes; }
    static auto& sig_lines(torvo_model& m) { return m.sig_lines; }
    static auto& phys_comp_names(torvo_model& m) { return m.phys_comp_names; }
    static auto& node_names(torvo_model& m) { return m.node_names; }
    static auto& sig_line_keys(torvo_model& m) { return m.sig_line_keys; }
    static auto& ctrl_comps(torvo_model& m) { return m.ctrl_comps; }
    static auto& deleted_sig_lines(torvo_model& m) { return m.deleted_sig_lines; }
    static bool sig_lines_dropped(const torvo_model& m) { return m.sig_lines_dropped; }
    static int n_ctrl_comps(const torvo_model& m) { return m.n_ctrl_comps; }
    static int n_sig_lines(const torvo_model& m) { return m.n_sig_lines; }
    static auto& deleted_nodes(torvo_model& m) { return m.deleted_nodes; }
    static auto& save_stage_hook() { return torvo_model::save_stage_hook; }
    static bool has_unsaved_changes(torvo_model& m) { return m.has_unsaved_changes(); }
    // True when a global variable is modified or the view mask no longer matches the stored one.
    static bool globals_or_switches_changed(torvo_model& m) {
        return m.glob_var_modified() || m.get_view_mask() != m.stored_view_mask;
    }
    static std::size_t changed_items(const torvo_model& m) { return m.changed_items.size(); }
    static auto& deleted_phys_comps(torvo_model& m) { return m.deleted_phys_comps; }
    static auto& deleted_ctrl_comps(torvo_model& m) { return m.deleted_ctrl_comps; }
    static int n_phys_comps(const torvo_model& m) { return m.n_phys_comps; }
    static int n_nodes(const torvo_model& m) { return m.n_nodes; }
    // The int& returns let a test set the counter, not just read it.
    static int& max_species(torvo_model& m) { return m.max_species; }
    static int& next_seq_nr(torvo_model& m) { return m.next_seq_nr; }
    static auto& diagram_lines(torvo_model& m) { return m.diagram_lines; }
    static auto& line_owner_keys(torvo_model& m) { return m.line_owner_keys; }
    static auto& text_boxes(torvo_model& m) { return m.text_boxes; }
    static auto& output_cache(torvo_model& m) { return m.output_cache; }
    static auto& time_steps(torvo_model& m) { return m.time_steps; }
    static auto& table_index(torvo_model& m) { return m.table_index; }
    static auto& glob_vars(torvo_model& m) { return m.glob_vars; }
    static auto& mode_options(torvo_model& m) { return m.mode_options; }
    static auto& current_units(torvo_model& m) { return m.current_units; }
    static auto& unit_group(torvo_model& m) { return m.unit_group; }
    static int& number_of_species(torvo_model& m) { return m.number_of_species; }
    static int& species_block(torvo_model& m) { return m.species_block; }
    static bool write_all_globals(const torvo_model& m) { return m.write_all_globals; }
    static bool is_initialized(const torvo_model& m) { return m.initialized; }
    static pelmo_file& case_file(torvo_model& m) { return m.case_file; }
    static pelmo_file& output_file(torvo_model& m) { return m.output_file; }
    // Opens the output that belongs to the model's own case path.
    static bool open_output_of(torvo_model& m) { return m.open_output_of(m.get_case_path()); }
    // Dereferences the definitions, so the model must have them loaded.
    static torvo_def& definitions(torvo_model& m) { return *m.def; }
    // Cell 1 of a CASE_INFORMATION text element as the open case file holds it.
    static std::vector<std::string> stored_texts(torvo_model& m, const std::string& element, int count, int width) {
        // The vector starts as count empty strings and is handed to the read to fill.
        std::vector<std::string> values(count);
        m.case_file.get_string_element("CASE_INFORMATION", element, {1, 1, 1}, width, values);
        return values;
    }

    static int view_mask(torvo_model& m) { return m.get_view_mask(); }
    static bool glob_var_modified(const torvo_model& m) { return m.glob_var_modified(); }
    // The model writes its case only through a copy that replaces it.
    static void save_unit_system(torvo_model& m) {
        // The save runs inside rewrite_case_file, as the model's own saves do.
        m.rewrite_case_file([&m] { m.save_unit_system(); });
    }
    static void read_table(torvo_model& m, torvo_table& table, const std::string& name = {}) {
        m.read_table(table, name);
    }
    static std::vector<std::string> table_description(torvo_model& m, const std::string& key) {
        return m.get_table_description(key);
    }
    static torvo_item* find_line_owner(torvo_model& m, const std::string& line_key) {
        return m.find_line_owner(line_key);
    }
    // Keys and names (torvo_model_queries.cpp).
    static std::string get_unique_key(torvo_model& m, const std::vector<std::string>& keys, char letter,
                                      int& counter) {
        // The counter is passed by reference, so whatever the model does to it is seen by the
        // caller.
        return m.get_unique_key(keys, letter, counter);
    }
    static bool check_name(torvo_model& m, const std::string& name, const std::string& key) {
        return m.check_name(name, key);
    }
    static bool check_name(torvo_model& m, const std::string& name) { return m.check_name(name); }
    // Static: neither key search needs a model instance.
    static int key_index(const std::vector<std::string>& keys, std::string_view key) {
        return torvo_model::get_key_index_array(keys, key);
    }
    static std::vector<int> key_indices(const std::vector<std::string>& keys, std::string_view key) {
        return torvo_model::get_key_indices_array(keys, key);
    }
    static void index_item(torvo_model& m, torvo_item& item) { m.index_item(item); }
    // Entries of the index by complete name of the kind.
    static std::size_t indexed_names(const torvo_model& m, torvo_type kind) { return m.name_index_of(kind).size(); }

    // A copy of the definitions' template of the sort or class, stored as the
    // readers store one.
    static torvo_component& add_component(torvo_model& m, const std::string& sort, int key, const std::string& name) {
        // The template is copied, and the key and name are set before storing, because the map key
        // comes from get_key_as_string.
        torvo_component c = m.def->get_component_template(sort);
        c.set_comp_key(key);
        c.set_name(name);
        // If the key is already present, try_emplace keeps and returns the existing component and
        // leaves the new copy in place unused; the steps below then apply to the existing one.
        torvo_component& stored = m.phys_comps.try_emplace(c.get_key_as_string(), std::move(c)).first->second;
        // Called on the stored object after the move, so whatever it sets up belongs to the
        // component in the map, not to the local copy.
        stored.set_related_property_pointers();
        // Registering the address and indexing the name let the model's lookups find the item.
        m.item_addresses.insert(&stored);
        m.index_item(stored);
        return stored;
    }
    static torvo_node& add_node(torvo_model& m, const std::string& node_class, int key, const std::string& name) {
        // Stored like a component, but without the property-pointer step.
        torvo_node n = m.def->get_node_template(node_class);
        n.set_comp_key(key);
        n.set_name(name);
        torvo_node& stored = m.nodes.try_emplace(n.get_key_as_string(), std::move(n)).first->second;
        m.item_addresses.insert(&stored);
        m.index_item(stored);
        return stored;
    }

    // Upgrade (torvo_model_upgrade.cpp).
    static std::vector<int> parse_date_time(const std::string& text) { return torvo_model::parse_date_time(text); }
    static bool is_older_date(const std::vector<int>& date, const std::vector<int>& than) {
        return torvo_model::is_older_date(date, than);
    }
    static bool case_older_than_template(torvo_model& m) { return m.case_older_than_template(); }
    static std::tuple<bool, bool> check_torvo_version(torvo_model& m) { return m.check_torvo_version(); }
    static void upgrade_components(torvo_model& m) { m.upgrade_components(); }
    static auto& upgrade_stage_hook() { return torvo_model::upgrade_stage_hook; }
    // Copying (torvo_model_copy.cpp).
    static void copy_network(torvo_model& m, torvo_model& other, float dx, float dy, bool keep_line_names) {
        m.copy_network(other, dx, dy, keep_line_names);
    }
    static void rename_item(torvo_model& m, torvo_item& item, const std::string& name) { m.rename_item(item, name); }
};

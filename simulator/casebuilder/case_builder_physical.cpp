// Physical components and nodes of built cases, with their inputs and tables.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "case_builder.h"
#include "case_builder_cells.h"

using namespace case_builder_cells;

namespace {

constexpr int node_points = case_node_points;

std::vector<std::string> one(const std::string& text) { return {text}; }

// Looks up an input by its description and throws, naming the item's class sort key, when the item
// has no such input, so a misspelled input name stops the build before anything is placed.
torvo_property& input_of(torvo_item& item, const std::string& description) {
    if (!item.contains_property(description))
        throw std::invalid_argument(fmt::format("{} has no input {}", item.get_class_sort_key(), description));
    return item.get_property(description);
}

// The 1-based cell of the group whose key element holds the key, or 0.
int cell_with_key(pelmo_file& file, const std::string& group, const std::string& element, const std::string& key) {
    // The group's cell count; an empty group returns 0 without reading anything.
    const int n = file.get_maxdim_index(group);
    if (n <= 0) return 0;
    std::vector<std::string> keys(static_cast<std::size_t>(n));
    // Reads the key element of cells 1 to n in one call, with the width case_width gives for that
    // element.
    file.get_string_element(group, element, {1, n, 1}, case_width(group, element), keys);
    const auto it = std::find(keys.begin(), keys.end(), key);
    // Converts the 0-based position to a cell number: a key found at index 2 is cell 3.
    return it == keys.end() ? 0 : static_cast<int>(it - keys.begin()) + 1;
}

// Puts the inputs into the arrays of their input sets: `set_of`
// gives the arrays of a set's code letter. Table columns get chains of
// their own; both columns of a two-column table share one.
template <typename SetOf>
void place_inputs(case_builder& b, torvo_item& item, const item_inputs& inputs, SetOf set_of) {
    // The property's spec code picks the input set, and its index picks the slot in that set.
    for (const auto& [description, value] : inputs.values) {
        torvo_property& p = input_of(item, description);
        set_of(p.get_property_spec_code()).set(p.get_index(), value);
    }
    // A choice is stored as its 1-based position in the property's list, as a float: for a list
    // {"Length", "Area"}, the choice "Area" stores 2.0.
    for (const auto& [description, choice] : inputs.choices) {
        torvo_property& p = input_of(item, description);
        const std::vector<std::string> list = p.get_list();
        const auto it = std::find(list.begin(), list.end(), choice);
        if (it == list.end()) throw std::invalid_argument(fmt::format("{} has no choice {}", description, choice));
        set_of(p.get_property_spec_code()).set(p.get_index(), static_cast<float>(it - list.begin() + 1));
    }
    for (const auto& [description, columns] : inputs.tables) {
        // Every given column is checked before any chain is added, so a bad column name throws
        // before the builder gains any column chain for this table.
        torvo_table& table = input_of(item, description).get_table();
        for (const auto& [column, values] : columns)
            if (!table.has_description(column))
                throw std::invalid_argument(fmt::format("{} has no column {}", description, column));
        // Columns that were not given yield an empty vector, so a pair with only one given column
        // still gets a table.
        auto given = [&](const std::string& d) {
            const auto it = columns.find(d);
            return it == columns.end() ? std::vector<float>{} : it->second;
        };
        std::vector<std::string> pair;
        for (const std::string& d : table.get_descriptions()) {
            // Columns of type 'T' are collected for the shared two-column table. Every other
            // column gets its own numeric chain, but only if values were given for it.
            if (table.get_table_type(d) == 'T') {
                pair.push_back(d);
                continue;
            }
            if (columns.count(d) != 0)
                set_of(table.get_spec_code(d)).texts.at(table.get_index(d)) = b.add_numcolumn(given(d), d);
        }
        // A shared table is made only when exactly two 'T' columns exist and at least one of them
        // was given.
        if (pair.size() == 2 && (columns.count(pair[0]) != 0 || columns.count(pair[1]) != 0)) {
            // Puts first the column whose get_col_num is 0, so it is the first values argument to
            // add_table.
            if (table.get_col_num(pair[0]) != 0) std::swap(pair[0], pair[1]);
            const std::string key = b.add_table(given(pair[0]), given(pair[1]), pair);
            // Both columns record the same table key in their text slots.
            for (const std::string& d : pair) set_of(table.get_spec_code(d)).texts.at(table.get_index(d)) = key;
        }
    }
    // Each given text column gets its own character-column chain. These columns are not checked
    // with has_description.
    for (const auto& [description, columns] : inputs.text_columns) {
        torvo_table& table = input_of(item, description).get_table();
        for (const auto& [d, values] : columns)
            set_of(table.get_spec_code(d)).texts.at(table.get_index(d)) = b.add_charcolumn(values, d);
    }
}

}  // namespace

std::string case_builder::add_component(const physical_spec& spec) {
    torvo_component& sort = definitions().get_component_template(spec.sort);
    // Rejects more node keys than slots. Fewer are allowed and fill the first slots.
    if (static_cast<int>(spec.nodes.size()) > node_points)
        throw std::invalid_argument(fmt::format("A component has at most {} node keys", node_points));
    // Three fresh keys with the letters H, O and C: the component's own key and the keys of its
    // operational and common input cells.
    const std::string key = new_key('H');
    const std::string oper_key = new_key('O');
    const std::string common_key = new_key('C');
    spec_arrays common, oper;
    // Inputs with spec code 'C' go to the common set. Every other code goes to the operational
    // set.
    place_inputs(*this, sort, spec.inputs, [&](char code) -> spec_arrays& { return code == 'C' ? common : oper; });

    // The operational cell links to the common cell through Spec_comm_key, and the component links
    // to the operational cell through Spec_oper_key. cells_of follows this chain back from the
    // component key.
    cell_values oper_cell{{"Spec_comm_key", one(common_key)},
                          {"Spec_oper_key", one(oper_key)},
                          {"Class_sort_key", one(spec.sort)}};
    oper.add_to(oper_cell, "his");
    append_cell("H_OPE_SPEC_VAL", oper_cell);
    cell_values common_cell{{"Spec_comm_key", one(common_key)}, {"Class_sort_key", one(spec.sort)}};
    common.add_to(common_cell, "his");
    append_cell("H_COM_SPEC_VAL", common_cell);

    // Every slot starts as no_key, and empty entries leave it so. For example, nodes {"", "N2"}
    // give {no_key, "N2", no_key, ...}.
    std::vector<std::string> nodes(node_points, no_key);
    for (std::size_t p = 0; p < spec.nodes.size(); ++p)
        if (!spec.nodes[p].empty()) nodes[p] = spec.nodes[p];
    const bool has_action = !spec.action_first.empty() || !spec.action_second.empty();
    // A table is made only if either action column has values. Org_act_tbl_key keeps that key even
    // when use_action_table is false, while Action_table_key holds it only when the table is used.
    const std::string action_key = has_action ? add_table(spec.action_first, spec.action_second) : no_key;
    cell_values cell = spec.extra;
    cell.insert({{"Class_name", one(spec.sort)},
                 {"Class_sort_key", one(spec.sort)},
                 {"Name", one(spec.name)},
                 {"Comp_type", one(sort.get_physcomp_type())},
                 {"H_comp_key", one(key)},
                 {"Keywords", one(spec.keywords)},
                 {"Is_disused", std::vector<int>{spec.disused ? 1 : 0}},
                 {"N_elements", std::vector<int>{spec.elements}},
                 {"Comp_centre_pos", std::vector<float>{spec.x, spec.y}},
                 {"Spec_oper_key", one(oper_key)},
                 {"Org_act_tbl_key", one(action_key)},
                 {"Use_action_table", std::vector<int>{spec.use_action_table ? 1 : 0}},
                 {"H_node_keys", nodes},
                 {"Conn_line_keys", std::vector<std::string>{no_key, no_key}},
                 {"Action_table_key", one(spec.use_action_table ? action_key : no_key)}});
    append_cell("H_COMPONENTS", cell);
    return key;
}

std::string case_builder::add_pipe(const std::string& name, const std::string& from, const std::string& to,
                                   float length, float diameter) {
    return add_component(pipe_spec(name, from, to, length, diameter));
}

// A circular pipe with the given length and inner diameter, joined from node `from` in slot 1 to
// `to` in slot 2, as one element. Wall thickness, Young modulus and roughness take fixed values.
physical_spec case_builder::pipe_spec(const std::string& name, const std::string& from, const std::string& to,
                                      float length, float diameter) {
    physical_spec pipe{"PIPE1", name, {from, to}};
    pipe.inputs.choices = {
        {"Geometry input", "Length"}, {"Cross section", "Circular"}, {"Wave speed mode", "Calculated"}};
    pipe.inputs.values = {{"Length", length},
                          {"Inner diameter", diameter},
                          {"Wall thickness", 0.01f},
                          {"Young modulus", 2.0e11f},
                          {"Roughness", 1.0e-4f}};
    pipe.elements = 1;
    return pipe;
}

std::string case_builder::add_node(const node_spec& spec) {
    // A node has a single input set, so every input goes into it whatever its spec code.
    torvo_node& node_class = definitions().get_node_template(spec.node_class);
    const std::string key = new_key('N');
    spec_arrays set;
    place_inputs(*this, node_class, spec.inputs, [&](char) -> spec_arrays& { return set; });
    cell_values cell = spec.extra;
    cell.insert({{"Class_name", one(spec.node_class)},
                 {"Name", one(spec.name)},
                 {"H_node_key", one(key)},
                 {"Keywords", one(spec.keywords)},
                 {"Is_disused", std::vector<int>{spec.disused ? 1 : 0}},
                 {"Abs_position", std::vector<float>{spec.x, spec.y}},
                 {"Is_valid_connect", std::vector<int>{1}}});
    // The node's inputs are added to the same cell as its fixed elements, with the "nis" prefix.
    set.add_to(cell, "nis");
    append_cell("H_NODES", cell);
    return key;
}

physical_cells case_builder::cells_of(const std::string& key) {
    // Keys starting with 'N' are nodes, which have only their own cell; oper and common stay 0.
    if (key.rfind('N', 0) == 0) return {cell_with_key(file_, "H_NODES", "H_node_key", key), 0, 0};
    physical_cells cells{cell_with_key(file_, "H_COMPONENTS", "H_comp_key", key), 0, 0};
    // Each link is followed only if the previous lookup found a cell. A 0 leaves the later cells 0
    // as well.
    if (cells.own == 0) return cells;
    // One buffer serves both reads: first the component's Spec_oper_key, then the operational
    // cell's Spec_comm_key.
    std::vector<std::string> text(1);
    file_.get_string_element("H_COMPONENTS", "Spec_oper_key", {cells.own, cells.own, 1},
                             case_width("H_COMPONENTS", "Spec_oper_key"), text);
    cells.oper = cell_with_key(file_, "H_OPE_SPEC_VAL", "Spec_oper_key", text[0]);
    if (cells.oper == 0) return cells;
    file_.get_string_element("H_OPE_SPEC_VAL", "Spec_comm_key", {cells.oper, cells.oper, 1},
                             case_width("H_OPE_SPEC_VAL", "Spec_comm_key"), text);
    cells.common = cell_with_key(file_, "H_COM_SPEC_VAL", "Spec_comm_key", text[0]);
    return cells;
}

// Frees an item by overwriting its key element with "Free", so later lookups by that key find no
// cell. Only the own cell is written: the cell stays in the group, and the operational and common
// cells are left unchanged.
void case_builder::free_item(const std::string& key) {
    const bool node = key.rfind('N', 0) == 0;
    const int own = cells_of(key).own;
    if (own == 0) throw std::invalid_argument("No cell holds the key " + key);
    write_cell(node ? "H_NODES" : "H_COMPONENTS", own, {{node ? "H_node_key" : "H_comp_key", one("Free")}});
}

// Writes the current key counter into Next_seq_nr of CASE_INFORMATION.
void case_builder::store_key_counter() { set_int("CASE_INFORMATION", "Next_seq_nr", key_counter_); }

// Lookups per sort or class key, the lists of possible types, the sensor
// quantities and the unit tables.
#include <algorithm>
#include <stdexcept>

#include "torvo_def.h"

namespace {

// Reads definition records by key from the groups that a key names with a suffix: _GEN for
// physical sorts, _CTR for control classes and _NOD for node classes. Most accessors read one cell
// through record_text or record_int. Others read whole columns through texts, ints or floats, with
// the cell count taken from a count element of the same group. The default mask of each key
// decides which keys are offered as possible types. The GLOBAL_QUANTITIE and UNIT_TABLE groups are
// read as parallel columns and joined row by row into quantities, unit tables and unit systems.
const std::string gen = "_GEN";
const std::string ctr = "_CTR";
const std::string nod = "_NOD";

}  // namespace

// Each kind test is a plain membership test on its key set, so a key can pass more than one of
// them.
bool torvo_def::is_phys_sort(std::string key) const { return phys_sorts.count(key) != 0; }
bool torvo_def::is_ctrl_class(std::string key) const { return ctrl_classes.count(key) != 0; }
bool torvo_def::is_node_class(std::string key) const { return node_classes.count(key) != 0; }

std::string torvo_def::get_class_sort_key(std::string type_name) const {
    // The maps are searched in the order physical, node, control, and the first hit wins, so a
    // type name present in two maps resolves to the physical or node key. A name in none of them
    // throws std::invalid_argument.
    for (const auto* names : {&phys_type_names, &node_type_names, &ctrl_type_names})
        if (auto it = names->find(type_name); it != names->end()) return it->second;
    throw std::invalid_argument(type_name + " not know in Zuzaveve");
}

std::string torvo_def::record_text(const std::string& group, std::string_view element) {
    // The first value of a single-cell read; at(0) throws std::out_of_range when the read yields
    // nothing.
    return texts(group, element, 1).at(0);
}

int torvo_def::record_int(const std::string& group, std::string_view element) { return ints(group, element, 1).at(0); }

std::string torvo_def::get_phys_class_name(std::string sort) { return record_text(sort + gen, "Class_name"); }
std::string torvo_def::get_ctrl_class_name(std::string key) { return record_text(key + ctr, "Class_name"); }
std::string torvo_def::get_node_class_name(std::string key) { return record_text(key + nod, "Class_name"); }
std::string torvo_def::get_phys_type_name(std::string sort) { return record_text(sort + gen, "Type_name"); }
std::string torvo_def::get_ctrl_type_name(std::string key) { return record_text(key + ctr, "Type_name"); }
std::string torvo_def::get_node_type_name(std::string key) { return record_text(key + nod, "Type_name"); }
std::string torvo_def::get_comp_type(std::string sort) { return record_text(sort + gen, "Comp_type"); }
std::string torvo_def::get_phys_name_prefix(std::string sort) { return record_text(sort + gen, "Name_prefix"); }
std::string torvo_def::get_ctrl_name_prefix(std::string key) { return record_text(key + ctr, "Name_prefix"); }
std::string torvo_def::get_node_name_prefix(std::string key) { return record_text(key + nod, "Name_prefix"); }
std::string torvo_def::get_ctrl_input_type(std::string sort) { return record_text(sort + gen, "Ctrl_input_type"); }
int torvo_def::get_h_node_count(std::string sort) { return record_int(sort + gen, "H_node_count"); }
// Controllable only when the stored code is exactly -1; every other code, 0 included, gives false.
bool torvo_def::is_controllable(std::string sort) { return record_int(sort + gen, "Comp_contrl_code") == -1; }
std::string torvo_def::get_node_core_quants(std::string key) { return record_text(key + nod, "Node_core_quant"); }
std::string torvo_def::get_node_type(std::string key) { return record_text(key + nod, "Node_type"); }

std::vector<std::string> torvo_def::get_core_quants(std::string sort) {
    return texts(sort + gen, "Glob_core_quant", 1);
}
std::vector<std::string> torvo_def::get_input_channel_types(std::string key) {
    return texts(key + ctr, "Chanl_in_type", 1);
}
std::vector<std::string> torvo_def::get_output_channel_types(std::string key) {
    return texts(key + ctr, "Chanl_out_type", 1);
}
std::vector<int> torvo_def::get_max_input_channels(std::string key) { return ints(key + ctr, "Chanl_in_maxsign", 1); }
std::vector<int> torvo_def::get_min_input_channels(std::string key) { return ints(key + ctr, "Chanl_in_minsign", 1); }
std::vector<int> torvo_def::get_num_input_channels(std::string key) { return ints(key + ctr, "N_input_chanl", 1); }
std::vector<int> torvo_def::get_num_output_channels(std::string key) { return ints(key + ctr, "N_output_chanl", 1); }

// The checks run in the order physical, control, node and each overwrites the last, so a key of
// several kinds gets the group of the last kind it matches, for example _NOD over _GEN.
std::string torvo_def::record_group(const std::string& key) const {
    // A key of no kind names no group, and the read fails in the file layer.
    std::string group;
    if (is_phys_sort(key)) group = key + gen;
    if (is_ctrl_class(key)) group = key + ctr;
    if (is_node_class(key)) group = key + nod;
    return group;
}

// Going through record_group lets the mask and the convert key be read for a key of any of the
// three kinds.
std::string torvo_def::get_default_mask(std::string key) { return record_text(record_group(key), "Default_mask"); }
std::string torvo_def::get_convert2key(std::string key) { return record_text(record_group(key), "Convert2key"); }

// Every call reads the mask again from the record; the test is true when the character occurs
// anywhere in the mask.
bool torvo_def::default_mask_contains(std::string key, char c) {
    return get_default_mask(std::move(key)).find(c) != std::string::npos;
}
bool torvo_def::default_mask_has_x(std::string key) { return default_mask_contains(std::move(key), 'X'); }
bool torvo_def::default_mask_has_p(std::string key) { return default_mask_contains(std::move(key), 'P'); }
bool torvo_def::default_mask_has_s(std::string key) { return default_mask_contains(std::move(key), 'S'); }

// A physical sort gives three counts in the order common, operational, calculated, taken from the
// attributes of its _HIS and _HCS groups. A control or node class gives a one-element list, and a
// key of no kind gives an empty list.
std::vector<int> torvo_def::get_spec_counts(std::string key) {
    if (is_phys_sort(key))
        return {attribute(key + "_HIS", "N_his_com"), attribute(key + "_HIS", "N_his_ope"),
                attribute(key + "_HCS", "N_hydr_calc_spec")};
    if (is_ctrl_class(key)) return {record_int(key + ctr, "N_cis")};
    if (is_node_class(key)) return {record_int(key + nod, "N_nis")};
    return {};
}

// Physical sorts are refused here; only control and node classes have an input field column, and
// each uses its own count element.
std::vector<std::string> torvo_def::get_input_fields(std::string key) {
    std::string group;
    int n = 0;
    if (is_ctrl_class(key)) {
        group = key + ctr;
        n = count(group, "N_ctr_specs");
    } else if (is_node_class(key)) {
        group = key + nod;
        n = count(group, "N_hydr_inp_specs");
    } else {
        throw std::invalid_argument(key + " is not a control component or node");
    }
    std::vector<std::string> letters = texts(group, "Comp_sp_inp_fld", n);
    // Shorter lists are padded with blank entries up to 36, so a class with 20 letters gets 16 " "
    // entries appended; a longer list is returned whole.
    if (letters.size() < 36) letters.resize(36, " ");
    return letters;
}

void torvo_def::get_ctrl_input_fields(std::string key, std::vector<std::string>& out) {
    if (!is_ctrl_class(key)) throw std::invalid_argument(key + " is not a control component");
    const std::string group = key + ctr;
    // Cell 1 always exists: it holds the class record.
    const int n = std::max(count(group, "N_ctr_specs"), 1);
    out = texts(group, "Comp_sp_inp_fld", n);
}

// type_name is a member function pointer that maps a key to its type name; the keys keep the order
// of the given list, and a key is dropped when its mask holds X, P or S.
std::vector<std::string> torvo_def::possible_types(const std::vector<std::string>& keys,
                                                   std::string (torvo_def::*type_name)(std::string)) {
    std::vector<std::string> names;
    for (const auto& key : keys)
        if (!default_mask_has_x(key) && !default_mask_has_p(key) && !default_mask_has_s(key))
            names.push_back((this->*type_name)(key));
    return names;
}

std::vector<std::string> torvo_def::get_possible_phys_comp_types() {
    return possible_types(phys_sort_order, &torvo_def::get_phys_type_name);
}
std::vector<std::string> torvo_def::get_possible_ctrl_comp_types() {
    return possible_types(ctrl_class_order, &torvo_def::get_ctrl_type_name);
}
std::vector<std::string> torvo_def::get_possible_node_types() {
    return possible_types(node_class_order, &torvo_def::get_node_type_name);
}

// The four columns are read with the same cell count n, and row i joins the ith entry of each.
std::vector<def_quantity> torvo_def::global_quantities() {
    const std::string group = "GLOBAL_QUANTITIE";
    const int n = count(group, "N_avail_quants");
    const auto& symbols = texts(group, "Quantity_symbol", n);
    const auto& names = texts(group, "Quantity_name", n);
    const auto& postfixes = texts(group, "TVO_postfix", n);
    const auto& units = texts(group, "Unit_dimension", n);
    std::vector<def_quantity> rows;
    for (int i = 0; i < n; ++i) rows.push_back({symbols[i], names[i], postfixes[i], units[i]});
    return rows;
}

// A key that is neither a physical sort nor a node class, such as a control class, leaves the
// output quantity text empty.
std::vector<std::string> torvo_def::get_sensor_quantities(std::string key) {
    std::string symbols;
    if (is_phys_sort(key))
        symbols = record_text(key + gen, "Glob_outp_quant");
    else if (is_node_class(key))
        symbols = record_text(key + nod, "Node_outp_quant");
    std::vector<std::string> names;
    for (const auto& q : global_quantities())
        if (symbols.find(q.symbol) != std::string::npos && q.name != "Composition") names.push_back(q.name);
    return names;
}

// The units are filed by dimension, then by description; the assignment keeps the factor of the
// last row with the same pair.
unit_table torvo_def::get_unit_table() {
    const std::string group = "UNIT_TABLE";
    const int n = count(group, "N_avail_units");
    const auto& descriptions = texts(group, "Unit_descr", n);
    const auto& dimensions = texts(group, "Unit_dimension", n);
    const auto& factors = floats(group, "Unit_factor", n);
    unit_table units;
    for (int i = 0; i < n; ++i) units[dimensions[i]][descriptions[i]] = factors[i];
    return units;
}

// group lists, per dimension, the key of its chosen unit; the description of that key is looked up
// in UNIT_TABLE, whose cell count nt is read separately from the group count ng.
unit_system torvo_def::get_unit_system(std::string group) {
    const std::string table = "UNIT_TABLE";
    const int nt = count(table, "N_avail_units");
    const int ng = count(group, "N_avail_units");
    const auto& descriptions = texts(table, "Unit_descr", nt);
    const auto& keys = texts(table, "Unit_key", nt);
    const auto& dimensions = texts(group, "Unit_dimension", ng);
    const auto& chosen = texts(group, "Unit_key", ng);
    // The first unit of a key names it.
    std::unordered_map<std::string, std::string> by_key;
    for (int i = 0; i < nt; ++i) by_key.emplace(keys[i], descriptions[i]);
    unit_system units;
    for (int j = 0; j < ng; ++j)
        if (auto it = by_key.find(chosen[j]); it != by_key.end()) units.emplace(dimensions[j], it->second);
    return units;
}

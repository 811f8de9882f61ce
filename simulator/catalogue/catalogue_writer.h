/*
 * Turns a catalogue JSON description into a pelmo definitions file. database_writer::write first
 * defines every element and cell layout. It then writes the groups in a fixed order: version,
 * global quantities, table and column types, units and unit systems, physical classes with their
 * sorts, control classes, and node classes. Attribute overrides are applied last, and then the
 * file is closed. Each group is defined with one cell layout, given its count attributes and
 * filled with cells built by small helpers that use a default for any absent member. A group named
 * in omit_groups is skipped entirely, attributes included.
 */
#pragma once
// Writes the definitions database ZuzavEve.dat from a catalogue description
// (catalogue.json). Header only: make_definitions uses it at build time, and
// test programs use it to build small variant databases.
//
// The description: "version"; "global_quantities" {symbol, name, postfix,
// unit}; "table_types" {key, columns [{descr, unit, min, max}] x2, min_points,
// max_points}; "numcolumn_types" and "charcolumn_types" {key, descr, unit, min,
// max, min_points, max_points}; "units" {dimension, descr, key, factor};
// "unit_systems" {group name: [[dimension, unit key], ...]};
// "physical_classes" [{name, sorts}], "control_classes", "node_classes".
// A sort: key, type_name, comp_type, prefix, mask, convert2key, control_code
// (-1: controllable), ctrl_input_type, points, core, rest (symbols per point),
// sensor_quantities, related_his, action_table, his_common, his_operational
// (codes 'C' and 'O'), hcs, hos, hov. A control class: key, type_name, prefix,
// mask, convert2key, inputs [{type, max, min}], outputs [types], cis, cos,
// cov. A node class: key, type_name, prefix, mask, convert2key, core_quant,
// node_type, output_quantities, nis, nos, nov.
// A specification: descr, short, letter ("R"), unit ("dimless"); inputs also
// input_type, table, toggles, min (-1e30), max (1e30), default (-999),
// dependency ("NoDependency"), view_list_mask (15), view_mask (5).
//
// A few members exist only to make deliberately odd files: "n_sorts",
// "n_inputs", "n_outputs", "n_cis", "n_nis", "n_toggles" and "spec_code"
// replace the value the writer would derive, "attribute_overrides" replaces
// group attributes after writing, "omit_groups" leaves groups out, and a sort
// or class given as a bare key text is listed without defining it again.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelmo_writer.h"

namespace catalogue {

using json = nlohmann::ordered_json;

// The number of values per cell for the array elements below. max_sorts and max_points are also
// enforced while writing; max_channels and max_toggles only size their elements.
inline constexpr int max_sorts = 250;
inline constexpr int max_points = 4;
inline constexpr int max_channels = 16;
inline constexpr int max_toggles = 10;

// Every element of the file with its type, string length and values per cell.
inline std::vector<pelmo_element_def> element_layout() {
    // Each entry gives a name, a type, a string length (0 for numbers) and values per cell. For
    // example, Table_descr holds 30-character texts, two per cell, one for each table column.
    const auto S = PELMO_STRING;
    const auto I = PELMO_INT;
    const auto F = PELMO_FLOAT;
    return {
        {"Torvo_version", S, 16, 1},
        {"Class_name", S, 8, 1},
        {"N_sorts", I, 0, 1},
        {"Class_sorts", S, 8, max_sorts},
        {"Quantity_symbol", S, 1, 1},
        {"Quantity_name", S, 30, 1},
        {"TVO_postfix", S, 11, 1},
        {"Unit_dimension", S, 12, 1},
        {"Table_type_key", S, 8, 1},
        {"Table_descr", S, 30, 2},
        {"Max_points_req", I, 0, 1},
        {"Min_points_req", I, 0, 1},
        {"Max_value2", F, 0, 2},
        {"Min_value2", F, 0, 2},
        {"Table_unit_dim", S, 12, 2},
        {"Column_type_key", S, 8, 1},
        {"Column_descr", S, 30, 1},
        {"Max_value", F, 0, 1},
        {"Min_value", F, 0, 1},
        {"Column_unit_dim", S, 12, 1},
        {"Unit_descr", S, 16, 1},
        {"Unit_key", S, 8, 1},
        {"Unit_factor", F, 0, 1},
        // class records
        {"Type_name", S, 48, 1},
        {"Comp_type", S, 8, 1},
        {"Name_prefix", S, 8, 1},
        {"Default_mask", S, 10, 1},
        {"Convert2key", S, 8, 1},
        {"Comp_contrl_code", I, 0, 1},
        {"Ctrl_input_type", S, 8, 1},
        {"H_node_count", I, 0, 1},
        {"Glob_core_quant", S, 8, max_points},
        {"Glob_rest_quant", S, 8, max_points},
        {"Glob_outp_quant", S, 16, 1},
        {"Related_his", S, 30, 1},
        {"Chanl_in_type", S, 8, max_channels},
        {"Chanl_out_type", S, 8, max_channels},
        {"Chanl_in_maxsign", I, 0, max_channels},
        {"Chanl_in_minsign", I, 0, max_channels},
        {"N_input_chanl", I, 0, 1},
        {"N_output_chanl", I, 0, 1},
        {"N_cis", I, 0, 1},
        {"Node_core_quant", S, 8, 1},
        {"Node_type", S, 8, 1},
        {"Node_outp_quant", S, 16, 1},
        {"N_nis", I, 0, 1},
        // specifications
        {"Spec_descr", S, 30, 1},
        {"Spec_descr_short", S, 3, 1},
        {"Comp_sp_inp_fld", S, 1, 1},
        {"Comp_spec_code", S, 1, 1},
        {"Input_type_code", S, 1, 1},
        {"Toggle_fields", S, 16, max_toggles},
        {"N_toggle_fields", I, 0, 1},
        {"Default_value", F, 0, 1},
        {"List_dependency", S, 30, 1},
        {"View_list_mask", I, 0, 1},
        {"View_mask", I, 0, 1},
    };
}

// The four elements that make up output and calculation specifications; full specifications start
// with them too.
inline const std::vector<std::string> short_spec_elements{"Spec_descr", "Spec_descr_short", "Comp_sp_inp_fld",
                                                          "Unit_dimension"};

// A full input specification adds ten input elements to the short ones.
inline std::vector<std::string> full_spec_elements() {
    std::vector<std::string> e = short_spec_elements;
    for (const char* n : {"Input_type_code", "Table_type_key", "Toggle_fields", "N_toggle_fields", "Min_value",
                          "Max_value", "Default_value", "List_dependency", "View_list_mask", "View_mask"})
        e.push_back(n);
    return e;
}

// Takes `a` by value, so the caller's vector is left as it was, and returns a followed by b.
inline std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The five elements that open every sort, control and node record, followed by the kind's own
// elements.
inline std::vector<std::string> record_elements(std::vector<std::string> kind_specific) {
    std::vector<std::string> e{"Class_name", "Type_name", "Name_prefix", "Default_mask", "Convert2key"};
    return joined(e, kind_specific);
}

// Elements are defined first, and each cell then lists element names from element_layout. CTR_CEL
// and NOD_CEL join a class record with a full specification, so that a single cell can carry both.
inline void define_cells(pelmo_writer& w) {
    w.define_elements(element_layout());
    w.define_cell("TORVO_CEL", {"Torvo_version"});
    w.define_cell("HCLASS_CEL", {"Class_name", "N_sorts", "Class_sorts"});
    w.define_cell("CLASS_CEL", {"Class_name"});
    w.define_cell("GLOQ_CEL", {"Quantity_symbol", "Quantity_name", "TVO_postfix", "Unit_dimension"});
    w.define_cell("TABTYPE_CEL", {"Table_type_key", "Table_descr", "Max_points_req", "Min_points_req", "Max_value2",
                                  "Min_value2", "Table_unit_dim"});
    w.define_cell("COLTYPE_CEL", {"Column_type_key", "Column_descr", "Max_points_req", "Min_points_req", "Max_value",
                                  "Min_value", "Column_unit_dim"});
    w.define_cell("UNIT_CEL", {"Unit_dimension", "Unit_descr", "Unit_key", "Unit_factor"});
    w.define_cell("UGROUP_CEL", {"Unit_dimension", "Unit_key"});
    w.define_cell("GEN_CEL", record_elements({"Comp_type", "Comp_contrl_code", "Ctrl_input_type", "H_node_count",
                                             "Glob_core_quant", "Glob_rest_quant", "Glob_outp_quant",
                                             "Related_his", "Table_type_key"}));
    w.define_cell("HIS_CEL", joined(full_spec_elements(), {"Comp_spec_code"}));
    w.define_cell("SHORT_CEL", short_spec_elements);
    w.define_cell("CTR_CEL", joined(record_elements({"Chanl_in_type", "Chanl_out_type", "Chanl_in_maxsign",
                                                     "Chanl_in_minsign", "N_input_chanl", "N_output_chanl", "N_cis"}),
                                    full_spec_elements()));
    w.define_cell("NOD_CEL", joined(record_elements({"Node_core_quant", "Node_type", "Node_outp_quant", "N_nis"}),
                                    full_spec_elements()));
}

// ---- values of one cell ----------------------------------------------------

inline pelmo_values text(const std::string& s) { return std::vector<std::string>{s}; }
// These helpers wrap one value as a single-value element.
inline pelmo_values integer(int v) { return std::vector<int>{v}; }
inline pelmo_values real(float v) { return std::vector<float>{v}; }

// Uses the fallback only when the member is absent. A member of the wrong JSON type makes
// nlohmann's get throw a type_error.
inline std::string str(const json& j, const char* key, const std::string& fallback = "") {
    return j.contains(key) ? j.at(key).get<std::string>() : fallback;
}
inline int num(const json& j, const char* key, int fallback) { return j.contains(key) ? j.at(key).get<int>() : fallback; }
inline float flt(const json& j, const char* key, float fallback) {
    return j.contains(key) ? j.at(key).get<float>() : fallback;
}
// An absent member gives an empty list.
inline std::vector<std::string> texts(const json& j, const char* key) {
    return j.contains(key) ? j.at(key).get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The input field letter defaults to "R" and the unit to "dimless".
inline pelmo_cell short_spec(const json& s) {
    return {{"Spec_descr", text(str(s, "descr"))},
            {"Spec_descr_short", text(str(s, "short"))},
            {"Comp_sp_inp_fld", text(str(s, "letter", "R"))},
            {"Unit_dimension", text(str(s, "unit", "dimless"))}};
}

inline pelmo_cell full_spec(const json& s) {
    pelmo_cell c = short_spec(s);
    auto toggles = texts(s, "toggles");
    c["Input_type_code"] = text(str(s, "input_type"));
    c["Table_type_key"] = text(str(s, "table"));
    c["Toggle_fields"] = toggles;
    // The toggle count defaults to the number of toggle texts, while n_toggles replaces only the
    // count. For example, toggles ["A","B"] with n_toggles 5 writes two texts and a count of 5.
    c["N_toggle_fields"] = integer(num(s, "n_toggles", static_cast<int>(toggles.size())));
    c["Min_value"] = real(flt(s, "min", -1.0e30f));
    c["Max_value"] = real(flt(s, "max", 1.0e30f));
    c["Default_value"] = real(flt(s, "default", -999.0f));
    c["List_dependency"] = text(str(s, "dependency", "NoDependency"));
    c["View_list_mask"] = integer(num(s, "view_list_mask", 15));
    c["View_mask"] = integer(num(s, "view_mask", 5));
    return c;
}

// One short cell per entry of the member, or none if the member is absent.
inline std::vector<pelmo_cell> short_specs(const json& owner, const char* key) {
    std::vector<pelmo_cell> cells;
    if (owner.contains(key))
        for (const auto& s : owner.at(key)) cells.push_back(short_spec(s));
    return cells;
}

// A "class" member in the entry replaces the class name the caller passes.
inline pelmo_cell record(const json& c, const std::string& class_name) {
    return {{"Class_name", text(str(c, "class", class_name))},
            {"Type_name", text(str(c, "type_name"))},
            {"Name_prefix", text(str(c, "prefix"))},
            {"Default_mask", text(str(c, "mask"))},
            {"Convert2key", text(str(c, "convert2key"))}};
}

// Cell 1 of a class group holds the class record and the first specification.
inline std::vector<pelmo_cell> record_with_specs(pelmo_cell rec, const json& c, const char* key) {
    // One cell per specification. If there is no specification, one empty cell is made so the
    // record still has a cell. For example, three nis entries give three cells, and the first of
    // them also holds the record.
    std::vector<pelmo_cell> cells;
    if (c.contains(key))
        for (const auto& s : c.at(key)) cells.push_back(full_spec(s));
    if (cells.empty()) cells.emplace_back();
    for (auto& [name, values] : rec) cells.front()[name] = std::move(values);
    return cells;
}

// ---- groups ------------------------------------------------------------------

class database_writer {
public:
    // Keeps a reference to the catalogue, which therefore has to outlive the writer, and opens the
    // output through pelmo_writer.
    database_writer(const json& catalogue, const std::string& path) : cat_(catalogue), w_(path) {
        for (const auto& g : texts(cat_, "omit_groups")) omitted_.insert(g);
    }

    void write() {
        define_cells(w_);
        // Uses the default version text when the catalogue has none.
        group("TORVO", "TORVO_CEL", {{{"Torvo_version", text(str(cat_, "version", "5.3.0"))}}});
        write_quantities();
        write_types();
        write_units();
        write_physical();
        write_control();
        write_nodes();
        // Overrides run after every group is written, so they replace the counts the writer
        // derived. close comes last.
        apply_overrides();
        w_.close();
    }

private:
    const json& cat_;
    pelmo_writer w_;
    std::set<std::string> omitted_;

    // Defines a group, gives it its count attributes and writes its cells.
    void group(const std::string& name, const std::string& cell, const std::vector<pelmo_cell>& cells,
               const std::vector<std::pair<std::string, int>>& attributes = {}) {
        // An omitted group is neither defined nor given attributes nor filled.
        if (omitted_.count(name)) return;
        w_.define_group(name, cell);
        for (const auto& [a, v] : attributes) w_.create_attribute(name, a, v);
        w_.write_cells(name, cells);
    }

    static int size(const std::vector<pelmo_cell>& cells) { return static_cast<int>(cells.size()); }

    // A missing list resolves to a static empty array, so loops over it do nothing and the
    // returned reference stays valid.
    const json& list(const char* key) const {
        static const json empty = json::array();
        return cat_.contains(key) ? cat_.at(key) : empty;
    }

    void write_quantities() {
        std::vector<pelmo_cell> cells;
        for (const auto& q : list("global_quantities"))
            cells.push_back({{"Quantity_symbol", text(str(q, "symbol"))},
                             {"Quantity_name", text(str(q, "name"))},
                             {"TVO_postfix", text(str(q, "postfix"))},
                             {"Unit_dimension", text(str(q, "unit"))}});
        // The group's count attribute is the number of quantities written.
        group("GLOBAL_QUANTITIE", "GLOQ_CEL", cells, {{"N_avail_quants", size(cells)}});
    }

    void write_types() {
        std::vector<pelmo_cell> tables;
        // Each table type gives one cell. Each of its columns adds one value to each two-value
        // element, in column order.
        for (const auto& t : list("table_types")) {
            std::vector<std::string> descr, unit;
            std::vector<float> lo, hi;
            // "columns" is required: at throws if it is missing.
            for (const auto& col : t.at("columns")) {
                descr.push_back(str(col, "descr"));
                unit.push_back(str(col, "unit", "dimless"));
                lo.push_back(flt(col, "min", -1.0e30f));
                hi.push_back(flt(col, "max", 1.0e30f));
            }
            tables.push_back({{"Table_type_key", text(str(t, "key"))},
                              {"Table_descr", descr},
                              {"Max_points_req", integer(num(t, "max_points", 100))},
                              {"Min_points_req", integer(num(t, "min_points", 2))},
                              {"Max_value2", hi},
                              {"Min_value2", lo},
                              {"Table_unit_dim", unit}});
        }
        group("TABLE_TYPES", "TABTYPE_CEL", tables, {{"N_table_types", size(tables)}});

        // Numeric and character column types share COLTYPE_CEL. Only numeric ones fill the value
        // range and the unit, so character cells leave those elements out.
        for (const auto& [key, grp, numeric] : {std::tuple{"numcolumn_types", "NUMCOLUMN_TYPES", true},
                                                std::tuple{"charcolumn_types", "CHARCOLUMN_TYPES", false}}) {
            std::vector<pelmo_cell> cells;
            for (const auto& t : list(key)) {
                pelmo_cell c{{"Column_type_key", text(str(t, "key"))},
                             {"Column_descr", text(str(t, "descr"))},
                             {"Max_points_req", integer(num(t, "max_points", 100))},
                             {"Min_points_req", integer(num(t, "min_points", 1))}};
                if (numeric) {
                    c["Max_value"] = real(flt(t, "max", 1.0e30f));
                    c["Min_value"] = real(flt(t, "min", -1.0e30f));
                    c["Column_unit_dim"] = text(str(t, "unit", "dimless"));
                }
                cells.push_back(std::move(c));
            }
            group(grp, "COLTYPE_CEL", cells, {{"N_column_types", size(cells)}});
        }
    }

    void write_units() {
        std::vector<pelmo_cell> units;
        for (const auto& u : list("units"))
            units.push_back({{"Unit_dimension", text(str(u, "dimension"))},
                             {"Unit_descr", text(str(u, "descr"))},
                             {"Unit_key", text(str(u, "key"))},
                             {"Unit_factor", real(flt(u, "factor", 1.0f))}});
        // The factor defaults to 1.
        group("UNIT_TABLE", "UNIT_CEL", units, {{"N_avail_units", size(units)}});

        if (!cat_.contains("unit_systems")) return;
        // Each unit system becomes a group named by its JSON key. Each pair is [dimension, unit
        // key], and both entries are required.
        for (const auto& [name, pairs] : cat_.at("unit_systems").items()) {
            std::vector<pelmo_cell> cells;
            for (const auto& p : pairs)
                cells.push_back({{"Unit_dimension", text(p.at(0).get<std::string>())},
                                 {"Unit_key", text(p.at(1).get<std::string>())}});
            group(name, "UGROUP_CEL", cells, {{"N_avail_units", size(cells)}});
        }
    }

    void write_physical() {
        std::vector<pelmo_cell> classes;
        for (const auto& c : list("physical_classes")) {
            std::vector<std::string> keys;
            // A bare text entry is only listed. An object is listed and also written as a sort
            // under this class's name.
            for (const auto& s : c.at("sorts")) {
                if (s.is_string()) {
                    keys.push_back(s.get<std::string>());
                    continue;
                }
                keys.push_back(str(s, "key"));
                write_sort(s, str(c, "name"));
            }
            // The limit is checked after the class's sort groups have been written.
            if (keys.size() > max_sorts) throw pelmo_write_error("class " + str(c, "name") + " lists too many sorts");
            classes.push_back({{"Class_name", text(str(c, "name"))},
                               {"N_sorts", integer(num(c, "n_sorts", static_cast<int>(keys.size())))},
                               {"Class_sorts", keys}});
        }
        group("H_COMP_AVAILABLE", "HCLASS_CEL", classes, {{"N_avail_H_class", size(classes)}});
    }

    static std::vector<std::string> points(const json& s, const char* key) {
        auto v = texts(s, key);
        // Rejects more than max_points symbols for one point list.
        if (v.size() > max_points) throw pelmo_write_error("sort " + str(s, "key") + ": more than 4 points in " + key);
        return v;
    }

    // Writes five groups per sort: _GEN holds the general record, _HIS the input specifications,
    // _HCS the calculation specifications, and _HOS and _HOV the output specifications.
    void write_sort(const json& s, const std::string& class_name) {
        const std::string key = str(s, "key");
        pelmo_cell gen = record(s, class_name);
        gen["Comp_type"] = text(str(s, "comp_type"));
        gen["Comp_contrl_code"] = integer(num(s, "control_code", 0));
        gen["Ctrl_input_type"] = text(str(s, "ctrl_input_type"));
        // The node count defaults to the number of core symbols; for example, core ["P","P"] gives
        // 2.
        gen["H_node_count"] = integer(num(s, "points", static_cast<int>(texts(s, "core").size())));
        gen["Glob_core_quant"] = points(s, "core");
        gen["Glob_rest_quant"] = points(s, "rest");
        gen["Glob_outp_quant"] = text(str(s, "sensor_quantities"));
        gen["Related_his"] = text(str(s, "related_his", "None"));
        gen["Table_type_key"] = text(str(s, "action_table"));
        group(key + "_GEN", "GEN_CEL", {gen});

        std::vector<pelmo_cell> his;
        int common = 0;
        // Common specifications are written before operational ones. The common count is taken
        // right after the common part, and the rest are counted as operational. For example, 3
        // common and 2 operational give N_his_com 3 and N_his_ope 2. If his_common is absent, the
        // common count stays 0.
        for (const auto& [part, code] : {std::pair{"his_common", "C"}, std::pair{"his_operational", "O"}}) {
            if (!s.contains(part)) continue;
            for (const auto& spec : s.at(part)) {
                pelmo_cell c = full_spec(spec);
                // spec_code replaces the code letter, but the counts still follow the part the
                // entry came from.
                c["Comp_spec_code"] = text(str(spec, "spec_code", code));
                his.push_back(std::move(c));
            }
            if (std::string(code) == "C") common = size(his);
        }
        group(key + "_HIS", "HIS_CEL", his, {{"N_his_com", common}, {"N_his_ope", size(his) - common}});
        auto hcs = short_specs(s, "hcs");
        group(key + "_HCS", "SHORT_CEL", hcs, {{"N_hydr_calc_spec", size(hcs)}});
        outputs(key + "_HOS", s, "hos", "N_hydr_out_specs");
        // The _HOS and _HOV groups both get the attribute N_hydr_out_specs.
        outputs(key + "_HOV", s, "hov", "N_hydr_out_specs");
    }

    void outputs(const std::string& name, const json& owner, const char* key, const char* attribute) {
        auto cells = short_specs(owner, key);
        group(name, "SHORT_CEL", cells, {{attribute, size(cells)}});
    }

    // A class list group, and per class defined here its record group.
    template <typename WriteClass>
    void class_list(const char* key, const char* name, const char* attribute, WriteClass write_class) {
        // Text entries are listed without writing their groups. Object entries are written through
        // write_class under their "key".
        std::vector<pelmo_cell> cells;
        for (const auto& c : list(key)) {
            std::string k = c.is_string() ? c.get<std::string>() : str(c, "key");
            if (!c.is_string()) write_class(c, k);
            cells.push_back({{"Class_name", text(k)}});
        }
        group(name, "CLASS_CEL", cells, {{attribute, size(cells)}});
    }

    void write_control() {
        class_list("control_classes", "C_COMP_AVAILABLE", "N_avail_C_class", [this](const json& c, const std::string& k) {
            std::vector<std::string> in_type, out_type = texts(c, "outputs");
            std::vector<int> in_max, in_min;
            if (c.contains("inputs"))
                for (const auto& ch : c.at("inputs")) {
                    in_type.push_back(str(ch, "type"));
                    in_max.push_back(num(ch, "max", 1));
                    in_min.push_back(num(ch, "min", 1));
                }
            pelmo_cell rec = record(c, k);
            rec["Chanl_in_type"] = in_type;
            rec["Chanl_out_type"] = out_type;
            rec["Chanl_in_maxsign"] = in_max;
            rec["Chanl_in_minsign"] = in_min;
            rec["N_input_chanl"] = integer(num(c, "n_inputs", static_cast<int>(in_type.size())));
            rec["N_output_chanl"] = integer(num(c, "n_outputs", static_cast<int>(out_type.size())));
            // N_ctr_specs always gets the real specification count, even when n_cis replaces the
            // N_cis element.
            int n_specs = c.contains("cis") ? static_cast<int>(c.at("cis").size()) : 0;
            rec["N_cis"] = integer(num(c, "n_cis", n_specs));
            group(k + "_CTR", "CTR_CEL", record_with_specs(rec, c, "cis"), {{"N_ctr_specs", n_specs}});
            outputs(k + "_COS", c, "cos", "N_ctr_out_specs");
            outputs(k + "_COV", c, "cov", "N_ctr_out_specs");
        });
    }

    void write_nodes() {
        class_list("node_classes", "H_NODE_AVAILABLE", "N_avail_N_class", [this](const json& c, const std::string& k) {
            pelmo_cell rec = record(c, k);
            rec["Node_core_quant"] = text(str(c, "core_quant"));
            rec["Node_type"] = text(str(c, "node_type"));
            rec["Node_outp_quant"] = text(str(c, "output_quantities"));
            // As with control classes, N_hydr_inp_specs keeps the real count when n_nis replaces
            // N_nis.
            int n_specs = c.contains("nis") ? static_cast<int>(c.at("nis").size()) : 0;
            rec["N_nis"] = integer(num(c, "n_nis", n_specs));
            group(k + "_NOD", "NOD_CEL", record_with_specs(rec, c, "nis"), {{"N_hydr_inp_specs", n_specs}});
            outputs(k + "_NOS", c, "nos", "N_hydr_out_specs");
            outputs(k + "_NOV", c, "nov", "N_hydr_out_specs");
        });
    }

    void apply_overrides() {
        if (!cat_.contains("attribute_overrides")) return;
        // Each member maps a group name to {attribute: integer}. These attributes are set with
        // set_attribute, not created, and a non-integer value throws from get.
        for (const auto& [grp, attrs] : cat_.at("attribute_overrides").items())
            for (const auto& [attr, value] : attrs.items()) w_.set_attribute(grp, attr, value.get<int>());
    }
};

// The writer exists only for this call: write builds the whole file and closes it.
inline void write_definitions(const json& catalogue, const std::string& path) {
    database_writer(catalogue, path).write();
}

}  // namespace catalogue

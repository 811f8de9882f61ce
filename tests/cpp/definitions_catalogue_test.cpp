// The installation's definitions database, as generated from its catalogue,
// read through torvo_def and, for its layout, through the file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmo_file.h"
#include "torvo_def.h"
#include "torvo_def_layout.h"

namespace {

using strings = std::vector<std::string>;

// One torvo_def is shared by every test in the suite. It is built before the first test and
// deleted after the last, and the tests here only call its getters.
class sample_definitions : public testing::Test {
protected:
    static inline torvo_def* def = nullptr;
    static void SetUpTestSuite() { def = new torvo_def(TORVO_TEST_BIN_DIR); }
    static void TearDownTestSuite() {
        delete def;
        def = nullptr;
    }
};

// Resizes to n, filling with empty strings or cutting off the end. For example, padded({"sensor"},
// 16) is "sensor" followed by 15 empty strings, matching the fixed 16-slot channel lists.
strings padded(strings values, size_t n) {
    values.resize(n);
    return values;
}

template <typename T>
std::set<T> as_set(const std::vector<T>& v) {
    return {v.begin(), v.end()};
}

TEST_F(sample_definitions, catalogue) {
    // The definitions directory is returned exactly as it was passed to the constructor.
    EXPECT_EQ(def->get_version(), "5.3.0");
    EXPECT_EQ(def->get_def_dir(), TORVO_TEST_BIN_DIR);
    EXPECT_EQ(def->get_max_species(), 20);
    // These include OLDVLV1, DUMMY1 and SYSCHAR1, which are missing from the lists of possible
    // types, so membership does not depend on being listed.
    for (const char* sort : {"PIPE1", "SUPPLY1", "TANK1", "TNK1_MS2", "TEE1", "CROSS1", "VALVE1", "OLDVLV1", "PUMP1",
                             "HEATEX1", "HEATSRC1", "DUMMY1", "SYSCHAR1"})
        EXPECT_TRUE(def->is_phys_sort(sort)) << sort;
    for (const char* c : {"SENSOR", "PIDCTRL", "TIMETAB", "ADDER", "LIMSWTCH"}) EXPECT_TRUE(def->is_ctrl_class(c)) << c;
    for (const char* c : {"HNODE", "TNODE", "ZNODE", "GNODE", "MNODE"}) EXPECT_TRUE(def->is_node_class(c)) << c;
    // Each membership test covers only its own kind. A control key is not a physical sort, a sort
    // key is not a node class, and a physical class name such as PIPES is not a control class.
    EXPECT_FALSE(def->is_phys_sort("SENSOR"));
    EXPECT_FALSE(def->is_node_class("PIPE1"));
    EXPECT_FALSE(def->is_ctrl_class("PIPES"));

    // Maps a display name back to its key, for physical, control and node types alike.
    EXPECT_EQ(def->get_class_sort_key("Pipe"), "PIPE1");
    EXPECT_EQ(def->get_class_sort_key("Multi species supplier tank"), "TNK1_MS2");
    EXPECT_EQ(def->get_class_sort_key("Sensor"), "SENSOR");
    EXPECT_EQ(def->get_class_sort_key("Heat node"), "TNODE");
    EXPECT_EQ(def->get_class_sort_key("Control valve (old type)"), "OLDVLV1");
    // Only display names match. A key, the same name in other letter case, an unknown name and the
    // empty string each throw invalid_argument whose text is the name followed by a fixed suffix.
    // If nothing throws, ADD_FAILURE records it; an exception of another type escapes and fails
    // the test.
    for (const char* name : {"PIPE1", "pipe", "Unknown type", ""}) {
        try {
            def->get_class_sort_key(name);
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string(name) + " not know in Zuzaveve");
        }
    }
}

TEST_F(sample_definitions, lists_of_possible_types_leave_out_obsolete_and_hidden_sorts) {
    // Ten physical, five control and five node display names, in catalogue order. The three
    // physical sorts left out are the ones whose default masks carry X, P and S below.
    EXPECT_EQ(def->get_possible_phys_comp_types(),
              strings({"Pipe", "Supply reservoir", "Supplier tank", "Multi species supplier tank", "Tee junction",
                       "Cross junction", "Control valve", "Centrifugal pump", "Heat exchanger", "Heat source"}));
    EXPECT_EQ(def->get_possible_ctrl_comp_types(),
              strings({"Sensor", "PID controller", "Time table", "Adder", "Limit switch"}));
    EXPECT_EQ(def->get_possible_node_types(),
              strings({"Hydraulic node", "Heat node", "Zoutlek node", "Gas node", "Multi-slurry node"}));
    EXPECT_TRUE(def->default_mask_has_x("OLDVLV1"));
    EXPECT_TRUE(def->default_mask_has_p("DUMMY1"));
    EXPECT_TRUE(def->default_mask_has_s("SYSCHAR1"));
    EXPECT_FALSE(def->default_mask_has_x("PIPE1"));
    // The letter is passed as an argument. PIPE1's default mask holds neither X nor P.
    EXPECT_FALSE(def->default_mask_contains("PIPE1", 'P'));
    // An obsolete sort still answers, and names a successor of as many points.
    EXPECT_EQ(def->get_convert2key("OLDVLV1"), "VALVE1");
    EXPECT_EQ(def->get_h_node_count("OLDVLV1"), def->get_h_node_count("VALVE1"));
    // A control key gives an empty mask rather than an exception; only an unknown key throws, as
    // lookups_of_the_wrong_kind_fail shows.
    EXPECT_EQ(def->get_default_mask("SENSOR"), "");
}

TEST_F(sample_definitions, physical_sort_records) {
    EXPECT_EQ(def->get_phys_class_name("PIPE1"), "PIPES");
    EXPECT_EQ(def->get_phys_type_name("TNK1_MS2"), "Multi species supplier tank");
    // Several sorts can share one component type: SUPPLY1 and TNK1_MS2 both give SUPPLIER.
    EXPECT_EQ(def->get_comp_type("PIPE1"), "PIPE");
    EXPECT_EQ(def->get_comp_type("SUPPLY1"), "SUPPLIER");
    EXPECT_EQ(def->get_comp_type("TNK1_MS2"), "SUPPLIER");
    EXPECT_EQ(def->get_comp_type("TEE1"), "TEE");
    EXPECT_EQ(def->get_comp_type("CROSS1"), "CROSS");
    EXPECT_EQ(def->get_phys_name_prefix("PIPE1"), "P");
    EXPECT_EQ(def->get_h_node_count("CROSS1"), 4);
    // Core quantities always come as four entries, one per point, with empty strings beyond the
    // points used. PIPE1 has H at two points, HEATEX1 adds T at the third, and HEATSRC1 has only
    // T.
    EXPECT_EQ(def->get_core_quants("PIPE1"), strings({"H", "H", "", ""}));
    EXPECT_EQ(def->get_core_quants("HEATEX1"), strings({"H", "H", "T", ""}));
    EXPECT_EQ(def->get_core_quants("HEATSRC1"), strings({"T", "", "", ""}));
    EXPECT_TRUE(def->is_controllable("VALVE1"));
    EXPECT_TRUE(def->is_controllable("PUMP1"));
    EXPECT_FALSE(def->is_controllable("PIPE1"));
    EXPECT_EQ(def->get_ctrl_input_type("VALVE1"), "analog");
    EXPECT_EQ(def->get_ctrl_input_type("PUMP1"), "both");
    // A physical sort gives three counts, a control or node key one count, and an unknown key an
    // empty list (see the next test).
    EXPECT_EQ(def->get_spec_counts("PIPE1"), std::vector<int>({21, 2, 3}));
    EXPECT_EQ(def->get_spec_counts("HEATSRC1"), std::vector<int>({2, 0, 0}));
}

TEST_F(sample_definitions, control_and_node_records) {
    EXPECT_EQ(def->get_ctrl_type_name("SENSOR"), "Sensor");
    EXPECT_EQ(def->get_ctrl_class_name("PIDCTRL"), "PIDCTRL");
    EXPECT_EQ(def->get_ctrl_name_prefix("ADDER"), "ADD");
    // Channel type lists have 16 slots, with empty strings after the used ones.
    EXPECT_EQ(def->get_input_channel_types("SENSOR"), padded({"sensor"}, 16));
    EXPECT_EQ(def->get_output_channel_types("LIMSWTCH"), padded({"digital", "digital", "analog"}, 16));
    EXPECT_EQ(def->get_max_input_channels("ADDER")[0], -1);
    // Minimum input counts also fill 16 slots, with zeros after the used ones.
    EXPECT_EQ(def->get_min_input_channels("PIDCTRL"), std::vector<int>({1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The number of channels is a single-element vector, not a 16-slot list.
    EXPECT_EQ(def->get_num_input_channels("PIDCTRL"), std::vector<int>{2});
    EXPECT_EQ(def->get_num_input_channels("TIMETAB"), std::vector<int>{0});
    EXPECT_EQ(def->get_num_output_channels("LIMSWTCH"), std::vector<int>{3});
    EXPECT_EQ(def->get_spec_counts("SENSOR"), std::vector<int>{2});
    EXPECT_EQ(def->get_spec_counts("MNODE"), std::vector<int>{2});
    // An unknown key gives an empty list instead of throwing.
    EXPECT_EQ(def->get_spec_counts("NOTHING"), std::vector<int>{});

    EXPECT_EQ(def->get_node_type_name("GNODE"), "Gas node");
    EXPECT_EQ(def->get_node_class_name("GNODE"), "GNODE");
    EXPECT_EQ(def->get_node_name_prefix("HNODE"), "N");
    EXPECT_EQ(def->get_node_core_quants("TNODE"), "T");
    EXPECT_EQ(def->get_node_type("TNODE"), "T");

    // Input fields come as 36 entries, and unused ones hold a single blank rather than an empty
    // string as channel types do.
    strings sensor_fields{"C", "R"};
    sensor_fields.resize(36, " ");
    EXPECT_EQ(def->get_input_fields("SENSOR"), sensor_fields);
    auto node_fields = def->get_input_fields("MNODE");
    EXPECT_EQ(node_fields.size(), 36u);
    EXPECT_EQ(node_fields[1], "R");
    EXPECT_EQ(node_fields[2], " ");

    // out starts with three stale values to show that get_ctrl_input_fields replaces the content
    // rather than appending. The resulting length follows the class: five entries for PIDCTRL, one
    // for TIMETAB.
    strings out{"old", "values", "here"};
    def->get_ctrl_input_fields("PIDCTRL", out);
    EXPECT_EQ(out, strings({"R", "R", "R", "C", "R"}));
    def->get_ctrl_input_fields("TIMETAB", out);
    EXPECT_EQ(out, strings({"T"}));
}

TEST_F(sample_definitions, lookups_of_the_wrong_kind_fail) {
    // get_input_fields on a physical sort throws invalid_argument with the key at the start of the
    // message.
    try {
        def->get_input_fields("PIPE1");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "PIPE1 is not a control component or node");
    }
    strings out;
    // Control and node lookups on a key of the wrong kind throw invalid_argument. Record lookups
    // on the wrong kind, and on unknown keys, throw pelmo_exception.
    EXPECT_THROW(def->get_ctrl_input_fields("HNODE", out), std::invalid_argument);
    EXPECT_THROW(def->get_comp_type("SENSOR"), pelmo_exception);
    EXPECT_THROW(def->get_node_type("PIPE1"), pelmo_exception);
    EXPECT_THROW(def->get_default_mask("NOTHING"), pelmo_exception);
    EXPECT_THROW(def->default_mask_has_x("NOTHING"), pelmo_exception);
    EXPECT_THROW(def->get_convert2key("NOTHING"), pelmo_exception);
}

TEST_F(sample_definitions, sensor_quantities_follow_the_quantity_table_without_composition) {
    // Quantities are given as full names in table order. No composition quantity appears: TNK1_MS2
    // gives only Head and Discharge, while HEATEX1 gives the three hydraulic quantities plus
    // Temperature and Heat flow.
    EXPECT_EQ(def->get_sensor_quantities("PIPE1"), strings({"Head", "Discharge", "Pressure"}));
    EXPECT_EQ(def->get_sensor_quantities("TNK1_MS2"), strings({"Head", "Discharge"}));
    EXPECT_EQ(def->get_sensor_quantities("HEATEX1"),
              strings({"Head", "Discharge", "Pressure", "Temperature", "Heat flow"}));
    EXPECT_EQ(def->get_sensor_quantities("HEATSRC1"), strings({"Temperature", "Heat flow"}));
    EXPECT_EQ(def->get_sensor_quantities("MNODE"), strings({"Head", "Solids fraction"}));
    // A control key and an unknown key both give an empty list.
    EXPECT_EQ(def->get_sensor_quantities("SENSOR"), strings{});
    EXPECT_EQ(def->get_sensor_quantities("NOTHING"), strings{});
}

TEST_F(sample_definitions, table_and_column_types) {
    // A table type keeps parallel lists with one entry per column: descriptions, unit dimensions,
    // minimum and maximum points, and value bounds. XH has two columns.
    const auto& xh = def->get_table_types().at("XH");
    EXPECT_EQ(xh.descriptions, strings({"X-distance", "Height"}));
    EXPECT_EQ(xh.unit_dims, strings({"length", "height"}));
    EXPECT_EQ(xh.min_points, std::vector<int>({2, 2}));
    EXPECT_EQ(xh.max_points, std::vector<int>({500, 500}));
    // max_values is indexed by column; the second column of ACTTAB is bounded by 1.
    EXPECT_EQ(def->get_table_types().at("ACTTAB").max_values[1], 1.0f);
    // Each of these numeric column types describes exactly one column.
    for (const char* key : {"SDIST", "XABS", "YABS", "ZABS", "XDIF", "YDIF", "ZDIF"})
        EXPECT_EQ(def->get_numcolumn_types().at(key).descriptions.size(), 1u) << key;
    EXPECT_EQ(def->get_numcolumn_types().at("POWER").descriptions, strings{"Power"});
    // A character column has no unit dimension and zero value bounds.
    const auto& names = def->get_charcolumn_types().at("SPNAMES");
    EXPECT_EQ(names.descriptions, strings{"Species name"});
    EXPECT_EQ(names.unit_dims, strings{""});
    EXPECT_EQ(names.min_values, std::vector<float>{0.0f});
    EXPECT_EQ(names.max_values, std::vector<float>{0.0f});
    // Column descriptions travel into a case's 16-character column cells, and
    // two-column descriptions into its 32-character table cells.
    for (const auto* types : {&def->get_numcolumn_types(), &def->get_charcolumn_types()})
        for (const auto& [key, type] : *types)
            EXPECT_LE(type.descriptions.at(0).size(), 16u) << key;
    // Every column description of a table type must fit the 32-character table cells.
    for (const auto& [key, type] : def->get_table_types())
        for (const auto& description : type.descriptions) EXPECT_LE(description.size(), 32u) << key;
}

TEST_F(sample_definitions, units) {
    // The table maps a dimension to its units and each unit to a factor. Pa is 1 and bar 1e-5,
    // consistent with 1 Pa being 1e-5 bar.
    auto table = def->get_unit_table();
    EXPECT_FLOAT_EQ(table.at("pressure_abs").at("bar"), 1e-5f);
    EXPECT_FLOAT_EQ(table.at("pressure_abs").at("Pa"), 1.0f);
    EXPECT_FLOAT_EQ(table.at("stress").at("MPa"), 1e-6f);
    const std::vector<std::string> needed{"acceleration", "pressure_abs", "temperature", "time",
                                          "dimless",      "height",       "discharge",   "density",
                                          "stress",       "viscosity",    "specifc_heat", "pipe th.cond"};
    // Each of the five systems must name a unit for every dimension in needed. Every unit it names
    // must exist in the table under the same dimension, so a unit filed under the wrong dimension
    // fails.
    for (const char* group : {"UNIT_GROUP_SI", "UNIT_GROUP_UK", "UNIT_GROUP_US", "UNIT_GROUP_TV", "UNIT_GROUP_USER"}) {
        auto system = def->get_unit_system(group);
        for (const auto& d : needed) EXPECT_TRUE(system.count(d)) << group << " lacks " << d;
        // Every chosen unit is a unit of its own dimension.
        for (const auto& [dimension, unit] : system)
            EXPECT_TRUE(table.count(dimension) && table.at(dimension).count(unit)) << group << " " << dimension;
    }
    // The user system holds at most 100 dimensions.
    EXPECT_LE(def->get_unit_system("UNIT_GROUP_USER").size(), 100u);
    EXPECT_EQ(def->get_unit_system("UNIT_GROUP_SI").at("pressure_abs"), "Pa");
    EXPECT_EQ(def->get_unit_system("UNIT_GROUP_TV").at("pressure_abs"), "bar");
    EXPECT_EQ(def->get_unit_system("UNIT_GROUP_US").at("discharge"), "gpm");
    // Names other than the five systems throw pelmo_exception.
    EXPECT_THROW(def->get_unit_system("UNIT_GROUP_XX"), pelmo_exception);
    EXPECT_THROW(def->get_unit_system("TORVO"), pelmo_exception);
}

// ---- the file itself, through the file layer

class sample_file : public testing::Test {
protected:
    // The path is formed by string-literal concatenation, so the directory macro must end in a
    // separator. Each test opens the file in SetUp and closes it in TearDown.
    pelmo_file file{TORVO_TEST_BIN_DIR "ZuzavEve.dat", true};
    void SetUp() override { file.open(); }
    void TearDown() override { file.close(); }

    // Collects group names until get_next_groupname throws pelmo_exception, which marks the end.
    // Any other exception type escapes, and the result always holds at least the first group.
    std::vector<std::string> groups() {
        std::vector<std::string> names{file.get_first_groupname()};
        while (true) {
            try {
                names.push_back(file.get_next_groupname());
            } catch (const pelmo_exception&) {
                return names;
            }
        }
    }
    // Removes trailing blanks only. For an all-blank string, find_last_not_of gives npos and npos
    // + 1 wraps to 0, so everything is erased.
    static std::string trimmed(std::string s) {
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // Reads cells 1 to n of a string element, using the width from the layout table. For n of 0 it
    // skips the read and returns an empty vector; otherwise it returns n entries.
    strings column(const std::string& group, const std::string& element, int n) {
        strings v(n);
        if (n > 0) file.get_string_element(group, element, {1, n, 1}, def_element(element).width, v);
        return v;
    }
};

// A string element defined at another length than its reader passes would
// give misaligned texts: every element must have the reader's type, length
// and values per cell, and read back over all its cells.
TEST_F(sample_file, every_element_has_the_layout_its_reader_expects) {
    int elements_checked = 0;
    std::set<std::string> seen;
    for (const auto& group : groups()) {
        // A group with no cells still has its element definitions checked, but no values are read
        // from it.
        const int cells = file.get_maxdim_index(group);
        // Element names come back padded with blanks and must be trimmed before the layout lookup.
        for (auto element : file.get_element_names(file.get_cel_name(group))) {
            element = trimmed(element);
            seen.insert(element);
            SCOPED_TRACE(group + "/" + element);
            const def_element_layout* layout = nullptr;
            // Every element found in the file needs a layout entry. ASSERT ends this test at the
            // first missing one, since layout would otherwise stay null.
            ASSERT_NO_THROW(layout = &def_element(element));
            // The layout kind maps to the file's type name: 's' to CHARACTER, 'i' to INTEGER and
            // any other letter to REAL.
            const char* type = layout->kind == 's' ? "CHARACTER" : layout->kind == 'i' ? "INTEGER" : "REAL";
            EXPECT_EQ(file.get_element_type(element), type);
            // The length is checked only for string layouts with a non-zero width.
            if (layout->kind == 's' && layout->width != 0) {
                EXPECT_EQ(file.get_string_length(element), layout->width);
            }
            EXPECT_EQ(file.get_element_dimension(element), layout->per_cell);
            if (cells == 0) continue;
            // Ranges are first, last and step, starting at 1: every cell, and every value within a
            // cell.
            const pelmo_uindex all{1, cells, 1}, values{1, layout->per_cell, 1};
            if (layout->kind == 's') {
                std::vector<strings> rows(cells, strings(layout->per_cell));
                EXPECT_NO_THROW(file.get_string_element(group, element, all, values, layout->width, rows));
            } else if (layout->kind == 'i') {
                std::vector<std::vector<int>> rows(cells, std::vector<int>(layout->per_cell));
                EXPECT_NO_THROW(file.get_int_element(group, element, all, values, rows));
            } else {
                std::vector<std::vector<float>> rows(cells, std::vector<float>(layout->per_cell));
                EXPECT_NO_THROW(file.get_float_element(group, element, all, values, rows, true));
            }
            ++elements_checked;
        }
    }
    // Keeps the test from passing with nothing checked, for example if the group or element lists
    // came back empty.
    EXPECT_GT(elements_checked, 300);
    // The reverse direction: each layout entry must occur in some cell of the file.
    for (const auto& e : def_elements) EXPECT_TRUE(seen.count(std::string(e.name))) << e.name << " is in no cell";
}

// What the other readers rely on: quantity symbols that exist, HIS codes 'C'
// then 'O', indexes below 36, table keys that exist, action tables that name
// an input of the sort.
TEST_F(sample_file, catalogue_is_consistent) {
    // Each quantity symbol is one character, and they are joined into one string so
    // find_first_not_of can test a whole text at once. With symbols "HT", the text "HHT" passes
    // and "HX" fails, and an empty text always passes.
    const int nq = file.get_int_attribute("GLOBAL_QUANTITIE", "N_avail_quants");
    std::string symbols;
    for (const auto& s : column("GLOBAL_QUANTITIE", "Quantity_symbol", nq)) {
        ASSERT_EQ(s.size(), 1u);
        symbols += s;
    }
    auto known_symbols = [&](const std::string& text) { return text.find_first_not_of(symbols) == std::string::npos; };
    std::set<std::string> table_keys, num_keys, char_keys;
    // Collects the keys of table, numeric column and character column types. Each list's length
    // comes from its own count attribute.
    for (auto [group, attr, element, keys] :
         {std::tuple{"TABLE_TYPES", "N_table_types", "Table_type_key", &table_keys},
          std::tuple{"NUMCOLUMN_TYPES", "N_column_types", "Column_type_key", &num_keys},
          std::tuple{"CHARCOLUMN_TYPES", "N_column_types", "Column_type_key", &char_keys}})
        for (const auto& k : column(group, element, file.get_int_attribute(group, attr))) keys->insert(k);

    // A group of n specs needs n below 36, and every input letter must be one of R, I, C, T, N or
    // S. A T, N or S letter must name a key of the table, numeric column or character column types
    // respectively.
    auto check_full_specs = [&](const std::string& group, int n) {
        EXPECT_LT(n, 36) << group;
        const auto letters = column(group, "Comp_sp_inp_fld", n);
        const auto tables = column(group, "Table_type_key", n);
        for (int i = 0; i < n; ++i) {
            const auto& l = letters[i];
            EXPECT_TRUE(l == "R" || l == "I" || l == "C" || l == "T" || l == "N" || l == "S") << group << " " << i;
            if (l == "T") {
                EXPECT_TRUE(table_keys.count(tables[i])) << group << " " << tables[i];
            }
            if (l == "N") {
                EXPECT_TRUE(num_keys.count(tables[i])) << group << " " << tables[i];
            }
            if (l == "S") {
                EXPECT_TRUE(char_keys.count(tables[i])) << group << " " << tables[i];
            }
        }
    };

    const int nh = file.get_int_attribute("H_COMP_AVAILABLE", "N_avail_H_class");
    // Each physical class has def_max_sorts slots of 8-character sort keys. Only the first N_sorts
    // of them are used, and each used sort has a _GEN and a _HIS group.
    std::vector<strings> sorts(nh, strings(def_max_sorts));
    file.get_string_element("H_COMP_AVAILABLE", "Class_sorts", {1, nh, 1}, {1, def_max_sorts, 1}, 8, sorts);
    std::vector<int> counts(nh);
    file.get_int_element("H_COMP_AVAILABLE", "N_sorts", {1, nh, 1}, counts);
    for (int c = 0; c < nh; ++c)
        for (int s = 0; s < counts[c]; ++s) {
            const std::string gen = sorts[c][s] + "_GEN", his = sorts[c][s] + "_HIS";
            std::vector<strings> core(1, strings(4)), rest(1, strings(4));
            file.get_string_element(gen, "Glob_core_quant", {1, 1, 1}, {1, 4, 1}, 8, core);
            file.get_string_element(gen, "Glob_rest_quant", {1, 1, 1}, {1, 4, 1}, 8, rest);
            // For each of the four points, the core and rest quantities joined together may hold
            // only known symbols; empty entries pass.
            for (int p = 0; p < 4; ++p) EXPECT_TRUE(known_symbols(core[0][p] + rest[0][p])) << gen;
            EXPECT_TRUE(known_symbols(column(gen, "Glob_outp_quant", 1)[0])) << gen;
            // HIS specs list the common ones first, then the operational ones. For example, a
            // common count of 2 and an operational count of 3 require the codes C C O O O.
            const int common = file.get_int_attribute(his, "N_his_com");
            const int oper = file.get_int_attribute(his, "N_his_ope");
            EXPECT_LT(oper, 36) << his;
            check_full_specs(his, common + oper);
            const auto codes = column(his, "Comp_spec_code", common + oper);
            for (int i = 0; i < common + oper; ++i) EXPECT_EQ(codes[i], i < common ? "C" : "O") << his << " " << i;
            // When Related_his is set and not None, it must match one spec description, and the
            // sort's Table_type_key must be a known table type.
            const std::string related = column(gen, "Related_his", 1)[0];
            if (related != "None" && !related.empty()) {
                const auto descr = column(his, "Spec_descr", common + oper);
                EXPECT_NE(std::find(descr.begin(), descr.end(), related), descr.end()) << gen;
                EXPECT_TRUE(table_keys.count(column(gen, "Table_type_key", 1)[0])) << gen;
            }
        }

    // Control and node classes get the same spec checks, on groups named by the key plus _CTR or
    // _NOD, with counts from each group's own attribute. Only node groups carry an output
    // quantity, which must be a known symbol.
    for (auto [list, attr, suffix, count] :
         {std::tuple{"C_COMP_AVAILABLE", "N_avail_C_class", "_CTR", "N_ctr_specs"},
          std::tuple{"H_NODE_AVAILABLE", "N_avail_N_class", "_NOD", "N_hydr_inp_specs"}})
        for (const auto& key : column(list, "Class_name", file.get_int_attribute(list, attr))) {
            const std::string group = key + suffix;
            check_full_specs(group, file.get_int_attribute(group, count));
            if (std::string(suffix) == "_NOD") {
                EXPECT_TRUE(known_symbols(column(group, "Node_outp_quant", 1)[0]));
            }
        }
}

}  // namespace

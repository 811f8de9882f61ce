// The empty case untitled.tvi that the build generates: every group, element
// and attribute that the readers, writers, runs and lookups of a case use, with
// the types, widths and value counts they pass, and the values a new case
// starts from. The tables below are written from what the users of the file
// need, independently of the generator's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmo_file.h"

namespace {

// The macro is joined with no separator, so it must already end with one for the path to name a
// file inside that directory.
const std::string template_path = std::string(TORVO_TEST_BIN_DIR) + "untitled.tvi";

// 'i' int, 'f' float, 's' string of exactly `width` characters, 'o' string that
// is written and read at its own width, which must hold at least `width`.
struct element_spec {
    std::string element;
    // Any letter other than 'i', 'f' or 's' takes the at-least-width check meant for 'o'.
    char kind;
    // Checked only for strings; int and float elements must be 4 bytes whatever this holds.
    int width;
    // Compared with the element's dimension, the number of values one cell of the element holds.
    int count;
};

// One element name may appear in several groups, as Color does in every item group, LINES and
// DIAGRAM, always with the same spec, since the element checks look an element up by name alone.
struct element_row {
    std::string group;
    element_spec spec;
};

// Groups whose highest cell index is 1.
const std::vector<std::string> one_cell_groups{"TORVO", "CASE_INFORMATION", "CALC_CONTR_DATA",
                                               "CALC_CONTR_DATA2", "STATUS"};
// Groups that must carry the attribute N_group with value 0; every one of them is also in
// empty_groups.
const std::vector<std::string> counted_groups{"H_COMPONENTS", "H_OPE_SPEC_VAL", "H_COM_SPEC_VAL", "C_COMPONENTS",
                                              "H_NODES",      "TABLES",         "NUMCOLUMNS",     "CHARCOLUMNS"};
// Groups with no cell yet; together with one_cell_groups they make up the exact group set of the
// file.
const std::vector<std::string> empty_groups{"H_COMPONENTS", "H_OPE_SPEC_VAL", "H_COM_SPEC_VAL", "H_NODES",
                                            "C_COMPONENTS", "SIGNAL_LINES",   "TABLES",         "NUMCOLUMNS",
                                            "CHARCOLUMNS",  "LINES",          "DIAGRAM"};

// The global variables: element, group, value type, values per cell, owned entry.
struct global_record {
    std::string element;
    std::string group;
    std::string type;
    // Values per cell; for a CHAR variable this is instead the string width.
    int count;
    // The 1-based position of the variable's own value within the cell, e.g. Start_time reads four
    // reals and takes the first; for CHAR it is the element's value count.
    int index;
};

// Built once on first call; both element_rows and the owned lookup read it.
const std::vector<global_record>& global_records() {
    static const std::vector<global_record> records{
        {"Gravitat_accel", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Atmosph_press", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"T_ambient", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Time_step", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"End_time", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Start_time", "CALC_CONTR_DATA", "REAL", 4, 1},
        {"Output_increment", "CALC_CONTR_DATA", "INTEGER", 1, 1},
        {"Refresh_interval", "CALC_CONTR_DATA", "INTEGER", 1, 1},
        {"Chart_time_span", "CALC_CONTR_DATA", "REAL", 1, 1},
        {"Accuracy_H_rel", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Accuracy_Q_rel", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Accuracy_H_abs", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Accuracy_Q_abs", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Test_level", "CALC_CONTR_DATA", "INTEGER", 4, 4},
        {"N_itermax", "CALC_CONTR_DATA", "INTEGER", 1, 1},
        {"Fluid_choice", "CALC_CONTR_DATA", "CHOICE", 1, 1},
        {"Salt_choice", "CALC_CONTR_DATA", "CHOICE", 1, 1},
        {"Fluid_density", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Bulk_modulus", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Vapour_pressure", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Fluid_viscosity", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Visc_coeff_K", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"HB_exp_n", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Yield_stress", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Inittempzeroflow", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Gas_constant", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Gas_compressibil", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Gas_ratio_sp_hea", "CALC_CONTR_DATA", "REAL", 4, 4},
        {"Convergence_crit", "CALC_CONTR_DATA2", "REAL", 4, 4},
        {"Iteration_min", "CALC_CONTR_DATA2", "INTEGER", 4, 4},
        {"Iteration_max", "CALC_CONTR_DATA2", "INTEGER", 4, 4},
        {"Parameter_1", "CALC_CONTR_DATA2", "REAL", 4, 4},
        {"Parameter_2", "CALC_CONTR_DATA2", "REAL", 4, 4},
        {"Parameter_3", "CALC_CONTR_DATA2", "REAL", 4, 4},
        {"Debug_flag", "CALC_CONTR_DATA2", "INTEGER", 4, 4},
        {"Restart_interval", "CALC_CONTR_DATA2", "INTEGER", 4, 4},
        {"Press_ref_time", "CASE_INFORMATION", "CHOICE", 1, 1},
        {"Press_ref_max", "CASE_INFORMATION", "CHOICE", 1, 1},
        {"Press_ref_min", "CASE_INFORMATION", "CHOICE", 1, 1},
        {"HtCol_Temp", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"HtCol_Dens", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"HtCol_Visc", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"HtCol_Pvap", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"HtCol_Lcp", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"HtCol_Lab", "CALC_CONTR_DATA", "TABLE", 1, 1},
        {"Fluid_name", "CALC_CONTR_DATA", "CHAR", 16, 1},
    };
    return records;
}

// The expected elements of every group, built once by the lambda at first call; the tests walk it
// row by row or gather it into per-group sets.
const std::vector<element_row>& element_rows() {
    static const std::vector<element_row> rows = [] {
        std::vector<element_row> r;
        // Appends each spec under the given group, so a group can be filled over several calls, as
        // H_COMPONENTS is.
        const auto add = [&r](const std::string& group, const std::vector<element_spec>& specs) {
            for (const auto& spec : specs) r.push_back({group, spec});
        };
        add("TORVO", {{"Torvo_version", 'o', 23, 1},  // "65535.65535.65535.65535"
                      {"Date_time_tvf", 's', 17, 1}});
        add("CASE_INFORMATION", {{"Next_seq_nr", 'i', 4, 1},
                                 {"Case", 's', 8, 1},
                                 {"Unit_group", 's', 16, 1},
                                 {"User_unit_descr", 's', 16, 100},
                                 {"User_unit_dims", 's', 12, 100},
                                 {"View_mask", 'i', 4, 1}});
        add("STATUS", {{"Status_steady", 'i', 4, 1}, {"Status_unsteady", 'i', 4, 1}});
        // Each global variable maps to a spec by its type: REAL to floats of width 4, TABLE to
        // 8-character keys, CHAR to a string whose width is count and whose value count is index,
        // and INTEGER and CHOICE both to ints; Fluid_name thus becomes 's', 16, 1.
        for (const auto& g : global_records()) {
            if (g.type == "REAL") add(g.group, {{g.element, 'f', 4, g.count}});
            else if (g.type == "TABLE") add(g.group, {{g.element, 's', 8, g.count}});
            else if (g.type == "CHAR") add(g.group, {{g.element, 's', g.count, g.index}});
            else add(g.group, {{g.element, 'i', 4, g.count}});
        }

        // Every item group: the record elements that the input writers rewrite when an item changed.
        const std::vector<element_spec> item_record{
            {"Name", 'o', 128, 1},    {"Keywords", 's', 50, 1},          {"Is_disused", 'i', 4, 1},
            {"Comment", 's', 50, 1},  {"User_name", 's', 24, 1},         {"Date_time_modify", 's', 17, 1},
            {"Color", 'i', 4, 1},     {"RGB_color", 'i', 4, 1},          {"Is_valid_connect", 'i', 4, 1}};
        // Physical and control components alike.
        const std::vector<element_spec> component_record{
            {"Class_name", 's', 8, 1},       {"Comp_type", 's', 8, 1},         {"H_comp_key", 's', 8, 1},
            {"Reference_id", 's', 120, 1},   {"Sort_sequence", 'i', 4, 1},     {"Rotate_angle", 'f', 4, 1},
            {"Flip_horizontal", 'i', 4, 1},  {"Flip_vertical", 'i', 4, 1},     {"Has_dynamic_text", 'i', 4, 1},
            {"Inputready_flags", 'i', 4, 1}, {"Comp_sp_inp_stat", 's', 1, 1}};
        // The 36 specification entries of a cell, by the suffix of their item kind.
        const auto spec_entries = [](const std::string& suffix) {
            // For suffix "his" this gives Spec_numval_his as 36 floats and three string elements
            // of 36 values each, with widths 1, 16 and 1.
            return std::vector<element_spec>{{"Spec_numval_" + suffix, 'f', 4, 36},
                                             {"Spec_status_" + suffix, 's', 1, 36},
                                             {"Spec_chrval_" + suffix, 's', 16, 36},
                                             {"Spec_ip_fld_" + suffix, 's', 1, 36}};
        };

        // Item groups share item_record; H_COMPONENTS and C_COMPONENTS also share
        // component_record.
        add("H_COMPONENTS", item_record);
        add("H_COMPONENTS", component_record);
        add("H_COMPONENTS",
            {{"Class_sort_key", 's', 8, 1},    {"N_elements", 'i', 4, 1},      {"Comp_centre_pos", 'f', 4, 2},
             {"Spec_oper_key", 's', 8, 1},     {"Org_act_tbl_key", 's', 8, 1}, {"Use_action_table", 'i', 4, 1},
             {"Model_name", 's', 24, 1},       {"Material_name", 's', 24, 1},  {"H_node_keys", 's', 8, 4},
             {"Conn_line_keys", 's', 8, 2},    {"Action_table_key", 's', 8, 1}});

        // Specification sets of physical components; Class_sort_key is written with a new set.
        for (const auto& group : {"H_OPE_SPEC_VAL", "H_COM_SPEC_VAL"}) {
            // Both specification groups get the same entries; only H_OPE_SPEC_VAL adds the two
            // elements below.
            add(group, spec_entries("his"));
            add(group, {{"Spec_comm_key", 's', 8, 1}, {"N_his", 'i', 4, 1}, {"Class_sort_key", 's', 8, 1}});
        }
        add("H_OPE_SPEC_VAL", {{"Spec_oper_key", 's', 8, 1}, {"N_hcs", 'i', 4, 1}});

        add("H_NODES", item_record);
        add("H_NODES", spec_entries("nis"));
        add("H_NODES", {{"Class_name", 's', 8, 1}, {"H_node_key", 's', 8, 1}, {"Abs_position", 'f', 4, 2},
                        {"N_nis", 'i', 4, 1},      {"Sort_sequence", 'i', 4, 1}});

        add("C_COMPONENTS", item_record);
        add("C_COMPONENTS", component_record);
        add("C_COMPONENTS", spec_entries("cis"));
        add("C_COMPONENTS",
            {{"C_comp_key", 's', 8, 1},      {"Comp_touch_pos", 'f', 4, 2},  {"N_cis", 'i', 4, 1},
             {"Spec_isvisb_cis", 'i', 4, 36}, {"C_comp_hcomp_con", 'i', 4, 1}, {"Chanl_out_type", 's', 8, 16},
             {"N_input_chanl", 'i', 4, 1},   {"N_output_chanl", 'i', 4, 1}});

        add("SIGNAL_LINES", item_record);
        add("SIGNAL_LINES", {{"Sig_line_key", 's', 8, 1}, {"Signal_type", 's', 8, 1},
                             {"C_comp_keys", 's', 8, 2},  {"Sig_chnl_ndx", 'i', 4, 2}});

        // Tables: the descriptions of a two-column chunk are the same texts as Column_descr.
        add("TABLES", {{"Table_key", 's', 8, 1},      {"Table_key_next", 's', 8, 1}, {"Table_size", 'i', 4, 1},
                       {"Table_name", 's', 8, 1},     {"Table_descr", 'o', 16, 2},  {"Table_type_key", 's', 8, 1},
                       {"Table_unit_dim", 's', 12, 2}, {"Table_values", 'f', 4, 200}});
        // Shared by both column groups, which then differ only in their value element.
        const std::vector<element_spec> column{{"Column_key", 's', 8, 1},
                                               {"Column_key_next", 's', 8, 1},
                                               {"Column_size", 'i', 4, 1},
                                               {"Column_descr", 's', 16, 1}};
        add("NUMCOLUMNS", column);
        add("NUMCOLUMNS", {{"Column_numval", 'f', 4, 100}});
        add("CHARCOLUMNS", column);
        add("CHARCOLUMNS", {{"Column_charval", 's', 60, 100}});

        // Diagram: H_node_key is the node key element, so a line's owner key has its 8 characters.
        add("LINES", {{"Color", 'i', 4, 1},   {"From_key", 'o', 8, 1},       {"H_node_key", 's', 8, 1},
                      {"Line_key", 'o', 8, 1}, {"To_key", 'o', 8, 1},        {"Line_thickness", 'i', 4, 1},
                      {"N_coord", 'i', 4, 1}, {"X_value", 'f', 4, 10},       {"Y_value", 'f', 4, 10}});
        // The widths 1 and 2 of the 'o' elements are only lower bounds; the file may store them
        // wider.
        add("DIAGRAM", {{"Backgr_color", 'i', 4, 1}, {"Color", 'i', 4, 1}, {"Line_thickness", 'i', 4, 1},
                        {"Font_size", 'i', 4, 1},    {"Height", 'f', 4, 1}, {"Width", 'f', 4, 1},
                        {"Top_left", 'f', 4, 2},     {"Font", 'o', 1, 1},   {"Text", 'o', 1, 1},
                        {"Text_position", 'o', 2, 1}});
        return r;
    }();
    return rows;
}

// Element names come back padded to a fixed width; trailing spaces and NULs are cut so that "Name"
// followed by padding compares equal to "Name".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Each test of the fixture gets a fresh pelmo_file on the template, opened in SetUp and closed in
// TearDown.
class case_template_test : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test reads a file that
        // is absent.
        ASSERT_TRUE(std::filesystem::exists(template_path)) << template_path;
        file.open();
    }
    void TearDown() override { file.close(); }

    // The vector is sized first so the reader fills exactly count values; single_elem_uindex picks
    // the one cell that the global groups hold.
    std::vector<int> ints(const std::string& group, const std::string& element, int count) {
        std::vector<int> v(count);
        file.get_int_element(group, element, pelmo_file::single_elem_uindex, v);
        return v;
    }
    std::vector<float> floats(const std::string& group, const std::string& element, int count) {
        std::vector<float> v(count);
        file.get_float_element(group, element, pelmo_file::single_elem_uindex, v);
        return v;
    }
    std::vector<std::string> texts(const std::string& group, const std::string& element, int count) {
        std::vector<std::string> v(count);
        file.get_string_element(group, element, pelmo_file::single_elem_uindex, 0, v);
        return v;
    }
    // The first value of a one-value element.
    int int_value(const std::string& group, const std::string& element) { return ints(group, element, 1)[0]; }
    std::string text(const std::string& group, const std::string& element) { return texts(group, element, 1)[0]; }
    // The value a global variable owns in its element.
    float owned(const std::string& element) {
        // Reads the whole cell of count values and takes the owned entry; INTEGER and CHOICE both
        // go through ints and are widened to float, so callers compare every value as a float.
        for (const auto& g : global_records())
            if (g.element == element)
                return g.type == "REAL" ? floats(g.group, element, g.count)[g.index - 1]
                                        : static_cast<float>(ints(g.group, element, g.count)[g.index - 1]);
        // A name absent from global_records is a mistake in the test table, not in the file.
        throw std::invalid_argument(element);
    }

    // Constructed before SetUp runs, so the path is bound even when the file is missing; only
    // open() waits for the existence check.
    pelmo_file file{template_path, true};
};

TEST_F(case_template_test, holds_the_groups_of_a_case_and_no_others) {
    // Walks the group list until get_next_groupname throws pelmo_exception, which the loop takes
    // as its end; the 100 passes bound the walk if no exception comes, and the set keeps a
    // repeated name from counting twice.
    std::set<std::string> groups{file.get_first_groupname()};
    for (int i = 0; i < 100; ++i) {
        try {
            groups.insert(file.get_next_groupname());
        } catch (const pelmo_exception&) {
            break;
        }
    }
    // counted_groups is left out because each of its names is already in empty_groups.
    std::set<std::string> expected(one_cell_groups.begin(), one_cell_groups.end());
    expected.insert(empty_groups.begin(), empty_groups.end());
    EXPECT_EQ(groups, expected);
}

TEST_F(case_template_test, every_element_has_the_type_width_and_count_its_users_pass) {
    // Type, size and dimension are looked up by element name alone, so an element shared by
    // several groups is checked once per row against the same values.
    for (const auto& [group, row] : element_rows()) {
        SCOPED_TRACE(group + "/" + row.element);
        const std::string type = file.get_element_type(row.element);
        const int size = file.get_element_size(row.element);
        switch (row.kind) {
        case 'i':
            EXPECT_EQ(type, "INTEGER");
            EXPECT_EQ(size, 4);
            break;
        case 'f':
            EXPECT_EQ(type, "REAL");
            EXPECT_EQ(size, 4);
            break;
        // A fixed-width string must match the listed width exactly.
        case 's':
            EXPECT_EQ(type, "CHARACTER");
            EXPECT_EQ(size, row.width);
            break;
        // Kind 'o': the stored width may exceed the listed one, e.g. Name needs at least 128.
        default:
            EXPECT_EQ(type, "CHARACTER");
            EXPECT_GE(size, row.width);
        }
        EXPECT_EQ(file.get_element_dimension(row.element), row.count);
    }
}

TEST_F(case_template_test, each_cell_holds_exactly_the_elements_named_for_its_group) {
    std::map<std::string, std::set<std::string>> expected;
    // Collapses the rows into one name set per group, so an element listed twice for a group
    // counts once here.
    for (const auto& [group, row] : element_rows()) expected[group].insert(row.element);
    for (const auto& [group, elements] : expected) {
        SCOPED_TRACE(group);
        // Reads the element names of the cell that get_cel_name returns for the group; they come
        // padded, hence trimmed.
        const auto names = file.get_element_names(file.get_cel_name(group));
        std::set<std::string> held;
        for (const auto& n : names) held.insert(trimmed(n));
        // A name held twice shrinks the set below the list, which this catches and the set
        // comparison alone would not.
        EXPECT_EQ(held.size(), names.size()) << "an element twice in one cell";
        EXPECT_EQ(held, elements);
    }
}

TEST_F(case_template_test, global_groups_hold_cell_one_and_item_groups_none) {
    // Global groups hold one cell; item groups start with none.
    for (const auto& g : one_cell_groups) EXPECT_EQ(file.get_maxdim_index(g), 1) << g;
    for (const auto& g : empty_groups) EXPECT_EQ(file.get_maxdim_index(g), 0) << g;
}

TEST_F(case_template_test, counted_groups_carry_n_group_zero) {
    for (const auto& g : counted_groups) EXPECT_EQ(file.get_int_attribute(g, "N_group"), 0) << g;
}

TEST_F(case_template_test, version_parses_and_date_stamp_is_well_formed) {
    const std::string version = text("TORVO", "Torvo_version");
    // At least five characters before indexing positions 0 to 4: the first three parts must be
    // single digits, so "1.2.3" passes and "10.2.3" fails at position 1.
    ASSERT_GE(version.size(), 5u) << version;
    for (std::size_t p : {0u, 2u, 4u}) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[p]))) << version;
    EXPECT_EQ(version[1], '.');
    EXPECT_EQ(version[3], '.');
    const auto dots = std::count(version.begin(), version.end(), '.');
    if (dots > 2) {
        EXPECT_GE(version.size(), 7u) << "a build text follows the third dot";
        EXPECT_EQ(version[5], '.');
    }

    const std::string stamp = text("TORVO", "Date_time_tvf");
    // The 17 characters are four digits, dash, three-letter English month, dash, two digits,
    // space, two digits, colon, two digits.
    ASSERT_EQ(stamp.size(), 17u) << stamp;
    const std::vector<std::string> months{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    EXPECT_NE(std::find(months.begin(), months.end(), stamp.substr(5, 3)), months.end()) << stamp;
    for (std::size_t p : {0u, 1u, 2u, 3u, 9u, 10u, 12u, 13u, 15u, 16u})
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[p]))) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[8], '-');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp[14], ':');
}

TEST_F(case_template_test, case_information_starts_a_new_case) {
    // A new case starts at sequence number 0 with the case name TorvoAPI.
    EXPECT_EQ(text("CASE_INFORMATION", "Case"), "TorvoAPI");
    EXPECT_EQ(int_value("CASE_INFORMATION", "Next_seq_nr"), 0);

    // The switches at their defaults: (bit, default) of the 18 switches.
    const std::vector<std::pair<int, int>> switches{{0, 1},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {8, 0},
                                                    {9, 1},  {15, 1}, {16, 1}, {17, 1}, {18, 1}, {21, 1},
                                                    {22, 0}, {23, 0}, {24, 1}, {25, 1}, {26, 1}, {27, 0}};
    int mask = 0;
    // Bits set by default are 0, 9, 15, 16, 17, 18, 21, 24, 25 and 26: 1 + 512 + 32768 + 65536 +
    // 131072 + 262144 + 2097152 + 16777216 + 33554432 + 67108864 = 120029697.
    for (const auto& [bit, on] : switches) mask |= on << bit;
    // The fixed number guards the switch table itself against an edited entry.
    EXPECT_EQ(mask, 120029697);
    EXPECT_EQ(int_value("CASE_INFORMATION", "View_mask"), mask);

    const std::set<std::string> unit_groups{"UNIT_GROUP_SI", "UNIT_GROUP_UK", "UNIT_GROUP_US", "UNIT_GROUP_TV",
                                            "UNIT_GROUP_USER"};
    // count returns 0 or 1, so the text must name one of the five groups exactly.
    EXPECT_TRUE(unit_groups.count(text("CASE_INFORMATION", "Unit_group")));
    // Each of the 100 user unit values reads back as an empty string.
    for (const auto& element : {"User_unit_descr", "User_unit_dims"})
        EXPECT_EQ(texts("CASE_INFORMATION", element, 100), std::vector<std::string>(100)) << element;
}

TEST_F(case_template_test, global_variables_start_usable) {
    for (const auto& g : global_records()) {
        SCOPED_TRACE(g.element);
        // CHOICE values are checked against their lists below instead of here.
        if (g.type == "REAL" || g.type == "INTEGER") {
            EXPECT_TRUE(std::isfinite(owned(g.element)));
        }
    }
    for (const auto& e : {"Gravitat_accel", "Atmosph_press", "Time_step", "Fluid_density", "Bulk_modulus",
                          "Fluid_viscosity", "Output_increment", "N_itermax"})
        EXPECT_GT(owned(e), 0.0f) << e;

    // Choice positions count from 1 and stay within their lists.
    const std::map<std::string, int> choices{{"Fluid_choice", 2},  {"Salt_choice", 2}, {"Press_ref_time", 3},
                                             {"Press_ref_max", 2}, {"Press_ref_min", 2}};
    // Choices are positions counted from 1, e.g. Press_ref_time may be 1, 2 or 3.
    for (const auto& [element, size] : choices) {
        EXPECT_GE(owned(element), 1.0f) << element;
        EXPECT_LE(owned(element), static_cast<float>(size)) << element;
    }

    // The number of output steps that a new case describes.
    const float t = ((owned("End_time") - owned("Start_time")) / owned("Time_step")) / owned("Output_increment");
    ASSERT_TRUE(std::isfinite(t));
    // At least the start step, and fewer than a million output steps.
    EXPECT_GE(std::floor(t) + 1.0f, 1.0f);
    EXPECT_LT(std::floor(t) + 1.0f, 1.0e6f);

    for (const auto& g : global_records())
        if (g.type == "TABLE") {
            // Every table variable of a new case holds the same key text, Unrefrnc.
            EXPECT_EQ(text(g.group, g.element), "Unrefrnc") << g.element;
        }
    const std::string fluid = text("CALC_CONTR_DATA", "Fluid_name");
    EXPECT_FALSE(fluid.empty());
}

TEST_F(case_template_test, status_asks_for_a_steady_run_first) {
    // Any value but -1 passes for the steady status, while the unsteady status must be 0.
    EXPECT_NE(int_value("STATUS", "Status_steady"), -1);
    EXPECT_EQ(int_value("STATUS", "Status_unsteady"), 0);
}

// A plain test without the fixture, so it checks the file's size without opening it; the limit is
// 1 MiB.
TEST(case_template_file, stays_small) {
    ASSERT_TRUE(std::filesystem::exists(template_path));
    EXPECT_LT(std::filesystem::file_size(template_path), 1024u * 1024u);
}

}  // namespace

// The case-file layout table against the empty case the build generates:
// every group and element of the file is in the table with the file's type,
// width and count, and the table names nothing the file lacks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "pelmo_file.h"
#include "torvo_case_layout.h"

namespace {

// The empty case file that the build puts in the test binary folder.
const std::string template_path = std::string(TORVO_TEST_BIN_DIR) + "untitled.tvi";

// Names read from the file come padded with blanks or NULs. Stripping both lets "Name \0" match
// the table's "Name".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

TEST(case_layout, matches_the_generated_template_element_for_element) {
    pelmo_file file{template_path, true};
    file.open();
    std::map<std::string, std::set<std::string>> table;
    for (const auto& e : case_elements) {
        const std::string name(e.name);
        SCOPED_TRACE(std::string(e.group) + "/" + name);
        // A false insert result means the table has the same group and element twice.
        EXPECT_TRUE(table[std::string(e.group)].insert(name).second) << "listed twice";
        const std::string type = file.get_element_type(name);
        EXPECT_EQ(type, e.kind == 'i' ? "INTEGER" : e.kind == 'f' ? "REAL" : "CHARACTER");
        // String elements are as wide as their table width, and integers and reals take 4 bytes.
        EXPECT_EQ(file.get_element_size(name), e.kind == 's' ? e.width : 4);
        EXPECT_EQ(file.get_element_dimension(name), e.per_cell);
    }
    std::set<std::string> groups{file.get_first_groupname()};
    // Group names are read until get_next_groupname throws pelmo_exception, which ends the list.
    for (;;) {
        try {
            groups.insert(file.get_next_groupname());
        } catch (const pelmo_exception&) {
            break;
        }
    }
    std::set<std::string> listed;
    for (const auto& [group, elements] : table) listed.insert(group);
    // Checked both ways: no group is missing from the table and no listed group is absent from the
    // file.
    EXPECT_EQ(groups, listed);
    for (const auto& group : groups) {
        SCOPED_TRACE(group);
        std::set<std::string> held;
        for (const auto& n : file.get_element_names(file.get_cel_name(group))) held.insert(trimmed(n));
        EXPECT_EQ(held, table[group]);
    }
    file.close();
}

TEST(case_layout, lookup_gives_the_row_and_refuses_unknown_elements) {
    // These lookups run at compile time, so case_width and case_per_cell must stay constexpr.
    static_assert(case_width("H_COMPONENTS", "Keywords") == 50);
    static_assert(case_per_cell("H_OPE_SPEC_VAL", "Spec_numval_his") == case_spec_entries);
    EXPECT_EQ(case_width("CALC_CONTR_DATA", "Fluid_name"), 16);
    // An element that is not listed under the given group throws logic_error.
    EXPECT_THROW(case_element("H_NODES", "C_comp_key"), std::logic_error);
}

}  // namespace

/*
 * Checks which inputs validate_input reports as lacking a value. Each parameterised case builds
 * properties from short definitions, puts them in a torvo_item, may switch on the action table,
 * and compares the returned names with the expected ones in any order. The cases cover property
 * kinds, type codes, view masks, tables, choice dependencies through chains and loops, and action
 * tables on Pipe and Time table items. A separate test expects exceptions for a dependency on a
 * missing property and on a choice with no value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvo_item.h"

namespace {

using strings = std::vector<std::string>;
using kind = torvo_property_types;

// The defaults give a real ('R') HIS input with no dependency, shown in view 1 and with no value.
// Cases fill the fields in declaration order, so a later field can only be set after all earlier
// ones.
struct prop_def {
    std::string description;
    kind type = kind::HIS;
    char letter = 'R';
    std::string dependency = "NoDependency";
    int view_list_mask = 0;
    char type_code = 'I';
    int view_mask = 1;
    float value = -999; // -999: no input (for 'C': the chosen position, 0 none)
    std::vector<float> table = {}; // values of the first column; the second gets as many
};

torvo_property build(const prop_def& s) {
    // A choice given no value is built with 0, meaning no position is chosen, so {"Shape", HIS,
    // 'C'} holds 0 and validation stops with "Shape has no input yet".
    const float def = s.letter == 'C' && s.value == -999 ? 0 : s.value;
    torvo_property p(1, s.description, 'C', s.letter, "HIS", "", s.type, "", def, -1e9f, 0, s.dependency,
                     s.view_list_mask, s.type_code, s.view_mask);
    // Only a property whose construction gives a table gets columns. X takes the given values and
    // Y the same number of ones, so {1, 0} gives X = {1, 0} and Y = {1, 1}.
    if (p.has_table()) {
        p.get_table().add_column("X", "", "K", 'T', 1, 0, "Y", 'C');
        p.get_table().add_column("Y", "", "K", 'T', 1, 1, "X", 'C');
        p.get_table().set_float_column("X", s.table);
        p.get_table().set_float_column("Y", std::vector<float>(s.table.size(), 1));
    }
    return p;
}

struct validation_case {
    const char* what;
    std::vector<prop_def> properties;
    strings missing;
    const char* type_name = "Pipe";
    bool action_table_used = false;
    int view_mask = 1;
};

// Lets the test output name a failing parameter by its description instead of its raw bytes.
void PrintTo(const validation_case& c, std::ostream* os) { *os << c.what; }

class ValidateInput : public testing::TestWithParam<validation_case> {};

TEST_P(ValidateInput, ReportsVisibleInputsWithoutValue) {
    const validation_case& c = GetParam();
    torvo_item item(1, "", "", "P", "1", torvo_type::physical, c.type_name);
    for (const prop_def& s : c.properties)
        item[s.description] = build(s);
    if (c.action_table_used)
        item.set_use_action_table(true);
    // The match ignores order but counts repeats, so the "time table, used" case needs the name
    // reported twice.
    EXPECT_THAT(item.validate_input(c.view_mask), testing::UnorderedElementsAreArray(c.missing)) << c.what;
}

// A choice set to position 2, which shows dependants whose mask has bit 0b010. A mask of 0b010 is
// shown and 0b101 is hidden. In the chain cases, position 1 hides Form, whose mask is 0b010, and
// with it Width.
const prop_def shape_2{"Shape", kind::HIS, 'C', "NoDependency", 0, 'I', 1, 2};

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateInput,
    testing::Values(
        validation_case{"missing input", {{"Length"}}, {"Length"}},
        validation_case{"control and node inputs", {{"Gain", kind::CIS}, {"Level", kind::NIS}}, {"Gain", "Level"}},
        validation_case{"exempt input", {{"Length", kind::HIS, 'R', "NoDependency", 0, 'J'}}, {}},
        validation_case{"other view", {{"Length", kind::HIS, 'R', "NoDependency", 0, 'I', 2}}, {}},
        validation_case{"view bit shared", {{"Length", kind::HIS, 'R', "NoDependency", 0, 'I', 6}}, {"Length"}, "Pipe", false, 3},
        validation_case{"input present", {{"Length", kind::HIS, 'R', "NoDependency", 0, 'I', 1, 0}}, {}},
        validation_case{"outputs and calculated", {{"Flow", kind::HOS}, {"Area", kind::HCS}, {"Speed", kind::HOV}, {"Mass", kind::GLOQ}}, {}},
        validation_case{"incomplete table", {{"QH", kind::HIS, 'T', "NoDependency", 0, 'I', 1, -999, {1, 0}}}, {"QH"}},
        validation_case{"complete table", {{"QH", kind::HIS, 'T', "NoDependency", 0, 'I', 1, -999, {0, 1}}}, {}},
        validation_case{"hidden by choice", {shape_2, {"Width", kind::HIS, 'R', "Shape", 0b101}}, {}},
        validation_case{"shown by choice", {shape_2, {"Width", kind::HIS, 'R', "Shape", 0b010}}, {"Width"}},
        validation_case{"chain shown", {shape_2, {"Form", kind::HIS, 'C', "Shape", 0b010, 'I', 1, 3}, {"Width", kind::HIS, 'R', "Form", 0b100}}, {"Width"}},
        validation_case{"chain hidden at the second link", {{"Shape", kind::HIS, 'C', "NoDependency", 0, 'I', 1, 1}, {"Form", kind::HIS, 'C', "Shape", 0b010, 'I', 1, 3}, {"Width", kind::HIS, 'R', "Form", 0b100}}, {}},
        validation_case{"looping chain ends", {{"A", kind::HIS, 'C', "B", 0b1, 'I', 1, 1}, {"B", kind::HIS, 'C', "A", 0b1, 'I', 1, 1}, {"Width", kind::HIS, 'R', "A", 0b1}}, {}},
        validation_case{"unused action table", {{"Action table", kind::HIS, 'T'}}, {}},
        validation_case{"used incomplete action table", {{"Action table", kind::HIS, 'T'}}, {"Action table"}, "Pipe", true},
        validation_case{"time table, unused", {{"Action table", kind::CIS, 'T'}}, {"Action table"}, "Time table"},
        validation_case{"time table, used", {{"Action table", kind::CIS, 'T'}}, {"Action table", "Action table"}, "Time table", true},
        validation_case{"time table, complete", {{"Action table", kind::CIS, 'T', "NoDependency", 0, 'I', 1, -999, {1, 2}}}, {}, "Time table", true}));

// A dependency on an absent property throws invalid_argument. Once that property exists as a
// choice with no value, the error becomes runtime_error.
TEST(ItemsValidation, BrokenDependenciesEndTheValidation) {
    torvo_item item(1, "", "", "P", "1", torvo_type::physical, "Pipe");
    item["Width"] = build({"Width", kind::HIS, 'R', "Shape", 0b10});
    try {
        item.validate_input(1);
        // Reached only if validate_input returned without throwing.
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Property doesn't exist: Shape");
    }
    item["Shape"] = build({"Shape", kind::HIS, 'C'});
    try {
        item.validate_input(1);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Shape has no input yet");
    }
}

} // namespace

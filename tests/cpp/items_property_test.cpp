/*
 * Pins down how torvo_property behaves: what the constructor and the placeholder hold, when a
 * property counts as having input, and which numbers and texts its setters refuse with which
 * message. It also covers how the modified flag reaches a table, which predicates follow from type
 * and letter, and how unit factors, view masks, a related choice, template entries and copy_data
 * act. The helpers make and choice build properties from one fixed definition that varies only in
 * letter, type, limits and description, so every message starts with "D". The helpers failure and
 * apply turn a thrown error or the captured standard output into text that the tests compare word
 * for word.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "thrown_message.h"
#include "torvo_property.h"

namespace {

using strings = std::vector<std::string>;
using floats = std::vector<float>;
using kind = torvo_property_types;

// Only the input letter, type, default, minimum, maximum and description vary; the postfix stays
// "HIS" whatever type is passed, so the type argument alone decides the kind. A default of -999
// with a number letter leaves the property without input, as the InputStatus rows show, and the
// minimum of 0 is what makes a negative number a refusal for the input kinds.
torvo_property make(char letter, kind type = kind::HIS, float def = -999, float min = 0, float max = 0,
                    const std::string& description = "D") {
    return torvo_property(3, description, 'C', letter, "HIS", "length", type, "L", def, min, max, "NoDependency", 0,
                          'I', 1);
}

// A default of 0 with the choice letter 'C' starts the property with no input, so get_scalar_float
// refuses until a choice is set; the entries are then numbered from 1.
torvo_property choice(strings entries, kind type = kind::HIS, const std::string& description = "D") {
    torvo_property p = make('C', type, 0, 0, 0, description);
    p.set_list(std::move(entries));
    return p;
}

// Runs the call and gives the text of the std::runtime_error it throws.
template <class Call>
std::string failure(Call call) {
    // Only std::runtime_error is caught: std::invalid_argument and std::out_of_range derive from
    // std::logic_error, so they pass out of here and fail the test unless it uses EXPECT_THROW
    // instead, as the wrong-argument and template tests do.
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // Reached only when the call returns normally; no refusal text in these tests equals it, so
    // acceptance and failure stay apart.
    return "no failure";
}

TEST(ItemsProperty, ConstructorStoresTheDefinition) {
    const torvo_property p(4, "Diameter", 'O', 'R', "HIS", "length", kind::HIS, "D", 0.5f, 0.1f, 2.0f, "Shape", 10,
                           'J', 6);
    EXPECT_EQ(p.get_index(), 4);
    EXPECT_EQ(p.get_description(), "Diameter");
    EXPECT_EQ(p.get_property_spec_code(), 'O');
    EXPECT_EQ(p.get_property_spec_inp_fld(), 'R');
    EXPECT_EQ(p.get_tvo_postfix(), "HIS");
    EXPECT_EQ(p.get_unit_dim(), "length");
    EXPECT_EQ(p.get_property_type(), kind::HIS);
    EXPECT_EQ(p.get_short_quant_name(), "D");
    EXPECT_EQ(p.get_scalar_float(), 0.5f);
    EXPECT_EQ(p.get_min_input_value(), 0.1f);
    EXPECT_EQ(p.get_max_input_value(), 2.0f);
    EXPECT_EQ(p.get_list_dependency(), "Shape");
    // View mask 10 is binary 1010: bits 1 and 3 are set, and they are reported as the positions 2
    // and 4, counted from 1.
    EXPECT_EQ(p.get_view_list_numbers(), (std::vector<int>{2, 4}));
    EXPECT_EQ(p.get_input_type_code(), 'J');
    EXPECT_EQ(p.get_view_mask(), 6);
    // The unit factor stays 0 until one of the set_unit_factor overloads runs, and the element
    // count starts at 0.
    EXPECT_EQ(p.get_unit_factor(), 0.0f);
    EXPECT_EQ(p.get_number_of_elements(), 0);
    // A freshly built property counts as a connection-point quantity, is unmodified and has no
    // related property.
    EXPECT_TRUE(p.is_con_point_quant());
    EXPECT_FALSE(p.is_modified());
    EXPECT_FALSE(p.is_disused());
    EXPECT_FALSE(p.has_related_property());
    // The expected hash is fixed for exactly these constructor arguments, so any change to what
    // trv_get_hash reads from the definition fails this line.
    EXPECT_EQ(p.trv_get_hash(), 0x49e06120e5ec6a7bull);
    // _object_name is a static member, read through the class rather than through an object.
    EXPECT_EQ(torvo_property::_object_name, "TorvoProperty Object");
}

TEST(ItemsProperty, PlaceholderStandsForAnUnknownQuantity) {
    // A default-constructed property is the placeholder, and its description "not available" heads
    // every message it gives.
    const torvo_property p;
    EXPECT_EQ(p.get_description(), "not available");
    EXPECT_EQ(p.get_property_type(), kind::UNDEFINED);
    EXPECT_EQ(p.get_tvo_postfix(), "-");
    EXPECT_EQ(p.get_unit_dim(), ".");
    EXPECT_EQ(p.get_property_spec_inp_fld(), ' ');
    EXPECT_EQ(p.get_input_type_code(), ' ');
    EXPECT_FALSE(p.get_spec_status());
    EXPECT_TRUE(p.is_con_point_quant());
    EXPECT_EQ(p.get_default_input_value(), 0.0f);
    EXPECT_EQ(failure([&] { p.get_scalar_float(); }), "not available has no input yet");
    // The placeholder and make('R') differ in description, type, postfix, unit and letters yet
    // share one hash, so none of those fields feeds trv_get_hash.
    EXPECT_EQ(p.trv_get_hash(), make('R').trv_get_hash());
}

// One row of InputStatus: the input letter, the default the property is built with, and whether
// get_spec_status must then report input.
struct status_case {
    char letter;
    float def;
    bool has_input;
};

// googletest calls this overload to print a parameter in its failure output instead of dumping its
// bytes.
void PrintTo(const status_case& c, std::ostream* os) { *os << c.letter << " default " << c.def; }

class InputStatus : public testing::TestWithParam<status_case> {};

TEST_P(InputStatus, FollowsTheDefault) {
    const status_case& c = GetParam();
    const torvo_property p = make(c.letter, kind::HIS, c.def, -1000);
    EXPECT_EQ(p.get_spec_status(), c.has_input);
    // With input the stored default is readable; without it get_scalar_float refuses with the
    // description followed by "has no input yet".
    if (c.has_input)
        EXPECT_NO_THROW(p.get_scalar_float());
    else
        EXPECT_EQ(failure([&] { p.get_scalar_float(); }), "D has no input yet");
}

// The input flag follows default and letter together: -999 means no input for a number letter, 0
// means no input for a choice letter, and any other value counts as input, even -999 for a choice
// or NaN for a number.
INSTANTIATE_TEST_SUITE_P(Cases, InputStatus,
                         testing::Values(status_case{'R', -999, false}, status_case{'C', 0, false},
                                         status_case{'R', 0, true}, status_case{'C', 2, true},
                                         status_case{'C', -999, true},
                                         status_case{'R', std::numeric_limits<float>::quiet_NaN(), true}));

// One row of SetScalarFloat: a label, the kind and letter of the property, its minimum and
// maximum, the value to store, the exact refusal text, and whether the property is marked as
// whole-numbered.
struct float_case {
    const char* what;
    kind type;
    char letter;
    float min;
    float max;
    float value;
    const char* error; // empty: accepted
    bool whole = false;  // held by the case file as a whole number
};

void PrintTo(const float_case& c, std::ostream* os) { *os << c.what; }

class SetScalarFloat : public testing::TestWithParam<float_case> {};

// Both setters check alike: a switch, a choice or a whole number takes only
// what the file and the solver hold as given, and a refusal keeps the old value.
TEST_P(SetScalarFloat, ChecksMinimumAndChoiceRange) {
    const float_case& c = GetParam();
    using setter = void (torvo_property::*)(float);
    // set_scalar is overloaded for float and std::string, so the static_cast picks the float
    // overload to form the member pointer. Running each row once per setter requires both setters
    // to accept and refuse the same values with the same text.
    for (setter set : {static_cast<setter>(&torvo_property::set_scalar), &torvo_property::set_stored_scalar}) {
        // A fresh property on each pass, so the second setter never sees what the first one stored
        // or flagged.
        torvo_property p = make(c.letter, c.type, -999, c.min, c.max);
        // Three entries give the choice letter the range 1 to 3, with 0 for none.
        p.set_list({"a", "b", "c"});
        p.set_whole_number(c.whole);
        // The flag is cleared so that a refused value can be seen to leave it cleared rather than
        // set.
        p.set_spec_status(false);
        const std::string error = failure([&] { (p.*set)(c.value); });
        // An empty error text marks a row that must be accepted; an accepted value must come back
        // unchanged and set the modified flag.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "no failure") << c.what;
            EXPECT_EQ(p.get_scalar_float(), c.value) << c.what;
            EXPECT_TRUE(p.is_modified());
        } else {
            EXPECT_EQ(error, c.error) << c.what;
            // A refusal leaves both the input flag and the modified flag as they were, here both
            // false.
            EXPECT_FALSE(p.get_spec_status()) << c.what;
            EXPECT_FALSE(p.is_modified()) << c.what;
        }
    }
}

// Only HIS, CIS and NIS enforce the minimum, which the default -999 passes, and the maximum is
// never checked. NaN and infinity are refused for these kinds and for GLOV but kept for HCS. A
// switch, MAO, takes only 0 or 1, and that check comes before any choice check. With the choice
// letter a whole number past the list has its own message, while a fraction or negative value gets
// the choice message whatever the minimum. Whole numbers must fit an int: 2147483520, the largest
// float below 2147483648, passes, and -1e12 prints as -999999995904, the float actually stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetScalarFloat,
    testing::Values(float_case{"default below minimum", kind::HIS, 'R', 0, 0, -999, ""},
                    float_case{"below minimum", kind::HIS, 'R', 0, 0, -5, "D value below minimum value"},
                    float_case{"control input below minimum", kind::CIS, 'R', 0, 0, -5, "D value below minimum value"},
                    float_case{"node input below minimum", kind::NIS, 'R', 0, 0, -5, "D value below minimum value"},
                    float_case{"at minimum", kind::HIS, 'R', 0, 0, 0, ""},
                    float_case{"maximum is not a limit", kind::HIS, 'R', 0, 10, 11, ""},
                    float_case{"output value below minimum", kind::HOV, 'R', 0, 0, -5, ""},
                    float_case{"global variable below minimum", kind::GLOV, 'R', 0, 0, -5, ""},
                    float_case{"choice at list size", kind::HIS, 'C', 0, 0, 3, ""},
                    float_case{"choice above list size", kind::HIS, 'C', 0, 0, 4,
                               "Value greater than number of items in dropdown list"},
                    float_case{"switch above list size", kind::MAO, 'C', 0, 0, 3.5f,
                               "D takes 0 (off) or 1 (on), not 3.5"},
                    float_case{"input NaN", kind::HIS, 'R', 0, 0, std::numeric_limits<float>::quiet_NaN(),
                               "D value is not a number within the float range"},
                    float_case{"control input beyond the float range", kind::CIS, 'R', 0, 0,
                               std::numeric_limits<float>::infinity(), "D value is not a number within the float range"},
                    float_case{"node input beyond the float range", kind::NIS, 'R', -1e30f, 0,
                               -std::numeric_limits<float>::infinity(), "D value is not a number within the float range"},
                    float_case{"global variable NaN", kind::GLOV, 'R', 0, 0, std::numeric_limits<float>::quiet_NaN(),
                               "D value is not a number within the float range"},
                    float_case{"calculated result keeps what it got", kind::HCS, 'R', 0, 0,
                               std::numeric_limits<float>::infinity(), ""},
                    float_case{"switch on", kind::MAO, ' ', 0, 0, 1, ""},
                    float_case{"switch off", kind::MAO, ' ', 0, 0, 0, ""},
                    float_case{"switch 2", kind::MAO, ' ', 0, 0, 2, "D takes 0 (off) or 1 (on), not 2"},
                    float_case{"switch fraction", kind::MAO, ' ', 0, 0, 0.5f, "D takes 0 (off) or 1 (on), not 0.5"},
                    float_case{"switch -1", kind::MAO, ' ', 0, 0, -1, "D takes 0 (off) or 1 (on), not -1"},
                    float_case{"switch NaN", kind::MAO, ' ', 0, 0, std::numeric_limits<float>::quiet_NaN(),
                               "D takes 0 (off) or 1 (on), not nan"},
                    float_case{"no choice", kind::HIS, 'C', 0, 0, 0, ""},
                    float_case{"choice fraction above 1", kind::HIS, 'C', 0, 0, 1.5f,
                               "D takes a choice from 1 to 3, or 0 for none, not 1.5"},
                    float_case{"choice fraction just below the last", kind::CIS, 'C', 0, 0, 2.9999998f,
                               "D takes a choice from 1 to 3, or 0 for none, not 2.9999998"},
                    float_case{"choice fraction beyond the list", kind::NIS, 'C', 0, 0, 3.5f,
                               "D takes a choice from 1 to 3, or 0 for none, not 3.5"},
                    float_case{"choice default", kind::HIS, 'C', 0, 0, -999, ""},
                    float_case{"choice tiny fraction", kind::HIS, 'C', 0, 0, 1e-45f,
                               "D takes a choice from 1 to 3, or 0 for none, not 1e-45"},
                    float_case{"choice fraction below 1", kind::CIS, 'C', 0, 0, 0.5f,
                               "D takes a choice from 1 to 3, or 0 for none, not 0.5"},
                    float_case{"negative choice", kind::NIS, 'C', -1e6f, 0, -3,
                               "D takes a choice from 1 to 3, or 0 for none, not -3"},
                    float_case{"global choice", kind::GLOV, 'C', 0, 0, 2, "", true},
                    float_case{"global choice fraction", kind::GLOV, 'C', 0, 0, 2.9f,
                               "D takes a choice from 1 to 3, or 0 for none, not 2.9", true},
                    float_case{"global choice negative", kind::GLOV, 'C', 0, 0, -1,
                               "D takes a choice from 1 to 3, or 0 for none, not -1", true},
                    float_case{"whole number", kind::GLOV, 'R', 0, 0, 7, "", true},
                    float_case{"lowest whole number", kind::GLOV, 'R', 0, 0, -2147483648.0f, "", true},
                    float_case{"highest whole number of a float", kind::GLOV, 'R', 0, 0, 2147483520.0f, "", true},
                    float_case{"whole-number fraction", kind::GLOV, 'R', 0, 0, 2.5f,
                               "D takes a whole number from -2147483648 to 2147483647, not 2.5", true},
                    float_case{"whole-number fraction below 1", kind::GLOV, 'R', 0, 0, 0.4f,
                               "D takes a whole number from -2147483648 to 2147483647, not 0.4", true},
                    float_case{"whole number beyond an int", kind::GLOV, 'R', 0, 0, 2147483648.0f,
                               "D takes a whole number from -2147483648 to 2147483647, not 2147483648", true},
                    float_case{"whole number far beyond an int", kind::GLOV, 'R', 0, 0, -1e12f,
                               "D takes a whole number from -2147483648 to 2147483647, not -999999995904", true},
                    float_case{"integer input", kind::HIS, 'I', 0, 0, 3, ""},
                    float_case{"integer input fraction", kind::CIS, 'I', 0, 0, 2.5f,
                               "D takes a whole number from -2147483648 to 2147483647, not 2.5"},
                    float_case{"real global fraction", kind::GLOV, 'R', 0, 0, 2.5f, ""}));

TEST(ItemsProperty, FailedSetScalarKeepsTheOldValue) {
    torvo_property p = make('R', kind::HIS, -999, 0);
    p.set_scalar(7);
    // Clearing the flag that set_scalar(7) raised means only the refused call could raise it
    // again.
    p.set_modified(false);
    EXPECT_THROW(p.set_scalar(-5), std::runtime_error);
    EXPECT_EQ(p.get_scalar_float(), 7);
    EXPECT_FALSE(p.is_modified());
}

// A sensor's quantity gets its list from what it measures, so a copy's
// position is taken before the list is there; a position is never negative.
TEST(ItemsProperty, AChoiceWithoutItsListYetTakesPositionsOnly) {
    // The minimum of -1e6 lies far below -2, so the refusal of -2 comes from the choice rule, not
    // the minimum; with no list there is no upper bound, so 5 is kept.
    torvo_property p = make('C', kind::CIS, 0, -1e6f);
    p.set_stored_scalar(5);
    EXPECT_EQ(p.get_scalar_float(), 5);
    // Without a list the message names no last choice, only "from 1 on".
    EXPECT_EQ(failure([&] { p.set_stored_scalar(-2); }), "D takes a choice from 1 on, or 0 for none, not -2");
    EXPECT_EQ(p.get_scalar_float(), 5);
}

// One row of SetScalarText: the stored choice and the input flag expected afterwards, and the
// exact text thrown, where "(nothing thrown)" marks acceptance.
struct text_case {
    const char* what;
    kind type;
    char letter;
    const char* text;
    float scalar;     // stored choice afterwards
    bool has_input;   // input flag afterwards
    const char* error;
};

void PrintTo(const text_case& c, std::ostream* os) { *os << c.what; }

class SetScalarText : public testing::TestWithParam<text_case> {};

TEST_P(SetScalarText, SetsChoicesAndTextsOfInputs) {
    const text_case& c = GetParam();
    torvo_property p = make(c.letter, c.type, 0);
    p.set_list({"a", "b", "c"});
    // The flag is cleared for every letter, since with a number letter a default of 0 already
    // counts as input.
    p.set_spec_status(false);
    // thrown_message catches any std::exception, so the std::runtime_error for an unknown entry
    // and the std::invalid_argument for a text that is not kept are both compared by message.
    EXPECT_EQ(thrown_message<std::exception>([&] { p.set_scalar(std::string(c.text)); }), c.error) << c.what;
    EXPECT_EQ(p.get_spec_status(), c.has_input) << c.what;
    // The modified flag moves with the input flag: set on acceptance, untouched on refusal.
    EXPECT_EQ(p.is_modified(), c.has_input) << c.what;
    // Forcing the flag lets get_scalar_float read the stored choice even after a refusal, where it
    // must still be 0; a kept free text also leaves the number at 0.
    p.set_spec_status(true);
    EXPECT_EQ(p.get_scalar_float(), c.scalar) << c.what;
}

// Entries match by exact text and store their position counted from 1, so "b" stores 2 and "B"
// finds nothing. The unknown-entry message joins the text to "not" with no space between. HOS and
// MAO refuse a text even with the choice letter, the table letter 'T' has its own message, and
// only the text letter 'S' keeps a free text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetScalarText,
    testing::Values(text_case{"second entry", kind::HIS, 'C', "b", 2, true, "(nothing thrown)"},
                    text_case{"control choice", kind::CIS, 'C', "c", 3, true, "(nothing thrown)"},
                    text_case{"global choice", kind::GLOV, 'C', "a", 1, true, "(nothing thrown)"},
                    text_case{"other letter case", kind::NIS, 'C', "B", 0, false, "Value Bnot in dropdown list"},
                    text_case{"empty text", kind::HIS, 'C', "", 0, false, "Value not in dropdown list"},
                    text_case{"output kind", kind::HOS, 'C', "b", 0, false, "D takes a number, not the text \"b\""},
                    text_case{"switch", kind::MAO, 'C', "b", 0, false, "D takes a number, not the text \"b\""},
                    text_case{"number letter", kind::HIS, 'R', "0.9", 0, false, "D takes a number, not the text \"0.9\""},
                    text_case{"table", kind::HIS, 'T', "0.9", 0, false,
                              "D is a table: its columns take the values, not the text \"0.9\""},
                    text_case{"text value", kind::GLOV, 'S', "Water", 0, true, "(nothing thrown)"}));

// A text that the property would not keep is a wrong argument, not a failure
// of the property.
TEST(ItemsProperty, TextsThatAreNotKeptAreWrongArguments) {
    // Each pair is a letter and kind that keeps no text: a number, a whole number, an output kind
    // with the choice letter, a table and a switch. failure would let std::invalid_argument pass
    // out, so EXPECT_THROW checks the type.
    for (auto [letter, type] : {std::pair{'R', kind::HIS}, std::pair{'I', kind::CIS}, std::pair{'C', kind::HOS},
                                std::pair{'T', kind::NIS}, std::pair{' ', kind::MAO}}) {
        torvo_property p = make(letter, type, 0);
        EXPECT_THROW(p.set_scalar(std::string("1")), std::invalid_argument) << letter;
    }
}

TEST(ItemsProperty, UnknownChoiceLeavesTheStoredChoice) {
    torvo_property p = choice({"a", "b", "c"});
    // Choosing "c" stores 3; the refused "x" must keep it and leave the cleared modified flag
    // cleared.
    p.set_scalar(std::string("c"));
    p.set_modified(false);
    EXPECT_EQ(failure([&] { p.set_scalar(std::string("x")); }), "Value xnot in dropdown list");
    EXPECT_EQ(p.get_scalar_float(), 3);
    EXPECT_FALSE(p.is_modified());
    // With no entries every text is unknown, and the selected item stays the empty string.
    torvo_property empty = choice({});
    EXPECT_THROW(empty.set_scalar(std::string("a")), std::runtime_error);
    EXPECT_EQ(empty.get_selected_item(), "");
}

TEST(ItemsProperty, TextValues) {
    torvo_property p = make('S', kind::GLOV);
    // A text property without input refuses get_scalar_str just as a number property refuses
    // get_scalar_float.
    EXPECT_EQ(failure([&] { p.get_scalar_str(); }), "D has no input yet");
    p.set_scalar(std::string("Water"));
    EXPECT_EQ(p.get_scalar_str(), "Water");
}

TEST(ItemsProperty, ChoiceEntries) {
    torvo_property p = choice({"a", "b", "c"});
    EXPECT_EQ(failure([&] { p.get_scalar_str(); }), "D has no input yet");
    // get_list_item counts from 1; 0, negative positions and positions past the last entry, down
    // to INT_MIN and up to INT_MAX, give the empty string rather than throwing.
    for (auto [position, entry] : std::vector<std::pair<int, std::string>>{
             {0, ""}, {-1, ""}, {4, ""}, {1, "a"}, {3, "c"}, {INT_MIN, ""}, {INT_MAX, ""}})
        EXPECT_EQ(p.get_list_item(position), entry) << position;
    p.set_scalar(2);
    // Clearing the input flag after storing 2 shows that get_scalar_str on a choice does not look
    // at the flag; it refuses only while the stored position is 0, as before the first set and
    // after set_scalar(0).
    p.set_spec_status(false);
    EXPECT_EQ(p.get_scalar_str(), "b");
    EXPECT_EQ(p.get_selected_item(), "b");
    // A fraction, as a case of an earlier build may hold it, shows the entry below it.
    p.set_read_scalar(2.7f, false);
    // 2.7 selects the entry at position 2, "b", so the fraction is cut down rather than rounded up
    // to 3.
    EXPECT_EQ(p.get_selected_item(), "b");
    p.set_scalar(0);
    // Position 0 means no choice: the selected item is empty and get_scalar_str throws.
    EXPECT_EQ(p.get_selected_item(), "");
    EXPECT_THROW(p.get_scalar_str(), std::runtime_error);
    // A position below the list, as a default may hold it.
    torvo_property far_off = make('C', kind::HIS, -3e9f);
    far_off.set_list({"a"});
    // -3e9 lies below the int range and selects nothing instead of failing.
    EXPECT_EQ(far_off.get_selected_item(), "");
}

TEST(ItemsProperty, ModifiedFlagCoversTheTable) {
    torvo_property number = make('R');
    number.set_scalar(1);
    EXPECT_TRUE(number.is_modified());
    number.set_modified(false);
    EXPECT_FALSE(number.is_modified());
    number.set_modified(true);
    EXPECT_TRUE(number.is_modified());

    torvo_property table = make('T');
    table.get_table().add_column("A", "", "K", 'N', 1, 0, "A", 'C');
    table.get_table().set_float_column("A", {1});
    // Filling a column marks the table, and is_modified on the property reports the table's flag.
    EXPECT_TRUE(table.is_modified());
    table.set_modified(false);
    // set_modified on a table property passes the value on to its table, for false and for true
    // alike.
    EXPECT_FALSE(table.get_table().is_modified());
    EXPECT_FALSE(table.is_modified());
    table.set_modified(true);
    EXPECT_TRUE(table.get_table().is_modified());

    // A number property has no table, and get_table says so using the description.
    EXPECT_EQ(failure([&] { number.get_table(); }), "D is not a table");
}

TEST(ItemsProperty, KindPredicates) {
    struct row {
        kind type;
        char letter;
        bool input, output, value, calculated, scalar, table, string;
    };
    // Each row fixes the predicates for one kind and letter. Notable results: HCS with 'R' has no
    // scalar, GLOV with 'S' and UNDEFINED with 'N' report a table, and the choice letter on CIS
    // and MAO reports a string.
    const std::vector<row> rows = {
        {kind::HIS, 'R', true, false, false, false, true, false, false},
        {kind::CIS, 'C', true, false, false, false, true, false, true},
        {kind::NIS, 'T', true, false, false, false, false, true, false},
        {kind::HCS, 'R', false, false, false, true, false, false, false},
        {kind::HOS, 'G', false, true, false, false, false, false, false},
        {kind::GLOQ, 'G', false, true, false, false, false, false, false},
        {kind::NOV, 'R', false, false, true, false, true, false, false},
        {kind::GLOV, 'S', false, false, true, false, false, true, false},
        {kind::MAO, 'C', false, false, false, false, true, false, true},
        {kind::UNDEFINED, 'N', false, false, false, false, false, true, false},
    };
    for (const row& r : rows) {
        const torvo_property p = make(r.letter, r.type);
        // The int value of the type labels each row, so a failing expectation names the kind it
        // came from.
        SCOPED_TRACE(static_cast<int>(r.type));
        EXPECT_EQ(p.is_input(), r.input);
        EXPECT_EQ(p.is_output(), r.output);
        // has_series must agree with is_output in every row.
        EXPECT_EQ(p.has_series(), r.output);
        EXPECT_EQ(p.is_glo_quant(), r.type == kind::GLOQ);
        EXPECT_EQ(p.is_output_value(), r.value);
        EXPECT_EQ(p.is_calculated(), r.calculated);
        EXPECT_EQ(p.has_scalar(), r.scalar);
        EXPECT_EQ(p.has_table(), r.table);
        EXPECT_EQ(p.has_string(), r.string);
    }
}

TEST(ItemsProperty, SettypeFollowsThePostfix) {
    // settype matches the postfix exactly: the twelve known postfixes map to 1 through 12, while
    // lower case, the prefix "GLO", the longer "HISX" and the empty string all give 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"HIS", 1}, {"HCS", 2}, {"HOS", 3}, {"HOV", 4},  {"CIS", 5},  {"COS", 6}, {"COV", 7},  {"NIS", 8},
        {"NOS", 9}, {"NOV", 10}, {"GLOV", 11}, {"MAO", 12}, {"his", 0}, {"GLO", 0}, {"HISX", 0}, {"", 0}};
    for (const auto& [postfix, value] : cases) {
        torvo_property p = make('R', kind::UNDEFINED);
        p.set_tvo_postfix(postfix);
        // Changing the postfix alone leaves the type as it was; only settype derives it, so the
        // two calls must run in this order.
        EXPECT_EQ(p.get_property_type(), kind::UNDEFINED);
        p.settype();
        EXPECT_EQ(static_cast<int>(p.get_property_type()), value) << postfix;
    }
}

TEST(ItemsProperty, UnitFactorLookup) {
    const torvo_unit_factors factors = {{"length", {{"m", 1.0f}, {"ft", 0.3048f}}}};
    torvo_property p = make('R');
    // The factor is looked up under the property's own dimension, "length": the chosen unit "ft"
    // gives 0.3048.
    p.set_unit_factor(factors, {{"length", "ft"}});
    EXPECT_EQ(p.get_unit_factor(), 0.3048f);
    p.set_unit_factor(factors, {{"time", "h"}});
    // A selection with no entry for "length" leaves the factor at 1.
    EXPECT_EQ(p.get_unit_factor(), 1.0f);
    p.set_unit_factor(factors, {{"length", "inch"}});
    // A chosen unit missing from the factors gives 0.
    EXPECT_EQ(p.get_unit_factor(), 0.0f);
    p.set_unit_dim("time");
    p.set_unit_factor(factors, {{"time", "h"}});
    // Now the selection names "time", but the factors hold no "time" entry, which also gives 0.
    EXPECT_EQ(p.get_unit_factor(), 0.0f);
    // The float overload sets the factor directly, with no lookup.
    p.set_unit_factor(2.5f);
    EXPECT_EQ(p.get_unit_factor(), 2.5f);
}

TEST(ItemsProperty, ViewListNumbers) {
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {10, {2, 4}}, {5, {1, 3}}, {0, {}}, {INT_MIN, {32}}};
    for (const auto& [mask, numbers] : cases) {
        const torvo_property p(1, "D", 'C', 'R', "HIS", "", kind::HIS, "", 0, 0, 0, "Shape", mask, 'I', 1);
        EXPECT_EQ(p.get_view_list_numbers(), numbers) << mask;
    }
    const torvo_property all(1, "D", 'C', 'R', "HIS", "", kind::HIS, "", 0, 0, 0, "Shape", -1, 'I', 1);
    // -1 has all 32 bits set, so every position from 1 to 32 is listed.
    EXPECT_EQ(all.get_view_list_numbers().size(), 32u);
}

TEST(ItemsProperty, VisibilityFollowsTheRelatedChoice) {
    strings entries;
    // Forty entries, more than the 32 bits of a view mask, so positions past 32 can be tested.
    for (int i = 1; i <= 40; ++i)
        entries.push_back("e" + std::to_string(i));
    torvo_property shape = choice(entries, kind::HIS, "Shape");
    torvo_property p(1, "D", 'C', 'R', "HIS", "", kind::HIS, "", 0, 0, 0, "Shape", 10, 'I', 1);
    // Before a related property is set, all three calls refuse with the property's own
    // description.
    for (const auto& call : std::vector<std::function<void()>>{[&] { p.is_visible(); },
                                                               [&] { p.get_depended_items(); },
                                                               [&] { p.get_related_property_name(); }})
        EXPECT_EQ(failure(call), "D has no related property");

    // shape is declared before p, so it outlives the pointer p keeps to it.
    p.set_related_property_pointer(&shape);
    EXPECT_TRUE(p.has_related_property());
    EXPECT_EQ(p.get_related_property_name(), "Shape");
    // Mask 10 selects positions 2 and 4 of shape's list, giving "e2" and "e4".
    EXPECT_EQ(p.get_depended_items(), (strings{"e2", "e4"}));
    // Visibility reads the related property's choice, so shape must have input first, and the
    // refusal names shape.
    EXPECT_EQ(failure([&] { p.is_visible(); }), "Shape has no input yet");
    // p is visible only when shape's position, cut down to a whole number, is one of its view
    // numbers: 4.9 counts as 4, while 0, 33 and 40 lie outside the 32 mask bits.
    for (auto [position, visible] : std::vector<std::pair<float, bool>>{
             {2, true}, {3, false}, {4, true}, {4.9f, true}, {0, false}, {33, false}, {40, false}}) {
        // Read as a case holds it: an earlier build let a choice take a fraction.
        shape.set_read_scalar(position, false);
        EXPECT_EQ(p.is_visible(), visible) << position;
    }

    torvo_property wide(1, "W", 'C', 'R', "HIS", "", kind::HIS, "", 0, 0, 0, "Shape", -1, 'I', 1);
    wide.set_related_property_pointer(&shape);
    // Mask -1 selects 32 positions, so only the first 32 of the 40 entries come back.
    EXPECT_EQ(wide.get_depended_items().size(), 32u);
    shape.set_scalar(32);
    // Position 32 is the last one the mask reaches, and 33 lies past it.
    EXPECT_TRUE(wide.is_visible());
    shape.set_scalar(33);
    EXPECT_FALSE(wide.is_visible());
}

TEST(ItemsProperty, RelatedPropertyReachesTheTableOfTableProperties) {
    torvo_property mode = choice({"1", "2", "3"});
    mode.set_scalar(3);
    // The letter 'N' gives this property a table as well, as KindPredicates also shows.
    torvo_property profile = make('N', kind::HIS, -999, 0, 0, "Profile");
    profile.get_table().add_column("Y-abs", "", "K", 'N', 1, 0, "Y-abs", 'C');
    profile.set_related_property_pointer(&mode);
    // The related property set on the property reaches its table: with the mode at 3, the table
    // reports the "Y-abs" column as "Input".
    EXPECT_EQ(profile.get_table().get_table_data_type("Y-abs"), "Input");
}

// Applies one template entry and gives what it wrote to standard output.
std::string apply(torvo_property& p, const std::string& value, const std::vector<strings>& rows = {}) {
    testing::internal::CaptureStdout();
    try {
        // The entry is keyed by the property's own description and carries the value text and the
        // table rows, whose first row names the columns.
        p.set_value_from_template({p.get_description(), torvo_prop_template{value, rows}});
    } catch (...) {
        // The capture must end before rethrowing, or it would still be running when the next
        // capture starts, which googletest refuses.
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// A table property with two columns read as floats, A and B, and a text column Note.
torvo_property two_column_property() {
    torvo_property p = make('T');
    p.get_table().add_column("A", "", "K", 'T', 1, 0, "B", 'C');
    p.get_table().add_column("B", "", "K", 'T', 1, 1, "A", 'C');
    p.get_table().add_column("Note", "", "K", 'S', 1, 0, "Note", 'C');
    return p;
}

TEST(ItemsProperty, TemplateTableCellsWithoutNumberRepeatTheLastValue) {
    torvo_property p = two_column_property();
    // The value text is unused for a table property. "a word" cannot be read as a float, so B
    // repeats 1.5 from the row above and the parse error from std::stof is printed.
    EXPECT_THAT(apply(p, "ignored", {{"A", "B"}, {"0", "1.5"}, {"10", "a word"}}), testing::HasSubstr("stof"));
    EXPECT_EQ(p.get_table().get_float_column("A"), (floats{0, 10}));
    EXPECT_EQ(p.get_table().get_float_column("B"), (floats{1.5f, 1.5f}));
    EXPECT_TRUE(p.is_modified());
}

TEST(ItemsProperty, TemplateTableFirstBadCellTakesZero) {
    torvo_property p = two_column_property();
    // With no row above, the unreadable "x" becomes 0, while B's "2" is read normally.
    EXPECT_THAT(apply(p, "", {{"A", "B"}, {"x", "2"}}), testing::HasSubstr("stof"));
    EXPECT_EQ(p.get_table().get_float_column("A"), floats{0});
    EXPECT_EQ(p.get_table().get_float_column("B"), floats{2});
}

TEST(ItemsProperty, TemplateTableShapes) {
    torvo_property p = two_column_property();
    // Unknown columns are skipped, short rows give empty cells, extra fields are dropped.
    const std::string out = apply(p, "", {{"Z", "Note", "A"}, {"1", "x", "3", "extra"}, {"2"}});
    // The header maps fields by name: "1" goes to the unknown "Z" and is skipped, "x" to Note, "3"
    // to A, and "extra" has no header. The short row reaches only Z, so Note gets an empty text
    // and A repeats 3, printing the parse error.
    EXPECT_EQ(p.get_table().get_string_column("Note"), (strings{"x", ""}));
    EXPECT_EQ(p.get_table().get_float_column("A"), (floats{3, 3}));
    // B is not in the header, so its column stays empty.
    EXPECT_TRUE(p.get_table().get_float_column("B").empty());
    EXPECT_THAT(out, testing::HasSubstr("stof"));

    torvo_property untouched = two_column_property();
    // Without rows a table property takes nothing from the value text: nothing is printed and the
    // flag stays clear.
    EXPECT_EQ(apply(untouched, "5"), "");
    EXPECT_FALSE(untouched.is_modified());
    // 1e39 overflows a float, so std::out_of_range is not turned into a repeat and passes out of
    // apply.
    EXPECT_THROW(apply(untouched, "", {{"A"}, {"1e39"}}), std::out_of_range);
}

TEST(ItemsProperty, TemplateValues) {
    struct row {
        char letter;
        const char* text;
        float stored; // -1: unchanged
        bool prints;
    };
    const std::vector<row> rows = {
        {'R', "", -1, false}, {'R', "12abc", 12, false}, {'R', "  7.5", 7.5f, false},
        {'R', "abc", -1, true}, {'C', "b", 2, false},
    };
    for (const row& r : rows) {
        // A default of 1 gives the number property input, and the choice is set to 1, so before is
        // readable in every row.
        torvo_property p = r.letter == 'C' ? choice({"a", "b"}) : make('R', kind::HIS, 1);
        if (r.letter == 'C')
            p.set_scalar(1);
        const float before = p.get_scalar_float();
        const std::string out = apply(p, r.text);
        EXPECT_EQ(p.get_scalar_float(), r.stored < 0 ? before : r.stored) << r.text;
        EXPECT_EQ(out.find("stof") != std::string::npos, r.prints) << r.text;
        // Whatever is printed has no line break.
        EXPECT_EQ(out.find('\n'), std::string::npos);
    }
    torvo_property p = make('R', kind::HIS, -999, 0);
    // An overflowing number passes out as std::out_of_range, while a readable but too low one is
    // refused with the minimum message, as set_scalar refuses it.
    EXPECT_THROW(apply(p, "1e39"), std::out_of_range);
    EXPECT_EQ(failure([&] { apply(p, "-3"); }), "D value below minimum value");
    torvo_property c = choice({"a"});
    // A choice given by template goes through the same lookup as set_scalar with a text.
    EXPECT_EQ(failure([&] { apply(c, "z"); }), "Value znot in dropdown list");
}

TEST(ItemsProperty, CopyDataTakesListAndInput) {
    torvo_property number = make('R', kind::HIS, -999, 0);
    number.set_scalar(5);
    torvo_property target = make('R');
    // copy_data takes the source's input and marks the target modified.
    target.copy_data(number);
    EXPECT_EQ(target.get_scalar_float(), 5);
    EXPECT_TRUE(target.is_modified());

    torvo_property picked = choice({"a", "b", "c"});
    picked.set_scalar(2);
    torvo_property other = choice({"x"});
    other.copy_data(picked);
    // A choice's list comes along with its position, replacing the target's one-entry list.
    EXPECT_EQ(other.get_list(), (strings{"a", "b", "c"}));
    EXPECT_EQ(other.get_scalar_float(), 2);

    torvo_property source_table = two_column_property();
    source_table.get_table().set_float_column("A", {1, 2});
    torvo_property target_table = two_column_property();
    target_table.copy_data(source_table);
    // Between two table properties the column values are copied.
    EXPECT_EQ(target_table.get_table().get_float_column("A"), (floats{1, 2}));

    // A source without input is refused with the source's description, "Empty", while a table into
    // a number property is refused with the target's description.
    EXPECT_EQ(failure([&] { target.copy_data(make('R', kind::HIS, -999, 0, 0, "Empty")); }),
              "Empty has no input yet");
    EXPECT_EQ(failure([&] { target.copy_data(source_table); }), "D is not a table");
}

TEST(ItemsProperty, CopiesShareTheRelatedProperty) {
    torvo_property shape = choice({"a"}, kind::HIS, "Shape");
    torvo_property p = make('T');
    p.set_related_property_pointer(&shape);
    p.set_scalar(1);
    // Copy construction keeps the related property, the input and the modified flag, and the
    // copy's hash matches.
    const torvo_property copy = p;
    EXPECT_EQ(copy.get_related_property_name(), "Shape");
    EXPECT_EQ(copy.trv_get_hash(), p.trv_get_hash());
    EXPECT_TRUE(copy.is_modified());
}

} // namespace

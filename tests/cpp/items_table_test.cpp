/*
 * Exercises torvo_table, a named set of columns, each added with add_column from a description,
 * unit, key, kind ('T', 'N' or 'S'), index, column number, partner and spec code. Columns are then
 * filled through the float or string setters and read back, judged by check_table, resized,
 * copied, or tied to a profile-mode property that decides which columns are entered and which are
 * calculated. The inquiries tested here refuse an unknown description with invalid_argument and
 * refuse access of the wrong kind with runtime_error. The tests also follow the modified flag:
 * value setters and clear_table raise it, while key, partner and resize calls leave it alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "thrown_message.h"
#include "torvo_property.h"
#include "torvo_table.h"

namespace {

using strings = std::vector<std::string>;
using floats = std::vector<float>;

// Runs the call and expects it to fail with an E of exactly this text.
template <class E, class Call>
void expect_failure(Call call, const std::string& text) {
    // If the call returns, the test fails. An exception of a type other than E leaves the helper,
    // and gtest reports it as a failure of the test.
    try {
        call();
        ADD_FAILURE() << "no failure, expected: " << text;
    } catch (const E& e) {
        EXPECT_EQ(e.what(), text);
    }
}

// A stored two-column table A/B as the definitions reader builds it.
torvo_table two_columns(const std::string& name = "QH_table") {
    // A and B are each other's partner. Both are kind 'T' with index 1, at column numbers 0 and 1,
    // with key Unrefrnc and spec code 'C'. Neither holds any values.
    torvo_table t(name);
    t.add_column("A", "flow", "Unrefrnc", 'T', 1, 0, "B", 'C');
    t.add_column("B", "head", "Unrefrnc", 'T', 1, 1, "A", 'C');
    return t;
}

TEST(ItemsTable, NewTableIsEmptyAndTagged) {
    // A fresh table has no columns, no values and a clear flag, and check_table rejects it.
    torvo_table t("Profile");
    EXPECT_TRUE(t.get_descriptions().empty());
    EXPECT_FALSE(t.is_modified());
    EXPECT_FALSE(t.has_data());
    EXPECT_FALSE(t.check_table());
    EXPECT_EQ(t.get_max_column_size(), 0u);
    EXPECT_EQ(t.trv_get_hash(), 0x4a7db3707e5667d6ull);
    EXPECT_EQ(torvo_table::_object_name, "TorvoTable Object");
}

// Each case adds a first column and then a second call with the same description.
struct add_case {
    const char* what;
    // The kind of both added columns.
    char kind;
    // The index of the second call.
    int index;
    // The column number of the second call.
    int col_num;
    // The partner of the second call.
    const char* partner;
    // The descriptions expected afterwards, in order.
    strings descriptions;
    // The partners expected on A afterwards.
    strings first_partners;
    // The key expected on A afterwards.
    const char* first_key;
};

// gtest names each case by its what text in its output.
void PrintTo(const add_case& c, std::ostream* os) { *os << c.what; }

class AddColumn : public testing::TestWithParam<add_case> {};

TEST_P(AddColumn, MergesOrAppends) {
    const add_case& c = GetParam();
    torvo_table t("tab");
    // A 'T' first column gets B as its partner. An 'N' one is its own partner.
    t.add_column("A", "length", "K1", c.kind, 2, 0, c.kind == 'T' ? "B" : "A", 'C');
    // The second call reuses description A but gives another unit, key and spec code 'O', so any
    // column it appends can be told apart from A.
    t.add_column("A", "time", "K2", c.kind, c.index, c.col_num, c.partner, 'O');
    EXPECT_EQ(t.get_descriptions(), c.descriptions);
    EXPECT_EQ(t.get_related_prop("A"), c.first_partners);
    EXPECT_EQ(t.get_key("A"), c.first_key);
    EXPECT_EQ(t.get_unit("A"), "length");
    EXPECT_FALSE(t.is_modified());
    // The appended column's own fields are checked only when the call appended one.
    if (c.descriptions.size() == 2) {
        const std::string added = c.descriptions[1];
        EXPECT_EQ(t.get_unit(added), "time");
        EXPECT_EQ(t.get_key(added), "K2");
        EXPECT_EQ(t.get_index(added), c.index);
        EXPECT_EQ(t.get_col_num(added), c.col_num);
        EXPECT_EQ(t.get_spec_code(added), 'O');
        EXPECT_EQ(t.get_table_type(added), c.kind);
    }
}

// A 'T' call at column 0 merges the new partner into A's partners and takes key K2, while A keeps
// its unit. A 'T' call at column 1 appends A1, with the column number as suffix. For 'N', and for
// 'T' beyond column 1, the suffix is the new index minus A's index 2. So index 2 adds nothing, 5
// gives A3, 0 gives A-2, and 'T' at column 2 with index 4 gives A2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddColumn,
    testing::Values(add_case{"T col 0 merges partners, takes key", 'T', 2, 0, "C", {"A"}, {"B", "C"}, "K2"},
                    add_case{"T col 0 with empty partner", 'T', 2, 0, "", {"A"}, {"B", ""}, "K2"},
                    add_case{"T col 1 appends A1", 'T', 7, 1, "C", {"A", "A1"}, {"B"}, "K1"},
                    add_case{"N same index: nothing", 'N', 2, 0, "A", {"A"}, {"A"}, "K1"},
                    add_case{"N index 5 against 2 appends A3", 'N', 5, 0, "A", {"A", "A3"}, {"A"}, "K1"},
                    add_case{"N index 0 against 2 appends A-2", 'N', 0, 0, "A", {"A", "A-2"}, {"A"}, "K1"},
                    add_case{"T col 2 falls to the index rule", 'T', 4, 2, "A", {"A", "A2"}, {"B"}, "K1"}));

TEST(ItemsTable, AddColumnRefusesAnUnknownPartnerAndKeepsDerivedNamesOnce) {
    torvo_table t("tab");
    t.add_column("A", "", "K", 'N', 2, 0, "A", 'C');
    // Partner Z names no column, so the call throws and appends nothing, although index 5 would
    // have given A3.
    EXPECT_THROW(t.add_column("A", "", "K", 'N', 5, 0, "Z", 'C'), std::invalid_argument);
    EXPECT_EQ(t.get_descriptions(), strings{"A"});
    // 'T' at column 1 appends A1. The identical repeat finds A1 present and adds nothing.
    t.add_column("A", "", "K", 'T', 2, 1, "", 'C');
    t.add_column("A", "", "K", 'T', 2, 1, "", 'C');
    EXPECT_EQ(t.get_descriptions(), (strings{"A", "A1"}));
    EXPECT_TRUE(t.get_related_prop("A1").empty());
}

TEST(ItemsTable, UnknownColumnIsRefusedByEveryInquiry) {
    torvo_table t = two_columns();
    // Every refusal carries the same text, naming the unknown description.
    auto expect_refused = [](auto call) { expect_failure<std::invalid_argument>(call, "Z not in table"); };
    expect_refused([&] { t.is_string_column("Z"); });
    expect_refused([&] { t.get_table_type("Z"); });
    expect_refused([&] { t.get_col_num("Z"); });
    expect_refused([&] { t.get_index("Z"); });
    expect_refused([&] { t.get_spec_code("Z"); });
    expect_refused([&] { t.get_unit("Z"); });
    expect_refused([&] { t.get_key("Z"); });
    expect_refused([&] { t.get_related_prop("Z"); });
    expect_refused([&] { t.get_table_data("Z"); });
    expect_refused([&] { t.has_data("Z"); });
    expect_refused([&] { t.get_float_column("Z"); });
    expect_refused([&] { t.get_string_column("Z"); });
    expect_refused([&] { t.set_float_column("Z", {}); });
    expect_refused([&] { t.get_table_data_type("Z"); });
    expect_refused([&] { t.set_key("Z", "k"); });
    // has_description answers false instead of throwing, and none of the failed calls raised the
    // flag.
    EXPECT_FALSE(t.has_description("Z"));
    EXPECT_FALSE(t.is_modified());
}

TEST(ItemsTable, WrongKindOfColumnIsRefusedWithItsOwnText) {
    torvo_table t("tab");
    t.add_column("Name", "", "K", 'S', 1, 0, "Name", 'C');
    t.add_column("Num", "", "K", 'N', 1, 0, "Num", 'C');
    struct refusal {
        std::function<void()> call;
        const char* text;
    };
    // These refusals are runtime_error rather than the invalid_argument of an unknown description.
    // A pointer is also refused for a float column that holds no values yet.
    const std::vector<refusal> cases = {
        {[&] { t.get_float_column("Name"); }, "Name is not a float collumn"},
        {[&] { t.get_float_column_pnt("Name"); }, "Name is not a float column"},
        {[&] { t.set_float_column("Name", {1}); }, "Name is not a float column"},
        {[&] { t.get_float_column_pnt("Num"); }, "Num has no data"},
        {[&] { t.get_string_column("Num"); }, "Num is not a string collumn"},
        {[&] { t.set_string_column("Num", {"x"}); }, "Num is not a string collumn"},
    };
    for (const auto& c : cases)
        expect_failure<std::runtime_error>(c.call, c.text);
    EXPECT_FALSE(t.is_modified());
}

TEST(ItemsTable, ColumnsHoldValuesOfTheirKind) {
    torvo_table t("tab");
    t.add_column("Name", "", "K", 'S', 1, 0, "Name", 'C');
    t.add_column("A", "", "K", 'T', 1, 0, "B", 'C');
    t.add_column("N", "", "K", 'N', 1, 0, "N", 'C');
    // Both 'T' and 'N' columns report kind 'F', and string columns report 'S', in the order the
    // columns were added.
    EXPECT_EQ(t.get_table_types(), (std::vector<char>{'S', 'F', 'F'}));
    t.set_string_column("Name", {"x", "y"});
    t.set_float_column("A", {1, 2, 3});
    EXPECT_TRUE(t.is_modified());
    EXPECT_TRUE(t.has_data());
    EXPECT_TRUE(t.has_data("A"));
    EXPECT_FALSE(t.has_data("N"));
    // The longest column is A with 3 values, against 2 in Name.
    EXPECT_EQ(t.get_max_column_size(), 3u);
    EXPECT_TRUE(t.get_table_data("A")->string_data.empty());
    // The pointer writes straight into A's stored values, so the change shows in every getter.
    float* values = t.get_float_column_pnt("A");
    values[1] = 20;
    EXPECT_EQ(t.get_float_column("A"), (floats{1, 20, 3}));
    // get_float_data lists every float column in order, N included while still empty.
    // get_string_data lists only the string columns.
    EXPECT_EQ(t.get_float_data(), (std::vector<floats>{{1, 20, 3}, {}}));
    EXPECT_EQ(t.get_string_data(), (std::vector<strings>{{"x", "y"}}));
}

TEST(ItemsTable, ColumnsBySlotAreTheColumnsByName) {
    torvo_table t("tab");
    t.add_column("Name", "", "K", 'S', 1, 0, "Name", 'C');
    t.add_column("A", "", "K", 'T', 2, 0, "B", 'C');
    t.add_column("N", "", "K", 'N', 3, 0, "N", 'C');
    t.set_float_column("A", {1, 2, 3});
    // Slot i is the i-th column added, as descriptions() lists them.
    const strings& names = t.descriptions();
    for (std::size_t slot = 0; slot < names.size(); ++slot)
        EXPECT_EQ(&t.column_data_at(slot), &t.column_data(names[slot])) << names[slot];
    // One past the last slot is refused, and the message gives the slot number.
    expect_failure<std::invalid_argument>([&] { t.column_data_at(names.size()); }, "column 3 not in table");
    // By slot, pointers are refused with the same texts as by name.
    expect_failure<std::runtime_error>([&] { t.get_float_column_pnt_at(0); }, "Name is not a float column");
    expect_failure<std::runtime_error>([&] { t.get_float_column_pnt_at(2); }, "N has no data");

    // A pointer handed out by slot writes into this table alone, not into
    // a copy that shared its columns.
    const torvo_table before = t;
    float* values = t.get_float_column_pnt_at(1);
    EXPECT_EQ(values, t.get_float_column_pnt("A"));
    values[0] = 10;
    EXPECT_EQ(t.get_float_column("A"), (floats{10, 2, 3}));
    EXPECT_EQ(before.get_float_column("A"), (floats{1, 2, 3}));
}

TEST(ItemsTable, HasDataIsFalseWithoutValues) {
    torvo_table t = two_columns();
    EXPECT_FALSE(t.has_data());
    // One value in a single column already counts as data for the table.
    t.set_float_column("B", {1});
    EXPECT_TRUE(t.has_data());
}

TEST(ItemsTable, KeysAndRelatedInputLeaveTheFlagAlone) {
    torvo_table t = two_columns();
    // set_key changes one column's key. set_keys then sets the key of every column.
    t.set_key("A", "T0000001");
    EXPECT_EQ(t.get_key("A"), "T0000001");
    EXPECT_EQ(t.get_key("B"), "Unrefrnc");
    t.set_keys("T0000002");
    EXPECT_EQ(t.get_key("A"), "T0000002");
    EXPECT_EQ(t.get_key("B"), "T0000002");
    t.set_related_input("Valve opening");
    EXPECT_EQ(t.get_related_input(), "Valve opening");
    // Not even this resize raises the flag.
    t.resize_columns(4);
    EXPECT_FALSE(t.is_modified());
}

struct check_case {
    const char* what;
    // The kind of X.
    char first_kind;
    // The values planted into X.
    floats first;
    // The values planted into Y.
    floats second;
    // The result expected from check_table.
    bool valid;
};

void PrintTo(const check_case& c, std::ostream* os) { *os << c.what; }

class CheckTable : public testing::TestWithParam<check_case> {};

TEST_P(CheckTable, JudgesCompletenessAndOrder) {
    const check_case& c = GetParam();
    torvo_table t("tab");
    // X has Y as its partner. Y and Note are their own partners.
    t.add_column("X", "", "K", c.first_kind, 1, 0, "Y", 'C');
    t.add_column("Y", "", "K", 'N', 1, 0, "Y", 'C');
    t.add_column("Note", "", "K", 'S', 1, 0, "Note", 'C');
    // A value outside the float range comes only from a file, stored as the reader stores it.
    auto plant = [&t](const std::string& d, const floats& values) {
        // set_float_column refuses NaN and infinities, as a later test shows. So zeros are set
        // first and the values are then copied in through the pointer. An empty list skips the
        // copy, because the pointer is refused for a column with no values.
        t.set_float_column(d, floats(values.size(), 0.0f));
        if (!values.empty()) std::copy(values.begin(), values.end(), t.get_float_column_pnt(d));
    };
    plant("X", c.first);
    plant("Y", c.second);
    // Note gets as many texts as X has values, so a bad result comes only from the float columns.
    t.set_string_column("Note", strings(c.first.size(), ""));
    EXPECT_EQ(t.check_table(), c.valid) << c.what;
}

// The value check_table treats as the unset mark, built from its bit pattern.
const float unset = std::bit_cast<float>(std::uint32_t{0xFF666665u});
const float nan = std::numeric_limits<float>::quiet_NaN();

// Float columns must share one length and hold at least one value. In a first column of kind 'T',
// values must not decrease, though equal neighbours pass. An 'N' first column may be in any order.
// The unset mark, NaN and minus infinity each fail, while the float next to the mark toward zero
// passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTable,
    testing::Values(check_case{"empty first column", 'T', {}, {}, false},
                    check_case{"3 against 4 values", 'T', {1, 2, 3}, {1, 2, 3, 4}, false},
                    check_case{"complete", 'T', {1, 2, 3}, {5, 4, 3}, true},
                    check_case{"equal neighbours pass", 'T', {1, 2, 2, 3}, {0, 0, 0, 0}, true},
                    check_case{"decreasing first T column", 'T', {1, 3, 2}, {0, 0, 0}, false},
                    check_case{"decreasing first N column", 'N', {1, 3, 2}, {0, 0, 0}, true},
                    check_case{"unset mark", 'T', {1, 2}, {0, unset}, false},
                    check_case{"just above the unset mark", 'T', {1, 2}, {0, std::nextafter(unset, 0.0f)}, true},
                    check_case{"NaN", 'N', {1, nan}, {0, 0}, false},
                    check_case{"minus infinity", 'T', {-std::numeric_limits<float>::infinity(), 1}, {0, 0}, false}));

TEST(ItemsTable, CheckTableDoesNotTestTextValues) {
    torvo_table t("tab");
    t.add_column("Note", "", "K", 'S', 1, 0, "Note", 'C');
    // Only a string column, empty texts included, passes, whereas a table with no columns fails.
    t.set_string_column("Note", {"", "anything"});
    EXPECT_TRUE(t.check_table());
}

TEST(ItemsTable, ResizeCutsAndPads) {
    torvo_table t("tab");
    t.add_column("N", "", "K", 'N', 1, 0, "N", 'C');
    t.add_column("S", "", "K", 'S', 1, 0, "S", 'C');
    t.set_float_column("N", {1, 2, 3, 4, 5});
    t.set_string_column("S", {"a"});
    t.set_modified(false);
    // A size of 0 leaves every column as it is.
    t.resize_columns(0);
    EXPECT_EQ(t.get_float_column("N").size(), 5u);
    // Resizing to 3 cuts N to three values and pads S with empty texts.
    t.resize_columns(3);
    EXPECT_EQ(t.get_float_column("N"), (floats{1, 2, 3}));
    EXPECT_EQ(t.get_string_column("S"), (strings{"a", "", ""}));
    t.set_float_column("N", {1, 2, 3, 4});
    t.set_modified(false);
    // Every column comes to the longest, 4 from N, and the flag stays clear as with
    // resize_columns.
    t.resize_table_to_max_column_size();
    EXPECT_EQ(t.get_string_column("S").size(), 4u);
    EXPECT_FALSE(t.is_modified());
    // clear_table drops all values and raises the flag.
    t.clear_table();
    EXPECT_TRUE(t.is_modified());
    EXPECT_FALSE(t.has_data());
}

TEST(ItemsTable, SetDataWalksColumnsOfTheMatchingKind) {
    torvo_table t("tab");
    t.add_column("A", "", "K", 'T', 1, 0, "B", 'C');
    t.add_column("S", "", "K", 'S', 1, 0, "S", 'C');
    t.add_column("B", "", "K", 'T', 1, 1, "A", 'C');
    t.set_string_column("S", {"keep"});
    // Only float columns are filled, A then B in order, with S skipped. The third list has no
    // column left and is dropped.
    t.set_float_data({{1}, {2}, {3}});
    EXPECT_EQ(t.get_float_data(), (std::vector<floats>{{1}, {2}}));
    EXPECT_EQ(t.get_string_column("S"), strings{"keep"});
    // Fewer lists than columns: the rest keep their values.
    t.set_float_data({{7}});
    EXPECT_EQ(t.get_float_data(), (std::vector<floats>{{7}, {2}}));
    t.set_modified(false);
    // An empty list changes no column but still raises the flag.
    t.set_string_data({});
    EXPECT_EQ(t.get_string_column("S"), strings{"keep"});
    EXPECT_TRUE(t.is_modified());
    // Lists beyond the string columns are dropped.
    t.set_string_data({{"new"}, {"extra"}});
    EXPECT_EQ(t.get_string_column("S"), strings{"new"});
}

// As set_scalar refuses them; the table stays as it was, all columns of a
// refused set_float_data included.
TEST(ItemsTable, ValuesOutsideTheFloatRangeAreRefused) {
    const float inf = std::numeric_limits<float>::infinity();
    // The same steps run for NaN, plus infinity and minus infinity.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        torvo_table t = two_columns();
        t.add_column("Note", "", "K", 'S', 1, 0, "Note", 'C');
        t.add_column("C", "", "K", 'N', 1, 0, "C", 'C');
        t.set_float_data({{1, 2}, {3, 4}});
        t.set_modified(false);
        // The message names the column and the 1-based position of the bad value, here 2.
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { t.set_float_column("B", {5, bad}); }),
                  "B value 2 is not a number within the float range");
        // Every list is checked before any column is stored. C's bad value is its first, and A and
        // B keep 1,2 and 3,4.
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { t.set_float_data({{5, 6}, {7}, {bad}}); }),
                  "C value 1 is not a number within the float range");
        EXPECT_EQ(t.get_float_data(), (std::vector<floats>{{1, 2}, {3, 4}, {}}));
        EXPECT_FALSE(t.is_modified());
    }
}

TEST(ItemsTable, CopyTakesEveryColumnOfATableWithValues) {
    torvo_table target = two_columns();
    target.set_float_column("A", {9});
    target.set_float_column("B", {8});
    target.set_modified(false);
    torvo_table source = two_columns();
    source.set_float_column("A", {1, 2, 3});
    // copy_table overwrites each column from the source and raises the flag.
    target.copy_table(source);
    EXPECT_EQ(target.get_float_column("A"), (floats{1, 2, 3}));
    // The source's empty column too: no value of the target's own stays.
    EXPECT_EQ(target.get_float_column("B"), floats{});
    EXPECT_TRUE(target.is_modified());

    // A source without values leaves the target and its flag unchanged.
    torvo_table untouched = two_columns();
    untouched.copy_table(two_columns());
    EXPECT_FALSE(untouched.is_modified());

    torvo_table texts("tab");
    texts.add_column("A", "", "K", 'S', 1, 0, "A", 'C');
    // Float values can't be copied into a table whose A is a string column.
    EXPECT_THROW(texts.copy_table(source), std::runtime_error);
}

TEST(ItemsTable, DataTypeOfColumns) {
    torvo_table qhe("QHE_table");
    qhe.add_column("Power", "", "K", 'N', 1, 0, "Power", 'C');
    qhe.add_column("Flow", "", "K", 'N', 2, 0, "Flow", 'C');
    // In a table named QHE_table, Power is reported as Output and Flow as Input.
    EXPECT_EQ(qhe.get_table_data_type("Power"), "Output");
    EXPECT_EQ(qhe.get_table_data_type("Flow"), "Input");
    torvo_table other("Other");
    other.add_column("Power", "", "K", 'N', 1, 0, "Power", 'C');
    // The same Power column is reported as Input in a table named Other.
    EXPECT_EQ(other.get_table_data_type("Power"), "Input");
}

// Each mode's entered columns, as their kind, as the calculated columns and as
// the rows the calculated ones are cut or filled to before a calculation.
TEST(ItemsTable, ProfileColumnsFollowTheProfileMode) {
    const strings names = {"X-distance", "Height", "X-abs", "Y-abs", "Z-abs", "X-diff", "Y-diff", "Z-diff", "Length"};
    torvo_table t("Profile");
    for (const auto& n : names)
        t.add_column(n, "length", "K", 'N', static_cast<int>(&n - names.data()), 0, n, 'C');
    // A Profile table asks its related property for a column's data type, and throws when it has
    // none.
    expect_failure<std::runtime_error>([&] { t.get_table_data_type("Height"); }, "Profile has no related property");
    EXPECT_FALSE(t.is_calculated_column("Height"));
    torvo_property mode(1, "Profile type", 'C', 'C', "HIS", "", torvo_property_types::HIS, "", 0, 0, 0,
                        "NoDependency", 0, 'I', 1);
    t.set_related_property(&mode);
    // With a property but no choice list, the call still throws.
    EXPECT_THROW(t.get_table_data_type("Height"), std::runtime_error); // no choice yet
    EXPECT_FALSE(t.is_calculated_column("Height"));
    mode.set_list({"1", "2", "3", "4", "5", "6", "7"});
    // Mode 1 enters no columns. 2.9 enters X-distance and Height, 3 the three absolute
    // coordinates, 4 the three differences, and 7 all nine.
    const std::vector<std::pair<float, strings>> inputs = {
        {1, {}},
        {2.9f, {"X-distance", "Height"}},
        {3, {"X-abs", "Y-abs", "Z-abs"}},
        {4, {"X-diff", "Y-diff", "Z-diff"}},
        {7, names},
    };
    for (const auto& [value, input_columns] : inputs) {
        // Read as a case holds it: an earlier build let a choice take a fraction.
        mode.set_read_scalar(value, false);
        // Entered columns of 2 and 3 rows, calculated ones of 1 and 5.
        std::vector<floats> before;
        for (std::size_t at = 0; at < names.size(); ++at) {
            const bool input =
                std::find(input_columns.begin(), input_columns.end(), names[at]) != input_columns.end();
            EXPECT_EQ(t.get_table_data_type(names[at]), input ? "Input" : "Calculated") << value << " " << names[at];
            EXPECT_EQ(t.is_calculated_column(names[at]), !input) << value << " " << names[at];
            // An entered column gets 2 rows at an even position and 3 at an odd one. A calculated
            // column gets 1 row at an even position and 5 at an odd one. So the longest entered
            // column has 3 rows.
            const std::size_t rows = input ? 2 + at % 2 : (at % 2 != 0 ? 5 : 1);
            before.push_back(floats(rows, static_cast<float>(at + 1)));
            t.set_float_column(names[at], before.back());
        }
        // With both kinds present, entered columns keep their lengths. Calculated columns come to
        // 3, with 5 cut and 1 padded with zeros.
        t.resize_to_entered_rows();
        // Without both kinds every column comes to the longest.
        const bool both = !input_columns.empty() && input_columns.size() < names.size();
        // Mode 1 has no entered columns, so all come to 5, the longest calculated column. Mode 7
        // enters all nine, so all come to 3.
        const std::size_t longest = input_columns.empty() ? 5 : 3;
        for (std::size_t at = 0; at < names.size(); ++at) {
            floats expected = before[at];
            if (!both)
                expected.resize(longest, 0.0f);
            else if (t.is_calculated_column(names[at]))
                expected.resize(3, 0.0f);
            EXPECT_EQ(t.get_float_column(names[at]), expected) << value << " " << names[at];
        }
    }
    // An unknown description is refused here too.
    EXPECT_THROW(t.is_calculated_column("Nowhere"), std::invalid_argument);
}

TEST(ItemsTable, CopiesKeepEverything) {
    torvo_table t = two_columns();
    t.set_float_column("A", {1});
    torvo_property link;
    t.set_related_property(&link);
    // The copy keeps the columns, their values, the raised flag and the hash.
    const torvo_table copy = t;
    EXPECT_EQ(copy.get_descriptions(), t.get_descriptions());
    EXPECT_EQ(copy.get_float_column("A"), floats{1});
    EXPECT_TRUE(copy.is_modified());
    EXPECT_EQ(copy.trv_get_hash(), t.trv_get_hash());
}

} // namespace

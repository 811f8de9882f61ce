// What a physical component hands to the component calculation and what it
// takes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "items_network_fixture.h"
#include "torvo_component_calc.h"

namespace {

using floats = std::vector<float>;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

// The value read back for a specification slot whose property has no input.
constexpr float missing = -999.0f;

torvo_table& table_of(torvo_component& c, const char* property) { return c.get_property(property).get_table(); }

// PIPE1 has 23 specification slots, 0 to 22. Each property's value sits at its own slot index, and
// slots no property claims hold 0.
TEST(ItemsCalcData, InputValuesInSpecificationSlots) {
    torvo_component pipe = make_component("PIPE1");
    pipe.get_property("Initial discharge").set_scalar(0.25f);
    const floats values = pipe.get_his_values();
    ASSERT_EQ(values.size(), 23u);
    EXPECT_EQ(values[0], 1.0f);      // "Geometry input", the chosen position
    EXPECT_EQ(values[1], missing);   // "Length" without input
    EXPECT_EQ(values[2], missing);   // "Profile" itself
    EXPECT_EQ(values[3], 0.0f);      // claimed by no property, only by a column
    EXPECT_EQ(values[21], 0.25f);    // the first operational specification
    EXPECT_EQ(values[22], 0.0f);     // "Minor loss coefficient", default 0

    // "Action table" (index -999) is no value.
    torvo_component valve = make_component("VALVE1");
    valve.get_property("Valve opening").set_scalar(0.5f);
    // The valve has four slots. The action table's index -999 puts no value anywhere, so only the
    // opening, 0.5, appears.
    EXPECT_THAT(valve.get_his_values(), ElementsAre(missing, missing, missing, 0.5f));

    // Slot 23 is one past the last of the 23 slots. Reading the values refuses it, naming the
    // component and the property.
    pipe.get_property("Roughness").set_index(23);
    EXPECT_THAT([&] { pipe.get_his_values(); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("P 1: Roughness has specification slot 23, outside the 23 slots")));
}

// The pointers handed over point into the tables' own float_data, not into copies, so the
// calculation reads and writes the component's storage in place.
TEST(ItemsCalcData, TablePointersInSpecificationSlots) {
    torvo_component pipe = make_component("PIPE1");
    torvo_table& profile = table_of(pipe, "Profile");
    // Profile's X-distance and Height share slot 2 as its first and second column. S-distance
    // fills slot 3 on its own, and X-abs, slot 4, gets no data.
    profile.set_float_data({{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}, {0, 1, 2, 3, 4}});
    table_data data = pipe.get_table_data();
    EXPECT_EQ(data.number_of_specs, 23);
    ASSERT_EQ(data.first_columns.size(), 23u);
    ASSERT_EQ(data.second_columns.size(), 23u);
    ASSERT_EQ(data.column_sizes.size(), 23u);
    EXPECT_EQ(data.first_columns[2], profile.get_table_data("X-distance")->float_data.data());
    EXPECT_EQ(data.second_columns[2], profile.get_table_data("Height")->float_data.data());
    // The size is 5, the length of both columns of slot 2.
    EXPECT_EQ(data.column_sizes[2], 5);
    EXPECT_EQ(data.first_columns[3], profile.get_table_data("S-distance")->float_data.data());
    EXPECT_EQ(data.second_columns[3], nullptr);
    EXPECT_EQ(data.column_sizes[3], 5);
    EXPECT_EQ(data.first_columns[4], nullptr);  // "X-abs" has no values
    EXPECT_EQ(data.column_sizes[4], 0);

    // A text column gives nothing, a number column its first pointer; the
    // action table is not handed over.
    torvo_component tank = make_component("TNK1_MS2");
    // The tank has five slots. Only the number column of the concentrations, slot 3 with 2 values,
    // gets a pointer and a size.
    table_of(tank, "Species").set_string_column("Species name", {"a", "b"});
    table_of(tank, "Initial concentration").set_float_column("Concentration", {0.5f, 0.25f});
    data = tank.get_table_data();
    EXPECT_THAT(data.second_columns, Each(nullptr));
    EXPECT_EQ(data.first_columns[2], nullptr);
    EXPECT_NE(data.first_columns[3], nullptr);
    EXPECT_THAT(data.column_sizes, ElementsAre(0, 0, 0, 2, 0));

    torvo_component valve = make_component("VALVE1");
    table_of(valve, "Action table").set_float_data({{0, 1}, {1, 0}});
    data = valve.get_table_data();
    // The valve's action table, like its value at 576, takes no slot, so every pointer stays null.
    EXPECT_THAT(data.first_columns, Each(nullptr));
    EXPECT_THAT(data.column_sizes, Each(0));
}

// A two-column table hands over the shorter column's length: 3 against 5 gives 3, 4 against 2
// gives 2, and an empty column on either side gives 0.
TEST(ItemsCalcData, TwoColumnTablesHandOverTheSizeBothColumnsHold) {
    struct row {
        floats first;
        floats second;
        int size;
    };
    for (const row& r : {row{{1, 2, 3}, {4, 5, 6, 7, 8}, 3}, row{{1, 2, 3, 4}, {4, 5}, 2}, row{{1, 2}, {}, 0},
                         row{{}, {1, 2}, 0}}) {
        torvo_component valve = make_component("VALVE1");
        table_of(valve, "Valve characteristic").set_float_data({r.first, r.second});
        EXPECT_EQ(valve.get_table_data().column_sizes[1], r.size);
    }
    torvo_component pipe = make_component("PIPE1");
    // Slot 30 lies outside the 23 slots. The refusal names the table and the column.
    table_of(pipe, "Profile").get_table_data("X-distance")->index = 30;
    EXPECT_THAT([&] { pipe.get_table_data(); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Profile column X-distance has specification slot 30")));
}

// Each step adds a fault that is checked earlier than the last one. The bad table slot shows
// alone. The node without an elevation then comes before it. The bad value slot comes before both,
// giving the order values, heights, tables.
TEST(ItemsCalcData, GatheringRefusesValuesThenHeightsThenTables) {
    const floats globals{1, 9.81f, 0, 0.1f, 0, 0, 0, 2e9f, 0};
    torvo_component pipe = make_component("PIPE1");
    table_of(pipe, "Profile").get_table_data("X-distance")->index = 30;
    EXPECT_THAT([&] { hcs_arguments::gather(pipe, globals); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Profile column X-distance has specification slot 30")));
    torvo_node empty;
    pipe.connect(empty, 1);
    EXPECT_THAT([&] { hcs_arguments::gather(pipe, globals); },
                ThrowsMessage<std::invalid_argument>(StrEq("Property doesn't exist: Elevation")));
    pipe.get_property("Roughness").set_index(23);
    EXPECT_THAT([&] { hcs_arguments::gather(pipe, globals); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("P 1: Roughness has specification slot 23, outside the 23 slots")));
}

TEST(ItemsCalcData, NodeElevationsPerPoint) {
    torvo_component pipe = make_component("PIPE1");
    // One height per connection point of the pipe, missing until a node with an elevation is
    // connected.
    EXPECT_THAT(pipe.get_height_nodes(), ElementsAre(missing, missing));
    torvo_node high = node_at_elevation(12.5f), bare = make_node("2", 2);
    pipe.connect(high, 2);
    EXPECT_THAT(pipe.get_height_nodes(), ElementsAre(missing, 12.5f));
    // A node made without an elevation leaves point 1 missing instead of failing. The empty node
    // at 664 makes the tee throw.
    pipe.connect(bare, 1);
    EXPECT_THAT(pipe.get_height_nodes(), ElementsAre(missing, 12.5f));

    torvo_component tee = make_component("TEE1");
    torvo_node empty;
    tee.connect(empty, 3);
    EXPECT_THAT([&] { tee.get_height_nodes(); },
                ThrowsMessage<std::invalid_argument>(StrEq("Property doesn't exist: Elevation")));
}

TEST(ItemsCalcData, ResultsTakenBack) {
    torvo_component pipe = make_component("PIPE1");
    // The three results in order: 0 wave speed, 1 pipe element count, 2 friction factor.
    EXPECT_EQ(pipe.get_number_hsc(), 3);
    pipe.get_property("Wave speed").set_scalar(7.0f);
    // "Wave speed" 0, "Pipe element count" 1, "Friction factor" 2
    pipe.set_hsc_results({-1.00000002e20f, 12.7f, std::numeric_limits<float>::quiet_NaN()});
    // The result -1.00000002e20 leaves the wave speed at 7, while NaN is stored. 12.7 becomes 12
    // elements, and Discharge is resized to match. Taking results back does not mark the component
    // modified.
    EXPECT_EQ(pipe.get_property("Wave speed").get_scalar_float(), 7.0f);
    EXPECT_TRUE(std::isnan(pipe.get_property("Friction factor").get_scalar_float()));
    EXPECT_EQ(pipe.get_num_elements(), 12);
    EXPECT_EQ(pipe.get_property("Discharge").get_number_of_elements(), 12);
    EXPECT_FALSE(pipe.is_modified());

    pipe.set_hsc_results({-9.99999932e19f, -0.5f, 0.0f});
    // -9.99999932e19, just above the value ignored before, is stored. -0.5 elements becomes 0.
    EXPECT_EQ(pipe.get_property("Wave speed").get_scalar_float(), -9.99999932e19f);
    EXPECT_EQ(pipe.get_num_elements(), 0);

    // Element counts out of range and results too short are refused; a short
    // vector before anything is stored.
    EXPECT_THAT([&] { pipe.set_hsc_results({1.0f, 2.0e6f, 1.0f}); },
                ThrowsMessage<std::runtime_error>(StrEq("P 1: 2000000 pipe elements is outside 0 to 1000000")));
    // The count stays 0 after the refusal, but the wave speed of 1.0 from that same call was
    // stored before the count was checked.
    EXPECT_EQ(pipe.get_num_elements(), 0);
    EXPECT_THAT([&] { pipe.set_hsc_results({5.0f, 5.0f}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("has result index 2, outside the 2 results")));
    // Still the 1.0 of the refused call above: the short vector stored nothing, not even its 5.0.
    EXPECT_EQ(pipe.get_property("Wave speed").get_scalar_float(), 1.0f);
}

TEST(ItemsCalcData, ErrorText) {
    torvo_component pipe = make_component("PIPE1");
    EXPECT_FALSE(pipe.has_hcs_error());
    pipe.set_hcs_error("no convergence");
    EXPECT_TRUE(pipe.has_hcs_error());
    EXPECT_EQ(pipe.get_hcs_error(), "no convergence");
    // An empty text clears the error.
    pipe.set_hcs_error("");
    EXPECT_FALSE(pipe.has_hcs_error());
}

// ---------------------------------------------------------------- call layout

struct seen_call {
    std::string mode;
    std::string key;
    int n_values = 0, n_globals = 0, n_results = 0, n_heights = 0;
    int profile_size = 0;
    float first_height = 0;
    // The two string lengths that follow the pointers in the calculation's argument list.
    std::size_t mode_length = 0, key_length = 0;
} seen;

// Stands in for the calculation: counts come as pointers, tables as arrays of column pointers, and
// the lengths of mode and key trail the other arguments. It records what it was handed in seen and
// writes back into the arrays it was given.
int fake_calc_hcs_c(const char* mode, const char* key, const int* n_values, float* values, float** first,
                    float** second, const int* sizes, const int* n_globals, const float*, const int* n_results,
                    float* results, const int* n_heights, float* heights, std::size_t mode_length,
                    std::size_t key_length) {
    // The mode is built from its length alone. The key is read up to its terminator.
    seen = {std::string(mode, mode_length), std::string(key), *n_values, *n_globals, *n_results, *n_heights,
            sizes[2],  heights[0], mode_length, key_length};
    // Both columns of the profile are read over the size handed in.
    float sum = 0;
    for (int i = 0; i < sizes[2]; ++i)
        sum += first[2][i] + second[2][i];
    // values[1] and results[1] are written so that the test can see the writes land in args' own
    // vectors.
    values[1] = sum;
    results[1] = 4.0f;
    return 0;
}

TEST(ItemsCalcData, ArgumentsOfTheCalculation) {
    torvo_component pipe = make_component("PIPE1");
    table_of(pipe, "Profile").set_float_data({{0, 1, 2}, {1, 1, 1, 1, 1}});
    torvo_node node = node_at_elevation(3.0f);
    pipe.connect(node, 1);

    // Gathering pads the profile's columns to the longest, 5, with zeros. A ninth global of 1
    // gives mode 'T', and 0.5 gives 'E' at 756.
    hcs_arguments args = hcs_arguments::gather(pipe, {1, 9.81f, 0, 0.1f, 0, 0, 0, 2e9f, 1});
    EXPECT_EQ(args.mode, 'T');
    // The profile is evened out to its longest column first.
    EXPECT_EQ(table_of(pipe, "Profile").get_float_column("X-distance"), (floats{0, 1, 2, 0, 0}));
    EXPECT_THAT(args.results, ElementsAre(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(args.call(fake_calc_hcs_c), 0);
    EXPECT_EQ(seen.mode, "T");
    EXPECT_EQ(seen.key, "PIPE1");
    // The key length handed over is 6 for the five letters of "PIPE1".
    EXPECT_EQ(seen.key_length, 6u);
    EXPECT_EQ(seen.n_values, 23);
    EXPECT_EQ(seen.n_globals, 9);
    EXPECT_EQ(seen.n_results, 3);
    EXPECT_EQ(seen.n_heights, 2);
    EXPECT_EQ(seen.first_height, 3.0f);
    EXPECT_EQ(seen.profile_size, 5);
    // The fake's sum over 5 points: X-distance 0+1+2+0+0 = 3, plus Height's five 1s = 8.
    EXPECT_EQ(args.values[1], 8.0f);
    EXPECT_EQ(args.results[1], 4.0f);

    EXPECT_EQ(hcs_arguments::gather(pipe, {1, 9.81f, 0, 0.1f, 0, 0, 0, 2e9f, 0.5f}).mode, 'E');
    // A null calculation is refused rather than called.
    EXPECT_THROW(args.call(nullptr), std::runtime_error);
}

TEST(ItemsCalcData, ArgumentsGatheredAgainKeepNothingOfTheComponentBefore) {
    torvo_component tee = make_component("TEE1");
    torvo_node node = node_at_elevation(3.0f);
    tee.connect(node, 3);
    torvo_component pipe = make_component("PIPE1");
    table_of(pipe, "Profile").set_float_data({{0, 1, 2}, {1, 1, 1}});
    pipe.connect(node, 2);

    hcs_arguments args = hcs_arguments::gather(tee, {1, 9.81f, 0, 0.1f, 0, 0, 0, 2e9f, 1});
    const floats globals{1, 9.81f, 0, 0.5f, 0, 0, 0, 2e9f};
    // The arguments come from the tee with 9 globals and are taken again from the pipe with 8.
    // They must equal a fresh gathering, leaving nothing of the tee's behind. With no ninth global
    // the mode is 'E'.
    args.regather(pipe, globals);
    const hcs_arguments fresh = hcs_arguments::gather(pipe, globals);
    EXPECT_EQ(args.mode, 'E');
    EXPECT_EQ(args.class_sort_key, fresh.class_sort_key);
    EXPECT_EQ(args.values, fresh.values);
    EXPECT_EQ(args.heights, fresh.heights);
    EXPECT_EQ(args.globals, globals);
    EXPECT_EQ(args.results, fresh.results);
    EXPECT_EQ(args.tables.first_columns, fresh.tables.first_columns);
    EXPECT_EQ(args.tables.second_columns, fresh.tables.second_columns);
    EXPECT_EQ(args.tables.column_sizes, fresh.tables.column_sizes);
    EXPECT_EQ(args.tables.number_of_specs, fresh.tables.number_of_specs);
}

// After a calculation the tables stand as it left them: taking the
// arguments again leaves them so, and takes the same values.
TEST(ItemsCalcData, ArgumentsTakenAgainLeaveTheTablesAsTheyStand) {
    torvo_component pipe = make_component("PIPE1");
    table_of(pipe, "Profile").set_float_data({{0, 1, 2}, {1, 1, 1, 1, 1}});
    torvo_node node = node_at_elevation(3.0f);
    pipe.connect(node, 1);
    const floats globals{1, 9.81f, 0, 0.1f, 0, 0, 0, 2e9f, 1};

    hcs_arguments args;
    // Taking the arguments again leaves the profile's columns at lengths 3 and 5. Gathering at 797
    // pads X-distance to 5, yet both give the same mode, key, values, heights and results.
    args.retake(pipe, globals);
    EXPECT_EQ(table_of(pipe, "Profile").get_float_column("X-distance"), (floats{0, 1, 2}));
    EXPECT_EQ(table_of(pipe, "Profile").get_float_column("Height"), (floats{1, 1, 1, 1, 1}));
    const hcs_arguments fresh = hcs_arguments::gather(pipe, globals);
    EXPECT_EQ(table_of(pipe, "Profile").get_float_column("X-distance"), (floats{0, 1, 2, 0, 0}));
    EXPECT_EQ(args.mode, fresh.mode);
    EXPECT_EQ(args.class_sort_key, fresh.class_sort_key);
    EXPECT_EQ(args.values, fresh.values);
    EXPECT_EQ(args.heights, fresh.heights);
    EXPECT_EQ(args.results, fresh.results);
}

} // namespace

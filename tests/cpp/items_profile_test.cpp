// Pipe profile, area, element count and length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "items_network_fixture.h"
#include "thrown_message.h"

namespace {

using floats = std::vector<float>;
using columns = std::vector<std::pair<std::string, floats>>;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

// Returns a reference to the pipe's "Profile" table, so the tests read and write its columns in
// place.
torvo_table& profile(torvo_component& pipe) { return pipe.get_property("Profile").get_table(); }

// Builds a PIPE1 component, sets "Geometry input" to the given mode, and then writes each entered
// column in the given order. With the default empty list, the table holds no entered points.
torvo_component pipe_in_mode(const std::string& mode, const columns& entered = {}) {
    torvo_component pipe = make_component("PIPE1");
    pipe.get_property("Geometry input").set_scalar(mode);
    for (const auto& [name, values] : entered)
        profile(pipe).set_float_column(name, values);
    return pipe;
}

// Checks only the named columns and leaves every other column unchecked. The column name is
// streamed so that a failure shows which column differed.
void expect_columns(torvo_component& pipe, const columns& expected) {
    for (const auto& [name, values] : expected)
        EXPECT_EQ(profile(pipe).get_float_column(name), values) << name;
}

// ---------------------------------------------------------------- fill_profile_table

TEST(ItemsProfile, LengthModeFromTheEndElevations) {
    // Length mode takes the heights from the end nodes. Ends at 0 and 6 with a length of 10 give a
    // height difference of 6, so the horizontal run is sqrt(100 - 36) = 8, and the table becomes X
    // {0,8}, Height {0,6}, S {0,10}.
    torvo_component pipe = pipe_in_mode("Length");
    torvo_node low = node_at_elevation(0.0f, "1", 1), high = node_at_elevation(6.0f, "2", 2);
    pipe.connect(low, 1);
    pipe.connect(high, 2);
    pipe.get_property("Length").set_scalar(10.0f);
    pipe.fill_profile_table();
    expect_columns(pipe, {{"X-distance", {0, 8}}, {"Height", {0, 6}}, {"S-distance", {0, 10}}});
    EXPECT_TRUE(profile(pipe).is_modified());

    // Shorter than the height difference: refused, the profile stays.
    high.get_property("Elevation").set_scalar(5.0f);
    // A length of 3 is below the new height difference of 5, so no horizontal run exists. The call
    // throws and leaves the earlier columns exactly as they were.
    pipe.get_property("Length").set_scalar(3.0f);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { pipe.fill_profile_table(); }),
              "Profile of P 1: the length 3 is shorter than the height difference 5 of its ends");
    expect_columns(pipe, {{"X-distance", {0, 8}}, {"Height", {0, 6}}, {"S-distance", {0, 10}}});

    // An unmodified length derives nothing.
    torvo_component quiet = pipe_in_mode("Length");
    quiet.connect(low, 1);
    quiet.connect(high, 2);
    quiet.get_property("Length").set_scalar(10.0f);
    // Clearing the modified flags after the length is set makes fill_profile_table do nothing. The
    // table stays empty and unflagged.
    quiet.reset_modified();
    quiet.fill_profile_table();
    EXPECT_TRUE(profile(quiet).get_float_column("X-distance").empty());
    EXPECT_FALSE(profile(quiet).is_modified());
}

TEST(ItemsProfile, DerivedColumnsPerMode) {
    struct row {
        const char* mode;
        columns entered;
        columns derived;
        float length;
    };
    // For l-h, the steps (3,4) and (0,5) each measure 5, so S is {0,5,10} and Length is 10. For
    // xyz, the horizontal step from (0,0) to (3,4) is 5. The first entry of each diff column is
    // the starting point itself: Z-diff starts at 1, and X-abs {2,5} is rebuilt from X-diff {2,3}.
    const std::vector<row> rows = {
        {"l-h", {{"X-distance", {0, 3, 3}}, {"Height", {0, 4, 9}}}, {{"S-distance", {0, 5, 10}}}, 10},
        {"xyz",
         {{"X-abs", {0, 3}}, {"Y-abs", {0, 4}}, {"Z-abs", {1, 1}}},
         {{"X-distance", {0, 5}},
          {"Height", {1, 1}},
          {"S-distance", {0, 5}},
          {"X-diff", {0, 3}},
          {"Y-diff", {0, 4}},
          {"Z-diff", {1, 0}}},
         5},
        {"xyz dif",
         {{"X-diff", {2, 3}}, {"Y-diff", {0, 4}}, {"Z-diff", {1, 0}}},
         {{"X-abs", {2, 5}},
          {"Y-abs", {0, 4}},
          {"Z-abs", {1, 1}},
          {"Height", {1, 1}},
          {"X-distance", {0, 5}},
          {"S-distance", {0, 5}}},
         5},
        // Diagonal steps: the sums run in single precision in the written order.
        {"xyz",
         {{"X-abs", {0, 1, 2}}, {"Y-abs", {0, 1, 1}}, {"Z-abs", {0, 1, 3}}},
         {{"X-distance", {0, std::sqrt(2.0f), std::sqrt(2.0f) + 1.0f}},
          {"S-distance", {0, std::sqrt(3.0f), std::sqrt(3.0f) + std::sqrt(5.0f)}}},
         std::sqrt(3.0f) + std::sqrt(5.0f)},
    };
    // Each row runs twice: once with fresh entries, which derive columns, and once with the
    // table's flag cleared. SCOPED_TRACE names the mode in any failure.
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        torvo_component pipe = pipe_in_mode(r.mode, r.entered);
        pipe.fill_profile_table();
        expect_columns(pipe, r.derived);
        EXPECT_EQ(pipe.get_property("Length").get_scalar_float(), r.length);

        // With the table's flag clear nothing is derived.
        torvo_component quiet = pipe_in_mode(r.mode, r.entered);
        // Only the table's flag is cleared here, not the component's. That alone is enough to stop
        // any derivation.
        profile(quiet).set_modified(false);
        quiet.fill_profile_table();
        EXPECT_TRUE(profile(quiet).get_float_column("S-distance").empty());
        EXPECT_FALSE(quiet.get_property("Length").get_spec_status());
    }
}

// One point gives no segment, so S-distance stays empty and Length keeps no specification.
TEST(ItemsProfile, TooFewPointsDeriveNothing) {
    for (const auto& [mode, entered] : std::vector<std::pair<const char*, columns>>{
             {"xyz", {{"X-abs", {0}}, {"Y-abs", {0}}, {"Z-abs", {1}}}}, {"xyz dif", {{"Y-diff", {1}}}}}) {
        SCOPED_TRACE(mode);
        torvo_component pipe = pipe_in_mode(mode, entered);
        pipe.fill_profile_table();
        EXPECT_TRUE(profile(pipe).get_float_column("S-distance").empty());
        EXPECT_FALSE(pipe.get_property("Length").get_spec_status());
    }
}

// Each row has one column whose length differs from the others. The call must throw before any
// derived column or the Length is written.
TEST(ItemsProfile, UnequalColumnsAreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::pair<const char*, columns>> rows = {
        {"l-h", {{"X-distance", {0, 3, 3}}, {"Height", {0, 4}}}},
        {"xyz", {{"X-abs", {0, 3}}, {"Y-abs", {0, 4, 1}}, {"Z-abs", {1, 1}}}},
        {"xyz dif", {{"X-diff", {2, 3}}, {"Y-diff", {0, 4}}, {"Z-diff", {1}}}},
    };
    for (const auto& [mode, entered] : rows) {
        SCOPED_TRACE(mode);
        torvo_component pipe = pipe_in_mode(mode, entered);
        EXPECT_THAT([&] { pipe.fill_profile_table(); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("Profile of P 1: column ")));
        EXPECT_TRUE(profile(pipe).get_float_column("S-distance").empty());
        EXPECT_FALSE(pipe.get_property("Length").get_spec_status());
    }
}

// ---------------------------------------------------------------- change_profile_tab

TEST(ItemsProfile, ConversionsBetweenModes) {
    struct row {
        const char* from;
        const char* to;
        columns entered;
        columns converted;
    };
    const floats x{0, 3, 7};
    // For xyz to xyz dif, the diffs are the first absolute value followed by successive
    // differences. X {1,4,6} gives {1,3,2}, and Z {5,5,3} gives {5,0,-2}.
    const std::vector<row> rows = {
        {"l-h",
         "xyz",
         {{"X-distance", x}, {"Height", {1, 2, 4}}},
         {{"X-abs", x}, {"Y-abs", {0, 0, 0}}, {"Z-abs", {1, 2, 4}}, {"X-diff", x}, {"Y-diff", x}, {"Z-diff", x}}},
        {"Length",
         "xyz dif",
         {{"X-distance", x}, {"Height", {1, 2, 4}}},
         {{"X-diff", {0, 3, 4}},
          {"Y-diff", {0, 0, 0}},
          {"Z-diff", {1, 1, 2}},
          {"X-abs", {0, 3, 4}},
          {"Y-abs", {0, 3, 4}},
          {"Z-abs", {0, 3, 4}}}},
        {"xyz",
         "xyz dif",
         {{"X-abs", {1, 4, 6}}, {"Y-abs", {0, 2, 2}}, {"Z-abs", {5, 5, 3}}},
         {{"X-diff", {1, 3, 2}}, {"Y-diff", {0, 2, 0}}, {"Z-diff", {5, 0, -2}}}},
        // The calculated columns are left to the component calculation.
        {"xyz dif", "l-h", {{"X-diff", {1, 2}}}, {{"X-distance", {}}, {"S-distance", {}}}},
        {"Length", "l-h", {{"X-distance", x}}, {{"S-distance", {}}, {"X-abs", {}}}},
    };
    // Every conversion must also store the target mode in "Geometry input".
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.from) + " to " + r.to);
        torvo_component pipe = pipe_in_mode(r.from, r.entered);
        pipe.change_profile_tab(r.to, {});
        expect_columns(pipe, r.converted);
        EXPECT_EQ(pipe.get_property("Geometry input").get_scalar_str(), r.to);
    }
}

TEST(ItemsProfile, ConversionsThatChangeNothing) {
    // Converting to the current mode changes nothing. Neither the component nor the mode property
    // becomes flagged.
    torvo_component pipe = pipe_in_mode("l-h", {{"X-distance", {0, 1}}});
    pipe.reset_modified();
    pipe.change_profile_tab("l-h", {});
    EXPECT_FALSE(pipe.is_modified());
    EXPECT_FALSE(pipe.get_property("Geometry input").is_modified());

    // A profile with no entries is not converted at all, and the mode stays "l-h".
    torvo_component empty = pipe_in_mode("l-h");
    empty.change_profile_tab("xyz dif", {});
    EXPECT_EQ(empty.get_property("Geometry input").get_scalar_str(), "l-h");
    EXPECT_TRUE(profile(empty).get_float_column("X-diff").empty());

    // Columns of unequal length are refused with a message naming both columns and their counts.
    // The target column stays empty and the mode is unchanged.
    torvo_component uneven = pipe_in_mode("l-h", {{"X-distance", {0, 1}}, {"Height", {0}}});
    EXPECT_THAT([&] { uneven.change_profile_tab("xyz dif", {}); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Profile of P 1: column Height has 1 values but X-distance has 2")));
    EXPECT_TRUE(profile(uneven).get_float_column("X-diff").empty());
    EXPECT_EQ(uneven.get_property("Geometry input").get_scalar_str(), "l-h");

    // Only pipes have a profile, so a valve is refused.
    torvo_component valve = make_component("VALVE1");
    EXPECT_THAT([&] { valve.change_profile_tab("xyz", {}); },
                ThrowsMessage<std::runtime_error>(StrEq("V 1 is not a pipe")));
}

// ---------------------------------------------------------------- area

TEST(ItemsProfile, Area) {
    // The area check names the first missing dimension. Here that is the inner width, before the
    // height.
    torvo_component rectangle = make_component("PIPE1");
    rectangle.get_property("Cross section").set_scalar(std::string("Rectangle"));
    EXPECT_THAT([&] { rectangle.get_area(); },
                ThrowsMessage<std::runtime_error>(StrEq("Inner width of component P 1 not filled in yet")));
    rectangle.get_property("Inner width").set_scalar(2.0f);
    rectangle.get_property("Inner height").set_scalar(3.0f);
    // A 2 by 3 rectangle is 6. Each of the four chamfered corners removes 0.5 * 0.5 / 2 = 0.125,
    // which gives 5.5.
    rectangle.get_property("Fillet size").set_scalar(0.5f);
    // The corners are cut as chamfers.
    EXPECT_EQ(rectangle.get_area(), 5.5f);

    torvo_component circle = make_component("PIPE1");
    // The fillet size does not affect a circular section. A diameter of 2 gives pi * 1, the float
    // value of pi.
    circle.get_property("Fillet size").set_scalar(1.0f);
    EXPECT_THAT([&] { circle.get_area(); },
                ThrowsMessage<std::runtime_error>(StrEq("Inner diameter of component P 1 not filled in yet")));
    circle.get_property("Inner diameter").set_scalar(2.0f);
    EXPECT_EQ(circle.get_area(), 3.14159274f);
    circle.get_property("Inner diameter").set_scalar(0.3f);
    // Exact float equality holds only if the area is computed as d * d * pi * 0.25 in this order.
    EXPECT_EQ(circle.get_area(), 0.3f * 0.3f * 3.14159274f * 0.25f);

    EXPECT_THAT([] { make_component("TEE1").get_area(); },
                ThrowsMessage<std::runtime_error>(StrEq("TEE 1 has no area")));
}

// ---------------------------------------------------------------- elements and length

TEST(ItemsProfile, ElementCountGoesToThePipeLevelOutputs) {
    torvo_component pipe = make_component("PIPE1");
    // The element count is passed on to the pipe-level outputs "Head", "Discharge" and "Pressure".
    // "Head 1" stays at 0, and the component is not flagged modified.
    pipe.set_num_elements(5);
    EXPECT_EQ(pipe.get_num_elements(), 5);
    for (const char* output : {"Head", "Discharge", "Pressure"})
        EXPECT_EQ(pipe.get_property(output).get_number_of_elements(), 5) << output;
    EXPECT_EQ(pipe.get_property("Head 1").get_number_of_elements(), 0);
    EXPECT_FALSE(pipe.is_modified());

    // The allowed range is 0 to 1000000 inclusive. A refused count leaves the earlier count of 5
    // in place, while 1000000 itself is accepted.
    for (int count : {-1, 1000001})
        EXPECT_THAT([&] { pipe.set_num_elements(count); },
                    ThrowsMessage<std::runtime_error>(
                        StrEq("P 1: " + std::to_string(count) + " pipe elements is outside 0 to 1000000")));
    EXPECT_EQ(pipe.get_num_elements(), 5);
    pipe.set_num_elements(1000000);
    EXPECT_EQ(pipe.get_property("Head").get_number_of_elements(), 1000000);
}

TEST(ItemsProfile, LengthFromTheCalculation) {
    torvo_component pipe = make_component("PIPE1");
    // The calculation hands over 23 values, and slot 1 holds the length. A value of -999 there
    // leaves a pipe with no length still without one.
    floats values(23, 0.0f);
    values[1] = -999.0f;
    // A pipe that had no length keeps having none.
    pipe.set_length_from_hsc(values);
    EXPECT_FALSE(pipe.get_property("Length").get_spec_status());
    values[1] = 42.0f;
    pipe.set_length_from_hsc(values);
    EXPECT_EQ(pipe.get_property("Length").get_scalar_float(), 42.0f);
    EXPECT_TRUE(pipe.get_property("Length").is_modified());

    // A recalculation that changes nothing leaves the flag as it was.
    struct recalculation {
        float length;
        bool elements_changed, flagged_before, flagged_after;
    };
    // A value equal to the stored 42 with unchanged elements keeps the flag as it was. A value one
    // float step above 42, or any change in elements, sets the flag.
    const std::vector<recalculation> cases{{42.0f, false, false, false},
                                           {42.0f, false, true, true},
                                           {std::nextafter(42.0f, 43.0f), false, false, true},
                                           {42.0f, true, false, true}};
    for (const recalculation& r : cases) {
        SCOPED_TRACE(r.length);
        SCOPED_TRACE(r.elements_changed);
        pipe.get_property("Length").set_scalar(42.0f);
        pipe.get_property("Length").set_modified(r.flagged_before);
        values[1] = r.length;
        pipe.set_length_from_hsc(values, r.elements_changed);
        EXPECT_EQ(pipe.get_property("Length").get_scalar_float(), r.length);
        EXPECT_EQ(pipe.get_property("Length").is_modified(), r.flagged_after);
    }

    // A one-value vector has no slot 1, so the call throws, naming the slot and the count.
    EXPECT_THAT([&] { pipe.set_length_from_hsc({1.0f}); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("P 1: Length has specification slot 1, outside the 1 slots")));
    torvo_component valve = make_component("VALVE1");
    // A valve has no length to set, so even an empty vector is accepted and nothing is flagged.
    valve.set_length_from_hsc({});
    EXPECT_FALSE(valve.is_modified());
}

} // namespace

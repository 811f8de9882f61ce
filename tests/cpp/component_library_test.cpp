// The component-calculation library of the bin directory, called directly
// with arrays exactly as long as the call says.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "../../simulator/component/component64.h"
#include "../../simulator/component/component_slots.h"
#include "torvo_component.h"
#include "torvo_def.h"

namespace {

namespace slots = component_slots;
namespace pipe = component_slots::pipe;
using floats = std::vector<float>;

// Sentinel for a value or node elevation that has not been entered. It is used for the length and
// the unused geometry values in pipe_call, and it fills every height that calc_call starts with.
constexpr float missing = -999.0f;

// Holds the two exported functions of the loaded library, typed after the declarations in
// component64.h. Every test calls the library through these two pointers.
struct entry_points {
    decltype(&calc_hcs_c) calc = nullptr;
    decltype(&ERRORMSG_HCS) message = nullptr;
};

// Loads the library only once, on first use, through the static local, and hands out the same pair
// of pointers every time after that. A load failure throws std::runtime_error carrying the text
// from dlerror, so every test that calls library() fails with that message.
const entry_points& library() {
    static const entry_points lib = [] {
        // RTLD_NOW resolves every symbol of the library at load time, so unresolved symbols make
        // dlopen fail here rather than during a later call. RTLD_LOCAL keeps its symbols out of
        // the global namespace.
        void* handle = dlopen(TORVO_TEST_BIN_DIR "Component64.dll", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        // The symbols are looked up by their exported names and cast to the declared function
        // types. Both lookups happen inside the one-time initialiser, so no later call repeats
        // them.
        return entry_points{reinterpret_cast<decltype(&calc_hcs_c)>(dlsym(handle, "calc_hcs_c")),
                            reinterpret_cast<decltype(&ERRORMSG_HCS)>(dlsym(handle, "ERRORMSG_HCS"))};
    }();
    return lib;
}

// Reads the message of the last failed call into a 150-character buffer and strips the trailing
// blanks. The library pads the buffer with blanks, as ErrorTextFillsTheBufferWithBlanks shows.
std::string last_error() {
    std::string text(150, '\0');
    library().message(text.data(), text.size());
    // When the text is all blanks, find_last_not_of returns npos, and npos + 1 wraps to 0.
    // Everything is then erased and the result is "", which is what a success leaves.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The profile columns by name: their slot and whether they are the second
// column of it.
const std::map<std::string, std::pair<int, bool>> profile_columns{
    {"X-distance", {pipe::profile_xh, false}}, {"Height", {pipe::profile_xh, true}},
    {"S-distance", {pipe::s_distance, false}}, {"X-abs", {pipe::x_abs, false}},
    {"Y-abs", {pipe::y_abs, false}},           {"Z-abs", {pipe::z_abs, false}},
    {"X-diff", {pipe::x_diff, false}},         {"Y-diff", {pipe::y_diff, false}},
    {"Z-diff", {pipe::z_diff, false}}};

// The arrays of one call. A slot's size is the size of its first column, or
// of its second when it has no first, unless sizes says otherwise.
struct calc_call {
    // Component sort name, such as "PIPE1". It is passed as a C string together with its length
    // including the terminating null.
    std::string sort;
    // Calculation mode passed by address. The geometry tests use the default 'E', and the
    // specification tests switch to 'T'.
    char mode = 'E';
    // One input value per slot. Its length also sets how many column pairs the call passes and the
    // value count the library checks, for example "PIPE1 needs 23 input values, not 22".
    floats values;
    // One first and one second table column per value slot. An empty column is passed as a null
    // pointer, and the library writes calculated profile columns into these vectors in place.
    std::vector<floats> first, second;
    // Optional per-slot overrides of the column size passed to the library. They let a test hand
    // over a column longer than the library may touch.
    std::map<int, int> sizes;
    // Global values passed to the library. The wave-speed expectations assume 1000, a time step of
    // 0.01 and 2.2e9 from these defaults. Cutting the vector to five entries loses the bulk
    // modulus.
    floats globals{1000.0f, 9.81f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 2.2e9f, 0.0f};
    // Receives the calculated specifications. The failure test fills it with 42 to prove the
    // library leaves it alone.
    floats results;
    // Node elevations, one per connection point. They start as missing, so a test must enter them
    // where the geometry mode needs them.
    floats heights;

    // Sizes values and both column lists to n_values, so every slot has a column pair, even an
    // empty one. Heights start as missing and results start as zeros.
    calc_call(std::string key, int n_values, int n_results, int n_heights)
        : sort(std::move(key)), values(n_values, 0.0f), first(n_values), second(n_values), results(n_results, 0.0f),
          heights(n_heights, missing) {}

    // Maps a profile column name to its slot and side through profile_columns. For example,
    // "Height" gives second[pipe::profile_xh]. Unknown names throw from map::at.
    floats& column(const std::string& name) {
        const auto [slot, is_second] = profile_columns.at(name);
        return (is_second ? second : first)[slot];
    }

    // Builds the pointer and size arrays for the one library call and passes every count by
    // address. The pointers point into the vectors, so the library's writes land directly in
    // first, second, values, results and heights.
    int run() {
        std::vector<float*> first_pointers, second_pointers;
        std::vector<int> column_sizes;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Empty columns become null pointers, not pointers to empty storage. This lets the
            // library tell an absent column from a present one.
            first_pointers.push_back(first[i].empty() ? nullptr : first[i].data());
            second_pointers.push_back(second[i].empty() ? nullptr : second[i].data());
            // A slot's own size is its first column's length. When the first column is empty, the
            // second column's length is used, as for a slot that only has a second column.
            const int own = static_cast<int>(first[i].empty() ? second[i].size() : first[i].size());
            // An entry in sizes replaces the own size. For example, sizes[profile_xh] = 2 hides
            // the third point of a three-point profile.
            column_sizes.push_back(sizes.count(static_cast<int>(i)) ? sizes.at(static_cast<int>(i)) : own);
        }
        const int n_values = static_cast<int>(values.size());
        const int n_globals = static_cast<int>(globals.size());
        const int n_results = static_cast<int>(results.size());
        const int n_heights = static_cast<int>(heights.size());
        // The two trailing arguments are the lengths of mode and sort. The sort length counts the
        // terminating null, as in the direct calls of RefusesMissingArrays, which pass 1 and 6 for
        // "E" and "PIPE1".
        return library().calc(&mode, sort.c_str(), &n_values, values.data(), first_pointers.data(),
                              second_pointers.data(), column_sizes.data(), &n_globals, globals.data(), &n_results,
                              results.data(), &n_heights, heights.data(), 1, sort.size() + 1);
    }
};

// A circular steel pipe of 0.5 m in the given geometry mode, wave speed
// calculated, nothing of the geometry entered yet.
calc_call pipe_call(int mode) {
    // Two heights are allocated, one per connection point of the pipe. Both stay missing until a
    // test sets them.
    calc_call c(pipe::sort, pipe::value_count, pipe::result_count, 2);
    c.values[pipe::geometry_input] = static_cast<float>(mode);
    // Length stays missing here, so only callers that choose geometry mode 1 and set a length pass
    // the length checks.
    c.values[pipe::length] = missing;
    c.values[pipe::cross_section] = 1.0f;
    c.values[pipe::inner_diameter] = 0.5f;
    c.values[pipe::inner_width] = missing;
    c.values[pipe::inner_height] = missing;
    c.values[pipe::wall_thickness] = 0.01f;
    c.values[pipe::young_modulus] = 2.0e11f;
    c.values[pipe::wave_speed_mode] = 1.0f;
    c.values[pipe::specified_wave_speed] = missing;
    return c;
}

// Length-mode pipe of the given length with no profile rows and missing elevations. This is the
// baseline of most specification and failure tests.
calc_call pipe_of_length(float length) {
    calc_call c = pipe_call(1);
    c.values[pipe::length] = length;
    return c;
}

// ------------------------------------------------------------------- layout

TEST(ComponentLibrary, SlotsMatchTheDefinitionsDatabase) {
    // Reads the component definitions from the same bin directory the library is loaded from. The
    // slot constants can then be checked against them.
    torvo_def defs(TORVO_TEST_BIN_DIR);
    struct place {
        const char* sort;
        const char* property;
        const char* column;  // "" for the property's own value
        int slot;
        bool second;
    };
    const std::vector<place> places{
        {"PIPE1", "Geometry input", "", pipe::geometry_input, false},
        {"PIPE1", "Length", "", pipe::length, false},
        {"PIPE1", "Profile", "X-distance", pipe::profile_xh, false},
        {"PIPE1", "Profile", "Height", pipe::profile_xh, true},
        {"PIPE1", "Profile", "S-distance", pipe::s_distance, false},
        {"PIPE1", "Profile", "X-abs", pipe::x_abs, false},
        {"PIPE1", "Profile", "Y-abs", pipe::y_abs, false},
        {"PIPE1", "Profile", "Z-abs", pipe::z_abs, false},
        {"PIPE1", "Profile", "X-diff", pipe::x_diff, false},
        {"PIPE1", "Profile", "Y-diff", pipe::y_diff, false},
        {"PIPE1", "Profile", "Z-diff", pipe::z_diff, false},
        {"PIPE1", "Cross section", "", pipe::cross_section, false},
        {"PIPE1", "Inner diameter", "", pipe::inner_diameter, false},
        {"PIPE1", "Inner width", "", pipe::inner_width, false},
        {"PIPE1", "Inner height", "", pipe::inner_height, false},
        {"PIPE1", "Fillet size", "", pipe::fillet_size, false},
        {"PIPE1", "Wall thickness", "", pipe::wall_thickness, false},
        {"PIPE1", "Young modulus", "", pipe::young_modulus, false},
        {"PIPE1", "Roughness", "", pipe::roughness, false},
        {"PIPE1", "Wave speed mode", "", pipe::wave_speed_mode, false},
        {"PIPE1", "Specified wave speed", "", pipe::specified_wave_speed, false},
        {"VALVE1", "Valve diameter", "", slots::valve::diameter, false},
        {"VALVE1", "Valve characteristic", "Opening", slots::valve::characteristic, false},
        {"VALVE1", "Valve characteristic", "Loss coefficient", slots::valve::characteristic, true},
        {"VALVE1", "Valve opening", "", slots::valve::opening, false},
        {"PUMP1", "QHE_table", "Discharge", slots::pump::qh, false},
        {"PUMP1", "QHE_table", "Head", slots::pump::qh, true},
        {"PUMP1", "QHE_table", "Efficiency", slots::pump::efficiency, false},
    };
    // For each listed place, recomputes the slot from the definitions and compares it with the
    // constant in component_slots.
    for (const place& p : places) {
        SCOPED_TRACE(std::string(p.sort) + " " + p.property + " " + p.column);
        torvo_component& c = defs.get_component_template(p.sort);
        torvo_property& property = c.get_property(p.property);
        const std::string column = p.column;
        // A plain property uses its own index. A table column uses the column's index within the
        // property's table.
        const int index = column.empty() ? property.get_index() : property.get_table().get_index(column);
        const char code =
            column.empty() ? property.get_property_spec_code() : property.get_table().get_spec_code(column);
        // Specs coded 'C' are numbered from 0. All others come after the component's common specs,
        // so their slot is get_num_common_specs() plus the index.
        EXPECT_EQ((code == 'C' ? 0 : c.get_num_common_specs()) + index, p.slot);
        if (!column.empty()) {
            // Column number 0 means the slot's first column and 1 means its second. This must
            // agree with the bool that profile_columns and the valve and pump slots assume.
            EXPECT_EQ(property.get_table().get_col_num(column), p.second ? 1 : 0);
        }
    }
    struct result_place {
        const char* sort;
        const char* property;
        int index;
        int values;
        int results;
    };
    // Checks, for each sort, the result index of one calculated property and the total result and
    // value counts. calc_call sizes its arrays from these counts.
    for (const result_place& r : std::vector<result_place>{
             {"PIPE1", "Wave speed", pipe::result_wave_speed, pipe::value_count, pipe::result_count},
             {"PIPE1", "Pipe element count", pipe::result_element_count, pipe::value_count, pipe::result_count},
             {"PIPE1", "Friction factor", pipe::result_friction_factor, pipe::value_count, pipe::result_count},
             {"VALVE1", "Loss factor", slots::valve::result_loss_factor, slots::valve::value_count,
              slots::valve::result_count},
             {"PUMP1", "Best efficiency discharge", slots::pump::result_best_efficiency_discharge,
              slots::pump::value_count, slots::pump::result_count}}) {
        SCOPED_TRACE(std::string(r.sort) + " " + r.property);
        torvo_component& c = defs.get_component_template(r.sort);
        EXPECT_EQ(c.get_property(r.property).get_index(), r.index);
        EXPECT_EQ(c.get_number_hsc(), r.results);
        EXPECT_EQ(static_cast<int>(c.get_his_values().size()), r.values);
    }
}

// ------------------------------------------------------------------ geometry

struct geometry_case {
    // Name used as the test suffix through the instantiation's name generator.
    const char* name;
    // Geometry input mode, 1 to 4, stored in values[geometry_input].
    int mode;
    // Used only in mode 1. The other cases pass missing.
    float length;  // entered, in the length mode
    // The two node elevations. In mode 1 they fix the height difference.
    floats heights;
    // Columns the case enters. Every other profile column gets -1 filler.
    std::map<std::string, floats> entered;
    // Expected contents of all nine columns after the call. The X-distance list also sets the row
    // count.
    std::map<std::string, floats> expected;  // every profile column
    // Length the library must write back into values[pipe::length].
    float expected_length;
};

class ComponentLibraryGeometry : public testing::TestWithParam<geometry_case> {};

TEST_P(ComponentLibraryGeometry, ComputesLengthAndCalculatedColumns) {
    const geometry_case& g = GetParam();
    calc_call c = pipe_call(g.mode);
    c.values[pipe::length] = g.length;
    c.heights = g.heights;
    // The row count comes from the expected X-distance column. For example, LengthSampled expects
    // 3 rows, so every column not entered is made 3 long.
    const std::size_t rows = g.expected.at("X-distance").size();
    for (const auto& [name, place] : profile_columns)
        c.column(name) = g.entered.count(name) ? g.entered.at(name) : floats(rows, -1.0f);
    // A failure prints the library's message through last_error, and the case stops before
    // checking columns.
    ASSERT_EQ(c.run(), 0) << last_error();
    for (const auto& [name, values] : g.expected)
        EXPECT_EQ(c.column(name), values) << name;
    // The length is compared exactly. For example, in DistanceHeight the points (0,0), (3,4) and
    // (3,9) give segments of 5 and 5, and so a length of 10.
    EXPECT_EQ(c.values[pipe::length], g.expected_length);
}

// Examples: in Length, a run of 10 rising 6 gives an X-distance of sqrt(100 - 36) = 8. In
// Absolute, (0,0,1) to (3,4,1) gives 5. In Increments, the diffs (2,0,1) and (3,4,0) accumulate to
// the absolute points (2,0,1) and (5,4,1).
INSTANTIATE_TEST_SUITE_P(
    Modes, ComponentLibraryGeometry,
    testing::Values(
        geometry_case{"Length", 1, 10.0f, {0.0f, 6.0f}, {},
                      {{"X-distance", {0, 8}}, {"Height", {0, 6}}, {"S-distance", {0, 10}}, {"X-abs", {0, 8}},
                       {"Y-abs", {0, 0}}, {"Z-abs", {0, 6}}, {"X-diff", {0, 8}}, {"Y-diff", {0, 0}},
                       {"Z-diff", {0, 6}}},
                      10.0f},
        geometry_case{"LengthSampled", 1, 10.0f, {2.0f, 8.0f}, {},
                      {{"X-distance", {0, 4, 8}}, {"Height", {2, 5, 8}}, {"S-distance", {0, 5, 10}},
                       {"X-abs", {0, 4, 8}}, {"Y-abs", {0, 0, 0}}, {"Z-abs", {2, 5, 8}}, {"X-diff", {0, 4, 4}},
                       {"Y-diff", {0, 0, 0}}, {"Z-diff", {2, 3, 3}}},
                      10.0f},
        geometry_case{"DistanceHeight", 2, missing, {missing, missing},
                      {{"X-distance", {0, 3, 3}}, {"Height", {0, 4, 9}}},
                      {{"X-distance", {0, 3, 3}}, {"Height", {0, 4, 9}}, {"S-distance", {0, 5, 10}},
                       {"X-abs", {0, 3, 3}}, {"Y-abs", {0, 0, 0}}, {"Z-abs", {0, 4, 9}}, {"X-diff", {0, 3, 0}},
                       {"Y-diff", {0, 0, 0}}, {"Z-diff", {0, 4, 5}}},
                      10.0f},
        geometry_case{"Absolute", 3, missing, {missing, missing},
                      {{"X-abs", {0, 3}}, {"Y-abs", {0, 4}}, {"Z-abs", {1, 1}}},
                      {{"X-distance", {0, 5}}, {"Height", {1, 1}}, {"S-distance", {0, 5}}, {"X-abs", {0, 3}},
                       {"Y-abs", {0, 4}}, {"Z-abs", {1, 1}}, {"X-diff", {0, 3}}, {"Y-diff", {0, 4}},
                       {"Z-diff", {1, 0}}},
                      5.0f},
        geometry_case{"Increments", 4, missing, {missing, missing},
                      {{"X-diff", {2, 3}}, {"Y-diff", {0, 4}}, {"Z-diff", {1, 0}}},
                      {{"X-distance", {0, 5}}, {"Height", {1, 1}}, {"S-distance", {0, 5}}, {"X-abs", {2, 5}},
                       {"Y-abs", {0, 4}}, {"Z-abs", {1, 1}}, {"X-diff", {2, 3}}, {"Y-diff", {0, 4}},
                       {"Z-diff", {1, 0}}},
                      5.0f}),
    [](const testing::TestParamInfo<geometry_case>& info) { return std::string(info.param.name); });

// With no profile columns at all, mode 1 must succeed even though both elevations stay missing,
// and the entered 250 must be kept.
TEST(ComponentLibrary, LengthModeWithoutProfileRowsNeedsNoElevations) {
    calc_call c = pipe_of_length(250.0f);
    ASSERT_EQ(c.run(), 0) << last_error();
    EXPECT_EQ(c.values[pipe::length], 250.0f);
}

TEST(ComponentLibrary, StaysWithinTheColumnSizes) {
    // Three entered points of which the sizes admit two; calculated columns
    // of room for one value. What lies beyond is neither read nor written.
    calc_call c = pipe_call(2);
    c.column("X-distance") = {0, 3, 100};
    c.column("Height") = {0, 4, 100};
    // The size override hides the third point (100,100), so the profile is (0,0) to (3,4) and the
    // length is 5, not the length the third point would add.
    c.sizes[pipe::profile_xh] = 2;
    for (const char* name : {"S-distance", "X-abs", "Y-abs", "Z-abs", "X-diff", "Y-diff", "Z-diff"})
        c.column(name) = {-1, -1};
    // Each calculated column holds two cells but is declared as size 1, so only its first cell may
    // be written.
    for (int slot : {pipe::s_distance, pipe::x_abs, pipe::y_abs, pipe::z_abs, pipe::x_diff, pipe::y_diff, pipe::z_diff})
        c.sizes[slot] = 1;
    ASSERT_EQ(c.run(), 0) << last_error();
    EXPECT_EQ(c.values[pipe::length], 5.0f);
    // The first cell was written as 0 and the second keeps its -1. This shows the library stopped
    // at the declared size of 1.
    EXPECT_EQ(c.column("S-distance"), (floats{0, -1}));
    EXPECT_EQ(c.column("Z-diff"), (floats{0, -1}));
    // Entered columns come back unchanged, including the hidden third value.
    EXPECT_EQ(c.column("X-distance"), (floats{0, 3, 100}));
}

// ------------------------------------------------------ calculated specifications

TEST(ComponentLibrary, PipeWaveSpeedElementCountAndFriction) {
    // k and rho must equal the bulk modulus and density in calc_call's default globals for the
    // expected wave speeds to match.
    const double k = 2.2e9, rho = 1000.0;
    auto korteweg = [&](double d, double e, double young) {
        return std::sqrt((k / rho) / (1.0 + k * d / (young * e)));
    };
    // Friction factor from the Swamee-Jain formula at a Reynolds number of 1e6. A roughness of 0
    // leaves only the 5.74 / Re^0.9 term.
    auto swamee_jain = [](double roughness, double d) {
        const double t = std::log10(roughness / (3.7 * d) + 5.74 / std::pow(1.0e6, 0.9));
        return 0.25 / (t * t);
    };
    // A rectangle of 2 by 1 with chamfers of 0.25: area 1.875, perimeter
    // 6 - 2 + sqrt(2), hydraulic diameter 4 A / P.
    const double rectangle = 4.0 * 1.875 / (4.0 + std::sqrt(2.0));
    struct pipe_case {
        const char* name;
        std::function<void(calc_call&)> set;
        double wave_speed, elements, friction;
    };
    // Each case changes the 1000-long pipe and gives its expected results. The element count is
    // floor(length / (wave speed * time step)). For example, 1000 / (1000 * 0.03) = 33.3 gives 33.
    // In "short", 1 / (1191 * 0.01) is about 0.08, yet the expected count is 1.
    const std::vector<pipe_case> cases{
        {"calculated", [](calc_call&) {}, korteweg(0.5, 0.01f, 2.0e11f),
         std::floor(1000.0 / (korteweg(0.5, 0.01f, 2.0e11f) * 0.01f)), swamee_jain(0.0, 0.5)},
        {"specified",
         [](calc_call& c) {
             c.values[pipe::wave_speed_mode] = 2.0f;
             c.values[pipe::specified_wave_speed] = 1000.0f;
             c.globals[slots::globals::time_step] = 0.03f;
         },
         1000.0, 33.0, swamee_jain(0.0, 0.5)},
        // 0.1 is stored a little above it: the ratio of 10 is still whole.
        // Just short of a whole ratio stays short of it.
        {"whole ratio",
         [](calc_call& c) {
             c.values[pipe::wave_speed_mode] = 2.0f;
             c.values[pipe::specified_wave_speed] = 1000.0f;
             c.globals[slots::globals::time_step] = 0.1f;
         },
         1000.0, 10.0, swamee_jain(0.0, 0.5)},
        {"short of a whole ratio",
         [](calc_call& c) {
             c.values[pipe::wave_speed_mode] = 2.0f;
             c.values[pipe::specified_wave_speed] = 1000.0f;
             c.globals[slots::globals::time_step] = 0.100001f;
         },
         1000.0, 9.0, swamee_jain(0.0, 0.5)},
        {"short", [](calc_call& c) { c.values[pipe::length] = 1.0f; }, korteweg(0.5, 0.01f, 2.0e11f), 1.0,
         swamee_jain(0.0, 0.5)},
        {"rough rectangle",
         [](calc_call& c) {
             c.values[pipe::cross_section] = 2.0f;
             c.values[pipe::inner_width] = 2.0f;
             c.values[pipe::inner_height] = 1.0f;
             c.values[pipe::fillet_size] = 0.25f;
             c.values[pipe::roughness] = 0.001f;
         },
         korteweg(rectangle, 0.01f, 2.0e11f), std::floor(1000.0 / (korteweg(rectangle, 0.01f, 2.0e11f) * 0.01f)),
         swamee_jain(0.001f, rectangle)},
    };
    // Each case starts from a fresh 1000-long pipe, so no change carries over to the next case.
    for (const pipe_case& p : cases) {
        SCOPED_TRACE(p.name);
        calc_call c = pipe_of_length(1000.0f);
        p.set(c);
        // The mode is set after the case's changes, so no case can override it.
        c.mode = 'T';
        ASSERT_EQ(c.run(), 0) << last_error();
        EXPECT_FLOAT_EQ(c.results[pipe::result_wave_speed], static_cast<float>(p.wave_speed));
        // The element count is compared exactly, as a whole number stored in a float.
        EXPECT_EQ(c.results[pipe::result_element_count], static_cast<float>(p.elements));
        EXPECT_FLOAT_EQ(c.results[pipe::result_friction_factor], static_cast<float>(p.friction));
    }
}

// Calculated specifications for a valve and a pump, followed by sorts that have none.
TEST(ComponentLibrary, ValveLossFactorAndPumpBestEfficiency) {
    calc_call valve(slots::valve::sort, slots::valve::value_count, slots::valve::result_count, 2);
    valve.values[slots::valve::diameter] = 0.2f;
    valve.values[slots::valve::opening] = 0.75f;
    valve.first[slots::valve::characteristic] = {0.0f, 0.5f, 1.0f};
    valve.second[slots::valve::characteristic] = {100.0f, 10.0f, 2.0f};
    ASSERT_EQ(valve.run(), 0) << last_error();
    // Valve area pi d^2 / 4 for a diameter of 0.2.
    const double area = 3.14159265358979 * 0.2f * 0.2f / 4.0;
    // An opening of 0.75 lies halfway between the points (0.5, 10) and (1, 2), which interpolates
    // to a loss coefficient of 6. The expected factor is 6 / (2 g A^2).
    EXPECT_FLOAT_EQ(valve.results[0], static_cast<float>(6.0 / (2.0 * 9.81f * area * area)));

    calc_call pump(slots::pump::sort, slots::pump::value_count, slots::pump::result_count, 2);
    pump.first[slots::pump::qh] = {0.0f, 0.1f, 0.2f, 0.3f};
    pump.second[slots::pump::qh] = {50.0f, 45.0f, 35.0f, 20.0f};
    pump.first[slots::pump::efficiency] = {0.0f, 0.7f, 0.8f, 0.8f};
    ASSERT_EQ(pump.run(), 0) << last_error();
    // Efficiency peaks at 0.8 for both 0.2 and 0.3, and the first discharge with the maximum, 0.2,
    // is expected.
    EXPECT_EQ(pump.results[0], 0.2f);

    // Sorts without calculated specifications have nothing to compute.
    for (const char* sort : {"TEE1", "NOSUCH"}) {
        // With zero result slots the call succeeds even for NOSUCH. The same sort with one result
        // slot is refused in RefusesBadInputsAndChangesNothing.
        calc_call other(sort, 2, 0, 3);
        EXPECT_EQ(other.run(), 0) << sort;
    }
}

// ------------------------------------------------------------------- failures

TEST(ComponentLibrary, RefusesBadInputsAndChangesNothing) {
    // A builder for one failing call and the exact message the library must leave.
    struct bad_case {
        std::function<calc_call()> make;
        std::string message;
    };
    // Wraps a change around a valid baseline: a 10-long length-mode pipe rising 6, with two -1
    // rows in every profile column. Each change then triggers just one refusal.
    auto pipe_with = [](std::function<void(calc_call&)> change) {
        return [change] {
            calc_call c = pipe_of_length(10.0f);
            c.heights = {0.0f, 6.0f};
            for (const auto& [name, place] : profile_columns)
                c.column(name) = {-1.0f, -1.0f};
            change(c);
            return c;
        };
    };
    // Switches the baseline to another geometry mode and enters the given columns. Columns it does
    // not name keep their two -1 rows.
    auto entered = [&](int mode, std::map<std::string, floats> columns) {
        return pipe_with([mode, columns](calc_call& c) {
            c.values[pipe::geometry_input] = static_cast<float>(mode);
            for (const auto& [name, values] : columns)
                c.column(name) = values;
        });
    };
    // A NaN entered in a column must be refused as not finite.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Examples: a length of 3 is shorter than the rise of 6 between the nodes. A time step of 1e-9
    // needs 10 / (1191.37 * 1e-9), about 8.4 million elements, above the limit of 1000000.
    const std::vector<bad_case> cases{
        {pipe_with([](calc_call& c) { c.values[pipe::length] = -5.0f; }), "Length must be greater than 0, not -5"},
        {pipe_with([](calc_call& c) { c.values[pipe::length] = missing; }), "Length has no value"},
        {pipe_with([](calc_call& c) { c.heights[1] = missing; }),
         "Elevation of the node at connection point 2 is missing"},
        {pipe_with([](calc_call& c) { c.heights = {0.0f}; }), "PIPE1 has no node elevation for connection point 2"},
        {pipe_with([](calc_call& c) { c.values[pipe::length] = 3.0f; }),
         "Length 3 is shorter than the height difference 6 of the end nodes"},
        {entered(2, {{"X-distance", {0}}, {"Height", {0}}}), "Profile needs at least 2 points in X-distance, not 1"},
        {entered(3, {{"X-abs", {0, 1, 2}}, {"Y-abs", {0, 1, 2}}, {"Z-abs", {0, 1}}}),
         "Profile columns X-abs and Z-abs differ in length: 3 and 2"},
        {entered(2, {{"X-distance", {0, 1}}, {"Height", {0, nan}}}),
         "Profile column Height holds a value that is not a finite number"},
        {entered(4, {{"X-diff", {5, 0}}, {"Y-diff", {1, 0}}, {"Z-diff", {2, 0}}}),
         "Length of the profile must be greater than 0, not 0"},
        {pipe_with([](calc_call& c) { c.values[pipe::geometry_input] = 5.0f; }),
         "Geometry input must be a choice from 1 to 4, not 5"},
        {pipe_with([](calc_call& c) { c.globals[slots::globals::time_step] = 0.0f; }),
         "Time step must be greater than 0, not 0"},
        {pipe_with([](calc_call& c) { c.globals.resize(5); }), "The global value Bulk modulus is missing"},
        {pipe_with([](calc_call& c) { c.values[pipe::young_modulus] = missing; }), "Young modulus has no value"},
        {pipe_with([](calc_call& c) { c.values[pipe::roughness] = 0.5f; }),
         "Roughness 0.5 must be smaller than the hydraulic diameter 0.5"},
        {pipe_with([](calc_call& c) {
             c.values[pipe::cross_section] = 2.0f;
             c.values[pipe::inner_width] = 1.0f;
             c.values[pipe::inner_height] = 1.0f;
             c.values[pipe::fillet_size] = 0.5f;
         }),
         "Fillet size 0.5 is too large for a section of 1 by 1"},
        {pipe_with([](calc_call& c) { c.globals[slots::globals::time_step] = 1e-9f; }),
         "Length 10 at wave speed 1191.3668 and time step 1e-09 needs more than 1000000 pipe elements"},
        {pipe_with([](calc_call& c) { c.values.pop_back(); }), "PIPE1 needs 23 input values, not 22"},
        {pipe_with([](calc_call& c) { c.results.pop_back(); }), "PIPE1 has 3 calculated specifications, not 2"},
        {pipe_with([](calc_call& c) { c.mode = 'X'; }), "Unknown calculation mode 'X'"},
        {[] { return calc_call("NOSUCH", 3, 1, 2); }, "No calculation for component sort NOSUCH"},
        {[] {
             calc_call c(slots::valve::sort, slots::valve::value_count, slots::valve::result_count, 2);
             c.values[slots::valve::diameter] = 0.2f;
             c.values[slots::valve::opening] = 0.5f;
             c.first[slots::valve::characteristic] = {0.0f, 0.5f, 0.5f};
             c.second[slots::valve::characteristic] = {9.0f, 5.0f, 1.0f};
             return c;
         },
         "Valve characteristic openings must increase, but point 3 has 0.5 after 0.5"},
        {[] {
             calc_call c(slots::pump::sort, slots::pump::value_count, slots::pump::result_count, 2);
             c.first[slots::pump::qh] = {0.0f, 0.1f};
             c.second[slots::pump::qh] = {50.0f, 45.0f};
             c.first[slots::pump::efficiency] = {0.5f};
             return c;
         },
         "QHE_table columns Discharge and Efficiency differ in length: 2 and 1"},
    };
    // Runs each builder and checks the nonzero return, the exact message, and that no array
    // changed.
    for (const bad_case& b : cases) {
        SCOPED_TRACE(b.message);
        calc_call c = b.make();
        // Nonzero results make any write by the library visible, since a result the library writes
        // would normally differ from 42.
        c.results.assign(c.results.size(), 42.0f);
        // A full copy taken before the call, so the comparison does not see the library's writes
        // into the shared storage.
        const calc_call before = c;
        EXPECT_NE(c.run(), 0);
        // The message is compared exactly after last_error removes the blank padding.
        EXPECT_EQ(last_error(), b.message);
        EXPECT_EQ(c.values, before.values);
        EXPECT_EQ(c.results, before.results);
        // NaN compares unequal to itself: compare the bits.
        auto same_bits = [](const floats& a, const floats& b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
        };
        for (std::size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_TRUE(same_bits(c.first[i], before.first[i])) << "slot " << i;
            EXPECT_TRUE(same_bits(c.second[i], before.second[i])) << "slot " << i;
        }
    }
}

// Calls the library directly with null arrays. Each call must fail with the message naming the
// first missing piece.
TEST(ComponentLibrary, RefusesMissingArrays) {
    const int n = 3, zero = 0;
    float values[3] = {};
    // A null value count is refused before the values are read.
    EXPECT_NE(library().calc("E", "PIPE1", nullptr, values, nullptr, nullptr, nullptr, &zero, nullptr, &zero, nullptr,
                             &zero, nullptr, 1, 6),
              0);
    EXPECT_EQ(last_error(), "The number of input values is missing");
    EXPECT_NE(library().calc("E", "PIPE1", &n, values, nullptr, nullptr, nullptr, &zero, nullptr, &zero, nullptr,
                             &zero, nullptr, 1, 6),
              0);
    EXPECT_EQ(last_error(), "The first table columns are missing");
    EXPECT_NE(library().calc(nullptr, "PIPE1", &zero, nullptr, nullptr, nullptr, nullptr, &zero, nullptr, &zero,
                             nullptr, &zero, nullptr, 1, 6),
              0);
    EXPECT_EQ(last_error(), "The calculation mode is missing");
}

// The message function fills exactly the given length. Shorter text is padded with blanks, longer
// text is cut off, and bytes past the length are left alone.
TEST(ComponentLibrary, ErrorTextFillsTheBufferWithBlanks) {
    calc_call c = pipe_of_length(-5.0f);
    ASSERT_NE(c.run(), 0);
    const std::string text = "Length must be greater than 0, not -5";
    std::string buffer(60, '#');
    // With a length of 50, the 37-character message is followed by 13 blanks. The last 10 '#' of
    // the 60-byte buffer stay as they were.
    library().message(buffer.data(), 50);
    EXPECT_EQ(buffer, text + std::string(50 - text.size(), ' ') + std::string(10, '#'));
    buffer.assign(60, '#');
    // A length of 6 keeps only "Length" and writes nothing after it.
    library().message(buffer.data(), 6);
    EXPECT_EQ(buffer, "Length" + std::string(54, '#'));
    // A null buffer and a zero length must both be accepted without writing, so the buffer keeps
    // its previous contents.
    library().message(nullptr, 10);
    library().message(buffer.data(), 0);
    EXPECT_EQ(buffer, "Length" + std::string(54, '#'));

    // A success leaves no text behind.
    ASSERT_EQ(pipe_of_length(5.0f).run(), 0);
    // After the successful call, last_error trims an all-blank buffer to "".
    EXPECT_EQ(last_error(), "");
}

} // namespace

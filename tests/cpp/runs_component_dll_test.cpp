// The driver of the component-calculation library: loading per bin
// directory, and what a calculation leaves in a component.
#include <link.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_component.h"
#include "torvo_component_dll.h"
#include "torvo_def.h"
#include "torvo_node.h"

namespace {

namespace fs = std::filesystem;
using floats = std::vector<float>;
using testing::StrEq;
using testing::ThrowsMessage;

// Ends in a directory separator, since file and directory names are appended to it directly, as
// "../component_fixtures/" here and "Component64.dll" below.
const std::string bin = TORVO_TEST_BIN_DIR;
const std::string fixtures = bin + "../component_fixtures/";
// Exact texts get_instance throws for a library that cannot be loaded and for one lacking a needed
// function; the tests match them with StrEq, so every character counts.
const std::string load_failure = "Could not load Component64.dll or it's dependencies.";
const std::string entry_failure = "could not locate the function.";

// Density, gravitational acceleration, 0, time step, 0, 0, 0, bulk modulus,
// transient mode.
floats globals(float time_step = 0.01f) { return {1000.0f, 9.81f, 0.0f, time_step, 0.0f, 0.0f, 0.0f, 2.2e9f, 0.0f}; }

// A function-local static: the definitions are read from the bin directory once, on first use, and
// shared by every test in the process.
torvo_def& definitions() {
    static torvo_def defs(TORVO_TEST_BIN_DIR);
    return defs;
}

// Copies the named template and calls set_related_property_pointers on the copy before handing it
// out, so no test works on a component that skipped that step.
torvo_component component_of(const std::string& sort) {
    torvo_component c = definitions().get_component_template(sort);
    c.set_related_property_pointers();
    return c;
}

// A directory of this process, gone at the end of the test.
struct temp_dir {
    // Named after the process id, so test processes running at the same time never share a
    // directory.
    fs::path path;
    explicit temp_dir(const std::string& name)
        : path(fs::temp_directory_path() / ("torvo_component_dll_" + std::to_string(getpid()) + "_" + name)) {
        // Anything left by an earlier run under the same name is removed first, so each directory
        // starts empty.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~temp_dir() {
        // The error_code overload keeps the destructor from throwing, even while a failed test is
        // unwinding.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Ends in a separator, the form bin has and the form get_instance is given throughout this
    // file.
    std::string dir() const { return path.string() + "/"; }
};

// The component libraries this process has loaded.
std::set<fs::path> loaded_libraries() {
    // Walks every object the dynamic loader has mapped and keeps those whose file name, lowered,
    // is component64.dll; canonical paths let the result be compared with fs::canonical of an
    // expected file.
    std::set<fs::path> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            std::string file = fs::path(info->dlpi_name).filename().string();
            // Lowering the name makes "COMPONENT64.DLL" and "Component64.dll" count alike, which
            // OneInstancePerBinDirectory relies on.
            std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
            if (file == "component64.dll")
                static_cast<std::set<fs::path>*>(data)->insert(fs::canonical(info->dlpi_name));
            // Returning 0 lets dl_iterate_phdr go on to the next object; a nonzero value would end
            // the walk early.
            return 0;
        },
        &found);
    return found;
}

// A circular steel pipe between two nodes at the given elevations. The pipe
// points at the nodes, so the network stays where it was built.
struct pipe_network {
    // Members are built in declaration order, so both nodes exist before the pipe is made and
    // connected to them in the constructor.
    torvo_node first = definitions().get_node_template("HNODE");
    torvo_node second = definitions().get_node_template("HNODE");
    torvo_component pipe = component_of("PIPE1");

    // The first node goes on port 1 and the second on port 2; every network gets the same
    // cross-section: inner diameter 0.5, wall 0.01, Young modulus 2.0e11.
    pipe_network(float h1, float h2, float length) {
        first.get_property("Elevation").set_scalar(h1);
        second.get_property("Elevation").set_scalar(h2);
        pipe.connect(first, 1);
        pipe.connect(second, 2);
        pipe.get_property("Length").set_scalar(length);
        pipe.get_property("Inner diameter").set_scalar(0.5f);
        pipe.get_property("Wall thickness").set_scalar(0.01f);
        pipe.get_property("Young modulus").set_scalar(2.0e11f);
    }
    pipe_network(const pipe_network&) = delete;

    // A reference into the pipe's "Profile" property, so column edits land in the component the
    // library calculates.
    torvo_table& profile() { return pipe.get_property("Profile").get_table(); }
    // Reads a scalar property of the pipe as float, the form every numeric check below compares.
    float value(const char* property) { return pipe.get_property(property).get_scalar_float(); }
};

// ------------------------------------------------------------------ loading

TEST(RunsComponentDll, LoadFailuresLeaveNoHalfBuiltInstance) {
    // One directory has no library at all; the other holds a text file whose name matches
    // component64.dll only when letter case is ignored, so it is found but cannot be loaded.
    temp_dir empty("empty");
    temp_dir foreign("foreign");
    std::ofstream(foreign.path / "component64.DLL") << "not a shared object\n";
    // Each directory with the text its request must throw: the two local ones fail to load, the
    // two fixture libraries load but lack a function the driver needs.
    const std::vector<std::pair<std::string, std::string>> cases{{empty.dir(), load_failure},
                                                                 {foreign.dir(), load_failure},
                                                                 {fixtures + "no_calc/", entry_failure},
                                                                 {fixtures + "no_message/", entry_failure}};
    // The real library is loaded first, so each failure below is seen replacing a working
    // instance.
    torvo_component_dll* held = torvo_component_dll::get_instance(bin);
    for (const auto& [dir, text] : cases) {
        SCOPED_TRACE(dir);
        // The directory is not taken as loaded: the next request tries again.
        for (int attempt = 0; attempt < 2; ++attempt)
            EXPECT_THAT([&] { torvo_component_dll::get_instance(dir); },
                        ThrowsMessage<std::runtime_error>(StrEq(text)));
        // After a failed request no component library stays mapped, not even the one from bin that
        // was loaded before it.
        EXPECT_TRUE(loaded_libraries().empty());
        // What was handed out before holds no library now.
        EXPECT_THAT([&] { held->get_error_message(); },
                    ThrowsMessage<std::runtime_error>(StrEq("DLL not loaded properly.")));
        // Asking for bin again rebuilds the very same object, whose message is empty again; this
        // also gives the next case a working library to replace.
        EXPECT_EQ(torvo_component_dll::get_instance(bin), held);
        EXPECT_EQ(held->get_error_message(), "");
    }
}

TEST(RunsComponentDll, OneInstancePerBinDirectory) {
    torvo_component_dll* instance = torvo_component_dll::get_instance(bin);
    // A second request for the same directory hands back the same pointer and maps nothing more:
    // exactly one library, the one in bin.
    EXPECT_EQ(torvo_component_dll::get_instance(bin), instance);
    EXPECT_EQ(loaded_libraries(), std::set<fs::path>{fs::canonical(bin + "Component64.dll")});

    // Another directory, whose library is spelt in other letter case, takes
    // the place of the first; asking for the first again brings it back.
    temp_dir other("other");
    // The copy is found under its upper-case name, so the library file is matched without regard
    // to letter case.
    fs::copy_file(bin + "Component64.dll", other.path / "COMPONENT64.DLL");
    // The same pointer comes back for the other directory: one object serves every directory, and
    // the library of bin is unmapped in favour of the copy.
    EXPECT_EQ(torvo_component_dll::get_instance(other.dir()), instance);
    EXPECT_EQ(loaded_libraries(), std::set<fs::path>{fs::canonical(other.path / "COMPONENT64.DLL")});
    // Asking for bin again swaps back, still within the same object.
    EXPECT_EQ(torvo_component_dll::get_instance(bin), instance);
    EXPECT_EQ(loaded_libraries(), std::set<fs::path>{fs::canonical(bin + "Component64.dll")});
}

// ---------------------------------------------------------------- geometry

struct geometry_case {
    // Written into "Geometry input" before the calculation.
    const char* mode;
    // Columns set before the calculation; each must come back unchanged and not marked
    // "Calculated".
    std::map<std::string, floats> entered;
    // Columns the library must fill and mark "Calculated", with the values expected of it.
    std::map<std::string, floats> calculated;
    // The value "Length" must hold after the calculation.
    float length;
};

TEST(RunsComponentDll, PipeGeometryInEveryMode) {
    // Worked numbers: in "Length" mode nodes at 1 and 4 with length 5 give Z-diff 3 and X-distance
    // sqrt(25 - 9) = 4. In "l-h" the segments run 6 across and 8 up (10), then 0 across and 5 up
    // (5), so S-distance is 0, 10, 15. In "xyz" the points (1,0,2), (1,0,4), (4,4,4) are 2 and 5
    // apart, so S-distance is 0, 2, 7; "xyz dif" enters those steps with the start point as the
    // first row.
    const std::vector<geometry_case> cases{
        {"Length",
         {},
         {{"X-distance", {0, 4}}, {"Height", {1, 4}}, {"S-distance", {0, 5}}, {"X-abs", {0, 4}}, {"Y-abs", {0, 0}},
          {"Z-abs", {1, 4}}, {"X-diff", {0, 4}}, {"Y-diff", {0, 0}}, {"Z-diff", {1, 3}}},
         5.0f},
        {"l-h",
         {{"X-distance", {0, 6, 6}}, {"Height", {1, 9, 14}}},
         {{"S-distance", {0, 10, 15}}, {"X-abs", {0, 6, 6}}, {"Y-abs", {0, 0, 0}}, {"Z-abs", {1, 9, 14}},
          {"X-diff", {0, 6, 0}}, {"Y-diff", {0, 0, 0}}, {"Z-diff", {1, 8, 5}}},
         15.0f},
        {"xyz",
         {{"X-abs", {1, 1, 4}}, {"Y-abs", {0, 0, 4}}, {"Z-abs", {2, 4, 4}}},
         {{"X-distance", {0, 0, 5}}, {"Height", {2, 4, 4}}, {"S-distance", {0, 2, 7}}, {"X-diff", {1, 0, 3}},
          {"Y-diff", {0, 0, 4}}, {"Z-diff", {2, 2, 0}}},
         7.0f},
        {"xyz dif",
         {{"X-diff", {1, 0, 3}}, {"Y-diff", {0, 0, 4}}, {"Z-diff", {2, 2, 0}}},
         {{"X-distance", {0, 0, 5}}, {"Height", {2, 4, 4}}, {"S-distance", {0, 2, 7}}, {"X-abs", {1, 1, 4}},
          {"Y-abs", {0, 0, 4}}, {"Z-abs", {2, 4, 4}}},
         7.0f},
    };
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    for (const geometry_case& g : cases) {
        SCOPED_TRACE(g.mode);
        // Nodes at 1 and 4 with length 5 in every mode; only "Length" mode keeps the 5, the others
        // derive 15 and 7 from the profile.
        pipe_network net(1.0f, 4.0f, 5.0f);
        net.pipe.get_property("Geometry input").set_scalar(std::string(g.mode));
        for (const auto& [name, values] : g.entered)
            net.profile().set_float_column(name, values);
        // A short column is evened out before the library sees it; in the
        // length mode it gives the profile its two rows.
        net.profile().set_float_column("S-distance", {-1.0f, -1.0f});
        // Calculated with the last global, the transient mode, left at 0.
        dll->calc_hcs(net.pipe, globals());
        EXPECT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
        // Every column of the profile is checked, not only those the case lists: a column that is
        // neither calculated nor listed in entered makes at() throw and fails the case.
        for (const std::string& name : net.profile().get_descriptions()) {
            const bool calculated = net.profile().get_table_data_type(name) == "Calculated";
            EXPECT_EQ(calculated, g.calculated.count(name) == 1) << name;
            EXPECT_EQ(net.profile().get_float_column(name), calculated ? g.calculated.at(name) : g.entered.at(name))
                << name;
        }
        // Compared exactly: the expected lengths are whole numbers that a float holds without
        // rounding.
        EXPECT_EQ(net.value("Length"), g.length);
    }
}

// ------------------------------------------------ calculated specifications

TEST(RunsComponentDll, ElementCountFromLengthWaveSpeedAndTimeStep) {
    // One row per case: pipe length, time step and the element count expected.
    struct element_case {
        float length, time_step;
        int elements;
    };
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    // Worked numbers with a wave speed of 1000: 1000 / (1000 × 0.03) = 33.3 gives 33, 1000 / (1000
    // × 0.01) gives 100, and 1 / (1000 × 0.01) = 0.1 still gives 1 element.
    const std::vector<element_case> cases{{1000.0f, 0.03f, 33}, {1000.0f, 0.01f, 100}, {1.0f, 0.01f, 1}};
    for (const element_case& e : cases) {
        SCOPED_TRACE(e.elements);
        pipe_network net(0.0f, 0.0f, e.length);
        // A specified wave speed holds the speed at 1000, so the count depends only on length and
        // time step.
        net.pipe.get_property("Wave speed mode").set_scalar(std::string("Specified"));
        net.pipe.get_property("Specified wave speed").set_scalar(1000.0f);
        floats transient = globals(e.time_step);
        // The last global, the transient mode, is set to 1 for these calculations.
        transient.back() = 1.0f;
        dll->calc_hcs(net.pipe, transient);
        ASSERT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
        EXPECT_EQ(net.value("Wave speed"), 1000.0f);
        // The count is checked twice: as the property the library writes and as the component's
        // own number of elements.
        EXPECT_EQ(net.value("Pipe element count"), static_cast<float>(e.elements));
        EXPECT_EQ(net.pipe.get_num_elements(), e.elements);
        // The friction factor is only checked to be positive, not for a value.
        EXPECT_GT(net.value("Friction factor"), 0.0f);
    }
}

// A save recalculates every pipe: one that comes out as it was stays unflagged,
// so that the save does not rewrite it.
TEST(RunsComponentDll, RecalculationFlagsThePipeOnlyWhenItsLengthOrElementCountChanges) {
    // 1000 long with wave speed 1000: a time step of 0.01 gives 100 elements and 0.03 gives 33, as
    // in the test above.
    pipe_network net(0.0f, 3.0f, 1000.0f);
    net.pipe.get_property("Wave speed mode").set_scalar(std::string("Specified"));
    net.pipe.get_property("Specified wave speed").set_scalar(1000.0f);
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    auto transient = [](float time_step) {
        floats g = globals(time_step);
        g.back() = 1.0f;
        return g;
    };
    // The first calculation at 0.01 sets 100 elements; reset_modified then clears every flag, so
    // only the recalculations below can raise one.
    dll->calc_hcs(net.pipe, transient(0.01f));
    ASSERT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
    net.pipe.reset_modified();
    struct recalculation {
        float time_step;
        int elements;
        bool flagged;
    };
    // Same time step first: 100 elements again and nothing flagged. Then 0.03: 33 elements, and
    // both the component and its "Length" property are flagged although the length stays 1000.
    for (const recalculation& r : std::vector<recalculation>{{0.01f, 100, false}, {0.03f, 33, true}}) {
        SCOPED_TRACE(r.time_step);
        dll->calc_hcs(net.pipe, transient(r.time_step));
        ASSERT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
        EXPECT_EQ(net.pipe.get_num_elements(), r.elements);
        EXPECT_EQ(net.value("Length"), 1000.0f);
        EXPECT_EQ(net.pipe.is_modified(), r.flagged);
        EXPECT_EQ(net.pipe.get_property("Length").is_modified(), r.flagged);
    }
}

// A calculation is left out only when nothing it reads or writes changed
// since the last one: each change below makes the next one run again and
// give what a first calculation of the same pipe gives.
TEST(RunsComponentDll, ACalculationRunsAgainAfterAnyChangeOfWhatItReadsOrWrites) {
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    struct change_case {
        const char* what;
        // Applied both to a network calculated twice and to a fresh one calculated once; it may
        // change the network, the globals or both.
        std::function<void(pipe_network&, floats&)> change;
    };
    // "nothing" checks that a left-out calculation keeps its results; "a calculated value"
    // overwrites an output, so the record must cover outputs as well; g[3] is the time step in the
    // order listed above globals().
    const std::vector<change_case> cases{
        {"nothing", [](pipe_network&, floats&) {}},
        {"an input", [](pipe_network& n, floats&) { n.pipe.get_property("Inner diameter").set_scalar(0.3f); }},
        {"a node's elevation", [](pipe_network& n, floats&) { n.second.get_property("Elevation").set_scalar(40.0f); }},
        {"a global value", [](pipe_network&, floats& g) { g[3] = 0.03f; }},
        {"a calculated value", [](pipe_network& n, floats&) { n.pipe.get_property("Wave speed").set_scalar(1.0f); }},
        {"the profile",
         [](pipe_network& n, floats&) {
             n.pipe.get_property("Geometry input").set_scalar(std::string("l-h"));
             n.profile().set_float_column("X-distance", {0.0f, 400.0f, 700.0f});
             n.profile().set_float_column("Height", {0.0f, 5.0f, 3.0f});
         }},
    };
    // What a calculation leaves: three outputs, the length and the element count.
    auto calculated = [](pipe_network& n) {
        return floats{n.value("Wave speed"), n.value("Pipe element count"), n.value("Friction factor"),
                      n.value("Length"), static_cast<float>(n.pipe.get_num_elements())};
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        floats g = globals();
        pipe_network net(0.0f, 3.0f, 1000.0f);
        // A first calculation, so the second one meets a record it could skip on.
        dll->calc_hcs(net.pipe, g);
        c.change(net, g);
        dll->calc_hcs(net.pipe, g);
        ASSERT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
        // The reference: the same change applied before its only calculation, on a component that
        // holds no earlier record.
        pipe_network fresh(0.0f, 3.0f, 1000.0f);
        floats fresh_globals = globals();
        c.change(fresh, fresh_globals);
        dll->calc_hcs(fresh.pipe, fresh_globals);
        // The twice-calculated pipe must match a pipe that was only ever calculated after the
        // change.
        EXPECT_EQ(calculated(net), calculated(fresh));
    }
}

TEST(RunsComponentDll, FailedCalculationChangesNothingAndSuccessClearsTheText) {
    pipe_network net(0.0f, 3.0f, 5.0f);
    net.profile().set_float_column("X-distance", {0.0f, 0.0f});
    torvo_component_dll::get_instance(bin)->calc_hcs(net.pipe, globals());
    ASSERT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
    // Flags cleared after a good calculation, so a failure that wrote anything would show as a
    // modification.
    net.pipe.reset_modified();
    // The state every failure below must leave untouched: outputs, element count and the whole
    // profile.
    const floats hcs{net.value("Wave speed"), net.value("Pipe element count"), net.value("Friction factor")};
    const int elements = net.pipe.get_num_elements();
    const std::vector<std::vector<float>> profile = net.profile().get_float_data();

    struct failure {
        std::string library;
        float time_step;
        std::string text;
    };
    // The failing stand-in scribbles over values and results, and its text
    // fills the whole buffer without a NUL.
    const std::vector<failure> failures{
        {bin, 0.0f, "Time step must be greater than 0, not 0"},
        {fixtures + "failing/", 0.01f,
         "Fixture failure: every calculation is refused, and this text is exactly as long as the buffer of one "
         "hundred and fifty characters that it is put into."}};
    // Each failure goes through get_instance of its own directory, so the failing fixture replaces
    // the real library for its calculation; the first case is a time step of 0 refused by the real
    // library.
    for (const failure& f : failures) {
        SCOPED_TRACE(f.library);
        torvo_component_dll::get_instance(f.library)->calc_hcs(net.pipe, globals(f.time_step));
        // The whole text is kept: for the fixture all 150 characters, with nothing cut off and
        // nothing added after them.
        EXPECT_EQ(net.pipe.get_hcs_error(), f.text);
        EXPECT_EQ((floats{net.value("Wave speed"), net.value("Pipe element count"), net.value("Friction factor")}),
                  hcs);
        EXPECT_EQ(net.value("Length"), 5.0f);
        EXPECT_EQ(net.pipe.get_num_elements(), elements);
        EXPECT_EQ(net.profile().get_float_data(), profile);
        // No flag raised, although the fixture wrote over values and results.
        EXPECT_FALSE(net.pipe.is_modified());
    }

    // get_instance(bin) brings the real library back; a success empties the error text.
    torvo_component_dll::get_instance(bin)->calc_hcs(net.pipe, globals());
    EXPECT_FALSE(net.pipe.has_hcs_error());
    EXPECT_EQ(net.pipe.get_hcs_error(), "");
}

// A refused calculation is remembered with what it read: the same inputs,
// refused again with the same text, are left out, as after a calculation
// that succeeded; a change of what it reads runs it again.
TEST(RunsComponentDll, ARefusedCalculationIsLeftOutUntilWhatItReadsChanges) {
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    pipe_network net(0.0f, 3.0f, 5.0f);
    const std::string refused = "Time step must be greater than 0, not 0";
    // A time step of 0 is refused by the library.
    dll->calc_hcs(net.pipe, globals(0.0f));
    ASSERT_EQ(net.pipe.get_hcs_error(), refused);
    // A refusal still leaves a record of what the calculation read.
    const auto state = net.pipe.get_calculated_state();
    ASSERT_TRUE(state.has_value());
    // Same inputs, same refusal: the record stays as it was, as for a calculation left out.
    dll->calc_hcs(net.pipe, globals(0.0f));
    EXPECT_EQ(net.pipe.get_hcs_error(), refused);
    EXPECT_EQ(net.pipe.get_calculated_state(), state);

    // A valid time step runs it again and succeeds, leaving a different record.
    dll->calc_hcs(net.pipe, globals());
    EXPECT_FALSE(net.pipe.has_hcs_error()) << net.pipe.get_hcs_error();
    EXPECT_NE(net.pipe.get_calculated_state(), state);
    // Refused again after an input changed: the state follows the input.
    dll->calc_hcs(net.pipe, globals(0.0f));
    EXPECT_EQ(net.pipe.get_hcs_error(), refused);
    // Changed between two refusals with equal globals, so only this input differs between them.
    net.pipe.get_property("Inner diameter").set_scalar(0.3f);
    const auto before = net.pipe.get_calculated_state();
    dll->calc_hcs(net.pipe, globals(0.0f));
    EXPECT_EQ(net.pipe.get_hcs_error(), refused);
    // The record after the second refusal follows the new diameter instead of staying as it was.
    EXPECT_NE(net.pipe.get_calculated_state(), before);
}

// A process that keeps no record of its calculations runs each one, with the
// results a remembering one gives, and leaves no record on the component,
// whether the calculation succeeds or is refused.
TEST(RunsComponentDll, WithoutRecordsEveryCalculationRunsAndLeavesNone) {
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);
    // Calculated while records are kept, to serve as the reference and as a component that already
    // holds a record.
    pipe_network remembered(0.0f, 3.0f, 1000.0f);
    dll->calc_hcs(remembered.pipe, globals());
    ASSERT_TRUE(remembered.pipe.get_calculated_state().has_value());

    // Records are off for this scope only; the destructor turns them back on even when an ASSERT
    // returns early, so later tests keep the default.
    struct forgetting {
        forgetting() { torvo_component_dll::remember_calculations(false); }
        ~forgetting() { torvo_component_dll::remember_calculations(true); }
    } scope;
    pipe_network net(0.0f, 3.0f, 1000.0f);
    dll->calc_hcs(net.pipe, globals());
    // A successful calculation leaves no record.
    EXPECT_FALSE(net.pipe.get_calculated_state().has_value());
    EXPECT_EQ(net.value("Wave speed"), remembered.value("Wave speed"));
    EXPECT_EQ(net.value("Pipe element count"), remembered.value("Pipe element count"));
    EXPECT_EQ(net.pipe.get_num_elements(), remembered.pipe.get_num_elements());
    // The same inputs again: calculated anew over a value set behind it.
    net.pipe.get_property("Wave speed").set_scalar(1.0f);
    // Same inputs as before: with no record the calculation runs and overwrites the 1.0.
    dll->calc_hcs(net.pipe, globals());
    EXPECT_EQ(net.value("Wave speed"), remembered.value("Wave speed"));
    // A record left by an earlier calculation is dropped, never trusted.
    dll->calc_hcs(remembered.pipe, globals(0.0f));
    EXPECT_EQ(remembered.pipe.get_hcs_error(), "Time step must be greater than 0, not 0");
    // The refusal while records are off removed the record the earlier success left.
    EXPECT_FALSE(remembered.pipe.get_calculated_state().has_value());
}

TEST(RunsComponentDll, ValvesPumpsAndSortsWithoutCalculation) {
    torvo_component_dll* dll = torvo_component_dll::get_instance(bin);

    // Valve 0.2 across, half open, with loss coefficient 20 at opening 0 and 2 at opening 1.
    torvo_component valve = component_of("VALVE1");
    valve.get_property("Valve diameter").set_scalar(0.2f);
    valve.get_property("Valve opening").set_scalar(0.5f);
    torvo_table& characteristic = valve.get_property("Valve characteristic").get_table();
    characteristic.set_float_column("Opening", {0.0f, 1.0f});
    characteristic.set_float_column("Loss coefficient", {20.0f, 2.0f});
    dll->calc_hcs(valve, globals());
    ASSERT_FALSE(valve.has_hcs_error()) << valve.get_hcs_error();
    // Flow area of a circle 0.2 across, pi × 0.04 / 4 ≈ 0.0314, in double.
    const double area = 3.14159265358979 * 0.2f * 0.2f / 4.0;
    // Worked number: half open lies midway on the characteristic, (20 + 2) / 2 = 11, divided by 2
    // g A²; EXPECT_FLOAT_EQ allows the few units of rounding between this and the library's float
    // result.
    EXPECT_FLOAT_EQ(valve.get_property("Loss factor").get_scalar_float(),
                    static_cast<float>(11.0 / (2.0 * 9.81f * area * area)));

    // The efficiency column is one point short: evened out with 0 first.
    torvo_component pump = component_of("PUMP1");
    // Four discharge and head points against three efficiencies.
    torvo_table& qhe = pump.get_property("QHE_table").get_table();
    qhe.set_float_column("Discharge", {0.1f, 0.2f, 0.3f, 0.4f});
    qhe.set_float_column("Head", {50.0f, 45.0f, 35.0f, 20.0f});
    qhe.set_float_column("Efficiency", {0.5f, 0.6f, 0.8f});
    dll->calc_hcs(pump, globals());
    ASSERT_FALSE(pump.has_hcs_error()) << pump.get_hcs_error();
    // 0.3 is the discharge at the highest efficiency, 0.8.
    EXPECT_EQ(pump.get_property("Best efficiency discharge").get_scalar_float(), 0.3f);
    // The padding is written back into the table: the efficiency column now has four rows ending
    // in 0.
    EXPECT_EQ(qhe.get_float_column("Efficiency"), (floats{0.5f, 0.6f, 0.8f, 0.0f}));

    // Calculated straight from its template; only the absence of an error is checked.
    torvo_component tee = component_of("TEE1");
    dll->calc_hcs(tee, globals());
    EXPECT_FALSE(tee.has_hcs_error());
}

} // namespace

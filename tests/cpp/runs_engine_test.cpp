// The engine driver on logging stand-ins of the engine library: loading per
// bin directory, the order of the calls, the texts of the failures and the
// handle cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_engine.h"

namespace {

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// Fixture libraries of the engine, one per directory; TORVO_TEST_BIN_DIR ends in a separator for
// this concatenation.
const std::string fixtures = std::string(TORVO_TEST_BIN_DIR) + "../run_fixtures/";
const std::string fixture_logging = fixtures + "logging/";
// The file name looked for in a bin directory; copies below keep it or change only its letter
// case.
const std::string library = "TorvoEngine_native64.dll";

// Each test logs into a file of its own, starts without chosen answers and
// on a fresh engine: a copy of the library of its own, whose handle lists
// start empty whatever the tests before it asked. The copy lies beside the
// scratch directory, which another scratch directory of the test would empty.
class Engine : public testing::Test {
protected:
    // This test's own scratch directory, which holds the call log.
    scratch_dir scratch;
    std::string log_file = scratch.path("calls.log");
    // scratch.dir() with a suffix, so a sibling of the scratch directory rather than a directory
    // inside it.
    std::string logging = scratch.dir() + "_engine/";
    // Set in SetUp; get_instance hands out this same pointer for every directory.
    torvo_engine* engine = nullptr;

    void SetUp() override {
        // The logging library writes its calls to the file this variable names; the overwrite flag
        // points it at this test's file.
        setenv("TORVO_ENGINE_FIXTURE_LOG", log_file.c_str(), 1);
        // Cleared so each test starts with the library's default answers and element count; tests
        // needing others set them.
        unsetenv("TORVO_ENGINE_FIXTURE_ANSWERS");
        unsetenv("TORVO_ENGINE_FIXTURE_ELEMENTS");
        fs::remove_all(logging);
        fs::create_directories(logging);
        // Each test loads a copy of its own, so nothing the library kept from an earlier test
        // carries over.
        fs::copy_file(fixture_logging + library, logging + library);
        engine = torvo_engine::get_instance(logging);
        // Closes any case an earlier test left open; calls() then throws away what that closing
        // logged.
        engine->close_engine();
        calls();
    }
    void TearDown() override {
        std::error_code ignored;
        // Errors are ignored so that a missing directory cannot fail the teardown.
        fs::remove_all(logging, ignored);
    }

    // The calls since the last look, and a fresh log.
    lines calls() {
        // Reads the log line by line; a missing file gives an empty list, since the stream fails
        // to open and the loop never runs.
        lines seen;
        std::ifstream in(log_file);
        for (std::string line; std::getline(in, line);)
            seen.push_back(line);
        // Removing the file makes the next call see only lines written after this one.
        fs::remove(log_file);
        return seen;
    }

    // Sets the return codes the library gives, as "CALL=code"; answer("") is how the tests go back
    // to plain success.
    static void answer(const std::string& answers) { setenv("TORVO_ENGINE_FIXTURE_ANSWERS", answers.c_str(), 1); }
    // Runs the action on the engine and returns the text of the std::runtime_error it must throw,
    // through thrown_message.
    std::string fails(void (*action)(torvo_engine&)) {
        return thrown_message<std::runtime_error>([&] { action(*engine); });
    }
};

// The calls initialize_engine makes, in order; in both tests the number after the path is one more
// than the path's length (14 characters give 15, "c.tvi" gives 6).
const lines opening = {"TRV_MAIN_INIT|/cases/a b.tvi|15", "TRV_LOAD_DATA", "TRV_STEADY_DATA_INIT"};

TEST_F(Engine, RunsACaseInTheOrderOfTheEngine) {
    engine->initialize_engine("/cases/a b.tvi");
    EXPECT_EQ(calls(), opening);
    // The steady run makes two calls; the steady finalisation waits for the first time step.
    engine->run_steady();
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_COMP_INIT", "TRV_STEADY_COMPUTE"}));
    engine->run_time_step();
    // The first step finalises steady and opens unsteady before computing; the log numbers steps
    // from 1.
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_UNSTEADY_INIT", "TRV_UNSTEADY_COMPUTE|1"}));
    engine->run_time_step();
    engine->run_time_step();
    EXPECT_EQ(calls(), (lines{"TRV_UNSTEADY_COMPUTE|2", "TRV_UNSTEADY_COMPUTE|3"}));
    // The times come from the library: three steps of 0.5 from a start of 0 give 1.5.
    EXPECT_EQ(engine->get_current_time(), 1.5);
    EXPECT_EQ(engine->get_delta_t(), 0.5);
    EXPECT_EQ(engine->get_start_time(), 0.0);
    EXPECT_EQ(engine->get_end_time(), 10.0);
    // Discards the time queries just logged.
    calls();
    engine->finish_unsteady();
    engine->close_engine();
    // finish_unsteady and close_engine each log an unsteady finalisation, then the case ends.
    EXPECT_EQ(calls(), (lines{"TRV_UNSTEADY_FINAL", "TRV_UNSTEADY_FINAL", "TRV_MAIN_FINAL"}));
    // A second close on a closed case calls nothing.
    engine->close_engine();
    EXPECT_EQ(calls(), lines{});
}

TEST_F(Engine, ClosingFinalisesWhatIsStillOpen) {
    engine->initialize_engine("/cases/a b.tvi");
    engine->close_engine();
    // Closing after initialisation alone finalises steady as well as the case.
    EXPECT_EQ(calls(), (lines{opening[0], opening[1], opening[2], "TRV_STEADY_FINAL", "TRV_MAIN_FINAL"}));
    // A steady run again while stepping needs its own finalisation.
    engine->initialize_engine("/cases/a b.tvi");
    engine->run_steady();
    engine->run_time_step();
    // Steady again after a step; closing must then finalise both the steady and the unsteady
    // phase.
    engine->run_steady();
    calls();
    engine->close_engine();
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_UNSTEADY_FINAL", "TRV_MAIN_FINAL"}));
}

TEST_F(Engine, RefusesStepsOutOfOrder) {
    // Texts are matched exactly as thrown; the two uninitialised texts differ by call.
    EXPECT_EQ(fails([](torvo_engine& e) { e.run_steady(); }), "Model not initialized");
    EXPECT_EQ(fails([](torvo_engine& e) { e.run_time_step(); }), "Model not initiliased");
    engine->initialize_engine("c.tvi");
    EXPECT_EQ(fails([](torvo_engine& e) { e.run_time_step(); }), "Steady not run");
}

struct failure_case {
    // Codes set just before the action, in the form answer() takes.
    std::string answers;
    // A plain function pointer, so every action here is a lambda without captures.
    void (*action)(torvo_engine&);
    std::string text;
};

TEST_F(Engine, TurnsEveryRefusalIntoItsText) {
    const auto initialize = [](torvo_engine& e) { e.initialize_engine("c.tvi"); };
    // The comma operator runs the calls left to right, ending at the first that throws.
    const auto steady = [](torvo_engine& e) { e.initialize_engine("c.tvi"), e.run_steady(); };
    const auto step = [](torvo_engine& e) { e.initialize_engine("c.tvi"), e.run_steady(), e.run_time_step(); };
    const auto close = [](torvo_engine& e) { e.initialize_engine("c.tvi"), e.close_engine(); };
    const auto value = [](torvo_engine& e) { e.get_value("PIPE P1", "Head"); };
    const auto set = [](torvo_engine& e) { e.set_value("PIPE P1", "Head", 1.0); };
    const auto vector = [](torvo_engine& e) { e.get_vector("PIPE P1", "Head"); };
    // Some refusals share a text: unsteady initialisation and computation give the same one, and a
    // failed steady finalisation reads differently when a step reaches it and when close_engine
    // does. Lookups and value calls give texts by negative code, and other codes give "Unknown
    // error".
    const std::vector<failure_case> table = {
        {"TRV_MAIN_INIT=1", initialize, "Error in initializing Torvo engine"},
        {"TRV_LOAD_DATA=-1", initialize, "Error in loading data in Torvo engine"},
        {"TRV_STEADY_DATA_INIT=2", initialize, "Error in initializing steady calculation in Torvo engine"},
        {"TRV_STEADY_COMP_INIT=1", steady, "Error in initiliazing steady computation in Torvo engine"},
        {"TRV_STEADY_COMPUTE=1", steady, "Error in steady computation in Torvo engine"},
        {"TRV_STEADY_FINAL=1", step, "Error in finalisation of steady computation in Torvo engine"},
        {"TRV_UNSTEADY_INIT=1", step, "Error in finalisation of Torvo engine"},
        {"TRV_UNSTEADY_COMPUTE=1", step, "Error in finalisation of Torvo engine"},
        {"TRV_UNSTEADY_FINAL=1", [](torvo_engine& e) { e.finish_unsteady(); }, "Error in finalisation of unsteady"},
        {"TRV_MAIN_FINAL=1", close, "Error in finalisation of case"},
        {"TRV_STEADY_FINAL=1", close, "Error in finalisation of case"},
        {"TRV_GET_CURRENT_TIME=1", [](torvo_engine& e) { e.get_current_time(); }, "error in trv_get_current_time"},
        {"TRV_GET_DELTA_T=1", [](torvo_engine& e) { e.get_delta_t(); }, "error in trv_get_delta_t"},
        {"TRV_GET_START_TIME=1", [](torvo_engine& e) { e.get_start_time(); }, "error in trv_get_start_time"},
        {"TRV_GET_END_TIME=1", [](torvo_engine& e) { e.get_end_time(); }, "error in trv_get_end_time"},
        {"TRV_GETCOMPONENTHANDLE=-1", value, "PIPE P1 does not exist"},
        {"TRV_GETPROPERTYHANDLE=-1", set, "Head does not exist"},
        {"TRV_GETPROPERTYHANDLE=-3", vector, "Head cannot be reached in Torvo engine"},
        {"TRV_GETVALUES=-1", value, "PIPE P1 does not exists"},
        {"TRV_GETVALUES=-2", value, "Head does not exists"},
        {"TRV_GETVALUES=-3", value, "Unknown error"},
        {"TRV_SETVALUES=-1", set, "PIPE P1 does not exists"},
        {"TRV_SETVALUES=-2", set, "Head does not exists"},
        {"TRV_SETVALUES=7", set, "Unknown error"},
        {"TRV_GETVECTOR=-1", vector, "PIPE P1 does not exist"},
        {"TRV_GETVECTOR=-2", vector, "Head does not exist"},
        {"TRV_GETVECTOR=-3", vector, "Storage size to small for returning the vector"},
        {"TRV_GETVECTOR=4", vector, "Unknown error"},
    };
    for (const failure_case& c : table) {
        SCOPED_TRACE(c.answers);
        // Fresh handles each time, so that the lookups are asked again.
        answer("");
        // Answers are cleared first so that closing and initialising themselves succeed; only the
        // action meets the chosen code.
        engine->close_engine();
        engine->initialize_engine("c.tvi");
        answer(c.answers);
        EXPECT_EQ(fails(c.action), c.text);
    }
}

TEST_F(Engine, CountsAFailedStepAndClosesACaseWhoseEndFailed) {
    engine->initialize_engine("c.tvi");
    engine->run_steady();
    calls();
    answer("TRV_UNSTEADY_COMPUTE=1");
    EXPECT_THROW(engine->run_time_step(), std::runtime_error);
    // The second step goes straight to computing: finalising steady and opening unsteady are not
    // repeated after the first step failed.
    EXPECT_THROW(engine->run_time_step(), std::runtime_error);
    // The failed first step still counts.
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_UNSTEADY_INIT", "TRV_UNSTEADY_COMPUTE|1",
                              "TRV_UNSTEADY_COMPUTE|2"}));
    answer("TRV_MAIN_FINAL=1");
    // The case is finalised in full before the failure is thrown.
    EXPECT_THROW(engine->close_engine(), std::runtime_error);
    EXPECT_EQ(calls(), (lines{"TRV_UNSTEADY_FINAL", "TRV_MAIN_FINAL"}));
    // Counted as closed all the same.
    engine->close_engine();
    EXPECT_EQ(calls(), lines{});
}

TEST_F(Engine, AsksForHandlesOnceAndKeepsNoFailedOne) {
    engine->initialize_engine("c.tvi");
    calls();
    // The log shows handles 101 and 201 for "PIPE P 1" and "Head"; the value answered is 101 ×
    // 1000 + 201 = 101201.
    EXPECT_EQ(engine->get_value("PIPE P 1", "Head"), 101 * 1000.0 + 201);
    // The value set is read back by the next get_value.
    engine->set_value("PIPE P 1", "Head", 7.25);
    EXPECT_EQ(engine->get_value("PIPE P 1", "Head"), 7.25);
    // The name splits at its first blank into "PIPE" and "P 1"; each handle is asked once and the
    // three value calls reuse them.
    EXPECT_EQ(calls(), (lines{"TRV_GETCOMPONENTHANDLE|PIPE|P 1", "TRV_GETPROPERTYHANDLE|101|Head",
                              "TRV_GETVALUES|101|201|1", "TRV_SETVALUES|101|201|7.25|1", "TRV_GETVALUES|101|201|1"}));
    // A text without a blank is prefix and name at once.
    engine->get_value("TANK", "Level");
    // Handles 102 and 202 for the tank and its level.
    EXPECT_EQ(calls(), (lines{"TRV_GETCOMPONENTHANDLE|TANK|TANK", "TRV_GETPROPERTYHANDLE|102|Level",
                              "TRV_GETVALUES|102|202|1"}));
    // A refused lookup is asked again next time.
    answer("TRV_GETPROPERTYHANDLE=-1");
    // The failed lookup throws; with the answer cleared, the same lookup is asked again and gives
    // 203.
    EXPECT_THROW(engine->get_value("TANK", "Flow"), std::runtime_error);
    answer("");
    engine->get_value("TANK", "Flow");
    EXPECT_EQ(calls(), (lines{"TRV_GETPROPERTYHANDLE|102|Flow", "TRV_GETPROPERTYHANDLE|102|Flow",
                              "TRV_GETVALUES|102|203|1"}));
    // Another initialisation asks anew: handles belong to their case.
    engine->initialize_engine("d.tvi");
    // Discards the opening calls of the new case.
    calls();
    engine->get_value("TANK", "Level");
    EXPECT_EQ(calls(), (lines{"TRV_GETCOMPONENTHANDLE|TANK|TANK", "TRV_GETPROPERTYHANDLE|102|Level",
                              "TRV_GETVALUES|102|202|1"}));
}

TEST_F(Engine, ReadsAVectorOfOneValueMoreThanThePipeHasElements) {
    engine->initialize_engine("c.tvi");
    // Eleven values, 0 to 15 in steps of 1.5, for a pipe of ten elements.
    EXPECT_EQ(engine->get_vector("PIPE P1", "Head"), (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5, 9, 10.5, 12, 13.5, 15}));
    calls();
    // The earlier calls() dropped the lookups of the first call, so the log shows the cached
    // handles: one value read, then a request for 11 entries.
    EXPECT_EQ(engine->get_vector("PIPE P1", "Head").size(), 11u);
    EXPECT_EQ(calls(), (lines{"TRV_GETVALUES|101|202|1", "TRV_GETVECTOR|101|201|11"}));
    // An element count of 0 still gives one value.
    setenv("TORVO_ENGINE_FIXTURE_ELEMENTS", "0", 1);
    EXPECT_EQ(engine->get_vector("PIPE P1", "Head"), std::vector<double>{0.0});
    // A negative, non-numeric or huge count each throws std::length_error.
    for (const char* count : {"-2", "nan", "1e12"}) {
        setenv("TORVO_ENGINE_FIXTURE_ELEMENTS", count, 1);
        EXPECT_THROW(engine->get_vector("PIPE P1", "Head"), std::length_error) << count;
    }
}

TEST_F(Engine, TakesTheNameOfAComponent) {
    torvo_def definitions(TORVO_TEST_BIN_DIR);
    torvo_component valve = definitions.get_component_template("VALVE1");
    // A name with a blank, passed whole as the component name.
    valve.set_name("V 7");
    engine->initialize_engine("c.tvi");
    calls();
    engine->set_value(valve, "Opening", 0.5);
    EXPECT_EQ(engine->get_value(valve, "Opening"), 0.5);
    engine->get_vector(valve, "Opening");
    const lines seen = calls();
    ASSERT_FALSE(seen.empty());
    // Only the first logged call is checked: the component lookup takes the template's name prefix
    // and the full name "V 7", not split.
    EXPECT_EQ(seen[0], "TRV_GETCOMPONENTHANDLE|" + valve.get_name_prefix() + "|V 7");
}

// A copy of the logging library in a directory of its own, its file name in
// other letter case.
struct second_bin {
    scratch_dir scratch;
    // The scratch directory with a separator added.
    std::string bin = scratch.dir() + "/";
    // The copy's file name differs from library only in letter case.
    second_bin() { fs::copy_file(fixture_logging + library, bin + "torvoengine_NATIVE64.dll"); }
};

TEST_F(Engine, RebuildsForAnotherBinDirectoryAfterClosingTheCase) {
    engine->initialize_engine("c.tvi");
    engine->run_steady();
    engine->get_value("TANK", "Level");
    // Asking again for the same directory returns the same engine.
    EXPECT_EQ(torvo_engine::get_instance(logging), engine);
    calls();
    second_bin other;
    // Another directory keeps the same object but ends the open case first, logging steady
    // finalisation and the end of the case.
    EXPECT_EQ(torvo_engine::get_instance(other.bin), engine);
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_MAIN_FINAL"}));
    // The rebuilt engine has no case open.
    EXPECT_EQ(fails([](torvo_engine& e) { e.run_steady(); }), "Model not initialized");
    // The new library knows none of the old handles, and the cache is empty.
    engine->get_value("TANK", "Level");
    // The cache was emptied, so the component handle is asked for anew.
    EXPECT_EQ(calls().front(), "TRV_GETCOMPONENTHANDLE|TANK|TANK");
    // A trailing separator makes another directory.
    engine->initialize_engine("c.tvi");
    calls();
    // The same directory with one more separator counts as another, so the case is closed and the
    // library loaded again.
    EXPECT_EQ(torvo_engine::get_instance(other.bin + "/"), engine);
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_MAIN_FINAL"}));
    // Back on this test's own copy before other goes out of scope with its directory.
    torvo_engine::get_instance(logging);
}

TEST_F(Engine, StaysEmptyAfterAFailedBuildUntilTheNextRequest) {
    engine->initialize_engine("c.tvi");
    calls();
    scratch_dir empty;
    // A failed build still closes the open case first.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { torvo_engine::get_instance(empty.dir()); }),
              "Could not load TorvoEngine_native64.dll or it's dependencies.");
    // The case was closed before the library went.
    EXPECT_EQ(calls(), (lines{"TRV_STEADY_FINAL", "TRV_MAIN_FINAL"}));
    // A library lacking a function fails too, and leaves the engine without a library.
    EXPECT_EQ(thrown_message<std::runtime_error>(
                  [&] { torvo_engine::get_instance(fixtures + "no_composition_vector/"); }),
              "could not locate the function.");
    // Each call that needs the library throws this text until a build succeeds.
    EXPECT_EQ(fails([](torvo_engine& e) { e.initialize_engine("c.tvi"); }), "DLL not loaded properly.");
    EXPECT_EQ(fails([](torvo_engine& e) { e.get_value("TANK", "Level"); }), "DLL not loaded properly.");
    EXPECT_EQ(fails([](torvo_engine& e) { e.get_end_time(); }), "DLL not loaded properly.");
    // Closing with no library throws nothing.
    EXPECT_NO_THROW(engine->close_engine());
    // The next request rebuilds the same object on the logging copy, which then initialises again.
    EXPECT_EQ(torvo_engine::get_instance(logging), engine);
    EXPECT_NO_THROW(engine->initialize_engine("c.tvi"));
}

TEST_F(Engine, ClosesAnInitialisedCaseAtExit) {
    // EXPECT_EXIT runs the block in a child process that must exit with code 0; the log it wrote
    // is read back here in the parent.
    EXPECT_EXIT(
        {
            torvo_engine::get_instance(logging)->initialize_engine("c.tvi");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // The opening calls, then the two finalisations that exit brought.
    EXPECT_EQ(calls(), (lines{"TRV_MAIN_INIT|c.tvi|6", "TRV_LOAD_DATA", "TRV_STEADY_DATA_INIT", "TRV_STEADY_FINAL",
                              "TRV_MAIN_FINAL"}));
}

}  // namespace

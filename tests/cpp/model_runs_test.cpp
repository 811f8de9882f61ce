// Runs of the installation's solver programs through the model: results and
// messages read back, the save before a run, failed runs that leave the
// model usable, and a transient run continued in a second stretch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "case_builder.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "run_cases.h"
#include "run_watch.h"
#include "thrown_message.h"
#include "torvo_case_cells.h"
#include "torvo_case_lock.h"
#include "torvo_model.h"
#include "torvo_run_process.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
const std::string fixtures = bin + "../run_fixtures/";

// The hammer case with its valve shut in 0.5 s, in transient mode unless
// asked otherwise.
std::string valve_case(case_builder& b, float end, bool transient = true) {
    return hammer_case(b, end, 0.5f, [transient](case_builder& c, const std::string&, const std::string&) {
        // Transient mode and cavitation, the switches of a transient case.
        if (transient) c.set_int("CASE_INFORMATION", "View_mask", (1 << 2) | (1 << 3));
    });
}

// Counts the saves that reach the point where the copy is written.
struct save_counter {
    int saves = 0;
    save_counter() {
        torvo_model_test_access::save_stage_hook() = [this](const std::string& stage) { saves += stage == "written"; };
    }
    ~save_counter() { torvo_model_test_access::save_stage_hook() = nullptr; }
    save_counter(const save_counter&) = delete;
    save_counter& operator=(const save_counter&) = delete;
};

// A bin directory of the installation whose program of that name is another.
std::string bin_with(const scratch_dir& dir, const std::string& name, const std::string& program) {
    const std::string other = dir.path("bin");
    fs::create_directories(other);
    for (const auto& entry : fs::directory_iterator(bin))
        if (entry.path().filename() != name)
            fs::create_symlink(fs::absolute(entry.path()), other + "/" + entry.path().filename().string());
    fs::create_symlink(fs::absolute(program), other + "/" + name);
    return other + "/";
}

ino_t inode_of(const std::string& path) {
    struct stat s {};
    EXPECT_EQ(stat(path.c_str(), &s), 0);
    return s.st_ino;
}

// The inode of the file, held by a second link so that a file written after
// it is replaced cannot be given the same number again.
ino_t held_inode_of(const std::string& path) {
    fs::create_hard_link(path, path + ".held");
    return inode_of(path);
}

// A copy of the installation's sample case with the output of its run.
std::string sample_copy(const scratch_dir& dir) {
    fs::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
    fs::copy_file(bin + "sample.tvo", dir.path("case.tvo"));
    return dir.path("case.tvi");
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> stored_floats(torvo_model& m, const char* element) {
    pelmo_file f(m.get_case_path(), true);
    f.open();
    auto values = torvo_case_cells::floats(f, "CALC_CONTR_DATA", element, 4);
    f.close();
    return values;
}

// The time steps and the heads and discharges at both ends of every pipe,
// as the model serves them from the case's output, bit for bit.
std::vector<std::uint32_t> served(torvo_model& m) {
    m.reload_output();
    std::vector<std::uint32_t> bits;
    auto add = [&bits](const std::vector<float>& values) {
        for (const float v : values) bits.push_back(std::bit_cast<std::uint32_t>(v));
    };
    add(m.get_time_steps());
    for (torvo_component* pipe : m.get_all_pipes())
        for (const char* quantity : {"Head 1", "Head 2", "Discharge 1", "Discharge 2"})
            add(pipe->get_property(quantity).get_series());
    return bits;
}

// The process id of the program that the thread `tid` of this process has
// started, once it runs the program `name`; 0 after 30 seconds without.
pid_t program_started_by(pid_t tid, const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::istringstream children(bytes_of(fmt::format("/proc/self/task/{}/children", tid)));
        for (pid_t child = 0; children >> child;)
            if (bytes_of(fmt::format("/proc/{}/comm", child)) == name + "\n") return child;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
}

}  // namespace

TEST(model_runs, steady_run_loads_flows_heads_and_messages) {
    scratch_dir dir;
    case_builder b(dir.path("two.tvi"));
    torvo_model m(two_reservoirs(b), bin, false);
    m.get_component("P Pipe").add_message("left from before", 'W', 0.0f);
    m.run_steady();
    torvo_component& pipe = m.get_component("P Pipe");
    EXPECT_NEAR(pipe.get_property("Discharge 1").get_series().at(0), 0.13392, 0.0005);
    EXPECT_FLOAT_EQ(pipe.get_property("Head 2").get_series().at(0), 90.0f);
    EXPECT_FLOAT_EQ(m.get_node("N A").get_property("Head").get_series().at(0), 100.0f);
    EXPECT_EQ(m.get_time_steps().size(), 1u);
    // The run clears the messages it replaces.
    EXPECT_TRUE(pipe.get_all_messages().empty());
}

TEST(model_runs, a_case_the_solver_refuses_fails_with_its_messages_and_the_model_goes_on) {
    scratch_dir dir;
    case_builder b(dir.path("loose.tvi"));
    torvo_model m(two_reservoirs(b, true), bin, false);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.run_steady(); }), "Steady has encountered a terminating error");
    const auto types = m.get_component("P Loose").get_message_type();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], 'E');
    // The loose pipe removed, the same model runs.
    m.delete_component(m.get_component("P Loose"));
    m.run_steady();
    EXPECT_NEAR(m.get_component("P Pipe").get_property("Discharge 1").get_series().at(0), 0.13392, 0.0005);
}

// A changed global variable reaches the solver although is_modified() does
// not count it.
TEST(model_runs, a_changed_global_variable_is_saved_before_the_run) {
    scratch_dir dir;
    case_builder b(dir.path("g.tvi"));
    torvo_model m(two_reservoirs(b), bin, false);
    m.run_steady();
    const float earth = m.get_component("P Pipe").get_property("Discharge 1").get_series().at(0);
    m.get_property("Gravitational acceleration").set_scalar(9.81f / 4.0f);
    EXPECT_FALSE(m.is_modified());
    m.run_steady();
    const float lighter = m.get_component("P Pipe").get_property("Discharge 1").get_series().at(0);
    // Head loss goes with v^2 / g: a quarter of g, about half the flow.
    EXPECT_NEAR(lighter / earth, 0.5f, 0.03f);
}

TEST(model_runs, a_run_saves_only_what_differs_from_the_case_file) {
    using change = std::function<void(torvo_model&)>;
    struct run_case {
        const char* what;
        change edit;
        bool saves;
    };
    const std::vector<run_case> cases{
        {"nothing", [](torvo_model&) {}, false},
        {"a switch set to the value it has", [](torvo_model& m) { m.switch_cavitation(false); }, false},
        {"a switch changed", [](torvo_model& m) { m.switch_control(true); }, true},
        {"a global variable", [](torvo_model& m) { m.get_property("Density").set_scalar(1000.0f); }, true},
        {"a node input", [](torvo_model& m) { m.get_node("N B").get_property("Elevation").set_scalar(1.0f); }, true},
        {"a pipe input", [](torvo_model& m) { m.get_component("P Pipe").get_property("Roughness").set_scalar(2e-4f); },
         true},
        // A loose node saved first, so that its deletion is the only change.
        {"a node deleted",
         [](torvo_model& m) {
             torvo_node& loose = m.add_node("Hydraulic node", {5.0f, 5.0f}, "Loose");
             m.save_model_input();
             m.delete_node(loose);
             EXPECT_FALSE(m.is_modified());
         },
         true},
    };
    for (const run_case& c : cases) {
        scratch_dir dir;
        case_builder b(dir.path("s.tvi"));
        torvo_model m(two_reservoirs(b), bin, false);
        // The switches carry their flags from the opening on.
        ASSERT_TRUE(m.get_property("Cavitation").is_modified());
        c.edit(m);
        save_counter counter;
        m.run_steady();
        EXPECT_EQ(counter.saves, c.saves ? 1 : 0) << c.what;
        m.run_steady();
        EXPECT_EQ(counter.saves, c.saves ? 1 : 0) << c.what << ", run again";
    }
}

TEST(model_runs, a_failed_program_leaves_both_files_open_and_the_model_usable) {
    std::string error_lines;
    for (int i = 12; i <= 30; ++i) error_lines += "error line " + std::to_string(i) + "\n";
    const std::vector<std::pair<const char*, std::string>> failures{
        {"exit_code", "Process exit code: 3\n"},
        {"signal", "Process killed by signal: 9 (Killed)\n"},
        {"error_output", "Process exit code: 1\n...\n" + error_lines + "bytes: caf\u00e9 ?? end\n"}};
    for (const auto& [program, text] : failures) {
        scratch_dir dir;
        case_builder b(dir.path("f.tvi"));
        const std::string path = two_reservoirs(b);
        const float flow = [&] {
            torvo_model solved(path, bin, false);
            solved.run_steady();
            return solved.get_component("P Pipe").get_property("Discharge 1").get_series().at(0);
        }();
        torvo_model m(path, bin_with(dir, "steady.exe", fixtures + std::string(program) + "/steady.exe"), false);
        try {
            m.run_steady();
            ADD_FAILURE() << program << ": nothing thrown";
        } catch (const std::runtime_error&) {
            ADD_FAILURE() << program << ": a runtime_error, not the base type";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), text);
            EXPECT_NE(dynamic_cast<const torvo_run_error*>(&e), nullptr);
        }
        // The old output is there to read, and the case to save.
        m.reload_output();
        EXPECT_FLOAT_EQ(m.get_component("P Pipe").get_property("Discharge 1").get_series().at(0), flow) << program;
        m.get_property("Density").set_scalar(1000.0f);
        m.save_model_input();
        EXPECT_FLOAT_EQ(m.get_property("Density").get_scalar_float(), 1000.0f);
        // The save removed the output; the next failure reopens the case alone.
        EXPECT_THROW(m.run_steady(), torvo_run_error);
        EXPECT_FALSE(fs::exists(dir.path("f.tvo")));
        EXPECT_EQ(m.get_component("P Pipe").get_property("Roughness").get_scalar_float(), 1e-4f);
        m.save_model_input();
    }
}

// A program that ends well having written nothing (another version, a broken
// installation) fails the run, whichever program it stands for; the model
// goes on with the output the case had.
TEST(model_runs, a_program_that_writes_nothing_fails_the_run) {
    using run = std::function<void(torvo_model&)>;
    const run steady = [](torvo_model& m) { m.run_steady(); };
    const run transient = [](torvo_model& m) { m.run_unsteady(); };
    struct silent_case {
        const char* what;
        const char* program;
        bool edited;
        run start;
    };
    const std::vector<silent_case> cases{
        {"steady run", "steady.exe", false, steady},
        {"steady run after an edit", "steady.exe", true, steady},
        {"transient run after an edit, its steady run", "steady.exe", true, transient},
        {"transient run", "unsteady.exe", false, transient},
        {"transient run after an edit", "unsteady.exe", true, transient},
        {"resumed run", "unsteady.exe", false, [](torvo_model& m) { m.resume_unsteady_until(40.0f); }},
    };
    for (const silent_case& c : cases) {
        scratch_dir dir;
        const std::string path = sample_copy(dir);
        const std::string other = bin_with(dir, c.program, fixtures + "silent/steady.exe");
        torvo_model m(path, other, false);
        m.reload_output();
        ASSERT_EQ(m.get_time_steps().size(), 61u);
        if (c.edited) m.get_component("P Branch 1").get_property("Roughness").set_scalar(2e-4f);
        EXPECT_EQ(thrown_message<torvo_run_error>([&] { c.start(m); }),
                  other + c.program + " left no output of this run: " + dir.path("case.tvo"))
            << c.what;
        // An edit was saved, which removed the output: the real steady
        // program's output stands, or none.
        const bool steady_ran = c.edited && std::string(c.program) == "unsteady.exe";
        ASSERT_EQ(fs::exists(dir.path("case.tvo")), !c.edited || steady_ran) << c.what;
        if (fs::exists(dir.path("case.tvo"))) {
            m.reload_output();
            EXPECT_EQ(m.get_time_steps().size(), steady_ran ? 1u : 61u) << c.what;
        }
        m.get_property("Density").set_scalar(1000.0f);
        m.save_model_input();
    }
}

// An output written again in place, the same file with the same bytes, is an
// output of this run.
TEST(model_runs, an_output_written_in_place_is_one_of_this_run) {
    for (const char* program : {"steady.exe", "unsteady.exe"}) {
        scratch_dir dir;
        const std::string path = sample_copy(dir);
        const ino_t before = inode_of(dir.path("case.tvo"));
        torvo_model m(path, bin_with(dir, program, fixtures + "rewrite/steady.exe"), false);
        if (std::string(program) == "steady.exe") m.run_steady();
        else m.run_unsteady();
        EXPECT_EQ(inode_of(dir.path("case.tvo")), before) << program;
        EXPECT_EQ(m.get_time_steps().size(), 61u) << program;
    }
}

// A transient run whose time steps cannot be numbered is refused before any
// program starts or anything is written, naming what makes the count.
TEST(model_runs, a_transient_run_whose_steps_cannot_be_numbered_is_refused_at_once) {
    using edit = std::function<void(torvo_model&)>;
    auto set = [](const char* name, float value) {
        return [=](torvo_model& m) { m.get_property(name).set_scalar(value); };
    };
    const std::string most = " time steps, more than a run can number (2147483647)";
    struct refused_case {
        const char* what;
        edit change;
        float resume_until;  // 0: run_unsteady
        std::string text;
    };
    const std::vector<refused_case> cases{
        {"a long simulation time", set("Simulation time", 1e20f), 0.0f,
         "Simulation time 1e+20 over Time step 0.01 gives 1e+22" + most},
        {"a longer one", set("Simulation time", 1e30f), 0.0f, "Simulation time 1e+30 over Time step 0.01 gives 1e+32" + most},
        {"a short time step", set("Time step", 1e-9f), 0.0f, "Simulation time 30 over Time step 1e-09 gives 3e+10" + most},
        {"a time step of 0", set("Time step", 0.0f), 0.0f, "Time step must be greater than 0, not 0"},
        {"a negative time step", set("Time step", -0.5f), 0.0f, "Time step must be greater than 0, not -0.5"},
        {"an early start", set("Start time", -1e8f), 0.0f, "Start time -1e+08 over Time step 0.01 gives 1e+10" + most},
        {"a stretch resumed to a far end", [](torvo_model&) {}, 1e20f,
         "Simulation time 1e+20 over Time step 0.01 gives 1e+22" + most},
        {"a stretch resumed with a short time step", set("Time step", 1e-9f), 40.0f,
         "Start time 30 over Time step 1e-09 gives 3e+10" + most},
        // A run that ends before it starts has no step to run.
        {"a start after the simulation time", set("Start time", 40.0f), 0.0f,
         "Simulation time 30 lies before Start time 40"},
        {"a negative simulation time", set("Simulation time", -5.0f), 0.0f,
         "Simulation time -5 lies before Start time 0"},
        {"a stretch resumed to an end before it", [](torvo_model&) {}, 20.0f,
         "Simulation time 20 lies before Start time 30.01"},
    };
    for (const refused_case& c : cases) {
        scratch_dir dir;
        const std::string path = sample_copy(dir);
        torvo_model m(path, bin, false);
        c.change(m);
        const model_snapshot before = state_of(m);
        const std::string case_bytes = bytes_of(path), output_bytes = bytes_of(dir.path("case.tvo"));
        {
            save_counter counter;
            EXPECT_EQ(thrown_message<std::runtime_error>([&] {
                          if (c.resume_until > 0.0f) m.resume_unsteady_until(c.resume_until);
                          else m.run_unsteady();
                      }),
                      c.text)
                << c.what;
            EXPECT_EQ(counter.saves, 0) << c.what;
        }
        EXPECT_EQ(snapshot_difference(state_of(m), before), "") << c.what;
        EXPECT_TRUE(bytes_of(path) == case_bytes) << c.what;
        EXPECT_TRUE(bytes_of(dir.path("case.tvo")) == output_bytes) << c.what;
    }
}

// A time step at which a pipe would take more than a million elements is
// refused alike by both runs and the continuation, naming the pipe, before
// anything is saved or started: the steady run laid the pipe's results out
// by an element count the model did not hold, and failed on reading them.
// Set in memory or read from the case, the same.
TEST(model_runs, a_time_step_too_short_for_a_pipe_is_refused_alike_by_every_run) {
    const std::string refusal = "P Branch 1: Length 149.41397 at wave speed 1369.7994 and time step 1e-07 needs more "
                                "than 1000000 pipe elements";
    using run = std::function<void(torvo_model&)>;
    const std::vector<std::pair<const char*, run>> runs{
        {"steady", [](torvo_model& m) { m.run_steady(); }},
        {"transient", [](torvo_model& m) { m.run_unsteady(); }},
        {"continued", [](torvo_model& m) { m.resume_unsteady_until(40.0f); }},
    };
    for (const bool saved : {false, true}) {
        for (const auto& [what, start] : runs) {
            SCOPED_TRACE(std::string(what) + (saved ? ", read from the case" : ", set in memory"));
            scratch_dir dir;
            const std::string path = sample_copy(dir);
            torvo_model m(path, bin, false);
            m.get_property("Time step").set_scalar(1e-7f);
            if (saved) {
                m.save_model_input();
                m.reload_input();
            }
            const model_snapshot before = state_of(m);
            const std::string case_bytes = bytes_of(path), output_bytes = bytes_of(dir.path("case.tvo"));
            {
                save_counter counter;
                EXPECT_EQ(thrown_message<std::runtime_error>([&] { start(m); }), refusal);
                EXPECT_EQ(counter.saves, 0);
            }
            EXPECT_EQ(snapshot_difference(state_of(m), before), "");
            EXPECT_TRUE(bytes_of(path) == case_bytes);
            EXPECT_TRUE(bytes_of(dir.path("case.tvo")) == output_bytes);
            // A time step the pipes take runs again.
            m.get_property("Time step").set_scalar(0.01f);
            m.run_steady();
            EXPECT_EQ(m.get_time_steps().size(), 1u);
        }
    }
}

// A pipe asked before the one refused, its profile entered anew in memory,
// keeps the profile as the user left it: the calculation that asks evens
// out a profile's columns and writes its calculated ones.
TEST(model_runs, a_run_refused_for_its_time_step_leaves_an_edited_profile_as_it_was) {
    using run = std::function<void(torvo_model&)>;
    const std::vector<std::pair<const char*, run>> runs{
        {"steady", [](torvo_model& m) { m.run_steady(); }},
        {"transient", [](torvo_model& m) { m.run_unsteady(); }},
        {"continued", [](torvo_model& m) { m.resume_unsteady_until(40.0f); }},
    };
    for (const auto& [what, start] : runs) {
        SCOPED_TRACE(what);
        scratch_dir dir;
        torvo_model m(sample_copy(dir), bin, false);
        torvo_table& profile = m.get_component("P Branch 1").get_property("Profile").get_table();
        profile.set_float_column("X-diff", {0.0f, 100.0f, 40.0f});
        profile.set_float_column("Y-diff", {0.0f, 30.0f, 0.0f});
        profile.set_float_column("Z-diff", {30.0f, -14.0f, -4.0f});
        // Too short for the longer main pipes only.
        m.get_property("Time step").set_scalar(8e-7f);
        const model_snapshot before = state_of(m);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { start(m); }).rfind("P Main 3: Length 1000.0415", 0), 0u);
        EXPECT_EQ(snapshot_difference(state_of(m), before), "");
    }
}

// The solver programs and their version marker are found in any letter case,
// like the other files of a bin directory, given without its trailing slash.
TEST(model_runs, the_solver_programs_are_found_in_any_letter_case) {
    scratch_dir dir;
    const std::string other = dir.path("bin");
    fs::create_directories(other);
    const std::map<std::string, std::string> spelt = {
        {"steady.exe", "STEADY.EXE"}, {"unsteady.exe", "Unsteady.Exe"}, {"steady.exe.version", "Steady.Exe.VERSION"}};
    for (const auto& entry : fs::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        const auto renamed = spelt.find(name);
        fs::create_symlink(fs::absolute(entry.path()), other + "/" + (renamed == spelt.end() ? name : renamed->second));
    }
    case_builder b(dir.path("h.tvi"));
    torvo_model m(valve_case(b, 1.0f, false), other, false);
    EXPECT_EQ(m.get_torvobin(), other + "/");
    m.switch_to_transient_mode();
    m.run_unsteady();
    EXPECT_EQ(m.get_time_steps().size(), 51u);
    m.get_property("Density").set_scalar(998.0f);
    m.get_component("V Shut").set_position({1.0f, 2.0f});
    m.save_model_input();
    std::ifstream marker(bin + "steady.exe.version");
    std::string version;
    std::getline(marker, version);
    pelmo_file saved(m.get_case_path(), true);
    saved.open();
    EXPECT_EQ(torvo_case_cells::texts(saved, "TORVO", "Torvo_version", 1, 0)[0], version);
    saved.close();
}

// Each run stopped while its program runs: the program is gone, both files
// are open again on what they held, and the model goes on.
TEST(model_runs, a_stopped_program_is_gone_and_leaves_the_model_usable) {
    using run = std::function<void(torvo_model&, torvo_run_watch*)>;
    struct stop_case {
        const char* what;
        const char* program;
        run start;
    };
    const std::vector<stop_case> cases{
        {"steady", "steady.exe", [](torvo_model& m, torvo_run_watch* w) { m.run_steady(w); }},
        {"unsteady", "unsteady.exe", [](torvo_model& m, torvo_run_watch* w) { m.run_unsteady(w); }},
        {"resumed", "unsteady.exe", [](torvo_model& m, torvo_run_watch* w) { m.resume_unsteady_until(2.0f, w); }},
    };
    for (const stop_case& c : cases) {
        scratch_dir dir;
        case_builder b(dir.path("s.tvi"));
        const std::string path = valve_case(b, 1.0f);
        std::vector<float> head;
        {
            torvo_model solved(path, bin, false);
            solved.run_unsteady();
            head = solved.get_node("N Valve").get_property("Head").get_series();
        }
        torvo_model m(path, bin_with(dir, c.program, fixtures + "sleep/steady.exe"), false);
        test_watch watch = stop_once_started(path);
        EXPECT_THROW(c.start(m, &watch), torvo_run_stopped) << c.what;
        EXPECT_TRUE(process_is_gone(written_pid(path))) << c.what;
        m.reload_output();
        EXPECT_EQ(m.get_node("N Valve").get_property("Head").get_series(), head) << c.what;
        m.get_property("Density").set_scalar(1000.0f);
        m.save_model_input();
        EXPECT_FALSE(fs::exists(dir.path("s.tvo"))) << c.what;
    }
}

TEST(model_runs, transient_run_needs_transient_mode_and_runs_the_steady_state_first) {
    scratch_dir dir;
    case_builder b(dir.path("h.tvi"));
    torvo_model m(valve_case(b, 1.0f, false), bin, false);
    m.get_property("Density").set_scalar(998.0f);
    {
        save_counter counter;
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.run_unsteady(); }), "Model is not set to transient mode");
        EXPECT_EQ(counter.saves, 0);
    }
    m.switch_to_transient_mode();
    m.run_unsteady();
    const std::vector<float> times = m.get_time_steps();
    ASSERT_EQ(times.size(), 51u);
    EXPECT_NEAR(times.back(), 1.0f, 1e-5f);
    // The valve shuts from 0 to 0.5 s: the head at it rises, the flow stops.
    const auto head = m.get_node("N Valve").get_property("Head").get_series();
    const auto flow = m.get_component("V Shut").get_property("Discharge 1").get_series();
    EXPECT_GT(*std::max_element(head.begin(), head.end()), head.front() + 50.0f);
    EXPECT_GT(flow.front(), 0.05f);
    EXPECT_NEAR(flow.at(30), 0.0f, 1e-6f);
}

TEST(model_runs, transient_errors_name_the_item_and_its_message) {
    scratch_dir dir;
    case_builder b(dir.path("e.tvi"));
    torvo_model m(valve_case(b, 1.0f), bin, false);
    // The pipe's grid needs a wave speed.
    m.get_component("P Line").get_property("Specified wave speed").set_scalar(0.0f);
    const std::string text = thrown_message<std::runtime_error>([&] { m.run_unsteady(); });
    EXPECT_EQ(text, "Unsteady error in physical component: P Line: Specified wave speed must be greater than 0, not 0");
    std::vector<char> types = m.get_component("P Line").get_message_type();
    EXPECT_NE(std::find(types.begin(), types.end(), 'E'), types.end());
}

// A message a program leaves on an item does not name the item: whoever
// lists it adds the name, once.
TEST(model_runs, the_messages_of_a_run_of_the_sample_do_not_name_their_own_item) {
    scratch_dir dir;
    fs::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
    torvo_model m(dir.path("case.tvi"), bin, false);
    m.run_unsteady();
    std::vector<torvo_item*> items;
    for (torvo_component* c : m.get_all_components()) items.push_back(c);
    for (torvo_node* n : m.get_all_nodes()) items.push_back(n);
    std::size_t seen = 0;
    for (torvo_item* item : items) {
        const std::string name = item->get_complete_name_spec();
        for (const std::string& text : item->get_messages()) {
            ++seen;
            EXPECT_NE(text.rfind(name, 0), 0u) << name << ": " << text;
            EXPECT_EQ(text.find(name + ":"), std::string::npos) << name << ": " << text;
        }
    }
    EXPECT_GE(seen, 6u);
    EXPECT_EQ(m.get_component("MST Mixing tank").get_messages(),
              std::vector<std::string>{"The solver does not simulate a Multi species supplier tank; it is left out"});
}

// The run's error names the failing item once, before the item's message.
TEST(model_runs, a_runs_error_names_the_item_once) {
    struct failing_case {
        const char* what;
        std::function<void(torvo_model&)> change;
        std::string item, message;
    };
    const std::vector<failing_case> cases{
        {"an action table whose times fall",
         [](torvo_model& m) {
             torvo_component& valve = m.get_component("V Control valve");
             valve.set_use_action_table(true);
             torvo_table& table = valve.get_property("Action table").get_table();
             table.set_float_column("Time", {2.0f, 1.0f});
             table.set_float_column("Valve opening", {1.0f, 0.5f});
         },
         "V Control valve", "Action table is incomplete or its times fall"},
        // As an earlier build let a user store it.
        {"a choice the case file holds as a fraction",
         [](torvo_model& m) { m.get_component("P Main 3").get_property("Cross section").set_read_scalar(1.5f, false); },
         "P Main 3", "Cross section must be a choice from 1 to 2, not 1.5"},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string path = dir.path("case.tvi");
        fs::copy_file(bin + "sample.tvi", path);
        {
            torvo_model edit(path, bin, false);
            c.change(edit);
            edit.save_model_input();
        }
        torvo_model m(path, bin, false);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.run_unsteady(); }),
                  "Unsteady error in physical component: " + c.item + ": " + c.message);
        const std::vector<std::string> messages = m.get_component(c.item).get_messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.message), messages.end())
            << testing::PrintToString(messages);
    }
}

// Without the output file there is no steady result to start from, whatever
// the status says.
TEST(model_runs, a_missing_output_file_runs_the_steady_state_first) {
    scratch_dir dir;
    case_builder b(dir.path("m.tvi"));
    const std::string path = valve_case(b, 0.2f);
    {
        torvo_model first(path, bin, false);
        // A component the solver leaves out draws a warning from the steady run.
        first.add_component("Heat source", {0.0f, 0.0f}, "Warm");
        first.run_steady();
        ASSERT_EQ(first.get_component("HS Warm").get_message_type(), std::vector<char>{'W'});
    }
    // The status still tells of a steady result.
    fs::remove(dir.path("m.tvo"));
    torvo_model m(path, bin, false);
    m.run_unsteady();
    EXPECT_EQ(m.get_time_steps().size(), 11u);
    // The steady run made first left its messages, each once.
    EXPECT_EQ(m.get_component("HS Warm").get_message_type(), std::vector<char>{'W'});
}

TEST(model_runs, resuming_in_a_second_stretch_gives_the_series_of_one_run) {
    scratch_dir dir;
    case_builder whole_case(dir.path("whole.tvi"));
    torvo_model whole(valve_case(whole_case, 2.0f), bin, false);
    whole.run_unsteady();
    const std::vector<float> all_times = whole.get_time_steps();
    const auto all_head = whole.get_node("N Valve").get_property("Head").get_series();

    case_builder parts_case(dir.path("parts.tvi"));
    torvo_model parts(valve_case(parts_case, 1.0f), bin, false);
    parts.run_unsteady();
    std::vector<float> times = parts.get_time_steps();
    auto head = parts.get_node("N Valve").get_property("Head").get_series();
    const ino_t before = held_inode_of(parts.get_case_path());
    {
        save_counter counter;
        parts.resume_unsteady_until(2.0f);
        EXPECT_EQ(counter.saves, 0);
    }
    // Written through a copy that replaced the case file.
    EXPECT_NE(inode_of(parts.get_case_path()), before);
    EXPECT_FLOAT_EQ(parts.get_property("Start time").get_scalar_float(), 1.0f + 0.02f);
    EXPECT_FLOAT_EQ(parts.get_property("Simulation time").get_scalar_float(), 2.0f);
    EXPECT_FALSE(parts.get_property("Start time").is_modified());
    // Only the entries of the two variables change.
    EXPECT_EQ(stored_floats(parts, "End_time"), (std::vector<float>{1.0f, 1.0f, 1.0f, 2.0f}));
    EXPECT_EQ(stored_floats(parts, "Start_time"), (std::vector<float>{1.02f, 0.0f, 0.0f, 0.0f}));

    const std::vector<float> rest_times = parts.get_time_steps();
    const auto rest_head = parts.get_node("N Valve").get_property("Head").get_series();
    times.insert(times.end(), rest_times.begin(), rest_times.end());
    head.insert(head.end(), rest_head.begin(), rest_head.end());
    ASSERT_EQ(times.size(), all_times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_FLOAT_EQ(times[i], all_times[i]) << i;
        EXPECT_FLOAT_EQ(head[i], all_head[i]) << i;
    }
}

// A change saved before the resumed stretch makes the steady state new: the
// stretch starts from it, not from the state of the old case.
TEST(model_runs, a_change_before_resuming_starts_the_stretch_from_the_new_steady_state) {
    scratch_dir dir;
    case_builder b(dir.path("changed.tvi"));
    torvo_model m(valve_case(b, 1.0f), bin, false);
    m.run_unsteady();
    const float steady_head = m.get_node("N Valve").get_property("Head").get_series().at(0);
    const float last_head = m.get_node("N Valve").get_property("Head").get_series().back();
    ASSERT_GT(std::abs(last_head - steady_head), 1.0f);
    m.get_property("Density").set_scalar(1000.0f);
    m.resume_unsteady_until(2.0f);
    const auto head = m.get_node("N Valve").get_property("Head").get_series();
    EXPECT_FLOAT_EQ(m.get_time_steps().at(0), 1.02f);
    EXPECT_FLOAT_EQ(head.at(0), steady_head);
}

// A case whose name fills a directory entry runs as it saves: the run's side
// files take a shortened name beside it, and the stretch that continues a
// run finds the state the first one left there.
TEST(model_runs, a_case_whose_name_fills_a_directory_entry_runs_and_continues) {
    for (const std::size_t length : {245u, 246u, 255u}) {
        SCOPED_TRACE(length);
        scratch_dir dir;
        const std::string name = std::string(length - 4, 'n');
        case_builder b(dir.path(name + ".tvi"));
        torvo_model m(valve_case(b, 1.0f), bin, false);
        m.run_unsteady();
        m.resume_unsteady_until(2.0f);
        const auto messages = m.get_messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& text) {
            return text.find("Continued from the state where the previous run stopped") != std::string::npos;
        })) << testing::PrintToString(messages);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.dir())) left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        const std::string state = fs::path(run_side_file(m.get_case_path(), ".state")).filename().string();
        EXPECT_EQ(state.size() <= 255 && state.starts_with(name + ".tvo"), length < 246) << state;
        std::vector<std::string> expected{name + ".tvi", name + ".tvo", state};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
}

TEST(model_runs, reset_tvo_pointer_writes_the_refresh_interval_through_a_copy) {
    scratch_dir dir;
    case_builder b(dir.path("r.tvi"));
    torvo_model m(two_reservoirs(b), bin, false);
    const ino_t before = held_inode_of(m.get_case_path());
    m.reset_tvo_pointer();
    EXPECT_NE(inode_of(m.get_case_path()), before);
    EXPECT_FLOAT_EQ(m.get_property("Refresh interval").get_scalar_float(), -10.0f);
    EXPECT_FALSE(m.get_property("Refresh interval").is_modified());
    torvo_model reopened(m.get_case_path(), bin, false);
    EXPECT_FLOAT_EQ(reopened.get_property("Refresh interval").get_scalar_float(), -10.0f);
}

TEST(model_runs, clear_messages_leaves_those_of_signal_lines) {
    scratch_dir dir;
    case_builder b(dir.path("c.tvi"));
    torvo_model m(two_reservoirs(b), bin, false);
    m.get_component("P Pipe").add_message("pipe", 'W', 0.0f);
    m.get_node("N A").add_message("node", 'W', 0.0f);
    torvo_component& sensor = m.add_component("Sensor", {0.0f, 0.0f});
    torvo_component& pid = m.add_component("PID controller", {1.0f, 0.0f});
    torvo_item& line = m.connect(sensor, 1, pid, 1);
    sensor.add_message("sensor", 'I', 0.0f);
    line.add_message("line", 'I', 0.0f);
    m.clear_messages();
    EXPECT_TRUE(m.get_component("P Pipe").get_all_messages().empty());
    EXPECT_TRUE(m.get_node("N A").get_all_messages().empty());
    EXPECT_TRUE(sensor.get_all_messages().empty());
    EXPECT_EQ(line.get_all_messages().size(), 1u);
}

// The steady program on the unchanged case stopped (as Ctrl-C stops it),
// killed or crashing at seeded random moments of its run, on a generated
// mesh of about 2,100 links: when the run returns or raises, the last output
// is in place and the model and a new one serve what it served. A reader
// that looks all the while finds a whole output every time, one of those the
// runs left.
TEST(model_runs, a_steady_run_ended_at_any_moment_leaves_the_last_output) {
    scratch_dir dir;
    case_builder b(dir.path("net.tvi"));
    // 1,800 nodes and about 2,100 pipes and valves.
    b.add_generated_mesh(40, 45, 5);
    b.store_key_counter();
    const std::string path = b.finish(), output = dir.path("net.tvo");
    torvo_model m(path, bin, false);
    m.run_steady();
    const std::vector<std::uint32_t> expected = served(m);
    const pid_t tid = ::gettid();
    // The program's own time, from its start to its end.
    std::chrono::duration<double> program{};
    std::jthread timer([&] {
        const pid_t started = program_started_by(tid, "steady.exe");
        const auto from = std::chrono::steady_clock::now();
        while (started > 0 && fs::exists(fmt::format("/proc/{}", started)))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        program = std::chrono::steady_clock::now() - from;
    });
    m.run_steady();
    timer.join();

    std::set<std::size_t> whole{std::hash<std::string>()(bytes_of(output))};
    std::map<std::string, int> found;
    // Threads that end with the test, however it ends.
    std::jthread reader([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const std::string bytes = bytes_of(output);
            ++found[bytes.empty() ? "missing" : std::to_string(std::hash<std::string>()(bytes))];
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::mt19937 random(20261217);
    // Within the first 60% of the program's time, so that most endings come
    // before the program ends; a run that ended first is tried again.
    std::uniform_real_distribution<double> moment(0.0, 0.6 * program.count());
    // No core file of the crashes.
    struct no_core_files {
        rlimit kept{};
        no_core_files() {
            ::getrlimit(RLIMIT_CORE, &kept);
            const rlimit none{0, kept.rlim_max};
            ::setrlimit(RLIMIT_CORE, &none);
        }
        ~no_core_files() { ::setrlimit(RLIMIT_CORE, &kept); }
    } crashes_leave_no_core;
    // A stop is asked for as Ctrl-C asks: a signal ends the wait's poll and
    // the watch is asked at once, at any moment of the program.
    struct signal_that_interrupts {
        struct sigaction kept {};
        signal_that_interrupts() {
            // Other calls go on; a poll is never restarted.
            struct sigaction interrupt {};
            interrupt.sa_handler = [](int) {};
            interrupt.sa_flags = SA_RESTART;
            ::sigaction(SIGUSR1, &interrupt, &kept);
        }
        ~signal_that_interrupts() { ::sigaction(SIGUSR1, &kept, nullptr); }
    } stops_interrupt;
    // A crash is an abort (a failed check, an uncaught exception), which the
    // sanitizers, unlike a fault, leave to the system.
    for (const int ending : {0, SIGKILL, SIGABRT}) {
        int ended = 0;
        for (int i = 0; i < 2 || (ended == 0 && i < 8); ++i) {
            const auto after = std::chrono::duration<double>(moment(random));
            SCOPED_TRACE(fmt::format("ending {} after {:.3f} s of {:.3f} s", ending, after.count(), program.count()));
            std::atomic<bool> stop{false};
            std::jthread ender([&] {
                const pid_t started = program_started_by(tid, "steady.exe");
                std::this_thread::sleep_for(after);
                if (started <= 0) return;
                if (ending != 0) {
                    if (::kill(started, ending) == 0) ++ended;
                } else {
                    stop = true;
                    ::tgkill(::getpid(), tid, SIGUSR1);
                }
            });
            test_watch watch([&] { return stop.load(); });
            try {
                m.run_steady(&watch);
            } catch (const torvo_run_stopped&) {
                ++ended;
            } catch (const std::exception& e) {
                EXPECT_THAT(e.what(), testing::StartsWith("Process killed by signal: ")) << e.what();
            }
            ender.join();
            const std::string bytes = bytes_of(output);
            EXPECT_FALSE(bytes.empty());
            whole.insert(std::hash<std::string>()(bytes));
            std::vector<std::uint32_t> same, fresh;
            EXPECT_NO_THROW(same = served(m));
            EXPECT_EQ(same, expected);
            torvo_model other(path, bin, false);
            EXPECT_NO_THROW(fresh = served(other));
            EXPECT_EQ(fresh, expected);
        }
        EXPECT_GT(ended, 0) << "ending " << ending;
    }
    reader.request_stop();
    reader.join();
    EXPECT_EQ(found.count("missing"), 0u);
    for (const auto& [seen, times] : found)
        EXPECT_TRUE(seen == "missing" || whole.contains(std::stoull(seen))) << times;
}

// steady.exe as the runs start it: an argument vector, the installation's
// bin directory, its output read back through the case model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "case_builder.h"
#include "child_process.h"
#include "run_cases.h"
#include "torvo_model.h"
#include "torvo_solver_run.h"

extern char** environ;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

int run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program under a limit of the size of the files it writes (the signal
// of the limit ignored, as a full disk gives no signal); its error output
// goes to `errors`. The wait status.
int run_with_file_size_limit(const std::string& program, const std::string& case_path, rlim_t bytes,
                             const std::string& errors) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(120);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
        ::execl(program.c_str(), program.c_str(), case_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace

// A write that fails inside the data-file library (here a file-size limit,
// at points from the output's first writes to the save of the case) ends the
// program with its text and a failure code, never a crash at exit, and the
// case file stays as it was.
TEST(solver_programs, a_write_that_fails_ends_the_program_with_its_reason_not_a_crash) {
    for (const char* program : {"steady.exe", "unsteady.exe"}) {
        for (const rlim_t kilobytes : {4, 64, 150, 300}) {
            SCOPED_TRACE(std::string(program) + " limited to " + std::to_string(kilobytes) + " KB");
            scratch_dir dir;
            for (const char* name : {"sample.tvi", "sample.tvo"})
                std::filesystem::copy_file(bin + name, dir.path(name));
            const std::string case_before = bytes_of(dir.path("sample.tvi"));
            const int status = run_with_file_size_limit(bin + program, dir.path("sample.tvi"), kilobytes * 1024,
                                                        dir.path("errors.txt"));
            ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_NE(WEXITSTATUS(status), 0);
            EXPECT_LT(WEXITSTATUS(status), 120);
            EXPECT_THAT(bytes_of(dir.path("errors.txt")), testing::HasSubstr("File too large"));
            EXPECT_EQ(bytes_of(dir.path("sample.tvi")), case_before);
            // Nothing written half-way stays to hold its space; an output or
            // state written whole before the failure may. The output stays
            // until a new one takes its place.
            std::set<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path("")))
                left.insert(entry.path().filename().string());
            EXPECT_EQ(left.erase("sample.tvo"), 1u);
            left.erase("sample.tvo.state");
            EXPECT_EQ(left, (std::set<std::string>{"errors.txt", "sample.tvi"}));
        }
    }
}

// A transient whose output fails to be written part-way through the run
// (steps beyond the first write, under a file-size limit) ends with the
// text of that failure, and leaves neither the output written aside nor the
// case's old one.
TEST(solver_programs, unsteady_whose_output_fails_part_way_ends_with_its_reason) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    for (const char* name : {"sample.tvi", "sample.tvo"}) std::filesystem::copy_file(bin + name, dir.path(name));
    {
        torvo_model m(path, bin, false);
        m.get_property("Output increment").set_scalar(1.0f);
        m.get_property("Simulation time").set_scalar(30.0f);
        m.save_model_input();
    }
    const int status = run_with_file_size_limit(bin + "unsteady.exe", path, 2u << 20, dir.path("errors.txt"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_THAT(bytes_of(dir.path("errors.txt")), testing::HasSubstr("File too large"));
    EXPECT_THAT(bytes_of(dir.path("errors.txt")), testing::HasSubstr("OUTP_"));
    EXPECT_FALSE(std::filesystem::exists(dir.path("sample.tvo.new")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("sample.tvo")));
}

TEST(solver_programs, steady_writes_heads_flows_messages_and_status_that_the_model_reads) {
    scratch_dir dir;
    case_builder b(dir.path("two pipes.tvi"));  // a blank in the path
    const std::string path = two_reservoirs(b);
    ASSERT_EQ(run(bin + "steady.exe", {path, "\""}), 0);
    EXPECT_EQ(read_case_status(path, "Status_steady"), -1);
    EXPECT_NE(read_case_status(path, "Status_unsteady"), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".status-new"));

    torvo_model m(path, bin, false);
    m.reload_output();
    torvo_component& pipe = m.get_component("P Pipe");
    const float q1 = pipe.get_property("Discharge 1").get_series().at(0);
    EXPECT_NEAR(q1, 0.13392, 0.0005);  // Darcy-Weisbach with Colebrook-White, worked out by hand
    EXPECT_FLOAT_EQ(pipe.get_property("Discharge 2").get_series().at(0), q1);
    EXPECT_FLOAT_EQ(pipe.get_property("Head 1").get_series().at(0), 100.0f);
    EXPECT_FLOAT_EQ(pipe.get_property("Head 2").get_series().at(0), 90.0f);
    // Pressure over the node's elevation, from the case's globals.
    EXPECT_NEAR(pipe.get_property("Pressure 1").get_series().at(0), 101325.0 + 998.2 * 9.81 * 95.0, 5.0);
    EXPECT_FLOAT_EQ(m.get_node("N A").get_property("Head").get_series().at(0), 100.0f);
    EXPECT_FLOAT_EQ(m.get_component("RES High").get_property("Discharge 1").get_series().at(0), q1);
    EXPECT_FLOAT_EQ(m.get_component("RES Low").get_property("Discharge 1").get_series().at(0), -q1);
}

// A new steady state ends the transient run a later one could continue and
// replaces the last output; an output that is a link goes, not its target.
TEST(solver_programs, steady_removes_the_last_runs_state_and_output) {
    namespace fs = std::filesystem;
    scratch_dir dir;
    case_builder b(dir.path("again.tvi"));
    const std::string path = two_reservoirs(b);
    const std::string output = dir.path("again.tvo"), state = dir.path("again.tvo.state"),
                      target = dir.path("elsewhere.tvo");
    std::ofstream(state) << "the last transient run";
    std::ofstream(target) << "not this run's";
    fs::create_symlink(target, output);
    ASSERT_EQ(run(bin + "steady.exe", {path}), 0);
    EXPECT_FALSE(fs::exists(state));
    EXPECT_FALSE(fs::is_symlink(output));
    EXPECT_EQ(bytes_of(target), "not this run's");
    EXPECT_EQ(read_case_status(path, "Status_steady"), -1);
    torvo_model m(path, bin, false);
    m.reload_output();
    EXPECT_FLOAT_EQ(m.get_node("N A").get_property("Head").get_series().at(0), 100.0f);
}

TEST(solver_programs, steady_reports_errors_on_their_items_and_fails_the_status) {
    scratch_dir dir;
    case_builder b(dir.path("loose.tvi"));
    const std::string path = two_reservoirs(b, true);
    ASSERT_EQ(run(bin + "steady.exe", {path}), 0);
    EXPECT_NE(read_case_status(path, "Status_steady"), -1);
    EXPECT_EQ(read_case_status(path, "Status_unsteady"), 0);
    torvo_model m(path, bin, false);
    // Opening the case loads the steady messages.
    const auto types = m.get_component("P Loose").get_message_type();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0], 'E');
    // A run that found no steady state leaves its output the columns
    // alone: no value in them passes for a result.
    m.reload_output();
    for (const char* item : {"P Pipe", "RES High"}) {
        const auto series = m.get_component(item).get_property("Discharge 1").get_series();
        ASSERT_EQ(series.size(), 1u) << item;
        EXPECT_TRUE(std::isnan(series[0])) << item << ": " << series[0];
    }
}

TEST(solver_programs, steady_refuses_a_case_that_does_not_exist) {
    scratch_dir dir;
    const std::string path = dir.path("missing.tvi");
    EXPECT_NE(run(bin + "steady.exe", {path}), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir.path("missing.tvo")));
    EXPECT_EQ(run(bin + "steady.exe", {}), 2);
}

// The checks of a run are paid once: a second run on the same case trusts
// what the first checked (the definitions database, the case) and wrote
// (the case with its status), through the record of passed checks; a case
// changed in between is checked again. The output of the first run, which
// the second replaces in place, is never checked. The installation's checking program
// is a stand-in that notes each file and passes it to the real one.
TEST(solver_programs, steady_run_again_on_its_case_starts_no_check) {
    namespace fs = std::filesystem;
    scratch_dir dir;
    const std::string install = dir.path("bin");
    fs::create_directories(install);
    for (const char* name : {"steady.exe", "libtorvo.so", "libpelmo.so", "ZuzavEve.dat", "Component64.dll"})
        fs::copy_file(bin + name, install + "/" + name);
    const std::string checked = dir.path("checked.txt");
    {
        std::ofstream script(install + "/pelmo_check");
        script << "#!/bin/sh\necho \"$2\" >> '" << checked << "'\nexec '" << bin << "pelmo_check' \"$@\"\n";
    }
    fs::permissions(install + "/pelmo_check", fs::perms::owner_all);
    const std::string path = dir.path("sample.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    const char* kept = std::getenv("XDG_CACHE_HOME");
    const std::string kept_cache = kept ? kept : "";
    ::setenv("XDG_CACHE_HOME", dir.path("cache").c_str(), 1);
    // The files checked in one run, once each.
    auto checked_in_run = [&] {
        fs::remove(checked);
        EXPECT_EQ(run(install + "/steady.exe", {path}), 0);
        std::set<std::string> files;
        std::ifstream in(checked);
        for (std::string line; std::getline(in, line);) files.insert(line);
        return files;
    };
    EXPECT_EQ(checked_in_run(), (std::set<std::string>{install + "/ZuzavEve.dat", path}));
    EXPECT_EQ(checked_in_run(), std::set<std::string>{});
    EXPECT_EQ(read_case_status(path, "Status_steady"), -1);
    {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string bytes = bytes_of(path);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(checked_in_run(), std::set<std::string>{path});
    if (kept) ::setenv("XDG_CACHE_HOME", kept_cache.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
}

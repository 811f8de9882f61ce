// The process runner: arguments reach the program intact, its input and
// output go to /dev/null, no other descriptor of the caller's reaches it,
// every way a run can fail gives its text with the end of the program's
// error output, and a watch stops a program that does not end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "child_process.h"
#include "run_watch.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_run_process.h"

namespace {

const std::string fixtures = std::string(TORVO_TEST_BIN_DIR) + "../run_fixtures/";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RunProcess, HandsTheCasePathOverAsOneArgumentWithInputAndOutputOnDevNull) {
    scratch_dir scratch;
    // Blanks, quotes and shell characters stay part of the one argument.
    const std::string dir = scratch.path("a dir \"quoted\" $HOME; echo x");
    std::filesystem::create_directories(dir);
    const std::string case_path = dir + "/case 'one'.tvi";
    // A descriptor of the caller's, writable and not closed on exec, as the
    // data-file library leaves the case files it opens, stays with the caller.
    const int held = ::open(case_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    run_process(fixtures + "recording/steady.exe", case_path);
    ::close(held);
    // The error output goes to the runner, for the text of a failure.
    EXPECT_EQ(read_file(case_path + ".args"), "1\n" + case_path + "\nnull\nnull\nother\ninherited 0\n");
}

TEST(RunProcess, ReportsHowTheProgramFailed) {
    EXPECT_EQ(thrown_message<std::runtime_error>([] { run_process(fixtures + "exit_code/steady.exe", "x"); }),
              "Process exit code: 3\n");
    EXPECT_EQ(thrown_message<std::runtime_error>([] { run_process(fixtures + "signal/steady.exe", "x"); }),
              "Process killed by signal: 9 (Killed)\n");
    const std::string missing = fixtures + "none/steady.exe";
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { run_process(missing, "x"); }),
              "CreateProcess failed: 2 = No such file or directory\npath=" + missing);
}

// The last 20 lines of far more than a pipe holds, as valid UTF-8.
TEST(RunProcess, AFailureEndsWithTheLastLinesOfTheErrorOutput) {
    std::string lines;
    for (int i = 12; i <= 30; ++i) lines += "error line " + std::to_string(i) + "\n";
    test_watch guard = stop_after(std::chrono::seconds(10));
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { run_process(fixtures + "error_output/steady.exe", "x", &guard); }),
              "Process exit code: 1\n...\n" + lines + "bytes: caf\u00e9 ?? end\n");
}

// A program that does not end is killed and reaped when the watch asks for
// it, and when the watch throws; the wait is over either way.
TEST(RunProcess, AWatchStopsAProgramThatDoesNotEnd) {
    for (const bool throws : {false, true}) {
        scratch_dir scratch;
        const std::string case_path = scratch.path("case.tvi");
        test_watch watch([&] {
            if (written_pid(case_path) == 0) return false;
            if (throws) throw std::invalid_argument("asked to stop");
            return true;
        });
        const std::string executable = fixtures + "sleep/steady.exe";
        if (throws)
            EXPECT_EQ(thrown_message<std::invalid_argument>([&] { run_process(executable, case_path, &watch); }),
                      "asked to stop");
        else
            EXPECT_THROW(run_process(executable, case_path, &watch), torvo_run_stopped);
        EXPECT_TRUE(process_is_gone(written_pid(case_path))) << throws;
        EXPECT_EQ(watch.begins, 1);
        EXPECT_EQ(watch.ends, 1);
    }
}

// The watch is asked while the program runs and once more when it fails; a
// stop asked for then makes the failure a stop.
TEST(RunProcess, AWatchIsAskedOnceMoreWhenTheProgramFails) {
    test_watch quiet([&] { return false; });
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { run_process(fixtures + "exit_code/steady.exe", "x", &quiet); }),
              "Process exit code: 3\n");
    EXPECT_GE(quiet.questions, 1);
    test_watch stopping([] { return true; });
    EXPECT_THROW(run_process(fixtures + "signal/steady.exe", "x", &stopping), torvo_run_stopped);
}

// A process the program started may hold its error output open after the
// program ended: the wait ends with the program.
TEST(RunProcess, TheWaitEndsWithTheProgramNotWithItsErrorOutput) {
    scratch_dir scratch;
    const std::string case_path = scratch.path("case.tvi");
    // Ten seconds, well before the process left behind ends.
    test_watch guard = stop_after(std::chrono::seconds(10));
    run_process(fixtures + "leave_behind/steady.exe", case_path, &guard);
    const pid_t left = written_pid(case_path);
    ASSERT_GT(left, 0);
    ::kill(left, SIGKILL);
}

// A caller killed while it waits takes its program with it: a program left
// running would go on writing a case that others meanwhile open and save.
TEST(RunProcess, AProgramEndsWithTheCallerThatWaitsForIt) {
    scratch_dir scratch;
    const std::string case_path = scratch.path("case.tvi");
    const pid_t checker = start_child([&] {
        // The program, orphaned, becomes this process's child.
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 10;
        const pid_t caller = start_child([&] {
            run_process(fixtures + "sleep/steady.exe", case_path);
            return 0;
        });
        while (written_pid(case_path) == 0)
            if (::waitpid(caller, nullptr, WNOHANG) != 0) return 11;
        const pid_t program = written_pid(case_path);
        ::kill(caller, SIGKILL);
        exit_code_of(caller);
        // Killed as its caller died, not when the fixture's sleep is over.
        for (int tries = 0; tries < 1000; ++tries) {
            int status = 0;
            if (::waitpid(program, &status, WNOHANG) == program)
                return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 12;
            ::usleep(10000);
        }
        ::kill(program, SIGKILL);
        exit_code_of(program);
        return 13;
    });
    EXPECT_EQ(exit_code_of(checker), 0);
}

TEST(RunProcess, RefusesAFileThatIsNoProgram) {
    scratch_dir scratch;
    const std::string text_file = scratch.path("steady.exe");
    std::ofstream(text_file) << "not a program\n";
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { run_process(text_file, "x"); }),
              "CreateProcess failed: 13 = Permission denied\npath=" + text_file);
}

}  // namespace

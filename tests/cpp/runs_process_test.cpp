// The process runner: arguments reach the program intact, its streams go to
// /dev/null, and every way a run can fail gives its text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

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

TEST(RunProcess, HandsTheCasePathOverAsOneArgumentWithStreamsOnDevNull) {
    scratch_dir scratch;
    // Blanks, quotes and shell characters stay part of the one argument.
    const std::string dir = scratch.path("a dir \"quoted\" $HOME; echo x");
    std::filesystem::create_directories(dir);
    const std::string case_path = dir + "/case 'one'.tvi";
    run_process(fixtures + "recording/steady.exe", case_path);
    EXPECT_EQ(read_file(case_path + ".args"), "1\n" + case_path + "\nnull\nnull\nnull\n");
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

TEST(RunProcess, RefusesAFileThatIsNoProgram) {
    scratch_dir scratch;
    const std::string text_file = scratch.path("steady.exe");
    std::ofstream(text_file) << "not a program\n";
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { run_process(text_file, "x"); }),
              "CreateProcess failed: 13 = Permission denied\npath=" + text_file);
}

}  // namespace

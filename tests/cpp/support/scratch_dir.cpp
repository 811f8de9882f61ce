/*
 * Creates a fresh temporary directory for each test and removes it when the object is destroyed.
 * The name joins the suite and test names with the process id.
 */
#include "scratch_dir.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = test ? fmt::format("{}.{}", test->test_suite_name(), test->name()) : "torvo";
    std::string safe = name;
    // Slashes and spaces become underscores, so the name stays a single path part.
    std::replace_if(safe.begin(), safe.end(), [](char c) { return c == '/' || c == ' '; }, '_');
    dir_ = (fs::temp_directory_path() / fmt::format("torvo_{}_{}", safe, ::getpid())).string();
    // Anything left under this name from an earlier run is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

scratch_dir::~scratch_dir() {
    std::error_code ignored;
    // Failures are ignored, so the destructor never throws.
    fs::remove_all(dir_, ignored);
}

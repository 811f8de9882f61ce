// The save's copy-and-rename and the data-file library's check of a file's
// structure: what the save made from a file that passed is not checked again,
// here or in a later process; a file changed behind the save is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pelmo.h"
#include "pelmo_file.h"
#include "torvo_atomic_write.h"

namespace fs = std::filesystem;

namespace {

int checks_so_far() {
    int checks = 0;
    EXPECT_EQ(pelmo_get_structure_checks(&checks), 0);
    return checks;
}

// The checks that `work` starts.
int checks_of(const std::function<void()>& work) {
    const int before = checks_so_far();
    work();
    return checks_so_far() - before;
}

void open_and_close(const std::string& path) {
    pelmo_file file(path, true);
    file.open('r');
    file.close();
}

// What opening the file in a child process (which knows what this one
// knows) gives: the checks started, 10 more when the structure check
// refused it; a crash gives 100 and more.
int checks_in_child(const std::string& path) {
    return exit_code_of(start_child([&] {
        int refused = 0;
        const int checks = checks_of([&] {
            try {
                open_and_close(path);
            } catch (const std::exception& e) {
                refused = std::string(e.what()).find("is damaged: reading its structure") != std::string::npos ? 10 : 20;
            }
        });
        return checks + refused;
    }));
}

void write_status(pelmo_file& file) {
    file.write_int_elements("STATUS", "Status_steady", pelmo_file::single_elem_uindex, std::array{1});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sample case with one byte changed so that reading its structure
// crashes HDF5 (see the library's own tests).
std::string crashing_sample() {
    std::string bytes = bytes_of(std::string(TORVO_TEST_BIN_DIR) + "sample.tvi");
    EXPECT_EQ(static_cast<unsigned char>(bytes.at(6975)), 0xffu) << "the sample's layout moved: find the byte again";
    bytes.at(6975) = static_cast<char>(0xbf);
    return bytes;
}

class atomic_write_check : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "atomic_write_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        if (const char* cache = std::getenv("XDG_CACHE_HOME")) kept_cache = cache;
        ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    }
    void TearDown() override {
        pelmo_set_structure_check(1, nullptr, 0);
        if (kept_cache) ::setenv("XDG_CACHE_HOME", kept_cache->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(dir);
    }
    // A copy of the sample case that no process checked yet.
    std::string fresh_case(const std::string& name) {
        const std::string path = dir + "/" + name + ".tvi";
        fs::copy_file(std::string(TORVO_TEST_BIN_DIR) + "sample.tvi", path);
        return path;
    }
    // The save's copy beside the case, while the save runs.
    std::string saving_copy(const std::string& path) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with("." + fs::path(path).filename().string() + ".saving-"))
                return entry.path().string();
        ADD_FAILURE() << "no copy beside " << path;
        return "";
    }

    std::string dir;
    std::optional<std::string> kept_cache;
};

TEST_F(atomic_write_check, the_save_checks_neither_its_copy_nor_the_file_it_put_in_place) {
    const std::string path = fresh_case("case");
    // In a process of its own, so that the next one knows only what the
    // record tells it.
    const int saving = exit_code_of(start_child([&] {
        int wrong = checks_of([&] { open_and_close(path); }) == 1 ? 0 : 1;
        for (int save = 0; save < 2; ++save) {
            if (checks_of([&] { write_case_file_atomically(path, path, write_status); }) != 0) wrong |= 2;
            if (checks_of([&] { open_and_close(path); }) != 0) wrong |= 4;
        }
        return wrong;
    }));
    EXPECT_EQ(saving, 0) << "1: the first open, 2: a save, 4: an open after a save checked";
    EXPECT_EQ(checks_in_child(path), 0);
}

// Each case changes a file behind the save at one step; the checks of the
// save and of the open after it, and whether that open fails.
TEST_F(atomic_write_check, a_file_changed_behind_the_save_is_checked) {
    // Its own bytes written again: another modification time, nothing else.
    auto rewrite = [](const std::string& path) { write_bytes(path, bytes_of(path)); };
    struct change_case {
        std::string name;
        std::function<void(const std::string& path)> before_save;
        std::function<void(const std::string& path)> before_replace;
        std::function<void(const std::string& path)> after_save;
        int save_checks;
        int open_checks;
        bool refused;
    };
    auto nothing = [](const std::string&) {};
    const std::vector<change_case> cases = {
        // The source rewritten in place after its check: the copy is checked,
        // and the file the save wrote from it is sound.
        {"source_changed", rewrite, nothing, nothing, 1, 0, false},
        {"copy_changed", nothing,
         [&](const std::string& path) { write_bytes(saving_copy(path), crashing_sample()); }, nothing, 0, 1, true},
        {"written_file_changed", nothing, nothing, rewrite, 0, 1, false},
        // Saved while the check was off: what it wrote vouches for nothing.
        {"check_off", [](const std::string&) { pelmo_set_structure_check(0, nullptr, 0); }, nothing,
         [](const std::string&) { pelmo_set_structure_check(1, nullptr, 0); }, 0, 1, false},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fresh_case(c.name);
        ASSERT_EQ(checks_of([&] { open_and_close(path); }), 1);
        c.before_save(path);
        EXPECT_EQ(checks_of([&] {
                      write_case_file_atomically(path, path, write_status, [&] { c.before_replace(path); });
                  }),
                  c.save_checks);
        c.after_save(path);
        // In a child, so that a crash fails the case rather than ending the test.
        EXPECT_EQ(checks_in_child(path), c.open_checks + (c.refused ? 10 : 0));
    }
}

int status_of(const std::string& path, const char* element) {
    pelmo_file file(path, true);
    file.open('r');
    std::vector<int> value(1, 0);
    file.get_int_element("STATUS", element, pelmo_file::single_elem_uindex, value);
    file.close();
    return value.at(0);
}

void write_unsteady_status(pelmo_file& file) {
    file.write_int_elements("STATUS", "Status_unsteady", pelmo_file::single_elem_uindex, std::array{5});
}

bool has_copy_beside(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".saving-") != std::string::npos) return true;
    return false;
}

// The copy made ahead writes what the ordinary write writes, checks nothing
// of what passed, and leaves no copy behind, written or dropped.
TEST_F(atomic_write_check, the_copy_made_ahead_writes_as_the_ordinary_write) {
    const std::string ordinary = fresh_case("ordinary");
    const std::string ahead = fresh_case("ahead");
    const std::string dropped = fresh_case("dropped");
    for (const std::string& path : {ordinary, ahead, dropped}) ASSERT_EQ(checks_of([&] { open_and_close(path); }), 1);
    write_case_file_atomically(ordinary, ordinary, write_status);
    EXPECT_EQ(checks_of([&] {
                  torvo_case_copy_ahead copy(ahead);
                  copy.write(write_status);
              }),
              0);
    EXPECT_EQ(bytes_of(ahead), bytes_of(ordinary));
    EXPECT_EQ(status_of(ahead, "Status_steady"), 1);
    EXPECT_EQ(checks_in_child(ahead), 0);
    const std::string before = bytes_of(dropped);
    { torvo_case_copy_ahead copy(dropped); }
    EXPECT_EQ(bytes_of(dropped), before);
    EXPECT_FALSE(has_copy_beside(dir));
}

// A file changed after the copy began, replaced or rewritten in place, is
// copied again: the change is kept.
TEST_F(atomic_write_check, the_copy_made_ahead_keeps_a_change_made_after_it_began) {
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> changes = {
        {"replaced", [](const std::string& path) { write_case_file_atomically(path, path, write_unsteady_status); }},
        {"rewritten",
         [this](const std::string& path) {
             const std::string other = fresh_case("other");
             write_case_file_atomically(other, other, write_unsteady_status);
             write_bytes(path, bytes_of(other));
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        const std::string path = fresh_case(name);
        ASSERT_NE(status_of(path, "Status_unsteady"), 5);
        torvo_case_copy_ahead copy(path);
        change(path);
        copy.write(write_status);
        EXPECT_EQ(status_of(path, "Status_unsteady"), 5);
        EXPECT_EQ(status_of(path, "Status_steady"), 1);
    }
    EXPECT_FALSE(has_copy_beside(dir));
}

// The copy stays open while the run goes on and starts other programs, the
// checks among them: they do not inherit it.
TEST_F(atomic_write_check, the_copy_made_ahead_is_not_inherited) {
    const std::string path = fresh_case("inherited");
    torvo_case_copy_ahead copy(path);
    int copies = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.filename().string().find(".saving-") == std::string::npos) continue;
        ++copies;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
    EXPECT_EQ(copies, 1);
    copy.write(write_status);
    EXPECT_EQ(status_of(path, "Status_steady"), 1);
}

}  // namespace

namespace {

// Whether this process holds a descriptor of the file that was at `path`
// (removed or replaced since, so that only a descriptor names it).
bool held_open(const std::string& path) {
    const std::string gone = fs::absolute(path).string() + " (deleted)";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string() == gone) return true;
    }
    return false;
}

// The release runs on a thread of its own: it is waited for, a while at most.
bool let_go(const std::string& path) {
    for (int i = 0; i < 500 && held_open(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !held_open(path);
}

TEST(deferred_release, holds_the_file_while_it_lives_and_lets_go_after) {
    const std::string dir = ::testing::TempDir();
    const std::string path = (fs::path(dir) / "deferred_release_case.tvi").string();
    std::ofstream(path) << "bytes";
    {
        const torvo_deferred_release release(path);
        fs::remove(path);
        EXPECT_TRUE(held_open(path));
    }
    EXPECT_TRUE(let_go(path));
    // Nothing to hold: nothing happens.
    EXPECT_NO_THROW(torvo_deferred_release{path});
}

}  // namespace

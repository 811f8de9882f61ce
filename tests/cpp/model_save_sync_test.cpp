// The order in which a save makes its new case file durable: the new file is
// synced after its last change and before it is renamed over the case, and
// the folder after. This program puts its own fsync, fdatasync, close and
// rename in front of the C library's (the library, HDF5 and libstdc++ reach
// them through this executable), and records every call while a test asks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// The calls made while recording, as "sync <path>", "close <path>" and
// "rename <from> <to>".
std::vector<std::string>* journal = nullptr;

template <typename F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string path_of_descriptor(int fd) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length < 0 ? "?" : std::string(target, static_cast<std::size_t>(length));
}

void record_sync(int fd) {
    if (journal != nullptr) journal->push_back("sync " + path_of_descriptor(fd));
}

// The absolute form of a path as the calls give it, its folder resolved.
std::string absolute(const std::string& path) {
    const fs::path p = fs::absolute(path);
    return (fs::canonical(p.parent_path()) / p.filename()).string();
}

}  // namespace

extern "C" int fsync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fsync");
    record_sync(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next_definition<int (*)(int)>("fdatasync");
    record_sync(fd);
    return real(fd);
}

extern "C" int close(int fd) {
    static const auto real = next_definition<int (*)(int)>("close");
    if (journal != nullptr) journal->push_back("close " + path_of_descriptor(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
    if (journal != nullptr) journal->push_back("rename " + absolute(from) + " " + absolute(to));
    return real(from, to);
}

TEST(model_save_sync, the_new_file_is_synced_before_it_replaces_the_case_and_the_folder_after) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    torvo_model model(path, bin, false);
    model.get_property("Density").set_scalar(1020.0f);
    std::vector<std::string> calls;
    journal = &calls;
    model.save_model_input();
    journal = nullptr;

    const std::string case_path = absolute(path);
    const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.starts_with("rename ") && call.ends_with(" " + case_path);
    });
    ASSERT_NE(rename, calls.end()) << testing::PrintToString(calls);
    const std::string copy = rename->substr(7, rename->size() - 7 - case_path.size() - 1);
    EXPECT_TRUE(fs::path(copy).filename().string().starts_with(".case.tvi.saving-")) << copy;
    // The copy is synced before the rename, and nothing closes a descriptor
    // of it in between but the one synced: every change was made before.
    const auto synced = std::find(std::make_reverse_iterator(rename), calls.rend(), "sync " + copy);
    ASSERT_NE(synced, calls.rend()) << testing::PrintToString(calls);
    EXPECT_LE(std::count(synced.base(), rename, "close " + copy), 1) << testing::PrintToString(calls);
    EXPECT_GE(std::count(calls.begin(), synced.base(), "close " + copy), 1) << testing::PrintToString(calls);
    EXPECT_NE(std::find(rename, calls.end(), "sync " + fs::canonical(dir.dir()).string()), calls.end())
        << testing::PrintToString(calls);
}

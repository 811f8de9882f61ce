// A save whose writes fail inside the data-file library because the file
// cannot grow (a file-size limit here; a full disk fails the same writes):
// the save is refused with the system's reason and the case's name, the case stays as it was, a
// later save works, and the process still ends cleanly, HDF5's exit included.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "scratch_dir.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// The leak checker of sanitized builds, when there is one.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What the child tells by its exit status.
enum child_result { sound = 0, saved_past_the_limit = 11, other_reason = 12, no_second_save = 13, failed = 14 };

}  // namespace

TEST(model_write_failure, a_save_that_cannot_grow_its_file_is_refused_and_the_process_ends_cleanly) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    const std::string before = bytes_of(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int result = failed;
        try {
            torvo_model m(path, bin, false);
            for (int i = 0; i < 200; ++i) m.add_component("Pipe", {static_cast<float>(i), 0.0f});
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{0, RLIM_INFINITY};
            // The copy of the case fails, then its growth in the data-file library.
            for (const std::size_t size : {before.size() / 2, before.size() + 4096}) {
                limit.rlim_cur = static_cast<rlim_t>(size);
                ::setrlimit(RLIMIT_FSIZE, &limit);
                // HDF5 1.10 loses a block of a file whose close failed: not ours to count.
                if (__lsan_disable) __lsan_disable();
                try {
                    m.save_model_input();
                    result = saved_past_the_limit;
                } catch (const std::runtime_error& e) {
                    // The failure names the case, not the hidden copy that is gone.
                    const std::string text = e.what();
                    result = text.find("File too large") == std::string::npos || text.find(path) == std::string::npos ||
                                     text.find(".saving-") != std::string::npos
                                 ? other_reason
                                 : sound;
                }
                if (__lsan_enable) __lsan_enable();
                if (result == sound && bytes_of(path) != before) result = failed;
                if (result != sound) break;
            }
            limit.rlim_cur = RLIM_INFINITY;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            if (result == sound) {
                result = no_second_save;
                m.save_model_input();
                if (torvo_model(path, bin, false).get_all_pipes().size() == m.get_all_pipes().size()) result = sound;
            }
        } catch (...) {
        }
        // The exit handlers run, HDF5's among them.
        std::exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the process died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), sound);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 1) << "a copy was left";
}

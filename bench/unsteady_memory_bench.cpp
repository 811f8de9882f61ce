// Peak memory of unsteady.exe against the number of output steps: copies of
// the sample case run for 30 s and for 300 s of simulation time with output
// at every step, each as a process of its own; "peak_kb" is its largest
// resident set. A run that writes its output as it goes holds about the
// same at either length: "ratio" beside its limit.
//
// `unsteady_memory_bench --keep DIR` leaves the two cases and their output
// in DIR.
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "torvo_model.h"

extern char** environ;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double ratio_limit = 1.3;

// A copy of the sample that runs `seconds` with output at every step.
void prepare(const std::string& path, float seconds) {
    std::filesystem::copy_file(bin + "sample.tvi", path, std::filesystem::copy_options::overwrite_existing);
    torvo_model m(path, bin, false);
    m.get_property("Output increment").set_scalar(1.0f);
    m.get_property("Simulation time").set_scalar(seconds);
    m.save_model_input();
}

// The program's peak resident set in kilobytes.
long peak_kb_of_run(const std::string& program, const std::string& argument) {
    std::string p = program, a = argument;
    char* argv[] = {p.data(), a.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " failed on " + argument);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    const bool keep = argc == 3 && std::string(argv[1]) == "--keep";
    if (keep) {
        dir = argv[2];
        std::filesystem::create_directories(dir);
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "torvo_unsteady_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
        dir = pattern;
    }
    long peak[2] = {};
    const int seconds[2] = {30, 300};
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir + "/sample_" + std::to_string(seconds[i]) + ".tvi";
        prepare(path, static_cast<float>(seconds[i]));
        peak[i] = peak_kb_of_run(bin + "unsteady.exe", path);
    }
    if (!keep) std::filesystem::remove_all(dir);
    std::printf("unsteady_memory t=30 peak_kb=%ld t=300 peak_kb=%ld ratio=%.2f limit=%.1f\n", peak[0], peak[1],
                static_cast<double>(peak[1]) / static_cast<double>(peak[0]), ratio_limit);
    return 0;
}

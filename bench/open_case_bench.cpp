// Opening generated cases of 1,000 to 500,000 pipes with their nodes and a
// proportional control side.
//
// open_case: each measurement is a fresh process (this program started again
// in a child mode), so first-touch page faults and the allocator's growth are
// counted, not only warm repeats. Every round runs the raw read of the same
// file and the opening one after the other with the same (warm) page cache;
// the figures are the medians over the rounds. The raw read reads every
// dataset of the file whole through HDF5; peak memory is the child's maximum
// resident set.
//
// The opening includes the data-file library's checks of the files'
// structure in child processes (its program reads the structure before the
// library trusts a file): of the definitions database, the case and its
// output, started together as the opening begins. Their cost is the time the
// opening spends starting and waiting for them, held against the opening
// time at 50,000 pipes; beside it, the opening without the checks, and the
// time each check takes alone (opens of the file through the library with
// the check less without).
//
// open_case_warm: repeated opens inside this process, with the C++ heap the
// opening peaks at and holds.
//
// `open_case_bench --write-case PIPES PATH` writes a generated case and exits
// (the Python iteration benchmark takes its case from there).
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "pelmo.h"
#include "torvo_model.h"

extern char** environ;

namespace fs = std::filesystem;

#include "heap_counter.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double megabyte = 1024.0 * 1024.0;
constexpr int rounds = 5;
// Limits the figures are held against.
constexpr double ratio_limit = 8.0;
constexpr double peak_limit_mb_at_50k = 400.0;
constexpr double scaling_limit = 1.5;
constexpr double check_limit_percent_at_50k = 5.0;

std::string self_path;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double max_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void write_case(int pipes, const std::string& path) {
    case_builder b(path, bin);
    b.add_generated_network(pipes);
    b.store_key_counter();
    b.finish();
}

// The generated cases, written once per run into a directory of their own.
class generated_cases {
public:
    ~generated_cases() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    const std::string& of(int pipes) {
        auto it = paths_.find(pipes);
        if (it != paths_.end()) return it->second;
        if (dir_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "torvo_open_case_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
            dir_ = pattern;
        }
        const std::string path = dir_ + "/pipes_" + std::to_string(pipes) + ".tvi";
        write_case(pipes, path);
        return paths_[pipes] = path;
    }

private:
    std::string dir_;
    std::map<int, std::string> paths_;
};

generated_cases cases;

// ---- child modes: one measurement, printed as "<seconds> <peak MB>"

herr_t read_dataset(hid_t group, const char* name, const H5L_info_t*, void* total) {
    H5O_info_t info{};
    if (H5Oget_info_by_name2(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return -1;
    if (info.type == H5O_TYPE_GROUP) {
        hid_t sub = H5Gopen2(group, name, H5P_DEFAULT);
        const herr_t status = H5Literate(sub, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, read_dataset, total);
        H5Gclose(sub);
        return status;
    }
    if (info.type != H5O_TYPE_DATASET) return 0;
    hid_t set = H5Dopen2(group, name, H5P_DEFAULT);
    hid_t type = H5Dget_type(set);
    hid_t space = H5Dget_space(set);
    const std::size_t bytes = H5Tget_size(type) * static_cast<std::size_t>(H5Sget_simple_extent_npoints(space));
    std::vector<char> buffer(bytes);
    const herr_t status = bytes == 0 ? 0 : H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
    *static_cast<std::size_t*>(total) += bytes;
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(set);
    return status;
}

int child_raw_read(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 1;
    std::size_t total = 0;
    const herr_t status = H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, read_dataset, &total);
    H5Fclose(file);
    if (status < 0 || total == 0) return 1;
    std::printf("%.6f %.3f\n", seconds_since(start), max_rss_mb());
    return 0;
}

// Opens and closes the files an opening checks through the data-file
// library, warm, without the check and then with it (the first check of a
// file in a process: one that passed is not checked again); prints the
// differences of the definitions database and of the case.
int child_check(const std::string& path) {
    double cost[2] = {};
    int at = 0;
    for (const std::string& file : {bin + "ZuzavEve.dat", path}) {
        double took[2] = {};
        for (int n = 0; n < 3; ++n) {
            const bool checked = n == 2;
            if (pelmo_set_structure_check(checked, nullptr, 0) != 0) return 1;
            const auto start = std::chrono::steady_clock::now();
            int handle = 0;
            if (Crepel(&handle, file.c_str(), file.c_str(), ' ', 'r') != 0 || Clspel(&handle) != 0) return 1;
            if (n > 0) took[n - 1] = seconds_since(start);
        }
        cost[at++] = took[1] - took[0];
    }
    std::printf("%.6f %.6f\n", cost[0], cost[1]);
    return 0;
}

int child_open(const std::string& path, bool checked) {
    if (pelmo_set_structure_check(checked, nullptr, 0) != 0) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto model = std::make_unique<torvo_model>(path, bin, false);
    const double seconds = seconds_since(start);
    double checking = 0;
    if (pelmo_get_structure_check_seconds(&checking) != 0) return 1;
    std::printf("%.6f %.3f %.6f\n", seconds, max_rss_mb(), checking);
    std::fflush(stdout);
    // The case is let go with the process.
    (void)model.release();
    return 0;
}

struct measurement {
    double seconds = 0;
    double peak_mb = 0;
    double checking = 0;
};

measurement run_child(const char* mode, const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv{self_path.data(), const_cast<char*>(mode), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the measuring child");
    }
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    measurement m;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf", &m.seconds, &m.peak_mb, &m.checking) < 2)
        throw std::runtime_error(std::string("the measuring child failed: ") + mode + " " + path);
    return m;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

struct figures {
    double open_ms = 0;
    double raw_ms = 0;
    double peak_mb = 0;
    double check_ms = 0;
    double unchecked_ms = 0;
    double check_definitions_ms = 0;
    double check_case_ms = 0;
};
std::map<int, figures> measured;

void open_case(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string& path = cases.of(pipes);
    // Brings the file into the page cache for both sides alike.
    run_child("--child-raw-read", path);
    std::vector<double> open_s, raw_s, peak, checking_s, unchecked_s;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            raw_s.push_back(run_child("--child-raw-read", path).seconds);
            const measurement m = run_child("--child-open", path);
            open_s.push_back(m.seconds);
            peak.push_back(m.peak_mb);
            checking_s.push_back(m.checking);
            unchecked_s.push_back(run_child("--child-open-unchecked", path).seconds);
        }
    }
    // The check's child prints the costs of the definitions database and of the case.
    std::vector<double> definitions_s, case_s;
    for (int r = 0; r < rounds; ++r) {
        const measurement m = run_child("--child-check", path);
        definitions_s.push_back(m.seconds);
        case_s.push_back(m.peak_mb);
    }
    figures f{median(open_s) * 1e3,      median(raw_s) * 1e3,         median(peak),
              median(checking_s) * 1e3, median(unchecked_s) * 1e3,   median(definitions_s) * 1e3,
              median(case_s) * 1e3};
    measured[pipes] = f;
    state.counters["check_ms"] = f.check_ms;
    state.counters["open_ms"] = f.open_ms;
    state.counters["raw_read_ms"] = f.raw_ms;
    state.counters["ratio"] = f.open_ms / f.raw_ms;
    state.counters["peak_MB"] = f.peak_mb;
    state.counters["us_per_pipe"] = f.open_ms * 1e3 / pipes;
    std::printf("pipes=%d open_ms=%.1f raw_read_ms=%.1f ratio=%.2f peak_MB=%.1f  (limits: ratio <= %.0f", pipes,
                f.open_ms, f.raw_ms, f.open_ms / f.raw_ms, f.peak_mb, ratio_limit);
    if (pipes == 50000) std::printf(", peak_MB <= %.0f", peak_limit_mb_at_50k);
    std::printf(")\n");
    std::printf("pipes=%d check_ms=%.1f, %.1f%% of open_ms", pipes, f.check_ms, 100.0 * f.check_ms / f.open_ms);
    if (pipes == 50000) std::printf("  (limit: <= %.0f%%)", check_limit_percent_at_50k);
    std::printf("\n");
    std::printf("pipes=%d open_ms without the checks=%.1f; each check alone: definitions %.1f ms, case %.1f ms\n",
                pipes, f.unchecked_ms, f.check_definitions_ms, f.check_case_ms);
    std::fflush(stdout);
}

BENCHMARK(open_case)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(500000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void open_case_warm(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string& path = cases.of(pipes);
    double peak_mb = 0;
    double held_mb = 0;
    for (auto _ : state) {
        const std::size_t before = heap_live.load();
        heap_peak = before;
        auto model = std::make_unique<torvo_model>(path, bin, false);
        peak_mb += static_cast<double>(heap_peak.load() - before) / megabyte;
        held_mb += static_cast<double>(heap_live.load() - before) / megabyte;
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["heap_peak_MB"] = peak_mb / n;
    state.counters["heap_held_MB"] = held_mb / n;
    state.counters["heap_held_KB_per_pipe"] = held_mb / n * 1024.0 / pipes;
}

BENCHMARK(open_case_warm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Time and memory per pipe of each size against the smallest measured.
void print_scaling() {
    if (measured.size() < 2) return;
    const auto& [base_pipes, base] = *measured.begin();
    for (const auto& [pipes, f] : measured) {
        if (pipes == base_pipes) continue;
        const double time = (f.open_ms / pipes) / (base.open_ms / base_pipes);
        const double memory = (f.peak_mb / pipes) / (base.peak_mb / base_pipes);
        std::printf("per pipe %d vs %d: time x%.2f, peak memory x%.2f (limit x%.1f)\n", pipes, base_pipes, time,
                    memory, scaling_limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    self_path = fs::canonical("/proc/self/exe").string();
    if (argc == 3 && std::strcmp(argv[1], "--child-raw-read") == 0) return child_raw_read(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--child-open") == 0) return child_open(argv[2], true);
    if (argc == 3 && std::strcmp(argv[1], "--child-open-unchecked") == 0) return child_open(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "--child-check") == 0) return child_check(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--write-case") == 0) {
        write_case(std::stoi(argv[2]), argv[3]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_scaling();
    return 0;
}

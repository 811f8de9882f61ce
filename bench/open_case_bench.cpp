// Opening generated cases of 1,000, 10,000 and 50,000 pipes with their nodes
// and a proportional control side: the time of an open, the C++ heap it
// peaks at and holds, and the ratios between the sizes. Opening should grow
// linearly with the case.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "case_builder.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

// ---- C++ heap accounting: every operator new of the process, the case
// library's included, passes here.
namespace {

std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = heap_live += malloc_usable_size(p);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Not inlined into operator delete: GCC would then see free() meet a pointer
// from operator new and warn (-Wmismatched-new-delete), though this
// operator new allocates with malloc.
[[gnu::noinline]] void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    heap_live -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double megabyte = 1024.0 * 1024.0;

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
        case_builder b(dir_ + "/pipes_" + std::to_string(pipes) + ".tvi", bin);
        b.add_generated_network(pipes);
        b.store_key_counter();
        return paths_[pipes] = b.finish();
    }

private:
    std::string dir_;
    std::map<int, std::string> paths_;
};

generated_cases cases;

struct figures {
    double seconds = 0;
    double peak_mb = 0;
    double held_mb = 0;
};
std::map<int, figures> measured;

double max_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void open_case(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string& path = cases.of(pipes);
    figures f;
    for (auto _ : state) {
        const std::size_t before = heap_live.load();
        heap_peak = before;
        const auto start = std::chrono::steady_clock::now();
        auto model = std::make_unique<torvo_model>(path, bin, false);
        f.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.peak_mb += static_cast<double>(heap_peak.load() - before) / megabyte;
        f.held_mb += static_cast<double>(heap_live.load() - before) / megabyte;
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    f = {f.seconds / n, f.peak_mb / n, f.held_mb / n};
    measured[pipes] = f;
    state.SetComplexityN(pipes);
    state.counters["heap_peak_MB"] = f.peak_mb;
    state.counters["heap_held_MB"] = f.held_mb;
    state.counters["max_rss_MB"] = max_rss_mb();
    state.counters["us_per_pipe"] = f.seconds * 1e6 / pipes;
}

BENCHMARK(open_case)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Each size against the one before it: linear growth keeps the time and
// memory ratios near the size ratio.
void print_ratios() {
    const figures* previous = nullptr;
    int previous_pipes = 0;
    for (const auto& [pipes, f] : measured) {
        if (previous != nullptr)
            std::printf("%6d / %-6d pipes: size x%.1f, time x%.2f, heap peak x%.2f, heap held x%.2f\n", pipes,
                        previous_pipes, static_cast<double>(pipes) / previous_pipes, f.seconds / previous->seconds,
                        f.peak_mb / previous->peak_mb, f.held_mb / previous->held_mb);
        previous = &f;
        previous_pipes = pipes;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}

// Copying a whole case into an empty one. The source is a chain of pipes
// joined by nodes, every tenth pipe measured by a sensor through a sensor
// line (22 items per ten pipes). Prints the time of copy_all_from_model per
// item at 5,000 and 50,000 items, and at 500,000 when TORVO_COPY_BENCH_LARGE
// is set (a number above 50,000 in it names another size; run it under the
// machine's memory lock), with the heap per item, and the ratio of the time
// per item at the largest size to that at the smallest beside its limit of 2.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

struct result {
    long items = 0;
    double ns_per_item = 0;
    double bytes_per_item = 0;
};

result run(const std::string& dir, long wanted) {
    const std::string size = std::to_string(wanted);
    torvo_model source(dir + "/source_" + size + ".tvi", bin, false);
    const long pipes = wanted * 10 / 22;
    torvo_component* last = nullptr;
    for (long i = 0; i < pipes; ++i) {
        torvo_component& pipe = source.add_component("Pipe", {float(i), 0});
        if (last != nullptr) source.connect(*last, 2, pipe, 1);
        if (i % 10 == 0) source.connect(pipe, 3, source.add_component("Sensor", {float(i), 10}), 1);
        last = &pipe;
    }
    result r;
    r.items = static_cast<long>(source.get_all_components().size() + source.get_all_nodes().size() +
                                source.get_all_signal_lines().size());

    torvo_model target(dir + "/target_" + size + ".tvi", bin, false);
    const std::size_t heap_before = heap_live.load();
    const auto start = std::chrono::steady_clock::now();
    target.copy_all_from_model(source, 0.0f, 0.0f);
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    r.ns_per_item = spent.count() / static_cast<double>(r.items);
    r.bytes_per_item = static_cast<double>(heap_live.load() - heap_before) / static_cast<double>(r.items);
    if (target.get_copy_map().size() != static_cast<std::size_t>(r.items))
        throw std::logic_error("the copy lost or doubled items");
    return r;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "torvo_copy_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    std::vector<long> sizes{5000, 50000};
    if (const char* large = getenv("TORVO_COPY_BENCH_LARGE"); large != nullptr)
        sizes.push_back(atol(large) > 50000 ? atol(large) : 500000);

    std::printf("%9s %14s %14s\n", "items", "ns per item", "bytes per item");
    std::vector<result> results;
    for (long size : sizes) {
        results.push_back(run(pattern, size));
        std::printf("%9ld %14.0f %14.0f\n", results.back().items, results.back().ns_per_item,
                    results.back().bytes_per_item);
        std::fflush(stdout);
    }
    std::printf("time per item at %ld items / at %ld items: %.2f (limit 2)\n", results.back().items,
                results.front().items, results.back().ns_per_item / results.front().ns_per_item);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}

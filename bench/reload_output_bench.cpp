// Reloading the output of a generated case of 25,000 pipes (100,000 with
// --benchmark_filter=100000), as every run does after it wrote the file:
// reload_output() of a model that has the case and its output open, beside
// the raw read of the same datasets (the output times, the values and the
// extremes of every output group) through HDF5 into one reused buffer, timed
// in the same iteration with the page cache warm. Limit: ratio 10.
//
// The output holds `steps` time steps, as an unsteady run leaves it.
#include <benchmark/benchmark.h>
#include <hdf5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "generated_cases.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double ratio_limit = 10.0;
constexpr int steps = 20;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A generated case with the output file of a run of `steps` time steps.
std::string generated(int pipes) {
    const std::string path = bench_cases::scratch("torvo_reload_output") + "/pipes_" + std::to_string(pipes) + ".tvi";
    if (bench_cases::write_generated(path, pipes, bin)) {
        output_run run;
        run.times.clear();
        for (int i = 0; i < steps; ++i) run.times.push_back(0.1f * static_cast<float>(i));
        write_case_output(path, bin, run);
    }
    return path;
}

// The datasets reload_output() reads: by path in the file.
std::vector<std::string> output_datasets(hid_t file) {
    std::vector<std::string> sets{"OUTPUT_TIME/Value"};
    H5Literate(
        file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr,
        [](hid_t, const char* name, const H5L_info_t*, void* out) -> herr_t {
            auto& sets = *static_cast<std::vector<std::string>*>(out);
            const std::string group = name;
            if (group.starts_with("OUTP_")) sets.push_back(group + "/Value");
            if (group.starts_with("EXTR_"))
                for (const char* element : {"Value_max", "Value_min", "T_Value_max", "T_Value_min"})
                    sets.push_back(group + "/" + element);
            return 0;
        },
        &sets);
    return sets;
}

// Reads the datasets whole into the buffer, grown as needed and kept.
double raw_read_seconds(const std::string& path, std::vector<char>& buffer) {
    const auto start = clock_type::now();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) throw std::runtime_error("cannot open " + path);
    for (const std::string& name : output_datasets(file)) {
        const hid_t set = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
        if (set < 0) throw std::runtime_error("cannot open " + name);
        const hid_t space = H5Dget_space(set);
        const auto bytes = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)) * sizeof(float);
        if (buffer.size() < bytes) buffer.resize(bytes);
        if (bytes > 0 && H5Dread(set, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) < 0)
            throw std::runtime_error("cannot read " + name);
        H5Sclose(space);
        H5Dclose(set);
    }
    H5Fclose(file);
    return seconds_since(start);
}

void reload(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string path = generated(pipes);
    const std::string output = output_path_of(path);
    torvo_model model(path, bin, false);
    std::vector<char> buffer;
    // Both sides start from a warm page cache.
    raw_read_seconds(output, buffer);
    model.reload_output();
    double reload_s = 0, raw_s = 0;
    for (auto _ : state) {
        raw_s += raw_read_seconds(output, buffer);
        const auto start = clock_type::now();
        model.reload_output();
        reload_s += seconds_since(start);
    }
    const double n = static_cast<double>(state.iterations());
    const double reload_ms = reload_s / n * 1e3, raw_ms = raw_s / n * 1e3;
    state.counters["reload_ms"] = reload_ms;
    state.counters["raw_read_ms"] = raw_ms;
    state.counters["ratio"] = reload_ms / raw_ms;
    std::printf("reload pipes=%d reload_ms=%.1f raw_read_ms=%.1f ratio=%.2f limit=%.0f\n", pipes, reload_ms, raw_ms,
                reload_ms / raw_ms, ratio_limit);
    std::fflush(stdout);
}

BENCHMARK(reload)->Arg(25000)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

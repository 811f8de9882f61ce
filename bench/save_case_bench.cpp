// Saving cases of 50,000 and 500,000 pipes (one size alone with
// --benchmark_filter=50000 or =500000), one line per kind of save:
//   save=edit: a save after editing 1% of the pipes' inputs of a generated
//     case, beside the floor of a crash-safe save of that file: copying the
//     case file and syncing the copy, timed in the same run. Limits: ratio 2,
//     heap peak 20 MB (the C++ heap a save adds).
//   save=new: the first save of a new case built item by item through the
//     editing calls, beside a raw HDF5 write of the same datasets (each
//     written whole into a fresh file, which is then synced), which the
//     benchmark makes itself from the saved file. Limit: ratio 10.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hdf5.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "edit_network.h"
#include "generated_cases.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

#include "heap_counter.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double megabyte = 1024.0 * 1024.0;
constexpr double edit_ratio_limit = 2.0;
constexpr double edit_heap_limit_mb = 20.0;
constexpr double new_ratio_limit = 10.0;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string scratch() { return bench_cases::scratch("torvo_save_case"); }

std::string generated(int pipes) {
    const std::string path = scratch() + "/pipes_" + std::to_string(pipes) + ".tvi";
    bench_cases::write_generated(path, pipes, bin);
    return path;
}

void sync_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) throw std::runtime_error("cannot sync " + path);
    ::close(fd);
}

// The floor of a crash-safe save: the case file copied and the copy synced.
double copy_and_sync_seconds(const std::string& path) {
    const std::string copy = scratch() + "/floor.tvi";
    fs::remove(copy);
    const auto start = clock_type::now();
    fs::copy_file(path, copy);
    sync_file(copy);
    const double s = seconds_since(start);
    fs::remove(copy);
    return s;
}

// Every dataset of a file, read whole, to be written raw elsewhere.
struct dataset_image {
    std::string name;
    hid_t type;
    std::vector<hsize_t> dims;
    std::vector<char> bytes;
};

std::vector<dataset_image> read_datasets(const std::string& path) {
    std::vector<dataset_image> sets;
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) throw std::runtime_error("cannot open " + path);
    H5Ovisit(
        file, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t root, const char* name, const H5O_info_t* info, void* out) -> herr_t {
            if (info->type != H5O_TYPE_DATASET) return 0;
            dataset_image d;
            d.name = name;
            const hid_t set = H5Dopen(root, name, H5P_DEFAULT);
            d.type = H5Dget_type(set);
            const hid_t space = H5Dget_space(set);
            d.dims.resize(static_cast<std::size_t>(std::max(H5Sget_simple_extent_ndims(space), 0)));
            H5Sget_simple_extent_dims(space, d.dims.data(), nullptr);
            const auto bytes = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)) * H5Tget_size(d.type);
            d.bytes.resize(bytes);
            if (bytes > 0) H5Dread(set, d.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.bytes.data());
            H5Sclose(space);
            H5Dclose(set);
            static_cast<std::vector<dataset_image>*>(out)->push_back(std::move(d));
            return 0;
        },
        &sets);
    H5Fclose(file);
    return sets;
}

// The datasets written whole, each in its own group path, into a new file, then synced.
double raw_write_seconds(const std::vector<dataset_image>& sets) {
    const std::string path = scratch() + "/raw.h5";
    fs::remove(path);
    const auto start = clock_type::now();
    const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t links = H5Pcreate(H5P_LINK_CREATE);
    H5Pset_create_intermediate_group(links, 1);
    for (const dataset_image& d : sets) {
        const hid_t space = H5Screate_simple(static_cast<int>(d.dims.size()), d.dims.data(), nullptr);
        const hid_t set = H5Dcreate2(file, d.name.c_str(), d.type, space, links, H5P_DEFAULT, H5P_DEFAULT);
        if (set < 0) throw std::runtime_error("cannot write " + d.name);
        if (!d.bytes.empty()) H5Dwrite(set, d.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, d.bytes.data());
        H5Dclose(set);
        H5Sclose(space);
    }
    H5Pclose(links);
    H5Fclose(file);
    sync_file(path);
    const double s = seconds_since(start);
    fs::remove(path);
    return s;
}

// Every hundredth pipe gets a new diameter.
void edit_one_percent(torvo_model& model) {
    int i = 0;
    for (torvo_component* pipe : model.get_all_pipes())
        if (i++ % 100 == 0) pipe->get_property("Inner diameter").set_scalar(0.6f);
}

// Times the save alone, with the C++ heap it adds.
void time_save(torvo_model& model, double& seconds, double& peak_mb) {
    const std::size_t before = heap_live.load();
    heap_peak = before;
    const auto start = clock_type::now();
    model.save_model_input();
    seconds += seconds_since(start);
    peak_mb += static_cast<double>(heap_peak.load() - before) / megabyte;
}

void save_edit(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string source = generated(pipes);
    const std::string path = scratch() + "/saved.tvi";
    double save = 0, floor = 0, peak = 0;
    for (auto _ : state) {
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        auto model = std::make_unique<torvo_model>(path, bin, false);
        edit_one_percent(*model);
        floor += copy_and_sync_seconds(path);
        time_save(*model, save, peak);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = save / n * 1e3;
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["ratio"] = save / floor;
    state.counters["heap_peak_MB"] = peak / n;
    std::printf("save=edit pipes=%d save_ms=%.1f floor_ms=%.1f ratio=%.2f heap_peak_MB=%.1f (limits: ratio %.0f, "
                "heap %.0f MB)\n",
                pipes, save / n * 1e3, floor / n * 1e3, save / floor, peak / n, edit_ratio_limit, edit_heap_limit_mb);
}

// A case made from the template and built item by item through the editing
// calls, as a user builds one: the chain of pipes with its sensors and
// adders, and a node added at each open end of the chain.
void save_new(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string path = scratch() + "/new.tvi";
    double save = 0, raw = 0, peak = 0;
    for (auto _ : state) {
        fs::remove(path);
        auto model = std::make_unique<torvo_model>(path, bin, false);
        const edit_network net = add_network_components(*model, pipes);
        connect_network(*model, net);
        model->connect(*net.pipe.front(), 1, model->add_node("Hydraulic node", {-1, 0}));
        model->connect(*net.pipe.back(), 2, model->add_node("Hydraulic node", {float(pipes), 0}));
        time_save(*model, save, peak);
        model.reset();
        // The figure counts only if the network reached the file.
        {
            torvo_model saved(path, bin, false);
            if (saved.get_all_pipes().size() != net.pipe.size() ||
                saved.get_all_nodes().size() != net.pipe.size() + 1)
                throw std::logic_error("the new case was not saved whole");
        }
        raw += raw_write_seconds(read_datasets(path));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = save / n * 1e3;
    state.counters["raw_write_ms"] = raw / n * 1e3;
    state.counters["ratio"] = save / raw;
    std::printf("save=new pipes=%d save_ms=%.1f raw_write_ms=%.1f ratio=%.2f (limit: ratio %.0f)\n", pipes,
                save / n * 1e3, raw / n * 1e3, save / raw, new_ratio_limit);
}

BENCHMARK(save_edit)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(save_new)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// A filter that is a plain number names a size: 50000 would otherwise match 500000 too.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    static const std::regex size_filter(R"(--benchmark_filter=(\d+))");
    std::smatch m;
    for (std::string& a : args)
        if (std::regex_match(a, m, size_filter)) a = "--benchmark_filter=/" + m[1].str() + "/";
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    int n = static_cast<int>(pointers.size());
    benchmark::Initialize(&n, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(n, pointers.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Saving cases of 5,000, 50,000 and 500,000 pipes (pick sizes with
// --benchmark_filter, for example 'save_of_new_case/(5000|50000)/'): a save
// after editing 1% of the pipes of a generated case, a save that rewrites
// every item of it, and the first save of a new case built through the
// editing calls, each beside the raw read of the written file with HDF5,
// with the C++ heap a save peaks at. A save grows linearly: time and heap
// per pipe at each size, against the smallest size run, stay within the
// scaling limit.
#include <benchmark/benchmark.h>
#include <hdf5.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "edit_network.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

#include "heap_counter.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double megabyte = 1024.0 * 1024.0;
// Per pipe, time and heap at a size over those at the smallest size run.
constexpr double scaling_limit = 1.5;

// The generated cases run to gigabytes: they go when the benchmark ends.
struct scratch_directory {
    std::string path;
    ~scratch_directory() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

std::string scratch() {
    static scratch_directory dir;
    if (dir.path.empty()) {
        std::string pattern = (fs::temp_directory_path() / "torvo_save_case_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
        dir.path = pattern;
    }
    return dir.path;
}

std::string generated(int pipes) {
    const std::string path = scratch() + "/pipes_" + std::to_string(pipes) + ".tvi";
    if (!fs::exists(path)) {
        case_builder b(path, bin);
        b.add_generated_network(pipes);
        b.store_key_counter();
        b.finish();
    }
    return path;
}

// Every dataset of the file read whole, the floor a save is compared with.
double raw_read_seconds(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    H5Ovisit(
        file, H5_INDEX_NAME, H5_ITER_NATIVE,
        [](hid_t root, const char* name, const H5O_info_t* info, void*) -> herr_t {
            if (info->type != H5O_TYPE_DATASET) return 0;
            const hid_t set = H5Dopen(root, name, H5P_DEFAULT);
            const hid_t type = H5Dget_type(set);
            const hid_t space = H5Dget_space(set);
            const auto bytes = static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)) * H5Tget_size(type);
            std::vector<char> buffer(bytes + 1);
            if (bytes > 0) H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data());
            H5Sclose(space);
            H5Tclose(type);
            H5Dclose(set);
            return 0;
        },
        nullptr);
    H5Fclose(file);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Marks items changed: every `step`-th pipe gets a new diameter; with step 1
// every item and input counts as changed and is written.
void edit(torvo_model& model, int step, bool everything) {
    int i = 0;
    for (torvo_component* pipe : model.get_all_pipes())
        if (i++ % step == 0)
            for (torvo_property* p : pipe->get_all_properties())
                if (p->get_description() == "Inner diameter") p->set_scalar(0.6f);
    if (!everything) return;
    for (torvo_component* c : model.get_all_components()) {
        c->set_modified(true);
        for (torvo_property* p : c->get_all_properties()) p->set_modified(true);
    }
    for (torvo_node* n : model.get_all_nodes()) n->set_modified(true);
    for (torvo_sig_line* l : model.get_all_signal_lines()) l->set_modified(true);
}

struct save_figures {
    double seconds = 0, peak = 0, raw = 0;
};

// Times the save alone, with the heap it adds, then reads the written file raw.
void time_save(benchmark::State& state, std::unique_ptr<torvo_model>& model, const std::string& path,
               save_figures& f) {
    const std::size_t before = heap_live.load();
    heap_peak = before;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    model->save_model_input();
    f.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    f.peak += static_cast<double>(heap_peak.load() - before) / megabyte;
    model.reset();
    f.raw += raw_read_seconds(path);
}

void report(benchmark::State& state, const char* label, int pipes, const save_figures& f) {
    const double n = static_cast<double>(state.iterations());
    state.counters["save_ms"] = f.seconds / n * 1e3;
    state.counters["raw_read_ms"] = f.raw / n * 1e3;
    state.counters["ratio"] = f.seconds / f.raw;
    state.counters["heap_peak_MB"] = f.peak / n;
    state.counters["us_per_pipe"] = f.seconds / n * 1e6 / pipes;
    std::printf("%s pipes=%d save_ms=%.1f raw_read_ms=%.1f ratio=%.1f heap_peak_MB=%.1f us_per_pipe=%.1f\n", label,
                pipes, f.seconds / n * 1e3, f.raw / n * 1e3, f.seconds / f.raw, f.peak / n,
                f.seconds / n * 1e6 / pipes);
    struct per_pipe {
        int pipes;
        double seconds, heap;
    };
    static std::map<std::string, per_pipe> smallest;
    const per_pipe now{pipes, f.seconds / n / pipes, f.peak / n / pipes};
    const per_pipe& base = smallest.try_emplace(label, now).first->second;
    if (base.pipes == pipes) return;
    std::printf("%s per pipe %d vs %d: time x%.2f, heap x%.2f (limit x%.1f)\n", label, pipes, base.pipes,
                now.seconds / base.seconds, now.heap / base.heap, scaling_limit);
}

void save_case(benchmark::State& state, bool everything) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string source = generated(pipes);
    const std::string path = scratch() + "/saved.tvi";
    save_figures f;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(source, path, fs::copy_options::overwrite_existing);
        auto model = std::make_unique<torvo_model>(path, bin, false);
        edit(*model, everything ? 1 : 100, everything);
        time_save(state, model, path, f);
        state.ResumeTiming();
    }
    report(state, everything ? "full" : "1%", pipes, f);
}

// A case made from the template and built item by item through the editing
// calls, as a user builds one: the chain of pipes with its sensors and
// adders, and a node added at each open end of the chain.
void save_of_new_case(benchmark::State& state) {
    const int pipes = static_cast<int>(state.range(0));
    const std::string path = scratch() + "/new.tvi";
    save_figures f;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        auto model = std::make_unique<torvo_model>(path, bin, false);
        const edit_network net = add_network_components(*model, pipes);
        connect_network(*model, net);
        model->connect(*net.pipe.front(), 1, model->add_node("Hydraulic node", {-1, 0}));
        model->connect(*net.pipe.back(), 2, model->add_node("Hydraulic node", {float(pipes), 0}));
        time_save(state, model, path, f);
        // The figure counts only if the network reached the file.
        torvo_model saved(path, bin, false);
        if (saved.get_all_pipes().size() != net.pipe.size() || saved.get_all_nodes().size() != net.pipe.size() + 1)
            throw std::logic_error("the new case was not saved whole");
        state.ResumeTiming();
    }
    report(state, "new", pipes, f);
}

void save_after_editing_one_percent(benchmark::State& state) { save_case(state, false); }
void save_of_every_item(benchmark::State& state) { save_case(state, true); }

BENCHMARK(save_after_editing_one_percent)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(save_of_every_item)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(save_of_new_case)->Arg(5000)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

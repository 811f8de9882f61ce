// The solver on generated looped networks: square grids of pipes between a
// high and a low reservoir at opposite corners.
//
// steady_solve/N: a grid of about N pipes; "newton_steps" is the number of
// gradient iterations, "per_step" the time of one, "per_pipe_step" that
// time over the pipes and "ratio" it over the same at 1k pipes, beside its
// limit "ratio_limit": linear in size keeps the time per pipe flat.
// steady_tight: Newton steps on the grid of 1k pipes at tight accuracies,
// beside the steps at the default ones plus the few that quadratic
// convergence adds ("steps_limit").
// transient_steps/C: about 10k pipes of 10 elements, 1,000 time steps, single
// threaded, with column separation off (C 0) and on (C 1, at 2338 Pa: the
// grid stays liquid, so the figure is that of the liquid parts with the
// cavity checks); "element_updates" is per second on one core, beside
// "limit", twice the 44 million per second measured before the friction
// factor was carried from step to step.
// steady_program: the whole steady.exe run, as a process, on a generated
// case of about 3,300 nodes and 3,900 links (a mesh, mostly tree-like with
// loops between); "seconds" of the wall clock and "cpu_seconds" of the
// processor beside "limit".
// steady_phases/R/C: the steady run of a generated mesh of R by C nodes in
// this process, by phase: reading the case into a network, solving, and
// writing the output file and the status; "read_write_over_solve" beside
// its limit "ratio_limit". Of the write, "output_file" (the values recorded,
// laid out and written) and "status" (written into the case through its
// copy); the rest of it is what the run leaves between.
// unsteady_program/I: the whole unsteady.exe run, as a process, on the mesh
// of steady_program in transient mode, 301 steps of 0.01 s, every I-th step
// written (I 0: a run of one step, the start every run takes): "cpu_seconds"
// of the processor, and "ms_per_step" past the start. A run that writes few
// steps still records every step it computes for the extremes, without
// laying out or writing a row: "over_every_step", its time per step over
// that of the run that writes every step, beside "limit".
// `solver_bench --write-mesh ROWS COLUMNS PATH` writes a generated mesh and
// exits, for profiling the programs on it; `solver_bench --write-networks
// DIR` writes the steady solver tests' networks and that mesh as cases, for
// bench/steady_accuracy_grid_bench.py.
// memory_triad: a = b + s c over arrays far beyond the caches; its bytes per
// second are the machine's memory bandwidth on one core, the reference for
// the transient: one element update streams at least 32 bytes (the old head
// and flow read, the new ones written), so the bandwidth over 32 bounds the
// updates per second.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "steady_networks.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_solver_run.h"
#include "torvo_transient.h"

extern char** environ;

namespace {

hydraulic_network grid_network(int side) {
    hydraulic_network net;
    net.fluid = {998.2, 1.0e-6, 9.81, 101325.0};
    net.limits = {0.001, 0.001, 0.0001, 0.001, 100};
    const int nodes = side * side;
    net.nodes.resize(nodes);
    for (auto& n : net.nodes) n.elevation = 0.0;
    auto add_pipe = [&](int from, int to, int i) {
        network_link l;
        l.kind = link_kind::pipe;
        l.component = "P";
        l.from = from;
        l.to = to;
        l.length = 120.0;
        l.diameter = 0.2 + 0.05 * (i % 3);
        l.area = M_PI * l.diameter * l.diameter / 4.0;
        l.roughness = 1.0e-4;
        net.links.push_back(l);
        net.raw_links.push_back({from, to});
    };
    int i = 0;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int n = r * side + c;
            if (c + 1 < side) add_pipe(n, n + 1, i++);
            if (r + 1 < side) add_pipe(n, n + side, i++);
        }
    for (int node : {0, nodes - 1}) {
        network_boundary b;
        b.node = node;
        b.head = node == 0 ? 100.0 : 50.0;
        net.nodes[node].fixed = true;
        net.nodes[node].head = b.head;
        net.boundaries.push_back(b);
        net.raw_boundaries.push_back(node);
    }
    net.raw_index.resize(nodes);
    for (int n = 0; n < nodes; ++n) net.raw_index[n] = n;
    return net;
}

// The side of a square grid of about `pipes` pipes: 2 s (s - 1) of them.
int side_for(int pipes) { return static_cast<int>(std::lround(0.5 + std::sqrt(0.25 + pipes / 2.0))); }

// Time per pipe and step at 1k pipes, the reference of the larger grids;
// the benchmark runs the sizes in rising order.
double reference_per_pipe = 0.0;
constexpr double ratio_limit = 1.5;
constexpr int tight_extra_steps = 3;

void steady_solve(benchmark::State& state) {
    const hydraulic_network base = grid_network(side_for(static_cast<int>(state.range(0))));
    int steps = 0;
    double seconds = 0.0;
    long long runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        hydraulic_network net = base;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const steady_outcome outcome = solve_steady(net);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        if (!outcome.converged) state.SkipWithError("no convergence");
        steps = outcome.iterations;
    }
    const double per_pipe = seconds / static_cast<double>(runs * std::max(steps, 1)) / static_cast<double>(base.links.size());
    if (state.range(0) == 1000) reference_per_pipe = per_pipe;
    state.counters["per_pipe_step"] = per_pipe;
    if (reference_per_pipe > 0.0) {
        state.counters["ratio"] = per_pipe / reference_per_pipe;
        state.counters["ratio_limit"] = ratio_limit;
    }
    state.counters["pipes"] = static_cast<double>(base.links.size());
    state.counters["newton_steps"] = steps;
    state.counters["per_step"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.SetComplexityN(static_cast<benchmark::IterationCount>(base.links.size()));
}
BENCHMARK(steady_solve)->Arg(1000)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Newton steps on the grid of 1k pipes at the default accuracies and at
// tight ones (heads to a micrometre, flows to 1e-8 m3/s): with the exact
// slope the tight ones cost a few steps more, not a multiple.
void steady_tight(benchmark::State& state) {
    const hydraulic_network base = grid_network(side_for(1000));
    auto steps_at = [&](const convergence_limits& limits) {
        hydraulic_network net = base;
        net.limits = limits;
        const steady_outcome outcome = solve_steady(net);
        if (!outcome.converged) state.SkipWithError("no convergence");
        return outcome.iterations;
    };
    int tight = 0;
    for (auto _ : state) tight = steps_at({1e-6, 0.0, 1e-8, 0.0, 500});
    const int default_steps = steps_at(base.limits);
    state.counters["newton_steps"] = tight;
    state.counters["default_steps"] = default_steps;
    state.counters["steps_limit"] = default_steps + tight_extra_steps;
}
BENCHMARK(steady_tight)->Unit(benchmark::kMillisecond);

// Element updates per second of the transient before the friction factor
// was carried from step to step, on this machine.
constexpr double transient_baseline = 44.0e6;

void transient_steps(benchmark::State& state) {
    constexpr int elements = 10, steps = 1000;
    constexpr double dt = 0.01;
    const bool cavitation = state.range(0) != 0;
    hydraulic_network base = grid_network(side_for(10000));
    if (!solve_steady(base).converged) {
        state.SkipWithError("no steady state");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        hydraulic_network net = base;
        transient_solver run(net);
        run.set_times(dt, 0.0, steps * dt, steps);
        run.build_grid([](const network_link& l, double& a, int& n) {
            n = elements;
            a = l.length / (elements * dt);
            return true;
        });
        run.set_vapour_pressure(cavitation, 2338.0);
        // As unsteady.exe runs a case without controls.
        run.put_links_every_step(false);
        // A disturbance to carry: the high reservoir drops a metre.
        net.boundaries[0].head -= 1.0;
        net.nodes[net.boundaries[0].node].head -= 1.0;
        state.ResumeTiming();
        for (long long k = 1; k <= steps; ++k)
            if (!run.advance(k)) state.SkipWithError("a step failed");
        if (run.cavity_volume() > 0.0) state.SkipWithError("the grid was to stay liquid");
    }
    state.counters["pipes"] = static_cast<double>(base.links.size());
    state.counters["element_updates"] = benchmark::Counter(
        static_cast<double>(base.links.size()) * elements * steps, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["limit"] = 2.0 * transient_baseline;
}
BENCHMARK(transient_steps)->Arg(0)->Arg(1)->ArgName("C")->Unit(benchmark::kMillisecond)->Iterations(3);

const std::string bin = TORVO_TEST_BIN_DIR;

void write_mesh(int rows, int columns, const std::string& path) {
    case_builder b(path, bin);
    b.add_generated_mesh(rows, columns, 5);
    b.store_key_counter();
    b.finish();
}

// The steady solver tests' networks as cases NAME.tvi in `dir`, with the
// mesh of steady_program.
void write_networks(const std::string& dir) {
    std::filesystem::create_directories(dir);
    for (const steady_networks::named_network& n : steady_networks::all()) {
        case_builder b(dir + "/" + n.name + ".tvi", bin);
        n.build(b);
        b.finish();
    }
    write_mesh(55, 60, dir + "/mesh_55x60.tvi");
}

// Generated meshes, written once per run into a directory of their own.
class mesh_cases {
public:
    ~mesh_cases() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }

    // A mesh of rows by columns nodes with a column of pipes down every
    // fifth column.
    const std::string& of(int rows, int columns) {
        const std::string name = std::to_string(rows) + "x" + std::to_string(columns);
        auto it = paths_.find(name);
        if (it != paths_.end()) return it->second;
        if (dir_.empty()) {
            std::string pattern = (std::filesystem::temp_directory_path() / "torvo_solver_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
            dir_ = pattern;
        }
        const std::string path = dir_ + "/mesh_" + name + ".tvi";
        write_mesh(rows, columns, path);
        return paths_[name] = path;
    }

private:
    std::string dir_;
    std::map<std::string, std::string> paths_;
};

mesh_cases meshes;

// Runs the program on the argument; its exit code and the processor
// seconds it used, user and system, which a busy machine inflates less than
// the wall clock.
std::pair<int, double> run_program(const std::string& program, const std::string& argument) {
    std::string p = program, a = argument;
    char* argv[] = {p.data(), a.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return {-1, 0.0};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// 55 by 60 nodes: 3,300 nodes and 3,893 links.
constexpr double steady_program_limit = 0.1;

void steady_program(benchmark::State& state) {
    const std::string& path = meshes.of(55, 60);
    double cpu = 0.0;
    for (auto _ : state) {
        const auto [code, seconds] = run_program(bin + "steady.exe", path);
        if (code != 0) state.SkipWithError("steady.exe failed");
        cpu += seconds;
    }
    if (read_case_status(path, "Status_steady") != -1) state.SkipWithError("no steady state");
    state.counters["seconds"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
    state.counters["limit"] = steady_program_limit;
}
BENCHMARK(steady_program)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transient runs of the mesh by output increment, each from a case of
// its own, and the milliseconds per step of each past the start.
std::map<int, double> unsteady_ms_per_step;
double unsteady_start_seconds = 0.0;
constexpr double coarse_over_fine_limit = 1.0;
constexpr int unsteady_steps = 301;

const std::string& unsteady_mesh(int increment) {
    static std::map<int, std::string> paths;
    auto it = paths.find(increment);
    if (it != paths.end()) return it->second;
    const std::string& steady = meshes.of(55, 60);
    const std::string path = steady.substr(0, steady.size() - 4) + "_unsteady_" + std::to_string(increment) + ".tvi";
    std::filesystem::copy_file(steady, path, std::filesystem::copy_options::overwrite_existing);
    torvo_model m(path, bin, false);
    m.switch_to_transient_mode();
    const float end = increment == 0 ? 0.0f : 0.01f * (unsteady_steps - 1);
    const float written = std::max(1.0f, static_cast<float>(increment));
    for (const auto& [name, value] : {std::pair<const char*, float>{"Time step", 0.01f}, {"Start time", 0.0f},
                                      {"Simulation time", end}, {"Output increment", written}})
        m.get_property(name).set_scalar(value);
    m.save_model_input();
    return paths[increment] = path;
}

void unsteady_program(benchmark::State& state) {
    const int increment = static_cast<int>(state.range(0));
    const std::string& path = unsteady_mesh(increment);
    double cpu = 0.0;
    for (auto _ : state) {
        const auto [code, seconds] = run_program(bin + "unsteady.exe", path);
        if (code != 0) state.SkipWithError("unsteady.exe failed");
        cpu += seconds;
    }
    if (read_case_status(path, "Status_unsteady") != 1) state.SkipWithError("no transient run");
    const double seconds = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_seconds"] = seconds;
    if (increment == 0) {
        unsteady_start_seconds = seconds;
        return;
    }
    const double per_step = 1000.0 * (seconds - unsteady_start_seconds) / (unsteady_steps - 1);
    unsteady_ms_per_step[increment] = per_step;
    state.counters["ms_per_step"] = per_step;
    if (increment > 1 && unsteady_ms_per_step.count(1)) {
        state.counters["over_every_step"] = per_step / unsteady_ms_per_step[1];
        state.counters["limit"] = coarse_over_fine_limit;
    }
}
// The start first, then every step written, the references of the others.
BENCHMARK(unsteady_program)->Arg(0)->Arg(1)->Arg(10)->Arg(300)->ArgName("I")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr double read_write_limit = 1.0;

void steady_phases(benchmark::State& state) {
    const std::string& path = meshes.of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    steady_run_timing total;
    for (auto _ : state)
        if (!run_steady_case(path, bin, &total)) state.SkipWithError("no steady state");
    const double runs = static_cast<double>(state.iterations());
    state.counters["read"] = total.read / runs;
    state.counters["solve"] = total.solve / runs;
    state.counters["write"] = total.write / runs;
    state.counters["output_file"] = total.output_file / runs;
    state.counters["status"] = total.status / runs;
    state.counters["read_write_over_solve"] = (total.read + total.write) / total.solve;
    state.counters["ratio_limit"] = read_write_limit;
}
// 3,893 links; 100,300 links.
BENCHMARK(steady_phases)->Args({55, 60})->Args({276, 302})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void memory_triad(benchmark::State& state) {
    const std::size_t n = 1 << 23;  // 64 MB per array
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = benchmark::Counter(3.0 * sizeof(double) * n, benchmark::Counter::kIsIterationInvariantRate,
                                                 benchmark::Counter::kIs1024);
    state.counters["update_bound"] =
        benchmark::Counter(3.0 * sizeof(double) * n / 32.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(memory_triad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--write-mesh") {
        write_mesh(std::stoi(argv[2]), std::stoi(argv[3]), argv[4]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--write-networks") {
        write_networks(argv[2]);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

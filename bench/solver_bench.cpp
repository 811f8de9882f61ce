// The solver on generated looped networks: square grids of pipes between a
// high and a low reservoir at opposite corners.
//
// steady_solve/N: a grid of about N pipes; "newton_steps" is the number of
// gradient iterations, "per_step" the time of one, "per_pipe_step" that
// time over the pipes and "ratio" it over the same at 1k pipes, beside its
// limit "ratio_limit": linear in size keeps the time per pipe flat.
// transient_steps/C: about 10k pipes of 10 elements, 1,000 time steps, single
// threaded, with column separation off (C 0) and on (C 1, at 2338 Pa: the
// grid stays liquid, so the figure is that of the liquid parts with the
// cavity checks); "element_updates" is per second on one core, beside
// "limit", twice the 44 million per second measured before the friction
// factor was carried from step to step.
// memory_triad: a = b + s c over arrays far beyond the caches; its bytes per
// second are the machine's memory bandwidth on one core, the reference for
// the transient: one element update streams at least 32 bytes (the old head
// and flow read, the new ones written), so the bandwidth over 32 bounds the
// updates per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "torvo_hydraulics.h"
#include "torvo_transient.h"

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

BENCHMARK_MAIN();

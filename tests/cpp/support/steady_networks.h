#pragma once
// Networks of the steady solver's tests, written by the case builder. The
// tests solve them; the solver's benchmark writes them as cases for the
// grid of accuracies (bench/steady_accuracy_grid_bench.py).
#include <string>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"

namespace steady_networks {

inline std::string node(case_builder& b, const std::string& name, float elevation = 0.0f) {
    node_spec n;
    n.name = name;
    n.inputs.values = {{"Elevation", elevation}};
    return b.add_node(n);
}

inline std::string reservoir(case_builder& b, const std::string& name, const std::string& at, float level) {
    return b.add_component(
        {.sort = "SUPPLY1", .name = name, .nodes = {at}, .inputs = {.values = {{"Reservoir level", level}}}});
}

// A valve fully open, of one loss coefficient at every opening.
inline std::string valve(case_builder& b, const std::string& name, const std::string& from, const std::string& to,
                         float diameter, float loss) {
    physical_spec v{.sort = "VALVE1", .name = name, .nodes = {from, to}};
    v.inputs.values = {{"Valve diameter", diameter}, {"Valve opening", 1.0f}};
    v.inputs.tables = {{"Valve characteristic", {{"Opening", {0.0f, 1.0f}}, {"Loss coefficient", {loss, loss}}}}};
    return b.add_component(v);
}

// A global variable of the case, stored in each of its four entries.
inline void set_global(case_builder& b, const std::string& element, float value) {
    for (int entry = 1; entry <= 4; ++entry) b.set_float("CALC_CONTR_DATA", element, value, entry);
}

struct accuracies {
    float h_abs, h_rel, q_abs, q_rel;
};

inline void set_accuracies(case_builder& b, const accuracies& a) {
    set_global(b, "Accuracy_H_abs", a.h_abs);
    set_global(b, "Accuracy_H_rel", a.h_rel);
    set_global(b, "Accuracy_Q_abs", a.q_abs);
    set_global(b, "Accuracy_Q_rel", a.q_rel);
}

// Networks whose heads all move with `datum`: reservoir levels and node
// elevations alike.

// A 6 by 6 mesh of 100 m pipes of 0.3 m between reservoirs 1/64 m apart.
inline void flat_mesh(case_builder& b, double datum) {
    constexpr int side = 6;
    std::vector<std::string> nodes;
    for (int i = 0; i < side * side; ++i) nodes.push_back(node(b, fmt::format("N{}", i), float(datum)));
    reservoir(b, "High", nodes.front(), float(datum + 1.0 / 64.0));
    reservoir(b, "Low", nodes.back(), float(datum));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int n = r * side + c;
            if (c + 1 < side) b.add_pipe(fmt::format("H{}", n), nodes[n], nodes[n + 1], 100.0f, 0.3f);
            if (r + 1 < side) b.add_pipe(fmt::format("V{}", n), nodes[n], nodes[n + side], 100.0f, 0.3f);
        }
}

// A mesh fed from a reservoir and emptying through a nozzle (a valve of a
// high loss) into a reservoir far below, as into the open.
inline void free_outflow(case_builder& b, double datum) {
    constexpr int side = 4;
    std::vector<std::string> nodes;
    for (int i = 0; i < side * side; ++i) nodes.push_back(node(b, fmt::format("N{}", i), float(datum)));
    reservoir(b, "Supply", nodes.front(), float(datum + 50.0));
    const std::string open = node(b, "Open", float(datum - 1e5));
    reservoir(b, "Open air", open, float(datum - 1e5));
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int n = r * side + c;
            if (c + 1 < side)
                b.add_pipe(fmt::format("H{}", n), nodes[n], nodes[n + 1], 200.0f + 10.0f * float(n), 0.2f);
            if (r + 1 < side)
                b.add_pipe(fmt::format("V{}", n), nodes[n], nodes[n + side], 150.0f + 20.0f * float(n % 5), 0.25f);
        }
    valve(b, "Nozzle", nodes.back(), open, 0.1f, 2e6f);
}

// Loops of small pipes between reservoirs 40 m apart, one mesh crossed by a
// short wide connector, the last of its pipes.
struct loop_pipe {
    std::string key;
    int from, to;
    double length, diameter;
};
struct loops {
    std::vector<std::string> nodes;
    std::vector<loop_pipe> pipes;
};

inline loops connected_loops(case_builder& b, double datum) {
    constexpr int side = 6;
    loops made;
    for (int i = 0; i < side * side; ++i) made.nodes.push_back(node(b, fmt::format("N{}", i), float(datum)));
    reservoir(b, "High", made.nodes.front(), float(datum + 100.0));
    reservoir(b, "Low", made.nodes.back(), float(datum + 60.0));
    auto add = [&](int from, int to, float length, float diameter) {
        const std::string key =
            b.add_pipe(fmt::format("P{}", made.pipes.size()), made.nodes[from], made.nodes[to], length, diameter);
        made.pipes.push_back({key, from, to, length, diameter});
    };
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int n = r * side + c;
            if (c + 1 < side) add(n, n + 1, 300.0f + 40.0f * float((n * 7) % 5), 0.045f + 0.015f * float(n % 4));
            if (r + 1 < side) add(n, n + side, 250.0f + 30.0f * float((n * 3) % 7), 0.06f + 0.015f * float(n % 3));
        }
    add(2 * side + 2, 3 * side + 3, 0.3f, 2.5f);  // across a mesh, beside four pipes of it
    return made;
}

// The connected loops with a pipe straight from one reservoir to the other,
// whose ends' heads never move while its flow converges: the bypass is the
// last pipe, the connector the one before.
inline loops bypassed_loops(case_builder& b) {
    loops made = connected_loops(b, 0.0);
    const std::string bypass = b.add_pipe("Bypass", made.nodes.front(), made.nodes.back(), 2000.0f, 0.1f);
    made.pipes.push_back({bypass, 0, int(made.nodes.size()) - 1, 2000.0, 0.1f});
    return made;
}

// A pump whose head falls steeply past its best flow, between a sump at 0 m
// and a reservoir at `top`, on wide pipes. Its curve, as the case stores it:
inline const std::vector<float> steep_discharge{0.0f, 0.5f, 0.6f, 1.0f}, steep_head{50.0f, 49.0f, 10.0f, 0.0f};

struct steep_pump_keys {
    std::string sump, in, out, top, suction, rising, pump;
};

inline steep_pump_keys steep_pump(case_builder& b, float top) {
    steep_pump_keys k;
    k.sump = node(b, "S"), k.in = node(b, "In"), k.out = node(b, "Out"), k.top = node(b, "E");
    reservoir(b, "Sump", k.sump, 0.0f);
    reservoir(b, "Top", k.top, top);
    k.suction = b.add_pipe("Suction", k.sump, k.in, 50.0f, 1.0f);
    k.rising = b.add_pipe("Rising", k.out, k.top, 500.0f, 1.0f);
    physical_spec pump{.sort = "PUMP1", .name = "Pump", .nodes = {k.in, k.out}};
    pump.inputs.values = {{"Rated speed", 1500.0f}, {"Initial speed", 1500.0f}};
    pump.inputs.tables = {{"QHE_table", {{"Discharge", steep_discharge}, {"Head", steep_head}}}};
    k.pump = b.add_component(pump);
    return k;
}

// Reservoirs at 100 m and 50 m, three pipes in series and a valve of loss
// coefficient `k` and a placeholder diameter across the middle one.
struct placeholder_keys {
    std::string in, out, middle, bypass;
};

inline placeholder_keys placeholder_valve(case_builder& b, float k) {
    placeholder_keys made;
    const std::string s = node(b, "S"), e = node(b, "E");
    made.in = node(b, "In"), made.out = node(b, "Out");
    reservoir(b, "High", s, 100.0f);
    reservoir(b, "Low", e, 50.0f);
    b.add_pipe("Feed", s, made.in, 500.0f, 0.2f);
    made.middle = b.add_pipe("Middle", made.in, made.out, 2000.0f, 0.1f);
    b.add_pipe("Drain", made.out, e, 500.0f, 0.2f);
    made.bypass = valve(b, "Bypass", made.in, made.out, 25.4f, k);
    return made;
}

// Every network above as a name and a builder, for the grids of accuracies.
struct named_network {
    std::string name;
    void (*build)(case_builder&);
};

inline const std::vector<named_network>& all() {
    static const std::vector<named_network> networks{
        {"flat_mesh", [](case_builder& b) { flat_mesh(b, 0.0); }},
        {"free_outflow", [](case_builder& b) { free_outflow(b, 0.0); }},
        {"connected_loops", [](case_builder& b) { connected_loops(b, 0.0); }},
        {"bypassed_loops", [](case_builder& b) { bypassed_loops(b); }},
        {"steep_pump_30", [](case_builder& b) { steep_pump(b, 30.0f); }},
        {"steep_pump_45", [](case_builder& b) { steep_pump(b, 45.0f); }},
        {"placeholder_valve_1e12", [](case_builder& b) { placeholder_valve(b, 1e12f); }},
        {"placeholder_valve_1e13", [](case_builder& b) { placeholder_valve(b, 1e13f); }},
        {"generated_mesh", [](case_builder& b) { b.add_generated_mesh(30, 40, 5); }},
    };
    return networks;
}

}  // namespace steady_networks

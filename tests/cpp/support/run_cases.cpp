/*
 * Builds small cases for the solver tests through case_builder. Nodes are added first and their
 * returned keys connect the components. Each function returns whatever finish gives once the case
 * is complete. two_reservoirs joins two supplies by a pipe, optionally with an unconnected pipe.
 * hammer_case lets a valve shut a long pipe and lets the caller add more before finishing.
 */
#include "run_cases.h"

std::string two_reservoirs(case_builder& b, bool loose_pipe) {
    node_spec a{.name = "A", .inputs = {.values = {{"Elevation", 5.0f}}}};
    node_spec c{.name = "B", .inputs = {.values = {{"Elevation", 0.0f}}}};
    // The keys add_node returns are the ones the components below connect to.
    const std::string na = b.add_node(a), nb = b.add_node(c);
    b.add_component({.sort = "SUPPLY1", .name = "High", .nodes = {na}, .inputs = {.values = {{"Reservoir level", 100.0f}}}});
    b.add_component({.sort = "SUPPLY1", .name = "Low", .nodes = {nb}, .inputs = {.values = {{"Reservoir level", 90.0f}}}});
    b.add_pipe("Pipe", na, nb, 1000.0f, 0.3f);
    // The loose pipe gets no nodes.
    if (loose_pipe) b.add_component({.sort = "PIPE1", .name = "Loose"});
    return b.finish();
}

std::string hammer_case(case_builder& b, float end, float closing_time,
                        const std::function<void(case_builder&, const std::string&, const std::string&)>& more) {
    auto node = [&](const char* name) {
        node_spec n{.name = name, .inputs = {.values = {{"Elevation", 0.0f}}}};
        return b.add_node(n);
    };
    const std::string a = node("A"), v = node("Valve"), c = node("C");
    b.add_component({.sort = "SUPPLY1", .name = "Up", .nodes = {a}, .inputs = {.values = {{"Reservoir level", 100.0f}}}});
    b.add_component({.sort = "SUPPLY1", .name = "Down", .nodes = {c}, .inputs = {.values = {{"Reservoir level", 95.0f}}}});
    physical_spec pipe{.sort = "PIPE1", .name = "Line", .nodes = {a, v}, .elements = 50};
    pipe.inputs.choices = {{"Geometry input", "Length"}, {"Cross section", "Circular"}, {"Wave speed mode", "Specified"}};
    pipe.inputs.values = {{"Length", 1200.0f}, {"Inner diameter", 0.3f}, {"Specified wave speed", 1200.0f},
                          {"Roughness", 1.0e-4f}, {"Wall thickness", 0.01f}, {"Young modulus", 2.0e11f}};
    b.add_component(pipe);
    physical_spec valve{.sort = "VALVE1", .name = "Shut", .nodes = {v, c}};
    valve.inputs.values = {{"Valve diameter", 0.3f}, {"Valve opening", 1.0f}, {"Closing time", closing_time}};
    valve.inputs.tables = {{"Valve characteristic", {{"Opening", {0.0f, 1.0f}}, {"Loss coefficient", {1000.0f, 0.5f}}}}};
    // The valve's key is kept to hand to more.
    const std::string valve_key = b.add_component(valve);
    // An empty std::function is skipped.
    if (more) more(b, v, valve_key);
    // The time step is hammer_dt, from 0 to end.
    b.set_run_times(hammer_dt, 0.0f, end);
    return b.finish();
}

// Writes the sample case of the installation: a small water network fed from
// a supply reservoir through a booster pump and a pressure-controlled valve
// to a tank, with a branch to a mixing tank.
//
//   Supply -Main 1- Tee 1 -Main 2- Booster -Main 3- Control valve -Main 4- Tank
//                     |
//                  Branch 1 - Mixing tank
//
// A sensor on the node behind the valve and a time table of set points feed
// a PID controller, which drives the valve. The main line's pipes are
// entered in each of the four geometry modes. The case is in transient mode,
// with control and column separation switched on.
//
// The older sample is the case as an earlier installation left it: made from
// that installation's empty case, with the control valve of the old type
// (no characteristic, no action table) and a sensor on its outlet point.
//
// Usage: make_sample_case TEMPLATE_DIR OUTPUT [older]
// TEMPLATE_DIR holds the empty case untitled.tvi the sample starts from.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"

namespace {

node_spec node_at(const std::string& name, float elevation, float x, float y, const std::string& keywords = "") {
    node_spec n;
    n.name = name;
    n.inputs.values = {{"Elevation", elevation}};
    n.keywords = keywords;
    n.x = x;
    n.y = y;
    return n;
}

// A steel pipe with its wave speed calculated; the geometry comes on top.
physical_spec steel_pipe(const std::string& name, const std::string& from, const std::string& to,
                         const std::string& geometry, float diameter, const std::string& keywords) {
    physical_spec p{.sort = "PIPE1", .name = name, .nodes = {from, to}, .elements = 1, .keywords = keywords};
    p.inputs.choices = {{"Geometry input", geometry}, {"Cross section", "Circular"}, {"Wave speed mode", "Calculated"}};
    p.inputs.values = {{"Inner diameter", diameter},
                       {"Wall thickness", 0.012f},
                       {"Young modulus", 2.1e11f},
                       {"Roughness", 5.0e-5f},
                       {"Initial discharge", 0.3f}};
    return p;
}

// The valve the PID controller drives, between the two valve nodes.
physical_spec control_valve(bool older, const std::string& from, const std::string& to) {
    physical_spec v{.sort = "VALVE1", .name = "Control valve", .nodes = {from, to}, .keywords = "main controlled", .x = 67};
    if (older) {
        v.sort = "OLDVLV1";
        v.inputs.values = {{"Valve diameter", 0.4f}, {"Valve opening", 0.6f}};
        return v;
    }
    v.inputs.values = {{"Valve diameter", 0.4f}, {"Closing time", 20.0f}, {"Valve opening", 0.6f}};
    v.inputs.tables = {{"Valve characteristic",
                        {{"Opening", {0, 0.25f, 0.5f, 0.75f, 1}}, {"Loss coefficient", {1000, 60, 9, 2, 0.3f}}}}};
    v.action_first = {0, 30, 60};
    v.action_second = {0.6f, 0.4f, 0.6f};
    return v;
}

void write_sample(case_builder& b, bool older) {
    const std::string n_supply = b.add_node(node_at("Supply", 42.0f, 0, 0));
    const std::string n_tee_in = b.add_node(node_at("Tee in", 30.0f, 19, 0, "main"));
    const std::string n_tee_out = b.add_node(node_at("Tee out", 30.0f, 21, 0, "main"));
    const std::string n_suction = b.add_node(node_at("Suction", 28.0f, 40, 0, "main \"pump house\""));
    const std::string n_delivery = b.add_node(node_at("Delivery", 28.0f, 45, 0, "main \"pump house\""));
    const std::string n_valve_in = b.add_node(node_at("Valve in", 20.0f, 65, 0, "main"));
    const std::string n_valve_out = b.add_node(node_at("Valve out", 20.0f, 70, 0, "main measured"));
    const std::string n_tank = b.add_node(node_at("Tank", 15.0f, 90, 0, "main"));
    const std::string n_branch = b.add_node(node_at("Branch", 30.0f, 20, -10, "branch"));
    const std::string n_mixing = b.add_node(node_at("Mixing", 12.0f, 20, -30, "branch"));

    b.add_component({.sort = "SUPPLY1",
                     .name = "Supply",
                     .nodes = {n_supply},
                     .inputs = {.values = {{"Reservoir level", 45.0f}, {"Level variation", 0.0f}}},
                     .keywords = "main \"water works\"",
                     .x = -5});

    // Main 1 by its length, Main 2 by distance and height, Main 3 by
    // absolute coordinates, Branch 1 by increments.
    physical_spec main1 = steel_pipe("Main 1", n_supply, n_tee_in, "Length", 0.6f, "main");
    main1.inputs.values["Length"] = 1200.0f;
    b.add_component(main1);
    physical_spec main2 = steel_pipe("Main 2", n_tee_out, n_suction, "l-h", 0.5f, "main");
    main2.inputs.tables = {{"Profile", {{"X-distance", {0, 150, 400, 650}}, {"Height", {30, 34, 31, 28}}}}};
    b.add_component(main2);
    physical_spec main3 = steel_pipe("Main 3", n_delivery, n_valve_in, "xyz", 0.5f, "main");
    main3.inputs.tables = {{"Profile",
                            {{"X-abs", {0, 300, 300, 800}}, {"Y-abs", {0, 0, 200, 200}}, {"Z-abs", {28, 25, 22, 20}}}}};
    b.add_component(main3);
    physical_spec main4 = steel_pipe("Main 4", n_valve_out, n_tank, "Length", 0.4f, "main");
    main4.inputs.values["Length"] = 500.0f;
    b.add_component(main4);
    physical_spec branch = steel_pipe("Branch 1", n_branch, n_mixing, "xyz dif", 0.2f, "branch \"east side\"");
    branch.inputs.tables = {{"Profile", {{"X-diff", {0, 50, 50, 40}}, {"Y-diff", {0, 30, 0, 0}}, {"Z-diff", {30, -8, -6, -4}}}}};
    b.add_component(branch);

    b.add_component({.sort = "TEE1",
                     .name = "Tee 1",
                     .nodes = {n_tee_in, n_tee_out, n_branch},
                     .inputs = {.values = {{"Branch angle", 90.0f}, {"Loss coefficient", 0.4f}}},
                     .keywords = "main branch",
                     .x = 20});
    b.add_component({.sort = "PUMP1",
                     .name = "Booster",
                     .nodes = {n_suction, n_delivery},
                     .inputs = {.values = {{"Rated speed", 1480.0f}, {"Moment of inertia", 2.5f}, {"Initial speed", 1480.0f}},
                                .tables = {{"QHE_table",
                                            {{"Discharge", {0, 0.2f, 0.4f, 0.6f}},
                                             {"Head", {40, 38, 33, 24}},
                                             {"Efficiency", {0, 0.65f, 0.82f, 0.7f}},
                                             {"Power", {60000, 120000, 160000, 200000}}}}}},
                     .keywords = "main \"pump house\"",
                     .x = 42});
    const std::string valve = b.add_component(control_valve(older, n_valve_in, n_valve_out));
    b.add_component({.sort = "TANK1",
                     .name = "Tank",
                     .nodes = {n_tank},
                     .inputs = {.values = {{"Tank area", 80.0f}, {"Bottom level", 15.0f}, {"Initial level", 19.0f}}},
                     .keywords = "main",
                     .x = 95});
    b.add_component({.sort = "TNK1_MS2",
                     .name = "Mixing tank",
                     .nodes = {n_mixing},
                     .inputs = {.values = {{"Tank area", 12.0f}, {"Bottom level", 12.0f}, {"Initial level", 14.0f}},
                                .tables = {{"Initial concentration", {{"Concentration", {0.02f, 0.001f}}}}},
                                .text_columns = {{"Species", {{"Species name", {"salt", "fine sand"}}}}}},
                     .keywords = "branch \"east side\"",
                     .y = -35});

    // The pressure loop behind the valve.
    const std::string sensor = b.add_control({.class_key = "SENSOR",
                                              .name = "Valve pressure",
                                              .values = {{"Quantity", 1}},
                                              .measures = n_valve_out,
                                              .keywords = "control",
                                              .x = 70,
                                              .y = 15});
    const std::string set_points = b.add_control({.class_key = "TIMETAB",
                                                  .name = "Set points",
                                                  .tables = {{"Action table", {{0, 600, 1200}, {20, 22, 20}}}},
                                                  .keywords = "control",
                                                  .x = 50,
                                                  .y = 30});
    const std::string pid = b.add_control({.class_key = "PIDCTRL",
                                           .name = "Pressure control",
                                           .values = {{"Gain", 0.8f}, {"Integration time", 12.0f}, {"Mode", 1}},
                                           .keywords = "control \"valve loop\"",
                                           .x = 60,
                                           .y = 30});
    const std::string measured = b.add_sig_line({.from = sensor, .to = pid, .to_channel = 1, .name = "Measured"});
    const std::string wanted = b.add_sig_line({.from = set_points, .to = pid, .to_channel = 2, .name = "Set point"});
    const std::string drive =
        b.add_sig_line({.from = pid, .to = valve, .to_channel = 3, .name = "Valve drive", .keywords = "control"});

    // The drawing: the signal lines and the branch line as drawn, and notes.
    b.add_line({.owner = measured, .x = {70, 70, 60}, .y = {15, 30, 30}, .from = sensor, .to = pid, .color = 4});
    b.add_line({.owner = wanted, .x = {50, 60}, .y = {30, 30}, .from = set_points, .to = pid, .color = 4});
    b.add_line({.owner = drive, .x = {60, 67, 67}, .y = {30, 30, 2}, .from = pid, .to = valve, .color = 4});
    b.add_line({.owner = n_branch, .x = {20, 20}, .y = {0, -10}, .from = n_tee_in, .to = n_branch, .thickness = 2});
    if (older) {
        const std::string flow = b.add_control({.class_key = "SENSOR",
                                                .name = "Valve flow",
                                                .values = {{"Quantity", 2}},
                                                .keywords = "control",
                                                .x = 72,
                                                .y = -10});
        const std::string watched = b.add_sig_line({.from = valve,
                                                    .from_channel = 2,
                                                    .to = flow,
                                                    .type = "sensor",
                                                    .name = "Flow watch",
                                                    .keywords = "control \"flow watch\""});
        b.add_line({.owner = watched, .x = {68, 72}, .y = {0, -10}, .from = valve, .to = flow, .color = 4});
    }
    b.add_text_box({.text = "Sample network", .font_size = 14, .x = 0, .y = 45, .width = 40, .height = 8});
    b.add_text_box({.text = "Pump house", .position = "cc", .x = 38, .y = 8, .width = 12, .height = 5});
    b.add_text_box({.text = "Pressure loop behind the control valve", .font_size = 8, .x = 55, .y = 40,
                    .width = 30, .height = 5});
    // A short transient: 30 s, sampled every half second.
    for (int entry = 1; entry <= 4; ++entry) b.set_float("CALC_CONTR_DATA", "End_time", 30.0f, entry);
    b.set_int("CALC_CONTR_DATA", "Output_increment", 50);
    if (!older) {
        // A case in transient mode, with control and column separation on
        // (the switches' bits 0, 2, 4 and 3).
        std::vector<int> mask(1);
        b.file().get_int_element("CASE_INFORMATION", "View_mask", pelmo_file::single_elem_uindex, mask);
        b.set_int("CASE_INFORMATION", "View_mask", (mask[0] & ~1) | (1 << 2) | (1 << 3) | (1 << 4));
    }
    b.store_key_counter();
}

}  // namespace

int main(int argc, char** argv) {
    const bool older = argc == 4 && std::string(argv[3]) == "older";
    if (argc != 3 && !older) {
        std::fputs("usage: make_sample_case TEMPLATE_DIR OUTPUT [older]\n", stderr);
        return 2;
    }
    // Written beside the output and renamed at the end: a failed run leaves
    // no half-written sample behind.
    const std::string output = argv[2];
    const std::string partial = output + ".part";
    try {
        case_builder b(partial, argv[1]);
        write_sample(b, older);
        b.finish();
        std::filesystem::rename(partial, output);
    } catch (const std::exception& e) {
        std::filesystem::remove(partial);
        std::fputs(fmt::format("make_sample_case: {}\n", e.what()).c_str(), stderr);
        return 1;
    }
    return 0;
}

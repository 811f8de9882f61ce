// Control components acting on a valve and a pump in transient runs: the
// PID controller, the adder and the limit switch, and their state carried
// across a continued run.
//
// The valve case: a reservoir at 100 m feeds a 200 m pipe (10 elements at
// 1000 m/s and 0.02 s) that ends at a valve into a reservoir at 50 m.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "case_builder.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_transient.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double dt = 0.02;

std::string node(case_builder& b, const char* name, float elevation = 0.0f) {
    node_spec n{.name = name, .inputs = {.values = {{"Elevation", elevation}}}};
    return b.add_node(n);
}

std::string pipe(case_builder& b, const char* name, const std::string& from, const std::string& to, float diameter) {
    physical_spec p{.sort = "PIPE1", .name = name, .nodes = {from, to}, .elements = 10};
    p.inputs.choices = {{"Geometry input", "Length"}, {"Cross section", "Circular"}, {"Wave speed mode", "Specified"}};
    p.inputs.values = {{"Length", 200.0f}, {"Inner diameter", diameter}, {"Specified wave speed", 1000.0f},
                       {"Roughness", 1.0e-4f}, {"Wall thickness", 0.01f}, {"Young modulus", 2.0e11f}};
    return b.add_component(p);
}

// The controls are added by `controls`, given the valve's upstream node and
// the valve's key.
using control_setup = std::function<void(case_builder&, const std::string&, const std::string&)>;

std::string valve_case(case_builder& b, float end, const control_setup& controls) {
    const std::string a = node(b, "A"), v = node(b, "V"), c = node(b, "C");
    b.add_component({.sort = "SUPPLY1", .name = "Up", .nodes = {a}, .inputs = {.values = {{"Reservoir level", 100.0f}}}});
    b.add_component({.sort = "SUPPLY1", .name = "Down", .nodes = {c}, .inputs = {.values = {{"Reservoir level", 50.0f}}}});
    pipe(b, "Line", a, v, 0.3f);
    physical_spec valve{.sort = "VALVE1", .name = "Throttle", .nodes = {v, c}};
    valve.inputs.values = {{"Valve diameter", 0.3f}, {"Valve opening", 0.5f}};
    valve.inputs.tables = {{"Valve characteristic",
                            {{"Opening", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
                             {"Loss coefficient", {1.0e4f, 200.0f, 20.0f, 3.0f, 0.5f}}}}};
    const std::string valve_key = b.add_component(valve);
    controls(b, v, valve_key);
    b.set_run_times(static_cast<float>(dt), 0.0f, end);
    return b.finish();
}

// A time table holding one value throughout.
std::string constant(case_builder& b, const char* name, float value) {
    return b.add_control({.class_key = "TIMETAB", .name = name, .tables = {{"Action table", {{0.0f, 1000.0f}, {value, value}}}}});
}

std::string gauge(case_builder& b, const std::string& at) {
    return b.add_control({.class_key = "SENSOR", .name = "Gauge", .values = {{"Quantity", 1.0f}}, .measures = at});
}

// The steady discharge through the valve at another opening, by the
// solver's steady state of the same case.
double steady_flow_at(const std::string& path, double opening) {
    torvo_model m(path, bin, false);
    torvo_component& valve = m.get_component("V Throttle");
    valve.get_property("Valve opening").set_scalar(static_cast<float>(opening));
    hydraulic_network net = build_network(m);
    EXPECT_TRUE(solve_steady(net).converged);
    return net.links[net.links_of.at(valve.get_key_as_string()).front()].flow;
}

// Nodes by their prefix "N ", components otherwise.
std::vector<float> series_of(torvo_model& m, const std::string& item, const std::string& description) {
    if (item.rfind("N ", 0) == 0) return m.get_node(item).get_property(description).get_series();
    return m.get_component(item).get_property(description).get_series();
}

// The transient run of the case, and the model with its output.
std::unique_ptr<torvo_model> run_and_open(const std::string& path) {
    EXPECT_TRUE(run_transient_case(path, bin));
    auto m = std::make_unique<torvo_model>(path, bin, false);
    m->reload_output();
    return m;
}

constexpr float gain = -0.0005f, integration = 0.2f, derivative = 0.01f, set_point = 70.0f;

// A PID controller holds the head before the valve at its set point: a
// sensor feeds channel 1, a time table the set point on channel 2.
void pid_loop(case_builder& b, const std::string& at, const std::string& valve) {
    const std::string sensor = gauge(b, at);
    const std::string target = constant(b, "Target", set_point);
    const std::string pid = b.add_control({.class_key = "PIDCTRL",
                                           .name = "Hold",
                                           .values = {{"Gain", gain},
                                                      {"Integration time", integration},
                                                      {"Derivative time", derivative},
                                                      {"Mode", 1.0f}}});
    b.add_sig_line({.from = sensor, .to = pid, .to_channel = 1});
    b.add_sig_line({.from = target, .to = pid, .to_channel = 2});
    b.add_sig_line({.from = pid, .to = valve, .to_channel = 3});
}

}  // namespace

// The controller's output follows u = Kp (e + I + Td de/dt) with I growing
// by e dt / Ti from the valve's steady opening, and the valve it drives
// brings the head to the set point.
TEST(solver_control, a_pid_controller_drives_a_valve_to_its_set_point) {
    scratch_dir dir;
    case_builder b(dir.path("pid.tvi"));
    const std::string path = valve_case(b, 30.0f, pid_loop);
    const auto model = run_and_open(path);
    torvo_model& m = *model;
    const auto out = series_of(m, "PID Hold", "Controller output");
    const auto measured = series_of(m, "SEN Gauge", "Measured value");
    const auto head = series_of(m, "N V", "Head");
    ASSERT_EQ(out.size(), 1501u);
    EXPECT_GT(head[0], set_point + 10.0f);  // far from it at the start
    EXPECT_FLOAT_EQ(out[0], 0.5f);

    double integral = 0.5 / gain, last = NAN, largest = 0.0;
    for (std::size_t k = 1; k < out.size(); ++k) {
        const double e = set_point - measured[k];
        integral += e * dt / integration;
        const double d = std::isnan(last) ? 0.0 : derivative * (e - last) / dt;
        last = e;
        largest = std::max(largest, std::abs(e));
        ASSERT_NEAR(out[k], gain * (e + integral + d), 2e-5) << k;
    }
    // A maximum is one value for the run.
    EXPECT_NEAR(m.get_component("PID Hold").get_property("Max controller error").get_scalar_float(), largest, 1e-4);
    EXPECT_NEAR(head.back(), set_point, 0.1);
    // The valve stands at the controller's last output: its flow is the
    // steady flow at that opening.
    const auto flow = series_of(m, "V Throttle", "Discharge 1");
    EXPECT_NEAR(flow.back(), steady_flow_at(path, out.back()), 1e-3 * flow.back());
}

// Controllers that set the valve to a fixed opening: a PID controller in
// manual mode gives its manual output, an adder the sum of its inputs and
// its bias. The valve ends at the steady flow of that opening.
TEST(solver_control, a_fixed_output_sets_the_valve_opening) {
    struct setup {
        const char* name;
        const char* output;  // component and description of its output
        const char* description;
        double opening;
        control_setup controls;
    };
    const std::vector<setup> setups{
        {"manual", "PID Hold", "Controller output", 0.75,
         [](case_builder& b, const std::string& at, const std::string& valve) {
             const std::string sensor = gauge(b, at);
             const std::string target = constant(b, "Target", 70.0f);
             const std::string pid = b.add_control(
                 {.class_key = "PIDCTRL", .name = "Hold", .values = {{"Gain", 1.0f}, {"Mode", 2.0f}, {"Manual output", 0.75f}}});
             b.add_sig_line({.from = sensor, .to = pid, .to_channel = 1});
             b.add_sig_line({.from = target, .to = pid, .to_channel = 2});
             b.add_sig_line({.from = pid, .to = valve, .to_channel = 3});
         }},
        // A free channel reads nothing: manual mode needs no set point.
        {"manual without a set point", "PID Hold", "Controller output", 0.75,
         [](case_builder& b, const std::string& at, const std::string& valve) {
             const std::string pid = b.add_control(
                 {.class_key = "PIDCTRL", .name = "Hold", .values = {{"Gain", 1.0f}, {"Mode", 2.0f}, {"Manual output", 0.75f}}});
             b.add_sig_line({.from = gauge(b, at), .to = pid, .to_channel = 1});
             b.add_sig_line({.from = pid, .to = valve, .to_channel = 3});
         }},
        {"adder", "ADD Sum", "Sum", 0.25 + 0.3 + 0.1,
         [](case_builder& b, const std::string&, const std::string& valve) {
             const std::string adder = b.add_control({.class_key = "ADDER", .name = "Sum", .values = {{"Bias", 0.1f}}});
             b.add_sig_line({.from = constant(b, "One", 0.25f), .to = adder, .to_channel = 1});
             b.add_sig_line({.from = constant(b, "Two", 0.3f), .to = adder, .to_channel = 1});
             b.add_sig_line({.from = adder, .to = valve, .to_channel = 3});
         }},
    };
    for (const setup& s : setups) {
        SCOPED_TRACE(s.name);
        scratch_dir dir;
        case_builder b(dir.path("fixed.tvi"));
        const std::string path = valve_case(b, 20.0f, s.controls);
        const auto model = run_and_open(path);
        torvo_model& m = *model;
        const auto out = series_of(m, s.output, s.description);
        for (std::size_t k = 1; k < out.size(); ++k) ASSERT_NEAR(out[k], s.opening, 1e-6) << k;
        const auto flow = series_of(m, "V Throttle", "Discharge 1");
        EXPECT_GT(std::abs(flow.back() - flow.front()), 0.01 * flow.front());  // it moved
        EXPECT_NEAR(flow.back(), steady_flow_at(path, s.opening), 1e-3 * flow.back());
    }
}

// A limit switch keeps a tank between its limits by switching the pump
// that fills it: its lower output is on below the lower limit and off above
// the lower limit plus the hysteresis; the pump runs at its initial speed
// while the signal is on and stands still while it is off. Its upper output
// switches the same way about the upper limit, its third passes the input on.
TEST(solver_control, a_limit_switch_switches_a_pump_about_its_limits) {
    constexpr float lower = 25.0f, band = 0.5f, upper = 25.25f, speed = 1400.0f;
    scratch_dir dir;
    case_builder b(dir.path("switch.tvi"));
    const std::string well = node(b, "S"), lift = node(b, "P"), store = node(b, "T"), low = node(b, "D");
    b.add_component({.sort = "SUPPLY1", .name = "Well", .nodes = {well}, .inputs = {.values = {{"Reservoir level", 10.0f}}}});
    b.add_component({.sort = "SUPPLY1", .name = "Low", .nodes = {low}, .inputs = {.values = {{"Reservoir level", 0.0f}}}});
    physical_spec pump{.sort = "PUMP1", .name = "Lift", .nodes = {well, lift}};
    pump.inputs.values = {{"Rated speed", 1450.0f}, {"Initial speed", speed}};
    pump.inputs.tables = {{"QHE_table", {{"Discharge", {0.0f, 0.1f, 0.2f}}, {"Head", {40.0f, 35.0f, 20.0f}}}}};
    const std::string pump_key = b.add_component(pump);
    pipe(b, "Rise", lift, store, 0.3f);
    pipe(b, "Drain", store, low, 0.1f);
    b.add_component({.sort = "TANK1",
                     .name = "Store",
                     .nodes = {store},
                     .inputs = {.values = {{"Tank area", 1.0f}, {"Bottom level", 20.0f}, {"Initial level", 4.8f}}}});
    const std::string sensor = gauge(b, store);
    const std::string limits = b.add_control(
        {.class_key = "LIMSWTCH", .name = "Level", .values = {{"Upper limit", upper}, {"Lower limit", lower}, {"Hysteresis", band}}});
    b.add_sig_line({.from = sensor, .to = limits, .to_channel = 1});
    b.add_sig_line({.from = limits, .from_channel = 2, .to = pump_key, .to_channel = 3, .type = "digital"});
    b.set_run_times(static_cast<float>(dt), 0.0f, 60.0f);
    const auto model = run_and_open(b.finish());
    torvo_model& m = *model;
    const auto x = series_of(m, "SEN Gauge", "Measured value");
    const auto up = series_of(m, "LSW Level", "Output channel 1");
    const auto down = series_of(m, "LSW Level", "Output channel 2");
    const auto passed = series_of(m, "LSW Level", "Output channel 3");
    const auto state = series_of(m, "LSW Level", "Switch state");
    const auto pump_speed = series_of(m, "PMP Lift", "Pump speed");
    const auto pump_flow = series_of(m, "PMP Lift", "Discharge 1");
    const auto level = series_of(m, "N T", "Head");
    ASSERT_EQ(x.size(), 3001u);
    int switches = 0;
    bool reached = false;  // the tank starts below its lower limit
    for (std::size_t k = 1; k < x.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_FLOAT_EQ(passed[k], x[k]);
        ASSERT_EQ(state[k], up[k]);
        // Inside the band a switch keeps its state.
        auto expected = [&](bool on, bool off, const std::vector<float>& out) {
            return on ? 1.0f : off ? 0.0f : k > 1 ? out[k - 1] : out[k];
        };
        ASSERT_EQ(down[k], expected(x[k] < lower, x[k] > lower + band, down));
        ASSERT_EQ(up[k], expected(x[k] > upper, x[k] < upper - band, up));
        ASSERT_FLOAT_EQ(pump_speed[k], down[k] == 1.0f ? speed : 0.0f);
        ASSERT_EQ(pump_flow[k] == 0.0f, down[k] == 0.0f);
        if (k > 1 && down[k] != down[k - 1]) ++switches;
        if (level[k - 1] >= lower) reached = true;
        if (reached) {
            ASSERT_GT(level[k], lower - 0.1f);
            ASSERT_LT(level[k], lower + band + 0.1f);
        }
    }
    EXPECT_GE(switches, 3);  // on, off and on again
}

// A run continued from where the first stopped gives the series of one run,
// the controller's integral, last error and maximum carried across.
TEST(solver_control, a_continued_run_keeps_the_controller_state) {
    scratch_dir dir;
    case_builder whole(dir.path("whole.tvi"));
    const std::string one = valve_case(whole, 10.0f, pid_loop);
    ASSERT_TRUE(run_transient_case(one, bin));
    case_builder parts(dir.path("parts.tvi"));
    const std::string two = valve_case(parts, 5.0f, pid_loop);
    ASSERT_TRUE(run_transient_case(two, bin));

    const std::vector<std::pair<std::string, std::string>> watched{
        {"PID Hold", "Controller output"}, {"N V", "Head"}};
    auto read = [&](const std::string& path) {
        torvo_model m(path, bin, false);
        m.reload_output();
        std::vector<std::vector<float>> all{m.get_time_steps()};
        for (const auto& [item, description] : watched) all.push_back(series_of(m, item, description));
        all.push_back({m.get_component("PID Hold").get_property("Max controller error").get_scalar_float()});
        return all;
    };
    std::vector<std::vector<float>> joined = read(two);
    continue_run_until(two, 5.02f, 10.0f);
    ASSERT_TRUE(run_transient_case(two, bin));
    const std::vector<std::vector<float>> rest = read(two);
    const std::vector<std::vector<float>> all = read(one);
    // The maximum of both stretches is the second's.
    joined.back() = {};
    for (std::size_t s = 0; s < all.size(); ++s) {
        joined[s].insert(joined[s].end(), rest[s].begin(), rest[s].end());
        ASSERT_EQ(joined[s].size(), all[s].size()) << s;
        for (std::size_t i = 0; i < all[s].size(); ++i) ASSERT_FLOAT_EQ(joined[s][i], all[s][i]) << s << " " << i;
    }
}

// A PID controller's analog output is the speed of the pump it drives, in
// the pump's own units: the pump lifts by its curve scaled to that speed
// over its rated speed, s^2 H(Q / s), at every step while the controller
// brings the head behind it to its set point.
TEST(solver_control, a_pid_controller_drives_a_pump_at_the_speed_it_gives) {
    constexpr double rated = 1450.0;
    const std::vector<float> curve_q{0.0f, 0.1f, 0.2f, 0.3f}, curve_h{50.0f, 47.0f, 40.0f, 28.0f};
    scratch_dir dir;
    case_builder b(dir.path("pump.tvi"));
    const std::string well = node(b, "S"), lift = node(b, "P"), high = node(b, "T");
    b.add_component({.sort = "SUPPLY1", .name = "Well", .nodes = {well}, .inputs = {.values = {{"Reservoir level", 10.0f}}}});
    b.add_component({.sort = "SUPPLY1", .name = "High", .nodes = {high}, .inputs = {.values = {{"Reservoir level", 50.0f}}}});
    physical_spec pump{.sort = "PUMP1", .name = "Lift", .nodes = {well, lift}};
    pump.inputs.values = {{"Rated speed", static_cast<float>(rated)}, {"Initial speed", static_cast<float>(rated)}};
    pump.inputs.tables = {{"QHE_table", {{"Discharge", curve_q}, {"Head", curve_h}}}};
    const std::string pump_key = b.add_component(pump);
    pipe(b, "Rise", lift, high, 0.3f);
    const std::string pid = b.add_control({.class_key = "PIDCTRL",
                                           .name = "Speed",
                                           .values = {{"Gain", 5.0f}, {"Integration time", 1.0f}, {"Mode", 1.0f}}});
    b.add_sig_line({.from = gauge(b, lift), .to = pid, .to_channel = 1});
    b.add_sig_line({.from = constant(b, "Target", 55.0f), .to = pid, .to_channel = 2});
    b.add_sig_line({.from = pid, .to = pump_key, .to_channel = 3});
    // Node heads to the last digit, so that the curve holds to it.
    for (int entry = 1; entry <= 4; ++entry)
        for (const char* accuracy : {"Accuracy_H_abs", "Accuracy_Q_abs", "Accuracy_H_rel", "Accuracy_Q_rel"})
            b.set_float("CALC_CONTR_DATA", accuracy, 1.0e-12f, entry);
    b.set_run_times(static_cast<float>(dt), 0.0f, 20.0f);
    const auto model = run_and_open(b.finish());
    torvo_model& m = *model;
    const auto out = series_of(m, "PID Speed", "Controller output");
    const auto speed = series_of(m, "PMP Lift", "Pump speed");
    const auto flow = series_of(m, "PMP Lift", "Discharge 1");
    const auto suction = series_of(m, "N S", "Head"), delivery = series_of(m, "N P", "Head");
    ASSERT_EQ(out.size(), 1001u);
    const std::vector<double> x(curve_q.begin(), curve_q.end()), y(curve_h.begin(), curve_h.end());
    auto curve = [&](double q) {
        std::size_t i = 1;
        while (i + 1 < x.size() && q > x[i]) ++i;
        return y[i - 1] + (y[i] - y[i - 1]) * (q - x[i - 1]) / (x[i] - x[i - 1]);
    };
    for (std::size_t k = 1; k < out.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_FLOAT_EQ(speed[k], out[k]);
        const double s = out[k] / rated;
        ASSERT_NEAR(delivery[k] - suction[k], s * s * curve(flow[k] / s), 1e-3);
    }
    const auto [low, high_speed] = std::minmax_element(out.begin() + 1, out.end());
    EXPECT_GT(*high_speed - *low, 50.0f);  // the controller moved it
    EXPECT_NEAR(delivery.back(), 55.0f, 0.5f);  // from 50 m
}

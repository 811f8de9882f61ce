// The steady solver against references worked out independently here:
// Darcy-Weisbach with Colebrook-White by plain fixed-point iteration and
// bisection on the head balance.
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"
#include "output_fixture.h"
#include "pelmo_file.h"
#include "steady_networks.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_solver_run.h"

using namespace steady_networks;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double g = 9.81;       // the empty case's globals
constexpr double nu = 1.0e-6;
constexpr double roughness = 1.0e-4;  // the builder's pipes

// Friction factor by fixed-point iteration on Colebrook-White.
double reference_f(double re, double d) {
    double x = 8.0;
    for (int i = 0; i < 200; ++i) x = -2.0 * std::log10(roughness / d / 3.7 + 2.51 * x / re);
    return 1.0 / (x * x);
}

// The friction factor at any Reynolds number: 64/Re up to 2000,
// Colebrook-White from 4000, straight between the two.
double any_reference_f(double re, double d) {
    if (re <= 2000.0) return 64.0 / re;
    if (re >= 4000.0) return reference_f(re, d);
    return 0.032 + (reference_f(4000.0, d) - 0.032) * (re - 2000.0) / 2000.0;
}

double any_pipe_loss(double q, double length, double d) {
    const double a = M_PI * d * d / 4.0;
    const double v = q / a;
    return v == 0.0 ? 0.0 : any_reference_f(std::abs(v) * d / nu, d) * length / d * v * std::abs(v) / (2.0 * g);
}

// Head loss of a builder pipe for a turbulent flow.
double pipe_loss(double q, double length, double d) {
    const double a = M_PI * d * d / 4.0;
    const double v = q / a;
    return reference_f(std::abs(v) * d / nu, d) * length / d * v * std::abs(v) / (2.0 * g);
}

double bisect(const std::function<double(double)>& f, double lo, double hi) {
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (f(lo) * f(mid) <= 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

struct solved {
    hydraulic_network net;
    steady_outcome outcome;
};

solved solve(const std::string& path) {
    torvo_model model(path, bin, false);
    solved s{build_network(model), {}};
    s.outcome = solve_steady(s.net);
    return s;
}

double flow_of(const hydraulic_network& net, const std::string& key) {
    return net.links.at(net.links_of.at(key).front()).flow;
}

bool has_class(const hydraulic_network& net, char c) {
    for (const auto& m : net.messages)
        if (m.message_class == c) return true;
    return false;
}

}  // namespace

TEST(solver_friction, colebrook_to_full_precision_and_laminar_below_2000) {
    for (double re : {5e3, 1e5, 1e7})
        for (double rel : {0.0, 1e-4, 1e-2}) {
            const double f = friction_factor(re, rel);
            const double residual = 1.0 / std::sqrt(f) + 2.0 * std::log10(rel / 3.7 + 2.51 / (re * std::sqrt(f)));
            EXPECT_LT(std::abs(residual), 1e-12) << re << " " << rel;
        }
    EXPECT_DOUBLE_EQ(friction_factor(1000.0, 1e-3), 0.064);
}

TEST(solver_steady, two_reservoirs_and_a_pipe_give_darcy_weisbach_colebrook) {
    scratch_dir dir;
    case_builder b(dir.path("two.tvi"));
    const std::string a = node(b, "A"), c = node(b, "B");
    reservoir(b, "High", a, 100.0f);
    reservoir(b, "Low", c, 90.0f);
    const std::string pipe = b.add_pipe("Pipe", a, c, 1000.0f, 0.3f);
    const solved s = solve(b.finish());
    ASSERT_TRUE(s.outcome.converged);
    const double expected = bisect([](double q) { return pipe_loss(q, 1000.0, 0.3) - 10.0; }, 1e-4, 10.0);
    EXPECT_NEAR(flow_of(s.net, pipe), expected, 0.01 * expected);
    EXPECT_DOUBLE_EQ(s.net.nodes[s.net.node_of.at(a)].head, 100.0);
    EXPECT_DOUBLE_EQ(s.net.nodes[s.net.node_of.at(c)].head, 90.0);
    // The reservoirs supply and take what the pipe carries.
    EXPECT_NEAR(s.net.boundaries[0].outflow + s.net.boundaries[1].outflow, 0.0, 1e-9);
}

TEST(solver_steady, a_tee_keeps_the_mass_balance) {
    for (float k : {0.0f, 0.8f}) {
        scratch_dir dir;
        case_builder b(dir.path("tee.tvi"));
        const std::string r1 = node(b, "R1"), r2 = node(b, "R2"), r3 = node(b, "R3");
        const std::string t1 = node(b, "T1"), t2 = node(b, "T2"), t3 = node(b, "T3");
        reservoir(b, "Source", r1, 100.0f);
        reservoir(b, "Sink 1", r2, 80.0f);
        reservoir(b, "Sink 2", r3, 70.0f);
        b.add_pipe("In", r1, t1, 500.0f, 0.4f);
        b.add_pipe("Out 1", t2, r2, 800.0f, 0.3f);
        b.add_pipe("Out 2", t3, r3, 600.0f, 0.25f);
        const std::string tee = b.add_component(
            {.sort = "TEE1", .name = "Tee", .nodes = {t1, t2, t3}, .inputs = {.values = {{"Loss coefficient", k}}}});
        const solved s = solve(b.finish());
        ASSERT_TRUE(s.outcome.converged) << k;
        double sum = 0.0, scale = 0.0;
        for (const flow_source& f : s.net.flows_of.at(tee)) {
            const double q = f.from == flow_source::link ? s.net.links[f.index].flow : s.net.lossless[f.index].flow;
            sum += f.sign * q;
            scale = std::max(scale, std::abs(q));
        }
        EXPECT_GT(scale, 0.01);
        EXPECT_LT(std::abs(sum), 1e-6 * scale) << k;
    }
}

// A loop of two unequal parallel pipes between a supply and a sink: the
// split is where both lose the same head, and the pipes in series carry
// the sum.
TEST(solver_steady, a_loop_matches_its_hand_reduced_solution) {
    scratch_dir dir;
    case_builder b(dir.path("loop.tvi"));
    const std::string s = node(b, "S"), j = node(b, "J", 5.0f), k = node(b, "K", 2.0f), e = node(b, "E");
    reservoir(b, "Supply", s, 60.0f);
    reservoir(b, "Sink", e, 20.0f);
    const std::string feed = b.add_pipe("Feed", s, j, 400.0f, 0.5f);
    const std::string wide = b.add_pipe("Wide", j, k, 900.0f, 0.4f);
    const std::string narrow = b.add_pipe("Narrow", k, j, 700.0f, 0.25f);  // drawn against the flow
    const std::string drain = b.add_pipe("Drain", k, e, 300.0f, 0.5f);
    const solved r = solve(b.finish());
    ASSERT_TRUE(r.outcome.converged);

    // Flow through the pair for a head drop across it.
    auto pair_flow = [](double drop) {
        return bisect([&](double q) { return pipe_loss(q, 900.0, 0.4) - drop; }, 1e-3, 10.0) +
               bisect([&](double q) { return pipe_loss(q, 700.0, 0.25) - drop; }, 1e-3, 10.0);
    };
    const double drop = bisect(
        [&](double dh) {
            const double q = pair_flow(dh);
            return pipe_loss(q, 400.0, 0.5) + dh + pipe_loss(q, 300.0, 0.5) - 40.0;
        },
        1.0, 40.0);
    const double total = pair_flow(drop);
    const double q_wide = bisect([&](double q) { return pipe_loss(q, 900.0, 0.4) - drop; }, 1e-3, 10.0);
    EXPECT_NEAR(flow_of(r.net, feed), total, 1e-3 * total);
    EXPECT_NEAR(flow_of(r.net, drain), total, 1e-3 * total);
    EXPECT_NEAR(flow_of(r.net, wide), q_wide, 1e-3 * q_wide);
    EXPECT_NEAR(-flow_of(r.net, narrow), total - q_wide, 1e-3 * (total - q_wide));
    EXPECT_NEAR(r.net.nodes[r.net.node_of.at(j)].head - r.net.nodes[r.net.node_of.at(k)].head, drop, 1e-3);
}

TEST(solver_steady, a_pump_lifts_by_its_curve_scaled_to_its_speed) {
    scratch_dir dir;
    case_builder b(dir.path("pump.tvi"));
    const std::string s = node(b, "S"), in = node(b, "In"), out = node(b, "Out"), e = node(b, "E");
    reservoir(b, "Sump", s, 10.0f);
    reservoir(b, "Top", e, 30.0f);
    b.add_pipe("Suction", s, in, 50.0f, 0.4f);
    b.add_pipe("Rising", out, e, 500.0f, 0.4f);
    physical_spec pump{.sort = "PUMP1", .name = "Pump", .nodes = {in, out}};
    pump.inputs.values = {{"Rated speed", 1500.0f}, {"Initial speed", 1200.0f}};
    pump.inputs.tables = {{"QHE_table", {{"Discharge", {0.0f, 0.2f, 0.4f}}, {"Head", {50.0f, 45.0f, 30.0f}}}}};
    const std::string p = b.add_component(pump);
    const solved r = solve(b.finish());
    ASSERT_TRUE(r.outcome.converged);
    const double q = flow_of(r.net, p);
    // Affinity: H(Q) = s^2 H1(Q/s) at s = 0.8 meets the pipes' loss and the lift.
    const double s_ratio = 0.8;
    auto curve = [&](double qq) {
        const double x = qq / s_ratio;
        const double h1 = x <= 0.2 ? 50.0 - 25.0 * x : 45.0 - 75.0 * (x - 0.2);
        return s_ratio * s_ratio * h1;
    };
    const double expected =
        bisect([&](double qq) { return curve(qq) - 20.0 - pipe_loss(qq, 50.0, 0.4) - pipe_loss(qq, 500.0, 0.4); }, 1e-3, 0.5);
    EXPECT_NEAR(q, expected, 1e-3 * expected);
}

TEST(solver_steady, garbage_gives_error_messages_and_no_result) {
    struct garbage {
        const char* what;
        std::function<void(case_builder&)> build;
    };
    const garbage cases[] = {
        {"negative diameter",
         [](case_builder& b) {
             const std::string a = node(b, "A"), c = node(b, "B");
             reservoir(b, "R", a, 10.0f);
             b.add_pipe("P", a, c, 100.0f, -0.2f);
         }},
        {"a pipe with no nodes", [](case_builder& b) { b.add_component({.sort = "PIPE1", .name = "Loose"}); }},
        {"an empty network", [](case_builder&) {}},
        {"no head boundary",
         [](case_builder& b) {
             const std::string a = node(b, "A"), c = node(b, "B");
             b.add_pipe("P", a, c, 100.0f, 0.2f);
         }},
    };
    for (const auto& [what, build] : cases) {
        scratch_dir dir;
        case_builder b(dir.path("bad.tvi"));
        build(b);
        const std::string path = b.finish();
        EXPECT_FALSE(run_steady_case(path, bin)) << what;
        EXPECT_NE(read_case_status(path, "Status_steady"), -1) << what;
        EXPECT_EQ(read_case_status(path, "Status_unsteady"), 0) << what;
        pelmo_file out(dir.path("bad.tvo"), true);
        out.open('r');
        const int n = out.get_maxdim_index("STEADY_MESSAGE");
        std::vector<std::string> classes(n);
        if (n > 0) out.get_string_element("STEADY_MESSAGE", "Message_class", {1, n, 1}, 0, classes);
        out.close();
        EXPECT_NE(std::find(classes.begin(), classes.end(), "E"), classes.end()) << what;
    }
}

// Too few iterations, and a count no run could use (refused, not wrapped).
TEST(solver_steady, no_convergence_within_the_limit_is_an_error) {
    for (const int limit : {1, 2147483647}) {
        scratch_dir dir;
        case_builder b(dir.path("slow.tvi"));
        const std::string a = node(b, "A"), c = node(b, "B");
        reservoir(b, "High", a, 100.0f);
        reservoir(b, "Low", c, 90.0f);
        b.add_pipe("Pipe", a, c, 1000.0f, 0.3f);
        b.set_int("CALC_CONTR_DATA", "N_itermax", limit);
        const solved s = solve(b.finish());
        EXPECT_FALSE(s.outcome.converged) << limit;
        EXPECT_TRUE(has_class(s.net, 'E')) << limit;
        const bool refused = std::any_of(s.net.messages.begin(), s.net.messages.end(), [](const auto& m) {
            return m.text.find("is outside 0 to") != std::string::npos;
        });
        EXPECT_EQ(refused, limit > 1000000) << limit;
    }
}

namespace {

double node_head(const hydraulic_network& net, const std::string& node_key) {
    return net.nodes[net.node_of.at(node_key)].head;
}

// Head loss of a valve of loss coefficient k over its flow area.
double valve_loss(double q, double diameter, double k) {
    const double a = M_PI * diameter * diameter / 4.0;
    return k * q * std::abs(q) / (2.0 * g * a * a);
}

}  // namespace

// Reservoirs at 100 m and 50 m, three pipes in series and a valve of a
// placeholder diameter across the middle one: its loss coefficient keeps its
// loss in the range of the pipe's, while its flow area is four orders beyond.
TEST(solver_convergence, a_valve_of_placeholder_diameter_gives_the_flow_of_its_loss) {
    for (const float k : {1e12f, 1e13f}) {
        SCOPED_TRACE(k);
        scratch_dir dir;
        case_builder b(dir.path("bypass.tvi"));
        const auto [in, out, middle, bypass] = placeholder_valve(b, k);
        b.set_int("CALC_CONTR_DATA", "N_itermax", 500);
        const solved r = solve(b.finish());
        ASSERT_TRUE(r.outcome.converged);

        // The drop across the pair: the pipe and the valve each carry what
        // loses it, the outer pipes the sum.
        auto pipe_flow = [](double drop) {
            return bisect([&](double q) { return pipe_loss(q, 2000.0, 0.1) - drop; }, 1e-4, 1.0);
        };
        auto valve_flow = [&](double drop) { return std::sqrt(drop / valve_loss(1.0, 25.4, double(k))); };
        const double drop = bisect(
            [&](double dh) {
                const double q = pipe_flow(dh) + valve_flow(dh);
                return pipe_loss(q, 500.0, 0.2) + dh + pipe_loss(q, 500.0, 0.2) - 50.0;
            },
            1.0, 50.0);
        // The default accuracies leave the loss of each link within a
        // thousandth of the drop: its flow within half that.
        EXPECT_NEAR(flow_of(r.net, bypass), valve_flow(drop), 1e-3 * valve_flow(drop));
        EXPECT_NEAR(flow_of(r.net, middle), pipe_flow(drop), 1e-3 * pipe_flow(drop));
        EXPECT_NEAR(node_head(r.net, in) - node_head(r.net, out), drop, 1e-3 * drop);
    }
}

// Hagen-Poiseuille, Q = pi D^4 g dH / (128 nu L): flows below the flow
// accuracy must still satisfy the laminar loss.
TEST(solver_convergence, laminar_pipes_give_hagen_poiseuille) {
    struct laminar_case {
        float viscosity, diameter, length, drop;
    };
    for (const laminar_case& c : {laminar_case{1e-6f, 0.01f, 100.0f, 0.1f}, laminar_case{1e-3f, 0.3f, 1000.0f, 1.0f}}) {
        SCOPED_TRACE(c.diameter);
        scratch_dir dir;
        case_builder b(dir.path("laminar.tvi"));
        const std::string a = node(b, "A"), z = node(b, "B");
        reservoir(b, "High", a, 10.0f + c.drop);
        reservoir(b, "Low", z, 10.0f);
        const std::string pipe = b.add_pipe("Pipe", a, z, c.length, c.diameter);
        set_global(b, "Fluid_viscosity", c.viscosity);
        const solved r = solve(b.finish());
        ASSERT_TRUE(r.outcome.converged);
        const double d = c.diameter, drop = double(10.0f + c.drop) - 10.0;
        const double expected = M_PI * std::pow(d, 4) * g * drop / (128.0 * double(c.viscosity) * c.length);
        EXPECT_NEAR(flow_of(r.net, pipe), expected, 1e-4 * expected);
        // Laminar indeed.
        EXPECT_LT(expected / (M_PI * d * d / 4.0) * d / double(c.viscosity), 2000.0);
    }
}

// A valve's loss K V^2 / 2g, and a pipe's minor loss beside its friction,
// each against the flow that loses the head between two reservoirs. A valve
// opened beyond the points of its characteristic takes the loss of the
// nearest end point, never one carried on past it.
TEST(solver_steady, valve_and_minor_losses_take_their_velocity_head) {
    struct loss_case {
        const char* what;
        float minor_k;  // the pipe's minor loss coefficient
        // A valve behind the pipe when it has a characteristic.
        float opening;
        std::vector<float> openings, losses;
        double valve_k;  // the loss coefficient it takes
    };
    const loss_case cases[] = {
        {"valve", 0.0f, 1.0f, {0.0f, 1.0f}, {20.0f, 20.0f}, 20.0},
        {"minor loss", 15.0f, 0.0f, {}, {}, 0.0},
        {"valve opened beyond its characteristic", 0.0f, 1.0f, {0.0f, 0.5f, 0.8f}, {1e9f, 10.0f, 0.5f}, 0.5},
        {"valve nearly shut below its characteristic", 0.0f, 0.1f, {0.2f, 0.5f, 1.0f}, {100.0f, 10.0f, 0.5f}, 100.0},
    };
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        case_builder b(dir.path("losses.tvi"));
        const std::string a = node(b, "A"), m = node(b, "M"), z = node(b, "Z");
        reservoir(b, "High", a, 100.0f);
        reservoir(b, "Low", z, 90.0f);
        const bool valve = !c.openings.empty();
        physical_spec pipe = case_builder::pipe_spec("Pipe", a, valve ? m : z, 200.0f, 0.3f);
        pipe.inputs.values["Minor loss coefficient"] = c.minor_k;
        const std::string p = b.add_component(pipe);
        if (valve) {
            physical_spec v{.sort = "VALVE1", .name = "Valve", .nodes = {m, z}};
            v.inputs.values = {{"Valve diameter", 0.25f}, {"Valve opening", c.opening}};
            v.inputs.tables = {{"Valve characteristic", {{"Opening", c.openings}, {"Loss coefficient", c.losses}}}};
            b.add_component(v);
        }
        const solved r = solve(b.finish());
        ASSERT_TRUE(r.outcome.converged);
        const double expected = bisect(
            [&](double q) {
                return pipe_loss(q, 200.0, 0.3) + valve_loss(q, 0.3, c.minor_k) + valve_loss(q, 0.25, c.valve_k) - 10.0;
            },
            1e-4, 10.0);
        EXPECT_NEAR(flow_of(r.net, p), expected, 1e-4 * expected);
    }
}

// Valves without loss at their opening: between two heads with nothing else
// in the way their flow has no bound and the run says so at once; behind a
// pipe they pass what the pipe carries.
TEST(solver_steady, valves_without_loss_between_two_heads_are_refused) {
    for (const int valves : {1, 2}) {
        for (const bool behind_pipe : {false, true}) {
            SCOPED_TRACE(fmt::format("{} valves, behind a pipe: {}", valves, behind_pipe));
            scratch_dir dir;
            case_builder b(dir.path("open.tvi"));
            std::string at = node(b, "A");
            reservoir(b, "High", at, 100.0f);
            std::string pipe;
            if (behind_pipe) {
                const std::string next = node(b, "P");
                pipe = b.add_pipe("Pipe", at, next, 200.0f, 0.3f);
                at = next;
            }
            std::set<std::string> open;
            for (int i = 0; i < valves; ++i) {
                const std::string next = node(b, fmt::format("V{}", i));
                open.insert(valve(b, fmt::format("Open {}", i), at, next, 0.3f, 0.0f));
                at = next;
            }
            reservoir(b, "Low", at, 90.0f);
            const solved r = solve(b.finish());
            std::vector<std::string> errors;
            for (const auto& m : r.net.messages)
                if (m.message_class == 'E') {
                    errors.push_back(m.text);
                    EXPECT_TRUE(open.count(m.key)) << m.text;
                }
            if (behind_pipe) {
                ASSERT_TRUE(r.outcome.converged);
                const double expected = bisect([](double q) { return pipe_loss(q, 200.0, 0.3) - 10.0; }, 1e-4, 10.0);
                EXPECT_NEAR(flow_of(r.net, pipe), expected, 1e-4 * expected);
            } else {
                EXPECT_FALSE(r.outcome.converged);
                EXPECT_EQ(r.outcome.iterations, 0);
                ASSERT_EQ(errors.size(), 1u);
                EXPECT_NE(errors[0].find("joins heads of 90 m and 100 m without loss"), std::string::npos) << errors[0];
            }
        }
    }
}

// A duct of 0.4 by 0.2 m whose four corners are cut off as chamfers of
// 0.05 m: area W H - 2 F^2, perimeter 2 (W + H) - 8 F + 4 sqrt(2) F, and the
// friction of its hydraulic diameter 4 A / P.
TEST(solver_steady, a_rectangular_duct_takes_the_hydraulic_diameter_of_its_chamfered_section) {
    constexpr double w = 0.4, h = 0.2, f = 0.05, length = 500.0;
    scratch_dir dir;
    case_builder b(dir.path("duct.tvi"));
    const std::string a = node(b, "A"), z = node(b, "Z");
    reservoir(b, "High", a, 20.0f);
    reservoir(b, "Low", z, 10.0f);
    physical_spec duct = case_builder::pipe_spec("Duct", a, z, static_cast<float>(length), 0.3f);
    duct.inputs.choices["Cross section"] = "Rectangle";
    duct.inputs.values["Inner width"] = static_cast<float>(w);
    duct.inputs.values["Inner height"] = static_cast<float>(h);
    duct.inputs.values["Fillet size"] = static_cast<float>(f);
    const std::string p = b.add_component(duct);
    const solved r = solve(b.finish());
    ASSERT_TRUE(r.outcome.converged);
    const double area = static_cast<double>(static_cast<float>(w)) * static_cast<float>(h) -
                        2.0 * static_cast<float>(f) * static_cast<float>(f);
    const double dh = 4.0 * area / (2.0 * (w + h) - 8.0 * f + 4.0 * std::sqrt(2.0) * f);
    const double expected = bisect(
        [&](double q) {
            const double v = q / area;
            return reference_f(v * dh / nu, dh) * length / dh * v * v / (2.0 * g) - 10.0;
        },
        1e-4, 10.0);
    EXPECT_NEAR(flow_of(r.net, p), expected, 1e-4 * expected);
}

namespace {

// Networks whose heads all move with `datum`: reservoir levels and node
// elevations alike.
using datum_network = std::function<void(case_builder&, double datum)>;

// The connected loops with a pipe straight from one reservoir to the other,
// whose ends' heads never move while its flow converges, solved: the bypass
// is the last pipe of `made`, the connector the one before.
solved solve_bypassed_loops(const accuracies& a, int iterations, loops& made) {
    scratch_dir dir;
    case_builder b(dir.path("loops.tvi"));
    made = bypassed_loops(b);
    set_accuracies(b, a);
    b.set_int("CALC_CONTR_DATA", "N_itermax", iterations);
    return solve(b.finish());
}

// Heads to a micrometre, flows to a nanolitre or far looser than the heads.
const accuracies loop_accuracies[] = {{1e-6f, 0.0f, 1e-9f, 0.0f}, {1e-6f, 0.0f, 1e-2f, 0.1f}};

}  // namespace

// A looped grid of small pipes with a short wide connector across one of
// its meshes, at a head accuracy of a micrometre, whatever the flows'
// accuracy: the connector's flow lies where its friction turns from laminar
// to turbulent. Every pipe's loss matches the heads at its ends, and every
// node balances.
TEST(solver_convergence, a_short_wide_connector_in_a_loop_converges_to_tight_accuracy) {
    for (const accuracies& a : loop_accuracies) {
        SCOPED_TRACE(fmt::format("Q abs {}, Q rel {}", a.q_abs, a.q_rel));
        loops made;
        const solved r = solve_bypassed_loops(a, 500, made);
        ASSERT_TRUE(r.outcome.converged);
        const loop_pipe& connector = made.pipes[made.pipes.size() - 2];
        const double re = std::abs(flow_of(r.net, connector.key)) / (M_PI * 2.5 * 2.5 / 4.0) * 2.5 / nu;
        EXPECT_GT(re, 1000.0);
        EXPECT_LT(re, 5000.0);
        std::vector<double> balance(made.nodes.size(), 0.0), largest(made.nodes.size(), 0.0);
        for (const loop_pipe& p : made.pipes) {
            const double flow = flow_of(r.net, p.key);
            const double drop = node_head(r.net, made.nodes[p.from]) - node_head(r.net, made.nodes[p.to]);
            EXPECT_NEAR(any_pipe_loss(flow, p.length, p.diameter), drop, 2.0 * a.h_abs) << p.key;
            balance[p.from] -= flow;
            balance[p.to] += flow;
            for (int end : {p.from, p.to}) largest[end] = std::max(largest[end], std::abs(flow));
        }
        for (std::size_t n = 1; n + 1 < made.nodes.size(); ++n)
            EXPECT_NEAR(balance[n], 0.0, a.q_abs + a.q_rel * largest[n] + 1e-12) << n;
    }
}

// Stopped after a few steps, the run names the pipe whose loss is furthest
// from the heads at its ends, by how many times the head accuracy, however
// loose the flows' is.
namespace {

// A case stored xz-compressed beside the tests, unpacked into `dir`.
std::string unpack_case(const std::string& name, const scratch_dir& dir) {
    const std::string packed = std::string(TORVO_TEST_DATA_DIR) + "/" + name + ".xz", path = dir.path(name);
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(packed.c_str(), "rb"), std::fclose),
        out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!in || !out) throw std::runtime_error("cannot unpack " + packed);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) throw std::runtime_error("no xz decoder");
    std::vector<std::uint8_t> from(1 << 16), to(1 << 16);
    lzma_ret state = LZMA_OK;
    while (state == LZMA_OK) {
        if (stream.avail_in == 0) {
            stream.next_in = from.data();
            stream.avail_in = std::fread(from.data(), 1, from.size(), in.get());
        }
        stream.next_out = to.data();
        stream.avail_out = to.size();
        state = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        std::fwrite(to.data(), 1, to.size() - stream.avail_out, out.get());
    }
    lzma_end(&stream);
    if (state != LZMA_STREAM_END) throw std::runtime_error("damaged " + packed);
    return path;
}

// The public network Net6 (3,356 nodes, 3,892 links, 5 pumps, demands as
// system characteristics, tanks as fixed heads) frozen at time 0, read once.
const hydraulic_network& net6() {
    static const hydraulic_network read = [] {
        scratch_dir dir;
        torvo_model model(unpack_case("net6.tvi", dir), bin, false);
        return build_network(model);
    }();
    return read;
}

steady_outcome solve_at(hydraulic_network& net, const convergence_limits& limits) {
    net.limits = limits;
    return solve_steady(net);
}

// The largest departure of `got` from `best` in times `absolute` plus
// `relative` of the value.
double departure(const std::vector<double>& got, const std::vector<double>& best, double absolute, double relative) {
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!std::isnan(best[i]))
            worst = std::max(worst, std::abs(got[i] - best[i]) / (absolute + relative * std::abs(best[i])));
    return worst;
}

std::vector<double> heads_of(const hydraulic_network& net) {
    std::vector<double> h;
    for (const network_node& n : net.nodes) h.push_back(n.head);
    return h;
}

std::vector<double> flows_of(const hydraulic_network& net) {
    std::vector<double> q;
    for (const network_link& l : net.links) q.push_back(l.flow);
    return q;
}

}  // namespace

// Head accuracies of a millimetre to a micrometre against flow accuracies
// of 1e-4 to 1e-8 m3/s, with relative accuracies of none, a flow's alone,
// and both at a thousandth: every pair converges within a few tens of
// iterations to the answer of the tightest pair, within the accuracies it
// asked for, on Net6, on the sample and on every network of these tests.
TEST(solver_convergence, every_pair_of_accuracies_converges_to_the_answer_of_the_tightest) {
    std::vector<std::pair<std::string, hydraulic_network>> networks{{"Net6", net6()}};
    {
        torvo_model sample(bin + "sample.tvi", bin, true);
        networks.emplace_back("sample", build_network(sample));
    }
    for (const named_network& n : steady_networks::all()) {
        scratch_dir dir;
        case_builder b(dir.path("grid.tvi"));
        n.build(b);
        torvo_model model(b.finish(), bin, false);
        networks.emplace_back(n.name, build_network(model));
    }
    const double h_abs[] = {1e-3, 1e-4, 1e-5, 1e-6}, q_abs[] = {1e-4, 1e-5, 1e-6, 1e-7, 1e-8};
    const std::pair<double, double> relative[] = {{0.0, 1e-7}, {0.0, 0.0}, {1e-3, 1e-3}};
    for (const auto& [name, base] : networks)
        for (const auto& [h_rel, q_rel] : relative) {
            hydraulic_network tightest = base;
            ASSERT_TRUE(solve_at(tightest, {1e-6, h_rel, 1e-8, q_rel, 500}).converged) << name;
            const std::vector<double> best_heads = heads_of(tightest), best_flows = flows_of(tightest);
            for (const double h : h_abs)
                for (const double q : q_abs) {
                    SCOPED_TRACE(fmt::format("{} at H abs {}, H rel {}, Q abs {}, Q rel {}", name, h, h_rel, q, q_rel));
                    hydraulic_network net = base;
                    const steady_outcome outcome = solve_at(net, {h, h_rel, q, q_rel, 500});
                    ASSERT_TRUE(outcome.converged);
                    EXPECT_LE(outcome.iterations, 30);
                    EXPECT_LE(departure(heads_of(net), best_heads, h, h_rel), 1.0);
                    EXPECT_LE(departure(flows_of(net), best_flows, q, q_rel), 1.0);
                }
        }
}

namespace {

// The network node a message names: a model node, or the centre of a
// junction.
int named_node(const hydraulic_network& net, const std::string& key) {
    if (auto it = net.node_of.find(key); it != net.node_of.end()) return it->second;
    return net.points_of.at(key).back();
}

// How far each item is off, recomputed from the results after `n` and
// after n - 1 iterations, in times its accuracy: the change of a node's
// head and a link's flow between them, a link's loss against the heads at
// its ends, a node's balance.
struct misses {
    std::vector<double> head_change, flow_change, loss, balance;
};

misses recompute(const hydraulic_network& before, const hydraulic_network& after) {
    const convergence_limits& lim = after.limits;
    misses m;
    std::vector<double> sum(after.nodes.size(), 0.0), largest(after.nodes.size(), 0.0);
    for (std::size_t i = 0; i < after.links.size(); ++i) {
        const network_link& l = after.links[i];
        const double drop = after.nodes[l.from].head - after.nodes[l.to].head;
        const double loss = l.closed ? 0.0 : loss_of(l, l.flow, after.fluid).head;
        m.loss.push_back(l.closed ? 0.0 : std::abs(loss - drop) / (lim.h_abs + lim.h_rel * std::abs(drop)));
        m.flow_change.push_back(std::abs(l.flow - before.links[i].flow) / (lim.q_abs + lim.q_rel * std::abs(l.flow)));
        sum[l.from] -= l.flow;
        sum[l.to] += l.flow;
        for (int end : {l.from, l.to}) largest[end] = std::max(largest[end], std::abs(l.flow));
    }
    for (std::size_t n = 0; n < after.nodes.size(); ++n) {
        const bool fixed = after.nodes[n].fixed;
        const double head = after.nodes[n].head, change = std::abs(head - before.nodes[n].head);
        m.head_change.push_back(fixed ? 0.0 : change / (lim.h_abs + lim.h_rel * std::abs(head)));
        m.balance.push_back(fixed ? 0.0 : std::abs(sum[n]) / (lim.q_abs + lim.q_rel * largest[n]));
    }
    return m;
}

}  // namespace

// Stopped at N itermax, the run names the item that missed its accuracy by
// most, says which test it missed and by how many times, and that is what
// the results after the last iteration and the one before show, on Net6
// and on the bypassed loops, whatever their accuracies.
TEST(solver_convergence, iterations_stopped_early_name_the_item_furthest_off_and_the_test_it_missed) {
    scratch_dir dir;
    case_builder b(dir.path("loops.tvi"));
    bypassed_loops(b);
    torvo_model loops_model(b.finish(), bin, false);
    const hydraulic_network loops_read = build_network(loops_model);
    struct stop {
        const hydraulic_network* net;
        convergence_limits limits;
    };
    const stop stops[] = {{&net6(), {1e-6, 0.0, 1e-7, 1e-7, 2}},  {&net6(), {1e-6, 0.0, 1e-7, 1e-7, 3}},
                          {&net6(), {1e-6, 0.0, 1e-7, 1e-7, 9}},  {&net6(), {1e-6, 0.0, 1e-7, 1e-7, 10}},
                          {&net6(), {1e-3, 1e-3, 1e-4, 1e-3, 9}}, {&loops_read, {1e-6, 0.0, 1e-9, 0.0, 2}},
                          {&loops_read, {1e-6, 0.0, 1e-9, 0.0, 3}}, {&loops_read, {1e-6, 0.0, 1e-2, 0.1, 3}}};
    const std::string start = "When the iterations stopped, ";
    std::set<std::string> tests_seen;
    for (const stop& s : stops) {
        SCOPED_TRACE(fmt::format("{} links at {} iterations, H abs {}, Q abs {}", s.net->links.size(),
                                 s.limits.max_iterations, s.limits.h_abs, s.limits.q_abs));
        hydraulic_network before = *s.net, after = *s.net;
        convergence_limits earlier = s.limits;
        --earlier.max_iterations;
        solve_at(before, earlier);
        ASSERT_FALSE(solve_at(after, s.limits).converged);
        const auto said = std::find_if(after.messages.begin(), after.messages.end(),
                                       [&](const auto& m) { return m.text.rfind(start, 0) == 0; });
        ASSERT_NE(said, after.messages.end());
        EXPECT_EQ(said->message_class, 'W');
        const std::string text = said->text.substr(start.size());
        const misses m = recompute(before, after);
        // Which test, the recomputed misses of that test and the item's own.
        struct test {
            std::string says;
            const std::vector<double>* of;
            bool on_links;
        };
        // A damped step says what the full one would have changed.
        const bool damped = text.find(", undamped, was ") != std::string::npos;
        const test tests[] = {{"its head's change in the last iteration", &m.head_change, false},
                              {"its flow's change in the last iteration", &m.flow_change, true},
                              {"its head loss missed the heads at its ends by ", &m.loss, true},
                              {"the flows at it missed their balance by ", &m.balance, false}};
        const auto missed = std::find_if(std::begin(tests), std::end(tests),
                                         [&](const test& t) { return text.rfind(t.says, 0) == 0; });
        ASSERT_NE(missed, std::end(tests)) << text;
        tests_seen.insert(missed->says);
        const std::size_t end = text.rfind(" times the accuracy");
        ASSERT_EQ(end + 19, text.size()) << text;
        const double times = std::stod(text.substr(text.rfind(' ', end - 1) + 1));
        EXPECT_GT(times, 1.0) << text;
        double own = 0.0;
        if (missed->on_links) {
            for (int i : after.links_of.at(said->key)) own = std::max(own, (*missed->of)[i]);
        } else {
            own = (*missed->of)[named_node(after, said->key)];
        }
        if (damped) EXPECT_LE(own, times * (1.0 + 5e-3)) << text;
        else EXPECT_NEAR(own, times, 5e-3 * times) << text;
        // No item is further off in any test.
        for (const test& t : tests)
            EXPECT_LE(*std::max_element(t.of->begin(), t.of->end()), times * (1.0 + 5e-3))
                << t.says << " against " << text;
    }
    // The table reaches each test of links and of heads.
    EXPECT_EQ(tests_seen.size(), 3u);
}

// Moving every head of a network by a constant changes neither how fast the
// steady state converges nor where to, down to the tightest accuracies.
TEST(solver_convergence, a_network_moved_by_a_constant_head_converges_alike) {
    const std::pair<const char*, datum_network> networks[] = {
        {"flat mesh", flat_mesh},
        {"free outflow", free_outflow},
        {"connected loops", [](case_builder& b, double datum) { connected_loops(b, datum); }}};
    const std::pair<float, float> accuracies[] = {{1e-6f, 1e-9f}, {1e-7f, 1e-10f}};
    for (const auto& [what, build] : networks)
        for (const auto& [h_abs, q_abs] : accuracies) {
            std::vector<solved> runs;
            for (const double datum : {0.0, 1024.0, -250.0, -1e5}) {
                SCOPED_TRACE(fmt::format("{} moved by {} m at H abs {} m, Q abs {}", what, datum, h_abs, q_abs));
                scratch_dir dir;
                case_builder b(dir.path("moved.tvi"));
                build(b, datum);
                set_accuracies(b, {h_abs, 0.0f, q_abs, 0.0f});
                b.set_int("CALC_CONTR_DATA", "N_itermax", 500);
                runs.push_back(solve(b.finish()));
                const solved& moved = runs.back();
                ASSERT_TRUE(moved.outcome.converged);
                const solved& first = runs.front();
                EXPECT_LE(std::abs(moved.outcome.iterations - first.outcome.iterations), 2)
                    << moved.outcome.iterations << " against " << first.outcome.iterations;
                ASSERT_EQ(moved.net.links.size(), first.net.links.size());
                for (std::size_t i = 0; i < first.net.links.size(); ++i)
                    EXPECT_NEAR(moved.net.links[i].flow, first.net.links[i].flow, 4.0 * q_abs) << i;
                for (std::size_t n = 0; n < first.net.nodes.size(); ++n)
                    EXPECT_NEAR(moved.net.nodes[n].head - datum, first.net.nodes[n].head, 4.0 * h_abs) << n;
            }
            // The unmoved networks take few steps.
            EXPECT_LE(runs.front().outcome.iterations, 12) << what;
        }
}

// A pump whose head falls steeply past its best flow, between reservoirs
// on wide pipes, at the case's accuracies: the full Newton step overshoots
// the fall of the curve, and only damped steps come back. The pipes lose
// what the heads at their ends say, the pump lifts by its curve, and the
// flow passes every node.
TEST(solver_convergence, a_pump_on_the_steep_part_of_its_curve_takes_damped_steps_to_its_point) {
    const std::vector<double> discharge(steep_discharge.begin(), steep_discharge.end()),
        head(steep_head.begin(), steep_head.end());
    auto lift_of = [&](double q) {
        std::size_t i = 1;
        while (i + 1 < discharge.size() && q > discharge[i]) ++i;
        return head[i - 1] + (head[i] - head[i - 1]) * (q - discharge[i - 1]) / (discharge[i] - discharge[i - 1]);
    };
    for (const float top : {30.0f, 45.0f}) {
        SCOPED_TRACE(top);
        scratch_dir dir;
        case_builder b(dir.path("steep.tvi"));
        const auto [s, in, out, e, suction, rising, p] = steep_pump(b, top);
        b.set_int("CALC_CONTR_DATA", "N_itermax", 200);
        const solved r = solve(b.finish());
        ASSERT_TRUE(r.outcome.converged);
        const convergence_limits& lim = r.net.limits;
        ASSERT_GT(lim.h_abs, 0.0);
        ASSERT_GT(lim.q_abs, 0.0);
        const double q_suction = flow_of(r.net, suction), q_pump = flow_of(r.net, p), q_rising = flow_of(r.net, rising);
        // On the steep part of the curve.
        EXPECT_GT(q_pump, 0.5);
        EXPECT_LT(q_pump, 0.6);
        auto loses = [&](double loss, const std::string& from, const std::string& to) {
            const double drop = node_head(r.net, from) - node_head(r.net, to);
            EXPECT_NEAR(loss, drop, lim.h_abs + lim.h_rel * std::abs(drop)) << from << " " << to;
        };
        loses(any_pipe_loss(q_suction, 50.0, 1.0), s, in);
        loses(any_pipe_loss(q_rising, 500.0, 1.0), out, e);
        loses(-lift_of(q_pump), in, out);
        const double flow_accuracy = lim.q_abs + lim.q_rel * q_pump;
        EXPECT_NEAR(q_suction, q_pump, flow_accuracy);
        EXPECT_NEAR(q_pump, q_rising, flow_accuracy);
    }
}

// Inputs the formulas cannot use: an 'E' message on the component that
// names the property, not the component, and no result.
TEST(solver_inputs, values_outside_what_the_formulas_use_are_refused) {
    struct bad_input {
        const char* what;
        std::function<void(physical_spec&)> spoil;
        const char* property;
    };
    const bad_input cases[] = {
        {"a diameter whose area underflows", [](physical_spec& p) { p.inputs.values["Inner diameter"] = 1e-45f; },
         "Inner diameter"},
        {"a diameter whose area overflows", [](physical_spec& p) { p.inputs.values["Inner diameter"] = 3.4e38f; },
         "Inner diameter"},
        {"a roughness beyond the diameter", [](physical_spec& p) { p.inputs.values["Roughness"] = 3e38f; },
         "Roughness"},
        {"a roughness equal to the diameter", [](physical_spec& p) { p.inputs.values["Roughness"] = 0.2f; },
         "Roughness"},
        {"a length of 0", [](physical_spec& p) { p.inputs.values["Length"] = 0.0f; }, "Length"},
        {"a profile longer than a float holds",
         [](physical_spec& p) {
             p.inputs.choices["Geometry input"] = "xyz dif";
             p.inputs.tables = {
                 {"Profile",
                  {{"X-diff", {0.0f, 3e38f, 3e38f}}, {"Y-diff", {0.0f, 0.0f, 0.0f}}, {"Z-diff", {0.0f, 0.0f, 0.0f}}}}};
         },
         "Profile"},
    };
    for (const bad_input& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        case_builder b(dir.path("bad.tvi"));
        const std::string a = node(b, "A"), z = node(b, "B");
        reservoir(b, "High", a, 100.0f);
        reservoir(b, "Low", z, 90.0f);
        physical_spec pipe = case_builder::pipe_spec("Pipe", a, z, 100.0f, 0.2f);
        c.spoil(pipe);
        const std::string key = b.add_component(pipe);
        const solved r = solve(b.finish());
        EXPECT_FALSE(r.outcome.converged);
        const auto refusal = std::find_if(r.net.messages.begin(), r.net.messages.end(), [&](const solver_message& m) {
            return m.key == key && m.message_class == 'E';
        });
        if (refusal == r.net.messages.end()) {
            ADD_FAILURE() << "no refusal";
            continue;
        }
        EXPECT_EQ(refusal->text.find("P Pipe"), std::string::npos) << refusal->text;
        EXPECT_EQ(refusal->text.rfind(c.property, 0), 0u) << refusal->text;
    }
}

// A valve of a diameter whose area leaves the float range, and a negative
// diameter written into the case, which the case model refuses: the first
// message is the valve's own, the second, about the case, names the pipe.
TEST(solver_inputs, refusals_name_the_component) {
    {
        scratch_dir dir;
        case_builder b(dir.path("valve.tvi"));
        const std::string a = node(b, "A"), m = node(b, "M"), z = node(b, "B");
        reservoir(b, "High", a, 100.0f);
        reservoir(b, "Low", z, 90.0f);
        b.add_pipe("Pipe", a, m, 100.0f, 0.2f);
        const std::string v = valve(b, "Tiny", m, z, 1e-30f, 1.0f);
        const solved r = solve(b.finish());
        EXPECT_FALSE(r.outcome.converged);
        const bool named = std::any_of(r.net.messages.begin(), r.net.messages.end(), [&](const solver_message& msg) {
            return msg.key == v && msg.text.rfind("Valve diameter", 0) == 0;
        });
        EXPECT_TRUE(named);
    }
    scratch_dir dir;
    case_builder b(dir.path("negative.tvi"));
    const std::string a = node(b, "A"), z = node(b, "B");
    reservoir(b, "High", a, 100.0f);
    reservoir(b, "Low", z, 90.0f);
    b.add_pipe("Pipe", a, z, 100.0f, -0.2f);
    const std::string path = b.finish();
    EXPECT_FALSE(run_steady_case(path, bin));
    pelmo_file out(dir.path("negative.tvo"), true);
    out.open('r');
    const int n = out.get_maxdim_index("STEADY_MESSAGE");
    ASSERT_EQ(n, 1);
    std::vector<std::string> texts(1);
    out.get_string_element("STEADY_MESSAGE", "Message", {1, 1, 1}, 0, texts);
    out.close();
    EXPECT_EQ(texts[0], "The case cannot be read: P Pipe: Inner diameter value below minimum value");
}

// The network only reads the model: built from a case read from its file,
// it leaves every item as read, off the model's list of changed items, and
// hands no property out for change.
TEST(solver_network, building_leaves_the_items_as_read) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    torvo_model model(path, bin, false);
    const hydraulic_network net = build_network(model);
    ASSERT_FALSE(net.links.empty());
    ASSERT_FALSE(net.node_of.empty());
    auto as_read = [](const torvo_item& item) {
        EXPECT_FALSE(item.is_listed()) << item.get_complete_name_spec();
        EXPECT_FALSE(item.has_handed_out()) << item.get_complete_name_spec();
    };
    for (const auto& [key, component] : model) as_read(component);
    for (torvo_node* node : model.get_all_nodes()) as_read(*node);
}

namespace {

// The sample copied from the build, read, and its network built.
struct solved_sample {
    scratch_dir dir;
    std::unique_ptr<torvo_model> model;
    hydraulic_network net;
    solved_sample() {
        const std::string path = dir.path("sample.tvi");
        std::filesystem::copy_file(bin + "sample.tvi", path);
        model = std::make_unique<torvo_model>(path, bin, false);
        net = build_network(*model);
    }
};

}  // namespace

// Recording the solved state reads the items as the network does: every
// item stays as read.
TEST(solver_record, recording_leaves_the_items_as_read) {
    solved_sample sample;
    torvo_model& model = *sample.model;
    hydraulic_network& net = sample.net;
    ASSERT_TRUE(solve_steady(net).converged);
    run_values values;
    std::set<std::string> not_computed;
    record_state(model, net, values, 0, not_computed);
    for (const auto& [key, component] : model) {
        EXPECT_FALSE(component.is_listed()) << component.get_complete_name_spec();
        EXPECT_FALSE(component.has_handed_out()) << component.get_complete_name_spec();
    }
    for (torvo_node* node : model.get_all_nodes()) {
        EXPECT_FALSE(node->is_listed()) << node->get_complete_name_spec();
        EXPECT_FALSE(node->has_handed_out()) << node->get_complete_name_spec();
    }
}

// A run's recorder finds where each item's values come from at its first
// sample and keeps it: every later sample still takes the network's values
// of its own time, and tells what is not computed again, whether into a set
// of its own or into the same set emptied.
TEST(solver_record, a_run_recorder_takes_each_sample_as_it_stands_and_tells_every_time_what_is_not_computed) {
    solved_sample sample;
    ASSERT_TRUE(solve_steady(sample.net).converged);
    run_values values;
    state_recorder recorder(*sample.model, sample.net, values);
    std::set<std::string> names, other;
    recorder.record(0, names);
    const std::set<std::string> first = names;
    ASSERT_FALSE(first.empty());
    const auto& [key, at] = *sample.net.node_of.begin();
    sample.net.nodes[at].head += 7.0;
    recorder.record(1, other);
    EXPECT_EQ(other, first);
    names.clear();
    recorder.record(2, names);
    EXPECT_EQ(names, first);
    EXPECT_NEAR(values.get(key, "Head", 0, 1) - values.get(key, "Head", 0, 0), 7.0, 1e-3) << key;
    EXPECT_NEAR(values.get(key, "Head", 0, 2), values.get(key, "Head", 0, 1), 1e-3) << key;
}

// Items of a sort share which of their properties take output columns, but
// a property of one item's own is recorded for that item alone, whichever
// of the two is recorded first.
TEST(solver_record, a_property_of_one_pipe_is_recorded_for_that_pipe_alone) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    std::vector<std::string> pipes;
    {
        torvo_model model(path, bin, false);
        for (torvo_component* c : model.get_all_components())
            if (c->get_class_sort_key() == "PIPE1" && !c->is_disused()) pipes.push_back(c->get_key_as_string());
    }
    ASSERT_GE(pipes.size(), 2u);
    for (const auto& [own, other] : {std::pair{pipes[0], pipes[1]}, std::pair{pipes[1], pipes[0]}}) {
        SCOPED_TRACE(own);
        torvo_model model(path, bin, false);
        torvo_property& extra = model[own]["Extra head"];
        extra.set_tvo_postfix("HEAD");
        extra.settype();
        hydraulic_network net = build_network(model);
        ASSERT_TRUE(solve_steady(net).converged);
        run_values values;
        std::set<std::string> not_computed;
        record_state(model, net, values, 0, not_computed);
        ASSERT_EQ(values.at_step(own, "Extra head", 0).size(), 1u);
        EXPECT_EQ(values.get(own, "Extra head", 0, 0), values.get(own, "Head 1", 0, 0));
        EXPECT_TRUE(values.at_step(other, "Extra head", 0).empty());
        EXPECT_FALSE(values.at_step(other, "Head 1", 0).empty());
    }
}

namespace {

// The whole file as h5dump gives it, without the file's name.
std::string dumped(const std::string& path) {
    std::FILE* pipe = ::popen(("h5dump " + path + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return "h5dump did not start";
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    if (::pclose(pipe) != 0) return "h5dump failed: " + text;
    return text.substr(text.find('\n') + 1);
}

}  // namespace

namespace {

// The keys of a list's cells in use, neither free nor disused, as the case
// file holds them.
std::vector<std::string> cells_in_use(const std::string& path, const std::string& group,
                                      const std::string& key_element, bool nodes) {
    pelmo_file file(path, true);
    file.open('r');
    const int n = std::max(file.get_maxdim_index(group), 0);
    std::vector<std::string> keys(n);
    std::vector<int> disused(n, 0);
    if (n > 0) {
        file.get_string_element(group, key_element, {1, n, 1}, 0, keys);
        file.get_int_element(group, "Is_disused", {1, n, 1}, disused);
    }
    file.close();
    std::vector<std::string> in_use;
    for (int i = 0; i < n; ++i) {
        const bool free = nodes ? keys[i] == "Free" : keys[i].find("Free") != std::string::npos;
        if (!free && disused[i] == 0) in_use.push_back(keys[i]);
    }
    return in_use;
}

}  // namespace

// The output lists the items of a case in the order of their cells, free
// and disused ones left out, as the model that read the case gives them;
// and a run's values find each item, recorded in that order, by its key in
// any order. On the sample, its older version, and a network with control
// components, a freed cell and a disused pipe.
TEST(solver_record, the_output_lists_the_items_in_the_order_of_their_cells) {
    scratch_dir dir;
    const std::string sample = dir.path("sample.tvi"), older = dir.path("older.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", sample);
    std::filesystem::copy_file(bin + "older/sample.tvi", older);
    std::string line;
    {
        case_builder b(dir.path("line.tvi"));
        b.add_generated_network(120);
        const std::string a = b.add_node({.name = "A"}), z = b.add_node({.name = "Z"});
        b.free_item(b.add_pipe("FREED", a, z, 10.0f));
        b.add_component({.sort = "PIPE1", .name = "SPARE", .nodes = {a, z}, .elements = 1, .disused = true});
        b.add_pipe("LAST", a, z, 10.0f);
        line = b.finish();
    }
    const struct {
        torvo_type kind;
        const char* group;
        const char* key;
    } lists[] = {{torvo_type::physical, "H_COMPONENTS", "H_comp_key"},
                 {torvo_type::node, "H_NODES", "H_node_key"},
                 {torvo_type::control, "C_COMPONENTS", "C_comp_key"}};
    for (const std::string& path : {sample, older, line}) {
        SCOPED_TRACE(path);
        const std::vector<output_item> items = output_items_of_case(path, bin);
        const output_layout layout(items);
        for (const auto& list : lists) {
            std::vector<std::string> listed;
            for (const output_item* item : layout.listed(list.kind)) listed.push_back(item->key);
            const std::vector<std::string> cells = cells_in_use(path, list.group, list.key, list.kind == torvo_type::node);
            EXPECT_EQ(listed, cells) << list.group;
        }
        // Recorded in the layout's order, found in the reverse one, and a
        // key added after the keys were looked up.
        // Whether or not the state is solved.
        torvo_model model(path, bin, false);
        hydraulic_network net = build_network(model);
        solve_steady(net);
        run_values values;
        ASSERT_TRUE(values.lay_out(layout));
        std::set<std::string> not_computed;
        record_state(model, net, values, 0, not_computed);
        const std::size_t placed = layout.placed_count();
        ASSERT_GT(placed, 2u);
        for (std::size_t at = placed; at-- > 0;) {
            const std::string& key = layout.placed_item(at).key;
            EXPECT_EQ(values.find_item(key), static_cast<int>(at)) << key;
            EXPECT_EQ(values.item(key), static_cast<int>(at)) << key;
        }
        EXPECT_EQ(values.item("H9999999"), static_cast<int>(placed));
        EXPECT_EQ(values.find_item("H9999999"), static_cast<int>(placed));
        EXPECT_EQ(values.item(layout.placed_item(0).key), 0);
        EXPECT_EQ(values.item(layout.placed_item(1).key), 1);
    }
}

// A steady run records its values at the columns the output file gives
// them, the groups one after the other, and writes each group's row as it
// stands: the file is the one its values located item by item give. The
// pipes' values at their end points share columns with those along them,
// and the later of the two in the item's list wins; on the sample and on a
// mesh read from their files.
TEST(solver_record, values_recorded_by_column_write_the_file_of_values_located) {
    scratch_dir dir;
    const std::string sample = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", sample);
    std::string mesh;
    {
        case_builder b(dir.path("mesh.tvi"));
        b.add_generated_mesh(6, 7, 3);
        mesh = b.finish();
    }
    for (const std::string& path : {sample, mesh}) {
        SCOPED_TRACE(path);
        const std::vector<output_item> items = output_items_of_case(path, bin);
        const output_layout layout(items);
        torvo_model model(path, bin, false);
        hydraulic_network net = build_network(model);
        ASSERT_TRUE(solve_steady(net).converged);
        run_values by_column, by_item;
        ASSERT_TRUE(by_column.lay_out(layout));
        std::set<std::string> not_computed;
        record_state(model, net, by_column, 0, not_computed);
        record_state(model, net, by_item, 0, not_computed);
        // Values along the pipes that differ from those at their ends,
        // which share their first and last columns and come after them.
        std::size_t along = 0;
        for (const output_item* item : layout.listed(torvo_type::physical))
            for (const output_quantity& quantity : item->quantities)
                if (quantity.elements > 0) {
                    std::vector<float> marked(static_cast<std::size_t>(quantity.elements) + 1);
                    for (std::size_t j = 0; j < marked.size(); ++j) marked[j] = 1000.0f + static_cast<float>(j);
                    for (run_values* values : {&by_column, &by_item})
                        values->set(values->item(item->key), quantity.description, 0, marked);
                    ++along;
                }
        ASSERT_GT(along, 0u);
        ASSERT_TRUE(by_column.settle_layout(0));
        EXPECT_FALSE(by_item.settle_layout(0));
        for (const std::string& postfix : layout.postfixes())
            EXPECT_EQ(by_column.group_row(postfix, 0).size(), static_cast<std::size_t>(layout.columns(postfix)));
        const std::string laid = dir.path("laid.tvi"), located = dir.path("located.tvi");
        output_run run;
        write_run_output(laid, layout, run, by_column);
        write_run_output(located, layout, run, by_item);
        const std::string written = dumped(output_path_of(laid));
        ASSERT_NE(written.find("OUTP_HEAD"), std::string::npos) << written.substr(0, 200);
        EXPECT_EQ(written, dumped(output_path_of(located)));
    }
}

// Recorded by column, items of the same names whose values along share the
// columns of their ends in other places, one after the other, write the file
// their values located give, whatever order their values are set in; an
// item that names a quantity twice lays out nothing, also after items that
// named their quantities once.
TEST(solver_record, items_sharing_columns_in_turn_write_the_file_of_values_located) {
    scratch_dir dir;
    auto pipe = [](int elements, bool ends_first) {
        std::vector<output_quantity> ends{quantity_of("HEAD", 0, 0, "Head 1"),
                                          quantity_of("HEAD", elements, 0, "Head 2")};
        const output_quantity along = quantity_of("HEAD", 0, elements, "Head along");
        ends.insert(ends_first ? ends.end() : ends.begin(), along);
        ends.push_back(quantity_of("DISCH", 0, 0, "Discharge"));
        return ends;
    };
    const struct {
        const char* name;
        std::vector<std::vector<output_quantity>> items;
    } cases[] = {
        {"ends then along", {pipe(3, true), pipe(3, true), pipe(5, true), pipe(2, true)}},
        {"along then ends", {pipe(3, false), pipe(3, false), pipe(5, false)}},
        {"both in turn", {pipe(3, true), pipe(3, false), pipe(4, true), pipe(4, false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<output_item> items = physical_items(c.items);
        const output_layout layout(items);
        run_values by_column, by_item;
        ASSERT_TRUE(by_column.lay_out(layout));
        // Set from the last quantity to the first, each value its own.
        float next = 1.0f;
        for (const output_item& item : items)
            for (auto quantity = item.quantities.rbegin(); quantity != item.quantities.rend(); ++quantity) {
                std::vector<float> values(static_cast<std::size_t>(quantity->elements) + 1);
                for (float& v : values) v = next++;
                for (run_values* run : {&by_column, &by_item})
                    run->set(run->item(item.key), quantity->description, 0, values);
            }
        ASSERT_TRUE(by_column.settle_layout(0));
        const std::string laid = dir.path("laid.tvi"), located = dir.path("located.tvi");
        output_run run;
        write_run_output(laid, layout, run, by_column);
        write_run_output(located, layout, run, by_item);
        EXPECT_EQ(dumped(output_path_of(laid)), dumped(output_path_of(located)));
    }
    std::vector<output_item> items = physical_items({pipe(3, true), pipe(3, true)});
    items[1].quantities[1].description = "Head 1";
    run_values values;
    EXPECT_FALSE(values.lay_out(output_layout(items)));
    EXPECT_TRUE(values.empty());
}

// What a quantity at a point holds follows its own postfix: a component
// whose head at a point was made a discharge, after one of its sort whose
// head is a head, records its discharge there; on the sample read from its
// file.
TEST(solver_record, a_quantity_at_a_point_is_what_its_own_postfix_says) {
    solved_sample sample;
    torvo_model& model = *sample.model;
    hydraulic_network& net = sample.net;
    ASSERT_TRUE(solve_steady(net).converged);
    // The property of a component at a point with the postfix given.
    auto at_point = [](torvo_component& c, const std::string& postfix, int point) -> std::string {
        for (const auto& [description, property] : c)
            if (property.get_property_type() == torvo_property_types::GLOQ && property.is_con_point_quant() &&
                property.get_tvo_postfix() == postfix && property.get_connection_point() == point)
                return description;
        return "";
    };
    const items_in_cells in_order = items_in_cell_order(model);
    torvo_component* changed = nullptr;
    std::string head, discharge;
    for (std::size_t i = 0; i < in_order.physical.size() && !changed; ++i)
        for (std::size_t j = 0; j < i && !changed; ++j) {
            torvo_component& before = *in_order.physical[j];
            torvo_component& c = *in_order.physical[i];
            head = at_point(c, "HEAD", 0);
            discharge = at_point(c, "DISCH", 0);
            if (!head.empty() && !discharge.empty() && before.get_class_sort_key() == c.get_class_sort_key() &&
                at_point(before, "HEAD", 0) == head)
                changed = &c;
        }
    ASSERT_NE(changed, nullptr);
    changed->get_property(head).set_tvo_postfix("DISCH");
    run_values values;
    std::set<std::string> not_computed;
    record_state(model, net, values, 0, not_computed, nullptr, &in_order);
    const std::string key = changed->get_key_as_string();
    const float flow = values.get(key, discharge, 0, 0);
    ASSERT_TRUE(std::isfinite(flow)) << key;
    EXPECT_EQ(values.get(key, head, 0, 0), flow) << key << " " << head;
}

// Values recorded by column serve only as laid out: a layout whose items
// reach back into the columns of those before them (species blocks) places
// nothing, and a value set wider than its columns, or set after the step
// was settled, leaves the groups' rows to be located.
TEST(solver_record, values_out_of_their_columns_are_located) {
    scratch_dir dir;
    std::string path;
    {
        case_builder b(dir.path("species.tvi"));
        const std::string zone = b.add_node({.node_class = "ZNODE", .name = "Z1"});
        b.add_component({.sort = "TNK1_MS2", .name = "T1", .nodes = {zone}, .elements = 1});
        b.add_component({.sort = "TNK1_MS2", .name = "T2", .nodes = {zone}, .elements = 1});
        path = b.finish();
    }
    {
        const std::vector<output_item> items = output_items_of_case(path, bin);
        run_values values;
        EXPECT_FALSE(values.lay_out(output_layout(items)));
        EXPECT_TRUE(values.empty());
    }
    const std::string sample = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", sample);
    const std::vector<output_item> items = output_items_of_case(sample, bin);
    const output_layout layout(items);
    const output_item& pipe = **std::find_if(layout.listed(torvo_type::physical).begin(),
                                             layout.listed(torvo_type::physical).end(), [](const output_item* item) {
                                                 return std::any_of(item->quantities.begin(), item->quantities.end(),
                                                                    [](const output_quantity& q) { return q.elements > 0; });
                                             });
    const output_quantity& along = *std::find_if(pipe.quantities.begin(), pipe.quantities.end(),
                                                 [](const output_quantity& q) { return q.elements > 0; });
    const std::string postfix = along.postfix;
    for (const bool wider : {false, true}) {
        SCOPED_TRACE(wider);
        run_values values;
        ASSERT_TRUE(values.lay_out(layout));
        const int id = values.item(pipe.key);
        values.set(id, along.description, 0, std::vector<float>(static_cast<std::size_t>(along.elements) + 1, 1.0f));
        ASSERT_TRUE(values.settle_layout(0));
        EXPECT_EQ(values.group_row(postfix, 0).size(), static_cast<std::size_t>(layout.columns(postfix)));
        values.set(id, along.description, 0,
                   std::vector<float>(static_cast<std::size_t>(along.elements) + (wider ? 2 : 1), 2.0f));
        EXPECT_TRUE(values.group_row(postfix, 0).empty());
        EXPECT_EQ(values.settle_layout(0), !wider);
        EXPECT_EQ(values.group_row(postfix, 0).empty(), wider);
    }
}

// A run that writes its steps as it goes lets each go once written: the
// steps before stay gone, the later ones and where each series lies stay as
// they were, and a series added or widened says so to what located them.
TEST(solver_record, steps_let_go_are_gone_and_the_rest_stay_as_recorded) {
    run_values values;
    const int pipe = values.item("H0000001");
    for (std::size_t step = 0; step < 3; ++step)
        values.set(pipe, "Head", step, std::vector<float>{1.0f + static_cast<float>(step), 2.0f, 3.0f});
    const std::uint64_t laid = values.places_version();
    values.set(pipe, "Head", 2, std::vector<float>{9.0f, 8.0f, 7.0f});
    EXPECT_EQ(values.places_version(), laid) << "values set in place move nothing";
    values.forget_steps_before(2);
    EXPECT_TRUE(values.row(0).empty());
    EXPECT_TRUE(values.row(1).empty());
    EXPECT_EQ(values.get("H0000001", "Head", 0, 2), 9.0f);
    EXPECT_TRUE(std::isnan(values.get("H0000001", "Head", 0, 1)));
    EXPECT_THROW(values.set(pipe, "Head", 1, std::vector<float>{1.0f}), std::logic_error);
    values.set(pipe, "Head", 3, std::vector<float>{4.0f, 5.0f, 6.0f, 7.0f});
    EXPECT_NE(values.places_version(), laid) << "a series widened moves";
    const std::uint64_t widened = values.places_version();
    values.set(pipe, "Flow", 3, std::vector<float>{0.5f});
    EXPECT_NE(values.places_version(), widened) << "a series added";
    EXPECT_EQ(values.get("H0000001", "Head", 3, 3), 7.0f);
    EXPECT_EQ(values.get("H0000001", "Head", 0, 2), 9.0f);
    EXPECT_EQ(values.get("H0000001", "Flow", 0, 3), 0.5f);
    EXPECT_EQ(values.place(pipe, "Flow").steps, 4u);
}

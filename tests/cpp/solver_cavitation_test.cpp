// Column separation in transients: the discrete vapour cavity model against
// a plain implementation of the same model written out here (method of
// characteristics on one pipe, a cavity wherever the head would fall below
// the vapour head, its volume from what flows out less what flows in, the
// liquid solution again once it empties), the sample case held at the
// vapour pressure, and the switch that turns it off.
//
// The rising line: a reservoir at the foot of a pipe of 600 m, 0.3 m and
// 1200 m/s (50 elements of a step of 0.01 s) that rises 20 m to a valve
// into a second reservoir; the valve shuts in the first step.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_builder.h"
#include "torvo_engine.h"
#include "torvo_model.h"
#include "torvo_solver_run.h"
#include "torvo_transient.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr float dt = 0.01f;

struct rising_spec {
    float upstream = 60.0f;    // reservoir levels
    float downstream = 57.0f;
    float top = 20.0f;         // elevation of the valve
    float closing = dt;        // the valve's closing time
    float end = 4.0f;
    bool cavitation = true;
    float shut_loss = 1000.0f;  // the valve's loss coefficient shut
};

constexpr double length = 600.0, diameter = 0.3, wave_speed = 1200.0, roughness = 1.0e-4;
constexpr double loss_open = 0.5;  // the valve's loss coefficient fully open

// The empty case's switches with Cavitation (bit 3) set or cleared.
void set_cavitation(case_builder& b, bool on) {
    std::vector<int> mask(1);
    b.file().get_int_element("CASE_INFORMATION", "View_mask", pelmo_file::single_elem_uindex, mask);
    b.set_int("CASE_INFORMATION", "View_mask", on ? mask[0] | (1 << 3) : mask[0] & ~(1 << 3));
}

std::string rising_line(case_builder& b, const rising_spec& s) {
    auto node = [&](const char* name, float elevation) {
        node_spec n{.name = name, .inputs = {.values = {{"Elevation", elevation}}}};
        return b.add_node(n);
    };
    const std::string foot = node("Foot", 0.0f), top = node("Top", s.top), out = node("Out", s.top);
    b.add_component({.sort = "SUPPLY1", .name = "Up", .nodes = {foot}, .inputs = {.values = {{"Reservoir level", s.upstream}}}});
    b.add_component({.sort = "SUPPLY1", .name = "Down", .nodes = {out}, .inputs = {.values = {{"Reservoir level", s.downstream}}}});
    physical_spec pipe{.sort = "PIPE1", .name = "Rise", .nodes = {foot, top}, .elements = 50};
    pipe.inputs.choices = {{"Geometry input", "Length"}, {"Cross section", "Circular"}, {"Wave speed mode", "Specified"}};
    pipe.inputs.values = {{"Length", static_cast<float>(length)}, {"Inner diameter", static_cast<float>(diameter)},
                          {"Specified wave speed", static_cast<float>(wave_speed)}, {"Roughness", static_cast<float>(roughness)},
                          {"Wall thickness", 0.01f}, {"Young modulus", 2.0e11f}};
    b.add_component(pipe);
    physical_spec valve{.sort = "VALVE1", .name = "Shut", .nodes = {top, out}};
    valve.inputs.values = {{"Valve diameter", static_cast<float>(diameter)}, {"Valve opening", 1.0f}, {"Closing time", s.closing}};
    valve.inputs.tables = {{"Valve characteristic",
                            {{"Opening", {0.0f, 1.0f}}, {"Loss coefficient", {s.shut_loss, static_cast<float>(loss_open)}}}}};
    b.add_component(valve);
    b.set_run_times(dt, 0.0f, s.end);
    // The steady state to the last digit, where the reference starts too.
    for (int entry = 1; entry <= 4; ++entry)
        for (const char* accuracy : {"Accuracy_H_abs", "Accuracy_Q_abs", "Accuracy_H_rel", "Accuracy_Q_rel"})
            b.set_float("CALC_CONTR_DATA", accuracy, 1.0e-12f, entry);
    set_cavitation(b, s.cavitation);
    return b.finish();
}

std::string rising_line(const scratch_dir& dir, const std::string& name, const rising_spec& s) {
    case_builder b(dir.path(name));
    return rising_line(b, s);
}

// The fluid of the case as the solver reads it.
struct fluid {
    double g, nu, rho, atmospheric, vapour;
};

fluid fluid_of(const std::string& path) {
    torvo_model m(path, bin, false);
    auto value = [&](const char* name) { return static_cast<double>(m.get_property(name).get_scalar_float()); };
    return {value("Gravitational acceleration"), value("Kinematic viscosity"), value("Density"),
            value("Atmospheric pressure"), value("Vapour pressure")};
}

// Colebrook-White by plain fixed-point iteration.
double colebrook(double re, double relative) {
    double x = 8.0;
    for (int i = 0; i < 200; ++i) x = -2.0 * std::log10(relative / 3.7 + 2.51 * x / re);
    return 1.0 / (x * x);
}

// The rising line by the textbook scheme: characteristics C+ and C- into
// every section each step, friction from the pipe's mean flow (laminar
// below a Reynolds number of 2000, Colebrook-White from 4000, straight
// between), a cavity (weighting 1: the volume from the flows at the end of
// the step) at the inner sections and at the shut valve.
struct reference_run {
    std::vector<double> head;    // at the valve, by step from 0
    std::vector<double> volume;  // of the cavity there
    std::vector<std::vector<double>> along;  // heads of the sections by step
    int inner = 0;  // steps with a cavity at an inner section
};

reference_run reference(const rising_spec& s, const fluid& f, int steps) {
    const double step = dt;
    const int n = static_cast<int>(std::floor(length / (wave_speed * step)));
    const double dx = length / n, area = M_PI * diameter * diameter / 4.0;
    const double b = dx / step / (f.g * area);
    const double gauge = (f.vapour - f.atmospheric) / (f.rho * f.g);
    auto vapour = [&](int i) { return s.top * static_cast<double>(i) / n + gauge; };
    auto friction = [&](double q) { return colebrook(std::abs(q) / area * diameter / f.nu, roughness / diameter); };

    // The steady flow: pipe and open valve share the fall between the levels.
    const double fall = s.upstream - s.downstream;
    double lo = 0.0, hi = 10.0;
    for (int i = 0; i < 200; ++i) {
        const double q = 0.5 * (lo + hi);
        const double loss = (friction(q) * length / diameter + loss_open) * q * q / (2.0 * f.g * area * area);
        (loss > fall ? hi : lo) = q;
    }
    const double q0 = 0.5 * (lo + hi);
    const double valve_head = s.downstream + loss_open * q0 * q0 / (2.0 * f.g * area * area);
    std::vector<double> h(n + 1), q(n + 1, q0), qu(n + 1, q0), v(n + 1, 0.0);
    for (int i = 0; i <= n; ++i) h[i] = s.upstream + (valve_head - s.upstream) * i / n;

    reference_run run{{h[n]}, {0.0}, {h}};
    for (int k = 1; k <= steps; ++k) {
        double mean = 0.0;
        for (double x : q) mean += std::abs(x);
        const double re = mean / (n + 1) / area * diameter / f.nu;
        double r_lin = 0.0, r_sq = 0.0;
        if (re <= 2000.0) {
            r_lin = 32.0 * f.nu * dx / (f.g * diameter * diameter * area);
        } else {
            const double w = std::min((re - 2000.0) / 2000.0, 1.0);
            const double fr = re >= 4000.0 ? colebrook(re, roughness / diameter)
                                           : (1.0 - w) * 64.0 / 2000.0 + w * colebrook(4000.0, roughness / diameter);
            r_sq = fr * dx / (2.0 * f.g * diameter * area * area);
        }
        auto loss = [&](double x) { return r_lin * x + r_sq * x * std::abs(x); };
        // Flow out of a section downstream, and into it from upstream.
        auto plus = [&](int i) { return h[i] + b * q[i] - loss(q[i]); };
        auto minus = [&](int i) {
            const double in = v[i] > 0.0 ? qu[i] : q[i];
            return h[i] - b * in + loss(in);
        };
        std::vector<double> hn(n + 1), qn(n + 1), qun(n + 1), vn(n + 1, 0.0);
        for (int i = 1; i < n; ++i) {
            const double cp = plus(i - 1), cm = minus(i + 1);
            hn[i] = 0.5 * (cp + cm);
            qn[i] = qun[i] = (cp - cm) / (2.0 * b);
            if (v[i] > 0.0 || hn[i] < vapour(i)) {
                const double out = (vapour(i) - cm) / b, in = (cp - vapour(i)) / b;
                const double grown = v[i] + (out - in) * step;
                if (grown > 0.0) hn[i] = vapour(i), qn[i] = out, qun[i] = in, vn[i] = grown;
            }
        }
        // The reservoir holds its level.
        hn[0] = s.upstream;
        qn[0] = qun[0] = (s.upstream - minus(1)) / b;
        // The shut valve: nothing leaves, the pipe's flow fills or empties
        // the cavity.
        const double cp = plus(n - 1);
        hn[n] = cp;
        if (v[n] > 0.0 || cp < vapour(n)) {
            const double grown = v[n] - (cp - vapour(n)) / b * step;
            if (grown > 0.0) hn[n] = vapour(n), vn[n] = grown;
        }
        qn[n] = qun[n] = (cp - hn[n]) / b;
        h = hn, q = qn, qu = qun, v = vn;
        run.head.push_back(h[n]);
        run.volume.push_back(v[n]);
        run.along.push_back(h);
        if (std::any_of(v.begin() + 1, v.end() - 1, [](double x) { return x > 0.0; })) ++run.inner;
    }
    return run;
}

std::vector<float> series(torvo_model& m, const std::string& item, const std::string& description) {
    if (item.rfind("N ", 0) == 0) return m.get_node(item).get_property(description).get_series();
    return m.get_component(item).get_property(description).get_series();
}

// Messages of a run's items whose text starts with `start`: item, class,
// text.
struct item_message {
    std::string item;
    char kind;
    std::string text;
};

std::vector<item_message> messages_starting(torvo_model& m, const std::string& start) {
    std::vector<item_message> found;
    std::vector<torvo_item*> items;
    for (torvo_component* c : m.get_all_components()) items.push_back(c);
    for (torvo_node* n : m.get_all_nodes()) items.push_back(n);
    for (torvo_item* item : items) {
        const auto texts = item->get_messages();
        const auto kinds = item->get_message_type();
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].rfind(start, 0) == 0) found.push_back({item->get_complete_name_spec(), kinds[i], texts[i]});
    }
    return found;
}

const std::string separation = "Column separation:";
const std::string fell = "The pressure fell below the vapour pressure";

// Every output series of every physical component and node, by item and
// description, element by element.
std::map<std::string, std::vector<std::vector<float>>> all_series(torvo_model& m) {
    std::map<std::string, std::vector<std::vector<float>>> all;
    std::vector<torvo_item*> items;
    for (torvo_component* c : m.get_all_components()) items.push_back(c);
    for (torvo_node* n : m.get_all_nodes()) items.push_back(n);
    for (torvo_item* item : items)
        for (const auto& [description, property] : *item) {
            const std::string name = item->get_complete_name_spec() + "/" + description;
            if (property.get_number_of_elements() > 0) {
                all[name] = property.get_series_pipe();
                continue;
            }
            try {
                all[name] = {property.get_series()};
            } catch (const std::runtime_error&) {
                // an input: no series
            }
        }
    return all;
}

}  // namespace

// The carried friction factor is Colebrook-White to within 1e-9 however the
// flow moves between steps: slowly, in jumps, reversing, and across the
// turbulent limit.
TEST(solver_friction, the_factor_carried_from_the_last_step_is_colebrook_white) {
    std::vector<double> reynolds;
    for (int i = 0; i < 2000; ++i) reynolds.push_back(2.0e5 * (1.0 + 0.3 * std::sin(0.01 * i)));  // slowly
    for (double re : {4000.0, 1.0e8, 4000.0, 5.0e4, 3.0e7, 4001.0, 2.0e5}) reynolds.push_back(re);  // jumps
    for (double relative : {0.0, 1.0e-6, 3.3e-4, 0.01, 0.2}) {
        double carried = 0.0;
        for (double re : reynolds) {
            const double f = colebrook_from(carried, re, relative);
            ASSERT_NEAR(f, friction_factor(re, relative), 1e-9 * f) << re << " " << relative;
        }
    }
}

// The first cavity at the valve, when it collapses and the peak of its
// collapse, as the plain implementation gives them; the pressure never
// below the vapour pressure there.
TEST(solver_cavitation, a_valve_shut_at_the_top_of_a_rising_pipe_matches_a_plain_discrete_cavity_model) {
    scratch_dir dir;
    const rising_spec spec{.end = 8.0f};
    const std::string path = rising_line(dir, "rising.tvi", spec);
    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model m(path, bin, false);
    m.reload_output();
    const std::vector<float> head = series(m, "N Top", "Head");
    const std::vector<float> pressure = series(m, "N Top", "Pressure");
    const fluid f = fluid_of(path);
    const int steps = static_cast<int>(head.size()) - 1;
    ASSERT_EQ(steps, 800);
    const reference_run ref = reference(spec, f, steps);
    const double vapour = spec.top + (f.vapour - f.atmospheric) / (f.rho * f.g);
    EXPECT_NEAR(head[0], ref.head[0], 1e-5);

    auto first = [&](int from, const std::function<bool(int)>& holds) {
        for (int k = from; k <= steps; ++k)
            if (holds(k)) return k;
        return -1;
    };
    const int formed = first(1, [&](int k) { return ref.volume[k] > 0.0; });
    const int collapsed = first(formed, [&](int k) { return ref.volume[k] == 0.0; });
    ASSERT_GT(formed, 0);
    ASSERT_GT(collapsed, formed);
    // The cavity opens when the wave back from the reservoir arrives.
    EXPECT_NEAR(formed * dt, 2.0 * length / wave_speed, 0.05);
    // The solver holds the valve at the vapour head while the cavity lasts.
    auto held = [&](int k) { return std::abs(head[k] - vapour) < 1e-4; };
    EXPECT_EQ(first(1, held), formed);
    EXPECT_EQ(first(formed, [&](int k) { return !held(k); }), collapsed);
    // The peak of the collapse, before the next wave period.
    auto peak = [&](const std::function<double(int)>& at) {
        double top = -1e9;
        for (int k = collapsed; k < std::min(steps, collapsed + 200); ++k) top = std::max(top, at(k));
        return top;
    };
    const double expected = peak([&](int k) { return ref.head[k]; });
    EXPECT_NEAR(peak([&](int k) { return head[k]; }), expected, 1e-4 * expected);
    EXPECT_GT(expected, spec.upstream + 100.0);  // a real surge
    // Every section at every step, through the cavities that form along the
    // pipe later.
    EXPECT_GT(ref.inner, 20);
    const std::vector<std::vector<float>> along = m.get_component("P Rise").get_property("Head").get_series_pipe();
    ASSERT_EQ(along.size(), 51u);
    for (int k = 0; k <= steps; ++k)
        for (std::size_t s = 0; s < along.size(); ++s) ASSERT_NEAR(along[s][k], ref.along[k][s], 1e-4) << k << " " << s;
    // Pressures as written: never below the vapour pressure.
    for (float p : pressure) ASSERT_GE(p, f.vapour - 0.5);
    EXPECT_LT(*std::min_element(pressure.begin(), pressure.end()), f.vapour + 0.5);
}

// With the switch on nothing anywhere falls below the vapour pressure; with
// it off the liquid results go far below, and a warning says so.
TEST(solver_cavitation, the_sample_stays_at_or_above_the_vapour_pressure) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    auto run = [&](bool cavitation) {
        {
            torvo_model m(path, bin, false);
            EXPECT_EQ(m.get_property("Cavitation").get_scalar_float(), 1.0f);  // as the case comes
            m.switch_cavitation(cavitation);
            m.get_property("Output increment").set_scalar(1.0f);
            m.get_property("Simulation time").set_scalar(20.0f);
            m.save_model_input();
        }
        EXPECT_TRUE(run_transient_case(path, bin));
        auto m = std::make_unique<torvo_model>(path, bin, false);
        m->reload_output();
        return m;
    };
    const auto on = run(true);
    const double vapour = on->get_property("Vapour pressure").get_scalar_float();
    auto lowest = [](torvo_model& m) {
        double low = 1e30;
        for (torvo_component* pipe : m.get_all_pipes())
            for (const std::vector<float>& element : pipe->get_property("Pressure").get_series_pipe())
                for (float p : element) low = std::min(low, static_cast<double>(p));
        for (torvo_node* node : m.get_all_nodes())
            for (float p : node->get_property("Pressure").get_series())
                if (!std::isnan(p)) low = std::min(low, static_cast<double>(p));
        return low;
    };
    EXPECT_NEAR(lowest(*on), vapour, 0.5);
    const auto cavities = messages_starting(*on, separation);
    ASSERT_EQ(cavities.size(), 1u);
    EXPECT_EQ(cavities[0].kind, 'I');
    EXPECT_TRUE(messages_starting(*on, fell).empty());

    const auto off = run(false);
    EXPECT_LT(lowest(*off), vapour - 1.0e6);
    const auto falls = messages_starting(*off, fell);
    ASSERT_EQ(falls.size(), 1u);
    EXPECT_EQ(falls[0].kind, 'W');
    EXPECT_NE(falls[0].text.find("P Branch 1"), std::string::npos) << falls[0].text;
    EXPECT_TRUE(messages_starting(*off, separation).empty());
}

// The messages name the components: with the switch on where cavities
// formed, with the largest and when it collapsed; with it off where the
// pressure fell below the vapour pressure.
TEST(solver_cavitation, the_run_names_where_cavities_formed_or_the_pressure_fell) {
    for (bool cavitation : {true, false}) {
        SCOPED_TRACE(cavitation);
        scratch_dir dir;
        const std::string path = rising_line(dir, "rising.tvi", {.end = 8.0f, .cavitation = cavitation});
        ASSERT_TRUE(run_transient_case(path, bin));
        torvo_model m(path, bin, false);
        m.reload_output();
        const auto found = messages_starting(m, cavitation ? separation : fell);
        ASSERT_EQ(found.size(), 1u);
        const item_message& message = found[0];
        EXPECT_EQ(message.kind, cavitation ? 'I' : 'W');
        for (const char* name : {"P Rise", "V Shut"}) EXPECT_NE(message.text.find(name), std::string::npos) << message.text;
        EXPECT_EQ(message.text.find("RES "), std::string::npos) << message.text;
        if (cavitation) EXPECT_NE(message.text.find("collapsed at"), std::string::npos) << message.text;
        else EXPECT_NE(message.text.find("Pa at"), std::string::npos) << message.text;
        EXPECT_TRUE(messages_starting(m, cavitation ? fell : separation).empty());
    }
}

// A line that never reaches the vapour pressure gives the same results with
// the switch on and off, and neither message.
TEST(solver_cavitation, a_line_above_the_vapour_pressure_gives_the_same_results_either_way) {
    std::vector<std::map<std::string, std::vector<std::vector<float>>>> results;
    for (bool cavitation : {true, false}) {
        scratch_dir dir;
        const std::string path = rising_line(
            dir, "gentle.tvi",
            {.upstream = 150.0f, .downstream = 149.0f, .closing = 2.0f, .end = 3.0f, .cavitation = cavitation});
        ASSERT_TRUE(run_transient_case(path, bin));
        torvo_model m(path, bin, false);
        m.reload_output();
        EXPECT_TRUE(messages_starting(m, separation).empty());
        EXPECT_TRUE(messages_starting(m, fell).empty());
        results.push_back(all_series(m));
    }
    ASSERT_GT(results[0].size(), 10u);
    EXPECT_EQ(results[0], results[1]);
}

// The engine library steps the cavities as unsteady.exe does.
TEST(solver_cavitation, the_engine_steps_the_same_cavities_as_the_program) {
    scratch_dir dir;
    const std::string path = rising_line(dir, "rising.tvi", {.end = 2.0f});
    torvo_engine& engine = *torvo_engine::get_instance(bin);
    engine.initialize_engine(path);
    engine.run_steady();
    std::vector<double> head{engine.get_value("P Rise", "Head 2")}, along;
    for (int k = 1; k <= 200; ++k) {
        engine.run_time_step();
        head.push_back(engine.get_value("P Rise", "Head 2"));
        if (k == 150) along = engine.get_vector("P Rise", "Head");
    }
    engine.finish_unsteady();
    engine.close_engine();

    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model m(path, bin, false);
    m.reload_output();
    const std::vector<float> written = series(m, "P Rise", "Head 2");
    ASSERT_EQ(written.size(), head.size());
    for (std::size_t k = 0; k < head.size(); ++k) ASSERT_FLOAT_EQ(static_cast<float>(head[k]), written[k]) << k;
    const std::vector<std::vector<float>> sections = m.get_component("P Rise").get_property("Head").get_series_pipe();
    ASSERT_EQ(along.size(), sections.size());
    for (std::size_t s = 0; s < along.size(); ++s) EXPECT_FLOAT_EQ(static_cast<float>(along[s]), sections[s][150]) << s;
}

// A run stopped while cavities are open and continued gives the series of
// one run: at 1.5 s the valve's, at 5.6 s some along the pipe.
TEST(solver_cavitation, a_continued_run_carries_its_open_cavities) {
    scratch_dir dir;
    auto read = [&](const std::string& path) {
        torvo_model m(path, bin, false);
        m.reload_output();
        return m.get_component("P Rise").get_property("Head").get_series_pipe();
    };
    const std::string one = rising_line(dir, "whole.tvi", {.end = 6.0f});
    ASSERT_TRUE(run_transient_case(one, bin));
    const auto all = read(one);
    for (float split : {1.5f, 5.6f}) {
        SCOPED_TRACE(split);
        const std::string two = rising_line(dir, fmt::format("parts{}.tvi", split), {.end = split});
        ASSERT_TRUE(run_transient_case(two, bin));
        auto joined = read(two);
        continue_run_until(two, split + dt, 6.0f);
        ASSERT_TRUE(run_transient_case(two, bin));
        const auto rest = read(two);
        for (std::size_t s = 0; s < all.size(); ++s) {
            joined[s].insert(joined[s].end(), rest[s].begin(), rest[s].end());
            ASSERT_EQ(joined[s].size(), all[s].size());
            for (std::size_t k = 0; k < all[s].size(); ++k) ASSERT_FLOAT_EQ(joined[s][k], all[s][k]) << s << " " << k;
        }
    }
}

// The valve closes from fully open to 0.1 and stays open: the cavity at its
// node fills through it from the reservoir beyond as well as from the pipe.
// Its volume at every step is what flowed out of the node less what flowed
// in since it formed, from the flows the steps leave.
TEST(solver_cavitation, a_cavity_behind_a_valve_left_open_holds_what_flowed_out_less_what_flowed_in) {
    scratch_dir dir;
    const std::string path = rising_line(dir, "open.tvi", {.end = 3.0f, .shut_loss = 1e5f});
    torvo_model m(path, bin, false);
    hydraulic_network net = build_network(m);
    ASSERT_TRUE(solve_steady(net).converged);
    transient_solver run(m, net);
    ASSERT_TRUE(run.prepare());
    const int valve = net.links_of.at(m.get_component("V Shut").get_key_as_string()).front();
    const std::string pipe = m.get_component("P Rise").get_key_as_string();
    const int top = net.node_of.at(m.get_node("N Top").get_key_as_string());
    ASSERT_EQ(net.links[valve].from, top);
    run.set_opening(valve, 0.1);
    double integral = 0.0;
    int open_steps = 0, inflow_steps = 0;
    for (long long k = run.first_step() + 1; k <= run.last_step(); ++k) {
        ASSERT_TRUE(run.advance(k));
        const double volume = run.cavity_volume();
        const double in = run.sections().at(pipe).flow.back(), out = net.links[valve].flow;
        if (volume == 0.0) {
            // Formed and gone again: the comparison ends with the first cavity.
            if (open_steps > 0) break;
            continue;
        }
        integral += (out - in) * run.dt();
        ++open_steps;
        if (out < 0.0) ++inflow_steps;
        ASSERT_NEAR(volume, integral, 1e-9 * std::max(1e-3, integral)) << k;
    }
    EXPECT_GT(open_steps, 20);
    // The reservoir beyond refills it through the valve while it lasts.
    EXPECT_GT(inflow_steps, open_steps / 2);
}

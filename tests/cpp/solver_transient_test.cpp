// Water hammer: a reservoir feeds a pipe that a valve shuts within one time
// step. The grid is a whole number of elements: 1200 m at 1200 m/s and a
// step of 0.02 s gives 50. Further, a pipe that divides into no whole
// number of elements, and a junction of pipes of different diameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"
#include "pelmo_file.h"
#include "run_cases.h"
#include "thrown_message.h"
#include "torvo_engine.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"
#include "torvo_solver_run.h"
#include "torvo_transient.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double length = 1200.0, wave_speed = 1200.0, dt = 0.02, g = 9.81;

struct series {
    std::vector<float> times;
    std::vector<float> head;  // at the valve
    std::vector<float> flow;  // through the pipe at the reservoir
};

series read_series(const std::string& path) {
    torvo_model m(path, bin, false);
    m.reload_output();
    return {m.get_time_steps(), m.get_node("N Valve").get_property("Head").get_series(),
            m.get_component("P Line").get_property("Discharge 1").get_series()};
}

// The number of time steps the case's output holds.
int stored_steps(const std::string& path) {
    pelmo_file output(output_path_of(path), true);
    output.open();
    const int steps = output.get_int_attribute("OUTPUT_TIME", "N_timesteps");
    output.close();
    return steps;
}

// Of every group of a case's output by postfix, the four extremes of each
// column (largest, smallest and their times), or the one value a value-only
// group holds at the first step.
using output_extremes_by_group = std::map<std::string, std::vector<std::vector<float>>>;
output_extremes_by_group extremes_of(const std::string& path) {
    const output_layout layout(output_items_of_case(path, bin));
    pelmo_file output(output_path_of(path), true);
    output.open();
    output_extremes_by_group found;
    for (const std::string& postfix : layout.postfixes()) {
        const int columns = output.get_int_attribute("OUTP_" + postfix, "N_values");
        if (columns == 0) continue;
        auto read = [&](const std::string& group, const char* element) {
            std::vector<std::vector<float>> by_column(static_cast<std::size_t>(columns), std::vector<float>(1));
            output.get_float_element(group, element, {1, columns, 1}, {1, 1, 1}, by_column, false);
            std::vector<float> values;
            for (const auto& column : by_column) values.push_back(column.front());
            return values;
        };
        if (layout.value_only(postfix)) found[postfix] = {read("OUTP_" + postfix, "Value")};
        else
            for (const char* element : {"Value_max", "Value_min", "T_Value_max", "T_Value_min"})
                found[postfix].push_back(read("EXTR_" + postfix, element));
    }
    output.close();
    return found;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](float x, float y) { return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y); });
}

}  // namespace

TEST(solver_transient, a_valve_shut_in_one_step_gives_the_joukowsky_rise_period_and_decay) {
    scratch_dir dir;
    case_builder b(dir.path("hammer.tvi"));
    const std::string path = hammer_case(b, 12.0f);
    ASSERT_TRUE(run_transient_case(path, bin));
    const series s = read_series(path);
    ASSERT_EQ(s.times.size(), 601u);
    EXPECT_NEAR(s.times[50], 1.0f, 1e-5f);
    const double h0 = s.head[0];
    const double v0 = s.flow[0] / (M_PI * 0.3 * 0.3 / 4.0);
    ASSERT_GT(v0, 0.5);
    const double joukowsky = wave_speed * v0 / g;
    EXPECT_NEAR(s.head[1] - h0, joukowsky, 0.03 * joukowsky);

    // Upward crossings of the steady head: one per period 4L/a.
    std::vector<double> ups;
    for (std::size_t i = 1; i < s.head.size(); ++i)
        if (s.head[i - 1] < h0 && s.head[i] >= h0) ups.push_back(s.times[i]);
    ASSERT_GE(ups.size(), 2u);
    const double period = 4.0 * length / wave_speed;
    EXPECT_NEAR(ups[1] - ups[0], period, 0.03 * period);

    // Friction takes out energy: each period's peak is lower.
    auto peak = [&](double from, double to) {
        double top = -1e9;
        for (std::size_t i = 0; i < s.head.size(); ++i)
            if (s.times[i] >= from && s.times[i] < to) top = std::max(top, static_cast<double>(s.head[i]));
        return top;
    };
    EXPECT_LT(peak(period, 2 * period), peak(0.0, period));
    EXPECT_LT(peak(2 * period, 3 * period), peak(period, 2 * period));
}

// A run stopped and continued gives the series of one run.
TEST(solver_transient, a_continued_run_goes_on_where_the_first_stopped) {
    scratch_dir dir;
    case_builder whole(dir.path("whole.tvi"));
    const std::string one = hammer_case(whole, 3.0f);
    ASSERT_TRUE(run_transient_case(one, bin));
    const series all = read_series(one);

    case_builder parts(dir.path("parts.tvi"));
    const std::string two = hammer_case(parts, 1.5f);
    ASSERT_TRUE(run_transient_case(two, bin));
    series joined = read_series(two);
    continue_run_until(two, 1.52f, 3.0f);
    ASSERT_TRUE(run_transient_case(two, bin));
    const series rest = read_series(two);
    joined.times.insert(joined.times.end(), rest.times.begin(), rest.times.end());
    joined.head.insert(joined.head.end(), rest.head.begin(), rest.head.end());
    ASSERT_EQ(joined.times.size(), all.times.size());
    for (std::size_t i = 0; i < all.times.size(); ++i) {
        EXPECT_FLOAT_EQ(joined.times[i], all.times[i]) << i;
        EXPECT_FLOAT_EQ(joined.head[i], all.head[i]) << i;
    }
}

// A continued run's output holds the steps of its own stretch, and its
// extremes are those of every step of that stretch it computed, written or
// not: the sample continued from 15 s to 30 s with column separation has the
// same extremes written at every step and at every seventh, at times of its
// stretch.
TEST(solver_transient, a_continued_runs_extremes_are_those_of_every_step_it_computed) {
    scratch_dir dir;
    std::vector<output_extremes_by_group> continued;
    for (const int increment : {1, 7}) {
        SCOPED_TRACE(increment);
        const std::string path = dir.path(fmt::format("sample_{}.tvi", increment));
        std::filesystem::copy_file(bin + "sample.tvi", path);
        {
            torvo_model m(path, bin, false);
            m.get_property("Cavitation").set_scalar(1.0f);
            m.get_property("Output increment").set_scalar(static_cast<float>(increment));
            m.get_property("Simulation time").set_scalar(15.0f);
            m.save_model_input();
        }
        ASSERT_TRUE(run_transient_case(path, bin));
        continue_run_until(path, 15.01f, 30.0f);
        ASSERT_TRUE(run_transient_case(path, bin));
        {
            torvo_model m(path, bin, false);
            m.reload_output();
            const std::vector<float> times = m.get_time_steps();
            ASSERT_FALSE(times.empty());
            // The steps written are those of the run's own numbering.
            EXPECT_FLOAT_EQ(times.front(), increment == 1 ? 15.01f : 15.05f);
            EXPECT_FLOAT_EQ(times.back(), increment == 1 ? 30.0f : 29.96f);
        }
        continued.push_back(extremes_of(path));
        std::size_t columns = 0;
        for (const auto& [postfix, extremes] : continued.back()) {
            if (extremes.size() != 4) continue;
            columns += extremes[2].size();
            for (const std::vector<float>* times : {&extremes[2], &extremes[3]})
                for (const float t : *times) {
                    ASSERT_GE(t, 15.01f - 1e-4f) << postfix;
                    ASSERT_LE(t, 30.0f + 1e-4f) << postfix;
                }
        }
        EXPECT_GT(columns, 900u);
    }
    ASSERT_EQ(continued[0].size(), continued[1].size());
    for (const auto& [postfix, extremes] : continued[0]) {
        const auto& other = continued[1].at(postfix);
        ASSERT_EQ(extremes.size(), other.size()) << postfix;
        for (std::size_t k = 0; k < extremes.size(); ++k) EXPECT_TRUE(same_bits(extremes[k], other[k])) << postfix << " " << k;
    }
}

// A state damaged since it was written is not continued from, nor is a run
// from another start passed off as the continuation: the run says the state
// is damaged and computes no step, however the state was damaged.
TEST(solver_transient, a_damaged_state_is_not_continued_from) {
    using damage = std::function<void(std::string&)>;
    const std::vector<std::pair<const char*, damage>> damages{
        // The high byte of a stored double, in the heads along the pipe.
        {"a flipped bit", [](std::string& bytes) { bytes[bytes.size() / 2] ^= 0x40; }},
        {"a cut end", [](std::string& bytes) { bytes.pop_back(); }},
        {"shorter than its checksum", [](std::string& bytes) { bytes.resize(5); }},
        {"empty", [](std::string& bytes) { bytes.clear(); }},
    };
    const std::string damaged =
        "The state of the previous run is damaged, its checksum does not match: the run cannot be continued from it";
    for (const auto& [what, spoil] : damages) {
        scratch_dir dir;
        case_builder b(dir.path("damaged.tvi"));
        const std::string path = hammer_case(b, 1.5f);
        ASSERT_TRUE(run_transient_case(path, bin));
        const std::string state = transient_state_path(path);
        std::string bytes;
        {
            std::ifstream in(state, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_GT(bytes.size(), 1000u);
        spoil(bytes);
        std::ofstream(state, std::ios::binary | std::ios::trunc) << bytes;
        continue_run_until(path, 1.52f, 3.0f);
        EXPECT_FALSE(run_transient_case(path, bin)) << what;
        torvo_model m(path, bin, false);
        // An output without steps is opened without its messages.
        m.load_unsteady_messages();
        const std::vector<std::string> messages = m.get_messages();
        const std::vector<char> types = m.get_message_type();
        const auto found = std::find(messages.begin(), messages.end(), damaged);
        if (found == messages.end()) {
            ADD_FAILURE() << what << ": no such message in " << testing::PrintToString(messages);
            continue;
        }
        EXPECT_EQ(types.at(static_cast<std::size_t>(found - messages.begin())), 'E') << what;
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "No state of a previous run ends here: started from the steady state"),
                  0)
            << what;
        EXPECT_EQ(stored_steps(path), 0) << what;
    }
}

// The program refuses as the model does a run whose steps it cannot number,
// rather than run none and end well.
TEST(solver_transient, a_run_whose_steps_cannot_be_numbered_computes_none) {
    const std::vector<std::pair<float, std::string>> ends{
        {1e20f, "Simulation time 1e+20 over Time step 0.02 gives 5e+21 time steps, more than a run can number "
                "(2147483647)"},
        {1e30f, "Simulation time 1e+30 over Time step 0.02 gives 5e+31 time steps, more than a run can number "
                "(2147483647)"},
        {-5.0f, "Simulation time -5 lies before Start time 0"},
    };
    for (const auto& [end, text] : ends) {
        scratch_dir dir;
        case_builder b(dir.path("far.tvi"));
        const std::string path = hammer_case(b, end);
        EXPECT_FALSE(run_transient_case(path, bin)) << end;
        torvo_model m(path, bin, false);
        m.load_unsteady_messages();
        const std::vector<std::string> messages = m.get_messages();
        const auto found = std::find(messages.begin(), messages.end(), text);
        ASSERT_NE(found, messages.end()) << end << "\n" << testing::PrintToString(messages);
        EXPECT_EQ(m.get_message_type().at(static_cast<std::size_t>(found - messages.begin())), 'E') << end;
        EXPECT_EQ(stored_steps(path), 0) << end;
    }
}

// Through the model, the continuation of the installation's sample fails
// with the reason when its state is damaged.
TEST(solver_transient, a_resumed_run_on_a_damaged_state_fails_with_the_reason) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    torvo_model m(path, bin, false);
    m.run_unsteady();
    ASSERT_EQ(m.get_time_steps().size(), 61u);
    {
        std::fstream state(transient_state_path(path), std::ios::binary | std::ios::in | std::ios::out);
        state.seekp(100);
        state.put('\x7f');
    }
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.resume_unsteady_until(40.0f); }),
              "Unsteady error: The state of the previous run is damaged, its checksum does not match: the run cannot "
              "be continued from it");
    EXPECT_EQ(m.get_time_steps().size(), 61u);
    // Run from its start, the case goes on.
    m.get_property("Start time").set_scalar(0.0f);
    m.run_unsteady();
    EXPECT_EQ(m.get_time_steps().size(), 81u);
    EXPECT_FLOAT_EQ(m.get_time_steps().back(), 40.0f);
}

// The engine library computes the same case inside the process, reading it
// while a model holds it: a valve shut between two steps gives the rise at
// the next step, and the case file stays as it was.
TEST(solver_engine, steps_a_case_in_process_with_values_set_between_steps) {
    scratch_dir dir;
    case_builder b(dir.path("engine.tvi"));
    const std::string path = hammer_case(b, 12.0f, 0.0f);
    const auto written = std::filesystem::last_write_time(path);
    torvo_model held(path, bin, false);
    torvo_engine& engine = *torvo_engine::get_instance(bin);
    engine.initialize_engine(path);
    engine.run_steady();
    const double q0 = engine.get_value("P Line", "Discharge 1");
    const double h0 = engine.get_value("P Line", "Head 2");
    EXPECT_GT(q0, 0.05);
    EXPECT_DOUBLE_EQ(engine.get_value("V Shut", "Valve opening"), 1.0);
    EXPECT_EQ(engine.get_vector("P Line", "Head").size(), 51u);
    engine.run_time_step();
    EXPECT_NEAR(engine.get_value("P Line", "Head 2"), h0, 1e-6);  // still open
    engine.set_value("V Shut", "Valve opening", 0.0);
    engine.run_time_step();
    const double v0 = q0 / (M_PI * 0.3 * 0.3 / 4.0);
    EXPECT_NEAR(engine.get_value("P Line", "Head 2") - h0, wave_speed * v0 / g, 0.03 * wave_speed * v0 / g);
    EXPECT_NEAR(engine.get_current_time(), 2 * dt, 1e-9);
    const std::vector<double> heads = engine.get_vector("P Line", "Head");
    EXPECT_NEAR(heads.front(), 100.0, 1e-9);  // the wave has not reached the reservoir
    EXPECT_THROW(engine.get_value("P Nothing", "Head 1"), std::runtime_error);
    engine.finish_unsteady();
    engine.close_engine();
    EXPECT_EQ(std::filesystem::last_write_time(path), written);
    EXPECT_FALSE(std::filesystem::exists(dir.path("engine.tvo")));
    EXPECT_EQ(held.get_component("P Line").get_complete_name_spec(), "P Line");

    // A case that is not there is not made.
    const std::string missing = dir.path("missing.tvi");
    EXPECT_ANY_THROW(engine.initialize_engine(missing));
    engine.close_engine();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A time table drives the valve shut through a signal line; a sensor
// measures the head at the valve.
TEST(solver_control, a_time_table_drives_the_valve_and_a_sensor_measures) {
    scratch_dir dir;
    case_builder b(dir.path("control.tvi"));
    const std::string path = hammer_case(b, 3.0f, 0.0f, [](case_builder& c, const std::string& node, const std::string& valve) {
        const std::string table = c.add_control(
            {.class_key = "TIMETAB", .name = "Plan", .tables = {{"Action table", {{0.0f, 1.0f, 2.0f}, {1.0f, 1.0f, 0.0f}}}}});
        c.add_sig_line({.from = table, .to = valve, .to_channel = 3, .name = "Drive"});
        c.add_control({.class_key = "SENSOR", .name = "Gauge", .values = {{"Quantity", 1.0f}}, .measures = node});
    });
    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model m(path, bin, false);
    m.reload_output();
    const std::vector<float> times = m.get_time_steps();
    const auto plan = m.get_component("TT Plan").get_property("Table value").get_series();
    const auto gauge = m.get_component("SEN Gauge").get_property("Measured value").get_series();
    const auto head = m.get_node("N Valve").get_property("Head").get_series();
    const auto flow = m.get_component("V Shut").get_property("Discharge 1").get_series();
    ASSERT_EQ(times.size(), 151u);
    EXPECT_NEAR(plan[75], 0.5f, 1e-5f);  // half way through the closing, at 1.5 s
    EXPECT_NEAR(flow[50], flow[0], 1e-5 * flow[0]);  // open until 1 s
    EXPECT_NEAR(flow[110], 0.0f, 1e-9f);  // shut from 2 s
    // The sensor reads the head of the step before.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_FLOAT_EQ(gauge[i], head[i - 1]) << i;
}

// A time table whose times fall gives no output, and says so.
TEST(solver_control, a_time_table_whose_times_fall_is_named) {
    scratch_dir dir;
    case_builder b(dir.path("falling.tvi"));
    const std::string path = hammer_case(b, 0.2f, 0.0f, [](case_builder& c, const std::string&, const std::string&) {
        c.add_control(
            {.class_key = "TIMETAB", .name = "Plan", .tables = {{"Action table", {{2.0f, 1.0f, 0.0f}, {1.0f, 1.0f, 0.0f}}}}});
    });
    run_transient_case(path, bin);
    torvo_model m(path, bin, false);
    m.reload_output();
    EXPECT_EQ(m.get_component("TT Plan").get_messages(),
              std::vector<std::string>{"Action table is incomplete or its times fall: no output"});
}

namespace {

std::string level_node(case_builder& b, const char* name) {
    node_spec n{.name = name, .inputs = {.values = {{"Elevation", 0.0f}}}};
    return b.add_node(n);
}

void reservoir(case_builder& b, const char* name, const std::string& at, float level) {
    b.add_component({.sort = "SUPPLY1", .name = name, .nodes = {at}, .inputs = {.values = {{"Reservoir level", level}}}});
}

void steel_pipe(case_builder& b, const char* name, const std::string& from, const std::string& to, float pipe_length,
                float diameter, int elements) {
    physical_spec p{.sort = "PIPE1", .name = name, .nodes = {from, to}, .elements = elements};
    p.inputs.choices = {{"Geometry input", "Length"}, {"Cross section", "Circular"}, {"Wave speed mode", "Specified"}};
    p.inputs.values = {{"Length", pipe_length}, {"Inner diameter", diameter}, {"Specified wave speed", 1200.0f},
                       {"Roughness", 1.0e-4f}, {"Wall thickness", 0.01f}, {"Young modulus", 2.0e11f}};
    b.add_component(p);
}

std::string valve(case_builder& b, const std::string& from, const std::string& to, float diameter, float closing) {
    physical_spec v{.sort = "VALVE1", .name = "Shut", .nodes = {from, to}};
    v.inputs.values = {{"Valve diameter", diameter}, {"Valve opening", 1.0f}, {"Closing time", closing}};
    v.inputs.tables = {{"Valve characteristic", {{"Opening", {0.0f, 1.0f}}, {"Loss coefficient", {1000.0f, 0.5f}}}}};
    return b.add_component(v);
}

}  // namespace

// 1000 m at 1200 m/s with a step of 0.05 s is 16.7 element lengths: the grid
// takes 16 and the wave speed 1000 / (16 x 0.05) = 1250 m/s, which also sets
// the characteristics' impedance: a valve shut in one step raises the head
// by a Q0 / (g A) at that speed.
TEST(solver_transient, a_pipe_of_no_whole_element_count_runs_at_the_adjusted_wave_speed) {
    constexpr float step = 0.05f, pipe_length = 1000.0f, diameter = 0.3f;
    scratch_dir dir;
    case_builder b(dir.path("adjusted.tvi"));
    const std::string a = level_node(b, "A"), v = level_node(b, "Valve"), c = level_node(b, "C");
    reservoir(b, "Up", a, 100.0f);
    reservoir(b, "Down", c, 95.0f);
    steel_pipe(b, "Line", a, v, pipe_length, diameter, 16);
    valve(b, v, c, diameter, step);
    b.set_run_times(step, 0.0f, 1.0f);
    const std::string path = b.finish();
    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model m(path, bin, false);
    m.reload_output();

    const int elements = static_cast<int>(std::floor(pipe_length / (1200.0 * step)));
    ASSERT_EQ(elements, 16);
    const double adjusted = pipe_length / (elements * static_cast<double>(step));
    EXPECT_EQ(m.get_component("P Line").get_messages(),
              std::vector<std::string>{fmt::format("Wave speed 1200 m/s adjusted to {:.6g} m/s (+{:.3g}%) for 16 elements",
                                                   adjusted, 100.0 * (adjusted - 1200.0) / 1200.0)});
    const auto head = m.get_node("N Valve").get_property("Head").get_series();
    const double q0 = m.get_component("P Line").get_property("Discharge 1").get_series()[0];
    const double rise = adjusted * q0 / (g * M_PI * diameter * diameter / 4.0);
    EXPECT_GT(rise, 100.0);
    EXPECT_NEAR(head[1] - head[0], rise, 1e-4 * rise);
}

// Three pipes of 0.4, 0.2 and 0.3 m meet at a node without a component: its
// head weighs each pipe end by its impedance, so what arrives leaves at
// every step while a valve shuts one of them.
TEST(solver_transient, a_junction_of_pipes_of_different_diameters_balances_its_flows_at_every_step) {
    scratch_dir dir;
    case_builder b(dir.path("junction.tvi"));
    const std::string a = level_node(b, "A"), j = level_node(b, "J"), v = level_node(b, "V"), c = level_node(b, "C"),
                      d = level_node(b, "D");
    reservoir(b, "High", a, 100.0f);
    reservoir(b, "Low", c, 90.0f);
    reservoir(b, "Side", d, 92.0f);
    steel_pipe(b, "In", a, j, 480.0f, 0.4f, 20);
    steel_pipe(b, "Small", j, v, 360.0f, 0.2f, 15);
    steel_pipe(b, "Mid", j, d, 600.0f, 0.3f, 25);
    valve(b, v, c, 0.2f, 1.0f);
    b.set_run_times(hammer_dt, 0.0f, 3.0f);
    const std::string path = b.finish();
    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model m(path, bin, false);
    m.reload_output();
    auto flow = [&](const char* pipe, int point) {
        return m.get_component(pipe).get_property(fmt::format("Discharge {}", point)).get_series();
    };
    const auto in = flow("P In", 2), small = flow("P Small", 1), mid = flow("P Mid", 1);
    const auto head = m.get_node("N J").get_property("Head").get_series();
    ASSERT_EQ(in.size(), 151u);
    EXPECT_EQ(m.get_component("V Shut").get_property("Discharge 1").get_series().back(), 0.0f);
    double moved = 0.0;
    for (std::size_t k = 0; k < in.size(); ++k) {
        ASSERT_NEAR(in[k], small[k] + mid[k], 2e-6) << k;
        moved = std::max(moved, std::abs(static_cast<double>(head[k] - head[0])));
    }
    EXPECT_GT(moved, 20.0);
}

// A valve between two reservoirs, shut at the start, is opened during the
// run to where its characteristic has no loss, by its own action table or by
// a time table through a signal line: nothing bounds its flow from that step,
// and the run ends there, naming the valve and the time.
TEST(solver_transient, a_valve_opened_to_no_loss_between_two_heads_ends_the_run_with_its_name_and_time) {
    for (const bool own_table : {true, false}) {
        SCOPED_TRACE(own_table ? "action table" : "time table");
        scratch_dir dir;
        case_builder b(dir.path("unbounded.tvi"));
        const std::string a = level_node(b, "A"), c = level_node(b, "C");
        reservoir(b, "High", a, 100.0f);
        reservoir(b, "Low", c, 90.0f);
        steel_pipe(b, "Line", a, c, 600.0f, 0.3f, 25);
        // No loss from half open on.
        physical_spec v{.sort = "VALVE1", .name = "Bypass", .nodes = {a, c}};
        v.inputs.values = {{"Valve diameter", 0.2f}, {"Valve opening", 0.0f}};
        v.inputs.tables = {{"Valve characteristic", {{"Opening", {0.0f, 0.5f, 1.0f}}, {"Loss coefficient", {1000.0f, 0.0f, 0.0f}}}}};
        const std::vector<float> times{0.0f, 0.1f, 0.3f}, openings{0.0f, 0.0f, 1.0f};
        if (own_table) v.action_first = times, v.action_second = openings, v.use_action_table = true;
        const std::string valve_key = b.add_component(v);
        if (!own_table) {
            const std::string table = b.add_control({.class_key = "TIMETAB", .name = "Plan", .tables = {{"Action table", {times, openings}}}});
            b.add_sig_line({.from = table, .to = valve_key, .to_channel = 3, .name = "Drive"});
        }
        b.set_run_times(hammer_dt, 0.0f, 1.0f);
        const std::string path = b.finish();
        EXPECT_FALSE(run_transient_case(path, bin));
        torvo_model m(path, bin, false);
        m.reload_output();
        EXPECT_EQ(m.get_component("V Bypass").get_messages(),
                  std::vector<std::string>{"At 0.22 s it has no loss at its opening of 0.6 and joins heads of 90 m and "
                                           "100 m without loss: nothing bounds its flow; the run ends here"});
        // The steps before it stand.
        EXPECT_EQ(m.get_time_steps().size(), 11u);
    }
}

namespace {

// The text h5dump gives of one group of a file, without the file's name.
std::string dumped_group(const std::string& path, const std::string& group) {
    const std::string command = "h5dump -g /" + group + " " + path + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "h5dump did not start";
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (status != 0) return "h5dump failed: " + text;
    return text.substr(text.find('\n') + 1);
}

}  // namespace

// A transient lays out its output from the model that ran the case, as the
// case reads afresh: the index groups of the sample's output are those the
// writer gives the case opened again, after the run's own recalculation.
TEST(solver_transient, the_sample_is_laid_out_as_the_case_reads_afresh) {
    scratch_dir dir;
    const std::string run = dir.path("run.tvi"), fresh = dir.path("fresh.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", run);
    std::filesystem::copy_file(bin + "sample.tvi", fresh);
    run_transient_case(run, bin);
    write_case_output(fresh, bin, {});
    for (const char* group : {"H_COMP_INDEX", "H_NODE_INDEX", "C_COMP_INDEX"}) {
        const std::string laid = dumped_group(output_path_of(run), group);
        EXPECT_NE(laid.find("DATASET"), std::string::npos) << group;
        EXPECT_EQ(laid, dumped_group(output_path_of(fresh), group)) << group;
    }
}

// A case the model refuses leaves an output without items that says why, and
// the status of a run that failed, as a steady run does.
TEST(solver_transient, a_case_that_does_not_open_leaves_the_reason_in_its_output) {
    scratch_dir dir;
    case_builder b(dir.path("negative.tvi"));
    const std::string a = level_node(b, "A"), z = level_node(b, "B");
    reservoir(b, "Up", a, 100.0f);
    reservoir(b, "Down", z, 90.0f);
    steel_pipe(b, "Line", a, z, 100.0f, -0.2f, 4);
    b.set_run_times(0.05f, 0.0f, 1.0f);
    const std::string path = b.finish();
    bool done = true;
    ASSERT_NO_THROW(done = run_transient_case(path, bin));
    EXPECT_FALSE(done);
    pelmo_file out(output_path_of(path), true);
    out.open('r');
    EXPECT_EQ(out.get_maxdim_index("H_COMP_INDEX"), 0);
    ASSERT_EQ(out.get_maxdim_index("UNSTEADY_MESSAGE"), 1);
    std::vector<std::string> texts(1);
    out.get_string_element("UNSTEADY_MESSAGE", "Message", {1, 1, 1}, 0, texts);
    out.close();
    EXPECT_EQ(texts[0], "The transient run failed: P Line: Inner diameter value below minimum value");
    EXPECT_EQ(read_case_status(path, "Status_steady"), 1);
    EXPECT_EQ(read_case_status(path, "Status_unsteady"), 0);
}

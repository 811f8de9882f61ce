// The engine library on the solver core: a reservoir level set between
// steps, the vector along a pipe, handles of one component used with
// another's, control components and a steady state computed again while
// stepping, against figures worked out here or the transient run's output.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "case_builder.h"
#include "run_cases.h"
#include "torvo_engine.h"
#include "torvo_engine_api.h"
#include "torvo_model.h"
#include "torvo_transient.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
constexpr double g = 9.81, length = 1200.0, diameter = 0.3;

// The hammer case's pipe: a / (g A) with the wave speed of its grid, 50
// elements of the run's time step.
double impedance() {
    const double wave = length / (50.0 * static_cast<double>(hammer_dt));
    return wave / (g * M_PI * diameter * diameter / 4.0);
}

// The engine on the case, its steady state computed.
torvo_engine& steady_engine(const std::string& path) {
    torvo_engine& engine = *torvo_engine::get_instance(bin);
    engine.initialize_engine(path);
    engine.run_steady();
    return engine;
}

}  // namespace

// A new level reaches the pipe at the reservoir in the next step: its head
// is the level and its flow grows by the rise over the impedance; the far
// end has not seen it yet.
TEST(solver_engine, a_reservoir_level_set_between_steps_moves_the_boundary) {
    scratch_dir dir;
    case_builder b(dir.path("level.tvi"));
    const std::string path = hammer_case(b, 12.0f, 0.0f);
    torvo_engine& engine = steady_engine(path);
    engine.run_time_step();
    const double q = engine.get_value("P Line", "Discharge 1");
    const double far = engine.get_value("P Line", "Head 2");
    EXPECT_NEAR(engine.get_value("P Line", "Head 1"), 100.0, 1e-9);
    engine.set_value("RES Up", "Reservoir level", 110.0);
    EXPECT_DOUBLE_EQ(engine.get_value("RES Up", "Reservoir level"), 110.0);
    engine.run_time_step();
    EXPECT_NEAR(engine.get_value("P Line", "Head 1"), 110.0, 1e-9);
    EXPECT_NEAR(engine.get_vector("P Line", "Head").front(), 110.0, 1e-5);
    EXPECT_NEAR(engine.get_value("P Line", "Discharge 1") - q, 10.0 / impedance(), 1e-6 * 10.0 / impedance());
    EXPECT_NEAR(engine.get_value("P Line", "Head 2"), far, 1e-6);
    engine.close_engine();
}

// The vector along a pipe holds one value per section, from the value at
// point 1 to the one at point 2, in the steady state and while stepping.
TEST(solver_engine, the_vector_along_a_pipe_runs_from_point_1_to_point_2) {
    scratch_dir dir;
    case_builder b(dir.path("vector.tvi"));
    const std::string path = hammer_case(b, 12.0f);
    torvo_engine& engine = steady_engine(path);
    auto check = [&] {
        for (const std::string quantity : {"Head", "Discharge", "Pressure"}) {
            SCOPED_TRACE(quantity);
            const std::vector<double> along = engine.get_vector("P Line", quantity);
            ASSERT_EQ(along.size(), 51u);
            EXPECT_DOUBLE_EQ(along.front(), engine.get_value("P Line", quantity + " 1"));
            EXPECT_DOUBLE_EQ(along.back(), engine.get_value("P Line", quantity + " 2"));
        }
    };
    check();
    for (int k = 0; k < 3; ++k) engine.run_time_step();  // the valve shut: the ends differ
    EXPECT_GT(engine.get_value("P Line", "Head 2") - engine.get_value("P Line", "Head 1"), 10.0);
    check();
    engine.close_engine();
}

// Entry points given a property handle that another component's handle
// made answer -2 and change nothing; a component handle that none made -1.
TEST(solver_engine, a_property_handle_of_another_component_is_refused) {
    scratch_dir dir;
    case_builder b(dir.path("handles.tvi"));
    const std::string path = hammer_case(b, 12.0f, 0.0f);
    void* library = dlopen((bin + "TorvoEngine_native64.dll").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = [&](const char* name) {
        void* found = dlsym(library, name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    const auto main_init = reinterpret_cast<int (*)(const char*, size_t)>(entry("TRV_MAIN_INIT"));
    const auto action = [&](const char* name) { return reinterpret_cast<int (*)()>(entry(name))(); };
    const auto component = reinterpret_cast<int (*)(const char*, const char*, size_t, size_t)>(entry("TRV_GETCOMPONENTHANDLE"));
    const auto property = reinterpret_cast<int (*)(const int*, const char*, size_t)>(entry("TRV_GETPROPERTYHANDLE"));
    using values_entry = int (*)(const int*, const int*, double*, int*);
    const auto get = reinterpret_cast<values_entry>(entry("TRV_GETVALUES"));
    const auto set = reinterpret_cast<values_entry>(entry("TRV_SETVALUES"));
    const auto vector = reinterpret_cast<values_entry>(entry("TRV_GETVECTOR"));

    ASSERT_EQ(main_init(path.c_str(), path.size() + 1), 0);
    for (const char* step : {"TRV_LOAD_DATA", "TRV_STEADY_DATA_INIT", "TRV_STEADY_COMP_INIT", "TRV_STEADY_COMPUTE"})
        ASSERT_EQ(action(step), 0) << step;
    const int pipe = component("P", "Line", 1, 4), valve = component("V", "Shut", 1, 4);
    ASSERT_GE(pipe, 0);
    ASSERT_GE(valve, 0);
    ASSERT_NE(pipe, valve);
    const std::string opening = "Valve opening", head = "Head";
    const int valve_opening = property(&valve, opening.c_str(), opening.size());
    const int pipe_head = property(&pipe, head.c_str(), head.size());
    ASSERT_GE(valve_opening, 0);
    ASSERT_GE(pipe_head, 0);

    std::vector<double> buffer(60, -7.0);
    int count = 1;
    EXPECT_EQ(get(&pipe, &valve_opening, buffer.data(), &count), -2);
    buffer[0] = 0.25;
    EXPECT_EQ(set(&pipe, &valve_opening, buffer.data(), &count), -2);
    count = 60;
    EXPECT_EQ(vector(&valve, &pipe_head, buffer.data(), &count), -2);
    const int nobody = 99;
    EXPECT_EQ(get(&nobody, &valve_opening, buffer.data(), &count), -1);
    // The right pairs answer, and the refused setting changed nothing.
    count = 1;
    ASSERT_EQ(get(&valve, &valve_opening, buffer.data(), &count), 0);
    EXPECT_EQ(buffer[0], 1.0);
    count = 60;
    EXPECT_EQ(vector(&pipe, &pipe_head, buffer.data(), &count), 0);
    EXPECT_EQ(action("TRV_MAIN_FINAL"), 0);
    dlclose(library);
}

// The control components' values through the engine are those the
// transient run writes for the same case, from the steady state on and step
// by step: a PID controller
// fed by a sensor before the valve and a time table drives the valve.
TEST(solver_engine, control_values_agree_with_the_transient_run) {
    scratch_dir dir;
    case_builder b(dir.path("controls.tvi"));
    const std::string path = hammer_case(b, 1.0f, 0.0f, [](case_builder& c, const std::string& at, const std::string& valve) {
        const std::string sensor =
            c.add_control({.class_key = "SENSOR", .name = "Gauge", .values = {{"Quantity", 1.0f}}, .measures = at});
        const std::string target = c.add_control(
            {.class_key = "TIMETAB", .name = "Target", .tables = {{"Action table", {{0.0f, 1.0f}, {99.2f, 99.6f}}}}});
        const std::string pid = c.add_control(
            {.class_key = "PIDCTRL", .name = "Hold", .values = {{"Gain", -0.05f}, {"Integration time", 0.1f}, {"Mode", 1.0f}}});
        c.add_sig_line({.from = sensor, .to = pid, .to_channel = 1});
        c.add_sig_line({.from = target, .to = pid, .to_channel = 2});
        c.add_sig_line({.from = pid, .to = valve, .to_channel = 3});
    });
    ASSERT_TRUE(run_transient_case(path, bin));
    torvo_model written(path, bin, false);
    written.reload_output();
    const std::pair<const char*, const char*> watched[] = {
        {"PID Hold", "Controller output"}, {"SEN Gauge", "Measured value"}, {"TT Target", "Table value"}, {"P Line", "Head 2"}};

    torvo_engine& engine = steady_engine(path);
    double lowest = 1.0;
    for (std::size_t k = 0; k <= 50; ++k) {
        if (k > 0) engine.run_time_step();
        lowest = std::min(lowest, engine.get_value("V Shut", "Valve opening"));
        for (const auto& [item, description] : watched) {
            SCOPED_TRACE(std::string(item) + " " + description + " " + std::to_string(k));
            const float expected = written.get_component(item).get_property(description).get_series().at(k);
            const double value = engine.get_value(item, description);
            // What nothing has measured yet is NaN in both.
            if (std::isnan(expected)) ASSERT_TRUE(std::isnan(value));
            else ASSERT_NEAR(value, expected, 1e-4 * std::abs(expected));
        }
    }
    // The controller moved the valve.
    EXPECT_LT(lowest, 0.9);
    // An opening set from outside takes the valve from the controller.
    engine.set_value("V Shut", "Valve opening", 0.3);
    for (int k = 0; k < 3; ++k) {
        engine.run_time_step();
        EXPECT_DOUBLE_EQ(engine.get_value("V Shut", "Valve opening"), 0.3);
    }
    EXPECT_GT(std::abs(engine.get_value("PID Hold", "Controller output") - 0.3), 0.01);
    engine.close_engine();
}

// A steady state computed again while stepping starts the transient anew
// from it, on the clock the steps have reached; an opening set between the
// steps reads back as set.
TEST(solver_engine, a_steady_state_computed_again_while_stepping_goes_on_from_it) {
    scratch_dir dir;
    case_builder b(dir.path("again.tvi"));
    const std::string path = hammer_case(b, 12.0f, 0.0f);
    torvo_engine& engine = steady_engine(path);
    for (int k = 0; k < 3; ++k) engine.run_time_step();
    engine.set_value("V Shut", "Valve opening", 0.5);
    EXPECT_DOUBLE_EQ(engine.get_value("V Shut", "Valve opening"), 0.5);
    engine.set_value("RES Up", "Reservoir level", 110.0);
    engine.run_steady();
    const double q = engine.get_value("P Line", "Discharge 1");
    EXPECT_NEAR(engine.get_current_time(), 3 * hammer_dt, 1e-6);
    engine.run_time_step();
    EXPECT_NEAR(engine.get_current_time(), 4 * hammer_dt, 1e-6);
    EXPECT_NEAR(engine.get_value("P Line", "Head 1"), 110.0, 1e-4);
    EXPECT_NEAR(engine.get_value("P Line", "Discharge 1"), q, 1e-5 * q);
    EXPECT_DOUBLE_EQ(engine.get_value("V Shut", "Valve opening"), 0.5);
    engine.close_engine();
}

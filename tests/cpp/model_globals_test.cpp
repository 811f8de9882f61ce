// Global variables and mode-and-option switches: reading, lookups, switching,
// the view mask and property-template files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "case_builder.h"
#include "child_process.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// Passed as the second constructor argument of every model built in this file.
const std::string bin = TORVO_TEST_BIN_DIR;

// Returns the names of mode-and-option switches whose property reads exactly 1.0f. Any other
// value, 0 included, counts as off, so the result can be compared directly with a mask_case's
// expected names.
std::set<std::string> switches_on(torvo_model& m) {
    std::set<std::string> on;
    for (const auto& entry : get_mode_and_options())
        if (m.get_property(entry.name).get_scalar_float() == 1.0f) on.insert(entry.name);
    return on;
}

// The full set of switch names, used as the expectation when every switch is on.
std::set<std::string> all_switches() {
    std::set<std::string> names;
    for (const auto& entry : get_mode_and_options()) names.insert(entry.name);
    return names;
}

}  // namespace

TEST(model_globals, every_kind_of_global_variable_is_read_from_its_element) {
    scratch_dir dir;
    case_builder b(dir.path("g.tvi"));
    // CALC_CONTR_DATA gets four entries with -1 as filler. Only entry 1 holds a start time and
    // only entry 4 an end time, so the checks below show which entry each variable is read from:
    // Start time 5 from entry 1, Simulation time 100 from entry 4.
    for (int entry = 1; entry <= 4; ++entry) {
        b.set_float("CALC_CONTR_DATA", "End_time", entry == 4 ? 100.0f : -1.0f, entry);
        b.set_float("CALC_CONTR_DATA", "Start_time", entry == 1 ? 5.0f : -1.0f, entry);
    }
    b.set_int("CALC_CONTR_DATA", "Fluid_choice", 2)
        .set_text("CALC_CONTR_DATA", "Fluid_name", "Brine")
        .set_int("CASE_INFORMATION", "Press_ref_time", 3)
        .set_int("CALC_CONTR_DATA2", "Iteration_max", 77, 4)
        .set_text("CALC_CONTR_DATA", "HtCol_Temp", b.add_numcolumn({10.0f, 20.0f, 30.0f}));
    torvo_model m(b.finish(), bin, false);

    // The case yields 41 global variables in all.
    EXPECT_EQ(inner::glob_vars(m).size(), 41u);
    EXPECT_EQ(m.get_property("Start time").get_scalar_float(), 5.0f);
    EXPECT_EQ(m.get_property("Simulation time").get_scalar_float(), 100.0f);
    // Iteration max comes from entry 4 of the separate CALC_CONTR_DATA2 element.
    EXPECT_EQ(m.get_property("Iteration max").get_scalar_float(), 77.0f);
    EXPECT_EQ(m.get_property("Output increment").get_scalar_float(), 10.0f);

    // A real-valued global variable: type GLOV, input-field code 'R', unit dimension "density"
    // with factor 1, and index 0.
    torvo_property& density = m.get_property("Density");
    EXPECT_EQ(density.get_property_type(), torvo_property_types::GLOV);
    EXPECT_EQ(density.get_property_spec_inp_fld(), 'R');
    EXPECT_EQ(density.get_unit_dim(), "density");
    EXPECT_EQ(density.get_unit_factor(), 1.0f);
    EXPECT_EQ(density.get_index(), 0);
    // Integers carry no unit, even where the record names one.
    EXPECT_EQ(m.get_property("Refresh interval").get_unit_dim(), ".");
    // The no-unit case reads factor 0, not 1.
    EXPECT_EQ(m.get_property("Refresh interval").get_unit_factor(), 0.0f);

    torvo_property& rheology = m.get_property("Rheology type");
    // Fluid_choice 2 selects the second list item, so the stored choice counts from 1; likewise
    // Press_ref_time 3 selects "Invert".
    EXPECT_EQ(rheology.get_scalar_float(), 2.0f);
    EXPECT_EQ(rheology.get_list(), (std::vector<std::string>{"Newtonian", "Non-newtonian (Herschel-Bulkley)"}));
    EXPECT_EQ(rheology.get_selected_item(), "Non-newtonian (Herschel-Bulkley)");
    EXPECT_EQ(m.get_property("Pressure reference time series").get_selected_item(), "Invert");
    EXPECT_EQ(m.get_property("Salt conversion").get_list(), (std::vector<std::string>{"Eckard", "Unesco 81"}));
    EXPECT_EQ(m.get_property("Fluid name").get_scalar_str(), "Brine");
    // What the file holds in int elements is held as whole numbers.
    for (const auto& record : get_global_var_definitions().records) {
        // TABLE and CHAR records have no scalar to check. Every other record is whole-numbered
        // exactly when its type is not REAL, and its description doubles as the property name.
        if (record.value_type == "TABLE" || record.value_type == "CHAR") continue;
        EXPECT_EQ(m.get_property(record.description).is_whole_number(), record.value_type != "REAL")
            << record.description;
    }

    torvo_property& temp = m.get_property("Temp.dep. properties");
    // A table variable has no scalar, so reading one throws.
    EXPECT_THROW(temp.get_scalar_float(), std::runtime_error);
    const torvo_table& table = temp.get_table();
    // The table has six fixed columns, each with its own unit dimension, whether or not the file
    // filled them.
    EXPECT_EQ(table.get_descriptions(), (std::vector<std::string>{"Temperature", "Density", "Kin.viscosity",
                                                                  "Vapour pressure", "Specific heat",
                                                                  "Ther Cond coef."}));
    EXPECT_EQ(table.get_float_column("Temperature"), (std::vector<float>{10.0f, 20.0f, 30.0f}));
    EXPECT_EQ(table.get_unit("Temperature"), "temperature");
    EXPECT_EQ(table.get_unit("Ther Cond coef."), "pipe th.cond");
    // Only Temperature was filled by add_numcolumn, so Density reads as an empty column.
    EXPECT_TRUE(table.get_float_column("Density").empty());
}

// One row of the view-mask suite: the value stored in View_mask, the switch names expected on
// after opening, and the mask the model holds afterwards.
struct mask_case {
    int stored;
    std::set<std::string> on;
    int written;
    // Prints only the stored mask, so failing parameters are identified by it.
    friend void PrintTo(const mask_case& c, std::ostream* os) { *os << c.stored; }
};

class model_view_mask : public testing::TestWithParam<mask_case> {};

TEST_P(model_view_mask, switches_follow_the_stored_bits) {
    const auto& c = GetParam();
    scratch_dir dir;
    case_builder b(dir.path("m.tvi"));
    b.set_int("CASE_INFORMATION", "View_mask", c.stored);
    torvo_model m(b.finish(), bin, false);
    EXPECT_EQ(switches_on(m), c.on);
    // The held mask can differ from the stored one: a negative value becomes 0, and bits of no
    // switch are dropped.
    EXPECT_EQ(inner::view_mask(m), c.written);
    // "Pump energy" is a mode-and-option switch at index and group index 8, whatever the mask.
    EXPECT_EQ(m.get_property("Pump energy").get_index(), 8);
    EXPECT_EQ(m.get_property("Pump energy").get_group_index(), 8);
    EXPECT_EQ(m.get_property("Pump energy").get_property_type(), torvo_property_types::MAO);
}

// Zero and -1 both leave every switch off and hold 0. 1 << 28 turns every switch on. Bits 5, 6, 7
// and 20 name no switch, so of that row only bit 2 (Transient mode) survives. The last row is held
// unchanged, with ten switches on.
INSTANTIATE_TEST_SUITE_P(
    masks, model_view_mask,
    testing::Values(mask_case{0, {}, 0}, mask_case{-1, {}, 0},
                    // Above bit 27 the excess is carried into the lower flags.
                    mask_case{1 << 28, all_switches(), 0x0FE7831F},
                    // Bits of no switch are not kept.
                    mask_case{(1 << 2) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 20), {"Transient mode"}, 1 << 2},
                    mask_case{120029697,
                              {"Engineering mode", "Distance axis", "Sequence number", "Model name", "Material name",
                               "Reference id", "Name prefix in Chart legends", "Node name in diagram when editing",
                               "Component name in diagram when editing", "Connect point output in pipe"},
                              120029697}));

TEST(model_globals, switching_modes_sets_their_bits) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("s.tvi")).finish(), bin, false);
    // Reads bit b of the model's view mask after each switch call.
    auto bit = [&](int b) { return (inner::view_mask(m) >> b) & 1; };

    // Transient mode clears bit 0 and sets bits 2 and 3; engineering mode below reverses all
    // three.
    m.switch_to_transient_mode();
    EXPECT_EQ(bit(0), 0);
    EXPECT_EQ(bit(2), 1);
    EXPECT_EQ(bit(3), 1);
    EXPECT_TRUE(m.get_property("Transient mode").is_modified());

    m.switch_to_engineering_mode();
    EXPECT_EQ(bit(0), 1);
    EXPECT_EQ(bit(2), 0);
    EXPECT_EQ(bit(3), 0);

    // With control and cavitation both on, bits 4 and 3 are set; turning control off afterwards
    // clears bit 4.
    m.switch_control(true);
    m.switch_cavitation(true);
    EXPECT_EQ(bit(4), 1);
    EXPECT_EQ(bit(3), 1);
    m.switch_control(false);
    EXPECT_EQ(bit(4), 0);

    // A switch is on or off: any other value is refused and the bit stays.
    m.switch_to_transient_mode();
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.get_property("Transient mode").set_scalar(2.0f); }),
              "Transient mode takes 0 (off) or 1 (on), not 2");
    // The bit still holds the 1 set by the transient switch just before the refused value.
    EXPECT_EQ(bit(2), 1);
}

TEST(model_globals, lookups_compare_names_exactly) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("l.tvi")).finish(), bin, false);
    EXPECT_TRUE(m.has_property("Control"));
    EXPECT_TRUE(m.has_property("Density"));
    // "Density" exists but "density" does not: lookups are case-sensitive, and get_property on an
    // unknown name throws std::invalid_argument rather than returning anything.
    EXPECT_FALSE(m.has_property("density"));
    try {
        m.get_property("density");
        // Reached only if the lookup did not throw.
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "density does not exist in TorvoModel object");
    }
}

// One row of the time-step suite: the four global times written before counting, and the expected
// step count.
struct time_case {
    float simulation, start, step, increment;
    int steps;  // 0: refused
    // Prints the times as simulation-start/step/increment.
    friend void PrintTo(const time_case& c, std::ostream* os) {
        *os << c.simulation << "-" << c.start << "/" << c.step << "/" << c.increment;
    }
};

class model_time_steps : public testing::TestWithParam<time_case> {};

TEST_P(model_time_steps, follow_the_global_variables) {
    const auto& c = GetParam();
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("t.tvi")).finish(), bin, false);
    m.get_property("Simulation time").set_scalar(c.simulation);
    m.get_property("Start time").set_scalar(c.start);
    m.get_property("Time step").set_scalar(c.step);
    m.get_property("Output increment").set_scalar(c.increment);
    // A zero expected count stands for a refusal, so get_num_time_steps must throw.
    if (c.steps == 0)
        EXPECT_THROW(m.get_num_time_steps(), std::runtime_error);
    else
        EXPECT_EQ(m.get_num_time_steps(), c.steps);
}

// The expected counts agree with (simulation - start) / step / increment, truncated, plus one.
// 100/0.5/10 = 20 gives 21, 10/3/1 = 3.33 gives 4, and start 10 after simulation 0 gives -10 + 1 =
// -9. A zero step or increment is refused. So is 1e30/1e-30, whose quotient exceeds the float
// range, and 3e9 steps, beyond int.
INSTANTIATE_TEST_SUITE_P(cases, model_time_steps,
                         testing::Values(time_case{100, 0, 0.5f, 10, 21}, time_case{100, 0, 0.01f, 10, 1001},
                                         time_case{10, 0, 3, 1, 4}, time_case{0, 10, 1, 1, -9},
                                         time_case{100, 0, 0, 10, 0}, time_case{100, 0, 0.5f, 0, 0},
                                         time_case{1e30f, 0, 1e-30f, 1, 0}, time_case{3e9f, 0, 1, 1, 0}));

TEST(model_globals, a_time_outside_the_float_range_is_refused_when_set) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("t.tvi")).finish(), bin, false);
    torvo_property& simulation = m.get_property("Simulation time");
    const float before = simulation.get_scalar_float();
    // NaN and infinity are refused when set, not when steps are counted, and the value read before
    // stays.
    EXPECT_THROW(simulation.set_scalar(NAN), std::runtime_error);
    EXPECT_THROW(simulation.set_scalar(INFINITY), std::runtime_error);
    EXPECT_EQ(simulation.get_scalar_float(), before);
}

// One row of the whole-number suite: the property name, the float to set, and the exact refusal
// message expected.
struct whole_number_case {
    std::string name;
    float value;
    std::string refusal;  // empty: saved as set
    // Prints name and value to identify failing parameters.
    friend void PrintTo(const whole_number_case& c, std::ostream* os) { *os << c.name << " " << c.value; }
};

class model_globals_whole_numbers : public testing::TestWithParam<whole_number_case> {};

// A whole-number variable takes what its int element holds: the save writes
// what the model shows, and anything else is refused when set, the model left
// as it was.
TEST_P(model_globals_whole_numbers, are_saved_as_set_or_refused_when_set) {
    const whole_number_case& c = GetParam();
    scratch_dir dir;
    const std::string path = case_builder(dir.path("t.tvi")).finish();
    torvo_model m(path, bin, false);
    if (!c.refusal.empty()) {
        // A snapshot of the whole model, compared after the refused set; an empty difference
        // string means nothing changed.
        const model_snapshot before = state_of(m);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.get_property(c.name).set_scalar(c.value); }), c.refusal);
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
        return;
    }
    m.get_property(c.name).set_scalar(c.value);
    m.save_model_input();
    // A second model opened from the saved file shows the value went through the int element and
    // back.
    torvo_model second(path, bin, false);
    EXPECT_EQ(second.get_property(c.name).get_scalar_float(), c.value);
}

// 1e12f is the float nearest 10^12, hence 999999995904 in the message. 2147483648.0f is one past
// the int maximum, and 2.9 is not whole. 2147483520 is the largest float below 2^31 and
// -2147483648 is exactly representable, so both are saved as set.
INSTANTIATE_TEST_SUITE_P(
    cases, model_globals_whole_numbers,
    testing::Values(
        whole_number_case{"N itermax", 1e12f,
                          "N itermax takes a whole number from -2147483648 to 2147483647, not 999999995904"},
        whole_number_case{"Iteration max", -3e9f,
                          "Iteration max takes a whole number from -2147483648 to 2147483647, not -3000000000"},
        whole_number_case{"Restart interval", 2147483648.0f,
                          "Restart interval takes a whole number from -2147483648 to 2147483647, not 2147483648"},
        whole_number_case{"Output increment", 2.9f,
                          "Output increment takes a whole number from -2147483648 to 2147483647, not 2.9"},
        whole_number_case{"Test level", 2147483520.0f, ""}, whole_number_case{"Debug flag", -2147483648.0f, ""},
        whole_number_case{"Output increment", 7.0f, ""}));

// A reload keeps the global variables' values: a changed one stays marked,
// and the save writes what the model shows.
TEST(model_globals, opening_and_reloading_leave_modified_flags_and_changed_values) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("f.tvi")).finish();
    {
        torvo_model m(path, bin, false);
        // Right after opening, every mode-and-option switch reads as modified while no global
        // variable does, and the model-wide glob_var flag is clear.
        for (const auto& [name, property] : inner::mode_options(m)) EXPECT_TRUE(property.is_modified()) << name;
        for (const auto& [name, property] : inner::glob_vars(m)) EXPECT_FALSE(property.is_modified()) << name;
        EXPECT_FALSE(inner::glob_var_modified(m));

        m.get_property("Density").set_scalar(1000.0f);
        // Setting a single variable raises the model-wide flag.
        EXPECT_TRUE(inner::glob_var_modified(m));
        // reload_input keeps the changed Density and its mark, and leaves the other variables
        // unmarked.
        m.reload_input();
        EXPECT_EQ(m.get_property("Density").get_scalar_float(), 1000.0f);
        EXPECT_TRUE(m.get_property("Density").is_modified());
        EXPECT_FALSE(m.get_property("Kinematic viscosity").is_modified());
        m.save_model_input();
        // Saving clears the model-wide flag.
        EXPECT_FALSE(inner::glob_var_modified(m));
    }
    // A fresh model on the same file reads the saved 1000.
    EXPECT_EQ(torvo_model(path, bin, false).get_property("Density").get_scalar_float(), 1000.0f);
}

TEST(model_globals, a_template_file_with_crlf_lines_sets_globals_and_switches) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("p.tvi")).finish(), bin, false);
    const std::string file = dir.path("globals.ptf");
    // Binary mode keeps every "\r\n" as written. The file holds scalar lines of name, tab and
    // value; a list item given by its text; a name the model lacks; and a table block of header
    // row, data rows and END_TABLE.
    std::ofstream(file, std::ios::binary) << "Density\t1000\r\n"
                                          << "Rheology type\tNon-newtonian (Herschel-Bulkley)\r\n"
                                          << "Transient mode\t1\r\n"
                                          << "No such property\t5\r\n"
                                          << "Temp.dep. properties: TABLE\r\n"
                                          << "Temperature\tDensity\r\n"
                                          << "10\t999.7\r\n"
                                          << "20\t998.2\r\n"
                                          << "END_TABLE\r\n";
    // The unknown name does not make this call throw; the known ones are applied.
    m.add_data_from_template_file(file);
    EXPECT_EQ(m.get_property("Density").get_scalar_float(), 1000.0f);
    // The item text sets the selection to 2, its place in the list counted from 1.
    EXPECT_EQ(m.get_property("Rheology type").get_scalar_float(), 2.0f);
    EXPECT_EQ(m.get_property("Transient mode").get_scalar_float(), 1.0f);
    const torvo_table& table = m.get_property("Temp.dep. properties").get_table();
    EXPECT_EQ(table.get_float_column("Temperature"), (std::vector<float>{10.0f, 20.0f}));
    EXPECT_EQ(table.get_float_column("Density"), (std::vector<float>{999.7f, 998.2f}));
    EXPECT_TRUE(inner::glob_var_modified(m));

    // A path that does not exist throws std::invalid_argument.
    EXPECT_THROW(m.add_data_from_template_file(dir.path("missing.ptf")), std::invalid_argument);
    // A refused value ends the application with the property's error.
    EXPECT_THROW(m.add_data_from_template({{"Salt conversion", {"Nonsense", {}}}}), std::runtime_error);
    // A template sets through the same checks as any caller.
    for (const auto& [name, text, refusal] :
         {std::tuple{"Cavitation", "2", "Cavitation takes 0 (off) or 1 (on), not 2"},
          std::tuple{"Output increment", "2.5",
                     "Output increment takes a whole number from -2147483648 to 2147483647, not 2.5"}}) {
        // Each refused entry must leave the model exactly as before, snapshot to snapshot.
        const model_snapshot before = state_of(m);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.add_data_from_template({{name, {text, {}}}}); }),
                  refusal);
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "") << name;
    }
}

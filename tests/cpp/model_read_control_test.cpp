// Reading control components, sensors and signal lines, and deleting lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// Passed as the second constructor argument to every torvo_model opened in this file, each time
// with the third argument false.
const std::string bin = TORVO_TEST_BIN_DIR;

// A pressure loop: a sensor on the node behind a pipe and one along the pipe
// feed a PID controller, which drives a valve; an adder takes both sensors
// on one channel; a time table carries a table input.
struct control_loop {
    // Keys returned by case_builder for the physical items, kept so the tests look items up by key
    // rather than by name.
    std::string n1, n2, n3, pipe, valve;
    // Keys of the five control components, in the order they are added, which is also their cell
    // order.
    std::string on_node, along_pipe, pid, adder, timetab;
    // Keys of the six signal lines, named after the two ends each line joins.
    std::string node_to_pid, pipe_to_sensor, pipe_sensor_to_pid, pid_to_valve, first_to_adder, second_to_adder;
    // Path returned by finish; the tests open the model from it.
    std::string path;

    // The order of the add calls sets the cell order the reading test checks: S1, S2 and the PID
    // fill control cells 1 to 3, so the PID is expected to read back with comp number 2 and group
    // index 2.
    explicit control_loop(const std::string& file) {
        case_builder b(file);
        n1 = b.add_node({.name = "N1"});
        n2 = b.add_node({.name = "N2"});
        n3 = b.add_node({.name = "N3"});
        pipe = b.add_pipe("P1", n1, n2, 100.0f);
        valve = b.add_component({.sort = "VALVE1", .name = "V1", .nodes = {n2, n3}});
        // Quantity 2 is stored here; the reading test expects it back as the scalar, beside the
        // list built from node n2.
        on_node = b.add_control({.class_key = "SENSOR", .name = "S1", .values = {{"Quantity", 2}}, .measures = n2});
        // As a save leaves it: the measured component's key, held through the line.
        along_pipe = b.add_control({.class_key = "SENSOR", .name = "S2", .values = {{"Quantity", 1}}, .measures = pipe});
        // Derivative time is left unset so the reading test can check that its spec status reads
        // back false; the position (3, 4) is checked as given.
        pid = b.add_control({.class_key = "PIDCTRL",
                             .name = "PID1",
                             .values = {{"Gain", 2.5f}, {"Integration time", 10}, {"Mode", 2}},
                             .x = 3,
                             .y = 4});
        // The quoted phrase must stay one keyword: the test expects "loop" and "two words".
        adder = b.add_control({.class_key = "ADDER", .name = "ADD1", .keywords = "loop \"two words\""});
        // Two rows of three values each; the test expects get_float_data to return them unchanged.
        timetab = b.add_control({.class_key = "TIMETAB",
                                 .name = "TT1",
                                 .tables = {{"Action table", {{0, 10, 20}, {0, 0.5f, 1}}}}});
        // Goes to PID input channel 1, while the line at the next-but-one call goes to input
        // channel 2.
        node_to_pid = b.add_sig_line({.from = on_node, .to = pid, .to_channel = 1});
        // Leaves the pipe at point 2 and is typed "sensor"; since S2 measures no node, this line
        // is where the test expects S2's quantity list to come from.
        pipe_to_sensor = b.add_sig_line({.from = pipe, .from_channel = 2, .to = along_pipe, .type = "sensor"});
        pipe_sensor_to_pid = b.add_sig_line({.from = along_pipe, .to = pid, .to_channel = 2});
        // Goes to valve channel 3; the test expects the line's con points to be {1, 3}, the PID's
        // default output channel first.
        pid_to_valve = b.add_sig_line({.from = pid, .to = valve, .to_channel = 3});
        // This line and the next use the adder's default input channel, so both land on channel 1,
        // in cell order.
        first_to_adder = b.add_sig_line({.from = on_node, .to = adder});
        second_to_adder = b.add_sig_line({.from = along_pipe, .to = adder});
        // Writes the file and returns its path; no model can be opened from it before this.
        path = b.finish();
    }
};

// at throws std::out_of_range for an unknown key, so a missing control component fails the test
// instead of being created.
torvo_component& control(torvo_model& m, const std::string& key) { return inner::ctrl_comps(m).at(key); }
// Same lookup for signal lines; the returned reference points into the model's map.
torvo_sig_line& line(torvo_model& m, const std::string& key) { return inner::sig_lines(m).at(key); }

// The quantity list a fresh sensor gets from what it measures.
template <typename... Source>
std::vector<std::string> quantity_list(torvo_model& m, Source&&... source) {
    // Held by value as a fresh SENSOR template, so filling its list leaves the model's own sensors
    // untouched.
    torvo_component sensor = inner::definitions(m).get_component_template("SENSOR");
    // The arguments are forwarded as given: a node alone, or a component with a connection point,
    // as in the call with the pipe and 2.
    sensor.fill_sensor_list(std::forward<Source>(source)...);
    return sensor.get_property("Quantity").get_list();
}

// Counts the occurrences of a pointer, so a test can tell a sensor listed once from one listed
// twice.
int count_of(const std::vector<torvo_component*>& list, const torvo_component* c) {
    return static_cast<int>(std::count(list.begin(), list.end(), c));
}

}  // namespace

// Opens the loop case unedited: five control components (S1, S2, PID, adder, time table) and six
// lines, none dropped.
TEST(model_read_control, reads_a_control_loop_with_its_sensors_lines_and_inputs) {
    scratch_dir dir;
    const control_loop c(dir.path("loop.tvi"));
    torvo_model m(c.path, bin, false);

    // The map size and the stored count are checked apart; both must be 5.
    EXPECT_EQ(inner::ctrl_comps(m).size(), 5u);
    EXPECT_EQ(inner::n_ctrl_comps(m), 5);
    EXPECT_EQ(inner::n_sig_lines(m), 6);
    EXPECT_FALSE(inner::sig_lines_dropped(m));
    // Keys are expected in the order of the add_sig_line calls.
    EXPECT_EQ(inner::sig_line_keys(m),
              (std::vector<std::string>{c.node_to_pid, c.pipe_to_sensor, c.pipe_sensor_to_pid, c.pid_to_valve,
                                        c.first_to_adder, c.second_to_adder}));

    // Numbers and indexes follow the cells: the PID sits in cell 3.
    torvo_component& pid = control(m, c.pid);
    EXPECT_EQ(pid.get_comp_num(), 2);
    EXPECT_EQ(pid.get_group_index(), 2);
    // The property's group index follows its own numbering: Gain reads back as 3, not as the
    // component's 2.
    EXPECT_EQ(pid.get_property("Gain").get_group_index(), 3);
    // The complete name joins a class abbreviation with the component's name.
    EXPECT_EQ(pid.get_complete_name_spec(), "PID PID1");
    EXPECT_EQ(pid.get_position(), (std::vector<float>{3, 4}));
    // Items read from the file count as neither new nor modified.
    EXPECT_FALSE(pid.is_new());
    EXPECT_FALSE(pid.is_modified());
    EXPECT_FLOAT_EQ(pid.get_property("Gain").get_scalar_float(), 2.5f);
    EXPECT_FLOAT_EQ(pid.get_property("Integration time").get_scalar_float(), 10.0f);
    // The stored Mode value 2 reads back as the selected item "Manual".
    EXPECT_EQ(pid.get_property("Mode").get_selected_item(), "Manual");
    EXPECT_FALSE(pid.get_property("Derivative time").get_spec_status());
    EXPECT_EQ(pid.get_input_channel_type(2), "analog");
    EXPECT_EQ(pid.get_output_channel_type(1), "analog");
    EXPECT_EQ(pid.get_max_input_channels(1), 1);
    EXPECT_EQ(control(m, c.adder).get_keywords(), (std::vector<std::string>{"loop", "two words"}));

    // The sensor on a node: linked both ways, its list from the node.
    torvo_component& s1 = control(m, c.on_node);
    torvo_node& n2 = inner::nodes(m).at(c.n2);
    // ASSERT rather than EXPECT, because the next lines take the connected node by reference.
    ASSERT_TRUE(s1.is_node_connected(1));
    EXPECT_EQ(&s1.get_connected_node(1), &n2);
    // The link runs both ways: the node lists the sensor exactly once.
    EXPECT_EQ(count_of(n2.get_connected_components(), &s1), 1);
    // The list must equal what a fresh sensor gets from the same node, and the stored value 2 must
    // still stand beside it.
    EXPECT_EQ(s1.get_property("Quantity").get_list(), quantity_list(m, n2));
    EXPECT_FLOAT_EQ(s1.get_property("Quantity").get_scalar_float(), 2.0f);

    // The sensor along the pipe: no node, its list from where its line leaves the pipe.
    torvo_component& s2 = control(m, c.along_pipe);
    torvo_component& pipe = m[c.pipe];
    EXPECT_FALSE(s2.is_node_connected(1));
    // Built from the pipe together with point 2, where the sensor line leaves it.
    EXPECT_EQ(s2.get_property("Quantity").get_list(), quantity_list(m, pipe, 2));
    torvo_sig_line& sensor_line = line(m, c.pipe_to_sensor);
    // The pipe is the line's output end, so it is the component the signal leaves.
    EXPECT_EQ(sensor_line.get_output_component(), &pipe);
    EXPECT_EQ(sensor_line.get_output_connection_point(), 2);
    // As the calls in this test show, false selects the lines leaving a point and true the lines
    // entering it.
    EXPECT_EQ(pipe.get_connected_sigline(2, false), std::vector<torvo_sig_line*>{&sensor_line});

    // The controlled valve: on its control point, fed by the PID's output.
    torvo_sig_line& control_line = line(m, c.pid_to_valve);
    EXPECT_EQ(control_line.get_input_component(), &m[c.valve]);
    EXPECT_EQ(control_line.get_output_component(), &pid);
    // Output channel 1 of the PID first, then input channel 3 of the valve.
    EXPECT_EQ(control_line.get_con_points(), (std::vector<int>{1, 3}));
    // The fourth line cell reads back with group index 4.
    EXPECT_EQ(control_line.get_group_index(), 4);
    EXPECT_EQ(m[c.valve].get_connected_sigline(3, true), std::vector<torvo_sig_line*>{&control_line});
    EXPECT_EQ(pid.get_connected_sigline(1, false), std::vector<torvo_sig_line*>{&control_line});
    EXPECT_EQ(pid.get_connected_sigline(2, true), std::vector<torvo_sig_line*>{&line(m, c.pipe_sensor_to_pid)});

    // Several lines on one channel, in the order of their cells.
    EXPECT_EQ(control(m, c.adder).get_connected_sigline(1, true),
              (std::vector<torvo_sig_line*>{&line(m, c.first_to_adder), &line(m, c.second_to_adder)}));
    // S1's output channel 1 feeds both the PID and the adder, again in cell order.
    EXPECT_EQ(s1.get_connected_sigline(1, false),
              (std::vector<torvo_sig_line*>{&line(m, c.node_to_pid), &line(m, c.first_to_adder)}));

    // The table rows read back exactly as the builder wrote them.
    torvo_table& action = control(m, c.timetab).get_property("Action table").get_table();
    EXPECT_EQ(action.get_float_data(), (std::vector<std::vector<float>>{{0, 10, 20}, {0, 0.5f, 1}}));
}

// An unsaved edit followed by two reloads must leave the file's value, one link between node and
// sensor, and six lines.
TEST(model_read_control, reload_attaches_the_sensor_node_again_and_keeps_the_lines) {
    scratch_dir dir;
    const control_loop c(dir.path("loop.tvi"));
    torvo_model m(c.path, bin, false);
    torvo_component& s1 = control(m, c.on_node);
    // An unsaved change; the reload is expected to put the stored 2 back.
    s1.get_property("Quantity").set_scalar(1.0f);

    // Reloading twice exposes a reload that appends instead of replacing, because the counts below
    // would then double.
    m.reload_input();
    m.reload_input();

    torvo_node& n2 = inner::nodes(m).at(c.n2);
    EXPECT_EQ(&s1.get_connected_node(1), &n2);
    // The sensor still appears once in the node's list after both reloads.
    EXPECT_EQ(count_of(n2.get_connected_components(), &s1), 1);
    EXPECT_FLOAT_EQ(s1.get_property("Quantity").get_scalar_float(), 2.0f);
    EXPECT_EQ(control(m, c.adder).get_connected_sigline(1, true).size(), 2u);
    EXPECT_EQ(inner::sig_line_keys(m).size(), 6u);
    // The reload also clears the modified flag the edit set.
    EXPECT_FALSE(s1.is_modified());
}

// The node a sensor measures and the pipe a sensor line leaves, deleted
// since the last save: a reload attaches neither again, and the save after
// it leaves a case that opens with both sensors measuring nothing.
TEST(model_read_control, reload_after_deleting_what_sensors_measure_leaves_a_case_that_opens) {
    scratch_dir dir;
    const control_loop c(dir.path("loop.tvi"));
    torvo_model m(c.path, bin, false);
    // Both deletions are unsaved, so the file still holds n2 and the pipe when the reload reads
    // it.
    m.delete_node(inner::nodes(m).at(c.n2));
    m.delete_component(inner::phys_comps(m).at(c.pipe));
    m.reload_input();
    // The sensor on n2 stays detached even though its cell still names n2.
    EXPECT_FALSE(control(m, c.on_node).is_node_connected(1));
    // S2's only incoming line came from the pipe, so nothing enters its channel 1.
    EXPECT_FALSE(control(m, c.along_pipe).is_sigline_connected(1, true));

    // Opening a case whose sensor measures a node the case lacks throws (see
    // refuses_corrupt_control_cells), so this save must leave no such reference for the next
    // constructor to succeed.
    m.save_model_input();
    torvo_model reopened(c.path, bin, false);
    EXPECT_FALSE(control(reopened, c.on_node).is_node_connected(1));
    EXPECT_FALSE(control(reopened, c.along_pipe).is_sigline_connected(1, true));
    // The valve's point 1 was on n2, so it opens without a node there.
    EXPECT_FALSE(inner::phys_comps(reopened).at(c.valve).is_node_connected(1));
    // The deleted pipe is not in the saved file.
    EXPECT_EQ(inner::phys_comps(reopened).count(c.pipe), 0u);
}

// Each case writes one good line and one bad line; the bad one is dropped on opening while the
// good one stays attached.
TEST(model_read_control, drops_a_line_whose_end_is_missing_or_refuses_it) {
    struct dropped_case {
        const char* what;
        // Builds the bad line from the two component keys written for that case.
        sig_line_spec (*line)(const std::string& pid, const std::string& adder);
    };
    // "C0000999" is a key that no component in these cases has.
    const dropped_case cases[] = {
        {"end 1 names no component",
         [](const std::string& pid, const std::string&) { return sig_line_spec{.from = pid, .to = "C0000999"}; }},
        {"end 0 names no component",
         [](const std::string&, const std::string& adder) { return sig_line_spec{.from = "C0000999", .to = adder}; }},
        {"line type differs from the channel",
         [](const std::string& pid, const std::string& adder) {
             return sig_line_spec{.from = pid, .to = adder, .type = "digital"};
         }},
        {"channel beyond the inputs",
         [](const std::string& pid, const std::string& adder) {
             return sig_line_spec{.from = pid, .to = adder, .to_channel = 2};
         }},
    };
    // Each case gets a fresh directory and file, so no case sees another's cells.
    for (const auto& dropped : cases) {
        SCOPED_TRACE(dropped.what);
        scratch_dir dir;
        case_builder b(dir.path("drop.tvi"));
        const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1"});
        const std::string adder = b.add_control({.class_key = "ADDER", .name = "ADD1"});
        // Added before the bad line, so it is the only line expected to survive.
        const std::string kept = b.add_sig_line({.from = pid, .to = adder});
        const std::string bad = b.add_sig_line(dropped.line(pid, adder));
        const std::string path = b.finish();
        torvo_model m(path, bin, false);

        // Opening sets the dropped flag instead of throwing.
        EXPECT_TRUE(inner::sig_lines_dropped(m));
        // The count is still 2 while only the kept key is listed, so it counts both cells.
        EXPECT_EQ(inner::n_sig_lines(m), 2);
        EXPECT_EQ(inner::sig_lines(m).count(bad), 0u);
        EXPECT_EQ(inner::sig_line_keys(m), std::vector<std::string>{kept});
        // substr(1) drops the key's leading letter; the remaining number is expected in the
        // deleted list.
        EXPECT_EQ(inner::deleted_sig_lines(m), std::vector<int>{std::stoi(bad.substr(1))});
        // The end attached before the other failed lets go of it again.
        EXPECT_EQ(control(m, pid).get_connected_sigline(1, false), std::vector<torvo_sig_line*>{&line(m, kept)});
        EXPECT_EQ(control(m, adder).get_connected_sigline(1, true), std::vector<torvo_sig_line*>{&line(m, kept)});
    }
}

TEST(model_read_control, reads_disused_items_and_skips_free_cells) {
    scratch_dir dir;
    case_builder b(dir.path("disused.tvi"));
    // A free cell ahead of the switch, so the switch sits in cell 2 and the PID in cell 3.
    b.append_cell("C_COMPONENTS", {{"C_comp_key", std::vector<std::string>{"Free"}}});
    const std::string sw = b.add_control({.class_key = "LIMSWTCH", .name = "LSW1"});
    const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1", .disused = true});
    // A free line cell ahead of the one real line, which therefore sits in cell 2.
    b.append_cell("SIGNAL_LINES", {{"Sig_line_key", std::vector<std::string>{"Free"}}});
    // Channel 3 of the switch is its analog output.
    const std::string off =
        b.add_sig_line({.from = sw, .from_channel = 3, .to = pid, .name = "off", .disused = true, .keywords = "a b"});
    const std::string path = b.finish();
    torvo_model m(path, bin, false);

    // The free cell yields no component: two are read, not three.
    EXPECT_EQ(inner::ctrl_comps(m).size(), 2u);
    EXPECT_EQ(inner::n_ctrl_comps(m), 2);
    EXPECT_TRUE(control(m, pid).is_disused());
    EXPECT_FALSE(control(m, sw).is_disused());
    // In cell 3 behind a free cell, the PID gets comp number 2 and Gain index 3, the same as the
    // PID in cell 3 of the loop case.
    EXPECT_EQ(control(m, pid).get_comp_num(), 2);
    EXPECT_EQ(control(m, pid).get_property("Gain").get_group_index(), 3);

    EXPECT_EQ(inner::n_sig_lines(m), 1);
    torvo_sig_line& l = line(m, off);
    EXPECT_TRUE(l.is_disused());
    EXPECT_EQ(l.get_name(), "off");
    EXPECT_EQ(l.get_keywords(), (std::vector<std::string>{"a", "b"}));
    // The line in cell 2 reads back with group index 2.
    EXPECT_EQ(l.get_group_index(), 2);
    EXPECT_EQ(l.get_output_component(), &control(m, sw));
    // Output point 3, the switch's analog output, as the comment above the line says.
    EXPECT_EQ(l.get_output_connection_point(), 3);
    EXPECT_EQ(l.get_input_component(), &control(m, pid));
}

TEST(model_read_control, a_sensor_measuring_nothing_keeps_its_stored_quantity) {
    scratch_dir dir;
    case_builder b(dir.path("idle.tvi"));
    // Neither measures nor any line is given, so no list can be built for this sensor.
    const std::string idle = b.add_control({.class_key = "SENSOR", .name = "S1", .values = {{"Quantity", 3}}});
    const std::string path = b.finish();
    torvo_model m(path, bin, false);

    const torvo_property& quantity = control(m, idle).get_property("Quantity");
    // The list stays empty, yet the stored 3 is kept and still counts as specified.
    EXPECT_TRUE(quantity.get_list().empty());
    EXPECT_TRUE(quantity.get_spec_status());
    EXPECT_FLOAT_EQ(quantity.get_scalar_float(), 3.0f);
    EXPECT_EQ(quantity.get_property_spec_inp_fld(), 'C');
}

// Editing no longer gives a sensor a line beside its node, but a case that
// holds one still opens as stored and can be copied.
TEST(model_read_control, a_stored_sensor_with_a_node_and_a_line_opens_and_copies) {
    scratch_dir dir;
    case_builder b(dir.path("both.tvi"));
    const std::string n1 = b.add_node({.name = "N1"});
    const std::string n2 = b.add_node({.name = "N2"});
    const std::string pipe = b.add_pipe("P1", n1, n2, 100.0f);
    // The sensor measures n2, and the next call also gives it a line from pipe point 2.
    const std::string both = b.add_control({.class_key = "SENSOR", .name = "S1", .measures = n2});
    b.add_sig_line({.from = pipe, .from_channel = 2, .to = both, .type = "sensor"});
    const std::string path = b.finish();
    torvo_model m(path, bin, false);
    torvo_component& sensor = control(m, both);
    // Both the node and the incoming line are read back together.
    EXPECT_EQ(sensor.get_connected_node(1).get_key_as_string(), n2);
    EXPECT_EQ(sensor.get_connected_sigline(1, true).size(), 1u);

    // A second, empty model in its own file, used as the target of the copy.
    torvo_model copy(dir.path("copy.tvi"), bin, false);
    copy.copy_all_from_model(m, 1.0f, 1.0f);
    // The copied sensor is taken as the last component; the ASSERT checks that before the link
    // checks use it.
    torvo_component& copied = *copy.get_all_components().back();
    ASSERT_EQ(copied.get_class_sort_key(), "SENSOR");
    EXPECT_TRUE(copied.is_node_connected(1));
    EXPECT_EQ(copied.get_connected_sigline(1, true).size(), 1u);
}

// Each case builds a case the constructor must refuse with std::runtime_error, whose text must
// contain the given fragment.
TEST(model_read_control, refuses_corrupt_control_cells) {
    struct corrupt_case {
        const char* what;
        void (*build)(case_builder& b);
        const char* text;
    };
    // The first control written gets C0000001 and the first line S0000002, as the expected texts
    // show.
    const corrupt_case cases[] = {
        {"a sensor measuring a node the case lacks",
         [](case_builder& b) { b.add_control({.class_key = "SENSOR", .name = "S1", .measures = "N0000099"}); },
         "SEN S1 (C0000001) measures N0000099"},
        {"two cells of one control component",
         [](case_builder& b) {
             const std::string key = b.add_control({.class_key = "ADDER", .name = "A"});
             // A second cell repeating the key just returned.
             b.append_cell("C_COMPONENTS", {{"Class_name", std::vector<std::string>{"ADDER"}},
                                            {"C_comp_key", std::vector<std::string>{key}}});
         },
         "the same key C0000001"},
        {"two cells of one signal line",
         [](case_builder& b) {
             const std::string a = b.add_control({.class_key = "ADDER", .name = "A"});
             // The key S0000002 here follows the adder's C0000001, which shows that both kinds of
             // key come from one counter.
             const std::string key = b.add_sig_line({.from = a, .to = a});
             // A second line cell with the same key.
             b.append_cell("SIGNAL_LINES", {{"Sig_line_key", std::vector<std::string>{key}}});
         },
         "the same key S0000002"},
        {"a physical sort as control class",
         [](case_builder& b) { b.add_control({.class_key = "PIPE1", .name = "P"}); },
         "C_COMPONENTS cell 1: PIPE1 is not a class of control component"},
        {"a key that is no control key",
         [](case_builder& b) {
             b.append_cell("C_COMPONENTS", {{"Class_name", std::vector<std::string>{"ADDER"}},
                                            {"C_comp_key", std::vector<std::string>{"X12"}}});
         },
         "\"X12\""},
    };
    for (const auto& corrupt : cases) {
        SCOPED_TRACE(corrupt.what);
        scratch_dir dir;
        case_builder b(dir.path("corrupt.tvi"));
        corrupt.build(b);
        const std::string path = b.finish();
        // The constructor is expected to throw; thrown_message returns its text.
        const std::string text = thrown_message<std::runtime_error>([&] { torvo_model m(path, bin, false); });
        // Substring match; the full text is printed when it fails.
        EXPECT_NE(text.find(corrupt.text), std::string::npos) << text;
    }
}

TEST(model_read_control, reload_refuses_a_component_without_a_cell) {
    scratch_dir dir;
    case_builder b(dir.path("added.tvi"));
    b.add_control({.class_key = "ADDER", .name = "A"});
    const std::string path = b.finish();
    torvo_model m(path, bin, false);
    // A template copy with key 50, placed straight into the control map, so the file has no cell
    // for it.
    torvo_component added = inner::definitions(m).get_component_template("ADDER");
    added.set_comp_key(50);
    inner::ctrl_comps(m).emplace(added.get_key_as_string(), added);

    // Reload refuses the component that has no cell and names its key.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.reload_input(); }),
              "Component doesn't exist in case: C0000050");
}

// Deleting one of the two lines on the adder's channel 1 must leave the other attached.
TEST(model_read_control, deleting_one_of_two_lines_on_a_channel_keeps_the_other) {
    scratch_dir dir;
    const control_loop c(dir.path("loop.tvi"));
    torvo_model m(c.path, bin, false);
    torvo_sig_line& kept = line(m, c.second_to_adder);
    // Copied by value before deletion, so the line can still be named once its map entry is gone.
    torvo_sig_line gone_copy = line(m, c.first_to_adder);

    m.delete_sig_line(line(m, c.first_to_adder));

    EXPECT_EQ(inner::sig_lines(m).count(c.first_to_adder), 0u);
    // The deleted line's number, the key without its leading letter, is recorded.
    EXPECT_EQ(inner::deleted_sig_lines(m), std::vector<int>{std::stoi(c.first_to_adder.substr(1))});
    EXPECT_EQ(std::count(inner::sig_line_keys(m).begin(), inner::sig_line_keys(m).end(), c.first_to_adder), 0);
    // The other line keeps its place on the channel.
    EXPECT_EQ(control(m, c.adder).get_connected_sigline(1, true), std::vector<torvo_sig_line*>{&kept});
    // S1's output now lists only its line to the PID.
    EXPECT_EQ(control(m, c.on_node).get_connected_sigline(1, false),
              std::vector<torvo_sig_line*>{&line(m, c.node_to_pid)});
    EXPECT_EQ(kept.get_output_component(), &control(m, c.along_pipe));
    // S2's two outgoing lines, to the PID and to the adder, are untouched.
    EXPECT_EQ(control(m, c.along_pipe).get_connected_sigline(1, false).size(), 2u);

    // Gone now: a second deletion is refused with the line's name.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.delete_sig_line(gone_copy); }),
              gone_copy.get_complete_name_spec() + " does not exist in Torvo model");
    // The refused second deletion records nothing more.
    EXPECT_EQ(inner::deleted_sig_lines(m).size(), 1u);
}

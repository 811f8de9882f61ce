// Editing a network in memory: adding, connecting, disconnecting, deleting,
// merging and renaming items.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "case_builder.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// Test data directory prefix, joined to file names by concatenation and passed to each model.
const std::string bin = TORVO_TEST_BIN_DIR;

// An empty new case, its key counter at 0.
class model_edit : public ::testing::Test {
protected:
    // Declared before m so it is constructed first: members are initialised in declaration order,
    // and m's path comes from dir.
    scratch_dir dir;
    // A case file that does not yet exist in the scratch directory; the third constructor argument
    // is false, as in every test here.
    torvo_model m{dir.path("edit.tvi"), bin, false};

    // A pipe with a default name at (x, 0).
    torvo_component& pipe(float x = 0) { return m.add_component("Pipe", {x, 0}); }
    // The node held at the given connection point of c.
    torvo_node& node_of(torvo_component& c, int point) { return c.get_connected_node(point); }
    // The components on a node, in the order they were connected; tests compare them against
    // ordered vectors.
    std::vector<torvo_component*> on(const torvo_node& n) { return n.get_connected_components(); }
};

}  // namespace

// ---------------------------------------------------------------- adding

TEST_F(model_edit, a_component_gets_a_fresh_key_a_free_default_name_and_the_new_flags) {
    // Setting the counter directly makes the key and name below predictable. With the counter at
    // 100, P17 gets key 101, so key 17 stays free.
    inner::next_seq_nr(m) = 100;
    m.add_component("Pipe", {0, 0}, "P17");
    inner::next_seq_nr(m) = 16;
    // With the counter at 16, the new pipe gets key 17, "H0000017"; its default name P17 is taken,
    // so it becomes P18 while the counter stays at 17.
    torvo_component& p = m.add_component("Pipe", {3, 4});
    EXPECT_EQ(p.get_key_as_string(), "H0000017");
    EXPECT_EQ(p.get_name(), "P18");
    EXPECT_EQ(inner::next_seq_nr(m), 17);
    // A new component is flagged both new and modified, and so is its Length input.
    EXPECT_TRUE(p.is_new() && p.is_modified());
    EXPECT_EQ(p.get_position(), (std::vector<float>{3, 4}));
    EXPECT_TRUE(p.get_property("Length").is_modified());
    // Lookups use the complete name: the type prefix "P", a space, then the name.
    EXPECT_EQ(&m.get_component("P P18"), &p);
    EXPECT_EQ(inner::n_phys_comps(m), 2);
}

// A taken default name is skipped without using up a key. The counter is set to 21 by hand; the
// next key is 22, "P22" is taken, so the name is P23 and the counter ends at 22.
TEST_F(model_edit, a_taken_default_name_moves_on_without_the_counter) {
    inner::next_seq_nr(m) = 20;
    m.add_component("Pipe", {0, 0}, "P22");
    inner::next_seq_nr(m) = 21;
    torvo_component& p = m.add_component("Pipe", {0, 0});
    EXPECT_EQ(p.get_key_as_string(), "H0000022");
    EXPECT_EQ(p.get_name(), "P23");
    EXPECT_EQ(inner::next_seq_nr(m), 22);
}

// The first control component changes the model settings: control, transient mode and cavitation
// are switched on and engineering mode off.
TEST_F(model_edit, the_first_control_component_switches_on_control) {
    ASSERT_EQ(m.get_property("Control").get_scalar_float(), 0.0f);
    torvo_component& sensor = m.add_component("Sensor", {0, 0});
    for (auto [name, value] : {std::pair{"Engineering mode", 0.0f}, {"Transient mode", 1.0f}, {"Control", 1.0f},
                               {"Cavitation", 1.0f}})
        EXPECT_EQ(m.get_property(name).get_scalar_float(), value) << name;
    // Keys of control components start with 'C'; pipes' keys start with 'H'.
    EXPECT_EQ(sensor.get_key_as_string()[0], 'C');
    // The default name of a control component is "S" followed by its key, and SEN is the sensor's
    // type prefix.
    EXPECT_EQ(sensor.get_complete_name_spec(), "SEN S" + std::to_string(sensor.get_key()));
    // An empty choice list stays without input until the sensor measures.
    EXPECT_FALSE(sensor.get_property("Quantity").get_spec_status());
    // No choice is specified for Quantity yet, but the property is flagged modified.
    EXPECT_TRUE(sensor.get_property("Quantity").is_modified());
    torvo_component& limit = m.add_component("Limit switch", {0, 0});
    // Channel 1 of a limit switch takes at most one input line, and its first output channel is
    // digital.
    EXPECT_EQ(limit.get_max_input_channels(1), 1);
    EXPECT_EQ(limit.get_output_channel_type(1), "digital");
    EXPECT_TRUE(m.component_exists(limit.get_complete_name_spec()));
}

// Each refused add leaves no item, no count and no name behind: one pipe remains before and after.
TEST_F(model_edit, refused_types_and_names_leave_nothing_behind) {
    torvo_component& first = pipe();
    const std::string taken = first.get_name();
    // One character over the limit; 128 characters are accepted elsewhere in this file.
    const std::string long_name(129, 'x');
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.add_component("Pipe", {0, 0}, taken); }),
              "Component with name " + taken + " already exists");
    EXPECT_THROW(m.add_component("Pipe", {0, 0}, long_name), std::length_error);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.add_component("Control valve (old type)", {0, 0}); }),
              "Control valve (old type) is obsolete component");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.add_component("Hydraulic node", {0, 0}); }),
              "Hydraulic node is not a Torvo component");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.add_component("Nothing", {0, 0}); }),
              "Nothing not know in Zuzaveve");
    // A position with one coordinate is refused.
    EXPECT_THROW(m.add_component("Pipe", {1}), std::invalid_argument);
    EXPECT_EQ(m.get_all_components().size(), 1u);
    EXPECT_EQ(inner::n_phys_comps(m), 1);
    EXPECT_EQ(inner::phys_comp_names(m).size(), 1u);
    // The given name of the default is no rename.
    torvo_component& p = m.add_component("Pipe", {0, 0}, "P" + std::to_string(inner::next_seq_nr(m) + 1));
    EXPECT_EQ(p.get_name(), "P" + std::to_string(p.get_key()));
}

TEST_F(model_edit, multi_species_tanks_stop_at_the_maximum) {
    // The species limit is lowered to 2 so that a third tank is enough to reach it.
    inner::max_species(m) = 2;
    m.add_component("Multi species supplier tank", {0, 0});
    torvo_component& second = m.add_component("Multi species supplier tank", {0, 0});
    // The third tank is refused, and the component count stays at 2.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.add_component("Multi species supplier tank", {0, 0}); }),
              "Number of different species is greater than the maximum which is 2");
    EXPECT_EQ(m.get_number_of_species(), 2);
    EXPECT_EQ(m.get_all_components().size(), 2u);
    // Deleting a tank lowers the species count, which makes room for another tank.
    m.delete_component(second);
    EXPECT_EQ(m.get_number_of_species(), 1);
}

// A copy is named after its source with "_" and the lowest free number; it gets its own key, and
// its inputs and keywords are copied.
TEST_F(model_edit, copies_take_free_numbered_names_and_free_keys) {
    torvo_component& source = m.add_component("Pipe", {0, 0}, "Main");
    source.get_property("Length").set_scalar(12.5f);
    source.add_keyword("route");
    torvo_component& c0 = m.add_component(&source, {1, 1});
    torvo_component& c1 = m.add_component(&source, {1, 1});
    EXPECT_EQ(c0.get_name(), "Main_0");
    EXPECT_EQ(c1.get_name(), "Main_1");
    EXPECT_NE(c0.get_key(), source.get_key());
    EXPECT_EQ(c0.get_property("Length").get_scalar_float(), 12.5f);
    EXPECT_TRUE(c0.has_keyword("route"));
    // The number of a deleted or renamed copy is the next one given.
    m.delete_component(c0);
    EXPECT_EQ(m.add_component(&source, {0, 0}).get_name(), "Main_0");
    // Renaming Main_1 frees "_1"; after that copy, "_0" and "_1" are both taken, so the copy after
    // it is Main_2.
    m.change_component_name(c1, "Other");
    EXPECT_EQ(m.add_component(&source, {0, 0}).get_name(), "Main_1");
    EXPECT_EQ(m.add_component(&source, {0, 0}).get_name(), "Main_2");

    // Another model's component keeps its key and its name where both are free.
    torvo_model other(dir.path("other.tvi"), bin, false);
    // With the other model's counter at 500, the foreign pipe gets key 501. That key is free in m,
    // so the copy keeps it.
    inner::next_seq_nr(other) = 500;
    // A name at the full 128 characters; it is free in m, so the first copy keeps it whole.
    torvo_component& foreign = other.add_component("Pipe", {0, 0}, std::string(128, 'y'));
    torvo_component& copy = m.add_component(&foreign, {0, 0});
    EXPECT_EQ(copy.get_key_as_string(), foreign.get_key_as_string());
    EXPECT_EQ(copy.get_name(), std::string(128, 'y'));
    // The second copy finds the name taken, so the name is cut to 125 characters and "_0" is
    // added.
    EXPECT_EQ(m.add_component(&foreign, {0, 0}).get_name(), std::string(125, 'y') + "_0");
}

// A copy's name is cut to leave room for its number: the cut fell inside a
// character of more than one byte, and the 101st copy of a long name was
// refused as too long.
TEST_F(model_edit, copies_of_long_names_stay_whole_characters_within_the_name_length) {
    // 64 two-byte characters make 128 bytes.
    std::string two_bytes;
    for (int i = 0; i < 64; ++i) two_bytes += "\xC3\xA9";
    torvo_component& accented = m.add_component("Pipe", {0, 0}, two_bytes);
    // The cut ends at 124 bytes, which is 62 whole characters, and "_0" gives 126 bytes; the 'y'
    // name below keeps 125 characters for the same suffix.
    EXPECT_EQ(m.add_component(&accented, {0, 0}).get_name(), two_bytes.substr(0, 124) + "_0");

    torvo_component& long_name = m.add_component("Pipe", {0, 0}, std::string(128, 'y'));
    // These 100 copies take "_0" to "_99", so the next copy needs the four-character suffix
    // "_100".
    for (int i = 0; i < 100; ++i) m.add_component(&long_name, {0, 0});
    // 124 + 4 = 128 characters, exactly the longest name that is accepted.
    EXPECT_EQ(m.add_component(&long_name, {0, 0}).get_name(), std::string(124, 'y') + "_100");
}

TEST_F(model_edit, nodes_signal_lines_and_diagram_records) {
    // With the counter at 41, the node gets key 42: "N0000042" and the name N42.
    inner::next_seq_nr(m) = 41;
    torvo_node& n = m.add_node("Hydraulic node", {1, 2});
    EXPECT_EQ(n.get_key_as_string(), "N0000042");
    EXPECT_EQ(n.get_name(), "N42");
    EXPECT_TRUE(n.is_new() && n.get_property("Elevation").is_modified());
    torvo_node& named = m.add_node("Heat node", {0, 0}, "Hot");
    // The complete name of a heat node has the prefix "TN".
    EXPECT_TRUE(m.node_exists("TN Hot"));
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.add_node("Hydraulic node", {0, 0}, "N42"); }),
              "Component with name N42 already exists");
    // The refused add_node still counts in n_nodes, though only two nodes exist.
    EXPECT_EQ(inner::n_nodes(m), 3);  // the refused node counts, as nodes do
    EXPECT_EQ(m.get_all_nodes().size(), 2u);
    // A copied node is named like a copied component, with "_0".
    EXPECT_EQ(m.add_node(&n, {0, 0}).get_name(), "N42_0");

    // Diagram line records: three x values with two y values are refused, as is a pipe as owner,
    // and a copy of a node that the model does not hold.
    EXPECT_THROW(m.add_diagram_line(&named, "a", "b", {0, 1, 2}, {0, 1}, 1, 1), std::invalid_argument);
    torvo_component& p = pipe();
    EXPECT_THROW(m.add_diagram_line(&p, "a", "b", {0}, {0}, 1, 1), std::invalid_argument);
    torvo_node outside = n;
    EXPECT_THROW(m.add_diagram_line(&outside, "a", "b", {0}, {0}, 1, 1), std::invalid_argument);
    // Four y values with two x values are accepted, and y is cut to the first two.
    torvo_diagram_lines& line = m.add_diagram_line(&n, "a", "b", {0, 1}, {5, 6, 7, 8}, 3, 2);
    EXPECT_EQ(line.y_values, (std::vector<float>{5, 6}));
    EXPECT_EQ(n.get_all_line_info(), std::vector<torvo_diagram_lines*>{&line});
    // Text box keys start with 'T'; the given width and height are kept.
    diagram_text& box = m.add_text_box({}, 1, 1, {2, 3}, 120, 40);
    EXPECT_EQ(box.width, 120);
    EXPECT_EQ(box.height, 40);
    EXPECT_EQ(box.key[0], 'T');

    // Unknown keys are refused with messages that name the key.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.delete_diagram_line("L9"); }),
              "No line with key: L9 exists in model");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.delete_text_box("T9"); }),
              "No text box with key: T9 exists in model");
    m.delete_text_box(box.key);
    m.delete_diagram_line(line.key);
    // Deleting the line also removes it from the node's own list.
    EXPECT_TRUE(n.get_all_line_info().empty());
    EXPECT_TRUE(m.get_all_diagram_lines().empty());
}

// ---------------------------------------------------------------- connecting

TEST_F(model_edit, two_pipes_meet_in_one_new_node_halfway) {
    // Connecting two free pipe ends makes a new hydraulic node halfway between the pipes'
    // positions: between (0, 0) and (4, 2) it is placed at (2, 1).
    torvo_component& a = m.add_component("Pipe", {0, 0});
    torvo_component& b = m.add_component("Pipe", {4, 2});
    torvo_item& joined = m.connect(a, 2, b, 1);
    ASSERT_EQ(joined.get_item_type(), torvo_type::node);
    auto& n = static_cast<torvo_node&>(joined);
    EXPECT_EQ(n.get_type_name(), "Hydraulic node");
    EXPECT_EQ(n.get_position(), (std::vector<float>{2, 1}));
    EXPECT_EQ(on(n), (std::vector<torvo_component*>{&a, &b}));
    // Connecting the same two points again returns the existing node, and no second node is made.
    EXPECT_EQ(&m.connect(a, 2, b, 1), &n);
    EXPECT_EQ(m.get_all_nodes().size(), 1u);
    torvo_component& c = pipe();
    // A free point joined to a point that already holds a node joins that node.
    EXPECT_EQ(&m.connect(c, 1, a, 2), &n);
    EXPECT_EQ(on(n).size(), 3u);

    torvo_component& d = pipe();
    m.connect(d, 1, c, 2);
    // The points of d and a already hold two different nodes, so the connection is refused.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(d, 1, a, 2); }),
              "Both components are already connected to different nodes.");
    // A pipe never holds one node at both ends.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, 1, c, 1); }),
              "Node " + n.get_complete_name_spec() + " is already connected to component " +
                  a.get_complete_name_spec());
    // A component cannot be connected to itself.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, 1, a, 2); }),
              "Cannot attach component to itself");
    // A pipe has points 1 and 2; points 0 and 3 are refused for this connection.
    for (int point : {0, 3})
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, point, d, 2); }),
                  a.get_complete_name_spec() + " does not have connection point " + std::to_string(point));
    torvo_component& source = m.add_component("Heat source", {0, 0});
    // A pipe end and a heat source point are of different kinds, so they cannot be joined.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, 1, source, 1); }),
              "Connect points are not of the same type of " + a.get_complete_name_spec() + " and " +
                  source.get_complete_name_spec());
    // A copy of d is not held by the model; it is refused by d's complete name.
    torvo_component copy = d;
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(copy, 2, a, 1); }), d.get_complete_name_spec() + " does not exist in Torvo model");
    // After all the refusals above, a's point 1 is still free.
    EXPECT_FALSE(a.is_node_connected(1));
}

TEST_F(model_edit, the_named_form_names_a_new_node) {
    torvo_component& a = pipe();
    torvo_component& b = pipe();
    // A given name makes the new node's complete name "N Junction".
    torvo_item& joined = m.connect(a, 2, b, 1, "Junction");
    EXPECT_EQ(joined.get_complete_name_spec(), "N Junction");
    EXPECT_EQ(&m.get_node("N Junction"), &joined);
    // The new pipe is made before the refusal and stays in the model, but no node is added and a
    // stays free.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, 1, pipe(), 1, "N Junction"); }),
              "N Junction already exists in the model");
    EXPECT_FALSE(a.is_node_connected(1));
    // An empty name is refused before anything is connected.
    torvo_component& c = pipe();
    // The name is checked before any point is joined, so both points stay free and only one node
    // exists.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(a, 1, c, 1, "  "); }),
              "A name cannot be empty or hold only blanks");
    EXPECT_FALSE(a.is_node_connected(1) || c.is_node_connected(1));
    EXPECT_EQ(m.get_all_nodes().size(), 1u);
}

TEST_F(model_edit, control_lines_respect_channel_types_and_capacity) {
    torvo_component& pid = m.add_component("PID controller", {0, 0});
    torvo_component& adder = m.add_component("Adder", {2, 0});
    torvo_component& limit = m.add_component("Limit switch", {0, 0});
    torvo_component& valve = m.add_component("Control valve", {4, 0});

    // A PID output joined to an adder input makes an analog signal line going from the PID to the
    // adder.
    torvo_item& line = m.connect(pid, 1, adder, 1);
    ASSERT_EQ(line.get_item_type(), torvo_type::signal_line);
    auto& l = static_cast<torvo_sig_line&>(line);
    EXPECT_EQ(l.get_signal_line_type(), "analog");
    EXPECT_EQ(l.get_output_component(), &pid);
    EXPECT_EQ(l.get_input_component(), &adder);
    // A signal line's default complete name is "Signal S" followed by its key.
    EXPECT_EQ(l.get_complete_name_spec(), "Signal S" + std::to_string(l.get_key()));
    // The same connection again returns the same line.
    EXPECT_EQ(&m.connect(pid, 1, adder, 1), &l);
    // An adder takes any number of lines; a PID input only one.
    m.connect(limit, 3, adder, 1);
    m.connect(adder, 1, pid, 1);
    // The PID's input 1 already holds the line from the adder, and it takes only one.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.connect(limit, 3, pid, 1); }),
              "No more input signal lines can be connected to component " + pid.get_complete_name_spec() +
                  "connect point 1");
    // Limit switch point 1 and PID point 2 are of different types.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.connect(limit, 1, pid, 2); }),
              "It is not possible to connect to different type of components");

    m.connect(pid, 1, valve, 3);
    // Unlike the PID to adder connection, connecting to the valve's control point a second time
    // makes a second line.
    m.connect(pid, 1, valve, 3);
    EXPECT_EQ(valve.get_connected_sigline(3, true).size(), 2u);
    // Only point 3 of the valve takes control lines.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(pid, 1, valve, 2); }),
              "Control component can only be attached to control connect point of component");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(limit, 1, valve, 3); }),
              "Control connectionpoints are not the same type");
    // The valve cannot be the output of a line to a PID.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.connect(valve, 1, pid, 1); }),
              "Invalid components given, cannot connect");
    // Five lines: PID to adder, limit switch to adder, adder to PID, and two from the PID to the
    // valve.
    EXPECT_EQ(m.get_all_signal_lines().size(), 5u);
}

TEST_F(model_edit, sensors_measure_a_node_or_a_point_along_a_pipe) {
    torvo_component& a = pipe();
    torvo_component& b = pipe();
    torvo_node& n = static_cast<torvo_node&>(m.connect(a, 2, b, 1));
    torvo_component& on_node = m.add_component("Sensor", {0, 0});
    // The sensor is given point 7 here, but the node is then held at its point 1.
    m.connect(on_node, 7, n);
    EXPECT_EQ(&on_node.get_connected_node(1), &n);
    // Once it measures, the sensor's Quantity list is filled.
    EXPECT_FALSE(on_node.get_property("Quantity").get_list().empty());

    torvo_component& along = m.add_component("Sensor", {0, 0});
    // A pipe's point 3 connects a sensor line, whose output is the pipe.
    auto& line = static_cast<torvo_sig_line&>(m.connect(a, 3, along, 1));
    EXPECT_EQ(line.get_signal_line_type(), "sensor");
    EXPECT_EQ(line.get_output_component(), &a);
    EXPECT_EQ(a.get_connected_sigline(3, false), std::vector<torvo_sig_line*>{&line});
    // A refused second line leaves no line behind.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.connect(b, 1, along, 1); }),
              along.get_complete_name_spec() + " is already connected to a component");
    torvo_component& spare = m.add_component("Sensor", {0, 0});
    // Point 2 of the spare sensor is refused.
    EXPECT_THROW(m.connect(b, 1, spare, 2), std::invalid_argument);
    EXPECT_EQ(m.get_all_signal_lines().size(), 1u);
    EXPECT_FALSE(b.is_sigline_connected(1, false));
}

// The case keeps one thing a sensor measures: it is refused a second one,
// whichever it was given first, and keeps what it measured.
TEST_F(model_edit, a_sensor_is_refused_a_second_thing_to_measure) {
    torvo_component& a = pipe();
    torvo_component& b = pipe();
    torvo_node& n = static_cast<torvo_node&>(m.connect(a, 2, b, 1));
    // Runs once with the node given first and once with the line given first.
    const std::vector<std::pair<std::string, bool>> cases = {{"node first", true}, {"line first", false}};
    for (const auto& [label, node_first] : cases) {
        SCOPED_TRACE(label);
        torvo_component& sensor = m.add_component("Sensor", {0, 0});
        // Both ways are std::function so that the ternary below can pick either one.
        const std::function<void()> give_node = [&] { m.connect(sensor, 1, n); };
        const std::function<void()> give_line = [&] { m.connect(a, 3, sensor, 1); };
        (node_first ? give_node : give_line)();
        // Recorded after the first thing is measured; the refusal must leave the list as it was.
        const std::vector<std::string> quantities = sensor.get_property("Quantity").get_list();
        const std::size_t lines = m.get_all_signal_lines().size();
        EXPECT_EQ(thrown_message<std::runtime_error>(node_first ? give_line : give_node),
                  sensor.get_complete_name_spec() + " is already connected to a component");
        EXPECT_EQ(sensor.is_node_connected(1), node_first);
        // Whatever the sensor was given first is what it still holds.
        EXPECT_EQ(sensor.is_sigline_connected(1, true), !node_first);
        EXPECT_EQ(sensor.get_property("Quantity").get_list(), quantities);
        EXPECT_EQ(m.get_all_signal_lines().size(), lines);
    }
}

// ---------------------------------------------------------------- disconnecting and deleting

TEST_F(model_edit, deleting_a_component_frees_its_nodes_and_deletes_its_lines) {
    // Deleting the valve frees its point on the node and deletes every line on it, along with the
    // diagram record drawn on one of those lines.
    torvo_component& a = pipe();
    torvo_component& valve = m.add_component("Control valve", {0, 0});
    torvo_component& pid = m.add_component("PID controller", {0, 0});
    torvo_component& sensor = m.add_component("Sensor", {0, 0});
    torvo_node& n = static_cast<torvo_node&>(m.connect(a, 2, valve, 1));
    auto& control = static_cast<torvo_sig_line&>(m.connect(pid, 1, valve, 3));
    auto& measuring = static_cast<torvo_sig_line&>(m.connect(valve, 2, sensor, 1));
    const int control_key = control.get_key();
    const int measuring_key = measuring.get_key();
    // A diagram record owned by the control line, which is deleted along with that line.
    m.add_diagram_line(&control, "", "", {0}, {0}, 0, 0);
    const int valve_key = valve.get_key();

    m.delete_component(valve);
    EXPECT_EQ(on(n), std::vector<torvo_component*>{&a});
    EXPECT_TRUE(m.get_all_signal_lines().empty());
    EXPECT_TRUE(m.get_all_diagram_lines().empty());
    EXPECT_FALSE(pid.is_sigline_connected(1, false));
    EXPECT_FALSE(sensor.is_sigline_connected(1, true));
    // The key is recorded among deleted physical components, and the line keys in the order the
    // lines were made.
    EXPECT_EQ(inner::deleted_phys_comps(m), std::vector<int>{valve_key});
    EXPECT_EQ(inner::deleted_sig_lines(m), (std::vector<int>{control_key, measuring_key}));
    EXPECT_TRUE(inner::sig_line_keys(m).empty());
    // Only a is still counted as physical; the PID and the sensor are control components.
    EXPECT_EQ(inner::n_phys_comps(m), 1);

    // The sensor now measures the node directly, so deleting it frees that node point.
    m.connect(sensor, 1, n);
    const int sensor_key = sensor.get_key();
    m.delete_component(sensor);
    EXPECT_EQ(on(n), std::vector<torvo_component*>{&a});
    EXPECT_EQ(inner::deleted_ctrl_comps(m), std::vector<int>{sensor_key});
    torvo_component copy = a;
    // A copy of a is not in the model and is refused by name, so nothing more is deleted.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.delete_component(copy); }), a.get_complete_name_spec() + " does not exist in Torvo model");
    // a and the PID are left.
    EXPECT_EQ(m.get_all_components().size(), 2u);
}

TEST_F(model_edit, disconnecting_frees_a_point_or_deletes_the_lines_of_a_channel) {
    torvo_component& a = pipe();
    torvo_component& valve = m.add_component("Control valve", {0, 0});
    torvo_component& pid = m.add_component("PID controller", {0, 0});
    torvo_component& adder = m.add_component("Adder", {0, 0});
    torvo_node& n = static_cast<torvo_node&>(m.connect(a, 2, valve, 1));
    m.connect(pid, 1, valve, 3);
    // The valve's control point now holds two lines, one from the PID and one from the adder.
    m.connect(adder, 1, valve, 3);
    auto& kept = static_cast<torvo_sig_line&>(m.connect(adder, 1, pid, 1));

    // Disconnecting a free point does nothing and does not throw.
    m.disconnect(a, 1);  // a free point: nothing
    m.disconnect(a, 2);
    EXPECT_FALSE(a.is_node_connected(2));
    EXPECT_EQ(on(n), std::vector<torvo_component*>{&valve});
    // The node is kept, with the valve still on it.
    EXPECT_EQ(m.get_all_nodes().size(), 1u);
    // Disconnecting the valve's control point deletes both of its lines, but not the adder's line
    // to the PID.
    m.disconnect(valve, 3);
    EXPECT_FALSE(valve.is_sigline_connected(3, true));
    EXPECT_EQ(adder.get_connected_sigline(1, false), std::vector<torvo_sig_line*>{&kept});
    // With true, the point is taken as a control point; point 2 holds no lines, so nothing
    // happens.
    m.disconnect(pid, 2, true);  // no lines: nothing
    m.disconnect(pid, 1, true);
    EXPECT_TRUE(m.get_all_signal_lines().empty());
    // Without the flag, a control component is refused as not found among physical ones; with the
    // flag, a pipe is refused as not a control component.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.disconnect(pid, 1); }),
              "Component " + pid.get_complete_name_spec() + " is not found in this torvo model");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.disconnect(a, 1, true); }),
              "Component " + a.get_complete_name_spec() + " is not found a ctrl component in this torvo model");
    EXPECT_THROW(m.disconnect(a, 0), std::invalid_argument);
}

TEST_F(model_edit, deleting_a_node_frees_every_point_that_holds_it) {
    torvo_component& a = pipe();
    torvo_component& b = pipe();
    torvo_node& n = static_cast<torvo_node&>(m.connect(a, 2, b, 1));
    torvo_component& sensor = m.add_component("Sensor", {0, 0});
    m.connect(sensor, 1, n);
    m.add_diagram_line(&n, "", "", {0}, {0}, 0, 0);
    // As a case file may have it: one node at both ends of a pipe.
    b.connect(n, 2);
    const int key = n.get_key();
    // Deleting the node frees every point that holds it, including both ends of b, and removes its
    // diagram record and its name.
    m.delete_node(n);
    EXPECT_FALSE(a.is_node_connected(2));
    EXPECT_FALSE(b.is_node_connected(1));
    EXPECT_FALSE(b.is_node_connected(2));
    EXPECT_FALSE(sensor.is_node_connected(1));
    EXPECT_EQ(inner::deleted_nodes(m), std::vector<int>{key});
    EXPECT_TRUE(m.get_all_diagram_lines().empty());
    EXPECT_TRUE(inner::node_names(m).empty());
}

// A merge moves every component from the removed node to the kept one, or refuses and moves none.
TEST_F(model_edit, merging_moves_every_component_or_nothing) {
    torvo_component& a = pipe();
    torvo_component& b = pipe();
    torvo_component& c = pipe();
    torvo_node& kept = static_cast<torvo_node&>(m.connect(a, 2, b, 1));
    torvo_node& removed = static_cast<torvo_node&>(m.connect(b, 2, c, 1));
    torvo_component& sensor = m.add_component("Sensor", {0, 0});
    m.connect(sensor, 1, removed);
    torvo_diagram_lines& drawn = m.add_diagram_line(&removed, "", "", {0}, {0}, 0, 0);

    // b holds both nodes: the merge would put it twice on one node.
    EXPECT_THROW(m.merge_nodes(kept, removed), std::invalid_argument);
    // After the refused merge, both nodes still hold exactly what they held before.
    EXPECT_EQ(on(removed), (std::vector<torvo_component*>{&b, &c, &sensor}));
    EXPECT_EQ(on(kept), (std::vector<torvo_component*>{&a, &b}));
    // A node cannot be merged with itself.
    EXPECT_THROW(m.merge_nodes(kept, kept), std::invalid_argument);

    // Once b's far end is free, the merge can go ahead.
    m.disconnect(b, 2);
    const std::string removed_name = removed.get_complete_name_spec();
    // c and the sensor move to the kept node and the removed node's name is gone.
    m.merge_nodes(kept, removed);
    EXPECT_EQ(on(kept), (std::vector<torvo_component*>{&a, &b, &c, &sensor}));
    EXPECT_EQ(&c.get_connected_node(1), &kept);
    EXPECT_EQ(&sensor.get_connected_node(1), &kept);
    EXPECT_FALSE(m.node_exists(removed_name));
    // The diagram record moves to the kept node, both on the record itself and in the model's
    // owner map.
    EXPECT_EQ(drawn.item, &kept);
    EXPECT_EQ(kept.get_all_line_info(), std::vector<torvo_diagram_lines*>{&drawn});
    EXPECT_EQ(inner::line_owner_keys(m).at(drawn.key), kept.get_key_as_string());
}

// ---------------------------------------------------------------- splitting

// A location so near a profile point that the piece's rows coincide in
// single precision left a piece without a calculable length: it kept the
// whole pipe's "Length", and the saved case reopened without one.
TEST_F(model_edit, a_split_that_leaves_a_piece_without_length_is_refused) {
    // Each geometry mode gets its own profile columns, with S-distance set alike in all modes.
    struct profile_case {
        const char* mode;
        std::vector<std::string> columns;
        std::vector<std::vector<float>> rows;
    };
    // In "xyz dif" the last two rows do not differ, so the pipe's length is reached at the second
    // row; in all modes S-distance runs 0, 50, 100.
    const std::vector<profile_case> cases = {
        {"l-h", {"X-distance", "Height"}, {{0, 50, 100}, {0, 10, 30}}},
        {"xyz", {"X-abs", "Y-abs", "Z-abs"}, {{0, 30, 60}, {0, 40, 80}, {0, 0, 0}}},
        {"xyz dif", {"X-diff", "Y-diff", "Z-diff", "Height"}, {{0, 30, 30}, {0, 40, 40}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const profile_case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode uses a new pipe in the same model, with its own two nodes.
        torvo_component& p = pipe();
        m.connect(p, 1, m.add_node("Hydraulic node", {0, 0}));
        m.connect(p, 2, m.add_node("Hydraulic node", {0, 0}));
        p.get_property("Length").set_scalar(100.0f);
        // The mode chooses which profile columns are read.
        p.get_property("Geometry input").set_scalar(std::string(c.mode));
        torvo_table& t = p.get_property("Profile").get_table();
        t.set_float_column("S-distance", {0, 50, 100});
        for (std::size_t k = 0; k < c.columns.size(); ++k) t.set_float_column(c.columns[k], c.rows[k]);
        // Snapshot taken after the setup, so only the split itself is checked for changes.
        const model_snapshot before = state_of(m);
        // At 1e-30 the cut row cannot be told apart from the first row in single precision, so the
        // first piece would have no length.
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.split_pipe(p, 1e-30f); }),
                  "Split location too close to a profile point of " + p.get_complete_name_spec() +
                      ", a piece would have no length");
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
        // A short piece is still a piece.
        EXPECT_EQ(on(m.split_pipe(p, 1e-3f)).size(), 2u);
    }
}

// ---------------------------------------------------------------- renaming

TEST_F(model_edit, renames_keep_every_name_with_one_item) {
    // Renames move the complete-name lookup from the old name to the new one.
    torvo_component& a = m.add_component("Pipe", {0, 0}, "A");
    torvo_component& pid = m.add_component("PID controller", {0, 0}, "Loop");
    torvo_node& n = m.add_node("Hydraulic node", {0, 0}, "J");

    m.change_component_name(a, "B");
    EXPECT_EQ(&m.get_component("P B"), &a);
    EXPECT_FALSE(m.component_exists("P A"));
    m.change_component_name(pid, "Loop2");
    EXPECT_EQ(&m.get_component("PID Loop2"), &pid);
    // The PID is not physical, so only the pipe's name is in this set.
    EXPECT_EQ(inner::phys_comp_names(m).size(), 1u);
    m.change_node_name(n, "K");
    EXPECT_EQ(&m.get_node("N K"), &n);
    EXPECT_FALSE(m.node_exists("N J"));

    // Renaming to a taken name is refused, including an item's own current name.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.change_component_name(a, "B"); }),
              "Component with name B already exists in model");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.change_node_name(n, "K"); }),
              "Node with name N K already exists in model");
    // A pipe named like a node of the same prefix would share its complete name.
    torvo_component& other = m.add_component("PID controller", {0, 0}, "Other");
    // Refused although the name is taken by the PID being renamed to it; only other's name changes
    // in a rename.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.change_component_name(other, "Loop2"); }),
              "Component with name Loop2 already exists in model");
    // A name too long is refused with std::length_error, and the old name stays.
    EXPECT_THROW(m.change_component_name(a, std::string(129, 'z')), std::length_error);
    EXPECT_EQ(&m.get_component("P B"), &a);
    torvo_component copy = a;
    // A copy of the pipe is refused by its complete name.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.change_component_name(copy, "C"); }),
              "P B does not exist in model");
}

// ---------------------------------------------------------------- reloading

// The reload reads no name nor the node that a deleted one leaves free: the
// next save writes them, and the case it leaves opens as the model stood.
TEST(model_edit_reload, refuses_items_added_since_the_save_and_skips_deleted_ones) {
    scratch_dir dir;
    // case_builder writes a case with two nodes and a pipe of length 120 between them.
    case_builder b(dir.path("saved.tvi"));
    const std::string n1 = b.add_node({.name = "N1"});
    const std::string n2 = b.add_node({.name = "N2"});
    b.add_component({.sort = "PIPE1", .name = "P1", .nodes = {n1, n2}, .inputs = {.values = {{"Length", 120.0f}}}});
    const std::string path = b.finish();
    torvo_model m(path, bin, false);
    // The Length written by case_builder, expected back after each reload.
    const float stored_length = 120.0f;

    torvo_component& added = m.add_component("Pipe", {0, 0});
    m.get_component("P P1").get_property("Length").set_scalar(99.0f);
    // The reload is refused while an item added since the save exists, and the in-memory Length of
    // 99 is kept.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.reload_input(); }),
              "Cannot reload the input: " + added.get_complete_name_spec() + " was added since the last save");
    EXPECT_EQ(m.get_component("P P1").get_property("Length").get_scalar_float(), 99.0f);

    // Deleting the added pipe lets the reload go ahead. N2's deletion and the rename to Q1 survive
    // it, while Length goes back to 120.
    m.delete_component(added);
    m.delete_node(m.get_node("N N2"));
    m.change_component_name(m.get_component("P P1"), "Q1");
    m.reload_input();
    torvo_component& pipe = m.get_component("P Q1");
    EXPECT_FALSE(pipe.is_node_connected(2));
    EXPECT_EQ(pipe.get_connected_node(1).get_complete_name_spec(), "N N1");
    EXPECT_FALSE(m.node_exists("N N2"));
    EXPECT_EQ(pipe.get_property("Length").get_scalar_float(), stored_length);

    // The save writes the rename and the freed node, so the reopened case matches the model.
    m.save_model_input();
    torvo_model reopened(path, bin, false);
    torvo_component& saved = reopened.get_component("P Q1");
    EXPECT_FALSE(saved.is_node_connected(2));
    EXPECT_EQ(saved.get_connected_node(1).get_complete_name_spec(), "N N1");
    EXPECT_FALSE(reopened.node_exists("N N2"));
    EXPECT_EQ(saved.get_property("Length").get_scalar_float(), stored_length);
}

// ---------------------------------------------------------------- items of another model

// An item of another model on the same case bears a key and a name of this
// one; each operation refuses it by name before anything changes, whichever
// argument it is.
TEST(model_edit_sample, items_of_another_model_are_refused_by_name) {
    scratch_dir dir;
    // Two copies of the same sample, so the two models hold items with equal names and keys.
    for (const char* name : {"a.tvi", "b.tvi"}) std::filesystem::copy_file(bin + "sample.tvi", dir.path(name));
    torvo_model m(dir.path("a.tvi"), bin, false);
    torvo_model other(dir.path("b.tvi"), bin, false);
    torvo_component& loose = m.add_component("Pipe", {0, 0});
    torvo_component& adder = m.add_component("Adder", {0, 0});
    torvo_component& main1 = m.get_component("P Main 1");
    torvo_component& pid = m.get_component("PID Pressure control");
    torvo_node& tank = m.get_node("N Tank");
    torvo_component& far_main2 = other.get_component("P Main 2");
    torvo_component& far_pid = other.get_component("PID Pressure control");
    torvo_node& far_tank = other.get_node("N Tank");
    // An item of the other model under the same name as an item of m.
    torvo_sig_line& far_line = other.get_signal_line("Signal Measured");
    struct refusal {
        const char* what;
        std::function<void()> call;
        std::string name;
    };
    // Each call is given an item of the other model, as the first or as the second argument; each
    // must be refused with that item's complete name.
    const std::vector<refusal> refusals = {
        // Unchecked, the loose pipe would join the other model's node.
        {"connect, second", [&] { m.connect(loose, 1, far_main2, 2); }, "P Main 2"},
        {"connect, first", [&] { m.connect(far_main2, 2, loose, 1); }, "P Main 2"},
        {"connect lines, second", [&] { m.connect(pid, 1, far_pid, 1); }, "PID Pressure control"},
        {"connect lines, first", [&] { m.connect(far_pid, 1, adder, 1); }, "PID Pressure control"},
        {"merge_nodes, removed", [&] { m.merge_nodes(tank, far_tank); }, "N Tank"},
        {"merge_nodes, kept", [&] { m.merge_nodes(far_tank, tank); }, "N Tank"},
        {"delete_node", [&] { m.delete_node(far_tank); }, "N Tank"},
        {"delete_sig_line", [&] { m.delete_sig_line(far_line); }, "Signal Measured"},
        {"delete_component", [&] { m.delete_component(far_main2); }, "P Main 2"},
        {"split_pipe", [&] { m.split_pipe(far_main2, 1.0f); }, "P Main 2"},
        {"merge_pipes, first", [&] { m.merge_pipes(far_main2, main1, 1); }, "P Main 2"},
        {"merge_pipes, second", [&] { m.merge_pipes(main1, far_main2, 1); }, "P Main 2"},
        {"read_component_output", [&] { m.read_component_output(far_main2); }, "P Main 2"},
        {"read_node_output", [&] { m.read_node_output(far_tank); }, "N Tank"},
    };
    // One snapshot for all the calls, so any change left by an earlier refusal also shows up in
    // the later checks.
    const model_snapshot before = state_of(m);
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(thrown_message<std::invalid_argument>(r.call), r.name + " does not exist in Torvo model");
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
    }
}

// The sample's sensor measures a node: a sensor line to it is refused, and a
// node for a sensor that measures through its line, with nothing changed.
TEST(model_edit_sample, a_sensor_that_measures_is_refused_a_second_thing_to_measure) {
    scratch_dir dir;
    std::filesystem::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
    torvo_model m(dir.path("case.tvi"), bin, false);
    torvo_component& main1 = m.get_component("P Main 1");
    // In the sample this sensor measures a node.
    torvo_component& gauge = m.get_component("SEN Valve pressure");
    torvo_component& through_line = m.add_component("Sensor", {0, 0});
    // This sensor measures main1 through its point 3.
    m.connect(main1, 3, through_line, 1);
    const model_snapshot before = state_of(m);
    // Each sensor is offered the other way of measuring, and must refuse it.
    const std::vector<std::pair<torvo_component*, std::function<void()>>> refusals = {
        {&gauge, [&] { m.connect(main1, 3, gauge, 1); }},
        {&through_line, [&] { m.connect(through_line, 1, m.get_node("N Tank")); }},
    };
    for (const auto& [sensor, refused] : refusals) {
        SCOPED_TRACE(sensor->get_complete_name_spec());
        EXPECT_EQ(thrown_message<std::runtime_error>(refused),
                  sensor->get_complete_name_spec() + " is already connected to a component");
        // The same snapshot for both refusals, so nothing may change either time.
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
    }
}

// Keyword texts written by other programs: what the reader splits off is kept
// as read, and copies take it over, where add_keyword would refuse it.
TEST(model_edit_read, keywords_read_from_a_file_are_kept_as_read) {
    using strings = std::vector<std::string>;
    scratch_dir dir;
    case_builder b(dir.path("k.tvi"));
    // Read from the file, `say"hi "x y"` becomes {say"hi, x y}: a quote inside a word is kept, and
    // a quoted part keeps its blank.
    const std::string n1 = b.add_node({.name = "N1", .keywords = "say\"hi \"x y\""});
    const std::string n2 = b.add_node({.name = "N2"});
    // `"" "a b"` gives an empty keyword followed by "a b".
    b.add_component({.sort = "PIPE1", .name = "P1", .nodes = {n1, n2}, .keywords = "\"\" \"a b\""});
    const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1", .keywords = "a\"b \"c d\""});
    const std::string adder = b.add_control({.class_key = "ADDER", .name = "A1"});
    b.add_sig_line({.from = pid, .to = adder, .name = "L1", .keywords = "\"\" x\"y"});
    torvo_model m(b.finish(), bin, false);
    const strings mixed{"say\"hi", "x y"};
    EXPECT_EQ(m.get_node("N N1").get_keywords(), mixed);
    EXPECT_EQ(m.get_component("P P1").get_keywords(), (strings{"", "a b"}));
    EXPECT_EQ(m.get_component("PID PID1").get_keywords(), (strings{"a\"b", "c d"}));
    EXPECT_EQ(m.get_signal_line("Signal L1").get_keywords(), (strings{"", "x\"y"}));
    // Reading these keywords does not mark the model modified.
    EXPECT_FALSE(m.is_modified());
    // Copies of a component and of a node take over the keywords exactly as they were read.
    EXPECT_EQ(m.add_component(&m.get_component("P P1"), {0, 0}).get_keywords(), (strings{"", "a b"}));
    EXPECT_EQ(m.add_node(&m.get_node("N N1"), {0, 0}).get_keywords(), mixed);
}

// Components: construction from the definitions database, connection
// bookkeeping, control channels and sensor quantity lists.
#include <memory>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../../simulator/catalogue/catalogue_writer.h"
#include "items_network_fixture.h"
#include "torvo_type_tag.h"

namespace {

namespace fs = std::filesystem;
using strings = std::vector<std::string>;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

// ---------------------------------------------------------------- construction

TEST(ItemsComponent, TagsAndDefaultConstructor) {
    // The component built from key PIPE1 carries two type tags: one from its own object name and
    // one from the base item's name. A caller holding either tag can recognise it.
    const torvo_component pipe = make_component("PIPE1");
    EXPECT_EQ(pipe.trv_get_hash(), torvo_type_tag("TorvoComponent Object"));
    EXPECT_EQ(pipe.trv_get_hash_item(), torvo_type_tag("TorvoItem Object"));
    EXPECT_EQ(torvo_component::_object_name, "TorvoComponent Object");
    // The lambda does nothing but default-construct. That constructor throws, so a torvo_component
    // can only come from a class sort and its definitions.
    EXPECT_THAT([] { torvo_component c; },
                ThrowsMessage<std::runtime_error>(StrEq("Invalid call to default constructor of torvo_component")));
}

TEST(ItemsComponent, KeyedConstructorFillsAPhysicalSort) {
    // The second argument is the name, so the complete name spec is the prefix, a blank and that
    // name, "P 7". The spec counts (21 common, 2 operational, 3 calculated) and the two points
    // come from the sample definitions for PIPE1. The component number stays at -999 until
    // set_comp_num, and a freshly built component is not modified.
    torvo_component pipe = make_component("PIPE1", "7", 7);
    EXPECT_TRUE(pipe.is_pipe());
    EXPECT_EQ(pipe.get_complete_name_spec(), "P 7");
    EXPECT_EQ(pipe.get_num_common_specs(), 21);
    EXPECT_EQ(pipe.get_num_oper_specs(), 2);
    EXPECT_EQ(pipe.get_num_hcs(), 3);
    EXPECT_EQ(pipe.get_number_of_connnect_points(), 2);
    EXPECT_FALSE(pipe.is_controlable());
    // Core quantities are read per connection point, counted from 1. Point 2 of the two-point pipe
    // gives "H".
    EXPECT_EQ(pipe.get_core_quants(2), "H");
    EXPECT_TRUE(pipe.contains_property("Profile"));
    EXPECT_TRUE(pipe.contains_property("Head 2"));
    EXPECT_EQ(pipe.get_comp_num(), -999);
    EXPECT_EQ(pipe.get_num_elements(), 0);
    EXPECT_FALSE(pipe.is_modified());

    // Being controllable and having a control input type come with the sort: the valve has both,
    // the pipe has neither.
    torvo_component valve = make_component("VALVE1");
    EXPECT_FALSE(valve.is_pipe());
    EXPECT_TRUE(valve.is_controlable());
    EXPECT_EQ(valve.get_ctrl_input_type(), "analog");
    EXPECT_EQ(valve.get_physcomp_type(), "VALVE");
}

TEST(ItemsComponent, KeyedConstructorFillsAControlClass) {
    struct row {
        const char* key;
        int inputs;
        int outputs;
        const char* output_property;
    };
    // Each row gives a control sort key, the input and output channel counts its definitions
    // should yield, and a property that must exist for its outputs. LIMSWTCH's three outputs show
    // up as "Output channel 3". TIMETAB, with no inputs, has "Table value" instead.
    for (const row& r : {row{"SENSOR", 1, 1, "Output channel"}, row{"PIDCTRL", 2, 1, "Output channel"},
                         row{"LIMSWTCH", 1, 3, "Output channel 3"}, row{"TIMETAB", 0, 1, "Table value"}}) {
        SCOPED_TRACE(r.key);
        torvo_component c = make_component(r.key);
        // The keyed constructor gives every control component one point.
        EXPECT_EQ(c.get_number_of_connnect_points(), 1);
        EXPECT_EQ(c.get_num_input_channels(), r.inputs);
        EXPECT_EQ(c.get_num_output_channels(), r.outputs);
        EXPECT_TRUE(c.contains_property(r.output_property));
        // Control classes get no common, operational or calculated specifications, so the sum of
        // the three counts must be zero.
        EXPECT_EQ(c.get_num_common_specs() + c.get_num_oper_specs() + c.get_num_hcs(), 0);
        EXPECT_FALSE(c.is_controlable());
    }
    // Channel limits are looked up per 1-based channel from the definitions. PIDCTRL's second
    // channel allows 1 line, while ADDER gives -1 for its first.
    EXPECT_EQ(make_component("PIDCTRL").get_max_input_channels(2), 1);
    EXPECT_EQ(make_component("ADDER").get_max_input_channels(1), -1);
}

TEST(ItemsComponent, TemplateConstructorKeepsGivenPropertiesAndPointCount) {
    torvo_def& defs = sample_definitions();
    torvo_property_map given;
    // The given Gain property has index 9. Reading that index back later proves the given map
    // entry was kept rather than replaced by a database copy.
    given.emplace("Gain", torvo_property(9, "Gain", 'C', 'R', "CIS", "", torvo_property_types::CIS, "G", 5, 0, 0,
                                         "NoDependency", 0, ' ', 0));
    // The template constructor gets the control type and a point count of 0. The control keeps the
    // given map and that count, yet also holds "Integration time", which the given map lacks. With
    // no key, the key reads -999 and the name is empty.
    torvo_component pid("PIDCTRL", "PID", torvo_type::control, "", 0, 0, 0, 0, false, {}, given, "", "PID controller",
                        "", "", &defs);
    EXPECT_EQ(pid.get_number_of_connnect_points(), 0);
    EXPECT_EQ(pid.get_property("Gain").get_index(), 9);
    EXPECT_TRUE(pid.contains_property("Integration time"));
    EXPECT_EQ(pid.get_key(), -999);
    EXPECT_EQ(pid.get_name(), "");

    // A physical sort takes its whole map and counts from the database again.
    torvo_component tee("TEE1", "TEE", torvo_type::physical, "TEE", 0, 0, 0, 0, false, {}, given, "", "Tee", "", "",
                        &defs);
    // Gain is gone, and the tee's three points and two common specs match its definitions even
    // though 0 was passed for the counts.
    EXPECT_FALSE(tee.contains_property("Gain"));
    EXPECT_EQ(tee.get_number_of_connnect_points(), 3);
    EXPECT_EQ(tee.get_num_common_specs(), 2);
}

TEST(ItemsComponent, UnknownClassSortKey) {
    EXPECT_THAT(
        [] {
            // Key 7 with sort NOSUCH is not in the sample definitions. The invalid_argument names
            // both the sort and the key, spelled exactly as the code emits it.
            torvo_component(7, "class", "NOSUCH", "X", "1", torvo_type::physical, "", "type", &sample_definitions());
        },
        ThrowsMessage<std::invalid_argument>(StrEq("Unknow class sort key in case file. Class sort: NOSUCH key: 7")));
}

TEST(ItemsComponent, AngleIsKeptInRadians) {
    torvo_component pipe = make_component("PIPE1");
    // set_angle takes radians and get_angle_rad returns them unchanged. get_angle converts on each
    // read as rad * 180 / pi, with pi as the float 3.14159274, so 1.0 gives about 57.2958 degrees.
    // The exact EXPECT_EQ pins that order of operations.
    pipe.set_angle(1.0f);
    EXPECT_EQ(pipe.get_angle_rad(), 1.0f);
    EXPECT_EQ(pipe.get_angle(), 1.0f * 180.0f / 3.14159274f);
    EXPECT_NEAR(pipe.get_angle(), 57.2958f, 1e-4f);
    // A turned component is saved again.
    EXPECT_TRUE(pipe.is_modified());
}

TEST(ItemsComponent, CoreQuantityOutsideThePointsIsRefused) {
    const torvo_component pipe = make_component("PIPE1");
    // Points 0, -1 and 5 all lie outside PIPE1's points 1 and 2. Each throws a runtime_error whose
    // text names "P 1" and the point asked for.
    for (int point : {0, 5, -1})
        EXPECT_THAT([&] { pipe.get_core_quants(point); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("P 1 has no core quantity at connection point " +
                                                                std::to_string(point))));
    // A sensor has no core quantities at all.
    EXPECT_THROW(make_component("SENSOR").get_core_quants(1), std::runtime_error);
}

TEST(ItemsComponent, CopiesShareTheLinksAndKeepTheirOwnMembers) {
    torvo_component pipe = make_component("PIPE1");
    torvo_node node = make_node();
    pipe.connect(node, 1);
    pipe.set_comp_num(4);
    // The copy's node at point 1 has the same address as the original node. Links are references
    // to nodes held elsewhere and are not duplicated by a copy or a move.
    torvo_component copy(pipe);
    EXPECT_EQ(&copy.get_connected_node(1), &node);
    EXPECT_EQ(copy.get_comp_num(), 4);
    EXPECT_EQ(copy.trv_get_hash(), pipe.trv_get_hash());
    torvo_component moved(std::move(copy));
    EXPECT_EQ(&moved.get_connected_node(1), &node);
    EXPECT_EQ(moved.get_num_common_specs(), 21);
    EXPECT_EQ(moved.get_complete_name_spec(), "P 1");
}

// Channels, signal lines and a calculation's error are held apart from the
// component; a copy and an assignment take them whole and change apart.
TEST(ItemsComponent, ControlFieldsCopyAndAssignApart) {
    torvo_component pid = make_component("PIDCTRL");
    torvo_sig_line a = make_line(1, "analog"), b = make_line(2, "analog");
    // The third argument picks the side: true attaches line a to input point 1, false attaches
    // line b to output point 1.
    pid.connect(a, 1, true);
    pid.connect(b, 1, false);
    pid.set_hcs_error("failed");
    pid.set_input_channel_type({"analog", "digital"});
    // One tuple gathers every control-only value, so a single equality compares them all between
    // two components.
    auto fields = [](const torvo_component& c) {
        return std::make_tuple(c.get_all_connected_siglines(true), c.get_all_connected_siglines(false),
                               c.get_hcs_error(), c.get_ctrl_input_type(), c.get_max_input_channels(2),
                               c.get_min_input_channels(1), c.get_input_channel_type(2));
    };
    const auto before = fields(pid);
    torvo_component copy(pid);
    EXPECT_EQ(fields(copy), before);
    // Every value changed on the copy must leave pid's values equal to before, which shows the
    // copy owns separate storage for them.
    copy.disconnect(a);
    copy.set_hcs_error("");
    copy.set_max_input_channels({4, 4});
    copy.set_input_channel_type({"x", "y"});
    EXPECT_EQ(fields(pid), before);
    EXPECT_FALSE(copy.has_hcs_error());
    EXPECT_TRUE(pid.has_hcs_error());

    // A pipe has none of them; assigned over a component that has them, it leaves none behind.
    torvo_component pipe = make_component("PIPE1");
    EXPECT_FALSE(pipe.has_hcs_error());
    EXPECT_TRUE(pipe.get_all_connected_siglines(true).empty());
    // The target starts as a copy of pid so that it holds control values. Assigning the pipe must
    // clear them, and assigning pid back must restore them exactly.
    torvo_component target(pid);
    target = pipe;
    EXPECT_FALSE(target.has_hcs_error());
    EXPECT_TRUE(target.get_all_connected_siglines(false).empty());
    EXPECT_EQ(target.get_ctrl_input_type(), pipe.get_ctrl_input_type());
    target = pid;
    EXPECT_EQ(fields(target), before);
}

// ---------------------------------------------------------------- nodes at points

TEST(ItemsComponent, NodeConnections) {
    torvo_component pipe = make_component("PIPE1");
    torvo_node first = make_node("1", 1);
    torvo_node second = make_node("2", 2);
    pipe.connect(first, 1);
    EXPECT_TRUE(pipe.is_modified());
    pipe.reset_modified();
    // An occupied point keeps its node; the call still counts as a change.
    pipe.connect(second, 1);
    // The second connect at an occupied point leaves the first node there but still sets the
    // modified flag, so callers cannot use the flag to tell whether a link changed.
    EXPECT_EQ(&pipe.get_connected_node(1), &first);
    EXPECT_TRUE(pipe.is_modified());
    pipe.connect(second, 2);
    // Connected nodes are listed in point order, and get_connect_point maps a node back to its
    // point.
    EXPECT_THAT(pipe.get_connected_nodes(), ElementsAre(&first, &second));
    EXPECT_EQ(pipe.get_connect_point(second), 2);

    // Point 0 is reported as having no node, while point 3 exceeds PIPE1's two points and gets a
    // separate message naming the component.
    EXPECT_THAT([&] { pipe.get_connected_node(0); },
                ThrowsMessage<std::invalid_argument>(StrEq("No node connected to that connection point")));
    EXPECT_THAT([&] { pipe.get_connected_node(3); },
                ThrowsMessage<std::invalid_argument>(StrEq(
                    "Connect point number greater then number of connection points of component P 1")));

    pipe.reset_modified();
    pipe.disconnect(3);
    EXPECT_TRUE(pipe.is_modified());
    // Disconnecting by node object finds the node's point. A second attempt throws
    // invalid_argument, and asking for the point of an unlinked node throws runtime_error naming
    // both items.
    pipe.disconnect(first);
    EXPECT_FALSE(pipe.is_node_connected(1));
    EXPECT_THAT([&] { pipe.disconnect(first); },
                ThrowsMessage<std::invalid_argument>(StrEq("Node is not connected to this component")));
    EXPECT_THAT([&] { pipe.get_connect_point(first); },
                ThrowsMessage<std::runtime_error>(StrEq("N 1 not connected to component P 1")));
}

TEST(ItemsComponent, OnlyNodesAndOnlySensorsAmongControls) {
    torvo_node node = make_node();
    torvo_component sensor = make_component("SENSOR");
    // Among control components the sensor takes a node at its single point.
    sensor.connect(node, 1);
    EXPECT_TRUE(sensor.is_node_connected(1));

    torvo_component pid = make_component("PIDCTRL");
    // A PID controller refuses a node, naming both items in the message.
    EXPECT_THAT([&] { pid.connect(node, 1); },
                ThrowsMessage<std::invalid_argument>(StrEq("Invalid connection: PID 1 and N 1")));
    // A node-like item of another kind is no node.
    torvo_node odd("HNODE", torvo_type::physical, "N", "Hydraulic node", "", "", &sample_definitions());
    torvo_component pipe = make_component("PIPE1");
    // HNODE is built with the physical type, so the pipe refuses it even though it is a torvo_node
    // object.
    EXPECT_THROW(pipe.connect(odd, 1), std::invalid_argument);
    // Both refused connections leave the modified flag clear, so the check happens before anything
    // is changed.
    EXPECT_FALSE(pid.is_modified());
    EXPECT_FALSE(pipe.is_modified());
}

// ---------------------------------------------------------------- signal lines at points

TEST(ItemsComponent, SignalLinesKeepTheirPointAndOrder) {
    torvo_component pid = make_component("PIDCTRL");
    torvo_sig_line a = make_line(1, "analog"), b = make_line(2, "analog"), c = make_line(3, "analog");
    // A point within range with no line gives an empty list rather than an error. Point 3, beyond
    // PID's two inputs, throws.
    EXPECT_TRUE(pid.get_connected_sigline(1, true).empty());
    pid.connect(a, 2, true);
    pid.connect(b, 1, true);
    EXPECT_THAT(pid.get_connected_sigline(1, true), ElementsAre(&b));
    EXPECT_TRUE(pid.is_sigline_connected(2, true));
    EXPECT_FALSE(pid.is_sigline_connected(2, false));
    EXPECT_THAT([&] { pid.get_connected_sigline(3, true); },
                ThrowsMessage<std::invalid_argument>(StrEq("No signal lines connected to this connection point")));
    EXPECT_TRUE(pid.get_connected_sigline(1, false).empty());

    pid.connect(c, 1, false);
    pid.connect(a, 1, false);
    // Lines at one point keep the order they were connected in (c before a), not key order.
    EXPECT_THAT(pid.get_connected_sigline(1, false), ElementsAre(&c, &a));
    // Input side first, in point order.
    EXPECT_EQ(pid.get_connect_point(b), 1);
    // Line a sits on input point 2 and on output point 1. The reported point is 2 because inputs
    // are searched before outputs.
    EXPECT_EQ(pid.get_connect_point(a), 2);
    EXPECT_EQ(pid.get_connect_point(c), 1);

    pid.reset_modified();
    // Disconnecting output point 1 removes every output line there and leaves the input side
    // untouched.
    pid.disconnect(1, false);
    EXPECT_TRUE(pid.is_modified());
    EXPECT_FALSE(pid.is_sigline_connected(1, false));
    EXPECT_TRUE(pid.is_sigline_connected(2, true));
}

TEST(ItemsComponent, DisconnectingALineLeavesTheOthersAtItsPoint) {
    torvo_component pid = make_component("PIDCTRL");
    torvo_sig_line a = make_line(1, "analog"), b = make_line(2, "analog"), c = make_line(3, "analog");
    pid.connect(a, 1, false);
    pid.connect(b, 1, false);
    pid.connect(c, 1, false);
    pid.reset_modified();
    pid.disconnect(b);
    EXPECT_TRUE(pid.is_modified());
    // Removing b from three lines at one point keeps the remaining two in their original order.
    EXPECT_THAT(pid.get_connected_sigline(1, false), ElementsAre(&a, &c));
    // Another object of the same key stands for the line.
    torvo_sig_line same_key = make_line(3, "analog");
    // Line c is matched by key 3 through a different object, so it is removed even though same_key
    // was never connected.
    pid.disconnect(same_key);
    EXPECT_THAT(pid.get_connected_sigline(1, false), ElementsAre(&a));
    // The message names the line by its spec, "Signal 2".
    EXPECT_THAT([&] { pid.disconnect(b); },
                ThrowsMessage<std::invalid_argument>(StrEq("signal line Signal 2 is not connected to this component")));
}

// ---------------------------------------------------------------- properties

TEST(ItemsComponent, MaterialNameOfPipesOnly) {
    torvo_component pipe = make_component("PIPE1");
    // A 24-character name is the largest accepted, and setting it marks the pipe modified.
    pipe.set_material_name(std::string(24, 'm'));
    EXPECT_EQ(pipe.get_material_name(), std::string(24, 'm'));
    EXPECT_TRUE(pipe.is_modified());
    // An empty name clears the one held.
    pipe.set_material_name("");
    EXPECT_EQ(pipe.get_material_name(), "");
    // One character over throws length_error and does not replace the name.
    EXPECT_THAT([&] { pipe.set_material_name(std::string(25, 'm')); },
                ThrowsMessage<std::length_error>(StrEq("String is longer than 24 characters")));
    torvo_component valve = make_component("VALVE1");
    torvo_item& item = valve;
    // The call goes through a torvo_item reference and reaches the component's override. For a
    // valve, the pipe check fires before any length check, even with 25 characters.
    EXPECT_THAT([&] { item.set_material_name(std::string(25, 'm')); },
                ThrowsMessage<std::runtime_error>(StrEq("V 1 is not a pipe")));
}

TEST(ItemsComponent, RelatedPropertyPointers) {
    torvo_component pipe = make_component("PIPE1");
    // Once the links are set, "Inner diameter" leads to "Cross section" and the Profile table's
    // X-abs column is typed Calculated. Length has no related property.
    pipe.set_related_property_pointers();
    EXPECT_EQ(pipe.get_property("Inner diameter").get_related_property_name(), "Cross section");
    EXPECT_EQ(pipe.get_property("Profile").get_table().get_table_data_type("X-abs"), "Calculated");
    EXPECT_FALSE(pipe.get_property("Length").has_related_property());

    // A copy links to its own entries and outlives its source safely.
    auto source = std::make_unique<torvo_component>(pipe);
    torvo_component copy(*source);
    torvo_component assigned = make_component("TEE1");
    assigned = *source;
    // The source is destroyed before anything is read, so both the copied and the assigned
    // component must lead into their own property maps.
    source.reset();
    for (torvo_component* item : {&copy, &assigned}) {
        EXPECT_EQ(item->get_property("Inner diameter").get_related_property_name(), "Cross section");
        EXPECT_EQ(item->get_property("Profile").get_table().get_table_data_type("X-abs"), "Calculated");
    }

    // operator[] overwrites or inserts an entry whose dependency names a property that does not
    // exist. Setting the links then throws, naming both properties.
    pipe["Extra"] = torvo_property(0, "Extra", 'C', 'R', "HIS", "", torvo_property_types::HIS, "", 0, 0, 0, "Nowhere",
                                   0, ' ', 0);
    EXPECT_THAT([&] { pipe.set_related_property_pointers(); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Property Extra has a dependency on property Nowhere which does not exist")));
}

// ---------------------------------------------------------------- channels

TEST(ItemsComponent, ChannelNumbersAreChecked) {
    torvo_component pid = make_component("PIDCTRL");
    for (int channel : {0, 3})
        EXPECT_THAT([&] { pid.get_max_input_channels(channel); },
                    ThrowsMessage<std::invalid_argument>(
                        StrEq("PID 1 - Invalid connection point number: " + std::to_string(channel) +
                              ". Number of inputs: 2")));
    EXPECT_EQ(pid.get_min_input_channels(2), 1);
    // Channel-type lookups past the count use a shorter message, "has only N and not M".
    EXPECT_THAT([&] { pid.get_input_channel_type(3); },
                ThrowsMessage<std::invalid_argument>(StrEq("PID 1 has only 2 and not 3")));
    EXPECT_THAT([&] { pid.get_output_channel_type(2); },
                ThrowsMessage<std::invalid_argument>(StrEq("PID 1 has only 1 and not 2")));

    // The types come from whoever places the component; until then, and for
    // lists shorter than the count, a channel has no entry to read.
    EXPECT_THAT([&] { pid.get_input_channel_type(2); },
                ThrowsMessage<std::runtime_error>(HasSubstr("PID 1 has no input channel type for channel 2")));
    pid.set_input_channel_type({"analog", "digital"});
    pid.set_output_channel_type({"analog"});
    // Types are stored per 1-based channel, so channel 2 reads the second entry, "digital".
    EXPECT_EQ(pid.get_input_channel_type(2), "digital");
    EXPECT_EQ(pid.get_output_channel_type(1), "analog");
    // A one-entry limit list answers for channel 1 only. Channel 2 is within the input count but
    // has no entry, so it throws runtime_error.
    pid.set_max_input_channels({3});
    pid.set_min_input_channels({0, 2});
    EXPECT_EQ(pid.get_max_input_channels(1), 3);
    EXPECT_EQ(pid.get_min_input_channels(2), 2);
    EXPECT_THAT([&] { pid.get_max_input_channels(2); },
                ThrowsMessage<std::runtime_error>(HasSubstr("PID 1 has no signal line limit for channel 2")));
    // None of the channel setters mark the component modified.
    EXPECT_FALSE(pid.is_modified());
}

// ---------------------------------------------------------------- sensor lists

TEST(ItemsComponent, SensorListsFromComponentsAndNodes) {
    const strings pipe_quantities{"Head", "Discharge", "Pressure"};
    torvo_component sensor = make_component("SENSOR");
    // A list and a scalar are set first, so the test can show that filling replaces the list and
    // keeps the scalar of 2.0.
    sensor.get_property("Quantity").set_list({"x", "y"});
    sensor.get_property("Quantity").set_scalar(2.0f);
    const torvo_component pipe = make_component("PIPE1");

    // Point 1 is one of the pipe's hydraulic points, so the list is exactly the pipe's three
    // quantities.
    sensor.fill_sensor_list(pipe, 1);
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), pipe_quantities);
    EXPECT_EQ(sensor.get_property("Quantity").get_scalar_float(), 2.0f);

    // Beyond the hydraulic points: the pipe's quantities, then a slot per
    // output with the HOS outputs at their positions.
    sensor.fill_sensor_list(pipe, 3);
    strings expected = pipe_quantities;
    expected.resize(3 + 11);
    expected[3] = "Velocity";
    expected[4] = "Reynolds number";
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), expected);

    // For the valve at point 3 the refill replaces everything, giving 7 entries with only the
    // first, "Pressure loss", filled.
    sensor.fill_sensor_list(make_component("VALVE1"), 3);
    expected.assign(7, "");
    expected[0] = "Pressure loss";
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), expected);

    // The node overload takes no point. A default node gives Head, Pressure and Node discharge,
    // and a ZNODE gives Salinity in Pressure's place.
    sensor.fill_sensor_list(make_node());
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), (strings{"Head", "Pressure", "Node discharge"}));
    sensor.fill_sensor_list(make_node("z", 1, "ZNODE"));
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), (strings{"Head", "Salinity", "Node discharge"}));
    // Refilling the quantity list never counts as a change to the sensor.
    EXPECT_FALSE(sensor.is_modified());
}

TEST(ItemsComponent, SensorListPlaceholderAndOutputOutsideTheSlots) {
    torvo_component table = make_component("TIMETAB");
    // TIMETAB also has a Quantity property, and filling it from a tee at point 1 gives that tee's
    // two quantities.
    table.fill_sensor_list(make_component("TEE1"), 1);
    EXPECT_EQ(table["Quantity"].get_list(), (strings{"Head", "Discharge"}));

    torvo_component sensor = make_component("SENSOR");
    torvo_component pipe = make_component("PIPE1");
    // Position 11 falls outside the 11 output slots the pipe gives at point 3.
    pipe.get_property("Velocity").set_hos_index(11);
    sensor.get_property("Quantity").set_list({"kept"});
    EXPECT_THAT([&] { sensor.fill_sensor_list(pipe, 3); },
                ThrowsMessage<std::runtime_error>(HasSubstr("output Velocity has position 11")));
    // The failed fill leaves the previous list in place, so the list is replaced only after every
    // position has been checked.
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), strings{"kept"});
}

// ---------------------------------------------------------------- odd definitions

class ItemsComponentVariants : public testing::Test {
protected:
    // The directory carries the process id, so separate test processes writing definitions at once
    // do not share files.
    fs::path dir = fs::temp_directory_path() / ("torvo_component_defs_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // A minimal catalogue: one physical sort S1 with two points and core H at both, one control
    // class C1 with one analog output, and one node class N1. N1's four node outputs are
    // deliberately out of alphabetical order.
    static catalogue::json base() {
        return catalogue::json::parse(R"({
          "global_quantities": [{"symbol": "H", "name": "Head", "postfix": "HEAD", "unit": "height"}],
          "physical_classes": [{"name": "CLS", "sorts": [
            {"key": "S1", "type_name": "Sort one", "comp_type": "PIPE", "points": 2, "core": ["H", "H"],
             "his_common": [{"descr": "Length"}]}]}],
          "control_classes": [{"key": "C1", "type_name": "Control one", "outputs": ["analog"]}],
          "node_classes": [{"key": "N1", "type_name": "Node one", "node_type": "H", "core_quant": "H",
            "output_quantities": "H",
            "nos": [{"descr": "Beta"}, {"descr": "Alpha"}, {"descr": "Gamma"}, {"descr": "Delta"}]}]
        })");
    }
    std::string write(const catalogue::json& cat) {
        // Any earlier definitions file is removed first, so each write starts fresh. The directory
        // path is returned because torvo_def is built from it.
        fs::remove(dir / "ZuzavEve.dat");
        catalogue::write_definitions(cat, (dir / "ZuzavEve.dat").string());
        return dir.string();
    }
};

TEST_F(ItemsComponentVariants, NodeOutputsFollowTheirPositions) {
    torvo_def defs(write(base()));
    // The sensor uses the sample definitions, while the node is built from the catalogue just
    // written.
    torvo_component sensor = make_component("SENSOR", "1", 1, sample_definitions());
    sensor.fill_sensor_list(torvo_node(1, "class", "N1", "N", "1", "Node one", &defs));
    // The sensor answers from its own database, which has no class N1.
    EXPECT_EQ(sensor.get_property("Quantity").get_list(), (strings{"Beta", "Alpha", "Gamma", "Delta"}));
}

TEST_F(ItemsComponentVariants, CountsOutsideTheRecordsAreRefused) {
    struct row {
        const char* name;
        const char* patch;
        const char* key;
        const char* message;
    };
    // Each row adds one JSON Patch "add" operation to the base catalogue that puts a count outside
    // what the reader accepts. The rows are: points -1 against 0 to 4, inputs 17 and outputs -1
    // against 0 to 16, and a calculated specification count of -2 through attribute_overrides.
    const std::vector<row> rows = {
        {"points", R"([{"op": "add", "path": "/physical_classes/0/sorts/0/points", "value": -1}])", "S1",
         "Class S1 gives number of connection points -1, outside 0 to 4"},
        {"inputs", R"([{"op": "add", "path": "/control_classes/0/n_inputs", "value": 17}])", "C1",
         "Class C1 gives number of input channels 17, outside 0 to 16"},
        {"outputs", R"([{"op": "add", "path": "/control_classes/0/n_outputs", "value": -1}])", "C1",
         "Class C1 gives number of output channels -1, outside 0 to 16"},
        {"common", R"([{"op": "add", "path": "/attribute_overrides", "value": {"S1_HCS": {"N_hydr_calc_spec": -2}}}])",
         "S1", "Class S1 gives a negative number of calculated specifications: -2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row writes and loads its own definitions, so no patch carries over to the next.
        torvo_def defs(write(base().patch(catalogue::json::parse(r.patch))));
        EXPECT_THAT([&] { make_component(r.key, "1", 1, defs); }, ThrowsMessage<std::runtime_error>(StrEq(r.message)));
    }
}

} // namespace

// Signal lines: construction and the checks at their two ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "items_network_fixture.h"
#include "torvo_type_tag.h"

namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

// A controller whose two inputs take analog and digital signals.
torvo_component controller() {
    torvo_component pid = make_component("PIDCTRL");
    pid.set_input_channel_type({"analog", "digital"});
    pid.set_output_channel_type({"analog"});
    return pid;
}

TEST(ItemsSigLine, Constructors) {
    const torvo_sig_line line(12, "s12");
    EXPECT_EQ(line.get_key(), 12);
    EXPECT_EQ(line.get_complete_name_spec(), "Signal s12");
    EXPECT_EQ(line.get_class_name(), "Signal");
    EXPECT_EQ(line.get_class_sort_key(), "Signal");
    EXPECT_EQ(line.get_type_name(), "Signal line");
    EXPECT_EQ(line.get_item_type(), torvo_type::signal_line);
    EXPECT_EQ(line.get_key_as_string(), "S0000012");
    EXPECT_EQ(line.get_input_component(), nullptr);
    EXPECT_EQ(line.get_output_component(), nullptr);
    EXPECT_EQ(line.get_input_connection_point(), 0);
    EXPECT_EQ(line.get_signal_line_type(), "");
    EXPECT_EQ(line.trv_get_hash(), torvo_type_tag("TorvoSignalLine Object"));
    EXPECT_EQ(line.trv_get_hash_item(), torvo_type_tag("TorvoItem Object"));

    const torvo_sig_line empty;
    EXPECT_EQ(empty.get_key(), -999);
    EXPECT_EQ(empty.get_complete_name_spec(), "Signal empty");

    torvo_sig_line with_points(1, "a");
    with_points.set_con_point({3, 1});
    EXPECT_THAT(torvo_sig_line(with_points).get_con_points(), ElementsAre(3, 1));
}

TEST(ItemsSigLine, InputEndAtAControlChannel) {
    torvo_component pid = controller();
    torvo_sig_line line = make_line(1, "analog");
    EXPECT_THAT([&] { line.connect_input(pid, 2); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Cannot connect signal line of type analog to digital connection point")));
    EXPECT_EQ(line.get_input_component(), nullptr);
    EXPECT_THAT([&] { line.connect_input(pid, 3); },
                ThrowsMessage<std::invalid_argument>(StrEq("PID 1 has only 2 and not 3")));
    line.connect_input(pid, 1);
    EXPECT_EQ(line.get_input_component(), &pid);
    EXPECT_EQ(line.get_input_connection_point(), 1);
    // Only the line's side changes, and no flag.
    EXPECT_TRUE(pid.get_connected_sigline(1, true).empty());
    EXPECT_FALSE(line.is_modified());

    // A later join replaces the first.
    torvo_component other = controller();
    torvo_sig_line digital = make_line(2, "digital");
    digital.connect_input(pid, 2);
    digital.connect_input(other, 2);
    EXPECT_EQ(digital.get_input_component(), &other);
}

TEST(ItemsSigLine, InputEndAtTheControlPointOfAPhysicalComponent) {
    torvo_component pump = make_component("PUMP1");  // accepts "both"
    torvo_component valve = make_component("VALVE1");  // accepts "analog"
    torvo_sig_line digital = make_line(1, "digital");
    digital.connect_input(pump, 3);
    EXPECT_EQ(digital.get_input_connection_point(), 3);
    EXPECT_THAT([&] { digital.connect_input(valve, 3); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Cannot connect signal line of type digital to analog connection point")));
    torvo_sig_line analog = make_line(2, "analog");
    EXPECT_THAT([&] { analog.connect_input(valve, 2); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Can only connect signal line to control connect point of hydraulic component")));
    EXPECT_EQ(analog.get_input_component(), nullptr);
}

TEST(ItemsSigLine, OutputEnd) {
    torvo_component pipe = make_component("PIPE1");
    torvo_sig_line sensor_line = make_line(1, "sensor");
    sensor_line.connect_output(pipe, 7);
    EXPECT_EQ(sensor_line.get_output_component(), &pipe);
    EXPECT_EQ(sensor_line.get_output_connection_point(), 7);

    torvo_sig_line analog = make_line(2, "analog");
    EXPECT_THAT([&] { analog.connect_output(pipe, 2); },
                ThrowsMessage<std::invalid_argument>(StrEq(
                    "Can only attach a sensor to a hydraulic component connect point: P 1 connection point: 2")));
    torvo_component pid = controller();
    analog.connect_output(pid, 1);
    EXPECT_EQ(analog.get_output_component(), &pid);
    EXPECT_THAT([&] { sensor_line.connect_output(pid, 1); },
                ThrowsMessage<std::invalid_argument>(
                    StrEq("Cannot connect signal line of type sensor to analog connection point")));
    EXPECT_EQ(sensor_line.get_output_component(), &pipe);
}

} // namespace

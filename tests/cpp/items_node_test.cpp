// Nodes: construction from the definitions database and the list of joined
// components.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "items_network_fixture.h"
#include "torvo_type_tag.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

// The keyed constructor draws prefix and core quantity from the definitions, so "TNODE" with name
// "5" gives "TN 5" and quantity "T". The template form has no number, so its key is -999 and its
// name empty. The default form fills its texts with "empty" but keeps the node type tag. A key the
// definitions lack throws invalid_argument.
TEST(ItemsNode, KeyedTemplateAndDefaultConstructors) {
    torvo_node node = make_node("5", 5, "TNODE");
    EXPECT_EQ(node.trv_get_hash(), torvo_type_tag("TorvoNode Object"));
    EXPECT_EQ(node.trv_get_hash_item(), torvo_type_tag("TorvoItem Object"));
    EXPECT_EQ(node.get_item_type(), torvo_type::node);
    EXPECT_EQ(node.get_complete_name_spec(), "TN 5");
    EXPECT_EQ(node.get_core_quants(), "T");
    EXPECT_EQ(node.get_node_type(), "T");
    EXPECT_TRUE(node.contains_property("Elevation"));
    EXPECT_TRUE(node.contains_property("Node heat balance"));
    EXPECT_THAT(node.get_connected_components(), IsEmpty());

    torvo_node templ("HNODE", torvo_type::node, "N", "Hydraulic node", "", "", &sample_definitions());
    EXPECT_EQ(templ.get_key(), -999);
    EXPECT_EQ(templ.get_name(), "");
    EXPECT_EQ(templ.get_core_quants(), "H");

    const torvo_node empty;
    EXPECT_EQ(empty.get_key(), 0);
    for (const std::string& text : {empty.get_name(), empty.get_name_prefix(), empty.get_class_name(),
                                    empty.get_class_sort_key(), empty.get_type_name()})
        EXPECT_EQ(text, "empty");
    EXPECT_EQ(empty.get_core_quants(), "");
    EXPECT_EQ(empty.get_node_type(), "");
    EXPECT_EQ(empty.trv_get_hash(), torvo_type_tag("TorvoNode Object"));

    EXPECT_THROW(torvo_node(1, "class", "NOSUCH", "N", "1", "type", &sample_definitions()), std::invalid_argument);
}

// Joining the same pipe a second time leaves the modified flag clear, so each component appears
// once, in the order it was joined. A control component such as "PIDCTRL" is refused with an
// exception, and the list and the flag stay as they were.
TEST(ItemsNode, ConnectOnceAndOnlyPhysicalOrSensors) {
    torvo_node node = make_node();
    torvo_component pipe = make_component("PIPE1");
    torvo_component sensor = make_component("SENSOR");
    node.connect(pipe);
    EXPECT_TRUE(node.is_modified());
    node.reset_modified();
    node.connect(pipe);
    EXPECT_FALSE(node.is_modified());
    node.connect(sensor);
    EXPECT_THAT(node.get_connected_components(), ElementsAre(&pipe, &sensor));

    node.reset_modified();
    torvo_component pid = make_component("PIDCTRL");
    EXPECT_THAT([&] { node.connect(pid); },
                ThrowsMessage<std::invalid_argument>(StrEq("Can only connect physical components")));
    EXPECT_FALSE(node.is_modified());
    EXPECT_EQ(node.get_connected_components().size(), 2u);
}

TEST(ItemsNode, Disconnect) {
    torvo_node node = make_node();
    torvo_component a = make_component("PIPE1", "a", 1), b = make_component("PIPE1", "b", 2),
                    c = make_component("PIPE1", "c", 3), other = make_component("TEE1", "x", 4);
    for (torvo_component* comp : {&a, &b, &c})
        node.connect(*comp);
    node.reset_modified();
    // The component keyed "TEE1" was never joined, so removing it changes nothing and the flag
    // stays clear.
    node.disconnect(other);
    EXPECT_FALSE(node.is_modified());
    node.disconnect(b);
    EXPECT_TRUE(node.is_modified());
    EXPECT_THAT(node.get_connected_components(), ElementsAre(&a, &c));

    // A copy refers to the same components.
    EXPECT_THAT(torvo_node(node).get_connected_components(), ElementsAre(&a, &c));

    // With no argument, disconnect empties the list, and it sets the modified flag even when the
    // list is already empty.
    node.disconnect();
    EXPECT_THAT(node.get_connected_components(), IsEmpty());
    node.reset_modified();
    node.disconnect();
    EXPECT_TRUE(node.is_modified());
}

TEST(ItemsNode, DisconnectFindsTheComponentItselfBeforeItsName) {
    // Names read from a case need not be unique.
    torvo_node node = make_node();
    torvo_component first = make_component("PIPE1", "same", 1), second = make_component("PIPE1", "same", 2);
    node.connect(first);
    node.connect(second);
    // Both components carry the name "same", yet only second goes, so the lookup compares the
    // object before it compares names.
    node.disconnect(second);
    EXPECT_THAT(node.get_connected_components(), ElementsAre(&first));

    // An object that is not joined still matches by its complete name.
    torvo_component stranger = make_component("PIPE1", "same", 3);
    // The stranger shares the name of first, so first is removed even though stranger itself was
    // never joined.
    node.disconnect(stranger);
    EXPECT_THAT(node.get_connected_components(), IsEmpty());
}

} // namespace

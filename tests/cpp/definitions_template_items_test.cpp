// Template components and nodes of the installation's catalogue: built once
// per key, handed out by reference, copied by their users.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelmo_file.h"
#include "torvo_component.h"
#include "items_network_fixture.h"
#include "torvo_def.h"
#include "torvo_node.h"

namespace {

// An item iterates as description-property pairs, like a property map. The two overloads therefore
// let a template's entries be compared with get_properties for the same key.
std::set<std::string> descriptions(const torvo_item& item) {
    std::set<std::string> names;
    for (const auto& [d, p] : item) names.insert(d);
    return names;
}

std::set<std::string> descriptions(const torvo_property_map& map) {
    std::set<std::string> names;
    for (const auto& [d, p] : map) names.insert(d);
    return names;
}

class template_items : public testing::Test {
protected:
    // def holds the address of the object sample_definitions() returns; the fixture neither owns
    // nor frees it.
    torvo_def* def = &sample_definitions();
};

TEST_F(template_items, one_object_per_key_that_later_requests_do_not_move) {
    torvo_component& pipe = def->get_component_template("PIPE1");
    torvo_node& node = def->get_node_template("HNODE");
    EXPECT_EQ(&def->get_component_template("PIPE1"), &pipe);
    EXPECT_EQ(&def->get_node_template("HNODE"), &node);
    // Every other physical and control template is built between the two pairs of address checks.
    // The final checks show that building them relocated neither PIPE1 nor HNODE.
    for (const char* key : {"SUPPLY1", "TANK1", "TNK1_MS2", "TEE1", "CROSS1", "VALVE1", "OLDVLV1", "PUMP1",
                            "HEATEX1", "HEATSRC1", "DUMMY1", "SYSCHAR1", "SENSOR", "PIDCTRL", "TIMETAB", "ADDER",
                            "LIMSWTCH"})
        EXPECT_EQ(def->get_component_template(key).get_class_sort_key(), key);
    for (const char* key : {"TNODE", "ZNODE", "GNODE", "MNODE"})
        EXPECT_EQ(def->get_node_template(key).get_class_sort_key(), key);
    EXPECT_EQ(&def->get_component_template("PIPE1"), &pipe);
    EXPECT_EQ(&def->get_node_template("HNODE"), &node);
    EXPECT_EQ(pipe.get_class_sort_key(), "PIPE1");
    EXPECT_EQ(node.get_class_sort_key(), "HNODE");
}

TEST_F(template_items, physical_sorts) {
    const torvo_component& pipe = def->get_component_template("PIPE1");
    EXPECT_EQ(pipe.get_item_type(), torvo_type::physical);
    // A template carries placeholder key and component number -999 and empty names until a copy is
    // filled in.
    EXPECT_EQ(pipe.get_key(), -999);
    EXPECT_EQ(pipe.get_name(), "");
    EXPECT_EQ(pipe.get_class_name(), "");
    EXPECT_EQ(pipe.get_comp_num(), -999);
    EXPECT_EQ(pipe.get_name_prefix(), "P");
    EXPECT_EQ(pipe.get_type_name(), "Pipe");
    EXPECT_EQ(pipe.get_physcomp_type(), "PIPE");
    EXPECT_TRUE(pipe.is_pipe());
    EXPECT_EQ(pipe.get_number_of_connnect_points(), 2);
    // These counts match the property map test: common cells 0 to 20, operational cells 0 to 1,
    // and three calculated values.
    EXPECT_EQ(pipe.get_num_common_specs(), 21);
    EXPECT_EQ(pipe.get_num_oper_specs(), 2);
    EXPECT_EQ(pipe.get_num_hcs(), 3);
    EXPECT_FALSE(pipe.is_controlable());
    // Both of the pipe's points have the core quantity H.
    EXPECT_EQ(pipe.get_core_quants(1), "H");
    EXPECT_EQ(pipe.get_core_quants(2), "H");
    EXPECT_EQ(descriptions(pipe), descriptions(def->get_properties("PIPE1")));

    const torvo_component& valve = def->get_component_template("OLDVLV1");
    EXPECT_TRUE(valve.is_controlable());
    EXPECT_EQ(valve.get_ctrl_input_type(), "analog");
    EXPECT_EQ(valve.get_default_mask(), "X");
    // The old valve sort names VALVE1 as its replacement and takes an analog control input.
    EXPECT_EQ(valve.get_convert2component(), "VALVE1");
    EXPECT_FALSE(valve.is_pipe());
    EXPECT_EQ(def->get_component_template("CROSS1").get_number_of_connnect_points(), 4);
}

TEST_F(template_items, control_classes) {
    for (const char* key : {"SENSOR", "PIDCTRL", "LIMSWTCH"}) {
        SCOPED_TRACE(key);
        const torvo_component& c = def->get_component_template(key);
        EXPECT_EQ(c.get_item_type(), torvo_type::control);
        EXPECT_EQ(c.get_key(), -999);
        // Of the three, only SENSOR has a connection point, the one it measures at.
        EXPECT_EQ(c.get_number_of_connnect_points(), std::string(key) == "SENSOR" ? 1 : 0);
        EXPECT_EQ(c.get_num_common_specs(), 0);
        EXPECT_EQ(c.get_num_oper_specs(), 0);
        EXPECT_EQ(c.get_num_hcs(), 0);
        EXPECT_FALSE(c.is_controlable());
        EXPECT_EQ(c.get_physcomp_type(), "");
        EXPECT_EQ(c.get_ctrl_input_type(), "");
        // For control classes as for sorts, the template holds exactly the property descriptions
        // that get_properties gives.
        EXPECT_EQ(descriptions(c), descriptions(def->get_properties(key)));
    }
    const torvo_component& limit = def->get_component_template("LIMSWTCH");
    EXPECT_EQ(limit.get_num_output_channels(), 3);
    EXPECT_EQ(limit.get_num_input_channels(), 1);
    EXPECT_EQ(def->get_component_template("SENSOR").get_name_prefix(), "SEN");
}

TEST_F(template_items, node_classes) {
    const torvo_node& node = def->get_node_template("HNODE");
    EXPECT_EQ(node.get_item_type(), torvo_type::node);
    EXPECT_EQ(node.get_key(), -999);
    EXPECT_EQ(node.get_name(), "");
    EXPECT_EQ(node.get_name_prefix(), "N");
    EXPECT_EQ(node.get_type_name(), "Hydraulic node");
    EXPECT_EQ(node.get_node_type(), "H");
    EXPECT_EQ(node.get_core_quants(), "H");
    // A template node starts with no connected components.
    EXPECT_TRUE(node.get_connected_components().empty());
    EXPECT_EQ(descriptions(node), descriptions(def->get_properties("HNODE")));
    EXPECT_EQ(def->get_node_template("MNODE").get_core_quants(), "M");
}

TEST_F(template_items, copies_are_independent_of_their_template) {
    const torvo_component& pipe = def->get_component_template("PIPE1");
    // The copy is by value. Everything set on it afterwards must leave the template's
    // placeholders, unspecified inputs, empty table and unmodified state as they were.
    torvo_component copy = pipe;
    copy.set_name("P12");
    copy.set_comp_key(12);
    copy.get_property("Length").set_scalar(250.0f);
    copy.get_property("Profile").get_table().set_float_column("Height", {1.0f, 2.0f});
    EXPECT_EQ(pipe.get_name(), "");
    EXPECT_EQ(pipe.get_key(), -999);
    EXPECT_FALSE(pipe.find("Length")->second.get_spec_status());
    EXPECT_FALSE(pipe.find("Profile")->second.get_table().has_data());
    EXPECT_FALSE(pipe.is_modified());

    const torvo_node& node = def->get_node_template("HNODE");
    torvo_node node_copy = node;
    node_copy.set_name("N1");
    node_copy.get_property("Elevation").set_scalar(3.5f);
    EXPECT_EQ(node.get_name(), "");
    EXPECT_FALSE(node.find("Elevation")->second.get_spec_status());
}

TEST_F(template_items, keys_of_another_kind_or_of_none) {
    // The lookup fails with the same exception and text on both attempts, with no template left
    // behind to answer the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            def->get_component_template("NOSUCH");
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "NOSUCH does not exist in Zuzaveve");
        }
    }
    // A node class passes the property lookup and fails on the control record.
    EXPECT_THROW(def->get_component_template("GNODE"), pelmo_exception);
    // get_node_template throws pelmo_exception both for a physical key and for an unknown one,
    // unlike get_component_template with an unknown key. GNODE itself still builds as a node
    // afterwards.
    EXPECT_THROW(def->get_node_template("PIPE1"), pelmo_exception);
    EXPECT_THROW(def->get_node_template("NOSUCH"), pelmo_exception);
    EXPECT_EQ(def->get_node_template("GNODE").get_node_type(), "G");
}

}  // namespace

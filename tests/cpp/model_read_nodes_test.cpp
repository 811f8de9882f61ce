// Nodes read from a case, and attaching nodes to components and sensors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;
using testing::HasSubstr;

namespace {

// Gives each test its own scratch directory; open finishes a builder and opens a model on the
// file.
class model_read_nodes : public testing::Test {
protected:
    // Returned as a unique_ptr so a test can keep the model across reloads and connects.
    std::unique_ptr<torvo_model> open(case_builder& b) {
        return std::make_unique<torvo_model>(b.finish(), TORVO_TEST_BIN_DIR, false);
    }
    static torvo_node& node(torvo_model& m, const std::string& key) { return inner::nodes(m).at(key); }

    scratch_dir dir;
};

// Fills only class and name; HNODE unless another class is given.
node_spec named(const std::string& name, const std::string& node_class = "HNODE") {
    node_spec n;
    n.node_class = node_class;
    n.name = name;
    return n;
}

}  // namespace

TEST_F(model_read_nodes, nodes_read_back_with_their_input) {
    case_builder b(dir.path("nodes.tvi"));
    // Freed at the end of the build, so its cell stays in place, empty, and Mud sits in cell 2.
    const std::string gone = b.add_node(named("Gone"));
    node_spec slurry = named("Mud", "MNODE");
    slurry.inputs.values = {{"Elevation", 12.5f}, {"Settling velocity", 0.02f}};
    slurry.disused = true;
    slurry.keywords = "\"pump pit\" east";
    slurry.x = -4.0f;
    slurry.y = 8.5f;
    // Raw fields, read back through get_comment, get_user_name, get_date_mod and
    // get_sequence_number.
    slurry.extra = {{"Comment", std::vector<std::string>{"inspected"}},
                    {"User_name", std::vector<std::string>{"ben"}},
                    {"Date_time_modify", std::vector<std::string>{"02-FEB-2022 11:30"}},
                    {"Sort_sequence", std::vector<int>{7}}};
    const std::string mud = b.add_node(slurry);
    // A second Mud node with no input, used to test blank entries and duplicate names.
    const std::string blank = b.add_node(named("Mud", "MNODE"));
    b.free_item(gone);
    auto m = open(b);

    // The freed cell yields no node: two are read.
    EXPECT_EQ(inner::nodes(*m).size(), 2u);
    EXPECT_EQ(inner::nodes(*m).count(gone), 0u);
    torvo_node& n = node(*m, mud);
    EXPECT_EQ(n.get_class_sort_key(), "MNODE");
    EXPECT_EQ(n.get_node_type(), "M");
    // The complete name joins the class abbreviation "MN" with the name.
    EXPECT_EQ(n.get_complete_name_spec(), "MN Mud");
    // The numeric key is the key string without its leading letter.
    EXPECT_EQ(n.get_key(), std::stoi(mud.substr(1)));
    EXPECT_TRUE(n.is_disused());
    EXPECT_EQ(n.get_keywords(), (std::vector<std::string>{"pump pit", "east"}));
    EXPECT_EQ(n.get_position(), (std::vector<float>{-4.0f, 8.5f}));
    EXPECT_EQ(n.get_comment(), "inspected");
    EXPECT_EQ(n.get_user_name(), "ben");
    EXPECT_EQ(n.get_date_mod(), "02-FEB-2022 11:30");
    EXPECT_EQ(n.get_sequence_number(), 7);
    // Free cells keep their place: the node in cell 2 has index 1.
    EXPECT_EQ(n.get_group_index(), 1);
    // The property's own index reads back as 2.
    EXPECT_EQ(n.get_property("Elevation").get_group_index(), 2);
    EXPECT_EQ(n.get_property("Elevation").get_scalar_float(), 12.5f);
    EXPECT_EQ(n.get_property("Settling velocity").get_scalar_float(), 0.02f);
    EXPECT_FALSE(n.is_new());
    EXPECT_FALSE(n.is_modified());
    // A blank entry gives no input; two nodes of one name are both read and
    // the name index keeps the first.
    EXPECT_FALSE(node(*m, blank).get_property("Elevation").get_spec_status());
    // The name index holds the first node of that name, not the blank one in cell 3.
    EXPECT_EQ(inner::node_names(*m).at("MN Mud"), &n);
    EXPECT_EQ(node(*m, blank).get_group_index(), 2);

    // Unsaved edits; the reload below is expected to restore the file's values.
    n.set_comment("changed");
    n.get_property("Elevation").set_scalar(1.0f);
    m->reload_input();
    EXPECT_EQ(n.get_comment(), "inspected");
    EXPECT_EQ(n.get_property("Elevation").get_scalar_float(), 12.5f);
    // The keywords are not doubled by the reload.
    EXPECT_EQ(n.get_keywords().size(), 2u);

    // A node that has no cell in the file cannot be read again.
    inner::add_node(*m, "HNODE", 900, "New");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m->reload_input(); }),
              "Component doesn't exist in case: N New - N0000900");
}

TEST_F(model_read_nodes, corrupt_node_cells_refuse_the_case) {
    // Keys written over cell 1: empty, too short, a wrong leading letter, and a duplicate of the
    // key in cell 2.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {"H_NODES cell 1"}}, {"N12", {"H_NODES cell 1", "N12"}}, {"H0000001", {"H0000001"}},
        {"N0000002", {"cells 1 and 2", "N0000002"}}};
    for (const auto& [key, message] : cases) {
        SCOPED_TRACE(key);
        case_builder b(dir.path("corrupt.tvi"));
        b.add_node(named("A"));
        const std::string second = b.add_node(named("B"));
        b.write_cell("H_NODES", 1, {{"H_node_key", std::vector<std::string>{key}}});
        // Confirms the second node holds N0000002, so the duplicate case really collides.
        ASSERT_EQ(second, "N0000002");
        const std::string text = thrown_message<std::runtime_error>([&] { open(b); });
        // Each expected fragment must appear somewhere in the text.
        for (const std::string& part : message) EXPECT_THAT(text, HasSubstr(part));
    }
}

// A pipe, a heat exchanger (third point a heat point) and a sensor, with
// free nodes of both kinds.
class model_connect : public model_read_nodes {
protected:
    void SetUp() override {
        case_builder builder(dir.path("connect.tvi"));
        a = builder.add_node(named("A"));
        b = builder.add_node(named("B"));
        c = builder.add_node(named("C"));
        heat = builder.add_node(named("H", "TNODE"));
        // Only point 1 of the pipe is on A; the exchanger, the sensor and the PID start with no
        // nodes.
        pipe = builder.add_component({"PIPE1", "P", {a}});
        exchanger = builder.add_component({"HEATEX1", "X"});
        sensor = builder.add_control({"SENSOR", "S"});
        controller = builder.add_control({"PIDCTRL", "Loop"});
        m = open(builder);
    }
    // Physical components by key; at throws for an unknown key.
    torvo_component& comp(const std::string& key) { return inner::phys_comps(*m).at(key); }
    torvo_component& ctrl(const std::string& key) { return inner::ctrl_comps(*m).at(key); }

    std::string a, b, c, heat, pipe, exchanger, sensor, controller;
    std::unique_ptr<torvo_model> m;
};

// Every refused connect must leave the pipe with its one node and C with none.
TEST_F(model_connect, checks_come_before_any_change) {
    // A template copy carrying C's key and name, but not the model's own node object.
    torvo_node foreign = inner::definitions(*m).get_node_template("HNODE");
    foreign.set_comp_key(std::stoi(c.substr(1)));
    foreign.set_name("C");
    // A value copy of the pipe, outside the model.
    torvo_component copy = comp(pipe);
    struct refusal {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<refusal> cases{
        {[&] { m->connect(comp(pipe), 3, node(*m, c)); }, "P P does not have connection point 3"},
        {[&] { m->connect(comp(pipe), 0, node(*m, c)); }, "P P does not have connection point 0"},
        {[&] { m->connect(comp(exchanger), 3, node(*m, c)); },
         "Connect points are not of the same type of HX X and N C"},
        {[&] { m->connect(comp(exchanger), 1, node(*m, heat)); },
         "Connect points are not of the same type of HX X and TN H"},
        {[&] { m->connect(comp(pipe), 2, node(*m, a)); }, "Node N A is already connected to component P P"},
        {[&] { m->connect(comp(pipe), 1, node(*m, a)); }, "Node N A is already connected to component P P"},
        {[&] { m->connect(comp(pipe), 2, foreign); }, "Node N C is not found in this torvo model"},
        {[&] { m->connect(copy, 2, node(*m, c)); }, "Component P P is not a physical component in this torvo model"},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(thrown_message<std::invalid_argument>(r.call), r.message);
        // No partial change is left behind by any refusal.
        EXPECT_EQ(comp(pipe).get_connected_nodes().size(), 1u);
        EXPECT_TRUE(node(*m, c).get_connected_components().empty());
    }
}

TEST_F(model_connect, a_point_moves_to_the_new_node) {
    m->connect(comp(pipe), 2, node(*m, c));
    // Point 1 moves from A to B, leaving A with no components.
    m->connect(comp(pipe), 1, node(*m, b));
    m->connect(comp(exchanger), 3, node(*m, heat));
    EXPECT_EQ(&comp(pipe).get_connected_node(1), &node(*m, b));
    EXPECT_EQ(&comp(pipe).get_connected_node(2), &node(*m, c));
    EXPECT_EQ(&comp(exchanger).get_connected_node(3), &node(*m, heat));
    EXPECT_TRUE(node(*m, a).get_connected_components().empty());
    for (const std::string& key : {b, c})
        EXPECT_EQ(node(*m, key).get_connected_components(), std::vector<torvo_component*>{&comp(pipe)});
    // Connecting marks the component modified.
    EXPECT_TRUE(comp(pipe).is_modified());
}

TEST_F(model_connect, a_sensor_measures_one_node) {
    torvo_component& s = ctrl(sensor);
    // A copy of A, not the model's node, so the connect is refused.
    torvo_node outside = node(*m, a);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m->connect(s, 1, outside); }),
              "Node N A is not found in this torvo model");
    // Point 9 is accepted for a sensor, and the node is then found at point 1.
    m->connect(s, 9, node(*m, a));
    EXPECT_EQ(&s.get_connected_node(1), &node(*m, a));
    // A lists the pipe first, then the sensor.
    EXPECT_EQ(node(*m, a).get_connected_components(), (std::vector<torvo_component*>{&comp(pipe), &s}));
    const std::vector<std::string> quantities = s.get_property("Quantity").get_list();
    EXPECT_FALSE(quantities.empty());

    // A second node is refused before the quantity list changes.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m->connect(s, 1, node(*m, heat)); }),
              "SEN S is already connected to a component");
    EXPECT_EQ(s.get_property("Quantity").get_list(), quantities);
    EXPECT_TRUE(node(*m, heat).get_connected_components().empty());
    // A PID is not a physical component, so connect refuses it.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m->connect(ctrl(controller), 1, node(*m, c)); }),
              "Component PID Loop is not a physical component in this torvo model");
}

// Copies and same-key templates count as existing; only an unknown key does not.
TEST_F(model_connect, existence_goes_by_key) {
    torvo_component copy = comp(pipe);
    torvo_component other = inner::definitions(*m).get_component_template("PIPE1");
    other.set_comp_key(777);
    EXPECT_TRUE(m->component_exists(comp(pipe)));
    EXPECT_TRUE(m->component_exists(copy));
    EXPECT_TRUE(m->component_exists(ctrl(sensor)));
    EXPECT_FALSE(m->component_exists(other));
    torvo_node same_key = inner::definitions(*m).get_node_template("HNODE");
    same_key.set_comp_key(node(*m, a).get_key());
    torvo_node unknown = same_key;
    unknown.set_comp_key(777);
    EXPECT_TRUE(m->node_exists(node(*m, a)));
    EXPECT_TRUE(m->node_exists(same_key));
    EXPECT_FALSE(m->node_exists(unknown));
}

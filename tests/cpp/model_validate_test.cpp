// What a case still lacks: inputs without a value and open connection
// points, listed per item by complete name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "model_test_access.h"
#include "scratch_dir.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

using input_findings = std::unordered_map<std::string, std::vector<std::string>>;
using open_points = std::unordered_map<std::string, std::vector<int>>;

// An empty new case; items are added through the editing operations.
class model_validate : public ::testing::Test {
protected:
    // Declared before m because members are built in declaration order, so the scratch directory
    // exists when m's constructor receives its path.
    scratch_dir dir;
    torvo_model m{dir.path("validate.tvi"), bin, false};

    // Every input the item misses under any switch, filled with 1.
    static void fill(torvo_item& item) {
        // A mask of -1 has every bit set, so every switch counts. Each missing input's description
        // names the property that is set to 1.
        for (const std::string& description : item.validate_input(-1)) item.get_property(description).set_scalar(1.0f);
        // ASSERT inside a void helper only leaves fill; the calling test goes on after a failure.
        ASSERT_TRUE(item.validate_input(-1).empty()) << item.get_complete_name_spec();
    }
    torvo_node& node() { return m.add_node("Hydraulic node", {0, 0}); }
    // A null end leaves that connection point open: point 1 goes to from and point 2 to to.
    torvo_component& pipe_between(torvo_node* from, torvo_node* to) {
        torvo_component& p = m.add_component("Pipe", {0, 0});
        if (from) m.connect(p, 1, *from);
        if (to) m.connect(p, 2, *to);
        return p;
    }
};

}  // namespace

TEST_F(model_validate, a_model_without_items_in_use_has_no_findings) {
    EXPECT_EQ(m.validate_model_input(), input_findings{});
    EXPECT_EQ(m.validate_connectivity(), open_points{});

    torvo_component& pipe = m.add_component("Pipe", {0, 0});
    torvo_component& pid = m.add_component("PID controller", {0, 0});
    torvo_node& lone = node();
    // Three entries, one per item name: the pipe's two ends, the controller's inputs and the
    // unconnected node.
    ASSERT_EQ(m.validate_connectivity().size(), 3u);
    ASSERT_FALSE(m.validate_model_input().empty());
    // Disused items drop out of both checks, even though their gaps remain.
    for (torvo_item* item : std::vector<torvo_item*>{&pipe, &pid, &lone}) item->set_disused(true);
    EXPECT_EQ(m.validate_model_input(), input_findings{});
    EXPECT_EQ(m.validate_connectivity(), open_points{});
}

TEST_F(model_validate, open_points_channels_and_unused_nodes) {
    torvo_node& a = node();
    torvo_node& b = node();
    torvo_component& joined = pipe_between(&a, &b);
    fill(joined);
    // Only end 1 is joined to a, so the check reports point 2 for this pipe.
    torvo_component& half = pipe_between(&a, nullptr);
    torvo_component& free_pipe = pipe_between(nullptr, nullptr);
    torvo_node& unused = node();
    torvo_node& unused_disused = node();
    // Without the disused flag this node would be reported like unused.
    unused_disused.set_disused(true);

    // A PID controller takes two required inputs.
    torvo_component& table = m.add_component("Time table", {0, 0});
    torvo_component& second_wired = m.add_component("PID controller", {0, 0});
    m.connect(table, 1, second_wired, 2);
    torvo_component& unwired = m.add_component("PID controller", {0, 0});
    torvo_component& optional_first = m.add_component("PID controller", {0, 0});
    // Marking the first input optional leaves only input 2 to report.
    optional_first.set_min_input_channels({0, 1});
    torvo_component& both_wired = m.add_component("PID controller", {0, 0});
    m.connect(table, 1, both_wired, 1);
    m.connect(m.add_component("Time table", {0, 0}), 1, both_wired, 2);
    // A sensor measures a node without a line, or a point through one.
    torvo_component& on_node = m.add_component("Sensor", {0, 0});
    m.connect(on_node, 1, a);
    torvo_component& on_point = m.add_component("Sensor", {0, 0});
    m.connect(joined, 2, on_point, 1);
    torvo_component& measuring_nothing = m.add_component("Sensor", {0, 0});

    // The pipes joined at both ends, the used nodes, both time tables, both_wired and the two
    // connected sensors are absent. A node with nothing attached is reported under point 0.
    const open_points expected{{half.get_complete_name_spec(), {2}},
                               {free_pipe.get_complete_name_spec(), {1, 2}},
                               {unused.get_complete_name_spec(), {0}},
                               {second_wired.get_complete_name_spec(), {1}},
                               {unwired.get_complete_name_spec(), {1, 2}},
                               {optional_first.get_complete_name_spec(), {2}},
                               {measuring_nothing.get_complete_name_spec(), {1}}};
    EXPECT_EQ(m.validate_connectivity(), expected);
    // joined was filled, so only the connectivity check can name it. Its missing inputs were all
    // set by fill.
    EXPECT_FALSE(m.validate_model_input().count(joined.get_complete_name_spec()));
}

TEST_F(model_validate, missing_inputs_are_the_items_own_findings_under_the_switches) {
    torvo_component& pipe = m.add_component("Pipe", {0, 0});
    torvo_component& pid = m.add_component("PID controller", {0, 0});
    torvo_node& n = node();
    // The filled node and controller must produce no entry, so only pipe and pid remain as keys.
    fill(n);
    torvo_component& filled = m.add_component("PID controller", {0, 0});
    fill(filled);
    // The model's own switch mask is read through the test access class, so each expected list
    // uses the same switches as the model check.
    const int mask = inner::view_mask(m);
    const input_findings expected{{pipe.get_complete_name_spec(), pipe.validate_input(mask)},
                                  {pid.get_complete_name_spec(), pid.validate_input(mask)}};
    EXPECT_EQ(m.validate_model_input(), expected);
    EXPECT_EQ(expected.at(pid.get_complete_name_spec()), std::vector<std::string>{"Integration time"});
    // More than one pipe input is missing under the default switches, while the controller lacks
    // only one.
    EXPECT_GT(expected.at(pipe.get_complete_name_spec()).size(), 1u);
}

TEST_F(model_validate, the_mode_switches_decide_which_inputs_count) {
    torvo_component& pipe = m.add_component("Pipe", {0, 0});
    const std::string name = pipe.get_complete_name_spec();
    auto missing_discharge = [&] {
        const auto found = m.validate_model_input().at(name);
        return std::find(found.begin(), found.end(), "Initial discharge") != found.end();
    };
    // The initial discharge matters to transients only; the engineering
    // mode shows the rest.
    ASSERT_EQ(m.get_property("Transient mode").get_scalar_float(), 0.0f);
    EXPECT_FALSE(missing_discharge());
    m.get_property("Transient mode").set_scalar(1.0f);
    EXPECT_TRUE(missing_discharge());
    m.get_property("Transient mode").set_scalar(0.0f);
    EXPECT_FALSE(missing_discharge());
    m.get_property("Engineering mode").set_scalar(0.0f);
    // With engineering mode off, not even the pipe's other inputs are reported, so the map is
    // empty.
    EXPECT_EQ(m.validate_model_input(), input_findings{});
}

TEST_F(model_validate, of_items_sharing_a_name_the_first_visited_is_listed) {
    torvo_component& first = m.add_component("Pipe", {0, 0});
    torvo_component& second = m.add_component("Pipe", {0, 0});
    first.get_property("Length").set_scalar(100.0f);
    // Only a case file can bring two bearers of one name; set at the item.
    second.set_name(first.get_name());
    const std::string name = first.get_complete_name_spec();
    ASSERT_EQ(second.get_complete_name_spec(), name);

    torvo_component* visited_first = nullptr;
    // Keeps the first component in the model's own iteration order. That is the order the checks
    // walk.
    for (auto& [key, c] : m)
        if (!visited_first) visited_first = &c;
    const int mask = inner::view_mask(m);
    const auto inputs = m.validate_model_input();
    // Both pipes share one key, so a single entry remains.
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs.at(name), visited_first->validate_input(mask));
    // Only first has Length set, so the two lists differ. The equality above therefore shows which
    // pipe supplied the entry.
    EXPECT_NE(first.validate_input(mask), second.validate_input(mask));

    // The new node gains a connection and is not reported. The unvisited pipe is still fully open,
    // yet only the visited pipe's remaining point 2 is listed under the shared name.
    m.connect(*visited_first, 1, node());
    EXPECT_EQ(m.validate_connectivity(), (open_points{{name, {2}}}));
}

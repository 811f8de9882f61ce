// The installation's sample case opens whole: its items, their links both
// ways, its control loop and drawing, and its pipes recomputed in each
// geometry mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// Joined to file names with no separator, so the directory must end with one.
const std::string bin = TORVO_TEST_BIN_DIR;

// A copy of the sample: the model opens its case for update, and tests run
// side by side.
std::string copy_of_sample(const scratch_dir& dir) {
    // Without options, copy_file fails if the target exists, so each copy needs a fresh scratch
    // directory, which each fixture instance has.
    std::filesystem::copy_file(bin + "sample.tvi", dir.path("sample.tvi"));
    return dir.path("sample.tvi");
}

// gtest builds a new fixture for every test, so every test opens its own copy and changes made by
// one test never reach another.
class sample_case : public testing::Test {
protected:
    // Declared before m, so the directory exists before the model opens its copy and outlives the
    // model when the fixture is destroyed.
    scratch_dir dir;
    torvo_model m{copy_of_sample(dir), bin, false};

    // at rejects an unknown name instead of inserting, so a misspelt name fails the test rather
    // than dereferencing a null entry.
    torvo_component& phys(const std::string& name) { return *inner::phys_comp_names(m).at(name); }
    torvo_node& node(const std::string& name) { return *inner::node_names(m).at(name); }
    // Control components are found by a linear scan on their complete name; the first match wins,
    // and no match throws like the lookups above.
    torvo_component& control(const std::string& name) {
        for (auto& [key, c] : inner::ctrl_comps(m))
            if (c.get_complete_name_spec() == name) return c;
        throw std::out_of_range(name);
    }
    // A set ignores the order of the node's list but also merges duplicates; the per-point count
    // in the first test is what catches a component listed twice.
    std::set<std::string> names_at(const std::string& node_name) {
        std::set<std::string> names;
        for (const torvo_component* c : node(node_name).get_connected_components())
            names.insert(c->get_complete_name_spec());
        return names;
    }
};

}  // namespace

TEST_F(sample_case, holds_the_whole_network_linked_both_ways) {
    EXPECT_EQ(inner::phys_comps(m).size(), 11u);
    EXPECT_EQ(inner::nodes(m).size(), 10u);
    EXPECT_EQ(inner::ctrl_comps(m).size(), 3u);
    EXPECT_EQ(inner::sig_lines(m).size(), 3u);
    EXPECT_FALSE(inner::sig_lines_dropped(m));
    EXPECT_EQ(inner::diagram_lines(m).size(), 4u);
    EXPECT_EQ(inner::text_boxes(m).size(), 3u);

    // Every point of every component is on a node that lists it back.
    for (auto& [key, c] : m) {
        SCOPED_TRACE(c.get_complete_name_spec());
        // Connect points are numbered from 1, and a component must have exactly one node per
        // point.
        ASSERT_EQ(static_cast<int>(c.get_connected_nodes().size()), c.get_number_of_connnect_points());
        for (int p = 1; p <= c.get_number_of_connnect_points(); ++p) {
            const auto listed = c.get_connected_node(p).get_connected_components();
            // Exactly one: zero means a missing back-link, two means the node listed the component
            // twice.
            EXPECT_EQ(std::count(listed.begin(), listed.end(), &c), 1);
        }
    }
    EXPECT_EQ(names_at("N Tee in"), (std::set<std::string>{"P Main 1", "TEE Tee 1"}));
    EXPECT_EQ(names_at("N Suction"), (std::set<std::string>{"P Main 2", "PMP Booster"}));
    // A control component, the sensor, is listed at a node alongside the physical ones.
    EXPECT_EQ(names_at("N Valve out"), (std::set<std::string>{"V Control valve", "P Main 4", "SEN Valve pressure"}));
    EXPECT_EQ(names_at("N Mixing"), (std::set<std::string>{"P Branch 1", "MST Mixing tank"}));

    EXPECT_EQ(phys("P Branch 1").get_keywords(), (std::vector<std::string>{"branch", "east side"}));
    EXPECT_EQ(node("N Suction").get_keywords(), (std::vector<std::string>{"main", "pump house"}));
    torvo_table& qhe = phys("PMP Booster").get_property("QHE_table").get_table();
    EXPECT_EQ(qhe.get_float_column("Head"), (std::vector<float>{40, 38, 33, 24}));
    EXPECT_EQ(qhe.get_float_column("Efficiency"), (std::vector<float>{0, 0.65f, 0.82f, 0.7f}));
    EXPECT_EQ(phys("V Control valve").get_property("Action table").get_table().get_float_data(),
              (std::vector<std::vector<float>>{{0, 30, 60}, {0.6f, 0.4f, 0.6f}}));
    EXPECT_EQ(phys("MST Mixing tank").get_property("Species").get_table().get_string_column("Species name"),
              (std::vector<std::string>{"salt", "fine sand"}));
}

TEST_F(sample_case, the_controller_reads_the_sensor_and_drives_the_valve) {
    torvo_component& sensor = control("SEN Valve pressure");
    torvo_component& pid = control("PID Pressure control");
    torvo_component& valve = phys("V Control valve");
    ASSERT_TRUE(sensor.is_node_connected(1));
    EXPECT_EQ(&sensor.get_connected_node(1), &node("N Valve out"));

    // With true, the line's output component is the sensor, so the line runs from the sensor into
    // the controller; with false, it is the controller's outgoing line.
    const auto input_1 = pid.get_connected_sigline(1, true);
    const auto input_2 = pid.get_connected_sigline(2, true);
    const auto output = pid.get_connected_sigline(1, false);
    ASSERT_EQ(input_1.size(), 1u);
    ASSERT_EQ(input_2.size(), 1u);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(input_1[0]->get_output_component(), &sensor);
    EXPECT_EQ(input_2[0]->get_output_component(), &control("TT Set points"));
    EXPECT_EQ(output[0]->get_input_component(), &valve);
    // The same line object seen from the valve's point 3 as an input, so both ends share one
    // signal line.
    EXPECT_EQ(valve.get_connected_sigline(3, true), output);
    EXPECT_EQ(output[0]->get_all_line_info().size(), 1u);
}

TEST_F(sample_case, pipes_are_recomputed_in_every_geometry_mode) {
    struct pipe_case {
        const char* name;
        const char* mode;
        float length;
    };
    // Only "Length" gives the length as entered; the other modes derive it from the geometry,
    // hence the fractional values and the tolerance.
    const pipe_case pipes[] = {{"P Main 1", "Length", 1200.0f},
                               {"P Main 2", "l-h", 650.0893f},
                               {"P Main 3", "xyz", 1000.0415f},
                               {"P Branch 1", "xyz dif", 149.41397f}};
    for (const pipe_case& expected : pipes) {
        SCOPED_TRACE(expected.name);
        torvo_component& pipe = phys(expected.name);
        EXPECT_FALSE(pipe.has_hcs_error()) << pipe.get_hcs_error();
        EXPECT_EQ(pipe.get_property("Geometry input").get_selected_item(), expected.mode);
        EXPECT_NEAR(pipe.get_property("Length").get_scalar_float(), expected.length, 1e-3);
        EXPECT_GT(pipe.get_property("Wave speed").get_scalar_float(), 1000.0f);
        // A recomputed pipe has more than one element, and its element count property must equal
        // the count the component reports.
        EXPECT_GT(pipe.get_num_elements(), 1);
        EXPECT_EQ(pipe.get_property("Pipe element count").get_scalar_float(),
                  static_cast<float>(pipe.get_num_elements()));
    }
    // The calculated columns of an entered profile.
    torvo_table& profile = phys("P Main 3").get_property("Profile").get_table();
    EXPECT_EQ(profile.get_float_column("Height"), (std::vector<float>{28, 25, 22, 20}));
    // The last calculated S-distance of the profile equals the pipe's derived length.
    EXPECT_NEAR(profile.get_float_column("S-distance").back(), 1000.0415f, 1e-3);
    // Opening and recomputing must not mark the model as changed.
    EXPECT_FALSE(m.is_modified());
}

// Components of one sort are read as copies of it: each dependent property
// points at the property of its own component, never into another one.
TEST_F(sample_case, dependent_properties_point_into_their_own_component) {
    // Distinct addresses: if two components of one sort shared a target, the set would shrink
    // below the expected count.
    std::set<const torvo_property*> targets;
    for (auto& [key, c] : inner::phys_comps(m)) {
        for (const auto& [description, property] : c) {
            SCOPED_TRACE(c.get_complete_name_spec() + " " + description);
            const std::string dependency = property.get_list_dependency();
            // An empty dependency and "NoDependency" both mean none, and the pointer must then be
            // null.
            if (dependency.empty() || dependency == "NoDependency") {
                EXPECT_EQ(property.get_related_property_pointer(), nullptr);
                continue;
            }
            // Compared by address, so a pointer into another component's property of the same name
            // fails.
            EXPECT_EQ(property.get_related_property_pointer(), &c.get_property(dependency));
            targets.insert(property.get_related_property_pointer());
        }
    }
    // The sample's components depend on 15 properties of their own.
    EXPECT_EQ(targets.size(), 15u);
}

TEST_F(sample_case, reloads_without_growing) {
    // Reloading into the same model must replace, not append: each count below matches the first
    // load.
    m.reload_input();
    EXPECT_EQ(inner::phys_comps(m).size(), 11u);
    EXPECT_EQ(inner::text_boxes(m).size(), 3u);
    EXPECT_EQ(control("SEN Valve pressure").is_node_connected(1), true);
    const auto listed = node("N Valve out").get_connected_components();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), &control("SEN Valve pressure")), 1);
    EXPECT_EQ(inner::sig_lines(m).size(), 3u);
    EXPECT_EQ(inner::sig_lines(m).begin()->second.get_all_line_info().size(), 1u);
}

TEST(generated_case, opens_whole_with_its_control_side) {
    scratch_dir dir;
    case_builder b(dir.path("generated.tvi"));
    const generated_network made = b.add_generated_network(120);
    // Stored before finish, which writes the case and returns its path.
    b.store_key_counter();
    torvo_model m(b.finish(), bin, false);

    EXPECT_EQ(made.valves, 2);
    // The 120 pipes, the 2 valves and two other components.
    EXPECT_EQ(inner::phys_comps(m).size(), 120u + 2u + 2u);
    EXPECT_EQ(static_cast<int>(inner::nodes(m).size()), made.nodes);
    // 123 nodes: one more than the 122 pipes and valves that form the chain.
    EXPECT_EQ(made.nodes, 120 + 2 + 1);
    EXPECT_EQ(inner::ctrl_comps(m).size(), 4u);
    EXPECT_EQ(inner::sig_lines(m).size(), 4u);
    EXPECT_EQ(inner::diagram_lines(m).size(), 4u);
    EXPECT_FALSE(inner::sig_lines_dropped(m));

    // The chain is whole: every node joins two components, a node behind a
    // valve its sensor too.
    int measured = 0;
    for (auto& [key, node] : inner::nodes(m)) {
        const std::size_t joined = node.get_connected_components().size();
        // Only the nodes that also carry a sensor join three items; the expected count of 2
        // matches the two valves.
        measured += joined == 3 ? 1 : 0;
        EXPECT_TRUE(joined == 2 || joined == 3) << key;
    }
    EXPECT_EQ(measured, 2);
    torvo_component& last = *inner::phys_comp_names(m).at("P P120");
    EXPECT_FALSE(last.has_hcs_error()) << last.get_hcs_error();
    // 120 % 7 is 1, so the last pipe's length is 110.
    EXPECT_EQ(last.get_property("Length").get_scalar_float(), 100.0f + 10.0f * (120 % 7));
    EXPECT_GT(last.get_num_elements(), 1);
    torvo_component& valve = *inner::phys_comp_names(m).at("V V2");
    // The generated valve takes one signal line at point 3, as the sample's control valve does.
    EXPECT_EQ(valve.get_connected_sigline(3, true).size(), 1u);
}

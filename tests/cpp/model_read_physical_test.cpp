// Physical components read from a case: the list, their input, their nodes,
// their tables and the pipes recomputed at opening.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_item_cells.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;
using testing::HasSubstr;
using floats = std::vector<float>;

namespace {

// Gathers each component's key string into a set, so the tests compare connections without regard
// to order.
std::set<std::string> keys_of(const std::vector<torvo_component*>& components) {
    std::set<std::string> keys;
    for (const torvo_component* c : components) keys.insert(c->get_key_as_string());
    return keys;
}

// Gives the node only an Elevation input. Its name is prefixed by nothing here; add_node returns
// the key the tests use from then on.
node_spec node_at(const std::string& name, float elevation) {
    node_spec n;
    n.name = name;
    n.inputs.values = {{"Elevation", elevation}};
    return n;
}

// Supply reservoir - P1 - tee - P2 - supplier tank; the tee's third point
// feeds a profiled pipe to a second reservoir. Beside it: a disused pipe, a
// pipe the calculation refuses and a valve with its tables.
struct pipe_network {
    // Keys returned by add_node. n7 and n8 carry only the valve, and n9 is left unconnected so the
    // tests can check a node with no components.
    std::string n1, n2, n3, n4, n5, n6, n7, n8, n9;
    // Component keys, in the order they are added. The tests use them to look components up in the
    // opened model.
    std::string res1, p1, tee, p2, tank, p3, res2, idle, broken, valve;

    // Nodes are added first because every component spec below lists node keys that must already
    // exist. store_key_counter is called only after the last item is added.
    explicit pipe_network(case_builder& b) {
        n1 = b.add_node(node_at("N1", 10.0f));
        n2 = b.add_node(node_at("N2", 5.0f));
        n3 = b.add_node(node_at("N3", 4.0f));
        n4 = b.add_node(node_at("N4", 0.0f));
        n5 = b.add_node(node_at("N5", 0.0f));
        n6 = b.add_node(node_at("N6", 40.0f));
        n7 = b.add_node(node_at("N7", 0.0f));
        n8 = b.add_node(node_at("N8", 0.0f));
        n9 = b.add_node(node_at("N9", 0.0f));
        // The reservoir level of 12 is read back by the common-input check in the first test.
        res1 = b.add_component({"SUPPLY1", "Source", {n1}, {{{"Reservoir level", 12.0f}}}});
        p1 = b.add_pipe("P1", n1, n2, 1000.0f, 0.5f);
        // The order n2, n3, n5 is the order of the connection points. The test expects
        // get_connected_node(1..3) to return them in exactly that order.
        tee = b.add_component({"TEE1", "Split", {n2, n3, n5}, {{{"Branch angle", 90.0f}}}});
        p2 = b.add_pipe("P2", n3, n4, 250.0f, 0.3f);
        tank = b.add_component({"TANK1", "Sink", {n4}, {{{"Tank area", 3.0f}, {"Bottom level", -1.0f}}}});
        // In "l-h" geometry the pipe takes its shape from the Profile table rather than from a
        // Length input. Its wave speed is specified as 1000, so its element count depends only on
        // the profile length and the time step.
        physical_spec profiled{"PIPE1", "P3", {n5, n6}};
        profiled.inputs.choices = {{"Geometry input", "l-h"}, {"Cross section", "Circular"},
                                   {"Wave speed mode", "Specified"}};
        profiled.inputs.values = {{"Specified wave speed", 1000.0f}, {"Inner diameter", 0.2f}, {"Roughness", 0.0f},
                                  {"Initial discharge", 0.25f}};
        // The segments are (30 across, 40 up) and (40 across, 0 up), with lengths 50 and 40. The
        // model is expected to derive S-distance {0, 50, 90} and a Length of 90 from them.
        profiled.inputs.tables = {{"Profile", {{"X-distance", {0, 30, 70}}, {"Height", {0, 40, 40}}}}};
        p3 = b.add_component(profiled);
        // Uses the same class as res1 under another name, which gives a second reservoir at the
        // far end of P3.
        res2 = b.add_component({"SUPPLY1", "Far end", {n6}});
        // A disused pipe with 3 stored elements. Its element count must stay 3, because it is not
        // calculated at opening.
        physical_spec unused = pipe("P4", 3);
        unused.disused = true;
        idle = b.add_component(unused);
        // A Length of 0 makes the calculation refuse this pipe. The stored count of 7 is what it
        // must keep.
        physical_spec refused = pipe("P5", 7);
        refused.inputs.values["Length"] = 0.0f;
        broken = b.add_component(refused);
        // The valve is joined only to n7 and n8, so it never touches the pipes and cannot change
        // their calculation.
        physical_spec v{"VALVE1", "V1", {n7, n8}};
        v.inputs.values = {{"Valve diameter", 0.2f}, {"Valve opening", 0.5f}};
        v.inputs.tables = {{"Valve characteristic", {{"Opening", {0, 0.5f, 1}}, {"Loss coefficient", {90, 8, 0.2f}}}}};
        // The two action rows come back as the action table's float data, {0, 10, 20} and {1, 0.5,
        // 0}, in this order.
        v.action_first = {0, 10, 20};
        v.action_second = {1, 0.5f, 0};
        v.use_action_table = true;
        valve = b.add_component(v);
        b.store_key_counter();
    }

    // A pipe in length mode, connected to nothing, with N_elements stored.
    static physical_spec pipe(const std::string& name, int elements) {
        // The pipe has no connection points, so it can be added to any case without a node.
        physical_spec p{"PIPE1", name};
        p.inputs.choices = {{"Geometry input", "Length"}, {"Cross section", "Circular"},
                            {"Wave speed mode", "Calculated"}};
        // Wall thickness 0.01 and Young modulus 2e11 are the constants expected_pipe hard-codes.
        // Changing them here makes its wave speed wrong for every length-mode pipe.
        p.inputs.values = {{"Length", 100.0f}, {"Inner diameter", 0.5f}, {"Wall thickness", 0.01f},
                           {"Young modulus", 2.0e11f}, {"Roughness", 1.0e-4f}};
        // The element count stored in the case. The model is expected to keep it only for pipes it
        // does not or cannot calculate.
        p.elements = elements;
        return p;
    }
};

class model_read_physical : public testing::Test {
protected:
    // finish writes the case file, and the model is then opened from that path with the test bin
    // directory.
    std::unique_ptr<torvo_model> open(case_builder& b) {
        return std::make_unique<torvo_model>(b.finish(), TORVO_TEST_BIN_DIR, false);
    }
    // at() throws std::out_of_range for an unknown key, so a missing component fails the test
    // instead of adding an entry.
    torvo_component& comp(torvo_model& m, const std::string& key) { return inner::phys_comps(m).at(key); }
    float value(torvo_model& m, const std::string& key, const std::string& property) {
        return comp(m, key).get_property(property).get_scalar_float();
    }
    // A steel pipe of wall thickness 0.01 in length mode, as the calculation
    // library works it out: the wave speed and the element count.
    static std::pair<double, int> expected_pipe(torvo_model& m, float length, float diameter) {
        // Reads density (index 0), time step (3) and the bulk modulus named k (7) from the model's
        // globals, so the expectation follows whatever the case stores.
        const floats g = m.get_globvar_hcs();
        const double rho = g[0], dt = g[3], k = g[7];
        // Wave speed of a thin-walled elastic pipe: sqrt(k/rho) reduced by 1 + k·D/(E·e). D is the
        // inner diameter, E is 2e11 and e is the wall thickness. It is computed in double, with
        // 0.01f widened as the float input is.
        const double c = std::sqrt((k / rho) / (1.0 + (k * double(diameter)) / (2.0e11 * double(0.01f))));
        // Elements are floor(L / (c·dt)), and never fewer than 1. For example, c = 1250 and dt =
        // 0.01 give floor(1000 / 12.5) = 80 elements for a 1000 m pipe, while 10 m gives
        // floor(0.8) = 0, which is raised to 1.
        return {c, static_cast<int>(std::max(1.0, std::floor(double(length) / (c * dt))))};
    }

    // Every case file of a test is written into this directory.
    scratch_dir dir;
};

}  // namespace

TEST_F(model_read_physical, a_pipe_network_reads_back_whole) {
    case_builder b(dir.path("network.tvi"));
    pipe_network net(b);
    const physical_cells valve_cells = b.cells_of(net.valve);
    auto m = open(b);

    // Ten components: two reservoirs, three live pipes, the tee, the tank, the disused pipe, the
    // refused pipe and the valve.
    EXPECT_EQ(inner::phys_comps(*m).size(), 10u);
    EXPECT_EQ(inner::nodes(*m).size(), 9u);
    // Every stored link, from both ends.
    const std::vector<std::pair<std::string, std::vector<std::string>>> links{
        {net.res1, {net.n1}},         {net.p1, {net.n1, net.n2}},         {net.tee, {net.n2, net.n3, net.n5}},
        {net.p2, {net.n3, net.n4}},   {net.tank, {net.n4}},               {net.p3, {net.n5, net.n6}},
        {net.res2, {net.n6}},         {net.valve, {net.n7, net.n8}}};
    for (const auto& [key, node_keys] : links) {
        torvo_component& c = comp(*m, key);
        for (std::size_t p = 0; p < node_keys.size(); ++p)
            EXPECT_EQ(c.get_connected_node(static_cast<int>(p) + 1).get_key_as_string(), node_keys[p]) << key;
        EXPECT_EQ(c.get_connected_nodes().size(), node_keys.size()) << key;
    }
    // The node side of the links, including n9, which must list no component at all.
    const std::vector<std::pair<std::string, std::set<std::string>>> joined{
        {net.n1, {net.res1, net.p1}}, {net.n2, {net.p1, net.tee}}, {net.n5, {net.tee, net.p3}},
        {net.n6, {net.p3, net.res2}}, {net.n9, {}}};
    for (const auto& [key, components] : joined)
        EXPECT_EQ(keys_of(inner::nodes(*m).at(key).get_connected_components()), components) << key;

    // Inputs from the common and the operational set.
    EXPECT_EQ(value(*m, net.res1, "Reservoir level"), 12.0f);
    // Branch angle belongs to the tee's operational set, while reservoir level and initial
    // discharge are stored values of other sets. All are read back through the same property
    // lookup.
    EXPECT_EQ(value(*m, net.tee, "Branch angle"), 90.0f);
    EXPECT_EQ(value(*m, net.p3, "Initial discharge"), 0.25f);
    EXPECT_EQ(comp(*m, net.p3).get_property("Geometry input").get_selected_item(), "l-h");
    EXPECT_EQ(value(*m, net.valve, "Valve opening"), 0.5f);
    // Properties the builder never stored read back with get_spec_status false.
    EXPECT_FALSE(comp(*m, net.tee).get_property("Loss coefficient").get_spec_status());
    EXPECT_FALSE(comp(*m, net.p1).get_property("Initial discharge").get_spec_status());

    // Tables, the action table under its own key.
    torvo_component& valve = comp(*m, net.valve);
    // The characteristic table is read column by column, under the names the builder stored.
    torvo_table& characteristic = valve.get_property("Valve characteristic").get_table();
    EXPECT_EQ(characteristic.get_float_column("Opening"), (floats{0, 0.5f, 1}));
    EXPECT_EQ(characteristic.get_float_column("Loss coefficient"), (floats{90, 8, 0.2f}));
    torvo_table& action = valve.get_property("Action table").get_table();
    EXPECT_EQ(action.get_float_data(), (std::vector<floats>{{0, 10, 20}, {1, 0.5f, 0}}));
    // All columns of the action table are expected to share one key, the one of its first
    // description.
    const std::string action_key = action.get_key(action.get_descriptions().front());
    for (const std::string& d : action.get_descriptions()) EXPECT_EQ(action.get_key(d), action_key);
    EXPECT_TRUE(valve.is_action_table_used());
    EXPECT_FALSE(comp(*m, net.p1).has_action_table());

    // Cells: the valve's own cell gives its indexes.
    EXPECT_EQ(valve.get_group_index(), valve_cells.own - 1);
    EXPECT_EQ(valve.get_comp_num(), valve_cells.own);
    EXPECT_EQ(valve.get_oper_index(), valve_cells.oper);
    EXPECT_EQ(valve.get_com_index(), valve_cells.common);
    EXPECT_EQ(valve.get_property("Valve diameter").get_group_index(), valve_cells.own);
    EXPECT_FALSE(valve.is_new());
    // The name index is keyed by "V V1", and it must point at the same object as the key map.
    EXPECT_EQ(inner::phys_comp_names(*m).at("V V1"), &valve);
    // A component that has only been read is neither new nor modified.
    EXPECT_FALSE(valve.is_modified());
}

TEST_F(model_read_physical, pipes_are_recomputed_at_opening) {
    case_builder b(dir.path("pipes.tvi"));
    pipe_network net(b);
    auto m = open(b);
    const double dt = m->get_globvar_hcs()[3];

    // Length mode: wave speed of a thin-walled steel pipe, elements from it.
    for (const auto& [key, length, diameter] : {std::tuple{net.p1, 1000.0f, 0.5f}, std::tuple{net.p2, 250.0f, 0.3f}}) {
        // SCOPED_TRACE tags every failure with the pipe's key, so a failure shows which of the two
        // pipes it came from.
        SCOPED_TRACE(key);
        torvo_component& pipe = comp(*m, key);
        const auto [c, elements] = expected_pipe(*m, length, diameter);
        // More than one element shows the count comes from the calculation, not from the floor of
        // 1.
        EXPECT_GT(elements, 1);
        // FLOAT_EQ allows for the model storing, as a float, the speed computed here in double.
        EXPECT_FLOAT_EQ(value(*m, key, "Wave speed"), static_cast<float>(c));
        EXPECT_EQ(value(*m, key, "Pipe element count"), static_cast<float>(elements));
        EXPECT_EQ(pipe.get_num_elements(), elements);
        EXPECT_EQ(value(*m, key, "Length"), length);
        EXPECT_FALSE(pipe.has_hcs_error());
    }

    // A profile entered as distance and height: the length and the other
    // columns come from the calculation.
    torvo_table& profile = comp(*m, net.p3).get_property("Profile").get_table();
    // The profile in the file gives X-distance and absolute height. The other columns are filled
    // in by the calculation when the case opens.
    EXPECT_EQ(profile.get_float_column("X-distance"), (floats{0, 30, 70}));
    EXPECT_EQ(profile.get_float_column("S-distance"), (floats{0, 50, 90}));
    EXPECT_EQ(profile.get_float_column("Z-abs"), (floats{0, 40, 40}));
    // X-diff is the step between successive X-distances: 30 - 0 and 70 - 30.
    EXPECT_EQ(profile.get_float_column("X-diff"), (floats{0, 30, 40}));
    EXPECT_EQ(value(*m, net.p3, "Length"), 90.0f);
    // With the specified wave speed of 1000, the count is floor(90 / (1000·dt)).
    EXPECT_EQ(comp(*m, net.p3).get_num_elements(), static_cast<int>(std::floor(90.0 / (1000.0 * dt))));

    // A disused pipe is not calculated; a refused one keeps the library's text
    // and what it had, and takes its element count from the file.
    torvo_component& idle = comp(*m, net.idle);
    // The disused pipe keeps its stored 3 elements, while its Pipe element count property stays 0.
    EXPECT_EQ(idle.get_num_elements(), 3);
    EXPECT_EQ(value(*m, net.idle, "Pipe element count"), 0.0f);
    EXPECT_FALSE(idle.has_hcs_error());
    torvo_component& broken = comp(*m, net.broken);
    // The refusal text names the input it refused, and is kept on the component.
    EXPECT_THAT(broken.get_hcs_error(), HasSubstr("Length"));
    EXPECT_EQ(broken.get_num_elements(), 7);
    EXPECT_EQ(value(*m, net.broken, "Wave speed"), 0.0f);
    EXPECT_EQ(value(*m, net.broken, "Length"), 0.0f);
    // A refusal at opening does not mark the component modified.
    EXPECT_FALSE(broken.is_modified());
}

// Enough pipes that several threads share their calculation as the case is
// read: each takes what its own inputs give, and each refused one keeps its
// own text and the element count of its cell.
TEST_F(model_read_physical, many_pipes_each_take_what_their_own_inputs_give) {
    // Per pipe, the expected values and the name of the input whose refusal is expected, or null
    // when it should be calculated.
    case_builder b(dir.path("many.tvi"));
    struct expected {
        std::string key;
        float length, diameter;
        const char* refused;
        int stored = 0;
    };
    std::vector<expected> pipes;
    // Stored counts cycle through 3..7. Pipe i has length 100 + 7i, so the last one is 8493 long,
    // and diameter 0.2 + 0.05·(i mod 9).
    for (int i = 0; i < 1200; ++i) {
        const int stored = 3 + i % 5;
        physical_spec p = pipe_network::pipe(fmt::format("P{}", i), stored);
        // Short pipes are i = 50, 151, ... and narrow ones are i = 20, 123, .... The first index
        // matching both is 1565, so below 1200 each refused pipe has exactly one cause.
        const bool short_one = i % 101 == 50, narrow_one = i % 103 == 20;
        const float length = short_one ? 0.0f : 100.0f + 7.0f * static_cast<float>(i);
        const float diameter = narrow_one ? 0.0f : 0.2f + 0.05f * static_cast<float>(i % 9);
        p.inputs.values["Length"] = length;
        p.inputs.values["Inner diameter"] = diameter;
        const char* refused = short_one ? "Length" : narrow_one ? "Inner diameter" : nullptr;
        pipes.push_back({b.add_component(p), length, diameter, refused, stored});
    }
    auto m = open(b);
    for (const expected& e : pipes) {
        SCOPED_TRACE(e.key);
        torvo_component& pipe = comp(*m, e.key);
        // A refused pipe must report its own input, not the cause of a neighbour calculated at the
        // same time, and keep its own stored count.
        if (e.refused) {
            EXPECT_THAT(pipe.get_hcs_error(), HasSubstr(e.refused));
            EXPECT_EQ(pipe.get_num_elements(), e.stored);
            continue;
        }
        // Each calculated pipe is checked against the formula for its own length and diameter.
        const auto [c, elements] = expected_pipe(*m, e.length, e.diameter);
        EXPECT_FALSE(pipe.has_hcs_error());
        EXPECT_FLOAT_EQ(value(*m, e.key, "Wave speed"), static_cast<float>(c));
        EXPECT_EQ(pipe.get_num_elements(), elements);
    }
}

TEST_F(model_read_physical, lists_skip_free_cells_and_keep_what_the_cells_say) {
    case_builder b(dir.path("list.tvi"));
    // A stray operational set before the others: every component's own cell
    // number then misses its operational cell, which is found by its key.
    b.append_cell("H_OPE_SPEC_VAL", {{"Spec_oper_key", std::vector<std::string>{"O0000999"}},
                                     {"Spec_comm_key", std::vector<std::string>{"C0000999"}}});
    // The component is added before being freed, so its own cell stays in the list as a free one
    // that the reader must pass over.
    const std::string gone = b.add_component({"TEE1", "Gone"});
    physical_spec tee{"TEE1", "Kept", {}, {{{"Loss coefficient", 0.4f}}}};
    // Keywords are split at blanks, with a quoted phrase kept whole: "north line" is read as one
    // keyword.
    tee.keywords = "main \"north line\" old";
    tee.x = 3.5f;
    tee.y = -2.0f;
    tee.extra = {{"Comment", std::vector<std::string>{"checked 2021"}},
                 {"User_name", std::vector<std::string>{"anna"}},
                 {"Date_time_modify", std::vector<std::string>{"01-JAN-2021 10:00"}},
                 {"Model_name", std::vector<std::string>{"T-12"}},
                 {"Reference_id", std::vector<std::string>{"ref 7"}},
                 {"Material_name", std::vector<std::string>{"steel"}},
                 {"Sort_sequence", std::vector<int>{42}},
                 {"Rotate_angle", std::vector<float>{1.5f}},
                 {"Flip_horizontal", std::vector<int>{1}}};
    const std::string kept = b.add_component(tee);
    // A second component with the same class and name. Both must be read, but the name index keeps
    // only the first.
    physical_spec twin{"TEE1", "Kept"};
    const std::string second = b.add_component(twin);
    physical_spec pipe = pipe_network::pipe("P1", 2);
    pipe.extra = {{"Material_name", std::vector<std::string>{"cast iron"}}};
    const std::string p1 = b.add_component(pipe);
    // After the free, the list holds kept, its twin and P1, which is why the expected size is 3.
    b.free_item(gone);
    auto m = open(b);

    EXPECT_EQ(inner::phys_comps(*m).count(gone), 0u);
    EXPECT_EQ(inner::phys_comps(*m).size(), 3u);
    torvo_component& c = comp(*m, kept);
    // Kept is in own cell 2, after the freed one, so its group index is 1. Its operational set is
    // in cell 3, after the stray set and the freed component's set. Its common set is in cell 2.
    EXPECT_EQ(c.get_group_index(), 1);
    EXPECT_EQ(c.get_comp_num(), 2);
    EXPECT_EQ(c.get_oper_index(), 3);
    EXPECT_EQ(c.get_com_index(), 2);
    EXPECT_EQ(value(*m, kept, "Loss coefficient"), 0.4f);
    // The quotes are removed and the blanks inside them kept.
    EXPECT_EQ(c.get_keywords(), (std::vector<std::string>{"main", "north line", "old"}));
    EXPECT_EQ(c.get_position(), (floats{3.5f, -2.0f}));
    EXPECT_EQ(c.get_comment(), "checked 2021");
    EXPECT_EQ(c.get_user_name(), "anna");
    EXPECT_EQ(c.get_date_mod(), "01-JAN-2021 10:00");
    EXPECT_EQ(c.get_model_name(), "T-12");
    EXPECT_EQ(c.get_ref_id(), "ref 7");
    EXPECT_EQ(c.get_material_name(), "");  // only pipes take one
    EXPECT_EQ(comp(*m, p1).get_material_name(), "cast iron");
    EXPECT_EQ(c.get_sequence_number(), 42);
    EXPECT_FLOAT_EQ(c.get_angle_rad(), 1.5f);
    EXPECT_TRUE(c.get_is_flipped());
    EXPECT_EQ(c.get_class_name(), "TEE1");
    // Two components of one name: both are read, the name index keeps the first.
    EXPECT_EQ(inner::phys_comp_names(*m).at("TEE Kept"), &c);
    // The twin is read under its own key with the same name.
    EXPECT_EQ(comp(*m, second).get_name(), "Kept");
}

TEST_F(model_read_physical, corrupt_references_refuse_the_case) {
    struct corrupt_case {
        const char* what;
        std::function<void(case_builder&, const std::string&)> spoil;
        std::vector<std::string> message;
    };
    const std::vector<corrupt_case> cases{
        {"operational key names no cell",
         [](case_builder& b, const std::string& key) {
             // The pipe's own cell now points to an operational key that no cell has. The message
             // must name the component, the key and the set searched.
             b.write_cell("H_COMPONENTS", b.cells_of(key).own,
                          {{"Spec_oper_key", std::vector<std::string>{"O0000777"}}});
         },
         {"P Pipe", "O0000777", "H_OPE_SPEC_VAL"}},
        {"common key names no cell",
         [](case_builder& b, const std::string& key) {
             b.write_cell("H_OPE_SPEC_VAL", b.cells_of(key).oper,
                          {{"Spec_comm_key", std::vector<std::string>{"C0000777"}}});
         },
         {"P Pipe", "C0000777", "H_COM_SPEC_VAL"}},
        {"node key names no node",
         [](case_builder& b, const std::string& key) {
             // The first connection point names a node key that no node has.
             b.write_cell("H_COMPONENTS", b.cells_of(key).own,
                          {{"H_node_keys", std::vector<std::string>{"N0000777", "Unrefrnc", "Unrefrnc", "Unrefrnc"}}});
         },
         {"P Pipe", "N0000777"}},
        {"node at a point the sort does not have",
         [](case_builder& b, const std::string& key) {
             const std::string node = b.add_node(node_at("N", 0.0f));
             // The node is valid, but it is placed at point 3, which a pipe does not have.
             b.write_cell("H_COMPONENTS", b.cells_of(key).own,
                          {{"H_node_keys", std::vector<std::string>{"Unrefrnc", "Unrefrnc", node, "Unrefrnc"}}});
         },
         {"P Pipe", "connection point 3"}},
        {"malformed key",
         [](case_builder& b, const std::string& key) {
             // The key does not match the expected key form, so the error can only name the cell
             // it came from.
             b.write_cell("H_COMPONENTS", b.cells_of(key).own, {{"H_comp_key", std::vector<std::string>{"H12x"}}});
         },
         {"H_COMPONENTS cell 1", "H12x"}},
        {"one key in two cells",
         [](case_builder& b, const std::string& key) {
             const std::string other = b.add_component({"TEE1", "T"});
             // A second component's cell is given the pipe's key, so the same key appears in cells
             // 1 and 2.
             b.write_cell("H_COMPONENTS", b.cells_of(other).own, {{"H_comp_key", std::vector<std::string>{key}}});
         },
         {"cells 1 and 2", "H0000001"}},
        {"control class as a sort",
         [](case_builder& b, const std::string& key) {
             b.write_cell("H_COMPONENTS", b.cells_of(key).own,
                          {{"Class_sort_key", std::vector<std::string>{"PIDCTRL"}}});
         },
         {"PIDCTRL"}},
    };
    for (const corrupt_case& c : cases) {
        SCOPED_TRACE(c.what);
        case_builder b(dir.path("corrupt.tvi"));
        const std::string key = b.add_component(pipe_network::pipe("Pipe", 1));
        // The expected messages name H0000001, which holds only while the pipe is the first item
        // of each fresh case.
        ASSERT_EQ(key, "H0000001");
        c.spoil(b, key);
        // Opening is expected to throw. Each listed part must occur in the message, in any order.
        const std::string message = thrown_message<std::runtime_error>([&] { open(b); });
        for (const std::string& part : c.message) EXPECT_THAT(message, HasSubstr(part));
    }
}

// A stored value the property refuses makes the case unreadable; the
// refusal names the component it belongs to.
TEST_F(model_read_physical, a_value_below_its_minimum_names_its_component) {
    // Inner diameter has a minimum that -0.2 falls below, and it is checked as the value is read.
    case_builder b(dir.path("negative.tvi"));
    physical_spec p = pipe_network::pipe("Pipe", 1);
    p.inputs.values["Inner diameter"] = -0.2f;
    b.add_component(p);
    // The whole message is compared, so both the component name prefix and the property's wording
    // are fixed.
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { open(b); }), "P Pipe: Inner diameter value below minimum value");
}

TEST_F(model_read_physical, the_species_count_is_bounded) {
    // Twenty tanks open and twenty-one are refused. Only the first tank lists species, so the
    // count the model reports is expected to follow the number of tanks, not the rows of that
    // table.
    for (const int tanks : {20, 21}) {
        case_builder b(dir.path("species.tvi"));
        physical_spec first{"TNK1_MS2", "T"};
        first.inputs.text_columns = {{"Species", {{"Species name", {"salt", "fine sand"}}}}};
        first.inputs.tables = {{"Initial concentration", {{"Concentration", {0.1f, 0.2f}}}}};
        const std::string key = b.add_component(first);
        // The remaining tanks carry no tables and differ only by name.
        for (int i = 1; i < tanks; ++i) b.add_component({"TNK1_MS2", "T" + std::to_string(i)});
        if (tanks == 20) {
            auto m = open(b);
            EXPECT_EQ(m->get_number_of_species(), 20);
            torvo_component& tank = comp(*m, key);
            EXPECT_EQ(tank.get_property("Species").get_table().get_string_column("Species name"),
                      (std::vector<std::string>{"salt", "fine sand"}));
            EXPECT_EQ(tank.get_property("Initial concentration").get_table().get_float_column("Concentration"),
                      (floats{0.1f, 0.2f}));
        } else {
            EXPECT_EQ(thrown_message<std::runtime_error>([&] { open(b); }),
                      "Number of different species is greater than the maximum which is 20");
        }
    }
}

TEST_F(model_read_physical, reload_input_brings_back_what_the_file_holds) {
    case_builder b(dir.path("reload.tvi"));
    pipe_network net(b);
    auto m = open(b);
    torvo_component& p1 = comp(*m, net.p1);
    torvo_node& n1 = inner::nodes(*m).at(net.n1);
    torvo_node& n9 = inner::nodes(*m).at(net.n9);
    // The count taken at opening, which a reload must give back unchanged.
    const int elements = p1.get_num_elements();
    p1.get_property("Length").set_scalar(5.0f);
    p1.set_comment("changed");
    // The reconnection moves P1's point 1 from n1 to n9. The reload must move it back and empty n9
    // again.
    m->connect(p1, 1, n9);
    ASSERT_EQ(&p1.get_connected_node(1), &n9);

    // The second round repeats the edits after pointing the group indexes of P1 and n1 at other
    // items' cells. The reload then has to find them by key instead.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // Items whose group index names another cell are found by key.
            p1.get_property("Length").set_scalar(5.0f);
            p1.set_comment("changed");
            p1.set_group_index(comp(*m, net.res1).get_group_index());
            n1.set_group_index(n9.get_group_index());
        }
        // reload_input reads every item back from the file, undoing the length, the comment and
        // the connection. It leaves nothing marked modified.
        m->reload_input();
        EXPECT_EQ(&p1.get_connected_node(1), &n1);
        EXPECT_EQ(keys_of(n1.get_connected_components()), (std::set<std::string>{net.res1, net.p1}));
        EXPECT_TRUE(n9.get_connected_components().empty());
        EXPECT_EQ(value(*m, net.p1, "Length"), 1000.0f);
        EXPECT_EQ(n1.get_property("Elevation").get_scalar_float(), 10.0f);
        EXPECT_EQ(p1.get_comment(), "");
        EXPECT_EQ(p1.get_num_elements(), elements);
        EXPECT_FALSE(p1.is_modified());
        EXPECT_FALSE(n9.is_modified());
    }

    // A component that has no cell in the file cannot be read again.
    inner::add_component(*m, "TEE1", 500, "Added");
    // The component added in memory under number 500 has no cell in the file. Reloading throws
    // invalid_argument naming it with key H0000500.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m->reload_input(); }),
              "Component doesn't exist in case: TEE Added - H0000500");
}

TEST_F(model_read_physical, re_calculate_hcs_takes_what_changed) {
    case_builder b(dir.path("recalc.tvi"));
    pipe_network net(b);
    auto m = open(b);
    auto elements = [&](const std::string& key) { return comp(*m, key).get_num_elements(); };

    // Nothing changed: nothing is recomputed.
    comp(*m, net.p1).get_property("Pipe element count").set_scalar(1.0f);
    // reset_modified hides the edit, so re_calculate_hcs sees nothing changed and the value of 1
    // survives.
    comp(*m, net.p1).reset_modified();
    m->re_calculate_hcs();
    EXPECT_EQ(value(*m, net.p1, "Pipe element count"), 1.0f);

    // A changed pipe is recomputed, the others are left alone.
    comp(*m, net.p1).get_property("Length").set_scalar(2000.0f);
    // P2 is given the same hidden edit, so that its count staying 1 shows it was left out.
    comp(*m, net.p2).get_property("Pipe element count").set_scalar(1.0f);
    comp(*m, net.p2).reset_modified();
    m->re_calculate_hcs();
    EXPECT_EQ(elements(net.p1), expected_pipe(*m, 2000.0f, 0.5f).second);
    EXPECT_EQ(value(*m, net.p2, "Pipe element count"), 1.0f);

    // A changed global variable takes every component in use.
    m->get_property("Time step").set_scalar(0.02f);
    // A new time step changes every pipe's element count. Components in use are recomputed, while
    // the disused one stays at 0.
    m->re_calculate_hcs();
    EXPECT_EQ(elements(net.p2), expected_pipe(*m, 250.0f, 0.3f).second);
    EXPECT_EQ(value(*m, net.idle, "Pipe element count"), 0.0f);

    // A later successful calculation clears the stored error text.
    comp(*m, net.broken).get_property("Length").set_scalar(100.0f);
    // A Length of 100 lets the broken pipe be calculated, and that clears the error text kept
    // since opening.
    m->re_calculate_hcs();
    EXPECT_FALSE(comp(*m, net.broken).has_hcs_error());
}

TEST_F(model_read_physical, keys_count_on_from_the_stored_counter) {
    // Text boxes read from the case take the next keys of the counter.
    for (const int counter : {9999999, INT_MAX}) {
        // A text box is stored so that reading it needs a new key from the counter.
        case_builder b(dir.path("keys.tvi"));
        b.add_text_box({"note"});
        b.set_int("CASE_INFORMATION", "Next_seq_nr", counter);
        // With the counter at INT_MAX no further key can be made, so opening fails with that
        // message.
        if (counter == INT_MAX) {
            EXPECT_EQ(thrown_message<std::runtime_error>([&] { open(b); }),
                      "No more keys: the key counter is at its end");
            continue;
        }
        auto m = open(b);
        // With 9999999 stored, the text box gets key D10000000 and the counter reads 10000000
        // after opening.
        EXPECT_EQ(inner::text_boxes(*m).count("D10000000"), 1u);
        EXPECT_EQ(inner::next_seq_nr(*m), 10000000);
    }
}

// A fixed-width field of a case ends at its last byte that is neither a blank
// nor a NUL, whatever mix of the two pads it, at lengths about the eight bytes
// the reader passes over at a time.
TEST(item_cells, a_field_ends_at_its_last_byte_that_is_no_blank_nor_nul) {
    using std::string;
    // Holds the raw bytes of a field and the text expected from it.
    struct row {
        string field;
        string text;
    };
    // Strings with NULs inside are built with an explicit length, since a char pointer alone would
    // end them at the first NUL.
    const std::vector<row> rows{
        {"", ""},
        {string(16, ' '), ""},
        {string("\0 \0 \0 \0 \0 \0 \0 \0 ", 16), ""},
        {"H", "H"},
        {"abcdefgh", "abcdefgh"},
        {"abcdefgh" + string(8, ' '), "abcdefgh"},
        {"abcdefg" + string(9, '\0'), "abcdefg"},
        {"abcdefghi" + string(7, ' '), "abcdefghi"},
        {" x" + string(14, ' '), " x"},
        {string(8, ' ') + "0" + string(7, '\0'), string(8, ' ') + "0"},
        // Bytes that hold the blank's bit among others are text.
        {string(15, ' ') + "`", string(15, ' ') + "`"},
        {string(7, '\0') + "\xa0" + string(8, ' '), string(7, '\0') + "\xa0"},
        {"\x01" + string(15, ' '), "\x01"},
    };
    // The field is printed with its escapes on failure, so blanks and NULs can be told apart.
    for (const row& r : rows)
        EXPECT_EQ(torvo_item_cells::field_text(r.field.data(), r.field.size()), r.text)
            << testing::PrintToString(r.field);
}

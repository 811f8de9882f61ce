// Reshaping a network: routes by keyword.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model_snapshot.h"
#include "model_test_access.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_model.h"

namespace {

// The prefix is joined straight onto file names such as "sample.tvi", so its value has to end with
// a path separator. The same value is the second argument of every torvo_model built in this file.
const std::string bin = TORVO_TEST_BIN_DIR;

// Each test gets its own scratch directory and a model m on "structure.tvi" inside it, so nothing
// carries over between tests. Within one test, shapes built for earlier checks stay in m, which is
// why each route check uses a keyword of its own.
class model_structure : public ::testing::Test {
protected:
    scratch_dir dir;
    // dir is declared above m, and members are built in declaration order, so dir.path already
    // works here. Swapping the two declarations would build m from a scratch_dir that does not
    // exist yet.
    torvo_model m{dir.path("structure.tvi"), bin, false};

    // Places the component at 0, 0 and tags it with the keyword, "route" by default. An empty
    // keyword adds none, which is how the tee's branch and the retyping and merge setups stay out
    // of every keyword lookup.
    torvo_component& add(const std::string& type, const std::string& keyword = "route") {
        torvo_component& c = m.add_component(type, {0, 0});
        if (!keyword.empty()) c.add_keyword(keyword);
        return c;
    }
    // A free end of a component gets a node of its own.
    torvo_node& end_node(torvo_component& c, int point) {
        // Returns the new node so tests can check node identity after a retype, split or merge. A
        // walk or merge over a point without a node is refused with "No node connected to that
        // connection point", so free ends need this.
        torvo_node& n = m.add_node("Hydraulic node", {0, 0});
        m.connect(c, point, n);
        return n;
    }
    // Tests compare this list in order: after a split the original pipe comes first and the new
    // piece second.
    std::vector<torvo_component*> on(const torvo_node& n) { return n.get_connected_components(); }
    // Names turn a failing route comparison into readable output instead of pointer values.
    std::vector<std::string> names(const std::vector<torvo_component*>& list) {
        std::vector<std::string> out;
        for (const torvo_component* c : list) out.push_back(c->get_name());
        return out;
    }
    // A call expected to throw, and the exact what() text it has to throw.
    struct refusal {
        std::function<void()> call;
        std::string text;
    };
    // Each call is refused with its text and leaves the model as it was.
    void expect_refusals(const std::vector<refusal>& cases) {
        // A snapshot is taken before each case rather than once, so a case that did change the
        // model is reported alone and does not make every later case differ. A call that returns
        // leaves "(nothing thrown)", which then fails the text check. Only std::exception is
        // caught here.
        for (const refusal& c : cases) {
            const model_snapshot before = state_of(m);
            std::string text = "(nothing thrown)";
            try {
                c.call();
            } catch (const std::exception& e) {
                text = e.what();
            }
            EXPECT_EQ(text, c.text);
            // The expected text is streamed after the difference, so a failure names the case that
            // changed the model.
            EXPECT_EQ(snapshot_difference(before, state_of(m)), "") << c.text;
        }
    }
    // The refusal of a route with its text, the model and the directions untouched.
    template <class Exception>
    void expect_no_route(const std::string& keyword, const std::string& text) {
        const model_snapshot before = state_of(m);
        // Seeded with 7: a successful walk appends to the caller's vector, so a refused one must
        // neither append nor clear it.
        std::vector<int> directions{7};
        // The exception type is a template argument, so each check states whether it expects
        // std::invalid_argument (no component, no node) or std::runtime_error (no single chain).
        EXPECT_EQ(thrown_message<Exception>([&] { m.get_route(keyword, directions); }), text);
        EXPECT_EQ(directions, std::vector<int>{7});
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
    }
};

}  // namespace

// ---------------------------------------------------------------- routes

TEST_F(model_structure, a_route_runs_along_the_chain_with_its_directions) {
    // A supplier, then a pipe held at its point 2, a tee whose third branch
    // carries no keyword, and a pipe; the free pipe end starts the route.
    torvo_component& supply = add("Supply reservoir");
    torvo_component& p1 = add("Pipe");
    torvo_component& tee = add("Tee junction");
    torvo_component& p2 = add("Pipe");
    torvo_component& branch = add("Pipe", "");
    // Linking two components point to point puts a node between them. p1 meets the supplier at its
    // point 2 and the tee at its point 1, so the chain runs against p1's numbering toward the
    // supplier.
    m.connect(p1, 2, supply, 1);
    m.connect(p1, 1, tee, 1);
    m.connect(tee, 2, branch, 1);
    m.connect(tee, 3, p2, 1);
    // Both open pipe ends need nodes, or the walk stops at a point without one. The expected route
    // starts at p2's free end, and the untagged branch never appears in it.
    end_node(p2, 2);
    end_node(branch, 2);
    std::vector<int> directions;
    // Starts empty, so after the walk it holds exactly one direction per routed component.
    const auto route = m.get_route("route", directions);
    EXPECT_EQ(names(route), (std::vector<std::string>{p2.get_name(), tee.get_name(), p1.get_name(), supply.get_name()}));
    // p2 is walked from its point 2 to its point 1, against its numbering, and gets -1. p1 is
    // entered at point 1 from the tee and gets 1. The tee gets 0 and the supplier 1.
    EXPECT_EQ(directions, (std::vector<int>{-1, 0, 1, 1}));
}

TEST_F(model_structure, routes_of_one_pipe_two_suppliers_and_a_ring) {
    torvo_component& single = add("Pipe", "one");
    end_node(single, 1);
    end_node(single, 2);
    // Seeded with 5 to show that the walk appends after whatever the caller already holds.
    std::vector<int> directions{5};
    EXPECT_EQ(m.get_route("one", directions), std::vector<torvo_component*>{&single});
    EXPECT_EQ(directions, (std::vector<int>{5, 1}));  // appended, not cleared

    // A supplier at each end of one pipe: the route runs s1, pipe, s2. The pipe is entered at its
    // point 2 from s1, so its direction is -1.
    torvo_component& s1 = add("Supply reservoir", "two");
    torvo_component& pipe = add("Pipe", "two");
    torvo_component& s2 = add("Supplier tank", "two");
    m.connect(pipe, 2, s1, 1);
    m.connect(pipe, 1, s2, 1);
    // Cleared because get_route only appends, and the 5 and 1 from above would otherwise stay at
    // the front.
    directions.clear();
    EXPECT_EQ(m.get_route("two", directions), (std::vector<torvo_component*>{&s1, &pipe, &s2}));
    EXPECT_EQ(directions, (std::vector<int>{1, -1, 1}));

    // Three pipes, each point 2 joined to the next one's point 1, form a ring with no free end.
    // The expected route starts at r1 and follows every pipe's numbering, so each direction is 1.
    torvo_component& r1 = add("Pipe", "ring");
    torvo_component& r2 = add("Pipe", "ring");
    torvo_component& r3 = add("Pipe", "ring");
    m.connect(r1, 2, r2, 1);
    m.connect(r2, 2, r3, 1);
    m.connect(r3, 2, r1, 1);
    directions.clear();
    EXPECT_EQ(m.get_route("ring", directions), (std::vector<torvo_component*>{&r1, &r2, &r3}));
    EXPECT_EQ(directions, (std::vector<int>{1, 1, 1}));
}

TEST_F(model_structure, shapes_that_are_no_single_chain_are_refused_unchanged) {
    // No component carries "none". This refusal is std::invalid_argument, like the missing-node
    // one below, not a runtime_error.
    expect_no_route<std::invalid_argument>("none", "No components with keyword none");

    // Only point 1 gets a node, so the walk is refused at point 2.
    torvo_component& loose = add("Pipe", "loose");
    end_node(loose, 1);
    expect_no_route<std::invalid_argument>("loose", "No node connected to that connection point");

    // Three pipes at one node, each with a free far end.
    torvo_component& b1 = add("Pipe", "branch");
    // The hub is the node at b1's point 2. The other two branch pipes join it at their point 2, so
    // three pipes meet there.
    torvo_node& hub = end_node(b1, 2);
    for (int i = 0; i < 2; ++i) m.connect(add("Pipe", "branch"), 2, hub);
    // The lookup returns all three branch pipes, b1 included, and each gets its own node at point
    // 1, giving three free ends.
    for (torvo_component* c : m.get_components_with_keyword("branch")) end_node(*c, 1);
    expect_no_route<std::runtime_error>("branch", "No route possible with keyword branch");

    // Three pipes in parallel: two ends but no single-component node.
    torvo_component& q1 = add("Pipe", "parallel");
    // Nodes a and b each end up holding all three pipes, so no node holds a single component to
    // start a walk from.
    torvo_node& a = end_node(q1, 1);
    torvo_node& b = end_node(q1, 2);
    for (int i = 0; i < 2; ++i) {
        torvo_component& q = add("Pipe", "parallel");
        m.connect(q, 1, a);
        m.connect(q, 2, b);
    }
    expect_no_route<std::runtime_error>("parallel", "No route possible with keyword parallel");

    // A chain beside a separate ring counts two ends, but the walk never
    // reaches the ring.
    torvo_component& c1 = add("Pipe", "split");
    end_node(c1, 1);
    end_node(c1, 2);
    // r1 and r2 are joined at both of their points into a two-pipe ring with no free end. The free
    // ends of c1 make a start, but the walk from there ends at c1.
    torvo_component& r1 = add("Pipe", "split");
    torvo_component& r2 = add("Pipe", "split");
    m.connect(r1, 1, r2, 1);
    m.connect(r1, 2, r2, 2);
    // The longer text tells this shape apart from the branch and parallel ones, which fail for
    // lack of a single chain.
    expect_no_route<std::runtime_error>(
        "split", "No route possible with keyword split: the walk does not reach every component with the keyword");
}

// ---------------------------------------------------------------- retyping


TEST_F(model_structure, a_retyped_component_keeps_name_inputs_nodes_and_lines) {
    // Neither pipe has a keyword, so no route lookup touches this setup.
    torvo_component& pipe = add("Pipe", "");
    torvo_component& next = add("Pipe", "");
    // Linking two pipes returns the node between them, cast so that it can be compared with the
    // retyped component's point 2.
    torvo_node& joint = static_cast<torvo_node&>(m.connect(pipe, 2, next, 1));
    torvo_node& start = end_node(pipe, 1);
    torvo_component& sensor = add("Sensor", "");
    // A sensor at pipe point 2 is joined by a signal line, not a node. The line's key is kept to
    // find the same line on the retyped component.
    torvo_item& line = m.connect(pipe, 2, sensor, 1);
    const std::string line_key = line.get_key_as_string();
    // A diagram line at the joint whose from-key is the pipe's key. After the retype into a valve
    // it has to name the valve's key instead.
    auto& drawn = m.add_diagram_line(&joint, pipe.get_key_as_string(), next.get_key_as_string(), {0, 1}, {0, 1}, 1, 1);
    const std::string drawn_key = drawn.key;
    pipe.get_property("Length").set_scalar(42.0f);
    // Cleared so the modified flag later checked on the copy's Length comes from the retype, not
    // from the set_scalar just above.
    pipe.reset_modified();
    const std::string name = pipe.get_name();
    // The old key is kept to show that even a retype into the same type makes a new component: a
    // new key, with the old one last in the list of deleted physical components.
    const int old_key = pipe.get_key();

    // Into the same sort: the inputs pass, marked for the save.
    m.change_comp_type(pipe.get_complete_name_spec(), "Pipe");
    // Lookups are a type prefix plus the kept name: "P " here, then "V " and "RES " below.
    torvo_component& copy = m.get_component("P " + name);
    EXPECT_NE(copy.get_key(), old_key);
    EXPECT_EQ(copy.get_property("Length").get_scalar_float(), 42.0f);
    EXPECT_TRUE(copy.get_property("Length").is_modified());
    EXPECT_EQ(torvo_model_test_access::deleted_phys_comps(m).back(), old_key);

    // Pipe into valve, both with two points: the nodes, the sensor line at point 2 and the diagram
    // line's from-key all pass to the valve, and nothing is left under the "P " name.
    m.change_comp_type(copy.get_complete_name_spec(), "Control valve");
    torvo_component& valve = m.get_component("V " + name);
    EXPECT_FALSE(m.component_exists("P " + name));
    EXPECT_EQ(&valve.get_connected_node(1), &start);
    EXPECT_EQ(&valve.get_connected_node(2), &joint);
    EXPECT_EQ(valve.get_connected_sigline(2, false).at(0)->get_key_as_string(), line_key);
    // The model's only signal line now has the valve as its output component.
    EXPECT_EQ(m.get_signal_line(m.get_all_signal_lines_str().at(0)).get_output_component(), &valve);
    EXPECT_EQ(torvo_model_test_access::diagram_lines(m).at(drawn_key).from_key, valve.get_key_as_string());

    // Fewer points: the node of the dropped point stays without the component.
    m.change_comp_type(valve.get_complete_name_spec(), "Supply reservoir");
    torvo_component& supply = m.get_component("RES " + name);
    EXPECT_EQ(&supply.get_connected_node(1), &start);
    // After the supply reservoir takes over, the joint holds only next, while start stays on point
    // 1 of the new component.
    EXPECT_EQ(on(joint), std::vector<torvo_component*>{&next});
    // The only line was at point 2; with the supply reservoir in place no signal line is left in
    // the model.
    EXPECT_TRUE(m.get_all_signal_lines().empty());
}

// The lines of a retyped component, and a sensor measuring it through one,
// name the new component in the saved case: every line reads back attached.
TEST(model_structure_saved, retyped_components_keep_their_lines_in_the_saved_case) {
    scratch_dir dir;
    const std::string path = dir.path("retyped.tvi");
    // A copy of the sample case, so the test can save into it freely.
    std::filesystem::copy_file(bin + "sample.tvi", path);
    using line_ends = std::map<std::string, std::pair<std::string, std::string>>;
    // Maps each line's name to the names of its output and input components, so two models compare
    // by what their lines join rather than by pointers or keys.
    auto ends_of = [](torvo_model& model) {
        line_ends ends;
        for (torvo_sig_line* line : model.get_all_signal_lines())
            ends[line->get_complete_name_spec()] = {line->get_output_component()->get_complete_name_spec(),
                                                    line->get_input_component()->get_complete_name_spec()};
        return ends;
    };
    line_ends before;
    {
        torvo_model m(path, bin, false);
        // A second sensor, measuring a pipe through a line, saved before the retypes so that the
        // second save writes over a case that already holds it.
        torvo_component& sensor = m.add_component("Sensor", {0, 0}, "On pipe");
        m.connect(m.get_component("P Branch 1"), 1, sensor, 1);
        sensor.get_property("Quantity").set_scalar(1.0f);
        m.save_model_input();
        for (const char* name : {"PID Pressure control", "V Control valve", "TT Set points", "P Branch 1"})
            m.change_comp_type(name, m.get_component(name).get_type_name());
        before = ends_of(m);
        m.save_model_input();
    }
    torvo_model reopened(path, bin, false);
    EXPECT_EQ(ends_of(reopened), before);
    // Four lines in all, so the equality above is not between two empty maps.
    EXPECT_EQ(before.size(), 4u);
}

// A sensor's quantity list comes from what it measures: the fresh sensor has
// none yet, and takes the old one's with its choice, through a save. The
// sample's sensor measures a node; the other one a pipe, through a line.
TEST(model_structure_saved, a_retyped_sensor_keeps_its_quantity) {
    scratch_dir dir;
    const std::string path = dir.path("sensors.tvi");
    std::filesystem::copy_file(bin + "sample.tvi", path);
    std::map<std::string, std::string> chosen;
    {
        torvo_model m(path, bin, false);
        torvo_component& on_pipe = m.add_component("Sensor", {0, 0}, "On pipe");
        m.connect(m.get_component("P Branch 1"), 1, on_pipe, 1);
        // The quantity is chosen by number; the test then compares the selected item's text.
        on_pipe.get_property("Quantity").set_scalar(2.0f);
        m.save_model_input();
        for (const char* name : {"SEN Valve pressure", "SEN On pipe"}) {
            // Taken as text and required to be non-empty, so a retype that lost the list cannot
            // pass by comparing two empty values.
            chosen[name] = m.get_component(name).get_property("Quantity").get_selected_item();
            ASSERT_FALSE(chosen[name].empty()) << name;
            // Retyped into its own type; the fresh sensor must show the same item at once, and
            // again after the save and reopening.
            m.change_comp_type(name, "Sensor");
            EXPECT_EQ(m.get_component(name).get_property("Quantity").get_selected_item(), chosen[name]) << name;
        }
        m.save_model_input();
    }
    torvo_model reopened(path, bin, false);
    for (const auto& [name, item] : chosen)
        EXPECT_EQ(reopened.get_component(name).get_property("Quantity").get_selected_item(), item) << name;
}

TEST_F(model_structure, a_retyped_node_keeps_its_components_and_diagram_lines) {
    torvo_component& p1 = add("Pipe", "");
    torvo_component& p2 = add("Pipe", "");
    torvo_node& joint = static_cast<torvo_node&>(m.connect(p1, 2, p2, 1));
    // An elevation and a diagram line on the joint, both of which have to be found on the new
    // node.
    joint.get_property("Elevation").set_scalar(12.0f);
    m.add_diagram_line(&joint, "a", "b", {0, 1}, {0, 1}, 1, 1);
    const std::string name = joint.get_name();
    // The node keeps its name, so it is found again under the "N " prefix.
    m.change_node_type(joint.get_complete_name_spec(), "Hydraulic node");
    torvo_node& fresh = m.get_node("N " + name);
    EXPECT_EQ(&p1.get_connected_node(2), &fresh);
    EXPECT_EQ(&p2.get_connected_node(1), &fresh);
    // Both pipes point at the new node, which holds them in their old order.
    EXPECT_EQ(on(fresh), (std::vector<torvo_component*>{&p1, &p2}));
    EXPECT_EQ(fresh.get_property("Elevation").get_scalar_float(), 12.0f);
    ASSERT_EQ(fresh.get_all_line_info().size(), 1u);
    // The diagram line's item is now the new node, not the replaced one.
    EXPECT_EQ(fresh.get_all_line_info()[0]->item, &fresh);
    // No end nodes were added here, so one node in all means the joint was replaced, not kept
    // beside its successor.
    EXPECT_EQ(torvo_model_test_access::nodes(m).size(), 1u);
}

TEST_F(model_structure, refused_retyping_leaves_the_model_unchanged) {
    torvo_component& pipe = add("Pipe", "");
    torvo_component& other = add("Pipe", "");
    torvo_node& joint = static_cast<torvo_node&>(m.connect(pipe, 2, other, 1));
    torvo_component& sensor = add("Sensor", "");
    // The sensor sits on pipe point 1 through a line, and that point also gets a node, which is
    // what the heat source refusal names.
    m.connect(pipe, 1, sensor, 1);
    end_node(pipe, 1);
    torvo_component& clash = add("Pipe", "");
    // A control valve under clash's name: retyping clash into a control valve would give a second
    // component of that name.
    m.add_component("Control valve", {0, 0}, clash.get_name());
    // A controller between a time table and an adder, in a case whose
    // control switch is off: a control component made for a retyping turns
    // it on, and a refusal turns it off again.
    torvo_component& pid = add("PID controller", "");
    m.connect(add("Time table", ""), 1, pid, 1);
    m.connect(pid, 1, add("Adder", ""), 1);
    // The model's own "Control" property is switched off; each snapshot in expect_refusals then
    // shows it back at 0 after every refusal.
    m.get_property("Control").set_scalar(0.0f);
    // The shared text of the two refusals between physical and control components, matched exactly
    // as thrown.
    const std::string kinds = "Cannot convert control component to physical component or visa versa";
    const std::vector<refusal> cases = {
        {[&] { m.change_comp_type(pipe.get_complete_name_spec(), "Sensor"); }, kinds},
        {[&] { m.change_comp_type(sensor.get_complete_name_spec(), "Pipe"); }, kinds},
        {[&] { m.change_comp_type(pipe.get_complete_name_spec(), "Control valve (old type)"); },
         "Control valve (old type) is obsolete component"},
        {[&] { m.change_comp_type(pipe.get_complete_name_spec(), "Nothing"); }, "Nothing not know in Zuzaveve"},
        {[&] { m.change_comp_type(clash.get_complete_name_spec(), "Control valve"); },
         "Component with name " + clash.get_name() + " already exists in model"},
        {[&] { m.change_comp_type(pipe.get_complete_name_spec(), "Heat source"); },
         "Connect points are not of the same type of Heat source and " + pipe.get_connected_node(1).get_complete_name_spec()},
        {[&] { m.change_node_type(joint.get_complete_name_spec(), "Heat node"); },
         "Connect points are not of the same type of " + pipe.get_complete_name_spec() + " and Heat node"},
        // Each line that would move is checked against its new channel.
        {[&] { m.change_comp_type(pid.get_complete_name_spec(), "Limit switch"); },
         "Cannot connect signal line of type analog to digital connection point"},
        {[&] { m.change_comp_type(pid.get_complete_name_spec(), "Sensor"); },
         "Cannot connect signal line of type analog to sensor connection point"},
    };
    // Every case runs against this one setup and must throw its own text while leaving the
    // snapshot unchanged.
    expect_refusals(cases);
}

TEST_F(model_structure, a_refused_retyping_leaves_no_component_behind_to_reach_through_a_line) {
    // A case path of its own in the fixture's directory. The braces end case_model before reopened
    // reads the file.
    const std::string path = dir.path("retyped.tvi");
    std::string adder_name;
    {
        torvo_model case_model{path, bin, false};
        torvo_component& pid = case_model.add_component("PID controller", {0, 0});
        torvo_component& adder = case_model.add_component("Adder", {1, 0});
        adder_name = adder.get_complete_name_spec();
        auto& line = static_cast<torvo_sig_line&>(case_model.connect(pid, 1, adder, 1));
        // The PID's analog output line cannot go onto a limit switch's digital point, so the
        // retype throws.
        EXPECT_THROW(case_model.change_comp_type(pid.get_complete_name_spec(), "Limit switch"), std::invalid_argument);
        // The line still leaves from the original PID, and two components in all show that no
        // half-made limit switch stayed in the model.
        EXPECT_EQ(line.get_output_component(), &pid);
        EXPECT_EQ(case_model.get_all_components().size(), 2u);
        // Deleting the PID has to take its line along. If a leftover replacement still held the
        // line, the adder would still list it.
        case_model.delete_component(pid);
        EXPECT_TRUE(adder.get_all_connected_siglines(true).empty());
        case_model.save_model_input();
    }
    torvo_model reopened{path, bin, false};
    // Only the adder comes back from the file, with no lines at all, so the save wrote nothing of
    // the refused retype.
    EXPECT_EQ(reopened.get_all_components_str(), std::vector<std::string>{adder_name});
    EXPECT_TRUE(reopened.get_all_signal_lines().empty());
}

// ---------------------------------------------------------------- splitting

namespace {

struct profile_rows {
    std::vector<float> x, h, s;
};

}  // namespace

TEST_F(model_structure, splitting_divides_length_profile_and_elevation) {
    // The table: "Length" mode, then "l-h" inside a row and on a row.
    for (const char* mode : {"Length", "l-h"})
        for (float at : {25.0f, 75.0f, 50.0f}) {
            // "Length" mode is split only at 25. "l-h" is split at 75, between rows, and at 50, on
            // a row.
            if (std::string(mode) == "Length" && at != 25.0f) continue;
            torvo_component& pipe = add("Pipe", "");
            torvo_node& start = end_node(pipe, 1);
            torvo_node& far = end_node(pipe, 2);
            pipe.get_property("Length").set_scalar(100.0f);
            pipe.get_property("Geometry input").set_scalar(std::string(mode));
            torvo_table& t = pipe.get_property("Profile").get_table();
            if (std::string(mode) == "Length") {
                // In "Length" mode the profile holds heights alone, 10 and 30 here, and the
                // joint's elevation comes from them.
                t.set_float_column("Height", {10, 30});
            } else {
                t.set_float_column("S-distance", {0, 50, 100});
                t.set_float_column("X-distance", {0, 50, 100});
                t.set_float_column("Height", {0, 10, 30});
            }
            const std::vector<float> position = pipe.get_position();
            // split_pipe returns the new node between the two pieces.
            torvo_node& joint = m.split_pipe(pipe, at);
            ASSERT_EQ(on(joint).size(), 2u);
            // The original pipe keeps its point 1 node and becomes the first piece. The second
            // piece is new and takes over the far node.
            EXPECT_EQ(on(joint)[0], &pipe);
            torvo_component& second = *on(joint)[1];
            EXPECT_EQ(&pipe.get_connected_node(1), &start);
            EXPECT_EQ(&second.get_connected_node(1), &joint);
            EXPECT_EQ(&second.get_connected_node(2), &far);
            // The second piece is drawn 5 to the right of the original position, at the same y.
            EXPECT_EQ(second.get_position(), (std::vector<float>{position[0] + 5.0f, position[1]}));
            const float elevation = joint.get_property("Elevation").get_scalar_float();
            const torvo_table& t1 = pipe.get_property("Profile").get_table();
            const torvo_table& t2 = second.get_property("Profile").get_table();
            if (std::string(mode) == "Length") {
                EXPECT_EQ(pipe.get_property("Length").get_scalar_float(), 25.0f);
                EXPECT_EQ(second.get_property("Length").get_scalar_float(), 75.0f);
                // At 25 of 100, between heights 10 and 30: 10 + 0.25 × 20 = 15.
                EXPECT_EQ(elevation, 15.0f);
            } else if (at == 75.0f) {
                // 75 lies halfway along the row from 50 to 100, so the cut gets height 10 + 0.5 ×
                // 20 = 20. The first piece ends there, and the second keeps S-distance 75 rather
                // than starting again from 0.
                EXPECT_EQ(t1.get_float_column("S-distance"), (std::vector<float>{0, 50, 75}));
                EXPECT_EQ(t1.get_float_column("X-distance"), (std::vector<float>{0, 50, 75}));
                EXPECT_EQ(t1.get_float_column("Height"), (std::vector<float>{0, 10, 20}));
                EXPECT_EQ(t2.get_float_column("S-distance"), (std::vector<float>{75, 100}));
                EXPECT_EQ(t2.get_float_column("Height"), (std::vector<float>{20, 30}));
                EXPECT_EQ(elevation, 20.0f);
            } else if (at == 50.0f) {
                // At 50, on a row, the first piece ends at that row's height 10. The second
                // piece's heights are 10, 10 and 30, keeping the row at 50 next to the cut.
                EXPECT_EQ(t1.get_float_column("Height"), (std::vector<float>{0, 10}));
                EXPECT_EQ(t2.get_float_column("Height"), (std::vector<float>{10, 10, 30}));
            }
        }
}

TEST_F(model_structure, splitting_in_the_coordinate_modes_divides_the_entered_columns) {
    // "S-distance" 0, 50, 100 and the location 75: n = 2, halfway along row 2.
    const struct {
        const char* mode;
        std::vector<std::string> columns;
        // rows holds the entered columns in the order of columns; first and second are what each
        // piece must hold afterwards.
        std::vector<std::vector<float>> rows, first, second;
        float elevation;
    } cases[] = {
        {"xyz",
         {"X-abs", "Y-abs", "Z-abs"},
         {{0, 30, 60}, {0, 40, 80}, {5, 5, 25}},
         {{0, 30, 45}, {0, 40, 60}, {5, 5, 15}},
         {{45, 60}, {60, 80}, {15, 25}},
         15.0f},
        // The share of row 2 before the location is (15, 20, 10); the second
        // piece starts from 0, 0 and the height there.
        {"xyz dif",
         {"X-diff", "Y-diff", "Z-diff"},
         {{0, 30, 30}, {0, 40, 40}, {5, 0, 20}},
         {{0, 30, 15}, {0, 40, 20}, {5, 0, 10}},
         {{0, 15}, {0, 20}, {15, 10}},
         15.0f},
    };
    // xyz: halfway along row 2, X goes from 30 to 60, so the cut sits at 45, with Y at 60 and Z at
    // 15. The first piece ends on those values, the second starts on them, and the joint's
    // elevation is 15.
    for (const auto& c : cases) {
        torvo_component& pipe = add("Pipe", "");
        end_node(pipe, 1);
        end_node(pipe, 2);
        pipe.get_property("Length").set_scalar(100.0f);
        pipe.get_property("Geometry input").set_scalar(std::string(c.mode));
        torvo_table& t = pipe.get_property("Profile").get_table();
        // S-distance and Height are the same in both modes. The mode's own columns are set after
        // them.
        t.set_float_column("S-distance", {0, 50, 100});
        t.set_float_column("Height", {5, 5, 25});
        for (std::size_t k = 0; k < c.columns.size(); ++k) t.set_float_column(c.columns[k], c.rows[k]);
        torvo_node& joint = m.split_pipe(pipe, 75.0f);
        torvo_component& second = *on(joint).at(1);
        const torvo_table& t1 = pipe.get_property("Profile").get_table();
        const torvo_table& t2 = second.get_property("Profile").get_table();
        for (std::size_t k = 0; k < c.columns.size(); ++k) {
            using testing::FloatNear, testing::Pointwise;
            // Compared with a tolerance, as the cut values come from float interpolation.
            EXPECT_THAT(t1.get_float_column(c.columns[k]), Pointwise(FloatNear(1e-4f), c.first[k]))
                << c.mode << " " << c.columns[k];
            EXPECT_THAT(t2.get_float_column(c.columns[k]), Pointwise(FloatNear(1e-4f), c.second[k]))
                << c.mode << " " << c.columns[k];
        }
        EXPECT_EQ(joint.get_property("Elevation").get_scalar_float(), c.elevation) << c.mode;
        // The original pipe stays the first piece, with its point 2 now on the joint.
        EXPECT_EQ(&pipe.get_connected_node(2), &joint);
    }
}

TEST_F(model_structure, refused_splits_leave_the_model_unchanged) {
    torvo_component& pipe = add("Pipe", "");
    end_node(pipe, 1);
    end_node(pipe, 2);
    pipe.get_property("Length").set_scalar(100.0f);
    pipe.get_property("Geometry input").set_scalar(std::string("l-h"));
    pipe.get_property("Profile").get_table().set_float_column("S-distance", {0, 50, 100});
    pipe.get_property("Profile").get_table().set_float_column("X-distance", {0, 50, 100});
    // Height has two rows against three in the other columns, so a cut at 75, past the second row,
    // finds no height.
    pipe.get_property("Profile").get_table().set_float_column("Height", {0, 10});
    // loose has no node at either point.
    torvo_component& loose = add("Pipe", "");
    loose.get_property("Length").set_scalar(100.0f);
    // The location 100 equals the pipe's length and is still refused, like 0. Each case is checked
    // against its own snapshot.
    expect_refusals({
        {[&] { m.split_pipe(pipe, 100.0f); }, "Pipe length smaller than given location cannot split pipes"},
        {[&] { m.split_pipe(pipe, 0.0f); }, "Split location must be greater than 0"},
        {[&] { m.split_pipe(pipe, 75.0f); }, "Profile column Height has too few rows to split the pipe"},
        {[&] { m.split_pipe(loose, 50.0f); }, "No node connected to that connection point"},
    });
}

// ---------------------------------------------------------------- copying a whole model

namespace {

// The network as keys: every component with the keys of its nodes by point,
// every line with its ends, so that two models can be compared.
std::vector<std::string> wiring(torvo_model& model) {
    // Entries hold keys and names, not pointers, so two models can be compared directly.
    std::vector<std::string> out;
    for (torvo_component* c : model.get_all_components()) {
        std::string entry = c->get_complete_name_spec() + "@" + c->get_key_as_string();
        // At least point 1 is checked, even for a component that reports no connect points.
        for (int p = 1; p <= std::max(c->get_number_of_connnect_points(), 1); ++p)
            if (c->is_node_connected(p)) entry += " " + std::to_string(p) + ":" + c->get_connected_node(p).get_key_as_string();
        out.push_back(entry);
    }
    // Each line as its key, its output component's key and point, its input component's key and
    // point, and its type.
    for (torvo_sig_line* l : model.get_all_signal_lines())
        out.push_back(l->get_key_as_string() + " " + l->get_output_component()->get_key_as_string() + ":" +
                      std::to_string(l->get_output_connection_point()) + ">" +
                      l->get_input_component()->get_key_as_string() + ":" +
                      std::to_string(l->get_input_connection_point()) + " " + l->get_signal_line_type());
    // Sorted so that lists coming back in different orders still compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// m is the target of the copies and src a second model in its own directory. source_dir is
// declared above src, so its path is valid when src is built.
class model_copy : public model_structure {
protected:
    scratch_dir source_dir;
    torvo_model src{source_dir.path("source.tvi"), bin, false};
    using inner = torvo_model_test_access;

    // Two pipes through a node with a valve; a sensor on the joint node, a
    // sensor line from the valve into a second sensor that feeds a
    // controller of the valve.
    void build_source() {
        torvo_component& p1 = src.add_component("Pipe", {10, 40});
        torvo_component& valve = src.add_component("Control valve", {30, 40});
        torvo_component& p2 = src.add_component("Pipe", {50, 40});
        src.connect(p1, 2, valve, 1);
        // The node between the valve and p2 carries the keyword "joint", which has to come across
        // with the copy.
        auto& joint = static_cast<torvo_node&>(src.connect(valve, 2, p2, 1));
        joint.add_keyword("joint");
        torvo_component& on_node = src.add_component("Sensor", {30, 20});
        // This sensor is tied straight to the node, not through a component's point.
        src.connect(on_node, 1, joint);
        torvo_component& sensor = src.add_component("Sensor", {30, 60});
        // The second sensor sits on the valve's point 2 through a signal line.
        src.connect(valve, 2, sensor, 1);
        torvo_component& pid = src.add_component("PID controller", {30, 80});
        // The line into the controller is tagged and disused, so both flags must be copied.
        auto& line = static_cast<torvo_sig_line&>(src.connect(sensor, 1, pid, 1));
        line.add_keyword("feed");
        line.set_disused(true);
        // The controller's output goes to the point just past the valve's connect points.
        src.connect(pid, 1, valve, valve.get_number_of_connnect_points() + 1);
        p1.get_property("Profile").get_table().set_float_column("Height", {1, 2});
        // A column key on the source table. Every copied column must read "Unrefrnc" instead,
        // while the source keeps its own.
        p1.get_property("Profile").get_table().set_key("Height", "T0000099");
        p1.get_property("Profile").set_spec_status(true);
        // A disused component, checked against its copy's flag.
        p2.set_disused(true);
        // Kept so that tests reach this pipe's copy through get_copy_map.
        profiled = &p1;
    }
    torvo_component* profiled = nullptr;
};

TEST_F(model_copy, an_empty_model_receives_the_same_network_with_keys_and_moved_positions) {
    build_source();
    const model_snapshot source_before = state_of(src);
    // dx -50 and dy 0 into an empty m.
    m.copy_all_from_model(src, -50.0f, 0.0f);
    // Wiring entries hold keys, so equal wiring means the copies kept the source keys and
    // connections.
    EXPECT_EQ(wiring(m), wiring(src));
    EXPECT_EQ(snapshot_difference(source_before, state_of(src)), "");
    // One map entry for each component, node and signal line of the source.
    EXPECT_EQ(m.get_copy_map().size(), src.get_all_components().size() + src.get_all_nodes().size() +
                                           src.get_all_signal_lines().size());
    for (const auto& [source, copy] : m.get_copy_map()) {
        EXPECT_EQ(copy->get_key_as_string(), source->get_key_as_string());
        if (copy->get_item_type() != torvo_type::signal_line) {
            // Components and nodes keep their names; line names are not compared.
            EXPECT_EQ(copy->get_complete_name_spec(), source->get_complete_name_spec());
        }
        EXPECT_EQ(copy->is_disused(), source->is_disused());
        EXPECT_EQ(copy->get_keywords(), source->get_keywords());
        // Flagged new and modified, so the next save writes them.
        EXPECT_TRUE(copy->is_new() && copy->is_modified());
        // A negative dx is not applied; dy 0 over an empty model lifts by 10.
        if (copy->get_item_type() != torvo_type::signal_line) {
            EXPECT_EQ(copy->get_position(),
                      (std::vector<float>{source->get_position()[0], source->get_position()[1] - 10.0f}));
        }
        // Every copied property is flagged for the save, and every table column is unreferenced,
        // so the copy's tables are written apart from the source's.
        for (torvo_property* p : copy->get_all_properties()) {
            EXPECT_TRUE(p->is_modified()) << p->get_description();
            if (!p->has_table()) continue;
            for (const std::string& column : p->get_table().get_descriptions())
                EXPECT_EQ(p->get_table().get_key(column), "Unrefrnc");
        }
    }
    // The copied profile holds the source's heights although its column key was reset.
    auto& pipe = static_cast<torvo_component&>(*m.get_copy_map().at(profiled));
    EXPECT_EQ(pipe.get_property("Profile").get_table().get_float_column("Height"), (std::vector<float>{1, 2}));
    EXPECT_EQ(profiled->get_property("Profile").get_table().get_key("Height"), "T0000099");
    // A line added afterwards takes none of the copied keys.
    torvo_component& a = m.add_component("PID controller", {0, 0});
    torvo_component& b = m.add_component("PID controller", {0, 0});
    const std::string fresh = m.connect(a, 1, b, 1).get_key_as_string();
    for (torvo_sig_line* l : src.get_all_signal_lines()) EXPECT_NE(fresh, l->get_key_as_string());
}

TEST_F(model_copy, offsets_above_zero_apply_and_dy_zero_lifts_above_the_highest_component) {
    build_source();
    // Two pipes already at y 25 and 70. With dy 0 every copied item gets y plus 15, and dx 0
    // leaves x alone.
    m.add_component("Pipe", {0, 25});
    m.add_component("Pipe", {0, 70});
    m.copy_all_from_model(src, 0.0f, 0.0f);
    for (const auto& [source, copy] : m.get_copy_map())
        if (copy->get_item_type() != torvo_type::signal_line) {
            EXPECT_EQ(copy->get_position()[1], source->get_position()[1] + 15.0f);
        }
    // The map is keyed by source item, so after this second copy its entries point at the new
    // copies. Offsets above zero apply exactly.
    m.copy_all_from_model(src, 3.0f, 7.0f);
    for (const auto& [source, copy] : m.get_copy_map())
        if (copy->get_item_type() != torvo_type::signal_line) {
            EXPECT_EQ(copy->get_position(),
                      (std::vector<float>{source->get_position()[0] + 3.0f, source->get_position()[1] + 7.0f}));
        }
}

TEST_F(model_copy, taken_keys_and_names_get_fresh_ones_and_a_model_copies_into_itself) {
    build_source();
    const std::size_t components = src.get_all_components().size(), nodes = src.get_all_nodes().size(),
                      lines = src.get_all_signal_lines().size();
    const std::vector<std::string> before = wiring(src);
    // src is copied into itself: every count doubles.
    src.copy_all_from_model(src, 0.0f, 0.0f);
    EXPECT_EQ(src.get_all_components().size(), 2 * components);
    EXPECT_EQ(src.get_all_nodes().size(), 2 * nodes);
    EXPECT_EQ(src.get_all_signal_lines().size(), 2 * lines);
    for (const auto& [source, copy] : src.get_copy_map()) {
        EXPECT_NE(copy, source);
        // The source keys are already taken in this model, so each copy gets a new key, and names
        // take the suffix "_0".
        EXPECT_NE(copy->get_key_as_string(), source->get_key_as_string());
        EXPECT_EQ(copy->get_keywords(), source->get_keywords());
        EXPECT_EQ(copy->is_disused(), source->is_disused());
        if (copy->get_item_type() != torvo_type::signal_line) {
            EXPECT_EQ(copy->get_complete_name_spec(), source->get_complete_name_spec() + "_0");
        }
    }
    // The copies are joined among themselves only.
    for (const auto& [source, copy] : src.get_copy_map()) {
        if (copy->get_item_type() != torvo_type::signal_line) continue;
        auto* s = static_cast<const torvo_sig_line*>(source);
        auto* c = static_cast<torvo_sig_line*>(copy);
        EXPECT_EQ(c->get_output_component(), src.get_copy_map().at(s->get_output_component()));
        EXPECT_EQ(c->get_input_component(), src.get_copy_map().at(s->get_input_component()));
    }
    // Each copied node holds the copies of its source's components, in the same order.
    for (const auto& [source, copy] : src.get_copy_map()) {
        if (copy->get_item_type() != torvo_type::node) continue;
        std::vector<torvo_item*> expected;
        for (torvo_component* c : static_cast<const torvo_node*>(source)->get_connected_components())
            expected.push_back(src.get_copy_map().at(c));
        const auto held = static_cast<torvo_node*>(copy)->get_connected_components();
        EXPECT_EQ(std::vector<torvo_item*>(held.begin(), held.end()), expected);
    }
    // The model's record of line keys holds both the originals and the copies.
    EXPECT_EQ(inner::sig_line_keys(src).size(), 2 * lines);
}

TEST_F(model_copy, copies_follow_item_identity_when_two_sources_share_a_name) {
    // A case may hold two components of one name; each keeps its own node.
    const std::string sort = inner::definitions(src).get_class_sort_key("Pipe");
    torvo_component& a = inner::add_component(src, sort, 901, "Twin");
    torvo_component& b = inner::add_component(src, sort, 902, "Twin");
    torvo_node& na = src.add_node("Hydraulic node", {0, 0});
    torvo_node& nb = src.add_node("Hydraulic node", {0, 0});
    // a has a node only at point 1 and b only at point 2, so copies matched by name would mix them
    // up.
    src.connect(a, 1, na);
    src.connect(b, 2, nb);
    m.copy_all_from_model(src, 0.0f, 0.0f);
    auto& ca = static_cast<torvo_component&>(*m.get_copy_map().at(&a));
    auto& cb = static_cast<torvo_component&>(*m.get_copy_map().at(&b));
    EXPECT_NE(&ca, &cb);
    EXPECT_EQ(&ca.get_connected_node(1), m.get_copy_map().at(&na));
    EXPECT_FALSE(ca.is_node_connected(2));
    EXPECT_EQ(&cb.get_connected_node(2), m.get_copy_map().at(&nb));
    EXPECT_FALSE(cb.is_node_connected(1));
}

TEST_F(model_copy, a_source_line_without_both_ends_refuses_the_copy_unchanged) {
    build_source();
    // m holds a pipe first, so the refusal must leave existing content untouched, not just an
    // empty model.
    m.add_component("Pipe", {0, 0});
    // A line with key 77 and no ends, placed straight into the source's line map.
    torvo_sig_line loose(77, "Loose");
    inner::sig_lines(src).try_emplace(loose.get_key_as_string(), loose);
    const model_snapshot before = state_of(m);
    // The line is named by its name spec. The snapshot shows none of the source was added before
    // the refusal.
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.copy_all_from_model(src, 0.0f, 0.0f); }),
              "Signal line Signal Loose is not connected at both ends, cannot copy the model");
    EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
}

// ---------------------------------------------------------------- merging pipes

class model_merge : public model_structure {
protected:
    // A pipe in "l-h" mode with its profile, diameter and wave speed.
    torvo_component& pipe(const std::vector<float>& x, const std::vector<float>& h, float wave_speed) {
        // Everything a merge needs: an l-h profile with spec status, diameter 0.5, a specified
        // wave speed, wall data, and a length equal to the last X-distance, which requires x to be
        // non-empty.
        torvo_component& p = add("Pipe", "");
        p.get_property("Geometry input").set_scalar(std::string("l-h"));
        torvo_property& profile = p.get_property("Profile");
        profile.get_table().set_float_column("X-distance", x);
        profile.get_table().set_float_column("Height", h);
        profile.set_spec_status(true);
        p.get_property("Inner diameter").set_scalar(0.5f);
        p.get_property("Wave speed mode").set_scalar(std::string("Specified"));
        p.get_property("Specified wave speed").set_scalar(wave_speed);
        p.get_property("Young modulus").set_scalar(2e11f);
        p.get_property("Wall thickness").set_scalar(0.01f);
        p.get_property("Length").set_scalar(x.back());
        return filled(p);
    }
    torvo_component& filled(torvo_component& c) {
        // validate_input lists the properties still lacking input under the model's view mask.
        // Each gets 0.001, so the merge's check for filled inputs passes.
        const int mask = torvo_model_test_access::view_mask(m);
        for (const std::string& missing : c.validate_input(mask)) c.get_property(missing).set_scalar(0.001f);
        return c;
    }
    // Joined at the points, with nodes of their own at the far ends.
    torvo_node& join(torvo_component& a, int pa, torvo_component& b, int pb) {
        auto& joint = static_cast<torvo_node&>(m.connect(a, pa, b, pb));
        // A merge over a joint without elevation is refused with "Elevation has no input yet", as
        // the flat pair below shows.
        joint.get_property("Elevation").set_scalar(0.0f);
        // 3 - p is the other point of a two-point pipe: 1 gives 2 and 2 gives 1.
        end_node(a, 3 - pa);
        end_node(b, 3 - pb);
        return joint;
    }
    torvo_component& sensor() { return add("Sensor", ""); }
};

TEST_F(model_merge, the_profiles_join_at_each_pair_of_points) {
    const struct {
        int p1, p2;
        std::vector<float> x, h;
    } cases[] = {
        {2, 1, {0, 30, 100, 160, 200}, {1, 2, 4, 5, 6}},
        {2, 2, {0, 30, 100, 140, 200}, {1, 2, 6, 5, 4}},
        {1, 2, {0, 70, 100, 140, 200}, {3, 2, 6, 5, 4}},
        {1, 1, {0, 70, 100, 160, 200}, {3, 2, 4, 5, 6}},
    };
    // Trace of {2, 1}: p2's rows 60 and 100 shift by p1's 100 to 160 and 200, and the joint row at
    // 100 takes p2's height 4, dropping p1's 3. With p2 joined at its point 2 its rows run
    // backwards: 100 - 60 = 40 gives 140, with heights 6, 5, 4.
    for (const auto& c : cases) {
        torvo_component& p1 = pipe({0, 30, 100}, {1, 2, 3}, 1000.0f);
        torvo_component& p2 = pipe({0, 60, 100}, {4, 5, 6}, 500.0f);
        join(p1, c.p1, p2, c.p2);
        // p2's node at its other point, which after the merge sits on p1's joined point.
        torvo_node& far = p2.get_connected_node(3 - c.p2);
        // The name is kept as text, since p2 itself is gone after the merge.
        const std::string gone = p2.get_complete_name_spec();
        m.merge_pipes(p1, p2, 1);
        const torvo_table& t = p1.get_property("Profile").get_table();
        EXPECT_EQ(t.get_float_column("X-distance"), c.x) << c.p1 << c.p2;
        EXPECT_EQ(t.get_float_column("Height"), c.h) << c.p1 << c.p2;
        EXPECT_EQ(&p1.get_connected_node(c.p1), &far);
        EXPECT_FALSE(m.component_exists(gone));
    }
    // The joint goes with each merge, leaving two end nodes per case: 4 × 2 = 8.
    EXPECT_EQ(m.get_all_nodes().size(), 8u);
}

TEST_F(model_merge, lengths_diameter_and_wave_speed_of_both_options) {
    // Option 1 keeps the travel time: 400 / (200/500 + 200/1000).
    torvo_component& p1 = pipe({0, 50, 100}, {0, 0, 0}, 1000.0f);
    torvo_component& p2 = pipe({0, 100}, {0, 0}, 500.0f);
    // The joint goes with the merge: keep its name, not the node.
    const std::string joint = join(p1, 2, p2, 1).get_complete_name_spec();
    m.merge_pipes(p1, p2, 1);
    EXPECT_FALSE(m.node_exists(joint));
    // The lengths add up, 100 + 100 = 200. Both diameters are 0.5, so it stays 0.5.
    EXPECT_EQ(p1.get_property("Length").get_scalar_float(), 200.0f);
    // 200 / (100/1000 + 100/500) = 200 / 0.3 ≈ 666.67.
    EXPECT_NEAR(p1.get_property("Specified wave speed").get_scalar_float(), 666.67f, 0.01f);
    EXPECT_NEAR(p1.get_property("Inner diameter").get_scalar_float(), 0.5f, 1e-6f);

    // Option 0 keeps the storage, with 9.81 fixed whatever the case's g;
    // a calculated wave speed becomes a specified one.
    m.get_property("Gravitational acceleration").set_scalar(10.0f);
    torvo_component& q1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& q2 = pipe({0, 100}, {0, 0}, 500.0f);
    q2.get_property("Inner diameter").set_scalar(1.0f);
    q1.get_property("Wave speed mode").set_scalar(std::string("Calculated"));
    join(q1, 2, q2, 1);
    // Computes q1's wave speed from its material data. The assertion makes sure it is over 1 away
    // from 1000, so the expected value can only match if the calculated speed is used.
    m.re_calculate_hcs();
    const double c1 = q1.get_property("Wave speed").get_scalar_float();
    ASSERT_GT(std::abs(c1 - 1000.0), 1.0);
    m.merge_pipes(q1, q2, 0);
    EXPECT_EQ(q1.get_property("Wave speed mode").get_scalar_str(), "Specified");
    // Equal length-weighted cross-section: (A(0.5) + A(1)) / 2.
    EXPECT_NEAR(q1.get_property("Inner diameter").get_scalar_float(), std::sqrt((0.25f + 1.0f) / 2.0f), 1e-6f);
    // Cross-sections for diameters 0.5 and 1 (radii 0.25 and 0.5), and their mean j.
    const double a1 = 0.25 * 0.25 * M_PI, a2 = 0.5 * 0.5 * M_PI, j = (a1 + a2) / 2;
    // Each pipe is 100 long, 200 in all. Each adds a·g·L/c² with the case's g of 10, using c1 for
    // q1 and 500² = 25e4 for q2, while 9.81 stays in the numerator.
    const double expected = std::sqrt(200 * j * 9.81 / (a1 * 10 * 100 / (c1 * c1) + a2 * 10 * 100 / 25e4));
    EXPECT_NEAR(q1.get_property("Specified wave speed").get_scalar_float(), expected, 0.01);
}

TEST_F(model_merge, sensors_of_the_joint_and_the_second_pipe_move_onto_the_first) {
    // Pipes of 100 and 40: a location moves by the first pipe's length when
    // the joint is at its point 2, else by the second's.
    const struct {
        int p1, p2;
        float moved_by;
    } cases[] = {{2, 1, 100.0f}, {2, 2, 100.0f}, {1, 2, 40.0f}, {1, 1, 40.0f}};
    for (const auto& c : cases) {
        // Control components switch on the inputs of transient runs: first.
        torvo_component& on_node = sensor();
        torvo_component& along = sensor();
        torvo_component& at_joint = sensor();
        torvo_component& at_first_joint = sensor();
        torvo_component& at_far = sensor();
        torvo_component& p1 = pipe({0, 100}, {0, 0}, 1000.0f);
        torvo_component& p2 = pipe({0, 40}, {0, 0}, 1000.0f);
        torvo_node& joint = join(p1, c.p1, p2, c.p2);
        // on_node measures the joint node itself. After the merge it has no node and reads from
        // p1's point 3.
        m.connect(on_node, 1, joint);
        // along reads through p2's point 3 at a measurement location of 30.
        m.connect(p2, 3, along, 1);
        along.get_property("Meas location").set_scalar(30.0f);
        // at_joint and at_first_joint read the joined points of p2 and p1. at_far reads p2's far
        // point at location 7.
        m.connect(p2, c.p2, at_joint, 1);
        m.connect(p1, c.p1, at_first_joint, 1);
        m.connect(p2, 3 - c.p2, at_far, 1);
        at_far.get_property("Meas location").set_scalar(7.0f);
        m.merge_pipes(p1, p2, 1);
        // The line's output point and the sensor's location, as "point@location", for example
        // "3@100".
        auto measured = [](torvo_component& s) {
            const torvo_sig_line* line = s.get_connected_sigline(1, true).at(0);
            return fmt::format("{}@{}", line->get_output_connection_point(),
                               s.get_property("Meas location").get_scalar_float());
        };
        for (torvo_component* s : {&on_node, &along, &at_joint, &at_first_joint, &at_far})
            EXPECT_EQ(s->get_connected_sigline(1, true).at(0)->get_output_component(), &p1);
        EXPECT_FALSE(on_node.is_node_connected(1));
        // Whatever was measured at the joint lands on p1's point 3 at the joint's place along the
        // merged pipe. along moves by the same amount, and at_far, now on p1's joined point, keeps
        // 7.
        const std::string at = fmt::format("3@{}", c.moved_by);
        EXPECT_EQ(measured(on_node), at) << c.p1 << c.p2;
        EXPECT_EQ(measured(at_joint), at) << c.p1 << c.p2;
        EXPECT_EQ(measured(at_first_joint), at) << c.p1 << c.p2;
        EXPECT_EQ(measured(along), fmt::format("3@{}", 30.0f + c.moved_by)) << c.p1 << c.p2;
        EXPECT_EQ(measured(at_far), fmt::format("{}@7", c.p1)) << c.p1 << c.p2;
    }
    // Five sensor lines per case, none lost.
    EXPECT_EQ(m.get_all_signal_lines().size(), 5u * std::size(cases));
}

TEST_F(model_merge, refused_merges_leave_the_model_unchanged) {
    torvo_component& p1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& p2 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_node& joint = join(p1, 2, p2, 1);
    torvo_component& ring1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& ring2 = pipe({0, 100}, {0, 0}, 1000.0f);
    join(ring1, 2, ring2, 1);
    // ring1's point 1 node and ring2's point 2 node become one, so the two pipes share both of
    // their ends.
    m.merge_nodes(ring1.get_connected_node(1), ring2.get_connected_node(2));
    torvo_component& apart = pipe({0, 100}, {0, 0}, 1000.0f);
    // apart has a node at point 1 only and is not joined to p1.
    end_node(apart, 1);
    torvo_component& bare = pipe({0, 100}, {0, 0}, 1000.0f);
    // Clearing the diameter's spec status leaves bare with an input missing.
    bare.get_property("Inner diameter").set_spec_status(false);
    // The valve is filled, so only its type is refused.
    torvo_component& valve = filled(add("Control valve", ""));
    torvo_component& loose1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& loose2 = pipe({0, 100}, {0, 0}, 1000.0f);
    // The joint has an elevation, but neither pipe has a node at its far end.
    m.connect(loose1, 2, loose2, 1).get_property("Elevation").set_scalar(0.0f);
    torvo_component& flat1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& flat2 = pipe({0, 100}, {0, 0}, 1000.0f);
    // A joint with no elevation. Only flat2 gets its far node.
    torvo_node& dry = static_cast<torvo_node&>(m.connect(flat1, 2, flat2, 1));
    end_node(flat2, 2);
    torvo_component& short1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& short2 = pipe({0, 100}, {0, 0}, 1000.0f);
    join(short1, 2, short2, 1);
    // short2's profile is emptied.
    short2.get_property("Profile").get_table().set_float_column("Height", {});
    short2.get_property("Profile").get_table().set_float_column("X-distance", {});
    // One row gives no length: the merged pipe had pipe1's length alone.
    torvo_component& point1 = pipe({0, 100}, {0, 0}, 1000.0f);
    torvo_component& point2 = pipe({0, 100}, {0, 0}, 1000.0f);
    join(point1, 2, point2, 1);
    for (torvo_component* one_row : {&point1, &point2})
        for (const char* column : {"X-distance", "Height"})
            one_row->get_property("Profile").get_table().set_float_column(column, {0});
    // The names are taken as text before any case runs.
    const std::string n1 = p1.get_complete_name_spec(), n2 = p2.get_complete_name_spec();
    const std::vector<refusal> cases = {
        {[&] { m.merge_pipes(p1, p1, 1); }, n1 + " cannot be merged with itself"},
        {[&] { m.merge_pipes(p1, p2, 2); }, "2 is not a valid option"},
        {[&] { m.merge_pipes(ring1, ring2, 1); },
         ring1.get_complete_name_spec() + " and " + ring2.get_complete_name_spec() +
             " share both end nodes, cannot merge them"},
        {[&] { m.merge_pipes(p1, apart, 1); }, n1 + " and " + apart.get_complete_name_spec() + " are not directly connected"},
        {[&] { m.merge_pipes(p1, bare, 1); }, bare.get_complete_name_spec() + " not all inputs are filled in"},
        {[&] { m.merge_pipes(p1, valve, 1); }, valve.get_complete_name_spec() + " is not a pipe"},
        {[&] { m.merge_pipes(loose1, loose2, 1); }, "No node connected to that connection point"},
        {[&] { m.merge_pipes(flat1, flat2, 1); }, "Elevation has no input yet"},
        {[&] { m.merge_pipes(short1, short2, 1); },
         "Profile of " + short2.get_complete_name_spec() +
             " has fewer than 2 rows or columns of different lengths in l-h mode, cannot merge pipes"},
        {[&] { m.merge_pipes(point1, point2, 1); },
         "Profile of " + point1.get_complete_name_spec() +
             " has fewer than 2 rows or columns of different lengths in l-h mode, cannot merge pipes"},
        {[&] { m.merge_pipes(p1, p2, 1); },
         joint.get_complete_name_spec() + " is also connect to other components then " + n1 + " and " + n2},
    };
    (void)dry;
    // A third pipe is joined at the p1–p2 joint after the list is built but before it runs. The
    // lambdas capture by reference, so the last case sees three components on the joint, while the
    // others are refused for their own reasons first.
    m.connect(add("Pipe", ""), 1, joint);
    expect_refusals(cases);
    // A copy of p1 under the same name that is no item of m. The merge goes by identity and
    // refuses it.
    torvo_component stranger = p1;
    const model_snapshot before = state_of(m);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.merge_pipes(stranger, p2, 1); }), n1 + " does not exist in Torvo model");
    EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
}

// ---------------------------------------------------------------- saving after structural edits

class model_round_trip : public model_merge {
protected:
    // Sits in the same directory as m's case.
    std::string source_path() { return dir.path("source.tvi"); }
    // Three pipes in a chain marked "route", a sensor along the middle one
    // feeding a controller; saved.
    std::vector<torvo_component*> build_chain() {
        torvo_component& s = sensor();
        torvo_component& pid = add("PID controller", "");
        std::vector<torvo_component*> pipes;
        for (int i = 0; i < 3; ++i) {
            pipes.push_back(&pipe({0, 40, 100}, {0, 1, 2}, 1000.0f));
            pipes.back()->add_keyword("route");
        }
        join(*pipes[0], 2, *pipes[1], 1);
        // The second joint gets elevation 1. Its far end gets a node on the next line.
        m.connect(*pipes[1], 2, *pipes[2], 1).get_property("Elevation").set_scalar(1.0f);
        end_node(*pipes[2], 2);
        // The sensor reads along the middle pipe at point 3 and feeds the controller.
        m.connect(*pipes[1], 3, s, 1);
        m.connect(s, 1, pid, 1);
        // Saved, so that the save after the edit writes only what it flags.
        m.save_model_input();
        return pipes;
    }
    // The route and its directions as one string, or the refusal's text, so a refusal also has to
    // read back the same after the save.
    static std::string route_text(torvo_model& model) {
        std::vector<int> directions;
        std::string text;
        try {
            for (torvo_component* c : model.get_route("route", directions)) text += c->get_complete_name_spec() + ";";
        } catch (const std::exception& e) {
            return e.what();
        }
        for (int d : directions) text += std::to_string(d);
        return text;
    }
    // Saved and read by a second model: the same network, the same route.
    void expect_round_trip() {
        const std::string route = route_text(m);
        m.save_model_input();
        torvo_model second(m.get_case_path(), bin, false);
        // Both the saving model and the model read fresh from the case path are compared by
        // snapshot_of.
        const model_snapshot want = snapshot_of(m), got = snapshot_of(second);
        EXPECT_EQ(want, got) << snapshot_difference(want, got);
        EXPECT_EQ(route_text(second), route);
    }
};

TEST_F(model_round_trip, a_copied_network) {
    torvo_component* first = build_chain().at(0);
    torvo_model source(source_path(), bin, false);
    torvo_component& a = source.add_component("Pipe", {0, 0});
    torvo_component& b = source.add_component("Pipe", {0, 0});
    source.connect(a, 2, b, 1);
    // A two-pipe network from a separate model, shifted by 5 and 5.
    m.copy_all_from_model(source, 5.0f, 5.0f);
    // Saved tables first: the copies must write theirs elsewhere.
    m.save_model_input();
    // m is copied into itself. Through the copy map, first leads to the copy of the first chain
    // pipe.
    m.copy_all_from_model(m, 0.0f, 0.0f);
    auto& copy = static_cast<torvo_component&>(*m.get_copy_map().at(first));
    // The copy gets a profile of its own, which the second model must read back as written.
    copy.get_property("Profile").get_table().set_float_column("X-distance", {0, 50, 90});
    copy.get_property("Profile").get_table().set_float_column("Height", {7, 8, 9});
    expect_round_trip();
}

TEST_F(model_round_trip, merged_pipes) {
    const auto pipes = build_chain();
    // Option 1, keeping the travel time, on the first two chain pipes.
    m.merge_pipes(*pipes[0], *pipes[1], 1);
    expect_round_trip();
}

TEST_F(model_round_trip, a_split_pipe) {
    const auto pipes = build_chain();
    m.re_calculate_hcs();  // the profile's distances
    // The middle pipe, which carries the sensor, is split at 50.
    m.split_pipe(*pipes[1], 50.0f);
    expect_round_trip();
}

TEST_F(model_round_trip, retyped_components_and_nodes) {
    const auto pipes = build_chain();
    m.change_comp_type(pipes[2]->get_complete_name_spec(), "Control valve");
    // The joint between the first two pipes, at the first pipe's point 2.
    m.change_node_type(pipes[0]->get_connected_node(2).get_complete_name_spec(), "Hydraulic node");
    expect_round_trip();
}

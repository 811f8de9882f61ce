// Keys against lists, name checks, existence tests, the modified test,
// listings and lookups by name and keyword.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_keys.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// Two pipes and a valve between three nodes, a sensor on the middle node
// feeding a PID and two adders of one name, with keywords spread over them.
struct network {
    // Each field holds the key the builder returned for its item, so the tests reach items through
    // the model's maps by key and can compare names against them.
    std::string n1, n2, n3, p1, p2, valve, sensor, pid, add_a, add_b;
    // sensor_to_pid and sensor_to_add are both named L1, so two signal lines share the complete
    // name "Signal L1" and lookups by that name must pick one.
    std::string sensor_to_pid, pid_to_valve, sensor_to_add;
    // Key of the diagram line drawn for N2; the lookup and listing tests compare against it
    // directly.
    std::string drawn;
    // File written by finish(); the fixture's model opens it.
    std::string path;

    // Items are added in dependency order: components need the node keys, the sensor needs N2's
    // key, and signal lines need the control and valve keys, so finish() must come last to write
    // the file.
    explicit network(const std::string& file) {
        case_builder b(file);
        n1 = b.add_node({.name = "N1", .keywords = "a"});
        n2 = b.add_node({.name = "N2", .keywords = "b"});
        n3 = b.add_node({.name = "N3"});
        p1 = b.add_component({.sort = "PIPE1", .name = "P1", .nodes = {n1, n2}, .keywords = "b a"});
        p2 = b.add_component({.sort = "PIPE1", .name = "P2", .nodes = {n2, n3}, .keywords = "route"});
        // The valve gets an empty second node key, so it hangs off N3 alone.
        valve = b.add_component({.sort = "VALVE1", .name = "V1", .nodes = {n3, ""}, .keywords = "route"});
        sensor = b.add_control({.class_key = "SENSOR", .name = "S1", .values = {{"Quantity", 2}}, .measures = n2});
        pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1", .keywords = "route"});
        // Both adders are named "Twin", so their complete names collide; the first-bearer lookup
        // and the name-check rows rely on this.
        add_a = b.add_control({.class_key = "ADDER", .name = "Twin"});
        add_b = b.add_control({.class_key = "ADDER", .name = "Twin"});
        // "B" is a different keyword from N2's "b", because matching is case-sensitive;
        // get_all_keywords lists both.
        sensor_to_pid = b.add_sig_line({.from = sensor, .to = pid, .name = "L1", .keywords = "B a"});
        pid_to_valve = b.add_sig_line({.from = pid, .to = valve, .to_channel = 3, .name = "L2"});
        sensor_to_add = b.add_sig_line({.from = sensor, .to = add_a, .name = "L1"});
        drawn = b.add_line({.owner = n2, .x = {0, 1}, .y = {0, 1}});
        // The text box's key is not kept, because the listing test finds it through
        // get_all_text_boxes.
        b.add_text_box({.text = "note"});
        path = b.finish();
    }
};

// Members are built in declaration order: dir first, then net writes its file into dir, then m
// opens net.path. Reordering them would open the model before its file exists.
class model_queries : public ::testing::Test {
protected:
    scratch_dir dir;
    network net{dir.path("net.tvi")};
    torvo_model m{net.path, bin, false};

    // Each helper returns a reference into the model's own containers, so the tests can compare
    // addresses to prove a lookup returned the stored object. The at() calls throw
    // std::out_of_range for a key the map lacks.
    torvo_component& phys(const std::string& key) { return m[key]; }
    torvo_component& ctrl(const std::string& key) { return inner::ctrl_comps(m).at(key); }
    torvo_node& node(const std::string& key) { return inner::nodes(m).at(key); }
    torvo_sig_line& line(const std::string& key) { return inner::sig_lines(m).at(key); }
    // The complete name is the prefix, a space and the name, for example "PID PID1" or "Signal
    // L2".
    std::string name_of(const torvo_item& item) { return item.get_complete_name_spec(); }
};

// Keeps the order of the input, so tests can check the sequence and not just the contents.
template <class Item>
std::vector<std::string> keys_of(const std::vector<Item*>& items) {
    std::vector<std::string> keys;
    for (const Item* item : items) keys.push_back(item->get_key_as_string());
    return keys;
}

// A multiset ignores order but keeps duplicates, so the two "Signal L1" names still count twice.
std::multiset<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

// ---------------------------------------------------------------- lookups

TEST_F(model_queries, finds_each_kind_by_its_complete_name) {
    EXPECT_EQ(&m.get_component(name_of(phys(net.p1))), &phys(net.p1));
    EXPECT_EQ(&m.get_component("PID PID1"), &ctrl(net.pid));
    EXPECT_EQ(&m.get_node(name_of(node(net.n2))), &node(net.n2));
    EXPECT_EQ(&m.get_signal_line("Signal L2"), &line(net.pid_to_valve));
    EXPECT_EQ(&m.get_diagram_line(net.drawn), &inner::diagram_lines(m).at(net.drawn));

    // Of two bearers of one name, the first of the map's own order.
    const torvo_component* first = nullptr;
    // The expected answer is worked out separately by walking the control map in its own iteration
    // order, so the test does not assume which adder comes first.
    for (auto& [key, c] : inner::ctrl_comps(m))
        if (first == nullptr && c.get_complete_name_spec() == name_of(ctrl(net.add_a))) first = &c;
    EXPECT_EQ(&m.get_component(name_of(ctrl(net.add_a))), first);
    const torvo_sig_line* first_line = nullptr;
    for (auto& [key, l] : inner::sig_lines(m))
        if (first_line == nullptr && l.get_complete_name_spec() == "Signal L1") first_line = &l;
    EXPECT_EQ(&m.get_signal_line("Signal L1"), first_line);
}

// The exact texts are pinned, so any change to a thrown message fails here. Names match
// case-sensitively, so "pid PID1" is unknown even though "PID PID1" exists, and a line name
// without its "Signal " prefix is not found.
TEST_F(model_queries, refuses_unknown_names_with_fixed_texts) {
    const std::string letter_case = "pid PID1";
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_component(letter_case); }),
              "pid PID1does not exist in TorvoModel object");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_node("X"); }), "Xdoes not exist in TorvoModel object");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_signal_line("L1"); }), "L1 not found");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_diagram_line("L9"); }),
              "No line with key: L9 exists in model");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.get_property("X"); }),
              "X does not exist in TorvoModel object");
}

TEST_F(model_queries, a_component_missing_from_phys_comp_names_is_still_found) {
    // Through the index of its kind; a node missing from node_names is not.
    const std::string pipe = name_of(phys(net.p2));
    // Only the name-index entry goes; the component itself stays in the model's component map, and
    // both get_component and component_exists still reach it.
    inner::phys_comp_names(m).erase(pipe);
    EXPECT_EQ(&m.get_component(pipe), &phys(net.p2));
    EXPECT_TRUE(m.component_exists(pipe));
    const std::string n3 = name_of(node(net.n3));
    // Node lookup and node_exists both depend on node_names, so the same removal hides the node
    // from both.
    inner::node_names(m).erase(n3);
    EXPECT_THROW(m.get_node(n3), std::invalid_argument);
    EXPECT_FALSE(m.node_exists(n3));
}

// Gives an item the name prefix of another kind, as a case read with other
// definitions could.
struct prefix_setter : torvo_item {
    // Forming the member pointer through the derived class gives access to the protected
    // name_prefix. The result is a pointer to a torvo_item member, so it can be applied to any
    // torvo_item.
    static void set(torvo_item& item, const std::string& prefix) { item.*(&prefix_setter::name_prefix) = prefix; }
};

TEST_F(model_queries, a_physical_component_goes_before_a_control_one_of_its_name) {
    // Both bear one name and both are in their indexes.
    const std::string pipe = name_of(phys(net.p2));
    torvo_component& pid = ctrl(net.pid);
    // PID1 takes P2's prefix and name, then index_item files it, so the physical and control name
    // indexes both hold the same complete name.
    prefix_setter::set(pid, phys(net.p2).get_name_prefix());
    pid.set_name(phys(net.p2).get_name());
    inner::index_item(m, pid);
    // Stops the test if the names did not become identical, because the preference check below
    // would then prove nothing.
    ASSERT_EQ(name_of(pid), pipe);

    EXPECT_EQ(&m.get_component(pipe), &phys(net.p2));
}

TEST_F(model_queries, name_indexes_follow_a_native_rename) {
    torvo_component& pid = ctrl(net.pid);
    torvo_sig_line& l2 = line(net.pid_to_valve);
    // set_name bypasses the model, yet the lookups below still find the items by their new names.
    // The old names fail even though the indexes were not updated.
    pid.set_name("Renamed");
    l2.set_name("Renamed");

    EXPECT_EQ(&m.get_component("PID Renamed"), &pid);
    EXPECT_EQ(&m.get_signal_line("Signal Renamed"), &l2);
    EXPECT_TRUE(m.component_exists("PID Renamed"));
    EXPECT_TRUE(m.sig_line_exists("Signal Renamed"));
    // The old names are nobody's any more, whatever the indexes remember.
    EXPECT_THROW(m.get_component("PID PID1"), std::invalid_argument);
    EXPECT_THROW(m.get_signal_line("Signal L2"), std::invalid_argument);
    EXPECT_FALSE(m.component_exists("PID PID1"));
    EXPECT_FALSE(m.sig_line_exists("Signal L2"));
    // "C9999999" is a key no item here holds, so no bearer is spared and only the name decides.
    EXPECT_FALSE(inner::check_name(m, "PID PID1", "C9999999"));
    EXPECT_FALSE(inner::check_name(m, "Signal L2", "S9999999"));

    // Once the model files the new names, they count as taken.
    inner::index_item(m, pid);
    inner::index_item(m, l2);
    EXPECT_TRUE(inner::check_name(m, "PID Renamed", "C9999999"));
    // Passing the item's own key spares it, so a control item's own name is not reported as taken.
    EXPECT_FALSE(inner::check_name(m, "PID Renamed", net.pid));
    EXPECT_TRUE(inner::check_name(m, "Signal Renamed", "S9999999"));
    EXPECT_EQ(&m.get_component("PID Renamed"), &pid);
}

TEST_F(model_queries, deleting_a_line_drops_its_name_and_key) {
    torvo_sig_line& l2 = line(net.pid_to_valve);
    // Deleting must clear both the name, which check_name reads, and the key, which is listed in
    // sig_line_keys.
    m.delete_sig_line(l2);
    EXPECT_FALSE(m.sig_line_exists("Signal L2"));
    EXPECT_FALSE(inner::check_name(m, "Signal L2", "S9999999"));
    EXPECT_EQ(std::count(inner::sig_line_keys(m).begin(), inner::sig_line_keys(m).end(), net.pid_to_valve), 0);
}

TEST_F(model_queries, another_case_starts_with_its_own_names) {
    // Switching the model to another file must leave no names or line keys from the first case
    // behind.
    m.initialize(dir.path("other.tvi"), false);
    EXPECT_THROW(m.get_component("PID PID1"), std::invalid_argument);
    EXPECT_FALSE(m.sig_line_exists("Signal L2"));
    EXPECT_FALSE(inner::check_name(m, "PID PID1", "C9999999"));
    EXPECT_FALSE(inner::check_name(m, "Signal L2", "S9999999"));
    EXPECT_TRUE(inner::sig_line_keys(m).empty());

    // A new case keeps the old case's line keys, so new keys avoid them.
    scratch_dir again;
    const network second(again.path("net.tvi"));
    torvo_model reopened(second.path, bin, false);
    reopened.new_torvo_case(again.path("new.tvi"));
    EXPECT_THROW(reopened.get_signal_line("Signal L2"), std::invalid_argument);
    // substr(1) drops the key letter and stoi reads the digits. One is taken away because
    // get_unique_key steps the counter before its first try, so that first try is exactly
    // pid_to_valve's key.
    int counter = std::stoi(second.pid_to_valve.substr(1)) - 1;
    EXPECT_NE(inner::get_unique_key(reopened, inner::sig_line_keys(reopened), 'S', counter), second.pid_to_valve);
}

// ---------------------------------------------------------------- keyword queries

TEST_F(model_queries, keyword_queries_match_whole_keywords) {
    // PID1 also carries "route", but this name list leaves it out.
    EXPECT_EQ(as_set(m.get_components_name_with_keyword("route")),
              as_set({name_of(phys(net.p2)), name_of(phys(net.valve))}));
    // Control components come after every physical one, and only in the object list.
    const auto with = keys_of(m.get_components_with_keyword("route"));
    ASSERT_EQ(with.size(), 3u);
    EXPECT_EQ(with.back(), net.pid);
    EXPECT_EQ(as_set({with[0], with[1]}), as_set({net.p2, net.valve}));

    EXPECT_EQ(keys_of(m.get_nodes_with_keyword("b")), std::vector<std::string>{net.n2});
    EXPECT_EQ(m.get_node_names_with_keyword("b"), std::vector<std::string>{name_of(node(net.n2))});
    EXPECT_EQ(keys_of(m.get_signal_lines_with_keyword("B")), std::vector<std::string>{net.sensor_to_pid});
    EXPECT_EQ(m.get_signal_line_names_with_keyword("a"), std::vector<std::string>{"Signal L1"});

    // Each of these fails: "rout" is only part of a keyword, "b a" is P1's whole keyword text
    // rather than one keyword, "" is empty, and "A" differs in case.
    for (const std::string text : {"rout", "b a", "", "A"}) {
        EXPECT_TRUE(m.get_components_with_keyword(text).empty()) << text;
        EXPECT_TRUE(m.get_nodes_with_keyword(text).empty()) << text;
        EXPECT_TRUE(m.get_signal_lines_with_keyword(text).empty()) << text;
    }
}

// ---------------------------------------------------------------- listings

TEST_F(model_queries, lists_every_item_with_physical_before_control) {
    const auto all = keys_of(m.get_all_components());
    // Seven items in all: three physical components followed by four control ones.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(as_set({all.begin(), all.begin() + 3}), as_set({net.p1, net.p2, net.valve}));
    EXPECT_EQ(as_set({all.begin() + 3, all.end()}), as_set({net.sensor, net.pid, net.add_a, net.add_b}));
    std::vector<std::string> names;
    for (const torvo_component* c : m.get_all_components()) names.push_back(c->get_complete_name_spec());
    // The string listing gives the same complete names in the same order as the object listing.
    EXPECT_EQ(m.get_all_components_str(), names);

    EXPECT_EQ(as_set(keys_of(m.get_all_pipes())), as_set({net.p1, net.p2}));
    EXPECT_EQ(as_set(keys_of(m.get_all_nodes())), as_set({net.n1, net.n2, net.n3}));
    EXPECT_EQ(as_set(m.get_all_nodes_str()),
              as_set({name_of(node(net.n1)), name_of(node(net.n2)), name_of(node(net.n3))}));
    EXPECT_EQ(as_set(keys_of(m.get_all_signal_lines())),
              as_set({net.sensor_to_pid, net.pid_to_valve, net.sensor_to_add}));
    EXPECT_EQ(as_set(m.get_all_signal_lines_str()), as_set({"Signal L1", "Signal L1", "Signal L2"}));
    // The keywords from all items, with duplicates removed and sorted by byte value, so "B" comes
    // before the lowercase words.
    EXPECT_EQ(m.get_all_keywords(), (std::vector<std::string>{"B", "a", "b", "route"}));
    EXPECT_EQ(m.get_all_diagram_lines(), std::vector<std::string>{net.drawn});

    // Text boxes are copies.
    auto boxes = m.get_all_text_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.text, "note");
    // Changing the returned copy must leave the model's own text box unchanged, as the next check
    // shows.
    boxes[0].text.text = "changed";
    EXPECT_EQ(m.get_all_text_boxes()[0].text.text, "note");

    // The global variables, then the switches.
    const auto properties = m.get_all_properties();
    const auto descriptions = m.get_all_properties_string();
    const std::size_t globals = inner::glob_vars(m).size();
    ASSERT_EQ(properties.size(), globals + inner::mode_options(m).size());
    ASSERT_EQ(descriptions.size(), properties.size());
    for (std::size_t i = 0; i < properties.size(); ++i) {
        // Entries below the global-variable count index the global map and the rest index the mode
        // options. Each description is the map key of the property at the same position.
        auto& map = i < globals ? inner::glob_vars(m) : inner::mode_options(m);
        EXPECT_EQ(&map.at(descriptions[i]), properties[i]) << descriptions[i];
    }
}

TEST(model_queries_empty, a_case_without_items_lists_nothing) {
    scratch_dir dir;
    torvo_model m(dir.path("empty.tvi"), bin, false);
    EXPECT_TRUE(m.get_all_components().empty());
    EXPECT_TRUE(m.get_all_components_str().empty());
    EXPECT_TRUE(m.get_all_pipes().empty());
    EXPECT_TRUE(m.get_all_nodes().empty());
    EXPECT_TRUE(m.get_all_nodes_str().empty());
    EXPECT_TRUE(m.get_all_signal_lines().empty());
    EXPECT_TRUE(m.get_all_signal_lines_str().empty());
    EXPECT_TRUE(m.get_all_keywords().empty());
    EXPECT_TRUE(m.get_all_diagram_lines().empty());
    // Properties are not items; the global variables and mode options exist even in a case with no
    // items.
    EXPECT_FALSE(m.get_all_properties().empty());
}

// ---------------------------------------------------------------- names and existence

TEST_F(model_queries, name_checks_spare_only_the_own_control_item_or_line) {
    // Each row gives a name, the key of the item asking about it, and whether another item already
    // holds the name.
    struct row {
        std::string name, key;
        bool taken;
    };
    const std::vector<row> rows{
        {"PID PID1", net.pid, false},
        {"PID PID1", net.add_a, true},
        {"Signal L2", net.pid_to_valve, false},
        {"Signal L2", net.sensor_to_pid, true},
        // Both bearers of one name: the other one takes it.
        {name_of(ctrl(net.add_a)), net.add_a, true},
        {"Signal L1", net.sensor_to_pid, true},
        // Physical components and nodes count whatever the key.
        {name_of(phys(net.p1)), net.p1, true},
        {name_of(node(net.n1)), net.n1, true},
        {"pid PID1", "C9999999", false},
        {"Nobody", "C9999999", false},
    };
    for (const row& r : rows) EXPECT_EQ(inner::check_name(m, r.name, r.key), r.taken) << r.name << " " << r.key;

    // Without a key nothing is spared, so any bearer makes the name taken; the lowercase "signal"
    // still fails, because matching is case-sensitive.
    EXPECT_TRUE(inner::check_name(m, "PID PID1"));
    EXPECT_TRUE(inner::check_name(m, "Signal L2"));
    EXPECT_TRUE(inner::check_name(m, name_of(node(net.n3))));
    EXPECT_FALSE(inner::check_name(m, "signal L2"));
}

TEST_F(model_queries, existence_tests) {
    EXPECT_TRUE(m.component_exists(name_of(phys(net.valve))));
    EXPECT_TRUE(m.component_exists(name_of(ctrl(net.sensor))));
    // The two existence tests do not cross kinds: a node's name is not a component, and a pipe's
    // name is not a node.
    EXPECT_FALSE(m.component_exists(name_of(node(net.n1))));
    EXPECT_TRUE(m.node_exists(name_of(node(net.n1))));
    EXPECT_FALSE(m.node_exists(name_of(phys(net.p1))));
    EXPECT_TRUE(m.sig_line_exists("Signal L1"));
    EXPECT_FALSE(m.sig_line_exists("L1"));

    // By object only the key counts.
    torvo_sig_line stranger(std::stoi(net.pid_to_valve.substr(1)), "Other");
    EXPECT_TRUE(m.sig_line_exists(stranger));
    EXPECT_FALSE(m.sig_line_exists(torvo_sig_line(9999999, "L2")));
    torvo_component copy = phys(net.p1);
    // A copy of P1 carrying P2's key is reported as existing.
    copy.set_comp_key(std::stoi(net.p2.substr(1)));
    EXPECT_TRUE(m.component_exists(copy));
}

TEST_F(model_queries, modified_looks_at_items_not_at_globals) {
    EXPECT_FALSE(m.is_modified());
    // A change to a global property leaves the flag clear. Only set_modified, a changed item
    // property and a changed line comment raise it.
    m.get_property("Density").set_scalar(999.0f);
    EXPECT_FALSE(m.is_modified());
    m.set_modified(true);
    EXPECT_TRUE(m.is_modified());
    m.set_modified(false);

    torvo_property& length = phys(net.p1).get_property("Length");
    // Pins the property type the rest of the test depends on.
    ASSERT_EQ(length.get_property_type(), torvo_property_types::HIS);
    length.set_scalar(100.0f);
    EXPECT_TRUE(m.is_modified());
    m.reset_modified();
    EXPECT_FALSE(m.is_modified());
    line(net.pid_to_valve).set_comment("changed");
    EXPECT_TRUE(m.is_modified());
}

// ---------------------------------------------------------------- keys

TEST_F(model_queries, unique_keys_against_lists) {
    std::vector<std::string> list{"X0000005", "X0000006"};
    int counter = 4;
    // The counter steps to 5 and 6, both listed, then to 7, which is free. The counter is written
    // back, so the next call continues from 7.
    EXPECT_EQ(inner::get_unique_key(m, list, 'X', counter), "X0000007");
    EXPECT_EQ(counter, 7);
    counter = 9999999;
    // The counter steps to 10000000. Padding to seven digits cannot shorten it, so the key grows
    // to nine characters.
    EXPECT_EQ(inner::get_unique_key(m, list, 'X', counter), "X10000000");

    // The model's own list of line keys, also one put in past its set.
    auto& keys = inner::sig_line_keys(m);
    const int taken = std::stoi(net.sensor_to_add.substr(1));
    counter = taken - 1;
    // The first candidate is sensor_to_add's own key, which is listed, so the result is the next
    // number.
    EXPECT_EQ(inner::get_unique_key(m, keys, 'S', counter), torvo_key_text('S', taken + 1));
    keys.push_back("S0000100");
    counter = 99;
    // A key added by hand to the model's list is avoided too: 100 is taken, so the result is 101.
    EXPECT_EQ(inner::get_unique_key(m, keys, 'S', counter), "S0000101");
}

TEST(model_queries_keys, positions_of_a_key_in_a_list) {
    const std::vector<std::string> keys{"A", "B", "A", "C", "A"};
    // key_index gives the first position of a match, and -1 when there is none, including for an
    // empty list.
    EXPECT_EQ(inner::key_index(keys, "A"), 0);
    EXPECT_EQ(inner::key_index(keys, "C"), 3);
    EXPECT_EQ(inner::key_index(keys, "D"), -1);
    EXPECT_EQ(inner::key_index({}, "A"), -1);
    EXPECT_EQ(inner::key_indices(keys, "A"), (std::vector<int>{0, 0, 0, 0, 0, 2, 4}));
    EXPECT_EQ(inner::key_indices(keys, "D"), (std::vector<int>(5, 0)));
    EXPECT_EQ(inner::key_indices({}, "A"), (std::vector<int>(5, 0)));
}

TEST_F(model_queries, element_sizes) {
    // Eight bytes matches the eight-character keys such as "S0000100". An element name the format
    // does not know throws pelmo_exception instead of returning a size.
    EXPECT_EQ(m.get_element_size_tvi("Sig_line_key"), 8);
    EXPECT_GT(m.get_element_size_def("Name_prefix"), 0);
    EXPECT_THROW(m.get_element_size_tvi("No_such_element"), pelmo_exception);
}

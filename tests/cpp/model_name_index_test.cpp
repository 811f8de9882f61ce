// The indexes by complete name behind every lookup by name: after each
// editing operation on the sample case, every item is found by its name
// through them, and no name that went (deleted, renamed, replaced) is. The
// lookups no longer walk the items, so an index that falls behind shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_test_access.h"
#include "scratch_dir.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// The test binary directory from the build definition; it is joined to file names with no
// separator added, so it already ends in a slash.
const std::string bin = TORVO_TEST_BIN_DIR;

using names = std::vector<std::string>;

// How many items of the list bear each complete name.
template <class Item>
std::map<std::string, int> bearers(const std::vector<Item*>& items) {
    // std::map's operator[] starts each new name at zero, so two items named "P Main 2" give that
    // name a count of 2.
    std::map<std::string, int> count;
    for (const Item* item : items) ++count[item->get_complete_name_spec()];
    return count;
}

// Every item of the list is found by its name through the lookups given
// (itself when it alone bears the name), and the name counts as taken
// whatever the key asking.
template <class Item, class Exists, class Get>
void expect_found(torvo_model& m, const std::vector<Item*>& items, Exists exists, Get get) {
    // Counted once before the loop, so each item only looks up its own name's count.
    const auto count = bearers(items);
    for (Item* item : items) {
        const std::string name = item->get_complete_name_spec();
        SCOPED_TRACE(name);
        EXPECT_TRUE(exists(name));
        // check_name must report the name as taken both without a key and with a key given as the
        // one asking, so a name borne by one item never counts as free for another.
        EXPECT_TRUE(inner::check_name(m, name));
        EXPECT_TRUE(inner::check_name(m, name, "K9999999"));
        Item& found = get(name);
        EXPECT_EQ(found.get_complete_name_spec(), name);
        // Only a name with a single bearer pins which item the lookup must return; with two
        // bearers either may come back, and only its name is checked.
        if (count.at(name) == 1) {
            EXPECT_EQ(&found, item);
        }
    }
}

// Every item is found by its name, the indexes hold one entry per item, and
// the gone names are found nowhere.
void expect_indexes_true(torvo_model& m, const names& gone) {
    const auto components = m.get_all_components();
    expect_found(
        m, components, [&](const std::string& n) { return m.component_exists(n); },
        [&](const std::string& n) -> torvo_component& { return m.get_component(n); });
    const auto nodes = m.get_all_nodes();
    expect_found(
        m, nodes, [&](const std::string& n) { return m.node_exists(n); },
        [&](const std::string& n) -> torvo_node& { return m.get_node(n); });
    const auto lines = m.get_all_signal_lines();
    expect_found(
        m, lines, [&](const std::string& n) { return m.sig_line_exists(n); },
        [&](const std::string& n) -> torvo_sig_line& { return m.get_signal_line(n); });
    // Each index must hold exactly one entry per item: with 10 components of which 2 are control,
    // the physical index holds 8 and the control index 2. A stale entry left behind would push a
    // count above the item count.
    EXPECT_EQ(inner::indexed_names(m, torvo_type::physical), components.size() - inner::ctrl_comps(m).size());
    EXPECT_EQ(inner::indexed_names(m, torvo_type::control), inner::ctrl_comps(m).size());
    EXPECT_EQ(inner::indexed_names(m, torvo_type::node), nodes.size());
    EXPECT_EQ(inner::indexed_names(m, torvo_type::signal_line), lines.size());
    // A gone name must be absent from all three kinds and make every getter throw
    // invalid_argument, so a leftover entry in any one index shows.
    for (const std::string& name : gone) {
        SCOPED_TRACE("gone: " + name);
        EXPECT_FALSE(m.component_exists(name));
        EXPECT_FALSE(m.node_exists(name));
        EXPECT_FALSE(m.sig_line_exists(name));
        EXPECT_FALSE(inner::check_name(m, name));
        EXPECT_THROW(m.get_component(name), std::invalid_argument);
        EXPECT_THROW(m.get_node(name), std::invalid_argument);
        EXPECT_THROW(m.get_signal_line(name), std::invalid_argument);
    }
}

// One parameter of the suite: a printable label and the edit whose gone names the check then uses.
struct index_case {
    const char* name;
    // Edits the model on a copy of the sample case (in the directory);
    // returns the complete names that must be gone.
    std::function<names(torvo_model&, const scratch_dir&)> edit;
};

// Lets gtest print the parameter by its label in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const index_case& c) { return out << c.name; }

// Adds a pipe under a short name; the complete name looked up later carries the kind's prefix, as
// in "P Main 2".
torvo_component& new_pipe(torvo_model& m, const std::string& name) {
    return m.add_component("Pipe", {500.0f, 500.0f}, name);
}

// Two new pipes joined through a node named "Joint".
torvo_node& new_joint(torvo_model& m) {
    // Both pipes take default names, so only the node's name is fixed.
    torvo_component& tail = m.add_component("Pipe", {600.0f, 600.0f});
    torvo_component& head = m.add_component("Pipe", {600.0f, 600.0f});
    // connect returns a base reference; between two pipes it joins through a node, hence the cast.
    return static_cast<torvo_node&>(m.connect(head, 2, tail, 1, "Joint"));
}

// Each edit returns the complete names that must no longer be found; "read" edits nothing and
// checks that a name never in the sample is absent.
const std::vector<index_case> operations = {
    {"read", [](torvo_model&, const scratch_dir&) { return names{"P Nowhere"}; }},
    {"add_component",
     [](torvo_model& m, const scratch_dir&) {
         // An unnamed pipe, a named control component and a named pipe, so both the physical and
         // the control index grow.
         m.add_component("Pipe", {1.0f, 1.0f});
         m.add_component("PID controller", {1.0f, 1.0f}, "Second control");
         new_pipe(m, "Fresh");
         return names{};
     }},
    {"add_component as a copy",
     [](torvo_model& m, const scratch_dir&) {
         // The same source is copied twice; bearers tolerates shared names, and each copy must
         // still be found.
         m.add_component(&m.get_component("P Main 2"), {1.0f, 1.0f});
         m.add_component(&m.get_component("P Main 2"), {1.0f, 1.0f});
         m.add_component(&m.get_component("PID Pressure control"), {1.0f, 1.0f});
         return names{};
     }},
    {"add_node",
     [](torvo_model& m, const scratch_dir&) {
         // Nodes by type with a default name, with a given name, and as a copy of an existing
         // node.
         m.add_node("Hydraulic node", {1.0f, 1.0f});
         m.add_node("Hydraulic node", {1.0f, 1.0f}, "Fresh node");
         m.add_node(&m.get_node("N Tank"), {1.0f, 1.0f});
         return names{};
     }},
    {"connect",
     [](torvo_model& m, const scratch_dir&) {
         // A hydraulic connection creates a node; the second connect, from the controller's point
         // 1 to the adder's point 1, creates a signal line; both must enter their indexes.
         new_joint(m);
         torvo_component& adder = m.add_component("Adder", {0.0f, 0.0f});
         m.connect(m.get_component("PID Pressure control"), 1, adder, 1);
         return names{};
     }},
    {"delete_component",
     [](torvo_model& m, const scratch_dir&) {
         // One component of each kind, so both the physical and the control index must drop an
         // entry.
         m.delete_component(m.get_component("P Branch 1"));
         m.delete_component(m.get_component("PID Pressure control"));
         return names{"P Branch 1", "PID Pressure control"};
     }},
    {"delete_node and delete_sig_line",
     [](torvo_model& m, const scratch_dir&) {
         m.delete_node(m.get_node("N Tank"));
         m.delete_sig_line(m.get_signal_line("Signal Measured"));
         return names{"N Tank", "Signal Measured"};
     }},
    {"disconnect a control channel",
     [](torvo_model& m, const scratch_dir&) {
         torvo_sig_line& line = m.get_signal_line("Signal Measured");
         torvo_component& input = *line.get_input_component();
         // This disconnect removes the line itself, so its name is returned as gone.
         m.disconnect(input, line.get_input_connection_point(), true);
         return names{"Signal Measured"};
     }},
    {"change_component_name and change_node_name",
     [](torvo_model& m, const scratch_dir&) {
         m.change_component_name(m.get_component("P Main 2"), "Renamed");
         m.change_component_name(m.get_component("PID Pressure control"), "Renamed control");
         m.change_node_name(m.get_node("N Tank"), "Renamed tank");
         // A refused name changes nothing.
         EXPECT_THROW(m.change_component_name(m.get_component("P Main 1"), std::string(200, 'x')),
                      std::length_error);
         EXPECT_THROW(m.change_component_name(m.get_component("P Main 1"), "Renamed"), std::invalid_argument);
         return names{"P Main 2", "PID Pressure control", "N Tank", "P " + std::string(200, 'x')};
     }},
    {"renames on the items themselves",
     [](torvo_model& m, const scratch_dir&) {
         // Renames made through the items themselves, bypassing the model's rename methods, must
         // still reach the indexes.
         m.get_component("P Main 2").set_name("Natively renamed");
         m.get_component("PID Pressure control").set_name("Natively renamed control");
         m.get_node("N Tank").set_name("Natively renamed tank");
         m.get_signal_line("Signal Measured").set_name("Natively renamed line");
         return names{"P Main 2", "PID Pressure control", "N Tank", "Signal Measured"};
     }},
    {"change_comp_type and change_node_type",
     [](torvo_model& m, const scratch_dir&) {
         // No name is gone: each item must be found under its old name after its type changes.
         m.change_comp_type("PMP Booster", "Centrifugal pump");
         m.change_comp_type("V Control valve", "Control valve");
         // The node's complete name is read before the change, since change_node_type takes it by
         // name.
         m.change_node_type(new_joint(m).get_complete_name_spec(), "Hydraulic node");
         return names{};
     }},
    {"merge_nodes",
     [](torvo_model& m, const scratch_dir&) {
         torvo_component& a = new_pipe(m, "A");
         torvo_component& b = new_pipe(m, "B");
         torvo_component& c = new_pipe(m, "C");
         torvo_node& kept = static_cast<torvo_node&>(m.connect(a, 2, b, 1, "Kept"));
         torvo_node& removed = static_cast<torvo_node&>(m.connect(c, 1, new_pipe(m, "D"), 1, "Removed"));
         // The name is copied before merge_nodes, so nothing reads the removed node after the
         // merge.
         const std::string gone = removed.get_complete_name_spec();
         m.merge_nodes(kept, removed);
         return names{gone};
     }},
    {"split_pipe and merge_pipes",
     [](torvo_model& m, const scratch_dir&) {
         torvo_component& main2 = m.get_component("P Main 2");
         for (const char* input : {"Minor loss coefficient", "Wall heat conductivity"})
             main2.get_property(input).set_scalar(0.0f);
         torvo_node& cut = m.split_pipe(main2, 275.0f);
         torvo_component& second = *cut.get_connected_components().at(1);
         const names split = {cut.get_complete_name_spec(), second.get_complete_name_spec()};
         expect_indexes_true(m, {});
         m.merge_pipes(main2, second, 1);
         return split;
     }},
    {"copy_all_from_model",
     [](torvo_model& m, const scratch_dir& dir) {
         std::filesystem::copy_file(bin + "sample.tvi", dir.path("other.tvi"));
         torvo_model other(dir.path("other.tvi"), bin, false);
         m.copy_all_from_model(other, 10.0f, 10.0f);
         // Copying a model into itself doubles every item while the source lists are being read;
         // copies may share names, which bearers allows.
         m.copy_all_from_model(m, 10.0f, 10.0f);
         return names{};
     }},
    {"copy_all_from_model into a new case",
     [](torvo_model& m, const scratch_dir& dir) {
         std::filesystem::copy_file(bin + "sample.tvi", dir.path("other.tvi"));
         torvo_model other(dir.path("other.tvi"), bin, false);
         // new_torvo_case empties the model first, so the copies' keys meet no existing items.
         m.new_torvo_case(dir.path("new.tvi"));
         // The copies take the keys of their sources, free in the new case.
         m.copy_all_from_model(other, 10.0f, 10.0f);
         return names{};
     }},
    {"a name borne twice",
     [](torvo_model& m, const scratch_dir&) {
         // After these renames two components bear "P Main 2" and two nodes "N Tank", while "P
         // Main 1" and "N Branch" are gone.
         m.get_component("P Main 1").set_name("Main 2");
         m.get_node("N Branch").set_name("Tank");
         expect_indexes_true(m, {"P Main 1", "N Branch"});
         // The first bearer goes: the other one is found in its place.
         m.delete_component(m.get_component("P Main 2"));
         m.delete_node(m.get_node("N Tank"));
         EXPECT_EQ(m.get_component("P Main 2").get_complete_name_spec(), "P Main 2");
         EXPECT_EQ(m.get_node("N Tank").get_complete_name_spec(), "N Tank");
         return names{"P Main 1", "N Branch"};
     }},
    {"reload_input after another model saved",
     [](torvo_model& m, const scratch_dir& dir) {
         m.change_component_name(m.get_component("P Main 2"), "Renamed here");
         m.save_model_input();
         {
             torvo_model other(dir.path("case.tvi"), bin, false);
             other.change_component_name(other.get_component("P Main 1"), "Renamed there");
             other.delete_node(other.get_node("N Tank"));
             other.save_model_input();
         }
         m.reload_input();
         return names{"P Main 2", "P Main 1", "N Tank"};
     }},
    {"new_torvo_case",
     [](torvo_model& m, const scratch_dir& dir) {
         // The new case holds none of the sample's items. "Main 2" is added again, so "P Main 2"
         // is not among the gone names while the others are.
         m.new_torvo_case(dir.path("new.tvi"));
         m.add_component("Pipe", {0.0f, 0.0f}, "Main 2");
         return names{"P Main 1", "N Tank", "PID Pressure control", "Signal Measured"};
     }},
};

// Each test gets its own scratch directory for the copied case.
class model_name_index : public testing::TestWithParam<index_case> {
protected:
    scratch_dir dir;
};

}  // namespace

TEST_P(model_name_index, every_item_is_found_by_its_name_after_the_operation) {
    // A fresh copy of the sample each time, so no edit sees another's changes.
    std::filesystem::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
    torvo_model m(dir.path("case.tvi"), bin, false);
    const names gone = GetParam().edit(m, dir);
    expect_indexes_true(m, gone);
}

// Test names may only hold letters, digits and underscores, so "add_component as a copy" becomes
// "add_component_as_a_copy".
INSTANTIATE_TEST_SUITE_P(operations, model_name_index, testing::ValuesIn(operations),
                         [](const auto& info) {
                             std::string name;
                             for (char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
                             return name;
                         });

TEST(model_name_index_upgrade, obsolete_components_replaced_in_place_are_found_by_their_names) {
    scratch_dir dir;
    std::filesystem::copy_file(bin + "older/sample.tvi", dir.path("case.tvi"));
    torvo_model m(dir.path("case.tvi"), bin, false);
    // Comparing the name counts before and after checks that an upgrade neither loses nor changes
    // a name, including names borne twice.
    const auto before = bearers(m.get_all_components());
    inner::upgrade_components(m);
    expect_indexes_true(m, {});
    EXPECT_EQ(bearers(m.get_all_components()), before);
}

TEST(model_name_index_upgrade, every_item_of_the_upgraded_older_sample_is_found_by_its_name) {
    scratch_dir dir;
    std::filesystem::copy_file(bin + "older/sample.tvi", dir.path("case.tvi"));
    torvo_model m(dir.path("case.tvi"), bin, false);
    const auto before = bearers(m.get_all_components());
    // The whole upgrade path, not only the component replacement tested above.
    m.upgrade_model();
    expect_indexes_true(m, {});
    EXPECT_EQ(bearers(m.get_all_components()), before);
}

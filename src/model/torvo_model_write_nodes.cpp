// Saving nodes and signal lines: the cells of new ones and the inputs of
// every one.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "torvo_item_columns.h"
#include "torvo_model.h"
#include "torvo_model_save_keys.h"

namespace {

// Every node column and attribute here is in this group.
const std::string nodes_group = "H_NODES";
// The columns of signal lines are in this group.
const std::string lines_group = "SIGNAL_LINES";

}  // namespace

// ---------------------------------------------------------------- nodes

void torvo_model::save_new_node(save_keys& keys, bool& added) {
    // These columns gather the cells of new nodes. They are written once after all new nodes have
    // been taken.
    torvo_case_column<std::string> class_name(nodes_group, "Class_name"), fields(nodes_group, "Spec_ip_fld_nis");
    torvo_case_column<float> position(nodes_group, "Abs_position");
    torvo_case_column<int> valid(nodes_group, "Is_valid_connect"), count(nodes_group, "N_nis");
    torvo_spec_columns spec(nodes_group, "nis");
    // What the definitions give of a node class, asked once per class.
    struct node_kind {
        // This is the first spec count for the class, stored as N_nis.
        int count;
        // These are the input field letters padded with " " to case_spec_entries. A longer list is
        // cut to that length.
        std::vector<std::string> letters;
    };
    // The map is keyed by class sort key, so the definitions are asked about each class once per
    // call.
    std::unordered_map<std::string, node_kind> kinds;
    auto add = [&](const std::string& key, torvo_node& node) {
        // The closure captures the group index from before this save. It restores that index and
        // the new flag, which is cleared just below.
        remember([&node, index = node.get_group_index()] {
            node.set_group_index(index);
            node.set_new(true);
        });
        node.set_new(false);
        // A node whose key already has a cell only takes that cell's 0-based index. It writes
        // nothing and does not set added.
        if (const int cell = keys.nodes.find(key); cell > 0) {
            node.set_group_index(cell - 1);
            return;
        }
        added = true;
        const int cell = keys.nodes.take(key);
        node.set_group_index(cell - 1);
        const std::string sort = node.get_class_sort_key();
        class_name.change(cell) = sort;
        position.set(cell, node.get_position());
        // A new node is marked as a valid connection, unlike new control components, which start
        // at 0.
        valid.change(cell) = 1;
        auto kind = kinds.find(sort);
        if (kind == kinds.end()) {
            // at throws when the definitions give no counts for the class.
            const int n = def->get_spec_counts(sort).at(0);
            std::vector<std::string> letters = def->get_input_fields(sort);
            letters.resize(case_spec_entries, " ");
            kind = kinds.emplace(sort, node_kind{n, std::move(letters)}).first;
        }
        count.change(cell) = kind->second.count;
        fields.set(cell, kind->second.letters);
        // A reused cell keeps nothing of the node it held.
        spec.clear(cell);
    };
    // Without a new node the nodes are not walked.
    if (any_listed_new(torvo_type::node))
        for (auto& [key, node] : nodes)
            if (node.is_new()) add(key, node);
    class_name.write(case_file);
    fields.write(case_file);
    position.write(case_file);
    valid.write(case_file);
    count.write(case_file);
    spec.write(case_file);
    // Unlike the control group, N_group is set on every call, to one more than the node cells,
    // whether or not a node was added.
    case_file.set_int_attribute(nodes_group, "N_group", keys.nodes.cells() + 1);
}

// This saves what changed on existing nodes. It relies on each node's group index having been set,
// by save_new_node for new ones.
void torvo_model::save_node_input() {
    if (nodes.empty()) return;
    torvo_item_record_columns record(nodes_group);
    torvo_case_column<float> position(nodes_group, "Abs_position");
    torvo_spec_columns spec(nodes_group, "nis");
    // The spec columns are read back up to the file's highest node index before listed cells are
    // changed.
    spec.read_back(case_file.get_maxdim_index(nodes_group));
    auto save_node = [&](torvo_node& node) {
        // The group index is 0-based, so the cell is one more, for example index 4 gives cell 5.
        const int cell = node.get_group_index() + 1;
        if (node.is_modified()) {
            record.put(cell, node, keywords2_list(node.get_keywords()));
            position.set(cell, node.get_position());
        }
        for (torvo_property* property : node.get_all_properties()) {
            const bool table_changed = property->has_table() && property->get_table().is_modified();
            if (!((property->is_modified() && property->get_property_type() == torvo_property_types::NIS) ||
                  table_changed))
                continue;
            // Any qualifying property marks the cell's spec row to be kept.
            spec.keep(cell);
            if (is_table_field(property->get_property_spec_inp_fld())) {
                save_table(property->get_table());
                spec.put_table(cell, property->get_table());
                continue;
            }
            const int i = property->get_index();
            // The value and its "H" status need spec status. The selected text of a 'C' field is
            // written either way.
            if (property->get_spec_status()) {
                spec.values.change(cell, i) = property->get_scalar_float();
                spec.status.change(cell, i) = "H";
            }
            if (property->get_property_spec_inp_fld() == 'C') spec.texts.change(cell, i) = property->get_selected_item();
        }
    };
    // What changed since the last save or read is listed: the listed nodes
    // are taken by cell (cells side by side are written together) unless a
    // table of theirs takes new cells.
    if (auto listed = listed_without_tables(torvo_type::node)) {
        // Sorting by group index puts cells side by side next to each other.
        std::sort(listed->begin(), listed->end(),
                  [](const torvo_item* a, const torvo_item* b) { return a->get_group_index() < b->get_group_index(); });
        for (torvo_item* item : *listed) save_node(static_cast<torvo_node&>(*item));
    } else {
        for (auto& [key, node] : nodes)
            if (node.is_listed()) save_node(node);
    }
    // The columns are written once after all nodes have been saved.
    record.write(case_file);
    position.write(case_file);
    spec.write(case_file);
}

// ---------------------------------------------------------------- signal lines

void torvo_model::save_new_sig_lines(save_keys& keys, bool& added) {
    // A new signal line fills only its valid flag here. Its other columns come from
    // save_sig_line_input.
    torvo_case_column<int> valid(lines_group, "Is_valid_connect");
    for (auto& [key, line] : sig_lines) {
        if (!line.is_new()) continue;
        // added is set for every new line, even one whose key already has a cell. This differs
        // from nodes.
        added = true;
        remember([&line, index = line.get_group_index()] {
            line.set_group_index(index);
            line.set_new(true);
        });
        line.set_new(false);
        // Signal lines keep the 1-based cell itself as their group index, not the cell minus one.
        if (const int cell = keys.lines.find(key); cell > 0) {
            line.set_group_index(cell);
            continue;
        }
        const int cell = keys.lines.take(key);
        line.set_group_index(cell);
        valid.change(cell) = 1;
    }
    valid.write(case_file);
}

// Only lines that are both listed and modified are written. A line without a cell stops the save,
// so save_new_sig_lines must run first.
void torvo_model::save_sig_line_input(save_keys& keys) {
    torvo_item_record_columns record(lines_group);
    torvo_case_column<std::string> ends(lines_group, "C_comp_keys"), type(lines_group, "Signal_type");
    torvo_case_column<int> channels(lines_group, "Sig_chnl_ndx");
    for (auto& [key, line] : sig_lines) {
        if (!line.is_listed() || !line.is_modified()) continue;
        const int cell = keys.lines.find(key);
        if (cell == 0) throw std::runtime_error("Signal line doesn't exist in case: " + key);
        record.put(cell, line, keywords2_list(line.get_keywords()));
        // Both ends are stored as a pair, output component first and input component second. The
        // channels below follow the same order.
        ends.set(cell, {line.get_output_component()->get_key_as_string(),
                        line.get_input_component()->get_key_as_string()});
        channels.set(cell, {line.get_output_connection_point(), line.get_input_connection_point()});
        type.change(cell) = line.get_signal_line_type();
    }
    record.write(case_file);
    ends.write(case_file);
    type.write(case_file);
    channels.write(case_file);
}

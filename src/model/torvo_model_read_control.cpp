// Control components, their sensors and inputs, and the signal lines between
// components, read from C_COMPONENTS and SIGNAL_LINES.
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "torvo_item_cells.h"
#include "torvo_model.h"

namespace cells = torvo_item_cells;

namespace {

// Name of the case-file group both control readers use; read_ctrl_component_input finds each
// component's cell in it again by the number read_control_comp gives it.
const std::string ctrl_group = "C_COMPONENTS";
const std::string line_group = "SIGNAL_LINES";

// A key counts as free when it contains free_key anywhere, not only when it equals it; read_nodes
// tests for equality instead.
bool is_free(const std::string& key) { return key.find(cells::free_key) != std::string::npos; }

// A sensor whose node was deleted since the save measures nothing: it gets
// the list of the first node class whose quantity at the saved position is
// the saved one, so that it shows what it showed before.
void keep_saved_quantity(torvo_def& def, torvo_component& sensor, const cells::spec_set& set) {
    // A component without a Quantity property is left as it is.
    if (!sensor.contains_property("Quantity")) return;
    torvo_property& quantity = sensor.get_property("Quantity");
    const int index = quantity.get_index();
    // Only a sensor whose quantity list came out empty is repaired, and only when its stored index
    // is within 0 to spec_entries - 1; a filled list means a node or line already supplied the
    // choices.
    if (!quantity.get_list().empty() || index < 0 || index >= cells::spec_entries) return;
    const auto i = static_cast<std::size_t>(index);
    const std::string saved = set.text(i);
    // The saved value must be held, have text and lie from 1 to 1000; a NaN fails too, because the
    // range test is negated. The position is then truncated, e.g. 3.7 gives 3.
    if (!set.held(i) || saved.empty() || !(set.values[i] >= 1.0f && set.values[i] <= 1000.0f)) return;
    const int position = static_cast<int>(set.values[i]);
    // Each possible node type in turn fills the sensor's list from its template. The first whose
    // item at the position equals the saved text, or names a template property whose short
    // quantity name equals it, wins, and returning keeps that filled list.
    for (const std::string& type : def.get_possible_node_types()) {
        torvo_node& node = def.get_node_template(def.get_class_sort_key(type));
        sensor.fill_sensor_list(node);
        const std::string chosen = quantity.get_list_item(position);
        if (!chosen.empty() &&
            (chosen == saved || (node.contains_property(chosen) && node.get_property(chosen).get_short_quant_name() == saved)))
            return;
    }
    // No type matched, so the list left by the last candidate is emptied.
    quantity.set_list({});
}

}  // namespace

// ---------------------------------------------------------------- control components

void torvo_model::read_control_comp() {
    // Count and index are reset before the early return, so a case without the group leaves none
    // behind; read_ctrl_component_input then returns at once.
    n_ctrl_comps = 0;
    ctrl_comp_index.clear();
    // Every column read below has n entries, except positions, which has two per cell.
    const int n = case_file.get_maxdim_index(ctrl_group);
    if (n <= 0) return;
    const auto class_names = cells::stored_texts(case_file, ctrl_group, "Class_name", n);
    const auto names = cells::stored_texts(case_file, ctrl_group, "Name", n);
    const auto keys = cells::stored_texts(case_file, ctrl_group, "C_comp_key", n);
    const auto keywords = cells::stored_texts(case_file, ctrl_group, "Keywords", n);
    const auto disused = cells::ints(case_file, ctrl_group, "Is_disused", n);
    const auto positions = cells::floats(case_file, ctrl_group, "Comp_touch_pos", n);

    for (int i = 0; i < n; ++i) {
        const std::string& key = keys[i];
        // Free cells still advance i, so a component's number is its cell and not its rank among
        // components.
        if (is_free(key)) continue;
        const int number = cells::key_number(key, 'C', ctrl_group, i + 1);
        const std::string& class_key = class_names[i];
        const torvo_component& template_component = def->get_component_template(class_key);
        // A class that is not a control class stops the whole read; components placed before it
        // stay in ctrl_comps.
        if (template_component.get_item_type() != torvo_type::control)
            throw std::runtime_error(
                fmt::format("{} cell {}: {} is not a class of control component", ctrl_group, i + 1, class_key));
        torvo_component& component = cells::emplace_first(ctrl_comps, key, i, ctrl_group, template_component);
        item_addresses.insert(&component);
        // comp_num is the 0-based cell; read_ctrl_component_input uses it to find the cell again
        // and rejects a component whose cell no longer holds its key. Physical components store i
        // + 1 instead.
        component.set_comp_num(i);
        // Positions hold an x,y pair per cell: cell 3 reads entries 6 and 7.
        cells::set_listed(component, disused[i], keywords[i], positions[2 * i], positions[2 * i + 1]);
        component.set_max_input_channels(def->get_max_input_channels(class_key));
        component.set_min_input_channels(def->get_min_input_channels(class_key));
        component.set_input_channel_type(def->get_input_channel_types(class_key));
        component.set_output_channel_type(def->get_output_channel_types(class_key));
        component.set_name(names[i]);
        component.set_comp_key(number);
        component.set_new(false);
        component.set_group_index(i);
        index_item(component);
        ++n_ctrl_comps;
    }
}

// ---------------------------------------------------------------- signal lines

void torvo_model::read_signal_lines() {
    n_sig_lines = 0;
    sig_line_index.clear();
    // A new case keeps the keys of the lines it replaced.
    sync_sig_line_key_set();
    const int n = case_file.get_maxdim_index(line_group);
    if (n <= 0) return;
    const auto names = cells::stored_texts(case_file, line_group, "Name", n);
    const auto keys = cells::stored_texts(case_file, line_group, "Sig_line_key", n);
    const auto disused = cells::ints(case_file, line_group, "Is_disused", n);
    const auto keywords = cells::stored_texts(case_file, line_group, "Keywords", n);
    const auto comments = cells::stored_texts(case_file, line_group, "Comment", n);
    const auto users = cells::stored_texts(case_file, line_group, "User_name", n);
    const auto dates = cells::stored_texts(case_file, line_group, "Date_time_modify", n);
    const auto types = cells::stored_texts(case_file, line_group, "Signal_type", n);
    // Each cell holds the keys and channels of both ends, output end first.
    const auto all_end_keys = cells::stored_texts(case_file, line_group, "C_comp_keys", n);
    const auto all_channels = cells::ints(case_file, line_group, "Sig_chnl_ndx", n);
    // Each line's cell holds one value per end in both columns; the static_assert stops the
    // slicing below from compiling if either layout changes.
    constexpr std::size_t ends = case_per_cell("SIGNAL_LINES", "C_comp_keys");
    static_assert(ends == 2 && case_per_cell("SIGNAL_LINES", "Sig_chnl_ndx") == 2);

    // Keys already attached; require_first rejects a key met in a second cell.
    std::unordered_map<std::string, int> seen;
    for (int d = 0; d < n; ++d) {
        const std::string& key = keys[d];
        if (is_free(key)) continue;
        torvo_sig_line line(cells::key_number(key, 'S', line_group, d + 1), names[d]);
        // A second attachment of one line would leave its components holding
        // it twice, and deleting it would free only one of them.
        cells::require_first(seen, key, d, line_group);
        // Lines take the 1-based cell as group index, unlike control components, which take the
        // 0-based one.
        line.set_group_index(d + 1);
        ++n_sig_lines;
        line.set_disused(disused[d] != 0);
        line.add_stored_keywords(torvo_helper_functions::split_keywords(keywords[d]));
        line.set_comment(comments[d]);
        line.set_date_mod(dates[d]);
        line.set_user_name(users[d]);
        line.set_signal_line_type(types[d]);

        // Cell d's ends start at d * 2: cell 4 reads end keys and channels 8 and 9, the output end
        // at 8.
        const std::size_t at = static_cast<std::size_t>(d) * ends;
        const std::string* end_keys = all_end_keys.data() + at;
        const std::vector<int> channels(all_channels.begin() + static_cast<std::ptrdiff_t>(at),
                                        all_channels.begin() + static_cast<std::ptrdiff_t>(at + ends));
        line.set_con_point(channels);
        // emplace keeps any line already under the key, so stored is whatever the map holds. The
        // address registered is the map element's, not the local's.
        torvo_sig_line& stored = sig_lines.emplace(key, std::move(line)).first->second;
        item_addresses.insert(&stored);

        // The output end goes first, and a failed output end skips the input end. On either
        // failure the line is flagged and passed to delete_sig_line, which is left to undo an end
        // already attached, and the rest of the case still loads.
        if (!attach_line_end(stored, end_keys[0], channels[0], false) ||
            !attach_line_end(stored, end_keys[1], channels[1], true)) {
            sig_lines_dropped = true;
            delete_sig_line(stored);
            continue;
        }
        // Only fully attached lines get their key recorded and are indexed.
        add_sig_line_key(key);
        index_item(stored);
        stored.set_new(false);
    }
}

// Looks the key up among control components, then physical ones. It returns false for an unknown
// key or when the line rejects the channel with invalid_argument; any other exception propagates.
// The component is linked back only after the line side succeeds, so a rejected end leaves the
// component untouched.
bool torvo_model::attach_line_end(torvo_sig_line& line, const std::string& component_key, int channel, bool input) {
    torvo_component* component = nullptr;
    if (auto c = ctrl_comps.find(component_key); c != ctrl_comps.end())
        component = &c->second;
    else if (auto p = phys_comps.find(component_key); p != phys_comps.end())
        component = &p->second;
    if (component == nullptr) return false;
    try {
        if (input)
            line.connect_input(*component, channel);
        else
            line.connect_output(*component, channel);
    } catch (const std::invalid_argument&) {
        return false;
    }
    component->connect(line, channel, input);
    return true;
}

// ---------------------------------------------------------------- inputs

void torvo_model::read_ctrl_component_input() {
    // Without control components there is nothing to read.
    if (n_ctrl_comps <= 0 || ctrl_comps.empty()) return;
    auto missing = [](const std::string& key) {
        return std::invalid_argument("Component doesn't exist in case: " + key);
    };
    const int n = case_file.get_maxdim_index(ctrl_group);
    // A model holding components while the file lacks the group fails, naming the first component
    // in map order.
    if (n <= 0) throw missing(ctrl_comps.begin()->first);
    const auto notes = cells::noted_cells::read(case_file, ctrl_group, n, "C_comp_key");
    // A component's cell is the one its number gives; every component must
    // hold its cell before any is changed.
    for (const auto& [key, component] : ctrl_comps) {
        const int i = component.get_comp_num();
        if (i < 0 || i >= n || notes.keys[i] != key) throw missing(key);
    }
    const auto ref_ids = cells::stored_texts(case_file, ctrl_group, "Reference_id", n);
    const auto angles = cells::floats(case_file, ctrl_group, "Rotate_angle", n);
    const auto flipped = cells::ints(case_file, ctrl_group, "Flip_horizontal", n);
    const auto sets = cells::spec_columns::read(case_file, ctrl_group, "cis", n);
    const auto measured = cells::stored_texts(case_file, ctrl_group, "H_comp_key", n);

    for (auto& [key, component] : ctrl_comps) {
        const int i = component.get_comp_num();
        notes.apply(component, i);
        component.set_ref_id(ref_ids[i]);
        component.set_angle(torvo_component::angle_from_case(angles[i]));
        component.set_flipped(flipped[i] != 0);

        // Spec rows are 1-based, hence i + 1.
        const cells::spec_set set = sets.row(i + 1);
        // Runs before the quantity list is filled, because fill_quantity_list reads the node
        // connected at point 1.
        attach_measured_node(component, measured[i]);
        const bool sensor = component.get_class_sort_key() == "SENSOR";
        if (sensor) {
            fill_quantity_list(component);
            // Runs after filling, and changes only a sensor whose list is still empty.
            keep_saved_quantity(*def, component, set);
        }

        // Built once per component; the lambdas below capture it by reference.
        const std::string owner = component.get_complete_name_spec();
        for (torvo_property* property : component.get_all_properties()) {
            if (property->get_property_type() != torvo_property_types::CIS) continue;
            // Properties get the 1-based cell, while comp_num stays 0-based.
            property->set_group_index(i + 1);
            if (!cells::takes_scalar(*property)) {
                torvo_table& table = property->get_table();
                // Control components use one spec set for every column code, so the code is
                // ignored.
                cells::key_columns(table, [&]() -> const std::string& { return owner; },
                                   [&set](char) -> const cells::spec_set& { return set; });
                read_table(table, [&] { return owner + " " + property->get_description(); });
            } else {
                // A sensor that measures nothing has no quantity list to
                // check its stored choice against: it is kept as stored.
                cells::apply_scalar(*property, set, owner, sensor);
            }
        }
    }
}

void torvo_model::attach_measured_node(torvo_component& component, const std::string& node_key) {
    auto node = nodes.find(node_key);
    // A sensor measuring a physical component holds it through its line.
    // So does one whose node or component was deleted since the last save.
    auto deleted_since = [&](char letter, const std::vector<int>& deleted) {
        return node_key.size() > 1 && node_key[0] == letter &&
               std::find(deleted.begin(), deleted.end(), std::atoi(node_key.c_str() + 1)) != deleted.end();
    };
    // Keys that may name no node: empty, unref_key, a physical component, or an item deleted since
    // the save. Any other key missing from nodes throws.
    const bool measures_no_node = node_key.empty() || node_key == unref_key || phys_comps.count(node_key) != 0 ||
                                  deleted_since('N', deleted_nodes) || deleted_since('H', deleted_phys_comps);
    if (node == nodes.end() && !measures_no_node)
        throw std::runtime_error(fmt::format("{} ({}) measures {}, which names no node or component of the case",
                                             component.get_complete_name_spec(), component.get_key_as_string(),
                                             node_key));
    // Read again by a reload: the node held so far lets go first.
    if (component.is_node_connected(1)) {
        // Both sides are unlinked, so neither keeps the other.
        component.get_connected_node(1).disconnect(component);
        component.disconnect(1);
    }
    // Point 1 stays free; a physical component key also ends here, its link coming through a
    // signal line.
    if (node == nodes.end()) return;
    // A case saved with a sensor line beside the node still opens as stored.
    if (is_sensor(component))
        connect_sensor(node->second, component);
    else
        connect(component, 1, node->second);
}

void torvo_model::fill_quantity_list(torvo_component& sensor) {
    // A connected node takes precedence over any line.
    if (sensor.is_node_connected(1)) {
        sensor.fill_sensor_list(sensor.get_connected_node(1));
        return;
    }
    if (!sensor.is_sigline_connected(1, true)) return;
    // Only the first line at input point 1 is used.
    const torvo_sig_line* line = sensor.get_connected_sigline(1, true).front();
    torvo_component* source = line->get_output_component();
    // Only a physical component has quantities to measure.
    if (source == nullptr || source->get_item_type() != torvo_type::physical) return;
    // The line knows where it leaves its component, whatever the lines there are called.
    sensor.fill_sensor_list(*source, line->get_output_connection_point());
}

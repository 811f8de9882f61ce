// Retyping: a component or node is replaced by a fresh item of another type
// at the same place, which takes over the name, the inputs both types share
// and the connections. Everything is checked on the fresh item before it
// enters the model, so a refusal leaves the model as it was.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvo_model.h"

namespace {

// The input state of a shared property, in the target's own layout (its
// specification index and code, input letter, limits and table keys stay).
void take_input(torvo_property& target, const torvo_property& source) {
    if (source.has_table() && target.has_table()) {
        torvo_table& table = target.get_table();
        const torvo_table& from = source.get_table();
        table.resize_columns(0);
        for (const std::string& column : table.get_descriptions()) {
            if (!from.has_description(column) || !from.has_data(column)) continue;
            if (table.is_string_column(column) != from.is_string_column(column)) continue;
            if (table.is_string_column(column))
                table.set_string_column(column, from.get_string_column(column));
            else
                table.set_float_column(column, from.get_float_column(column));
        }
    } else if (source.has_scalar() && target.has_scalar()) {
        // A choice the fresh item fills only once connected (a sensor's
        // quantity) takes the old item's list with its position; the value
        // is then set as a copy holds it, checked against that list.
        if (source.get_property_spec_inp_fld() == 'C' && target.get_property_spec_inp_fld() == 'C' &&
            target.get_list().empty())
            target.set_list(source.get_list());
        if (source.get_spec_status()) {
            target.set_stored_scalar(source.get_scalar_float());
            if (source.has_string() && target.has_string()) target.set_scalar(source.get_scalar_str());
        }
        target.set_spec_status(source.get_spec_status());
    }
    target.set_modified(true);
}

// Copies the shared inputs of the old item into the fresh one; a property
// the old item refuses (a species the case lacks) refuses the retyping.
template <class Item>
void take_inputs(Item& fresh, Item& old) {
    for (torvo_property* property : fresh.get_all_properties()) {
        const std::string description = property->get_description();
        if (!old.contains_property(description)) continue;
        take_input(*property, old.get_property(description));
    }
}

std::string mismatch(const std::string& item, const std::string& node) {
    return "Connect points are not of the same type of " + item + " and " + node;
}

}  // namespace

void torvo_model::require_free_final_name(const torvo_item& old, const std::string& prefix) {
    // The old item's own complete name stays as free as it was.
    const std::string complete = prefix + " " + old.get_name();
    if (complete == old.get_complete_name_spec() || !check_name(complete, old.get_key_as_string())) return;
    const std::string kind = old.get_item_type() == torvo_type::node ? "Node" : "Component";
    throw std::invalid_argument(kind + " with name " + old.get_name() + " already exists in model");
}

void torvo_model::repoint_diagram_lines(torvo_item& old, torvo_item& fresh) {
    const std::string old_key = old.get_key_as_string();
    const std::string new_key = fresh.get_key_as_string();
    for (auto& [key, line] : diagram_lines) {
        if (line.from_key == old_key) line.from_key = new_key;
        if (line.to_key == old_key) line.to_key = new_key;
        if (line.item != &old) continue;
        line.item = &fresh;
        line_owner_keys[key] = new_key;
        old.remove_lines_info(&line);
        fresh.add_lines_info(&line);
    }
}

void torvo_model::change_comp_type(const std::string& name, const std::string& type) {
    torvo_component& old = get_component(name);
    const bool physical = old.get_item_type() == torvo_type::physical;
    const std::string sort = def->get_class_sort_key(type);
    if ((physical ? !def->is_phys_sort(sort) : !def->is_ctrl_class(sort)) &&
        (def->is_phys_sort(sort) || def->is_ctrl_class(sort)))
        throw std::invalid_argument("Cannot convert control component to physical component or visa versa");

    // The fresh component is made and filled outside the model, and every
    // move is checked on it, before the model changes. Making a control
    // component may switch a case without control on; a refusal gives back
    // the switches and the key.
    const int counter = next_seq_nr;
    std::vector<std::pair<torvo_property*, torvo_property>> switches;
    for (auto& [option, property] : mode_options) switches.emplace_back(&property, property);
    struct line_move {
        torvo_sig_line* line;
        int to;
        bool input;
    };
    std::vector<line_move> line_moves;
    // Nodes by point; a point the fresh component lacks lets its node go.
    std::vector<std::pair<int, torvo_node*>> node_moves;
    std::optional<torvo_component> made;
    try {
        made.emplace(make_component(type, old.get_position()));
        torvo_component& fresh = *made;
        take_inputs(fresh, old);
        auto plan_lines = [&](int from, int to, bool input) {
            if (!old.is_sigline_connected(from, input)) return;
            for (torvo_sig_line* line : old.get_connected_sigline(from, input)) line_moves.push_back({line, to, input});
        };
        if (physical) {
            const int old_points = old.get_number_of_connnect_points();
            const int new_points = fresh.get_number_of_connnect_points();
            for (int point = 1; point <= old_points; ++point) {
                if (old.is_node_connected(point)) {
                    torvo_node& node = old.get_connected_node(point);
                    if (point <= new_points && fresh.get_core_quants(point) != node.get_node_type())
                        throw std::invalid_argument(mismatch(type, node.get_complete_name_spec()));
                    node_moves.emplace_back(point, &node);
                }
                if (point <= new_points) plan_lines(point, point, false);
            }
            if (fresh.is_controlable() && fresh.get_ctrl_input_type() == old.get_ctrl_input_type())
                plan_lines(old_points + 1, new_points + 1, true);
            plan_lines(old_points + 1, new_points + 1, false);
        } else {
            for (int channel = 1; channel <= std::min(old.get_num_input_channels(), fresh.get_num_input_channels());
                 ++channel)
                plan_lines(channel, channel, true);
            for (int channel = 1; channel <= std::min(old.get_num_output_channels(), fresh.get_num_output_channels());
                 ++channel)
                plan_lines(channel, channel, false);
        }
        for (const line_move& move : line_moves) {
            if (move.input)
                move.line->check_input(fresh, move.to);
            else
                move.line->check_output(fresh, move.to);
        }
        require_free_final_name(old, fresh.get_name_prefix());
    } catch (...) {
        next_seq_nr = counter;
        for (auto& [property, was] : switches) *property = was;
        throw;
    }

    // Checked: from here on nothing refuses.
    torvo_component& fresh = store_component(std::move(*made));
    const int new_points = fresh.get_number_of_connnect_points();
    for (const auto& [point, node] : node_moves) {
        node->disconnect(old);
        old.disconnect(point);
        if (point > new_points) continue;
        fresh.connect(*node, point);
        node->connect(fresh);
    }
    for (const line_move& move : line_moves) {
        old.disconnect(*move.line);
        if (move.input)
            move.line->connect_input(fresh, move.to);
        else
            move.line->connect_output(fresh, move.to);
        fresh.connect(*move.line, move.to, move.input);
        // The line stores the keys of its ends, and the component at its other
        // end may store this one's: a sensor stores what it measures.
        move.line->set_modified(true);
        torvo_component* other = move.input ? move.line->get_output_component() : move.line->get_input_component();
        if (other != nullptr) other->set_modified(true);
    }
    repoint_diagram_lines(old, fresh);
    const std::string old_name = old.get_name();
    delete_component(old);
    rename_item(fresh, old_name);
}

void torvo_model::change_node_type(const std::string& name, const std::string& type) {
    torvo_node& old = get_node(name);
    const int counter = next_seq_nr;
    const int node_count = n_nodes;
    std::optional<torvo_node> made;
    try {
        made.emplace(make_node(type, old.get_position()));
        torvo_node& fresh = *made;
        take_inputs(fresh, old);
        // connect refuses the same network: a point whose core quantity
        // differs from the node type.
        for (torvo_component* component : old.get_connected_components()) {
            if (component->get_item_type() != torvo_type::physical) continue;
            const int point = component->get_connect_point(old);
            if (component->get_core_quants(point) != fresh.get_node_type())
                throw std::invalid_argument(mismatch(component->get_complete_name_spec(), type));
        }
        require_free_final_name(old, fresh.get_name_prefix());
    } catch (...) {
        next_seq_nr = counter;
        n_nodes = node_count;
        throw;
    }

    torvo_node& fresh = register_item(std::move(*made));
    for (torvo_component* component : old.get_connected_components()) {
        const int point = component->get_connect_point(old);
        component->disconnect(old);
        old.disconnect(*component);
        component->connect(fresh, point);
        fresh.connect(*component);
    }
    repoint_diagram_lines(old, fresh);
    const std::string old_name = old.get_name();
    delete_node(old);
    rename_item(fresh, old_name);
}

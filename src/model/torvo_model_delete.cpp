// Disconnecting and removing items of the case in memory; the next save
// frees the cells of the keys recorded here.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvo_model.h"

namespace {

// True only when the component lists this very line at the given point and side. delete_sig_line
// uses it so that an end no longer holding the line is not disconnected.
bool holds_line(const torvo_component& component, int point, bool input, const torvo_sig_line& line) {
    if (!component.is_sigline_connected(point, input)) return false;
    const auto held = component.get_connected_sigline(point, input);
    return std::find(held.begin(), held.end(), &line) != held.end();
}

}  // namespace

void torvo_model::detach_node(torvo_component& component, torvo_node& node) {
    // A case read from a file may hold one node at two points: all go.
    std::vector<int> points;
    // Points are gathered before any is disconnected. The loop always checks at least point 1,
    // even for a component that reports no physical points.
    for (int point = 1; point <= std::max(component.get_number_of_connnect_points(), 1); ++point)
        if (component.is_node_connected(point) && &component.get_connected_node(point) == &node) points.push_back(point);
    for (int point : points) component.disconnect(point);
    // Only this object: the node's own fallback goes by name, which a case
    // file need not keep unique.
    const auto listed = node.get_connected_components();
    // Checked first, so a node that does not list this component is left alone.
    if (std::find(listed.begin(), listed.end(), &component) != listed.end()) node.disconnect(component);
}

void torvo_model::disconnect(torvo_component& component, int point) {
    if (component.get_item_type() != torvo_type::physical || !owns(component))
        throw std::invalid_argument("Component " + component.get_complete_name_spec() +
                                    " is not found in this torvo model");
    if (point < 1)
        throw std::invalid_argument(component.get_complete_name_spec() + " does not have connection point " +
                                    std::to_string(point));
    // A point above the physical ones is the control point, and every input signal line on it is
    // deleted. At a physical point with no node the call does nothing.
    if (point > component.get_number_of_connnect_points()) {
        for (torvo_sig_line* line : component.get_connected_sigline(point, true)) delete_sig_line(*line);
        return;
    }
    if (!component.is_node_connected(point)) return;
    component.get_connected_node(point).disconnect(component);
    component.disconnect(point);
}

void torvo_model::disconnect(torvo_component& component, int channel, bool input) {
    // Accepts only control components owned here. The input flag picks the input or output side of
    // the channel, and an unconnected side does nothing.
    if (component.get_item_type() != torvo_type::control || !owns(component))
        throw std::invalid_argument("Component " + component.get_complete_name_spec() +
                                    " is not found a ctrl component in this torvo model");
    if (channel < 1)
        throw std::invalid_argument(component.get_complete_name_spec() + " does not have connection point " +
                                    std::to_string(channel));
    if (!component.is_sigline_connected(channel, input)) return;
    for (torvo_sig_line* line : component.get_connected_sigline(channel, input)) delete_sig_line(*line);
}

void torvo_model::delete_sig_line(torvo_sig_line& line) {
    // Each end is disconnected only if it still holds the line. The key is then recorded so the
    // next save frees its cell, and the line is unregistered last.
    require_owned(line);
    if (torvo_component* input = line.get_input_component();
        input != nullptr && holds_line(*input, line.get_input_connection_point(), true, line))
        input->disconnect(line);
    if (torvo_component* output = line.get_output_component();
        output != nullptr && holds_line(*output, line.get_output_connection_point(), false, line))
        output->disconnect(line);
    deleted_sig_lines.push_back(line.get_key());
    unregister_item(line);
}

void torvo_model::delete_node(torvo_node& node) {
    require_owned(node);
    // The node leaves every component it is connected to before its key is recorded and it is
    // unregistered.
    for (torvo_component* component : node.get_connected_components()) detach_node(*component, node);
    deleted_nodes.push_back(node.get_key());
    unregister_item(node);
}

void torvo_model::delete_component(torvo_component& component) {
    require_owned(component);
    // Nodes go first, then lines on both sides; a line that this model does not own stays on the
    // component.
    for (torvo_node* node : component.get_connected_nodes()) detach_node(component, *node);
    for (bool input : {true, false})
        for (torvo_sig_line* line : component.get_all_connected_siglines(input))
            if (owns(*line)) delete_sig_line(*line);
    if (component.get_item_type() == torvo_type::physical) {
        // The species count falls only for this type name, while the physical or control item
        // count falls for every deleted component of that kind.
        if (component.get_type_name() == "Multi species supplier tank") --number_of_species;
        deleted_phys_comps.push_back(component.get_key());
        --n_phys_comps;
    } else {
        deleted_ctrl_comps.push_back(component.get_key());
        --n_ctrl_comps;
    }
    unregister_item(component);
}

void torvo_model::merge_nodes(torvo_node& kept, torvo_node& removed) {
    require_owned(removed);
    require_owned(kept);
    if (&kept == &removed) throw std::invalid_argument("A node cannot be merged with itself");
    // The list is copied before anything moves, because detaching changes the removed node's own
    // list.
    const std::vector<torvo_component*> moving = removed.get_connected_components();
    // Every move is checked before the first one is made; sensors measure
    // the kept node at their point 1 whatever it is.
    const std::string kept_name = kept.get_complete_name_spec();
    for (torvo_component* component : moving) {
        // Non-physical components, the sensors, skip these checks and rejoin at point 1.
        if (component->get_item_type() != torvo_type::physical) continue;
        const int point = component->get_connect_point(removed);
        if (component->get_core_quants(point) != kept.get_node_type())
            throw std::invalid_argument("Connect points are not of the same type of " +
                                        component->get_complete_name_spec() + " and " + kept_name);
        // A component that already holds the kept node, by address or by complete name, would hold
        // it twice, so it is refused.
        for (torvo_node* held : component->get_connected_nodes())
            if (held == &kept || held->get_complete_name_spec() == kept_name)
                throw std::invalid_argument("Node " + kept.get_complete_name_spec() +
                                            " is already connected to component " +
                                            component->get_complete_name_spec());
    }
    for (torvo_component* component : moving) {
        const int point = component->get_item_type() == torvo_type::physical ? component->get_connect_point(removed) : 1;
        // Each component leaves the removed node before joining the kept one, so connect finds its
        // point free.
        detach_node(*component, removed);
        connect(*component, point, kept);
    }
    // The drawing of the removed node now belongs to the kept one.
    for (torvo_diagram_lines* line : removed.get_all_line_info()) {
        auto drawn = diagram_lines.find(line->key);
        // A line moves only if the model's map holds this very object at its key, and its owner
        // key entry is updated along with it.
        if (drawn == diagram_lines.end() || &drawn->second != line) continue;
        line->item = &kept;
        line_owner_keys[drawn->first] = kept.get_key_as_string();
        kept.add_lines_info(line);
        removed.remove_lines_info(line);
    }
    // By now no component holds the removed node, so delete_node only records its key and
    // unregisters it.
    delete_node(removed);
}

void torvo_model::delete_diagram_line(const std::string& key) {
    auto line = diagram_lines.find(key);
    if (line == diagram_lines.end()) throw std::invalid_argument("No line with key: " + key + " exists in model");
    // Owners that go take their lines along, so a set owner is alive.
    if (torvo_item* owner = line->second.item; owner != nullptr) owner->remove_lines_info(&line->second);
    line_owner_keys.erase(key);
    diagram_lines.erase(line);
}

void torvo_model::delete_text_box(const std::string& key) {
    auto box = text_boxes.find(key);
    // An unknown key throws; otherwise the box is erased, and no key is recorded for the save.
    if (box == text_boxes.end()) throw std::invalid_argument("No text box with key: " + key + " exists in model");
    text_boxes.erase(box);
}

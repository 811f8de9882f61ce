// Services of the model that reading, editing and running share: keys,
// existence tests, attaching a node to a component, and the component
// calculation.
#include <climits>
#include <stdexcept>
#include <string>

#include "torvo_component_dll.h"
#include "torvo_keys.h"
#include "torvo_model.h"

namespace {

// The model keeps links as plain pointers: an item that is only a copy of
// one of its items (same key, other object) must never be linked in.
template <typename Map, typename Item>
bool holds_object(Map& map, const Item& item) {
    auto it = map.find(item.get_key_as_string());
    return it != map.end() && &it->second == &item;
}

}  // namespace

// ---------------------------------------------------------------- keys

std::string torvo_model::next_key_text(char letter, int& counter) {
    // A counter read from a file may stand at its end; wrapping would reuse keys.
    if (counter == INT_MAX) throw std::runtime_error("No more keys: the key counter is at its end");
    return torvo_key_text(letter, ++counter);
}

bool torvo_model::component_exists(const torvo_component& component) const {
    const std::string key = component.get_key_as_string();
    return phys_comps.count(key) != 0 || ctrl_comps.count(key) != 0;
}

bool torvo_model::node_exists(const torvo_node& node) const { return nodes.count(node.get_key_as_string()) != 0; }

// ---------------------------------------------------------------- connecting

void torvo_model::connect(torvo_component& component, int point, torvo_node& node) {
    const std::string name = component.get_complete_name_spec();
    const std::string node_name = node.get_complete_name_spec();
    const std::string node_missing = "Node " + node_name + " is not found in this torvo model";
    if (!holds_object(phys_comps, component)) {
        if (holds_object(ctrl_comps, component) && component.get_class_sort_key() == "SENSOR") {
            if (!holds_object(nodes, node)) throw std::invalid_argument(node_missing);
            // Checked before the quantity list is refilled, so that a refused
            // sensor keeps the list of the node it measures.
            if (component.is_node_connected(1)) throw std::runtime_error(name + " is already connected to a component");
            component.fill_sensor_list(node);
            node.connect(component);
            component.connect(node, 1);
            return;
        }
        throw std::invalid_argument("Component " + name + " is not a physical component in this torvo model");
    }
    if (!holds_object(nodes, node)) throw std::invalid_argument(node_missing);
    const int points = component.get_number_of_connnect_points();
    if (point < 1 || point > points)
        throw std::invalid_argument(name + " does not have connection point " + std::to_string(point));
    if (component.get_core_quants(point) != node.get_node_type())
        throw std::invalid_argument("Connect points are not of the same type of " + name + " and " + node_name);
    for (int k = 1; k <= points; ++k)
        if (component.is_node_connected(k) && component.get_connected_node(k).get_complete_name_spec() == node_name)
            throw std::invalid_argument("Node " + node_name + " is already connected to component " + name);
    if (component.is_node_connected(point)) {
        component.get_connected_node(point).disconnect(component);
        component.disconnect(point);
    }
    component.connect(node, point);
    node.connect(component);
}

// ---------------------------------------------------------------- component calculation

std::vector<float> torvo_model::get_globvar_hcs() {
    auto value = [this](const char* name) { return get_property(name).get_scalar_float(); };
    // A braced list evaluates in order: the first missing name is reported.
    return {value("Density"),      value("Gravitational acceleration"), 0.0f, value("Time step"), 0.0f, 0.0f, 0.0f,
            value("Bulk modulus"), value("Transient mode")};
}

void torvo_model::calc_hsc(torvo_component& component) {
    torvo_component_dll::get_instance(torvobin)->calc_hcs(component, get_globvar_hcs());
}

void torvo_model::re_calculate_hcs() {
    const bool globals_changed = glob_var_modified();
    for (auto& [key, component] : phys_comps)
        if (component.is_modified() || (globals_changed && !component.is_disused())) calc_hsc(component);
}

// Services of the model that reading, editing and running share: keys,
// existence tests and the component calculation.
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_component_dll.h"
#include "torvo_keys.h"
#include "torvo_model.h"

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

// ---------------------------------------------------------------- component calculation

std::vector<float> torvo_model::get_globvar_hcs() {
    auto value = [this](const char* name) { return get_property(name).get_scalar_float(); };
    // A braced list evaluates in order: the first missing name is reported.
    return {value("Density"),      value("Gravitational acceleration"), 0.0f, value("Time step"), 0.0f, 0.0f, 0.0f,
            value("Bulk modulus"), value("Transient mode")};
}

void torvo_model::calc_hsc(torvo_component& component) { calc_hsc(component, get_globvar_hcs()); }

void torvo_model::calc_hsc(torvo_component& component, const std::vector<float>& globals) {
    torvo_component_dll::get_instance(torvobin)->calc_hcs(component, globals);
}

void torvo_model::re_calculate_hcs() {
    if (glob_var_modified()) {
        for (auto& [key, component] : phys_comps)
            if ((component.is_listed() && component.is_modified()) || !component.is_disused()) calc_hsc(component);
        return;
    }
    // Only a listed component changed since the last save or read. The list
    // is copied: a calculation may list what it touches.
    std::vector<torvo_component*> changed;
    for (torvo_item* item : changed_items)
        if (item_addresses.contains(item) && item->get_item_type() == torvo_type::physical && item->is_modified())
            changed.push_back(static_cast<torvo_component*>(item));
    for (torvo_component* component : changed) calc_hsc(*component);
}

// Template components and nodes: built once per sort or class and copied by
// every component and node of a case.
#include <string>
#include <utility>
#include <vector>

#include "torvo_def.h"

// A failed request leaves no entry behind, so the next one tries again.
torvo_component& torvo_def::get_component_template(std::string key) {
    if (auto it = component_templates.find(key); it != component_templates.end()) return it->second;
    torvo_property_map properties = get_properties(key);
    std::string default_mask = get_default_mask(key);
    std::string convert2key = get_convert2key(key);

    torvo_type type = torvo_type::control;
    std::vector<int> counts{0, 0, 0};
    std::string name_prefix;
    int points = 0;
    bool controllable = false;
    std::vector<std::string> core_quants;
    std::string ctrl_input_type;
    std::string type_name;
    std::string physcomp_type;
    if (is_phys_sort(key)) {
        type = torvo_type::physical;
        counts = get_spec_counts(key);
        name_prefix = get_phys_name_prefix(key);
        points = get_h_node_count(key);
        controllable = is_controllable(key);
        core_quants = get_core_quants(key);
        ctrl_input_type = get_ctrl_input_type(key);
        type_name = get_phys_type_name(key);
        physcomp_type = get_comp_type(key);
    } else {
        name_prefix = get_ctrl_name_prefix(key);
        type_name = get_ctrl_type_name(key);
        points = key == "SENSOR" ? 1 : 0;
    }
    const int common = counts.at(0), operational = counts.at(1), calculated = counts.at(2);
    // Built in its place: the template is never moved, and a constructor that
    // fails leaves no entry.
    return component_templates
        .try_emplace(key, key, std::move(name_prefix), type, std::move(physcomp_type), common, operational,
                     calculated, points, controllable, std::move(core_quants), std::move(properties),
                     std::move(ctrl_input_type), std::move(type_name), std::move(default_mask),
                     std::move(convert2key), this)
        .first->second;
}

torvo_node& torvo_def::get_node_template(std::string key) {
    if (auto it = node_templates.find(key); it != node_templates.end()) return it->second;
    std::string default_mask = get_default_mask(key);
    std::string convert2key = get_convert2key(key);
    std::string type_name = get_node_type_name(key);
    std::string name_prefix = get_node_name_prefix(key);
    return node_templates
        .try_emplace(key, key, torvo_type::node, std::move(name_prefix), std::move(type_name),
                     std::move(default_mask), std::move(convert2key), this)
        .first->second;
}

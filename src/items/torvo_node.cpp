/*
 * Builds nodes from the definitions database and records which components each node joins. Both
 * constructors that take definitions call fill_from_definitions, which copies the properties, the
 * core quantity and the node type of the class sort key. The default constructor consults no
 * database. connect, the two disconnect methods and get_connected_components share the
 * connected_components list of raw pointers. A change to that list marks the node modified, while
 * a repeated connect or a disconnect that finds nothing leaves the flag alone.
 */
#include "torvo_node.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_type_tag.h"

namespace {
constexpr std::string_view node_object_name = "TorvoNode Object";
} // namespace

const std::string torvo_node::_object_name{node_object_name};

torvo_node::torvo_node(int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
                       std::string name, std::string type_name, torvo_def* definitions)
    : torvo_item(key, std::move(class_name), std::move(class_sort_key), std::move(name_prefix), std::move(name),
                 torvo_type::node, std::move(type_name)),
      type_tag(torvo_type_tag(node_object_name)) {
    // A null definitions pointer throws invalid_argument here, so a node is never left without its
    // class's properties.
    fill_from_definitions(definitions);
}

torvo_node::torvo_node(std::string class_sort_key, torvo_type type, std::string name_prefix, std::string type_name,
                       std::string default_mask, std::string convert2component, torvo_def* definitions)
    : torvo_item(std::move(class_sort_key), std::move(name_prefix), type, std::move(default_mask),
                 std::move(convert2component), std::move(type_name)),
      type_tag(torvo_type_tag(node_object_name)) {
    fill_from_definitions(definitions);
}

// Key 0 and "empty" for every name; no properties are filled in, since no database is given.
torvo_node::torvo_node()
    : torvo_item(0, "empty", "empty", "empty", "empty", torvo_type::node, "empty"),
      type_tag(torvo_type_tag(node_object_name)) {}

torvo_node::~torvo_node() = default;

void torvo_node::fill_from_definitions(torvo_def* definitions) {
    if (definitions == nullptr)
        throw std::invalid_argument("Node class " + class_sort_key + " needs the definitions database");
    properties = definitions->get_properties(class_sort_key);
    // The single core quantity is stored as a one-element list, and get_core_quants reads its
    // front.
    set_core_quants({definitions->get_node_core_quants(class_sort_key)});
    node_type = definitions->get_node_type(class_sort_key);
}

void torvo_node::connect(torvo_component& component) {
    // A sensor passes by its class sort key "SENSOR" even though its item type is not physical.
    if (component.get_item_type() != torvo_type::physical && component.get_class_sort_key() != "SENSOR")
        throw std::invalid_argument("Can only connect physical components");
    // Connecting the same object twice leaves one entry and does not mark the node modified.
    if (std::find(connected_components.begin(), connected_components.end(), &component) !=
        connected_components.end())
        return;
    connected_components.push_back(&component);
    set_modified(true);
}

void torvo_node::disconnect(torvo_component& component) {
    // The object itself first: names read from a case need not be unique.
    auto it = std::find(connected_components.begin(), connected_components.end(), &component);
    // Falls back to a different object with the same complete name; the first such entry is
    // removed.
    if (it == connected_components.end()) {
        const std::string name = component.get_complete_name_spec();
        it = std::find_if(connected_components.begin(), connected_components.end(),
                          [&name](const torvo_component* c) { return c->get_complete_name_spec() == name; });
    }
    if (it == connected_components.end())
        return;
    connected_components.erase(it);
    set_modified(true);
}

void torvo_node::disconnect() {
    connected_components.clear();
    set_modified(true);
}

std::vector<torvo_component*> torvo_node::get_connected_components() const { return connected_components; }

std::string torvo_node::get_core_quants() const {
    const std::vector<std::string>& list = core_quant_list();
    // An empty string when no core quantity was set.
    return list.empty() ? std::string() : list.front();
}

std::string torvo_node::get_node_type() const { return node_type; }

// The same tag for every node, made from node_object_name at construction.
std::uint64_t torvo_node::trv_get_hash() const { return type_tag; }

// Renaming components and nodes; the name indexes follow the name.
#include <stdexcept>
#include <string>
#include <utility>

#include "torvo_helper_functions.h"
#include "torvo_model.h"

// Cleans the name with the stored-text helper, then refuses an empty result: a name of only blanks
// throws invalid_argument before any index or item changes.
std::string torvo_model::storable_name(std::string name) {
    name = torvo_helper_functions::stored_text(std::move(name));
    if (name.empty()) throw std::invalid_argument("A name cannot be empty or hold only blanks");
    return name;
}

void torvo_model::change_component_name(torvo_component& component, std::string new_name) {
    if (!owns(component)) throw std::invalid_argument(component.get_complete_name_spec() + " does not exist in model");
    new_name = storable_name(std::move(new_name));
    // No two items may end up with one complete name, whatever their kind.
    const std::string complete = component.get_name_prefix() + " " + new_name;
    // Refuses a complete name that phys_comp_names already files, or that check_name, given this
    // component's key, reports as in use.
    if (phys_comp_names.count(complete) != 0 || check_name(complete, component.get_key_as_string()))
        throw std::invalid_argument("Component with name " + new_name + " already exists in model");
    // rename_item takes the item out of the indexes, sets the name and files it again; if set_name
    // throws, it files the item again under its old name.
    rename_item(component, std::move(new_name));
}

void torvo_model::change_node_name(torvo_node& node, std::string new_name) {
    if (!owns(node)) throw std::invalid_argument(node.get_complete_name_spec() + " does not exist in model");
    new_name = storable_name(std::move(new_name));
    const std::string complete = node.get_name_prefix() + " " + new_name;
    // Makes the same two checks against node_names.
    if (node_names.count(complete) != 0 || check_name(complete, node.get_key_as_string()))
        throw std::invalid_argument("Node with name " + complete + " already exists in model");
    rename_item(node, std::move(new_name));
}

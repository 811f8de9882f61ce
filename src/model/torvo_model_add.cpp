// Adding items to the case in memory: components, nodes, signal lines and
// diagram records. New items are flagged new and modified for the next save;
// each is built completely, its name included, before it enters the model,
// so that a refusal leaves nothing behind.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvo_keys.h"
#include "torvo_model.h"

namespace {

// Type name of the tank that is counted against max_species, both in require_species_room and in
// store_component.
const std::string multi_species_tank = "Multi species supplier tank";

// Drops the leading letter and parses the digits that follow, so a key "H12" gives 12; std::stoi
// throws if no number follows the letter.
int key_number(const std::string& key) { return std::stoi(key.substr(1)); }

// The letter followed by the first number from n on whose complete name
// (stem, blank, name) is free.
template <class Taken>
std::string default_name(const std::string& stem, const std::string& letter, int n, Taken taken) {
    // Example: stem "Pump", letter "P", n 3 tries "Pump P3", then "Pump P4" if that is taken, and
    // so on; n is a copy, so the caller's counter does not move.
    std::string name = letter + std::to_string(n);
    while (taken(stem + " " + name)) name = letter + std::to_string(++n);
    return name;
}

// An empty prefix gives an empty letter, so the default name is then the number alone.
std::string first_letter(const std::string& prefix) { return prefix.empty() ? std::string() : prefix.substr(0, 1); }

// Input properties of the kind start modified; choices start at their first
// entry where the list has one (a sensor's list fills when it measures).
void prepare_inputs(torvo_item& item, torvo_property_types kind, bool set_choices) {
    // Walks every property of the item, but only those of the requested kind are touched.
    for (torvo_property* property : item.get_all_properties()) {
        if (property->get_property_type() != kind) continue;
        // Choices are set only when asked for and only for fields marked 'C' whose list is
        // non-empty, so a choice with no entries yet keeps its value.
        if (set_choices && property->get_property_spec_inp_fld() == 'C' && !property->get_list().empty())
            property->set_scalar(1.0f);
        property->set_modified(true);
    }
}

}  // namespace

// Unlike the lambdas in the make functions, this normalises the name first, so the comparison and
// the check use the stored form.
void torvo_model::give_name(torvo_item& item, std::string name) {
    name = storable_name(std::move(name));
    // Giving an item the name it already has is a no-op, so it is never refused for clashing with
    // itself.
    if (item.get_name() == name) return;
    // The complete name (prefix, blank, name) is checked, as default_name does, and the throw
    // comes before set_name, so a refused item keeps its old name.
    if (check_name(item.get_name_prefix() + " " + name, item.get_key_as_string()))
        throw std::invalid_argument("Component with name " + name + " already exists");
    item.set_name(std::move(name));
}

// ---------------------------------------------------------------- components

torvo_component torvo_model::make_component(const std::string& type, const std::vector<float>& position) {
    // Before anything changes: a control component changes the mode switches.
    torvo_item::check_position(position);
    const std::string sort = def->get_class_sort_key(type);
    // Obsolete types are refused by their sort key before any key, name or mode switch is made.
    if (def->default_mask_has_x(sort)) throw std::invalid_argument(type + " is obsolete component");
    const bool physical = def->is_phys_sort(sort);
    // A type must be physical or a control class; anything else throws here, still before the mode
    // switches below.
    if (!physical && !def->is_ctrl_class(sort)) throw std::invalid_argument(type + " is not a Torvo component");
    // Builds a name test bound to one key, so that either branch can pass its fresh key to
    // default_name.
    auto taken = [this](const std::string& key) {
        return [this, key](const std::string& name) { return check_name(name, key); };
    };

    if (physical) {
        // Key and default name both start numbering from next_seq_nr, but each skips independently
        // over whatever is already taken.
        const std::string key = make_unique_key(phys_comps, 'H', next_seq_nr);
        const std::string prefix = def->get_phys_name_prefix(sort);
        const std::string name = default_name(prefix, first_letter(prefix), next_seq_nr, taken(key));
        // Checked before the template is built; the species count itself only rises later, in
        // store_component.
        require_species_room({type});
        // The physical component starts as a copy of its type's template, and its key, name, flags
        // and position are then overwritten.
        torvo_component component = def->get_component_template(sort);
        component.set_comp_key(key_number(key));
        component.set_name(name);
        component.set_new(true);
        component.set_modified(true);
        component.set_position(position);
        // Every property gets the model's unit factors for the current units.
        for (torvo_property* property : component.get_all_properties())
            property->set_unit_factor(unit_factors, current_units);
        // Only HIS inputs are marked modified; physical choices are not set to their first entry.
        prepare_inputs(component, torvo_property_types::HIS, false);
        return component;
    }

    // The switches change only when Control is off; once it is on, later control components leave
    // the other modes as they are.
    if (get_property("Control").get_scalar_float() == 0.0f) {
        get_property("Engineering mode").set_scalar(0.0f);
        get_property("Transient mode").set_scalar(1.0f);
        get_property("Control").set_scalar(1.0f);
        get_property("Cavitation").set_scalar(1.0f);
    }
    const std::string key = make_unique_key(ctrl_comps, 'C', next_seq_nr);
    const std::string prefix = def->get_ctrl_name_prefix(sort);
    const std::string class_name = def->get_ctrl_class_name(sort);
    const std::string name = default_name(prefix, first_letter(prefix), next_seq_nr, taken(key));
    // Control components are constructed directly rather than from a template, with their class
    // name and prefix from the definition.
    torvo_component component(key_number(key), class_name, sort, prefix, name, torvo_type::control, type, type,
                              def.get());
    component.set_new(true);
    component.set_modified(true);
    component.set_position(position);
    // Channel limits and types come from the definition for this sort.
    component.set_max_input_channels(def->get_max_input_channels(sort));
    component.set_input_channel_type(def->get_input_channel_types(sort));
    component.set_output_channel_type(def->get_output_channel_types(sort));
    for (torvo_property* property : component.get_all_properties())
        property->set_unit_factor(unit_factors, current_units);
    // Control inputs are CIS, and their choices are set.
    prepare_inputs(component, torvo_property_types::CIS, true);
    return component;
}

// Counts from the current number of species without changing it: with 4 species and a maximum of
// 5, types {tank, tank} pass at 5 and throw at 6.
void torvo_model::require_species_room(const std::vector<std::string>& types) const {
    int tanks = number_of_species;
    for (const std::string& type : types)
        if (type == multi_species_tank && ++tanks > max_species)
            throw std::runtime_error("Number of different species is greater than the maximum which is " +
                                     std::to_string(max_species));
}

torvo_component& torvo_model::store_component(torvo_component&& component) {
    const bool physical = component.get_item_type() == torvo_type::physical;
    // The counter rises before storing, so that the component pointed at it sees the new count.
    if (physical && component.get_type_name() == multi_species_tank) ++number_of_species;
    // Each physical component is pointed at the model's own counter rather than given a copy.
    if (physical) component.set_number_of_species(&number_of_species);
    // After this the local component is moved from; only stored refers to the model's copy.
    torvo_component& stored = register_item(std::move(component));
    if (physical) {
        // Called on the stored object, so any pointers it sets refer to the copy held by the
        // model.
        stored.set_related_property_pointers();
        ++n_phys_comps;
    } else {
        ++n_ctrl_comps;
    }
    return stored;
}

torvo_component& torvo_model::add_component(std::string type, std::vector<float> position) {
    return store_component(make_component(type, position));
}

torvo_component& torvo_model::add_component(std::string type, std::vector<float> position, std::string name) {
    // Naming happens before storing, so a refused name throws with nothing added to the model.
    torvo_component component = make_component(type, position);
    give_name(component, std::move(name));
    return store_component(std::move(component));
}

torvo_component& torvo_model::add_component(torvo_component* source, std::vector<float> position) {
    // The copy gets a fresh key and default name from make_component before the source's key and
    // name are considered.
    if (source == nullptr) throw std::invalid_argument("No component given to copy");
    torvo_component copy = make_component(source->get_type_name(), position);
    // A source from elsewhere keeps its key when this model has it free.
    const std::string source_key = source->get_key_as_string();
    // The kind of the copy, decided by its type, picks which map the source key is checked
    // against.
    const auto& kind_map = copy.get_item_type() == torvo_type::physical ? phys_comps : ctrl_comps;
    if (kind_map.count(source_key) == 0) copy.set_comp_key(source->get_key());
    // The copy's name is chosen with the key it will finally have.
    const std::string name = free_copy_name(*source, copy.get_key_as_string());
    copy.copy_input(*source);
    copy.add_stored_keywords(source->get_keywords());
    copy.set_name(name);
    return store_component(std::move(copy));
}

// ---------------------------------------------------------------- nodes

torvo_node torvo_model::make_node(const std::string& type, const std::vector<float>& position) {
    torvo_item::check_position(position);
    const std::string sort = def->get_class_sort_key(type);
    if (def->default_mask_has_x(sort)) throw std::invalid_argument(type + " is obsolete component");
    // Node keys use the letter N and the nodes map.
    const std::string key = make_unique_key(nodes, 'N', next_seq_nr);
    const std::string prefix = def->get_node_name_prefix(sort);
    const std::string name = default_name(prefix, first_letter(prefix), next_seq_nr,
                                          [this, &key](const std::string& complete) { return check_name(complete, key); });
    torvo_node node = def->get_node_template(sort);
    node.set_comp_key(key_number(key));
    node.set_name(name);
    node.set_new(true);
    node.set_modified(true);
    node.set_position(position);
    for (torvo_property* property : node.get_all_properties()) property->set_unit_factor(unit_factors, current_units);
    // Node inputs are NIS, and their choices start at their first entry.
    prepare_inputs(node, torvo_property_types::NIS, true);
    // Counted once made, whether or not its name is then refused.
    ++n_nodes;
    return node;
}

torvo_node& torvo_model::add_node(std::string type, std::vector<float> position) {
    return register_item(make_node(type, position));
}

torvo_node& torvo_model::add_node(std::string type, std::vector<float> position, std::string name) {
    torvo_node node = make_node(type, position);
    give_name(node, std::move(name));
    // A refused name throws before register_item, so the node is counted but not stored.
    return register_item(std::move(node));
}

torvo_node& torvo_model::add_node(torvo_node* source, std::vector<float> position) {
    if (source == nullptr) throw std::invalid_argument("No node given to copy");
    torvo_node copy = make_node(source->get_type_name(), position);
    // As for components, the source node's key is kept only when this model has none under it.
    if (nodes.count(source->get_key_as_string()) == 0) copy.set_comp_key(source->get_key());
    copy.add_stored_keywords(source->get_keywords());
    copy.set_name(free_copy_name(*source, copy.get_key_as_string()));
    copy.copy_input(*source);
    return register_item(std::move(copy));
}

// ---------------------------------------------------------------- signal lines and the diagram

torvo_sig_line& torvo_model::add_sigline(std::string type, std::vector<float> position) {
    // Signal line keys come from sig_line_keys, through get_unique_key rather than
    // make_unique_key.
    const std::string key = get_unique_key(sig_line_keys, 'S', next_seq_nr);
    // Default names take the form "Signal S7": stem "Signal", letter "S".
    const std::string name = default_name("Signal", "S", next_seq_nr,
                                          [this, &key](const std::string& complete) { return check_name(complete, key); });
    torvo_sig_line line(key_number(key), name);
    line.set_signal_line_type(std::move(type));
    line.set_new(true);
    line.set_modified(true);
    // The position is checked only after key and name are built, but still before anything is
    // stored.
    torvo_item::check_position(position);
    // Only the first two coordinates are stored.
    line.set_stored_position(position[0], position[1]);
    torvo_sig_line& stored = register_item(std::move(line));
    // Counted only once stored.
    ++n_sig_lines;
    return stored;
}

torvo_diagram_lines& torvo_model::add_diagram_line(torvo_item* owner, std::string from_key, std::string to_key,
                                                   std::vector<float> x_values, std::vector<float> y_values,
                                                   int color, int line_thickness) {
    // The save writes each line under its owner's key: only a node or signal
    // line of this model can own one.
    const bool owner_kind = owner != nullptr && (owner->get_item_type() == torvo_type::node ||
                                                 owner->get_item_type() == torvo_type::signal_line);
    // Requires a non-null owner of node or signal line kind that this model owns.
    if (!owner_kind || !owns(*owner))
        throw std::invalid_argument("A diagram line belongs to a node or signal line of this model");
    // Extra y values are allowed: with 3 x and 4 y values the line has 3 points, and fewer y than
    // x throws.
    if (y_values.size() < x_values.size())
        throw std::invalid_argument("A diagram line needs as many y values as x values: " +
                                    std::to_string(x_values.size()) + " x and " + std::to_string(y_values.size()) +
                                    " y values given");
    const std::string key = make_unique_key(diagram_lines, 'L', next_seq_nr);
    // The point count is taken from x before the vectors are moved into the line.
    const int points = static_cast<int>(x_values.size());
    auto [stored, added] =
        diagram_lines.try_emplace(key, key, owner, from_key, to_key, points, std::move(x_values),
                                  std::move(y_values), color, line_thickness);
    // Keeps the owner's key for each line key, the key the save writes the line under.
    line_owner_keys[key] = owner->get_key_as_string();
    // The owner is given the address of the line held in diagram_lines, not of a local.
    owner->add_lines_info(&stored->second);
    return stored->second;
}

diagram_text& torvo_model::add_text_box(text_field text, int backgr_color, int line_thickness, coordinates top_left,
                                        float width, float height) {
    // Text boxes get a T key and no owner, and are returned as stored in text_boxes.
    const std::string key = make_unique_key(text_boxes, 'T', next_seq_nr);
    return text_boxes
        .try_emplace(key, key, std::move(text), backgr_color, line_thickness, top_left, width, height)
        .first->second;
}

// Copying the whole network of a case into this one. Each list of the source
// is taken before its phase, so a model can be copied into itself, and copies
// are found by the identity of their source item, since a case may hold two
// items of one name.
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "torvo_model.h"

namespace {

// Every input is written by the next save; table data go to new cells.
void mark_for_save(torvo_item& copy, const torvo_item& source, const std::string& no_key) {
    copy.set_new(true);
    copy.set_modified(true);
    copy.set_disused(source.is_disused());
    for (torvo_property* property : copy.get_all_properties()) {
        property->set_modified(true);
        if (!property->has_table()) continue;
        torvo_table& table = property->get_table();
        for (const std::string& column : table.get_descriptions()) table.set_key(column, no_key);
    }
}

std::vector<float> moved(const torvo_item& item, float dx, float dy) {
    std::vector<float> position = item.get_position();
    position.resize(std::max<std::size_t>(position.size(), 2), 0.0f);
    position[0] += dx;
    position[1] += dy;
    return position;
}

// The point at which the component holds this very node.
int point_of(torvo_component& component, const torvo_node& node) {
    const int points = std::max(component.get_number_of_connnect_points(), 1);
    for (int point = 1; point <= points; ++point)
        if (component.is_node_connected(point) && &component.get_connected_node(point) == &node) return point;
    throw std::runtime_error(node.get_complete_name_spec() + " not connected to component " +
                             component.get_complete_name_spec());
}

}  // namespace

const std::unordered_map<const torvo_item*, torvo_item*>& torvo_model::get_copy_map() const { return copy_map; }

void torvo_model::copy_all_from_model(torvo_model& other, float dx, float dy) {
    const float offset_x = static_cast<double>(dx) > 1e-6 ? dx : 0.0f;
    float offset_y = dy;
    if (!(static_cast<double>(dy) > 1e-6)) {
        // Above everything this model holds.
        float lowest = std::numeric_limits<float>::max();
        for (const auto& [key, component] : phys_comps) {
            const std::vector<float> position = component.get_position();
            if (position.size() > 1) lowest = std::min(lowest, position[1]);
        }
        offset_y = (lowest == std::numeric_limits<float>::max() ? 0.0f : lowest) - 10.0f;
    }
    copy_network(other, offset_x, offset_y, false);
}

void torvo_model::copy_network(torvo_model& other, float dx, float dy, bool keep_line_names) {
    // What the sources alone decide is refused before the first copy is made:
    // every moved position, that of each made line (between its moved ends)
    // included, and the species limit.
    const std::vector<torvo_sig_line*> lines = other.get_all_signal_lines();
    for (const torvo_sig_line* line : lines)
        if (line->get_input_component() == nullptr || line->get_output_component() == nullptr)
            throw std::invalid_argument("Signal line " + line->get_complete_name_spec() +
                                        " is not connected at both ends, cannot copy the model");
    const std::vector<torvo_component*> components = other.get_all_components();
    const std::vector<torvo_node*> source_nodes = other.get_all_nodes();
    std::vector<std::string> types;
    for (const torvo_component* source : components) {
        torvo_item::check_position(moved(*source, dx, dy));
        types.push_back(source->get_type_name());
    }
    for (const torvo_node* source : source_nodes) torvo_item::check_position(moved(*source, dx, dy));
    for (const torvo_sig_line* line : lines)
        torvo_item::check_position(
            midpoint(moved(*line->get_output_component(), dx, dy), moved(*line->get_input_component(), dx, dy)));
    require_species_room(types);

    copy_map.clear();
    for (torvo_component* source : components) {
        torvo_component& copy = add_component(source, moved(*source, dx, dy));
        mark_for_save(copy, *source, unref_key);
        copy_map[source] = &copy;
    }
    for (torvo_node* source : source_nodes) {
        torvo_node& copy = add_node(source, moved(*source, dx, dy));
        mark_for_save(copy, *source, unref_key);
        copy_map[source] = &copy;
        for (torvo_component* component : source->get_connected_components())
            connect(static_cast<torvo_component&>(*copy_map.at(component)), point_of(*component, *source), copy);
    }
    // connect gives one line for two from one output channel into one
    // component: the second source line maps to the copy of the first.
    std::unordered_set<const torvo_item*> made_lines;
    std::vector<std::pair<torvo_sig_line*, std::string>> named;
    for (torvo_sig_line* source : lines) {
        auto& output = static_cast<torvo_component&>(*copy_map.at(source->get_output_component()));
        auto& input = static_cast<torvo_component&>(*copy_map.at(source->get_input_component()));
        const int out_point = source->get_output_connection_point();
        const int in_point = source->get_input_connection_point();
        // A sensor that measures a node beside its line is copied as it stands.
        const bool sensor_line = output.get_item_type() == torvo_type::physical && is_sensor(input);
        auto& line = static_cast<torvo_sig_line&>(sensor_line ? connect_sensor(output, out_point, input, in_point)
                                                              : connect(output, out_point, input, in_point));
        copy_map[source] = &line;
        if (!made_lines.insert(&line).second) continue;
        line.add_stored_keywords(source->get_keywords());
        line.set_disused(source->is_disused());
        if (sig_lines.count(source->get_key_as_string()) == 0) rekey_sig_line(line, source->get_key());
        named.emplace_back(&line, source->get_name());
    }
    if (keep_line_names) give_source_names(named);
}

void torvo_model::give_source_names(const std::vector<std::pair<torvo_sig_line*, std::string>>& named) {
    // A made line's default name may be one a later source line bears: such
    // lines first move to default names that no source line bears.
    std::unordered_set<std::string> wanted;
    for (const auto& [line, name] : named) wanted.insert(name);
    for (const auto& [line, name] : named) {
        if (line->get_name() == name || wanted.count(line->get_name()) == 0) continue;
        int n = next_seq_nr;
        std::string fresh = "S" + std::to_string(n);
        while (wanted.count(fresh) != 0 ||
               check_name(line->get_name_prefix() + " " + fresh, line->get_key_as_string()))
            fresh = "S" + std::to_string(++n);
        rename_item(*line, fresh);
    }
    // A name borne twice in the source goes to the first of its lines.
    for (const auto& [line, name] : named)
        if (line->get_name() != name && !check_name(line->get_name_prefix() + " " + name, line->get_key_as_string()))
            rename_item(*line, name);
}

void torvo_model::rekey_sig_line(torvo_sig_line& line, int key) {
    const std::string old_key = line.get_key_as_string();
    unindex_item(line);
    remove_sig_line_key(old_key);
    // The line keeps its address: the components hold it by pointer.
    auto entry = sig_lines.extract(old_key);
    entry.mapped().set_comp_key(key);
    entry.key() = entry.mapped().get_key_as_string();
    sig_lines.insert(std::move(entry));
    if (sig_line_key_set.count(line.get_key_as_string()) == 0) add_sig_line_key(line.get_key_as_string());
    index_item(line);
}

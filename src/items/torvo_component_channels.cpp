// Control channels of control components and the quantity list of sensors.
#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_node.h"

// Counts of the control channels; the type and limit lookups below take channel numbers from 1 up
// to these.
int torvo_component::get_num_input_channels() const { return num_input_channels; }
int torvo_component::get_num_output_channels() const { return num_output_channels; }

namespace {
// A channel within the count whose list entry is missing: the lists were set
// shorter than the count, or not at all.
[[noreturn]] void missing_channel_entry(const std::string& item, const char* list, int channel, std::size_t size) {
    // A runtime error rather than an invalid argument, because the channel number was within the
    // count and it is the stored list that falls short.
    throw std::runtime_error(fmt::format("{} has no {} for channel {} (the list holds {})", item, list, channel, size));
}

// Channels are numbered from 1, so channel k reads entry k-1. With a count of 3 and a list of 2
// types, channel 3 fails as a missing entry and channel 4 as an invalid number.
std::string channel_type(const std::string& item, int channel, int count, const std::vector<std::string>& types,
                         const char* list) {
    if (channel < 1 || channel > count)
        throw std::invalid_argument(fmt::format("{} has only {} and not {}", item, count, channel));
    if (static_cast<std::size_t>(channel) > types.size())
        missing_channel_entry(item, list, channel, types.size());
    return types[static_cast<std::size_t>(channel) - 1];
}
} // namespace

std::string torvo_component::get_input_channel_type(int channel) const {
    // Reads the input list of the block returned by control(); the output version below differs
    // only in its count and list.
    return channel_type(get_complete_name_spec(), channel, num_input_channels, control().input_channel_type,
                        "input channel type");
}

std::string torvo_component::get_output_channel_type(int channel) const {
    return channel_type(get_complete_name_spec(), channel, num_output_channels, control().output_channel_type,
                        "output channel type");
}

// Both limit lists are checked against the input count, with the connection point message, before
// either getter indexes them.
void torvo_component::check_channel_limit(int channel, const std::vector<int>& limits) const {
    if (channel < 1 || channel > num_input_channels)
        throw std::invalid_argument(fmt::format("{} - Invalid connection point number: {}. Number of inputs: {}",
                                                get_complete_name_spec(), channel, num_input_channels));
    if (static_cast<std::size_t>(channel) > limits.size())
        missing_channel_entry(get_complete_name_spec(), "signal line limit", channel, limits.size());
}

// Limit for an input channel, taken from the maximum list after the check has placed the index
// within the list.
int torvo_component::get_max_input_channels(int channel) const {
    const std::vector<int>& limits = control().max_input_channels;
    check_channel_limit(channel, limits);
    return limits[static_cast<std::size_t>(channel) - 1];
}

int torvo_component::get_min_input_channels(int channel) const {
    const std::vector<int>& limits = control().min_input_channels;
    check_channel_limit(channel, limits);
    return limits[static_cast<std::size_t>(channel) - 1];
}

// An empty list on a component without the block needs none.
void torvo_component::set_input_channel_type(std::vector<std::string> value) {
    // A non-empty list always goes through own_control(). An empty one goes through only when the
    // block exists, so emptying a list that was set still takes effect.
    if (!value.empty() || control_block.p) own_control().input_channel_type = std::move(value);
}
void torvo_component::set_output_channel_type(std::vector<std::string> value) {
    if (!value.empty() || control_block.p) own_control().output_channel_type = std::move(value);
}
void torvo_component::set_max_input_channels(std::vector<int> value) {
    if (!value.empty() || control_block.p) own_control().max_input_channels = std::move(value);
}
void torvo_component::set_min_input_channels(std::vector<int> value) {
    if (!value.empty() || control_block.p) own_control().min_input_channels = std::move(value);
}

void torvo_component::set_sensor_list(std::vector<std::string> list) {
    // A sensor without "Quantity" gets a placeholder to hold the list.
    (*this)["Quantity"].set_list(std::move(list));
}

// The component comes by value. A connection point within its count gets just the quantities
// defined for its class sort key.
void torvo_component::fill_sensor_list(torvo_component component, int connection_point) {
    const std::string key = component.get_class_sort_key();
    if (connection_point <= component.get_number_of_connnect_points()) {
        set_sensor_list(definitions().get_sensor_quantities(key));
        return;
    }
    // A control or output point: the pipe's quantities, then one slot per
    // output of the component, the HOS outputs at their own slots.
    std::vector<std::string> list;
    // Only pipes start with their defined quantities. For other components n is 0, so the list
    // holds only the output slots.
    if (component.is_pipe())
        list = definitions().get_sensor_quantities(key);
    const std::size_t n = list.size();
    // For a pipe with 5 quantities and 3 outputs the list has 8 entries, and an HOS output with
    // position 1 lands at index 6. Slots that no HOS output fills stay empty strings.
    list.resize(n + static_cast<std::size_t>(component.get_number_of_outputs()));
    for (const auto& [description, property] : component) {
        if (property.get_property_type() != torvo_property_types::HOS)
            continue;
        const int slot = property.get_hos_index();
        // A position below 0 or past the last output slot throws before the sensor list is set.
        if (slot < 0 || n + static_cast<std::size_t>(slot) >= list.size())
            throw std::runtime_error(fmt::format("{}: output {} has position {}, outside the {} output slots",
                                                 component.get_complete_name_spec(), description, slot,
                                                 list.size() - n));
        list[n + static_cast<std::size_t>(slot)] = description;
    }
    set_sensor_list(std::move(list));
}

void torvo_component::fill_sensor_list(torvo_node node) {
    std::vector<std::string> list = definitions().get_sensor_quantities(node.get_class_sort_key());
    // The case stores the chosen position, so the node outputs follow their
    // own order, not the map's.
    std::vector<const torvo_property*> outputs;
    // Only NOS properties are taken, as pointers into the local node, which outlives the sort.
    for (const auto& [description, property] : node)
        if (property.get_property_type() == torvo_property_types::NOS)
            outputs.push_back(&property);
    // Ordered by position, with ties broken by description, so equal positions still give a fixed
    // order.
    std::sort(outputs.begin(), outputs.end(), [](const torvo_property* a, const torvo_property* b) {
        if (a->get_hos_index() != b->get_hos_index())
            return a->get_hos_index() < b->get_hos_index();
        return a->get_description() < b->get_description();
    });
    for (const torvo_property* p : outputs)
        list.push_back(p->get_description());
    set_sensor_list(std::move(list));
}

/*
 * Joins two components with a signal line, checking each end against the line's type before
 * recording it. check_input and check_output throw std::invalid_argument and change nothing, so
 * connect_input and connect_output call them first. An end is stored as a plain component pointer
 * with a connection point number. The line never writes to the components it joins. Every signal
 * line returns the same hash, taken from one fixed object name.
 */
#include "torvo_sig_line.h"

#include <stdexcept>
#include <utility>

#include "torvo_component.h"
#include "torvo_keys.h"
#include "torvo_type_tag.h"

namespace {
constexpr std::string_view sig_line_object_name = "TorvoSignalLine Object";

std::string type_mismatch(const std::string& line_type, const std::string& point_type) {
    return "Cannot connect signal line of type " + line_type + " to " + point_type + " connection point";
}
} // namespace

const std::string torvo_sig_line::_object_name{sig_line_object_name};

// The type tag comes from the shared object name, not from the key or name, so trv_get_hash is
// equal for every signal line.
torvo_sig_line::torvo_sig_line(int key, std::string name)
    : torvo_item(key, "Signal", "Signal", "Signal", std::move(name), torvo_type::signal_line, "Signal line"),
      type_tag(torvo_type_tag(sig_line_object_name)) {}

// Delegates with torvo_no_key and the name "empty". signal_line_type starts as a
// default-constructed string until set_signal_line_type is called.
torvo_sig_line::torvo_sig_line() : torvo_sig_line(torvo_no_key, "empty") {}

torvo_sig_line::~torvo_sig_line() = default;

// Only control and physical components are checked. Any other item type passes here, and
// connect_input then ignores it.
void torvo_sig_line::check_input(const torvo_component& component, int point) const {
    switch (component.get_item_type()) {
    case torvo_type::control: {
        const std::string channel_type = component.get_input_channel_type(point);
        // Control channels must carry exactly the line's type; the comparison is a plain string
        // match.
        if (channel_type != signal_line_type)
            throw std::invalid_argument(type_mismatch(signal_line_type, channel_type));
        break;
    }
    case torvo_type::physical: {
        const std::string accepted = component.get_ctrl_input_type();
        // A physical component reporting "both" takes a line of any type.
        if (accepted != "both" && accepted != signal_line_type)
            throw std::invalid_argument(type_mismatch(signal_line_type, accepted));
        // The control point is numbered one past the last ordinary connect point. For a component
        // with 3 connect points, only point 4 is accepted.
        if (point != component.get_number_of_connnect_points() + 1)
            throw std::invalid_argument("Can only connect signal line to control connect point of hydraulic component");
        break;
    }
    default:
        break;
    }
}

void torvo_sig_line::connect_input(torvo_component& component, int point) {
    check_input(component, point);
    const torvo_type kind = component.get_item_type();
    // Item types that passed the check unchecked are not recorded, so the earlier input end, if
    // any, stays.
    if (kind != torvo_type::control && kind != torvo_type::physical)
        return;
    input_component = &component;
    input_connection_point = point;
}

void torvo_sig_line::check_output(const torvo_component& component, int point) const {
    if (component.get_item_type() == torvo_type::control) {
        const std::string channel_type = component.get_output_channel_type(point);
        if (channel_type != signal_line_type)
            throw std::invalid_argument(type_mismatch(signal_line_type, channel_type));
    } else if (component.get_item_type() == torvo_type::physical && signal_line_type != "sensor") {
        throw std::invalid_argument("Can only attach a sensor to a hydraulic component connect point: " +
                                    component.get_complete_name_spec() +
                                    " connection point: " + std::to_string(point));
    }
}

// Unlike connect_input, this records the end for any item type that passes the check.
void torvo_sig_line::connect_output(torvo_component& component, int point) {
    check_output(component, point);
    output_component = &component;
    output_connection_point = point;
}

torvo_component* torvo_sig_line::get_input_component() const { return input_component; }
torvo_component* torvo_sig_line::get_output_component() const { return output_component; }
int torvo_sig_line::get_input_connection_point() const { return input_connection_point; }
int torvo_sig_line::get_output_connection_point() const { return output_connection_point; }
std::string torvo_sig_line::get_signal_line_type() const { return signal_line_type; }
void torvo_sig_line::set_signal_line_type(std::string value) { signal_line_type = std::move(value); }
std::vector<int> torvo_sig_line::get_con_points() const { return con_points; }
void torvo_sig_line::set_con_point(std::vector<int> value) { con_points = std::move(value); }
// Always throws, whatever positions are given.
void torvo_sig_line::set_position(const std::vector<float>&) {
    throw std::runtime_error(get_complete_name_spec() +
                             " keeps no position: the case file holds none for a signal line");
}

std::uint64_t torvo_sig_line::trv_get_hash() const { return type_tag; }

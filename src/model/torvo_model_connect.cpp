// Connecting items of the case in memory. Every check runs before the first
// change, and both sides of every link change together.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "torvo_model.h"

namespace {

// Always throws std::invalid_argument naming the component and the refused point; the callers use
// it for the lower bound, and require_physical_point uses it for the upper one.
[[noreturn]] void no_point(const torvo_component& component, int point) {
    throw std::invalid_argument(component.get_complete_name_spec() + " does not have connection point " +
                                std::to_string(point));
}

// Physical points run from 1 to the component's point count. With a count of 2, points 1 and 2
// pass while 0 and 3 throw, so the control point one above the count is refused here.
void require_physical_point(const torvo_component& component, int point) {
    if (point < 1 || point > component.get_number_of_connnect_points()) no_point(component, point);
}

// A component holds a node at one point only; deleting and merging rely on it.
void refuse_second_point(torvo_component& component, const torvo_node& node) {
    for (torvo_node* held : component.get_connected_nodes())
        if (held == &node)
            throw std::invalid_argument("Node " + node.get_complete_name_spec() + " is already connected to component " +
                                        component.get_complete_name_spec());
}

// Attaches the component's point to a node that another component holds.
torvo_node& join(torvo_component& component, int point, torvo_node& node) {
    // The check runs before either side changes, so a throw leaves both untouched; afterwards only
    // the component is marked modified.
    refuse_second_point(component, node);
    component.connect(node, point);
    node.connect(component);
    component.set_modified(true);
    return node;
}

// A new line from the source's output point to the target's input point,
// held on both sides.
torvo_sig_line& link(torvo_sig_line& line, torvo_component& source, int output, torvo_component& target, int input) {
    // The false and true flags pick the output side of the source and the input side of the
    // target. Both components take the line before the line records its two ends.
    source.connect(line, output, false);
    target.connect(line, input, true);
    line.connect_output(source, output);
    line.connect_input(target, input);
    return line;
}

// Returns when the target's input channel can take one more line, and throws otherwise. A negative
// maximum means no limit, and an unconnected channel refuses only when its maximum is 0. With a
// maximum of 2, one held line passes and two throw.
void refuse_full_channel(const torvo_component& target, int channel) {
    const int max = target.get_max_input_channels(channel);
    if (!target.is_sigline_connected(channel, true)) {
        if (max != 0) return;
    } else if (max < 0 || target.get_connected_sigline(channel, true).size() < static_cast<std::size_t>(max)) {
        return;
    }
    throw std::runtime_error("No more input signal lines can be connected to component " +
                             target.get_complete_name_spec() + "connect point " + std::to_string(channel));
}

}  // namespace

bool torvo_model::is_sensor(const torvo_component& component) {
    // A sensor is a control component whose class sort key is "SENSOR"; nothing else is checked.
    return component.get_item_type() == torvo_type::control && component.get_class_sort_key() == "SENSOR";
}

// Dispatches on the two kinds. Two physical components share a node, two control components get a
// signal line, and a control source with a physical target gets a line to the target's control
// point. A physical source with a sensor target gets a sensor line, and any other pair throws.
torvo_item& torvo_model::connect(torvo_component& c1, int p1, torvo_component& c2, int p2) {
    require_owned(c1);
    require_owned(c2);
    if (c1.get_key_as_string() == c2.get_key_as_string())
        throw std::invalid_argument("Cannot attach component to itself");
    if (p1 < 1) no_point(c1, p1);
    if (p2 < 1) no_point(c2, p2);
    const bool physical1 = c1.get_item_type() == torvo_type::physical;
    const bool physical2 = c2.get_item_type() == torvo_type::physical;
    if (physical1 && physical2) return connect_phys_comps(c1, p1, c2, p2);
    if (!physical1 && !physical2) return connect_ctrl_comps(c1, p1, c2, p2);
    if (!physical1) return connect_ctrl2phys_comps(c1, p1, c2, p2);
    if (is_sensor(c2)) {
        // A sensor measures one thing: the case keeps a node it holds as what
        // it measures, whatever line it is given beside it.
        if (c2.is_node_connected(1))
            throw std::runtime_error(c2.get_complete_name_spec() + " is already connected to a component");
        return connect_sensor(c1, p1, c2, p2);
    }
    throw std::invalid_argument("Invalid components given, cannot connect");
}

torvo_item& torvo_model::connect(torvo_component& c1, int p1, torvo_component& c2, int p2, std::string name) {
    // The name is checked for use and made storable before anything is connected. A node result
    // takes the name even when it is a node one or both components already held, since
    // connect_phys_comps returns that node; a signal line keeps its default name.
    if (node_exists(name)) throw std::invalid_argument(name + " already exists in the model");
    // An empty name is refused before anything is connected.
    name = storable_name(std::move(name));
    torvo_item& joined = connect(c1, p1, c2, p2);
    if (joined.get_item_type() == torvo_type::node) change_node_name(static_cast<torvo_node&>(joined), name);
    return joined;
}

std::vector<float> torvo_model::midpoint(const std::vector<float>& p, const std::vector<float>& q) {
    // Missing coordinates count as 0, so p = {2, 4} and q = {6} give {4, 2}. Only two coordinates
    // are returned, whatever the inputs hold.
    auto at = [](const std::vector<float>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0f; };
    return {(at(p, 0) + at(q, 0)) * 0.5f, (at(p, 1) + at(q, 1)) * 0.5f};
}

std::vector<float> torvo_model::midpoint(const torvo_item& a, const torvo_item& b) {
    return midpoint(a.get_position(), b.get_position());
}

torvo_node& torvo_model::connect_phys_comps(torvo_component& c1, int p1, torvo_component& c2, int p2) {
    require_physical_point(c1, p1);
    require_physical_point(c2, p2);
    const std::string quantity = c1.get_core_quants(p1);
    if (quantity != c2.get_core_quants(p2))
        throw std::invalid_argument("Connect points are not of the same type of " + c1.get_complete_name_spec() +
                                    " and " + c2.get_complete_name_spec());
    const bool held1 = c1.is_node_connected(p1);
    const bool held2 = c2.is_node_connected(p2);
    // When both points already hold the same node, that node is returned with no change. Two
    // different nodes cannot be joined here, so that case throws.
    if (held1 && held2) {
        torvo_node& node = c1.get_connected_node(p1);
        if (node.get_key() == c2.get_connected_node(p2).get_key()) return node;
        throw std::invalid_argument("Both components are already connected to different nodes.");
    }
    if (held1) return join(c2, p2, c1.get_connected_node(p1));
    if (held2) return join(c1, p1, c2.get_connected_node(p2));

    std::string node_class;
    // Takes the first node type name whose definition maps to the quantity; with no match,
    // node_class stays empty.
    for (const std::string& candidate : node_type_names)
        if (def->get_node_type(def->get_class_sort_key(candidate)) == quantity) {
            node_class = candidate;
            break;
        }
    // Unlike join, this path marks neither component modified.
    torvo_node& node = add_node(node_class, midpoint(c1, c2));
    c1.connect(node, p1);
    c2.connect(node, p2);
    node.connect(c1);
    node.connect(c2);
    return node;
}

torvo_sig_line& torvo_model::connect_ctrl_comps(torvo_component& c1, int p1, torvo_component& c2, int p2) {
    const std::string type = c1.get_output_channel_type(p1);
    if (type != c2.get_input_channel_type(p2))
        throw std::runtime_error("It is not possible to connect to different type of components");
    // An existing line from this output channel into a component of the same complete name is
    // returned instead of a second line, whatever input channel that line enters.
    if (c1.is_sigline_connected(p1, false)) {
        const std::string target = c2.get_complete_name_spec();
        for (torvo_sig_line* line : c1.get_connected_sigline(p1, false))
            if (line->get_input_component() != nullptr && line->get_input_component()->get_complete_name_spec() == target)
                return *line;
    }
    // Capacity is checked only after the reuse search, so a reused line comes back even from a
    // full channel.
    refuse_full_channel(c2, p2);
    torvo_sig_line& line = add_sigline(type, midpoint(c1, c2));
    return link(line, c1, p1, c2, p2);
}

torvo_sig_line& torvo_model::connect_ctrl2phys_comps(torvo_component& c1, int p1, torvo_component& c2, int p2) {
    const std::string type = c1.get_output_channel_type(p1);
    if (type != c2.get_ctrl_input_type() && c2.get_ctrl_input_type() != "both")
        throw std::invalid_argument("Control connectionpoints are not the same type");
    // The control point is the one just above the physical points: with 2 physical points, p2 must
    // be 3.
    if (p2 != c2.get_number_of_connnect_points() + 1)
        throw std::invalid_argument("Control component can only be attached to control connect point of component");
    if (!c2.is_controlable()) throw std::invalid_argument(c2.get_complete_name_spec() + " is not controlable");
    torvo_sig_line& line = add_sigline(type, midpoint(c1, c2));
    return link(line, c1, p1, c2, p2);
}

torvo_item& torvo_model::connect_sensor(torvo_component& c1, int p1, torvo_component& sensor, int p2) {
    // The input channel is checked before the quantity list is refilled and
    // before a line exists, so a refusal leaves the sensor as it was.
    if (sensor.is_sigline_connected(p2, true))
        throw std::runtime_error(sensor.get_complete_name_spec() + " is already connected to a component");
    const std::string channel = sensor.get_input_channel_type(p2);
    if (channel != "sensor")
        throw std::invalid_argument("Cannot connect signal line of type sensor to " + channel + " connection point");
    refuse_full_channel(sensor, p2);
    // The list is filled from the measured component and point before the line exists;
    // refuse_full_channel above is the last check that can refuse.
    sensor.fill_sensor_list(c1, p1);
    torvo_sig_line& line = add_sigline("sensor", midpoint(c1, sensor));
    return link(line, c1, p1, sensor, p2);
}

void torvo_model::connect(torvo_component& component, int point, torvo_node& node) {
    const std::string name = component.get_complete_name_spec();
    const std::string node_name = node.get_complete_name_spec();
    const std::string node_missing = "Node " + node_name + " is not found in this torvo model";
    if (component.get_item_type() != torvo_type::physical || !owns(component)) {
        // A sensor owned by this model is the only non-physical component accepted. It measures
        // the node at its point 1, and the given point is ignored.
        if (is_sensor(component) && owns(component)) {
            if (!owns(node)) throw std::invalid_argument(node_missing);
            // One that measures a component through its line measures nothing else.
            if (component.is_sigline_connected(1, true))
                throw std::runtime_error(name + " is already connected to a component");
            connect_sensor(node, component);
            return;
        }
        throw std::invalid_argument("Component " + name + " is not a physical component in this torvo model");
    }
    if (!owns(node)) throw std::invalid_argument(node_missing);
    require_physical_point(component, point);
    if (component.get_core_quants(point) != node.get_node_type())
        throw std::invalid_argument("Connect points are not of the same type of " + name + " and " + node_name);
    // Refuses a node whose complete name matches one the component already holds at any point,
    // even when the node object differs.
    for (int k = 1; k <= component.get_number_of_connnect_points(); ++k)
        if (component.is_node_connected(k) && component.get_connected_node(k).get_complete_name_spec() == node_name)
            throw std::invalid_argument("Node " + node_name + " is already connected to component " + name);
    refuse_second_point(component, node);
    // An occupied point is freed first: the old node drops the component, then the component drops
    // the point, so the new node takes its place.
    if (component.is_node_connected(point)) {
        component.get_connected_node(point).disconnect(component);
        component.disconnect(point);
    }
    component.connect(node, point);
    node.connect(component);
}

// No ownership check is made here; connect above makes both before calling. The node lists the
// sensor before the sensor records the node at its point 1.
void torvo_model::connect_sensor(torvo_node& node, torvo_component& sensor) {
    // Checked before the quantity list is refilled, so that a refused sensor
    // keeps the list of the node it measures.
    if (sensor.is_node_connected(1))
        throw std::runtime_error(sensor.get_complete_name_spec() + " is already connected to a component");
    sensor.fill_sensor_list(node);
    node.connect(sensor);
    sensor.connect(node, 1);
}

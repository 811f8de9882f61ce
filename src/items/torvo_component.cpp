// Construction, simple members and connection bookkeeping of components.
#include "torvo_component.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_def.h"
#include "torvo_keys.h"
#include "torvo_node.h"
#include "torvo_sig_line.h"
#include "torvo_type_tag.h"

namespace {
// Both the object name every component reports and the text hashed into type_tag, so every
// component built by these constructors carries the same tag.
constexpr std::string_view component_object_name = "TorvoComponent Object";
// The class records hold texts for this many hydraulic points, and sixteen
// channels per side.
constexpr int max_connect_points = 4;
constexpr int max_channels = 16;

// One number of a class record that the component keeps as a count.
int checked_count(const std::vector<int>& values, std::size_t position, int limit, const std::string& key,
                  const char* what) {
    // Reads one count from a class record, with a failure message naming the class; a record too
    // short for `position` throws instead of reading past it. For example, a record {3, 2} asked
    // for position 2 fails with "Class X gives no number of calculated specifications".
    if (position >= values.size())
        throw std::runtime_error(fmt::format("Class {} gives no {}", key, what));
    const int value = values[position];
    // A `limit` of -1 means no upper bound. With limit 4, a value of 5 gives "outside 0 to 4";
    // with limit -1, a value of -1 gives "a negative" count.
    if (value < 0 || (limit >= 0 && value > limit)) {
        if (limit >= 0)
            throw std::runtime_error(fmt::format("Class {} gives {} {}, outside 0 to {}", key, what, value, limit));
        throw std::runtime_error(fmt::format("Class {} gives a negative {}: {}", key, what, value));
    }
    return value;
}
} // namespace

// Built from the same constant as type_tag, so the name and the hash cannot drift apart.
const std::string torvo_component::_object_name{component_object_name};

torvo_component::torvo_component(int key, std::string class_name, std::string class_sort_key,
                                 std::string name_prefix, std::string name, torvo_type type,
                                 std::string physcomp_type, std::string type_name, torvo_def* def)
    : torvo_item(key, std::move(class_name), std::move(class_sort_key), std::move(name_prefix), std::move(name),
                 type, std::move(type_name)),
      type_tag(torvo_type_tag(component_object_name)),
      physcomp_type(std::move(physcomp_type)),
      def(def) {
    // All counts, properties and control data come from the definitions database here, so a null
    // `def` makes construction throw from definitions().
    initialize();
}

torvo_component::torvo_component(std::string class_sort_key, std::string name_prefix, torvo_type type,
                                 std::string physcomp_type, int num_common_specs, int num_oper_specs, int num_hcs,
                                 int number_of_connect_points, bool controlable,
                                 std::vector<std::string> core_quants,
                                 std::unordered_map<std::string, torvo_property> properties,
                                 std::string ctrl_input_type, std::string type_name, std::string default_mask,
                                 std::string convert2component, torvo_def* def)
    : torvo_item(std::move(class_sort_key), std::move(name_prefix), type, std::move(default_mask),
                 std::move(convert2component), std::move(type_name)),
      type_tag(torvo_type_tag(component_object_name)),
      physcomp_type(std::move(physcomp_type)),
      num_common_specs(num_common_specs),
      num_oper_specs(num_oper_specs),
      num_hcs(num_hcs),
      number_of_connect_points(number_of_connect_points),
      controlable(controlable),
      def(def) {
    // Properties set on the next lines survive initialize() only for a control class; a physical
    // class has its properties replaced wholesale by the class's.
    set_ctrl_input_type(std::move(ctrl_input_type));
    set_core_quants(std::move(core_quants));
    this->properties = std::move(properties);
    initialize();
}

torvo_component::torvo_component()
    : torvo_item(torvo_no_key, "", "", "", "", torvo_type::physical, ""),
      type_tag(torvo_type_tag(component_object_name)) {
    // Every call ends in this throw, after the base and type_tag are built.
    throw std::runtime_error("Invalid call to default constructor of torvo_component");
}

// The base part is copied, not moved; physcomp_type, the node map and the control block are taken
// from `other`. Fields not named here start from their default values.
torvo_component::torvo_component(torvo_component&& other)
    : torvo_item(static_cast<const torvo_item&>(other)),
      type_tag(other.type_tag),
      physcomp_type(std::move(other.physcomp_type)),
      num_common_specs(other.num_common_specs),
      num_oper_specs(other.num_oper_specs),
      num_hcs(other.num_hcs),
      angle(other.angle),
      num_elements(other.num_elements),
      connected_nodes(std::move(other.connected_nodes)),
      number_of_connect_points(other.number_of_connect_points),
      controlable(other.controlable),
      comp_num(other.comp_num),
      num_input_channels(other.num_input_channels),
      num_output_channels(other.num_output_channels),
      is_flipped(other.is_flipped),
      def(other.def),
      control_block(std::move(other.control_block)) {}

torvo_component::~torvo_component() = default;

// With no control block, readers get one shared empty set of fields, so reading never allocates;
// writers go through own_control().
const torvo_component::control_fields& torvo_component::control() const {
    static const control_fields none;
    return control_block.p ? *control_block.p : none;
}

// Every read of class data goes through here, so a component without a database fails with its
// name and class rather than dereferencing null.
torvo_def& torvo_component::definitions() const {
    if (def == nullptr)
        throw std::runtime_error(fmt::format("Component {} (class {}) has no definitions database",
                                             get_complete_name_spec(), class_sort_key));
    return *def;
}

void torvo_component::initialize() {
    // What follows may change properties and tables behind the item's setters.
    note_changed();
    torvo_def& d = definitions();
    const std::string& key = class_sort_key;
    // Physical classes take their three spec counts from positions 0, 1 and 2 of one record.
    if (d.is_phys_sort(key)) {
        properties = d.get_properties(key);
        const std::vector<int> counts = d.get_spec_counts(key);
        num_common_specs = checked_count(counts, 0, -1, key, "number of common specifications");
        num_oper_specs = checked_count(counts, 1, -1, key, "number of operational specifications");
        num_hcs = checked_count(counts, 2, -1, key, "number of calculated specifications");
        // The single node count is wrapped in a one-element record so that the same check applies,
        // capped at max_connect_points: a class giving 5 points is refused.
        number_of_connect_points =
            checked_count({d.get_h_node_count(key)}, 0, max_connect_points, key, "number of connection points");
        controlable = d.is_controllable(key);
        set_ctrl_input_type(d.get_ctrl_input_type(key));
        set_core_quants(d.get_core_quants(key));
        return;
    }
    // Class properties are inserted, so a description already present keeps its value and only
    // missing ones are added.
    if (d.is_ctrl_class(key)) {
        // Properties given to the template constructor win over the class's.
        for (auto& entry : d.read_ctrl_input_specs(key))
            properties.insert(std::move(entry));
        for (auto& entry : d.read_ctrl_output_specs(key))
            properties.insert(std::move(entry));
        num_input_channels = checked_count(d.get_num_input_channels(key), 0, max_channels, key,
                                           "number of input channels");
        num_output_channels = checked_count(d.get_num_output_channels(key), 0, max_channels, key,
                                            "number of output channels");
        set_min_input_channels(d.get_min_input_channels(key));
        set_max_input_channels(d.get_max_input_channels(key));
        // A sensor gets one hydraulic point, the only case in which connect() accepts a node for a
        // control item.
        if (key == "SENSOR")
            number_of_connect_points = 1;
        return;
    }
    // Here `key` is the class sort key, while this->key is the item's own number.
    throw std::invalid_argument("Unknow class sort key in case file. Class sort: " + key +
                                " key: " + std::to_string(this->key));
}

std::uint64_t torvo_component::trv_get_hash() const { return type_tag; }

std::string torvo_component::get_physcomp_type() const { return physcomp_type; }
void torvo_component::set_physcomp_type(std::string value) { physcomp_type = std::move(value); }
bool torvo_component::is_pipe() const { return physcomp_type == "PIPE"; }
int torvo_component::get_num_common_specs() const { return num_common_specs; }
int torvo_component::get_num_oper_specs() const { return num_oper_specs; }
int torvo_component::get_num_hcs() const { return num_hcs; }
int torvo_component::get_number_of_connnect_points() const { return number_of_connect_points; }
bool torvo_component::is_controlable() const { return controlable; }
std::string torvo_component::get_ctrl_input_type() const { return control().ctrl_input_type; }
void torvo_component::set_ctrl_input_type(std::string value) {
    // An empty value with no block allocates nothing, since the getter already reports an empty
    // type; once a block exists, an empty value clears it.
    if (!value.empty() || control_block.p) own_control().ctrl_input_type = std::move(value);
}
int torvo_component::get_comp_num() const { return comp_num; }
void torvo_component::set_comp_num(int value) { comp_num = value; }
bool torvo_component::get_is_flipped() const { return is_flipped; }
void torvo_component::set_flipped(bool value) {
    is_flipped = value;
    set_modified(true);
}
// The stored angle is in radians, so an angle of pi/2 reads back as 90 degrees.
float torvo_component::get_angle() const { return angle * 180.0f / pi; }
float torvo_component::get_angle_rad() const { return angle; }
// The case file and the diagram keep radians; the value is stored as given.
void torvo_component::set_angle(float value) {
    // NaN and infinities are refused here, while angle_from_case turns them into 0 when a case is
    // read, so loading never fails on a bad angle.
    if (!std::isfinite(value)) throw std::invalid_argument("Angle is not a number within the float range");
    angle = value;
    set_modified(true);
}
float torvo_component::angle_from_case(float stored) { return std::isfinite(stored) ? stored : 0.0f; }
int torvo_component::get_num_elements() const { return num_elements; }

// Connection points are numbered from 1: point 1 gives core_quants[0], and point 0 or a point
// beyond the list throws.
std::string torvo_component::get_core_quants(int connection_point) const {
    const std::vector<std::string>& core_quants = core_quant_list();
    if (connection_point < 1 || static_cast<std::size_t>(connection_point) > core_quants.size())
        throw std::runtime_error(fmt::format("{} has no core quantity at connection point {} (it has {})",
                                             get_complete_name_spec(), connection_point, core_quants.size()));
    return core_quants[static_cast<std::size_t>(connection_point) - 1];
}

// ---------------------------------------------------------------- connections

void torvo_component::connect(torvo_node& node, int connection_point) {
    // A control item accepts the connection only when its class is SENSOR, whatever the node's
    // type; any other item requires a node of type node.
    const bool accepted = item_type == torvo_type::control ? class_sort_key == "SENSOR"
                                                           : node.get_item_type() == torvo_type::node;
    if (!accepted)
        throw std::invalid_argument("Invalid connection: " + get_complete_name_spec() + " and " +
                                    node.get_complete_name_spec());
    // An occupied point keeps its node: the model detaches the old one first.
    connected_nodes.emplace(connection_point, &node);
    set_modified(true);
}

void torvo_component::connect(torvo_sig_line& line, int connection_point, bool is_input) {
    // Several lines may share a point on one side, so each connect adds another entry; index 0
    // holds the inputs, index 1 the outputs.
    own_control().connected_siglines[is_input ? 0 : 1].emplace(connection_point, &line);
    set_modified(true);
}

void torvo_component::disconnect(torvo_node& node) {
    // Matched by key rather than by address, and only the first match is considered; a match found
    // at point 0 is refused as if it were absent.
    auto it = connected_nodes.begin();
    while (it != connected_nodes.end() && it->second->get_key() != node.get_key())
        ++it;
    if (it == connected_nodes.end() || it->first == 0)
        throw std::invalid_argument("Node is not connected to this component");
    connected_nodes.erase(it);
    set_modified(true);
}

void torvo_component::disconnect(torvo_sig_line& line) {
    // Only this line goes; others sharing its point stay attached. The object
    // itself is looked for first, then a line of the same key.
    auto remove = [this](auto matches) {
        // Without a control block there are no lines to remove.
        if (!control_block.p) return false;
        for (auto& side : control_block.p->connected_siglines)
            for (auto it = side.begin(); it != side.end(); ++it)
                if (matches(it->second)) {
                    side.erase(it);
                    return true;
                }
        return false;
    };
    if (!remove([&line](torvo_sig_line* held) { return held == &line; }) &&
        !remove([&line](torvo_sig_line* held) { return held->get_key() == line.get_key(); }))
        throw std::invalid_argument("signal line " + line.get_complete_name_spec() +
                                    " is not connected to this component");
    set_modified(true);
}

void torvo_component::disconnect(int connection_point) {
    // An unoccupied point is erased silently, yet the component is still marked modified.
    connected_nodes.erase(connection_point);
    set_modified(true);
}

void torvo_component::disconnect(int connection_point, bool is_input) {
    if (control_block.p) control_block.p->connected_siglines[is_input ? 0 : 1].erase(connection_point);
    set_modified(true);
}

bool torvo_component::is_node_connected(int connection_point) const {
    return connected_nodes.count(connection_point) != 0;
}

bool torvo_component::is_sigline_connected(int connection_point, bool is_input) const {
    return control().connected_siglines[is_input ? 0 : 1].count(connection_point) != 0;
}

// Only the upper bound is checked against number_of_connect_points; a lower point with no node
// fails with the second message instead.
torvo_node& torvo_component::get_connected_node(int connection_point) {
    if (connection_point > number_of_connect_points)
        throw std::invalid_argument("Connect point number greater then number of connection points of component " +
                                    get_complete_name_spec());
    auto it = connected_nodes.find(connection_point);
    if (it == connected_nodes.end())
        throw std::invalid_argument("No node connected to that connection point");
    return *it->second;
}

std::vector<torvo_node*> torvo_component::get_connected_nodes() const {
    std::vector<torvo_node*> nodes;
    nodes.reserve(connected_nodes.size());
    for (const auto& [point, node] : connected_nodes)
        nodes.push_back(node);
    return nodes;
}

std::vector<torvo_sig_line*> torvo_component::get_connected_sigline(int connection_point, bool is_input) const {
    const auto& side = control().connected_siglines[is_input ? 0 : 1];
    // A side with no lines at all gives an empty list, while a side that has lines, but none at
    // this point, throws.
    if (side.empty())
        return {};
    auto [first, last] = side.equal_range(connection_point);
    if (first == last)
        throw std::invalid_argument("No signal lines connected to this connection point");
    std::vector<torvo_sig_line*> lines;
    for (auto it = first; it != last; ++it)
        lines.push_back(it->second);
    return lines;
}

std::vector<torvo_sig_line*> torvo_component::get_all_connected_siglines(bool is_input) const {
    std::vector<torvo_sig_line*> lines;
    for (const auto& [point, line] : control().connected_siglines[is_input ? 0 : 1])
        lines.push_back(line);
    return lines;
}

// Matches by complete name, first among the nodes, then the input lines, then the output lines,
// returning the first point found.
int torvo_component::get_connect_point(torvo_item& item) {
    const std::string wanted = item.get_complete_name_spec();
    for (const auto& [point, node] : connected_nodes)
        if (node->get_complete_name_spec() == wanted)
            return point;
    for (const auto& side : control().connected_siglines)
        for (const auto& [point, line] : side)
            if (line->get_complete_name_spec() == wanted)
                return point;
    throw std::runtime_error(wanted + " not connected to component " + get_complete_name_spec());
}

// ---------------------------------------------------------------- properties

void torvo_component::set_material_name(std::string value) {
    // Only pipes carry a material name; 24 characters are accepted, 25 throw before anything
    // changes.
    if (!is_pipe())
        throw std::runtime_error(get_complete_name_spec() + " is not a pipe");
    if (value.size() > 24)
        throw std::length_error("String is longer than 24 characters");
    // An empty name over an empty one needs no block.
    if (!value.empty() || !extras().material_name.empty()) own_extras().material_name = std::move(value);
    set_modified(true);
}

void torvo_component::set_related_property_pointers() {
    // Targets are found by description in the same map; the pointers stay valid when the map
    // rehashes but not when a property is erased. A missing target throws, leaving the properties
    // visited before it already linked.
    for (auto& [description, property] : properties) {
        const std::string dependency = property.get_list_dependency();
        if (dependency.empty() || dependency == "NoDependency")
            continue;
        auto target = properties.find(dependency);
        if (target == properties.end())
            throw std::runtime_error("Property " + description + " has a dependency on property " + dependency +
                                     " which does not exist");
        // Also links the property's table, when it has one.
        property.set_related_property_pointer(&target->second);
    }
}

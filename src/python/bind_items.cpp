// TorvoItem, TorvoComponent, TorvoNode and TorvoSignalLine.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pytorvo_bindings.h"

namespace torvo_py {

namespace {

// Labels used as template arguments of named_repr. Constexpr char arrays at namespace scope have
// the static storage that a pointer template argument needs, so each label yields its own
// capture-free repr function.
constexpr char item_label[] = "Torvoitem";
constexpr char component_label[] = "TorvoComponent";
constexpr char node_label[] = "TorvoNode";
constexpr char sig_line_label[] = "TorvoSignalLine";

// For example, with component_label and a complete name "P 12", the result is <TorvoComponent 'P
// 12'>.
template <const char* Label>
std::string named_repr(torvo_item& item) {
    return std::string("<") + Label + " '" + item.get_complete_name_spec() + "'>";
}

}  // namespace

// Fills in the item class: a seven-argument constructor, iteration and the item members.
void define_item(item_class& cls) {
    // The arguments arrive in the order of the lambda's parameters, and the strings are moved into
    // the new item. The item is wrapped by ref<torvo_item>::owning, so an item built from Python
    // is held by its ref.
    cls.def(py::init([](int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
                        std::string name, torvo_type item_type, std::string type_name) {
        return ref<torvo_item>::owning(std::make_unique<torvo_item>(key, std::move(class_name),
                                                                    std::move(class_sort_key), std::move(name_prefix),
                                                                    std::move(name), item_type, std::move(type_name)));
    }));
    // Iteration starts a property_iterator from self.python, the Python-side object of the
    // argument, not from the C++ item.
    cls.def("__iter__",
            [](self_arg<ref<torvo_item>> self) { return property_iterator::start(self.python); });

    bind_member(cls, "get_key", &torvo_item::get_key, R"(
Returns the key of the item.

get_key() returns the key of the item. The key is returned as an integer.

:return: Key of the item.
:rtype: int
            )");
    // Unlike get_key, this form keeps the kind letter and gives a fixed text for a keyless item.
    bind_member(cls, "get_key_as_string", &torvo_item::get_key_as_string, R"(
Returns the key of the item as a string.

get_key_as_string() returns the key of the item as a string: the letter of the
item's kind followed by the key number in seven digits, or "Unrefrnc" when the
item has no key.

:return: Key of the item.
:rtype: str
            )");
    bind_member(cls, "get_name", &torvo_item::get_name, R"(
Returns the name of the item.

get_name() returns the name of the item without the name prefix.

:return: Name of the item.
:rtype: str
            )");
    bind_member(cls, "get_name_prefix", &torvo_item::get_name_prefix, R"(
Returns the name prefix of the item.

get_name_prefix() returns the name prefix of the item.

:return: Name prefix of the item.
:rtype: str
            )");
    bind_member(cls, "get_complete_name_spec", &torvo_item::get_complete_name_spec, R"(
Returns the complete name of the item.

get_complete_name_spec() returns the name prefix of the item followed by a
blank and its name. Items are looked up by this name.

:return: Complete name of the item.
:rtype: str
            )");
    bind_member(cls, "get_class_sort_key", &torvo_item::get_class_sort_key, R"(
Returns the class sort key of the item.

get_class_sort_key() returns the class sort key of the item: the physical sort,
the control class or the node class.

:return: Class sort key of the item.
:rtype: str
            )");
    bind_member(cls, "get_comp_type", &torvo_item::get_comp_type, R"(
Returns the component type of the item.

get_comp_type() returns the component type of the item.

:return: Component type of the item.
:rtype: str
            )");
    bind_member(cls, "get_keywords", &torvo_item::get_keywords, R"(
Returns all keywords of the item.

get_keywords() returns the keywords of the item in the order they were added.

:return: Keywords of the item.
:rtype: List[str]
            )");
    bind_member(cls, "get_comment", &torvo_item::get_comment, R"(
Returns the comment of the item.

get_comment() returns the comment of the item.

:return: Comment of the item.
:rtype: str
            )");
    // The 50-character limit and the modified mark are described in the docstring; the check lives
    // in torvo_item::set_comment.
    bind_member(cls, "set_comment", &torvo_item::set_comment, py::arg("comment"), R"(
Sets the comment of the item.

set_comment() sets the comment of the item and marks the item modified. A
comment longer than 50 characters is refused.

:param comment: Comment of the item.
:type comment: str
:return: None
:rtype: None
            )");
    bind_member(cls, "get_position", &torvo_item::get_position, R"(
Returns the position of the item.

get_position() returns the x and y position of the item in the diagram. The
origin of the diagram is its top left corner and its y axis points down.

:return: Position of the item as [x, y].
:rtype: List[float]
            )");
    // The docstring names two error kinds: ValueError for a bad number, and RuntimeError for a
    // signal line.
    bind_member(cls, "set_position", &torvo_item::set_position, py::arg("position"), R"(
Sets the position of the item.

set_position() sets the x and y position of the item in the diagram and marks
the item modified. The origin of the diagram is its top left corner and its y
axis points down. A value that is not a number within the float range raises
ValueError. A signal line keeps no position (it is drawn between the components
it joins) and raises RuntimeError.

:param position: Position of the item as [x, y].
:type position: List[float]
:return: None
:rtype: None
            )");
    bind_member(cls, "has_keyword", &torvo_item::has_keyword, py::arg("keyword_str"), R"(
Checks if the item has a keyword.

has_keyword() returns True when one of the keywords of the item equals the
given keyword.

:param keyword_str: Keyword to look for.
:type keyword_str: str
:return: Whether the item has the keyword.
:rtype: bool
            )");
    // This docstring is built from adjacent string literals with explicit newlines rather than a
    // raw string; the literals join into one text at compile time.
    bind_member(cls, "add_keyword", &torvo_item::add_keyword, py::arg("keyword_str"),
                "\nAdds a keyword to the item.\n\n"
                "add_keyword() adds a keyword to the item. \n"
                "The total length of all the keywords in an item should:\n"
                "- not exceed a length of 50\n"
                "- not contain any spaces\n"
                "The keyword name should be given as a string and will be appended to the already existing list.\n\n"
                ":param keyword_str: Keyword to add.\n"
                ":type keyword_str: str                    \n"
                ":return: None\n"
                ":rtype: None\n"
                "                ");
    bind_member(cls, "remove_keyword", &torvo_item::remove_keyword, py::arg("keyword_str"), R"(
Removes a keyword from the item.

remove_keyword() removes the keyword from the item and marks the item
modified. A keyword that the item does not have is an error.

:param keyword_str: Keyword to remove.
:type keyword_str: str
:return: None
:rtype: None
            )");
    bind_member(cls, "clear_keywords", &torvo_item::clear_keywords, R"(
Removes all keywords of the item.

clear_keywords() removes all keywords of the item and marks it modified when
it had any.

:return: None
:rtype: None
            )");
    bind_member(cls, "is_modified", &torvo_item::is_modified, R"(
Checks if the item is modified.

is_modified() returns True when the item, one of its input properties or one
of its tables was changed since the case was read or saved.

:return: Whether the item is modified.
:rtype: bool
            )");
    bind_member(cls, "set_modified", &torvo_item::set_modified, py::arg("modified"), R"(
Sets the modified status of the item.

set_modified() sets or clears the modified flag of the item itself.

:param modified: Modified status.
:type modified: bool
:return: None
:rtype: None
            )");
    bind_member(cls, "is_disused", &torvo_item::is_disused, R"(
Checks if the item is disused.

is_disused() returns True when the item is disused.

:return: Whether the item is disused.
:rtype: bool
            )");
    bind_member(cls, "set_disused", &torvo_item::set_disused, py::arg("disused"), R"(
Sets the disused status of the item.

set_disused() sets the disused status of the item and of its output properties
and marks the item modified.

:param disused: Disused status.
:type disused: bool
:return: None
:rtype: None
            )");
    bind_member(cls, "contains_property", &torvo_item::contains_property, py::arg("description"), R"(
Checks if the item has a property.

contains_property() returns True when the item has a property of the given
description.

:param description: Description of the property.
:type description: str
:return: Whether the item has the property.
:rtype: bool
            )");
    // get_property and contains_property take the same description string, so contains_property
    // can test before get_property is called.
    bind_member(cls, "get_property", &torvo_item::get_property, py::arg("description"), R"(
Returns a property of the item.

get_property() returns the property of the given description. A description
that the item does not have is an error.

:param description: Description of the property.
:type description: str
:return: The property.
:rtype: torvo_property
            )");
    // The member comes from torvo_item, so it is callable on any item even though its docstring
    // speaks of components.
    bind_member(cls, "get_class_name", &torvo_item::get_class_name, R"(
Returns the class name of the component.

get_class_name() returns the class name of the component.

:return: Class name of the component.
:rtype: str
            )");
    bind_member(cls, "set_use_action_table", &torvo_item::set_use_action_table, py::arg("use_action_table"), R"(
Sets whether the component uses its action table.

set_use_action_table() sets whether the component uses its action table.

:param use_action_table: Whether the action table is used.
:type use_action_table: bool
:return: None
:rtype: None
            )");
    // The docstrings of get_message_type, get_messages and get_message_time each describe one
    // entry per message of the item.
    bind_member(cls, "get_message_type", &torvo_item::get_message_type, R"(
Returns the types of the messages of the item.

get_message_type() returns the type of each message of the item: I for
information, W for a warning, E for an error.

:return: Types of the messages.
:rtype: List[str]
            )");
    bind_member(cls, "get_messages", &torvo_item::get_messages, R"(
Returns the messages of the item.

get_messages() returns the texts of the messages of the item. A text does not
name the item itself: a listing puts the item's name before it.

:return: Texts of the messages.
:rtype: List[str]
            )");
    bind_member(cls, "get_message_time", &torvo_item::get_message_time, R"(
Returns the times of the messages of the item.

get_message_time() returns the simulation time of each message of the item.

:return: Times of the messages.
:rtype: List[float]
            )");
    bind_member(cls, "get_all_properties", &torvo_item::get_all_properties, R"(
Returns all properties of the item.

get_all_properties() returns all properties of the item.

:return: Properties of the item.
:rtype: List[torvo_property]
            )");
    bind_member(cls, "get_material_name", &torvo_item::get_material_name, R"(
Returns the material name of the component.

get_material_name() returns the material name of the component.

:return: Material name of the component.
:rtype: str
            )");
    // The docstring states that only pipes take a material name, limited to 24 characters.
    bind_member(cls, "set_material_name", &torvo_item::set_material_name, py::arg("material_name"), R"(
Sets the material name of the component.

set_material_name() sets the material name of the component and marks it
modified. Only pipes have a material name, and it holds at most 24 characters.

:param material_name: Material name of the component.
:type material_name: str
:return: None
:rtype: None
            )");
    bind_member(cls, "get_type_name", &torvo_item::get_type_name, R"(
Returns the type name of the item.

get_type_name() returns the type name of the item's sort or class.

:return: Type name of the item.
:rtype: str
            )");
    // Repr labelled Torvoitem with the item's complete name.
    bind_member(cls, "__repr__", &named_repr<item_label>);
}

// Fills in the component class. Its constructor takes no arguments and, like the item's, returns
// an owning ref.
void define_component(component_class& cls) {
    cls.def(py::init([] { return ref<torvo_component>::owning(std::make_unique<torvo_component>()); }),
            "\nGeneral component class for all TORVO components.\n            ");

    // Connection points are counted from 1 here and in the other point-taking members of this
    // class.
    bind_member(cls, "get_connected_node", &torvo_component::get_connected_node, py::arg("connection_point"), R"(
Returns the node at a connection point.

get_connected_node() returns the node connected to the component at the given
connection point. A point without a node is an error.

:param connection_point: Connection point, counted from 1.
:type connection_point: int
:return: The connected node.
:rtype: torvo_node
            )");
    bind_member(cls, "get_connected_nodes", &torvo_component::get_connected_nodes, R"(
Returns all nodes connected to the component.

get_connected_nodes() returns the nodes connected to the component.

:return: The connected nodes.
:rtype: List[torvo_node]
            )");
    bind_member(cls, "get_connected_sigline", &torvo_component::get_connected_sigline, py::arg("connection_point"),
                py::arg("is_input"), R"(
Returns the signal lines at a connection point.

get_connected_sigline() returns the signal lines connected to the component at
the given connection point, on the input side when is_input is True, else on
the output side.

:param connection_point: Connection point, counted from 1.
:type connection_point: int
:param is_input: Whether to look on the input side.
:type is_input: bool
:return: The connected signal lines.
:rtype: List[torvo_sig_line]
            )");
    bind_member(cls, "get_physcomp_type", &torvo_component::get_physcomp_type, R"(
Returns the physical component type.

get_physcomp_type() returns the physical component type, for example PIPE.

:return: Physical component type.
:rtype: str
            )");
    bind_member(cls, "get_num_elements", &torvo_component::get_num_elements, R"(
Returns the number of pipe elements.

get_num_elements() returns the number of pipe elements of the component.

:return: Number of pipe elements.
:rtype: int
            )");
    // get_position and set_position are bound again on the component class, using the torvo_item
    // members, with a docstring for components.
    bind_member(cls, "get_position", &torvo_item::get_position, R"(
Returns the position of the component.

get_position() returns the x and y position of the component in the diagram.
The origin of the diagram is its top left corner and its y axis points down.

:return: Position of the component as [x, y].
:rtype: List[float]
            )");
    bind_member(cls, "set_position", &torvo_item::set_position, py::arg("position"), R"(
Sets the position of the component.

set_position() sets the x and y position of the component in the diagram and
marks the component modified. The origin of the diagram is its top left corner
and its y axis points down. A value that is not a number within the float
range raises ValueError.

:param position: Position of the component as [x, y].
:type position: List[float]
:return: None
:rtype: None
            )");
    // The docstring gives the unit as radians, positive counter-clockwise.
    bind_member(cls, "set_angle", &torvo_component::set_angle, py::arg("angle"), R"(
Sets the angle of the component.

set_angle() stores the angle of the component as given, in radians as the case
file keeps it, positive counter-clockwise. An angle that is no number within
the float range is refused.

:param angle: Angle in radians.
:type angle: float
:return: None
:rtype: None
            )");
    bind_member(cls, "is_pipe", &torvo_component::is_pipe, R"(
Checks if the component is a pipe.

is_pipe() returns True when the physical component type is PIPE.

:return: Whether the component is a pipe.
:rtype: bool
            )");
    // The Python name keeps the member's spelling, so scripts must call it with three n's.
    bind_member(cls, "get_number_of_connnect_points", &torvo_component::get_number_of_connnect_points, R"(
Returns the number of connection points.

get_number_of_connnect_points() returns the number of hydraulic connection
points of the component.

:return: Number of connection points.
:rtype: int
            )");
    bind_member(cls, "is_node_connected", &torvo_component::is_node_connected, py::arg("connection_point"), R"(
Checks if a node is connected at a connection point.

is_node_connected() returns True when a node is connected to the component at
the given connection point.

:param connection_point: Connection point, counted from 1.
:type connection_point: int
:return: Whether a node is connected there.
:rtype: bool
            )");
    // The argument is named node, but the docstring also allows a signal line.
    bind_member(cls, "get_connect_point", &torvo_component::get_connect_point, py::arg("node"), R"(
Returns the connection point of a node.

get_connect_point() returns the connection point at which the given node or
signal line is attached to the component. An item that is not attached is an
error.

:param node: The attached node or signal line.
:type node: torvo_item
:return: Connection point.
:rtype: int
            )");
    bind_member(cls, "__repr__", &named_repr<component_label>);
}

// Fills in the node class: a no-argument owning constructor, two members and a repr.
void define_node(node_class& cls) {
    cls.def(py::init([] { return ref<torvo_node>::owning(std::make_unique<torvo_node>()); }),
            "\nGeneral node class for all TORVO nodes.\n               ");

    bind_member(cls, "get_core_quants", &torvo_node::get_core_quants, R"(
Returns the core quantity of the node.

get_core_quants() returns the core quantity of the node's class; a node that
has none gives an empty string.

:return: Core quantity of the node.
:rtype: str
            )");
    // The docstring gives the components in the order they were connected.
    bind_member(cls, "get_connected_components", &torvo_node::get_connected_components, R"(
Returns the components connected to the node.

get_connected_components() returns the components connected to the node, in
the order they were connected.

:return: The connected components.
:rtype: List[torvo_component]
            )");
    bind_member(cls, "__repr__", &named_repr<node_label>);
}

// The signal-line constructor is the only one bound here without a docstring.
void define_sig_line(sig_line_class& cls) {
    cls.def(py::init([] { return ref<torvo_sig_line>::owning(std::make_unique<torvo_sig_line>()); }));

    bind_member(cls, "get_signal_line_type", &torvo_sig_line::get_signal_line_type, R"(
Returns the type of the signal line.

get_signal_line_type() returns the type of the signal line, for example
logical, real or sensor.

:return: Type of the signal line.
:rtype: str
            )");
    // The docstrings describe None for an unconnected end, at the input side here and at the
    // output side below.
    bind_member(cls, "get_input_component", &torvo_sig_line::get_input_component, R"(
Returns the component at the input end of the signal line.

get_input_component() returns the component at the input end of the signal
line, or None when no component is connected there.

:return: The component at the input end.
:rtype: torvo_component
            )");
    bind_member(cls, "get_output_component", &torvo_sig_line::get_output_component, R"(
Returns the component at the output end of the signal line.

get_output_component() returns the component at the output end of the signal
line, or None when no component is connected there.

:return: The component at the output end.
:rtype: torvo_component
            )");
    // Repr labelled TorvoSignalLine with the line's complete name.
    bind_member(cls, "__repr__", &named_repr<sig_line_label>);
}

}  // namespace torvo_py

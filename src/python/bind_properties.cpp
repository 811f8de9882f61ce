// TorvoProperty and TorvoTable.
#include <memory>
#include <string>

#include "pytorvo_bindings.h"

namespace torvo_py {

namespace {

constexpr const char* property_doc = "\nGeneral property class for all TORVO components.\n        ";

// Builds the Python repr by wrapping the description in quotes, so a property whose description is
// "Length" prints as <TorvoProperty 'Length'>.
std::string property_repr(torvo_property& property) {
    // The result depends only on get_description(), so two properties with the same description
    // print the same.
    return "<TorvoProperty '" + property.get_description() + "'>";
}

// Every table prints the same fixed text whatever its columns hold; the parameter is left unnamed
// because nothing is read from it.
std::string table_repr(torvo_table&) { return "<TorvoTable>"; }

// The property knows no item: the component that handed it out refuses what
// it would not keep (a length its profile gives).
void set_scalar_of_item(self_arg<ref<torvo_property>> self, float value) {
    // Takes the torvo_property that the Python-side ref wraps; the change below goes to that
    // object and not to a copy held by the ref.
    torvo_property& property = self->get();
    // The owning component is looked up from the ref's owner. When none is found, the length check
    // is skipped and the value goes straight to the property. The check runs before set_scalar, so
    // a value the component rejects (the docstring names RuntimeError) never reaches the property.
    if (const torvo_component* component = handing_component(self->owner()))
        component->check_length_input(property, value);
    // The float overload of set_scalar does the remaining checks the docstring lists, for choice
    // positions, mode switches and whole-number variables, and marks the property modified.
    property.set_scalar(value);
}

}  // namespace

// Fills the Python property class. The class docstring and constructor come first, then the
// members, each registered under its Python name with a member pointer and a reST docstring.
// Overloaded C++ members are chosen with py::overload_cast, and several Python names carry two
// signatures.
void define_property(property_class& cls) {
    // The same property_doc text serves as both the class docstring and the constructor docstring
    // below.
    cls.doc() = property_doc;
    // A property built from Python is created with make_unique and handed to ref's owning factory,
    // so ownership of the new object passes into the ref that Python holds.
    cls.def(py::init([] { return ref<torvo_property>::owning(std::make_unique<torvo_property>()); }), property_doc);

    // Per its docstring, this fails on a property without input; has_scalar() or get_spec_status()
    // can be checked first.
    bind_member(cls, "get_scalar_float", &torvo_property::get_scalar_float, R"(
Returns the input value as a float.

get_scalar_float() returns the input value of the property as a float. A
property without input is an error.

:return: Input value.
:rtype: float
        )");
    // For a choice list this gives the selected choice's name, while get_scalar_float() gives the
    // same selection as a position.
    bind_member(cls, "get_scalar_str", &torvo_property::get_scalar_str, R"(
Returns the input value as a string.

get_scalar_str() returns the input value of the property as a string; for a
choice list the selected choice. A property without input is an error.

:return: Input value.
:rtype: str
        )");
    bind_member(cls, "get_description", &torvo_property::get_description, R"(
Returns the description of the property.

get_description() returns the description of the property, by which its item
knows it.

:return: Description of the property.
:rtype: str
        )");
    // Values stay unconverted, so a caller who wants a figure in the case's unit system combines
    // the stored value with this factor.
    bind_member(cls, "get_unit_factor", &torvo_property::get_unit_factor, R"(
Returns the unit factor of the property.

get_unit_factor() returns the factor of the unit that the case's unit system
selects for the property. Values are stored unconverted.

:return: Unit factor.
:rtype: float
        )");
    // set_scalar is bound to the local wrapper and not to the member function, so that the owning
    // component's length check runs first. A direct member binding would let a pipe's
    // profile-derived "Length" be overwritten.
    cls.def("set_scalar", &set_scalar_of_item, py::arg("value"), R"(
Sets the input value from a float.

set_scalar() sets the input value of the property and marks it modified. For a
choice list the value selects the choice at that whole position (0: no
choice). A mode switch takes 0 or 1 and a whole-number variable a whole number;
any other value, a fraction for a choice included, raises RuntimeError. The "Length" of a pipe whose geometry input is
"l-h", "xyz" or "xyz dif" comes from its profile: a new value raises
RuntimeError.

:param value: Input value.
:type value: float
:return: None
:rtype: None
        )");
    // overload_cast<std::string> picks the text-taking set_scalar out of its overloads. It shares
    // its Python name with the float setter above, so the Python argument type decides which one
    // runs. A choice list accepts either its name here or its position there.
    bind_member(cls, "set_scalar", py::overload_cast<std::string>(&torvo_property::set_scalar), py::arg("value"), R"(
Sets the input value from a string.

set_scalar() sets the input value of the property from a string and marks it
modified. For a choice list the string selects the choice of that name. A
property that keeps no text (a number or a table) raises ValueError.

:param value: Input value.
:type value: str
:return: None
:rtype: None
        )");
    // An empty overload_cast<> together with py::const_ picks the const, argument-free get_series.
    // The same name is bound again below with an int element index.
    bind_member(cls, "get_series", py::overload_cast<>(&torvo_property::get_series, py::const_), R"(
Returns the time series of the property.

get_series() returns the values of the property at every time step of the
loaded output.

:return: Time series.
:rtype: List[float]
        )");
    // This is the element-indexed form. The index counts from 0, whereas get_list_item counts its
    // choice positions from 1.
    bind_member(cls, "get_series", py::overload_cast<int>(&torvo_property::get_series, py::const_),
                py::arg("index"), R"(
Returns the time series of the property at one element.

get_series() returns the values of the property at every time step of the
loaded output at one element, a node of a pipe.

:param index: Element, counted from 0.
:type index: int
:return: Time series.
:rtype: List[float]
        )");
    // Returns one series per pipe node, so it carries the same data as calling get_series(i) for
    // each node from 0 up to the node count.
    bind_member(cls, "get_series_pipe", &torvo_property::get_series_pipe, R"(
Returns the time series at all nodes of a pipe.

get_series_pipe() returns one time series per node of the pipe.

:return: Time series per node.
:rtype: List[List[float]]
        )");
    bind_member(cls, "has_scalar", &torvo_property::has_scalar, R"(
Checks if the property has a scalar value.

has_scalar() returns True when the property holds a single input value.

:return: Whether the property has a scalar value.
:rtype: bool
        )");
    bind_member(cls, "has_table", &torvo_property::has_table, R"(
Checks if the property has a table.

has_table() returns True when the property holds a table.

:return: Whether the property has a table.
:rtype: bool
        )");
    bind_member(cls, "has_series", &torvo_property::has_series, R"(
Checks if the property has a time series.

has_series() returns True when the property is an output with a time series.

:return: Whether the property has a time series.
:rtype: bool
        )");
    bind_member(cls, "is_glo_quant", &torvo_property::is_glo_quant, R"(
Checks if the property is a global quantity.

is_glo_quant() returns True when the property is a global quantity.

:return: Whether the property is a global quantity.
:rtype: bool
        )");
    // Without a py::arg name, the parameter shows up in Python as arg0, which is why the docstring
    // documents it under that name.
    bind_member(cls, "get_list_item", &torvo_property::get_list_item, R"(
Returns an entry of the choice list.

get_list_item() returns the entry of the property's choice list at the given
position, counted from 1.

:param arg0: Position in the choice list.
:type arg0: int
:return: The entry.
:rtype: str
        )");
    // The count given here bounds the index arguments of the per-element getters.
    bind_member(cls, "get_number_of_elements", &torvo_property::get_number_of_elements, R"(
Returns the number of pipe elements.

get_number_of_elements() returns the number of pipe elements of the property.

:return: Number of pipe elements.
:rtype: int
        )");
    // overload_cast<> without py::const_ picks the non-const get_table. What Python receives is
    // therefore the table form whose setters (set_float_data, set_float_column and the rest) can
    // change it.
    bind_member(cls, "get_table", py::overload_cast<>(&torvo_property::get_table), R"(
Returns the table of the property.

get_table() returns the table of the property. A property without a table is
an error.

:return: The table.
:rtype: torvo_table
        )");
    // Each extremum getter below follows the same pattern: an argument-free const overload, plus
    // an int overload for one pipe node, both registered under one Python name.
    bind_member(cls, "get_extr_min", py::overload_cast<>(&torvo_property::get_extr_min, py::const_), R"(
Returns the minimum of the property.

get_extr_min() returns the minimum of the property over the simulation. A
disused component, or output that is not loaded, is an error.

:return: Minimum.
:rtype: float
        )");
    bind_member(cls, "get_extr_min", py::overload_cast<int>(&torvo_property::get_extr_min, py::const_),
                py::arg("index"), R"(
Returns the minimum of the property at one element.

get_extr_min() returns the minimum of the property over the simulation at one
element, a node of a pipe.

:param index: Element, counted from 0.
:type index: int
:return: Minimum.
:rtype: float
        )");
    // Per the docstrings, the argument-free minimum and maximum both fail on a disused component
    // or on output that has not been loaded.
    bind_member(cls, "get_extr_max", py::overload_cast<>(&torvo_property::get_extr_max, py::const_), R"(
Returns the maximum of the property.

get_extr_max() returns the maximum of the property over the simulation. A
disused component, or output that is not loaded, is an error.

:return: Maximum.
:rtype: float
        )");
    bind_member(cls, "get_extr_max", py::overload_cast<int>(&torvo_property::get_extr_max, py::const_),
                py::arg("index"), R"(
Returns the maximum of the property at one element.

get_extr_max() returns the maximum of the property over the simulation at one
element, a node of a pipe.

:param index: Element, counted from 0.
:type index: int
:return: Maximum.
:rtype: float
        )");
    // Gives the time at which the minimum occurs, not its value; it pairs with get_extr_min.
    bind_member(cls, "get_extr_tmin", py::overload_cast<>(&torvo_property::get_extr_tmin, py::const_), R"(
Returns the time of the minimum of the property.

get_extr_tmin() returns the simulation time at which the property has its
minimum.

:return: Time of the minimum.
:rtype: float
        )");
    bind_member(cls, "get_extr_tmin", py::overload_cast<int>(&torvo_property::get_extr_tmin, py::const_),
                py::arg("index"), R"(
Returns the time of the minimum of the property at one element.

get_extr_tmin() returns the simulation time at which the property has its
minimum at one element, a node of a pipe.

:param index: Element, counted from 0.
:type index: int
:return: Time of the minimum.
:rtype: float
        )");
    // Gives the time at which the maximum occurs; it pairs with get_extr_max.
    bind_member(cls, "get_extr_tmax", py::overload_cast<>(&torvo_property::get_extr_tmax, py::const_), R"(
Returns the time of the maximum of the property.

get_extr_tmax() returns the simulation time at which the property has its
maximum.

:return: Time of the maximum.
:rtype: float
        )");
    bind_member(cls, "get_extr_tmax", py::overload_cast<int>(&torvo_property::get_extr_tmax, py::const_),
                py::arg("index"), R"(
Returns the time of the maximum of the property at one element.

get_extr_tmax() returns the simulation time at which the property has its
maximum at one element, a node of a pipe.

:param index: Element, counted from 0.
:type index: int
:return: Time of the maximum.
:rtype: float
        )");
    // The _pipe variants return one entry per node, in node order, matching the per-node results
    // of the int overloads above.
    bind_member(cls, "get_extr_min_pipe", &torvo_property::get_extr_min_pipe, R"(
Returns the minima at all nodes of a pipe.

get_extr_min_pipe() returns the minimum of the property at every node of the
pipe.

:return: Minima per node.
:rtype: List[float]
        )");
    bind_member(cls, "get_extr_max_pipe", &torvo_property::get_extr_max_pipe, R"(
Returns the maxima at all nodes of a pipe.

get_extr_max_pipe() returns the maximum of the property at every node of the
pipe.

:return: Maxima per node.
:rtype: List[float]
        )");
    bind_member(cls, "get_extr_tmin_pipe", &torvo_property::get_extr_tmin_pipe, R"(
Returns the times of the minima at all nodes of a pipe.

get_extr_tmin_pipe() returns the simulation time of the minimum of the
property at every node of the pipe.

:return: Times of the minima per node.
:rtype: List[float]
        )");
    // Completes the four per-node extremum lists: min, max, tmin and tmax.
    bind_member(cls, "get_extr_tmax_pipe", &torvo_property::get_extr_tmax_pipe, R"(
Returns the times of the maxima at all nodes of a pipe.

get_extr_tmax_pipe() returns the simulation time of the maximum of the
property at every node of the pipe.

:return: Times of the maxima per node.
:rtype: List[float]
        )");
    bind_member(cls, "is_input", &torvo_property::is_input, R"(
Checks if the property is an input.

is_input() returns True when the property is an input property.

:return: Whether the property is an input.
:rtype: bool
        )");
    bind_member(cls, "is_output", &torvo_property::is_output, R"(
Checks if the property is an output.

is_output() returns True when the property is an output property.

:return: Whether the property is an output.
:rtype: bool
        )");
    bind_member(cls, "is_disused", &torvo_property::is_disused, R"(
Checks if the property is disused.

is_disused() returns True when the property is disused.

:return: Whether the property is disused.
:rtype: bool
        )");
    bind_member(cls, "get_unit_dim", &torvo_property::get_unit_dim, R"(
Returns the unit dimension of the property.

get_unit_dim() returns the unit dimension of the property.

:return: Unit dimension.
:rtype: str
        )");
    // Despite its name, this returns a bool telling whether an input value is present.
    bind_member(cls, "get_spec_status", &torvo_property::get_spec_status, R"(
Returns the input status of the property.

get_spec_status() returns True when the property has an input value.

:return: Input status.
:rtype: bool
        )");
    bind_member(cls, "get_species_number", &torvo_property::get_species_number, R"(
Returns the species number of the property.

get_species_number() returns the number of the species that the property
belongs to.

:return: Species number.
:rtype: int
        )");
    // Registers property_repr as __repr__ with no docstring.
    bind_member(cls, "__repr__", &property_repr);
}

// Fills the Python table class. Unlike define_property, it sets no class docstring and binds no
// constructor here.
void define_table(table_class& cls) {
    // Removes all data. Afterwards has_data() can be used to see that no column holds data.
    bind_member(cls, "clear_table", &torvo_table::clear_table, R"(
Clears the table.

clear_table() removes all data from the table.

:return: None
:rtype: None
        )");
    bind_member(cls, "get_float_data", &torvo_table::get_float_data, R"(
Returns the float columns.

get_float_data() returns the data of all float columns, one list per column.

:return: Float columns.
:rtype: List[List[float]]
        )");
    // Per its docstring, the check covers every value before any column is written, so a single
    // out-of-range number leaves all columns as they were.
    bind_member(cls, "set_float_data", &torvo_table::set_float_data, py::arg("values"), R"(
Sets the float columns.

set_float_data() replaces the data of the float columns, one list per column.
A value that is not a number within the float range raises RuntimeError and
changes no column.

:param values: Float columns.
:type values: List[List[float]]
:return: None
:rtype: None
        )");
    bind_member(cls, "get_string_data", &torvo_table::get_string_data, R"(
Returns the string columns.

get_string_data() returns the data of all string columns, one list per column.

:return: String columns.
:rtype: List[List[str]]
        )");
    // Unlike the float setters, the docstring names no check or error for string values.
    bind_member(cls, "set_string_data", &torvo_table::set_string_data, py::arg("values"), R"(
Sets the string columns.

set_string_data() replaces the data of the string columns, one list per
column.

:param values: String columns.
:type values: List[List[str]]
:return: None
:rtype: None
        )");
    bind_member(cls, "get_descriptions", &torvo_table::get_descriptions, R"(
Returns the column descriptions.

get_descriptions() returns the descriptions of the columns of the table.

:return: Column descriptions.
:rtype: List[str]
        )");
    // Each entry is F or S and lines up with get_descriptions(), which tells whether a description
    // belongs to the float or the string accessors.
    bind_member(cls, "get_table_types", &torvo_table::get_table_types, R"(
Returns the column types.

get_table_types() returns the type of each column: F for a float column, S
for a string column.

:return: Column types.
:rtype: List[str]
        )");
    // The column is looked up by its description. The key returned is the storage name, which can
    // differ from the description.
    bind_member(cls, "get_key", &torvo_table::get_key, py::arg("description"), R"(
Returns the key of a column.

get_key() returns the storage key of the column of the given description.

:param description: Description of the column.
:type description: str
:return: Key of the column.
:rtype: str
        )");
    bind_member(cls, "get_float_column", &torvo_table::get_float_column, py::arg("description"), R"(
Returns the data of a float column.

get_float_column() returns the data of the float column of the given
description.

:param description: Description of the column.
:type description: str
:return: Data of the column.
:rtype: List[float]
        )");
    // This replaces one float column and marks the table modified, which is_modified() then
    // reports. Values are range-checked the same way as in set_float_data.
    bind_member(cls, "set_float_column", &torvo_table::set_float_column, py::arg("description"), py::arg("values"), R"(
Sets the data of a float column.

set_float_column() replaces the data of the float column of the given
description and marks the table modified. A value that is not a number within
the float range raises RuntimeError.

:param description: Description of the column.
:type description: str
:param values: Data of the column.
:type values: List[float]
:return: None
:rtype: None
        )");
    bind_member(cls, "get_string_column", &torvo_table::get_string_column, py::arg("description"), R"(
Returns the data of a string column.

get_string_column() returns the data of the string column of the given
description.

:param description: Description of the column.
:type description: str
:return: Data of the column.
:rtype: List[str]
        )");
    // This is the string counterpart of set_float_column and likewise marks the table modified.
    bind_member(cls, "set_string_column", &torvo_table::set_string_column, py::arg("description"),
                py::arg("values"), R"(
Sets the data of a string column.

set_string_column() replaces the data of the string column of the given
description and marks the table modified.

:param description: Description of the column.
:type description: str
:param values: Data of the column.
:type values: List[str]
:return: None
:rtype: None
        )");
    bind_member(cls, "get_index", &torvo_table::get_index, py::arg("description"), R"(
Returns the index of a column.

get_index() returns the entry index (0 to 35) of the column of the given
description.

:param description: Description of the column.
:type description: str
:return: Index of the column.
:rtype: int
        )");
    // Both has_data forms are const and share one Python name. This one asks about the whole
    // table, the next one about a single column.
    bind_member(cls, "has_data", py::overload_cast<>(&torvo_table::has_data, py::const_), R"(
Checks if the table has data.

has_data() returns True when a column of the table holds data.

:return: Whether the table has data.
:rtype: bool
        )");
    // overload_cast<const std::string&> matches the C++ reference parameter exactly, and a Python
    // str converts to it.
    bind_member(cls, "has_data", py::overload_cast<const std::string&>(&torvo_table::has_data, py::const_),
                py::arg("description"), R"(
Checks if a column has data.

has_data() returns True when the column of the given description holds data.

:param description: Description of the column.
:type description: str
:return: Whether the column has data.
:rtype: bool
        )");
    // Per the docstring, the flag reflects changes made since the case was last read or saved,
    // such as those from the set_*_column methods.
    bind_member(cls, "is_modified", &torvo_table::is_modified, R"(
Checks if the table is modified.

is_modified() returns True when the table was changed since the case was read
or saved.

:return: Whether the table is modified.
:rtype: bool
        )");
    // Registers table_repr, so every table shows the same fixed text.
    bind_member(cls, "__repr__", &table_repr);
}

}  // namespace torvo_py

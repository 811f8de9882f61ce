// TorvoEngine: the process-wide engine, which Python only refers to.
#include <string>
#include <vector>

#include "pytorvo_bindings.h"
#include "torvo_engine.h"

namespace torvo_py {

namespace {

// Class docstring assigned by define_engine. The blank lines at its start and end are part of the
// text Python shows.
constexpr const char* engine_doc = R"(

The engine class.

torvo_engine runs simulations in memory: a script can evaluate the results and
adjust values while the simulation runs. It serves one model at a time.
    )";

// Ignores the engine, so every instance shows the same text.
std::string engine_repr(torvo_engine&) { return "<TorvoEngine object>"; }

// Adapter that hands the engine the text member of the fs_path argument. Python passes this
// argument as torvo_bin.
void initialize_engine(torvo_engine& engine, fs_path path) { engine.initialize_engine(path.text); }

}  // namespace

// Fills in the class object passed in: its docstring, the static accessor and each member. Each
// bind_member call pairs a C++ member with its Python name, any argument names and a docstring.
void define_engine(engine_class& cls) {
    cls.doc() = engine_doc;
    // With the reference policy, Python gets a handle to the instance that get_instance returns
    // and never deletes it.
    cls.def_static("get_instance", &torvo_engine::get_instance, py::return_value_policy::reference);
    bind_member(cls, "initialize_engine", &initialize_engine, py::arg("torvo_bin"), R"(
Initialises the engine with a case.

initialize_engine() gets the engine instance for the bin folder given as
torvo_bin ready for the case: the engine opens the case and loads its data.

:param torvo_bin: Path of the case input file.
:type torvo_bin: str
:return: None
:rtype: None
        )");
    // The run, finish and close members take no arguments and are bound directly.
    bind_member(cls, "run_steady", &torvo_engine::run_steady, R"(
Runs a steady-state simulation.

run_steady() runs a steady-state simulation of the current model. Changes to
the input are saved first.

:return: None
:rtype: None
        )");
    bind_member(cls, "run_time_step", &torvo_engine::run_time_step, R"(
Simulates one time step.

run_time_step() simulates one time step of the transient simulation.

:return: None
:rtype: None
        )");
    bind_member(cls, "finish_unsteady", &torvo_engine::finish_unsteady, R"(
Finalises the transient simulation.

finish_unsteady() finalises the transient simulation, so that the files are
closed correctly.

:return: None
:rtype: None
        )");
    bind_member(cls, "close_engine", &torvo_engine::close_engine, R"(
Closes the engine.

close_engine() finalises the steady and unsteady simulations, so that the case
files are closed correctly.

:return: None
:rtype: None
        )");
    // get_value, get_vector and set_value are each registered twice under one Python name. The
    // static_cast picks which C++ overload a registration binds, since a bare member pointer to an
    // overloaded function would be ambiguous. The two registrations differ in their first
    // parameter: a name string or a component.
    bind_member(cls, "get_value",
                static_cast<double (torvo_engine::*)(std::string, std::string)>(&torvo_engine::get_value),
                py::arg("comp_name"), py::arg("property"), R"(
Returns a value of a component.

get_value() returns the value of the property of the named component at the
current time step.

:param comp_name: Complete name of the component.
:type comp_name: str
:param property: Description of the property.
:type property: str
:return: The value.
:rtype: float
        )");
    // Component form of get_value, with the property string taken by value as in the declared
    // overload.
    bind_member(cls, "get_value",
                static_cast<double (torvo_engine::*)(torvo_component&, std::string)>(&torvo_engine::get_value),
                py::arg("comp"), py::arg("property"), R"(
Returns a value of a component.

get_value() returns the value of the property of the component at the current
time step.

:param comp: The component.
:type comp: torvo_component
:param property: Description of the property.
:type property: str
:return: The value.
:rtype: float
        )");
    // The cast must match the declared parameter types exactly. Here they are const references,
    // while get_value and get_vector take their strings by value.
    bind_member(cls, "set_value",
                static_cast<void (torvo_engine::*)(const std::string&, const std::string&, double)>(
                    &torvo_engine::set_value),
                py::arg("comp_name"), py::arg("property"), py::arg("value"), R"(
Sets a value of a component.

set_value() sets the value of the property of the named component at the
current time step.

:param comp_name: Complete name of the component.
:type comp_name: str
:param property: Description of the property.
:type property: str
:param value: The new value.
:type value: float
:return: None
:rtype: None
        )");
    bind_member(cls, "set_value",
                static_cast<void (torvo_engine::*)(torvo_component&, const std::string&, double)>(
                    &torvo_engine::set_value),
                py::arg("comp"), py::arg("property"), py::arg("value"), R"(
Sets a value of a component.

set_value() sets the value of the property of the component at the current
time step.

:param comp: The component.
:type comp: torvo_component
:param property: Description of the property.
:type property: str
:param value: The new value.
:type value: float
:return: None
:rtype: None
        )");
    // Overloads of get_vector, selected the same way as get_value, each returning a list of
    // doubles.
    bind_member(cls, "get_vector",
                static_cast<std::vector<double> (torvo_engine::*)(std::string, std::string)>(
                    &torvo_engine::get_vector),
                py::arg("comp_name"), py::arg("property"), R"(
Returns the values of a pipe.

get_vector() returns the values of the property at every node of the named
pipe at the current time step.

:param comp_name: Complete name of the pipe.
:type comp_name: str
:param property: Description of the property.
:type property: str
:return: One value per node of the pipe.
:rtype: List[float]
        )");
    bind_member(cls, "get_vector",
                static_cast<std::vector<double> (torvo_engine::*)(torvo_component&, std::string)>(
                    &torvo_engine::get_vector),
                py::arg("comp"), py::arg("property"), R"(
Returns the values of a pipe.

get_vector() returns the values of the property at every node of the pipe at
the current time step.

:param comp: The pipe.
:type comp: torvo_component
:param property: Description of the property.
:type property: str
:return: One value per node of the pipe.
:rtype: List[float]
        )");
    // Time getters take no arguments and are bound directly.
    bind_member(cls, "get_start_time", &torvo_engine::get_start_time, R"(
Returns the start time.

get_start_time() returns the start time of the simulation.

:return: The start time.
:rtype: float
        )");
    bind_member(cls, "get_end_time", &torvo_engine::get_end_time, R"(
Returns the end time.

get_end_time() returns the end time of the simulation.

:return: The end time.
:rtype: float
        )");
    bind_member(cls, "get_current_time", &torvo_engine::get_current_time, R"(
Returns the current time.

get_current_time() returns the current time of the simulation.

:return: The current time.
:rtype: float
        )");
    bind_member(cls, "get_delta_t", &torvo_engine::get_delta_t, R"(
Returns the time step.

get_delta_t() returns the time step of the simulation.

:return: The time step.
:rtype: float
        )");
    // Fixed repr text from engine_repr.
    bind_member(cls, "__repr__", &engine_repr);
}

}  // namespace torvo_py

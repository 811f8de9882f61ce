// TorvoModel. Its methods stand in registration order; the ones whose
// members the model does not have yet go where the comments say.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pytorvo_bindings.h"
#include "torvo_run_process.h"

namespace torvo_py {

namespace {

constexpr const char* model_doc = R"(
Creates a torvo_model object.

The torvo_model object is the main interface to a case: it gives access to all
the components, nodes, signal lines and data of the case.

:param model_file: Path of the case input file; its extension should be tvi.
:type model_file: str
:param bin_file: Path of the bin directory of the installation, ending with a
    slash, for example /opt/torvo/bin/.
:type bin_file: str
:param upgrade_model: Upgrade the model to the latest version.
:type upgrade_model: bool
:return: The model.
:rtype: torvo_model
    )";

// Lookup callback handed to key_iterator::start. The owner handle is cast back to the model, and
// the key is searched afresh on every call. A found entry is wrapped with the iterator handle as
// wrap's second argument, where model_route passes the model's Python object instead. Searching by
// key works because iterate_components gives key_iterator only the keys, never iterators into the
// model's container.
py::object fetch_component(py::handle owner, const std::string& key, py::handle iterator) {
    // cast<torvo_model&> binds to the C++ model held by the Python object; if the handle holds no
    // torvo_model, pybind11 throws cast_error.
    torvo_model& model = owner.cast<torvo_model&>();
    auto it = model.find(key);
    // A key removed after the snapshot was taken is no longer found. The result is then a default
    // py::object, which holds no Python object at all and is not None.
    if (it == model.end()) return {};
    // wrap receives the address of the entry inside the model, not a copy of the entry.
    return wrap(&it->second, iterator);
}

// Gives a Python model its iteration protocol. It takes a snapshot of the keys once, and each step
// later looks its key up through fetch_component, so changes to the model between steps are seen.
py::object iterate_components(self_arg<torvo_model> self) {
    // The check comes before the walk over the model, which runs with the interpreter held. A run
    // or save marks the model busy while it lets the interpreter go (see interruptible_run), so
    // this keeps iteration from starting while another thread's run is waiting.
    busy_while_waiting::require_idle(self.object);
    std::vector<std::string> keys;
    // Only the keys are copied, in the model's own iteration order. Example: keys A, B, C are
    // taken; B is deleted after A has been yielded; fetching B then finds nothing instead of
    // following a stale container iterator.
    for (const auto& entry : *self.object) keys.push_back(entry.first);
    // The keys are moved into the iterator. self.python is passed so that fetch_component later
    // gets the model's Python object as its owner and can cast it back.
    return key_iterator::start(self.python, std::move(keys), &fetch_component);
}

// Returns fs_path, so the path inside the text crosses to Python the same way as get_case_path.
// Example: a case at /work/a.tvi gives "<TorvoModel object: /work/a.tvi>".
fs_path model_repr(torvo_model& model) { return {"<TorvoModel object: " + model.get_case_path() + ">"}; }

// Paths cross to Python as the operating system spells them.
void initialize(torvo_model& model, fs_path case_path, bool flag) { model.initialize(case_path.text, flag); }
// These wrappers only convert between fs_path and the std::string that the model takes: arguments
// are unwrapped to .text and results are braced into fs_path, so the model itself never sees
// fs_path.
void new_torvo_case(torvo_model& model, fs_path case_path) { model.new_torvo_case(case_path.text); }
void add_data_from_template_file(torvo_model& model, fs_path path) { model.add_data_from_template_file(path.text); }
fs_path get_torvobin(torvo_model& model) { return {model.get_torvobin()}; }
fs_path get_case_path(torvo_model& model) { return {model.get_case_path()}; }

// keyword is taken by value and moved into get_route. directions is an out-parameter that
// get_route fills, and it is converted only after the loop.
py::tuple model_route(self_arg<torvo_model> self, std::string keyword) {
    busy_while_waiting::require_idle(self.object);
    std::vector<int> directions;
    py::list components;
    // The range-for calls get_route once, before the first append, so directions is already filled
    // by the time it is cast. Each component is wrapped with the model's Python object as owner.
    for (torvo_component* component : self->get_route(std::move(keyword), directions))
        components.append(wrap(component, self.python));
    // The tuple order (components, directions) follows the two :return entries of the docstring.
    // py::cast makes a new Python list of ints from the vector.
    return py::make_tuple(components, py::cast(directions));
}

// The watch of a run from Python: the wait for the program lets go of the
// interpreter, and a signal whose handler raises (Ctrl-C) stops the program;
// the run then raises what the handler raised, once the program is gone and
// the case files are open again. A run's or save's wait for another
// process that holds the case goes the same way. The model is busy while
// the interpreter is let go.
class interruptible_run final : public torvo_run_watch {
public:
    // Builds the watch on the stack and runs the callable with a pointer to it. Only
    // torvo_run_stopped is caught. If stop_requested stored a Python error, that error is thrown
    // in its place, so Python sees the handler's own exception (KeyboardInterrupt for Ctrl-C). A
    // stop with no stored error rethrows torvo_run_stopped unchanged, and any other exception
    // passes straight through.
    template <class Run>
    static void start(const torvo_model& model, Run&& run) {
        // The watch lives until start returns or unwinds, so the busy mark, the released
        // interpreter and the stored error all end with it at the latest.
        interruptible_run watch(model);
        try {
            run(&watch);
        } catch (const torvo_run_stopped&) {
            // The throw expression copies the stored error_already_set into a new exception
            // object, which outlives the watch destroyed while the stack unwinds.
            if (watch.raised) throw *watch.raised;
            throw;
        }
    }

    // Order matters. The model is marked busy before the interpreter is released, so no other
    // Python thread can run between the two steps and find the model idle during the wait.
    void wait_begins() override {
        busy.emplace(model);
        released.emplace();
    }
    // This is the reverse of wait_begins: the interpreter is taken back first, then the busy mark
    // is dropped. Resetting an empty optional does nothing, so a call with no wait in progress
    // changes nothing.
    void wait_ends() override {
        released.reset();
        busy.reset();
    }
    // Called during a wait while the interpreter is released, so it takes the interpreter only for
    // the check. PyErr_CheckSignals runs the pending Python signal handlers and returns 0 when
    // none raised. Otherwise the handler's exception is the current Python error. Constructing
    // error_already_set moves that error into raised and clears the error indicator, and returning
    // true asks the run to stop. A later raising signal replaces the stored error.
    bool stop_requested() override {
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() == 0) return false;
        raised.emplace();
        return true;
    }

private:
    // Private, so only start creates a watch, and every watch therefore runs inside start's try
    // block.
    explicit interruptible_run(const torvo_model& model) : model(&model) {}

    // Kept as a pointer so that wait_begins can build a new busy_while_waiting from it at each
    // wait.
    const torvo_model* model;
    // Destroyed in reverse order: the interpreter is held again before the model is idle.
    std::optional<busy_while_waiting> busy;
    // gil_scoped_release lets the interpreter go when constructed and takes it back when
    // destroyed. Wrapping it in optional lets each wait release and reacquire at its own bounds,
    // as many times as a run waits.
    std::optional<py::gil_scoped_release> released;
    // Set only by stop_requested. When it is empty, a torvo_run_stopped reaching start is rethrown
    // as it is.
    std::optional<py::error_already_set> raised;
};

// The lambda captures model by reference. start calls it synchronously before returning, so the
// reference is still valid whenever it is used. The three wrappers differ only in the member they
// call.
void run_steady(torvo_model& model) {
    interruptible_run::start(model, [&](torvo_run_watch* watch) { model.run_steady(watch); });
}

// Same shape as run_steady; the watch reaches the unsteady run, so a Ctrl-C during any of its
// waits raises through start.
void run_unsteady(torvo_model& model) {
    interruptible_run::start(model, [&](torvo_run_watch* watch) { model.run_unsteady(watch); });
}

// The save goes through interruptible_run instead of being bound straight to the member, so that
// it receives a watch for its waits. reload_input and the other members are bound without one.
void save_model_input(torvo_model& model) {
    interruptible_run::start(model, [&](torvo_run_watch* watch) { model.save_model_input(watch); });
}

}  // namespace

// Registration order counts wherever a Python name repeats, because pybind11 tries same-name
// overloads in the order they were added.
void define_model(model_class& cls) {
    // The same text is also passed as the constructor's docstring below, so help on the class and
    // on __init__ show identical text.
    cls.doc() = model_doc;
    // Factory constructor. pybind11 takes the returned unique_ptr as the instance's holder, and
    // both paths are unwrapped to text. upgrade_model defaults to false, so a call with two
    // arguments passes false.
    cls.def(py::init([](const fs_path& model_file, const fs_path& bin_file, bool upgrade_model) {
                return std::make_unique<torvo_model>(model_file.text, bin_file.text, upgrade_model);
            }),
            py::arg("model_file"), py::arg("bin_file"),
            py::arg("upgrade_model") = false, model_doc);
    // Registered with cls.def, like get_route and __repr__. iterate_components takes self_arg,
    // which gives both the C++ model and its Python handle.
    cls.def("__iter__", &iterate_components);

    // No py::arg is given, so pybind11 names the parameters arg0 and arg1, as the docstring lists
    // them; a keyword call must use those names. The call goes through the initialize wrapper for
    // the fs_path conversion.
    bind_member(cls, "initialize", &initialize, R"(
Opens a case in the model.

initialize() closes the case of the model without saving and opens the case
at the given path, creating it from the template when it does not exist. All
items of the former case are gone. A path that cannot hold a case, or a file
that is no case, is refused with the former case kept as it was.

:param arg0: Path of the case input file.
:type arg0: str
:param arg1: Not used.
:type arg1: bool
:return: None
:rtype: None
        )");
    // Bound straight to the member with no arguments, like reload_input and reload_output.
    bind_member(cls, "close", &torvo_model::close, R"(
Closes the model.

close() closes the case files of the model. Call it when the model is no
longer needed, to prevent errors in the model file. The items stay in memory;
loaded output is dropped.

:return: None
:rtype: None
        )");
    // Bound to the file-local save_model_input wrapper instead of the member, so Python reaches
    // the save only through interruptible_run.
    bind_member(cls, "save_model_input", &save_model_input, R"(
Saves the changed inputs.

save_model_input() saves changed inputs, removes deleted items from and adds
new items to the case files. The case file is written as a copy that then
replaces it, so a save that fails leaves the case file and the model as they
were. The output file, which no longer matches the input, is moved out of the
way before the new case file takes its place and removed after. A case file
that another model or program saved since this model read or saved it is not
overwritten: the save raises RuntimeError, and reload_input() reads the case
as it is now. Saves and runs of one case by several processes wait for each
other; Ctrl-C ends the wait and raises KeyboardInterrupt.

:return: None
:rtype: None
        )");
    // Bound straight to the member, with no watch passed.
    bind_member(cls, "reload_input", &torvo_model::reload_input, R"(
Reads the input again.

reload_input() reads all input again from the case file, undoing the changes
that were not saved. The items read are those in the model: one deleted since
the last save stays deleted, and one added refuses the reload. The global
variables and switches keep the values they hold; a changed one is still
saved. A case file that another model or program saved since,
or whose last reading failed, is read whole again, as when the case opens: its
items are then new objects. When that reading fails, the model holds no case:
saves and runs raise RuntimeError naming why, until a case is read again.

:return: None
:rtype: None
        )");
    // py::arg fixes the keyword name, so read_component_output(component=c) works.
    // read_prop_output and read_node_output below take property= and node= in the same way.
    bind_member(cls, "read_component_output", &torvo_model::read_component_output, py::arg("component"), R"(
Reads the output of a component.

read_component_output() reads the output of the component from the case
output file into the component.

:param component: The component.
:type component: torvo_component
:return: None
:rtype: None
        )");
    bind_member(cls, "read_prop_output", &torvo_model::read_prop_output, py::arg("property"), R"(
Reads the output of a property.

read_prop_output() reads the output of one property from the case output file
into the property.

:param property: The property.
:type property: torvo_property
:return: None
:rtype: None
        )");
    bind_member(cls, "read_node_output", &torvo_model::read_node_output, py::arg("node"), R"(
Reads the output of a node.

read_node_output() reads the output of the node from the case output file into
the node.

:param node: The node.
:type node: torvo_node
:return: None
:rtype: None
        )");
    bind_member(cls, "reload_output", &torvo_model::reload_output, R"(
Reads all output.

reload_output() reads all output of all components and nodes from the case
output file into memory.

:return: None
:rtype: None
        )");
    // The keyword is changed, so set_modified(changed=False) and set_modified(False) are the same
    // call.
    bind_member(cls, "set_modified", &torvo_model::set_modified, py::arg("changed"), R"(
Sets the modified flag of the model.

set_modified() sets or clears the modified flag of the model.

:param changed: Modified status.
:type changed: bool
:return: None
:rtype: None
        )");
    bind_member(cls, "is_modified", &torvo_model::is_modified, R"(
Returns whether the model has been modified.

is_modified() returns True when the modified flag of the model is set or any
component, node or signal line of the model has been modified. Changes of the
general properties alone do not count.

:return: Modified status.
:rtype: bool
        )");
    // Looks up by the complete name string. component_exists below takes the same string when only
    // presence is wanted.
    bind_member(cls, "get_component", &torvo_model::get_component, py::arg("component_name"), R"(
Returns a component of the model.

get_component() returns the physical or control component whose complete name
(name prefix, a blank and the name) is the given name.

:param component_name: Complete name of the component.
:type component_name: str
:return: The component.
:rtype: torvo_component
        )");
    bind_member(cls, "get_signal_line", &torvo_model::get_signal_line, py::arg("sig_name"), R"(
Returns a signal line of the model.

get_signal_line() returns the signal line whose complete name is the given
name.

:param sig_name: Complete name of the signal line.
:type sig_name: str
:return: The signal line.
:rtype: torvo_sig_line
        )");
    bind_member(cls, "get_property", &torvo_model::get_property, py::arg("name"), R"(
Returns a general property of the model.

get_property() returns a general property of the model, a global variable
such as the fluid density or the simulation time, not a property of an item.

:param name: Description of the property.
:type name: str
:return: The property.
:rtype: torvo_property
        )");
    bind_member(cls, "get_node", &torvo_model::get_node, py::arg("nodename"), R"(
Returns a node of the model.

get_node() returns the node whose complete name is the given name, whatever
its node type.

:param nodename: Complete name of the node.
:type nodename: str
:return: The node.
:rtype: torvo_node
        )");
    // The name lists and the object lists below are bound one-to-one to model members, each taking
    // a single keyword argument.
    bind_member(cls, "get_components_name_with_keyword", &torvo_model::get_components_name_with_keyword,
                py::arg("keyword"), R"(
Returns the names of the components with a keyword.

get_components_name_with_keyword() returns the complete names of the physical
components that have the given keyword.

:param keyword: The keyword.
:type keyword: str
:return: Names of the components.
:rtype: List[str]
        )");
    bind_member(cls, "get_components_with_keyword", &torvo_model::get_components_with_keyword, py::arg("keyword"),
                R"(
Returns the components with a keyword.

get_components_with_keyword() returns the physical components and then the
control components that have the given keyword.

:param keyword: The keyword.
:type keyword: str
:return: The components.
:rtype: List[torvo_component]
        )");
    bind_member(cls, "get_nodes_with_keyword", &torvo_model::get_nodes_with_keyword, py::arg("keyword"), R"(
Returns the nodes with a keyword.

get_nodes_with_keyword() returns the nodes that have the given keyword.

:param keyword: The keyword.
:type keyword: str
:return: The nodes.
:rtype: List[torvo_node]
        )");
    bind_member(cls, "get_signal_lines_with_keyword", &torvo_model::get_signal_lines_with_keyword,
                py::arg("keyword"), R"(
Returns the signal lines with a keyword.

get_signal_lines_with_keyword() returns the signal lines that have the given
keyword.

:param keyword: The keyword.
:type keyword: str
:return: The signal lines.
:rtype: List[torvo_sig_line]
        )");
    bind_member(cls, "get_node_names_with_keyword", &torvo_model::get_node_names_with_keyword, py::arg("keyword"),
                R"(
Returns the names of the nodes with a keyword.

get_node_names_with_keyword() returns the complete names of the nodes that have
the given keyword.

:param keyword: The keyword.
:type keyword: str
:return: Names of the nodes.
:rtype: List[str]
        )");
    bind_member(cls, "get_signal_line_names_with_keyword", &torvo_model::get_signal_line_names_with_keyword,
                py::arg("keyword"), R"(
Returns the names of the signal lines with a keyword.

get_signal_line_names_with_keyword() returns the complete names of the signal
lines that have the given keyword.

:param keyword: The keyword.
:type keyword: str
:return: Names of the signal lines.
:rtype: List[str]
        )");
    // Bound with no arguments; the returned count comes straight from the member.
    bind_member(cls, "get_num_time_steps", &torvo_model::get_num_time_steps, R"(
Returns the number of time steps.

get_num_time_steps() returns the number of time steps configured: the
simulation time over the time step.

:return: Number of time steps.
:rtype: int
        )");
    bind_member(cls, "switch_to_transient_mode", &torvo_model::switch_to_transient_mode, R"(
Switches the model to transient mode.

switch_to_transient_mode() switches the calculation of the model to transient
mode.

:return: None
:rtype: None
        )");
    bind_member(cls, "get_all_keywords", &torvo_model::get_all_keywords, R"(
Returns all keywords.

get_all_keywords() returns every keyword of the components, nodes and signal
lines of the model once, sorted.

:return: The keywords.
:rtype: List[str]
        )");
    // Registered with cls.def instead of bind_member because model_route takes self_arg, to get
    // the model's Python handle to wrap each component with. The Python result is a 2-tuple that
    // callers unpack as comps, dirs.
    cls.def("get_route", &model_route, py::arg("keyword"), R"(
Returns pointers to all components in a route.

get_route() iterates over all nodes in the torvo_model object and
checks if they have the specified keyword in their keyword list. The method
returns a list with pointers to all the components that include the 
specified keyword, sorted by the connectivity of the components. The 
positive flow direction of the components is taken into account, where 
the majority of the components determine the positive flow direction
of the route.

:param keyword: The keyword that indicates the desired route.                
:type keyword: str                                
:return comp: A vector containing pointers to components in the route.
:return dir: List with the flow direction for each component as an integer.                                
:rtype comp: List[torvo_component]
:rtype dir: List[int]
            )");
    // The get_all_* members below are bound directly; each _str variant is a separate member call,
    // not a conversion done here.
    bind_member(cls, "get_all_pipes", &torvo_model::get_all_pipes, R"(
Returns all pipes.

get_all_pipes() returns all pipes of the model.

:return: The pipes.
:rtype: List[torvo_component]
        )");
    bind_member(cls, "get_all_components", &torvo_model::get_all_components, R"(
Returns all components.

get_all_components() returns all physical components and then all control
components of the model.

:return: The components.
:rtype: List[torvo_component]
        )");
    bind_member(cls, "get_all_components_str", &torvo_model::get_all_components_str, R"(
Returns the names of all components.

get_all_components_str() returns the complete names of all components of the
model, in the order of get_all_components().

:return: Names of the components.
:rtype: List[str]
        )");
    bind_member(cls, "get_all_nodes", &torvo_model::get_all_nodes, R"(
Returns all nodes.

get_all_nodes() returns all nodes of the model.

:return: The nodes.
:rtype: List[torvo_node]
        )");
    bind_member(cls, "get_all_nodes_str", &torvo_model::get_all_nodes_str, R"(
Returns the names of all nodes.

get_all_nodes_str() returns the complete names of all nodes of the model, in
the order of get_all_nodes().

:return: Names of the nodes.
:rtype: List[str]
        )");
    bind_member(cls, "get_all_signal_lines", &torvo_model::get_all_signal_lines, R"(
Returns all signal lines.

get_all_signal_lines() returns all signal lines of the model.

:return: The signal lines.
:rtype: List[torvo_sig_line]
        )");
    bind_member(cls, "get_all_signal_lines_str", &torvo_model::get_all_signal_lines_str, R"(
Returns the names of all signal lines.

get_all_signal_lines_str() returns the complete names of all signal lines of
the model, in the order of get_all_signal_lines().

:return: Names of the signal lines.
:rtype: List[str]
        )");
    // Goes through the new_torvo_case wrapper so that casename is given as an fs_path and passed
    // on as text.
    bind_member(cls, "new_torvo_case", &new_torvo_case, py::arg("casename"), R"(
Makes the model a new case.

new_torvo_case() closes the current case without saving, creates an empty case
input file (extension tvi) of the given name, opens it and makes the model
represent it. All items of the former case are gone.

:param casename: Path of the new case input file.
:type casename: str
:return: None
:rtype: None
        )");
    // Three add_component registrations share one Python name. overload_cast picks each C++
    // overload by its parameter list, and at call time pybind11 tries the registrations in this
    // order. Example: add_component(t, [x, y]) fits this one, add_component(t, [x, y], n) the
    // next, and add_component(comp, [x, y]) the third, because its first argument is a component
    // and not a str.
    bind_member(cls, "add_component",
                py::overload_cast<std::string, std::vector<float>>(&torvo_model::add_component), py::arg("type"),
                py::arg("pos"), R"(
Adds a component.

add_component() adds an unconnected component of the given type name at the
given position of the diagram, under a free default name.

:param type: Type name of the component.
:type type: str
:param pos: Position (x, y) in the diagram.
:type pos: List[float]
:return: The new component.
:rtype: torvo_component
        )");
    // This overload differs from the previous one only by the trailing name string, so the number
    // of arguments selects it.
    bind_member(cls, "add_component",
                py::overload_cast<std::string, std::vector<float>, std::string>(&torvo_model::add_component),
                py::arg("type"), py::arg("pos"), py::arg("name"), R"(
Adds a component with a name.

add_component() adds an unconnected component of the given type name at the
given position of the diagram, under the given name as the case file keeps it:
without trailing blanks and NULs. An empty name, or one that another item
bears, is refused.

:param type: Type name of the component.
:type type: str
:param pos: Position (x, y) in the diagram.
:type pos: List[float]
:param name: Name of the component.
:type name: str
:return: The new component.
:rtype: torvo_component
        )");
    // The keywords here are comp_org and position, unlike type and pos above, so a call by keyword
    // also chooses the overload by its names.
    bind_member(cls, "add_component",
                py::overload_cast<torvo_component*, std::vector<float>>(&torvo_model::add_component),
                py::arg("comp_org"), py::arg("position"), R"(
Adds a copy of a component.

add_component() adds a copy of the component, of this or another model, at the
given position. A name that exists already gets a number appended, and names
are cut to 128 characters.

:param comp_org: The component to copy.
:type comp_org: torvo_component
:param position: Position (x, y) in the diagram.
:type position: List[float]
:return: The new component.
:rtype: torvo_component
        )");
    // add_node takes the keyword position, as the copying add_component does, not pos.
    bind_member(cls, "add_node", py::overload_cast<std::string, std::vector<float>>(&torvo_model::add_node),
                py::arg("type"), py::arg("position"), R"(
Adds a node.

add_node() adds an unconnected node of the given type name at the given
position of the diagram.

:param type: Type name of the node.
:type type: str
:param position: Position (x, y) in the diagram.
:type position: List[float]
:return: The new node.
:rtype: torvo_node
        )");
    // Takes the component object, not its name. The delete_node and delete_sig_line bindings below
    // follow the same pattern for nodes and signal lines.
    bind_member(cls, "delete_component", &torvo_model::delete_component, py::arg("component"), R"(
Deletes a component.

delete_component() disconnects the component and deletes it, with its signal
lines, from the model. The case files change only at save_model_input().

:param component: The component.
:type component: torvo_component
:return: None
:rtype: None
        )");
    bind_member(cls, "delete_node", &torvo_model::delete_node, py::arg("node"), R"(
Deletes a node.

delete_node() disconnects the node from its components and deletes it from
the model. The case files change only at save_model_input().

:param node: The node.
:type node: torvo_node
:return: None
:rtype: None
        )");
    bind_member(cls, "delete_sig_line", &torvo_model::delete_sig_line, py::arg("sig_line"), R"(
Deletes a signal line.

delete_sig_line() disconnects the signal line from its components and deletes
it from the model. The case files change only at save_model_input().

:param sig_line: The signal line.
:type sig_line: torvo_sig_line
:return: None
:rtype: None
        )");
    // Three connect overloads. The first two take two component/int pairs and differ by the
    // trailing name; the third's last argument is a torvo_node, so passing a node selects it.
    bind_member(cls, "connect",
                py::overload_cast<torvo_component&, int, torvo_component&, int>(&torvo_model::connect),
                py::arg("comp1"), py::arg("con_point1"), py::arg("comp2"), py::arg("con_point2"), R"(
Connects two components.

connect() connects two connection points through a node or signal line, new
or already at a point: physical components through a node, control
components through a signal line from the first to the second, a physical
point to a sensor through a sensor line.

:param comp1: The first component.
:type comp1: torvo_component
:param con_point1: Connection point of the first component.
:type con_point1: int
:param comp2: The second component.
:type comp2: torvo_component
:param con_point2: Connection point of the second component.
:type con_point2: int
:return: The node or signal line that joins them.
:rtype: torvo_node or torvo_sig_line
        )");
    // The name argument is the fifth, positional or by keyword name; without it the four-argument
    // overload above is used.
    bind_member(cls, "connect",
                py::overload_cast<torvo_component&, int, torvo_component&, int, std::string>(&torvo_model::connect),
                py::arg("comp1"), py::arg("con_point1"), py::arg("comp2"), py::arg("con_point2"), py::arg("name"),
                R"(
Connects two components, naming the node.

connect() connects two connection points as above; a node that joins them is
given the name.

:param comp1: The first component.
:type comp1: torvo_component
:param con_point1: Connection point of the first component.
:type con_point1: int
:param comp2: The second component.
:type comp2: torvo_component
:param con_point2: Connection point of the second component.
:type con_point2: int
:param name: Name of the node.
:type name: str
:return: The node or signal line that joins them.
:rtype: torvo_node or torvo_sig_line
        )");
    // The node is passed by reference. This overload is the only connect that takes a node instead
    // of a second component.
    bind_member(cls, "connect", py::overload_cast<torvo_component&, int, torvo_node&>(&torvo_model::connect),
                py::arg("comp1"), py::arg("con_point1"), py::arg("node"), R"(
Connects a component to a node.

connect() connects the connection point of the component to the node. A
sensor is connected to the node it measures.

:param comp1: The component.
:type comp1: torvo_component
:param con_point1: Connection point of the component.
:type con_point1: int
:param node: The node.
:type node: torvo_node
:return: None
:rtype: None
        )");
    // Argument order matters: node1 is the one kept and node2 the one removed.
    bind_member(cls, "merge_nodes", &torvo_model::merge_nodes, py::arg("node1"), py::arg("node2"), R"(
Merges two nodes.

merge_nodes() moves the connections of the second node to the first and
deletes the second. Nothing changes when a move is refused.

:param node1: The node that is kept.
:type node1: torvo_node
:param node2: The node that is removed.
:type node2: torvo_node
:return: None
:rtype: None
        )");
    // Two disconnect overloads, told apart by argument count: two arguments pick this one, and a
    // third bool picks the control-channel overload below.
    bind_member(cls, "disconnect", py::overload_cast<torvo_component&, int>(&torvo_model::disconnect),
                py::arg("component"), py::arg("connection_point"), R"(
Disconnects a connection point.

disconnect() disconnects the component's node or signal lines at the
connection point; the node stays in the model.

:param component: The physical component.
:type component: torvo_component
:param connection_point: The connection point.
:type connection_point: int
:return: None
:rtype: None
        )");
    // The bool keyword is named input, so disconnect(c, 1, input=False) names an output channel.
    bind_member(cls, "disconnect", py::overload_cast<torvo_component&, int, bool>(&torvo_model::disconnect),
                py::arg("component"), py::arg("connection_point"), py::arg("input"), R"(
Disconnects a control channel.

disconnect() disconnects a control component from an input channel (True) or
an output channel (False); the signal lines there are deleted.

:param component: The control component.
:type component: torvo_component
:param connection_point: The channel.
:type connection_point: int
:param input: Input channel (True) or output channel (False).
:type input: bool
:return: None
:rtype: None
        )");
    // Goes through the wrapper so that the path is returned as fs_path.
    bind_member(cls, "get_torvobin", &get_torvobin, R"(
Returns the bin directory.

get_torvobin() returns the path of the bin directory of the installation.

:return: Path of the bin directory.
:rtype: str
        )");
    // Same fs_path return as get_torvobin, and the same conversion that __repr__ uses for the path
    // in its text.
    bind_member(cls, "get_case_path", &get_case_path, R"(
Returns the path of the case.

get_case_path() returns the path of the case input file.

:return: Path of the case.
:rtype: str
        )");
    // Bound directly with no arguments and no watch.
    bind_member(cls, "re_calculate_hcs", &torvo_model::re_calculate_hcs, R"(
Recomputes the calculated specifications.

re_calculate_hcs() recomputes the calculated specifications of the modified
components, or of all components in use when a general property changed, the
wave speed of pipes among them.

:return: None
:rtype: None
        )");
    // Bound to the run_steady wrapper, so the run receives a watch and a Ctrl-C during a wait
    // comes back as the handler's exception.
    bind_member(cls, "run_steady", &run_steady, R"(
Runs the steady computation.

run_steady() saves the input, runs the steady computation and loads its
output. Ctrl-C ends the program and raises KeyboardInterrupt; the model stays
open on the case as the program left it. A program that ends without writing
the output of this run raises RuntimeError.

:return: None
:rtype: None
        )");
    // Bound to the run_unsteady wrapper, with the same watch as run_steady.
    bind_member(cls, "run_unsteady", &run_unsteady, R"(
Runs the unsteady computation.

run_unsteady() saves the input, runs the steady computation first when there
are changes or it has not run, runs the unsteady computation and loads its
output. Ctrl-C ends the program and raises KeyboardInterrupt; the model stays
open on the case as the program left it. A run whose time steps cannot be
numbered (from "Simulation time", "Time step" and "Output increment") is
refused with RuntimeError before anything is saved or run. An error the run
leaves on an item raises RuntimeError with the kind and name of the item and
the message, as in "Unsteady error in physical component: V Control valve:
Action table is incomplete or its times fall".

:return: None
:rtype: None
        )");
    // Bound directly; the list comes from the member unchanged.
    bind_member(cls, "get_time_steps", &torvo_model::get_time_steps, R"(
Returns the time steps.

get_time_steps() returns the simulation times of the output.

:return: Time steps.
:rtype: List[float]
        )");
    // Both offsets default to 0.0f. The horizontal keyword is spelled offset_x_ as registered, and
    // the vertical one is offset_y, so copy_all_from_model(m, offset_y=5.0) leaves the horizontal
    // offset at its default.
    bind_member(cls, "copy_all_from_model", &torvo_model::copy_all_from_model, py::arg("model"),
                py::arg("offset_x_") = 0.0f, py::arg("offset_y") = 0.0f, R"(
Copies the network of another model into this one.

copy_all_from_model() copies every component, node and signal line of the
other model, with their connections, into this model as new items, shifted by
the offsets. Names that this model has already are numbered. An offset not
above 0 is not applied; the vertical one then places the copies above the
components of this model.

:param model: The model to copy from.
:type model: torvo_model
:param offset_x_: Horizontal offset in the diagram.
:type offset_x_: float
:param offset_y: Vertical offset in the diagram.
:type offset_y: float
:return: None
:rtype: None
        )");
    // get_messages and get_message_type are two separate member calls, each bound without
    // arguments.
    bind_member(cls, "get_messages", &torvo_model::get_messages, R"(
Returns the messages of the case.

get_messages() returns the texts of the messages about the case itself rather
than one of its items: a warning names an output file that exists but could
not be read when the case opened (the case then opened without its results,
and reload_output() raises why); a warning names each pipe that could not be
calculated as the case was read, with the reason (its inputs stay as stored,
its calculated values are missing until it is calculated). After a run, the
solver's messages that name no item follow: why a run failed or stopped, and
how the steady state converged.

:return: Texts of the messages.
:rtype: List[str]
        )");
    bind_member(cls, "get_message_type", &torvo_model::get_message_type, R"(
Returns the types of the messages of the case.

get_message_type() returns the type of each message of the case: I for
information, W for a warning, E for an error.

:return: Types of the messages.
:rtype: List[str]
        )");
    // load_steady_messages and load_unsteady_messages take no arguments and are bound straight to
    // the members.
    bind_member(cls, "load_steady_messages", &torvo_model::load_steady_messages, R"(
Loads the steady messages.

load_steady_messages() loads the messages of the steady calculation into the
components.

:return: None
:rtype: None
        )");
    bind_member(cls, "load_unsteady_messages", &torvo_model::load_unsteady_messages, R"(
Loads the unsteady messages.

load_unsteady_messages() loads the messages of the unsteady calculation into
the components.

:return: None
:rtype: None
        )");
    // Goes through the wrapper so that template_file arrives as fs_path and reaches the model as
    // text.
    bind_member(cls, "add_data_from_template_file", &add_data_from_template_file,
                py::arg("template_file"), R"(
Applies a property-template file.

add_data_from_template_file() reads a property-template file and applies its
values to the general items of the model.

:param template_file: Path of the template file.
:type template_file: str
:return: None
:rtype: None
        )");
    // This Python method is apart from the constructor's upgrade_model keyword, which only chooses
    // what the constructor does at creation.
    bind_member(cls, "upgrade_model", &torvo_model::upgrade_model, R"(
Upgrades the model to the installation's version.

upgrade_model() brings a case made with an older installation up to the
installation's version: obsolete components are replaced by their successors,
and every item, general property and mode switch is carried into a new case
made from the installation's empty case, which then takes the case file's
place. The former files are kept beside the case as "_old_version" copies
("_old_version_2" and so on when such copies exist). A case that is not older
is only saved. A model with unsaved changes is refused: save it first.

:return: None
:rtype: None
        )");
    // Takes the unit key by the keyword unit_key.
    bind_member(cls, "get_current_dim", &torvo_model::get_current_dim, py::arg("unit_key"), R"(
Returns the current unit of a unit key.

get_current_dim() returns the unit that the unit system of the case selects
for the given unit key.

:param unit_key: Unit key.
:type unit_key: str
:return: Current unit.
:rtype: str
        )");
    // validate_model_input and validate_connectivity are bound directly; their dict results come
    // from the members.
    bind_member(cls, "validate_model_input", &torvo_model::validate_model_input, R"(
Returns the inputs still missing.

validate_model_input() returns, for every component and node in use that
lacks input, its complete name with the descriptions of the properties that
have no input yet. Only the properties that the current mode switches show
are checked. Items without missing input are left out.

:return: Descriptions of the properties without input, by complete name.
:rtype: dict[str, list[str]]
        )");
    bind_member(cls, "validate_connectivity", &torvo_model::validate_connectivity, R"(
Returns the connections still missing.

validate_connectivity() returns, for every component and node in use that is
not fully connected, its complete name with the connection points still to be
connected: the points without a node of a hydraulic component, the required
input channels without a signal line of a control component, and 0 for a node
without components. Fully connected items are left out.

:return: Open connection points or channels, by complete name.
:rtype: dict[str, list[int]]
        )");
    // loc is a float distance; the keyword names are pipe and loc.
    bind_member(cls, "split_pipe", &torvo_model::split_pipe, py::arg("pipe"), py::arg("loc"), R"(
Splits a pipe.

split_pipe() cuts the pipe at the given distance from its connection point 1:
the pipe keeps its point 1, a copy of it takes over its point 2, and length,
profile and the elevation of the new node between them are divided at the
location.

:param pipe: The pipe.
:type pipe: torvo_component
:param loc: Distance from connection point 1, above 0 and below the length.
:type loc: float
:return: The new node.
:rtype: torvo_node
        )");
    // option defaults to 1, so merge_pipes(p1, p2) uses option 1.
    bind_member(cls, "merge_pipes", &torvo_model::merge_pipes, py::arg("pipe1"), py::arg("pipe2"),
                py::arg("option") = 1, R"(
Merges two directly connected pipes.

merge_pipes() replaces two pipes that meet at a node to which no other
hydraulic component is connected by the first pipe: it takes over the
geometry, the length and the far node of the second, an inner diameter of
equal length-weighted cross-section and an equivalent wave speed, and the
sensors at the joint and along the second pipe. The second pipe and the node
between them are deleted. A refusal changes nothing.

:param pipe1: The pipe that is kept.
:type pipe1: torvo_component
:param pipe2: The pipe that is merged into the first and deleted.
:type pipe2: torvo_component
:param option: 0 keeps the water-hammer storage, 1 the travel time of the
    wave.
:type option: int
:return: None
:rtype: None
        )");
    bind_member(cls, "get_number_of_species", &torvo_model::get_number_of_species, R"(
Returns the number of species.

get_number_of_species() returns the number of species present in the model.

:return: Number of species.
:rtype: int
        )");
    bind_member(cls, "get_possible_ctrl_comp_type", &torvo_model::get_possible_ctrl_comp_type, R"(
Returns the control component types.

get_possible_ctrl_comp_type() returns the types of control component that can
be added to the model.

:return: Control component types.
:rtype: List[str]
        )");
    bind_member(cls, "get_possible_node_type", &torvo_model::get_possible_node_type, R"(
Returns the node types.

get_possible_node_type() returns the types of node that can be added to the
model.

:return: Node types.
:rtype: List[str]
        )");
    bind_member(cls, "get_possible_phys_comp_type", &torvo_model::get_possible_phys_comp_type, R"(
Returns the hydraulic component types.

get_possible_phys_comp_type() returns the types of hydraulic component that can
be added to the model.

:return: Hydraulic component types.
:rtype: List[str]
        )");
    // change_component_name and change_node_name take the item object first and the new name
    // second.
    bind_member(cls, "change_component_name", &torvo_model::change_component_name, py::arg("comp"),
                py::arg("new_name"), R"(
Renames a component.

change_component_name() gives the component the new name as the case file
keeps it (without trailing blanks and NULs); an empty name, or one that another
item bears, is refused.

:param comp: The component.
:type comp: torvo_component
:param new_name: The new name.
:type new_name: str
:return: None
:rtype: None
        )");
    bind_member(cls, "change_node_name", &torvo_model::change_node_name, py::arg("node"), py::arg("new_name"), R"(
Renames a node.

change_node_name() gives the node the new name as the case file keeps it
(without trailing blanks and NULs); an empty name, or one that another item
bears, is refused.

:param node: The node.
:type node: torvo_node
:param new_name: The new name.
:type new_name: str
:return: None
:rtype: None
        )");
    // change_comp_type and change_node_type take the complete name string, not the item object.
    bind_member(cls, "change_comp_type", &torvo_model::change_comp_type, py::arg("name"), py::arg("type"), R"(
Changes the type of a component.

change_comp_type() turns the named component into one of the given type: the
new component takes over the name, the inputs of the properties both types
have and the connections, and the old component is deleted. A physical
component cannot become a control component or the other way round; a
refusal changes nothing.

:param name: The complete name of the component.
:type name: str
:param type: The type name of the new component.
:type type: str
:return: None
:rtype: None
        )");
    bind_member(cls, "change_node_type", &torvo_model::change_node_type, py::arg("name"), py::arg("type"), R"(
Changes the type of a node.

change_node_type() turns the named node into one of the given type, keeping
its name, the inputs both types have and every component at its point. A type
that does not fit a connected component is refused and changes nothing.

:param name: The complete name of the node.
:type name: str
:param type: The type name of the new node.
:type type: str
:return: None
:rtype: None
        )");
    // py::const_ makes overload_cast pick the const-qualified member, which it would not match
    // without it. A str argument fits this overload, and a torvo_component the next one.
    bind_member(cls, "component_exists",
                py::overload_cast<const std::string&>(&torvo_model::component_exists, py::const_),
                py::arg("comp_name"), R"(
Returns whether a component exists.

component_exists() returns whether a physical or control component of the
given complete name exists in the model.

:param comp_name: Complete name of the component.
:type comp_name: str
:return: Whether the component exists.
:rtype: bool
        )");
    bind_member(cls, "component_exists",
                py::overload_cast<const torvo_component&>(&torvo_model::component_exists, py::const_),
                py::arg("comp"), R"(
Returns whether a component exists in the model.

component_exists() returns whether the model holds a component with the key of
the given component.

:param comp: The component.
:type comp: torvo_component
:return: Whether the component exists.
:rtype: bool
        )");
    // Both node_exists overloads name their parameter node, so node_exists(node=x) is dispatched
    // by the type of x alone.
    bind_member(cls, "node_exists", py::overload_cast<const std::string&>(&torvo_model::node_exists, py::const_),
                py::arg("node"), R"(
Returns whether a node exists.

node_exists() returns whether a node of the given complete name exists in the
model.

:param node: Complete name of the node.
:type node: str
:return: Whether the node exists.
:rtype: bool
        )");
    bind_member(cls, "node_exists", py::overload_cast<const torvo_node&>(&torvo_model::node_exists, py::const_),
                py::arg("node"), R"(
Returns whether a node exists in the model.

node_exists() returns whether the model holds a node with the key of the given
node.

:param node: The node.
:type node: torvo_node
:return: Whether the node exists.
:rtype: bool
        )");
    // sig_line_exists uses the keyword sig_line for both overloads, dispatched by type as
    // node_exists is.
    bind_member(cls, "sig_line_exists",
                py::overload_cast<const std::string&>(&torvo_model::sig_line_exists, py::const_),
                py::arg("sig_line"), R"(
Returns whether a signal line exists.

sig_line_exists() returns whether a signal line of the given complete name
exists in the model.

:param sig_line: Complete name of the signal line.
:type sig_line: str
:return: Whether the signal line exists.
:rtype: bool
        )");
    bind_member(cls, "sig_line_exists",
                py::overload_cast<const torvo_sig_line&>(&torvo_model::sig_line_exists, py::const_),
                py::arg("sig_line"), R"(
Returns whether a signal line exists in the model.

sig_line_exists() returns whether the model holds a signal line with the key of
the given signal line.

:param sig_line: The signal line.
:type sig_line: torvo_sig_line
:return: Whether the signal line exists.
:rtype: bool
        )");
    // Bound directly with no arguments.
    bind_member(cls, "switch_to_unit_SI", &torvo_model::switch_to_unit_SI, R"(
Switches the units of the case to SI.

switch_to_unit_SI() makes SI the unit system of the case. Values are not
converted; the unit factors of the properties change.

:return: None
:rtype: None
        )");
    // Shown also while the model is busy, as in a traceback of another thread.
    cls.def("__repr__", [](self_arg<torvo_model> self) { return model_repr(*self.object); });
}

}  // namespace torvo_py

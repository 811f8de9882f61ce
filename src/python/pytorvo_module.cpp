// The module pytorvo: its entry, its registration order and its own names.
#include "torvo_py_text.h"  // before any other use of a std::string caster
#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "pytorvo_bindings.h"
#include "torvo_item.h"
#include "torvo_model.h"

// The entry accepts only an interpreter of the version the module was built
// for, and that must be 3.11.
static_assert(PY_MAJOR_VERSION == 3 && PY_MINOR_VERSION == 11, "pytorvo is built for Python 3.11");

namespace torvo_py {

namespace {

template <class Class>
Class detached(const char* name) {
    Class cls(py::handle(), name);
    cls.attr("__module__") = "pytorvo";
    return cls;
}

// Puts a class made by make_classes() into the module and binds its methods.
template <class Class>
void place(py::module_& m, Class& cls, void (*define)(Class&)) {
    m.add_object(py::str(cls.attr("__name__")).cast<std::string>().c_str(), cls);
    define(cls);
}

// A message may quote bytes of a damaged file that are no UTF-8: Python
// would get an empty text. Such a message reaches it with those bytes
// escaped, as the exception pybind11 would have raised; every other
// exception goes on to pybind11's own translation.
void escape_undecodable_messages() {
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::builtin_exception&) {
            throw;
        } catch (const py::error_already_set&) {
            throw;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            const auto size = static_cast<Py_ssize_t>(what.size());
            if (PyObject* strict = PyUnicode_DecodeUTF8(what.data(), size, nullptr)) {
                Py_DECREF(strict);
                throw;
            }
            PyErr_Clear();
            PyObject* type = PyExc_RuntimeError;
            if (dynamic_cast<const std::out_of_range*>(&e)) type = PyExc_IndexError;
            else if (dynamic_cast<const std::overflow_error*>(&e)) type = PyExc_OverflowError;
            else if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const std::domain_error*>(&e) ||
                     dynamic_cast<const std::length_error*>(&e) || dynamic_cast<const std::range_error*>(&e))
                type = PyExc_ValueError;
            PyObject* text = PyUnicode_DecodeUTF8(what.data(), size, "backslashreplace");
            if (text == nullptr) throw;
            PyErr_SetObject(type, text);
            Py_DECREF(text);
        }
    });
}

}  // namespace

module_classes make_classes() {
    // Bases before the classes derived from them.
    auto item = detached<item_class>("TorvoItem");
    auto property = detached<property_class>("TorvoProperty");
    auto component = detached<component_class>("TorvoComponent");
    auto table = detached<table_class>("TorvoTable");
    auto node = detached<node_class>("TorvoNode");
    auto sig_line = detached<sig_line_class>("TorvoSignalLine");
    auto model = detached<model_class>("TorvoModel");
    auto engine = detached<engine_class>("TorvoEngine");
    return {item, property, component, table, node, sig_line, model, engine};
}

}  // namespace torvo_py

PYBIND11_MODULE(pytorvo, m) {
    using namespace torvo_py;
    escape_undecodable_messages();
    module_classes classes = make_classes();

    m.def(
        "create_new_torvo_case",
        [](const fs_path& case_path, const fs_path& bin_dir) {
            return create_new_torvo_case(case_path.text, bin_dir.text);
        },
        "Creates a new Torvo case", py::return_value_policy::take_ownership);

    m.doc() = R"(
        Some module documentation

        Extended module documentation.
    )";

    py::enum_<torvo_type>(m, "TorvoType")
        .value("physical", torvo_type::physical)
        .value("control", torvo_type::control)
        .value("node", torvo_type::node)
        .value("signal_line", torvo_type::signal_line)
        .export_values();

    place(m, classes.item, define_item);
    place(m, classes.property, define_property);
    place(m, classes.component, define_component);
    place(m, classes.table, define_table);
    place(m, classes.node, define_node);
    place(m, classes.sig_line, define_sig_line);
    place(m, classes.model, define_model);
    place(m, classes.engine, define_engine);
}

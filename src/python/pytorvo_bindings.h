#pragma once
// The classes of the module. They are all made before any method is bound,
// so that every method's signature names the Python classes it takes and
// returns; each is put into the module, with its methods, in the module's
// registration order.
#include "torvo_py_text.h"  // before any other use of a std::string caster
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "torvo_engine.h"
#include "torvo_model.h"
#include "torvo_py_refs.h"

namespace torvo_py {

using item_class = py::class_<ref<torvo_item>>;
using property_class = py::class_<ref<torvo_property>>;
using component_class = py::class_<ref<torvo_component>, ref<torvo_item>>;
using table_class = py::class_<ref<torvo_table>>;
using node_class = py::class_<ref<torvo_node>, ref<torvo_item>>;
using sig_line_class = py::class_<ref<torvo_sig_line>, ref<torvo_item>>;
using model_class = py::class_<torvo_model>;
using engine_class = py::class_<torvo_engine>;

struct module_classes {
    item_class item;
    property_class property;
    component_class component;
    table_class table;
    node_class node;
    sig_line_class sig_line;
    model_class model;
    engine_class engine;
};

// Another model handed to a method is checked as `self` is.
template <>
struct arg_traits<torvo_model&> {
    using python = self_arg<torvo_model>;
    static torvo_model& pass(python value) {
        busy_while_waiting::require_idle(value.object);
        return *value.object;
    }
};

// A file path at the module's boundary, as the operating system spells it:
// taken from str (undecodable bytes escaped as the interpreter escapes them),
// bytes or a path object, and given back as str the same way.
struct fs_path {
    std::string text;
};

// Made outside the module (so not yet visible in it), named as its members.
module_classes make_classes();

// The constructors and methods of each class, in registration order.
void define_item(item_class& cls);
void define_property(property_class& cls);
void define_component(component_class& cls);
void define_table(table_class& cls);
void define_node(node_class& cls);
void define_sig_line(sig_line_class& cls);
void define_model(model_class& cls);
void define_engine(engine_class& cls);

}  // namespace torvo_py

namespace pybind11::detail {

template <>
struct type_caster<torvo_py::fs_path> {
    PYBIND11_TYPE_CASTER(torvo_py::fs_path, const_name("str"));

    bool load(handle source, bool) {
        PyObject* encoded = nullptr;
        if (!PyUnicode_FSConverter(source.ptr(), &encoded)) {
            // Not a path at all: the call's usual TypeError; a path that
            // cannot be one (a null byte in it) raises what the interpreter raised.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw error_already_set();
            PyErr_Clear();
            return false;
        }
        const auto bytes = reinterpret_steal<object>(encoded);
        value.text.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        return true;
    }

    static handle cast(const torvo_py::fs_path& path, return_value_policy, handle) {
        PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(path.text.data(), static_cast<Py_ssize_t>(path.text.size()));
        if (!decoded) throw error_already_set();
        return decoded;
    }
};

}  // namespace pybind11::detail

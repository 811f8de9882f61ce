#pragma once
// Texts of a case cross into Python as file names do (os.fsdecode on a UTF-8
// system): as UTF-8, each byte that is no UTF-8 (a damaged or foreign file)
// escaped as a lone surrogate, whatever the locale; such a str is taken back
// as the bytes it came from, so that a name read can be looked up again. Every std::string of the module's
// results and arguments goes through this caster; it must be seen before any
// other use of one, so every source of the module includes this header first.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace pybind11::detail {

template <>
struct type_caster<std::string> {
    PYBIND11_TYPE_CASTER(std::string, const_name("str"));

    bool load(handle source, bool) {
        if (!source) return false;
        if (PyBytes_Check(source.ptr())) {
            value.assign(PyBytes_AS_STRING(source.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(source.ptr())));
            return true;
        }
        if (PyByteArray_Check(source.ptr())) {
            value.assign(PyByteArray_AS_STRING(source.ptr()),
                         static_cast<std::size_t>(PyByteArray_GET_SIZE(source.ptr())));
            return true;
        }
        if (!PyUnicode_Check(source.ptr())) return false;
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(source.ptr(), &size)) {
            value.assign(utf8, static_cast<std::size_t>(size));
            return true;
        }
        PyErr_Clear();
        const auto bytes = reinterpret_steal<object>(PyUnicode_AsEncodedString(source.ptr(), "utf-8", "surrogateescape"));
        if (!bytes) {
            // Surrogates that stand for no byte: no text of a case.
            PyErr_Clear();
            return false;
        }
        value.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
        return true;
    }

    static handle cast(const std::string& text, return_value_policy, handle) {
        PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
        if (!decoded) throw error_already_set();
        return decoded;
    }
};

}  // namespace pybind11::detail

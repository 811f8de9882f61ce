#include "torvo_py_refs.h"

#include <stdexcept>

namespace torvo_py {

namespace {

bool same_token(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

py::object wrapper_registry::find(const void* object, const std::weak_ptr<const void>& alive) const {
    auto it = entries.find(object);
    if (it == entries.end() || it->second.alive.expired() || !same_token(it->second.alive, alive)) return {};
    return py::reinterpret_borrow<py::object>(it->second.python);
}

void wrapper_registry::add(const void* object, std::weak_ptr<const void> alive, const object_ref* ref,
                           py::handle python) {
    // A wrapper of an object that died at this address may still be
    // registered; the new object's wrapper takes its place.
    entries[object] = entry{std::move(alive), ref, python.ptr()};
}

void wrapper_registry::remove(const void* object, const object_ref* ref) {
    auto it = entries.find(object);
    if (it != entries.end() && it->second.ref == ref) entries.erase(it);
}

object_ref::object_ref(object_ref&& other) noexcept : p(std::move(other.p)) { other.p.registry = nullptr; }

object_ref::~object_ref() {
    if (p.registry != nullptr) p.registry->remove(p.object, this);
}

void* object_ref::resolve() const {
    if (p.alive.expired()) throw std::runtime_error(std::string(p.python_class) + " object no longer exists");
    return const_cast<void*>(p.object);
}

py::object wrap(torvo_item* object, py::handle owner) {
    if (object == nullptr) return py::none();
    if (auto* component = dynamic_cast<torvo_component*>(object))
        return ref<torvo_component>::borrowed(*component, owner);
    if (auto* node = dynamic_cast<torvo_node*>(object)) return ref<torvo_node>::borrowed(*node, owner);
    if (auto* line = dynamic_cast<torvo_sig_line*>(object)) return ref<torvo_sig_line>::borrowed(*line, owner);
    return ref<torvo_item>::borrowed(*object, owner);
}

py::object wrap(torvo_property* object, py::handle owner) {
    if (object == nullptr) return py::none();
    return ref<torvo_property>::borrowed(*object, owner);
}

py::object wrap(torvo_table* object, py::handle owner) {
    if (object == nullptr) return py::none();
    return ref<torvo_table>::borrowed(*object, owner);
}

py::object key_iterator::start(py::handle owner, std::vector<std::string> keys, fetch_fn fetch) {
    // One class for every iteration of the module, made at the first.
    if (!py::detail::get_type_info(typeid(key_iterator), false)) {
        py::class_<key_iterator>(py::handle(), "iterator", py::module_local())
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", [](self_arg<key_iterator> self) { return self->next(self.python); });
    }
    return py::cast(key_iterator(py::reinterpret_borrow<py::object>(owner), std::move(keys), fetch));
}

py::tuple key_iterator::next(py::handle self) {
    while (position < keys.size()) {
        const std::string& key = keys[position++];
        if (py::object value = fetch(owner, key, self)) return py::make_tuple(key, value);
    }
    throw py::stop_iteration();
}

}  // namespace torvo_py

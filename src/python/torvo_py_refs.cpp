/*
 * Keeps, per family of library objects, a table from object address to its live Python wrapper, so
 * a library object that is returned twice gives the same Python object unless it died meanwhile.
 * Refs reach their object through a lifetime watch and take their table entry out as they are
 * destroyed. A set of busy models lets calls be refused while a run or save waits. wrap() picks
 * the most derived Python class for an item. Two iterator classes read keyed collections and an
 * item's properties step by step, looking up again whatever may have changed between steps.
 */
#include "torvo_py_refs.h"

#include <iterator>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace torvo_py {

namespace {

// Two watches are the same when neither orders before the other by owner, which compares the
// watched object and not addresses, and still works once it has expired.
bool same_token(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

py::object wrapper_registry::find(const void* object, const std::weak_ptr<const void>& alive) const {
    auto it = entries.find(object);
    // An object destroyed and another made at the same address has a new watch, so the old wrapper
    // is not handed out for it.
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
    // After add() has replaced an entry for a new object at this address, the old ref's
    // destruction must leave the new entry in place.
    if (it != entries.end() && it->second.ref == ref) entries.erase(it);
}

namespace {

// Touched with the interpreter held only.
std::unordered_set<const void*>& busy_objects() {
    // Allocated and never freed, so it is still usable during static destruction.
    static auto* objects = new std::unordered_set<const void*>;
    return *objects;
}

}  // namespace

busy_while_waiting::busy_while_waiting(const void* object) : object(object) { busy_objects().insert(object); }

busy_while_waiting::~busy_while_waiting() { busy_objects().erase(object); }

void busy_while_waiting::require_idle(const void* object) {
    if (busy_objects().contains(object))
        throw std::runtime_error("TorvoModel is busy with a run or save; call it again once that returns");
}

void require_initialized(py::handle object) {
    auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
    // Every object that __init__ or a result made is registered; a reference
    // to an object owned elsewhere has no holder of its own.
    for (const auto& held : py::detail::values_and_holders(instance))
        if (!held.instance_registered())
            throw py::type_error(std::string(Py_TYPE(object.ptr())->tp_name) +
                                 " object is not initialized: its __init__ was not called");
}

// The moved-from ref gives up its registry, so its destruction removes nothing; ref::borrowed
// registers only the ref inside the Python object, after this move.
object_ref::object_ref(object_ref&& other) noexcept : p(std::move(other.p)) { other.p.registry = nullptr; }

object_ref::~object_ref() {
    if (p.registry != nullptr) p.registry->remove(p.object, this);
}

void* object_ref::resolve() const {
    // Once the watch has expired the stored pointer dangles, so it is never returned.
    if (p.alive.expired()) throw std::runtime_error(std::string(p.python_class) + " object no longer exists");
    return const_cast<void*>(p.object);
}

py::object wrap(torvo_item* object, py::handle owner) {
    if (object == nullptr) return py::none();
    // Tried from most derived down: a torvo_node reached through a torvo_item* gives a TorvoNode;
    // an item of none of these three classes gives a TorvoItem.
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
        // The null scope keeps the class out of any module's attributes; module_local keeps it
        // apart from other modules' classes named the same.
        py::class_<key_iterator>(py::handle(), "iterator", py::module_local())
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", [](self_arg<key_iterator> self) { return self->next(self.python); });
    }
    return py::cast(key_iterator(py::reinterpret_borrow<py::object>(owner), std::move(keys), fetch));
}

py::tuple key_iterator::next(py::handle self) {
    while (position < keys.size()) {
        // The position moves before the fetch, so a fetch that raises does not retry that key on
        // the next step.
        const std::string& key = keys[position++];
        if (py::object value = fetch(owner, key, self)) return py::make_tuple(key, value);
    }
    throw py::stop_iteration();
}

property_iterator::property_iterator(py::object owner) : owner(std::move(owner)) {
    const torvo_item& item = this->owner.cast<const ref<torvo_item>&>().get();
    position = item.begin();
    generation = item.get_property_generation();
}

py::object property_iterator::start(py::handle owner) {
    if (!py::detail::get_type_info(typeid(property_iterator), false)) {
        py::class_<property_iterator>(py::handle(), "iterator", py::module_local())
            .def("__iter__", [](py::object self) { return self; })
            .def("__next__", [](self_arg<property_iterator> self) { return self->next(self.python); });
    }
    return py::cast(property_iterator(py::reinterpret_borrow<py::object>(owner)));
}

py::tuple property_iterator::next(py::handle self) {
    torvo_item& item = owner.cast<const ref<torvo_item>&>().get();
    // If the walk is at A, B, C with last "B" and C is added, find("B") locates B again and the
    // walk resumes after it. With nothing given yet it starts over, and if B itself was removed it
    // raises.
    if (item.get_property_generation() != generation) {
        generation = item.get_property_generation();
        auto again = last.empty() ? item.begin() : item.find(last);
        if (again == item.end())
            throw std::runtime_error(item.get_complete_name_spec() + ": property " + last +
                                     " was removed while its item's properties were iterated");
        position = last.empty() ? again : std::next(again);
    }
    if (position == item.end()) throw py::stop_iteration();
    const auto& [description, property] = *position++;
    last = description;
    // The item hands out its properties for change; the map only iterates const.
    item.note_handed_out();
    // The iterator is the owner, so the property keeps it alive and handing_component can reach
    // the item through it.
    return py::make_tuple(description, wrap(&const_cast<torvo_property&>(property), self));
}

const torvo_component* handing_component(py::handle owner) {
    // What Python made itself was handed out by nothing.
    if (!owner) return nullptr;
    // A property given by a property_iterator has the iterator as its owner, so the item being
    // walked stands in for it.
    if (py::isinstance<property_iterator>(owner)) owner = owner.cast<const property_iterator&>().item();
    if (!py::isinstance<ref<torvo_item>>(owner)) return nullptr;
    return dynamic_cast<const torvo_component*>(&owner.cast<const ref<torvo_item>&>().get());
}

}  // namespace torvo_py

#pragma once
// How library objects cross into Python.
//
// The model owns its items, the items their properties and the properties
// their tables; Python only points at them, and the model may destroy them
// while Python still holds a pointer (opening another case, and the editing
// that deletes or replaces items). So a Python object never holds a bare
// pointer: it holds a ref, the pointer together with a watch on the object's
// lifetime, and every bound call reaches the library object through
// ref::get(), which raises RuntimeError once the object is gone. The
// adaptor method<Self>() below turns a member function into a bound method
// that does exactly that for `self` and for every library object among the
// arguments, and turns library objects among the results into refs that keep
// the Python object they came from alive.
#include "torvo_py_text.h"  // before any other use of a std::string caster
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_component.h"
#include "torvo_item.h"
#include "torvo_node.h"
#include "torvo_property.h"
#include "torvo_sig_line.h"
#include "torvo_table.h"

namespace py = pybind11;

namespace torvo_py {

// ---- the wrapped classes

template <class T>
inline constexpr const char* python_name = nullptr;
template <>
inline constexpr const char* python_name<torvo_item> = "TorvoItem";
template <>
inline constexpr const char* python_name<torvo_component> = "TorvoComponent";
template <>
inline constexpr const char* python_name<torvo_node> = "TorvoNode";
template <>
inline constexpr const char* python_name<torvo_sig_line> = "TorvoSignalLine";
template <>
inline constexpr const char* python_name<torvo_property> = "TorvoProperty";
template <>
inline constexpr const char* python_name<torvo_table> = "TorvoTable";

template <class T>
concept wrapped = python_name<std::remove_cv_t<T>> != nullptr;

// Items are held as torvo_item pointers whatever their class, so that the
// wrapper of a derived class reads the same pointer as its base.
template <class T>
using family_root = std::conditional_t<std::is_base_of_v<torvo_item, T>, torvo_item, T>;

class object_ref;

// The live Python object of each library object of one family, so that a
// library object returned twice gives the same Python object.
class wrapper_registry {
public:
    // The Python object that stands for the object as it is now, if any.
    py::object find(const void* object, const std::weak_ptr<const void>& alive) const;
    void add(const void* object, std::weak_ptr<const void> alive, const object_ref* ref, py::handle python);
    // Called by a ref as it goes; entries of other refs stay.
    void remove(const void* object, const object_ref* ref);

private:
    struct entry {
        std::weak_ptr<const void> alive;
        const object_ref* ref = nullptr;
        PyObject* python = nullptr;  // borrowed: the ref removes the entry before its object dies
    };
    std::unordered_map<const void*, entry> entries;
};

template <class Root>
wrapper_registry& registry_of() {
    // Never destroyed: Python objects may outlive static destruction.
    static auto* registry = new wrapper_registry;
    return *registry;
}

// What a Python object of the module's item, property and table classes holds.
class object_ref {
public:
    object_ref(const object_ref&) = delete;
    object_ref& operator=(const object_ref&) = delete;
    object_ref(object_ref&& other) noexcept;
    object_ref& operator=(object_ref&&) = delete;
    ~object_ref();

    // The Python object that handed this one out (None for one Python owns).
    py::handle owner() const { return p.owner; }

protected:
    struct parts {
        const void* object = nullptr;
        std::weak_ptr<const void> alive;
        const char* python_class = nullptr;
        wrapper_registry* registry = nullptr;  // null for objects that Python owns
        std::shared_ptr<void> owned;
        py::object owner;
    };
    explicit object_ref(parts p) noexcept : p(std::move(p)) {}

    // The object, or RuntimeError "<Class> object no longer exists".
    void* resolve() const;

private:
    parts p;
};

template <class T>
class ref;

template <class T>
using ref_base = std::conditional_t<std::is_same_v<family_root<T>, T>, object_ref, ref<family_root<T>>>;

template <class T>
class ref : public ref_base<T> {
public:
    using object_type = T;

    T& get() const { return *static_cast<T*>(static_cast<family_root<T>*>(this->resolve())); }

    // A library object that Python owns from now on.
    static ref owning(std::unique_ptr<T> object) {
        auto alive = object->watch_lifetime();
        family_root<T>* root = object.get();
        std::shared_ptr<T> owned(std::move(object));
        return ref(typename object_ref::parts{root, std::move(alive), python_name<T>, nullptr,
                                              std::move(owned), py::object()});
    }

    // The Python object for a library object owned elsewhere, made as a ref
    // of exactly this class.
    static py::object borrowed(T& object, py::handle owner) {
        family_root<T>* root = &object;
        auto alive = object.watch_lifetime();
        wrapper_registry& registry = registry_of<family_root<T>>();
        if (py::object known = registry.find(root, alive)) return known;
        auto keep = py::reinterpret_borrow<py::object>(owner);
        py::object python =
            py::cast(ref(typename object_ref::parts{root, alive, python_name<T>, &registry, nullptr, std::move(keep)}));
        registry.add(root, std::move(alive), &python.template cast<const ref&>(), python);
        return python;
    }

protected:
    explicit ref(typename object_ref::parts p) noexcept : ref_base<T>(std::move(p)) {}
};

// The Python object for a library object owned elsewhere, of the class of
// the object's actual type; None for a null pointer.
py::object wrap(torvo_item* object, py::handle owner);
py::object wrap(torvo_property* object, py::handle owner);
py::object wrap(torvo_table* object, py::handle owner);

// ---- the adaptor

// An object of a module class made by __new__ alone, whose __init__ never
// ran, holds no library object: TypeError.
void require_initialized(py::handle object);

// `self` of a bound method with the Python object it came in, whose lifetime
// the references that the method returns extend.
template <class T>
struct self_arg {
    T* object = nullptr;
    py::handle python;

    T* operator->() const { return object; }
};

// A library object that a bound member returns, still to be wrapped.
template <class T>
struct returned {
    T* object = nullptr;
    py::handle owner;
};

template <class T>
struct is_ref : std::false_type {};
template <class T>
struct is_ref<ref<T>> : std::true_type {};

// A model whose run or save lets go of the interpreter while it waits (for
// the program, or for another process's hold on the case) is busy until the
// wait ends. A call on it meanwhile, from another thread or from a signal
// handler, would change the case under the program: it is refused.
class busy_while_waiting {
public:
    explicit busy_while_waiting(const void* object);
    busy_while_waiting(const busy_while_waiting&) = delete;
    busy_while_waiting& operator=(const busy_while_waiting&) = delete;
    ~busy_while_waiting();

    // RuntimeError when the object is busy.
    static void require_idle(const void* object);

private:
    const void* object;
};

// The library object behind `self`: through the ref's check for the wrapped
// classes; classes that Python always owns (the model) are `self` itself.
template <class Self>
auto& target(const self_arg<Self>& self) {
    if constexpr (is_ref<Self>::value) {
        return self->get();
    } else {
        busy_while_waiting::require_idle(self.object);
        return *self.object;
    }
}

// How an argument of a member arrives from Python: library objects as their
// refs, checked when they are used; everything else as it is.
template <class A>
struct arg_traits {
    static_assert(!wrapped<std::remove_cvref_t<A>>, "library objects are passed by reference or pointer");
    using python = A;
    static python&& pass(python&& value) { return static_cast<python&&>(value); }
};
template <class T>
    requires wrapped<T>
struct arg_traits<T&> {
    using python = self_arg<ref<std::remove_cv_t<T>>>;
    static T& pass(python value) { return value->get(); }
};
template <class T>
    requires wrapped<T>
struct arg_traits<T*> {
    using python = self_arg<ref<std::remove_cv_t<T>>>;
    static T* pass(python value) { return &value->get(); }
};

// How a result of a member goes to Python: library objects as references
// that keep `self` alive, everything else as a copy.
template <class R>
struct result_traits {
    using python = std::remove_cvref_t<R>;
    static python convert(R&& value, py::handle) { return std::forward<R>(value); }
};
template <>
struct result_traits<void> {
    using python = void;
};
template <class T>
    requires wrapped<T>
struct result_traits<T&> {
    using python = returned<T>;
    static python convert(T& value, py::handle owner) { return {&value, owner}; }
};
template <class T>
    requires wrapped<T>
struct result_traits<T*> {
    using python = returned<T>;
    static python convert(T* value, py::handle owner) { return {value, owner}; }
};
template <class T>
    requires wrapped<T>
struct result_traits<std::vector<T*>> {
    using python = std::vector<returned<T>>;
    static python convert(std::vector<T*>&& values, py::handle owner) {
        python out;
        out.reserve(values.size());
        for (T* value : values) out.push_back({value, owner});
        return out;
    }
};

template <class... T>
struct signature {};

template <class Self, class F, class R, class... A>
auto make_method(F call, signature<R, A...>) {
    return [call](self_arg<Self> self, typename arg_traits<A>::python... args) ->
           typename result_traits<R>::python {
               auto& object = target(self);
               if constexpr (std::is_void_v<R>)
                   call(object, arg_traits<A>::pass(static_cast<typename arg_traits<A>::python&&>(args))...);
               else
                   return result_traits<R>::convert(
                       call(object, arg_traits<A>::pass(static_cast<typename arg_traits<A>::python&&>(args))...),
                       self.python);
           };
}

// A bound method of the class whose ref (or, for the model, whose object) is
// Self, calling a member of it or of one of its bases.
template <class Self, class C, class R, class... A>
auto method(R (C::*member)(A...)) {
    return make_method<Self>(std::mem_fn(member), signature<R, A...>{});
}
template <class Self, class C, class R, class... A>
auto method(R (C::*member)(A...) const) {
    return make_method<Self>(std::mem_fn(member), signature<R, A...>{});
}
// A function written for the module, taking the library object first.
template <class Self, class C, class R, class... A>
auto method(R (*function)(C&, A...)) {
    return make_method<Self>(function, signature<R, A...>{});
}

// Registers a bound method on a class; extras as for pybind11's def.
template <class Class, class Member, class... Extra>
Class& bind_member(Class& cls, const char* name, Member member, const Extra&... extra) {
    cls.def(name, method<typename Class::type>(member), extra...);
    return cls;
}

// The component whose property was handed out through `owner` (the item
// itself or a walk over its properties); null for anything else.
const torvo_component* handing_component(py::handle owner);

// ---- iteration

// An iterator over a keyed collection of a library object: the keys are
// taken when the iteration starts, and each step looks its key up again, so
// that a collection that changes meanwhile is never read through a stale
// position. Keys gone meanwhile are skipped; an owner that is gone raises.
class key_iterator {
public:
    // The value under the key, wrapped so that it keeps `iterator` alive; a
    // null object when the key is gone.
    using fetch_fn = py::object (*)(py::handle owner, const std::string& key, py::handle iterator);

    key_iterator(py::object owner, std::vector<std::string> keys, fetch_fn fetch)
        : owner(std::move(owner)), keys(std::move(keys)), fetch(fetch) {}

    // An iterator object that keeps `owner` alive.
    static py::object start(py::handle owner, std::vector<std::string> keys, fetch_fn fetch);

private:
    py::tuple next(py::handle self);

    py::object owner;
    std::vector<std::string> keys;
    std::size_t position = 0;
    fetch_fn fetch;
};

// Walks an item's properties as (description, property) in the map's own
// order, without a list of them. Every step reaches the item through its ref,
// so a loop that deletes or replaces the item raises; when the item's set of
// properties changed since the last step, the walk goes on after the last
// property it gave, found again by its description.
class property_iterator {
public:
    static py::object start(py::handle owner);
    // The item walked.
    const py::object& item() const { return owner; }

private:
    explicit property_iterator(py::object owner);
    py::tuple next(py::handle self);

    py::object owner;
    torvo_linked_property_map::const_iterator position;
    std::uint64_t generation = 0;
    std::string last;
};

}  // namespace torvo_py

namespace pybind11::detail {

template <class T>
struct type_caster<torvo_py::self_arg<T>> {
    using value_conv = make_caster<T>;
    static constexpr auto name = value_conv::name;

    bool load(handle src, bool convert) {
        // Before the load, which would hand over such an object's memory as it is.
        if (isinstance<T>(src)) torvo_py::require_initialized(src);
        value_conv inner;
        // None is refused here: it stands for no object.
        if (!inner.load(src, convert) || inner.value == nullptr) return false;
        value = {static_cast<T*>(inner.value), src};
        return true;
    }
    template <class U>
    using cast_op_type = torvo_py::self_arg<T>;
    operator torvo_py::self_arg<T>() { return value; }

    torvo_py::self_arg<T> value;
};

template <class T>
struct type_caster<torvo_py::returned<T>> {
    static constexpr auto name = make_caster<torvo_py::ref<T>>::name;

    static handle cast(const torvo_py::returned<T>& value, return_value_policy, handle) {
        return torvo_py::wrap(value.object, value.owner).release();
    }
    // Results only: Python never hands these in.
    bool load(handle, bool) { return false; }
};

}  // namespace pybind11::detail

#pragma once
#include <memory>
#include <utility>

// An object owned through one pointer, made when first needed, that copies
// with its owner. An assignment over an existing object assigns in place,
// even from an owner without one, so that watchers of that object stay valid
// as they do for its owner.
template <typename T>
struct torvo_owned {
    std::unique_ptr<T> p;
    torvo_owned() = default;
    torvo_owned(const torvo_owned& other) : p(other.p ? std::make_unique<T>(*other.p) : nullptr) {}
    torvo_owned(torvo_owned&&) noexcept = default;
    torvo_owned& operator=(const torvo_owned& other) {
        if (this == &other) return *this;
        if (p)
            *p = other.p ? *other.p : T{};
        else if (other.p)
            p = std::make_unique<T>(*other.p);
        return *this;
    }
    torvo_owned& operator=(torvo_owned&&) noexcept = default;
    ~torvo_owned() = default;

    // The object, made empty when there is none yet.
    T& own() {
        if (!p) p = std::make_unique<T>();
        return *p;
    }
};

// An optional object kept behind one pointer: copies and assignments take
// the other side's object or its absence, as an optional does.
template <typename T>
struct torvo_boxed {
    std::unique_ptr<T> p;
    torvo_boxed() = default;
    torvo_boxed(const torvo_boxed& other) : p(other.p ? std::make_unique<T>(*other.p) : nullptr) {}
    torvo_boxed(torvo_boxed&&) noexcept = default;
    torvo_boxed& operator=(const torvo_boxed& other) {
        if (this != &other) p = other.p ? std::make_unique<T>(*other.p) : nullptr;
        return *this;
    }
    torvo_boxed& operator=(torvo_boxed&&) noexcept = default;
    ~torvo_boxed() = default;

    explicit operator bool() const { return p != nullptr; }
    T& operator*() const { return *p; }
    template <typename... Args>
    T& emplace(Args&&... args) {
        p = std::make_unique<T>(std::forward<Args>(args)...);
        return *p;
    }
};

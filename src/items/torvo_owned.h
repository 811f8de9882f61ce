#pragma once
#include <memory>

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

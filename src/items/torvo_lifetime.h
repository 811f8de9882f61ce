#pragma once
#include <memory>

// Lets an observer that keeps a plain pointer to an object (the Python
// module's wrappers) learn that the object was destroyed, before it touches
// the memory. The token is made on the first watch, so objects nobody watches
// pay for an empty pointer only.
//
// A copy or a move is a new object: it starts without a token, and the source
// keeps its own. An assignment only changes the content of an object that
// lives on at its address (a case read again assigns fresh values over its
// items), so both sides keep their tokens.
class torvo_lifetime {
public:
    torvo_lifetime() noexcept = default;
    torvo_lifetime(const torvo_lifetime&) noexcept {}
    torvo_lifetime(torvo_lifetime&&) noexcept {}
    torvo_lifetime& operator=(const torvo_lifetime&) noexcept { return *this; }
    torvo_lifetime& operator=(torvo_lifetime&&) noexcept { return *this; }
    ~torvo_lifetime() = default;

    // Expires when the object is destroyed.
    std::weak_ptr<const void> watch() const {
        if (!token) token = std::make_unique<std::shared_ptr<const void>>(std::make_shared<const char>('\0'));
        return *token;
    }

private:
    // Held through one pointer: every property carries this, and most are never watched.
    mutable std::unique_ptr<std::shared_ptr<const void>> token;
};

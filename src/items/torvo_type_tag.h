#pragma once
#include <cstdint>
#include <string_view>

// Type tags are the 64-bit FNV-1a hash of a class's object name. Coded here
// because the standard library's string hash differs between platforms and
// the tags must be the same everywhere.
constexpr std::uint64_t torvo_type_tag(std::string_view object_name) noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : object_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

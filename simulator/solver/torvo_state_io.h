#pragma once
// Raw values of the state file that a continued transient run reads back.
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

template <typename T>
void put_raw(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
bool get_raw(std::istream& in, T& value) {
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    return static_cast<bool>(in);
}

inline void put_text(std::ostream& out, const std::string& text) {
    put_raw(out, static_cast<std::uint64_t>(text.size()));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A text of at most `limit` characters, so that a damaged file cannot ask
// for an absurd allocation.
inline bool get_text(std::istream& in, std::string& text, std::uint64_t limit = 4096) {
    std::uint64_t size = 0;
    if (!get_raw(in, size) || size > limit) return false;
    text.assign(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
}

// The 64-bit FNV-1a sum of a state's bytes, which the file ends with: a
// state damaged since it was written is not continued from.
inline std::uint64_t state_checksum(std::string_view bytes) {
    std::uint64_t sum = 14695981039346656037ull;
    for (const char c : bytes) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ull;
    }
    return sum;
}

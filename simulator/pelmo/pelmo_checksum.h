// The checksum HDF5 keeps at the end of its metadata blocks (object header
// chunks among them), for code that edits such a block in a file image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pelmo_lib {

// The checksum of HDF5's metadata: Bob Jenkins' lookup3 (hashlittle) over
// bytes, with initial value 0.
inline uint32_t metadata_checksum(const unsigned char* k, size_t length) {
    auto rot = [](uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
    uint32_t a, b, c;
    a = b = c = 0xdeadbeefu + static_cast<uint32_t>(length);
    auto word = [&](size_t at, size_t count) {
        uint32_t w = 0;
        for (size_t i = 0; i < count; ++i) w += static_cast<uint32_t>(k[at + i]) << (8 * i);
        return w;
    };
    while (length > 12) {
        a += word(0, 4);
        b += word(4, 4);
        c += word(8, 4);
        a -= c; a ^= rot(c, 4);  c += b;
        b -= a; b ^= rot(a, 6);  a += c;
        c -= b; c ^= rot(b, 8);  b += a;
        a -= c; a ^= rot(c, 16); c += b;
        b -= a; b ^= rot(a, 19); a += c;
        c -= b; c ^= rot(b, 4);  b += a;
        length -= 12;
        k += 12;
    }
    if (length == 0) return c;
    a += word(0, std::min<size_t>(length, 4));
    if (length > 4) b += word(4, std::min<size_t>(length - 4, 4));
    if (length > 8) c += word(8, length - 8);
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    return c;
}

}  // namespace pelmo_lib

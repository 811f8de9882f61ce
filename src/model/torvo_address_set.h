#pragma once
// The addresses of the items a model holds. Whether an object is one of the
// model's own is asked by nearly every edit; answered from the item maps it
// walks a chain of nodes as large as the items, one cache miss each, while
// this open-addressed table of addresses usually needs one.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class torvo_address_set {
public:
    bool contains(const void* address) const {
        if (slots.empty() || address == nullptr) return false;
        for (std::size_t i = home(address);; i = next(i)) {
            if (slots[i] == address) return true;
            if (slots[i] == nullptr) return false;
        }
    }

    void insert(const void* address) {
        if (address == nullptr) return;
        // At most half full, so that probes stay short.
        if (2 * (used + 1) > slots.size()) grow();
        std::size_t i = home(address);
        for (; slots[i] != nullptr; i = next(i))
            if (slots[i] == address) return;
        slots[i] = address;
        ++used;
    }

    void erase(const void* address) {
        if (slots.empty() || address == nullptr) return;
        std::size_t i = home(address);
        for (; slots[i] != address; i = next(i))
            if (slots[i] == nullptr) return;
        // Later entries of the run move back into the hole, so that no probe
        // stops early at it.
        for (std::size_t j = next(i);; j = next(j)) {
            if (slots[j] == nullptr) break;
            const std::size_t want = home(slots[j]);
            const bool stays = i <= j ? (i < want && want <= j) : (i < want || want <= j);
            if (stays) continue;
            slots[i] = slots[j];
            i = j;
        }
        slots[i] = nullptr;
        --used;
    }

    void clear() {
        slots.clear();
        used = 0;
    }

    std::size_t size() const { return used; }

private:
    std::size_t home(const void* address) const {
        auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x) & (slots.size() - 1);
    }

    std::size_t next(std::size_t i) const { return (i + 1) & (slots.size() - 1); }

    void grow() {
        std::vector<const void*> old(slots.empty() ? 64 : 2 * slots.size(), nullptr);
        std::swap(old, slots);
        used = 0;
        for (const void* address : old)
            if (address != nullptr) insert(address);
    }

    std::vector<const void*> slots;  // nullptr marks a free slot; a power of two long
    std::size_t used = 0;
};

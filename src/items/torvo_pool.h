#pragma once
// Storage for what a case holds once per item (the items themselves and their
// property blocks). A large case holds hundreds of megabytes of these, and
// taking that memory a page at a time from the system is most of what opening
// it costs. The pool hands out blocks of like size from chunks cut from
// regions of one huge page each, asks the system to back the regions with
// huge pages, gives a chunk back to its region once nothing in it is in use
// (keeping one per size to reuse), and a region back to the system once no
// chunk of it is (keeping one).
// Under AddressSanitizer every block comes from operator new, so that the
// sanitizer still sees each one.
#include <cstddef>
#include <new>

#include "torvo_export.h"

namespace torvo_pool {

// Blocks larger than this come from operator new.
inline constexpr std::size_t largest_block = 16384;

TORVO_API void* allocate(std::size_t bytes);
// `bytes` must be what the block was allocated with.
TORVO_API void deallocate(void* block, std::size_t bytes) noexcept;

}  // namespace torvo_pool

template <typename T>
struct torvo_pool_allocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "pool blocks have the alignment of operator new");
    using value_type = T;

    torvo_pool_allocator() noexcept = default;
    template <typename U>
    torvo_pool_allocator(const torvo_pool_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(torvo_pool::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { torvo_pool::deallocate(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const torvo_pool_allocator<U>&) const noexcept {
        return true;
    }
};

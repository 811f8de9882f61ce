#pragma once
// C++ heap accounting for a benchmark program: every operator new of the
// process, the case library's included, passes here. Include it in one
// source of the program only.
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The counting operator new and delete pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> heap_live{0};
std::atomic<std::size_t> heap_peak{0};

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = heap_live += malloc_usable_size(p);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

// Not inlined into operator delete: GCC would then see free() meet a pointer
// from operator new and warn (-Wmismatched-new-delete), though this
// operator new allocates with malloc.
[[gnu::noinline]] void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    heap_live -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n == 0 ? 1 : n)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }

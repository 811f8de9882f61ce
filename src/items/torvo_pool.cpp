#include "torvo_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define TORVO_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVO_POOL_BYPASS 1
#endif
#endif

namespace {

// Memory is mapped in regions of one huge page each, aligned to their size,
// and a region is cut into chunks that each hold blocks of one size. A size
// of which a case holds a few blocks takes a chunk, not a huge page of its
// own: with a huge page per size, a case touched megabytes it never used.
constexpr std::size_t region_bytes = std::size_t{2} << 20;
// Aligned to its size, so that a block finds its chunk from its address.
constexpr std::size_t chunk_bytes = std::size_t{128} << 10;
constexpr std::size_t chunks_per_region = region_bytes / chunk_bytes;
// Blocks are rounded up to a multiple of this.
constexpr std::size_t granule = 16;
// Every chunk starts with room for the header of its region (used in the
// region's first chunk only) and its own.
constexpr std::size_t region_header_bytes = 64;
constexpr std::size_t header_bytes = 128;
constexpr std::size_t size_classes = torvo_pool::largest_block / granule + 1;
static_assert(chunk_bytes - header_bytes >= 4 * torvo_pool::largest_block);

struct free_block {
    free_block* next;
};

struct region;

// A chunk holds blocks of one size.
struct chunk {
    std::size_t block_bytes;
    std::size_t live;         // blocks handed out and not given back
    std::size_t bump;         // offset of the first block never handed out
    free_block* free;         // blocks given back
    chunk* previous_open;     // the chunks of this size with room
    chunk* next_open;
    bool open;
};
static_assert(sizeof(chunk) <= header_bytes - region_header_bytes);

struct free_chunk {
    free_chunk* next;
};

// Lives at the start of its first chunk.
struct region {
    std::size_t in_use;      // chunks holding blocks of some size
    std::size_t cut;         // chunks cut from it so far
    free_chunk* free;        // chunks given back, linked through their headers
    region* previous_spare;  // the regions with a chunk to spare
    region* next_spare;
    bool spare;
};
static_assert(sizeof(region) <= region_header_bytes);

std::mutex lock;
chunk* open_chunks[size_classes];
region* spare_regions;

chunk* header_of(void* chunk_start) {
    return reinterpret_cast<chunk*>(static_cast<char*>(chunk_start) + region_header_bytes);
}

void* start_of(chunk* c) { return reinterpret_cast<char*>(c) - region_header_bytes; }

region* region_of(const void* address) {
    return reinterpret_cast<region*>(reinterpret_cast<std::uintptr_t>(address) & ~(region_bytes - 1));
}

bool full(const chunk* c) { return c->free == nullptr && c->bump + c->block_bytes > chunk_bytes; }

void link_open(chunk* c, std::size_t size_class) {
    c->previous_open = nullptr;
    c->next_open = open_chunks[size_class];
    if (c->next_open != nullptr) c->next_open->previous_open = c;
    open_chunks[size_class] = c;
    c->open = true;
}

void unlink_open(chunk* c, std::size_t size_class) {
    if (c->previous_open != nullptr)
        c->previous_open->next_open = c->next_open;
    else
        open_chunks[size_class] = c->next_open;
    if (c->next_open != nullptr) c->next_open->previous_open = c->previous_open;
    c->open = false;
}

void link_spare(region* r) {
    r->previous_spare = nullptr;
    r->next_spare = spare_regions;
    if (r->next_spare != nullptr) r->next_spare->previous_spare = r;
    spare_regions = r;
    r->spare = true;
}

void unlink_spare(region* r) {
    if (r->previous_spare != nullptr)
        r->previous_spare->next_spare = r->next_spare;
    else
        spare_regions = r->next_spare;
    if (r->next_spare != nullptr) r->next_spare->previous_spare = r->previous_spare;
    r->spare = false;
}

// Maps twice the region size and keeps the aligned region inside it.
region* map_region() {
    void* mapped = mmap(nullptr, 2 * region_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + region_bytes - 1) & ~(region_bytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + 2 * region_bytes; end > aligned + region_bytes)
        munmap(reinterpret_cast<void*>(aligned + region_bytes), end - aligned - region_bytes);
    // A hint: without huge pages the region is ordinary memory.
    madvise(reinterpret_cast<void*>(aligned), region_bytes, MADV_HUGEPAGE);
    auto* r = reinterpret_cast<region*>(aligned);
    *r = region{0, 0, nullptr, nullptr, nullptr, false};
    return r;
}

chunk* take_chunk(std::size_t block_bytes) {
    region* r = spare_regions;
    if (r == nullptr) {
        r = map_region();
        link_spare(r);
    }
    void* start;
    if (r->free != nullptr) {
        start = start_of(reinterpret_cast<chunk*>(r->free));
        r->free = r->free->next;
    } else {
        start = reinterpret_cast<char*>(r) + r->cut * chunk_bytes;
        ++r->cut;
    }
    ++r->in_use;
    if (r->free == nullptr && r->cut == chunks_per_region) unlink_spare(r);
    chunk* c = header_of(start);
    *c = chunk{block_bytes, 0, header_bytes, nullptr, nullptr, nullptr, false};
    return c;
}

// An emptied region goes back unless it is the last one with room.
void give_back(chunk* c) {
    region* r = region_of(c);
    auto* given = reinterpret_cast<free_chunk*>(c);
    given->next = r->free;
    r->free = given;
    --r->in_use;
    if (!r->spare) link_spare(r);
    if (r->in_use == 0 && (spare_regions != r || r->next_spare != nullptr)) {
        unlink_spare(r);
        munmap(r, region_bytes);
    }
}

chunk* chunk_of(void* block) {
    return header_of(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(block) & ~(chunk_bytes - 1)));
}

#ifdef TORVO_POOL_BYPASS
constexpr bool pooled(std::size_t) { return false; }
#else
constexpr bool pooled(std::size_t bytes) { return bytes <= torvo_pool::largest_block; }
#endif

std::size_t size_class_of(std::size_t bytes) { return bytes == 0 ? 1 : (bytes + granule - 1) / granule; }

}  // namespace

void* torvo_pool::allocate(std::size_t bytes) {
    if (!pooled(bytes)) return ::operator new(bytes);
    const std::size_t size_class = size_class_of(bytes);
    const std::lock_guard<std::mutex> held(lock);
    chunk* c = open_chunks[size_class];
    if (c == nullptr) {
        c = take_chunk(size_class * granule);
        link_open(c, size_class);
    }
    void* block;
    if (c->free != nullptr) {
        block = c->free;
        c->free = c->free->next;
    } else {
        block = static_cast<char*>(start_of(c)) + c->bump;
        c->bump += c->block_bytes;
    }
    ++c->live;
    if (full(c)) unlink_open(c, size_class);
    return block;
}

void torvo_pool::deallocate(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (!pooled(bytes)) {
        ::operator delete(block);
        return;
    }
    const std::size_t size_class = size_class_of(bytes);
    const std::lock_guard<std::mutex> held(lock);
    chunk* c = chunk_of(block);
    auto* given = static_cast<free_block*>(block);
    given->next = c->free;
    c->free = given;
    --c->live;
    if (!c->open) link_open(c, size_class);
    // An empty chunk goes back to its region unless it is the last of its
    // size with room.
    if (c->live == 0 && (open_chunks[size_class] != c || c->next_open != nullptr)) {
        unlink_open(c, size_class);
        give_back(c);
    }
}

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

// One chunk is one huge page, aligned to its size, so that a block finds its
// chunk from its address.
constexpr std::size_t chunk_bytes = std::size_t{2} << 20;
// Blocks are rounded up to a multiple of this.
constexpr std::size_t granule = 16;
// The chunk's header comes first.
constexpr std::size_t header_bytes = 64;
constexpr std::size_t size_classes = torvo_pool::largest_block / granule + 1;

struct free_block {
    free_block* next;
};

// Lives at the start of its chunk. A chunk holds blocks of one size.
struct chunk {
    std::size_t block_bytes;
    std::size_t live;         // blocks handed out and not given back
    std::size_t bump;         // offset of the first block never handed out
    free_block* free;         // blocks given back
    chunk* previous_open;     // the chunks of this size with room
    chunk* next_open;
    bool open;
};
static_assert(sizeof(chunk) <= header_bytes);

std::mutex lock;
chunk* open_chunks[size_classes];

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

// Maps twice the chunk size and keeps the aligned chunk inside it.
chunk* map_chunk(std::size_t block_bytes) {
    void* mapped = mmap(nullptr, 2 * chunk_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + chunk_bytes - 1) & ~(chunk_bytes - 1);
    if (aligned > start) munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + 2 * chunk_bytes; end > aligned + chunk_bytes)
        munmap(reinterpret_cast<void*>(aligned + chunk_bytes), end - aligned - chunk_bytes);
    // A hint: without huge pages the chunk is ordinary memory.
    madvise(reinterpret_cast<void*>(aligned), chunk_bytes, MADV_HUGEPAGE);
    auto* c = reinterpret_cast<chunk*>(aligned);
    *c = chunk{block_bytes, 0, header_bytes, nullptr, nullptr, nullptr, false};
    return c;
}

chunk* chunk_of(void* block) {
    return reinterpret_cast<chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(chunk_bytes - 1));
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
        c = map_chunk(size_class * granule);
        link_open(c, size_class);
    }
    void* block;
    if (c->free != nullptr) {
        block = c->free;
        c->free = c->free->next;
    } else {
        block = reinterpret_cast<char*>(c) + c->bump;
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
    // An empty chunk goes back unless it is the last of its size with room.
    if (c->live == 0 && (open_chunks[size_class] != c || c->next_open != nullptr)) {
        unlink_open(c, size_class);
        munmap(c, chunk_bytes);
    }
}

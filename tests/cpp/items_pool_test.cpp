// The item pool: blocks never overlap, come back for reuse, survive
// concurrent use, and an emptied chunk goes back to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "torvo_pool.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif
#else
constexpr bool pooled = true;
#endif

struct block {
    unsigned char* p;
    std::size_t bytes;
    unsigned char mark;
};

block make(std::size_t bytes, unsigned char mark) {
    auto* p = static_cast<unsigned char*>(torvo_pool::allocate(bytes));
    std::memset(p, mark, bytes);
    return {p, bytes, mark};
}

bool intact(const block& b) {
    return std::all_of(b.p, b.p + b.bytes, [&](unsigned char c) { return c == b.mark; });
}

void release(const block& b) { torvo_pool::deallocate(b.p, b.bytes); }

}  // namespace

TEST(ItemPool, BlocksOfEverySizeStayApartAcrossChunksAndAreReused) {
    // Sizes around the rounding steps, an item's size, and past the largest pooled block.
    const std::size_t sizes[] = {1, 15, 16, 17, 400, 1160, 2560, torvo_pool::largest_block,
                                 torvo_pool::largest_block + 1};
    std::vector<block> blocks;
    unsigned char mark = 1;
    for (std::size_t bytes : sizes)
        for (int i = 0; i < 2000; ++i, mark = static_cast<unsigned char>(mark % 250 + 1))
            blocks.push_back(make(bytes, mark));
    for (const block& b : blocks) {
        ASSERT_TRUE(intact(b)) << b.bytes;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.p) % alignof(std::max_align_t), 0u) << b.bytes;
    }

    // Every other block goes back; new blocks take their places without touching the others.
    std::vector<block> kept, again;
    for (std::size_t i = 0; i < blocks.size(); ++i) (i % 2 == 0 ? kept : again).push_back(blocks[i]);
    for (const block& b : again) release(b);
    std::set<unsigned char*> freed;
    for (const block& b : again) freed.insert(b.p);
    std::size_t reused = 0;
    for (block& b : again) {
        b = make(b.bytes, static_cast<unsigned char>(255 - b.mark % 4));
        reused += freed.count(b.p);
    }
    for (const block& b : kept) ASSERT_TRUE(intact(b)) << b.bytes;
    for (const block& b : again) ASSERT_TRUE(intact(b)) << b.bytes;
    if (pooled) {
        EXPECT_GT(reused, again.size() / 2);
    }
    for (const block& b : kept) release(b);
    for (const block& b : again) release(b);
}

TEST(ItemPool, ThreadsShareThePool) {
    auto work = [](unsigned char mark, bool* ok) {
        std::vector<block> blocks;
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < 500; ++i) blocks.push_back(make(64 + 16 * (i % 8), mark));
            for (std::size_t i = 0; i < blocks.size(); i += 2) {
                *ok = *ok && intact(blocks[i]);
                release(blocks[i]);
            }
            std::vector<block> left;
            for (std::size_t i = 1; i < blocks.size(); i += 2) left.push_back(blocks[i]);
            blocks = std::move(left);
        }
        for (const block& b : blocks) {
            *ok = *ok && intact(b);
            release(b);
        }
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, static_cast<unsigned char>(t + 1), &ok[t]);
    for (std::thread& t : threads) t.join();
    for (bool each : ok) EXPECT_TRUE(each);
}

TEST(ItemPool, AnEmptiedChunkGoesBackButOneIsKeptForItsSize) {
    if (!pooled) GTEST_SKIP() << "blocks come from operator new under AddressSanitizer";
    constexpr std::size_t chunk = std::size_t{2} << 20;
    // A size no other test uses, over several chunks.
    constexpr std::size_t bytes = 12336;
    std::vector<void*> blocks;
    for (int i = 0; i < 600; ++i) blocks.push_back(torvo_pool::allocate(bytes));
    std::set<std::uintptr_t> chunks;
    for (void* p : blocks) chunks.insert(reinterpret_cast<std::uintptr_t>(p) & ~(chunk - 1));
    ASSERT_GE(chunks.size(), 3u);
    for (void* p : blocks) torvo_pool::deallocate(p, bytes);

    unsigned char page = 0;
    std::size_t mapped = 0;
    for (std::uintptr_t c : chunks) {
        errno = 0;
        if (mincore(reinterpret_cast<void*>(c), 4096, &page) == 0)
            ++mapped;
        else
            EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_EQ(mapped, 1u);
}

// The item pool: blocks never overlap, come back for reuse, survive
// concurrent use, sizes of few blocks share a huge page, and an emptied
// region goes back to the system.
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

// The regions the blocks lie in whose every chunk holds some of them.
std::set<std::uintptr_t> regions_wholly_of(const std::vector<void*>& blocks) {
    constexpr std::size_t region = std::size_t{2} << 20, chunk = std::size_t{128} << 10;
    std::set<std::uintptr_t> chunks;
    for (void* p : blocks) chunks.insert(reinterpret_cast<std::uintptr_t>(p) & ~(chunk - 1));
    std::set<std::uintptr_t> whole;
    for (std::uintptr_t c : chunks) {
        const std::uintptr_t r = c & ~(region - 1);
        bool all = true;
        for (std::uintptr_t at = r; at < r + region && all; at += chunk) all = chunks.count(at) != 0;
        if (all) whole.insert(r);
    }
    return whole;
}

TEST(ItemPool, AnEmptiedRegionGoesBackButOneIsKept) {
    if (!pooled) GTEST_SKIP() << "blocks come from operator new under AddressSanitizer";
    // A size no other test uses, over many regions.
    constexpr std::size_t bytes = 12336;
    std::vector<void*> blocks;
    for (int i = 0; i < 2000; ++i) blocks.push_back(torvo_pool::allocate(bytes));
    const std::set<std::uintptr_t> regions = regions_wholly_of(blocks);
    ASSERT_GE(regions.size(), 3u);
    for (void* p : blocks) torvo_pool::deallocate(p, bytes);

    unsigned char page = 0;
    std::size_t mapped = 0;
    for (std::uintptr_t r : regions) {
        errno = 0;
        if (mincore(reinterpret_cast<void*>(r), 4096, &page) == 0)
            ++mapped;
        else
            EXPECT_EQ(errno, ENOMEM);
    }
    EXPECT_LE(mapped, 1u);
}

TEST(ItemPool, SizesOfFewBlocksShareARegion) {
    if (!pooled) GTEST_SKIP() << "blocks come from operator new under AddressSanitizer";
    // Sizes no other test uses, a block of each: a huge page apiece would
    // touch megabytes for a few kilobytes.
    const std::size_t sizes[] = {4000, 5008, 6000, 7008, 8000, 9008};
    std::vector<block> blocks;
    std::set<std::uintptr_t> regions;
    for (std::size_t bytes : sizes) {
        blocks.push_back(make(bytes, static_cast<unsigned char>(bytes % 251)));
        regions.insert(reinterpret_cast<std::uintptr_t>(blocks.back().p) & ~((std::size_t{2} << 20) - 1));
    }
    // At most a region boundary between them.
    EXPECT_LE(regions.size(), 2u);
    for (const block& b : blocks) {
        EXPECT_TRUE(intact(b)) << b.bytes;
        release(b);
    }
}

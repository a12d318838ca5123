/*
 * Takes elements straight from bucket pools and checks their addresses, counts and fill bytes
 * against the block layout, in which one slot of each block is not handed out. Elements go back
 * through the pool's own Free or through MemoryManager::Free, which finds the pool in the
 * ownership table. The tests read the counts after each step, so the order of calls within a test
 * matters.
 */
#include "zarnith/foundation/bucket.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "zarnith/foundation/memory_manager.h"

namespace {

void* volatile g_forgottenBlock;

// Pools live for the whole process, as the real ones do: one static pool per test.
template <typename Pool, int Test>
Pool& NewPool() {
    // Test is unused in the body; it gives each instantiation its own static, so pools of equal
    // shape would still be separate.
    static Pool pool;
    return pool;
}

TEST(SBucket, FreshBlockServesEveryElementHighestAddressFirst) {
    auto& pool = NewPool<CBucket<8, 131072, 1>, 1>();  // the shape of the 8-byte class
    const int perBlock = 131072 / 8 - 1;
    auto* first = static_cast<unsigned char*>(pool.Alloc(false));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(perBlock - 1, pool.FreeCount());
    unsigned char* previous = first;
    for (int i = 1; i < perBlock; ++i) {
        auto* e = static_cast<unsigned char*>(pool.Alloc(false));
        ASSERT_EQ(previous - 8, e) << "element " << i;
        previous = e;
    }
    EXPECT_EQ(perBlock, pool.InUseCount());
    EXPECT_EQ(0, pool.FreeCount());

    auto* next = static_cast<unsigned char*>(pool.Alloc(false));
    ASSERT_NE(nullptr, next);
    EXPECT_TRUE(next < previous || next > first) << "the next element comes from a new block";
    EXPECT_EQ(perBlock - 1, pool.FreeCount());

    // The ownership table routes MemoryManager::Free back to this pool.
    MemoryManager::Free(first);
    EXPECT_EQ(perBlock, pool.FreeCount());
    // The element is still in use, yet IsAllocated does not report one taken straight from a pool.
    EXPECT_FALSE(MemoryManager::IsAllocated(next));
    // The element freed last comes out first, ahead of the 16382 others that are free.
    EXPECT_EQ(first, pool.Alloc(false));
    EXPECT_EQ(perBlock - 1, pool.Validate());
}

TEST(SBucket, ElementsAlignToTheirSizeAndZeroFill) {
    auto& pool = NewPool<CBucket<64, 4096, 0>, 2>();
    auto* e = static_cast<unsigned char*>(pool.Alloc(true));
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(e) % 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, e[i]);
    auto* f = static_cast<unsigned char*>(pool.Alloc(false));
    EXPECT_EQ(0x78, f[8]) << "untouched element bytes keep the block filler";
    EXPECT_EQ(64u, pool.ElementSize());
    EXPECT_EQ(4096 / 64 - 1 - 2, pool.FreeCount());
    EXPECT_EQ(pool.FreeCount() * 64, pool.FreeBytes());
}

TEST(SBucket, PoolOutsideTheTableRefusesForeignElements) {
    auto& pool = NewPool<CBucket<32, 1024, 0>, 3>();
    void* mine = pool.Alloc(false);
    // Same size as this pool's elements, so only the address can give it away.
    void* foreign = MemoryManager::Alloc(32, __FILE__, __LINE__, true);
    const int freeBefore = pool.FreeCount();
    EXPECT_FALSE(pool.Free(foreign));
    EXPECT_EQ(freeBefore, pool.FreeCount());
    EXPECT_TRUE(pool.Owns(mine));
    EXPECT_FALSE(pool.Owns(foreign));
    EXPECT_TRUE(pool.Free(mine));
    EXPECT_EQ(freeBefore + 1, pool.FreeCount());
    EXPECT_EQ(pool.FreeCount(), pool.Validate());
    MemoryManager::Free(foreign);

    g_forgottenBlock = mine;  // Reset forgets the block without releasing it
    EXPECT_EQ(0, pool.Reset());
    EXPECT_EQ(0, pool.FreeCount());
    EXPECT_EQ(0, pool.InUseCount());
    EXPECT_EQ(0, pool.Validate());
    EXPECT_NE(nullptr, pool.Alloc(false)) << "a reset pool makes a new block";
}

TEST(SBucket, ValidateStopsOnACorruptFreeList) {
    auto& pool = NewPool<CBucket<16, 1024, 1>, 4>();
    pool.Alloc(false);
    // Aligned like an element but inside no block. It is static because the pool outlives the test
    // and keeps the pointer.
    alignas(16) static unsigned char stray[16];
    EXPECT_TRUE(pool.Free(stray));  // a pool in the table trusts the table and takes it
    EXPECT_DEATH(pool.Validate(), "");
}

}  // namespace

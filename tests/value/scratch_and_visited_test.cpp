/*
 * Checks a scratch allocator and a set of visited addresses, both of which keep their state
 * between calls without a handle. Each test therefore starts with a reset or clear, since
 * leftovers from an earlier test would change the counts and indices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/visited_set.h"

namespace {

TEST(ScratchBuffer, GrowthNeverMovesWhatWasHandedOut) {
    ScratchBuffer_Reset();
    std::vector<char*> texts;
    for (int i = 0; i < 200; ++i) {
        char* p = static_cast<char*>(ScratchBuffer_Alloc(37 + i));
        // The write is limited to 37 bytes, the smallest size requested, so it fits every block.
        std::snprintf(p, 37, "text %d", i);
        texts.push_back(p);
    }
    // Reading starts only after all 200 requests, so a block that was moved or overlapped by later
    // growth would show a wrong text.
    for (int i = 0; i < 200; ++i) {
        char expected[37];
        std::snprintf(expected, sizeof expected, "text %d", i);
        EXPECT_STREQ(texts[i], expected);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(texts[i]) % 16, 0u);
    }
    ScratchBuffer_Reset();
    EXPECT_NE(ScratchBuffer_Alloc(8), nullptr);
    ScratchBuffer_Reset();
}

// Each reset after growth gives back the full areas and keeps only the newest.
TEST(ScratchBuffer, ResetAfterGrowthFreesTheRetiredAreas) {
    ScratchBuffer_Reset();
    ScratchBuffer_Alloc(16);
    ScratchBuffer_Reset();
    // The baseline is taken with one area already allocated and reset, so any extra heap block
    // counted later comes from growth.
    const std::int32_t oneArea = MemoryManager::GetCounters().heapBlocks;
    // The second round starts from the area the first one kept, which shows that growth and
    // cleanup can repeat.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 50; ++i) ScratchBuffer_Alloc(1000);
        EXPECT_GT(MemoryManager::GetCounters().heapBlocks, oneArea);
        ScratchBuffer_Reset();
        EXPECT_EQ(MemoryManager::GetCounters().heapBlocks, oneArea);
    }
}

TEST(VisitedSet, SortedInsertAndNestedRemoval) {
    VisitedSet_Clear();
    int cells[40];
    std::vector<int> indices;
    // Depth-first printing adds in any address order and removes in reverse.
    const int order[] = {17, 3, 39, 0, 25, 8, 31, 12, 20, 5, 36, 1};
    for (int i : order) indices.push_back(VisitedSet_Add(&cells[i]));
    for (int i : order) EXPECT_TRUE(VisitedSet_Contains(&cells[i]));
    EXPECT_FALSE(VisitedSet_Contains(&cells[2]));
    // An index is valid only for the set as it was right after its insertion. Adding cell 3 after
    // cell 17 shifts cell 17 up by one; removing cell 3 first shifts it back, so reverse order
    // keeps the saved indices correct.
    for (int k = static_cast<int>(indices.size()) - 1; k >= 0; --k) {
        VisitedSet_Remove(indices[k], &cells[order[k]]);
        EXPECT_FALSE(VisitedSet_Contains(&cells[order[k]]));
    }
    EXPECT_EQ(VisitedSet_Count(), 0);
}

TEST(VisitedSet, RemovalOfWrongEntryChangesNothing) {
    VisitedSet_Clear();
    int a = 0, b = 0;
    int ia = VisitedSet_Add(&a);
    VisitedSet_Remove(ia, &b);  // prints "This should not happen"
    EXPECT_TRUE(VisitedSet_Contains(&a));
    // The address is right but the index lies outside the single entry, so removal must check
    // both.
    VisitedSet_Remove(5, &a);
    EXPECT_EQ(VisitedSet_Count(), 1);
    VisitedSet_Clear();
}

}  // namespace

#include "zarnith/foundation/lowest_free_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Against an ordered set, over indices that span several levels of the bit tree.
TEST(LowestFreeSet, AgreesWithAnOrderedSet) {
    CLowestFreeSet set;
    std::set<std::int32_t> model;
    EXPECT_EQ(set.Lowest(), -1);
    std::mt19937 random(7);
    for (int step = 0; step < 200000; ++step) {
        const std::int32_t index = static_cast<std::int32_t>(random() % (step < 100000 ? 5000 : 300000));
        if (random() % 3 == 0) {
            set.Erase(index);
            model.erase(index);
        } else {
            set.Insert(index);
            model.insert(index);
        }
        ASSERT_EQ(set.Lowest(), model.empty() ? -1 : *model.begin()) << step;
        ASSERT_EQ(set.Contains(index), model.count(index) == 1);
    }
    while (!model.empty()) {
        ASSERT_EQ(set.Lowest(), *model.begin());
        set.Erase(*model.begin());
        model.erase(model.begin());
    }
    EXPECT_EQ(set.Lowest(), -1);
}

// Finding and taking the lowest reads a word per level, however many indices the set holds.
TEST(LowestFreeSet, TheWorkPerCallIsAWordPerLevel) {
    CLowestFreeSet set;
    for (std::int32_t i = 0; i < 1 << 20; i += 2) set.Insert(i);
    const std::int64_t before = CLowestFreeSet::WordsVisited();
    for (int n = 0; n < 1000; ++n) set.Erase(set.Lowest());
    // 2^20 indices make four levels: Lowest reads four words, Erase one to four.
    EXPECT_LE(CLowestFreeSet::WordsVisited() - before, 1000 * 8);
    EXPECT_EQ(set.Lowest(), 2000);
}

}  // namespace

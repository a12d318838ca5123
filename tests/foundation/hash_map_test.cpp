/*
 * Exercises a hash map with open addressing and linear probing, looking at its bucket array and
 * counters as well as its results. A stored hash of 0 marks a free bucket, so a key whose hash
 * comes to 0 is stored with 1 instead. Keys hashed by their hundreds let a test choose the home
 * bucket and build collisions and probe runs at will. The drop callback runs when an entry is
 * replaced, deleted or cleared, but not when growing or shrinking moves it to new buckets.
 */
#include "zarnith/foundation/hash_map.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace {

using IntMap = CHashMap<std::int32_t, std::int32_t, SHashMapIntKey>;

// Home bucket chosen by the test: the hash is key / 100.
struct HundredsKey {
    static std::uint32_t Hash(std::int32_t key) { return static_cast<std::uint32_t>(key / 100); }
    static bool Equals(std::int32_t a, std::int32_t b) { return a == b; }
};
using HundredsMap = CHashMap<std::int32_t, std::int32_t, HundredsKey>;

// Counts by walking the buckets, independently of m_numUsed, so a test can check one against the
// other.
int CountEntries(const HundredsMap& map) {
    int n = 0;
    map.ForEach([&](std::int32_t, std::int32_t) { ++n; });
    return n;
}

TEST(HashMap, KeyHashes) {
    // The hash is key * -1640531535 + 1 in wrapping 32-bit arithmetic with bit 31 cleared, so key
    // 0 leaves just the 1. For key 1 the sum wraps to 2654435762, and taking off 2147483648 gives
    // 506952114.
    EXPECT_EQ(1u, HashInt32(0));
    EXPECT_EQ(506952114u, HashInt32(1));  // (1 - 1640531535) wrapped, bit 31 cleared
    EXPECT_EQ((1u + 1640531535u) & 0x7FFFFFFFu, HashInt32(-1));
    // The low six bits of the address are dropped, so pointers within the same 64-byte stretch
    // hash alike.
    EXPECT_EQ(((0x12345640u >> 6) * 7 + 1) & 0x7FFFFFFFu, HashPointer(reinterpret_cast<void*>(0x12345640u)));
}

TEST(HashMap, GrowsOnTheSixthInsertOfEightBuckets) {
    IntMap map(8);
    EXPECT_EQ(4, map.m_growThreshold);
    EXPECT_EQ(nullptr, map.Find(3)) << "empty map";
    // Growth depends on the entries already present: the fifth insert finds 4, which is not above
    // the threshold of 4, while the sixth finds 5 and doubles the buckets.
    for (int k = 1; k <= 5; ++k) ASSERT_TRUE(map.Insert(k * 1000, k));
    EXPECT_EQ(8, map.m_curSize);
    ASSERT_TRUE(map.Insert(6000, 6));
    EXPECT_EQ(16, map.m_curSize);
    EXPECT_EQ(9, map.m_growThreshold);
    EXPECT_EQ(6, map.m_numUsed);
    for (int k = 1; k <= 6; ++k) {
        auto* e = map.Find(k * 1000);
        ASSERT_NE(nullptr, e) << k;
        EXPECT_EQ(k, e->v);
    }
}

TEST(HashMap, InsertingAKeyAgainReplacesItAndCallsTheCallbackOnce) {
    // Static so that the lambda can use it without a capture; it is cleared first because it keeps
    // its contents if the test is repeated in one process.
    static std::vector<std::pair<std::int32_t, std::int32_t>> dropped;
    dropped.clear();
    IntMap map(8, [](std::int32_t* k, std::int32_t* v) { dropped.emplace_back(*k, *v); });
    ASSERT_TRUE(map.Insert(7, 70));
    ASSERT_TRUE(map.Insert(7, 71));
    EXPECT_EQ(1, map.m_numUsed);
    EXPECT_EQ(71, map.Find(7)->v);
    ASSERT_EQ(1u, dropped.size());
    EXPECT_EQ(std::make_pair(7, 70), dropped[0]);

    EXPECT_TRUE(map.Delete(7));
    EXPECT_FALSE(map.Delete(7)) << "absent key";
    // One call came from the replacement and one from the successful delete; the failed delete
    // adds none.
    EXPECT_EQ(2u, dropped.size());
    EXPECT_EQ(0, map.m_numUsed);
}

TEST(HashMap, KeysWithEqualHashesStayApart) {
    HundredsMap map(16);
    // 101, 102 and 103 share a hash; lookups must compare the keys.
    ASSERT_TRUE(map.Insert(101, 1));
    ASSERT_TRUE(map.Insert(102, 2));
    ASSERT_TRUE(map.Insert(103, 3));
    EXPECT_EQ(3, map.m_numUsed);
    EXPECT_EQ(1, map.Find(101)->v);
    EXPECT_EQ(2, map.Find(102)->v);
    EXPECT_EQ(3, map.Find(103)->v);
    EXPECT_EQ(nullptr, map.Find(104));
    // 102 sits behind 101 in the same probe run, so the insert must pass an entry with an equal
    // hash and replace the one whose key matches.
    EXPECT_TRUE(map.Insert(102, 20));
    EXPECT_EQ(3, map.m_numUsed);
    EXPECT_EQ(20, map.Find(102)->v);
    EXPECT_EQ(1, map.Find(101)->v);
}

TEST(HashMap, HashZeroIsNotAnEmptyBucket) {
    HundredsMap map(8);
    // Keys below 100 hash to 0, which would read as an empty bucket.
    ASSERT_TRUE(map.Insert(5, 50));
    ASSERT_TRUE(map.Insert(6, 60));
    EXPECT_EQ(2, map.m_numUsed);
    EXPECT_EQ(2, CountEntries(map));
    EXPECT_EQ(50, map.Find(5)->v);
    EXPECT_EQ(60, map.Find(6)->v);
    EXPECT_EQ(1u, map.Find(5)->hash);
    // 0x80000000 / 100 does not mask to 0, but a hash of exactly 0x80000000 does.
    struct TopBit {
        static std::uint32_t Hash(std::int32_t) { return 0x80000000u; }
        static bool Equals(std::int32_t a, std::int32_t b) { return a == b; }
    };
    // The top bit has to be cleared before the test for 0. In the other order, key 9 would be
    // stored with hash 0 and its bucket would read as free.
    CHashMap<std::int32_t, std::int32_t, TopBit> top(8);
    ASSERT_TRUE(top.Insert(9, 90));
    ASSERT_NE(nullptr, top.Find(9));
    EXPECT_TRUE(top.Delete(9));
    EXPECT_EQ(nullptr, top.Find(9));
}

TEST(HashMap, DeleteInAProbeRunShiftsTheRunBack) {
    HundredsMap map(16);
    // 101..104 live in buckets 1..4; 201 belongs in bucket 2 and is pushed to 5.
    for (int k : {101, 102, 103, 104, 201}) ASSERT_TRUE(map.Insert(k, k));
    EXPECT_EQ(201, map.m_elements[5].k);
    // 101 to 104 all have home bucket 1, so each entry after the hole can move back one place. If
    // bucket 2 were merely emptied, a search for 103, 104 or 201 would stop there and miss them.
    ASSERT_TRUE(map.Delete(102));
    EXPECT_EQ(103, map.m_elements[2].k);
    EXPECT_EQ(104, map.m_elements[3].k);
    EXPECT_EQ(201, map.m_elements[4].k);
    EXPECT_EQ(0u, map.m_elements[5].hash);
    for (int k : {101, 103, 104, 201}) EXPECT_NE(nullptr, map.Find(k)) << k;
    EXPECT_EQ(nullptr, map.Find(102));
    EXPECT_EQ(4, map.m_numUsed);
}

TEST(HashMap, ScriptOfInsertFindDelete) {
    enum Op { kInsert, kFind, kDelete };
    struct Step {
        Op op;
        std::int32_t key;
        std::int32_t value;  // insert: the value; find: expected value or -1 for absent; delete: 1 found, 0 not
        int used;            // used count after the step
    };
    // The steps share one map, so each count builds on the steps before it. Inserting key 1 again
    // with 13, for example, replaces 10 and leaves the count at 3.
    const Step steps[] = {
        {kFind, 1, -1, 0},      {kDelete, 1, 0, 0},      {kInsert, 1, 10, 1},     {kInsert, -1, 11, 2},
        {kInsert, 0, 12, 3},    {kFind, 0, 12, 3},       {kFind, -1, 11, 3},      {kInsert, 1, 13, 3},
        {kFind, 1, 13, 3},      {kDelete, 0, 1, 2},      {kFind, 0, -1, 2},       {kInsert, INT32_MAX, 14, 3},
        {kInsert, INT32_MIN, 15, 4}, {kFind, INT32_MAX, 14, 4}, {kFind, INT32_MIN, 15, 4}, {kDelete, -1, 1, 3},
        {kDelete, -1, 0, 3},    {kInsert, -1, 16, 4},    {kFind, -1, 16, 4},      {kFind, 2, -1, 4},
    };
    IntMap map(4);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        switch (s.op) {
        case kInsert:
            ASSERT_TRUE(map.Insert(s.key, s.value));
            break;
        case kFind: {
            auto* e = map.Find(s.key);
            // A negative number can stand for "absent" because the values inserted by the script
            // are all 10 or more.
            if (s.value < 0) {
                EXPECT_EQ(nullptr, e);
            } else {
                ASSERT_NE(nullptr, e);
                EXPECT_EQ(s.key, e->k);
                EXPECT_EQ(s.value, e->v);
            }
            break;
        }
        case kDelete:
            EXPECT_EQ(s.value == 1, map.Delete(s.key));
            break;
        }
        EXPECT_EQ(s.used, map.m_numUsed);
    }
}

TEST(HashMap, AgreesWithAReferenceMapUnderRandomOperations) {
    // Few distinct hashes (key / 100 over 0..2999) force long probe runs, wrap-around and
    // hash-0 keys; the reference map says what every lookup must find.
    HundredsMap map(8);
    std::unordered_map<std::int32_t, std::int32_t> model;
    // The fixed seed repeats the same sequence on every run, so the step number in a failure
    // message can be reproduced.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> key(0, 2999), op(0, 9);
    for (int i = 0; i < 20000; ++i) {
        const std::int32_t k = key(rng);
        const int o = op(rng);
        // Of the ten equally likely numbers, five insert, three delete and two look up, so the map
        // tends to fill while runs keep being broken up.
        if (o < 5) {
            // The step number is the value, so no two inserts store the same one and a stale entry
            // shows up in a lookup.
            ASSERT_TRUE(map.Insert(k, i));
            model[k] = i;
        } else if (o < 8) {
            ASSERT_EQ(model.erase(k) == 1, map.Delete(k)) << i;
        } else {
            auto* e = map.Find(k);
            auto it = model.find(k);
            ASSERT_EQ(it != model.end(), e != nullptr) << i;
            if (e) {
                ASSERT_EQ(it->second, e->v) << i;
            }
        }
        ASSERT_EQ(static_cast<int>(model.size()), map.m_numUsed) << i;
    }
    // This pass finds entries the map has lost; the count after it finds leftover or doubled ones.
    for (const auto& [k, v] : model) {
        auto* e = map.Find(k);
        ASSERT_NE(nullptr, e) << k;
        EXPECT_EQ(v, e->v);
    }
    EXPECT_EQ(static_cast<int>(model.size()), CountEntries(map));
}

TEST(HashMap, ObjectSetShrinkRule) {
    static int callbacks;
    callbacks = 0;
    using Set = CHashMap<const void*, const void*, SHashMapPointerKey>;
    Set set(64, [](const void**, const void**) { ++callbacks; });
    // Each object takes 64 bytes because the pointer hash ignores the low six bits; neighbours
    // then differ by 7 in their hashes.
    static char objects[10][64];
    for (auto& o : objects) ASSERT_TRUE(set.Insert(o, o));
    EXPECT_EQ(64, set.m_curSize);
    ASSERT_TRUE(set.Delete(objects[3]));
    EXPECT_EQ(1, callbacks);
    EXPECT_TRUE(set.Shrink(4, 8));  // 9 x 4 < 64: into the power of two above max(8, 15)
    EXPECT_EQ(16, set.m_curSize);
    EXPECT_EQ(9, set.m_growThreshold);
    EXPECT_EQ(1, callbacks) << "entries kept by the rebuild are not dropped";
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i != 3, set.Find(objects[i]) != nullptr) << i;
    EXPECT_FALSE(set.Shrink(4, 8)) << "9 x 4 is not below 16";
}

TEST(HashMap, RememberedSetShrinkRule) {
    struct Case {
        int buckets;
        int used;
        int after;
    };
    // Shrink(16, 16) rebuilds when used * 16 is below the bucket count, and never to fewer than 16
    // buckets. With 64 buckets, 3 entries give 48 and shrink, while 4 give exactly 64 and do not.
    // With 256, 15 entries give 240 and shrink, but to 32, since 16 buckets have a growth
    // threshold of only 9.
    const Case cases[] = {{64, 3, 16}, {64, 4, 64}, {16, 0, 16}, {32, 1, 16}, {32, 2, 32}, {256, 15, 32}};
    using Set = CHashMap<const void*, const void*, SHashMapPointerKey>;
    static char objects[16][64];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buckets * 1000 + c.used);
        Set set(c.buckets);
        for (int i = 0; i < c.used; ++i) ASSERT_TRUE(set.Insert(objects[i], objects[i]));
        // The inserts must not have grown the set, or the shrink would start from another size
        // than the case names.
        ASSERT_EQ(c.buckets, set.m_curSize);
        set.Shrink(16, 16);
        EXPECT_EQ(c.after, set.m_curSize);
        for (int i = 0; i < c.used; ++i) EXPECT_NE(nullptr, set.Find(objects[i]));
    }
}

TEST(HashMap, ClearDropsEveryEntryAndKeepsTheBucketCount) {
    static int callbacks;
    callbacks = 0;
    IntMap map(8, [](std::int32_t*, std::int32_t*) { ++callbacks; });
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(map.Insert(k, k));
    const int buckets = map.m_curSize;
    map.Clear();
    // Twenty inserts into 8 buckets make the map grow on the way, so exactly 20 calls also shows
    // that growing drops nothing.
    EXPECT_EQ(20, callbacks);
    EXPECT_EQ(buckets, map.m_curSize);
    EXPECT_EQ(0, map.m_numUsed);
    EXPECT_EQ(nullptr, map.Find(5));
    ASSERT_TRUE(map.Insert(5, 55));
    EXPECT_EQ(55, map.Find(5)->v);
}

TEST(HashMap, StringKeysCompareTheText) {
    CHashMap<const char*, std::int32_t, SHashMapStringKey> names(128);
    // Two arrays have different addresses for the same text, whereas equal literals might be
    // merged into one; comparing pointers would therefore fail here.
    char a[] = "sprite_index";
    char b[] = "sprite_index";
    ASSERT_TRUE(names.Insert(a, 1));
    ASSERT_TRUE(names.Insert("image_index", 2));
    auto* e = names.Find(b);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(1, e->v);
    EXPECT_EQ(2, names.Find("image_index")->v);
    EXPECT_EQ(nullptr, names.Find("sprite_indeX"));
    EXPECT_EQ(HashCString("image_index") & 0x7FFFFFFFu, names.Find("image_index")->hash);
}

TEST(HashMap, FreeBucketsLeavesAnEmptyMapThatComesBack) {
    IntMap map(8);
    ASSERT_TRUE(map.Insert(1, 1));
    map.FreeBuckets();
    EXPECT_EQ(nullptr, map.m_elements);
    // With the bucket array gone, Find and Delete have to report an absent key without probing.
    EXPECT_EQ(nullptr, map.Find(1));
    EXPECT_FALSE(map.Delete(1));
    ASSERT_TRUE(map.Insert(2, 2)) << "an insert makes the buckets again";
    EXPECT_EQ(2, map.Find(2)->v);
}

}  // namespace

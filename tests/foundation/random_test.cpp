/*
 * Pins the random generator to exact values, then checks its seeding, snapshots and limits, plus a
 * UTF-16 to narrow string conversion. The generator state is shared by the whole process, so each
 * generator test begins by putting back a snapshot taken at program start. Within a test, saving
 * the state and restoring it replays the same draws, which lets two calls be compared on equal
 * input.
 */
#include "zarnith/foundation/random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "zarnith/foundation/memory_manager.h"

namespace {

// Taken before main runs: the generator must already hold its start state then.
const SRandomState g_atStart = [] {
    // The state comes back through a pointer, so a lambda run on the spot fills it and the
    // snapshot itself can stay const.
    SRandomState s;
    Random_GetState(&s);
    return s;
}();

class RandomTest : public ::testing::Test {
protected:
    // Tests leave the generator wherever their last draw put it. Restoring here keeps the expected
    // values independent of test order.
    void SetUp() override { Random_SetState(&g_atStart); }
};

TEST_F(RandomTest, StartStateIsTheTableOfSeedZero) {
    const std::uint32_t expected[16] = {38,    162,   567,  1890, 6210, 20317, 849, 2811,
                                        9218,  30140, 32927, 42028, 6212, 20324, 872, 2886};
    // Compares all 16 words at once, so the order of the table matters as well as its contents.
    EXPECT_EQ(0, std::memcmp(expected, g_atStart.state, sizeof expected));
    EXPECT_EQ(0u, g_atStart.index);
    EXPECT_EQ(0u, g_atStart.seed);
}

TEST_F(RandomTest, FirstOutputsFromStartState) {
    const std::uint32_t expected[] = {3473694700u, 3873705934u, 1301109006u, 3997463045u, 2359719656u};
    for (std::uint32_t v : expected) EXPECT_EQ(v, Random_Next());
}

TEST_F(RandomTest, FirstOutputsAfterSeeding) {
    EXPECT_EQ(1u, Random_SetSeed(1));
    SRandomState s;
    Random_GetState(&s);
    EXPECT_EQ(41u, s.state[0]);
    EXPECT_EQ(172u, s.state[1]);
    EXPECT_EQ(1u, s.seed);
    EXPECT_EQ(2919988226u, Random_Next());
    EXPECT_EQ(2546849733u, Random_Next());
    EXPECT_EQ(2232964317u, Random_Next());

    // Seeding again after three draws must start a fresh sequence, with nothing carried over from
    // seed 1.
    Random_SetSeed(12345);
    EXPECT_EQ(2670599112u, Random_Next());
    EXPECT_EQ(3933051648u, Random_Next());
    EXPECT_EQ(907064960u, Random_Next());
}

TEST_F(RandomTest, SeedingIsRepeatableAndEveryWordIsBelow65536) {
    for (std::uint32_t seed : {0u, 1u, 0xFFFFFFFFu, 123456789u}) {
        Random_SetSeed(seed);
        SRandomState s;
        Random_GetState(&s);
        for (std::uint32_t w : s.state) EXPECT_LT(w, 65536u);
        std::uint32_t a[8], b[8];
        for (auto& v : a) v = Random_Next();
        Random_SetSeed(seed);
        for (auto& v : b) v = Random_Next();
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << seed;
    }
    // Repeatability alone would also pass if the seed were ignored, so two seeds must differ in
    // their first draw.
    Random_SetSeed(0);
    std::uint32_t zero = Random_Next();
    Random_SetSeed(1);
    EXPECT_NE(zero, Random_Next());
}

TEST_F(RandomTest, SnapshotRestoresTheSequence) {
    for (int i = 0; i < 23; ++i) Random_Next();  // an index away from 0
    SRandomState snap;
    Random_GetState(&snap);
    std::uint32_t first[10], again[10];
    for (auto& v : first) v = Random_Next();
    Random_SetState(&snap);
    for (auto& v : again) v = Random_Next();
    EXPECT_EQ(0, std::memcmp(first, again, sizeof first));
}

TEST_F(RandomTest, IntAndRealLimits) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t v = Random_Int(-7);
        ASSERT_LT(v, 7u);
        seen.insert(v);
        ASSERT_LT(Random_Int(7), 7u);
    }
    // 2000 draws have to reach each of 0 to 6, so a negative limit loses no value at either end of
    // the range.
    EXPECT_EQ(7u, seen.size());

    // Same draw, same remainder for n and -n.
    SRandomState snap;
    Random_GetState(&snap);
    std::uint32_t pos = Random_Int(1000);
    Random_SetState(&snap);
    EXPECT_EQ(pos, Random_Int(-1000));

    // A zero limit gives 0 and leaves the sequence where it was.
    Random_GetState(&snap);
    // Had this call used up a draw, the value read next would be the second one after the snapshot
    // and not the first.
    EXPECT_EQ(0u, Random_Int(0));
    std::uint32_t next = Random_Next();
    Random_SetState(&snap);
    EXPECT_EQ(next, Random_Next());

    // The magnitude of INT32_MIN is 2147483648, which no int32_t can hold, so the limit has to be
    // treated as unsigned.
    EXPECT_LT(Random_Int(INT32_MIN), 0x80000000u);
    EXPECT_EQ(0.0, Random_Real(0));
    for (int i = 0; i < 1000; ++i) {
        double r = Random_Real(1);
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        double big = Random_Real(10.5);
        ASSERT_GE(big, 0.0);
        ASSERT_LT(big, 10.5);
    }
    // Limit 1 is the draw scaled by 2^-32.
    Random_GetState(&snap);
    double unit = Random_Real(1);
    Random_SetState(&snap);
    // Exact comparison works: a double holds any 32-bit integer, and dividing by a power of two
    // only changes the exponent.
    EXPECT_EQ(unit, Random_Next() / 4294967296.0);
}

TEST(WideToNarrow, KeepsTheLowByteOfEachUnit) {
    char* s = Common_WideToNarrow(u"abc\u0141Z");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("abcAZ", s);  // U+0141 keeps 0x41
    // The caller owns the returned string and frees it. Empty input still gives an allocated
    // string, while null gives null and leaves nothing to free.
    MEM_FREE(s);
    s = Common_WideToNarrow(u"");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("", s);
    MEM_FREE(s);
    EXPECT_EQ(nullptr, Common_WideToNarrow(nullptr));
}

}  // namespace

#include "zarnith/foundation/profiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "zarnith/foundation/runtime_clock.h"

namespace {

// A clock the test moves; every reading also costs `readCost` microseconds, like a real one.
struct TestClock {
    static inline std::int64_t now = 0;
    static inline std::int64_t readCost = 0;
    static std::int64_t Read() {
        const std::int64_t t = now;
        now += readCost;
        return t;
    }
};

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestClock::now = 1000;
        TestClock::readCost = 0;
        Timing_SetClock(&TestClock::Read);
    }
    void TearDown() override {
        Profiler::Shutdown();
        Timing_SetClock(nullptr);
    }
    static void Zone(std::uint32_t kind, std::uint32_t id, std::int64_t micros) {
        Profiler::Push(kind, id);
        TestClock::now += micros;
        Profiler::Pop();
    }
};

std::int32_t S32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST_F(ProfilerTest, EntriesFollowTheCallingContext) {
    Profiler::Init("prof.txt", 0, false);
    Profiler::BeginFrame();
    ASSERT_TRUE(Profiler_Active());
    Profiler::BeginStep();
    Profiler::Push(PROFILE_CODE, 3);
    Zone(PROFILE_BUILTIN, 7, 10);
    Profiler::Pop();
    Profiler::Push(PROFILE_CODE, 4);
    Zone(PROFILE_BUILTIN, 7, 20);
    Zone(PROFILE_BUILTIN, 7, 30);
    Profiler::Pop();
    Profiler::EndStep();
    Profiler::EndFrame();

    // root, DoAStep, code 3, builtin 7 under 3, code 4, builtin 7 under 4
    const auto& e = g_Profiler.entries;
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].key, Profiler_Key(PROFILE_PHASE, PHASE_DO_A_STEP));
    EXPECT_EQ(e[1].firstChild, 2);
    EXPECT_EQ(e[2].nextSibling, 4);
    EXPECT_EQ(e[2].firstChild, 3);
    EXPECT_EQ(e[4].firstChild, 5);
    EXPECT_EQ(e[3].calls, 1u);
    EXPECT_EQ(e[5].calls, 2u);
    EXPECT_EQ(e[5].total, 50u);
    EXPECT_EQ(e[1].total, 60u);
    EXPECT_EQ(g_Profiler.lastStepTime, 60);

    // The dump merges the builtin's two contexts into one row.
    const auto rows = Profiler::MergedRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, Profiler_Key(PROFILE_PHASE, PHASE_DO_A_STEP));
    EXPECT_EQ(rows[1].key, Profiler_Key(PROFILE_BUILTIN, 7));
    EXPECT_EQ(rows[1].calls, 3u);
    EXPECT_EQ(rows[1].total, 60u);
}

TEST_F(ProfilerTest, OwnTimeIsNotChargedToZones) {
    Profiler::Init("prof.txt", 0, false);
    Profiler::BeginFrame();
    TestClock::readCost = 5;
    Profiler::Push(PROFILE_PHASE, PHASE_DRAW_ROOM);
    Profiler::Push(PROFILE_PHASE, PHASE_SPRITE_DRAW);
    TestClock::now += 100;
    Profiler::Pop();
    Profiler::Pop();
    // Each push costs one 5 us reading inside its bookkeeping: without that own time the outer
    // zone would read 125 us.
    EXPECT_EQ(g_Profiler.entries[2].total, 105u);
    EXPECT_EQ(g_Profiler.entries[1].total, 115u);
    EXPECT_EQ(g_Profiler.ownTime, 10);
}

TEST_F(ProfilerTest, ProfileBlockBytes) {
    Profiler::Init("prof.txt", 0, false);
    Profiler::BeginFrame();
    Zone(PROFILE_BUILTIN, 12, 2000);
    TestClock::now += 500;
    Profiler::EndFrame();

    std::vector<std::uint8_t> block;
    Profiler::WriteDebugPacket(block);
    const std::vector<std::uint8_t> expected = {
        1, 0, 0, 0,                       // frames
        0x00, 0x00, 0x20, 0x40,           // 2.5 ms of frames
        0, 0, 0, 0,                       // no step
        0, 0, 0, 0,                       // one frame start only
        2, 0, 0, 0,                       // entries
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // root
        12, 0, 0, 0, 1, 0, 0, 0, 0xD0, 0x07, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0, 0, 0, 0,                       // no samples
    };
    EXPECT_EQ(block, expected);

    // The figures were taken: the next poll gets nothing until a frame is profiled.
    block.clear();
    Profiler::WriteDebugPacket(block);
    EXPECT_EQ(block, std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(g_Profiler.entries.size(), 1u);
}

TEST_F(ProfilerTest, PollInsideAFrameWaitsForTheNext) {
    Profiler::Init("prof.txt", 0, false);
    Profiler::BeginFrame();
    Profiler::EndFrame();
    Profiler::BeginFrame();
    Zone(PROFILE_CODE, 1, 10);
    std::vector<std::uint8_t> block;
    Profiler::WriteDebugPacket(block);
    EXPECT_EQ(block, std::vector<std::uint8_t>(4, 0));
    Profiler::EndFrame();
    block.clear();
    Profiler::WriteDebugPacket(block);
    ASSERT_GE(block.size(), 20u);
    EXPECT_EQ(S32(block, 0), 2);
    EXPECT_EQ(S32(block, 16), 2);
}

TEST_F(ProfilerTest, SamplesPerFrameForOlderGames) {
    Profiler::Init(nullptr, 0, true);
    ASSERT_TRUE(g_Profiler.keepSamples);
    Profiler::SetEnabled(true);
    Profiler::BeginFrame();
    Profiler::BeginStep();
    Zone(PROFILE_BUILTIN, 2, 40);
    Profiler::EndStep();
    Profiler::EndFrame();
    const std::vector<std::int32_t> expected = {
        40, 40, 3,                        // frame time, step time, entries
        0, 0, (-1 << 16) | 1,             // root: child 1
        600021, 40,  (-1 << 16) | 2,      // DoAStep: child 2
        2, 40, (-1 << 16) | 0xFFFF,       // builtin 2
    };
    EXPECT_EQ(g_Profiler.samples, expected);

    std::vector<std::uint8_t> block;
    Profiler::WriteDebugPacket(block);
    const std::size_t at = 20 + 3 * 20;
    ASSERT_EQ(block.size(), at + 4 + expected.size() * 4);
    EXPECT_EQ(S32(block, at), 1);
    EXPECT_EQ(S32(block, at + 4 + 7 * 4), 40);
    EXPECT_TRUE(g_Profiler.samples.empty());
}

TEST_F(ProfilerTest, SamplesOfALargeTreeFit) {
    Profiler::Init(nullptr, 0, true);
    Profiler::SetEnabled(true);
    Profiler::BeginFrame();
    constexpr std::uint32_t kZones = 30000;  // 3N + 3 is past two doublings of the first capacity
    for (std::uint32_t i = 0; i < kZones; ++i) Profiler::Push(PROFILE_BUILTIN, 1);  // a chain, quick to build
    for (std::uint32_t i = 0; i < kZones; ++i) Profiler::Pop();
    Profiler::EndFrame();
    EXPECT_EQ(g_Profiler.samples.size(), 3u * (kZones + 1) + 3u);
}

TEST_F(ProfilerTest, ActiveOnlyWhenEnabledAndNotPaused) {
    Profiler::Init(nullptr, 0, false);
    Profiler::BeginFrame();
    EXPECT_FALSE(Profiler_Active());
    EXPECT_TRUE(Profiler::SetEnabled(false) == false);
    Profiler::SetEnabled(true);
    Profiler::BeginFrame();
    EXPECT_TRUE(Profiler_Active());
    Profiler::SetPaused(true);
    EXPECT_FALSE(Profiler_Active());
    { CProfileScope scope(PROFILE_CODE, 1); }
    EXPECT_EQ(g_Profiler.entries.size(), 1u);
    Profiler::BeginFrame();
    EXPECT_FALSE(Profiler_Active());
    Profiler_EndScope();  // no open zone: nothing happens
}

TEST_F(ProfilerTest, DumpIsDueEachInterval) {
    Profiler::Init("prof.txt", 2, false);
    Profiler::BeginFrame();
    EXPECT_FALSE(Profiler::EndFrame());  // the first frame starts the interval
    TestClock::now += 2000000;
    Profiler::BeginFrame();
    EXPECT_FALSE(Profiler::EndFrame());
    TestClock::now += 1;
    Profiler::BeginFrame();
    EXPECT_TRUE(Profiler::EndFrame());
    Profiler::BeginFrame();
    EXPECT_FALSE(Profiler::EndFrame());
}

// On the system clock zones are timed in processor ticks: their microseconds must still agree
// with the runtime clock around them (a zone over a 3 ms sleep reads about 3 ms, never the tick
// count itself).
TEST_F(ProfilerTest, TicksBecomeMicrosecondsOnTheSystemClock) {
    Timing_SetClock(nullptr);
    Profiler::Init("prof.txt", 0, false);
    const std::int64_t before = Timing_GetMicroseconds();
    Profiler::BeginFrame();
    Profiler::Push(PROFILE_PHASE, PHASE_DRAW_ROOM);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Profiler::Pop();
    Profiler::EndFrame();
    const std::int64_t elapsed = Timing_GetMicroseconds() - before;
    const auto zone = static_cast<std::int64_t>(g_Profiler.entries[1].total);
    EXPECT_GE(zone, 2500);
    EXPECT_LE(zone, elapsed + elapsed / 5 + 100);
    EXPECT_LE(g_Profiler.totalFrameTime, elapsed + elapsed / 5 + 100);
    EXPECT_GE(g_Profiler.totalFrameTime, zone - zone / 5);
}

}  // namespace

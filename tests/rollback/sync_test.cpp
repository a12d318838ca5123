/*
 * Exercises the rollback synchroniser with a toy game of four integers, so a run that was
 * predicted and corrected can be compared byte for byte with one that had the right inputs from
 * the start. A full frame goes: push the remote inputs, let CheckPredictions rewind and re-run
 * after a wrong guess, push the local input, then Step. During a rewind the synchroniser calls the
 * listener, which loads a saved state and takes the same Step again. Other tests probe the
 * prediction limit, generations, disconnects, the saved states and the checksum.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "zarnith/rollback/sync.h"

namespace rollback {
namespace {

constexpr int kPlayers = 2;
constexpr int kInputSize = 1;

// A few integers of deterministic game state.
struct ToyState {
    // Four 32-bit fields leave no padding, so memcpy, memcmp and the checksum see nothing but
    // these values.
    std::int32_t frame = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t mix = 17;
};

// mix is multiplied by 31 before the inputs are added, so it depends on their order: two swapped
// inputs that leave x and y equal still show up there. It is unsigned, so overflow wraps.
void Simulate(ToyState& s, const std::uint8_t* inputs) {
    s.frame += 1;
    s.x += inputs[0] - 2;
    s.y += (inputs[1] & 1) ? 3 : -1;
    s.mix = s.mix * 31u + inputs[0] * 7u + inputs[1];
}

// Saves and loads the toy state as bytes; AdvanceFrame re-simulates one frame through the sync.
class ToyListener : public SessionListener {
public:
    ToyState state;
    Sync* sync = nullptr;
    int advances = 0;
    int liveBuffers = 0;

    // Live and re-run frames share this path. The simulation has to come before NextFrame, because
    // the state saved for the new frame must already contain this step.
    void Step() {
        std::uint8_t inputs[kPlayers * kInputSize];
        sync->ReadFrameInputs(inputs, sizeof inputs);
        Simulate(state, inputs);
        sync->NextFrame();
    }

    // Ownership of the buffer passes to the caller, which gives it back through FreeBuffer, so
    // new[] here has to stay paired with delete[] there.
    bool SaveGameState(std::uint8_t** buffer, std::int32_t* length, std::uint8_t** ids,
                       std::int32_t* idsLength) override {
        *buffer = new std::uint8_t[sizeof state];
        std::memcpy(*buffer, &state, sizeof state);
        *length = sizeof state;
        *ids = nullptr;
        *idsLength = 0;
        liveBuffers += 1;
        return true;
    }
    bool LoadGameState(const std::uint8_t* buffer, std::int32_t length, const std::uint8_t*, std::int32_t) override {
        EXPECT_EQ(length, static_cast<std::int32_t>(sizeof state));
        std::memcpy(&state, buffer, sizeof state);
        return true;
    }
    void LogGameState(const char*, const std::uint8_t*, std::int32_t) override {}
    void CompareGameStates(const std::uint8_t*, std::int32_t, const std::uint8_t*, std::int32_t) override {}
    void FreeBuffer(std::uint8_t* buffer) override {
        delete[] buffer;
        liveBuffers -= 1;
    }
    // Reached only for re-run frames, since the tests call Step() directly for live ones. That is
    // why advances can be compared with RollbackFrames().
    void AdvanceFrame() override {
        advances += 1;
        Step();
    }
    void OnEvent(const RollbackEvent&) override {}
    bool IsReadyToStart() override { return true; }
};

struct SyncFixture : ::testing::Test {
    ToyListener listener;
    ConnectStatus status[kPlayers];
    // Declared after listener and status, so it is built on an existing status array and destroyed
    // before both. A test that changes status later expects the synchroniser to see it.
    Sync sync{status};
    std::vector<bool> active = std::vector<bool>(kPlayers, true);

    void SetUp() override {
        listener.sync = &sync;
        // 8 is the number of frames the game may run ahead of the confirmed inputs, the limit the
        // barrier tests count up to.
        sync.Configure({&listener, 8, kPlayers, kInputSize});
    }
    // Local inputs keep frame -1, because the synchroniser works out their frame, delay included.
    // Remote inputs name their own.
    GameInput Input(std::uint8_t value, int generation = 0, int frame = -1) {
        GameInput input;
        input.Init(&value, kInputSize);
        input.generation = generation;
        input.frame = frame;
        return input;
    }
    int PushLocal(std::uint8_t value) {
        GameInput input = Input(value);
        std::vector<GameInput> entered;
        return sync.PushLocalInput(0, input, active, &entered);
    }
};

TEST_F(SyncFixture, LateRemoteInputsRollBackToTheStraightRun) {
    constexpr int kFrames = 300;
    std::mt19937 random(1234);
    std::vector<std::uint8_t> local(kFrames), remote(kFrames);
    std::vector<int> arrival(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        local[f] = static_cast<std::uint8_t>(random() % 5);
        remote[f] = static_cast<std::uint8_t>(random() % 4);
        // An input is 0 to 7 frames late. Raising it to the arrival before keeps that bound, as
        // the earlier one is at most f - 1 + 7. The game thus stays below the limit of 8, and the
        // local pushes have to succeed.
        arrival[f] = f + static_cast<int>(random() % 8);
        if (f > 0) arrival[f] = std::max(arrival[f], arrival[f - 1]);  // the wire keeps order
    }
    sync.SetInputDelay(0, 2);

    // The straight run: local inputs two frames late, every remote input on time.
    ToyState straight;
    std::vector<std::uint32_t> straightSums{StateChecksum(reinterpret_cast<const std::uint8_t*>(&straight), sizeof straight)};
    for (int f = 0; f < kFrames; ++f) {
        // With a delay of 2, local[0] takes effect in frame 2, and frames 0 and 1 read zero.
        const std::uint8_t inputs[kPlayers] = {static_cast<std::uint8_t>(f < 2 ? 0 : local[f - 2]), remote[f]};
        Simulate(straight, inputs);
        // Entry n belongs to the state after n frames, with the untouched state as entry 0.
        straightSums.push_back(StateChecksum(reinterpret_cast<const std::uint8_t*>(&straight), sizeof straight));
    }

    int nextRemote = 0;
    auto deliver = [&](int upTo) {
        while (nextRemote < kFrames && arrival[nextRemote] <= upTo) {
            sync.PushRemoteInput(1, Input(remote[nextRemote], 0, nextRemote));
            nextRemote += 1;
        }
    };
    for (int f = 0; f < kFrames; ++f) {
        deliver(f);
        sync.CheckPredictions();
        ASSERT_EQ(PushLocal(local[f]), kOk) << f;
        listener.Step();
    }
    // The latest possible arrival is 299 + 7 = 306, so this delivers whatever is left, and the
    // check after it corrects the final frames.
    deliver(kFrames + 8);
    sync.CheckPredictions();

    EXPECT_EQ(sync.FrameCount(), kFrames);
    EXPECT_EQ(std::memcmp(&listener.state, &straight, sizeof straight), 0);
    for (int f = kFrames - Sync::kSavedStates + 1; f <= kFrames; ++f) {
        std::uint32_t sum = 0;
        ASSERT_TRUE(sync.StateChecksum(f, &sum)) << f;
        EXPECT_EQ(sum, straightSums[f]) << f;
    }
    // The newest saved state is frame 300. This one is a single frame too old and has been
    // overwritten.
    EXPECT_FALSE(sync.StateChecksum(kFrames - Sync::kSavedStates, nullptr));
    // Without a rollback the equal states above would prove little, so at least one re-run frame
    // is required.
    EXPECT_GT(sync.RollbackFrames(), 0);
    EXPECT_EQ(listener.advances, sync.RollbackFrames());
    EXPECT_EQ(sync.RejectedInputs(), 0);
}

TEST_F(SyncFixture, PredictionBarrierCountsFromTheSmallestConfirmedFrame) {
    for (int f = 0; f <= 20; ++f) sync.PushRemoteInput(1, Input(0, 0, f));
    for (int f = 0; f < 28; ++f) {
        ASSERT_EQ(PushLocal(1), kOk) << f;  // frame 27 is still accepted
        listener.Step();
    }
    // Frame 27 is 7 past the confirmed frame 20 and passes; frame 28 is 8 past and is refused. A
    // refused push counts as rejected at each attempt.
    EXPECT_EQ(PushLocal(1), kPredictionBarrier);
    EXPECT_EQ(PushLocal(1), kPredictionBarrier);
    EXPECT_EQ(sync.RejectedInputs(), 2);
}

TEST_F(SyncFixture, AnActivePlayerWithoutAFirstFrameHoldsTheBarrier) {
    for (int f = 0; f < 8; ++f) {
        ASSERT_EQ(PushLocal(1), kOk) << f;
        listener.Step();
    }
    // The game stands at frame 8. With the remote's frame 0 the distance is 8 - 0 = 8, still too
    // far; with frame 1 it is 7, and the push goes through.
    EXPECT_EQ(PushLocal(1), kPredictionBarrier);
    sync.PushRemoteInput(1, Input(0, 0, 0));
    EXPECT_EQ(PushLocal(1), kPredictionBarrier);  // now counted from its frame 0
    sync.PushRemoteInput(1, Input(0, 0, 1));
    EXPECT_EQ(PushLocal(1), kOk);
}

TEST_F(SyncFixture, NoBarrierBeforeTheFirstPredictionWindow) {
    for (int f = 0; f < 8; ++f) {
        ASSERT_EQ(PushLocal(1), kOk) << f;
        listener.Step();
    }
    EXPECT_EQ(sync.RejectedInputs(), 0);
}

TEST_F(SyncFixture, InputsOfAnOlderGenerationAreDropped) {
    for (int f = 0; f <= 100; ++f) sync.PushRemoteInput(1, Input(0, 0, f));
    for (int f = 0; f <= 100; ++f) {
        sync.PushRemoteInput(0, Input(0, 0, f));
        // The last step is left out, so the game stands at frame 100 with both players confirmed
        // up to that frame, as SyncOnFrame requires.
        if (f < 100) listener.Step();
    }
    ASSERT_EQ(sync.FrameCount(), 100);
    ASSERT_TRUE(sync.SyncOnFrame(true, active));
    // The new generation is named after the frame that follows the synchronised one, 100 + 1. An
    // input for frame 101 still marked 0 is ignored, and the same frame marked 101 is taken.
    EXPECT_EQ(sync.Generation(), 101);
    EXPECT_EQ(sync.ConfirmedFrame(), 100);
    sync.PushRemoteInput(1, Input(5, 0, 101));
    EXPECT_EQ(sync.Queue(1).LastConfirmedFrame(), 100);
    sync.PushRemoteInput(1, Input(5, 101, 101));
    EXPECT_EQ(sync.Queue(1).LastConfirmedFrame(), 101);
}

TEST_F(SyncFixture, DisconnectedPlayerReadsZeroFromTheFrameAfterItsLast) {
    for (int f = 0; f < 45; ++f) sync.PushRemoteInput(0, Input(9, 0, f));
    for (int f = 0; f < 45; ++f) sync.PushRemoteInput(1, Input(6, 0, f));
    // Player 0's inputs are queued up to frame 44, but last_frame decides: frames 42 and 43 read 0
    // although a 9 is stored for them.
    status[0].set_disconnected(true);
    status[0].last_frame = 41;
    std::uint8_t inputs[kPlayers];
    for (int f = 0; f < 44; ++f) {
        const int flags = sync.ReadFrameInputs(inputs, sizeof inputs);
        const bool gone = f >= 42;
        EXPECT_EQ(flags, gone ? 1 : 0) << f;
        EXPECT_EQ(inputs[0], gone ? 0 : 9) << f;
        EXPECT_EQ(inputs[1], 6) << f;
        sync.NextFrame();
    }
}

TEST_F(SyncFixture, SyncOnFrameWaitsForEveryPlayerAndMarksTheFrameForRerun) {
    for (int f = 0; f <= 100; ++f) sync.PushRemoteInput(0, Input(1, 0, f));
    for (int f = 0; f <= 98; ++f) sync.PushRemoteInput(1, Input(2, 0, f));
    for (int f = 0; f < 100; ++f) listener.Step();
    // Player 1 is confirmed up to 98 and the game is at 100, so this attempt fails. Frames 99 and
    // 100 close the gap below. With false as the first argument the generation stays at 0.
    EXPECT_FALSE(sync.SyncOnFrame(false, active));
    const int before = sync.RollbackFrames();
    sync.CheckPredictions();  // rewinds to frame 100 itself: nothing to re-simulate
    EXPECT_EQ(sync.RollbackFrames(), before);
    EXPECT_EQ(sync.FrameCount(), 100);
    sync.PushRemoteInput(1, Input(2, 0, 99));
    sync.PushRemoteInput(1, Input(2, 0, 100));
    EXPECT_TRUE(sync.SyncOnFrame(false, active));
    EXPECT_EQ(sync.Generation(), 0);
}

using SyncDeathTest = SyncFixture;

// The alias gives the fixture a suite name ending in DeathTest, and GoogleTest runs such suites
// ahead of the others.
TEST_F(SyncDeathTest, LoadingAStateThatLeftTheRingEndsTheProcess) {
    for (int f = 0; f < 15; ++f) sync.PushRemoteInput(1, Input(0, 0, f));
    for (int f = 0; f < 15; ++f) {
        ASSERT_EQ(PushLocal(1), kOk);
        listener.Step();
    }
    // After 15 frames state 6 is still held, while the place of state 4 has gone to a later frame.
    // The load compares the stored frame with the one asked for, so it ends the process and does
    // not continue from a wrong state.
    sync.LoadState(6);
    EXPECT_EQ(sync.FrameCount(), 6);
    EXPECT_EXIT(sync.LoadState(4), ::testing::ExitedWithCode(1), "Assertion: state->frame == frame @ ");
}

TEST(StateChecksum, KnownValuesAndTheFullBlockOfLargeWords) {
    EXPECT_EQ(StateChecksum(nullptr, 0), 0xFFFFFFFFu);
    // A single last byte counts as a word of its own. Folding the high half onto the low one turns
    // both sums into 0x0020 (0x2 + 0x1E and 0x1 + 0x1F), so the result is 0x00200020.
    const std::uint8_t one = 0x20;
    // s1 = 0xFFFF + 0x20 = 0x1001F, s2 = 0xFFFF + s1 = 0x2001E.
    EXPECT_EQ(StateChecksum(&one, 1), ((0x2001Eu & 0xFFFF0000u) + (0x2001Eu << 16)) | (0x1u + 0x001Fu));
    // 360 words of 0x7FFF: s2 passes 2^31 inside the block; 32-bit wrap-around gives this.
    std::vector<std::uint8_t> words(720);
    for (std::size_t i = 0; i < words.size(); i += 2) {
        words[i] = 0xFF;
        words[i + 1] = 0x7F;
    }
    std::uint64_t s1 = 0xFFFF, s2 = 0xFFFF;
    for (int i = 0; i < 360; ++i) {
        s1 += 0x7FFF;
        s2 += s1;
    }
    // The sum is cut to 32 bits and shifted as a signed number. Here s2 ends at 2152857795, or
    // 0x805200C3; its high half shifts down to -32686, and adding 0xC3 gives -32491, or
    // 0xFFFF8115. The upper half of the result is then 0x8114, where an unsigned shift would give
    // 0x8115.
    const auto fold = [](std::uint64_t v) {
        const auto w = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        return static_cast<std::uint32_t>((w & 0xFFFF) + (w >> 16));
    };
    const std::uint32_t f1 = fold(s1), f2 = fold(s2);
    const std::uint32_t expected =
        ((f2 & 0xFFFF0000u) + (f2 << 16)) | static_cast<std::uint32_t>((static_cast<std::int32_t>(f1) >> 16) + (f1 & 0xFFFF));
    EXPECT_EQ(StateChecksum(words.data(), words.size()), expected);
}

TEST_F(SyncFixture, RemoteInputsBeforeTheSavedStatesAreRefused) {
    // The remote plays frames 0-19; a new generation 20 from frame 20 on; then generation 0 again,
    // which would pad frames 0-23 of the generation being predicted: a wrong prediction there
    // would roll back past the saved states. Refused, and the synchroniser carries on.
    for (int f = 0; f < 20; ++f) {
        ASSERT_TRUE(sync.PushRemoteInput(1, Input(1, 0, f)));
        sync.CheckPredictions();
        ASSERT_EQ(PushLocal(0), kOk);
        std::uint8_t inputs[kPlayers];
        sync.ReadFrameInputs(inputs, kPlayers);
        sync.NextFrame();
    }
    // Player 1 is confirmed up to 19, so these two frames run on predictions and the game stands
    // at 22 when the inputs of generation 20 arrive.
    for (int f = 20; f < 22; ++f) {
        std::uint8_t inputs[kPlayers];
        sync.CheckPredictions();
        ASSERT_EQ(PushLocal(0), kOk);
        sync.ReadFrameInputs(inputs, kPlayers);  // predicted
        sync.NextFrame();
    }
    for (int f = 20; f < 24; ++f) EXPECT_TRUE(sync.PushRemoteInput(1, Input(0, 20, f)));
    // Generation 5 would start at frame 5, before the saved states too.
    EXPECT_FALSE(sync.PushRemoteInput(1, Input(0, 5, 24)));
    EXPECT_FALSE(sync.PushRemoteInput(1, Input(0, 0, 24)));
    // -1 means that no prediction is marked as wrong. A refused input must not leave such a mark,
    // or the next CheckPredictions would try to go back to a state that is no longer held.
    EXPECT_EQ(sync.Queue(1).FirstIncorrectFrame(), -1);
    sync.CheckPredictions();
    EXPECT_EQ(sync.FrameCount(), 22);
}

}  // namespace
}  // namespace rollback

/*
 * Unit tests for the pieces that carry player input through rollback play. Inputs go into the
 * queue through PushInput, which returns the entries it stored, and come back through ReadInput,
 * which predicts when the frame is not stored. Later pushes are checked against those predictions,
 * and ClearPredictionErrors ends a misprediction so that reading can go on. Refusal answers
 * beforehand whether PushInput would assert, and a failed assertion ends the whole process. The
 * remaining tests cover input text, bit packing, wait advice, frame rate and the queue's log dump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/rollback/input_queue.h"
#include "zarnith/rollback/rollback_log.h"
#include "zarnith/rollback/time_sync.h"

namespace rollback {
namespace {

GameInput Input(int generation, int frame, std::uint8_t value) {
    GameInput input;
    input.Init(&value, 1);
    input.generation = generation;
    input.frame = frame;
    return input;
}

// One push can store several entries, or none, so tests compare the frame numbers of the whole
// result.
std::vector<int> Frames(const std::vector<GameInput>& inputs) {
    std::vector<int> frames;
    for (const GameInput& i : inputs) frames.push_back(i.frame);
    return frames;
}

// With a delay of 2, the input of frame 0 is stored at frame 2. Frames 0 and 1 have no earlier
// input to repeat, so they are filled with zero bits.
TEST(InputQueue, DelayPadsTheFirstFramesOfANewGeneration) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetInputDelay(2);
    const std::vector<GameInput> entered = queue.PushInput(Input(0, 0, 7));
    EXPECT_EQ(Frames(entered), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(entered[0].bits[0], 0);
    EXPECT_EQ(entered[1].bits[0], 0);
    EXPECT_EQ(entered[2].bits[0], 7);
    EXPECT_EQ(queue.LastConfirmedFrame(), 2);
}

TEST(InputQueue, GrowingDelayRepeatsTheLastInputAndShrinkingDropsInputs) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetInputDelay(2);
    // Eleven pushes at delay 2 fill frames 0 to 12, so the next free frame is 13.
    for (int f = 0; f <= 10; ++f) queue.PushInput(Input(0, f, static_cast<std::uint8_t>(f)));
    queue.SetInputDelay(4);
    // At delay 4 the target is 11 + 4 = 15. Frames 13 and 14 would be a gap, so the last stored
    // input fills them first.
    std::vector<GameInput> entered = queue.PushInput(Input(0, 11, 11));
    EXPECT_EQ(Frames(entered), (std::vector<int>{13, 14, 15}));
    EXPECT_EQ(entered[0].bits[0], 10);  // frame 12 held the input of frame 10
    EXPECT_EQ(entered[1].bits[0], 10);
    EXPECT_EQ(entered[2].bits[0], 11);

    queue.SetInputDelay(2);
    EXPECT_TRUE(queue.PushInput(Input(0, 12, 12)).empty());  // target 14 is behind 16
    EXPECT_EQ(queue.LastConfirmedFrame(), 15);
}

// A request is not taken literally. A fresh queue keeps a delay of 0, but asking for 0 from 2
// gives 1, and 25 is capped at 20. Adjusting also damps the change: from 3, requests for 1, 4 or 5
// leave it at 3, while 12 moves it five frames, to 8.
TEST(InputQueue, DelayTables) {
    struct Case {
        int from, to, expected;
        bool adjust;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {2, 0, 1, false}, {2, 25, 20, false}, {2, -3, 5, false}, {2, 7, 7, false},
        {3, 4, 3, true},  {3, 5, 3, true},  {3, 12, 8, true},   {10, 1, 5, true},  {10, 6, 6, true},
        {4, -3, 5, true}, {5, 0, 1, true}, {8, -3, 3, true}, {18, 30, 20, true}, {3, 1, 3, true},
    };
    for (const Case& c : cases) {
        InputQueue queue;
        queue.Init(0, 1);
        queue.SetInputDelay(c.from);
        // The starting delay must be in force as given, or the expected result of the row means
        // nothing.
        ASSERT_EQ(queue.InputDelay(), c.from == 0 ? 0 : c.from);
        if (c.adjust)
            queue.AdjustInputDelay(c.to);
        else
            queue.SetInputDelay(c.to);
        EXPECT_EQ(queue.InputDelay(), c.expected) << c.from << (c.adjust ? " adjusted to " : " set to ") << c.to;
    }
}

TEST(InputQueue, PredictionRepeatsTheLastInputAndMarksTheFirstWrongFrame) {
    InputQueue queue;
    queue.Init(1, 1);
    queue.PushInput(Input(0, 0, 3));
    GameInput out;
    EXPECT_TRUE(queue.ReadInput(0, 0, &out));
    // Frame 1 is not stored yet, so false marks the result as a guess: the bits of frame 0
    // repeated.
    EXPECT_FALSE(queue.ReadInput(0, 1, &out));
    EXPECT_EQ(out.bits[0], 3);
    EXPECT_FALSE(queue.ReadInput(0, 2, &out));
    // The real input equals the guess, so no error is noted. Frame 2 was also read ahead, so
    // checking goes on to the next push, where 4 differs from the guessed 3.
    queue.PushInput(Input(0, 1, 3));
    EXPECT_EQ(queue.FirstIncorrectFrame(), -1);
    queue.PushInput(Input(0, 2, 4));
    EXPECT_EQ(queue.FirstIncorrectFrame(), 2);
    queue.ClearPredictionErrors(2);
    EXPECT_EQ(queue.FirstIncorrectFrame(), -1);
    // With the error cleared, the same frame now reads as confirmed and returns the real value.
    EXPECT_TRUE(queue.ReadInput(0, 2, &out));
    EXPECT_EQ(out.bits[0], 4);
}

TEST(InputQueue, CorrectPredictionEndsPredicting) {
    InputQueue queue;
    queue.Init(1, 1);
    queue.PushInput(Input(0, 0, 3));
    GameInput out;
    // Only frame 1 is read ahead, so a single matching push settles everything that was guessed
    // and the prediction frame returns to -1.
    queue.ReadInput(0, 1, &out);
    ASSERT_EQ(queue.Prediction().frame, 1);
    queue.PushInput(Input(0, 1, 3));
    EXPECT_EQ(queue.Prediction().frame, -1);
}

TEST(InputQueue, NewGenerationZeroesTheDelayedFramesAndDiscardsOldOnes) {
    InputQueue queue;
    queue.Init(0, 1);
    queue.SetInputDelay(2);
    for (int f = 0; f <= 5; ++f) queue.PushInput(Input(0, f, 9));  // frames 0..7 stored
    // Frames 6 and 7 hold delayed inputs 4 and 5 of generation 0. They belong to the new
    // generation's time, so they are relabelled, and frame 6 reads as zero instead of 9. Frame 5
    // lies before the start and keeps its old generation.
    queue.StartGeneration(6, 6);
    GameInput out;
    EXPECT_TRUE(queue.ReadConfirmedInput(6, &out));
    EXPECT_EQ(out.generation, 6);
    EXPECT_EQ(out.bits[0], 0);
    EXPECT_TRUE(queue.ReadConfirmedInput(7, &out));
    EXPECT_EQ(out.generation, 6);
    EXPECT_TRUE(queue.ReadConfirmedInput(5, &out));
    EXPECT_EQ(out.generation, 0);
}

TEST(GameInput, DescribeListsBitsLowFirstAndStaysWithinCapacity) {
    GameInput input = Input(2, 9, 5);
    char text[64];
    input.Describe(text, sizeof text, false);
    EXPECT_STREQ(text, "(size:1, bits: 10100000)");
    input.Describe(text, sizeof text, true);
    EXPECT_STREQ(text, "(gen: 2, frame: 9, size: 1, bits: 10100000)");
    char small[8];
    std::memset(small, 'x', sizeof small);
    // The capacity of 6 includes the terminator: five characters and a zero fill it, and the byte
    // after must keep its x.
    input.Describe(small, 6, false);
    EXPECT_STREQ(small, "(size");
    EXPECT_EQ(small[6], 'x');
}

TEST(BitVector, BitsAndNibblesRoundTripLowBitFirst) {
    std::uint8_t bytes[4] = {};
    int offset = 0;
    BitVector_SetBit(bytes, &offset);
    BitVector_ClearBit(bytes, &offset);
    // Writes eight bits despite its name, taking the offset from 2 to 10, so the value straddles
    // two bytes.
    BitVector_WriteNibblet(bytes, 0xA5, &offset);
    EXPECT_EQ(offset, 10);
    EXPECT_EQ(bytes[0], 0x95);  // 1, 0, then 0xA5's low six bits from bit 2
    EXPECT_EQ(bytes[1], 0x02);
    offset = 0;
    EXPECT_TRUE(BitVector_ReadBit(bytes, &offset));
    EXPECT_FALSE(BitVector_ReadBit(bytes, &offset));
    EXPECT_EQ(BitVector_ReadNibblet(bytes, &offset), 0xA5);
}

// Averages below 3 give no wait and larger ones are capped at 9. In the row 5 then 0, the mixed
// window gives 3, which shows that the whole window counts and not just the latest frames. A
// negative average gives 0.
TEST(TimeSync, RecommendsAverageAdvantageFromThreeUpToNine) {
    struct Case {
        int first20, last20, expected;
    };
    const Case cases[] = {{2, 2, 0}, {3, 3, 3}, {12, 12, 9}, {5, 0, 3}, {-5, 0, 0}, {0, 0, 0}};
    for (const Case& c : cases) {
        TimeSync sync;
        GameInput input;
        for (int f = 0; f < TimeSync::kWindow; ++f) {
            input.frame = f;
            sync.RecordFrame(input, f < 20 ? c.first20 : c.last20);
        }
        EXPECT_EQ(sync.RecommendWait(), c.expected) << c.first20 << "/" << c.last20;
    }
    EXPECT_EQ(TimeSync().RecommendWait(), 0);  // the window starts zeroed
}

// The expected averages work out as ten values that start at 60: one sample of 120 gives (9 * 60 +
// 120) / 10 = 66, a second gives (8 * 60 + 240) / 10 = 72.
TEST(FrameRateMeter, SamplesFramesPerSecondAndSkipsEmptyIntervals) {
    FrameRateMeter meter;
    EXPECT_EQ(meter.Average(), 60);
    meter.Sample(0, 1000);
    meter.Sample(30, 1250);  // 120 fps
    EXPECT_EQ(meter.Average(), 66);
    meter.Sample(30, 2000);  // not a later frame: nothing
    meter.Sample(20, 2000);
    EXPECT_EQ(meter.Average(), 66);
    // A skipped sample must not move the starting point. If frame 45 became the base, the next
    // sample would measure 15 frames in 250 ms, 60 fps instead of 120.
    meter.Sample(45, 1250);  // no time passed: skipped
    EXPECT_EQ(meter.Average(), 66);
    meter.Sample(60, 1500);  // measured from frame 30: 120 fps again
    EXPECT_EQ(meter.Average(), 72);
}

TEST(InputQueue, DumpMarksTheQueueFramesThroughTheLog) {
    setenv("ggpo_log", "1", 1);
    RollbackLog_Reset();
    InputQueue queue;
    queue.Init(3, 1);
    queue.PushInput(Input(0, 0, 1));
    queue.PushInput(Input(0, 1, 2));
    testing::internal::CaptureStdout();
    queue.Dump();
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    unsetenv("ggpo_log");
    RollbackLog_Reset();
    EXPECT_NE(text.find("InputQueue content id: 3.\n"), std::string::npos);
    EXPECT_NE(text.find("  0: (gen: 0, frame: 0, size: 1, bits: 10000000)\n"), std::string::npos);
    // The plus sign follows the newest stored frame. Bits print low first, so the value 2 shows as
    // 01000000.
    EXPECT_NE(text.find("  1: (gen: 0, frame: 1, size: 1, bits: 01000000) +\n"), std::string::npos);
    EXPECT_NE(text.find("prediction: (gen: -1, frame: -1, size: 1, bits: 00000000)\n"), std::string::npos);
}

// A null answer promises only that PushInput will not assert, not that the input will be stored:
// late frames are let through and then dropped.
TEST(InputQueue, RefusalNamesTheInputsPushInputWouldAssertOn) {
    // A queue holding frames 0-2 of generation 0; each case asks about one more input.
    struct Case {
        const char* what;
        int generation, frame, size;
        const char* refusal;
    };
    // A generation's number is also the frame it starts at, which is why frame 3 of generation 9
    // is dropped as too early.
    const Case cases[] = {
        {"the next frame", 0, 3, 1, nullptr},
        {"a frame already passed", 0, 1, 1, nullptr},
        {"a new generation starting at its first frame", 3, 3, 1, nullptr},
        {"a new generation that pads from the stored frames", 1, 3, 1, nullptr},
        {"a frame beyond the next", 0, 4, 1, "it skips frames"},
        {"another size", 0, 3, 2, "its size is not the queue's"},
        {"a negative frame", 0, -2, 1, "a negative generation or frame"},
        {"a negative generation", -5, 3, 1, "a negative generation or frame"},
        {"a frame before a new generation's first (dropped)", 9, 3, 1, nullptr},
    };
    for (const Case& c : cases) {
        InputQueue q;
        q.Init(1, 1);
        for (int f = 0; f < 3; ++f) q.PushInput(Input(0, f, 1));
        GameInput input;
        input.Init(nullptr, static_cast<std::uint32_t>(c.size));
        input.generation = c.generation;
        input.frame = c.frame;
        const char* why = q.Refusal(input);
        if (c.refusal) {
            EXPECT_STREQ(why, c.refusal) << c.what;
        } else {
            // The reason is streamed only when the check fails, and then it is not null.
            EXPECT_EQ(why, nullptr) << c.what << ": " << why;
            q.PushInput(input);  // passes its checks
        }
    }

    // The stream: generation 1 from frame 0 into an empty queue. Frame 0 is dropped (the
    // generation starts at frame 1); frame 1 would need frame 0 stored.
    InputQueue empty;
    empty.Init(1, 1);
    ASSERT_EQ(empty.Refusal(Input(1, 0, 0)), nullptr);
    EXPECT_TRUE(empty.PushInput(Input(1, 0, 0)).empty());
    EXPECT_STREQ(empty.Refusal(Input(1, 1, 0)), "the frame before it is not in the queue");

    // A peer more than the ring ahead: frame 1 was overwritten, so reading it predicts, and the
    // peer's next frame lies past that prediction.
    InputQueue ahead;
    ahead.Init(1, 1);
    for (int f = 0; f < 130; ++f) ahead.PushInput(Input(0, f, 1));
    GameInput out;
    // This read has to come first, because it starts the prediction at frame 1 that the refusal of
    // frame 130 depends on.
    EXPECT_FALSE(ahead.ReadInput(0, 1, &out));
    EXPECT_STREQ(ahead.Refusal(Input(0, 130, 1)), "it lies past the frame being predicted");
}

TEST(InputQueue, InputsRefusalLetsThroughNeverEndTheProcess) {
    // Random streams of the kind a hostile peer sends, with reads, prediction resets and new
    // generations between them as the synchroniser makes them: whatever Refusal lets through
    // passes every check of PushInput (a failed one would end the test process).
    std::srand(7);
    // Both outcomes are counted so that the test cannot pass by refusing, or accepting, nearly
    // everything.
    int taken = 0, refused = 0;
    for (int run = 0; run < 200; ++run) {
        InputQueue q;
        q.Init(1, 1);
        q.SetInputDelay(std::rand() % 4);
        int frame = 0, generation = 0;
        for (int step = 0; step < 300; ++step) {
            const int r = std::rand() % 100;
            if (r < 60) {
                if (std::rand() % 8 == 0) generation = std::rand() % 300;
                // Most frames fall within one of the next expected frame; about one in six is a
                // wild value from -10 to 389, which covers negative, long past and far future
                // frames.
                const int f = std::rand() % 6 == 0 ? std::rand() % 400 - 10 : frame + (std::rand() % 3) - 1;
                const char* why = q.Refusal(Input(generation, f, static_cast<std::uint8_t>(std::rand())));
                if (why) {
                    ++refused;
                    continue;
                }
                ++taken;
                // The byte is drawn afresh, so the answer from Refusal has to hold for this
                // generation and frame whatever the bits are.
                q.PushInput(Input(generation, f, static_cast<std::uint8_t>(std::rand())));
                frame = std::max(frame, f + 1);
            } else if (r < 85) {
                GameInput out;
                // No reads are made while a misprediction is outstanding; the reset branch below
                // has to clear it first.
                if (q.FirstIncorrectFrame() == GameInput::NullFrame) q.ReadInput(generation, std::rand() % 300, &out);
            } else if (r < 95) {
                const int incorrect = q.FirstIncorrectFrame();
                q.ClearPredictionErrors(incorrect == GameInput::NullFrame ? std::rand() % 300 : incorrect);
            } else if (r < 98) {
                const int start = std::rand() % 300;
                // The local generation is left alone, so later inputs can still arrive under the
                // number used before the switch.
                q.StartGeneration(start, start);
            } else {
                q.SetInputDelay(std::rand() % 5);
            }
        }
    }
    EXPECT_GT(taken, 1000);
    EXPECT_GT(refused, 1000);
}

// Shows what Refusal guards against: frame 2 pushed into an empty queue leaves a gap, and the
// assertion exits with code 1. EXPECT_EXIT runs the push in a child process, so the test run
// itself survives.
TEST(InputQueueDeathTest, InputThatSkipsAFrameEndsTheProcess) {
    InputQueue queue;
    queue.Init(0, 1);
    EXPECT_EXIT(queue.PushInput(Input(0, 2, 1)), ::testing::ExitedWithCode(1),
                "Assertion: input.frame <= _last_user_added_frame \\+ 1 @ .*input_queue.cpp");
}

}  // namespace
}  // namespace rollback

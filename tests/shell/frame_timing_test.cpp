#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/manual_device.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/fonts/text.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/interpreter.h"
#include "../world/vm/test_game.h"

namespace {

// What the next game step runs: a request on the asynchronous queue, which every step drains.
void PostStep(void (*run)()) {
    Async_PostRequest(
        [](HTTP_REQ_CONTEXT*, void* user, std::int32_t*) {
            reinterpret_cast<void (*)()>(user)();
            return 0;
        },
        reinterpret_cast<void*>(run));
}

// A clock the test moves by hand; every read also advances it by `step`, so that a spinning
// wait on it always ends.
std::int64_t g_fakeNow = 0;
std::int64_t g_fakeStep = 0;
std::int64_t FakeClock() {
    std::int64_t now = g_fakeNow;
    g_fakeNow += g_fakeStep;
    return now;
}

TEST(FrameWait, RestOfTheFramePeriodClampedAndTruncated) {
    struct Case {
        int rate;
        std::int64_t elapsed;
        std::int64_t wait;
    };
    const Case cases[] = {
        {60, 0, 16666},        // 16666.67 truncated
        {60, 10000, 6666},
        {60, 20000, 0},        // the work took longer than the frame
        {30, 0, 33333},
        {0, 0, 1000000},       // room speed 0 counts as 1 frame per second
        {1, -5000000, 1000000},  // capped at one second
        {1000, 0, 1000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Frame_ComputeWait(c.rate, c.elapsed), c.wait) << c.rate << " fps after " << c.elapsed;
    }
}

TEST(FrameWait, VsyncPacesRatiosNearAWholeNumberBelowFive) {
    struct Case {
        float refresh;
        int rate;
        bool paces;
        int n;
    };
    const Case cases[] = {
        {60.0f, 60, true, 1},   {60.0f, 30, true, 2},    {144.0f, 60, false, 0},  // ratio 2.4
        {60.0f, 12, false, 0},  // ratio 5: not below 5
        {60.0f, 1000, true, 0},  // ratio 0.06: nearest 0
        {59.94f, 60, true, 1},  {120.0f, 40, true, 3},   {240.0f, 60, true, 4},
        {60.0f, 45, false, 0},  // 1.33
        {75.0f, 60, false, 0},  // 1.25
        {65.0f, 60, true, 1},   // 1.083
    };
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(Frame_VsyncPaces(c.refresh, c.rate, &n), c.paces) << c.refresh << "/" << c.rate;
        if (c.paces) {
            EXPECT_EQ(n, c.n) << c.refresh << "/" << c.rate;
        }
    }
}

TEST(FrameTimerTest, FixedRateAdvancesByWholePeriodsWhateverTheClock) {
    g_fakeNow = 5000000;
    g_fakeStep = 0;
    FrameTimer timer(FakeClock);
    timer.SetRate(60.0);
    EXPECT_DOUBLE_EQ(timer.GetRate(), 60.0);
    g_fakeNow += 123456;  // the clock is ignored
    timer.Tick();
    EXPECT_EQ(timer.GetLastDelta(), 16666);
    timer.Tick();
    EXPECT_EQ(timer.GetAccumulated(), 2 * 16666);
    timer.SetPaused(true);
    timer.Tick();
    EXPECT_EQ(timer.GetAccumulated(), 2 * 16666);
    EXPECT_EQ(timer.GetLastDelta(), 16666);
    timer.SetRate(30.0);  // restarts from the clock, unpaused
    EXPECT_FALSE(timer.IsPaused());
    EXPECT_EQ(timer.GetAccumulated(), 0);
    timer.Tick();
    EXPECT_EQ(timer.GetLastDelta(), 33333);
}

TEST(FrameTimerTest, RealTimeMeasuresTheRateBetweenTicks) {
    g_fakeNow = 1000;
    g_fakeStep = 0;
    FrameTimer timer(FakeClock);
    timer.SetRate(0.0);
    EXPECT_DOUBLE_EQ(timer.GetRate(), 30.0);  // before any delta
    timer.Tick();  // the first tick measures from 0
    EXPECT_EQ(timer.GetLastDelta(), 1000);
    g_fakeNow += 20000;
    timer.Tick();
    EXPECT_DOUBLE_EQ(timer.GetRate(), 50.0);
    EXPECT_EQ(timer.GetAccumulated(), 21000);
    timer.Tick();  // no time passed: the delta is 0 and the rate falls back
    EXPECT_DOUBLE_EQ(timer.GetRate(), 30.0);
}

TEST(SchedulerResolution, LowersTheSleepMarginWhileSetAndRestoresIt) {
    g_CommandLine = SCommandLineSettings{};
    EXPECT_EQ(Scheduler_GetPeriod(), -1);
    SetSchedulerResolution(1);
    EXPECT_EQ(Scheduler_GetPeriod(), 1);
    EXPECT_EQ(Timing_GetSleepMargin(), 1);
    SetSchedulerResolution(4);  // unsets (restoring 10) before setting again
    EXPECT_EQ(Timing_GetSleepMargin(), 4);
    SetSchedulerResolution(0);
    EXPECT_EQ(Scheduler_GetPeriod(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    Timing_SetSleepMargin(2);
    SetSchedulerResolution(5);  // a smaller margin stays
    EXPECT_EQ(Timing_GetSleepMargin(), 2);
    Scheduler_Unset();
    EXPECT_EQ(Timing_GetSleepMargin(), 2);
    g_CommandLine = SCommandLineSettings{};
}

// Run_Frame on the fake clock, recording what the frame did, with a room of a given speed.
class RunFrameTest : public ::testing::Test {
protected:
    static std::vector<std::string>& Log() {
        static std::vector<std::string> log;
        return log;
    }
    // An empty room of this speed runs; -1: no room runs.
    static void UseRoom(int speed) {
        static CRoom room;
        room.m_speed = speed;
        Run_Room = speed >= 0 ? &room : nullptr;
    }

    void SetUp() override {
        Log().clear();
        UseRoom(-1);
        g_fakeNow = 0;
        g_fakeStep = 50;
        Timing_SetClock(FakeClock);
        Timing_Init();
        g_CommandLine = SCommandLineSettings{};
        g_CommandLine.sleepMargin = 100000;  // spin the whole wait on the fake clock
        Header_Reset();
        g_DisplayTiming = SDisplayTiming{};
        g_FrameState = SFrameState{};
        Run_InitState();
        Launch_RecordMainThread();
        PostStep([] { Log().push_back("step"); });
        g_Recording.Clear();
        g_Recording.listener = [](const std::string& call) {
            if (call == "Present") Log().push_back("present");
            if (call == "WaitForVSync") Log().push_back("pace");
        };
    }
    void TearDown() override {
        Async_ProcessQueue();  // a step that never ran leaves its request
        Timing_SetClock(nullptr);
        Timing_Init();
        UseRoom(-1);
        g_CommandLine = SCommandLineSettings{};
        g_DisplayTiming = SDisplayTiming{};
        Run_InitState();
        Surface_FreeAll();  // the application surface a room's drawing made
    }
};

TEST_F(RunFrameTest, NotRunningWaitsButRunsNoStep) {
    g_DisplayTiming.refreshRate = 144.0f;  // 60 fps does not fit: the frame sleeps
    std::int64_t before = Timing_GetMicroseconds();
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_NEAR(g_FrameState.lastWait, 16666, 500);  // less the few reads of the moving clock
    EXPECT_GE(Timing_GetMicroseconds() - before, 16666);
    EXPECT_EQ(Log(), (std::vector<std::string>{}));
}

TEST_F(RunFrameTest, RoomSpeedDecidesRateWaitAndVsyncInterval) {
    struct Case {
        int roomSpeed;  // -1: no room
        float refresh;
        bool vsync;
        int rate;
        int interval;
        bool sleeps;
    };
    const Case cases[] = {
        {30, 60.0f, true, 30, 2, false}, {60, 144.0f, true, 60, 1, true}, {12, 60.0f, true, 12, 1, true},
        {-1, 60.0f, true, 60, 1, false}, {0, 60.0f, false, 1, 0, true},   {1000, 60.0f, false, 1000, 0, false},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        g_RunState.running = true;
        UseRoom(c.roomSpeed);
        g_DisplayTiming.refreshRate = c.refresh;
        g_DisplayTiming.vsync = c.vsync;
        int next = Run_Frame();
        EXPECT_EQ(g_FrameState.frameRate, c.rate) << c.roomSpeed;
        EXPECT_EQ(next, c.rate) << c.roomSpeed;
        EXPECT_EQ(g_DisplayTiming.vsyncInterval, c.interval) << c.roomSpeed;
        EXPECT_EQ(g_FrameState.lastWait > 0, c.sleeps) << c.roomSpeed;
        EXPECT_EQ(Log(), (std::vector<std::string>{"step", "present"})) << c.roomSpeed;
    }
}

TEST_F(RunFrameTest, LayerGameAtSpeedZeroNeverWaits) {
    g_GameHeader.majorVersion2 = true;
    g_RunState.running = true;
    g_FrameTimer.SetRate(0.0);
    g_DisplayTiming.refreshRate = 144.0f;
    Run_Frame();
    EXPECT_EQ(g_FrameState.frameRate, 60);
    EXPECT_EQ(g_FrameState.lastWait, 0);
    g_FrameTimer.SetRate(30.0);
    Run_Frame();
    EXPECT_EQ(g_FrameState.frameRate, 30);
    EXPECT_EQ(Run_Frame(), 30);
    g_FrameTimer.SetRate(0.0);
}

TEST_F(RunFrameTest, EndingTheGameStopsBeforeTheFrameIsCounted) {
    g_RunState.running = true;
    Async_ProcessQueue();  // the fixture's step note goes
    Log().clear();
    PostStep([] {
        Log().push_back("step");
        g_RunState.newRoomCode = eNewRoom_EndGame;
    });
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_FALSE(g_RunState.running);
    EXPECT_EQ(g_FrameState.frameCount, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"step", "present"}));
}

TEST_F(RunFrameTest, RoomChangeFrameIsPacedNotPresented) {
    g_RunState.running = true;
    Async_ProcessQueue();  // the fixture's step note goes
    Log().clear();
    PostStep([] { g_RunState.newRoomCode = 2; });
    Run_Frame();
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_None);  // no such room here: dropped
    g_RunState.drawEventEnabled = false;
    Run_Frame();
    EXPECT_EQ(Log(), (std::vector<std::string>{"pace", "pace"}));
    EXPECT_EQ(g_FrameState.frameCount, 2);
    EXPECT_TRUE(g_RunState.running);
}

TEST_F(RunFrameTest, WaitingForTheDebuggerRunsNoStep) {
    g_RunState.running = true;
    g_RunState.waitingForDebugger = true;
    Run_Frame();
    EXPECT_EQ(Log(), (std::vector<std::string>{}));
    EXPECT_EQ(g_FrameState.frameCount, 1);
}

// The frame hands its real time to the global and call-later roots whether a step runs or not;
// the step's pass hands it down with delta_time for the game root.
TEST_F(RunFrameTest, TimeSourcesTakeTheFramesRealTimeAndTheStepsDeltaTime) {
    VM_Init();  // callbacks resolve through the registry
    MakeLoadedGlobal();  // the step's collection keeps what the sources root
    TimeSource_FreeAll();
    if (Function_FindBuiltin("frame_note") < 0)
        Function_Add("frame_note", [](RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
            Log().push_back("fire " + std::to_string(argc ? static_cast<int>(args[0].val) : 2));
            result = RValue_Undefined();
        }, -1);
    const RValue callback = RValue_Number(Function_FindBuiltin("frame_note"));
    for (int root : {0, 1}) {
        RValue args = RValue_Undefined();
        RValue_CreateArray(&args);
        RValue id = RValue_Number(root);
        Array_SetElement(&args, &id, nullptr, 0);
        CTimeSource* parent = root ? static_cast<CTimeSource*>(TimeSource_GameRoot()) : TimeSource_GlobalRoot();
        parent->CreateChild(0.02, eTimeSourceUnits_Seconds, callback, &args, -1, eTimeSourceExpiry_After)->Start();
        RValue_MakeUndefined(&args);
    }
    TimeSource_CallLaterRoot()->CreateCallLater(0.02, eTimeSourceUnits_Seconds, callback, false);
    g_DisplayTiming.frameTimingEnabled = false;
    g_fakeStep = 0;
    Async_ProcessQueue();  // the fixture's step note goes
    Log().clear();

    g_fakeNow += 30000;
    Run_Frame();  // not running: no step, the real time gathers
    EXPECT_EQ(TimeSource_GlobalRoot()->m_stepTime, g_FrameState.stepDelta);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_stepTime, g_FrameState.stepDelta);
    EXPECT_GE(g_FrameState.stepDelta, 30000);
    EXPECT_TRUE(Log().empty());

    g_RunState.running = true;
    g_fakeNow += 10000;
    Run_Frame();  // both frames' time at once for 0 and 2; this frame's delta_time for 1
    EXPECT_EQ(TimeSource_GlobalRoot()->m_stepTime, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"fire 0", "fire 2", "present"}));
    g_fakeNow += 10000;
    Run_Frame();
    EXPECT_EQ(Log(), (std::vector<std::string>{"fire 0", "fire 2", "present", "fire 1", "present"}));
    EXPECT_EQ(TimeSource_GetCount(), 2);  // the call_later source went after it fired
    TimeSource_FreeAll();
    GC_Finish();
    Error_SetRaiseHandler(nullptr);  // the other tests of this program print raised errors
}

TEST_F(RunFrameTest, FpsCountsWholeSeconds) {
    g_RunState.running = true;
    g_DisplayTiming.frameTimingEnabled = false;
    g_fakeStep = 0;
    for (int i = 0; i < 5; ++i) {
        Run_Frame();
        g_fakeNow += 250000;
    }
    EXPECT_EQ(g_FrameState.fps, 4);
    EXPECT_EQ(g_FrameState.fpsCount, 1);
}

// With rooms: RoomFlow.NewRoomCodesSwitchAndRestart.
TEST(RunState, NewRoomCodesApplyOnce) {
    std::vector<std::string> log;
    // The game's end (and so a restart) resets the text alignment among the drawing state.
    auto apply = [&log] {
        g_TextState.halign = 2;
        const bool ended = Run_ApplyNewRoom();
        if (g_TextState.halign == 0) log.push_back("restarted");
        return ended;
    };
    Run_InitState();
    g_RunState.running = true;
    EXPECT_FALSE(apply());
    g_RunState.newRoomCode = 3;
    EXPECT_FALSE(apply());
    g_RunState.newRoomCode = eNewRoom_Restart;
    EXPECT_FALSE(apply());
    g_RunState.newRoomCode = -300;  // no such code: dropped
    EXPECT_FALSE(apply());
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_None);
    EXPECT_EQ(log, (std::vector<std::string>{"restarted"}));
    EXPECT_TRUE(g_RunState.running);
    g_RunState.newRoomCode = eNewRoom_Abort;
    EXPECT_TRUE(Run_ApplyNewRoom());
    EXPECT_FALSE(g_RunState.running);
    g_TextState.halign = 0;
    Run_InitState();
}

// The end of a game, and a restart, hard-stop every voice: none carries over into the next game.
TEST(RunState, EndGameHardStopsEveryVoice) {
    Run_InitState();
    alcTest_SetDeviceMaker([]() -> ALCdevice_struct* { return new ALCdevice_manual(AL_FORMAT_STEREO16, 44100); });
    g_Audio = SAudioCore{};
    SAudioStart start;
    start.gameName = "Run State Test";
    Audio_Init(start);
    static const std::vector<std::int16_t> samples(4410, 1000);
    std::uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), static_cast<int>(samples.size() * 2), 44100);
    auto sound = std::make_unique<cAudio_Sound>();
    sound->alBuffer = static_cast<std::int32_t>(buffer);
    g_Audio.assets.push_back(std::move(sound));

    auto playTwo = [] {
        for (int i = 0; i < 2; ++i) {
            SAudioPlayParams p;
            p.InitPlainEx(0, 1, true);
            ASSERT_NE(Audio_FindVoice(p.Play()), nullptr);
        }
        ASSERT_EQ(g_Audio.voices.size(), 2u);
    };
    auto expectAllStopped = [](const char* how) {
        for (const auto& v : g_Audio.voices) {
            int state = 0;
            alGetSourcei(g_Audio.sources[static_cast<std::size_t>(v->sourceIndex)], AL_SOURCE_STATE, &state);
            EXPECT_EQ(state, AL_STOPPED) << how;
            EXPECT_FALSE(v->active) << how;
            EXPECT_EQ(v->stopping, 0) << how;
        }
    };

    playTwo();
    EndGame();
    expectAllStopped("game end");

    playTwo();
    g_RunState.running = true;
    g_RunState.newRoomCode = eNewRoom_Restart;
    EXPECT_FALSE(Run_ApplyNewRoom());
    expectAllStopped("restart");

    Audio_Shutdown();
    g_Audio = SAudioCore{};
    alcTest_SetDeviceMaker(nullptr);
    alGetError();
    Run_InitState();
}

TEST(RunState, GameEndRunsTheGameEndCodesOnce) {
    static int runs = 0;
    runs = 0;
    VM_Init();
    if (Function_FindBuiltin("end_code_note") < 0)
        Function_Add("end_code_note", [](RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) {
            ++runs;
            GameEnd_Request(true, 7);  // "game_end" from the game-end code itself: no second run
            result = RValue_Undefined();
        }, 0);
    // The file's one game-end code calls the note.
    TestGame game("  call.i end_code_note argc=0\n  popz.v\n  exit.i\n", {{"game_end_code"}}, {});
    g_Wad.gameEndCodes = {0};
    Run_InitState();
    GameEnd_Request(true, 3);
    EXPECT_EQ(g_ExitCode, 7);
    GameEnd_Request(false, 0);  // keeps the exit code
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(g_ExitCode, 7);
    EXPECT_EQ(g_RunState.newRoomCode, eNewRoom_EndGame);
    EXPECT_FALSE(g_RunState.gameEndRunning);
    g_Wad.gameEndCodes.clear();
    Run_InitState();
    g_ExitCode = 0;
}

}  // namespace

// The main window: fitting the header's size to the screen, and the window's own messages as the
// message pump takes them, pushed into SDL's queue under its dummy video driver.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/main_window.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/run_state.h"
#include "scripted_dialogs.h"

namespace {

// Checks the size arithmetic on its own, then drives the message pump: a test pushes a made-up SDL
// event, calls ProcessMessages and reads the outcome from globals such as g_MainWindow,
// g_GraphicsFrame, g_RunState and g_Recording. Those globals outlive a test, so the fixture puts
// them into a known state before and after each one. Nothing happens at the push itself; an
// expectation holds only once the pump has run.
TEST(MainWindowFit, TheHeaderSizeFitsTheScreen) {
    const struct {
        const char* what;
        int w, h;
        std::uint32_t flags;
        int expectW, expectH;
    } cases[] = {
        // 1920 x 1440 first, then the usable 1080 - 40 = 1040 with the width scaled by 1040 / 1440.
        {"keep shape", 4000, 3000, 0x10, 1386, 1040},
        {"no shape kept", 4000, 3000, 0, 1920, 1040},
        {"borderless has no frame", 4000, 3000, 0x10 | 0x4000, 1440, 1080},
        {"fits already", 800, 600, 0x10, 800, 600},
        {"only too tall", 1000, 2080, 0x10, 500, 1040},
    };
    // With a frame, 1920 * 1040 / 1440 = 1386.67 is cut to 1386. Without one the full 1080 is
    // usable, so the width is 1920 * 1080 / 1440 = 1440. In the last case the width already fits,
    // so only the height scales it: 1000 * 1040 / 2080 = 500.
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        MainWindow_FitToScreen(&w, &h, c.flags, 1920, 1080, 40);
        EXPECT_EQ(w, c.expectW) << c.what;
        EXPECT_EQ(h, c.expectH) << c.what;
    }
}

class MainWindowEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver during initialization, so this must come first; the 1
        // overrides a driver already set in the environment.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        Launch_RecordMainThread();
        g_MainWindow = SMainWindow{};
        g_GraphicsFrame.windowChangeCountdown = 0;
        g_RunState.running = true;
        g_RunState.quitReceived = false;
        g_GameWindow.fullScreen = false;
        g_Recording.window = SRecordedWindow{};
        IO_ResetState();
        ProcessMessages();  // whatever SDL queued itself
        // The pump just drained may have met an event that ends the loop or touches the pause
        // state, so both are set again after it and not only before.
        g_RunState.running = true;
        g_PlatformPause = SPlatformPause{};
    }
    // SDL counts initializations per subsystem, so the quit balances the one in SetUp. The globals
    // go back to neutral values for the tests that follow in the same process.
    void TearDown() override {
        g_PlatformPause = SPlatformPause{};
        g_GraphicsFrame.windowChangeCountdown = 0;
        g_GameWindow.fullScreen = false;
        g_RunState.running = true;
        g_RunState.quitReceived = false;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // SDL copies the event into its queue, so a local is enough. SDL_PushEvent answers 1 when
    // queued, 0 when filtered out and a negative number on error, so the check also catches a
    // filtered event. A failed ASSERT leaves only this helper; the calling test goes on.
    static void PushWindowEvent(Uint8 event, int data1 = 0, int data2 = 0) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = event;
        e.window.data1 = data1;
        e.window.data2 = data2;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // The modifier travels inside the event, so no separate Alt press is needed.
    static void PushKey(SDL_Scancode scancode, SDL_Keycode key, Uint16 mod) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
};

TEST_F(MainWindowEvents, TheFirstSizeIsIgnoredAndTheCountdownAbsorbsTheRest) {
    PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
    ProcessMessages();
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 0);
    EXPECT_FALSE(g_Recording.window.keepPosition);
    // The same kind of event, now the second since the reset, does start the countdown, which
    // shows that only the first is swallowed.
    PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 700, 500);
    ProcessMessages();
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 10);
    EXPECT_TRUE(g_Recording.window.keepPosition) << "the user's size keeps the window where the user left it";
    // 4 differs from both 0 and 10, so a restarted countdown could not pass for an untouched one.
    g_GraphicsFrame.windowChangeCountdown = 4;  // a drag's stream while the change runs
    PushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 710, 510);
    ProcessMessages();
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 4);
    // Back to 0, because a running countdown would hide a minimize that tried to start one.
    g_GraphicsFrame.windowChangeCountdown = 0;
    PushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
    ProcessMessages();
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 0);
    EXPECT_TRUE(g_RunState.running);
}

TEST_F(MainWindowEvents, FocusLossClearsTheKeysAndSetsTheFlag) {
    IO_OnKeyDown('W', false);
    EXPECT_TRUE(g_IOMessage.keyHeld['W']);
    // Gaining the focus first makes the later false a real change and not just the starting value.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ProcessMessages();
    EXPECT_TRUE(g_MainWindow.focus);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ProcessMessages();
    EXPECT_FALSE(g_MainWindow.focus);
    EXPECT_FALSE(g_IOMessage.keyHeld['W']);
}

// Losing the focus to another program makes "os_is_paused" true for exactly one step; gaining it,
// or losing it to a dialog of ours (a modal box's focus changes arrive once it closed), does not.
TEST_F(MainWindowEvents, FocusLostToAnotherProgramPausesOneStep) {
    // Runs three steps and writes one digit for each, so "100" is a pause on the first step only.
    // It also uses up a pending pause, which lets the next scenario start fresh.
    auto stepsPaused = [] {
        std::string steps;
        for (int step = 0; step < 3; ++step) {
            PauseEvent_Update();
            steps += g_PlatformPause.paused ? '1' : '0';
        }
        return steps;
    };
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ProcessMessages();
    EXPECT_EQ(stepsPaused(), "100");
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    ProcessMessages();
    EXPECT_EQ(stepsPaused(), "000");

    ScriptedDialogs dialogs;
    // The answer is scripted before the modal call, which needs it to return; the asynchronous box
    // further down gets its answer only after the focus loss.
    dialogs.Ok();
    InputQuery_ShowMessage("Caption", "modal");
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ProcessMessages();
    EXPECT_EQ(stepsPaused(), "000") << "the box took it";
    // The closed box excuses one focus loss; this second one counts as a switch to another
    // program.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ProcessMessages();
    EXPECT_EQ(stepsPaused(), "100") << "the box is gone";

    InputQuery_ShowMessageAsync("Caption", "on screen");
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    ProcessMessages();
    EXPECT_EQ(stepsPaused(), "000");
    // Answers the box still on screen and lets its result run through the queue, so that no open
    // dialog is left for later tests.
    dialogs.Ok();
    ProcessMessages();
    Async_ProcessQueue();
    InputQuery_Reset();
}

// Full screen asked for and not in force: every focus change tries it again.
TEST_F(MainWindowEvents, AFocusChangeRetriesAFullScreenNotInForce) {
    const std::string log = ::testing::TempDir() + "main_window_main_console.txt";
    const struct {
        bool asked, inForce;
        int countdown;
    } cases[] = {{true, false, 10}, {true, true, 0}, {false, false, 0}};
    for (const auto& c : cases) {
        // A file left by an earlier run or by the previous case could supply the message, so each
        // case starts without one.
        std::remove(log.c_str());
        Console_SetDebugOutputFile(log.c_str());
        g_GameWindow.fullScreen = c.asked;
        g_Recording.window.fullScreenInForce = c.inForce;
        g_GraphicsFrame.windowChangeCountdown = 0;
        PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
        ProcessMessages();
        Console_SetDebugOutputFile(nullptr);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, c.countdown) << c.asked << c.inForce;
        // Both sides are truth values, so the message must appear in the first case and must be
        // absent in the other two.
        EXPECT_EQ(text.find("Trying to reset display as we're not in fullscreen\n") != std::string::npos, c.countdown == 10)
            << text;
    }
}

TEST_F(MainWindowEvents, AltEnterTogglesFullScreenOnlyWithTheOption) {
    // The fixture does not reset the options, so the test saves the bits and puts them back
    // itself.
    const std::uint32_t bits = g_GameOptions.bits;
    g_GameOptions.bits &= ~(1u << eOption_AltEnterFullscreen);
    PushKey(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    ProcessMessages();
    EXPECT_FALSE(Window_GetFullscreen());
    g_GameOptions.bits |= 1u << eOption_AltEnterFullscreen;
    PushKey(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    ProcessMessages();
    EXPECT_TRUE(Window_GetFullscreen());
    PushKey(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE);  // Enter alone toggles nothing
    ProcessMessages();
    EXPECT_TRUE(Window_GetFullscreen());
    g_GameOptions.bits = bits;
}

TEST_F(MainWindowEvents, ACloseSaysGameEndAndEndsTheLoop) {
    const std::string log = ::testing::TempDir() + "main_window_second_console.txt";
    std::remove(log.c_str());
    Console_SetOutputFile(log.c_str());
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    ProcessMessages();
    Console_SetOutputFile(nullptr);
    std::ifstream in(log);
    const std::string second((std::istreambuf_iterator<char>(in)), {});
    // Searches for the line instead of comparing the whole file, so other console output does not
    // matter.
    EXPECT_NE(second.find("###game_end###254\n"), std::string::npos);
    EXPECT_FALSE(g_RunState.running);
    EXPECT_TRUE(g_RunState.quitReceived);
}

TEST_F(MainWindowEvents, AQuitEndsTheLoop) {
    SDL_Event e{};
    // The application-wide quit, as opposed to the window's close event tested above; no window
    // event is involved.
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    ProcessMessages();
    EXPECT_FALSE(g_RunState.running);
}

}  // namespace

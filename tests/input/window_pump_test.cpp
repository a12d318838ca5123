// The same input as SDL events through the real pump and the routing, on SDL's dummy video
// driver: key codes from our key table, the Alt split, characters as UTF-16 units (with the
// control characters SDL sends no text for), buttons, the wheel, fingers, focus and quit.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input_update/input_update.h"
#include "zarnith/platform/gpu/window_events.h"

namespace {

class WindowPump : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    void SetUp() override {
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        IO_ResetState();
        IO_Init();
        Step();
    }

    // The main loop's pump, then the step's input update. True when a quit came.
    static bool Step() {
        std::vector<SWindowInput> input;
        const bool quit = platform::gpu::PumpWindowEvents(&input);
        for (const SWindowInput& in : input) IO_HandleWindowInput(in);
        IO_Update();
        return quit;
    }

    static void Key(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.type = type;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    static void Text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    static void Button(Uint32 type, Uint8 button, int x, int y) {
        SDL_Event e{};
        e.type = type;
        e.button.button = button;
        e.button.x = x, e.button.y = y;
        SDL_PushEvent(&e);
    }
    static void Push(SDL_Event e) { SDL_PushEvent(&e); }
};

TEST_F(WindowPump, KeysAndText) {
    // "a", "b", Backspace, "c" as a window delivers them: key events and text.
    Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a), Text("a"), Key(SDL_KEYUP, SDL_SCANCODE_A, SDLK_a);
    Key(SDL_KEYDOWN, SDL_SCANCODE_B, SDLK_b), Text("b"), Key(SDL_KEYUP, SDL_SCANCODE_B, SDLK_b);
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true);  // a repeat erases too
    Key(SDL_KEYUP, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    Key(SDL_KEYDOWN, SDL_SCANCODE_C, SDLK_c), Text("c");
    EXPECT_FALSE(Step());
    EXPECT_EQ(IO_GetKeyboardString(), "c");
    EXPECT_TRUE(IO_KeyCheckPressed('A') && IO_KeyCheckReleased('A'));
    EXPECT_TRUE(IO_KeyCheckPressed(0x08) && IO_KeyCheckReleased(0x08));
    EXPECT_TRUE(IO_KeyCheck('C'));
    EXPECT_EQ(IO_GetKeyboardKey(), 'C');

    // Letters follow the layout: the key at Q's place typing "a" is A.
    Key(SDL_KEYDOWN, SDL_SCANCODE_Q, SDLK_a);
    // Other keys by place: keypad 7, F13, right Alt (0x12 and 0xA5), a character beyond U+FFFF.
    Key(SDL_KEYDOWN, SDL_SCANCODE_KP_7, SDLK_KP_7);
    Key(SDL_KEYDOWN, SDL_SCANCODE_F13, SDLK_F13);
    Key(SDL_KEYDOWN, SDL_SCANCODE_RALT, SDLK_RALT);
    Text("\xF0\x9F\x98\x80");
    Step();
    for (int key : {0x41, 0x67, 0x7C, 0x12, 0xA5}) EXPECT_TRUE(IO_KeyCheckPressed(key)) << key;
    EXPECT_FALSE(IO_KeyCheck(0xA4));
    EXPECT_EQ(IO_GetKeyboardString(), "c\xED\xA0\xBD\xED\xB8\x80");
}

TEST_F(WindowPump, MouseFingersFocusAndQuit) {
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.x = 12, move.motion.y = 34;
    Push(move);
    Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 12, 34);
    Button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 12, 34);  // a quick click
    Button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X2, 12, 34);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;  // a flipped wheel turned up reads down
    Push(wheel);
    Step();
    EXPECT_EQ(IO_GetDeviceX(0), 12);
    EXPECT_EQ(IO_GetDeviceY(0), 34);
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonPressed(5, 0));
    EXPECT_TRUE(IO_MouseWheelDown(0));
    EXPECT_FALSE(IO_MouseWheelUp(0));

    // A finger: the mouse's button 5 does not hold slot 0, so the finger is device 0's slot and
    // its own device 0 position; a second finger is device 1.
    SDL_Event finger{};
    finger.type = SDL_FINGERDOWN;
    finger.tfinger.fingerId = 41;
    Push(finger);
    finger.tfinger.fingerId = 42;
    Push(finger);
    Step();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 1));
    finger.type = SDL_FINGERUP;
    Push(finger);
    Step();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 1));

    // Focus lost: keys and device 0 cleared.
    Key(SDL_KEYDOWN, SDL_SCANCODE_X, SDLK_x);
    Step();
    ASSERT_TRUE(IO_KeyCheck('X'));
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(focus);
    Step();
    EXPECT_FALSE(IO_KeyCheck('X'));
    EXPECT_FALSE(IO_MouseButtonDown(5, 0));

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    EXPECT_TRUE(Step());
}

}  // namespace

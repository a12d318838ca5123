// The clipboard, window-handle and focus builtins through the interpreter's call path: first with
// SDL's video down (headless: the clipboard stays within the process, no window), then with SDL's
// dummy video driver up and a window of its own.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>

#include "../library/library_test_support.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/shell/misc_builtins.h"
#include "zarnith/shell/vorn_builtins.h"
#include "zarnith/value/function_registry.h"

namespace {

using namespace libtest;

struct DesktopBuiltins : LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("clipboard_get_text") < 0) Misc_InitFunctions();
        if (Function_FindBuiltin("window_has_focus") < 0) Vorn_InitFunctions();
    }
    void TearDown() override {
        g_AdapterInfo.window = g_AdapterInfo.device = nullptr;
        LibraryTest::TearDown();
    }
    void* PtrOf(const std::string& expression) {
        const RValue& v = Eval(expression);
        EXPECT_EQ(v.kind & RVALUE_KIND_MASK, static_cast<unsigned>(eRValueKind_ptr));
        return v.ptr;
    }
    // Each text set comes back unchanged, with has_text saying whether there is one; an empty
    // text empties the clipboard.
    void ExpectClipboardRoundTrips() {
        for (const std::string text : {"plain", "gr\xC3\xB8n \xE2\x82\xAC \xF0\x9F\x98\x80 astral", "two\nlines", ""}) {
            Eval(Call("clipboard_set_text", {Str(text)}));
            EXPECT_EQ(TextOf(Call("clipboard_get_text")), text);
            EXPECT_EQ(NumberOf(Call("clipboard_has_text")), text.empty() ? 0 : 1) << text;
        }
        Eval(Call("clipboard_set_text"));  // nothing passed: nothing changes
        EXPECT_EQ(NumberOf(Call("clipboard_has_text")), 0);
    }
};

TEST_F(DesktopBuiltins, HeadlessKeepsTheClipboardInTheProcessAndHasNoWindow) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    ExpectClipboardRoundTrips();
    EXPECT_EQ(PtrOf(Call("window_handle")), nullptr);
    EXPECT_EQ(PtrOf(Call("window_device")), nullptr);
    EXPECT_EQ(NumberOf(Call("window_has_focus")), 0);
    EXPECT_FALSE(Window_HasFocus());
}

TEST_F(DesktopBuiltins, WithVideoUpUsesSdlAndTheCurrentWindowAndDevice) {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ExpectClipboardRoundTrips();
    // The text is SDL's: what SDL holds is what the builtin reads.
    SDL_SetClipboardText("from elsewhere");
    EXPECT_EQ(TextOf(Call("clipboard_get_text")), "from elsewhere");

    SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    g_AdapterInfo.window = window;
    int device = 0, newDevice = 0;
    g_AdapterInfo.device = &device;
    EXPECT_EQ(PtrOf(Call("window_handle")), window);
    EXPECT_EQ(PtrOf(Call("window_device")), &device);
    g_AdapterInfo.device = &newDevice;  // the back end made a new device
    EXPECT_EQ(PtrOf(Call("window_device")), &newDevice);
    // The dummy driver never hands the keyboard to a window, so the answer is the system's "no".
    EXPECT_EQ(SDL_GetKeyboardFocus(), nullptr);
    EXPECT_EQ(NumberOf(Call("window_has_focus")), 0);

    SDL_DestroyWindow(window);
    SDL_SetClipboardText("");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

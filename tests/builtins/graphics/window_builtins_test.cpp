// The window and display builtins through assembled programs over the recording back end, with
// and without a window, and the graphics group's names whose subsystems are not built yet.
#include "gpu_builtins_fixture.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "graphics_group.h"
#include "zarnith/input/input_state.h"
#include "zarnith/render_backend/recording/recording.h"

namespace gputest_builtins {
namespace {

using libtest::Str;

// Runs the window, display and view-mouse builtins against g_Recording, whose window record a test
// fills in to play a real window or leaves cleared to run headless. Script calls change
// g_GameWindow and g_GraphicsFrame, and what would go to the system is read back from the
// recording. These are globals, so they are put back to their defaults before and after each test.
// Registration is skipped when window_set_caption is already found, since the function table can
// outlive a test.
class WindowBuiltins : public GpuBuiltinTest {
protected:
    void SetUp() override {
        GpuBuiltinTest::SetUp();
        if (Function_FindBuiltin("window_set_caption") < 0) RegisterGraphicsFamilies();
        g_Recording.Clear();
        g_GameWindow = SGameWindow();
        g_GraphicsFrame = SGraphicsFrame();
    }
    void TearDown() override {
        g_GameWindow = SGameWindow();
        g_GraphicsFrame = SGraphicsFrame();
        g_Recording.Clear();
        GpuBuiltinTest::TearDown();
    }
};

// Headless, the settings are kept and reported and nothing fails.
TEST_F(WindowBuiltins, SettingsWithoutAWindow) {
    // The ü takes two bytes in UTF-8, so the caption has to come back whole, neither cut nor
    // converted.
    Eval(Call("window_set_caption", {Str("Zarnith ü")}));
    EXPECT_EQ(TextOf(Call("window_get_caption")), "Zarnith ü");
    Eval(Call("window_set_colour", {Num(0x102030)}));
    // Set under one spelling and read under the other: both must reach the same value.
    EXPECT_EQ(NumberOf(Call("window_get_color")), 0x102030);
    Eval(Call("window_set_cursor", {Num(-20)}));
    EXPECT_EQ(NumberOf(Call("window_get_cursor")), -20);
    Eval(Call("window_set_fullscreen", {Num(1)}));
    EXPECT_EQ(NumberOf(Call("window_get_fullscreen")), 1);
    Eval(Call("window_set_min_width", {Num(320)}));
    EXPECT_EQ(g_GameWindow.minWidth, 320);
    Eval(Call("window_set_position", {Num(5), Num(6)}));
    Eval(Call("window_center"));
    Eval(Call("window_mouse_set", {Num(1), Num(2)}));
    // The position call above had no window to move, so x is 0 and not 5.
    EXPECT_EQ(NumberOf(Call("window_get_x")), 0);
    EXPECT_EQ(NumberOf(Call("window_get_width")), g_Recording.backBufferW) << "the swap chain's size";
    EXPECT_EQ(NumberOf(Call("window_get_visible")), 1);
    EXPECT_EQ(NumberOf(Call("window_get_sizeable")), 0);
    EXPECT_EQ(ArrayOf(Call("window_get_visible_rects", {Num(0), Num(0), Num(10), Num(10)})), std::vector<double>{});
}

TEST_F(WindowBuiltins, WindowAndDisplays) {
    SRecordedWindow& w = g_Recording.window;
    w.exists = true;
    w.focus = true;
    // Both are left, top, width, height. The frame adds 4 pixels at the left and 30 at the top,
    // and 8 and 34 to the size, so a builtin that used the wrong rectangle would give other
    // numbers.
    const int client[4] = {100, 130, 640, 480}, outer[4] = {96, 100, 648, 514};
    std::copy(client, client + 4, w.client);
    std::copy(outer, outer + 4, w.outer);
    // Four numbers per display, left, top, right, bottom: two of 1920 by 1080 side by side.
    w.displays = {0, 0, 1920, 1080, 1920, 0, 3840, 1080};
    g_Recording.backBufferW = 1920, g_Recording.backBufferH = 1080;  // the display's size here

    Eval(Call("window_set_caption", {Str("Title")}));
    EXPECT_EQ(w.caption, "Title");
    EXPECT_EQ(NumberOf(Call("window_get_x")), 100);
    EXPECT_EQ(NumberOf(Call("window_get_height")), 480);
    Eval(Call("window_set_position", {Num(10), Num(20)}));
    EXPECT_EQ(std::make_pair(w.client[0], w.client[1]), std::make_pair(10, 20));
    Eval(Call("window_center"));
    // Centring goes by the outer rectangle on a single display, which puts its corner at 636, 283.
    EXPECT_EQ(std::make_pair(w.outer[0], w.outer[1]), std::make_pair((1920 - 648) / 2, (1080 - 514) / 2));
    Eval(Call("window_mouse_set", {Num(5), Num(6)}));
    // Scripts count from the client corner while the recorded cursor is in desktop coordinates.
    // The corner is read from the record because the calls above may have moved it.
    EXPECT_EQ(std::make_pair(w.cursorX, w.cursorY), std::make_pair(w.client[0] + 5, w.client[1] + 6));
    EXPECT_EQ(NumberOf(Call("display_mouse_get_x")), w.cursorX);

    // Eight numbers per display: the part of the rectangle lying on it, then the display's own
    // bounds. The span from 100 to 2000 crosses the edge at 1920 and is split there. The next
    // rectangle lies left of both displays and gets four zeros in place of each part.
    EXPECT_EQ(ArrayOf(Call("window_get_visible_rects", {Num(100), Num(100), Num(2000), Num(500)})),
              (std::vector<double>{100, 100, 1920, 500, 0, 0, 1920, 1080, 1920, 100, 2000, 500, 1920, 0, 3840, 1080}));
    EXPECT_EQ(ArrayOf(Call("window_get_visible_rects", {Num(-500), Num(0), Num(-100), Num(10)})),
              (std::vector<double>{0, 0, 0, 0, 0, 0, 1920, 1080, 0, 0, 0, 0, 1920, 0, 3840, 1080}));

    Eval(Call("window_set_rectangle", {Num(0), Num(0), Num(800), Num(600)}));
    EXPECT_EQ(std::make_pair(w.requestedW, w.requestedH), std::make_pair(800, 600));
    EXPECT_TRUE(w.keepPosition);
    // A new rectangle starts this countdown at 10, whereas display_reset starts it at 1.
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 10);
}

TEST_F(WindowBuiltins, Display) {
    EXPECT_EQ(NumberOf(Call("display_get_frequency")), 60) << "before the first measurement";
    g_Recording.refreshRate = 75;
    EXPECT_EQ(NumberOf(Call("display_get_frequency")), 75);
    Eval(Call("display_reset", {Num(4 + 256), Num(1)}));
    // Of 4 + 256 just the 4 arrives as the antialias level; the second argument switches vsync.
    EXPECT_EQ(g_Recording.window.antialias, 4);
    EXPECT_TRUE(g_Recording.window.vsync);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 1);
    EXPECT_EQ(NumberOf(Call("display_get_orientation")), 0);
    // The frame-timing names belong to the shell, which registers them itself.
    EXPECT_LT(Function_FindBuiltin("display_get_sleep_margin"), 0);
}

TEST_F(WindowBuiltins, ViewMouse) {
    g_Recording.backBufferW = 640, g_Recording.backBufferH = 480;
    Window_SetViewPort(2, 0, 0, 640, 480, 100, 200, 320, 240, 0, -1, -1);
    g_IOFrame.deviceX[0] = 64, g_IOFrame.deviceY[0] = 48;
    EXPECT_EQ(NumberOf(Call("window_mouse_get_x")), 64);
    // The mouse is scaled from port to view and moved by the view's corner: 100 + 64 * 320 / 640 =
    // 132, and 200 + 48 * 240 / 480 = 224. The back buffer has the port's size, so no further
    // scale enters.
    EXPECT_EQ(NumberOf(Call("window_view_mouse_get_x", {Num(2)})), 132);
    EXPECT_EQ(NumberOf(Call("window_view_mouse_get_y", {Num(2)})), 224);
    EXPECT_EQ(NumberOf(Call("window_view_mouse_get_x", {Num(3)})), 0) << "a port not in use";
    EXPECT_EQ(NumberOf(Call("window_views_mouse_get_y")), 48) << "no room: the window position";
    // The device position is in g_IOFrame, which is not among the globals this fixture puts back,
    // so the test clears it itself.
    IO_ResetState();
}

// Looks names up in the function table, where a negative index means not registered. The argument
// counts at the end come from the entries, so those drawing functions need not be called.
TEST_F(WindowBuiltins, NamesOfLaterSubsystemsAreKeptInPlace) {
    // The draw-event switch is the shell's, which registers it itself.
    EXPECT_LT(Function_FindBuiltin("draw_enable_drawevent"), 0);
    // The corner-id switch came with the shaders.
    Eval(Call("shader_enable_corner_id", {Num(1)}));
    EXPECT_TRUE(g_ColourQuads.cornerIds);
    Eval(Call("shader_enable_corner_id", {Num(0)}));
    EXPECT_FALSE(g_ColourQuads.cornerIds);
    EXPECT_EQ(Function_GetArgCount(Function_FindBuiltin("draw_sprite_general")), 16);
    EXPECT_EQ(Function_GetArgCount(Function_FindBuiltin("draw_text_ext_transformed_colour")), 13);
}

}  // namespace
}  // namespace gputest_builtins

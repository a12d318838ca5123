// The game window's settings and the mapping of window pixels into room coordinates, on a window
// the recording back end describes (the swap chain has the window's client size).
#include <gtest/gtest.h>

#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/input/input_state.h"
#include "zarnith/render_backend/recording/recording.h"

namespace {

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_Recording.Clear();
        g_GameWindow = SGameWindow();
        g_ApplicationSurface = SApplicationSurface();
        g_GraphicsFrame = SGraphicsFrame();
        g_CameraHooks = SCameraHooks();
        IO_ResetState();
    }
    // A W x H window and back buffer showing an AW x AH application surface.
    static void Window(int W, int H, int AW, int AH, bool keepAspect) {
        g_Recording.backBufferW = W, g_Recording.backBufferH = H;
        g_GraphicsFrame.backbufferW = W, g_GraphicsFrame.backbufferH = H;
        g_ApplicationSurface.width = AW, g_ApplicationSurface.height = AH;
        g_GameWindow.keepAspect = keepAspect;
    }
};

TEST_F(GameWindow, LetterboxAndPortPositions) {
    struct Case {
        int W, H, AW, AH;
        bool keepAspect, surfaceInUse;
        int rect[4];
        int windowX, windowY, roomX, roomY;  // through one view showing the surface 1:1
    } cases[] = {
        {1280, 720, 640, 480, true, true, {160, 0, 1120, 720}, 160, 0, 0, 0},
        {1280, 720, 640, 480, true, true, {160, 0, 1120, 720}, 1119, 719, 639, 479},
        {1280, 720, 640, 480, true, true, {160, 0, 1120, 720}, 640, 360, 320, 240},
        {640, 960, 640, 480, true, true, {0, 240, 640, 720}, 320, 240, 320, 0},
        {640, 960, 640, 480, true, true, {0, 240, 640, 720}, 639, 719, 639, 479},
        {1280, 720, 640, 480, false, true, {0, 0, 1280, 720}, 1280, 720, 640, 480},   // stretched
        {1280, 720, 640, 480, true, false, {0, 0, 1280, 720}, 640, 360, 320, 240},    // surface off
        {1280, 720, 1280, 720, true, true, {0, 0, 1280, 720}, 1000, 700, 1000, 700},  // same shape
    };
    for (const Case& c : cases) {
        Reset();
        Window(c.W, c.H, c.AW, c.AH, c.keepAspect);
        g_ApplicationSurface.inUse = c.surfaceInUse;
        int rect[4];
        Window_GetLetterboxRect(&rect[0], &rect[1], &rect[2], &rect[3]);
        EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(c.rect, c.rect + 4)) << c.W << "x" << c.H;
        Window_SetViewPort(0, 0, 0, float(c.AW), float(c.AH), 0, 0, float(c.AW), float(c.AH), 0, -1, -1);
        int x = -1, y = -1;
        EXPECT_TRUE(Window_ToViewCoords(0, c.windowX, c.windowY, &x, &y));
        EXPECT_EQ(x, c.roomX) << c.W << "x" << c.H << " at " << c.windowX << "," << c.windowY;
        EXPECT_EQ(y, c.roomY) << c.W << "x" << c.H << " at " << c.windowX << "," << c.windowY;
    }
}

TEST_F(GameWindow, ViewsScalesAndAngles) {
    Window(200, 100, 200, 100, false);
    // A view of 200 x 100 turned 90 degrees in a port of the same size.
    Window_SetViewPort(0, 0, 0, 200, 100, 0, 0, 200, 100, 90, -1, -1);
    int x = 0, y = 0;
    Window_ToViewCoords(0, 200, 50, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(100, 150));
    Window_ToViewCoords(0, 100, 50, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(100, 50));

    // A view of 400 x 200 at (1000, 500) shown in the whole port: twice the room per pixel.
    Window_SetViewPort(1, 0, 0, 200, 100, 1000, 500, 400, 200, 0, -1, -1);
    Window_ToViewCoords(1, 50, 25, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(1100, 550));
    Window_FromViewCoords(1, 1100, 550, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(50, 25));

    // Unusable ports leave the outputs alone.
    x = y = 7;
    EXPECT_FALSE(Window_ToViewCoords(2, 10, 10, &x, &y));
    EXPECT_FALSE(Window_ToViewCoords(32, 10, 10, &x, &y));
    Window_SetViewPort(3, 0, 0, 0, 100, 0, 0, 10, 10, 0, -1, -1);
    EXPECT_FALSE(Window_ToViewCoords(3, 10, 10, &x, &y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(7, 7));
}

TEST_F(GameWindow, RoomCoordinatesThroughTheViews) {
    Window(200, 100, 200, 100, false);
    SWindowRoom room;
    room.width = 1000, room.height = 1000;
    // Two views whose ports overlap in the middle: the higher index wins there.
    Window_SetViewPort(0, 0, 0, 120, 100, 0, 0, 120, 100, 0, -1, -1);
    Window_SetViewPort(1, 80, 0, 120, 100, 500, 500, 120, 100, 0, -1, -1);
    room.viewVisible[0] = room.viewVisible[1] = true;
    int x = 0, y = 0;
    Window_ToRoomCoords(&room, 100, 10, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(520, 510));
    EXPECT_EQ(Window_GetViewAt(&room, 100, 10), 1);
    Window_ToRoomCoords(&room, 10, 10, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10, 10));
    EXPECT_EQ(Window_GetViewAt(&room, 10, 10), 0);

    // A view drawing to its own surface, or one not visible, takes no mouse.
    room.viewSurface[1] = 3;
    Window_ToRoomCoords(&room, 100, 10, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(100, 10));

    // Without an eligible view the window is scaled onto the room; with no room it is raw.
    room.viewVisible[0] = false;
    Window_ToRoomCoords(&room, 100, 10, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(500, 100));
    EXPECT_EQ(Window_GetViewAt(&room, 100, 10), -1);
    g_IOFrame.deviceX[0] = 33, g_IOFrame.deviceY[0] = 44;
    EXPECT_EQ(Window_GetMouseRoomX(nullptr, 0), 33);
    EXPECT_EQ(Window_GetMouseRoomY(nullptr, 0), 44);
    EXPECT_EQ(Window_GetMouseRoomX(&room, 0), 165);
    EXPECT_EQ(Window_GetMouseRoomX(&room, 10), 0);
}

// With cameras a pixel outside every port maps through the lowest eligible view, and no view is
// under it.
TEST_F(GameWindow, CameraPortsOutsideEveryView) {
    Window(256, 128, 256, 128, false);
    g_CameraHooks.useCameras = [] { return true; };
    g_CameraHooks.getMatrices = [](int, SMatrix44* viewProj, SMatrix44* inv) {
        // A camera showing room (0, 0)-(256, 128): x' = x / 128 - 1, y' = y / 64 - 1.
        *viewProj = SMatrix44{{1.0f / 128, 0, 0, 0, 0, 1.0f / 64, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1}};
        *inv = SMatrix44{{128, 0, 0, 0, 0, 64, 0, 0, 0, 0, 1, 0, 128, 64, 0, 1}};
        return true;
    };
    SWindowRoom room;
    room.viewVisible[0] = room.viewVisible[1] = true;
    Window_SetViewPort(0, 0, 0, 64, 64, 0, 0, 256, 128, 0, -1, 0);
    Window_SetViewPort(1, 128, 0, 64, 64, 0, 0, 256, 128, 0, -1, 0);
    int x = 0, y = 0;
    Window_ToRoomCoords(&room, 144, 16, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(64, 32));
    EXPECT_EQ(Window_GetViewAt(&room, 144, 16), 1);
    Window_ToRoomCoords(&room, 96, 96, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(384, 192)) << "through view 0, the last tried";
    EXPECT_EQ(Window_GetViewAt(&room, 96, 96), -1);
    Window_FromViewCoords(1, 64, 32, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(144, 16));
}

TEST_F(GameWindow, Settings) {
    Window_SetCursor(-20);
    EXPECT_EQ(Window_GetCursor(), -20);
    EXPECT_EQ(g_Recording.window.cursorShape, -1) << "-20 maps to no cursor";
    const int indices[][2] = {{0, 0}, {-2, 0}, {-1, 1}, {-13, 11}, {-18, 11}, {-21, 10}, {-22, 14}, {-23, -1}, {1, -1}};
    for (const auto& c : indices) EXPECT_EQ(Window_CursorIndex(c[0]), c[1]) << c[0];
    Window_SetCursor(-3);
    EXPECT_EQ(g_Recording.window.cursorShape, 2);

    Window_SetColour(0x123456);
    EXPECT_EQ(g_GameWindow.colour, 0xFF123456u);
    EXPECT_EQ(Window_GetColour(), 0x123456u);

    Window_SetFullscreen(false);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 0) << "the same state arms nothing";
    Window_SetFullscreen(true);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 10);
    EXPECT_TRUE(g_Recording.window.fullScreen);
    Window_SetFullscreen(false);

    g_Recording.backBufferW = 640, g_Recording.backBufferH = 480;
    g_GraphicsFrame.windowChangeCountdown = 1;
    Window_SetSize(800, 600);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 1) << "a change about to finish stays so";
    EXPECT_EQ(g_Recording.window.requestedW, 800);
    g_GraphicsFrame.windowChangeCountdown = 0;
    Window_SetSize(640, 480);
    EXPECT_EQ(g_GraphicsFrame.windowChangeCountdown, 0) << "already that size";
    Window_SetSize(0, 480);
    EXPECT_EQ(g_Recording.window.requestedW, 640);
}

}  // namespace

// Windowed smoke run: the graphics start-up opens the game window on the display, and frames
// drawn through the batch are presented in it, pixel for pixel as headless.
#include <gtest/gtest.h>

#include "backend_test_util.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/render_backend/device.h"
#include "zarnith/render_backend/vertex_batch.h"

namespace {

struct V16 {
    float x, y, z;
    std::uint32_t colour;
};

TEST(BackendWindow, GameWindowOpensAndPresents) {
    if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(GR_D3D_Init(nullptr, 96, 64, 0));
    EXPECT_NE(g_D3DDeviceState.window, nullptr) << "the display set-up made the window";
    EXPECT_TRUE(g_D3DDeviceState.ownsWindow);
    EXPECT_GT(GR_D3D_GetDisplayWidth(), 0);
    const std::uint32_t orange = 0xFF0080FFu;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(GR_BeginFrame());
        GR_D3D_Clear(1, 0xFF000000u, 1.0f, 0);
        auto* v = static_cast<V16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4));
        ASSERT_NE(v, nullptr);
        v[0] = {10, 10, 0, orange};
        v[1] = {50, 10, 0, orange};
        v[2] = {10, 50, 0, orange};
        v[3] = {50, 50, 0, orange};
        ASSERT_TRUE(GR_EndFrame(true));
    }
    EXPECT_EQ(GR_GetPixel(30, 30), orange);
    EXPECT_EQ(GR_GetPixel(80, 30), 0xFF000000u);
    GR_Shutdown();
    EXPECT_EQ(GR_D3D_Device, nullptr);
    EXPECT_EQ(g_D3DDeviceState.window, nullptr);
}

// The frame read back from the window is the headless golden frame: the window shows the back
// buffer itself when their sizes agree.
TEST(BackendWindow, WindowShowsTheHeadlessFrame) {
    if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    backendtest::ResetBackEnd();
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    for (int frame = 0; frame < 3; ++frame) backendtest::DrawShapesScene();
    gputest::Image image;
    ASSERT_EQ(g_D3DDeviceState.swapChain->ReadPresentedImage(&image.rgba, &image.width, &image.height),
              platform::gpu::kOk);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    // The window keeps no alpha: the golden frame's colours, opaque.
    gputest::Image golden;
    ASSERT_TRUE(gputest::ReadPng(ZARNITH_BACKEND_EXPECTED_DIR "/frame_shapes.png", &golden));
    for (std::size_t i = 3; i < golden.rgba.size(); i += 4) golden.rgba[i] = 255;
    int differing = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (!gputest::Near(image.At(x, y), golden.At(x, y))) ++differing;
    EXPECT_EQ(differing, 0);
    GR_Shutdown();
    backendtest::ResetBackEnd();
}

// The window settings reach the SDL window: caption, place, size as the window reports it, the
// cursor and the displays.
TEST(BackendWindow, WindowSettingsReachTheWindow) {
    if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(GR_D3D_Init(nullptr, 120, 80, 0));
    g_GameWindow = SGameWindow();
    Window_SetCaption("Zarnith smoke");
    Window_SetCursor(-3);
    Window_SetPosition(40, 50);
    ASSERT_TRUE(GR_BeginFrame());
    ASSERT_TRUE(GR_EndFrame(true));
    SWindowRects r;
    ASSERT_TRUE(GR_D3D_GetWindowRects(&r));
    EXPECT_EQ(r.clientW, 120);
    EXPECT_EQ(r.clientH, 80);
    EXPECT_EQ(Window_GetClientWidth(), 120);
    EXPECT_STREQ(Window_GetCaption(), "Zarnith smoke");
    EXPECT_EQ(Window_GetCursor(), -3);
    int rects[16];
    EXPECT_GE(GR_D3D_GetDisplayRects(rects, 4), 1);
    EXPECT_GT(rects[2] - rects[0], 0);
    Window_Center();
    Window_SetCursor(-1);
    GR_Shutdown();
    g_GameWindow = SGameWindow();
}

}  // namespace

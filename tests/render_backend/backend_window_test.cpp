// Windowed smoke run: the graphics start-up opens the game window on the display, and frames
// drawn through the batch are presented in it, pixel for pixel as headless.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_test_util.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/textures.h"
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

// A present notes the display the window is on: coming from another one, vsync timing that had
// been given up is tried again.
TEST(BackendWindow, PresentOnAnotherDisplayTriesVsyncTimingAgain) {
    if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    g_D3DPacing.lastDisplay = 1000;  // a display the window is not on
    g_D3DPacing.sleepTimingForced = true;
    g_D3DPacing.lateCount = 3;
    ASSERT_TRUE(GR_BeginFrame());
    ASSERT_TRUE(GR_EndFrame(true));
    EXPECT_GE(g_D3DPacing.lastDisplay, 0);
    EXPECT_NE(g_D3DPacing.lastDisplay, 1000);
    EXPECT_FALSE(g_D3DPacing.sleepTimingForced);
    EXPECT_EQ(g_D3DPacing.lateCount, 0);
    GR_Shutdown();
    g_D3DPacing = SD3DPacing();
}

gputest::Image ReadWindow() {
    gputest::Image image;
    EXPECT_EQ(g_D3DDeviceState.swapChain->ReadPresentedImage(&image.rgba, &image.width, &image.height),
              platform::gpu::kOk);
    return image;
}

// Pixels of the 64 x 64 window off the headless golden frame by more than the tolerance; the
// window keeps no alpha, so both are compared opaque.
int WindowPixelsOffGolden(const char* name) {
    gputest::Image image = ReadWindow(), golden;
    if (image.width != 64 || image.height != 64 ||
        !gputest::ReadPng(std::string(ZARNITH_BACKEND_EXPECTED_DIR "/") + name + ".png", &golden))
        return -1;
    int differing = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if (!gputest::Near(image.At(x, y) | 0xFF000000u, golden.At(x, y) | 0xFF000000u)) ++differing;
    return differing;
}

// The frame read back from the window is the headless golden frame: the window shows the back
// buffer itself when their sizes agree.
TEST(BackendWindow, WindowShowsTheHeadlessFrame) {
    if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    backendtest::ResetBackEnd();
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    for (int frame = 0; frame < 3; ++frame) backendtest::DrawShapesScene();
    EXPECT_EQ(WindowPixelsOffGolden("frame_shapes"), 0);
    GR_Shutdown();
    backendtest::ResetBackEnd();
}

bool WindowStandsIn() {
    SD3DTextureResources* r = g_D3DDeviceState.backBufferTexture->resources;
    return g_D3DDeviceState.swapChain->DrawInPlace(r->texture, r->depthTexture) == platform::gpu::kOk;
}

// While the sizes agree the window's buffer stands in for the back buffer: the frames are drawn in
// it, rows the other way up, and still come out as the headless picture; reads in the middle of a
// frame find its pixels, and a frame that does not clear first builds on the one before.
// The whole back end started on a 64 x 64 game window.
class BackendWindowFrames : public ::testing::Test {
protected:
    void SetUp() override {
        if (platform::gpu::SelectBackend() != platform::gpu::Backend::kWindow)
            GTEST_SKIP() << "no display (run under xvfb-run)";
        backendtest::ResetBackEnd();
        ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
    }
    void TearDown() override {
        GR_Shutdown();
        backendtest::ResetBackEnd();
    }
};

TEST_F(BackendWindowFrames, FramesDrawnInTheWindowAreTheHeadlessOnes) {
    using gputest::Near;
    using gputest::Rgba;
    for (int frame = 0; frame < 3; ++frame) backendtest::DrawShapesScene();
    EXPECT_TRUE(WindowStandsIn()) << "the window's buffer cannot hold the back buffer: every present copies";
    EXPECT_EQ(WindowPixelsOffGolden("frame_shapes"), 0);
    gputest::Image image;

    const std::uint32_t background = Rgba(30, 30, 60), red = Rgba(220, 40, 40), green = Rgba(40, 200, 40);
    ASSERT_TRUE(GR_BeginFrame());
    GR_D3D_Clear(3, background, 1.0f, 0);
    backendtest::Sprite(0, 0, 16, 8, red);
    EXPECT_EQ(GR_GetPixel(4, 2), red) << "read back in the middle of a frame";
    backendtest::Sprite(0, 8, 16, 16, green);
    EXPECT_EQ(GR_GetPixel(4, 12), green) << "read back again after more drawing";
    ASSERT_TRUE(GR_EndFrame(true));
    // No clear: each frame adds a quad to what the last one showed, in the window and then in
    // the back buffer, until a frame clears first again.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(GR_BeginFrame());
        backendtest::Sprite(20.0f + 10 * frame, 40, 28.0f + 10 * frame, 48, green);
        ASSERT_TRUE(GR_EndFrame(true));
        image = ReadWindow();
        EXPECT_TRUE(Near(image.At(4, 2), red | 0xFF000000u)) << "frame " << frame;
        for (int earlier = 0; earlier <= frame; ++earlier)
            EXPECT_TRUE(Near(image.At(std::uint32_t(24 + 10 * earlier), 44), green)) << "frame " << frame;
    }
    ASSERT_TRUE(GR_BeginFrame());
    GR_D3D_Clear(3, background, 1.0f, 0);
    ASSERT_TRUE(GR_EndFrame(true));
    image = ReadWindow();
    EXPECT_TRUE(Near(image.At(4, 2), background));
    EXPECT_TRUE(Near(image.At(24, 44), background));
}

// The window holds no depth or stencil: a frame that tests depth keeps the frames in the back
// buffer's storage, its depth partner beside it, and they still come out as the headless ones.
TEST_F(BackendWindowFrames, DepthTestKeepsTheFramesOutOfTheWindowAndRight) {
    for (int frame = 0; frame < 3; ++frame) {
        backendtest::DrawShapesScene();
        EXPECT_EQ(WindowPixelsOffGolden("frame_shapes"), 0) << "frame " << frame;
    }
    for (int frame = 0; frame < 3; ++frame) {
        backendtest::DrawStatesScene();
        EXPECT_EQ(WindowPixelsOffGolden("frame_states"), 0) << "frame " << frame;
    }
    backendtest::DrawShapesScene();
    EXPECT_EQ(WindowPixelsOffGolden("frame_shapes"), 0) << "after the depth frames";
}

// Textured sprites as 2D games draw them (1:1, at fractions of a pixel, magnified, minified;
// tinted, half transparent, added; point and linear filtering) come out in the window as they do
// when drawn into a surface. The window, with one 8-bit target and no depth buffer, is where Mesa's
// software rasteriser takes its own 2D path for such sprites; the surface is drawn the general way.
TEST_F(BackendWindowFrames, SpritesInTheWindowAreThoseDrawnIntoASurface) {
    using gputest::Rgba;
    std::vector<std::uint32_t> texels(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            texels[std::size_t(y * 16 + x)] =
                Rgba(std::uint8_t(x * 16), std::uint8_t(y * 16), std::uint8_t((x ^ y) * 16), std::uint8_t(70 + (x + y) * 6));
    STexture* texture = GR_D3D_CreateTextureFromPixels(texels.data(), 16, 16, nullptr);
    ASSERT_NE(texture, nullptr);
    // Each sprite its own draw, so that those the 2D path may take are not held off it by others.
    auto scene = [&] {
        GR_D3D_Clear(1, Rgba(30, 30, 60), 1.0f, 0);
        for (int linear = 0; linear < 2; ++linear) {
            GR_SetTexFilterAll(linear != 0);
            const float dy = float(linear * 32);
            const struct {
                float x0, y0, x1, y1;
                std::uint32_t colour;
            } sprites[] = {
                {1, 1 + dy, 17, 17 + dy, Rgba(255, 255, 255)},                  // 1:1
                {18.25f, 1.75f + dy, 34.25f, 17.75f + dy, Rgba(200, 150, 100)},  // 1:1 between pixels
                {18.5f, 12.5f + dy, 34.5f, 28.5f + dy, Rgba(255, 255, 255)},     // texel edges on pixel centres
                {35, 1 + dy, 59, 25 + dy, Rgba(255, 255, 255, 160)},             // half again as large
                {4, 12 + dy, 36, 44 + dy, Rgba(90, 220, 255, 200)},              // twice as large
                {44, 18 + dy, 56, 30 + dy, Rgba(255, 255, 255)},                 // three quarters
                {40, 6 + dy, 56, 22 + dy, Rgba(255, 255, 255, 100)},             // 1:1, half transparent
            };
            for (const auto& p : sprites) {
                backendtest::Sprite(p.x0, p.y0, p.x1, p.y1, p.colour, texture);
                GR_D3D_FlushVerts();
            }
            g_RenderStateManager.SetRenderState(kRS_DestBlend, 2);  // one: added
            backendtest::Sprite(24, 8 + dy, 40, 24 + dy, Rgba(255, 128, 64, 128), texture);
            GR_D3D_FlushVerts();
            g_RenderStateManager.SetRenderState(kRS_DestBlend, 6);
        }
        GR_SetTexFilterAll(false);
        // Untextured, with a colour at each corner.
        auto* v = static_cast<V16*>(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 6));
        ASSERT_NE(v, nullptr);
        const std::uint32_t a = Rgba(255, 0, 0, 200), b = Rgba(0, 255, 0, 120), c = Rgba(0, 0, 255, 255),
                            d = Rgba(255, 255, 255, 60);
        v[0] = {2, 50, 0, a}, v[1] = {30, 50, 0, b}, v[2] = {2, 62, 0, c};
        v[3] = {30, 50, 0, b}, v[4] = {30, 62, 0, d}, v[5] = {2, 62, 0, c};
        GR_D3D_FlushVerts();
    };
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(GR_BeginFrame());
        scene();
        ASSERT_TRUE(GR_EndFrame(true));
    }
    EXPECT_TRUE(WindowStandsIn());
    const gputest::Image window = ReadWindow();

    STexture* surface = GR_D3D_CreateTexture(64, 64, 0, kTexCreateRenderTarget, kTexFormatRGBA);
    ASSERT_TRUE(GR_BeginFrame());
    ASSERT_TRUE(GR_D3D_PushRenderTarget());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, surface));
    GR_D3D_SetViewport(0, 0, 64, 64);
    scene();
    GR_D3D_PopRenderTarget();
    ASSERT_TRUE(GR_EndFrame(true));
    std::uint8_t* pixels = GR_D3D_ReadPixels(surface, 0, 0, 64, 64);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(window.width, 64u);
    int differing = 0;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint32_t drawn;
            std::memcpy(&drawn, pixels + (y * 64 + x) * 4, 4);
            if (!gputest::Near(window.At(x, y) | 0xFF000000u, drawn | 0xFF000000u)) ++differing;
        }
    EXPECT_EQ(differing, 0);
    MEM_FREE(pixels);
    GR_D3D_FreeSurface(surface);
    GR_D3D_FreeSurface(texture);
}

// A back buffer of another size than the window's is stretched onto it; once the sizes agree again
// the window stands in for the new back buffer.
TEST_F(BackendWindowFrames, BackBufferOfAnotherSizeIsStretchedIntoTheWindow) {
    using gputest::Near;
    using gputest::Rgba;
    struct Case {
        const char* what;
        int backSide;  // the back-buffer texture's width and height
        int redTo;     // the red quad's far edge in the window
    };
    const Case cases[] = {{"half size: stretched", 32, 32}, {"same size: drawn in the window", 64, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SD3DDeviceState& d = g_D3DDeviceState;
        d.backW = d.backH = c.backSide;
        GR_D3D_RecreateBackBufferTexture();
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_TRUE(GR_BeginFrame());
            GR_D3D_Clear(1, Rgba(30, 30, 60), 1.0f, 0);
            backendtest::Sprite(0, 0, 16, 16, Rgba(220, 40, 40));
            ASSERT_TRUE(GR_EndFrame(true));
        }
        EXPECT_EQ(WindowStandsIn(), c.backSide == 64);
        const gputest::Image image = ReadWindow();
        ASSERT_EQ(image.width, 64u);
        EXPECT_TRUE(Near(image.At(c.redTo - 2, c.redTo - 2), Rgba(220, 40, 40)));
        EXPECT_TRUE(Near(image.At(c.redTo + 1, c.redTo + 1), Rgba(30, 30, 60)));
    }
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

// The whole back end brought up by the graphics start-up on a headless device: shapes go through
// the vertex batch, frames are presented onto the swap chain and read back from it.
#include <cstring>
#include <vector>

#include "backend_test_util.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_block.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/vertex_batch.h"

namespace {

using backendtest::ResetBackEnd;
using gputest::Image;
using gputest::Near;

using backendtest::DrawShapesScene;
using backendtest::Rgba;
using backendtest::Sprite;
using backendtest::V16;

constexpr int kSize = 64;

class BackendFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ResetBackEnd();
        ASSERT_TRUE(GR_D3D_Init(nullptr, kSize, kSize, 0));
        ASSERT_TRUE(GR_D3D_HasDevice());
    }
    void TearDown() override {
        GR_Shutdown();
        ResetBackEnd();
    }

    int DrawScene() { return DrawShapesScene(); }

    Image Presented() {
        Image image;
        EXPECT_EQ(g_D3DDeviceState.swapChain->ReadPresentedImage(&image.rgba, &image.width, &image.height),
                  platform::gpu::kOk);
        return image;
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_BACKEND_EXPECTED_DIR);
    }
};

TEST_F(BackendFrame, TenPresentedFramesShowTheBatchedShapes) {
    // The first frame's staging array is sized for one sprite; from then on it holds both.
    DrawScene();
    for (int frame = 1; frame < 10; ++frame) EXPECT_EQ(DrawScene(), 1) << "the two sprites share one draw";
    const Image image = Presented();
    ASSERT_EQ(image.width, std::uint32_t(kSize));
    ASSERT_EQ(image.height, std::uint32_t(kSize));
    EXPECT_TRUE(Near(image.At(1, 1), Rgba(30, 30, 60)));
    EXPECT_TRUE(Near(image.At(6, 6), Rgba(220, 40, 40)));
    EXPECT_TRUE(Near(image.At(58, 6), Rgba(40, 200, 40)));
    EXPECT_TRUE(Near(image.At(32, 52), Rgba(40, 80, 230)));
    EXPECT_TRUE(Near(image.At(20, 20), Rgba(238, 148, 148, 191), 3));  // white at half over red
    EXPECT_TRUE(Matches(image, "frame_shapes"));
    EXPECT_EQ(g_VertexBatch.ringCount, 1) << "frames reuse the ring instead of growing it";
    EXPECT_EQ(GR_GetPixel(6, 6), Rgba(220, 40, 40));
}

// The overlay's FPS line and timing bars over a cleared frame, on a clock the test moves: a 20 ms
// frame, then one whose second half is "Update"; the FPS line shows the first frame's 50.
TEST_F(BackendFrame, OverlayFpsLineAndBarsMatchTheirPicture) {
    static std::int64_t now = 0;
    now = 1000;
    Timing_SetClock([] { return now; });
    BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
    g_DebugFlags = kDebugFlagOverlay;
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(GR_BeginFrame());
        GR_D3D_Clear(1, Rgba(30, 30, 60), 1.0f, 0);
        now += 10000;
        Debug_BeginTimingBar(kBarUpdate, "Update");
        now += 10000;
        Debug_EndTimingBar();
        EXPECT_TRUE(GR_EndFrame(true));
    }
    g_DebugFlags = 0;
    Timing_SetClock(nullptr);
    EXPECT_TRUE(Matches(Presented(), "overlay_fps"));
}

TEST_F(BackendFrame, LostDeviceIsRebuiltAndTheNextFrameMatchesAgain) {
    DrawScene();
    platform::gpu::Device* lost = GR_D3D_Device;
    platform::gpu::InjectDeviceRemoved();
    DrawScene();  // its present finds the device removed and rebuilds everything
    ASSERT_TRUE(GR_D3D_HasDevice());
    EXPECT_NE(GR_D3D_Device, lost);
    EXPECT_FALSE(g_D3DDeviceState.deviceLostReported);
    DrawScene();
    EXPECT_TRUE(Matches(Presented(), "frame_shapes"));
}

// Depth test, culling and a viewport over part of the frame: the picture the windowed run is
// held to as well.
TEST_F(BackendFrame, StatesSceneMatchesItsPicture) {
    backendtest::DrawStatesScene();
    const Image image = Presented();
    EXPECT_TRUE(Near(image.At(20, 20), Rgba(220, 40, 40)));  // the nearer quad where both are
    EXPECT_TRUE(Near(image.At(36, 36), Rgba(40, 200, 40)));
    EXPECT_TRUE(Near(image.At(48, 8), Rgba(255, 220, 0)));   // the drawn triangle
    EXPECT_TRUE(Near(image.At(48, 28), Rgba(30, 30, 60)));   // the culled one
    EXPECT_TRUE(Near(image.At(40, 50), Rgba(40, 80, 230)));  // inside the viewport
    EXPECT_TRUE(Near(image.At(20, 50), Rgba(30, 30, 60)));   // outside it
    EXPECT_TRUE(Matches(image, "frame_states"));
}

// Sprites in one frame with alpha test and fog switched between them: each sprite shows exactly
// the states it was drawn with, whichever pixel shader the draw picked for them.
TEST_F(BackendFrame, AlphaTestAndFogFollowEachDrawsStates) {
    auto setState = [](int id, std::uint32_t value) { g_RenderStateManager.SetRenderState(id, value); };
    auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    const std::uint32_t background = Rgba(30, 30, 60), magenta = Rgba(255, 0, 255);
    struct Case {
        const char* what;
        bool alphaTest, fog;
        std::uint32_t colour, expected;
    };
    const Case cases[] = {
        {"neither: drawn as it is", false, false, Rgba(40, 200, 40, 64), Rgba(40, 200, 40)},
        {"alpha under the reference is discarded", true, false, Rgba(40, 200, 40, 64), background},
        {"alpha over the reference is drawn", true, false, Rgba(220, 40, 40, 200), Rgba(220, 40, 40)},
        {"fog on: all fog colour", false, true, Rgba(40, 200, 40), magenta},
        {"both off again: no fog left over", false, false, Rgba(40, 80, 230), Rgba(40, 80, 230)},
    };
    ASSERT_TRUE(GR_BeginFrame());
    GR_D3D_Clear(1, background, 1.0f, 0);
    setState(kRS_AlphaBlendEnable, 0);
    setState(kRS_AlphaRef, 128);
    setState(kRS_FogColor, 0xFF00FF);
    // Every depth lies far past the end of the fog range.
    setState(kRS_FogStart, bits(-1000.0f));
    setState(kRS_FogEnd, bits(-999.0f));
    float x = 2;
    for (const Case& c : cases) {
        setState(kRS_AlphaTestEnable, c.alphaTest);
        setState(kRS_FogEnable, c.fog);
        Sprite(x, 8, x + 10, 56, c.colour);
        x += 12;
    }
    setState(kRS_AlphaTestEnable, 0);
    setState(kRS_FogEnable, 0);
    ASSERT_TRUE(GR_EndFrame(true));
    const Image image = Presented();
    x = 2;
    for (const Case& c : cases) {
        // Without blending the target keeps the sprite's alpha: compare the colour alone.
        EXPECT_TRUE(Near(image.At(std::uint32_t(x + 5), 32) | 0xFF000000u, c.expected)) << c.what;
        x += 12;
    }
}

TEST_F(BackendFrame, BatchJoinsOnlyMatchingRequests) {
    GR_BeginFrame();
    struct Case {
        const char* what;
        int firstType, secondType;
        bool changeBlend;
        int draws;
    };
    const Case cases[] = {
        {"same key joins", kPrimTriangleList, kPrimTriangleList, false, 1},
        {"a blend change in between splits", kPrimTriangleList, kPrimTriangleList, true, 2},
        {"strips never join", kPrimTriangleStrip, kPrimTriangleStrip, false, 2},
        {"another type splits", kPrimTriangleList, kPrimLineList, false, 2},
    };
    for (const Case& c : cases) {
        GR_SetBlendMode(0);
        GR_D3D_FlushVerts();
        const int before = g_D3DFrameStats.drawCalls;
        std::memset(GR_D3D_AllocVerts(c.firstType, nullptr, 16, 6), 0, 6 * 16);
        if (c.changeBlend) GR_SetBlendMode(1);
        std::memset(GR_D3D_AllocVerts(c.secondType, nullptr, 16, 6), 0, 6 * 16);
        GR_D3D_FlushVerts();
        EXPECT_EQ(g_D3DFrameStats.drawCalls - before, c.draws) << c.what;
        // The second batch drew with the new factors.
        if (c.changeBlend) {
            EXPECT_EQ(g_D3DState.block.destBlend, 2);
        }
    }
    GR_EndFrame(false);
}

// Batches whose vertices are all opaque white draw with the pixel shader that leaves out the
// colour: the sprites come out as their texels, and a batch with any other colour, or alpha test
// or fog on, still takes the colour, the test and the fog.
TEST_F(BackendFrame, UntintedBatchesLeaveTheTexelsAndOthersStillTint) {
    const std::uint32_t texel = Rgba(200, 100, 50, 160), white = Rgba(255, 255, 255);
    std::vector<std::uint32_t> texels(16, texel);
    STexture* texture = GR_D3D_CreateTextureFromPixels(texels.data(), 4, 4, nullptr);
    ASSERT_NE(texture, nullptr);
    auto sprite = [&](float x, std::uint32_t colour) {
        auto* v = static_cast<backendtest::V24*>(GR_D3D_AllocVerts(kPrimTriangleList, texture, 24, 6));
        ASSERT_NE(v, nullptr);
        v[0] = {0, 0, colour, x, 0, 0}, v[1] = {1, 0, colour, x + 4, 0, 0}, v[2] = {0, 1, colour, x, 4, 0};
        v[3] = {1, 0, colour, x + 4, 0, 0}, v[4] = {1, 1, colour, x + 4, 4, 0}, v[5] = {0, 1, colour, x, 4, 0};
    };
    auto setState = [](int id, std::uint32_t value) { g_RenderStateManager.SetRenderState(id, value); };
    const std::uint32_t over = Rgba(125, 63, 31);  // the texel over black, by its alpha
    struct Case {
        const char* what;
        std::vector<std::uint32_t> colours;  // one sprite each, in one batch
        bool alphaTest, fog;
        std::vector<std::uint32_t> expected;  // each sprite's pixel
    };
    const Case cases[] = {
        {"all white", {white, white}, false, false, {over, over}},
        {"one tinted among white", {white, Rgba(255, 0, 0)}, false, false, {over, Rgba(125, 0, 0)}},
        {"white but half transparent", {Rgba(255, 255, 255, 128)}, false, false, {Rgba(63, 31, 16)}},
        {"white after tinted", {white}, false, false, {over}},
        {"white with alpha test above the texels", {white}, true, false, {Rgba(0, 0, 0)}},
        {"white with fog", {white}, false, true, {Rgba(160, 160, 160)}},
    };
    ASSERT_TRUE(GR_BeginFrame());
    for (const Case& c : cases) {
        GR_D3D_Clear(1, Rgba(0, 0, 0), 1.0f, 0);
        setState(kRS_AlphaTestEnable, c.alphaTest);
        setState(kRS_AlphaRef, 200);
        setState(kRS_FogEnable, c.fog);
        setState(kRS_FogColor, 0xFFFFFFu);
        setState(kRS_FogStart, 0xBF800000u);  // -1 to 0: everything at depth 0 is all fog
        setState(kRS_FogEnd, 0);
        for (std::size_t i = 0; i < c.colours.size(); ++i) sprite(float(8 * i), c.colours[i]);
        const Image image = backendtest::GrabFrame(kSize, kSize);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(Near(image.At(std::uint32_t(8 * i + 2), 2) | 0xFF000000u, c.expected[i])) << c.what << " " << i;
    }
    setState(kRS_AlphaTestEnable, 0);
    setState(kRS_FogEnable, 0);
    GR_EndFrame(false);
    GR_D3D_FreeSurface(texture);
}

TEST_F(BackendFrame, FanIsDrawnAsATriangleList) {
    GR_BeginFrame();
    const std::int32_t before = g_D3DFrameStats.verticesDrawn;
    std::memset(GR_D3D_AllocVerts(kPrimTriangleFan, nullptr, 16, 5), 0, 5 * 16);
    GR_D3D_FlushVerts();
    EXPECT_EQ(g_D3DFrameStats.verticesDrawn - before, 9);
    GR_EndFrame(false);
}

TEST_F(BackendFrame, StagingGrowsForTheSumWhenRoomRanOut) {
    GR_D3D_FlushVerts();
    std::free(g_VertexBatch.staging);
    g_VertexBatch.staging = nullptr;
    g_VertexBatch.capacityBytes = 0;
    ASSERT_NE(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 100), nullptr);
    EXPECT_EQ(g_VertexBatch.capacityBytes, 2048);
    ASSERT_NE(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 100), nullptr);  // 200 > 128 vertices
    EXPECT_EQ(g_VertexBatch.capacityBytes, 4096) << "sized for 100 + 100, not for the request alone";
    EXPECT_EQ(g_VertexBatch.count, 100);
    // A sum past the batch limit sizes for the request alone.
    ASSERT_NE(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 16300), nullptr);
    EXPECT_EQ(g_VertexBatch.capacityBytes, 262144);
    GR_D3D_FlushVerts();
    // A wider kind in the same array gets the vertex count that fits it.
    ASSERT_NE(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 36, 10), nullptr);
    EXPECT_EQ(g_VertexBatch.capacityVerts, 262144 / 36);
    GR_D3D_FlushVerts();
}

TEST_F(BackendFrame, UnknownVertexFormatIsRefused) {
    std::memset(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 16, 3), 0, 3 * 16);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GR_D3D_AllocVerts(kPrimTriangleList, nullptr, 0x1000007, 3), nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Invalid vertex format: 0x1000007\n"), std::string::npos) << out;
    EXPECT_EQ(g_VertexBatch.count, 3) << "the open batch is left as it was";
    EXPECT_EQ(g_VertexBatch.stride, 16);
    GR_D3D_FlushVerts();
}

TEST_F(BackendFrame, FrozenVertexBufferDrawsItsVertices) {
    SD3DVertexBuffer record;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GR_D3D_CreateVertexBuffer(&record, 0x1000003, 4, 0)) << "no layout: refused";
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Invalid vertex format: 0x1000003\n"), std::string::npos) << out;
    EXPECT_EQ(record.buffer, nullptr);

    ASSERT_TRUE(GR_D3D_CreateVertexBuffer(&record, 16, 4, 0));
    EXPECT_EQ(record.size, 64);
    const std::uint32_t yellow = Rgba(230, 220, 20);
    const V16 strip[4] = {{0, 0, 0, yellow}, {32, 0, 0, yellow}, {0, 32, 0, yellow}, {32, 32, 0, yellow}};
    GR_D3D_UploadVertexBuffer(&record, strip, int(sizeof strip) + 100);  // more than fits: clipped
    GR_BeginFrame();
    GR_D3D_Clear(1, Rgba(0, 0, 0), 1.0f, 0);
    GR_D3D_DrawVertexBuffer(kPrimTriangleStrip, 4, 0, 16, nullptr, &record);
    GR_EndFrame(true);
    const Image image = Presented();
    EXPECT_TRUE(Near(image.At(16, 16), yellow));
    EXPECT_TRUE(Near(image.At(48, 48), Rgba(0, 0, 0)));
    GR_D3D_ReleaseVertexBuffer(&record);
    EXPECT_EQ(record.buffer, nullptr);
    EXPECT_FALSE(GR_D3D_CanDrawFrozen(kPrimTriangleFan));
    EXPECT_TRUE(GR_D3D_CanDrawFrozen(kPrimTriangleStrip));
    EXPECT_TRUE(GR_D3D_CanDrawFormat(2 | 4 | 16));
    EXPECT_FALSE(GR_D3D_CanDrawFormat(2 | 16));
}

TEST_F(BackendFrame, ViewportAndBackBufferSize) {
    EXPECT_EQ(GR_D3D_GetBackBufferWidth(), kSize);
    int w = 0, h = 0;
    GR_SetBackbufferSize(500, 300);  // clamped to the window
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, kSize);
    EXPECT_EQ(h, kSize);
    GR_SetBackbufferSize(32, 16);
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(g_D3DDeviceState.viewport[2], 32);
    EXPECT_EQ(g_D3DDeviceState.viewport[3], 16);
}

TEST_F(BackendFrame, WindowChangeResizesSwapChainAndBackBuffer) {
    g_D3DDeviceState.pendingW = 48;
    g_D3DDeviceState.pendingH = 32;
    g_GraphicsFrame.windowChangeCountdown = 10;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 10; ++frame) {
        GR_WindowChangeStep();
        GR_BeginFrame();
        GR_EndFrame(true);
    }
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Resizing swap chain...\n"), std::string::npos) << out;
    EXPECT_EQ(g_D3DDeviceState.pendingW, -1);
    EXPECT_EQ(GR_D3D_GetSwapChainWidth(), 48);
    EXPECT_EQ(GR_D3D_GetBackBufferHeight(), 32);
    int w = 0, h = 0;
    GR_GetBackbufferSize(&w, &h);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);
    GR_BeginFrame();
    GR_D3D_Clear(1, Rgba(10, 200, 10), 1.0f, 0);
    GR_EndFrame(true);
    const Image image = Presented();
    EXPECT_EQ(image.width, 48u);
    EXPECT_EQ(image.height, 32u);
    EXPECT_TRUE(Near(image.At(47, 31), Rgba(10, 200, 10)));
}

// The frame reaches the swap chain by a plain copy when the back buffer has the swap chain's size
// and by the stretching quad otherwise; either way the picture is the frame's and the states a
// frame starts from afterwards are the same.
TEST_F(BackendFrame, BackBufferReachesTheSwapChainCopiedOrStretched) {
    struct Case {
        const char* what;
        int backSide;       // the back-buffer texture's width and height
        int presentDraws;   // draws the present makes
        int redTo;          // the red quad's far edge on the swap chain
    };
    const Case cases[] = {
        {"same size: copied", kSize, 0, 16},
        {"half size: stretched", kSize / 2, 1, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SD3DDeviceState& d = g_D3DDeviceState;
        if (d.backW != c.backSide) {
            d.backW = d.backH = c.backSide;
            GR_D3D_RecreateBackBufferTexture();
        }
        GR_BeginFrame();
        GR_D3D_Clear(1, Rgba(30, 30, 60), 1.0f, 0);
        Sprite(0, 0, 16, 16, Rgba(220, 40, 40));
        GR_D3D_FlushVerts();
        GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 0);
        const int before = g_D3DFrameStats.drawCalls;
        GR_EndFrame(true);
        EXPECT_EQ(g_D3DFrameStats.drawCalls - before, c.presentDraws);
        EXPECT_EQ(g_D3DState.block.blendEnable, 1);
        EXPECT_EQ(d.viewport[2], d.windowW);
        EXPECT_EQ(d.viewport[3], d.windowH);
        const Image image = Presented();
        ASSERT_EQ(image.width, std::uint32_t(kSize));
        EXPECT_TRUE(Near(image.At(c.redTo - 2, c.redTo - 2), Rgba(220, 40, 40)));
        EXPECT_TRUE(Near(image.At(c.redTo + 1, c.redTo + 1), Rgba(30, 30, 60)));
        EXPECT_TRUE(Near(image.At(kSize - 1, kSize - 1), Rgba(30, 30, 60)));
    }
}

// ---- pacing, on an injected clock --------------------------------------------------------------

std::int64_t g_now = 0;
std::vector<std::int64_t> g_sleeps;

class Pacing : public ::testing::Test {
protected:
    void SetUp() override {
        g_D3DPacing = SD3DPacing();
        g_D3DPacing.now = [] { return g_now; };
        g_D3DPacing.sleep = [](std::int64_t us) {
            g_sleeps.push_back(us);
            g_now += us;
        };
        g_now = 1000000;
        g_sleeps.clear();
    }
    void TearDown() override { g_D3DPacing = SD3DPacing(); }
};

TEST_F(Pacing, SleepsUntilShortlyBeforeTheFrameIsDue) {
    GR_D3D_SetFrameTiming(60, 1, 0);
    g_D3DPacing.lastFrameTime = g_now;
    g_now += 5000;  // the frame took 5 ms
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(GR_D3D_WaitForVSync());
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_sleeps.size(), 1u);
    EXPECT_EQ(g_sleeps[0], 16666 - 1500 - 5000);
    // Without a swap chain there is no output to wait on: sleep timing from now on.
    EXPECT_TRUE(g_D3DPacing.sleepTimingForced);
    EXPECT_NE(out.find("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n"),
              std::string::npos);
    EXPECT_EQ(g_D3DPacing.lastFrameTime, g_now);
}

TEST_F(Pacing, LateUnpacedAndWindowChangeFramesDoNotSleep) {
    struct Case {
        const char* what;
        int vblanks, countdown;
        std::int64_t elapsed;
        bool result;
    } cases[] = {
        {"late frame", 1, 0, 20000, true},
        {"not paced by vertical blanks", 0, 0, 1000, true},
        {"last frame of a window change", 1, 1, 1000, false},
    };
    for (const Case& c : cases) {
        SetUp();
        GR_D3D_SetFrameTiming(60, c.vblanks, c.countdown);
        g_D3DPacing.lastFrameTime = g_now;
        g_now += c.elapsed;
        EXPECT_EQ(GR_D3D_WaitForVSync(), c.result) << c.what;
        EXPECT_TRUE(g_sleeps.empty()) << c.what;
        EXPECT_FALSE(g_D3DPacing.sleepTimingForced) << c.what;
    }
}

TEST_F(Pacing, TimingErrorIsCarriedButKeptWithinOneRefreshPeriod) {
    GR_D3D_SetFrameTiming(60, 0, 0);
    GR_D3D_WaitForVSync();  // first call: nothing to compare with
    EXPECT_EQ(g_D3DPacing.timingError, 0);
    g_now += 16000;
    GR_D3D_WaitForVSync();
    EXPECT_EQ(g_D3DPacing.timingError, 666);
    g_now += 100000;  // a very long frame
    GR_D3D_WaitForVSync();
    EXPECT_EQ(g_D3DPacing.timingError, -16666);
    g_now += 1000;
    GR_D3D_WaitForVSync();
    EXPECT_EQ(g_D3DPacing.timingError, -16666 + 15666);
}

TEST_F(Pacing, TenSlowWaitsInSixtySwitchToSleepTiming) {
    const float q = 1000000.0f / 60.0f;  // slow: above 18333 us
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(GR_D3D_RecordVBlankWait(20000, q));
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(GR_D3D_RecordVBlankWait(16000, q));
    EXPECT_EQ(g_D3DPacing.lateCount, 0) << "slow waits older than sixty leave the count";
    for (int i = 0; i < 9; ++i) {
        EXPECT_FALSE(GR_D3D_RecordVBlankWait(20000, q));
        EXPECT_FALSE(GR_D3D_RecordVBlankWait(16000, q));
    }
    EXPECT_EQ(g_D3DPacing.lateCount, 9);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(GR_D3D_RecordVBlankWait(20000, q));
    const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Vsync wait times out of bounds - reverting to sleep based timing\n"), std::string::npos);
    EXPECT_TRUE(g_D3DPacing.sleepTimingForced);
    EXPECT_EQ(g_D3DPacing.lateCount, 0);
    GR_D3D_ClearSleepTimingForced();  // a window change tries vsync timing again
    EXPECT_FALSE(GR_D3D_SleepTimingForced());
}

TEST_F(Pacing, AMoveToAnotherDisplayTriesVsyncTimingAgain) {
    GR_D3D_NoteDisplay(0);
    g_D3DPacing.sleepTimingForced = true;
    g_D3DPacing.lateCount = 3;
    GR_D3D_NoteDisplay(0);  // still on the same display
    EXPECT_TRUE(g_D3DPacing.sleepTimingForced);
    EXPECT_EQ(g_D3DPacing.lateCount, 3);
    GR_D3D_NoteDisplay(1);
    EXPECT_FALSE(g_D3DPacing.sleepTimingForced);
    EXPECT_EQ(g_D3DPacing.lateCount, 0);
    GR_D3D_NoteDisplay(-1);
}

TEST_F(Pacing, RefreshRateTakesTheSmallerFigureWhenTheyDisagree) {
    struct Case {
        float compositor, mode, expected;
    } cases[] = {{59.94f, 60.0f, 59.94f}, {60.0f, 50.0f, 50.0f}, {50.0f, 60.0f, 50.0f}, {60.0f, 0.0f, 60.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(GR_D3D_PickRefreshRate(60.0f, c.compositor, c.mode), c.expected)
            << c.compositor << " " << c.mode;
}

// Which sprite batches may be shaded as rectangles: quads one texel a pixel whose pixel centres
// stay off texel edges, through a 64 x 64 pixel projection onto a 64 x 64 viewport.
TEST(QuadsAwayFromTexelEdges, OnlySpritesOneTexelAPixelClearOfTexelEdges) {
    SMatrix44 pixels{};
    pixels.m[0] = 1.0f / 32, pixels.m[5] = -1.0f / 32, pixels.m[10] = 1, pixels.m[12] = -1, pixels.m[13] = 1,
    pixels.m[15] = 1;
    SMatrix44 zoomed = pixels;  // a view twice as close
    zoomed.m[0] *= 2, zoomed.m[5] *= 2;
    SMatrix44 perspective = pixels;
    perspective.m[11] = 1, perspective.m[15] = 0;
    const int viewport[4] = {0, 0, 64, 64};
    struct Quad {
        float x0, y0, x1, y1, u0, v0, u1, v1;
    };
    struct Case {
        const char* what;
        std::vector<Quad> quads;
        int texels;  // the texture's side
        const SMatrix44* wvp;
        bool expected;
    };
    const Case cases[] = {
        {"1:1 on whole pixels", {{4, 4, 20, 20, 0, 0, 1, 1}}, 16, &pixels, true},
        {"1:1 a quarter pixel over", {{4.25f, 4.75f, 20.25f, 20.75f, 0, 0, 1, 1}}, 16, &pixels, true},
        {"1:1 mirrored", {{20, 4, 4, 20, 0, 0, 1, 1}}, 16, &pixels, true},
        {"1:1, a part of a page", {{4, 4, 12, 12, 0.25f, 0.5f, 0.5f, 0.75f}}, 32, &pixels, true},
        {"texel edges on pixel centres", {{4.5f, 4, 20.5f, 20, 0, 0, 1, 1}}, 16, &pixels, false},
        {"half again as large", {{4, 4, 28, 28, 0, 0, 1, 1}}, 16, &pixels, false},
        {"twice as large", {{4, 4, 36, 36, 0, 0, 1, 1}}, 16, &pixels, false},
        {"through a zoomed view", {{4, 4, 20, 20, 0, 0, 1, 1}}, 16, &zoomed, false},
        {"through a perspective", {{4, 4, 20, 20, 0, 0, 1, 1}}, 16, &perspective, false},
        {"one of two quads scaled", {{4, 4, 20, 20, 0, 0, 1, 1}, {30, 4, 54, 28, 0, 0, 1, 1}}, 16, &pixels, false},
        {"a one-texel texture at any size", {{4.5f, 4, 40, 33, 0, 0, 1, 1}}, 1, &pixels, true},
    };
    for (const Case& c : cases) {
        std::vector<backendtest::V24> vertices;
        for (const Quad& q : c.quads)
            vertices.insert(vertices.end(), {{q.u0, q.v0, 0, q.x0, q.y0, 0}, {q.u1, q.v0, 0, q.x1, q.y0, 0},
                                             {q.u0, q.v1, 0, q.x0, q.y1, 0}, {q.u1, q.v0, 0, q.x1, q.y0, 0},
                                             {q.u1, q.v1, 0, q.x1, q.y1, 0}, {q.u0, q.v1, 0, q.x0, q.y1, 0}});
        EXPECT_EQ(GR_D3D_QuadsAwayFromTexelEdges(reinterpret_cast<const std::uint8_t*>(vertices.data()),
                                                 int(vertices.size()), c.texels, c.texels, *c.wvp, viewport),
                  c.expected)
            << c.what;
    }
}

}  // namespace

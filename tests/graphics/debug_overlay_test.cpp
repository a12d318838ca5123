// The frame-end overlay on the recording back end: the timing bars and their ticks, the FPS line
// and the frame rate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/recording.h"

namespace {

struct OverlayClock {
    static inline std::int64_t now = 0;
    static std::int64_t Read() { return now; }
};

class DebugOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Recording.Clear();
        g_GraphicsFrame = SGraphicsFrame();
        g_GraphicsFrame.backbufferW = 400;
        g_GraphicsFrame.backbufferH = 300;
        g_RenderStateManager.depth = 0;
        g_RenderStateManager.Reset();
        g_DebugOverlay = SDebugOverlay();
        BuiltinImage_SetTable(BuiltinImage_GetProgramTable());  // the debug font's image
        Debug_InitOverlay();
        OverlayClock::now = 0;
        Timing_SetClock(&OverlayClock::Read);
        g_DebugFlags = 0;
    }
    void TearDown() override {
        Timing_SetClock(nullptr);
        g_DebugFlags = 0;
        g_Recording.Clear();
        g_GraphicsFrame = SGraphicsFrame();
    }
    // One frame of `micros` with the "Update" bar over its second half.
    static void Frame(std::int64_t micros) {
        Debug_ResetTimingBars();
        OverlayClock::now += micros / 2;
        Debug_BeginTimingBar(kBarUpdate, "Update");
        OverlayClock::now += micros - micros / 2;
        Debug_EndTimingBar();
        Debug_DrawOverlay();
        GR_D3D_FlushVerts();
    }
    static std::vector<SVertex16> Vertices16(const SRecordedDraw& d) {
        std::vector<SVertex16> v(static_cast<std::size_t>(d.count));
        std::memcpy(v.data(), d.bytes.data(), v.size() * sizeof(SVertex16));
        return v;
    }
    static std::vector<SVertex24> Vertices24(const SRecordedDraw& d) {
        std::vector<SVertex24> v(static_cast<std::size_t>(d.count));
        std::memcpy(v.data(), d.bytes.data(), v.size() * sizeof(SVertex24));
        return v;
    }
};

TEST_F(DebugOverlayTest, BarsAreTwoTrianglesPerMarkerWithFiveTicks) {
    g_DebugFlags = kDebugFlagOverlay;
    Frame(33333);
    const SRecordedDraw* bars = nullptr;
    const SRecordedDraw* ticks = nullptr;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind == 16 && d.type == kPrimTriangleList) bars = &d;
        if (d.kind == 16 && d.type == kPrimLineList) ticks = &d;
    }
    ASSERT_NE(bars, nullptr) << g_Recording.Text();
    ASSERT_NE(ticks, nullptr);
    ASSERT_EQ(bars->count, 12);  // "Total" and "Update"
    const auto b = Vertices16(*bars);
    const float half = 16666.0f / 66666.664f * 400.0f, whole = 33333.0f / 66666.664f * 400.0f;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b[i].colour, kBarTotal);
        EXPECT_EQ(b[6 + i].colour, kBarUpdate);
        EXPECT_FLOAT_EQ(b[i].z, 0.5f);
        EXPECT_TRUE(b[i].y == 10.0f || b[i].y == 20.0f);
    }
    EXPECT_FLOAT_EQ(b[0].x, 0.0f);
    EXPECT_NEAR(b[1].x, whole, 1e-3);
    EXPECT_NEAR(b[6].x, half, 1e-3);
    EXPECT_NEAR(b[7].x, whole, 1e-3);
    ASSERT_EQ(ticks->count, 10);
    const auto t = Vertices16(*ticks);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(t[2 * i].x, 100.0f * i);
        EXPECT_FLOAT_EQ(t[2 * i].y, 8.0f);
        EXPECT_FLOAT_EQ(t[2 * i + 1].y, 20.0f);
        EXPECT_EQ(t[2 * i].colour, 0xFFFFFFFFu);
    }
}

// "%dfps\t\t(%d)(%d)" with last frame's rate: outlined, so five passes; the tabs move the pen to 64.
TEST_F(DebugOverlayTest, FpsLineShowsThePreviousRateOutlined) {
    g_DebugFlags = kDebugFlagOverlay;
    Frame(20000);  // 50 fps, shown from the next frame
    g_Recording.draws.clear();
    Frame(10000);
    EXPECT_FLOAT_EQ(Debug_GetFrameRate(), 100.0f);
    const SRecordedDraw* text = nullptr;
    for (const SRecordedDraw& d : g_Recording.draws)
        if (d.kind == 24 && d.type == kPrimTriangleList) text = &d;
    ASSERT_NE(text, nullptr) << g_Recording.Text();
    const auto v = Vertices24(*text);
    // The text pass, in white, is the last: its first glyph is the "5" of "50fps" at (0, 0).
    std::vector<SVertex24> white;
    for (const SVertex24& x : v)
        if (x.colour == 0xFFFFFFFFu) white.push_back(x);
    ASSERT_EQ(white.size() * 5, v.size());
    ASSERT_EQ(white.size() % 6, 0u);
    EXPECT_FLOAT_EQ(white[0].x, 0.0f);
    EXPECT_FLOAT_EQ(white[0].y, 0.0f);
    // Glyphs: "50fps" then "(b)(d)" from x = 64.
    const std::size_t quads = white.size() / 6;
    ASSERT_GE(quads, 11u);
    EXPECT_FLOAT_EQ(white[5 * 6].x, 64.0f);
    // The outline passes sit one pixel off on the diagonals.
    EXPECT_FLOAT_EQ(v[0].x, -1.0f);
    EXPECT_FLOAT_EQ(v[0].y, -1.0f);
    EXPECT_EQ(v[0].colour, 0xFF000000u);
}

TEST_F(DebugOverlayTest, TabAtTenContinuesAtSixtyFour) {
    Debug_BeginOverlay();
    EXPECT_EQ(Debug_DrawText(10, 0, 1, 1, 0xFFFFFFFFu, "\tA", 100), 64 - 10 + Debug_GetTextWidth("A", 1));
    EXPECT_EQ(Debug_DrawText(64, 0, 1, 1, 0xFFFFFFFFu, "\tA", 100), Debug_GetTextWidth("A", 1));
    Debug_EndOverlay();
}

TEST_F(DebugOverlayTest, FrameRateChangesEveryFrameWithFlagsClear) {
    Frame(10000);
    EXPECT_FLOAT_EQ(Debug_GetFrameRate(), 100.0f);
    Frame(20000);
    EXPECT_FLOAT_EQ(Debug_GetFrameRate(), 50.0f);
    Frame(0);  // no measurable time: a number all the same
    EXPECT_FLOAT_EQ(Debug_GetFrameRate(), 1000000.0f);
    EXPECT_TRUE(g_Recording.draws.empty()) << g_Recording.Text();
}

}  // namespace

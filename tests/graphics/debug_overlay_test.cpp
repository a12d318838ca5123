// The frame-end overlay on the recording back end: the timing bars and their ticks, the FPS line
// and the frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/input/input_state.h"
#include "zarnith/render_backend/recording/recording.h"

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
        IO_ResetState();
    }
    void TearDown() override {
        Timing_SetClock(nullptr);
        g_DebugFlags = 0;
        g_Recording.Clear();
        g_GraphicsFrame = SGraphicsFrame();
        IO_ResetState();
    }
    // A frame whose overlay sees a left release at the window position (x, y).
    static void Release(int x, int y) {
        g_IOFrame.deviceX[0] = x;
        g_IOFrame.deviceY[0] = y;
        g_IOFrame.mouseReleased[0] = 1;
        Frame(1000);
        g_IOFrame.mouseReleased[0] = 0;
    }
    // A release in the middle of a grid cell of the 400 x 300 back buffer.
    static void Tap(int cellX, int cellY) { Release(cellX * 40 + 20, cellY * 30 + 15); }
    static void TapAll(const STapStep* steps, int n) {
        for (int i = 0; i < n; ++i) Tap(steps[i].x, steps[i].y);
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

// Glyphs and rectangles keep their own depths whatever depth the game drew at last: the font
// cell's texture coordinates, z 0.7 for glyphs, and a four-vertex strip at z 0 for rectangles.
TEST_F(DebugOverlayTest, GlyphsAndRectanglesKeepTheirOwnDepth) {
    g_DrawDepth = 20000.0f;
    Debug_BeginOverlay();
    Debug_DrawText(3, 4, 1, 1, 0xFF00FF00u, "A", 1);
    Debug_DrawRectangle(5, 6, 10, 20, 0x80112233u);
    Debug_EndOverlay();
    GR_D3D_FlushVerts();
    g_DrawDepth = 0.0f;
    const SRecordedDraw* glyph = nullptr;
    const SRecordedDraw* rect = nullptr;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind == 24 && d.type == kPrimTriangleList) glyph = &d;
        if (d.kind == 16 && d.type == kPrimTriangleStrip) rect = &d;
    }
    ASSERT_NE(glyph, nullptr) << g_Recording.Text();
    ASSERT_EQ(glyph->count, 6);
    const SDebugGlyph& a = BuiltinImage_GetDebugGlyphs()['A'];
    float minU = 1, minV = 1, maxU = 0, maxV = 0, maxX = 0, maxY = 0;
    for (const SVertex24& v : Vertices24(*glyph)) {
        EXPECT_FLOAT_EQ(v.z, 0.7f);
        minU = std::min(minU, v.u), minV = std::min(minV, v.v), maxU = std::max(maxU, v.u), maxV = std::max(maxV, v.v);
        maxX = std::max(maxX, v.x), maxY = std::max(maxY, v.y);
    }
    EXPECT_FLOAT_EQ(minU, a.x / 256.0f);
    EXPECT_FLOAT_EQ(minV, a.y / 128.0f);
    EXPECT_FLOAT_EQ(maxU, (a.x + a.w) / 256.0f);
    EXPECT_FLOAT_EQ(maxV, (a.y + a.h) / 128.0f);
    EXPECT_FLOAT_EQ(maxX, 3.0f + a.w);
    EXPECT_FLOAT_EQ(maxY, 4.0f + a.h);
    ASSERT_NE(rect, nullptr) << g_Recording.Text();
    ASSERT_EQ(rect->count, 4);
    const auto r = Vertices16(*rect);
    const float expected[4][2] = {{5, 26}, {5, 6}, {15, 26}, {15, 6}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(r[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(r[i].y, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(r[i].z, 0.0f);
        EXPECT_EQ(r[i].colour, 0x80112233u);
    }
}

// The overlay draws in its own screen space with an identity world, then hands the game's
// matrices and view back: a step that reads them before the next draw sees its own.
TEST_F(DebugOverlayTest, OverlayLeavesTheGameMatricesAsItFoundThem) {
    SMatrix44 game[3];
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 16; ++i) game[s].m[i] = static_cast<float>(100 * s + i + 1);
    GR_D3D_SetMatrices(&game[kMatrixWorld], &game[kMatrixView], &game[kMatrixProjection]);
    SMatrix44 m;
    GR_D3D_GetMatrix(kMatrixView, &m);
    ASSERT_EQ(std::memcmp(&m, &game[kMatrixView], sizeof m), 0) << "no device to hold matrices";
    const float rect[5] = {7, 8, 640, 480, 0};
    std::memcpy(g_GraphicsFrame.viewRect, rect, sizeof rect);
    Debug_BeginOverlay();
    GR_D3D_GetMatrix(kMatrixWorld, &m);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(m.m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    Debug_EndOverlay();
    for (int s = 0; s < 3; ++s) {
        GR_D3D_GetMatrix(s, &m);
        EXPECT_EQ(std::memcmp(&m, &game[s], sizeof m), 0) << s;
    }
    EXPECT_EQ(std::memcmp(g_GraphicsFrame.viewRect, rect, sizeof rect), 0);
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

// The open sequence's steps, then the expand sequence's, through the overlay mouse; the table
// holds each case's taps and the flags afterwards.
TEST_F(DebugOverlayTest, TapSequencesOpenAndExpandTheMenu) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> taps;
        std::uint32_t flags;
    };
    std::vector<std::pair<int, int>> open, expand;
    for (const STapStep& s : kOpenTaps) open.emplace_back(s.x, s.y);
    for (const STapStep& s : kExpandTaps) expand.emplace_back(s.x, s.y);
    auto join = [](std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto wrongThird = open;
    wrongThird.insert(wrongThird.begin() + 2, {5, 0});  // the top edge's middle: no step
    auto restarted = join({open[0], open[1], {5, 0}}, open);
    const std::vector<Case> cases = {
        {"the open sequence", open, kDebugFlagMenu},
        {"one step short", {open.begin(), open.end() - 1}, 0},
        {"a wrong tap in the middle", wrongThird, 0},
        {"a wrong tap, then the whole sequence", restarted, kDebugFlagMenu},
        {"open, then expand", join(open, expand), kDebugFlagMenu | kDebugFlagMenuExpanded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_DebugFlags = 0;
        g_DebugOverlay.tapStep = 0;
        for (auto [x, y] : c.taps) Tap(x, y);
        EXPECT_EQ(g_DebugFlags, c.flags);
    }
}

TEST_F(DebugOverlayTest, ReleasesOutsideTheGridOrOfAZeroSizedBufferChangeNothing) {
    TapAll(kOpenTaps, 3);
    Release(-5, 10);   // left of the game area
    Release(10, 400);  // below it
    EXPECT_EQ(g_DebugOverlay.tapStep, 3);
    g_GraphicsFrame.backbufferW = 0;  // no finite mouse position
    Release(10, 10);
    EXPECT_EQ(g_DebugOverlay.tapStep, 3);
}

// The overlay mouse maps the window into the game area: a room twice the back buffer's size
// halves the window position's share of it.
TEST_F(DebugOverlayTest, OverlayMouseScalesToTheGameArea) {
    Debug_SetGameArea(800, 600);
    g_IOFrame.deviceX[0] = 100;
    g_IOFrame.deviceY[0] = 30;
    Frame(1000);
    EXPECT_FLOAT_EQ(g_DebugOverlay.mouseX, 200.0f);
    EXPECT_FLOAT_EQ(g_DebugOverlay.mouseY, 60.0f);
}

TEST_F(DebugOverlayTest, CloseClearsTheMenuWithoutTogglingAndFeedsTheExpandSequence) {
    // CLOSE spans 320 < x < 384 at 81..95 on the 400-pixel area: cell (8, 2) or (9, 2).
    g_DebugFlags = kDebugFlagMenu | kDebugFlagMenuExpanded | kDebugFlagOverlay;
    g_DebugOverlay.tapStep = 0;
    Release(330, 85);
    EXPECT_EQ(g_DebugFlags, kDebugFlagOverlay);  // FPS not toggled
    EXPECT_EQ(g_DebugOverlay.tapStep, 0);        // (8, 2) is not the expand sequence's first step

    // The expanded items toggle FPS and AUDIO.
    g_DebugFlags = kDebugFlagMenu | kDebugFlagMenuExpanded;
    Release(20, 15);
    EXPECT_EQ(g_DebugFlags, kDebugFlagMenu | kDebugFlagMenuExpanded | kDebugFlagOverlay);
    Release(20, 35);
    EXPECT_EQ(g_DebugFlags, kDebugFlagMenu | kDebugFlagMenuExpanded | kDebugFlagOverlay | kDebugFlagAudio);
}

TEST_F(DebugOverlayTest, AReleaseOnTheOpenMenuFeedsTheExpandSequence) {
    g_DebugFlags = kDebugFlagMenu;
    g_DebugOverlay.tapStep = 0;
    Release(kExpandTaps[0].x * 40 + 20, kExpandTaps[0].y * 30 + 15);
    EXPECT_EQ(g_DebugOverlay.tapStep, 1);
    // CLOSE on an expanded menu: closed, and the release went to the sequence (a wrong step).
    g_DebugFlags = kDebugFlagMenu | kDebugFlagMenuExpanded;
    Release(330, 85);
    EXPECT_EQ(g_DebugFlags, 0u);
    EXPECT_EQ(g_DebugOverlay.tapStep, 0);
}

// The band, the title line and CLOSE; the expanded items only when expanded.
TEST_F(DebugOverlayTest, MenuDrawsItsBandAndLines) {
    g_DebugFlags = kDebugFlagMenu;
    g_DebugOverlay.gameLine = "Game : demo v1.2";
    Frame(1000);
    const SRecordedDraw* band = nullptr;
    std::size_t glyphVertices = 0;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind == 16 && d.type == kPrimTriangleStrip) band = &d;
        if (d.kind == 24 && d.type == kPrimTriangleList) glyphVertices += static_cast<std::size_t>(d.count);
    }
    ASSERT_NE(band, nullptr) << g_Recording.Text();
    ASSERT_EQ(band->count, 4);
    const auto b = Vertices16(*band);
    EXPECT_FLOAT_EQ(b[0].y, 100.0f);
    EXPECT_FLOAT_EQ(b[2].x, 400.0f);
    EXPECT_EQ(b[0].colour, 0xC0000000u);
    auto glyphs = [](const char* t) {
        std::size_t n = 0;
        for (; *t; ++t) n += *t != ' ' ? 1 : 0;
        return n;
    };
    const std::size_t closed = glyphs("Vorn Games Tarvel v2022.9(0)[r63]") + glyphs("Game : demo v1.2") + glyphs("CLOSE");
    EXPECT_EQ(glyphVertices, 6 * closed);

    g_Recording.draws.clear();
    g_DebugFlags = kDebugFlagMenu | kDebugFlagMenuExpanded;
    Frame(1000);
    glyphVertices = 0;
    for (const SRecordedDraw& d : g_Recording.draws)
        if (d.kind == 24 && d.type == kPrimTriangleList) glyphVertices += static_cast<std::size_t>(d.count);
    EXPECT_EQ(glyphVertices, 6 * (closed + glyphs("FPS : OFF") + glyphs("AUDIO : OFF")));
}

// Under their flags, other subsystems' displays run inside the overlay, after the menu.
TEST_F(DebugOverlayTest, DisplaysRunUnderTheirFlags) {
    static std::vector<int> order;
    order.clear();
    g_DebugOverlay.audioDisplay = [] { order.push_back(0x10); };
    g_DebugOverlay.syncGroupDisplay = [] { order.push_back(0x20); };
    g_DebugFlags = kDebugFlagAudio;
    Frame(1000);
    g_DebugFlags = kDebugFlagSyncGroups;
    Frame(1000);
    g_DebugFlags = kDebugFlagAudio | kDebugFlagSyncGroups;
    Frame(1000);
    g_DebugFlags = 0;
    Frame(1000);
    EXPECT_EQ(order, (std::vector<int>{0x10, 0x20, 0x10, 0x20}));
}

// "Texture Group Info", the header row and one line per group but the "__QV__" ones.
TEST_F(DebugOverlayTest, TextureGroupLines) {
    TextureLoadManager_Create();
    g_TextureGroups.groups.resize(3);
    g_TextureGroups.groups[0].name = "Default";
    g_TextureGroups.groups[0].loaded = 1;
    g_TextureGroups.groups[1].name = "__QV__hidden";
    g_TextureGroups.groups[2].name = "Levels";
    g_DebugFlags = kDebugFlagTextureGroups;
    Frame(1000);
    std::vector<float> rows;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind != 24) continue;
        for (const SVertex24& v : Vertices24(d))
            if (v.colour == 0xFFFFFFFFu && std::find(rows.begin(), rows.end(), v.y) == rows.end()) rows.push_back(v.y);
    }
    std::sort(rows.begin(), rows.end());
    const float line = static_cast<float>(Debug_LineHeight());
    // Text tops at 100, 100 + 2L, + 3L, + 4L (each row's glyph tops and bottoms).
    std::vector<float> tops;
    for (float y : rows)
        if (y == 100.0f || y == 100.0f + 2 * line || y == 100.0f + 3 * line || y == 100.0f + 4 * line) tops.push_back(y);
    EXPECT_EQ(tops.size(), 4u) << g_Recording.Text();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), 100.0f + 5 * line), rows.end());
    TextureGroup_FreeAll();
    TextureLoadManager_Destroy();
}

}  // namespace

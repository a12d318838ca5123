/*
 * Times nested spans of a frame and draws them as bars, together with a frame rate, a tap-operated
 * menu and optional displays. Debug_ResetTimingBars opens the frame's total bar,
 * Debug_BeginTimingBar and Debug_EndTimingBar nest more inside it, and Debug_DrawOverlay closes
 * the total, works out the rate, handles the mouse and draws what g_DebugFlags selects. The state
 * that passes between these calls lives in g_DebugOverlay, and the drawing is done between
 * Debug_BeginOverlay and Debug_EndOverlay.
 */
#include "zarnith/graphics/debug_overlay.h"

#include <algorithm>
#include <cmath>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/input/input_state.h"

SDebugOverlay g_DebugOverlay;

// Opening traces the four corners clockwise from the top left, then the centre twice; expanding
// (with the menu shown) taps the band's left and right ends twice, then the centre's two halves
// twice. Steps allow one cell either way except the band's ends, which must hit their cell.
const STapStep kOpenTaps[kOpenTapSteps] = {{0, 0, 1, 0}, {9, 0, 1, 0}, {9, 9, 1, 0}, {0, 9, 1, 0},
                                           {0, 0, 1, 0}, {4, 4, 1, 0}, {5, 5, 1, 0}};
const STapStep kExpandTaps[kExpandTapSteps] = {{0, 1, 0, 0}, {9, 1, 0, 0}, {0, 1, 0, 0}, {9, 1, 0, 0},
                                               {4, 5, 1, 0}, {5, 5, 1, 0}, {4, 5, 1, 0}, {5, 5, 1, 0}};

namespace {

constexpr float kBarTop = 10.0f, kBarBottom = 20.0f, kBarZ = 0.5f;
// Ticks start two pixels above the bars and end at the bars' bottom edge, so they stick out over a
// bar that covers them.
constexpr float kTickTop = 8.0f, kTickZ = 0.4f;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

// Old entries stay in the arrays; setting count and depth to zero is what empties the list.
// frameStart becomes the zero point from which bar positions are measured.
void StartBars() {
    SDebugOverlay& o = g_DebugOverlay;
    o.started = true;
    o.depth = 0;
    o.count = 0;
    o.frameStart = Timing_GetMicroseconds();
}

SVertex16 Vertex(float x, float y, float z, std::uint32_t colour) { return SVertex16{x, y, z, colour}; }

// A game size of zero or less means none was set, and the back buffer's size is used instead.
float GameWidth() {
    const SDebugOverlay& o = g_DebugOverlay;
    return o.gameWidth > 0 ? o.gameWidth : static_cast<float>(g_GraphicsFrame.backbufferW);
}
float GameHeight() {
    const SDebugOverlay& o = g_DebugOverlay;
    return o.gameHeight > 0 ? o.gameHeight : static_cast<float>(g_GraphicsFrame.backbufferH);
}

// The mouse's window position scaled from the back buffer to the game area, in floating point:
// a zero-sized back buffer gives no finite position, and the tap grid then ignores the release.
void ComputeMouse() {
    SDebugOverlay& o = g_DebugOverlay;
    const auto bw = static_cast<float>(g_GraphicsFrame.backbufferW);
    const auto bh = static_cast<float>(g_GraphicsFrame.backbufferH);
    // With a 1920 pixel wide back buffer and a game area 960 wide, a device x of 960 becomes 960 *
    // 960 / 1920 = 480.
    o.mouseX = static_cast<float>(IO_GetDeviceX(0)) * GameWidth() / bw;
    o.mouseY = static_cast<float>(IO_GetDeviceY(0)) * GameHeight() / bh;
}

// A left-button release of the system mouse this frame: the menu's items and tap sequences.
void HandleMenuInput() {
    const SDebugOverlay& o = g_DebugOverlay;
    if (!IO_MouseButtonReleased(1, 0)) return;
    const float x = o.mouseX, y = o.mouseY, w = GameWidth();
    // At most one tap sequence is matched per release, chosen by the menu flags, which lets both
    // share the single tapStep counter.
    if (g_DebugFlags & kDebugFlagMenu) {
        // Debug_DrawMenu prints CLOSE at (width - 80, 80), so this box and that position have to
        // change together.
        const bool onClose = x > w - 80 && x < w - 16 && y >= 81 && y <= 95;
        // Both flags are cleared, so a menu opened again starts collapsed.
        if (onClose) g_DebugFlags &= ~(kDebugFlagMenu | kDebugFlagMenuExpanded);
        if (g_DebugFlags & kDebugFlagMenuExpanded) {
            // These rows belong to the two items Debug_DrawMenu prints at (10, 10) and (10, 30);
            // each release flips the flag of its row.
            if (x >= 11 && x <= 73) {
                if (y >= 11 && y <= 25) g_DebugFlags ^= kDebugFlagOverlay;
                if (y >= 31 && y <= 45) g_DebugFlags ^= kDebugFlagAudio;
            }
        } else if (Debug_MatchTapSequence(kExpandTaps, kExpandTapSteps)) {
            g_DebugFlags |= kDebugFlagMenuExpanded;
        }
    } else if (Debug_MatchTapSequence(kOpenTaps, kOpenTapSteps)) {
        g_DebugFlags |= kDebugFlagMenu;
    }
}

}  // namespace

void Debug_InitOverlay() {
    SDebugOverlay& o = g_DebugOverlay;
    // This many microseconds fill the back buffer's width. A frame of 16667 microseconds, 60 per
    // second, thus covers one quarter of it, which is the distance between two ticks.
    o.timeScale = 66666.664f;
    o.depth = 0;
    o.started = false;
}

// StartBars comes first so that the total bar lands at index 0, where Debug_DrawOverlay reads the
// length of the frame.
void Debug_ResetTimingBars() {
    StartBars();
    GR_D3D_ResetFrameCounters();
    Debug_BeginTimingBar(kBarTotal, "Total");
}

void Debug_BeginTimingBar(std::uint32_t colour, const char* name) {
    SDebugOverlay& o = g_DebugOverlay;
    // A bar begun after the last draw, before any reset, starts a fresh list here.
    if (!o.started) StartBars();
    if (o.count >= kMaxTimingBars) return;
    const std::int64_t now = Timing_GetMicroseconds();
    // The end starts equal to the start, so a bar that is still open when drawn has no width.
    o.bars[o.count] = SDebugTimingBar{now, now, colour, name};
    // open is a stack of indexes into bars. With the total at 0 and a nested bar at 1, the first
    // end closes bar 1 and the next closes bar 0.
    o.open[o.depth++] = o.count++;
}

void Debug_EndTimingBar() {
    SDebugOverlay& o = g_DebugOverlay;
    // An end with no bar open is ignored.
    if (o.depth <= 0) return;
    o.bars[o.open[--o.depth]].end = Timing_GetMicroseconds();
}

// Sets the units of the mouse position and the tap grid. Zero or a negative value goes back to the
// back buffer's size.
void Debug_SetGameArea(float width, float height) {
    g_DebugOverlay.gameWidth = width;
    g_DebugOverlay.gameHeight = height;
}

// Checks one release against the next expected step and returns true only on the release that
// completes the sequence. The screen is split into ten by ten cells: x = 950 in a width of 1000
// gives 9.5, which is column 9.
bool Debug_MatchTapSequence(const STapStep* steps, int length) {
    SDebugOverlay& o = g_DebugOverlay;
    const float cx = std::floor(o.mouseX / GameWidth() * 10.0f);
    const float cy = std::floor(o.mouseY / GameHeight() * 10.0f);
    // Written as a negated range test so that a NaN position also fails. A release outside the
    // grid leaves the progress as it was.
    if (!(cx >= 0.0f && cx <= 9.0f && cy >= 0.0f && cy <= 9.0f)) return false;
    // The counter is shared by sequences of different lengths and may lie past the end of this
    // one.
    if (o.tapStep >= length) o.tapStep = 0;
    const STapStep& step = steps[o.tapStep];
    // With a tolerance of 1, a step at 4 accepts cells 3 to 5, while a step at 9 accepts only 8
    // and 9 because the grid ends there.
    if (std::fabs(cx - step.x) <= step.tolerance && std::fabs(cy - step.y) <= step.tolerance) {
        if (++o.tapStep < length) return false;
        o.tapStep = 0;
        return true;
    }
    // A miss drops all progress, and the missed tap is not tried again as the first step.
    o.tapStep = 0;
    return false;
}

void Debug_DrawMenu() {
    const SDebugOverlay& o = g_DebugOverlay;
    const int width = g_GraphicsFrame.backbufferW;
    auto* band = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, g_GraphicsFrame.whiteTexture, 16, 4));
    // Without vertices only the dark band is left out; the text below is still printed.
    if (band) {
        const auto w = static_cast<float>(width);
        constexpr std::uint32_t kBand = 0xC0000000u;
        *band++ = Vertex(0, 100, 0, kBand);
        *band++ = Vertex(0, 0, 0, kBand);
        *band++ = Vertex(w, 100, 0, kBand);
        *band++ = Vertex(w, 0, 0, kBand);
    }
    Debug_PrintCentred(40, width, kWhite, "Vorn Games Tarvel v%d.%d(%d)[%s]%c", 2022, 9, 0, "r63", o.loaderMarker);
    if (!o.gameLine.empty()) Debug_PrintCentred(54, width, kWhite, "%s", o.gameLine.c_str());
    constexpr int kAll = 0x7FFFFFFF;
    Debug_DrawText(width - 80, 80, 1, 1, kWhite, "CLOSE", kAll);
    if (g_DebugFlags & kDebugFlagMenuExpanded) {
        const bool fps = g_DebugFlags & kDebugFlagOverlay, audio = g_DebugFlags & kDebugFlagAudio;
        Debug_DrawText(10, 10, 1, 1, kWhite, fps ? "FPS : ON" : "FPS : OFF", kAll);
        Debug_DrawText(10, 30, 1, 1, kWhite, audio ? "AUDIO : ON" : "AUDIO : OFF", kAll);
    }
}

void Debug_DrawTimingBars() {
    const SDebugOverlay& o = g_DebugOverlay;
    if (o.debuggerHolds || o.count <= 0) return;
    const float width = static_cast<float>(g_GraphicsFrame.backbufferW);
    // Six vertices per bar, two triangles without shared corners. The loop below has to write
    // exactly that many.
    auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleList, g_GraphicsFrame.whiteTexture, 16, 6 * o.count));
    if (v) {
        for (int i = 0; i < o.count; ++i) {
            const SDebugTimingBar& b = o.bars[i];
            // On a back buffer 1920 wide, a bar that ends 16667 microseconds after frameStart
            // reaches x = 480.
            const float x0 = static_cast<float>(b.start - o.frameStart) / o.timeScale * width;
            const float x1 = static_cast<float>(b.end - o.frameStart) / o.timeScale * width;
            *v++ = Vertex(x0, kBarTop, kBarZ, b.colour);
            *v++ = Vertex(x1, kBarTop, kBarZ, b.colour);
            *v++ = Vertex(x1, kBarBottom, kBarZ, b.colour);
            *v++ = Vertex(x1, kBarBottom, kBarZ, b.colour);
            *v++ = Vertex(x0, kBarBottom, kBarZ, b.colour);
            *v++ = Vertex(x0, kBarTop, kBarZ, b.colour);
        }
    }
    auto* t = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimLineList, g_GraphicsFrame.whiteTexture, 16, 10));
    if (!t) return;
    // Whole-number division: a width of 1366 gives 341, so the fifth tick stands at 1364 and not
    // at the very edge.
    const int quarter = g_GraphicsFrame.backbufferW / 4;
    for (int i = 0; i < 5; ++i) {
        const auto x = static_cast<float>(i * quarter);
        *t++ = Vertex(x, kTickTop, kTickZ, kWhite);
        *t++ = Vertex(x, kBarBottom, kTickZ, kWhite);
    }
}

void Debug_DrawOverlay() {
    SDebugOverlay& o = g_DebugOverlay;
    if (!o.started) StartBars();
    const std::int64_t now = Timing_GetMicroseconds();
    // When the nested bars have been ended, the one still open here is the total.
    if (o.depth > 0) o.bars[o.open[--o.depth]].end = now;

    // A frame measured as no time at all counts as one microsecond: the rate stays a number.
    const std::int64_t total = o.count > 0 ? std::max<std::int64_t>(o.bars[0].end - o.bars[0].start, 1) : 1;
    // The rate shown is the one worked out at the previous draw; this frame's is kept for the
    // next.
    o.shownFrameRate = o.frameRate;
    o.frameRate = 1000000.0f / static_cast<float>(total);

    // The position has to be fresh before the input step, which tests it against the menu's boxes
    // and the tap grid. Input runs before the flags are tested below, so the taps work with
    // nothing displayed and a menu they open appears in the same frame.
    ComputeMouse();
    HandleMenuInput();

    // Nothing beyond the frame rate while every display is off.
    constexpr std::uint32_t kDrawn = kDebugFlagMenu | kDebugFlagOverlay | kDebugFlagAudio | kDebugFlagSyncGroups |
                                     kDebugFlagTextureGroups;
    if (g_DebugFlags & kDrawn) {
        Debug_BeginOverlay();
        if (g_DebugFlags & kDebugFlagOverlay) {
            Debug_DrawTimingBars();
            int binds = 0, draws = 0;
            GR_D3D_GetFrameCounters(&binds, &draws);
            // The clamp keeps the value within the range of int. The cast then cuts off the
            // fraction: 16667 microseconds give 59.998 and print as 59.
            const float shown = std::clamp(o.shownFrameRate, 0.0f, 1.0e9f);
            Debug_PrintOutlined(0, 0, kBlack, kWhite, "%dfps\t\t(%d)(%d)", static_cast<int>(shown), binds, draws);
        }
        if (g_DebugFlags & kDebugFlagMenu) Debug_DrawMenu();
        if ((g_DebugFlags & kDebugFlagAudio) && o.audioDisplay) o.audioDisplay();
        if ((g_DebugFlags & kDebugFlagSyncGroups) && o.syncGroupDisplay) o.syncGroupDisplay();
        if (g_DebugFlags & kDebugFlagTextureGroups) TextureGroup_DrawDebugInfo();
        Debug_EndOverlay();
    }
    // Makes the next bar or draw start an empty list even if no reset comes in between.
    o.started = false;
}

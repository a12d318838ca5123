#include "zarnith/graphics/debug_overlay.h"

#include <algorithm>

#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/graphics/debug_text.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"

SDebugOverlay g_DebugOverlay;

namespace {

constexpr float kBarTop = 10.0f, kBarBottom = 20.0f, kBarZ = 0.5f;
constexpr float kTickTop = 8.0f, kTickZ = 0.4f;
constexpr std::uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

void StartBars() {
    SDebugOverlay& o = g_DebugOverlay;
    o.started = true;
    o.depth = 0;
    o.count = 0;
    o.frameStart = Timing_GetMicroseconds();
}

SVertex16 Vertex(float x, float y, float z, std::uint32_t colour) { return SVertex16{x, y, z, colour}; }

}  // namespace

void Debug_InitOverlay() {
    SDebugOverlay& o = g_DebugOverlay;
    o.timeScale = 66666.664f;
    o.depth = 0;
    o.started = false;
}

void Debug_ResetTimingBars() {
    StartBars();
    GR_D3D_ResetFrameCounters();
    Debug_BeginTimingBar(kBarTotal, "Total");
}

void Debug_BeginTimingBar(std::uint32_t colour, const char* name) {
    SDebugOverlay& o = g_DebugOverlay;
    if (!o.started) StartBars();
    if (o.count >= kMaxTimingBars) return;
    const std::int64_t now = Timing_GetMicroseconds();
    o.bars[o.count] = SDebugTimingBar{now, now, colour, name};
    o.open[o.depth++] = o.count++;
}

void Debug_EndTimingBar() {
    SDebugOverlay& o = g_DebugOverlay;
    if (o.depth <= 0) return;
    o.bars[o.open[--o.depth]].end = Timing_GetMicroseconds();
}

void Debug_DrawTimingBars() {
    const SDebugOverlay& o = g_DebugOverlay;
    if (o.debuggerHolds || o.count <= 0) return;
    const float width = static_cast<float>(g_GraphicsFrame.backbufferW);
    auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleList, g_GraphicsFrame.whiteTexture, 16, 6 * o.count));
    if (v) {
        for (int i = 0; i < o.count; ++i) {
            const SDebugTimingBar& b = o.bars[i];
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
    if (o.depth > 0) o.bars[o.open[--o.depth]].end = now;

    // A frame measured as no time at all counts as one microsecond: the rate stays a number.
    const std::int64_t total = o.count > 0 ? std::max<std::int64_t>(o.bars[0].end - o.bars[0].start, 1) : 1;
    o.shownFrameRate = o.frameRate;
    o.frameRate = 1000000.0f / static_cast<float>(total);

    if (g_DebugFlags & kDebugFlagOverlay) {
        Debug_BeginOverlay();
        Debug_DrawTimingBars();
        int binds = 0, draws = 0;
        GR_D3D_GetFrameCounters(&binds, &draws);
        const float shown = std::clamp(o.shownFrameRate, 0.0f, 1.0e9f);
        Debug_PrintOutlined(0, 0, kBlack, kWhite, "%dfps\t\t(%d)(%d)", static_cast<int>(shown), binds, draws);
        Debug_EndOverlay();
    }
    o.started = false;
}

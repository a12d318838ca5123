/*
 * Draws debug text and rectangles in back buffer pixels. Debug_BeginOverlay saves the game's
 * matrices, view and render states and sets a pixel-sized orthographic view; Debug_EndOverlay puts
 * the saved ones back. There is a single saved copy, so the two calls must be paired and cannot be
 * nested. The printing functions format into a local buffer and hand it to Debug_DrawText, which
 * draws one quad per visible glyph and returns how far the pen moved.
 */
#include "zarnith/graphics/debug_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/textured_quad.h"

namespace {

// The overlay's font texture, made on first use and kept for the program.
struct SDebugFont {
    STexture* texture = nullptr;  // of image 15
    bool made = false;            // the texture was asked for (it may still be null)
};
SDebugFont g_DebugFont;

// What the overlay's screen space replaces, handed back when it ends.
struct SOverlaySaved {
    SMatrix44 world{}, view{}, projection{};  // the game's matrices
    float viewRect[5] = {};                   // the game's last ortho view
    float viewBounds[4] = {};                 //   and its culling bounds
    bool cullSuspended = false;               //   and whether it suspended culling
};
SOverlaySaved g_OverlaySaved;

// A failed creation is remembered too and not tried again; text then still advances the pen but
// draws nothing.
STexture* FontTexture() {
    if (!g_DebugFont.made) {
        g_DebugFont.texture = BuiltinImage_CreateTexture(15);
        g_DebugFont.made = true;
    }
    return g_DebugFont.texture;
}

// Each of these is set to 0 for the overlay and comes back with PopState.
constexpr int kOverlayStates[] = {kRS_CullMode, kRS_ZEnable, kRS_Lighting, kRS_FogEnable};

}  // namespace

// The height of the space glyph plus a gap of two pixels.
int Debug_LineHeight() { return BuiltinImage_GetDebugGlyphs()[' '].h + 2; }

void Debug_BeginOverlay() {
    // The push has to come before the first state change, or PopState would bring back the
    // overlay's values.
    g_RenderStateManager.PushState();
    for (int id : kOverlayStates) g_RenderStateManager.SetRenderState(id, 0);
    g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 1);
    SOverlaySaved& saved = g_OverlaySaved;
    GR_D3D_GetMatrix(kMatrixWorld, &saved.world);
    GR_D3D_GetMatrix(kMatrixView, &saved.view);
    GR_D3D_GetMatrix(kMatrixProjection, &saved.projection);
    // The view is copied before GR_SetOrthoView below, which overwrites all three of these fields.
    std::memcpy(saved.viewRect, g_GraphicsFrame.viewRect, sizeof saved.viewRect);
    std::memcpy(saved.viewBounds, g_GraphicsFrame.viewBounds, sizeof saved.viewBounds);
    saved.cullSuspended = g_GraphicsFrame.cullSuspended;
    GR_SetViewport(0, 0, g_GraphicsFrame.backbufferW, g_GraphicsFrame.backbufferH);
    GR_SetOrthoView(0, 0, static_cast<float>(g_GraphicsFrame.backbufferW),
                    static_cast<float>(g_GraphicsFrame.backbufferH), 0);
    SMatrix44 identity{};
    // Steps of five hit the diagonal: elements 0, 5, 10 and 15.
    for (int i = 0; i < 16; i += 5) identity.m[i] = 1.0f;
    GR_D3D_SetMatrices(&identity, nullptr, nullptr);
}

// A step that reads the matrices before the next draw sees the game's, not the overlay's.
void Debug_EndOverlay() {
    const SOverlaySaved& saved = g_OverlaySaved;
    GR_D3D_SetMatrices(&saved.world, &saved.view, &saved.projection);
    std::memcpy(g_GraphicsFrame.viewRect, saved.viewRect, sizeof saved.viewRect);
    std::memcpy(g_GraphicsFrame.viewBounds, saved.viewBounds, sizeof saved.viewBounds);
    g_GraphicsFrame.cullSuspended = saved.cullSuspended;
    // The culling box was derived from the overlay's view or may be; the mark makes
    // GR_UpdateCullBounds work it out again from the restored bounds.
    GR_MarkMatricesDirty();
    g_RenderStateManager.PopState();
}

// Null text draws nothing and returns 0. The maximum counts bytes, tabs included, and the result
// is the distance the pen moved, without its fraction.
int Debug_DrawText(int x, int y, float xScale, float yScale, std::uint32_t colour, const char* text, int maximum) {
    if (!text) return 0;
    STexture* texture = FontTexture();
    const SDebugGlyph* glyphs = BuiltinImage_GetDebugGlyphs();
    // The overlay's glyphs sit at their own depth, not at whatever depth the game drew at last
    // (which may lie outside the overlay's depth range).
    const float gameDepth = g_DrawDepth;
    g_DrawDepth = 0.7f;
    float pen = static_cast<float>(x);
    for (int i = 0; text[i] && i < maximum; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            const int column = static_cast<int>(pen);
            // Tab stops lie every 64 pixels from the left edge of the screen, not from x. A pen at
            // 70 moves to (70 / 64 + 1) * 64 = 128, and one already on a stop stays there.
            if (column % 64 != 0) pen = static_cast<float>((column / 64 + 1) * 64);
            continue;
        }
        const bool drawn = c != ' ' && c < kDebugGlyphCount;
        // A character beyond the glyph table takes the width of a space and is not drawn.
        const SDebugGlyph& g = glyphs[c < kDebugGlyphCount ? c : ' '];
        const float w = g.w * xScale, h = g.h * yScale;
        if (drawn && texture) {
            const float u0 = g.x / static_cast<float>(kDebugSheetWidth), v0 = g.y / static_cast<float>(kDebugSheetHeight);
            const float u1 = (g.x + g.w) / static_cast<float>(kDebugSheetWidth);
            const float v1 = (g.y + g.h) / static_cast<float>(kDebugSheetHeight);
            const auto top = static_cast<float>(y);
            GR_DrawTexturedQuad(texture, pen, top, pen + w, top, pen + w, top + h, pen, top + h, u0, v0, u1, v1, colour,
                                colour, colour, colour);
        }
        // Advances for undrawn characters as well, so the returned width does not depend on the
        // texture.
        pen += w;
    }
    g_DrawDepth = gameDepth;
    return static_cast<int>(pen) - x;
}

int Debug_PrintOutlined(int x, int y, std::uint32_t outline, std::uint32_t colour, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters and still ends in a zero.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    constexpr int kMax = 0x7FFFFFFF;
    const int offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // Four copies, one pixel off along each diagonal, form the outline. They must come first, as
    // the text itself has to cover them.
    for (const auto& o : offsets) Debug_DrawText(x + o[0], y + o[1], 1, 1, outline, text, kMax);
    // The extra 2 is the outline's pixel on the left and on the right.
    return Debug_DrawText(x, y, 1, 1, colour, text, kMax) + 2;
}

int Debug_PrintCentred(int y, int width, std::uint32_t colour, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The added 1 rounds the halving up: for a width of 1920 and text 100 wide, x is 1821 / 2 =
    // 910.
    const int x = (width + 1 - Debug_GetTextWidth(text, 0x7FFFFFFF)) / 2;
    return Debug_DrawText(x, y, 1, 1, colour, text, 0x7FFFFFFF);
}

// Adds up glyph widths at scale 1 and applies no tab stops, so it equals the advance of
// Debug_DrawText for unscaled text without tabs.
int Debug_GetTextWidth(const char* text, int maximum) {
    if (!text) return 0;
    const SDebugGlyph* glyphs = BuiltinImage_GetDebugGlyphs();
    int width = 0;
    for (int i = 0; text[i] && i < maximum; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        width += glyphs[c < kDebugGlyphCount ? c : ' '].w;
    }
    return width;
}

// The corners go bottom left, top left, bottom right, top right, the order in which a strip's two
// triangles fill the rectangle.
void Debug_DrawRectangle(int x, int y, int width, int height, std::uint32_t colour) {
    auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, g_GraphicsFrame.whiteTexture, 16, 4));
    if (!v) return;
    const auto l = static_cast<float>(x), t = static_cast<float>(y);
    const auto r = static_cast<float>(x + width), b = static_cast<float>(y + height);
    v[0] = SVertex16{l, b, 0, colour};
    v[1] = SVertex16{l, t, 0, colour};
    v[2] = SVertex16{r, b, 0, colour};
    v[3] = SVertex16{r, t, 0, colour};
}

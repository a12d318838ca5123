// Every form writes into the batch memory it reserved; nothing is staged in between.
#include "zarnith/graphics/textured_quad.h"

#include <algorithm>
#include <cmath>

#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"

namespace {

// Rotation below these is not worth the trigonometry.
constexpr float kPlainAngleEpsilon = 0.001f;
// Angles go straight into std::cos and std::sin, so both thresholds are in radians. The general
// forms use this tighter one: an angle of 0.0005 is turned by Texture_DrawGeneral but drawn
// axis-aligned by Texture_Draw.
constexpr float kGeneralAngleEpsilon = 0.0001f;

// Alpha byte of the plain and part forms: truncated.
std::uint32_t TruncatedAlpha(float alpha) {
    // The cast drops the fraction, so 0.5 gives 127.5 and then 127, and only 1.0 or more reaches
    // 255. The range check comes after the cast and brings -127 up to 0.
    const int a = int(alpha * 255.0f);
    return a >= 256 ? 255u : a < 0 ? 0u : std::uint32_t(a);
}
// Alpha byte of the general entry form and of tiling: rounded.
std::uint32_t RoundedAlpha(float alpha) {
    // The clamp runs before rounding, so the result always fits a byte. Halves round away from
    // zero: 0.5 gives 127.5 and then 128, one more than TruncatedAlpha returns for the same input.
    return std::uint32_t(std::lround(std::clamp(alpha * 255.0f, 0.0f, 255.0f)));
}

// The four corners of a rectangle relative to the anchor, turned about it when the angle counts.
struct SCorners {
    float x[4], y[4];  // top-left, top-right, bottom-right, bottom-left
};
// The four edges are offsets from the anchor with scale already applied, so this step only turns
// and moves them. A quarter turn about (100, 50) takes the offset (10, 0) to (100, 40): a positive
// angle swings the right side towards smaller y.
SCorners Place(float ax, float ay, float left, float top, float right, float bottom, float angle, float epsilon) {
    const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
    SCorners c;
    if (std::fabs(angle) < epsilon) {
        // Small angles take this exact sum, which keeps unrotated quads free of trigonometric
        // rounding.
        for (int i = 0; i < 4; ++i) c.x[i] = ax + dx[i], c.y[i] = ay + dy[i];
        return c;
    }
    const float ca = std::cos(angle), sa = std::sin(angle);
    for (int i = 0; i < 4; ++i) {
        c.x[i] = ax + ca * dx[i] + sa * dy[i];
        c.y[i] = ay - sa * dx[i] + ca * dy[i];
    }
    return c;
}

// The colours pointer must lead to four values in the corner order of SCorners, because they are
// paired with the corners by index.
bool Quad(STexture* texture, const SCorners& c, float u0, float v0, float u1, float v1, const std::uint32_t* colours) {
    return GR_DrawTexturedQuad(texture, c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], c.x[3], c.y[3], u0, v0, u1, v1,
                               colours[0], colours[1], colours[2], colours[3]);
}

// The page a Texture_ form draws: only its own image, ready now. A page still waiting for it is
// queued (where loading applies) and draws nothing; a lent fallback is for the entry forms.
STexturePage* ReadyPage(int id) {
    if (!Texture_EnsureLoaded(id, false, false, false, true)) return nullptr;
    return Texture_Get(id);
}

// The page an entry lies on, and the entry's zero target sizes made 1 as drawing expects.
STexturePage* EntryPage(STexturePageEntry* entry) {
    if (!entry) return nullptr;
    STexturePage* page = Texture_Get(entry->texture);
    if (!page) return nullptr;
    // The 1 is stored in the entry itself and so outlasts this draw. TPE_DrawPart divides by tw
    // and th, so it must get its page through here first.
    if (entry->tw == 0) entry->tw = 1;
    if (entry->th == 0) entry->th = 1;
    return page;
}

struct SUVRect {
    float u0, v0, u1, v1;
};
// The entry's source rectangle in texture coordinates.
SUVRect SourceUV(const STexturePageEntry* e, const STexturePage* page) {
    // Width and height come from the source size w and h, while the quads are sized by tw and th,
    // so an entry whose two sizes differ is stretched. With x 64, w 32 and a texelWidth of 1/256,
    // u runs from 0.25 to 0.375.
    return {float(e->x) * page->texelWidth, float(e->y) * page->texelHeight, float(e->x + e->w) * page->texelWidth,
            float(e->y + e->h) * page->texelHeight};
}

// Clips a part given in the entry's full frame to its trimmed rectangle, moving the anchor along
// the rotated axes. False when nothing is left.
bool ClipPart(const STexturePageEntry* e, float& left, float& top, float& width, float& height, float& x, float& y,
              float xScale, float yScale, float angle) {
    const float ca = std::cos(angle), sa = std::sin(angle);
    // The part begins in the trimmed margin, which holds no pixels. With xoffset 10, left 4, width
    // 20, xScale 2 and angle 0, d is 6: the width drops to 14, x moves right by 12 and left
    // becomes 0.
    if (left < float(e->xoffset)) {
        const float d = float(e->xoffset) - left;
        width -= d;
        x += d * ca * xScale;
        y -= d * sa * yScale;
        left = 0.0f;
    } else {
        // From here on left counts from the trimmed rectangle rather than the full frame: with
        // xoffset 10, a left of 15 becomes 5. The limit check below and the callers' texture
        // coordinates rely on that.
        left -= float(e->xoffset);
    }
    if (top < float(e->yoffset)) {
        const float d = float(e->yoffset) - top;
        height -= d;
        x += d * sa * xScale;
        y += d * ca * yScale;
        top = 0.0f;
    } else {
        top -= float(e->yoffset);
    }
    // This must follow the change of left above, since tw measures the trimmed rectangle. With tw
    // 50, left 5 and width 60 the width becomes 45; a left beyond tw makes it negative, which the
    // final test reports as nothing left.
    if (left + width > float(e->tw)) width = float(e->tw) - left;
    if (top + height > float(e->th)) height = float(e->th) - top;
    return width > 0.0f && height > 0.0f;
}

}  // namespace

// The corners run top-left, top-right, bottom-right, bottom-left, and c1 to c4 follow the same
// order. Six vertices form two triangles that share the diagonal from top-left to bottom-right.
// False means no batch memory could be reserved and nothing was drawn.
bool GR_DrawTexturedQuad(STexture* texture, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, float uLeft, float vTop, float uRight, float vBottom, std::uint32_t c1,
                         std::uint32_t c2, std::uint32_t c3, std::uint32_t c4) {
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, texture, 24, 6));
    if (!v) return false;
    const float z = g_DrawDepth;
    v[0] = SVertex24{uLeft, vTop, c1, x1, y1, z};
    v[1] = SVertex24{uRight, vTop, c2, x2, y2, z};
    v[2] = SVertex24{uRight, vBottom, c3, x3, y3, z};
    // A triangle list has no shared vertices, so both ends of the diagonal are written twice; the
    // copies keep position, colour and texture coordinates identical along the seam.
    v[3] = v[2];
    v[4] = SVertex24{uLeft, vBottom, c4, x4, y4, z};
    v[5] = v[0];
    return true;
}

// The origin is given in unscaled image pixels and lands on (x, y), which is also the pivot. A
// page 64 wide with xOrigin 32 and xScale 2 spans x - 64 to x + 64. A negative scale swaps the
// edges and so mirrors the image.
bool Texture_Draw(int id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale, float angle,
                  std::uint32_t colour, float alpha) {
    STexturePage* page = ReadyPage(id);
    if (!page) return false;
    // A page without a size would give a quad without area. It is made 8 by 8, with 0.125 as 1/8
    // so the texture coordinates reach 1. The change stays in the page, so later draws see it too.
    if (page->width == 0 || page->height == 0) {
        page->width = page->height = 8;
        page->textureWidth = page->textureHeight = 8;
        page->texelWidth = page->texelHeight = 0.125f;
    }
    const float w = page->width, h = page->height;
    const SCorners c = Place(x, y, -xOrigin * xScale, -yOrigin * yScale, (w - xOrigin) * xScale, (h - yOrigin) * yScale,
                             angle, kPlainAngleEpsilon);
    const std::uint32_t col = Colour_WithAlpha(colour, TruncatedAlpha(alpha));
    const std::uint32_t colours[4] = {col, col, col, col};
    // The far edge is the image size in texels, not a fixed 1, because the texture may be larger
    // than the image: 100 pixels at a texelWidth of 1/128 end at 0.78125.
    return Quad(page->texture, c, 0.0f, 0.0f, w * page->texelWidth, h * page->texelHeight, colours);
}

bool TPE_Draw(STexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
              float angle, std::uint32_t colour, float alpha) {
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    // The trimmed rectangle starts at its offset within the full frame, so the origin keeps its
    // meaning whatever was trimmed. With xoffset 4, xOrigin 16, xScale 2 and tw 20, the quad runs
    // from x - 24 to x + 16.
    const float left = (float(entry->xoffset) - xOrigin) * xScale, top = (float(entry->yoffset) - yOrigin) * yScale;
    const SCorners c = Place(x, y, left, top, left + float(entry->tw) * xScale, top + float(entry->th) * yScale, angle,
                             kPlainAngleEpsilon);
    const SUVRect uv = SourceUV(entry, page);
    return Quad(page->texture, c, uv.u0, uv.v0, uv.u1, uv.v1, Colour_QuadCorners(colour, alpha));
}

// The part's own top-left corner is the anchor, so (x, y) is both its position and its pivot. The
// rectangle is not clipped to the page; the caller must keep it inside the image.
bool Texture_DrawPart(int id, float left, float top, float width, float height, float x, float y, float xScale,
                      float yScale, float angle, std::uint32_t colour, float alpha) {
    const std::uint32_t col = Colour_WithAlpha(colour, TruncatedAlpha(alpha));
    const STexturePage* page = ReadyPage(id);
    if (!page) return false;
    const SCorners c = Place(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, kPlainAngleEpsilon);
    const std::uint32_t colours[4] = {col, col, col, col};
    return Quad(page->texture, c, left * page->texelWidth, top * page->texelHeight, (left + width) * page->texelWidth,
                (top + height) * page->texelHeight, colours);
}

// Works like Texture_DrawPart but takes one colour per corner, from the top-left through top-right
// and bottom-right to bottom-left, with a single alpha applied to all four.
bool Texture_DrawGeneral(int id, float left, float top, float width, float height, float x, float y, float xScale,
                         float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                         std::uint32_t c4, float alpha) {
    const STexturePage* page = ReadyPage(id);
    if (!page) return false;
    const std::uint32_t a = TruncatedAlpha(alpha);
    const SCorners c = Place(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, kGeneralAngleEpsilon);
    const std::uint32_t colours[4] = {Colour_WithAlpha(c1, a), Colour_WithAlpha(c2, a), Colour_WithAlpha(c3, a),
                                      Colour_WithAlpha(c4, a)};
    return Quad(page->texture, c, left * page->texelWidth, top * page->texelHeight, (left + width) * page->texelWidth,
                (top + height) * page->texelHeight, colours);
}

bool TPE_DrawPart(STexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                  float xScale, float yScale, float angle, std::uint32_t colour, float alpha) {
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    // ClipPart rewrites this function's own copies of the part and position, so everything below
    // works with trimmed values. A part lying wholly in the margin returns true, as false is kept
    // for a missing page or a failed reservation.
    if (!ClipPart(entry, left, top, width, height, x, y, xScale, yScale, angle)) return true;
    const SCorners c = Place(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, kPlainAngleEpsilon);
    // The source may have been scaled when the page was built: map the part proportionally.
    const float sx = float(entry->w) / float(entry->tw), sy = float(entry->h) / float(entry->th);
    // With w 50 and tw 100, sx is 0.5, so a part with left 20 and width 40 reads the texels from x
    // + 10 to x + 30.
    const float u0 = (float(entry->x) + left * sx) * page->texelWidth;
    const float u1 = (float(entry->x) + (left + width) * sx) * page->texelWidth;
    const float v0 = (float(entry->y) + top * sy) * page->texelHeight;
    const float v1 = (float(entry->y) + (top + height) * sy) * page->texelHeight;
    return Quad(page->texture, c, u0, v0, u1, v1, Colour_QuadCorners(colour, alpha));
}

bool TPE_DrawGeneral(STexturePageEntry* entry, float left, float top, float width, float height, float x, float y,
                     float xScale, float yScale, float angle, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                     std::uint32_t c4, float alpha) {
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    if (!ClipPart(entry, left, top, width, height, x, y, xScale, yScale, angle)) return true;
    const SCorners c = Place(x, y, 0.0f, 0.0f, width * xScale, height * yScale, angle, kGeneralAngleEpsilon);
    const std::uint32_t a = RoundedAlpha(alpha);
    std::uint32_t colours[4] = {Colour_WithAlpha(c1, a), Colour_WithAlpha(c2, a), Colour_WithAlpha(c3, a),
                                Colour_WithAlpha(c4, a)};
    // The corner number is stored in bits 0 and 16 of the colour, at the cost of the lowest bit of
    // two channels. From 0xFFFFFFFF the corners become 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and
    // 0xFFFFFFFF. It must come after Colour_WithAlpha, which builds the values being marked.
    if (g_ColourQuads.cornerIds) {
        colours[0] &= ~0x10001u;
        colours[1] = (colours[1] | 1u) & ~0x10000u;
        colours[2] = (colours[2] | 0x10000u) & ~1u;
        colours[3] |= 0x10001u;
    }
    const float u0 = (float(entry->x) + left) * page->texelWidth, v0 = (float(entry->y) + top) * page->texelHeight;
    const float u1 = (float(entry->x) + left + width) * page->texelWidth;
    const float v1 = (float(entry->y) + top + height) * page->texelHeight;
    return Quad(page->texture, c, u0, v0, u1, v1, colours);
}

// The caller supplies finished corner positions, top-left first and then through top-right, so
// offsets, target size and scale play no part. The whole source rectangle is stretched over them.
bool TPE_DrawPos(STexturePageEntry* entry, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, std::uint32_t colour, float alpha) {
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    const SUVRect uv = SourceUV(entry, page);
    const std::uint32_t* colours = Colour_QuadCorners(colour, alpha);
    return GR_DrawTexturedQuad(page->texture, x1, y1, x2, y2, x3, y3, x4, y4, uv.u0, uv.v0, uv.u1, uv.v1, colours[0],
                               colours[1], colours[2], colours[3]);
}

bool Texture_DrawSimple(int id, float x, float y) {
    const STexturePage* page = ReadyPage(id);
    if (!page) return false;
    const float w = page->width, h = page->height;
    // A zero angle always takes the straight branch of Place, so the image lands at (x, y) in its
    // own size.
    const SCorners c = Place(x, y, 0.0f, 0.0f, w, h, 0.0f, kPlainAngleEpsilon);
    return Quad(page->texture, c, 0.0f, 0.0f, w * page->texelWidth, h * page->texelHeight,
                Colour_QuadCorners(0xFFFFFF, GR_GetAlpha()));
}

bool TPE_DrawSimple(STexturePageEntry* entry, float x, float y) {
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    const float left = x + float(entry->xoffset), top = y + float(entry->yoffset);
    // The position is already inside the edges, so the anchor is zero. That works only because
    // nothing is turned here; an angle would swing the quad about the screen's zero point.
    const SCorners c = Place(0.0f, 0.0f, left, top, left + float(entry->tw), top + float(entry->th), 0.0f,
                             kPlainAngleEpsilon);
    const SUVRect uv = SourceUV(entry, page);
    return Quad(page->texture, c, uv.u0, uv.v0, uv.u1, uv.v1, Colour_QuadCorners(0xFFFFFF, GR_GetAlpha()));
}

namespace {

// First tile start along one axis: on the tiling grid at or left of `low`, or the position itself.
int FirstTileStart(float position, int step, float low, bool tiling) {
    // The start is rounded to a whole pixel, and an axis that does not tile uses it unchanged.
    int start = int(std::lround(position));
    if (!tiling) return start;
    // The remainder keeps its sign, so after the next line start lies above -step and at most at
    // 0; the loop then only moves right. Position 70 with step 32 and low 0 gives 6, then -26.
    // With low 100 it advances to 70, whose tile ends at 102. The step must be positive.
    start %= step;
    if (start > 0) start -= step;
    while (low > float(start + step)) start += step;
    return start;
}

}  // namespace

bool Texture_DrawTiled(int id, float xOrigin, float yOrigin, float x, float y, float xScale, float yScale,
                       bool tileX, bool tileY, float left, float top, float width, float height, std::uint32_t colour,
                       float alpha) {
    const STexturePage* page = ReadyPage(id);
    if (!page) return false;
    const int sw = int(float(page->width) * xScale), sh = int(float(page->height) * yScale);
    // The steps are whole pixels. A size that truncates to zero would divide by zero in
    // FirstTileStart and keep the loops below from advancing, and a negative scale is refused here
    // as well.
    if (sw <= 0 || sh <= 0) return false;
    const std::uint32_t col = Colour_WithAlpha(colour, RoundedAlpha(alpha));
    const float right = left + width, bottom = top + height;
    const float u1 = float(page->width) * page->texelWidth, v1 = float(page->height) * page->texelHeight;
    // The quad keeps the unrounded size while the step is truncated: a width of 33 at scale 0.5
    // draws 16.5 pixels every 16, so neighbours overlap slightly.
    const float x0 = -xOrigin * xScale, x1 = (float(page->width) - xOrigin) * xScale;
    const float y0 = -yOrigin * yScale, y1 = (float(page->height) - yOrigin) * yScale;
    const float z = g_DrawDepth;
    const int firstRow = FirstTileStart(y, sh, top, tileY);
    for (int cx = FirstTileStart(x, sw, left, tileX); float(cx) < right; cx += sw) {
        for (int ry = firstRow; float(ry) < bottom; ry += sh) {
            auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleFan, page->texture, 24, 4));
            // Tiles written before a failed reservation stay in the batch, and the call still
            // counts as drawn.
            if (!v) return true;
            v[0] = SVertex24{0.0f, 0.0f, col, float(cx) + x0, float(ry) + y0, z};
            v[1] = SVertex24{u1, 0.0f, col, float(cx) + x1, float(ry) + y0, z};
            v[2] = SVertex24{u1, v1, col, float(cx) + x1, float(ry) + y1, z};
            v[3] = SVertex24{0.0f, v1, col, float(cx) + x0, float(ry) + y1, z};
            // An axis that does not tile stops after its first pass, yet the loop condition still
            // applies: a position at or past the far edge draws nothing.
            if (!tileY) break;
        }
        if (!tileX) break;
    }
    return true;
}

bool TPE_DrawTiled(STexturePageEntry* entry, float xOrigin, float yOrigin, float x, float y, float xScale,
                   float yScale, bool tileX, bool tileY, float, float, float, float, std::uint32_t colour,
                   float alpha) {
    // Both scales end up in the tile sizes that are divided by below, so values near zero are
    // turned away first.
    if (std::fabs(xScale) < 0.0001f || std::fabs(yScale) < 0.0001f) return false;
    const STexturePage* page = EntryPage(entry);
    if (!page) return false;
    // The flat view bounds say nothing of what a camera that is not 2D sees: one plain draw.
    const bool cameraNot2D = g_CameraHooks.useCameras && g_CameraHooks.useCameras() &&
                             g_CameraHooks.activeCameraIsPerspective && g_CameraHooks.activeCameraIsPerspective();
    if ((!tileX && !tileY) || cameraNot2D) {
        TPE_Draw(entry, xOrigin, yOrigin, x, y, xScale, yScale, 0.0f, colour, alpha);
        return true;
    }
    const float* bounds = g_GraphicsFrame.viewBounds;  // left, top, right, bottom
    const float tileW = float(entry->ow) * std::fabs(xScale), tileH = float(entry->oh) * std::fabs(yScale);
    // A frame of no size would tile without end.
    if (tileW <= 0.0f || tileH <= 0.0f) return false;
    // The first tile can start nearly two tiles before the view, hence the 2 extra. A view 100
    // wide with tiles of 32 gives 131 / 32 + 2, cut to 6 columns. With x 70 and a left bound of 0
    // they start at -26 and end at 166.
    const std::int64_t columns = tileX ? std::int64_t((bounds[2] - bounds[0] + tileW - 1.0f) / tileW + 2.0f) : 1;
    const std::int64_t rows = tileY ? std::int64_t((bounds[3] - bounds[1] + tileH - 1.0f) / tileH + 2.0f) : 1;
    if (columns <= 0 || rows <= 0) return true;
    const float firstX = tileX ? std::fmod(x - bounds[0], tileW) + bounds[0] - tileW : x;
    const float firstY = tileY ? std::fmod(y - bounds[1], tileH) + bounds[1] - tileH : y;
    const std::uint32_t* corners = Colour_QuadCorners(colour, alpha);
    // The four colours are copied once, so every tile uses the same values however many
    // reservations the loop makes.
    const std::uint32_t colours[4] = {corners[0], corners[1], corners[2], corners[3]};
    const SUVRect uv = SourceUV(entry, page);
    const float z = g_DrawDepth;
    const float offX = float(entry->xoffset) * std::fabs(xScale), offY = float(entry->yoffset) * std::fabs(yScale);
    const float quadW = float(entry->tw) * xScale, quadH = float(entry->th) * yScale;

    // Six vertices per tile, counted in 64 bits because a large view with tiny tiles gives a large
    // product.
    std::int64_t remaining = rows * columns * 6;
    SVertex24* v = nullptr;
    std::int64_t room = 0;
    float rowStart = firstY;
    for (std::int64_t r = 0; r < rows; ++r, rowStart += tileH) {
        float columnStart = firstX;
        for (std::int64_t col = 0; col < columns; ++col, columnStart += tileW) {
            // The test for exactly zero relies on room being a multiple of six, as each tile takes
            // six.
            if (room == 0) {
                // Reserve as many whole quads as the batch takes at once.
                room = std::min<std::int64_t>(remaining, GR_D3D_GetMaxBatchVerts());
                // A batch limit of 1000 is cut to 996, or 166 quads, so no quad is split between
                // two reservations.
                if (room > 6) room -= room % 6;
                v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, page->texture, 24, int(room)));
                if (!v) return true;
            }
            const float X0 = columnStart + offX, X1 = X0 + quadW, Y0 = rowStart + offY, Y1 = Y0 + quadH;
            // The triangles run bottom-left, top-left, top-right and then top-right, bottom-right,
            // bottom-left, and the colours are handed out in that order.
            v[0] = SVertex24{uv.u0, uv.v1, colours[0], X0, Y1, z};
            v[1] = SVertex24{uv.u0, uv.v0, colours[1], X0, Y0, z};
            v[2] = SVertex24{uv.u1, uv.v0, colours[2], X1, Y0, z};
            v[3] = v[2];
            v[4] = SVertex24{uv.u1, uv.v1, colours[3], X1, Y1, z};
            v[5] = v[0];
            v += 6;
            room -= 6;
            remaining -= 6;
        }
    }
    return true;
}

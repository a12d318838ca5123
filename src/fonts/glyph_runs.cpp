// Drawing one line of glyphs. Page fonts (chunk, default and TrueType fonts) write six vertices a
// glyph straight into the vertex batch, or hand gradient glyphs to the general quad drawers;
// sprite fonts draw their sprite's frames. Every form walks the run the same way: look the
// character up, apply kerning against the previous glyph, place, advance.
#include <algorithm>
#include <cmath>

#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/fonts/font.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Walks a zero-terminated run of characters with a pen and turns each glyph into a quad. Every
// drawing method branches on spriteIndex first. For page fonts the single-colour methods get their
// texture from FetchPage and their vertex colours from RunColours, then write through PutQuad
// until the batch has no room; the gradient methods take corner colours from SGradient and leave
// the page look-up to the quad drawers. Page quads cover one pixel more than the glyph on each
// side, which explains the recurring minus 1 and plus 2. Kerning moves the pen before a glyph is
// placed, its advance afterwards.
constexpr int kTriangleList = 4;
constexpr float kPlainAngle = 0.001f;  // angles below this (degrees) take the unrotated placement

// The page a page font draws from, with the entry's place on it.
struct SRunPage {
    STexturePage* page = nullptr;
    float ex = 0.0f, ey = 0.0f;  // the page entry's top-left; 0, 0 for a glyph-cache page
};

// A page entry wins over a cache texture. Glyph positions are relative to the entry in the first
// case and to the whole page in the second, where ex and ey stay 0. On false the callers draw
// nothing.
bool FetchPage(const CFontZN& font, SRunPage* out) {
    if (font.pageEntry) {
        out->page = Texture_Get(font.pageEntry->texture);
        out->ex = font.pageEntry->x;
        out->ey = font.pageEntry->y;
    } else if (font.cacheTexture >= 0) {
        out->page = Texture_Get(font.cacheTexture);
    }
    return out->page != nullptr;
}

// The vertex colours of a run's quads: alpha truncated into the top byte, corners tagged while
// corner ids are on.
struct SRunColours {
    std::uint32_t corner[4];  // top-left, top-right, bottom-right, bottom-left
};
SRunColours RunColours(std::uint32_t colour, float alpha) {
    // Truncated, not rounded: an alpha of 0.5 gives 127. The clamp keeps values outside 0 to 1
    // from spilling over into the colour bytes.
    const int a = static_cast<int>(alpha * 255.0f);
    const std::uint32_t word = (colour & 0xFFFFFFu) | (static_cast<std::uint32_t>(std::clamp(a, 0, 255)) << 24);
    SRunColours c{{word, word, word, word}};
    // The corner number is hidden in the lowest bit of two colour bytes, bits 0 and 16. Both are
    // cleared first so that the colour's own bits cannot be taken for a corner; this changes
    // either byte by at most 1.
    if (g_ColourQuads.cornerIds) {
        const std::uint32_t base = word & ~0x10001u;
        c.corner[0] = base;
        c.corner[1] = base | 0x1u;
        c.corner[2] = base | 0x10000u;
        c.corner[3] = base | 0x10001u;
    }
    return c;
}

// One glyph quad into the batch: corners top-left, top-right, bottom-right, bottom-left. False
// when the batch gave no room (the run ends).
bool PutQuad(const SRunPage& rp, const SFontGlyph& g, float pad, const float (&cx)[4], const float (&cy)[4],
             const SRunColours& colours) {
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kTriangleList, rp.page->texture, sizeof(SVertex24), 6));
    if (!v) return false;
    const float tw = rp.page->texelWidth, th = rp.page->texelHeight;
    // The source rectangle in page pixels, turned into texture coordinates by the texel size. With
    // the entry at 100, the glyph at 10, a width of 8 and no pad, it runs from 109 to 119.
    const float u0 = (rp.ex + static_cast<float>(g.x) - 1.0f - pad) * tw;
    const float v0 = (rp.ey + static_cast<float>(g.y) - 1.0f - pad) * th;
    const float u1 = (rp.ex + static_cast<float>(g.x) - 1.0f + static_cast<float>(g.w) + 2.0f + pad) * tw;
    const float v1 = (rp.ey + static_cast<float>(g.y) - 1.0f + static_cast<float>(g.h) + 2.0f + pad) * th;
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    const float z = g_DrawDepth;
    // Two triangles that share the diagonal from top-left to bottom-right.
    static constexpr int kOrder[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; ++i) {
        const int k = kOrder[i];
        v[i] = SVertex24{us[k], vs[k], colours.corner[k], cx[k], cy[k], z};
    }
    return true;
}

// An axis-aligned glyph quad from its left and top edge (before the pad).
bool PutPlainQuad(const SRunPage& rp, const SFontGlyph& g, float pad, float left, float top, float sx, float sy,
                  const SRunColours& colours) {
    // The margin pixels scale with the glyph while the pad does not: a glyph 8 wide at scale 2
    // gives (8 + 2) * 2 = 20, plus the pad on each side. PutQuad widens the source by the same
    // margin and pad.
    const float l = left - pad, r = left + (static_cast<float>(g.w) + 2.0f) * sx + pad;
    const float t = top - pad, b = top + (static_cast<float>(g.h) + 2.0f) * sy + pad;
    const float cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
    return PutQuad(rp, g, pad, cx, cy, colours);
}

// The kerning of g after prev, unscaled; 0 without a pair.
float Kerning(const SFontGlyph* prev, const SFontGlyph* g) {
    // Pairs are stored with the later glyph and keyed by the earlier character, so the first glyph
    // of a run has nothing to look up.
    if (!prev || g->kerningCount <= 0) return 0.0f;
    const SKerningPair* pair = CFontZN::FindKerning(prev->character, g);
    return pair ? static_cast<float>(pair->amount) : 0.0f;
}

// A run's width for its colour gradient: each advance truncated onto the sum.
int GradientWidth(CFontZN& font, const std::uint32_t* run) {
    // Truncating at each step makes the result differ from a plain sum: two advances of 7.5 give 7
    // and then 14, not 15. Kerning is left out, and characters without a glyph add nothing.
    int w = 0;
    for (const std::uint32_t* p = run; *p; ++p)
        if (const SFontGlyph* g = font.FindGlyph(*p)) w = static_cast<int>(static_cast<float>(g->shift) * font.scaleX + static_cast<float>(w));
    return w;
}

// The corner colours of a glyph spanning a..a + advance of a run of width w. A run of width 0 has
// no gradient to place it on: it takes the left colours.
struct SGradient {
    // The colours run clockwise from top-left. A glyph from 20 to 30 in a run 100 wide mixes at
    // 0.2 and 0.3, and the next one starts at 0.3, so neighbours meet in the same colour. As the
    // width is truncated, the last fraction can slightly exceed 1.
    std::uint32_t c1, c2, c3, c4;
    int width;
    void Corners(float a, float advance, std::uint32_t (&out)[4]) const {
        const float f0 = width != 0 ? a / static_cast<float>(width) : 0.0f;
        const float f1 = width != 0 ? (a + advance) / static_cast<float>(width) : 0.0f;
        out[0] = Colour_Merge(c1, c2, f0);
        out[1] = Colour_Merge(c1, c2, f1);
        out[2] = Colour_Merge(c4, c3, f1);
        out[3] = Colour_Merge(c4, c3, f0);
    }
};

// A pen moving along a turned run: an amount k (kerning or advance, unscaled) moves it by
// (k x c x sx, -k x s x sx).
struct SPen {
    // The minus on y is there because y grows downwards, so a positive angle turns the run
    // anticlockwise. At 90 degrees with sx 2, an amount of 10 moves the pen up by 20.
    float x, y;
    float c, s, sx;
    void Move(float k) {
        x += k * c * sx;
        y -= k * s * sx;
    }
};

// Looked up again for each run, so a sprite that no longer exists makes the run draw nothing.
CSprite* FontSprite(const CFontZN& font) { return Sprite_Exists(font.spriteIndex) ? Sprite_Data(font.spriteIndex) : nullptr; }

// The plain and spaced runs of a sprite font: unturned frames from the pen plus the origin, the
// letter spacing after every glyph and no word gap.
void DrawSpriteRun(CFontZN& font, const std::uint32_t* run, float x, float y, std::uint32_t colour, float alpha,
                   float spacing) {
    CSprite* sprite = FontSprite(font);
    if (!sprite) return;
    const float sx = font.scaleX, sy = font.scaleY;
    float px = x + static_cast<float>(sprite->m_xOrigin) * sx;
    const float py = y + static_cast<float>(sprite->m_yOrigin) * sy;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = font.FindGlyph(*p);
        // A character without a glyph takes no room, not even the letter spacing.
        if (!g) continue;
        // The space moves the pen but draws no frame. In a sprite font the glyph's w is the frame
        // to draw, not a width.
        if (*p != 0x20)
            sprite->Draw(static_cast<float>(g->w), px + static_cast<float>(g->offset) * sx, py, sx, sy, 0.0f, colour, alpha);
        px += static_cast<float>(g->shift) * sx + spacing;
    }
}

}  // namespace

void CFontZN::Draw(const std::uint32_t* run, float x, float y, std::uint32_t colour, float alpha) {
    const float sx = scaleX, sy = scaleY;
    if (spriteIndex >= 0) return DrawSpriteRun(*this, run, x, y, colour, alpha, 0.0f);
    SRunPage rp;
    if (!FetchPage(*this, &rp)) return;
    const SRunColours colours = RunColours(colour, alpha);
    // One top serves the whole run, since any blank rows above the ink are part of each glyph's
    // image. The final 1 is the quad's margin pixel.
    const float top = y - static_cast<float>(ascenderOffset) * sy - 1.0f;
    float px = x;
    const SFontGlyph* prev = nullptr;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = FindGlyph(*p);
        if (!g) {
            // An unknown character breaks the kerning chain, so the next glyph is placed as if it
            // were the first.
            prev = nullptr;
            continue;
        }
        px += Kerning(prev, g) * sx;
        // The offset shifts only this quad, not the pen.
        if (!PutPlainQuad(rp, *g, texelPad, px + static_cast<float>(g->offset) * sx - 1.0f, top, sx, sy, colours)) return;
        px += static_cast<float>(g->shift) * sx;
        prev = g;
    }
}

void CFontZN::DrawSpaced(const std::uint32_t* run, float x, float y, std::uint32_t colour, float alpha, int letterSpacing,
                         float wordGap) {
    const float sx = scaleX, sy = scaleY;
    const float spacing = static_cast<float>(letterSpacing);
    if (spriteIndex >= 0) return DrawSpriteRun(*this, run, x, y, colour, alpha, spacing);
    SRunPage rp;
    if (!FetchPage(*this, &rp)) return;
    const SRunColours colours = RunColours(colour, alpha);
    // Unlike Draw, this also moves the run down by the line height less the ascender: with y 100,
    // a line height of 20, an ascender of 16, no offset and scale 1, the top is 103.
    const float top = y + static_cast<float>(lineHeight - ascender - ascenderOffset) * sy - 1.0f;
    float px = x;
    const SFontGlyph* prev = nullptr;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = FindGlyph(*p);
        if (!g) {
            prev = nullptr;
        } else {
            px += Kerning(prev, g) * sx;
            if (!PutPlainQuad(rp, *g, texelPad, px + static_cast<float>(g->offset) * sx - 1.0f, top, sx, sy, colours)) return;
            px += static_cast<float>(g->shift) * sx;
            prev = g;
        }
        // Spacing and word gap are not scaled by the font and depend on the character, not on its
        // glyph. An unknown character still gets the spacing, and a space missing from the font
        // still gets the gap.
        px += spacing;
        if (*p == 0x20) px += wordGap;
    }
}

void CFontZN::DrawColour(const std::uint32_t* run, float x, float y, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                         std::uint32_t c4, float alpha) {
    const float sx = scaleX, sy = scaleY;
    const SGradient gradient{c1, c2, c3, c4, GradientWidth(*this, run)};
    std::uint32_t corners[4];
    // The position along the gradient. It adds up advances without kerning, as GradientWidth does,
    // while px includes the kerning; the two must stay separate for the fractions to fit the
    // width.
    float a = 0.0f;
    if (spriteIndex >= 0) {
        CSprite* sprite = FontSprite(*this);
        if (!sprite) return;
        float px = x;
        for (const std::uint32_t* p = run; *p; ++p) {
            const SFontGlyph* g = FindGlyph(*p);
            if (!g) continue;
            const float advance = static_cast<float>(g->shift) * scaleX;
            // A space is not drawn, but it still moves both the gradient and the pen.
            if (*p != 0x20) {
                gradient.Corners(a, advance, corners);
                sprite->DrawGeneral(g->w, 0.0f, 0.0f, static_cast<float>(sprite->m_width), static_cast<float>(sprite->m_height),
                                    px + static_cast<float>(g->offset) * sx, y, sx, sy, 0.0f, corners[0], corners[1],
                                    corners[2], corners[3], alpha);
            }
            a += advance;
            px += static_cast<float>(g->shift) * sx;
        }
        return;
    }
    // Only tests that there is something to draw from; the page itself is found by the quad
    // drawers called below.
    if (!pageEntry && cacheTexture < 0) return;
    const float top = y - static_cast<float>(ascenderOffset) * sy - 1.0f;
    float px = x;
    const SFontGlyph* prev = nullptr;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = FindGlyph(*p);
        // Here prev is kept, so the next glyph is kerned against the last one that was found, even
        // across an unknown character.
        if (!g) continue;
        px += Kerning(prev, g) * sx;
        const float advance = static_cast<float>(g->shift) * scaleX;
        gradient.Corners(a, advance, corners);
        // The source rectangle with its margin pixel. It is relative to the page entry when there
        // is one, so the entry's own position is not added here.
        const float left = static_cast<float>(g->x - 1), srcTop = static_cast<float>(g->y - 1);
        const float w = static_cast<float>(g->w + 2), h = static_cast<float>(g->h + 2);
        const float ax = px + static_cast<float>(g->offset) - 1.0f;
        if (pageEntry)
            TPE_DrawGeneral(pageEntry, left, srcTop, w, h, ax, top, sx, sy, 0.0f, corners[0], corners[1], corners[2],
                            corners[3], alpha);
        else
            Texture_DrawGeneral(cacheTexture, left, srcTop, w, h, ax, top, 1.0f, 1.0f, 0.0f, corners[0], corners[1],
                                corners[2], corners[3], alpha);
        a += advance;
        px += static_cast<float>(g->shift) * sx;
        prev = g;
    }
}

// The scales passed in take the place of the font's own scaleX and scaleY; they are not multiplied
// together.
void CFontZN::DrawTransformed(const std::uint32_t* run, float x, float y, float xScale, float yScale, float angle,
                              std::uint32_t colour, float alpha) {
    const float sx = xScale, sy = yScale;
    // Exact values of 0 and 1 keep the edges of unturned text straight. Only angles near zero
    // qualify: 360 degrees takes the turned path.
    const bool plain = std::fabs(angle) < kPlainAngle;
    const float theta = angle * kDegToRad;
    const float s = plain ? 0.0f : std::sin(theta), c = plain ? 1.0f : std::cos(theta);
    if (spriteIndex >= 0) {
        CSprite* sprite = FontSprite(*this);
        if (!sprite) return;
        const float xo = static_cast<float>(sprite->m_xOrigin), yo = static_cast<float>(sprite->m_yOrigin);
        SPen pen{x + xo * c * sx + yo * s * sx, y - xo * s * sx + yo * c * sx, c, s, sx};
        if (plain) pen.x = x + xo * sx, pen.y = y + yo * sy;
        for (const std::uint32_t* p = run; *p; ++p) {
            const SFontGlyph* g = FindGlyph(*p);
            if (!g) continue;
            const float off = static_cast<float>(g->offset);
            if (*p != 0x20)
                sprite->Draw(static_cast<float>(g->w), pen.x + off * c * sx, pen.y - off * s * sx, sx, sy, angle, colour, alpha);
            pen.Move(static_cast<float>(g->shift));
        }
        return;
    }
    SRunPage rp;
    if (!FetchPage(*this, &rp)) return;
    const SRunColours colours = RunColours(colour, alpha);
    const float pad = texelPad;
    const float asc = static_cast<float>(ascenderOffset);
    // The ascender offset is turned with the run. At 90 degrees it moves the start left by asc *
    // sy and leaves y alone.
    SPen pen{x - s * sy * asc, y - c * sy * asc, c, s, sx};
    // Used by the unturned path only, which takes pen.x for each glyph but this fixed top in place
    // of pen.y.
    const float top = y - (asc + 1.0f) * sy;
    const SFontGlyph* prev = nullptr;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = FindGlyph(*p);
        if (!g) continue;
        pen.Move(Kerning(prev, g));
        const float off = static_cast<float>(g->offset);
        bool ok;
        if (plain) {
            ok = PutPlainQuad(rp, *g, pad, pen.x + (off - 1.0f) * sx, top, sx, sy, colours);
        } else {
            const float ox = pen.x + off * c * sx - 1.0f, oy = pen.y - off * s * sx + 1.0f;
            const float w = (static_cast<float>(g->w) + 2.0f) * sx, h = (static_cast<float>(g->h) + 2.0f) * sy;
            // The width runs along (c, -s) and the height along (s, c). At 90 degrees, with w 10
            // and h 20, the top-right corner lies 10 above the top-left and the bottom-left corner
            // 20 to its right. The pad is added along the screen's axes and is not turned.
            const float cx[4] = {ox - pad, ox + w * c - pad, ox + w * c + h * s + pad, ox + h * s + pad};
            const float cy[4] = {oy - pad, oy - w * s - pad, oy - w * s + h * c + pad, oy + h * c + pad};
            ok = PutQuad(rp, *g, pad, cx, cy, colours);
        }
        // No room in the batch ends the run; glyphs already written stay in it.
        if (!ok) return;
        pen.Move(static_cast<float>(g->shift));
        prev = g;
    }
}

void CFontZN::DrawTransformedColour(const std::uint32_t* run, float x, float y, float xScale, float yScale, float angle,
                                    std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, float alpha) {
    const float sx = xScale, sy = yScale;
    // There is no separate unturned path here; at angle 0 the sine and cosine come out as 0 and 1
    // and the same formulas hold.
    const float theta = angle * kDegToRad;
    const float s = std::sin(theta), c = std::cos(theta);
    const SGradient gradient{c1, c2, c3, c4, GradientWidth(*this, run)};
    std::uint32_t corners[4];
    float a = 0.0f;
    if (spriteIndex >= 0) {
        CSprite* sprite = FontSprite(*this);
        if (!sprite) return;
        const float xo = static_cast<float>(sprite->m_xOrigin), yo = static_cast<float>(sprite->m_yOrigin);
        SPen pen{x + xo * c * sx + yo * s * sx, y - xo * s * sx + yo * c * sx, c, s, sx};
        for (const std::uint32_t* p = run; *p; ++p) {
            const SFontGlyph* g = FindGlyph(*p);
            if (!g) continue;
            const float off = static_cast<float>(g->offset), shift = static_cast<float>(g->shift);
            if (*p != 0x20) {
                const float advance = shift * scaleX;
                gradient.Corners(a, advance, corners);
                // The sprite takes the angle in degrees, while the page drawers further down are
                // given theta, in radians.
                sprite->DrawGeneral(g->w, 0.0f, 0.0f, static_cast<float>(sprite->m_width), static_cast<float>(sprite->m_height),
                                    pen.x + off * c * sx, pen.y - off * s * sx, sx, sy, angle, corners[0], corners[1],
                                    corners[2], corners[3], alpha);
                a += advance;
            }
            pen.Move(shift);
        }
        return;
    }
    if (!pageEntry && cacheTexture < 0) return;
    const float asc = static_cast<float>(ascenderOffset);
    SPen pen{x - s * sy * asc, y - c * sy * asc, c, s, sx};
    const SFontGlyph* prev = nullptr;
    for (const std::uint32_t* p = run; *p; ++p) {
        const SFontGlyph* g = FindGlyph(*p);
        if (!g) continue;
        pen.Move(Kerning(prev, g));
        // The gradient is measured with the font's own scaleX, as in GradientWidth, and not with
        // xScale. Both sides use the same unit, so the fractions do not change when the text is
        // stretched.
        const float advance = static_cast<float>(g->shift) * scaleX;
        gradient.Corners(a, advance, corners);
        const float off = static_cast<float>(g->offset) - 1.0f;
        // The margin pixel is turned along with the glyph: off already holds one step back along
        // the line, and the terms without off add one step up across it. At angle 0, scale 1 and a
        // glyph offset of 2, the quad starts at pen.x + 1 and pen.y - 1.
        const float ax = pen.x + off * c * sx - s * sx, ay = pen.y - c * sx - off * s * sx;
        const float left = static_cast<float>(g->x - 1), srcTop = static_cast<float>(g->y - 1);
        const float w = static_cast<float>(g->w + 2), h = static_cast<float>(g->h + 2);
        if (pageEntry)
            TPE_DrawGeneral(pageEntry, left, srcTop, w, h, ax, ay, sx, sy, theta, corners[0], corners[1], corners[2],
                            corners[3], alpha);
        else
            Texture_DrawGeneral(cacheTexture, left, srcTop, w, h, ax, ay, sx, sy, theta, corners[0], corners[1],
                                corners[2], corners[3], alpha);
        a += advance;
        // The pen moves by the unscaled shift, because Move applies sx itself; passing advance
        // would scale it twice.
        pen.Move(static_cast<float>(g->shift));
        prev = g;
    }
}

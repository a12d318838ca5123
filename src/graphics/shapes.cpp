// Shapes write straight into the batch: vertex counts are fixed per shape so consecutive lists of
// one primitive type join in one draw.
#include <algorithm>
#include <cmath>

#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"

// Turns points, lines, arrows, rectangles, triangles, ellipses, buttons and health bars into
// vertices written directly into memory handed out by GR_D3D_AllocVerts. Calls without a colour
// argument use the current colour, whose top byte holds the draw alpha; calls with explicit
// colours pass them on to shared geometry code, several of them with the draw alpha stamped on
// first. The shared draw state also holds the pixel offset and the sine and cosine table. That
// table must be filled by GR_InitCircleTable or GR_SetCirclePrecision before ellipses and round
// rectangles appear. A shape whose vertices cannot be allocated is skipped.
SDrawState g_DrawState;

namespace {

SDrawState& DS() { return g_DrawState; }

// The stride of 16 has to equal the size of SVertex16, because callers index the result as an
// array of that type. The result can be null, so callers test it before they write.
SVertex16* Alloc16(int type, int n) {
    return static_cast<SVertex16*>(GR_D3D_AllocVerts(type, g_GraphicsFrame.whiteTexture, 16, n));
}
SVertex24* Alloc24(int type, int n) {
    return static_cast<SVertex24*>(GR_D3D_AllocVerts(type, g_GraphicsFrame.whiteTexture, 24, n));
}

// Two overloads let the same shape code fill either layout. In the 24-byte one the position comes
// after the colour and the first two floats are zero. Both read g_DrawDepth at the moment of
// writing, so a later depth change does not move shapes already batched.
void Put(SVertex16& v, float x, float y, std::uint32_t colour) { v = SVertex16{x, y, g_DrawDepth, colour}; }
void Put(SVertex24& v, float x, float y, std::uint32_t colour) { v = SVertex24{0.0f, 0.0f, colour, x, y, g_DrawDepth}; }

// An explicit colour drawn at the current draw alpha.
std::uint32_t WithDrawAlpha(std::uint32_t colour) { return Colour_WithAlpha(colour, DS().alpha); }

// Writes precision + 1 entries: the last is a full turn on from the first, so loops may read entry
// i + 1 or close an outline without wrapping the index. At precision 24, entry 6 is 12 * pi / 24,
// a quarter turn.
void FillTable(int precision) {
    SDrawState& s = DS();
    s.circlePrecision = precision;
    for (int i = 0; i <= precision; ++i) {
        const float angle = float(2 * i) * 3.1415927f / float(precision);
        s.circleCos[i] = std::cos(angle);
        s.circleSin[i] = std::sin(angle);
    }
}

// Four vertices of a line of width as a fan, colour1 at the start and colour2 at the end.
void ThickLine(float x1, float y1, float x2, float y2, float width, std::uint32_t c1, std::uint32_t c2) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A line without length has no direction, and the divisions below would be by zero.
    if (length == 0.0f) return;
    const float h = width * 0.5f;
    // The normal of the line scaled to half the width. For (0,0) to (10,0) with width 4, px is 0
    // and py is 2, so the corners lie 2 above and 2 below the line.
    const float px = dy * h / length, py = dx * h / length;
    SVertex16* v = Alloc16(kPrimTriangleFan, 4);
    if (!v) return;
    const float ox = DS().offsetX, oy = DS().offsetY;
    // The corners go round the outline: start, end, end, start. A crossed order would make the two
    // fan triangles overlap instead of filling the strip.
    Put(v[0], x1 + ox - px, y1 + oy + py, c1);
    Put(v[1], x2 + ox - px, y2 + oy + py, c2);
    Put(v[2], x2 + ox + px, y2 + oy - py, c2);
    Put(v[3], x1 + ox + px, y1 + oy - py, c1);
}

}  // namespace

// The top byte of the argument is dropped in favour of the current alpha: with alpha 0x80,
// 0xFF112233 is stored as 0x80112233.
void GR_SetColour(std::uint32_t colour) { DS().colour = (DS().alpha << 24) | (colour & 0xFFFFFFu); }

// The word brings its own alpha, so the separate field is updated with it. The field and the top
// byte of the colour must stay equal, because GR_SetColour and GR_SetAlpha rebuild the word from
// the field.
void GR_SetColourWord(std::uint32_t word) {
    DS().colour = word;
    DS().alpha = word >> 24;
}

void GR_SetDefaultColour(std::uint32_t word) {
    DS().defaultColour = word;
    GR_SetColourWord(word);
}

// Goes back to the default colour but fully opaque, whatever alpha the default word carried.
void GR_ResetDrawColour() { GR_SetColourWord(0xFF000000u | (DS().defaultColour & 0xFFFFFFu)); }

void GR_SetAlpha(float alpha) {
    DS().alpha = std::uint32_t(Colour_UnitToByte(alpha));
    DS().colour = (DS().alpha << 24) | (DS().colour & 0xFFFFFFu);
}

std::uint32_t GR_GetColour() { return DS().colour; }
// The alpha is kept as a byte, so what is read back is a multiple of 1/255 and may differ a little
// from the value set: a stored 128 reads as about 0.502.
float GR_GetAlpha() { return float(DS().alpha) / 255.0f; }

// Raised to at least 4 and cut down to a multiple of four, so 30 becomes 28: round rectangles need
// a quarter turn to fall on a whole table entry. Above the limit the limit itself is used, so
// kMaxCirclePrecision has to be a multiple of four as well.
void GR_SetCirclePrecision(int precision) {
    precision = std::max(precision, 4);
    FillTable(precision > kMaxCirclePrecision ? kMaxCirclePrecision : precision & ~3);
}

int GR_GetCirclePrecision() { return DS().circlePrecision; }
void GR_InitCircleTable() { FillTable(24); }

void GR_Clear(std::uint32_t colour) {
    // Shapes still in the batch must be drawn before the clear, or they would appear on top of it.
    GR_D3D_FlushVerts();
    GR_D3D_Clear(7, colour, 1.0f, 0);
}

void GR_ClearAlpha(std::uint32_t colour, float alpha) {
    // The alpha byte is ORed in, so the colour is expected with a clear top byte; bits already set
    // there stay set.
    GR_Clear(colour | (std::uint32_t(Colour_UnitToByte(alpha)) << 24));
}

void GR_DrawPoint(float x, float y) { GR_DrawPointColour(x, y, DS().colour); }

// The colour word is used whole, so its own top byte is the alpha here and the draw alpha is not
// applied.
void GR_DrawPointColour(float x, float y, std::uint32_t colour) {
    if (SVertex16* v = Alloc16(kPrimPointList, 1)) Put(v[0], x + DS().offsetX, y + DS().offsetY, colour);
}

void GR_DrawLine(float x1, float y1, float x2, float y2) { GR_DrawLineColour(x1, y1, x2, y2, DS().colour, DS().colour); }

void GR_DrawLineColour(float x1, float y1, float x2, float y2, std::uint32_t colour1, std::uint32_t colour2) {
    SVertex16* v = Alloc16(kPrimLineList, 2);
    if (!v) return;
    Put(v[0], x1 + DS().offsetX, y1 + DS().offsetY, colour1);
    Put(v[1], x2 + DS().offsetX, y2 + DS().offsetY, colour2);
}

void GR_DrawLineWidth(float x1, float y1, float x2, float y2, float width) {
    ThickLine(x1, y1, x2, y2, width, DS().colour, DS().colour);
}

void GR_DrawLineWidthColour(float x1, float y1, float x2, float y2, float width, std::uint32_t colour1,
                            std::uint32_t colour2) {
    ThickLine(x1, y1, x2, y2, width, colour1, colour2);
}

// Draws the full line and then a filled head whose tip is the end point. For (0,0) to (10,0) with
// size 6, (hx, hy) is (6, 0) and the head is (4,2), (10,0), (4,-2): as long as the size and two
// thirds of it wide.
void GR_DrawArrow(float x1, float y1, float x2, float y2, float size) {
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0f) return;
    // The head cannot be longer than the line: a line of length 3 with size 6 gets a head of 3.
    const float s = std::min(length, size);
    const float hx = dx * s / length, hy = dy * s / length;
    const float ox = DS().offsetX, oy = DS().offsetY;
    const std::uint32_t c = DS().colour;
    if (SVertex16* line = Alloc16(kPrimLineList, 2)) {
        Put(line[0], x1 + ox, y1 + oy, c);
        Put(line[1], x2 + ox, y2 + oy, c);
    }
    if (SVertex24* head = Alloc24(kPrimTriangleList, 3)) {
        Put(head[0], x2 - hx - hy / 3.0f + ox, y2 - hy + hx / 3.0f + oy, c);
        Put(head[1], x2 + ox, y2 + oy, c);
        Put(head[2], x2 - hx + hy / 3.0f + ox, y2 - hy - hx / 3.0f + oy, c);
    }
}

void GR_DrawRectangle(float x1, float y1, float x2, float y2, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                      std::uint32_t c4, bool outline) {
    // Only the far corner moves by the pixel offset, before the corners are ordered.
    float X2 = x2 + DS().offsetX, Y2 = y2 + DS().offsetY;
    // Only coordinates are swapped, not colours: c1 to c4 always belong to the ordered corners,
    // from the one with the smallest x and y along the x side and round.
    if (x1 > X2) std::swap(x1, X2);
    if (y1 > Y2) std::swap(y1, Y2);
    // A far edge on a whole number moves on by a hundredth, so 10 becomes 10.01 while 10.5 stays.
    // The near edges are left alone.
    if (X2 == std::floor(X2)) X2 += 0.01f;
    if (Y2 == std::floor(Y2)) Y2 += 0.01f;
    const float xs[4] = {x1, X2, X2, x1}, ys[4] = {y1, y1, Y2, Y2};
    const std::uint32_t cs[4] = {WithDrawAlpha(c1), WithDrawAlpha(c2), WithDrawAlpha(c3), WithDrawAlpha(c4)};
    if (SVertex24* v = Alloc24(outline ? kPrimLineStrip : kPrimTriangleFan, 5)) {
        // The mask brings the fifth vertex back to the first corner. That closes the strip; in the
        // filled fan it adds one triangle without area, so both forms can use the same count.
        for (int i = 0; i < 5; ++i) Put(v[i], xs[i & 3], ys[i & 3], cs[i & 3]);
    }
    if (!outline) return;
    // The strip leaves the corner pixels out on some rasterisers: they are drawn as points.
    if (SVertex24* p = Alloc24(kPrimPointList, 4)) {
        for (int i = 0; i < 4; ++i) Put(p[i], xs[i], ys[i], cs[i]);
    }
}

void GR_DrawRect(float x1, float y1, float x2, float y2, bool outline) {
    const std::uint32_t c = DS().colour;
    GR_DrawRectangle(x1, y1, x2, y2, c, c, c, c, outline);
}

namespace {

// Ordered corners with the far ones nudged off whole numbers, as rectangles are.
void OrderRoundRect(float& x1, float& y1, float& x2, float& y2) {
    // This runs before the pixel offset is added, so the whole-number test looks at the caller's
    // own coordinates; GR_DrawRoundRectCore adds the offset to all four afterwards.
    const float left = std::min(x1, x2), top = std::min(y1, y2);
    float right = std::max(x1, x2), bottom = std::max(y1, y2);
    if (right == std::floor(right)) right += 0.01f;
    if (bottom == std::floor(bottom)) bottom += 0.01f;
    x1 = left, y1 = top, x2 = right, y2 = bottom;
}

}  // namespace

void GR_DrawRoundRect(float x1, float y1, float x2, float y2, float radiusX, float radiusY, bool outline) {
    OrderRoundRect(x1, y1, x2, y2);
    GR_DrawRoundRectCore(x1, y1, x2, y2, radiusX, radiusY, DS().colour, DS().colour, outline);
}

void GR_DrawRoundRectColour(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                            std::uint32_t centre, std::uint32_t rim, bool outline) {
    OrderRoundRect(x1, y1, x2, y2);
    GR_DrawRoundRectCore(x1, y1, x2, y2, radiusX, radiusY, WithDrawAlpha(centre), WithDrawAlpha(rim), outline);
}

// Expects ordered corners and finished colours, as its two callers prepare them. The outline uses
// the rim colour alone.
void GR_DrawRoundRectCore(float x1, float y1, float x2, float y2, float radiusX, float radiusY,
                          std::uint32_t centre, std::uint32_t rim, bool outline) {
    const SDrawState& s = DS();
    const int precision = s.circlePrecision;
    if (precision < 4) return;  // no circle table before start-up
    x1 += s.offsetX, x2 += s.offsetX, y1 += s.offsetY, y2 += s.offsetY;
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    // The radii act as full widths of the corner ellipse, since they are halved below, and are
    // capped at the size of the rectangle. With w 100 and radiusX 20, ex is 40, and the arc
    // reaches 40 + 10 = 50 from the centre, exactly the edge.
    const float rx = std::min(w, radiusX), ry = std::min(h, radiusY);
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float ex = w / 2.0f - rx / 2.0f, ey = h / 2.0f - ry / 2.0f;
    // One centre, four arcs of precision / 4 + 1 points and one closing vertex: at precision 24
    // that is 1 + 28 + 1 = 30. A change to the loops below has to change this count too.
    SVertex24* v = Alloc24(outline ? kPrimLineStrip : kPrimTriangleFan, precision + 6);
    if (!v) return;
    Put(v[0], cx, cy, centre);
    int n = 1;
    // Each quarter of the corner ellipse sits on its own corner, sharing its end index with the next.
    const float quarterX[4] = {ex, -ex, -ex, ex}, quarterY[4] = {ey, ey, -ey, -ey};
    // At precision 24 the quarters use entries 0 to 6, 6 to 12, 12 to 18 and 18 to 24. The shared
    // entry is placed at two different corners, and the edge between those two points is the
    // straight side.
    for (int q = 0; q < 4; ++q) {
        for (int i = q * precision / 4; i <= (q + 1) * precision / 4; ++i) {
            Put(v[n++], cx + quarterX[q] + rx / 2.0f * s.circleCos[i], cy + quarterY[q] + ry / 2.0f * s.circleSin[i], rim);
        }
    }
    v[n] = v[1];
    // An outline has no centre, so that vertex is moved onto the first rim point. The strip then
    // starts with a segment of no length and the vertex count stays the same.
    if (outline) v[0] = v[1];
}

void GR_DrawTriangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    const std::uint32_t c = DS().colour;
    GR_DrawTriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void GR_DrawTriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, std::uint32_t c1,
                           std::uint32_t c2, std::uint32_t c3, bool outline) {
    const float ox = DS().offsetX, oy = DS().offsetY;
    SVertex24* v = Alloc24(outline ? kPrimLineStrip : kPrimTriangleList, outline ? 4 : 3);
    if (!v) return;
    Put(v[0], x1 + ox, y1 + oy, WithDrawAlpha(c1));
    Put(v[1], x2 + ox, y2 + oy, WithDrawAlpha(c2));
    Put(v[2], x3 + ox, y3 + oy, WithDrawAlpha(c3));
    // The fourth vertex, allocated for outlines only, leads the strip back to its start.
    if (outline) v[3] = v[0];
}

// Passes the bounding box on. A negative radius draws the same circle, because the core takes
// absolute half sizes.
void GR_DrawCircle(float x, float y, float r, bool outline) {
    GR_DrawEllipseCore(x - r, y - r, x + r, y + r, DS().colour, DS().colour, outline);
}

void GR_DrawCircleColour(float x, float y, float r, std::uint32_t centre, std::uint32_t rim, bool outline) {
    GR_DrawEllipseCore(x - r, y - r, x + r, y + r, WithDrawAlpha(centre), WithDrawAlpha(rim), outline);
}

void GR_DrawEllipse(float x1, float y1, float x2, float y2, bool outline) {
    GR_DrawEllipseCore(x1, y1, x2, y2, DS().colour, DS().colour, outline);
}

void GR_DrawEllipseColour(float x1, float y1, float x2, float y2, std::uint32_t centre, std::uint32_t rim,
                          bool outline) {
    GR_DrawEllipseCore(x1, y1, x2, y2, WithDrawAlpha(centre), WithDrawAlpha(rim), outline);
}

void GR_DrawEllipseCore(float x1, float y1, float x2, float y2, std::uint32_t centre, std::uint32_t rim,
                        bool outline) {
    const SDrawState& s = DS();
    const int precision = s.circlePrecision;
    if (precision < 4) return;  // no circle table before start-up
    x1 += s.offsetX, x2 += s.offsetX, y1 += s.offsetY, y2 += s.offsetY;
    const float rx = std::fabs(x1 - x2) / 2.0f, ry = std::fabs(y1 - y2) / 2.0f;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    if (outline) {
        // The extra point reads the table entry a full turn on, which closes the outline.
        SVertex16* v = Alloc16(kPrimLineStrip, precision + 1);
        if (!v) return;
        for (int i = 0; i <= precision; ++i) Put(v[i], cx + rx * s.circleCos[i], cy + ry * s.circleSin[i], rim);
        return;
    }
    // Separate triangles take more vertices than a fan would, 72 against 26 at precision 24, but
    // lists from neighbouring circles can share a draw.
    SVertex16* v = Alloc16(kPrimTriangleList, 3 * precision);
    if (!v) return;
    for (int i = 0; i < precision; ++i, v += 3) {
        Put(v[0], cx, cy, centre);
        Put(v[1], cx + rx * s.circleCos[i], cy + ry * s.circleSin[i], rim);
        Put(v[2], cx + rx * s.circleCos[i + 1], cy + ry * s.circleSin[i + 1], rim);
    }
}

// Two triangles split the box along one diagonal, the light one on the x1, y1 side, and the face
// in the current colour covers all but a rim of 2 units. When the button is down the two shades
// change places.
void GR_DrawButton(float x1, float y1, float x2, float y2, bool up) {
    std::uint32_t light = 0xFFFFFF, dark = 0x808080;
    if (!up) std::swap(light, dark);
    GR_DrawTriangleColour(x1, y1, x2, y1, x1, y2, light, light, light, false);
    GR_DrawTriangleColour(x1, y2, x2, y1, x2, y2, dark, dark, dark, false);
    GR_DrawRect(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

void GR_DrawHealthbar(float x1, float y1, float x2, float y2, float amount, std::uint32_t back,
                      std::uint32_t minColour, std::uint32_t midColour, std::uint32_t maxColour, int direction,
                      bool showBack, bool showBorder) {
    if (showBack) {
        GR_DrawRectangle(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) GR_DrawRectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    // The amount is a percentage. At zero the bar itself is left out, while a background drawn
    // above remains.
    const float a = std::clamp(amount, 0.0f, 100.0f);
    if (a == 0.0f) return;
    const float t = a / 100.0f;
    // One edge is moved and the opposite one stays fixed. From x 0 to 200 at amount 25, the
    // default case ends the bar at 50 and direction 1 starts it at 150.
    switch (direction) {
        case 1: x1 = x2 - (x2 - x1) * t; break;
        case 2: y2 = y1 + (y2 - y1) * t; break;
        case 3: y1 = y2 - (y2 - y1) * t; break;
        default: x2 = x1 + (x2 - x1) * t; break;
    }
    // The scale has two halves that meet at midColour: 75 merges mid and max with factor 0.5, 25
    // merges min and mid with 0.5, and exactly 50 takes the lower half with factor 1.
    const std::uint32_t c = a > 50.0f ? Colour_Merge(midColour, maxColour, (a - 50.0f) / 50.0f)
                                      : Colour_Merge(minColour, midColour, a / 50.0f);
    GR_DrawRectangle(x1, y1, x2, y2, c, c, c, c, false);
    if (showBorder) GR_DrawRectangle(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

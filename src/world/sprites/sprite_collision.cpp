// Per-pixel collision of placed sprites against each other and against figures. Only the
// overlap of the boxes is sampled, one sample per pixel, stopping at the first hit.
#include <algorithm>
#include <cmath>

#include "zarnith/sprites/sprite.h"
#include "zarnith/vm/operators.h"

namespace {

constexpr float kPi = 3.1415927f;

// Whether an angle turns a sprite for the sprite pair tests: beyond the maths tolerance
// ("math_set_epsilon" changes it).
bool Turned(float angle) {
    const auto epsilon = static_cast<float>(g_MathEpsilon);
    return angle < -epsilon || angle > epsilon;
}

// The int cast drops the fraction toward zero, so both helpers shift into positive numbers first:
// Floor32k(-2.5) casts 32765.5 to 32765 and gives -3, and Ceil32k(2.3) casts 32765.7 to 32765 and
// gives 3. The rounding holds for v from -32768 up in the first and up to 32768 in the second.
float Floor32k(float v) { return static_cast<float>(static_cast<int>(v + 32768.0f) - 32768); }
float Ceil32k(float v) { return static_cast<float>(32768 - static_cast<int>(32768.0f - v)); }

// The frame coordinates of a world offset from the sprite's reference point.
struct SFrameTransform {
    float s = 0, c = 1;
    SFrameTransform(float angle) {
        // Negated, since the transform undoes the sprite's turn. At 90 degrees s is -1 and c about
        // 0, so a point 10 pixels above the reference (dx 0, dy -10) lands 10 columns right of the
        // origin at scale 1.
        const float t = -angle * kPi / 180.0f;
        s = std::sin(t);
        c = std::cos(t);
    }
    // The turn is undone first, then the scale, and the origin is added last; another order would
    // skew a sprite whose two scales differ. At angle 0 with sx 2 and an x origin of 4, a dx of 6
    // gives column 7. Neither scale may be 0.
    void Map(const CSprite& sp, float dx, float dy, float sx, float sy, float* fx, float* fy) const {
        *fx = (dy * s + dx * c) / sx + static_cast<float>(sp.m_xOrigin);
        *fy = (dy * c - dx * s) / sy + static_cast<float>(sp.m_yOrigin);
    }
};

// Rows are padded to whole bytes and the highest bit is the leftmost pixel: column 10 is byte 1 of
// its row, bit 0x20. There is no bounds check here, so callers must first make sure the pixel lies
// in the frame.
bool Bit(const CSprite& sp, const std::uint8_t* mask, int fx, int fy) {
    return (mask[fy * sp.MaskRowBytes() + fx / 8] & (0x80u >> (fx % 8))) != 0;
}

bool Inside(const CSprite& sp, int fx, int fy) { return fx >= 0 && fy >= 0 && fx < sp.m_width && fy < sp.m_height; }

// A mask covers its frame only: the box of a sprite that is not precise may reach past it (the
// game data gives it), and nothing is solid out there.
bool FrameBit(const CSprite& sp, const std::uint8_t* mask, int fx, int fy) {
    return Inside(sp, fx, fy) && Bit(sp, mask, fx, fy);
}

// The half-open area of the frame a sprite's samples must fall in.
SInstanceBBox ValidArea(const CSprite& sp) {
    // The box's right and bottom name the last pixel covered, hence the 1 added: a box of 0 to 15
    // becomes 0 to 16, which takes a sample at 15.9 and refuses one at 16.
    SInstanceBBox a{sp.m_bbox.left, sp.m_bbox.top, sp.m_bbox.right + 1, sp.m_bbox.bottom + 1};
    if (sp.m_precise) {
        a.left = std::max(a.left, 0.0f);
        a.top = std::max(a.top, 0.0f);
        a.right = std::min(a.right, static_cast<float>(sp.m_width));
        a.bottom = std::min(a.bottom, static_cast<float>(sp.m_height));
    }
    return a;
}

// A mask placed at integer (x, y) as the figure tests sample it: world samples map to frame
// pixels through the scale and angle, or by plain offsets when neither applies.
struct SPlacedMask {
    const CSprite& sp;
    const std::uint8_t* mask;
    // Half a pixel less makes a whole world coordinate sample the middle of its pixel. At scale 2
    // and angle 0, the columns x and x + 1 give 0.25 and 0.75, both frame pixel 0 counted from the
    // origin, and x + 2 gives 1.25, pixel 1.
    float px, py;  // the placement less half a pixel
    float sx, sy;
    bool plain;    // unscaled, and the angle below 0.0001
    SFrameTransform t;
    SPlacedMask(const CSprite& s, const std::uint8_t* m, int x, int y, float xs, float ys, float a)
        : sp(s), mask(m), px(static_cast<float>(x) - 0.5f), py(static_cast<float>(y) - 0.5f), sx(xs), sy(ys),
          plain(xs == 1 && ys == 1 && std::fabs(a) < 0.0001f), t(a) {}
    // A set bit at the frame pixel under a world point, by the transform (floor taken).
    bool HitTransformed(float qx, float qy) const {
        // Floor, not a cast, keeps a point just left of or above the frame outside it: -0.3
        // becomes -1 and misses, where a cast would make it pixel 0.
        float ffx, ffy;
        t.Map(sp, qx - px, qy - py, sx, sy, &ffx, &ffy);
        return Hit(static_cast<int>(std::floor(ffx)), static_cast<int>(std::floor(ffy)));
    }
    bool Hit(int fx, int fy) const { return Inside(sp, fx, fy) && Bit(sp, mask, fx, fy); }
};

// Columns and rows of the intersection of two rectangles, bounds truncated, inclusive.
struct SSampleRange {
    // When the rectangles do not meet, right falls below left or bottom below top, and the loops
    // over the range run zero times. Edges of 10.7 and 12 on the right end the range at column 10,
    // which is still sampled.
    int left, top, right, bottom;
    SSampleRange(const SInstanceBBox& a, const SInstanceBBox& b)
        : left(static_cast<int>(std::max(a.left, b.left))), top(static_cast<int>(std::max(a.top, b.top))),
          right(static_cast<int>(std::min(a.right, b.right))), bottom(static_cast<int>(std::min(a.bottom, b.bottom))) {}
};

// One sprite of a pair as the sprite-sprite test samples it.
struct Placed {
    const CSprite* sp;
    // Null when the sprite has no mask; then the area and the box overlap decide alone.
    const std::uint8_t* mask;
    SInstanceBBox area;
    float x, y, sx, sy;
    bool rotated;
    SFrameTransform t;
};

}  // namespace

// Walks the pixel centres of the box overlap and maps each one back into both frames; a hit needs
// both sprites solid at the same sample. Cost grows with the overlap's area, so the cheap column
// test comes before the rows.
bool CSprite::PreciseCollideSprite(int frame1, const SInstanceBBox& box1, float x1, float y1, float sx1, float sy1,
                                   float a1, const CSprite* other, int frame2, const SInstanceBBox& box2, float x2,
                                   float y2, float sx2, float sy2, float a2) const {
    // The scales divide world offsets below, so a sprite squashed to nothing on either axis is
    // turned away as touching nothing.
    if (!other || sx1 == 0 || sy1 == 0 || sx2 == 0 || sy2 == 0) return false;
    Placed p[2] = {{this, GetMaskForFrame(frame1), ValidArea(*this), x1, y1, sx1, sy1, Turned(a1), SFrameTransform(a1)},
                   {other, other->GetMaskForFrame(frame2), ValidArea(*other), x2, y2, sx2, sy2, Turned(a2),
                    SFrameTransform(a2)}};
    // The overlap is widened to whole pixels, then sampled at their centres: an overlap from 5.2
    // to 10.7 gives 5.5 up to, but not including, 11, so six columns with the last at 10.5.
    const float left = Floor32k(std::max(box1.left, box2.left)) + 0.5f;
    const float right = Ceil32k(std::min(box1.right, box2.right));
    const float top = Floor32k(std::max(box1.top, box2.top)) + 0.5f;
    const float bottom = Ceil32k(std::min(box1.bottom, box2.bottom));
    for (float X = left; X < right; X += 1.0f) {
        // Filled for the unrotated sides alone. Without a turn the frame column depends on X only,
        // so one test here can drop a whole column; a rotated side has to be mapped again at each
        // Y.
        float fx[2];
        bool columnOk = true;
        for (int k = 0; k < 2; ++k) {
            if (p[k].rotated) continue;
            fx[k] = (X - p[k].x) / p[k].sx + static_cast<float>(p[k].sp->m_xOrigin);
            if (fx[k] < p[k].area.left || fx[k] >= p[k].area.right) columnOk = false;
        }
        if (!columnOk) continue;
        for (float Y = top; Y < bottom; Y += 1.0f) {
            bool both = true;
            for (int k = 0; k < 2 && both; ++k) {
                const Placed& q = p[k];
                float fxk = fx[k], fy;
                if (q.rotated) {
                    q.t.Map(*q.sp, X - q.x, Y - q.y, q.sx, q.sy, &fxk, &fy);
                    if (fxk < q.area.left || fxk >= q.area.right) {
                        both = false;
                        break;
                    }
                } else {
                    fy = (Y - q.y) / q.sy + static_cast<float>(q.sp->m_yOrigin);
                }
                // Unrotated sprites without a mask skip the row range, as long as neither is rotated.
                const bool anyRotated = p[0].rotated || p[1].rotated;
                if (!q.mask && !anyRotated) continue;
                if (fy < q.area.top || fy >= q.area.bottom) {
                    both = false;
                    break;
                }
                // The area test has passed by now. For a precise sprite it leaves no negative
                // coordinates, so the casts equal a floor; for others the area may reach past the
                // frame, and FrameBit treats those pixels as empty.
                if (q.mask && !FrameBit(*q.sp, q.mask, static_cast<int>(fxk), static_cast<int>(fy))) both = false;
            }
            if (both) return true;
        }
    }
    return false;
}

// Samples whole world coordinates with both ends included, where PreciseCollideSprite samples
// pixel centres. It tests against the whole frame and does not use the sprites' own m_bbox, so a
// sprite without a mask is solid over its full width and height.
bool CSprite::PreciseCollideSpriteLegacy(int frame1, const SInstanceBBox& box1, float x1, float y1, float sx1,
                                         float sy1, float a1, const CSprite* other, int frame2,
                                         const SInstanceBBox& box2, float x2, float y2, float sx2, float sy2,
                                         float a2) const {
    if (!other || m_numFrames <= 0 || other->m_numFrames <= 0) return false;
    if (sx1 == 0 || sy1 == 0 || sx2 == 0 || sy2 == 0) return false;
    const int left = static_cast<int>(std::max(box1.left, box2.left));
    const int right = static_cast<int>(std::min(box1.right, box2.right));
    const int top = static_cast<int>(std::max(box1.top, box2.top));
    const int bottom = static_cast<int>(std::min(box1.bottom, box2.bottom));
    const auto epsilon = static_cast<float>(g_MathEpsilon);
    auto near1 = [epsilon](float v) { return v >= 1 - epsilon && v <= 1 + epsilon; };
    const bool unscaled = near1(sx1) && near1(sy1) && near1(sx2) && near1(sy2);
    // One turned sprite sends both through the transform, and one scaled sprite takes both off the
    // whole-number path, so the two sides are sampled by the same rule.
    const bool rotated = Turned(a1) || Turned(a2);
    struct SSide {
        const CSprite* sp;
        const std::uint8_t* mask;
        float x, y, sx, sy;
        SFrameTransform t;
    } side[2] = {{this, GetMaskForFrame(frame1), x1, y1, sx1, sy1, SFrameTransform(a1)},
                 {other, other->GetMaskForFrame(frame2), x2, y2, sx2, sy2, SFrameTransform(a2)}};
    auto hit = [&](const SSide& s, int col, int row) {
        int fx, fy;
        if (unscaled && !rotated) {
            // The placement is rounded to the nearest whole pixel, by default with halves going to
            // the even number: 10.5 becomes 10 and 11.5 becomes 12. From there on the offsets are
            // exact integers.
            fx = col - static_cast<int>(std::nearbyint(s.x)) + s.sp->m_xOrigin;
            fy = row - static_cast<int>(std::nearbyint(s.y)) + s.sp->m_yOrigin;
            if (!Inside(*s.sp, fx, fy)) return false;
        } else {
            // A mirrored sprite covers the pixels before its position, so the reference moves back
            // by one. With s.x 10 and s.sx -1, column 9 gives dx 0 and the origin's own pixel, and
            // column 8 gives the pixel after it; without the shift the image would sit one pixel
            // off.
            const float dx = static_cast<float>(col) - (s.sx < 0 ? s.x - 1 : s.x);
            const float dy = static_cast<float>(row) - (s.sy < 0 ? s.y - 1 : s.y);
            if (rotated) {
                float ffx, ffy;
                s.t.Map(*s.sp, dx, dy, s.sx, s.sy, &ffx, &ffy);
                // Tested before the casts, since a cast would turn -0.5 into pixel 0 and let it
                // through.
                if (ffx < 0 || ffy < 0 || ffx >= static_cast<float>(s.sp->m_width) ||
                    ffy >= static_cast<float>(s.sp->m_height))
                    return false;
                fx = static_cast<int>(ffx);
                fy = static_cast<int>(ffy);
            } else {
                fx = static_cast<int>(dx / s.sx + static_cast<float>(s.sp->m_xOrigin));
                fy = static_cast<int>(dy / s.sy + static_cast<float>(s.sp->m_yOrigin));
                if (!Inside(*s.sp, fx, fy)) return false;
            }
        }
        // Bit does no bounds check; each branch above has already refused pixels outside the
        // frame.
        return !s.mask || Bit(*s.sp, s.mask, fx, fy);
    };
    for (int col = left; col <= right; ++col)
        for (int row = top; row <= bottom; ++row)
            if (hit(side[0], col, row) && hit(side[1], col, row)) return true;
    return false;
}

// Reports whether a set mask pixel lies under a whole coordinate shared by box and rect. The
// scales divide in the transform, so they must not be 0.
bool CSprite::MaskCollidesWithRect(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a,
                                   const SInstanceBBox& rect) const {
    const std::uint8_t* mask = GetMaskForFrame(frame);
    // Without a mask there is nothing finer to test, and the answer is yes without a look at box
    // or rect. The caller must therefore have found that the two overlap.
    if (!mask) return true;
    if (m_numFrames <= 0) return false;
    const SSampleRange r(box, rect);
    const SPlacedMask m(*this, mask, x, y, sx, sy, a);
    for (int col = r.left; col <= r.right; ++col)
        for (int row = r.top; row <= r.bottom; ++row) {
            // With x 10 and an origin of 0, m.px is 9.5 and column 12 gives 2.5, so frame column 2
            // on either path.
            const float qx = static_cast<float>(col), qy = static_cast<float>(row);
            // The plain offsets truncate toward zero, as the transform's floor does not.
            const bool hit = m.plain ? m.Hit(static_cast<int>(qx - m.px + static_cast<float>(m_xOrigin)),
                                             static_cast<int>(qy - m.py + static_cast<float>(m_yOrigin)))
                                     : m.HitTransformed(qx, qy);
            if (hit) return true;
        }
    return false;
}

// Works like the rectangle test, but skips samples outside the ellipse that fills rect. The mask
// is looked up after that check, so corner samples cost no frame mapping.
bool CSprite::MaskCollidesWithEllipse(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a,
                                      const SInstanceBBox& rect) const {
    const std::uint8_t* mask = GetMaskForFrame(frame);
    if (!mask) return true;
    if (m_numFrames <= 0) return false;
    const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
    const float rx = (rect.right - rect.left) / 2, ry = (rect.bottom - rect.top) / 2;
    const SSampleRange r(box, rect);
    const SPlacedMask m(*this, mask, x, y, sx, sy, a);
    for (int col = r.left; col <= r.right; ++col)
        for (int row = r.top; row <= r.bottom; ++row) {
            // Offsets are measured in radii, so the ellipse becomes a unit circle. For a rect of 0
            // to 10 by 0 to 4, the sample (8, 3) gives 0.36 + 0.25 and is tested, while (9, 4)
            // gives 0.64 + 1 and is skipped.
            const float ex = (static_cast<float>(col) - cx) / rx, ey = (static_cast<float>(row) - cy) / ry;
            if (ey * ey + ex * ex > 1) continue;
            // Column, placement and origin are all integers here, so the plain path needs neither
            // the half pixel nor rounding.
            const bool hit = m.plain ? m.Hit(col + m_xOrigin - x, row + m_yOrigin - y)
                                     : m.HitTransformed(static_cast<float>(col), static_cast<float>(row));
            if (hit) return true;
        }
    return false;
}

// Steps along the line's longer axis, one sample per row or column, so that no row or column of a
// steep or shallow line is jumped over. The range is clipped to the box on that axis alone; on the
// other axis the frame check decides.
bool CSprite::MaskCollidesWithLine(int frame, const SInstanceBBox& box, int x, int y, float sx, float sy, float a,
                                   int lx1, int ly1, int lx2, int ly2) const {
    const std::uint8_t* mask = GetMaskForFrame(frame);
    if (!mask) return true;
    if (m_numFrames <= 0) return false;
    // Level and upright lines are rectangles one pixel thick. Sending them off here also keeps
    // both slope divisions below from dividing by 0. Only the y values are sorted, as the x values
    // must arrive in order.
    if (lx1 == lx2 || ly1 == ly2) {
        const SInstanceBBox r{static_cast<float>(lx1), static_cast<float>(std::min(ly1, ly2)), static_cast<float>(lx2),
                              static_cast<float>(std::max(ly1, ly2))};
        return MaskCollidesWithRect(frame, box, x, y, sx, sy, a, r);
    }
    const SPlacedMask m(*this, mask, x, y, sx, sy, a);
    // A slanted line has fractional points, so samples go through the transform and its floor even
    // for an unscaled, unturned mask.
    auto test = [&](float qx, float qy) { return m.HitTransformed(qx, qy); };
    if (std::abs(lx2 - lx1) < std::abs(ly2 - ly1)) {
        // The walk runs downward from the upper end, whichever end that is. For (6, 40) to (10,
        // 20), ax is 10, ay 20, by 40 and the slope -0.2, so row 30 samples x 8.
        const int ax = ly1 <= ly2 ? lx1 : lx2, ay = std::min(ly1, ly2), by = std::max(ly1, ly2);
        const float slope = static_cast<float>(ly1 <= ly2 ? lx2 - lx1 : lx1 - lx2) / static_cast<float>(by - ay);
        const int from = static_cast<int>(std::max(box.top, static_cast<float>(ay)));
        const int to = static_cast<int>(std::min(box.bottom, static_cast<float>(by)));
        for (int row = from; row <= to; ++row)
            if (test(static_cast<float>(ax) + slope * static_cast<float>(row - ay), static_cast<float>(row))) return true;
    } else {
        // The caller passes lx1 <= lx2.
        const float slope = static_cast<float>(ly2 - ly1) / static_cast<float>(lx2 - lx1);
        // If the line lies wholly to one side of the box, from ends up greater than to and nothing
        // is sampled.
        const int from = static_cast<int>(std::max(box.left, static_cast<float>(lx1)));
        const int to = static_cast<int>(std::min(box.right, static_cast<float>(lx2)));
        for (int col = from; col <= to; ++col)
            if (test(static_cast<float>(col), static_cast<float>(ly1) + slope * static_cast<float>(col - lx1))) return true;
    }
    return false;
}

// The box goes unused: the point itself is mapped into the frame. Unlike the shape tests above, a
// missing mask is no instant yes, since the point must still fall inside the frame.
bool CSprite::MaskCollidesWithPoint(int frame, const SInstanceBBox&, int x, int y, float sx, float sy, float a, int px,
                                    int py) const {
    if (m_numFrames <= 0) return false;
    const float dx = static_cast<float>(px) - (static_cast<float>(x) - 0.5f);
    const float dy = static_cast<float>(py) - (static_cast<float>(y) - 0.5f);
    float ddx, ddy;
    // An angle this small skips the sine and cosine. ddy is divided by its scale in both branches,
    // ddx only once they have met again.
    if (std::fabs(a) < 0.0001f) {
        ddx = dx;
        ddy = dy / sy;
    } else {
        const SFrameTransform t(a);
        ddx = dy * t.s + dx * t.c;
        ddy = (dy * t.c - dx * t.s) / sy;
    }
    // For x 100, px 103, sx 2 and an x origin of 4 at angle 0, dx is 3.5, which gives 1.75 + 4 =
    // 5.75 and so column 5.
    const int fx = static_cast<int>(std::floor(ddx / sx + static_cast<float>(m_xOrigin)));
    const int fy = static_cast<int>(std::floor(static_cast<float>(m_yOrigin) + ddy));
    if (!Inside(*this, fx, fy)) return false;
    const std::uint8_t* mask = GetMaskForFrame(frame);
    return !mask || Bit(*this, mask, fx, fy);
}

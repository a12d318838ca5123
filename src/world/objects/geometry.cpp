/*
 * Decides whether points, segments, ellipses, triangles and rectangles meet, using only the
 * arguments and keeping no state. The quad tests take normals from two adjacent edges, project
 * both shapes onto each normal and stop at the first axis that shows a gap. The rectangle and
 * triangle test mixes that method with corner counting, while the other plain tests compare
 * coordinates or distances directly. Edge contact is not treated alike: the quad tests count it as
 * apart, whereas the point, circle and rectangle pair tests count it as contact.
 */
#include "zarnith/objects/geometry.h"

#include <cmath>

namespace {

float Dot(SVec2 a, SVec2 b) { return a.x * b.x + a.y * b.y; }

// Unit length matters to OverlapsEllipse, which compares projections with a radius; the other
// tests only compare ranges on one axis, where length cancels out.
SVec2 UnitNormal(SVec2 a, SVec2 b) {
    SVec2 n = Geometry_EdgeNormal(a, b);
    const float length = std::sqrt(n.x * n.x + n.y * n.y);
    // Two equal points would divide by zero, so the zero vector is kept. Everything then projects
    // to 0, and Separated reports a gap: a zero-length segment or quad edge overlaps nothing.
    if (length > 0) {
        n.x /= length;
        n.y /= length;
    }
    return n;
}

// Apart on this axis when one range ends where the other starts, or before.
bool Separated(const SVec2* a, std::int32_t na, const SVec2* b, std::int32_t nb, SVec2 axis) {
    float minA, maxA, minB, maxB;
    Geometry_ProjectPoints(a, na, axis, &minA, &maxA);
    Geometry_ProjectPoints(b, nb, axis, &minB, &maxB);
    return maxA <= minB || minA >= maxB;
}

}  // namespace

SVec2 Geometry_EdgeNormal(SVec2 a, SVec2 b) { return {-(b.y - a.y), b.x - a.x}; }

// The first point seeds both ends of the range, so count must be at least 1.
void Geometry_ProjectPoints(const SVec2* points, std::int32_t count, SVec2 axis, float* minimum, float* maximum) {
    float lo = Dot(points[0], axis), hi = lo;
    for (std::int32_t i = 1; i < count; ++i) {
        const float d = Dot(points[i], axis);
        if (d < lo) lo = d;
        if (d > hi) hi = d;
    }
    *minimum = lo;
    *maximum = hi;
}

bool SQuad::Overlaps(const SQuad& other) const {
    // Two edges per quad are enough because opposite sides are taken to be parallel, with the
    // corners stored in order around the outline.
    const SVec2 axes[4] = {UnitNormal(p[0], p[1]), UnitNormal(p[1], p[2]), UnitNormal(other.p[0], other.p[1]),
                           UnitNormal(other.p[1], other.p[2])};
    for (const SVec2& axis : axes)
        if (Separated(p, 4, other.p, 4, axis)) return false;
    return true;
}

bool SQuad::OverlapsSegment(SVec2 a, SVec2 b) const {
    const SVec2 segment[2] = {a, b};
    // On its own normal the segment shrinks to a single value, so the third axis asks whether the
    // quad has corners on both sides of the segment's line.
    const SVec2 axes[3] = {UnitNormal(p[0], p[1]), UnitNormal(p[1], p[2]), UnitNormal(a, b)};
    for (const SVec2& axis : axes)
        if (Separated(p, 4, segment, 2, axis)) return false;
    return true;
}

bool SQuad::ContainsPoint(SVec2 point) const {
    const SVec2 axes[2] = {UnitNormal(p[0], p[1]), UnitNormal(p[1], p[2])};
    for (const SVec2& axis : axes) {
        float lo, hi;
        Geometry_ProjectPoints(p, 4, axis, &lo, &hi);
        const float d = Dot(point, axis);
        // Written as a negated "inside" so that a NaN coordinate also counts as outside.
        if (!(d > lo && d < hi)) return false;
    }
    return true;
}

bool SQuad::OverlapsEllipse(SVec2 centre, float rx, float ry) const {
    // With rx 4 and ry 2 the scale is 0.5, turning the ellipse into a circle of radius 2. rx is
    // the divisor and must not be zero.
    const float scale = std::fabs(ry / rx);
    const float radius = std::fabs(ry);
    SQuad scaled = *this;
    for (SVec2& corner : scaled.p) corner.x *= scale;
    centre.x *= scale;
    // Taken from the scaled copy, since squeezing x changes the angle of slanted edges.
    const SVec2 axes[2] = {UnitNormal(scaled.p[0], scaled.p[1]), UnitNormal(scaled.p[1], scaled.p[2])};
    for (const SVec2& axis : axes) {
        float lo, hi;
        Geometry_ProjectPoints(scaled.p, 4, axis, &lo, &hi);
        const float c = Dot(centre, axis);
        if (c - radius >= hi || c + radius <= lo) return false;
    }
    return true;
}

// Solves point = corner 1 + b * e + a * f. For corners (0,0), (4,0), (0,4) and point (1,2), k is
// 1/256, a is 0.5 and b is 0.25; their sum 0.75 is below 1, so the point is inside.
bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    const float ex = x2 - x1, ey = y2 - y1;
    const float fx = x3 - x1, fy = y3 - y1;
    const float gx = px - x1, gy = py - y1;
    const float ee = ex * ex + ey * ey, ef = ex * fx + ey * fy, ff = fx * fx + fy * fy;
    const float ge = gx * ex + gy * ey, gf = gx * fx + gy * fy;
    // A determinant of exactly 0 makes k infinite, a and b become infinite or NaN, and the final
    // comparison fails.
    const float k = 1.0f / (ee * ff - ef * ef);
    const float a = (ee * gf - ge * ef) * k;
    const float b = (ff * ge - ef * gf) * k;
    return a >= 0 && b >= 0 && a + b < 1;
}

// Corners are not reordered: with x1 above x2 or y1 above y2 no point matches.
bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2) {
    return x1 <= px && px <= x2 && y1 <= py && py <= y2;
}

bool Geometry_PointInCircle(float px, float py, float cx, float cy, float radius) {
    const float dx = px - cx, dy = py - cy;
    const float squared = dx * dx + dy * dy;
    // Comparing the distance itself, not squares, makes a negative radius contain nothing.
    return radius >= static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

std::int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                           float dy2) {
    // Sorting the corners first lets either rectangle be given from any pair of opposite corners.
    const float l = std::fmin(sx1, sx2), m = std::fmax(sx1, sx2), o = std::fmin(sy1, sy2), r = std::fmax(sy1, sy2);
    const float t = std::fmin(dx1, dx2), u = std::fmax(dx1, dx2), v = std::fmin(dy1, dy2), w = std::fmax(dy1, dy2);
    auto inDest = [&](float x, float y) { return x >= t && x <= u && y >= v && y <= w; };
    auto inSource = [&](float x, float y) { return x >= l && x <= m && y >= o && y <= r; };
    // Each true adds 1, giving the number of source corners within the destination; four mean it
    // lies wholly inside.
    const int sourceIn = inDest(l, o) + inDest(m, o) + inDest(m, r) + inDest(l, r);
    if (sourceIn == 4) return 1;
    if (sourceIn > 0) return 2;
    // A destination wholly inside the source answers 2, not 1, because only the source can be the
    // contained one.
    if (inSource(t, v) || inSource(u, v) || inSource(u, w) || inSource(t, w)) return 2;
    // Crossings of one rectangle's vertical edges with the other's horizontal ones.
    auto crossA = [&](float x, float y) { return x >= l && x <= m && y >= v && y <= w; };
    // Catches a cross shape, where neither holds a corner of the other: source (0,4)-(10,6) and
    // destination (4,0)-(6,10) meet at (4,4).
    if (crossA(t, o) || crossA(u, o) || crossA(u, r) || crossA(t, r)) return 2;
    auto crossB = [&](float x, float y) { return x >= t && x <= u && y >= o && y <= r; };
    if (crossB(l, v) || crossB(m, v) || crossB(m, w) || crossB(l, w)) return 2;
    return 0;
}

std::int32_t Geometry_RectangleInCircle(float x1, float y1, float x2, float y2, float cx, float cy, float radius) {
    // Clamping the centre to the rectangle gives its nearest point, which needs x1 <= x2 and y1 <=
    // y2. For (0,0)-(4,4), centre (7,2) and radius 3 that is (4,2), at squared distance 9, so
    // touching passes and the answer is 2.
    const float nx = std::fmin(x2, std::fmax(x1, cx)), ny = std::fmin(y2, std::fmax(y1, cy));
    const float r2 = radius * radius;
    auto inside = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
    if ((nx - cx) * (nx - cx) + (ny - cy) * (ny - cy) > r2) return 0;
    return inside(x1, y1) && inside(x2, y1) && inside(x2, y2) && inside(x1, y2) ? 1 : 2;
}

std::int32_t Geometry_RectangleInTriangle(float x1, float y1, float x2, float y2, float tx1, float ty1, float tx2,
                                          float ty2, float tx3, float ty3) {
    const SVec2 rect[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    const SVec2 tri[3] = {{tx1, ty1}, {tx2, ty2}, {tx3, ty3}};
    int inside = 0;
    for (const SVec2& c : rect) inside += Point_InTriangle(c.x, c.y, tx1, ty1, tx2, ty2, tx3, ty3);
    if (inside == 4) return 1;
    if (inside > 0) return 2;
    // Reached when no rectangle corner is in the triangle, which may still poke into the rectangle
    // or lie within it. The normals can stay unnormalised because both ranges on an axis share its
    // scale.
    const SVec2 axes[5] = {{0, 1},
                           {1, 0},
                           Geometry_EdgeNormal(tri[0], tri[1]),
                           Geometry_EdgeNormal(tri[1], tri[2]),
                           Geometry_EdgeNormal(tri[2], tri[0])};
    for (const SVec2& axis : axes) {
        float triMin, triMax, rectMin, rectMax;
        Geometry_ProjectPoints(tri, 3, axis, &triMin, &triMax);
        Geometry_ProjectPoints(rect, 4, axis, &rectMin, &rectMax);
        if (triMin >= rectMax || rectMin >= triMax) return 0;
    }
    return 2;
}

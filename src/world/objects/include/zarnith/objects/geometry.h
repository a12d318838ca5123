// Plane geometry in 32-bit floats: the rotated outlines of instances with their separating-axis
// tests, the point-in-triangle test, and the point and rectangle tests scripts call.
#pragma once

#include <cstdint>

struct SVec2 {
    float x, y;
};

// Four corners; edges P0->P1 and P1->P2 give the two test axes.
struct SQuad {
    SVec2 p[4];

    // Separating axes of both quads; touching counts as apart.
    bool Overlaps(const SQuad& other) const;
    // The segment's normal as third axis.
    bool OverlapsSegment(SVec2 a, SVec2 b) const;
    // Strictly inside on both axes.
    bool ContainsPoint(SVec2 point) const;
    // Only the quad's two axes are tested, after scaling x so the ellipse becomes a circle.
    bool OverlapsEllipse(SVec2 centre, float rx, float ry) const;
};

// Barycentric: the two edges through (x1, y1) are inside, the edge opposite it outside; a
// degenerate triangle contains nothing.
bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// The normal of the edge a->b: (-(b.y - a.y), b.x - a.x), not normalised.
SVec2 Geometry_EdgeNormal(SVec2 a, SVec2 b);
// Smallest and largest dot product of the points with axis.
void Geometry_ProjectPoints(const SVec2* points, std::int32_t count, SVec2 axis, float* minimum, float* maximum);

// The script-facing tests; each answers as its builtin does (0, 1 or 2).
bool Geometry_PointInRectangle(float px, float py, float x1, float y1, float x2, float y2);
bool Geometry_PointInCircle(float px, float py, float cx, float cy, float radius);
std::int32_t Geometry_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2,
                                           float dy2);
std::int32_t Geometry_RectangleInCircle(float x1, float y1, float x2, float y2, float cx, float cy, float radius);
std::int32_t Geometry_RectangleInTriangle(float x1, float y1, float x2, float y2, float tx1, float ty1, float tx2,
                                          float ty2, float tx3, float ty3);

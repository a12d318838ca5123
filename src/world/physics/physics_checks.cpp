/*
 * Tests values and shapes against the conditions Box2D asserts, so that a caller can refuse a
 * change before the library aborts on it. Physics_Check turns a failed condition into a false
 * return and, with debug checks on, a raised reason. For mass, Physics_MassParts lists a body's
 * fixtures, the caller edits that list to model the planned change, and Physics_MassValid repeats
 * Box2D's sum over it. The list keeps Box2D's order because float sums depend on it.
 */
#include "zarnith/physics/physics_checks.h"

#include <algorithm>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/physics/physics_world.h"

bool Physics_Check(bool holds, const wchar_t* reason) {
    if (holds) return true;
    if (g_PhysicsSettings.debugChecks) Error_Raise("%ls ", reason);
    return false;
}

bool Physics_PolygonHullValid(const b2Vec2* points, int count) {
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    // Box2D welds points closer than half the linear slop, then wraps the rest.
    std::vector<b2Vec2> unique;
    // Each point is compared with those already kept, in input order, so the first of a close
    // group survives.
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
        bool near = false;
        for (const b2Vec2& u : unique)
            near = near || b2DistanceSquared(u, points[i]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
        if (!near) unique.push_back(points[i]);
    }
    if (unique.size() < 3) return false;
    // The chain below needs the points ordered by x, then y.
    std::sort(unique.begin(), unique.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Monotone chain without collinear points.
    std::vector<b2Vec2> hull(2 * unique.size());
    std::size_t k = 0;
    auto turn = [](const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) { return b2Cross(a - o, b - o); };
    // Builds the lower side from left to right; a turn of 0 or less drops the middle point as
    // collinear or clockwise.
    for (std::size_t i = 0; i < unique.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], unique[i]) <= 0) --k;
        hull[k++] = unique[i];
    }
    // The upper side runs back to the start; t stops it from popping the finished lower side.
    for (std::size_t i = unique.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && turn(hull[k - 2], hull[k - 1], unique[i - 1]) <= 0) --k;
        hull[k++] = unique[i - 1];
    }
    // The start point was added twice: a square ends with k = 5, so n = 4.
    const std::size_t n = k - 1;
    if (n < 3) return false;
    float area = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) area += 0.5f * turn(hull[0], hull[i], hull[i + 1]);
    return area > b2_epsilon;
}

bool Physics_ShapeInReach(const b2Shape& shape) {
    auto near = [](const b2Vec2& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= kPhysicsMaxReach && std::fabs(p.y) <= kPhysicsMaxReach;
    };
    if (!std::isfinite(shape.m_radius) || std::fabs(shape.m_radius) > kPhysicsMaxReach) return false;
    switch (shape.GetType()) {
    case b2Shape::e_circle:
        return near(static_cast<const b2CircleShape&>(shape).m_p);
    case b2Shape::e_edge: {
        const auto& edge = static_cast<const b2EdgeShape&>(shape);
        return near(edge.m_vertex1) && near(edge.m_vertex2);
    }
    case b2Shape::e_polygon: {
        const auto& polygon = static_cast<const b2PolygonShape&>(shape);
        for (int i = 0; i < polygon.m_count; ++i)
            if (!near(polygon.m_vertices[i])) return false;
        return near(polygon.m_centroid);
    }
    default:
        // A chain shape is refused whole, as BindFixture passes its edges one by one.
        return false;
    }
}

std::vector<SPhysicsMassPart> Physics_MassParts(b2Body* body) {
    std::vector<SPhysicsMassPart> parts;
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) parts.push_back({f, f->GetShape(), f->GetDensity()});
    return parts;
}

namespace {

// The area Box2D's polygon mass works out, in its order of operations, so the two agree on
// the last bit.
float PolygonArea(const b2PolygonShape& polygon) {
    const b2Vec2 s = polygon.m_vertices[0];
    float area = 0.0f;
    // The first and last triangles are flat, having s as a corner twice, so a three-vertex polygon
    // gets its area from i = 1 alone.
    for (int32 i = 0; i < polygon.m_count; ++i) {
        const b2Vec2 e1 = polygon.m_vertices[i] - s;
        const b2Vec2 e2 = i + 1 < polygon.m_count ? polygon.m_vertices[i + 1] - s : polygon.m_vertices[0] - s;
        const float d = b2Cross(e1, e2);
        const float triangleArea = 0.5f * d;
        area += triangleArea;
    }
    return area;
}

}  // namespace

bool Physics_MassValid(const std::vector<SPhysicsMassPart>& parts, bool fixedRotation) {
    // Box2D's sum for a dynamic body, step by step.
    float mass = 0.0f, inertia = 0.0f;
    b2Vec2 centre = b2Vec2_zero;
    for (const SPhysicsMassPart& part : parts) {
        if (part.density == 0.0f) continue;
        if (part.shape->GetType() == b2Shape::e_polygon) {
            const auto& polygon = static_cast<const b2PolygonShape&>(*part.shape);
            // Must precede ComputeMass, which asserts on such polygons.
            if (polygon.m_count < 3 || !(PolygonArea(polygon) > b2_epsilon)) return false;
        }
        b2MassData data;
        part.shape->ComputeMass(&data, part.density);
        mass += data.mass;
        centre += data.mass * data.center;
        inertia += data.I;
    }
    if (mass > 0.0f) centre *= 1.0f / mass;
    if (inertia > 0.0f && !fixedRotation) {
        // Moves the inertia from the body's origin to the centre of mass: 20 with mass 2 and
        // centre (3, 0) becomes 2.
        inertia -= mass * b2Dot(centre, centre);
        return inertia > 0.0f;
    }
    // Without inertia, or with fixed rotation, Box2D skips that subtraction and its assert.
    return true;
}

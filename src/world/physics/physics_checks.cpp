#include "zarnith/physics/physics_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/physics/physics_world.h"

namespace {

char g_context[512];  // the context text of the reasons

}  // namespace

bool Physics_Check(bool holds, const wchar_t* reason) {
    if (holds) return true;
    if (g_PhysicsSettings.debugChecks) Error_Raise("%ls %s", reason, g_context);
    return false;
}

void Physics_SetAssertContext(const char* text) {
    std::strncpy(g_context, text ? text : "", sizeof(g_context) - 1);
    g_context[sizeof(g_context) - 1] = 0;
}

bool Physics_PolygonHullValid(const b2Vec2* points, int count) {
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    // Box2D welds points closer than half the linear slop, then wraps the rest.
    std::vector<b2Vec2> unique;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
        bool near = false;
        for (const b2Vec2& u : unique)
            near = near || b2DistanceSquared(u, points[i]) < (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
        if (!near) unique.push_back(points[i]);
    }
    if (unique.size() < 3) return false;
    std::sort(unique.begin(), unique.end(), [](const b2Vec2& a, const b2Vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    // Monotone chain without collinear points.
    std::vector<b2Vec2> hull(2 * unique.size());
    std::size_t k = 0;
    auto turn = [](const b2Vec2& o, const b2Vec2& a, const b2Vec2& b) { return b2Cross(a - o, b - o); };
    for (std::size_t i = 0; i < unique.size(); ++i) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], unique[i]) <= 0) --k;
        hull[k++] = unique[i];
    }
    for (std::size_t i = unique.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && turn(hull[k - 2], hull[k - 1], unique[i - 1]) <= 0) --k;
        hull[k++] = unique[i - 1];
    }
    const std::size_t n = k - 1;
    if (n < 3) return false;
    float area = 0;
    for (std::size_t i = 1; i + 1 < n; ++i) area += 0.5f * turn(hull[0], hull[i], hull[i + 1]);
    return area > b2_epsilon;
}

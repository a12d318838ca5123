/*
 * Keeps a table of fixture definitions, each holding Box2D settings and one shape until it is
 * bound to a body. Box, circle and edge shapes are complete as soon as they are set, while
 * polygons and chains start empty and collect their points through AddPoint. BuildShape then turns
 * polygon points into m_polygon, and ChainEdges turns chain points into separate edges. m_kind
 * says which shape member counts, and m_hasPoints tells a polygon made of points from a box.
 */
#include "zarnith/physics/physics_fixture.h"

#include <cmath>
#include <unordered_map>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_checks.h"

namespace {

constexpr float kPolygonRadius = 0.01f;

// Every definition by id; ids count from 1 and are never reused.
struct SFixtureTable {
    std::int32_t lastId = 0;
    std::unordered_map<std::int32_t, std::unique_ptr<CPhysicsFixture>> byId;
};
// The static is built on the first call, so code running during start-up in another source file
// finds it ready.
SFixtureTable& Table() {
    static SFixtureTable table;
    return table;
}

}  // namespace

// The table owns the definition. The returned pointer outlives a rehash of the map, which moves
// the unique_ptr and not the object, and ends with PhysicsFixture_Delete.
CPhysicsFixture* PhysicsFixture_Create() {
    SFixtureTable& t = Table();
    const std::int32_t id = ++t.lastId;
    auto fixture = std::make_unique<CPhysicsFixture>(id);
    CPhysicsFixture* made = fixture.get();
    t.byId[id] = std::move(fixture);
    return made;
}

CPhysicsFixture* PhysicsFixture_Find(std::int32_t id) {
    auto it = Table().byId.find(id);
    return it == Table().byId.end() ? nullptr : it->second.get();
}

bool PhysicsFixture_Delete(std::int32_t id) { return Table().byId.erase(id) != 0; }

// With group 0 Box2D decides by category and mask, and the mask 0xFFFF accepts all 16 categories.
// Density 0 gives a body no mass from this fixture.
CPhysicsFixture::CPhysicsFixture(std::int32_t id) : m_id(id) {
    m_def.friction = 0.2f;
    m_def.restitution = 0;
    m_def.density = 0;
    m_def.filter.categoryBits = 1;
    m_def.filter.maskBits = 0xFFFF;
    m_def.filter.groupIndex = 0;
    m_circle.m_radius = 0;
    m_edge.m_radius = kPolygonRadius;
    m_polygon.m_radius = kPolygonRadius;
}

// m_circle, m_edge and m_chainLoop keep their old values here, so they mean something only while
// m_kind names their shape.
void CPhysicsFixture::ClearShape() {
    m_kind = ePhysicsShape_None;
    m_points.clear();
    m_capacity = 0;
    m_hasPoints = false;
    m_polygon.m_count = 0;
    m_polygon.m_centroid.SetZero();
    m_polygon.m_radius = kPolygonRadius;
}

// A shape setter handed a value that is not a number changes nothing: Box2D would carry it into
// every sum over the body. Sizes of 0 or below are kept as given; binding decides whether Box2D
// can take them on the body in question.
void CPhysicsFixture::SetBoxShape(float halfWidth, float halfHeight) {
    if (!Physics_CheckFinite({halfWidth, halfHeight})) return;
    ClearShape();
    m_kind = ePhysicsShape_Polygon;
    // These are half extents: 16 by 8 makes a box from -16 to 16 and from -8 to 8 round the
    // origin.
    m_polygon.SetAsBox(halfWidth, halfHeight);
    m_polygon.m_radius = kPolygonRadius;
}

void CPhysicsFixture::SetCircleShape(float radius) {
    if (!Physics_CheckFinite({radius})) return;
    ClearShape();
    m_kind = ePhysicsShape_Circle;
    // An earlier TranslateShape may have moved the centre, and ClearShape does not put it back.
    m_circle.m_p.SetZero();
    m_circle.m_radius = radius;
}

void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    if (!Physics_CheckFinite({x1, y1, x2, y2})) return;
    ClearShape();
    m_kind = ePhysicsShape_Edge;
    m_points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    m_capacity = 2;
    m_edge.SetTwoSided(m_points[0], m_points[1]);
    m_edge.m_radius = kPolygonRadius;
}

void CPhysicsFixture::SetPolygonShape() {
    ClearShape();
    m_kind = ePhysicsShape_Polygon;
    m_hasPoints = true;
    m_capacity = kMaxPolygonPoints;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    ClearShape();
    m_kind = ePhysicsShape_Chain;
    m_hasPoints = true;
    m_chainLoop = loop;
    // For a chain this is a starting size that AddPoint raises; for a polygon the same number is a
    // hard limit.
    m_capacity = kMaxPolygonPoints;
}

// Only polygons made of points and chains accept a point. A full polygon refuses silently, while a
// missing shape or a wrong outline raises an error.
bool CPhysicsFixture::AddPoint(float x, float y) {
    if (m_kind == ePhysicsShape_None) {
        Error_Raise("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (m_kind == ePhysicsShape_Polygon && m_hasPoints) {
        if (m_points.size() >= kMaxPolygonPoints) return false;
        m_points.emplace_back(x, y);
        if (!IsConvex()) {
            Error_Raise("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", m_id);
            return false;
        }
        return true;
    }
    if (m_kind == ePhysicsShape_Chain) {
        // Keeps the recorded capacity growing by half, for instance from 8 to 12 to 18; the vector
        // manages its own storage.
        if (static_cast<std::int32_t>(m_points.size()) >= m_capacity) m_capacity = m_capacity * 3 / 2;
        m_points.emplace_back(x, y);
        return true;
    }
    return false;
}

// Each other point must lie on the same side of every edge. For (0,0), (10,0), (10,10) the first
// edge gives 10*10 - 0*10 = 100 and passes; with the last two points swapped it gives -100 and
// fails. Fewer than three points have no winding yet and pass.
bool CPhysicsFixture::IsConvex() const {
    const std::size_t n = m_points.size();
    if (n < 3) return true;
    for (std::size_t k = 0; k < n; ++k) {
        const b2Vec2 d = m_points[(k + 1) % n] - m_points[k];
        for (std::size_t j = 0; j < n; ++j) {
            if (j == k || j == (k + 1) % n) continue;
            const b2Vec2 e = m_points[j] - m_points[k];
            // The small negative bound lets points on one line through, and the negated comparison
            // makes a NaN coordinate fail.
            if (!(d.x * e.y - d.y * e.x > -0.00001f)) return false;
        }
    }
    return true;
}

bool CPhysicsFixture::BuildShape(CInstance* instance) {
    // Box, circle and edge shapes were finished by their setters. Chains pass through below as
    // well, since ChainEdges makes their geometry.
    if (!m_hasPoints) return true;
    if (m_kind == ePhysicsShape_Polygon) {
        const int n = static_cast<int>(m_points.size());
        if (n < 3) {
            const char* name = instance && instance->m_pObject && instance->m_pObject->m_pName ? instance->m_pObject->m_pName : "<undefined>";
            Error_Raise("Too few vertices in polygon shape fixture for %s", name);
            return false;
        }
        // Box2D rejects a hull of no area; the unit box stands in for it, as the older line did.
        if (Physics_Check(Physics_PolygonHullValid(m_points.data(), n), L"The polygon points make no convex hull:")) {
            m_polygon.Set(m_points.data(), n);
        } else {
            // The box spans -1 to 1 on both axes round the origin, wherever the points lay, and
            // the build still counts as a success.
            m_polygon.SetAsBox(1, 1);
        }
        m_polygon.m_radius = kPolygonRadius;
    }
    return true;
}

std::vector<b2EdgeShape> CPhysicsFixture::ChainEdges() const {
    std::vector<b2EdgeShape> edges;
    const std::size_t n = m_points.size();
    if (n < 2) return edges;
    // Four points give four edges as a loop and three when open. A loop of two points gets one
    // edge, not the same edge twice.
    const std::size_t count = m_chainLoop && n > 2 ? n : n - 1;
    for (std::size_t i = 0; i < count; ++i) {
        b2EdgeShape edge;
        edge.SetTwoSided(m_points[i], m_points[(i + 1) % n]);
        edge.m_radius = kPolygonRadius;
        edges.push_back(edge);
    }
    return edges;
}

// A polygon made of points has no vertices to move until BuildShape has run, and a chain must be
// moved before ChainEdges, which returns copies.
void CPhysicsFixture::TranslateShape(float dx, float dy) {
    const b2Vec2 d(dx, dy);
    switch (m_kind) {
    case ePhysicsShape_Circle:
        m_circle.m_p += d;
        break;
    case ePhysicsShape_Edge:
        m_edge.m_vertex1 += d;
        m_edge.m_vertex2 += d;
        break;
    case ePhysicsShape_Polygon:
        for (int i = 0; i < m_polygon.m_count; ++i) m_polygon.m_vertices[i] += d;
        break;
    case ePhysicsShape_Chain:
        for (b2Vec2& p : m_points) p += d;
        break;
    default:
        break;
    }
}

// Fixture definitions: a shape and its settings described once by a script and bound to any
// number of instances later. They belong to no room and live until deleted.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <memory>
#include <vector>

class CInstance;

enum ePhysicsShape : std::int32_t {
    ePhysicsShape_None = -1,
    ePhysicsShape_Circle = 0,
    ePhysicsShape_Edge = 1,
    ePhysicsShape_Polygon = 2,
    ePhysicsShape_Chain = 3,
};

class CPhysicsFixture {
public:
    static constexpr int kMaxPolygonPoints = 8;

    explicit CPhysicsFixture(std::int32_t id);

    void SetBoxShape(float halfWidth, float halfHeight);
    void SetCircleShape(float radius);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // False when the shape takes no more points (the point may still be kept: a concave one is).
    bool AddPoint(float x, float y);
    // Makes the polygon from its points before a bind; false (after raising) when it cannot.
    bool BuildShape(CInstance* instance);
    void TranslateShape(float dx, float dy);
    bool IsConvex() const;
    // The edges of a chain, each two-sided (Box2D's chains collide on one side only).
    std::vector<b2EdgeShape> ChainEdges() const;
    bool HasShape() const { return m_kind != ePhysicsShape_None; }

    float m_linearDamping = 0;          // of the body a bind makes
    float m_angularDamping = 0;
    bool m_awake = true;                // the new body's awake state
    bool m_hasPoints = false;           // the shape is built from m_points
    std::vector<b2Vec2> m_points;       // library units
    std::int32_t m_capacity = 0;        // the point list's capacity, grown by half when full
    bool m_kinematic = false;
    bool m_chainLoop = false;
    std::int32_t m_id;
    ePhysicsShape m_kind = ePhysicsShape_None;
    b2CircleShape m_circle;             // the shape of each kind; m_kind says which is current
    b2EdgeShape m_edge;
    b2PolygonShape m_polygon;
    b2FixtureDef m_def;                 // friction, restitution, density, sensor, filter group

private:
    void ClearShape();
};

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(std::int32_t id);
bool PhysicsFixture_Delete(std::int32_t id);

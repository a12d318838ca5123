// Debug drawing of physics state with the 2D primitives: Box2D walking the whole world, and an
// instance outlining its own body and joints.
#include <cmath>

#include "physics_routines.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_joint.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"

namespace {

// Each channel is scaled by 256 and cut to an integer, so 0.5 gives 128 and 0.9 gives 230. The
// cast goes through a signed integer first because turning a negative float straight into an
// unsigned one is undefined.
std::uint32_t Convert(const b2Color& c) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v * 256.0f)) & 0xFF; };
    return Colour_Make(byte(c.r), byte(c.g), byte(c.b));
}

// Box2D's drawing callbacks in room pixels.
class CPhysicsDebugRender : public b2Draw {
public:
    // Box2D passes positions in its own units, so each callback multiplies by this factor just
    // before it draws. A world scale of 0.1 makes it 10, and a body at 32 units then lands at
    // pixel 320.
    explicit CPhysicsDebugRender(float inverseScale) : m_k(inverseScale) {}
    void DrawPolygon(const b2Vec2* v, int32 count, const b2Color& colour) override {
        GR_SetColour(Convert(colour));
        for (int32 i = 0; i < count; ++i) {
            const b2Vec2& a = v[i];
            // The modulo closes the outline: with 4 points, i = 3 joins v[3] back to v[0].
            const b2Vec2& b = v[(i + 1) % count];
            GR_DrawLine(a.x * m_k, a.y * m_k, b.x * m_k, b.y * m_k);
        }
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 count, const b2Color& colour) override {
        GR_SetColour(Convert(colour));
        // A fan from v[0] covers the shape, which works because Box2D polygons are convex. Five
        // points give three triangles, and fewer than three points draw none.
        for (int32 i = 1; i + 1 < count; ++i)
            GR_DrawTriangle(v[0].x * m_k, v[0].y * m_k, v[i].x * m_k, v[i].y * m_k, v[i + 1].x * m_k, v[i + 1].y * m_k, false);
    }
    void DrawCircle(const b2Vec2& c, float r, const b2Color& colour) override {
        GR_SetColour(Convert(colour));
        // The ellipse is given by the corners of its bounding box, so the centre is moved by r
        // both ways before scaling. The last argument separates an outline here from the filled
        // disc of DrawSolidCircle.
        GR_DrawEllipse((c.x - r) * m_k, (c.y - r) * m_k, (c.x + r) * m_k, (c.y + r) * m_k, true);
    }
    // The unnamed parameter is the body's axis, which is left undrawn, so a solid circle shows no
    // rotation.
    void DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) override {
        GR_SetColour(Convert(colour));
        GR_DrawEllipse((c.x - r) * m_k, (c.y - r) * m_k, (c.x + r) * m_k, (c.y + r) * m_k, false);
    }
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override {
        GR_SetColour(Convert(colour));
        GR_DrawLine(p1.x * m_k, p1.y * m_k, p2.x * m_k, p2.y * m_k);
    }
    void DrawTransform(const b2Transform& xf) override {
        const b2Vec2 o = xf.p;
        // The axes are unit vectors, so each arm is 0.4 library units long and grows with the
        // scale: at 10 pixels per unit it is 4 pixels.
        const b2Vec2 x = o + 0.4f * xf.q.GetXAxis();
        const b2Vec2 y = o + 0.4f * xf.q.GetYAxis();
        GR_SetColour(0x0000FF);
        GR_DrawLine(o.x * m_k, o.y * m_k, x.x * m_k, x.y * m_k);
        GR_SetColour(0xFF0000);
        GR_DrawLine(o.x * m_k, o.y * m_k, y.x * m_k, y.y * m_k);
    }
    void DrawPoint(const b2Vec2& p, float size, const b2Color& colour) override {
        // Box2D 2.4 draws contact points with this; a dot of that many pixels.
        GR_SetColour(Convert(colour));
        // The size is already in pixels, so only the position is multiplied by m_k. A size of 4
        // reaches 2 pixels each way at any world scale.
        const float h = size / 2;
        GR_DrawEllipse(p.x * m_k - h, p.y * m_k - h, p.x * m_k + h, p.y * m_k + h, false);
    }

private:
    float m_k;  // pixels per library unit
};

// Script flag bits and Box2D's for them.
struct SFlag {
    std::uint32_t script, library;
};
// Script bits cannot be handed to Box2D as they are: script 0x4 means the centre of mass, while
// Box2D's own 0x4 is the bounding box bit. Script bits outside this table are ignored.
constexpr SFlag kFlags[] = {{0x1, b2Draw::e_shapeBit}, {0x2, b2Draw::e_jointBit}, {0x4, b2Draw::e_centerOfMassBit},
                            {0x8, b2Draw::e_aabbBit}, {0x40, b2Draw::e_pairBit}};

// A zero scale gives 0 instead of a division by zero, which collapses the drawing onto the origin.
float InverseScale(const CPhysicsWorld* world) { return world->m_scale != 0 ? 1.0f / world->m_scale : 0.0f; }

}  // namespace

ZARNITH_ROUTINE(F_WorldDrawDebug) {
    CPhysicsWorld* world = PhysicsRoutine_World(kPhysicsNoWorld);
    if (!world) return;
    const std::uint32_t flags = ArgUInt(argc, args, 0);
    CPhysicsDebugRender render(InverseScale(world));
    std::uint32_t library = 0;
    // Flags of 0x5, for example, pick up the shape and centre of mass bits and nothing else.
    for (const SFlag& f : kFlags)
        if (flags & f.script) library |= f.library;
    render.SetFlags(library);
    // The renderer lives on this function's stack. It must be detached again after DebugDraw, or
    // the world would keep a pointer to a dead object once this returns.
    world->Library()->SetDebugDraw(&render);
    world->Library()->DebugDraw();
    world->Library()->SetDebugDraw(nullptr);
}

// No colour is set anywhere in here, so the outlines use the current drawing colour. An instance
// without a body draws nothing.
ZARNITH_ROUTINE(F_DrawDebug) {
    CPhysicsWorld* world = PhysicsRoutine_World(kPhysicsNoWorld);
    if (!world || !self || !self->m_pPhysicsObject || !self->m_pPhysicsObject->m_pBody) return;
    const float k = InverseScale(world);
    b2Body* body = self->m_pPhysicsObject->m_pBody;
    const b2Vec2 p = body->GetPosition();
    const float c = std::cos(body->GetAngle()), s = std::sin(body->GetAngle());
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        if (f->GetType() == b2Shape::e_circle) {
            const float r = f->GetShape()->m_radius;
            GR_DrawEllipse((p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k, true);
        } else if (f->GetType() == b2Shape::e_polygon) {
            const auto* shape = static_cast<const b2PolygonShape*>(f->GetShape());
            // Vertices are local to the body, so each is rotated, moved by the body's position and
            // only then scaled. At 90 degrees the vertex (1, 0) lands at (p.x, p.y + 1) before
            // scaling.
            auto place = [&](const b2Vec2& v) { return b2Vec2((v.x * c - v.y * s + p.x) * k, (v.x * s + v.y * c + p.y) * k); };
            for (int32 i = 0; i < shape->m_count; ++i) {
                const b2Vec2 a = place(shape->m_vertices[i]), b = place(shape->m_vertices[(i + 1) % shape->m_count]);
                GR_DrawLine(a.x, a.y, b.x, b.y);
            }
        }
    }
    for (b2JointEdge* e = body->GetJointList(); e; e = e->next) {
        b2Joint* j = e->joint;
        const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
        switch (j->GetType()) {
        case e_revoluteJoint:
            // The two diagonals make a cross 4 pixels wide, the offsets being added after scaling
            // so that it keeps its size.
            GR_DrawLine(a.x * k - 2, a.y * k - 2, a.x * k + 2, a.y * k + 2);
            GR_DrawLine(a.x * k - 2, a.y * k + 2, a.x * k + 2, a.y * k - 2);
            break;
        case e_prismaticJoint:
            GR_DrawLine(a.x * k, a.y * k, p.x * k, p.y * k);
            break;
        case e_distanceJoint: {
            // A rope is a distance joint to Box2D, and draws nothing.
            const CPhysicsJoint* record = PhysicsJoint_FindByLibraryJoint(j);
            // Box2D's type cannot tell a rope from a rod, so the kind comes from our own record. A
            // joint without a record is drawn as a plain distance joint.
            if (!record || record->m_kind != ePhysicsJoint_Rope) GR_DrawLine(a.x * k, a.y * k, b.x * k, b.y * k);
            break;
        }
        case e_pulleyJoint: {
            auto* pulley = static_cast<b2PulleyJoint*>(j);
            // The body may be either end of the pulley, and its anchor must be paired with the
            // ground anchor of the same side.
            const bool isA = j->GetBodyA() == body;
            const b2Vec2 anchor = isA ? a : b;
            const b2Vec2 ground = isA ? pulley->GetGroundAnchorA() : pulley->GetGroundAnchorB();
            GR_DrawLine(anchor.x * k, anchor.y * k, ground.x * k, ground.y * k);
            const b2Vec2 ga = pulley->GetGroundAnchorA(), gb = pulley->GetGroundAnchorB();
            GR_DrawLine(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
            break;
        }
        // The remaining kinds, such as weld, wheel, friction and gear, have no drawing.
        default:
            break;
        }
    }
}

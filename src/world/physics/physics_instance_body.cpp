// The body an object type's physics settings give each of its instances.
#include <cmath>
#include <memory>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_fixture.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"

namespace {

// A definition that is deleted however the build ends.
struct STemporaryFixture {
    // Made together with its holder, so the early returns in CreatePhysicsBody leave no definition
    // behind in the table.
    CPhysicsFixture* fixture = PhysicsFixture_Create();
    ~STemporaryFixture() { PhysicsFixture_Delete(fixture->m_id); }
};

}  // namespace

void CInstance::CreatePhysicsBody(CRoom* room) {
    CObject* type = m_pObject;
    if (!type || !type->m_usesPhysics || !Sprite_Exists(i_spriteindex) || !room || !room->m_pPhysicsWorld) return;
    CPhysicsWorld* world = room->m_pPhysicsWorld;
    const std::vector<float>& points = type->m_physicsPoints;
    // The list holds x and y in turn, so 8 floats are 4 points.
    const int count = static_cast<int>(points.size() / 2);
    if (count <= 0) {
        MAIN_CONSOLE("Physics data with no vertices found, ignoring\n");
        return;
    }
    const char* name = type->m_pName ? type->m_pName : "<undefined>";
    STemporaryFixture temporary;
    CPhysicsFixture* f = temporary.fixture;
    const float k = world->m_scale, sx = i_imagescalex, sy = i_imagescaley;
    float ox = 0, oy = 0;
    switch (type->m_physicsShape) {
    case 0:
        // A circle is stored as its centre in the first point and its radius in the x of the
        // second, so points[2] needs two points to exist.
        if (count < 2) {
            Error_Raise("Corrupt shape data for %s\n", name);
            return;
        }
        // Negated so that a NaN scale is refused too.
        if (!(std::fabs(sx - sy) < 0.0001f)) {
            Error_Raise("Image scale for physics object using circle collision should not vary across axes: %s\n", name);
            return;
        }
        f->SetCircleShape(points[2] * k * sx);
        if (!f->HasShape()) return;  // a radius that is not a number, refused with its reason
        // The offset stays in room units, unlike the radius. A centre of 16,16 and radius 8 at
        // image scale 2 and k 0.1 give radius 1.6 and offset -32,-32.
        ox = -points[0] * sx;
        oy = -points[1] * sx;
        break;
    case 1:
    case 2: {
        f->SetPolygonShape();
        // A mirrored instance takes the points backwards so the winding stays clockwise.
        const bool mirrored = sx * sy < 0;
        for (int n = 0; n < count; ++n) {
            // With four points a mirrored instance reads 3, 2, 1, 0. Flipping both axes is a half
            // turn, which keeps the winding, hence the test on the product of the scales.
            const int p = mirrored ? count - 1 - n : n;
            f->AddPoint(k * points[2 * p] * sx, k * points[2 * p + 1] * sy);
        }
        break;
    }
    default:
        break;
    }
    f->m_linearDamping = type->m_physicsLinearDamping;
    f->m_angularDamping = type->m_physicsAngularDamping;
    f->m_def.isSensor = type->m_physicsSensor;
    // Box2D's group index has 16 bits. Fixtures sharing a positive group always collide, and those
    // sharing a negative one never do.
    f->m_def.filter.groupIndex = static_cast<std::int16_t>(type->m_physicsGroup);
    f->m_def.density = type->m_physicsDensity;
    f->m_def.restitution = type->m_physicsRestitution;
    f->m_def.friction = type->m_physicsFriction;
    f->m_awake = type->m_physicsAwake;
    if (type->m_physicsKinematic) f->m_kinematic = true;
    // The definition is deleted when this function returns, so nothing may hold on to f
    // afterwards.
    world->BindFixture(f, this, ox, oy, true);
}

void CInstance::RecreatePhysicsBody(CRoom* room) {
    if (CPhysicsObject* record = m_pPhysicsObject) {
        // Cleared before the delete, so the instance never points at a freed record.
        m_pPhysicsObject = nullptr;
        delete record;
    }
    // A type that no longer uses physics leaves the instance without a body.
    if (m_pObject && m_pObject->m_usesPhysics) CreatePhysicsBody(room);
}

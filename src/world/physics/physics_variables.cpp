/*
 * Getters and setters that carry physics properties between RValues and an instance's Box2D body.
 * Lengths are multiplied by the world's m_scale on the way in and divided by it on the way out,
 * and angles are read back in degrees. Getters run through shared readers that give undefined and
 * still succeed when the body is missing, while setters pass a guard first that raises an error
 * and returns false. A true result from a setter does not prove the value changed, since a
 * rejected damping, mass or locked world also returns true.
 */
#include "zarnith/physics/physics_variables.h"

#include <cmath>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_checks.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"

namespace {

// Box2D works in radians, so an angle of 3.1415927 reads back as 180.
constexpr float kDegrees = 180.0f / 3.1415927f;

// Null covers a missing instance, a missing physics object and a physics object without a body, so
// callers need just one test.
b2Body* BodyOf(CInstance* self) {
    return self && self->m_pPhysicsObject ? self->m_pPhysicsObject->m_pBody : nullptr;
}
CPhysicsWorld* World() { return Run_Room ? Run_Room->m_pPhysicsWorld : nullptr; }

// A read of the body alone: undefined without one.
template <typename F>
bool ReadBody(CInstance* self, RValue* out, F&& read) {
    b2Body* body = BodyOf(self);
    if (!body) {
        *out = RValue_Undefined();
        return true;
    }
    // The callback runs after the null test, so the lambdas below can use the body unchecked.
    SetNumber(*out, read(body));
    return true;
}
// A read that also needs the room's world.
template <typename F>
bool ReadInWorld(CInstance* self, RValue* out, F&& read) {
    b2Body* body = BodyOf(self);
    CPhysicsWorld* world = World();
    // A scale of 0 counts as no world, because the callbacks divide by it.
    if (!body || !world || world->m_scale == 0) {
        *out = RValue_Undefined();
        return true;
    }
    SetNumber(*out, read(body, world));
    return true;
}

// The fallback text keeps a null pointer from reaching the %s in the error message.
const char* TypeName(CInstance* self) {
    return self->m_pObject && self->m_pObject->m_pName ? self->m_pObject->m_pName : "<undefined>";
}
// Setters call this before touching m_pPhysicsObject. Once it returns true, both that pointer and
// its body are known to be non-null.
bool BodyGuard(CInstance* self) {
    if (BodyOf(self)) return true;
    Error_Raise("Can not set the physics property for object \"%s\", as physics have not been enabled for this object.",
                TypeName(self));
    return false;
}
// The world guard: null with no room (nothing to do, *ok true), raised without a world or a body.
CPhysicsWorld* WorldGuard(CInstance* self, bool* ok) {
    *ok = true;
    if (!Run_Room) return nullptr;
    // The error needs both the room's flag and its world pointer to be unset; either one alone
    // lets the setter go on.
    if (!Run_Room->m_physicsWorld && !Run_Room->m_pPhysicsWorld) {
        Error_Raise("Can not set any physics properties as physics has not been in this room.");
        *ok = false;
        return nullptr;
    }
    // Must come before the return below, which may go through m_pPhysicsObject.
    if (!BodyGuard(self)) {
        *ok = false;
        return nullptr;
    }
    // The room's own world wins. When the room has just the flag set, the world the instance's
    // physics object belongs to supplies the scale.
    return Run_Room->m_pPhysicsWorld ? Run_Room->m_pPhysicsWorld : self->m_pPhysicsObject->m_pWorld;
}

// Box2D stores floats, so the script's real number is narrowed here, before any scaling or range
// check.
float Value(RValue* value) { return static_cast<float>(RValue_ToReal(value)); }
// Frames per second used to turn per-second velocities into per-frame speeds and back. Without a
// running room, a speed of 0 goes into Physics_FrameRate.
float GameSpeed() { return static_cast<float>(Physics_FrameRate(Run_Room ? Run_Room->m_speed : 0)); }

bool SetPositionAxis(CInstance* self, RValue* value, bool x) {
    bool ok = false;
    CPhysicsWorld* world = WorldGuard(self, &ok);
    // A null world ends the call either way; ok tells the harmless case of no room (true) from a
    // raised error (false).
    if (!world) return ok;
    const b2Vec2 p = BodyOf(self)->GetPosition();
    const float v = Value(value) * world->m_scale;
    // Position is set as a pair, so the other axis is passed back as just read, already in Box2D
    // units and not scaled again. With a scale of 0.1, setting x to 50 on a body at (2, 3) moves
    // it to (5, 3).
    self->m_pPhysicsObject->SetPosition(x ? v : p.x, x ? p.y : v);
    return true;
}
bool SetVelocityAxis(CInstance* self, RValue* value, bool x, bool perFrame) {
    bool ok = false;
    CPhysicsWorld* world = WorldGuard(self, &ok);
    if (!world) return ok;
    const b2Vec2 v = BodyOf(self)->GetLinearVelocity();
    // With perFrame, the value is distance per frame and is multiplied up to distance per second.
    // At a scale of 0.1 and 60 frames per second, a speed of 2 becomes a velocity of 2 * 0.1 * 60
    // = 12.
    const float n = Value(value) * world->m_scale * (perFrame ? GameSpeed() : 1.0f);
    self->m_pPhysicsObject->SetLinearVelocity(x ? n : v.x, x ? v.y : n);
    return true;
}

// Contact queries of the collision event being run for this instance.
const SPhysicsContact* Contact(CInstance* self) {
    CPhysicsWorld* world = World();
    return world ? world->GetCurrentContact(self) : nullptr;
}
// Shared by the four indexed contact properties: point picks the contact point over the normal,
// and x picks the component returned.
bool ReadContact(CInstance* self, std::int32_t index, RValue* out, const char* name, bool point, bool x) {
    // Reading the property without an index means the first entry. This comes before the negative
    // test so that the marker is not judged as an index.
    if (index == ARRAY_INDEX_NONE) index = 0;
    if (index < 0) {
        Error_Raise("Invalid index passed to %s %d", name, index);
        return false;
    }
    if (!BodyOf(self) || !World()) {
        *out = RValue_Undefined();
        return true;
    }
    const SPhysicsContact* contact = Contact(self);
    float px = 0, py = 0;
    // Just the point query takes the scale, as a normal is a direction and has no length to
    // convert.
    const bool found = contact && (point ? contact->GetPoint(self, index, World()->m_scale, &px, &py)
                                         : contact->GetNormal(self, index, &px, &py));
    // With no current contact, or no entry at this index, out is left as the caller passed it and
    // the read still succeeds.
    if (found) SetNumber(*out, x ? px : py);
    return true;
}

}  // namespace

bool PhysicsGet_phy_rotation(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngle() * kDegrees; });
}
bool PhysicsSet_phy_rotation(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    // The value is handed over without conversion here, unlike the getter, which converts the
    // body's radians itself.
    self->m_pPhysicsObject->SetRotation(Value(value));
    return true;
}

bool PhysicsGet_phy_position_x(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetPosition().x / w->m_scale; });
}
bool PhysicsGet_phy_position_y(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetPosition().y / w->m_scale; });
}
bool PhysicsSet_phy_position_x(CInstance* self, std::int32_t, RValue* value) { return SetPositionAxis(self, value, true); }
bool PhysicsSet_phy_position_y(CInstance* self, std::int32_t, RValue* value) { return SetPositionAxis(self, value, false); }

bool PhysicsGet_phy_angular_velocity(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngularVelocity() * kDegrees; });
}
bool PhysicsSet_phy_angular_velocity(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    // As with rotation, the number goes to the physics object unconverted, while the getter turns
    // radians per second into degrees per second.
    self->m_pPhysicsObject->SetAngularVelocity(Value(value));
    return true;
}

bool PhysicsGet_phy_linear_velocity_x(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetLinearVelocity().x / w->m_scale; });
}
bool PhysicsGet_phy_linear_velocity_y(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetLinearVelocity().y / w->m_scale; });
}
bool PhysicsSet_phy_linear_velocity_x(CInstance* self, std::int32_t, RValue* value) {
    return SetVelocityAxis(self, value, true, false);
}
bool PhysicsSet_phy_linear_velocity_y(CInstance* self, std::int32_t, RValue* value) {
    return SetVelocityAxis(self, value, false, false);
}

bool PhysicsGet_phy_speed_x(CInstance* self, std::int32_t, RValue* out) {
    // Inverse of the per-frame setter: a velocity of 12 at scale 0.1 and 60 frames per second
    // gives 12 / 0.1 / 60 = 2.
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetLinearVelocity().x / w->m_scale / GameSpeed(); });
}
bool PhysicsGet_phy_speed_y(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetLinearVelocity().y / w->m_scale / GameSpeed(); });
}
bool PhysicsSet_phy_speed_x(CInstance* self, std::int32_t, RValue* value) { return SetVelocityAxis(self, value, true, true); }
bool PhysicsSet_phy_speed_y(CInstance* self, std::int32_t, RValue* value) { return SetVelocityAxis(self, value, false, true); }

bool PhysicsGet_phy_angular_damping(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetAngularDamping(); });
}
bool PhysicsSet_phy_angular_damping(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    const float v = Value(value);
    // NaN, infinity and negative numbers fail the check. The body then keeps its old damping and
    // the call still returns true.
    if (Physics_Check(std::isfinite(v) && v >= 0, L"The damping must be a number not below 0:")) BodyOf(self)->SetAngularDamping(v);
    return true;
}
bool PhysicsGet_phy_linear_damping(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetLinearDamping(); });
}
bool PhysicsSet_phy_linear_damping(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    const float v = Value(value);
    if (Physics_Check(std::isfinite(v) && v >= 0, L"The damping must be a number not below 0:")) BodyOf(self)->SetLinearDamping(v);
    return true;
}

bool PhysicsGet_phy_bullet(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->IsBullet() ? 1.0 : 0.0; });
}
bool PhysicsSet_phy_bullet(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    // Booleans are stored as numbers, and the cut is strictly above 0.5: 0.5 itself turns the
    // property off, 1 turns it on.
    BodyOf(self)->SetBullet(RValue_ToReal(value) > 0.5);
    return true;
}
bool PhysicsGet_phy_fixed_rotation(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->IsFixedRotation() ? 1.0 : 0.0; });
}
bool PhysicsSet_phy_fixed_rotation(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    b2Body* body = BodyOf(self);
    const bool fixed = RValue_ToReal(value) > 0.5;
    // Box2D sums a dynamic body's mass again when its rotation is freed or fixed.
    if (body->GetType() == b2_dynamicBody && !Physics_CheckMass(Physics_MassParts(body), fixed)) return true;
    // Reached for a dynamic body just when the mass check passes, so a refusal leaves the old
    // setting in place. Other body types skip the check.
    body->SetFixedRotation(fixed);
    return true;
}
bool PhysicsGet_phy_active(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->IsEnabled() ? 1.0 : 0.0; });
}
bool PhysicsSet_phy_active(CInstance* self, std::int32_t, RValue* value) {
    if (!BodyGuard(self)) return false;
    b2Body* body = BodyOf(self);
    // Box2D does not allow a body to be enabled or disabled while its world is locked during a
    // step, so the change is dropped in that case.
    if (Physics_CheckUnlocked(body->GetWorld())) body->SetEnabled(RValue_ToReal(value) > 0.5);
    return true;
}

bool PhysicsGet_phy_mass(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetMass(); });
}
// Box2D's inertia is already about the body origin.
bool PhysicsGet_phy_inertia(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetInertia(); });
}
bool PhysicsGet_phy_com_x(CInstance* self, std::int32_t, RValue* out) {
    // The centre of mass in room units, which differs from phy_position_x when the fixtures are
    // not balanced around the body origin.
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetWorldCenter().x / w->m_scale; });
}
bool PhysicsGet_phy_com_y(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) { return b->GetWorldCenter().y / w->m_scale; });
}
bool PhysicsGet_phy_speed(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [](b2Body* b, CPhysicsWorld* w) {
        const float vx = b->GetLinearVelocity().x / w->m_scale / GameSpeed();
        const float vy = b->GetLinearVelocity().y / w->m_scale / GameSpeed();
        // Length of the per-frame velocity. A velocity of (18, 24) at scale 0.1 and 60 frames per
        // second gives components 3 and 4, and so a speed of 5.
        return std::sqrt(vx * vx + vy * vy);
    });
}
bool PhysicsGet_phy_dynamic(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetType() == b2_dynamicBody ? 1.0 : 0.0; });
}
bool PhysicsGet_phy_kinematic(CInstance* self, std::int32_t, RValue* out) {
    return ReadBody(self, out, [](b2Body* b) { return b->GetType() == b2_kinematicBody ? 1.0 : 0.0; });
}
bool PhysicsGet_phy_sleeping(CInstance* self, std::int32_t, RValue* out) {
    // Inverted on purpose: Box2D reports awake, the property reports asleep.
    return ReadBody(self, out, [](b2Body* b) { return b->IsAwake() ? 0.0 : 1.0; });
}
bool PhysicsGet_phy_position_xprevious(CInstance* self, std::int32_t, RValue* out) {
    // The previous position comes from the physics object, not the body. ReadInWorld has already
    // proved that object non-null, and the stored value is divided by the scale like a current
    // position.
    return ReadInWorld(self, out, [self](b2Body*, CPhysicsWorld* w) { return self->m_pPhysicsObject->m_previousX / w->m_scale; });
}
bool PhysicsGet_phy_position_yprevious(CInstance* self, std::int32_t, RValue* out) {
    return ReadInWorld(self, out, [self](b2Body*, CPhysicsWorld* w) { return self->m_pPhysicsObject->m_previousY / w->m_scale; });
}

bool PhysicsGet_phy_collision_points(CInstance* self, std::int32_t, RValue* out) {
    if (!BodyOf(self) || !World()) {
        *out = RValue_Undefined();
        return true;
    }
    const SPhysicsContact* contact = Contact(self);
    // Without a current contact nothing is written to out, the same rule ReadContact follows.
    if (contact) SetNumber(*out, contact->GetPointCount(self));
    return true;
}
bool PhysicsGet_phy_collision_x(CInstance* self, std::int32_t index, RValue* out) {
    return ReadContact(self, index, out, "phy_collision_x", true, true);
}
bool PhysicsGet_phy_collision_y(CInstance* self, std::int32_t index, RValue* out) {
    return ReadContact(self, index, out, "phy_collision_y", true, false);
}
bool PhysicsGet_phy_col_normal_x(CInstance* self, std::int32_t index, RValue* out) {
    return ReadContact(self, index, out, "phy_col_normal_x", false, true);
}
bool PhysicsGet_phy_col_normal_y(CInstance* self, std::int32_t index, RValue* out) {
    return ReadContact(self, index, out, "phy_col_normal_y", false, false);
}

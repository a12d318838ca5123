// Fixture definitions, binding them to instances, and the bodies' forces, fixtures and overlap
// test.
#include <cmath>

#include "physics_routines.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/physics/physics_fixture.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"

namespace {

// Used only to turn degrees into radians in the overlap test.
constexpr float kPi = 3.14159265358979323846f;
// The first three texts are raised through a "%s" format, so a per cent sign in them would be
// printed and not read as a conversion.
const char kNoFixture[] = "The physics fixture does not exist";
const char kNoBody[] = "The instance does not have an associated physics representation";
const char kNoBindWorld[] = "Cannot bind a fixture if no physics world exists for the current room";

// Looks up the definition whose id is argument 0. Error_Raise can return when errors are muted, so
// null comes back after the error and the callers here test for it before touching the definition.
CPhysicsFixture* Fixture(std::int32_t argc, RValue* args) {
    CPhysicsFixture* f = PhysicsFixture_Find(ArgInt(argc, args, 0));
    if (!f) Error_Raise("%s", kNoFixture);
    return f;
}

// Gives the instance's physics record. A null self and an instance without a record end in the
// same error and a null return.
CPhysicsObject* Body(CInstance* self) {
    CPhysicsObject* record = self ? self->m_pPhysicsObject : nullptr;
    if (!record) Error_Raise("%s", kNoBody);
    return record;
}

// Instances flagged as not live can still turn up in an iteration, so the loops below skip them
// with this test.
bool Live(const CInstance* i) { return !(i->m_Instflags & kInstanceFlags_NotLive); }

// Shared by both bind builtins. The definition is checked before the world, so one bad call raises
// one error. Argument 1 may select several instances, and the definition is bound to each live one
// in turn.
void Bind(RValue& result, CInstance* self, std::int32_t argc, RValue* args, float ox, float oy) {
    SetNumber(result, -1);
    CPhysicsFixture* f = Fixture(argc, args);
    if (!f) return;
    CPhysicsWorld* world = PhysicsRoutine_World(kNoBindWorld);
    if (!world) return;
    SInstanceIterator it;
    for (it.Init(ArgInt(argc, args, 1), self, self, false); CInstance* i = it.Current(); it.Next()) {
        if (!Live(i)) continue;
        // Each pass overwrites the result: after binding to three live instances the script gets
        // only the third id. With no live instance the -1 from the top remains.
        SetNumber(result, world->BindFixture(f, i, ox, oy, false));
    }
}

// The record and the world of the force builtins, after their two checks.
CPhysicsObject* BodyInWorld(CInstance* self, CPhysicsWorld** world) {
    CPhysicsObject* record = Body(self);
    if (!record) return nullptr;
    *world = PhysicsRoutine_World(kPhysicsNoWorld);
    // On success both pointers are non-null, so callers need to test only the returned record.
    return *world ? record : nullptr;
}

// The force and impulse builtins: a point in pixels and a vector passed unscaled.
void AtPoint(CInstance* self, std::int32_t argc, RValue* args, void (CPhysicsObject::*apply)(float, float, float, float)) {
    CPhysicsWorld* world = nullptr;
    if (CPhysicsObject* b = BodyInWorld(self, &world)) {
        // With a scale of 0.1, the point (100, 50) reaches the body as (10, 5), while a force of
        // 20 stays 20.
        const float k = world->m_scale;
        (b->*apply)(ArgFloat(argc, args, 0) * k, ArgFloat(argc, args, 1) * k, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3));
    }
}

}  // namespace

// The id returned here is what Fixture() later looks up.
ZARNITH_ROUTINE(F_FixtureCreate) { SetNumber(result, PhysicsFixture_Create()->m_id); }

ZARNITH_ROUTINE(F_FixtureDelete) { PhysicsFixture_Delete(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_FixtureSetKinematic) {
    // This only switches the flag on; no builtin here clears it again, so a dynamic variant needs
    // its own definition.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_kinematic = true;
}
ZARNITH_ROUTINE(F_FixtureSetAwake) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_awake = ArgBool(argc, args, 1);
}
ZARNITH_ROUTINE(F_FixtureSetDensity) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_def.density = ArgFloat(argc, args, 1);
}
ZARNITH_ROUTINE(F_FixtureSetRestitution) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_def.restitution = ArgFloat(argc, args, 1);
}
ZARNITH_ROUTINE(F_FixtureSetFriction) {
    if (CPhysicsFixture* f = Fixture(argc, args)) {
        const float friction = ArgFloat(argc, args, 1);
        // Negative friction is raised to zero: -0.5 is stored as 0, 0.3 unchanged.
        f->m_def.friction = friction < 0 ? 0 : friction;
    }
}
ZARNITH_ROUTINE(F_FixtureSetCollisionGroup) {
    // The group is narrowed to 16 bits, so values outside -32768 to 32767 do not survive: 65537
    // becomes 1.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_def.filter.groupIndex = static_cast<std::int16_t>(ArgInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_FixtureSetSensor) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_def.isSensor = ArgBool(argc, args, 1);
}
ZARNITH_ROUTINE(F_FixtureSetLinearDamping) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_linearDamping = ArgFloat(argc, args, 1);
}
ZARNITH_ROUTINE(F_FixtureSetAngularDamping) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->m_angularDamping = ArgFloat(argc, args, 1);
}

// Lengths are converted with the scale of the current room's world, so the world must exist before
// a shape with dimensions is set. A radius of 16 at scale 0.1 is stored as 1.6.
ZARNITH_ROUTINE(F_FixtureSetCircleShape) {
    CPhysicsFixture* f = Fixture(argc, args);
    CPhysicsWorld* world = f ? PhysicsRoutine_World(kPhysicsNoWorld) : nullptr;
    if (world) f->SetCircleShape(ArgFloat(argc, args, 1) * world->m_scale);
}
ZARNITH_ROUTINE(F_FixtureSetBoxShape) {
    CPhysicsFixture* f = Fixture(argc, args);
    CPhysicsWorld* world = f ? PhysicsRoutine_World(kPhysicsNoWorld) : nullptr;
    if (world) f->SetBoxShape(ArgFloat(argc, args, 1) * world->m_scale, ArgFloat(argc, args, 2) * world->m_scale);
}
ZARNITH_ROUTINE(F_FixtureSetEdgeShape) {
    CPhysicsFixture* f = Fixture(argc, args);
    CPhysicsWorld* world = f ? PhysicsRoutine_World(kPhysicsNoWorld) : nullptr;
    if (!world) return;
    const float k = world->m_scale;
    f->SetEdgeShape(ArgFloat(argc, args, 1) * k, ArgFloat(argc, args, 2) * k, ArgFloat(argc, args, 3) * k,
                    ArgFloat(argc, args, 4) * k);
}
// Takes no lengths and so needs no world; the points follow through F_FixtureAddPoint, which does
// the scaling.
ZARNITH_ROUTINE(F_FixtureSetPolygonShape) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetPolygonShape();
}
ZARNITH_ROUTINE(F_FixtureSetChainShape) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetChainShape(ArgBool(argc, args, 1));
}
ZARNITH_ROUTINE(F_FixtureAddPoint) {
    CPhysicsFixture* f = Fixture(argc, args);
    CPhysicsWorld* world = f ? PhysicsRoutine_World(kPhysicsNoWorld) : nullptr;
    if (!world) return;
    // Each point is scaled when it is added, so a later change of the world's scale leaves earlier
    // points as they were. A false return from AddPoint becomes a script error.
    if (!f->AddPoint(ArgFloat(argc, args, 1) * world->m_scale, ArgFloat(argc, args, 2) * world->m_scale))
        Error_Raise("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

ZARNITH_ROUTINE(F_FixtureBind) { Bind(result, self, argc, args, 0, 0); }
// The offsets are handed to BindFixture unscaled, unlike the shape dimensions above.
ZARNITH_ROUTINE(F_FixtureBindExt) { Bind(result, self, argc, args, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3)); }

ZARNITH_ROUTINE(F_ApplyForce) { AtPoint(self, argc, args, &CPhysicsObject::ApplyForce); }
ZARNITH_ROUTINE(F_ApplyImpulse) { AtPoint(self, argc, args, &CPhysicsObject::ApplyImpulse); }
ZARNITH_ROUTINE(F_ApplyLocalForce) { AtPoint(self, argc, args, &CPhysicsObject::ApplyLocalForce); }
ZARNITH_ROUTINE(F_ApplyLocalImpulse) { AtPoint(self, argc, args, &CPhysicsObject::ApplyLocalImpulse); }
ZARNITH_ROUTINE(F_ApplyTorque) {
    if (CPhysicsObject* b = Body(self)) b->ApplyTorque(ArgFloat(argc, args, 0));
}
ZARNITH_ROUTINE(F_ApplyAngularImpulse) {
    CPhysicsWorld* world = nullptr;
    // The world is required but its scale is not applied; the impulse goes through as given.
    if (CPhysicsObject* b = BodyInWorld(self, &world)) b->ApplyAngularImpulse(ArgFloat(argc, args, 0));
}
ZARNITH_ROUTINE(F_MassProperties) {
    CPhysicsWorld* world = nullptr;
    if (CPhysicsObject* b = BodyInWorld(self, &world)) {
        const float k = world->m_scale;
        // Only the centre of mass is a position and gets scaled; mass and inertia are passed as
        // given.
        b->SetMassData(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1) * k, ArgFloat(argc, args, 2) * k, ArgFloat(argc, args, 3));
    }
}

// The id goes to the instance's own record, not to the definition lookup in Fixture(). The result
// is set to -1 first, so a missing record still leaves a number.
ZARNITH_ROUTINE(F_GetDensity) {
    SetNumber(result, -1);
    if (CPhysicsObject* b = Body(self)) SetNumber(result, b->GetDensity(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GetFriction) {
    SetNumber(result, -1);
    if (CPhysicsObject* b = Body(self)) SetNumber(result, b->GetFriction(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GetRestitution) {
    SetNumber(result, -1);
    if (CPhysicsObject* b = Body(self)) SetNumber(result, b->GetRestitution(ArgInt(argc, args, 0)));
}
// The result is 0 whether or not a record was found; only the raised error tells the two apart.
ZARNITH_ROUTINE(F_SetDensity) {
    SetNumber(result, 0);
    if (CPhysicsObject* b = Body(self)) b->SetDensity(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
}
ZARNITH_ROUTINE(F_SetFriction) {
    SetNumber(result, 0);
    if (CPhysicsObject* b = Body(self)) b->SetFriction(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
}
ZARNITH_ROUTINE(F_SetRestitution) {
    SetNumber(result, 0);
    if (CPhysicsObject* b = Body(self)) b->SetRestitution(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
}

// Removes the fixture id from each live target that has a record. The result is that of the last
// one tried, 1 or 0, and -1 if there was none.
ZARNITH_ROUTINE(F_RemoveFixture) {
    SetNumber(result, -1);
    if (!PhysicsRoutine_World(kNoBindWorld)) return;
    const std::int32_t id = ArgInt(argc, args, 1);
    SInstanceIterator it;
    for (it.Init(ArgInt(argc, args, 0), self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!Live(i) || !i->m_pPhysicsObject) continue;
        SetNumber(result, i->m_pPhysicsObject->RemoveFixture(id) ? 1 : 0);
    }
}

ZARNITH_ROUTINE(F_TestOverlap) {
    SetNumber(result, 0);
    // This check also proves self non-null, which the read of i_id below relies on.
    if (!Body(self)) return;
    std::int32_t target = ArgInt(argc, args, 3);
    // A target of -1 means the calling instance, so it is replaced by that instance's id before
    // the iteration.
    if (target == -1) target = self->i_id;
    CPhysicsWorld* world = PhysicsRoutine_World(kPhysicsNoWorld);
    if (!world) return;
    const float k = world->m_scale;
    const float x = ArgFloat(argc, args, 0) * k, y = ArgFloat(argc, args, 1) * k;
    // Degrees become radians: 90 * kPi / 180 is about 1.5708.
    const float angle = ArgFloat(argc, args, 2) * kPi / 180.0f;
    SInstanceIterator it;
    for (it.Init(target, self, other, false); CInstance* i = it.Current(); it.Next()) {
        if (!Live(i)) continue;
        if (world->TestOverlap(self, i, x, y, angle)) {
            SetNumber(result, 1);
            // One hit settles the answer, so the remaining instances are not tested.
            return;
        }
    }
}

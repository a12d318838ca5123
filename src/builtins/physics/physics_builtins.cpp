/*
 * Registers the physics builtins in one table and implements those that create, tune and pause the
 * current room's physics world. The world hangs on Run_Room, so each call acts on whichever room
 * is current at that moment. A script creates the world first; the other world builtins raise an
 * error until one exists. Fixture, body, joint and particle routines are defined elsewhere and
 * meet this code in the table. The fixture and body routines also fetch the world through
 * PhysicsRoutine_World.
 */
#include "zarnith/builtins/physics/physics_builtins.h"

#include "physics_routines.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/builtins/physics/physics_particle_builtins.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

// Shared with the fixture and body builtins. A const at namespace scope is private to its source
// file unless an earlier declaration says extern, so an included header has to declare it that way
// for the name to link.
const char kPhysicsNoWorld[] = "The current room does not have a physics world representation";

// Returns the current room's world or raises the caller's text. The text is a parameter because
// callers word the problem differently: binding and removing fixtures speak of binding, the rest
// pass kPhysicsNoWorld. Callers must still test for null, since a muted error returns here.
CPhysicsWorld* PhysicsRoutine_World(const char* missing) {
    // The room is tested before its world is read, as there may be no current room. Both cases
    // give the same message, unlike RoomWorld below, which tells them apart.
    if (!Run_Room || !Run_Room->m_pPhysicsWorld) {
        Error_Raise("%s", missing);
        return nullptr;
    }
    return Run_Room->m_pPhysicsWorld;
}

namespace {

// Raised by F_WorldCreate and RoomWorld when there is no current room at all, the one condition
// under which even creating a world fails.
const char kNoRoom[] = "No room is available to create a physics world for";
// Same wording as kPhysicsNoWorld above. A change to one should be made to the other, or scripts
// will see two messages for one condition.
const char kNoWorld[] = "The current room does not have a physics world representation";

// The current room's world, or null after raising one of the two texts the world builtins
// share (a raised error returns here when errors are muted).
CPhysicsWorld* RoomWorld() {
    // This case must leave at once, because the next test reads a field of the room.
    if (!Run_Room) {
        Error_Raise("%s", kNoRoom);
        return nullptr;
    }
    // No return is needed after this error: the field is null here, so the last line hands back
    // null anyway.
    if (!Run_Room->m_pPhysicsWorld) Error_Raise("%s", kNoWorld);
    return Run_Room->m_pPhysicsWorld;
}

// Creates the room's world, or retunes the one it already has. RoomWorld is not used, because a
// missing world is the normal case here and not an error. Like the other handlers in this
// namespace, it is reachable from outside only through its row in kBuiltins.
ZARNITH_ROUTINE(F_WorldCreate) {
    if (!Run_Room) {
        Error_Raise("%s", kNoRoom);
        return;
    }
    // The scale is the factor that the fixture and body builtins multiply pixel lengths by. At
    // 0.1, a box half width of 32 pixels becomes 3.2 world units.
    const float scale = ArgFloat(argc, args, 0);
    // The step rate starts from the room's speed. It is worked out before the branch, so a new
    // world and an existing one get the same value.
    const std::int32_t rate = Physics_FrameRate(Run_Room->m_speed);
    // An existing world is kept, together with its gravity, iterations and paused state; only
    // scale and rate change. Lengths already converted are not redone: a radius of 20 set at scale
    // 0.1 stays 2, while the same call after a change to 0.05 stores 1.
    if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
        world->m_scale = scale;
        // This overwrites a rate set earlier with physics_world_update_speed, so a script that
        // wants its own rate must set it after the create call.
        world->m_updateSpeed = rate;
        return;
    }
    // Reached only while the room's field is null, so no earlier world is lost by the assignment.
    // The room's field is the only place this code stores the pointer.
    Run_Room->m_pPhysicsWorld = new CPhysicsWorld(scale, rate);
}

// The two components go to the world as given, without the scale that pixel lengths receive, so a
// script states gravity in the world's own units. Changing the scale later does not alter it.
ZARNITH_ROUTINE(F_WorldGravity) {
    if (CPhysicsWorld* world = RoomWorld()) world->SetGravity(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

// Replaces the rate derived from the room's speed. The number is stored as given, with no range
// check here, and lasts until this builtin or physics_world_create is called again.
ZARNITH_ROUTINE(F_WorldUpdateSpeed) {
    if (CPhysicsWorld* world = RoomWorld()) world->m_updateSpeed = ArgInt(argc, args, 0);
}

// Also stored without a range check. Calling physics_world_create again leaves this value alone,
// unlike the step rate.
ZARNITH_ROUTINE(F_WorldUpdateIterations) {
    if (CPhysicsWorld* world = RoomWorld()) world->m_iterations = ArgInt(argc, args, 0);
}

// One builtin both pauses and resumes: a true argument sets the flag and a false one clears it.
// The world and its contents stay in place either way.
ZARNITH_ROUTINE(F_PauseEnable) {
    if (!Run_Room || !Run_Room->m_pPhysicsWorld) {
        // This text names the builtin, which is why RoomWorld is not used; it covers a missing
        // room and a missing world alike. It is passed as the format itself, so it must stay free
        // of per cent signs.
        Error_Raise("physics_pause_enable() The current room does not have a physics world representation");
        return;
    }
    // The flag belongs to this room's world, so pausing here does not touch a world held by
    // another room.
    Run_Room->m_pPhysicsWorld->m_paused = ArgBool(argc, args, 0);
}


// The group in registration order with the argument counts the registry is given.
const SFunctionRow kBuiltins[] = {
    {"physics_world_create", F_WorldCreate, 1, "scale"},
    {"physics_world_gravity", F_WorldGravity, 2, "x, y"},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1, "steps per second"},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1, "iterations"},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1, "flags"},
    {"physics_pause_enable", F_PauseEnable, 1, "pause"},
    {"physics_fixture_create", F_FixtureCreate, 0, "→ fixture id"},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1, "fixture"},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2, "fixture, awake"},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2, "fixture, density"},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2, "fixture, restitution"},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2, "fixture, friction"},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2, "fixture, group"},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2, "fixture, sensor"},
    {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2, "fixture, damping"},
    {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2, "fixture, damping"},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2, "fixture, radius"},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3, "fixture, half width, half height"},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5, "fixture, x1, y1, x2, y2"},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1, "fixture"},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2, "fixture, loop"},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3, "fixture, x, y"},
    {"physics_fixture_bind", F_FixtureBind, 2, "fixture, target → fixture id"},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4, "fixture, target, x offset, y offset → fixture id"},
    {"physics_fixture_delete", F_FixtureDelete, 1, "fixture"},
    {"physics_apply_force", F_ApplyForce, 4, "x, y, force x, force y"},
    {"physics_apply_impulse", F_ApplyImpulse, 4, "x, y, impulse x, impulse y"},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1, "impulse"},
    {"physics_apply_local_force", F_ApplyLocalForce, 4, "local x, local y, force x, force y"},
    {"physics_apply_local_impulse", F_ApplyLocalImpulse, 4, "local x, local y, impulse x, impulse y"},
    {"physics_apply_torque", F_ApplyTorque, 1, "torque"},
    {"physics_mass_properties", F_MassProperties, 4, "mass, local centre x, local centre y, inertia"},
    {"physics_draw_debug", F_DrawDebug, 0, ""},
    {"physics_test_overlap", F_TestOverlap, 4, "x, y, angle, object → true or false"},
    {"physics_remove_fixture", F_RemoveFixture, 2, "target, fixture id"},
    {"physics_get_friction", F_GetFriction, 1, "fixture id → friction"},
    {"physics_get_density", F_GetDensity, 1, "fixture id → density"},
    {"physics_get_restitution", F_GetRestitution, 1, "fixture id → restitution"},
    {"physics_set_friction", F_SetFriction, 2, "fixture id, friction"},
    {"physics_set_density", F_SetDensity, 2, "fixture id, density"},
    {"physics_set_restitution", F_SetRestitution, 2, "fixture id, restitution"},
    {"physics_joint_distance_create", F_JointDistanceCreate, 7,
     "instance 1, instance 2, anchor 1 x, anchor 1 y, anchor 2 x, anchor 2 y, collide → joint id or -1"},
    {"physics_joint_rope_create", F_JointRopeCreate, 8,
     "instance 1, instance 2, anchor 1 x, anchor 1 y, anchor 2 x, anchor 2 y, max length, collide → joint id or -1"},
    {"physics_joint_revolute_create", F_JointRevoluteCreate, 11,
     "instance 1, instance 2, anchor x, anchor y, lower angle, upper angle, enable limit, max motor torque, "
     "motor speed, enable motor, collide → joint id or -1"},
    {"physics_joint_prismatic_create", F_JointPrismaticCreate, 13,
     "instance 1, instance 2, anchor x, anchor y, axis x, axis y, lower translation, upper translation, "
     "enable limit, max motor force, motor speed, enable motor, collide → joint id or -1"},
    {"physics_joint_pulley_create", F_JointPulleyCreate, 12,
     "instance 1, instance 2, ground anchor 1 x, ground anchor 1 y, ground anchor 2 x, ground anchor 2 y, "
     "local anchor 1 x, local anchor 1 y, local anchor 2 x, local anchor 2 y, ratio, collide → joint id or -1"},
    {"physics_joint_wheel_create", F_JointWheelCreate, 12,
     "instance 1, instance 2, anchor x, anchor y, axis x, axis y, enable motor, max motor torque, motor speed, "
     "frequency, damping ratio, collide → joint id or -1"},
    {"physics_joint_gear_create", F_JointGearCreate, 5,
     "instance 1, instance 2, joint 1, joint 2, ratio → joint id or -1"},
    {"physics_joint_weld_create", F_JointWeldCreate, 8,
     "instance 1, instance 2, anchor x, anchor y, reference angle, frequency, damping ratio, collide → joint id or -1"},
    {"physics_joint_friction_create", F_JointFrictionCreate, 7,
     "instance 1, instance 2, anchor x, anchor y, max force, max torque, collide → joint id or -1"},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2, "joint, enable"},
    {"physics_joint_get_value", F_JointGetValue, 2, "joint, value id → value"},
    {"physics_joint_set_value", F_JointSetValue, 3, "joint, value id, value"},
    {"physics_joint_delete", F_JointDelete, 1, "joint"},
    {"physics_particle_create", F_PhysicsParticleCreate, 8,
     "flags, x, y, velocity x, velocity y, colour, alpha, category → particle index"},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1, "index"},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3, "x, y, radius"},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4, "x, y, half width, half height"},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1, "list"},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2, "index, flags"},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2, "category, flags"},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4, "type mask, category, sprite, frame"},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9,
     "type mask, category, sprite, frame, x scale, y scale, angle, colour, alpha"},
    {"physics_particle_count", F_PhysicsParticleCount, 0, "→ count"},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2, "buffer, fields → -1"},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 2, "index, buffer, fields → -1"},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12,
     "flags, group flags, x, y, angle, velocity x, velocity y, angular velocity, colour, alpha, strength, category"},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2, "radius"},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3, "half width, half height"},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1, ""},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3, "x, y"},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0, "→ group id"},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2, "group a, group b"},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1, "group"},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1, "group → count"},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3, "group, buffer, fields → -1"},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1, "group → mass"},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1, "group → inertia"},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1, "group → x"},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1, "group → y"},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1, "group → velocity x"},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1, "group → velocity y"},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1, "group → degrees per second"},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1, "group → x"},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1, "group → y"},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1, "group → degrees"},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2, "group, flags"},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1, "group → flags"},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0, "→ count"},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0, "→ radius"},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0, "→ density"},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0, "→ damping"},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0, "→ gravity scale"},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1, "count"},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1, "radius"},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1, "density"},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1, "damping"},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1, "gravity scale"},
};
// Stops the build when a row is added or dropped without changing this number, which catches a row
// lost in an edit. It checks the number of rows only: a wrong argument count, a misspelt name or a
// row paired with the wrong handler still compiles.
static_assert(std::size(kBuiltins) == 98);

}  // namespace

// The one function here meant for start-up code, and the only route by which the table's rows
// reach the registry. The handlers may be called with no room or world present, so registering
// does not depend on either.
void PhysicsFunctions_Register() {
    // The table has static storage and lasts as long as the program, so its strings and handlers
    // stay valid after this call returns.
    Function_AddTable(kBuiltins);
}

#include "zarnith/builtins/physics/physics_builtins.h"

#include "physics_routines.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/builtins/physics/physics_particle_builtins.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

const char kPhysicsNoWorld[] = "The current room does not have a physics world representation";

CPhysicsWorld* PhysicsRoutine_World(const char* missing) {
    if (!Run_Room || !Run_Room->m_pPhysicsWorld) {
        Error_Raise("%s", missing);
        return nullptr;
    }
    return Run_Room->m_pPhysicsWorld;
}

namespace {

const char kNoRoom[] = "No room is available to create a physics world for";
const char kNoWorld[] = "The current room does not have a physics world representation";

// The current room's world; raises the two texts the world builtins share.
CPhysicsWorld* RoomWorld() {
    if (!Run_Room) Error_Raise("%s", kNoRoom);
    if (!Run_Room->m_pPhysicsWorld) Error_Raise("%s", kNoWorld);
    return Run_Room->m_pPhysicsWorld;
}

ZARNITH_ROUTINE(F_WorldCreate) {
    if (!Run_Room) Error_Raise("%s", kNoRoom);
    const float scale = ArgFloat(argc, args, 0);
    const std::int32_t rate = Physics_FrameRate(Run_Room->m_speed);
    if (CPhysicsWorld* world = Run_Room->m_pPhysicsWorld) {
        world->m_scale = scale;
        world->m_updateSpeed = rate;
        return;
    }
    Run_Room->m_pPhysicsWorld = new CPhysicsWorld(scale, rate);
}

ZARNITH_ROUTINE(F_WorldGravity) {
    RoomWorld()->SetGravity(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

ZARNITH_ROUTINE(F_WorldUpdateSpeed) {
    RoomWorld()->m_updateSpeed = ArgInt(argc, args, 0);
}

ZARNITH_ROUTINE(F_WorldUpdateIterations) {
    RoomWorld()->m_iterations = ArgInt(argc, args, 0);
}

ZARNITH_ROUTINE(F_PauseEnable) {
    if (!Run_Room || !Run_Room->m_pPhysicsWorld) {
        Error_Raise("physics_pause_enable() The current room does not have a physics world representation");
    }
    Run_Room->m_pPhysicsWorld->m_paused = ArgBool(argc, args, 0);
}


// The group in registration order with the argument counts the registry is given.
const SFunctionRow kBuiltins[] = {
    {"physics_world_create", F_WorldCreate, 1},
    {"physics_world_gravity", F_WorldGravity, 2},
    {"physics_world_update_speed", F_WorldUpdateSpeed, 1},
    {"physics_world_update_iterations", F_WorldUpdateIterations, 1},
    {"physics_world_draw_debug", F_WorldDrawDebug, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", F_FixtureCreate, 0},
    {"physics_fixture_set_kinematic", F_FixtureSetKinematic, 1},
    {"physics_fixture_set_awake", F_FixtureSetAwake, 2},
    {"physics_fixture_set_density", F_FixtureSetDensity, 2},
    {"physics_fixture_set_restitution", F_FixtureSetRestitution, 2},
    {"physics_fixture_set_friction", F_FixtureSetFriction, 2},
    {"physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2},
    {"physics_fixture_set_sensor", F_FixtureSetSensor, 2},
    {"physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2},
    {"physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2},
    {"physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2},
    {"physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3},
    {"physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5},
    {"physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1},
    {"physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2},
    {"physics_fixture_add_point", F_FixtureAddPoint, 3},
    {"physics_fixture_bind", F_FixtureBind, 2},
    {"physics_fixture_bind_ext", F_FixtureBindExt, 4},
    {"physics_fixture_delete", F_FixtureDelete, 1},
    {"physics_apply_force", F_ApplyForce, 4},
    {"physics_apply_impulse", F_ApplyImpulse, 4},
    {"physics_apply_angular_impulse", F_ApplyAngularImpulse, 1},
    {"physics_apply_local_force", F_ApplyLocalForce, 4},
    {"physics_apply_local_impulse", F_ApplyLocalImpulse, 4},
    {"physics_apply_torque", F_ApplyTorque, 1},
    {"physics_mass_properties", F_MassProperties, 4},
    {"physics_draw_debug", F_DrawDebug, 0},
    {"physics_test_overlap", F_TestOverlap, 4},
    {"physics_remove_fixture", F_RemoveFixture, 2},
    {"physics_get_friction", F_GetFriction, 1},
    {"physics_get_density", F_GetDensity, 1},
    {"physics_get_restitution", F_GetRestitution, 1},
    {"physics_set_friction", F_SetFriction, 2},
    {"physics_set_density", F_SetDensity, 2},
    {"physics_set_restitution", F_SetRestitution, 2},
    {"physics_joint_distance_create", F_JointDistanceCreate, 7},
    {"physics_joint_rope_create", F_JointRopeCreate, 8},
    {"physics_joint_revolute_create", F_JointRevoluteCreate, 11},
    {"physics_joint_prismatic_create", F_JointPrismaticCreate, 13},
    {"physics_joint_pulley_create", F_JointPulleyCreate, 12},
    {"physics_joint_wheel_create", F_JointWheelCreate, 12},
    {"physics_joint_gear_create", F_JointGearCreate, 5},
    {"physics_joint_weld_create", F_JointWeldCreate, 8},
    {"physics_joint_friction_create", F_JointFrictionCreate, 7},
    {"physics_joint_enable_motor", F_JointEnableMotor, 2},
    {"physics_joint_get_value", F_JointGetValue, 2},
    {"physics_joint_set_value", F_JointSetValue, 3},
    {"physics_joint_delete", F_JointDelete, 1},
    {"physics_particle_create", F_PhysicsParticleCreate, 8},
    {"physics_particle_delete", F_PhysicsParticleDelete, 1},
    {"physics_particle_delete_region_circle", F_PhysicsParticleDeleteRegionCircle, 3},
    {"physics_particle_delete_region_box", F_PhysicsParticleDeleteRegionBox, 4},
    {"physics_particle_delete_region_poly", F_PhysicsParticleDeleteRegionPoly, 1},
    {"physics_particle_set_flags", F_PhysicsParticleSetFlags, 2},
    {"physics_particle_set_category_flags", F_PhysicsParticleSetCategoryFlags, 2},
    {"physics_particle_draw", F_PhysicsParticleDraw, 4},
    {"physics_particle_draw_ext", F_PhysicsParticleDrawExt, 9},
    {"physics_particle_count", F_PhysicsParticleCount, 0},
    {"physics_particle_get_data", F_PhysicsParticleGetData, 2},
    {"physics_particle_get_data_particle", F_PhysicsParticleGetDataParticle, 2},
    {"physics_particle_group_begin", F_PhysicsParticleGroupBegin, 12},
    {"physics_particle_group_circle", F_PhysicsParticleGroupCircle, 2},
    {"physics_particle_group_box", F_PhysicsParticleGroupBox, 3},
    {"physics_particle_group_polygon", F_PhysicsParticleGroupPolygon, 1},
    {"physics_particle_group_add_point", F_PhysicsParticleGroupAddPoint, 3},
    {"physics_particle_group_end", F_PhysicsParticleGroupEnd, 0},
    {"physics_particle_group_join", F_PhysicsParticleGroupJoin, 2},
    {"physics_particle_group_delete", F_PhysicsParticleGroupDelete, 1},
    {"physics_particle_group_count", F_PhysicsParticleGroupCount, 1},
    {"physics_particle_group_get_data", F_PhysicsParticleGroupGetData, 3},
    {"physics_particle_group_get_mass", F_PhysicsParticleGroupGetMass, 1},
    {"physics_particle_group_get_inertia", F_PhysicsParticleGroupGetInertia, 1},
    {"physics_particle_group_get_centre_x", F_PhysicsParticleGroupGetCentreX, 1},
    {"physics_particle_group_get_centre_y", F_PhysicsParticleGroupGetCentreY, 1},
    {"physics_particle_group_get_vel_x", F_PhysicsParticleGroupGetVelX, 1},
    {"physics_particle_group_get_vel_y", F_PhysicsParticleGroupGetVelY, 1},
    {"physics_particle_group_get_ang_vel", F_PhysicsParticleGroupGetAngVel, 1},
    {"physics_particle_group_get_x", F_PhysicsParticleGroupGetX, 1},
    {"physics_particle_group_get_y", F_PhysicsParticleGroupGetY, 1},
    {"physics_particle_group_get_angle", F_PhysicsParticleGroupGetAngle, 1},
    {"physics_particle_set_group_flags", F_PhysicsParticleSetGroupFlags, 2},
    {"physics_particle_get_group_flags", F_PhysicsParticleGetGroupFlags, 1},
    {"physics_particle_get_max_count", F_PhysicsParticleGetMaxCount, 0},
    {"physics_particle_get_radius", F_PhysicsParticleGetRadius, 0},
    {"physics_particle_get_density", F_PhysicsParticleGetDensity, 0},
    {"physics_particle_get_damping", F_PhysicsParticleGetDamping, 0},
    {"physics_particle_get_gravity_scale", F_PhysicsParticleGetGravityScale, 0},
    {"physics_particle_set_max_count", F_PhysicsParticleSetMaxCount, 1},
    {"physics_particle_set_radius", F_PhysicsParticleSetRadius, 1},
    {"physics_particle_set_density", F_PhysicsParticleSetDensity, 1},
    {"physics_particle_set_damping", F_PhysicsParticleSetDamping, 1},
    {"physics_particle_set_gravity_scale", F_PhysicsParticleSetGravityScale, 1},
};
static_assert(std::size(kBuiltins) == 98);

}  // namespace

void PhysicsFunctions_Register() {
    Function_AddTable(kBuiltins);
}

#include "zarnith/physics/physics_builtins.h"

#include "physics_routines.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/vm/function_registry.h"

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

void F_WorldCreate(RValue&, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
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

void F_WorldGravity(RValue&, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    RoomWorld()->SetGravity(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

void F_WorldUpdateSpeed(RValue&, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    RoomWorld()->m_updateSpeed = ArgInt(argc, args, 0);
}

void F_WorldUpdateIterations(RValue&, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    RoomWorld()->m_iterations = ArgInt(argc, args, 0);
}

void F_PauseEnable(RValue&, CInstance*, CInstance*, std::int32_t argc, RValue* args) {
    if (!Run_Room || !Run_Room->m_pPhysicsWorld) {
        Error_Raise("physics_pause_enable() The current room does not have a physics world representation");
    }
    Run_Room->m_pPhysicsWorld->m_paused = ArgBool(argc, args, 0);
}

struct SPhysicsBuiltin {
    const char* name;
    TRoutine routine;  // null: not available yet
    int argc;
};

// The group in registration order with the argument counts the registry is given.
const SPhysicsBuiltin kBuiltins[] = {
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
    {"physics_particle_create", nullptr, 8},
    {"physics_particle_delete", nullptr, 1},
    {"physics_particle_delete_region_circle", nullptr, 3},
    {"physics_particle_delete_region_box", nullptr, 4},
    {"physics_particle_delete_region_poly", nullptr, 1},
    {"physics_particle_set_flags", nullptr, 2},
    {"physics_particle_set_category_flags", nullptr, 2},
    {"physics_particle_draw", nullptr, 4},
    {"physics_particle_draw_ext", nullptr, 9},
    {"physics_particle_count", nullptr, 0},
    {"physics_particle_get_data", nullptr, 2},
    {"physics_particle_get_data_particle", nullptr, 2},
    {"physics_particle_group_begin", nullptr, 12},
    {"physics_particle_group_circle", nullptr, 2},
    {"physics_particle_group_box", nullptr, 3},
    {"physics_particle_group_polygon", nullptr, 1},
    {"physics_particle_group_add_point", nullptr, 3},
    {"physics_particle_group_end", nullptr, 0},
    {"physics_particle_group_join", nullptr, 2},
    {"physics_particle_group_delete", nullptr, 1},
    {"physics_particle_group_count", nullptr, 1},
    {"physics_particle_group_get_data", nullptr, 3},
    {"physics_particle_group_get_mass", nullptr, 1},
    {"physics_particle_group_get_inertia", nullptr, 1},
    {"physics_particle_group_get_centre_x", nullptr, 1},
    {"physics_particle_group_get_centre_y", nullptr, 1},
    {"physics_particle_group_get_vel_x", nullptr, 1},
    {"physics_particle_group_get_vel_y", nullptr, 1},
    {"physics_particle_group_get_ang_vel", nullptr, 1},
    {"physics_particle_group_get_x", nullptr, 1},
    {"physics_particle_group_get_y", nullptr, 1},
    {"physics_particle_group_get_angle", nullptr, 1},
    {"physics_particle_set_group_flags", nullptr, 2},
    {"physics_particle_get_group_flags", nullptr, 1},
    {"physics_particle_get_max_count", nullptr, 0},
    {"physics_particle_get_radius", nullptr, 0},
    {"physics_particle_get_density", nullptr, 0},
    {"physics_particle_get_damping", nullptr, 0},
    {"physics_particle_get_gravity_scale", nullptr, 0},
    {"physics_particle_set_max_count", nullptr, 1},
    {"physics_particle_set_radius", nullptr, 1},
    {"physics_particle_set_density", nullptr, 1},
    {"physics_particle_set_damping", nullptr, 1},
    {"physics_particle_set_gravity_scale", nullptr, 1},
};
static_assert(std::size(kBuiltins) == 98);

}  // namespace

void PhysicsFunctions_Register() {
    for (const SPhysicsBuiltin& b : kBuiltins) {
        if (b.routine) {
            Function_Add(b.name, b.routine, b.argc, true);
        } else {
            Function_AddUnavailable(b.name, b.argc);
        }
    }
}

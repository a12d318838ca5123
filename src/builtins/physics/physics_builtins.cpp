#include "zarnith/physics/physics_builtins.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/vm/function_registry.h"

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
    {"physics_world_draw_debug", nullptr, 1},
    {"physics_pause_enable", F_PauseEnable, 1},
    {"physics_fixture_create", nullptr, 0},
    {"physics_fixture_set_kinematic", nullptr, 1},
    {"physics_fixture_set_awake", nullptr, 2},
    {"physics_fixture_set_density", nullptr, 2},
    {"physics_fixture_set_restitution", nullptr, 2},
    {"physics_fixture_set_friction", nullptr, 2},
    {"physics_fixture_set_collision_group", nullptr, 2},
    {"physics_fixture_set_sensor", nullptr, 2},
    {"physics_fixture_set_linear_damping", nullptr, 2},
    {"physics_fixture_set_angular_damping", nullptr, 2},
    {"physics_fixture_set_circle_shape", nullptr, 2},
    {"physics_fixture_set_box_shape", nullptr, 3},
    {"physics_fixture_set_edge_shape", nullptr, 5},
    {"physics_fixture_set_polygon_shape", nullptr, 1},
    {"physics_fixture_set_chain_shape", nullptr, 2},
    {"physics_fixture_add_point", nullptr, 3},
    {"physics_fixture_bind", nullptr, 2},
    {"physics_fixture_bind_ext", nullptr, 4},
    {"physics_fixture_delete", nullptr, 1},
    {"physics_apply_force", nullptr, 4},
    {"physics_apply_impulse", nullptr, 4},
    {"physics_apply_angular_impulse", nullptr, 1},
    {"physics_apply_local_force", nullptr, 4},
    {"physics_apply_local_impulse", nullptr, 4},
    {"physics_apply_torque", nullptr, 1},
    {"physics_mass_properties", nullptr, 4},
    {"physics_draw_debug", nullptr, 0},
    {"physics_test_overlap", nullptr, 4},
    {"physics_remove_fixture", nullptr, 2},
    {"physics_get_friction", nullptr, 1},
    {"physics_get_density", nullptr, 1},
    {"physics_get_restitution", nullptr, 1},
    {"physics_set_friction", nullptr, 2},
    {"physics_set_density", nullptr, 2},
    {"physics_set_restitution", nullptr, 2},
    {"physics_joint_distance_create", nullptr, 7},
    {"physics_joint_rope_create", nullptr, 8},
    {"physics_joint_revolute_create", nullptr, 11},
    {"physics_joint_prismatic_create", nullptr, 13},
    {"physics_joint_pulley_create", nullptr, 12},
    {"physics_joint_wheel_create", nullptr, 12},
    {"physics_joint_gear_create", nullptr, 5},
    {"physics_joint_weld_create", nullptr, 8},
    {"physics_joint_friction_create", nullptr, 7},
    {"physics_joint_enable_motor", nullptr, 2},
    {"physics_joint_get_value", nullptr, 2},
    {"physics_joint_set_value", nullptr, 3},
    {"physics_joint_delete", nullptr, 1},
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

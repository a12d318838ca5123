// The phy_* instance variables: reads and writes of the instance's body, in room units.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Each use expands to two declarations: PHYSICS_VARIABLE(phy_bullet) gives PhysicsGet_phy_bullet
// and PhysicsSet_phy_bullet. No bodies come out of it, so a name added below also needs both
// functions defined with exactly these signatures.
#define PHYSICS_VARIABLE(name)                                              \
    bool PhysicsGet_##name(CInstance* self, std::int32_t index, RValue* out); \
    bool PhysicsSet_##name(CInstance* self, std::int32_t index, RValue* value);

// Names in this list can be written; the PHYSICS_READ_ONLY list declares a getter alone, so a
// value that gains a setter moves up here. Each macro is undefined after its list to keep it out
// of the including files.
PHYSICS_VARIABLE(phy_rotation)
PHYSICS_VARIABLE(phy_position_x)
PHYSICS_VARIABLE(phy_position_y)
PHYSICS_VARIABLE(phy_angular_velocity)
PHYSICS_VARIABLE(phy_linear_velocity_x)
PHYSICS_VARIABLE(phy_linear_velocity_y)
PHYSICS_VARIABLE(phy_speed_x)
PHYSICS_VARIABLE(phy_speed_y)
PHYSICS_VARIABLE(phy_angular_damping)
PHYSICS_VARIABLE(phy_linear_damping)
PHYSICS_VARIABLE(phy_bullet)
PHYSICS_VARIABLE(phy_fixed_rotation)
PHYSICS_VARIABLE(phy_active)
#undef PHYSICS_VARIABLE

#define PHYSICS_READ_ONLY(name) bool PhysicsGet_##name(CInstance* self, std::int32_t index, RValue* out);
PHYSICS_READ_ONLY(phy_mass)
PHYSICS_READ_ONLY(phy_inertia)
PHYSICS_READ_ONLY(phy_com_x)
PHYSICS_READ_ONLY(phy_com_y)
PHYSICS_READ_ONLY(phy_speed)
PHYSICS_READ_ONLY(phy_dynamic)
PHYSICS_READ_ONLY(phy_kinematic)
PHYSICS_READ_ONLY(phy_sleeping)
PHYSICS_READ_ONLY(phy_position_xprevious)
PHYSICS_READ_ONLY(phy_position_yprevious)
PHYSICS_READ_ONLY(phy_collision_points)
PHYSICS_READ_ONLY(phy_collision_x)
PHYSICS_READ_ONLY(phy_collision_y)
PHYSICS_READ_ONLY(phy_col_normal_x)
PHYSICS_READ_ONLY(phy_col_normal_y)
#undef PHYSICS_READ_ONLY

/*
 * Registers a group of script functions by name from one table and implements the geometry tests
 * and the two path calls among them. The geometry handlers copy their arguments into a float
 * array, pass them to a geometry routine and store the answer as a number. The path handlers act
 * on the calling instance instead and leave the result alone. GameFunctions_Register connects the
 * table to the function registry, so it has to run before scripts can find these names there.
 */
#include "zarnith/objects/game_builtins.h"

#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/function_registry.h"

namespace {

// Arguments that were not passed read as 0.
float Float(int argc, RValue* args, int index) { return index < argc ? Arg_GetFloat(args, index) : 0.0f; }

// Resets the old value to undefined before the number replaces it. Geometry handlers go through
// here, so their results are always numbers, never booleans.
void SetNumber(RValue& result, double value) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(value);
}

// Arguments are forwarded in script order, and the yes or no answer becomes 1 or 0. If only four
// arguments arrive, a[4] and a[5] are 0 and the test still runs.
void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[6];
    for (int i = 0; i < 6; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Geometry_PointInRectangle(a[0], a[1], a[2], a[3], a[4], a[5]) ? 1 : 0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Point_InTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1 : 0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[5];
    for (int i = 0; i < 5; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Geometry_PointInCircle(a[0], a[1], a[2], a[3], a[4]) ? 1 : 0);
}

// Unlike the point tests, this stores the geometry routine's return value as it is, without
// reducing it to 1 or 0. The other two rectangle tests do the same, so a change to those return
// values reaches scripts directly.
void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Geometry_RectangleInRectangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

// The array size, the loop bound and the argument count in the table are all 10 and have to change
// together; a larger bound alone would write past the array.
void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[10];
    for (int i = 0; i < 10; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Geometry_RectangleInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[7];
    for (int i = 0; i < 7; ++i) a[i] = Float(argc, args, i);
    SetNumber(result, Geometry_RectangleInCircle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
}

// Gives the caller back only if it is an instance, and null for a missing self or another kind of
// object. The null test comes first because m_kind is read through the pointer. Both path handlers
// rely on this before they call StartPath.
CInstance* SelfInstance(CInstance* self) {
    return self && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// path_start(path, speed, end action, absolute). Leaves the result as the interpreter made it.
void F_PathStart(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* instance = SelfInstance(self);
    if (!instance) return;
    // The integer and boolean arguments need their own count checks, since Float covers only
    // floats. Testing argc first keeps args from being read past what was passed; a missing value
    // becomes 0 or false.
    const std::int32_t path = argc > 0 ? Arg_GetInt32(args, 0) : 0;
    const float speed = Float(argc, args, 1);
    const std::int32_t endAction = argc > 2 ? Arg_GetInt32(args, 2) : 0;
    const bool absolute = argc > 3 && Arg_GetBool(args, 3);
    // The script's last argument is inverted on the way: StartPath receives true when the path is
    // not absolute. So path_start(3, 2.5) ends up as StartPath(3, 2.5, 1, 0, true, 0), with the
    // omitted end action as 0 and the omitted absolute as false.
    instance->StartPath(path, speed, 1, 0, !absolute, endAction);
}

// Has no separate way of ending a path: it calls StartPath with path -1 and speed 0. Without a
// calling instance it does nothing.
void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (CInstance* instance = SelfInstance(self)) instance->StartPath(-1, 0, 1, 0, false, 0);
}

// One row of the table. argc is what the registry is told, while the handlers use their own loop
// bounds, so the two must agree: point_in_circle is listed with 5 and its handler reads five
// values.
struct GameBuiltin {
    const char* name;
    int argc;
    TRoutine routine;  // null: not available yet
};

// The group's order. "game_end" is the shell's (see the header).
constexpr GameBuiltin kGameBuiltins[] = {
    {"move_random", 2, nullptr},
    {"place_free", 2, nullptr},
    {"place_empty", 2, nullptr},
    {"place_meeting", 3, nullptr},
    {"place_snapped", 2, nullptr},
    {"move_snap", 2, nullptr},
    {"move_towards_point", 3, nullptr},
    {"move_contact_solid", 2, nullptr},
    {"move_contact_all", 2, nullptr},
    {"move_outside_solid", 2, nullptr},
    {"move_outside_all", 2, nullptr},
    {"move_bounce_solid", 1, nullptr},
    {"move_bounce_all", 1, nullptr},
    {"move_wrap", 3, nullptr},
    {"motion_set", 2, nullptr},
    {"motion_add", 2, nullptr},
    {"distance_to_point", 2, nullptr},
    {"distance_to_object", 1, nullptr},
    {"path_start", 4, F_PathStart},
    {"path_end", 0, F_PathEnd},
    {"mp_linear_step", 4, nullptr},
    {"mp_linear_path", 5, nullptr},
    {"mp_linear_step_object", 4, nullptr},
    {"mp_linear_path_object", 5, nullptr},
    {"mp_potential_settings", 4, nullptr},
    {"mp_potential_step", 4, nullptr},
    {"mp_potential_path", 6, nullptr},
    {"mp_potential_step_object", 4, nullptr},
    {"mp_potential_path_object", 6, nullptr},
    {"mp_grid_create", 6, nullptr},
    {"mp_grid_destroy", 1, nullptr},
    {"mp_grid_clear_all", 1, nullptr},
    {"mp_grid_clear_cell", 3, nullptr},
    {"mp_grid_clear_rectangle", 5, nullptr},
    {"mp_grid_add_cell", 3, nullptr},
    {"mp_grid_get_cell", 3, nullptr},
    {"mp_grid_add_rectangle", 5, nullptr},
    {"mp_grid_add_instances", 3, nullptr},
    {"mp_grid_path", 7, nullptr},
    {"mp_grid_draw", 1, nullptr},
    {"mp_grid_to_ds_grid", 1, nullptr},
    {"collision_point", 5, nullptr},
    {"collision_point_list", 7, nullptr},
    {"collision_rectangle", 7, nullptr},
    {"collision_rectangle_list", 9, nullptr},
    {"collision_circle", 6, nullptr},
    {"collision_circle_list", 8, nullptr},
    {"collision_ellipse", 7, nullptr},
    {"collision_ellipse_list", 9, nullptr},
    {"collision_line", 7, nullptr},
    {"collision_line_list", 9, nullptr},
    {"instance_find", 2, nullptr},
    {"instance_exists", 1, nullptr},
    {"instance_number", 1, nullptr},
    {"instance_position", 3, nullptr},
    {"instance_position_list", 4, nullptr},
    {"instance_nearest", 3, nullptr},
    {"instance_furthest", 3, nullptr},
    {"instance_place", 3, nullptr},
    {"instance_place_list", 5, nullptr},
    {"instance_create_depth", 4, nullptr},
    {"instance_create_layer", 4, nullptr},
    {"instance_copy", 1, nullptr},
    {"instance_change", 2, nullptr},
    {"instance_destroy", -1, nullptr},
    {"position_empty", 2, nullptr},
    {"position_meeting", 3, nullptr},
    {"position_destroy", 2, nullptr},
    {"position_change", 4, nullptr},
    {"instance_id_get", 1, nullptr},
    {"instance_deactivate_all", 1, nullptr},
    {"instance_deactivate_object", 1, nullptr},
    {"instance_deactivate_region", 6, nullptr},
    {"instance_activate_all", 0, nullptr},
    {"instance_activate_object", 1, nullptr},
    {"instance_activate_region", 5, nullptr},
    {"room_goto", 1, nullptr},
    {"room_goto_previous", 0, nullptr},
    {"room_goto_next", 0, nullptr},
    {"room_previous", 1, nullptr},
    {"room_next", 1, nullptr},
    {"room_restart", 0, nullptr},
    {"game_restart", 0, nullptr},
    {"game_load", 1, nullptr},
    {"game_save", 1, nullptr},
    {"game_save_buffer", 1, nullptr},
    {"game_load_buffer", 1, nullptr},
    {"transition_define", 2, nullptr},
    {"transition_exists", 1, nullptr},
    {"sleep", 1, nullptr},
    {"scheduler_resolution_set", 1, nullptr},
    {"scheduler_resolution_get", 0, nullptr},
    {"point_in_rectangle", 6, F_PointInRectangle},
    {"point_in_triangle", 8, F_PointInTriangle},
    {"point_in_circle", 5, F_PointInCircle},
    {"rectangle_in_rectangle", 8, F_RectangleInRectangle},
    {"rectangle_in_triangle", 10, F_RectangleInTriangle},
    {"rectangle_in_circle", 7, F_RectangleInCircle},
};

}  // namespace

// Walks the table once, in its order, and registers every row one way or the other. To make a
// listed function available, it is enough to put its handler in the row in place of null.
void GameFunctions_Register() {
    for (const GameBuiltin& b : kGameBuiltins) {
        // Keeps a null routine from reaching Function_Add. Such names are still registered with
        // their argument count, through the separate call for unavailable functions.
        if (b.routine)
            Function_Add(b.name, b.routine, b.argc, false);
        else
            Function_AddUnavailable(b.name, b.argc);
    }
}

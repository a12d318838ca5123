// The objects library's part of the game builtin group: finding, creating, changing, moving and
// testing instances, motion planning, the room order and plain geometry.
#pragma once

#include <cstdint>

#include "zarnith/objects/collision_queries.h"

class CDS_List;

// This library's parts of the game group, each a run of the group's order. The shell's
// GameFunctions_Register calls them in turn, with its own rows between them: the room and game
// commands, saving and loading, sleep and the scheduler.
void Motion_InitFunctions();          // "move_random" .. "path_end" (motion_builtins.cpp)
void MotionPlanning_InitFunctions();  // "mp_linear_step" .. "mp_grid_to_ds_grid"
void Collision_InitFunctions();       // "collision_point" .. "collision_line_list"
void Instance_InitFunctions();        // "instance_find" .. "instance_activate_region"
void RoomOrder_InitFunctions();       // "room_previous", "room_next" (game_room_builtins.cpp)
void Transition_InitFunctions();      // "transition_define", "transition_exists"
void Geometry_InitFunctions();        // "point_in_rectangle" .. "rectangle_in_circle"

// Appends a reference to each found instance to the list: in the order found, or ordered by
// the squared distance of their positions from (x, y).
void Collision_AddResultsToList(const SQueryResults& found, CDS_List* list, float x, float y, bool ordered);

// The gap between two instances' boxes (truncated to whole units); 1000000 when they are the
// same instance or the other is not live.
float Instance_BBoxDistance(CInstance* instance, CInstance* from);

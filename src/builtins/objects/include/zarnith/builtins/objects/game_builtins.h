// The game builtin group: finding, creating, changing, moving and testing instances, motion
// planning, room and game commands, and plain geometry.
#pragma once

#include <cstdint>

#include "zarnith/objects/collision_queries.h"
#include "zarnith/value/function_registry.h"

class CDS_List;

// The builtins whose work belongs to the application shell, which this library sits below:
// the shell hands them over when it registers the group. A null routine is registered in its
// place as not available yet.
struct SGameShellBuiltins {
    TRoutine gameEnd = nullptr;                 // "game_end"
    TRoutine roomGoto = nullptr;                // "room_goto"
    TRoutine roomGotoPrevious = nullptr;        // "room_goto_previous"
    TRoutine roomGotoNext = nullptr;            // "room_goto_next"
    TRoutine roomRestart = nullptr;             // "room_restart"
    TRoutine gameRestart = nullptr;             // "game_restart"
    TRoutine gameLoad = nullptr;                // "game_load"
    TRoutine gameSave = nullptr;                // "game_save"
    TRoutine gameSaveBuffer = nullptr;          // "game_save_buffer"
    TRoutine gameLoadBuffer = nullptr;          // "game_load_buffer"
    TRoutine sleep = nullptr;                   // "sleep"
    TRoutine schedulerResolutionSet = nullptr;  // "scheduler_resolution_set"
    TRoutine schedulerResolutionGet = nullptr;  // "scheduler_resolution_get"
};

// Registers the group's 99 names in their fixed order.
void GameFunctions_Register(const SGameShellBuiltins& shell = SGameShellBuiltins{});

// Appends a reference to each found instance to the list: in the order found, or ordered by
// the squared distance of their positions from (x, y).
void Collision_AddResultsToList(const SQueryResults& found, CDS_List* list, float x, float y, bool ordered);

// The gap between two instances' boxes (truncated to whole units); 1000000 when they are the
// same instance or the other is not live.
float Instance_BBoxDistance(CInstance* instance, CInstance* from);

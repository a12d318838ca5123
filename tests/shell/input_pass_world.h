// The world the input-pass tests run their rooms in: the runtime with the game builtins, an empty
// object table and room list, cleared input, and sprite 0 a 16 x 16 box, so that instances are
// 16 x 16 boxes from their position; and its end.
#pragma once

#include "../world/objects/test_sprites.h"
#include "../world/vm/vm_test_support.h"
#include "room_test_cleanup.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/gc.h"
#include "zarnith/vm/errors.h"

inline void InputPassWorld_Start() {
    StartTestRuntime();
    if (Function_FindBuiltin("room_goto") < 0) GameFunctions_Register();
    g_ErrorState = SErrorState{};
    Run_InitState();
    g_GCSettings.m_enabled = false;
    g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
    Object_InitTable();
    Room_FreeAll();
    Room_SetLastInstanceID(100000);
    IO_ResetState();
    TestSprite(0, 16, 0, 0, 15, eSpriteCollision_Rectangle);
}

inline void InputPassWorld_End() {
    FreeRoomsAndInstances(2);
    Object_FreeAll();
    g_EventDispatch = SEventDispatchState{};
    Run_InitState();
    g_GCSettings = SGCSettings{};
    g_InstanceSettings.layerMode = false;
    Surface_FreeAll();
    Sprite_ClearAll();
    IO_ResetState();
}

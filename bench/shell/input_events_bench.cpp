// The mouse pass over a room of 10,000 instances whose object has Mouse Enter, Mouse Leave and No
// Button events, the mouse over a few of them and moving every step (goal: under 1 ms a step).
#include <benchmark/benchmark.h>

#include <random>

#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/input_events.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

void MakeRoom(int count) {
    VM_Init();
    if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    BuiltIn_Init();
    Error_InstallHandler();
    Run_InitState();
    Object_InitTable();
    Room_FreeAll();
    Room_SetLastInstanceID(100000);
    // A 16 x 16 box sprite.
    Sprite_AddEmpty();
    CSprite* s = g_SpriteTable.sprites[0];
    s->m_numFrames = 1;
    s->m_width = s->m_height = 16;
    s->m_bbox = {0, 0, 15, 15};
    s->ComputeBoundingRadius();
    auto* type = new CObject(0);
    type->m_spriteIndex = 0;
    Object_AddToTable(type);
    // Events without code: the pass's own work is what is measured.
    for (int subtype : {3, 10, 11}) type->AddOwnEvent(eEvent_Mouse, subtype, new CEvent());
    Object_LinkParents();
    Object_BuildEventLists();
    Room_Add();
    Room_LoadRoomOrder({0});
    CRoom* room = Room_GetRoom(0);
    room->m_width = room->m_height = 4000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0, 3984);
    for (int i = 0; i < count; ++i) room->AddStoredInstance(pos(rng), pos(rng), 0);
    StartRoom(0, true);
    IO_ResetState();
}

void BM_MousePass(benchmark::State& state) {
    // Once: the benchmark runs this function several times, and the room's copy outlives it.
    static const bool made = (MakeRoom(static_cast<int>(state.range(0))), true);
    (void)made;
    int x = 0;
    for (auto _ : state) {
        SWindowInput move;
        move.kind = eWindowInput::MouseMove;
        move.x = x, move.y = x;
        IO_HandleWindowInput(move);
        IO_ClearFrameFlags();
        IO_PollKeyboardMouse({});
        Input_PerformMouseEvents();
        x = (x + 37) % 4000;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MousePass)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

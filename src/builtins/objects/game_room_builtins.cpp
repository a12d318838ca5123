// The game group's room order and transition builtins; the room and game commands beside them
// in the group are the shell's.
#include "zarnith/builtins/objects/game_builtins.h"

#include "game_builtins_support.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/function_registry.h"

namespace {

ZARNITH_ROUTINE(F_RoomNext) {
    const std::int32_t room = ArgInt(argc, args, 0);
    // The existence test runs first and short-circuits, so Room_Next is reached only for an
    // existing room that is not the last. The last room and an unknown one both give -1; there is
    // no wrapping round to the first.
    SetNumber(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

ZARNITH_ROUTINE(F_RoomPrevious) {
    const std::int32_t room = ArgInt(argc, args, 0);
    // Mirrors F_RoomNext, with the first room as the end that gives -1.
    SetNumber(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

// Ignores its arguments, so one handler serves both transition names despite their different
// argument counts.
ZARNITH_ROUTINE(F_Transition) { SetNumber(result, -1); }

constexpr SFunctionRow kRoomOrderBuiltins[] = {
    {"room_previous", F_RoomPrevious, 1, "room → room or -1"},
    {"room_next", F_RoomNext, 1, "room → room or -1"},
};

constexpr SFunctionRow kTransitionBuiltins[] = {
    {"transition_define", F_Transition, 2, "... → -1"},
    {"transition_exists", F_Transition, 1, "... → -1"},
};

}  // namespace

void RoomOrder_InitFunctions() { Function_AddTable(kRoomOrderBuiltins); }

void Transition_InitFunctions() { Function_AddTable(kTransitionBuiltins); }

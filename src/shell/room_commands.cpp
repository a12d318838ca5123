// The room and game requests of game code. A request only stores the new-room code; the frame
// applies it once, at its end (Run_ApplyNewRoom).
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/run_state.h"

namespace {

bool GameEnding() {
    return g_RunState.newRoomCode == eNewRoom_Abort || g_RunState.newRoomCode == eNewRoom_EndGame;
}

// A refused step along the order: raised, and when errors are muted the game ends.
void RefuseStep(const char* message) {
    Error_Raise("%s", message);
    g_RunState.newRoomCode = eNewRoom_Abort;
}

}  // namespace

void Command_RoomGoto(std::int32_t room) {
    if (GameEnding()) {
        MAIN_CONSOLE("Unable to change room when exiting the game\n");
        return;
    }
    // Checked before it is stored: a caught error must not leave a request for a room that
    // does not exist.
    if (!Room_Exists(room)) {
        Error_Raise("Unexisting room number: %d", room);
        g_RunState.newRoomCode = eNewRoom_Abort;
        return;
    }
    g_RunState.newRoomCode = room;
}

void Command_RoomRestart() { Command_RoomGoto(g_RunState.currentRoom); }

void Command_RoomGotoNext() {
    if (g_RunState.currentRoom == Room_Last())
        RefuseStep("Moving to next room after the last room.");
    else
        Command_RoomGoto(Room_Next(g_RunState.currentRoom));
}

void Command_RoomGotoPrevious() {
    if (g_RunState.currentRoom == Room_First())
        RefuseStep("Moving to previous room before the first room.");
    else
        Command_RoomGoto(Room_Previous(g_RunState.currentRoom));
}

void Command_GameRestart() {
    g_RunState.newRoomCode = eNewRoom_Restart;
    Debug_AddMessage(eDebugMessage_Game, "Game restarted");
}

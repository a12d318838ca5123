#include "zarnith/shell/run_state.h"

#include "zarnith/audio/audio_core.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/fonts/text.h"
#include "zarnith/builtins/graphics/vertex_builtins.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/debug_server_start.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/game_step.h"
#include "zarnith/shell/global_initialisers.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/profile_dump.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/timing.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/extension.h"

SRunState g_RunState;

void Run_InitState() {
    g_RunState = SRunState{};
    g_StepState = SStepState{};
    g_RollbackGate.currentFrame = 0;
    g_RollbackGate.confirmedFrame = 0;
    g_RollbackGate.rollbackActive = false;
    GC_SetRootSource(Run_CollectorRoots);
}

// The rollback frames and the active flag live in the world's rollback record: instances and
// rooms read them there and never call the shell.
std::int64_t Run_GetRollbackFrame() { return g_RollbackGate.currentFrame; }
void Run_SetRollbackFrame(std::int64_t frame) { g_RollbackGate.currentFrame = frame; }
std::int64_t Run_GetConfirmedFrame() { return g_RollbackGate.confirmedFrame; }
void Run_SetConfirmedFrame(std::int64_t frame) { g_RollbackGate.confirmedFrame = frame; }
bool Run_IsRollbackActive() { return g_RollbackGate.rollbackActive; }
void Run_SetRollbackActive(bool active) { g_RollbackGate.rollbackActive = active; }
std::int32_t Run_GetNewRoomCode() { return g_RunState.newRoomCode; }
void Run_CancelNewRoom() { g_RunState.newRoomCode = eNewRoom_None; }
double Run_FrameRate() { return g_FrameTimer.GetRate(); }
std::uint64_t Run_RollbackGameId() { return g_GameHeader.rollbackValue; }

void Run_SetReleaseMode(bool checks) {
    DS_SetGridAccessChecks(checks);
    VertexBuilder_SelectWriters(checks);
}

void Run_FreeState() {
    g_CommandLine.gameFile.clear();
    GameFolders_Reset();
    QVObjectBase_FreeAllPooled();
}

void Run_ApplyStartOptions() {
    if (g_GameHeader.majorVersion2) {
        GR_SetColourWord(g_DrawState.defaultColour);
        g_FrameTimer.SetRate(g_GameHeader.gameSpeed);
    }
    g_RunState.transitionKind = 0;
    g_RunState.score = 0;
    g_RunState.drawCounter = 0;
    g_RunState.lives = -1;
    g_RunState.cursorSprite = -1;
    Window_SetCursor(g_GameOptions.Get(eOption_ShowCursor) ? 0 : -1);
    GR_SetTexFilterAll(g_GraphicsFrame.texInterpolate);
}

void StartGame() {
    EffectsManager::Init();
    // What the ended game left set does not reach the restarted one: the states saved when the
    // game was prepared come back, and are saved again for the next start.
    g_RenderStateManager.PopState();
    g_RenderStateManager.PushState();
    // The event passes walk these lists from the first step on.
    Object_BuildEventLists();
    Room_SetCopyCount(Room_Number());
    // A restart leaves the last game's carried instances behind: the new game starts with none.
    Room_FreeCarriedInstances();
    // A package whose initialisation function is missing stops the start: no room is entered.
    if (!Extension_RunInitFunctions()) return;
    // A waiting debugger holds the first room back until it releases the game.
    if (!g_DebugServer.started || g_DebugServer.released || g_RunState.newRoomCode == eNewRoom_Restart) EnterFirstRoom();
    MemoryManager::ReportUsage(nullptr, nullptr, false);
}

void Run_DebuggerReleased() {
    g_RunState.waitingForDebugger = false;
    if (g_DebugServer.released) return;
    g_DebugServer.released = true;
    if (g_RunState.running && !Run_Room) EnterFirstRoom();
}

void EnterFirstRoom() {
    std::int32_t code = g_RunState.newRoomCode;
    // The global initialisers ended the game already: the main loop ends it, no room is entered.
    if (code == eNewRoom_EndGame || code == eNewRoom_Abort) return;
    if (code == eNewRoom_None || code == eNewRoom_Restart) code = Room_First();
    // A game without rooms (or a code naming none) has nothing to enter.
    if (!Room_Exists(code)) {
        g_RunState.newRoomCode = eNewRoom_None;
        return;
    }
    g_RunState.newRoomCode = code;
    StartRoom(code, true);
    // The first room asked for another one while it started.
    if (Room_Exists(g_RunState.newRoomCode)) SwitchRoom(g_RunState.newRoomCode);
}

void EndGame() {
    EndRoom(true);
    Room_SetCopyCount(0);
    Room_SetCurrent(nullptr);
    // The packages finish after the game's own Game End and Clean Up events.
    const bool finished = Extension_RunFinalFunctions();
    Extension_FreeInitInstance();
    if (!finished) return;
    // What a restarted game must find as a new one does: the sounds of the Game End events
    // stopped too, and what the ended game's loading made (generation 4) collected.
    Window_SetCursor(0);
    Audio_StopAll(true);
    GR_ResetDrawState();
    GR_ResetDeviceStates();
    Collision_ResetTree();
    LayerFX_Clear();
    GC_Collect(GC_LOAD_GENERATION);
}

void Run_Start() {
    if (!g_RunState.running) {
        g_RunState.running = true;
        StartGame();
    }
    g_RunState.waitingForDebugger = false;
    std::int64_t now = Timing_GetMicroseconds();
    g_FrameState.workStart = now;
    g_FrameState.fpsSecondStart = now;
    g_FrameState.lastStepTime = now;
    g_FrameState.fpsCount = 0;
    g_FrameState.fps = 0;
    ProcessMessages();
    SECOND_CONSOLE("**********************************.\n");
    SECOND_CONSOLE("Entering main loop.\n");
    SECOND_CONSOLE("**********************************.\n");
    Profile_Start();
    // Start-up's wait before the global initialisers normally met the debugger already: the
    // first room goes ahead at once.
    if (g_DebugServer.started && Debug_StartupWaitOver()) {
        Run_DebuggerReleased();
    } else if (g_DebugServer.started) {
        g_RunState.waitingForDebugger = true;
        SECOND_CONSOLE("...Waiting for debugger to connect...\n");
    }
}

bool Run_ApplyNewRoom() {
    std::int32_t code = g_RunState.newRoomCode;
    if (code == eNewRoom_None) return false;
    if (code == eNewRoom_EndGame || code == eNewRoom_Abort) {
        g_RunState.running = false;
        return true;
    }
    if (code >= 0) {
        // The room commands check the room; only a damaged saved game could name a missing one.
        if (Room_Exists(code)) {
            SwitchRoom(code);
        } else {
            g_RunState.newRoomCode = eNewRoom_None;
        }
        return false;
    }
    if (code == eNewRoom_Restart) {
        EndGame();
        Gamepad_AnnounceConnected();
        Debug_RearmAfterRestart();
        StartGame();
        return false;
    }
    // Any other negative code can only come from a damaged saved game: it names no room.
    g_RunState.newRoomCode = eNewRoom_None;
    return false;
}

void Command_GameEnd() {
    if (g_RunState.debuggerRestart) return;
    g_RunState.gameEndRunning = true;
    struct SClearOnExit {
        ~SClearOnExit() { g_RunState.gameEndRunning = false; }
    } clear;
    if (!g_RunState.gameEndCodesDone) GameEndCodes_Run();
    g_RunState.gameEndCodesDone = true;
    g_RunState.newRoomCode = eNewRoom_EndGame;
}

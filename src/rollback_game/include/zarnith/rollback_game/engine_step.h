// The engine's game step as the rollback step is built from it. The shell defines these (it
// stands above this library); the rollback layer installs its step with Run_SetStepOverride and
// calls the same pieces the ordinary step runs, so both steps share one code.
#pragma once

#include <cstdint>

// The record handed to the step override.
struct SStepContext {
    std::int32_t unused = 0;  // the override keeps its state in its own record
};
using TStepOverrideFn = void (*)(SStepContext* context);

// While set, Run_GameStep calls it in place of its own step; null removes it.
void Run_SetStepOverride(TStepOverrideFn callback);
SStepContext* Run_GetStepContext();

// The pieces of a step. Prologue: the step's delta and the re-sent render states. Input: the
// device poll, recording or playback, then the pause event. RollbackUpdate: Run_Update under its
// timing bar. Draw: texture loads, the room's sweep, the room drawing, scrolling, the video tick
// and the draw counter; Collect: the per-step collection; both do nothing while a room change is
// pending. ApplyNewRoomHook applies a pending room change now (true: the main loop must stop).
void Run_StepPrologue();
void Run_StepInput();
void Run_RollbackUpdate(SStepContext* context);
void Run_StepDraw();
void Run_StepCollect();
bool Run_ApplyNewRoomHook();

// The current and confirmed frame of a rollback game, and whether one runs (destroying a
// managed instance is then deferred). They live in the world's g_RollbackGate.
std::int64_t Run_GetRollbackFrame();
void Run_SetRollbackFrame(std::int64_t frame);
std::int64_t Run_GetConfirmedFrame();
void Run_SetConfirmedFrame(std::int64_t frame);
bool Run_IsRollbackActive();
void Run_SetRollbackActive(bool active);

// The pending room change (-1: none), and dropping it.
std::int32_t Run_GetNewRoomCode();
void Run_CancelNewRoom();

// The game speed of the frame timer (frames per second).
double Run_FrameRate();
// The game-data header's 64-bit value handed to every new session.
std::uint64_t Run_RollbackGameId();

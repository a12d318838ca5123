// One game step: the event passes of the current room in their fixed order, the drawing part
// and the per-step collection. Run_Frame calls Run_GameStep once per frame; everything here runs
// on the main thread under the frame's buffer lock. After every pass the instance lists are
// brought up to date (Run_ProcessPending), and a pass that asked for a room change ends the
// step: the rest of the passes, the drawing and the collection wait for the next room.
#pragma once

#include <cstdint>

class CInstance;
class QVObjectBase;

// Step timing.
struct SStepState {
    std::int64_t previousStart = 0;  // Timing_GetMicroseconds at the previous step's start
    std::int64_t delta = 0;          // microseconds between the last two starts ("delta_time")
};
extern SStepState g_StepState;

void Run_GameStep();
// The event passes (begin step to end step) of one step.
void Run_Update();

// The step override: while a rollback game exists its step runs in place of Run_GameStep's own,
// built from the pieces below so that both steps share one code.
struct SStepContext {
    std::int32_t unused = 0;  // the override keeps its state in its own record
};
using StepOverrideFn = void (*)(SStepContext* context);
struct SStepOverride {
    StepOverrideFn callback = nullptr;  // null: Run_GameStep runs the ordinary step
    SStepContext context;               // handed to the callback
};
extern SStepOverride g_StepOverride;
void Run_SetStepOverride(StepOverrideFn callback);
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

// The passes of the shell (event_passes.cpp). Each instance walk takes the event-pass counter
// and skips instances made while it runs, and instances destroyed or deactivated.
// kind: 0 step, 1 begin step, 2 end step.
void Run_StepEvents(std::int32_t kind);
// The twelve alarms: each counts down and fires when it reaches 0.
void Run_Alarms();
// The running time lines of the room's instances.
void Run_TimeLines();
// The time sources' pass: the roots' gathered real time and delta_time handed down, then expiries.
void Run_TimeSources();
// Outside room, intersect boundary, outside view and boundary view events.
void Run_OtherEvents();
// Image animation of one instance, with Animation End when the index wraps.
void Run_InstancePreStep(CInstance* instance);

// The garbage collector's roots: it queues the values of every data structure, and hands over
// the running code's self and other while a room runs.
std::int32_t Run_CollectorRoots(QVObjectBase** out, std::int32_t max);

// One game step: the event passes of the current room in their fixed order, the drawing part
// and the per-step collection. Run_Frame calls Run_GameStep once per frame; everything here runs
// on the main thread under the frame's buffer lock. After every pass the instance lists are
// brought up to date (Run_ProcessPending), and a pass that asked for a room change ends the
// step: the rest of the passes, the drawing and the collection wait for the next room.
#pragma once

#include <cstdint>

#include "zarnith/rollback_game/engine_step.h"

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

// The step override and the pieces of a step (declared with the rollback layer that uses them).
struct SStepOverride {
    TStepOverrideFn callback = nullptr;  // null: Run_GameStep runs the ordinary step
    SStepContext context;               // handed to the callback
};
extern SStepOverride g_StepOverride;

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

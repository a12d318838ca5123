// The garbage collector: generational, incremental mark and sweep over GCObjectTable (see
// collector.h for the table, the generations and the write barrier). The game step calls
// GC_Collect(-1) once per frame; marking is bounded by a time budget and resumed by the next
// call, and unreachable objects are released by the "GC Thread" while the next frames run.
// Everything here runs on the main thread unless said otherwise.
#pragma once

#include <cstdint>

#include "zarnith/value/collector.h"

// Settings, with their start values.
struct SGCSettings {
    bool m_enabled = true;              // off after "-headless" or gc_enable(false)
    bool m_useThread = true;            // "MultithreadGCOn" / "MultithreadGCOff"
    bool m_headless = false;            // "-headless": a full collection does not enable collection
    std::int64_t m_targetFrameTime = 100;  // marking budget per call, microseconds (never negative)
};
extern SGCSettings g_GCSettings;

// State of the collection policy and the pass driver (beside g_GCState, which registration,
// marking and the write barrier read).
struct SGCCollectorState {
    std::int32_t m_requestedGeneration = 0;  // what the next pass collects
    std::int32_t m_lastCollected = 0;        // generation of the last completed pass
    std::int32_t m_frame = 0;                // counts completed passes
    bool m_explicitRequest = false;          // gc_collect: honoured even while disabled
    bool m_statsValid = false;               // the last call completed a pass
    std::int32_t m_previousLive = -1;        // live count at the previous call
    float m_quota = 0.0f;                    // mark entries before the clock is looked at
    std::int32_t m_queuePosition = 0;
    std::int32_t m_largestAge = 0;           // of the remembered objects of the pass's generation
    bool m_lastPassUsedThread = false;
};
extern SGCCollectorState g_GCCollector;

// -1: the per-frame call, the generation chosen by the policy. 0..4: collect up to that
// generation now (any pass in progress is abandoned). Nothing happens while collection is
// disabled and no explicit request is pending.
void GC_Collect(std::int32_t generation);
// Collects everything at once (generation 4), waits for the collector thread and applies its
// deferred releases; collection is enabled for the duration unless headless.
void GC_CollectAll();
// gc_collect: the next GC_Collect runs (even while disabled), fresh, for generation 3.
void GC_RequestCollection();
// Waits for the thread, applies its lists and clears every generation record.
void GC_ResetGenerations();
// Waits for the thread, applies its lists, takes the global object out of the remembered sets
// and forgets the global object, the root container and the shared prototypes.
void GC_Finish();

// The instances a pass treats as roots (the current self, other and the debugger's scratch
// instance). The source writes up to max pointers and returns how many; it returns 0 while no
// room runs. It may queue other roots of its own (RValue_MarkObject) when called, as the run
// state's source does for the data structures. Installed by the run state.
using TGCRootSource = std::int32_t (*)(QVObjectBase** out, std::int32_t max);
void GC_SetRootSource(TGCRootSource source);

// Remembered sets.
void GCGeneration_AddObject(std::int32_t generation, QVObjectBase* object);
void GCGeneration_RemoveObject(std::int32_t generation, QVObjectBase* object);
// From generation 0 up to the object's own.
void GC_RemoveFromRememberedSets(QVObjectBase* object);

// gc_get_stats.
struct SGCStats {
    std::int64_t m_objectsTouched = 0;    // of the generation collected last; 0 unless valid
    std::int64_t m_objectsCollected = 0;
    std::int64_t m_traversalTime = 0;     // microseconds
    std::int64_t m_collectionTime = 0;    // of the collector thread's last round, microseconds
    std::int32_t m_gcFrame = 0;
    std::int32_t m_generationCollected = 0;
    std::int32_t m_numGenerations = GC_NUM_GENERATIONS;
    std::int32_t m_numObjectsInGeneration[GC_NUM_GENERATIONS] = {};
};
void GC_GetStats(SGCStats* out);

// --- the collector thread ("GC Thread") ---------------------------------------------------

// Starts the thread (a second call while it runs does nothing). The loader calls it once the
// global object and the root container exist.
void GC_StartThread();
// Waits for the hand-over in progress, applies the deferred lists, then stops the thread and
// joins it. For shutdown and tests; GC_StartThread may start it again.
void GC_StopThread();
bool GC_IsThreadRunning();
// Passes the objects the sweep collected to the thread (or, with none, zeroes the collection
// time).
void GC_HandOverToThread();
// The thread has released every hand-over.
bool GC_IsThreadIdle();
// Spins until the thread is idle (returns at once when it does not run).
void GC_WaitForThread();
// With the thread idle: splices the thread's free lists, drops the deferred string and array
// references, deletes the released arrays and returns the deferred cells to the value pool.
void GC_ProcessDeferredLists();
// The frame rate the thread paces its rounds by (the frame loop keeps it current; 60 at start).
void GC_SetFrameRate(double framesPerSecond);
// Microseconds the thread's last round took.
std::int64_t GC_GetCollectionTime();
// The thread's pacing. A round lasts until the deadline of RoundLength microseconds after its
// start: a frame at most, and 40 ms at most; with a hand-over waiting, as long as the previous
// round. Between rounds it sleeps: at once down to 0.7 of the time left when that is shorter
// than the last sleep, otherwise 0.02 of the difference longer; never negative.
std::int64_t GCThread_RoundLength(std::int64_t sincePreviousRound, bool handOverWaiting, double frameRate);
double GCThread_NextSleep(double sleep, double timeLeft);
// Tests only: while held the thread leaves hand-overs pending.
void GC_HoldThreadForTest(bool hold);

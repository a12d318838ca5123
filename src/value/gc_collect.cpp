// The collection pass and the policy that chooses which generation the next pass collects.
//
// A pass of generation g looks at the window of table slots that holds generations 0..g. It
// marks from g's remembered set and the instance roots, possibly over several calls under the
// time budget (stores meanwhile are caught by the write barrier), offers dispose methods to the
// unreachable objects, sweeps them (to the collector thread, or released here), promotes the
// remembered sets and, for g > 1, compacts the window and ages its survivors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gc_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/os.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"

SGCSettings g_GCSettings;
SGCCollectorState g_GCCollector;

namespace {

constexpr std::int32_t kMaxInstanceRoots = 3;
constexpr std::int32_t kCheckClockEvery = 32;
constexpr float kQuotaGrowthFactor = 3.0f;
constexpr float kQuotaSmoothing = 0.02f;
constexpr float kFirstRateBaseline = 4096.0f;

TGCRootSource g_rootSource = nullptr;
std::vector<std::uint32_t> g_bitmap;
// Arrays released here rather than by the thread wait in this list until the sweep has dropped
// every reference into them.
GCDecRefList g_sweepDecRefs;

std::int64_t Now() { return platform::Clock_Microseconds(); }

bool IsMarked(std::int32_t slot) {
    return (g_bitmap[static_cast<std::size_t>(slot) >> 5] >> (slot & 31)) & 1u;
}

QVObjectBase* SlotObject(std::int32_t slot) { return g_GCObjectTable.m_slots[slot]; }

// The window of generations 0..g; empty ranges give an empty window.
void SetWindow(std::int32_t g) {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = -1;
    for (std::int32_t k = 0; k <= g; ++k) {
        lowest = std::min(lowest, g_GCGenerations[k].m_lowestSlot);
        highest = std::max(highest, g_GCGenerations[k].m_highestSlot);
    }
    if (lowest > highest) lowest = highest = -1;
    g_GCState.m_windowStart = std::max(lowest, 0);
    g_GCState.m_windowEnd = std::max(highest + 1, 0);
    // Slots that were given out past the table's end cannot exist; keep the scans inside it.
    g_GCState.m_windowEnd = std::min(g_GCState.m_windowEnd, g_GCObjectTable.m_capacity);
    g_GCState.m_windowStart = std::min(g_GCState.m_windowStart, g_GCState.m_windowEnd);
}

void EndPass() {
    g_GCState.m_inProgress = false;
    g_GCState.m_windowStart = 0;
    g_GCState.m_windowEnd = 0;
    g_GCState.m_queueSkipAbove = GC_NUM_GENERATIONS;
}

void EmptyMarkQueue() {
    // Entries before the position were marked already (their flag is clear) and may point at
    // objects released since.
    SGCMarkQueue& q = g_GCMarkQueue;
    for (std::int32_t i = g_GCCollector.m_queuePosition; i < q.m_count; ++i) {
        if (!q.m_entries[i].m_isValue && q.m_entries[i].m_pointer)
            static_cast<QVObjectBase*>(q.m_entries[i].m_pointer)->m_flags &= ~eObjectFlag_MarkQueued;
    }
    q.m_count = 0;
    g_GCCollector.m_queuePosition = 0;
}

void SizeBitmap(bool clearAll) {
    const std::size_t words = (static_cast<std::size_t>(std::max(g_GCObjectTable.m_capacity, 0)) + 31) / 32;
    const std::size_t old = g_bitmap.size();
    if (words > old) g_bitmap.resize(words, 0u);  // added words start clear
    if (clearAll) std::fill(g_bitmap.begin(), g_bitmap.end(), 0u);
}

void QueueRoot(QVObjectBase* object) {
    if (object && !(object->m_flags & eObjectFlag_MarkQueued) && object->m_markEpoch != g_GCState.m_epoch)
        QVObjectBase::QueueMark(object, true);
}

void StartPass(std::int32_t g) {
    ++g_GCState.m_epoch;
    g_GCState.m_collectedGeneration = g;
    g_GCGenerations[g].m_traversalTime = 0;
    SetWindow(g);
    EmptyMarkQueue();
    g_GCState.m_inProgress = true;
    g_GCState.m_objectsTouched = 0;
    g_GCState.m_queueSkipAbove = g;
    std::int32_t largestAge = 0;
    if (RememberedSet* set = g_GCGenerations[g].m_rememberedSet) {
        set->ForEach([&](QVObjectBase* object, QVObjectBase*) {
            if ((object->m_flags & eObjectFlag_MarkQueued) || object->m_markEpoch == g_GCState.m_epoch) return;
            QVObjectBase::QueueMark(object, true);
            if (object->m_generation == g)
                largestAge = std::max(largestAge, static_cast<std::int32_t>(g_GCState.m_epoch - object->m_creationEpoch));
        });
    }
    g_GCCollector.m_largestAge = largestAge;
}

void QueueInstanceRoots(std::int32_t g) {
    GCGeneration& gen = g_GCGenerations[g];
    gen.m_instanceRootCount = 0;
    if (!g_rootSource) return;
    if (gen.m_instanceRootCapacity < kMaxInstanceRoots) {
        gen.m_instanceRoots = static_cast<QVObjectBase**>(
            MEM_REALLOC(gen.m_instanceRoots, sizeof(QVObjectBase*) * kMaxInstanceRoots));
        gen.m_instanceRootCapacity = kMaxInstanceRoots;
    }
    gen.m_instanceRootCount = std::clamp(g_rootSource(gen.m_instanceRoots, kMaxInstanceRoots), 0, kMaxInstanceRoots);
    for (std::int32_t i = 0; i < gen.m_instanceRootCount; ++i) QueueRoot(gen.m_instanceRoots[i]);
}

void UpdateQuota() {
    SGCCollectorState& c = g_GCCollector;
    const std::int32_t live = g_GCObjectTable.m_liveCount;
    if (c.m_previousLive >= 0) {
        const float grown = static_cast<float>(std::max(0, live - c.m_previousLive));
        c.m_quota = grown * kQuotaGrowthFactor * kQuotaSmoothing + (1.0f - kQuotaSmoothing) * c.m_quota;
    } else {
        c.m_quota = 0.0f;
    }
    c.m_previousLive = live;
}

// Returns false when the budget ran out before the queue was empty.
bool DrainQueue(bool forced, std::int64_t deadline) {
    SGCMarkQueue& q = g_GCMarkQueue;
    std::int32_t& position = g_GCCollector.m_queuePosition;
    const auto words = static_cast<std::int32_t>(g_bitmap.size());
    std::int64_t processed = 0;
    const auto quota = static_cast<std::int64_t>(g_GCCollector.m_quota);
    while (position < q.m_count) {
        // Marking may grow the queue (and move its entries): copy the entry out first.
        const SGCMarkEntry entry = q.m_entries[position++];
        if (entry.m_pointer) {
            if (entry.m_isValue) {
                RValue_MarkHeldObject(static_cast<const RValue*>(entry.m_pointer));
            } else {
                auto* object = static_cast<QVObjectBase*>(entry.m_pointer);
                object->m_flags &= ~eObjectFlag_MarkQueued;
                object->MarkAndQueueChildren(g_bitmap.data(), words, entry.m_forced != 0);
            }
        }
        ++processed;
        if (!forced && processed > quota && processed % kCheckClockEvery == 0 && Now() >= deadline) return false;
    }
    q.m_count = 0;
    position = 0;
    return true;
}

bool HasCallableDispose(const RValue& method) {
    return (method.kind & RVALUE_KIND_MASK) == eRValueKind_object && method.pObj &&
           method.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Calls the dispose method of every unreachable object that has one not yet called. True when
// any was called: those objects are looked at again by a later pass.
bool DisposeRound(std::int32_t g) {
    // Dispose methods are offered only while the main loop runs, and only objects that have
    // the member can have one.
    if (!g_MainLoopRunning || Variable_FindExisting("@@Dispose@@") < 0) return false;
    bool called = false;
    for (std::int32_t slot = g_GCState.m_windowStart; slot < g_GCState.m_windowEnd; ++slot) {
        if (IsMarked(slot)) continue;
        // Re-read every time: a dispose method may grow the table.
        QVObjectBase* object = SlotObject(slot);
        if (!object || object->m_generation > g || (object->m_flags & eObjectFlag_Disposed)) continue;
        RValue method = RValue_Unset();
        object->GetDisposeMethod(&method);
        if (HasCallableDispose(method)) {
            // Flagged first, so that a method that throws is not offered again and again.
            object->m_flags |= eObjectFlag_Disposed;
            RValue result = RValue_Undefined();
            JS_CallValue(object, &result, &method, 0, nullptr);
            RValue_Free(&result);
            called = true;
        }
        RValue_Free(&method);
    }
    return called;
}

// Takes the object out of the collector's sight; the slot it was found in is the one freed.
void Unregister(QVObjectBase* object, std::int32_t slot) {
    GC_ForgetObject(object);
    object->m_tableSlot = slot;
    GCObjectTable::ReleaseSlot(slot);
    object->m_tableSlot = -1;
    object->m_generation = 0;
}

void ReleaseHere(QVObjectBase* object, std::int32_t slot) {
    object->m_tableSlot = slot;
    if (object->m_kind != OBJECT_KIND_ARRAY) {
        QVObjectBase::FreeToPool(object, false);
        return;
    }
    // Another object released by this sweep may still hold the array and drop its reference
    // when it goes: delete the array only after the whole sweep.
    Unregister(object, slot);
    object->ClearWeakRefs();
    object->Free(false, &g_sweepDecRefs);
}

void Sweep(std::int32_t g, bool useThread) {
    GCGeneration& gen = g_GCGenerations[g];
    gen.m_collected = 0;
    const std::int32_t start = g_GCState.m_windowStart;
    const std::int32_t end = g_GCState.m_windowEnd;
    for (std::int32_t slot = start; slot < end; ++slot) {
        if ((slot & 31) == 0 && slot + 32 <= end && g_bitmap[static_cast<std::size_t>(slot) >> 5] == 0xFFFFFFFFu) {
            slot += 31;
            continue;
        }
        if (IsMarked(slot)) continue;
        QVObjectBase* object = SlotObject(slot);
        if (!object || object->m_generation > g) continue;
        if (object->m_tableSlot != slot)
            Console_Main().Output("Entry in wrong slot - entry = %d, actual = %d\n", object->m_tableSlot, slot);
        // Objects with dense slots are released here too: their slot values would have to
        // outlive the slot array they are freed with.
        if (!useThread || object->m_kind == OBJECT_KIND_SCRIPTREF || object->m_slots) {
            ReleaseHere(object, slot);
        } else {
            // The dispose round has called every dispose method still due, so everything left
            // here is ready to go.
            Unregister(object, slot);
            object->ClearWeakRefs();
            object->m_className = nullptr;
            object->m_flags = eObjectFlag_Extensible;
            GCThread_AddToHandOver(object);
        }
        ++gen.m_collected;
    }
    GC_ApplyDecRefList(&g_sweepDecRefs);
}

void PromoteRememberedSets(std::int32_t g) {
    for (std::int32_t n = g - 2; n >= 0; --n) {
        RememberedSet* set = g_GCGenerations[n].m_rememberedSet;
        if (!set) continue;
        set->ForEach([n](QVObjectBase* object, QVObjectBase*) { GCGeneration_AddObject(n + 1, object); });
        set->Clear();
    }
}

void Compact(std::int32_t g) {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = -1;
    for (std::int32_t k = 0; k <= g; ++k) {
        lowest = std::min(lowest, g_GCGenerations[k].m_lowestSlot);
        highest = std::max(highest, g_GCGenerations[k].m_highestSlot);
        g_GCGenerations[k].m_lowestSlot = INT32_MAX;
        g_GCGenerations[k].m_highestSlot = -1;
    }
    GCObjectTable& t = g_GCObjectTable;
    highest = std::min(highest, t.m_capacity - 1);
    std::int32_t place = std::max(lowest, 0);
    for (std::int32_t slot = std::max(lowest, 0); slot <= highest; ++slot) {
        QVObjectBase* object = t.m_slots[slot];
        if (!object) continue;
        if (object->m_generation < g - 1) ++object->m_generation;
        while (place < slot && t.m_slots[place]) ++place;
        std::int32_t at = slot;
        if (place < slot) {
            t.m_slots[place] = object;
            t.m_slots[slot] = nullptr;
            object->m_tableSlot = place;
            at = place;
        }
        GCGeneration_IncludeSlot(object->m_generation, at);
    }
    t.m_freeCount = 0;
}

void UpdateStatistics(std::int32_t g, std::int32_t frame) {
    GCGeneration& gen = g_GCGenerations[g];
    const std::int32_t touched = g_GCState.m_objectsTouched;
    if (gen.m_lastStatsFrame == -1) {
        gen.m_baselineTouched = touched;
        gen.m_baselineCollected = gen.m_collected;
        gen.m_baselineGeneration = g;
    } else if (frame - gen.m_lastStatsFrame >= 1) {
        // An older generation was collected since this one's last pass: this pass becomes the
        // reference the policy measures growth against.
        for (std::int32_t k = g + 1; k < GC_NUM_GENERATIONS; ++k) {
            if (g_GCGenerations[k].m_lastStatsFrame <= gen.m_lastStatsFrame) continue;
            gen.m_baselineTouched = touched;
            gen.m_rateBaseline =
                touched > 0 ? static_cast<float>(gen.m_collected) / static_cast<float>(touched) : kFirstRateBaseline;
            gen.m_carriedAge = gen.m_age;
            gen.m_baselineGeneration = k;
        }
    }
    gen.m_age = g_GCCollector.m_largestAge;
    gen.m_lastStatsFrame = frame;
    gen.m_touched = touched;
}

// Runs (or resumes) the pass of generation g. Leaves g_GCState.m_inProgress set when it has to
// continue at a later call.
void CollectPass(std::int32_t g, std::int32_t frame, bool forced) {
    const std::int64_t callStart = Now();
    SizeBitmap(!g_GCState.m_inProgress);
    if (g_GCState.m_inProgress) {
        g = g_GCState.m_collectedGeneration;
    } else {
        if (g < 0 || g >= GC_NUM_GENERATIONS) return;
        StartPass(g);
    }
    const std::int64_t deadline = callStart + std::max<std::int64_t>(g_GCSettings.m_targetFrameTime, 0);
    GCGeneration& gen = g_GCGenerations[g];

    QueueInstanceRoots(g);
    UpdateQuota();
    if (!DrainQueue(forced, deadline)) {
        gen.m_traversalTime += Now() - callStart;
        return;
    }

    if (g_GCCollector.m_lastPassUsedThread) {
        if (!forced && !GC_IsThreadIdle()) return;
        GC_WaitForThread();
        GC_ProcessDeferredLists();
    }
    const bool useThread = g_GCSettings.m_useThread && GC_IsThreadRunning();
    g_GCState.m_queueSkipAbove = GC_NUM_GENERATIONS;

    if (DisposeRound(g)) {
        EndPass();
        return;
    }
    Sweep(g, useThread);
    GC_HandOverToThread();
    g_GCCollector.m_lastPassUsedThread = useThread;

    PromoteRememberedSets(g);
    if (g > 1) Compact(g);

    UpdateStatistics(g, frame);
    gen.m_traversalTime += Now() - callStart;
    g_GCCollector.m_lastCollected = g;
    EndPass();
    g_GCCollector.m_statsValid = true;
}

bool Escalate(std::int32_t r, std::int32_t* next) {
    *next = r + 1;
    if (*next > 3) {
        *next = 3;
        g_GCGenerations[3].m_baselineTouched = g_GCGenerations[3].m_touched;
    }
    return true;
}

std::int32_t ChooseNextGeneration(std::int32_t r) {
    GCGeneration& gen = g_GCGenerations[r];
    const std::int64_t touched = gen.m_touched;
    const std::int64_t collected = gen.m_collected;
    const std::int64_t traversal = gen.m_traversalTime;
    std::int32_t next = 0;
    if (gen.m_baselineTouched == 0 || (touched <= 200 && traversal <= 500)) return 0;

    const std::int64_t baselineLive = static_cast<std::int64_t>(gen.m_baselineTouched) - gen.m_baselineCollected;
    const double growth =
        baselineLive > 0 ? static_cast<double>(touched - collected) / static_cast<double>(baselineLive) : 0.0;
    if (growth > 2.0 && Escalate(r, &next)) return next;

    if (r < 3 && touched > 0) {
        float& rate = gen.m_rateBaseline;
        const float ratio = static_cast<float>(collected) / static_cast<float>(touched);
        if (rate == 0.0f && Escalate(r, &next)) return next;
        if (rate > 0.0f) {
            const bool worse = ratio < 4.0f && ratio / rate < 0.5f;
            rate *= 1.1f;
            if (worse && Escalate(r, &next)) return next;
        }
    }
    if (r == 1 || r == 2) {
        const std::int64_t younger = g_GCGenerations[r - 1].m_traversalTime;
        if (younger >= 1 && static_cast<double>(traversal) / static_cast<double>(younger) > 2.0 &&
            Escalate(r, &next))
            return next;
    }
    return 0;
}

void WaitAndApplyThreadLists() {
    GC_WaitForThread();
    GC_ProcessDeferredLists();
}

}  // namespace

void GC_SetRootSource(TGCRootSource source) { g_rootSource = source; }

void GC_Collect(std::int32_t generation) {
    SGCCollectorState& c = g_GCCollector;
    if (!g_GCSettings.m_enabled && !c.m_explicitRequest) return;
    c.m_statsValid = false;
    const bool forced = c.m_explicitRequest || generation >= 0;
    if (forced && g_GCState.m_inProgress) EndPass();
    c.m_explicitRequest = false;
    if (!g_GCState.m_inProgress) {
        if (generation >= 0) c.m_requestedGeneration = generation;
        for (std::int32_t k = 0; k < std::min(c.m_requestedGeneration, GC_NUM_GENERATIONS); ++k) {
            if (RememberedSet* set = g_GCGenerations[k].m_rememberedSet) set->Shrink(16, 16);
        }
    }
    CollectPass(c.m_requestedGeneration, c.m_frame, forced);
    if (g_GCState.m_inProgress) return;
    c.m_requestedGeneration = ChooseNextGeneration(c.m_lastCollected);
    ++c.m_frame;
}

void GC_CollectAll() {
    const bool wasEnabled = g_GCSettings.m_enabled;
    if (!g_GCSettings.m_headless) g_GCSettings.m_enabled = true;
    GC_Collect(GC_NUM_GENERATIONS - 1);
    WaitAndApplyThreadLists();
    g_GCSettings.m_enabled = wasEnabled;
}

void GC_RequestCollection() {
    g_GCCollector.m_explicitRequest = true;
    g_GCCollector.m_requestedGeneration = 3;
}

void GC_ResetGenerations() {
    WaitAndApplyThreadLists();
    if (g_GCState.m_inProgress) EndPass();
    EmptyMarkQueue();
    g_GCCollector.m_requestedGeneration = 0;
    g_GCCollector.m_frame = 0;
    for (std::int32_t k = 0; k < GC_NUM_GENERATIONS; ++k) {
        GCGeneration& gen = g_GCGenerations[k];
        if (gen.m_rememberedSet) gen.m_rememberedSet->Clear();
        gen.m_instanceRootCount = 0;
        gen.m_lowestSlot = INT32_MAX;
        gen.m_highestSlot = -1;
        gen.m_lastStatsFrame = -1;
        gen.m_baselineTouched = 0;
        gen.m_baselineCollected = 0;
        gen.m_touched = 0;
        gen.m_collected = 0;
        gen.m_rateBaseline = kFirstRateBaseline;
        gen.m_carriedAge = 0;
        gen.m_age = 0;
        gen.m_baselineGeneration = 0;
        gen.m_traversalTime = 0;
    }
}

void GC_Finish() {
    WaitAndApplyThreadLists();
    if (g_pGlobal) {
        const std::int32_t top = std::min(g_pGlobal->m_generation, GC_NUM_GENERATIONS - 1);
        for (std::int32_t k = 0; k <= top; ++k) GCGeneration_RemoveObject(k, g_pGlobal);
    }
    g_pGlobal = nullptr;
    ObjectContainer_SetRoot(nullptr);
    Object_ForgetSharedPrototype();
    ScriptRef_ForgetSharedPrototype();
    NativePrototypes_Forget();
}

void GC_GetStats(SGCStats* out) {
    *out = SGCStats{};
    const GCObjectTable& t = g_GCObjectTable;
    std::int32_t seen = 0;
    for (std::int32_t slot = 0; slot < t.m_capacity && seen < t.m_liveCount; ++slot) {
        const QVObjectBase* object = t.m_slots[slot];
        if (!object) continue;
        ++seen;
        if (object->m_generation >= 0 && object->m_generation < GC_NUM_GENERATIONS)
            ++out->m_numObjectsInGeneration[object->m_generation];
    }
    const std::int32_t last = g_GCCollector.m_lastCollected;
    if (g_GCCollector.m_statsValid && last >= 0 && last < GC_NUM_GENERATIONS) {
        out->m_objectsTouched = g_GCGenerations[last].m_touched;
        out->m_objectsCollected = g_GCGenerations[last].m_collected;
        out->m_traversalTime = g_GCGenerations[last].m_traversalTime;
    }
    out->m_collectionTime = GC_GetCollectionTime();
    out->m_gcFrame = g_GCCollector.m_frame;
    out->m_generationCollected = last;
    out->m_numGenerations = GC_NUM_GENERATIONS;
}

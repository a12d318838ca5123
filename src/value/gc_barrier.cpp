/*
 * Maintains the remembered sets and the write barrier that fills them when an older object comes
 * to refer to a younger one. During an incremental pass the barrier also queues targets that
 * marking could otherwise miss. Objects leaving the collector are taken out of both the sets and
 * the mark queue.
 */
#include <algorithm>

#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"

namespace {

constexpr int kRememberedSetBuckets = 16;

RememberedSet* SetOf(std::int32_t generation) {
    GCGeneration& g = g_GCGenerations[generation];
    if (!g.m_rememberedSet) g.m_rememberedSet = new RememberedSet(kRememberedSetBuckets);
    return g.m_rememberedSet;
}

// The end is exclusive, so the 0..0 window left by EndPass contains no slot.
bool InWindow(std::int32_t slot) { return slot >= g_GCState.m_windowStart && slot < g_GCState.m_windowEnd; }

}  // namespace

void GCGeneration_AddObject(std::int32_t generation, QVObjectBase* object) {
    if (!object || generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    SetOf(generation)->Insert(object, object);
}

void GCGeneration_RemoveObject(std::int32_t generation, QVObjectBase* object) {
    if (!object || generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    if (RememberedSet* set = g_GCGenerations[generation].m_rememberedSet) set->Delete(object);
}

void GC_RemoveFromRememberedSets(QVObjectBase* object) {
    if (!object) return;
    // Clamped because sets exist only for generations below GC_NUM_GENERATIONS.
    const std::int32_t top = std::min(object->m_generation, GC_NUM_GENERATIONS - 1);
    for (std::int32_t g = 0; g <= top; ++g) GCGeneration_RemoveObject(g, object);
}

void GC_ForgetObject(QVObjectBase* object) {
    if (!object) return;
    GC_RemoveFromRememberedSets(object);
    if (object->m_flags & eObjectFlag_MarkQueued) {
        // A pass in progress must not reach the object through its queue entry.
        SGCMarkQueue& q = g_GCMarkQueue;
        // Entries are nulled, not removed, so the queue position stays valid; DrainQueue skips
        // null pointers.
        for (std::int32_t i = 0; i < q.m_count; ++i) {
            if (!q.m_entries[i].m_isValue && q.m_entries[i].m_pointer == object) q.m_entries[i].m_pointer = nullptr;
        }
        object->m_flags &= ~eObjectFlag_MarkQueued;
    }
}

void GC_WriteBarrier(QVObjectBase* holder, QVObjectBase* target) {
    if (!holder || !target) return;
    bool queued = false;
    if (g_GCState.m_inProgress) {
        // Incremental marking: a store into an object the pass has already scanned, or into
        // one it never scans, must not hide the target from it.
        if (InWindow(target->m_tableSlot) && target->m_markEpoch != g_GCState.m_epoch &&
            target->m_generation <= g_GCState.m_collectedGeneration &&
            (holder->m_markEpoch == g_GCState.m_epoch || !InWindow(holder->m_tableSlot))) {
            QVObjectBase::QueueMark(target, false);
            queued = true;
        }
    }
    if (target->m_generation >= holder->m_generation) return;
    GCGeneration_AddObject(target->m_generation, target);
    // StartPass has already read the remembered set, so a target added to it now needs its own
    // queue entry.
    if (g_GCState.m_inProgress && !queued) QVObjectBase::QueueMark(target, false);
    // With a target in generation 0 and a holder in 3, the target enters set 0 and the holder sets
    // 1 and 2.
    for (std::int32_t g = target->m_generation + 1; g < holder->m_generation; ++g) GCGeneration_AddObject(g, holder);
}

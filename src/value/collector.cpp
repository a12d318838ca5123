/*
 * Keeps the table that gives each collected object a slot number, together with the growable lists
 * the collector works from. AllocSlot and ReleaseSlot keep the slots, free list, live count and
 * cursor in step with each other. While a collection is in progress, AllocSlot avoids the slots
 * between m_windowStart and m_windowEnd. Marking hands object references to QueueMark, and values
 * whose release is deferred gather in a GCDecRefList.
 */
#include "zarnith/value/collector.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/object.h"

GCObjectTable g_GCObjectTable;
GCGeneration g_GCGenerations[GC_NUM_GENERATIONS] = {
    {.m_number = 0}, {.m_number = 1}, {.m_number = 2}, {.m_number = 3}, {.m_number = 4},
};
SGCState g_GCState;
SGCMarkQueue g_GCMarkQueue;
SGCOwnerStack g_GCOwners;

namespace {

constexpr std::int32_t kInitialTableCapacity = 128;

// The free list is a stack of hints: an entry may name a slot that has since been filled, so
// AllocSlot checks each one it pops.
void PushFreeSlot(std::int32_t slot) {
    GCObjectTable& t = g_GCObjectTable;
    if (t.m_freeCount == t.m_freeCapacity) {
        t.m_freeCapacity = std::max(t.m_freeCapacity * 2, kInitialTableCapacity);
        t.m_freeSlots = static_cast<std::int32_t*>(
            MEM_REALLOC(t.m_freeSlots, sizeof(std::int32_t) * static_cast<std::size_t>(t.m_freeCapacity)));
    }
    t.m_freeSlots[t.m_freeCount++] = slot;
}

// New slots are pushed from the highest down so that the lowest is handed out first.
void GrowTable(std::int32_t newCapacity) {
    GCObjectTable& t = g_GCObjectTable;
    std::int32_t old = t.m_capacity;
    t.m_slots = static_cast<QVObjectBase**>(
        MEM_REALLOC(t.m_slots, sizeof(QVObjectBase*) * static_cast<std::size_t>(newCapacity)));
    // Null is what marks a slot as empty, so the added part must be cleared before anything scans
    // it.
    std::memset(t.m_slots + old, 0, sizeof(QVObjectBase*) * static_cast<std::size_t>(newCapacity - old));
    t.m_capacity = newCapacity;
    for (std::int32_t slot = newCapacity - 1; slot >= old; --slot) PushFreeSlot(slot);
}

// Finds the first empty slot in the range from up to but not including to, clamped to the table.
// An empty or reversed range gives -1, which lets AllocSlot pass bounds without checking them.
std::int32_t ScanEmpty(std::int32_t from, std::int32_t to) {
    const GCObjectTable& t = g_GCObjectTable;
    for (std::int32_t i = std::max(from, 0); i < to && i < t.m_capacity; ++i)
        if (!t.m_slots[i]) return i;
    return -1;
}

}  // namespace

std::int32_t GCObjectTable::AllocSlot(QVObjectBase* object) {
    GCObjectTable& t = g_GCObjectTable;
    if (t.m_capacity == 0) GrowTable(kInitialTableCapacity);

    const bool window = g_GCState.m_inProgress;
    const std::int32_t windowStart = window ? g_GCState.m_windowStart : 0;
    const std::int32_t windowEnd = window ? g_GCState.m_windowEnd : 0;
    const std::int32_t w = windowEnd - windowStart;
    // The w slots of the window cannot be used, so the table grows once the live count reaches the
    // rest. With capacity 128 and a window of 32, that happens at 96 live objects and the new
    // capacity is (128 + 32) * 3 / 2 = 240.
    if (t.m_liveCount >= t.m_capacity - w) GrowTable((t.m_capacity + w) * 3 / 2);

    auto inWindow = [&](std::int32_t slot) { return slot >= windowStart && slot < windowEnd; };
    std::int32_t slot = -1;
    while (t.m_freeCount > 0) {
        std::int32_t candidate = t.m_freeSlots[--t.m_freeCount];
        // A popped entry that fails these tests is dropped, not pushed back. Its slot is not lost,
        // as the scans below look at the table itself.
        if (candidate < t.m_capacity && !inWindow(candidate) && !t.m_slots[candidate]) {
            slot = candidate;
            break;
        }
    }
    // The scans go from the cursor to the window, from there to the end of the table, then back
    // over the parts before the cursor. Without a window both bounds are 0, which leaves two real
    // scans: cursor to end, then 0 to cursor.
    if (slot < 0) slot = ScanEmpty(t.m_cursor, std::min(t.m_capacity, windowStart));
    if (slot < 0) {
        slot = ScanEmpty(std::max(windowEnd, t.m_cursor), t.m_capacity);
        if (slot < 0) slot = ScanEmpty(0, windowStart);
    }
    if (slot < 0) slot = ScanEmpty(windowEnd, std::min(t.m_capacity, t.m_cursor));
    if (slot < 0) {
        // Every slot outside the window is taken although the live count said otherwise:
        // make room rather than overwrite a live object.
        std::int32_t old = t.m_capacity;
        GrowTable(old * 3 / 2);
        slot = ScanEmpty(old, t.m_capacity);
    }
    t.m_slots[slot] = object;
    ++t.m_liveCount;
    t.m_cursor = slot;
    return slot;
}

void GCObjectTable::ReleaseSlot(std::int32_t slot) {
    GCObjectTable& t = g_GCObjectTable;
    // An empty or out-of-range slot is ignored, so releasing the same slot twice does not lower
    // the live count twice or list it as free twice.
    if (slot < 0 || slot >= t.m_capacity || !t.m_slots[slot]) return;
    t.m_slots[slot] = nullptr;
    PushFreeSlot(slot);
    --t.m_liveCount;
    // Pulls the cursor back so that the next scan starts no higher than the slot just freed.
    if (t.m_cursor > slot) t.m_cursor = slot;
}

std::int32_t GC_GetNewObjectGeneration() { return g_GCState.m_loadingGameData ? GC_LOAD_GENERATION : 0; }

// Widens the generation's slot range to cover this slot; the range is never narrowed here. A
// generation number out of range is ignored.
void GCGeneration_IncludeSlot(std::int32_t generation, std::int32_t slot) {
    if (generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    GCGeneration& g = g_GCGenerations[generation];
    g.m_lowestSlot = std::min(g.m_lowestSlot, slot);
    g.m_highestSlot = std::max(g.m_highestSlot, slot);
}

// Grows the owner stack from 0 to 16 entries and then doubles it. The block may move, so addresses
// of entries must not be kept across this call.
void GC_GrowOwners() {
    SGCOwnerStack& o = g_GCOwners;
    o.m_capacity = o.m_capacity ? o.m_capacity * 2 : 16;
    o.m_entries = static_cast<QVObjectBase**>(
        MEM_REALLOC(o.m_entries, sizeof(QVObjectBase*) * static_cast<std::size_t>(o.m_capacity)));
}

void SGCMarkQueue::Push(void* pointer, bool isValue, bool forced) {
    if (m_count == m_capacity) {
        m_capacity = m_capacity ? m_capacity * 2 : 1;
        m_entries = static_cast<SGCMarkEntry*>(
            MEM_REALLOC(m_entries, sizeof(SGCMarkEntry) * static_cast<std::size_t>(m_capacity)));
    }
    m_entries[m_count++] = SGCMarkEntry{pointer, static_cast<std::uint8_t>(isValue), static_cast<std::uint8_t>(forced)};
}

// Only these three kinds carry an object that can be marked; for any other kind, and for a null
// pointer, there is nothing to queue.
void RValue_MarkObject(const RValue* v) {
    switch (v->kind & RVALUE_KIND_MASK) {
        case eRValueKind_array:
        case eRValueKind_object:
        case eRValueKind_accessor:
            if (v->pObj) QVObjectBase::QueueMark(v->pObj, false);
            break;
        default:
            break;
    }
}

void RValue_MarkHeldObject(const RValue* v) { RValue_MarkObject(v); }

// Stores the address of the value, which must stay in place until the list has been worked
// through. The two parallel arrays share one count and capacity, so they must grow together.
void GCDecRefList::Add(RValue* value, bool pooled) {
    if (m_count == m_capacity) {
        m_capacity = m_capacity ? m_capacity * 2 : 1;
        m_values = static_cast<RValue**>(MEM_REALLOC(m_values, sizeof(RValue*) * static_cast<std::size_t>(m_capacity)));
        m_pooled = static_cast<std::uint8_t*>(MEM_REALLOC(m_pooled, static_cast<std::size_t>(m_capacity)));
    }
    m_values[m_count] = value;
    m_pooled[m_count] = pooled ? 1 : 0;
    ++m_count;
}

void GCDecRefList::AddArray(RefDynamicArrayOfRValue* array) {
    if (m_arrayCount == m_arrayCapacity) {
        m_arrayCapacity = m_arrayCapacity ? m_arrayCapacity * 2 : 1;
        m_arrays = static_cast<RefDynamicArrayOfRValue**>(
            MEM_REALLOC(m_arrays, sizeof(RefDynamicArrayOfRValue*) * static_cast<std::size_t>(m_arrayCapacity)));
    }
    m_arrays[m_arrayCount++] = array;
}

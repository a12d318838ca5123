// What the object model needs of the garbage collector: the object table every script object
// is registered in, the generation records, the collector state that registration, marking
// and the write barrier read, the owner stack, the mark queue and the deferred decrement list
// of the collector thread. The collection pass, its policy and its thread build on these.
#pragma once

#include <cstdint>

#include "zarnith/foundation/hash_map.h"

class QVObjectBase;
class RefDynamicArrayOfRValue;
struct RValue;

// The objects a collection of a generation treats as roots, each mapped to itself.
using RememberedSet = CHashMap<QVObjectBase*, QVObjectBase*, SHashMapPointerKey>;

constexpr int GC_NUM_GENERATIONS = 5;
// Objects made while the game data loads go to the oldest generation.
constexpr int GC_LOAD_GENERATION = 4;

// Every live script object has one slot here; the slot number is also its bit in the mark
// bitmap. Slots are handed out from a free-slot stack (lowest number on top) and by scans
// that keep clear of the window of a collection pass in progress.
struct GCObjectTable {
    QVObjectBase** m_slots = nullptr;  // null = empty
    std::int32_t m_capacity = 0;
    std::int32_t m_liveCount = 0;
    std::int32_t m_cursor = 0;
    std::int32_t* m_freeSlots = nullptr;
    std::int32_t m_freeCount = 0;
    std::int32_t m_freeCapacity = 0;

    // Gives the object a slot, stores it there and returns the slot number.
    static std::int32_t AllocSlot(QVObjectBase* object);
    // Empties a slot: its number goes on the free-slot stack and the cursor drops to it.
    static void ReleaseSlot(std::int32_t slot);
};
extern GCObjectTable g_GCObjectTable;

struct GCGeneration {
    RememberedSet* m_rememberedSet = nullptr;  // objects a collection of this generation treats as roots
    QVObjectBase** m_instanceRoots = nullptr;
    std::int32_t m_instanceRootCount = 0;
    std::int32_t m_instanceRootCapacity = 0;
    std::int32_t m_number = 0;
    std::int32_t m_lowestSlot = INT32_MAX;  // slot range of its objects; empty when lowest > highest
    std::int32_t m_highestSlot = -1;
    std::int32_t m_lastStatsFrame = -1;
    std::int32_t m_baselineTouched = 0;
    std::int32_t m_baselineCollected = 0;
    std::int32_t m_touched = 0;
    std::int32_t m_collected = 0;
    float m_rateBaseline = 4096.0f;
    std::int32_t m_carriedAge = 0;
    std::int32_t m_age = 0;
    std::int32_t m_baselineGeneration = 0;
    std::int64_t m_traversalTime = 0;
};
extern GCGeneration g_GCGenerations[GC_NUM_GENERATIONS];

// Collector state read by registration, marking and the write barrier.
struct SGCState {
    std::uint32_t m_epoch = 1;          // raised at the start of each marking pass
    bool m_inProgress = false;          // a marking pass is under way
    std::int32_t m_collectedGeneration = 0;
    std::int32_t m_windowStart = 0;     // table slots looked at by the pass in progress
    std::int32_t m_windowEnd = 0;
    std::int32_t m_queueSkipAbove = GC_NUM_GENERATIONS;  // QueueMark ignores generations above this
    std::int32_t m_objectsTouched = 0;  // objects marked in the pass
    bool m_loadingGameData = false;     // new objects go to generation 4 while set
};
extern SGCState g_GCState;

// The generation of objects made now: 4 while the game data loads, else 0.
std::int32_t GC_GetNewObjectGeneration();
// Widens a generation's slot range to include the slot.
void GCGeneration_IncludeSlot(std::int32_t generation, std::int32_t slot);

// Must follow every store of a reference to an object, array or accessor into another object.
// Either may be null (then nothing happens).
void GC_WriteBarrier(QVObjectBase* holder, QVObjectBase* target);

// An object leaving the table: out of the remembered sets and out of the mark queue of a pass
// in progress, so that neither reaches it once it has been released.
void GC_ForgetObject(QVObjectBase* object);

// The owner stack: its top is the holder named by the write barriers of values copied now.
// Read inline, as the interpreter asks for it on every copy of a struct.
struct SGCOwnerStack {
    QVObjectBase** m_entries = nullptr;  // bottom first; grown by GC_PushOwner
    std::int32_t m_count = 0;            // owners held now
    std::int32_t m_capacity = 0;         // entries allocated
};
extern SGCOwnerStack g_GCOwners;
// Makes room for one more owner (out of line: it is rarely needed).
void GC_GrowOwners();
// Inline, as every builtin call pushes one owner and pops it.
inline void GC_PushOwner(QVObjectBase* object) {
    if (__builtin_expect(g_GCOwners.m_count == g_GCOwners.m_capacity, 0)) GC_GrowOwners();
    g_GCOwners.m_entries[g_GCOwners.m_count++] = object;
}
inline void GC_PopOwners(std::int32_t count) {
    const std::int32_t left = g_GCOwners.m_count - (count > 0 ? count : 0);
    g_GCOwners.m_count = left > 0 ? left : 0;
}
inline QVObjectBase* GC_GetCurrentOwner() {
    return g_GCOwners.m_count > 0 ? g_GCOwners.m_entries[g_GCOwners.m_count - 1] : nullptr;
}

// Holds an object on the owner stack for the enclosing scope.
class CGCOwnerScope {
public:
    explicit CGCOwnerScope(QVObjectBase* owner) { GC_PushOwner(owner); }
    ~CGCOwnerScope() { GC_PopOwners(1); }
    CGCOwnerScope(const CGCOwnerScope&) = delete;
    CGCOwnerScope& operator=(const CGCOwnerScope&) = delete;
};

// Mark queue: objects (or values holding objects) waiting to be marked in the pass.
struct SGCMarkEntry {
    void* m_pointer;
    std::uint8_t m_isValue;  // 1: m_pointer is an RValue
    std::uint8_t m_forced;   // 1: marked whatever its generation
};
struct SGCMarkQueue {
    SGCMarkEntry* m_entries = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
    void Push(void* pointer, bool isValue, bool forced);
};
extern SGCMarkQueue g_GCMarkQueue;

// Queues the object of an array, object or accessor value (not forced).
void RValue_MarkObject(const RValue* v);
void RValue_MarkHeldObject(const RValue* v);

// What the collector thread leaves for the main thread when it releases objects: string and
// array references to drop (it must never change a count itself), pooled cells to return and
// arrays to delete once the references into their storage have been dropped.
struct GCDecRefList {
    RValue* m_cellHead = nullptr;  // chain of cells for the value pool, linked through the payload
    RValue* m_cellTail = nullptr;
    std::int64_t m_cellCount = 0;  // cells on that chain
    RValue** m_values = nullptr;
    std::uint8_t* m_pooled = nullptr;  // 1: a pooled member cell, 0: an element inside an array
    std::int32_t m_capacity = 0;
    std::int32_t m_count = 0;
    RefDynamicArrayOfRValue** m_arrays = nullptr;
    std::int32_t m_arrayCapacity = 0;
    std::int32_t m_arrayCount = 0;

    void Add(RValue* value, bool pooled);
    void AddArray(RefDynamicArrayOfRValue* array);
};

/*
 * Keeps six tables of data structures, one per kind, in which a structure's handle is its slot
 * index. The add functions go through Reserve, which fills the lowest free slot or extends the
 * table, and the destroy functions empty the structure, release its slot and delete it.
 * Destruction of maps and lists can spread: a marked value names a nested structure, and a pass
 * stamp shared by the whole walk keeps a structure from being entered twice. The tables are one
 * shared state, and the code that adds, destroys or marks structures holds a CDSLockGuard while it
 * works. Collector proxies let stored values be marked through their owning structure.
 */
#include "zarnith/containers/ds_handles.h"

#include <algorithm>
#include <atomic>

#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"

namespace {

// Everything the data structures share across the process.
struct SDSState {
    DSHandleTable<CDS_Map> m_maps;          // handles of kind 1
    DSHandleTable<CDS_List> m_lists;        // kind 2
    DSHandleTable<CDS_Stack> m_stacks;      // kind 3
    DSHandleTable<CDS_Queue> m_queues;      // kind 4
    DSHandleTable<CDS_Grid> m_grids;        // kind 5
    DSHandleTable<CDS_Priority> m_priorities;  // kind 6
    std::atomic<std::int32_t> m_visitCounter{0};  // source of destruction-pass stamps
    std::int32_t m_asyncLoadMap = -1;       // the map scripts read as "async_load"
};
// Made on first use and never destroyed (the tables' free sets own memory): structures released
// during static destruction still find their tables.
SDSState& DSState() {
    static SDSState* state = new SDSState;
    return *state;
}

// Made on first use by whichever thread gets there first, and never destroyed, so structures
// released during static destruction can still take it.
Mutex& DsMutex() {
    static Mutex* lock = new Mutex("DsMutex");
    return *lock;
}

// Stores the structure and returns its slot as the handle. Handles are reused: with 0, 1 and 2
// live and slot 1 then freed, the next structure gets 1, so an old handle may come to name a new
// structure.
template <typename T>
std::int32_t Reserve(DSHandleTable<T>& table, T* structure) {
    CDSLockGuard hold;
    // The lowest free slot without a walk over the live ones: a flood of new structures (a
    // packet's event map each) would otherwise cost time in the square of their number.
    std::int32_t slot = table.m_free.Lowest();
    if (slot >= 0) {
        table.m_free.Erase(slot);
    } else {
        slot = table.m_used;
        if (table.m_used >= table.m_capacity) {
            const std::int32_t capacity = table.m_used + 16;
            if (capacity > table.m_allocated) {
                // Capacity moves in steps of 16 but storage at least doubles, so moves of the
                // array get rarer. With 32 used and 32 allocated, capacity becomes 48 and storage
                // 64; the step to 64 then needs no reallocation.
                const std::int32_t allocated = std::max(capacity, table.m_allocated * 2);
                table.m_slots = static_cast<T**>(MEM_REALLOC(table.m_slots, sizeof(T*) * static_cast<std::size_t>(allocated)));
                // All the new storage is nulled, not just the part within the new capacity. Later
                // steps can then raise m_capacity alone, and DS_GetMap, which checks against
                // m_capacity, reads null from slots not yet used.
                for (std::int32_t i = table.m_capacity; i < allocated; ++i) table.m_slots[i] = nullptr;
                table.m_allocated = allocated;
            }
            table.m_capacity = capacity;
        }
        ++table.m_used;
    }
    table.m_slots[slot] = structure;
    return slot;
}

// Counts the filled slots. With slots 0 and 2 filled and m_used at 3, it returns 2, maxIndex is 2
// and tableSize is 3; with nothing live, maxIndex is -1. Either pointer may be null.
template <typename T>
std::int32_t Stats(const DSHandleTable<T>& table, std::int32_t* maxIndex, std::int32_t* tableSize) {
    std::int32_t live = 0;
    std::int32_t highest = -1;
    for (std::int32_t i = 0; i < table.m_used; ++i) {
        if (table.m_slots[i]) {
            ++live;
            highest = i;
        }
    }
    if (maxIndex) *maxIndex = highest;
    if (tableSize) *tableSize = table.m_used;
    return live;
}

// Each slot is released before its structure is deleted, so the handle no longer leads to an
// object whose destructor is running.
template <typename T>
void DeleteAll(DSHandleTable<T>& table) {
    for (std::int32_t i = 0; i < table.m_used; ++i) {
        T* structure = table.m_slots[i];
        table.Release(i);
        delete structure;
    }
}

}  // namespace

void DS_Lock() { DsMutex().Lock(); }
void DS_Unlock() { DsMutex().Unlock(); }

DSHandleTable<CDS_Map>& DS_MapTable() { return DSState().m_maps; }
DSHandleTable<CDS_List>& DS_ListTable() { return DSState().m_lists; }
DSHandleTable<CDS_Stack>& DS_StackTable() { return DSState().m_stacks; }
DSHandleTable<CDS_Queue>& DS_QueueTable() { return DSState().m_queues; }
DSHandleTable<CDS_Grid>& DS_GridTable() { return DSState().m_grids; }
DSHandleTable<CDS_Priority>& DS_PriorityTable() { return DSState().m_priorities; }

// From here the table holds the pointer, and the destroy functions and DS_FreeAll delete it, so
// the caller must hand over an object made with new and not delete it itself.
std::int32_t DS_AddMap(CDS_Map* map) { return Reserve(DSState().m_maps, map); }
std::int32_t DS_AddList(CDS_List* list) { return Reserve(DSState().m_lists, list); }
std::int32_t DS_AddStack(CDS_Stack* stack) { return Reserve(DSState().m_stacks, stack); }
std::int32_t DS_AddQueue(CDS_Queue* queue) { return Reserve(DSState().m_queues, queue); }
std::int32_t DS_AddPriority(CDS_Priority* priority) { return Reserve(DSState().m_priorities, priority); }
std::int32_t DS_AddGrid(CDS_Grid* grid) { return Reserve(DSState().m_grids, grid); }
std::int32_t DS_AllocMapIndex() { return DS_AddMap(new CDS_Map()); }
std::int32_t DS_AllocListIndex() { return DS_AddList(new CDS_List()); }

// Returns null for a negative handle, one past the capacity or a free slot. The guard ends with
// the call, so a caller that goes on to use the map must hold the lock itself, as
// DS_MapAddValueLocked does.
CDS_Map* DS_GetMap(std::int32_t handle) {
    CDSLockGuard hold;
    if (handle < 0 || handle >= DSState().m_maps.m_capacity) return nullptr;
    return DSState().m_maps.m_slots[handle];
}

// Hands out the slot array itself. Entries below used may be null, and the pointer goes stale once
// Reserve moves the array, so it must not be kept across the adding of a grid.
CDS_Grid** DS_GetGridTable(std::int32_t* used) {
    *used = DSState().m_grids.m_used;
    return DSState().m_grids.m_slots;
}

std::int32_t DS_GetMapStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_maps, m, s); }
std::int32_t DS_GetListStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_lists, m, s); }
std::int32_t DS_GetStackStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_stacks, m, s); }
std::int32_t DS_GetQueueStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_queues, m, s); }
std::int32_t DS_GetGridStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_grids, m, s); }
std::int32_t DS_GetPriorityStats(std::int32_t* m, std::int32_t* s) { return Stats(DSState().m_priorities, m, s); }

// An unknown kind answers false. The kind matters because the tables number their slots
// separately: handle 0 can be a map and a list at once.
bool DS_Exists(std::int32_t handle, std::int32_t kind) {
    CDSLockGuard hold;
    switch (kind) {
        case eDSType_Map: return DSState().m_maps.Get(handle) != nullptr;
        case eDSType_List: return DSState().m_lists.Get(handle) != nullptr;
        case eDSType_Stack: return DSState().m_stacks.Get(handle) != nullptr;
        case eDSType_Queue: return DSState().m_queues.Get(handle) != nullptr;
        case eDSType_Grid: return DSState().m_grids.Get(handle) != nullptr;
        case eDSType_Priority: return DSState().m_priorities.Get(handle) != nullptr;
        default: return false;
    }
}

ZARNITH_ROUTINE(F_DsExists) {
    const std::int32_t handle = ArgInt(argc, args, 0, -1);
    const std::int32_t kind = ArgInt(argc, args, 1);
    result = RValue_Number(DS_Exists(handle, kind) ? 1.0 : 0.0);
}

// The atomic increment gives concurrent callers different stamps. The first one is 1, so the
// counter's starting value 0 is not handed out as a stamp at the start.
std::int32_t DS_NewVisitStamp() { return ++DSState().m_visitCounter; }

namespace {

// Ends a nested map or list met in a destruction pass, unless the pass has entered it already
// or its slot is free.
void DestroyNestedMap(std::int32_t handle, std::int32_t stamp) {
    CDS_Map* map = DSState().m_maps.Get(handle);
    if (!map || map->m_visitStamp == stamp) return;
    // The stamp is set before the contents are walked. If map 0 holds map 1 and map 1 holds map 0,
    // the walk back to map 0 meets this pass's stamp and stops, so neither is deleted twice.
    map->m_visitStamp = stamp;
    map->ClearInPass(stamp);
    // Destroy opens a pass of its own, but the map is empty by now, so that pass has nothing to
    // follow.
    map->Destroy();
    DSState().m_maps.Release(handle);
    delete map;
}

// Works as DestroyNestedMap does, but needs no separate teardown: the list's destructor frees the
// storage.
void DestroyNestedList(std::int32_t handle, std::int32_t stamp) {
    CDS_List* list = DSState().m_lists.Get(handle);
    if (!list || list->m_visitStamp == stamp) return;
    list->m_visitStamp = stamp;
    list->ClearInPass(stamp);
    DSState().m_lists.Release(handle);
    delete list;
}

}  // namespace

// Ends the structure a marked value names, then leaves the value undefined. Unmarked values are
// just released. If both marks are set, the value is taken as a map handle.
void DS_ReleaseNested(RValue* value, std::int32_t stamp) {
    const std::uint32_t marks = value->kind & (eDSMark_NestedMap | eDSMark_NestedList);
    if (marks) {
        // The marks share the kind field with the type, so they must be stripped before the kind
        // is compared or the value converted.
        value->kind &= RVALUE_KIND_MASK;
        RValue plain = *value;
        // Only a handle that converts without complaint names a structure.
        const std::uint32_t k = plain.kind;
        if (k == eRValueKind_number || k == eRValueKind_int32 || k == eRValueKind_int64 || k == eRValueKind_bool) {
            const std::int32_t handle = RValue_ToInt32(&plain);
            if (marks & eDSMark_NestedMap)
                DestroyNestedMap(handle, stamp);
            else
                DestroyNestedList(handle, stamp);
        }
    }
    RValue_MakeUndefined(value);
}

// Ends the map and, through Destroy, the structures its marked values name. A handle with a free
// slot is ignored, which matters when an earlier pass has already ended this map as a nested one.
void DS_DestroyMap(std::int32_t handle) {
    CDSLockGuard hold;
    CDS_Map* map = DSState().m_maps.Get(handle);
    if (!map) return;
    map->Destroy();
    DSState().m_maps.Release(handle);
    delete map;
}

void DS_DestroyList(std::int32_t handle) {
    CDSLockGuard hold;
    CDS_List* list = DSState().m_lists.Get(handle);
    if (!list) return;
    list->Clear();
    DSState().m_lists.Release(handle);
    delete list;
}

// Ending one map can end others further along: if map 0 holds map 1, slot 1 is already empty when
// the loop reaches it and DS_DestroyMap returns at once. The guard is taken again inside the
// destroy calls, so the lock has to let its own thread re-enter.
void DS_FreeAll() {
    CDSLockGuard hold;
    for (std::int32_t i = 0; i < DSState().m_maps.m_used; ++i) DS_DestroyMap(i);
    for (std::int32_t i = 0; i < DSState().m_lists.m_used; ++i) DS_DestroyList(i);
    DeleteAll(DSState().m_stacks);
    DeleteAll(DSState().m_queues);
    DeleteAll(DSState().m_grids);
    DeleteAll(DSState().m_priorities);
    DSState().m_asyncLoadMap = -1;
}

// Returned by reference so that callers can set the handle as well as read it; -1 means there is
// no such map.
std::int32_t& DS_AsyncLoadMap() { return DSState().m_asyncLoadMap; }

// Marks the values of each live structure. The lock is held for the whole walk, because an add can
// move a slot array and a destroy can delete a structure between two steps.
void DS_MarkRoots() {
    CDSLockGuard hold;
    for (std::int32_t i = 0; i < DSState().m_maps.m_used; ++i)
        if (CDS_Map* m = DSState().m_maps.m_slots[i]) m->MarkValues();
    for (std::int32_t i = 0; i < DSState().m_lists.m_used; ++i)
        if (CDS_List* l = DSState().m_lists.m_slots[i]) l->MarkValues();
    for (std::int32_t i = 0; i < DSState().m_stacks.m_used; ++i)
        if (CDS_Stack* s = DSState().m_stacks.m_slots[i]) s->MarkValues();
    for (std::int32_t i = 0; i < DSState().m_queues.m_used; ++i)
        if (CDS_Queue* q = DSState().m_queues.m_slots[i]) q->MarkValues();
    for (std::int32_t i = 0; i < DSState().m_priorities.m_used; ++i)
        if (CDS_Priority* p = DSState().m_priorities.m_slots[i]) p->MarkValues();
    for (std::int32_t i = 0; i < DSState().m_grids.m_used; ++i)
        if (CDS_Grid* g = DSState().m_grids.m_slots[i]) g->MarkValues();
}

// --- the collector proxy ----------------------------------------------------------------------

DS_GCProxy::DS_GCProxy(std::int32_t kind, void* structure) : m_dsKind(kind), m_structure(structure) {}

// Marks on behalf of the structure the proxy stands for. m_dsKind decides the cast, so it must
// match the real type behind m_structure.
void DS_GCProxy::MarkNativeRecord() {
    switch (m_dsKind) {
        case eDSType_Map: static_cast<CDS_Map*>(m_structure)->MarkValues(); break;
        case eDSType_List: static_cast<CDS_List*>(m_structure)->MarkValues(); break;
        case eDSType_Stack: static_cast<CDS_Stack*>(m_structure)->MarkValues(); break;
        case eDSType_Queue: static_cast<CDS_Queue*>(m_structure)->MarkValues(); break;
        case eDSType_Priority: static_cast<CDS_Priority*>(m_structure)->MarkValues(); break;
        case eDSType_Grid: static_cast<CDS_Grid*>(m_structure)->MarkValues(); break;
        default: break;  // detached
    }
}

// Cuts the proxy off from a structure that is being emptied or destroyed. The proxy object is not
// deleted here; kind -1 turns any later marking into a no-op, and the owner's pointer is nulled so
// that a second call does nothing.
void DS_DetachProxy(DS_GCProxy*& proxy) {
    if (!proxy) return;
    proxy->m_dsKind = -1;
    proxy->m_structure = nullptr;
    ObjectContainer_Remove(proxy);
    proxy = nullptr;
}

// Copies the whole capacity, spare slots included. The old values are released before the
// reallocation, since shrinking would drop the tail without releasing it.
void DS_CopySlots(RValue*& items, std::int32_t& capacity, const RValue* source, std::int32_t sourceCapacity,
                  DS_GCProxy* proxy) {
    for (std::int32_t i = 0; i < capacity; ++i) RValue_MakeUndefined(&items[i]);
    items = static_cast<RValue*>(MEM_REALLOC(items, sizeof(RValue) * static_cast<std::size_t>(sourceCapacity)));
    capacity = sourceCapacity;
    for (std::int32_t i = 0; i < capacity; ++i) DS_StoreValue(&items[i], &source[i], proxy);
}

// Does the copy inside an owner scope for the proxy, so the proxy must exist before a collectable
// value is stored.
void DS_StoreValue(RValue* slot, const RValue* value, DS_GCProxy* proxy) {
    CGCOwnerScope owner(proxy);
    DS_CopyValue(slot, value);
}

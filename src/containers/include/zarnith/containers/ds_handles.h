// Data structures are handed to scripts as plain integer handles: a handle is a slot index in
// the table of its kind. This header holds what the six kinds share: the tables, the one lock
// "DsMutex" that guards them and every map's contents across threads, the collector proxy that
// keeps the script objects held inside a structure alive, the nested marks by which a list or
// map owns other maps and lists, the shutdown pass and the counters the debug builtin reports.
#pragma once

#include <cstdint>

#include "zarnith/foundation/lowest_free_set.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

class CDS_Map;
class CDS_List;
class CDS_Stack;
class CDS_Queue;
class CDS_Grid;
class CDS_Priority;

enum eDSType : std::int32_t {
    eDSType_Map = 1,
    eDSType_List = 2,
    eDSType_Stack = 3,
    eDSType_Queue = 4,
    eDSType_Grid = 5,
    eDSType_Priority = 6,
};

// Marks in the kind word of a list item or map value: the value (a number) is the handle of a
// map or list that the holder owns and destroys with itself. Marks never leave a structure.
constexpr std::uint32_t eDSMark_NestedMap = 0x80000000u;
constexpr std::uint32_t eDSMark_NestedList = 0x40000000u;

// One table per kind. Slots are null when free; the used count never shrinks, so a handle is
// valid while 0 <= handle < m_used and its slot is not null.
template <typename T>
struct DSHandleTable {
    T** m_slots = nullptr;     // structures by handle; zero-filled growth, so unused slots are null
    std::int32_t m_used = 0;   // slots ever handed out
    std::int32_t m_capacity = 0;  // slots usable (grows by 16)
    std::int32_t m_allocated = 0;  // slots of memory behind m_slots (doubles, so growth by 16 does not copy each time)
    CLowestFreeSet m_free;     // the null slots below m_used: a new structure takes the lowest

    T* Get(std::int32_t handle) const {
        return (handle >= 0 && handle < m_used) ? m_slots[handle] : nullptr;
    }
    // Empties a slot that held a structure (the caller deletes it), under the lock: its handle
    // is handed out again, lowest first.
    void Release(std::int32_t handle) {
        if (handle < 0 || handle >= m_used || !m_slots[handle]) return;
        m_slots[handle] = nullptr;
        m_free.Insert(handle);
    }
};

// The lock is recursive; the first DS_Lock creates it.
void DS_Lock();
void DS_Unlock();
class CDSLockGuard {
public:
    CDSLockGuard() { DS_Lock(); }
    ~CDSLockGuard() { DS_Unlock(); }
    CDSLockGuard(const CDSLockGuard&) = delete;
    CDSLockGuard& operator=(const CDSLockGuard&) = delete;
};

// The six tables. Readers on the main thread may walk them without the lock; anything that
// reserves, fills or frees a slot holds it.
DSHandleTable<CDS_Map>& DS_MapTable();
DSHandleTable<CDS_List>& DS_ListTable();
DSHandleTable<CDS_Stack>& DS_StackTable();
DSHandleTable<CDS_Queue>& DS_QueueTable();
DSHandleTable<CDS_Grid>& DS_GridTable();
DSHandleTable<CDS_Priority>& DS_PriorityTable();

// Reserves the first free slot of a table (growing it by 16 when full) and stores the
// structure there, in one hold of the lock, so no slot is ever handed out twice.
std::int32_t DS_AddMap(CDS_Map* map);
std::int32_t DS_AddList(CDS_List* list);
std::int32_t DS_AddStack(CDS_Stack* stack);
std::int32_t DS_AddQueue(CDS_Queue* queue);
std::int32_t DS_AddPriority(CDS_Priority* priority);
std::int32_t DS_AddGrid(CDS_Grid* grid);
// A new empty map (256 buckets) or list in a fresh slot; returns its handle.
std::int32_t DS_AllocMapIndex();
std::int32_t DS_AllocListIndex();

// Under the lock: the map in the slot, or null for a handle outside the table or a free slot.
CDS_Map* DS_GetMap(std::int32_t handle);

// The grid pointer array and its used count, without locking (main thread).
CDS_Grid** DS_GetGridTable(std::int32_t* used);

// Counters: the number of live structures; *maxIndex the highest live handle (-1 for none) and
// *tableSize the used count.
std::int32_t DS_GetMapStats(std::int32_t* maxIndex, std::int32_t* tableSize);
std::int32_t DS_GetListStats(std::int32_t* maxIndex, std::int32_t* tableSize);
std::int32_t DS_GetStackStats(std::int32_t* maxIndex, std::int32_t* tableSize);
std::int32_t DS_GetQueueStats(std::int32_t* maxIndex, std::int32_t* tableSize);
std::int32_t DS_GetGridStats(std::int32_t* maxIndex, std::int32_t* tableSize);
std::int32_t DS_GetPriorityStats(std::int32_t* maxIndex, std::int32_t* tableSize);

// Whether handle names a live structure of the kind (any kind number; never raises).
bool DS_Exists(std::int32_t handle, std::int32_t kind);

// Destroy by handle, following nested marks; a free or out-of-range slot is ignored.
void DS_DestroyMap(std::int32_t handle);
void DS_DestroyList(std::int32_t handle);

// Shutdown: destroys every structure of every table; the tables and used counts stay.
void DS_FreeAll();

// The handle of the asynchronous result map scripts read as "async_load" (-1 when none).
std::int32_t& DS_AsyncLoadMap();

// The collector's root pass: under the lock, every live structure marks what it holds.
void DS_MarkRoots();

// The message every builtin raises for a bad handle.
constexpr const char* kDSBadHandle = "Data structure with index does not exist.";

// ds_exists(handle, kind).
ZARNITH_ROUTINE(F_DsExists);

// Makes the script objects held by a structure reachable: it stays in the root container while
// its structure lives, and marking it marks what the structure holds. Detached (kind -1) when
// the structure is cleared or destroyed; the collector frees it afterwards.
class DS_GCProxy : public CGCProxy {
public:
    DS_GCProxy(std::int32_t kind, void* structure);

    std::int32_t m_dsKind;  // eDSType of the structure served, -1 once detached
    void* m_structure;      // the structure, null once detached

protected:
    void MarkNativeRecord() override;
};

// Whether a value's kind needs a proxy (array, object, accessor).
inline bool DS_IsCollectable(const RValue& v) {
    const std::uint32_t k = v.kind & RVALUE_KIND_MASK;
    return k == eRValueKind_array || k == eRValueKind_object || k == eRValueKind_accessor;
}
// Detaches a structure's proxy (when it has one) and forgets it.
void DS_DetachProxy(DS_GCProxy*& proxy);

// Copies a value into a structure's slot: the slot's old value is released as a plain value,
// then the kind word (marks included), flags and payload are copied.
inline void DS_CopyValue(RValue* slot, const RValue* value) {
    if (slot == value) return;
    RValue_MakeUndefined(slot);
    RValue_Copy(slot, value);
}
// The copy, bracketed by the write barrier with the proxy as owner.
void DS_StoreValue(RValue* slot, const RValue* value, DS_GCProxy* proxy);

// The copy operations: releases items 0 .. capacity - 1 as plain values, resizes the storage
// to the source's capacity and fills every slot with a copy of the source's (marks included).
void DS_CopySlots(RValue*& items, std::int32_t& capacity, const RValue* source, std::int32_t sourceCapacity,
                  DS_GCProxy* proxy);

// Releases a list item or map value during a destruction pass: a nested mark destroys the
// map or list it names (unless this pass has entered it already), then the value is released
// and left undefined. stamp identifies the pass.
void DS_ReleaseNested(RValue* value, std::int32_t stamp);
// A fresh stamp for a destruction pass.
std::int32_t DS_NewVisitStamp();

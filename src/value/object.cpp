/*
 * Carries script objects through their life: creation, member access, release and marking for the
 * collector. Alloc takes an object from its kind's free list or the heap and registers it;
 * FreeToPool undoes that and puts pooled kinds back on the list. Members live in an optional dense
 * slot array for low ids and in a map of pool cells for the rest. Marking records an object in the
 * current epoch and the bitmap, then queues what it refers to. Stores of object references are
 * followed by a write barrier or run under an owner scope.
 */
#include "zarnith/value/object.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue_pool.h"
#include "zarnith/value/scratch_buffer.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/value/weak_ref.h"

QVObjectBase* g_pGlobal = nullptr;
SMemberCellState g_MemberCells;
bool g_MainLoopRunning = false;

namespace {

// Also the size up to which FreeMembers keeps an emptied map for reuse.
constexpr std::int32_t kFirstMapBuckets = 8;
// One chain per kind, linked through m_pNextObject and m_pPrevObject, with the most recently
// released object at the head.
QVObjectBase* g_freeLists[OBJECT_KIND_MAX] = {};

// Alloc reuses a listed object without running a constructor, so a kind may be listed only if the
// fields Alloc resets are enough to make it new.
bool IsPooledKind(std::int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}

void SetSlotKinds(RValue* slots, std::uint32_t count, std::uint32_t kind) {
    if (kind == eRValueKind_undefined) return;
    for (std::uint32_t i = 0; i < count; ++i) slots[i].kind = kind;
}

// Slot 37 is bit 5 of word 1. A null bitmap, slot -1 (not registered) and slots past the bitmap
// are ignored.
void MarkBit(std::uint32_t* bitmap, std::int32_t bitmapWords, std::int32_t slot) {
    if (bitmap && slot >= 0 && (slot >> 5) < bitmapWords) bitmap[slot >> 5] |= 1u << (slot & 31);
}

void MarkOnlyIfObject(const RValue* v, std::uint32_t* bitmap, std::int32_t bitmapWords) {
    std::uint32_t kind = v->kind & RVALUE_KIND_MASK;
    if ((kind == eRValueKind_object || kind == eRValueKind_accessor) && v->pObj)
        v->pObj->MarkThisOnly(bitmap, bitmapWords);
}

}  // namespace

QVObjectBase::QVObjectBase(std::uint32_t slotCount, std::uint32_t defaultMemberKind)
    : m_slotCount(slotCount),
      m_slotCapacity(slotCount),
      m_creationEpoch(g_GCState.m_epoch),
      m_defaultMemberKind(defaultMemberKind) {}

// MemberCells_Retire runs before cells or slots are given back, here as in RemoveMember and
// FreeMembers; a new path that releases them must do the same.
QVObjectBase::~QVObjectBase() {
    if (m_members || m_slots) MemberCells_Retire();
    if (m_members) {
        m_members->ForEach([](std::int32_t, RValue* cell) {
            // The value is released first because the pool links free cells through their payload,
            // which would overwrite a reference still held there.
            RValue_MakeUndefined(cell);
            RValuePool_Free(cell);
        });
        delete m_members;
        m_members = nullptr;
    }
    if (m_slots) {
        for (std::uint32_t i = 0; i < m_slotCount; ++i) RValue_Free(&m_slots[i]);
        MEM_FREE(m_slots);
        m_slots = nullptr;
    }
    // Frees only the list. The references' targets are nulled by ClearWeakRefs, which has to run
    // before the delete, as FreeToPool does for function objects.
    if (m_weakRefs) MEM_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
    m_prototype = nullptr;
}

// Recycled objects come through here too, since FreeToPool gave their old table slot back.
void QVObjectBase::RegisterWithCollector() {
    m_tableSlot = GCObjectTable::AllocSlot(this);
    m_generation = GC_GetNewObjectGeneration();
    m_creationEpoch = g_GCState.m_epoch;
    GCGeneration_IncludeSlot(m_generation, m_tableSlot);
}

// Returns a registered, extensible object, recycled when its kind has one waiting. A kind outside
// the range is always built anew. Without a dense array, because allocateSlots is false or
// slotCount is 0, every id goes to the member map.
QVObjectBase* QVObjectBase::Alloc(std::uint32_t slotCount, std::uint32_t defaultMemberKind, std::int32_t kind,
                                  bool allocateSlots) {
    QVObjectBase* object = (kind >= 0 && kind < OBJECT_KIND_MAX) ? g_freeLists[kind] : nullptr;
    if (object) {
        g_freeLists[kind] = object->m_pNextObject;
        if (g_freeLists[kind]) g_freeLists[kind]->m_pPrevObject = nullptr;
        if (slotCount > object->m_slotCapacity) {
            if (allocateSlots && object->m_slots) {
                object->m_slots = static_cast<RValue*>(MEM_REALLOC(object->m_slots, sizeof(RValue) * slotCount));
                // Memory gained by the reallocation has undefined contents; growing from 4 to 10
                // slots clears slots 4 to 9.
                std::memset(static_cast<void*>(object->m_slots + object->m_slotCapacity), 0,
                            sizeof(RValue) * (slotCount - object->m_slotCapacity));
            }
            object->m_slotCapacity = slotCount;
        }
        object->m_slotCount = slotCount;
        object->m_defaultMemberKind = defaultMemberKind;
        object->m_kind = kind;
        object->m_pNextObject = nullptr;
        object->m_pPrevObject = nullptr;
        object->m_prototype = nullptr;
        // A recycled object must not keep the property hooks of its previous life (an
        // Arguments object's hooks on a new locals object would misread its members).
        object->m_getOwnProperty = nullptr;
        object->m_deleteProperty = nullptr;
        object->m_defineOwnProperty = nullptr;
        // A leftover converting bit would make JS_NativeObjectToString print the new object as a
        // recursive struct.
        object->m_scratch = 0;
        if (object->m_slots) SetSlotKinds(object->m_slots, slotCount, defaultMemberKind);
    } else {
        object = new QVObjectBase(slotCount, defaultMemberKind);
        object->m_kind = kind;
    }
    if (allocateSlots && !object->m_slots && slotCount > 0) {
        object->m_slots = static_cast<RValue*>(MEM_ALLOC(sizeof(RValue) * slotCount));
        object->m_slotCapacity = slotCount;
        SetSlotKinds(object->m_slots, slotCount, defaultMemberKind);
    }
    object->RegisterWithCollector();
    object->m_flags = eObjectFlag_Extensible;
    return object;
}

// --- members -----------------------------------------------------------------------------

RValue* QVObjectBase::GetOrCreateMapSlot(std::int32_t id) {
    if (!m_members) {
        m_members = new CMemberMap(kFirstMapBuckets);
        m_mapState = 0;
    }
    if (auto* element = m_members->Find(id)) return element->v;
    // The map stores pointers to cells, so a cell handed out keeps its address when the map grows.
    // Pool cells arrive with undefined contents, hence payload, flags and kind are all set before
    // the insert.
    RValue* cell = RValuePool_Alloc();
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = m_defaultMemberKind;
    m_members->Insert(id, cell);
    return cell;
}

// With 10 dense slots, id 3 is m_slots[3], while 100003 and negative ids go to the map.
RValue* QVObjectBase::GetOrCreateSlot(std::int32_t id) {
    // Ids outside the dense array (from corrupt code) go to the map rather than past its end.
    if (m_slots && id >= 0 && static_cast<std::uint32_t>(id) < m_slotCount) return &m_slots[id];
    return GetOrCreateMapSlot(id);
}

// Looks only in this object's map: dense slots and the prototype are not consulted, so null does
// not prove that the id has no value.
RValue* QVObjectBase::FindMapSlot(std::int32_t id) const {
    if (!m_members) return nullptr;
    auto* element = m_members->Find(id);
    return element ? element->v : nullptr;
}

bool QVObjectBase::RemoveMember(std::int32_t id) {
    RValue* cell = FindMapSlot(id);
    if (!cell) return false;
    RValue_MakeUndefined(cell);
    // The entry has to leave the map before the cell is recycled, or the map would point at a cell
    // that may soon belong to another object.
    m_members->Delete(id);
    MemberCells_Retire();
    // The cell came from the value pool when the member was made; it goes back there.
    RValuePool_Free(cell);
    return true;
}

// Looks in the own map, then in the direct prototype only, and otherwise creates the member. For a
// property the getter's value is returned in scratch memory: it lasts until the next scratch
// reset, and writing to it does not reach the property.
RValue* QVObjectBase::GetVarRef(std::int32_t id) {
    RValue* cell = m_members ? FindMapSlot(id) : nullptr;
    if (!cell && m_prototype) cell = m_prototype->FindMapSlot(id);
    if (!cell) cell = GetOrCreateMapSlot(id);
    if (!RValue_IsProperty(cell)) return cell;
    auto* scratch = static_cast<RValue*>(ScratchBuffer_Alloc(sizeof(RValue)));
    *scratch = RValue_Undefined();
    Property_Get(cell->pObj, scratch, this, ARRAY_INDEX_NONE);
    return scratch;
}

// Gives the object a cell of its own, starting with the inherited value, so that a write never
// changes the prototype shared with other objects.
RValue* QVObjectBase::GetVarRefForWrite(std::int32_t id) {
    if (RValue* own = FindMapSlot(id)) return own;
    RValue* inherited = m_prototype ? m_prototype->FindMapSlot(id) : nullptr;
    RValue* cell = GetOrCreateMapSlot(id);
    if (inherited) {
        CGCOwnerScope owner(this);
        RValue_Copy(cell, inherited);
    }
    return cell;
}

// Asks without registering the name. An undefined member counts as present, an unset one as
// absent, and the prototype is not searched.
bool QVObjectBase::HasMember(const char* name) const {
    std::int32_t id = Variable_FindExisting(name);
    if (id < 0) return false;
    const RValue* cell = FindMapSlot(id);
    return cell && (cell->kind & RVALUE_KIND_MASK) != eRValueKind_unset;
}

RValue* QVObjectBase_GetOrCreateByName(QVObjectBase* object, const char* name) {
    return object->GetOrCreateSlot(Variable_FindOrAdd(name));
}

// Null only when the name has no id at all. A known name that this object lacks gets a new member
// with the default kind, so this is no test for presence.
RValue* QVObjectBase_FindByName(QVObjectBase* object, const char* name) {
    std::int32_t id = Variable_FindExisting(name);
    return id < 0 ? nullptr : object->GetOrCreateSlot(id);
}

// Creates the cell if needed and releases its old value, so callers can overwrite it directly.
// They check IsExtensible first because this call already adds the member.
RValue* QVObjectBase::MemberCellForName(const char* name) {
    RValue* cell = QVObjectBase_GetOrCreateByName(this, name);
    RValue_Free(cell);
    return cell;
}

void QVObjectBase::AddString(const char* name, const char* text, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = MemberCellForName(name);
    RValue_CreateString(cell, text);
    cell->flags = flags;
}

// Stored as a double, which is exact only up to 2^53: 9007199254740993 becomes 9007199254740992.
// AddInt64 keeps the whole value.
void QVObjectBase::AddInt(const char* name, std::int64_t value, std::uint32_t flags) {
    AddReal(name, static_cast<double>(value), flags);
}

void QVObjectBase::AddReal(const char* name, double value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = MemberCellForName(name);
    cell->val = value;
    cell->flags = flags;
    cell->kind = eRValueKind_number;
}

void QVObjectBase::AddInt64(const char* name, std::int64_t value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue_SetRaw(*MemberCellForName(name), eRValueKind_int64, value, flags);
}

void QVObjectBase::AddBool(const char* name, bool value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = MemberCellForName(name);
    cell->val = value ? 1.0 : 0.0;
    cell->flags = flags;
    cell->kind = eRValueKind_bool;
}

void QVObjectBase::AddPtr(const char* name, void* value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = MemberCellForName(name);
    cell->ptr = value;
    cell->flags = flags;
    cell->kind = eRValueKind_ptr;
}

void QVObjectBase::AddObject(const char* name, QVObjectBase* value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = MemberCellForName(name);
    cell->pObj = value;
    cell->flags = flags;
    cell->kind = eRValueKind_object;
    GC_WriteBarrier(this, value);
}

void QVObjectBase::AddRValue(const char* name, const RValue* value, std::uint32_t flags) {
    if (!IsExtensible()) return;
    RValue* cell = QVObjectBase_GetOrCreateByName(this, name);
    // When the value is the member's own cell, clearing it first would destroy what is about to be
    // copied, so only the flags change.
    if (cell == value) {
        cell->flags = flags;
        return;
    }
    RValue_MakeUndefined(cell);
    CGCOwnerScope owner(this);
    RValue_Copy(cell, value);
    cell->flags = flags;
}

// Appends without looking for duplicates and does not set the reference's target; the caller does
// that through SetTarget.
void QVObjectBase::AddWeakRef(CWeakRef* weakRef) {
    m_weakRefs = static_cast<CWeakRef**>(MEM_REALLOC(m_weakRefs, sizeof(CWeakRef*) * (m_weakRefCount + 1)));
    m_weakRefs[m_weakRefCount++] = weakRef;
    GC_WriteBarrier(this, weakRef);
}

void QVObjectBase::SetPrototype(QVObjectBase* prototype) {
    m_prototype = prototype;
    GC_WriteBarrier(this, prototype);
}


// --- release -----------------------------------------------------------------------------

void QVObjectBase::FreeMembers(bool returnCells, GCDecRefList* decRefs) {
    if (m_members || m_slots) MemberCells_Retire();
    if (m_slots) {
        for (std::uint32_t i = 0; i < m_slotCount; ++i) RValue_MakeUndefined(&m_slots[i]);
        MEM_FREE(m_slots);
        m_slots = nullptr;
        m_slotCount = 0;
        m_slotCapacity = 0;
    }
    if (m_members) {
        m_members->ForEach([decRefs](std::int32_t, RValue* cell) {
            std::uint32_t kind = cell->kind & RVALUE_KIND_MASK;
            // With a deferred list, string and array cells are handed over whole, value and cell
            // together, so neither is released here.
            if (decRefs && (kind == eRValueKind_string || kind == eRValueKind_array)) {
                decRefs->Add(cell, true);
                return;
            }
            RValue_MakeUndefined(cell);
            RValuePool_Free(cell, decRefs);
        });
        // A map of at most 8 is emptied and stays with the object, which saves the next user of a
        // pooled object an allocation; a larger one is deleted.
        if (returnCells && m_members->m_curSize <= kFirstMapBuckets) {
            m_members->Clear();
        } else {
            delete m_members;
            m_members = nullptr;
        }
    }
    m_prototype = nullptr;
}

void QVObjectBase::ClearWeakRefs() {
    // Once its target is null, a weak reference no longer points at memory that may be recycled as
    // another object.
    for (std::uint32_t i = 0; i < m_weakRefCount; ++i) m_weakRefs[i]->m_target = nullptr;
    if (m_weakRefs) MEM_FREE(m_weakRefs);
    m_weakRefs = nullptr;
    m_weakRefCount = 0;
}

void QVObjectBase::FreeImmediate(bool returnCells) {
    ClearWeakRefs();
    FreeMembers(returnCells, nullptr);
}

// Unlike FreeImmediate this leaves the weak references alone, so ClearWeakRefs has to be called
// separately.
void QVObjectBase::Free(bool returnCells, GCDecRefList* decRefs) { FreeMembers(returnCells, decRefs); }

void QVObjectBase::GetDisposeMethod(RValue* result) {
    *result = RValue_Unset();
    if (!g_MainLoopRunning) return;
    std::int32_t id = Variable_FindExisting("@@Dispose@@");
    // Reads the object's own cells, dense or mapped, and never the prototype. The sign test comes
    // first because the cast would turn -1 into a huge index.
    const RValue* cell = id < 0 ? nullptr : (m_slots && static_cast<std::uint32_t>(id) < m_slotCount ? &m_slots[id] : FindMapSlot(id));
    if (cell) RValue_Copy(result, cell);
}

// Order matters: the collector forgets the object, its table slot is returned, a struct's dispose
// method runs while the members still exist, and only then are they released and the object put on
// its free list.
void QVObjectBase::FreeToPool(QVObjectBase* object, bool returnCells) {
    if (!object) return;
    GC_ForgetObject(object);
    // Function objects carry fields of their own that need the destructor, so they are deleted
    // rather than recycled.
    if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
        GCObjectTable::ReleaseSlot(object->m_tableSlot);
        object->m_tableSlot = -1;
        object->ClearWeakRefs();
        delete object;
        return;
    }
    if (object->m_tableSlot >= 0) {
        GCObjectTable::ReleaseSlot(object->m_tableSlot);
        object->m_tableSlot = -1;
        object->m_generation = 0;
    }
    if (object->m_kind == OBJECT_KIND_STRUCT && !object->m_slots) {
        // Every locals object passes here when its call returns: the id is looked up by name
        // only when the name tables have changed.
        static std::uint32_t generation = 0;
        static std::int32_t disposeId = -1;
        // Needed beside the generation because the first real generation may itself be 0.
        static bool known = false;
        if (!known || generation != Variable_NamesGeneration()) {
            disposeId = Variable_FindExisting("dispose");
            generation = Variable_NamesGeneration();
            known = true;
        }
        const std::int32_t id = disposeId;
        RValue* dispose = id < 0 ? nullptr : object->FindMapSlot(id);
        if (dispose && (dispose->kind & RVALUE_KIND_MASK) == eRValueKind_object && dispose->pObj &&
            dispose->pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
            // The call uses a copy because the function may replace or remove the very member cell
            // it was found in.
            RValue callee = *dispose;
            RValue result = RValue_Undefined();
            JS_CallValue(object, &result, &callee, 0, nullptr);
            RValue_Free(&result);
        }
    }
    object->m_className = nullptr;
    object->m_prototype = nullptr;
    object->m_flags = eObjectFlag_Extensible;
    if (IsPooledKind(object->m_kind)) {
        // Alloc does not empty the map or the weak-reference list, so that must be done before the
        // object is linked in.
        object->FreeImmediate(returnCells);
        std::int32_t kind = object->m_kind;
        object->m_pPrevObject = nullptr;
        object->m_pNextObject = g_freeLists[kind];
        if (g_freeLists[kind]) g_freeLists[kind]->m_pPrevObject = object;
        g_freeLists[kind] = object;
    } else {
        object->FreeImmediate(returnCells);
    }
}

void QVObjectBase_FreeAllPooled() {
    for (auto& head : g_freeLists) {
        while (QVObjectBase* object = head) {
            // The next link is read before the delete; the loop ends with a null head, so the
            // lists are ready for use again.
            head = object->m_pNextObject;
            delete object;
        }
    }
}

// The kind is not checked and must lie between 0 and OBJECT_KIND_MAX - 1.
QVObjectBase*& QVObjectBase_FreeListHead(std::int32_t kind) { return g_freeLists[kind]; }

// --- marking -----------------------------------------------------------------------------

void QVObjectBase::QueueMark(QVObjectBase* object, bool forced) {
    // Skips objects already waiting or already marked in this epoch, which also ends cycles.
    // Forcing bypasses only the generation test below, not this one.
    if (!object || (object->m_flags & eObjectFlag_MarkQueued) || object->m_markEpoch == g_GCState.m_epoch) return;
    if (!forced && object->m_generation > g_GCState.m_queueSkipAbove) return;
    object->m_flags |= eObjectFlag_MarkQueued;
    g_GCMarkQueue.Push(object, false, forced);
}

void QVObjectBase::MarkThisOnly(std::uint32_t* bitmap, std::int32_t bitmapWords) {
    m_markEpoch = g_GCState.m_epoch;
    MarkBit(bitmap, bitmapWords, m_tableSlot);
}

// Prototype and weak references are queued rather than visited by recursion, so a long prototype
// chain uses no native stack. Without forcing, an object of a generation above the collected one
// is left alone, children included.
void QVObjectBase::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    if (!forced && m_generation > g_GCState.m_collectedGeneration) return;
    MarkThisOnly(bitmap, bitmapWords);
    ++g_GCState.m_objectsTouched;
    m_flags &= ~eObjectFlag_Disposed;
    QueueMark(m_prototype, false);
    if (m_members) m_members->ForEach([](std::int32_t, RValue* cell) { RValue_MarkObject(cell); });
    if (m_slots)
        for (std::uint32_t i = 0; i < m_slotCount; ++i) RValue_MarkObject(&m_slots[i]);
    // A live target keeps its weak references alive, so the pointers in this list stay valid; the
    // reverse does not hold.
    for (std::uint32_t i = 0; i < m_weakRefCount; ++i) QueueMark(m_weakRefs[i], false);
    // These fields lie outside the member storage, so the loops above miss them and their objects
    // could be collected while the function still uses them.
    if (m_kind == OBJECT_KIND_SCRIPTREF) {
        auto* function = static_cast<CScriptRef*>(this);
        RValue_MarkObject(&function->m_staticValue);
        RValue_MarkObject(&function->m_boundSelf);
        QueueMark(function->m_newPrototype, false);
    }
}

// Marks only the objects referred to directly, without queueing them, so their own children stay
// unvisited. Cells holding arrays are passed over.
void QVObjectBase::MarkChildrenShallow(std::uint32_t* bitmap, std::int32_t bitmapWords) {
    if (m_prototype) m_prototype->MarkThisOnly(bitmap, bitmapWords);
    if (m_members)
        m_members->ForEach([=](std::int32_t, RValue* cell) { MarkOnlyIfObject(cell, bitmap, bitmapWords); });
    if (m_slots)
        for (std::uint32_t i = 0; i < m_slotCount; ++i) MarkOnlyIfObject(&m_slots[i], bitmap, bitmapWords);
}

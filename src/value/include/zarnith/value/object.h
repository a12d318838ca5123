// The base of every object script code can hold: structs, function objects, arrays, weak
// references, instances, property and accessor objects, the objects of sequences, curves,
// effects and skins, and the collector proxies of native records. Members are RValue cells
// found by interned name id, either in a dense slot array (indexed directly by id) or in a
// member map; the object links to a prototype, carries the collector's bookkeeping and is
// tagged with its OBJECT_KIND. Released objects of kinds 0, 2 and 4 wait on per-kind free lists
// for reuse.
#pragma once

#include <atomic>
#include <cstdint>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/value/object_kinds.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

class CWeakRef;
struct GCDecRefList;

// Member id -> pooled cell.
using CMemberMap = CHashMap<std::int32_t, RValue*, SHashMapIntKey>;

// Property hooks (see property.h for the ordinary ones).
using TGetOwnPropertyHook = void (*)(QVObjectBase* object, RValue* result, const char* name);
using TDeletePropertyHook = void (*)(QVObjectBase* object, RValue* result, const char* name, bool strict);
// Returns 1 when written, 0 when refused, 2 when refused in strict mode.
using TDefineOwnPropertyHook = int (*)(QVObjectBase* object, const char* name, RValue* value, bool strict);

// Object flags.
enum eObjectFlags : std::uint32_t {
    eObjectFlag_Extensible = 0x1,
    eObjectFlag_Disposed = 0x2,     // its dispose method has been called
    eObjectFlag_Constructor = 0x4,  // a function object usable with new
    eObjectFlag_MarkQueued = 0x10,  // waiting in the collector's mark queue
};

// One entry of a native object's property table.
struct SNativeProperty {
    const char* m_name;
    TCompiledRoutine m_getter;
    TCompiledRoutine m_setter;
};

class CInstanceBase {
public:
    virtual ~CInstanceBase() = default;
    // Cell of member id for reading and for writing.
    virtual RValue* GetVarRef(std::int32_t id) = 0;
    virtual RValue* GetVarRefForWrite(std::int32_t id) = 0;

    RValue* m_slots = nullptr;  // dense slots indexed by member id; null when members live in the map
};

class QVObjectBase : public CInstanceBase {
public:
    QVObjectBase(std::uint32_t slotCount, std::uint32_t defaultMemberKind);
    ~QVObjectBase() override;

    RValue* GetVarRef(std::int32_t id) override;
    RValue* GetVarRefForWrite(std::int32_t id) override;

    // Collector slots. Marking sets the mark epoch, the table bit and the touched count, and
    // queues everything the object references; an object above the collected generation is
    // skipped unless forced.
    virtual void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced);
    virtual void MarkThisOnly(std::uint32_t* bitmap, std::int32_t bitmapWords);
    virtual void MarkChildrenShallow(std::uint32_t* bitmap, std::int32_t bitmapWords);
    // Release on the main thread: weak references cleared, members released at once.
    virtual void FreeImmediate(bool returnCells);
    // Release by the collector thread: strings and arrays go to the decref list.
    virtual void Free(bool returnCells, GCDecRefList* decRefs);
    virtual void ClearWeakRefs();
    // The "@@Dispose@@" member while the main loop runs, else unset.
    virtual void GetDisposeMethod(RValue* result);

    // A recycled object of that kind from its free list, or a new one; registered with the
    // collector either way.
    static QVObjectBase* Alloc(std::uint32_t slotCount, std::uint32_t defaultMemberKind, std::int32_t kind,
                               bool allocateSlots);
    // Releases an unreachable object on the main thread (see object.cpp for the order).
    static void FreeToPool(QVObjectBase* object, bool returnCells);
    // Queues the object for marking unless queued, marked in this epoch or (unforced) too old.
    static void QueueMark(QVObjectBase* object, bool forced);

    // Member cells. GetOrCreateSlot uses the dense array when there is one, else the map;
    // neither consults the prototype.
    RValue* GetOrCreateSlot(std::int32_t id);
    RValue* GetOrCreateMapSlot(std::int32_t id);
    RValue* FindMapSlot(std::int32_t id) const;
    // Removes member id from the map and gives its cell back; false when there was none.
    bool RemoveMember(std::int32_t id);
    bool HasMember(const char* name) const;
    bool IsExtensible() const { return (m_flags & eObjectFlag_Extensible) != 0; }

    // Typed setters: nothing happens unless the object is extensible. The cell's flags word
    // becomes the given attributes.
    void AddString(const char* name, const char* text, std::uint32_t flags);
    void AddInt(const char* name, std::int64_t value, std::uint32_t flags);
    void AddReal(const char* name, double value, std::uint32_t flags);
    void AddInt64(const char* name, std::int64_t value, std::uint32_t flags);
    void AddBool(const char* name, bool value, std::uint32_t flags);
    void AddPtr(const char* name, void* value, std::uint32_t flags);
    void AddObject(const char* name, QVObjectBase* value, std::uint32_t flags);
    void AddRValue(const char* name, const RValue* value, std::uint32_t flags);

    void AddWeakRef(CWeakRef* weakRef);
    // Releases dense slots and member values; with a decref list strings and arrays are handed
    // to it instead. With returnCells a small map is kept, emptied, for reuse.
    void FreeMembers(bool returnCells, GCDecRefList* decRefs);
    // Sets the prototype and runs the write barrier.
    void SetPrototype(QVObjectBase* prototype);

    // Gives a native object the ordinary hooks, its class name and the shared prototype that
    // publishes the table's members as Property objects (made on first use, rooted).
    static void SetupNativePrototype(QVObjectBase* object, QVObjectBase** sharedPrototype, const char* className,
                                     const char* prototypeClassName, const SNativeProperty* table,
                                     std::int32_t count);

    // Takes a table slot, the new-object generation and the creation epoch.
    void RegisterWithCollector();

    std::int32_t MemberCount() const { return m_members ? m_members->m_numUsed : 0; }

    QVObjectBase* m_pNextObject = nullptr;  // per-kind free-list links
    QVObjectBase* m_pPrevObject = nullptr;  // on a locals object in use: the static-object link
    QVObjectBase* m_prototype = nullptr;
    const char* m_className = nullptr;
    TGetOwnPropertyHook m_getOwnProperty = nullptr;
    TDeletePropertyHook m_deleteProperty = nullptr;
    TDefineOwnPropertyHook m_defineOwnProperty = nullptr;
    CMemberMap* m_members = nullptr;  // member id -> pooled cell; made on first use
    CWeakRef** m_weakRefs = nullptr;
    std::uint32_t m_weakRefCount = 0;
    std::uint32_t m_slotCount = 0;
    std::uint32_t m_flags = eObjectFlag_Extensible;
    std::uint32_t m_slotCapacity = 0;
    std::uint32_t m_scratch = 0;
    std::uint32_t m_markEpoch = 0;
    std::int32_t m_generation = 0;
    std::uint32_t m_creationEpoch = 0;
    std::int32_t m_tableSlot = -1;
    std::int32_t m_kind = OBJECT_KIND_STRUCT;
    std::uint32_t m_defaultMemberKind = eRValueKind_unset;
    std::uint32_t m_mapState = 0;

private:
    RValue* MemberCellForName(const char* name);
};

// Empties the places of the shared native prototypes (the collector's shutdown), so the next
// native object makes its prototype again.
void NativePrototypes_Forget();
// Deletes every object waiting on the per-kind free lists.
void QVObjectBase_FreeAllPooled();
// Head of the free list of a kind (for the collector's splice).
QVObjectBase*& QVObjectBase_FreeListHead(std::int32_t kind);
// Interns the name and returns its cell.
RValue* QVObjectBase_GetOrCreateByName(QVObjectBase* object, const char* name);
// The cell of an already interned name, or null when the name has no id.
RValue* QVObjectBase_FindByName(QVObjectBase* object, const char* name);

// Member cells are found once and then remembered (the interpreter keeps, per instruction, the
// cell it found last). A cell stays its member's until the member is removed or the object's
// members are released; each of those moves the epoch on, so a remembered cell is good only
// while the epoch it was found at is current.
struct SMemberCellState {
    // Moved on whenever a member cell is given back; written by the collector thread too.
    std::atomic<std::uint64_t> epoch{1};
};
extern SMemberCellState g_MemberCells;
inline void MemberCells_Retire() { g_MemberCells.epoch.fetch_add(1, std::memory_order_relaxed); }

// The global object (made by the loader); holder of writes without another holder.
extern QVObjectBase* g_pGlobal;
// Set by the frame loop while the main loop runs; dispose methods are only offered then.
extern bool g_MainLoopRunning;

// Routines are written against CInstance self/other; every script object is passed that way.
// CInstance derives from QVObjectBase alone, so the two pointers are the same address.
inline CInstance* AsInstance(QVObjectBase* object) { return reinterpret_cast<CInstance*>(object); }
inline QVObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<QVObjectBase*>(instance); }

// Root container: native code keeps an object alive while it refers to it.
void ObjectContainer_Add(QVObjectBase* object);
void ObjectContainer_Remove(QVObjectBase* object);

// The "toString" of native objects: "{ name : value, ... }" over the object and its prototypes.
ZARNITH_ROUTINE(JS_NativeObjectToString);

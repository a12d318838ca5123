// Object types: the template instances are made from (name, sprite, mask, depth, flags, parent,
// physics shape), their events merged with every inherited one, the object table, the lists of
// object types per event that the event passes walk, and the set of type pairs that collision
// events join. All inheritance work is done once at load so that dispatch is one probe.
#pragma once

#include <cstdint>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <string>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/foundation/wad_reader.h"
#include "zarnith/objects/instance.h"

class CInstance;
class CEvent;
class CObject;

enum eObjectFlag : std::uint32_t {
    eObjectFlag_Solid = 0x1,
    eObjectFlag_Visible = 0x2,
    eObjectFlag_Persistent = 0x4,
    eObjectFlag_CollisionPairs = 0x8,      // takes part in collision events
    eObjectFlag_Tracked = 0x20,            // kept in the collision tree without collision events
    eObjectFlag_AncestorCollisionPairs = eObjectFlag_Tracked,
    eObjectFlag_CollisionExpanded = 0x40,  // collision events spread to descendant types
    eObjectFlag_Managed = 0x80,            // rollback-managed
};

struct SInstanceListNode {
    SInstanceListNode* m_pNext;
    SInstanceListNode* m_pPrev;
    CInstance* m_pInstance;
};

// Where an instance sits in a list: its first node and how many nodes hold it.
struct SInstanceListPlace {
    SInstanceListNode* m_pFirst;
    std::int32_t m_count;
};
using CInstanceListPlaces = CHashMap<CInstance*, SInstanceListPlace, SHashMapPointerKey>;

// A walk ends at a null node or at a node without an instance.
struct SInstanceList {
    SInstanceListNode* m_pFirst = nullptr;
    SInstanceListNode* m_pLast = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;  // entries m_items has room for
    // The nodes' instances in list order (m_count of them), read through Items(): a with-block
    // takes its targets from here in one pass over an array instead of a walk from node to node,
    // each a dependent load.
    CInstance** m_items = nullptr;
    // A removal left m_items behind the nodes: Items() rebuilds it once, so that a room's end or
    // a mass destroy does not move the rest of the array for every instance it removes.
    bool m_itemsStale = false;
    // Instance -> its place, so a removal finds its node in one probe; made on the first append.
    CInstanceListPlaces* m_pPlaces = nullptr;

    SInstanceList() = default;
    SInstanceList(const SInstanceList&) = delete;
    SInstanceList& operator=(const SInstanceList&) = delete;
    ~SInstanceList() { Clear(); }

    void Append(CInstance* instance);
    // Removes the first node holding the instance; false when there is none.
    bool Remove(CInstance* instance);
    void Clear();
    // The array of the nodes' instances, brought up to date first when a removal left it behind.
    CInstance* const* Items();
};

// The key of event (type, subtype) in an event table.
constexpr std::uint64_t EventKey(std::int32_t type, std::int32_t subtype) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(type)) << 32) | static_cast<std::uint32_t>(subtype);
}

struct SEventKeyTraits {
    static std::uint32_t Hash(std::uint64_t key) {
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1;
    }
    static bool Equals(std::uint64_t a, std::uint64_t b) { return a == b; }
};

using CEventMap = CHashMap<std::uint64_t, CEvent*, SEventKeyTraits>;
using CObjectChildren = CHashMap<std::int32_t, CObject*, SHashMapIntKey>;

class CObject {
public:
    explicit CObject(std::int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Copies the text; an empty or null name leaves the type without one.
    void SetName(const char* name);
    // Own list, then the all-instances list of this type and of every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);
    void ClearInstanceLists();
    // True when index names the parent or a further ancestor (a type is not its own).
    bool IsDescendantOf(std::int32_t index) const;

    // The merged table: own events and inherited ones.
    CEvent* FindEvent(std::int32_t type, std::int32_t subtype) const;
    // Only an event this type defines itself.
    CEvent* FindOwnEvent(std::int32_t type, std::int32_t subtype) const;
    bool HasEvent(std::int32_t type, std::int32_t subtype) const { return FindEvent(type, subtype) != nullptr; }
    // Adds an event this type defines (its owner becomes this type).
    void AddOwnEvent(std::int32_t type, std::int32_t subtype, CEvent* event);
    // Copies every ancestor's event this table lacks, nearest ancestor first.
    void InheritEvents();
    // Drops every event some other type defines.
    void RemoveInheritedEvents();
    // Sets the tracked flag here and down the children, stopping at a type that has it or
    // takes part in collision events.
    void MarkTracked();

    char* m_pName = nullptr;
    CObject* m_pParent = nullptr;
    CObjectChildren m_children{4};  // child index -> child, filled when parents are linked
    CEventMap m_events{8};          // EventKey -> event, not owned (events live in the event store)
    std::int32_t m_index;
    std::int32_t m_parentIndex = -1;
    std::int32_t m_spriteIndex = -1;
    std::int32_t m_maskIndex = -1;
    std::int32_t m_depth = 0;
    std::uint32_t m_flags = eObjectFlag_Visible;
    // Physics settings: the body made for instances of the type.
    std::uint8_t m_usesPhysics = 0;
    bool m_physicsSensor = false;
    bool m_physicsAwake = false;
    bool m_physicsKinematic = false;
    std::int32_t m_physicsShape = 0;  // 0 circle, 1 box, 2 polygon
    std::int32_t m_physicsGroup = 0;
    float m_physicsDensity = 0;
    float m_physicsRestitution = 0;
    float m_physicsLinearDamping = 0;
    float m_physicsAngularDamping = 0;
    float m_physicsFriction = 0;
    std::vector<float> m_physicsPoints;  // x, y pairs
    SInstanceList m_instances;     // instances of this type
    SInstanceList m_allInstances;  // instances of this type and of its descendants
};

// The object types whose merged table has one event, ascending by index. The array keeps its
// storage between rebuilds.
struct SEventObjectList {
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
    std::int32_t* m_items = nullptr;
};

constexpr std::int32_t kEventTypeCount = 15;
constexpr std::int32_t kEventSubtypeCount = 256;

// Object-table state beside the table itself.
struct SObjectState {
    std::int32_t count = 0;          // one more than the highest index handed out, holes included
    std::int32_t internalIndex = -1; // the internal type made at load time
    bool anyManaged = false;         // some loaded type is rollback-managed
    bool collisionPairsFlag = false; // the game header asks for collision pairs (shell fills it)
    std::uint32_t spriteMarker = 0;  // marker bits of the loaded sprite words, ORed
    std::vector<CEvent*> events;     // every event record; they live until the types are freed
    SEventObjectList lists[kEventTypeCount][kEventSubtypeCount];
    std::unordered_set<std::uint64_t> collisionPairs;  // (larger << 32) | smaller index
};
extern SObjectState g_ObjectState;

// The object table (g_ObjectHash): object index -> type, 512 chained buckets.
void Object_InitTable();
// Adds a type under its index and raises the object count past it; the table owns it from
// then on (a type already held under that index is deleted).
void Object_AddToTable(CObject* object);
// Deletes the internal type, then every type, the events, lists and pairs; count 0.
void Object_FreeAll();
CObject* Object_Find(std::int32_t index);
bool Object_Exists(std::int32_t index);
// Calls fn for every type in table order (bucket order, then insertion order).
void Object_ForEach(void (*fn)(CObject* object, void* user), void* user);
// The type's name, "<undefined>" when the index names no type.
const char* Object_GetName(std::int32_t index);
// First type in table order with exactly this name, or -1.
std::int32_t Object_FindByName(const char* name);

// Reads the OBJT chunk body [body, body + size) of the game-data file: makes the table, the
// types with their events, links parents and adds the load-time internal type. formatVersion
// is the header's: physics fields from 6, friction, awake and kinematic from 9. False with
// error saying which entry is bad; nothing stays loaded then.
bool OBJT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int formatVersion, std::string& error);

// Links parents, inherits events and spreads collision events over descendant types.
void Object_LinkParents();
// Makes an internal type under the next free index, named "__QVInternalObject__<index>".
std::int32_t Object_AddInternal();
// Removes and destroys a type. Instances that point to it forget it (they keep their object
// index) and children forget their parent link. True also when nothing was removed.
bool Object_Delete(std::int32_t index);
// The game-start step: announces the object count.
bool Object_Prepare();

// Rebuilds every per-event list, then the collision pairs.
void Object_BuildEventLists();
void CreateColPairs();
void Object_FreeEventLists();
void Object_ClearAllInstanceLists();
// Null for an event that has no list (type 4, 11, 12, subtypes outside the listed ranges).
const SEventObjectList* Object_EventList(std::int32_t type, std::int32_t subtype);

// The walk of an event pass: every instance of every object type having event (type, subtype),
// types in list order and each type's own instances in list order, skipping instances that are
// not live or were made after the pass took stamp. The next node is read before the visit, as
// the event may destroy the instance. A visit taking the type and its event as well
// (Instance_PerformTypeEvent) is spared looking them up for every instance.
template <typename Visit>
void Object_ForEachInstanceWithEvent(std::int32_t type, std::int32_t subtype, std::int64_t stamp, Visit visit) {
    const SEventObjectList* list = Object_EventList(type, subtype);
    if (!list) return;
    for (std::int32_t k = 0; k < list->m_count; ++k) {
        CObject* object = Object_Find(list->m_items[k]);
        if (!object) continue;
        constexpr bool kWithEvent = std::is_invocable_v<Visit, CInstance*, CObject*, CEvent*>;
        CEvent* event = nullptr;
        if constexpr (kWithEvent) event = object->FindEvent(type, subtype);
        SInstanceListNode* next = nullptr;
        for (SInstanceListNode* node = object->m_instances.m_pFirst; node && node->m_pInstance; node = next) {
            next = node->m_pNext;
            CInstance* i = node->m_pInstance;
            if (!(i->m_Instflags & kInstanceFlags_NotLive) && i->m_createStep <= stamp) {
                if constexpr (kWithEvent)
                    visit(i, object, event);
                else
                    visit(i);
            }
        }
    }
}
std::uint64_t Object_CollisionPairKey(std::int32_t a, std::int32_t b);

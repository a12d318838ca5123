/*
 * Keeps the object types in a hash table by index, along with the instances of each type and the
 * events each one answers. Types are added first, then Object_LinkParents ties them to their
 * parents and spreads events down the tree, and Object_BuildEventLists turns the finished event
 * maps into lists of types per event and into collision pairs. Instances come and go through their
 * type, which updates its ancestors' lists too. The counters, event lists and pair set are shared
 * through g_ObjectState, and Object_FreeAll tears everything down in a fixed order.
 */
#include "zarnith/objects/object_type.h"

#include <chrono>
#include <cstring>
#include <string>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"

namespace {

struct SObjectEntry {
    SObjectEntry* m_pNext;
    SObjectEntry* m_pPrev;
    std::int32_t m_index;
    CObject* m_pObject;
};

// Must stay a power of two, since index & (kObjectBuckets - 1) picks the bucket: the mask is 511,
// so 1 and 513 both land in bucket 1.
constexpr std::int32_t kObjectBuckets = 512;

struct SObjectTable {
    SObjectEntry* m_first[kObjectBuckets];
    SObjectEntry* m_last[kObjectBuckets];
    std::int32_t m_count;
};

// g_ObjectHash: null until the table is made.
SObjectTable* g_ObjectHash = nullptr;

// The index is compared on every entry because different indices share a bucket. Before the table
// is made this gives null, so lookups are allowed at any time.
SObjectEntry* FindEntry(std::int32_t index) {
    if (!g_ObjectHash) return nullptr;
    for (SObjectEntry* e = g_ObjectHash->m_first[index & (kObjectBuckets - 1)]; e; e = e->m_pNext)
        if (e->m_index == index) return e;
    return nullptr;
}

// Nodes the instance lists gave back, chained by m_pNext: a room's end takes every instance out
// of two lists or more, and a heap free costs more than the rest of a removal. Main thread only,
// as the lists are; kept for the run.
SInstanceListNode* g_freeListNodes = nullptr;

// The node's fields hold leftovers or raw memory, so the caller must set all three, as Append
// does.
SInstanceListNode* TakeListNode() {
    if (SInstanceListNode* node = g_freeListNodes) {
        g_freeListNodes = node->m_pNext;
        return node;
    }
    return static_cast<SInstanceListNode*>(MEM_ALLOC(sizeof(SInstanceListNode)));
}

// Overwrites m_pNext, so a caller that is walking a list must read the next node before giving
// this one back.
void GiveBackListNode(SInstanceListNode* node) {
    node->m_pNext = g_freeListNodes;
    node->m_pInstance = nullptr;
    g_freeListNodes = node;
}

}  // namespace

// The same instance may be appended more than once: each call makes its own node, and the place
// record counts them.
void SInstanceList::Append(CInstance* instance) {
    SInstanceListNode* node = TakeListNode();
    node->m_pNext = nullptr;
    node->m_pPrev = m_pLast;
    node->m_pInstance = instance;
    if (m_pLast)
        m_pLast->m_pNext = node;
    else
        m_pFirst = node;
    m_pLast = node;
    if (!m_pPlaces) m_pPlaces = new CInstanceListPlaces(8);
    // New nodes go to the tail, so the recorded first node stays the earliest one and only the
    // count changes.
    if (auto* place = m_pPlaces->Find(instance))
        ++place->v.m_count;
    else
        m_pPlaces->Insert(instance, SInstanceListPlace{node, 1});
    ++m_count;
    if (m_itemsStale) return;  // Items() rebuilds the whole array
    if (m_count > m_capacity) {
        // One growth step is enough, as the count passes the capacity by one here. From empty the
        // capacity goes 8, 16, 32; after Items() has sized it to exactly 10, the eleventh instance
        // makes it 20.
        m_capacity = m_capacity < 8 ? 8 : m_capacity * 2;
        m_items = static_cast<CInstance**>(MEM_REALLOC(m_items, sizeof(CInstance*) * static_cast<std::size_t>(m_capacity)));
    }
    m_items[m_count - 1] = instance;
}

// Takes out the earliest node of the instance and leaves later duplicates in place. An instance
// with one node is removed without walking the list; false means it was not in the list.
bool SInstanceList::Remove(CInstance* instance) {
    auto* place = m_pPlaces ? m_pPlaces->Find(instance) : nullptr;
    if (!place) return false;
    SInstanceListNode* node = place->v.m_pFirst;
    if (place->v.m_count > 1) {
        // The instance's next node becomes its first.
        SInstanceListNode* later = node->m_pNext;
        while (later->m_pInstance != instance) later = later->m_pNext;
        // A count above 1 guarantees a later node, which is why the search needs no end check. The
        // record must move on before the old node goes back to the chain and is reused.
        place->v.m_pFirst = later;
        --place->v.m_count;
    } else {
        m_pPlaces->Delete(instance);
    }
    (node->m_pPrev ? node->m_pPrev->m_pNext : m_pFirst) = node->m_pNext;
    (node->m_pNext ? node->m_pNext->m_pPrev : m_pLast) = node->m_pPrev;
    // Comes after the neighbours are relinked, because giving the node back overwrites the m_pNext
    // they are joined through.
    GiveBackListNode(node);
    --m_count;
    // The array still holds the removed instance. Rebuilding waits for the next Items(), so a long
    // run of removals costs one rebuild rather than one each.
    m_itemsStale = true;
    return true;
}

// The array follows list order, duplicates included. The pointer holds until the list next changes
// or is cleared; after Clear() it is null, so go by the count and not by the pointer.
CInstance* const* SInstanceList::Items() {
    if (!m_itemsStale) return m_items;
    // Appends made while the array was stale did not grow it. With capacity 8 and 8 instances, one
    // removal and three appends give 10, and the array grows to exactly 10.
    if (m_count > m_capacity) {
        m_capacity = m_count;
        m_items = static_cast<CInstance**>(MEM_REALLOC(m_items, sizeof(CInstance*) * static_cast<std::size_t>(m_capacity)));
    }
    std::int32_t k = 0;
    for (SInstanceListNode* node = m_pFirst; node; node = node->m_pNext) m_items[k++] = node->m_pInstance;
    m_itemsStale = false;
    return m_items;
}

// Nodes go to the free chain, while the array and the place records are released. Append makes
// them again when needed.
void SInstanceList::Clear() {
    SInstanceListNode* node = m_pFirst;
    while (node) {
        SInstanceListNode* next = node->m_pNext;
        GiveBackListNode(node);
        node = next;
    }
    m_pFirst = m_pLast = nullptr;
    m_count = 0;
    MEM_FREE(m_items);
    m_items = nullptr;
    m_capacity = 0;
    m_itemsStale = false;
    delete m_pPlaces;
    m_pPlaces = nullptr;
}

// count is one above the highest index added, not the number of types: a single type with index 5
// gives 6. Deleting a type does not lower it, so loops up to count must accept a null from
// Object_Find.
SObjectState g_ObjectState;

namespace {

// Visits types by bucket, not by index: 0 and 512 come before 1. The callback may remove the type
// it is given, but not the one after it, whose entry is already held.
template <typename F>
void ForEachType(F&& f) {
    if (!g_ObjectHash) return;
    for (std::int32_t b = 0; b < kObjectBuckets; ++b) {
        for (SObjectEntry* e = g_ObjectHash->m_first[b]; e;) {
            SObjectEntry* next = e->m_pNext;  // f may remove the entry
            if (e->m_pObject) f(e->m_pObject);
            e = next;
        }
    }
}

// Parent walks stop after this many steps: the loader refuses loops, this only bounds a walk
// over types changed at run time.
std::int32_t WalkLimit() { return g_ObjectState.count + 1; }

// Says which event and subtype pairs have a list of types; the limits are inclusive, so alarms run
// from 0 to 12. Collision events fall to the default because their subtype is another type's
// index, and CreateColPairs handles them.
bool ListBuilt(std::int32_t type, std::int32_t subtype) {
    if (subtype < 0) return false;
    switch (type) {
        case eEvent_Create:
        case eEvent_Destroy:
        case eEvent_PreCreate: return subtype == 0;
        case eEvent_Alarm: return subtype <= 12;
        case eEvent_Step: return subtype <= 16;
        case eEvent_Keyboard:
        case eEvent_Mouse:
        case eEvent_Other:
        case eEvent_KeyPress:
        case eEvent_KeyRelease:
        case eEvent_Gesture: return subtype <= 128;
        case eEvent_Draw: return subtype <= 77;
        default: return false;
    }
}

// The capacity grows by 5, and a count reset to 0 reuses the storage from the last build.
void ListAppend(SEventObjectList& list, std::int32_t index) {
    if (list.m_count == list.m_capacity) {
        list.m_capacity += 5;
        list.m_items = static_cast<std::int32_t*>(
            MEM_REALLOC(list.m_items, sizeof(std::int32_t) * static_cast<std::size_t>(list.m_capacity)));
    }
    list.m_items[list.m_count++] = index;
}

// Collision events against a type with children also serve each descendant that this type
// does not name itself; a parent's collision events are the type's own fallback. The parent
// must be expanded first.
void ExpandOne(CObject* type) {
    CObject* parent = Object_Find(type->m_parentIndex);
    struct SPending {
        CEvent* event;
        CObject* target;
    };
    // Matches are gathered first, as inserting into m_events while ForEach walks it could upset
    // the walk.
    std::vector<SPending> found;
    type->m_events.ForEach([&](std::uint64_t key, CEvent* event) {
        // A key holds the event type in its high 32 bits and the subtype in its low 32; for a
        // collision the subtype is the index of the other type.
        if ((key >> 32) != eEvent_Collision) return;
        CObject* target = Object_Find(static_cast<std::int32_t>(key & 0xFFFFFFFFu));
        if (target && target->m_children.m_numUsed > 0) found.push_back({event, target});
    });
    for (const SPending& p : found) {
        std::vector<CObject*> stack;
        auto pushChildren = [&](CObject* of) {
            std::vector<CObject*> kids;
            of->m_children.ForEach([&](std::int32_t, CObject* child) { kids.push_back(child); });
            // Visited in table order: the stack takes them reversed.
            for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
        };
        pushChildren(p.target);
        while (!stack.empty()) {
            CObject* child = stack.back();
            stack.pop_back();
            const std::uint64_t key = EventKey(eEvent_Collision, child->m_index);
            // Skips the child and everything below it; a named child with children has its own
            // entry in found. If 3 has children 4 and 5, 4 has child 6, and the type names 3 and
            // 4, then 5 gets the event for 3 and 6 gets the event for 4. The check also ends a
            // loop among children.
            if (type->m_events.Find(key)) continue;
            // The event is shared, not copied, and keeps its m_owner.
            type->m_events.Insert(key, p.event);
            pushChildren(child);
        }
    }
    // Runs after the type's own targets are spread, so its events win over the parent's for the
    // same key. The parent is already expanded, so its keys for descendants come along.
    if (parent) {
        std::vector<std::pair<std::uint64_t, CEvent*>> inherited;
        parent->m_events.ForEach([&](std::uint64_t key, CEvent* event) {
            if ((key >> 32) == eEvent_Collision && Object_Exists(static_cast<std::int32_t>(key & 0xFFFFFFFFu)))
                inherited.emplace_back(key, event);
        });
        for (const auto& [key, event] : inherited)
            if (!type->m_events.Find(key)) type->m_events.Insert(key, event);
    }
    // Stops the upward walk in ExpandCollisionEvents, so an ancestor shared by many types is
    // expanded once.
    type->m_flags |= eObjectFlag_CollisionExpanded;
}

// Ancestors first, without recursion: chains may be long.
void ExpandCollisionEvents(CObject* type) {
    // The walk ends at the first expanded ancestor. For 7 under 3 under 1, with 1 already done,
    // the chain is 7, 3 and the expansion runs 3, then 7.
    std::vector<CObject*> chain;
    for (CObject* t = type; t && !(t->m_flags & eObjectFlag_CollisionExpanded) &&
                            chain.size() <= static_cast<std::size_t>(WalkLimit());
         t = Object_Find(t->m_parentIndex))
        chain.push_back(t);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) ExpandOne(*it);
}

// Instances must not keep a link to a type that is going away.
void ForgetType(CObject* type) {
    // Its descendants' instances as well as its own: past this type the ancestors above it are no
    // longer theirs, and nothing would take them out of those lists later.
    for (SInstanceListNode* node = type->m_allInstances.m_pFirst; node; node = node->m_pNext) {
        CInstance* instance = node->m_pInstance;
        if (!instance) continue;
        // Removes from the ancestors' lists only, so the nodes of the list being walked stay in
        // place.
        for (CObject* up = type->m_pParent; up; up = up->m_pParent) up->m_allInstances.Remove(instance);
    }
    Instance_ForgetType(type);
    // Children lose m_pParent but keep m_parentIndex. Walks through Object_Find still end here,
    // because Object_Delete has already taken the type out of the table.
    ForEachType([&](CObject* other) {
        if (other->m_pParent == type) other->m_pParent = nullptr;
        other->m_children.Delete(type->m_index);
    });
}

}  // namespace

CObject::CObject(std::int32_t index) : m_index(index) {}

// The events in m_events are left alone, since several types may hold the same one; Object_FreeAll
// frees them through g_ObjectState.events.
CObject::~CObject() {
    // Instances still pointing here forget their type rather than keep a dangling link.
    for (SInstanceListNode* node = m_instances.m_pFirst; node; node = node->m_pNext)
        if (node->m_pInstance && node->m_pInstance->m_pObject == this) node->m_pInstance->m_pObject = nullptr;
    ClearInstanceLists();
    if (m_pName) MEM_FREE(m_pName);
}

// Keeps its own copy. A null or empty name leaves m_pName null, which Object_GetName shows as
// "<undefined>". The argument must not be the current m_pName, which is freed before the copy.
void CObject::SetName(const char* name) {
    if (m_pName) MEM_FREE(m_pName);
    m_pName = nullptr;
    if (!name || !*name) return;
    const std::size_t n = std::strlen(name) + 1;
    m_pName = static_cast<char*>(MEM_ALLOC(n));
    std::memcpy(m_pName, name, n);
}

// m_instances holds instances of exactly this type, m_allInstances those of its descendants too.
// With 7 under 3, an instance of 7 goes into both lists of 7 and into m_allInstances of 3. Parents
// must be linked before this call.
void CObject::AddInstance(CInstance* instance) {
    m_instances.Append(instance);
    for (CObject* type = this; type; type = type->m_pParent) type->m_allInstances.Append(instance);
}

// Walks the same parent chain as AddInstance, so m_pParent must not change in between without the
// ancestors' lists being put right, as ForgetType does.
void CObject::RemoveInstance(CInstance* instance) {
    m_instances.Remove(instance);
    for (CObject* type = this; type; type = type->m_pParent) type->m_allInstances.Remove(instance);
}

void CObject::ClearInstanceLists() {
    m_instances.Clear();
    m_allInstances.Clear();
}

// Starts at the parent, so a type is not its own descendant. It follows m_pParent and therefore
// finds nothing before Object_LinkParents.
bool CObject::IsDescendantOf(std::int32_t index) const {
    // Bounded: a corrupt parent cycle ends the walk instead of hanging it.
    int steps = 0;
    for (const CObject* type = m_pParent; type && steps < 100000; type = type->m_pParent, ++steps)
        if (type->m_index == index) return true;
    return false;
}

CEvent* CObject::FindEvent(std::int32_t type, std::int32_t subtype) const {
    auto* e = m_events.Find(EventKey(type, subtype));
    return e ? e->v : nullptr;
}

// Inherited events sit in the same map, so the owner tells them apart: one taken from a parent
// carries the parent's index and gives null here.
CEvent* CObject::FindOwnEvent(std::int32_t type, std::int32_t subtype) const {
    CEvent* event = FindEvent(type, subtype);
    return event && event->m_owner == m_index ? event : nullptr;
}

// Stamps the owner that FindOwnEvent and RemoveInheritedEvents rely on, so own events should enter
// the map through here.
void CObject::AddOwnEvent(std::int32_t type, std::int32_t subtype, CEvent* event) {
    event->m_owner = m_index;
    m_events.Insert(EventKey(type, subtype), event);
}

// The nearest ancestor wins, because the walk goes upward and fills only missing keys: if 3 and 1
// both have a create event, 7 under 3 under 1 gets the one from 3. The result is the same
// whichever type is handled first.
void CObject::InheritEvents() {
    std::int32_t steps = 0;
    for (CObject* up = Object_Find(m_parentIndex); up && up != this && steps < WalkLimit();
         up = Object_Find(up->m_parentIndex), ++steps) {
        up->m_events.ForEach([&](std::uint64_t key, CEvent* event) {
            if (!m_events.Find(key)) m_events.Insert(key, event);
        });
    }
}

void CObject::RemoveInheritedEvents() {
    // Keys are gathered first so that nothing is deleted while the map is being walked.
    std::vector<std::uint64_t> foreign;
    m_events.ForEach([&](std::uint64_t key, CEvent* event) {
        if (event->m_owner != m_index) foreign.push_back(key);
    });
    for (std::uint64_t key : foreign) m_events.Delete(key);
}

void CObject::MarkTracked() {
    if (m_flags & (eObjectFlag_CollisionPairs | eObjectFlag_Tracked)) return;
    // Set before going down to the children, so a loop among them meets the flag and ends.
    m_flags |= eObjectFlag_Tracked;
    std::vector<CObject*> kids;
    m_children.ForEach([&](std::int32_t, CObject* child) { kids.push_back(child); });
    for (CObject* child : kids) child->MarkTracked();
}

void Object_ForEach(void (*fn)(CObject* object, void* user), void* user) {
    ForEachType([&](CObject* object) { fn(object, user); });
}

// Starts from nothing: existing types, events and event lists are freed first. Zeroed memory is a
// valid empty table, with null bucket ends and a count of 0.
void Object_InitTable() {
    Object_FreeAll();
    g_ObjectHash = static_cast<SObjectTable*>(MEM_ALLOC(sizeof(SObjectTable)));
    std::memset(g_ObjectHash, 0, sizeof(SObjectTable));
}

// The table takes ownership and later deletes the object, so it must come from new.
void Object_AddToTable(CObject* object) {
    if (!object) return;
    // Must come before count is raised, since Object_InitTable goes through Object_FreeAll, which
    // sets count back to 0.
    if (!g_ObjectHash) Object_InitTable();
    if (object->m_index >= g_ObjectState.count) g_ObjectState.count = object->m_index + 1;
    if (SObjectEntry* old = FindEntry(object->m_index)) {
        CObject* replaced = old->m_pObject;
        // Adding the same object again must stop here, or the code below would delete the object
        // it has just stored.
        if (replaced == object) return;
        // Children keep a parent: the new type takes the old one's place.
        for (std::int32_t b = 0; b < kObjectBuckets; ++b)
            for (SObjectEntry* e = g_ObjectHash->m_first[b]; e; e = e->m_pNext)
                if (e->m_pObject && e->m_pObject->m_pParent == replaced) e->m_pObject->m_pParent = object;
        old->m_pObject = object;
        delete replaced;
        return;
    }
    const std::int32_t b = object->m_index & (kObjectBuckets - 1);
    auto* e = static_cast<SObjectEntry*>(MEM_ALLOC(sizeof(SObjectEntry)));
    e->m_pNext = nullptr;
    e->m_pPrev = g_ObjectHash->m_last[b];
    e->m_index = object->m_index;
    e->m_pObject = object;
    if (e->m_pPrev)
        e->m_pPrev->m_pNext = e;
    else
        g_ObjectHash->m_first[b] = e;
    g_ObjectHash->m_last[b] = e;
    ++g_ObjectHash->m_count;
}

// Instances drop their types first, then the event lists go, then the types, and the events last,
// when no type's map points at them any more. Without a table the shared state is still reset.
void Object_FreeAll() {
    // An instance the shut-down's last collection sweeps must not reach its freed type.
    Instance_ForgetAllTypes();
    Object_FreeEventLists();
    if (g_ObjectHash) {
        // The internal type goes first, as at any shutdown.
        if (g_ObjectState.internalIndex >= 0) Object_Delete(g_ObjectState.internalIndex);
        for (std::int32_t b = 0; b < kObjectBuckets; ++b) {
            SObjectEntry* e = g_ObjectHash->m_first[b];
            while (e) {
                SObjectEntry* next = e->m_pNext;
                delete e->m_pObject;
                MEM_FREE(e);
                e = next;
            }
        }
        MEM_FREE(g_ObjectHash);
        g_ObjectHash = nullptr;
    }
    // Each event is freed from this one list, however many types shared it through inheritance.
    for (CEvent* event : g_ObjectState.events) Event_Free(event);
    g_ObjectState.events.clear();
    g_ObjectState.count = 0;
    g_ObjectState.internalIndex = -1;
    g_ObjectState.anyManaged = false;
    g_ObjectState.spriteMarker = 0;
}

CObject* Object_Find(std::int32_t index) {
    SObjectEntry* e = FindEntry(index);
    return e ? e->m_pObject : nullptr;
}

bool Object_Exists(std::int32_t index) { return Object_Find(index) != nullptr; }

// The pointer belongs to the type and ends with its next SetName or its deletion, so don't keep
// it.
const char* Object_GetName(std::int32_t index) {
    CObject* object = Object_Find(index);
    return object && object->m_pName ? object->m_pName : "<undefined>";
}

// ForEachType can't stop early, so the test on found keeps the first match. With duplicate names
// that is the first in bucket order, which may not be the lowest index. An empty name matches a
// type without one.
std::int32_t Object_FindByName(const char* name) {
    if (!name || !g_ObjectHash) return -1;
    std::int32_t found = -1;
    ForEachType([&](CObject* type) {
        if (found < 0 && std::strcmp(type->m_pName ? type->m_pName : "", name) == 0) found = type->m_index;
    });
    return found;
}

// Runs in three full passes. Every child must be linked before collisions are spread, because
// ExpandOne reads m_children of other types.
void Object_LinkParents() {
    ForEachType([](CObject* type) {
        if (type->m_parentIndex < 0 || type->m_parentIndex > 99999) return;
        if (CObject* parent = Object_Find(type->m_parentIndex)) {
            type->m_pParent = parent;
            parent->m_children.Insert(type->m_index, type);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    // Must finish for all types before the expansion: ExpandOne spreads the collision events
    // already in the map, inherited ones included, and leaves named targets alone.
    ForEachType([](CObject* type) { type->InheritEvents(); });
    ForEachType([](CObject* type) { ExpandCollisionEvents(type); });
    const long micros = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    SECOND_CONSOLE("Collision Event time(microsecs)=%ld\n", micros);
}

// count is above every index in use, so it serves as a free one; adding the type then raises it.
// With count 12 the name is "__QVInternalObject__12" and count becomes 13.
std::int32_t Object_AddInternal() {
    const std::int32_t index = g_ObjectState.count;
    auto* type = new CObject(index);
    const std::string name = "__QVInternalObject__" + std::to_string(index);
    type->SetName(name.c_str());
    Object_AddToTable(type);
    return index;
}

// Returns true for an unknown index as well, so the result does not tell whether a type was there.
// The entry is unlinked first, so the walks in ForgetType no longer meet the type.
bool Object_Delete(std::int32_t index) {
    SObjectEntry* e = FindEntry(index);
    if (!e) return true;
    const std::int32_t b = index & (kObjectBuckets - 1);
    (e->m_pPrev ? e->m_pPrev->m_pNext : g_ObjectHash->m_first[b]) = e->m_pNext;
    (e->m_pNext ? e->m_pNext->m_pPrev : g_ObjectHash->m_last[b]) = e->m_pPrev;
    --g_ObjectHash->m_count;
    CObject* type = e->m_pObject;
    MEM_FREE(e);
    if (index == g_ObjectState.internalIndex) g_ObjectState.internalIndex = -1;
    if (type) {
        // Needs the type's parent link and instance lists intact, so it comes before the delete.
        ForgetType(type);
        delete type;
    }
    return true;
}

bool Object_Prepare() {
    SECOND_CONSOLE("Preparing %d objects:\n", g_ObjectState.count);
    return true;
}

// The larger index goes into the high half, so order does not matter: (3, 7) and (7, 3) both give
// 7 * 2^32 + 3 = 30064771075. Going through unsigned keeps a negative index from spreading its
// sign over the high half.
std::uint64_t Object_CollisionPairKey(std::int32_t a, std::int32_t b) {
    const std::uint32_t ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
    const std::uint32_t hi = ua > ub ? ua : ub, lo = ua > ub ? ub : ua;
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// Run it after Object_LinkParents, so that types with inherited events are listed too. Counts are
// reset but storage is kept, which makes a rebuild cheap.
void Object_BuildEventLists() {
    for (auto& row : g_ObjectState.lists)
        for (SEventObjectList& list : row) list.m_count = 0;
    // Ascending index, so every list comes out sorted.
    for (std::int32_t i = 0; i < g_ObjectState.count; ++i) {
        CObject* type = Object_Find(i);
        if (!type) continue;
        std::vector<std::uint64_t> keys;
        type->m_events.ForEach([&](std::uint64_t key, CEvent*) { keys.push_back(key); });
        for (std::uint64_t key : keys) {
            const auto t = static_cast<std::int32_t>(key >> 32);
            const auto s = static_cast<std::int32_t>(key & 0xFFFFFFFFu);
            // The two upper limits guard the array, and ListBuilt refuses negative values of
            // either part.
            if (t < kEventTypeCount && s < kEventSubtypeCount && ListBuilt(t, s)) ListAppend(g_ObjectState.lists[t][s], i);
        }
    }
    CreateColPairs();
}

void CreateColPairs() {
    const auto start = std::chrono::steady_clock::now();
    // Pairs are recorded when the flag is set, when anything is managed or when at least one type
    // uses physics. The type flags below are set in either case.
    bool pairMode = g_ObjectState.collisionPairsFlag || g_ObjectState.anyManaged;
    ForEachType([&](CObject* type) { pairMode = pairMode || type->m_usesPhysics; });
    std::int32_t withCollisions = 0;
    for (std::int32_t i = 0; i < g_ObjectState.count; ++i) {
        CObject* type = Object_Find(i);
        if (!type) continue;
        bool counted = false;
        std::vector<std::int32_t> targets;
        type->m_events.ForEach([&](std::uint64_t key, CEvent*) {
            if ((key >> 32) == eEvent_Collision) targets.push_back(static_cast<std::int32_t>(key & 0xFFFFFFFFu));
        });
        for (std::int32_t target : targets) {
            type->m_flags |= eObjectFlag_CollisionPairs;
            if (pairMode && !counted) {
                // Counts the type once, however many targets it has.
                counted = true;
                ++withCollisions;
            }
            CObject* other = Object_Find(target);
            if (!other) continue;
            // The other side is marked too, even if it has no collision event of its own.
            other->m_flags |= eObjectFlag_CollisionPairs;
            if (pairMode) g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(i, target));
        }
    }
    const long long micros = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    SECOND_CONSOLE(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size "
        "%d\n",
        static_cast<double>(micros) / 1000 / 1000.0, micros, g_ObjectState.count, 0, withCollisions, 0,
        static_cast<int>(g_ObjectState.collisionPairs.size()));
}

void Object_FreeEventLists() {
    for (auto& row : g_ObjectState.lists) {
        for (SEventObjectList& list : row) {
            MEM_FREE(list.m_items);
            // Clears the freed pointer and the capacity together, so the next ListAppend allocates
            // afresh.
            list = SEventObjectList{};
        }
    }
    g_ObjectState.collisionPairs.clear();
}

// Empties the lists only; the instances keep their link to the type.
void Object_ClearAllInstanceLists() {
    ForEachType([](CObject* type) { type->ClearInstanceLists(); });
}

// Null means the pair has no list at all, as for collisions or alarm 13; a pair that no type
// answers gives a list with count 0. The indices are in ascending order, and the items change with
// the next build.
const SEventObjectList* Object_EventList(std::int32_t type, std::int32_t subtype) {
    if (type < 0 || type >= kEventTypeCount || subtype < 0 || subtype >= kEventSubtypeCount || !ListBuilt(type, subtype))
        return nullptr;
    return &g_ObjectState.lists[type][subtype];
}

/*
 * Keeps the object types in a chained hash table and, for each type, the lists of its instances.
 * An instance joins its own type's list once and the all-instances list of that type and each
 * ancestor, so a query by ancestor needs no walk over the descendants. The table owns its types
 * and deletes them on replacement or in Object_FreeAll, while the lists own only their nodes.
 * Parent links are plain pointers between types, which is why replacing a type has to redirect its
 * children.
 */
#include "zarnith/objects/object_type.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/instance.h"

namespace {

// Lookups compare this copy of the index, so changing a type's m_index after it was added does not
// move or rename its entry.
struct ObjectEntry {
    ObjectEntry* m_pNext;
    ObjectEntry* m_pPrev;
    std::int32_t m_index;
    CObject* m_pObject;
};

// Must stay a power of two, since buckets are picked with index & (kObjectBuckets - 1): 513 & 511
// is 1, the same bucket as index 1.
constexpr std::int32_t kObjectBuckets = 512;

struct ObjectTable {
    ObjectEntry* m_first[kObjectBuckets];
    ObjectEntry* m_last[kObjectBuckets];
    std::int32_t m_count;
};

// g_ObjectHash: null until the table is made.
ObjectTable* g_ObjectHash = nullptr;

ObjectEntry* FindEntry(std::int32_t index) {
    if (!g_ObjectHash) return nullptr;
    for (ObjectEntry* e = g_ObjectHash->m_first[index & (kObjectBuckets - 1)]; e; e = e->m_pNext)
        if (e->m_index == index) return e;
    return nullptr;
}

}  // namespace

// Duplicates are not checked: an instance appended twice gets two nodes, and each Remove takes
// away one.
void SInstanceList::Append(CInstance* instance) {
    auto* node = static_cast<SInstanceListNode*>(MEM_ALLOC(sizeof(SInstanceListNode)));
    node->m_pNext = nullptr;
    node->m_pPrev = m_pLast;
    node->m_pInstance = instance;
    if (m_pLast)
        m_pLast->m_pNext = node;
    else
        m_pFirst = node;
    m_pLast = node;
    ++m_count;
}

bool SInstanceList::Remove(CInstance* instance) {
    for (SInstanceListNode* node = m_pFirst; node; node = node->m_pNext) {
        if (node->m_pInstance != instance) continue;
        (node->m_pPrev ? node->m_pPrev->m_pNext : m_pFirst) = node->m_pNext;
        (node->m_pNext ? node->m_pNext->m_pPrev : m_pLast) = node->m_pPrev;
        MEM_FREE(node);
        --m_count;
        return true;
    }
    return false;
}

void SInstanceList::Clear() {
    SInstanceListNode* node = m_pFirst;
    while (node) {
        SInstanceListNode* next = node->m_pNext;
        MEM_FREE(node);
        node = next;
    }
    m_pFirst = m_pLast = nullptr;
    m_count = 0;
}

CObject::CObject(std::int32_t index) : m_index(index) {}

CObject::~CObject() {
    // Instances still pointing here forget their type rather than keep a dangling link.
    for (SInstanceListNode* node = m_instances.m_pFirst; node; node = node->m_pNext)
        if (node->m_pInstance && node->m_pInstance->m_pObject == this) node->m_pInstance->m_pObject = nullptr;
    // Only the nodes are freed. The loop above needs m_instances alone, because instances of
    // descendants point at their own types.
    m_instances.Clear();
    m_allInstances.Clear();
    if (m_pName) MEM_FREE(m_pName);
}

// A null or empty name leaves m_pName null, which Object_GetName reports as "<undefined>". The old
// name is freed before the copy, so the argument must not point into it.
void CObject::SetName(const char* name) {
    if (m_pName) MEM_FREE(m_pName);
    m_pName = nullptr;
    if (!name || !*name) return;
    const std::size_t n = std::strlen(name) + 1;
    m_pName = static_cast<char*>(MEM_ALLOC(n));
    std::memcpy(m_pName, name, n);
}

void CObject::AddInstance(CInstance* instance) {
    m_instances.Append(instance);
    for (CObject* type = this; type; type = type->m_pParent) type->m_allInstances.Append(instance);
}

// Walks the parent chain as it is now, so it reaches the lists AddInstance filled only if the
// ancestors have not changed in between.
void CObject::RemoveInstance(CInstance* instance) {
    m_instances.Remove(instance);
    for (CObject* type = this; type; type = type->m_pParent) type->m_allInstances.Remove(instance);
}

bool CObject::IsDescendantOf(std::int32_t index) const {
    // Bounded: a corrupt parent cycle ends the walk instead of hanging it.
    int steps = 0;
    for (const CObject* type = m_pParent; type && steps < 100000; type = type->m_pParent, ++steps)
        if (type->m_index == index) return true;
    return false;
}

void CObject::MarkTracked() {
    if (m_flags & (eObjectFlag_CollisionPairs | eObjectFlag_Tracked)) return;
    // Set before the descent, so a type met again during the recursion returns at once. Each level
    // scans the whole table for direct children, as types keep no child list.
    m_flags |= eObjectFlag_Tracked;
    Object_ForEach(
        [](CObject* type, void* parent) {
            if (type->m_pParent == parent) type->MarkTracked();
        },
        this);
}

void Object_ForEach(void (*fn)(CObject* object, void* user), void* user) {
    if (!g_ObjectHash) return;
    for (std::int32_t b = 0; b < kObjectBuckets; ++b) {
        ObjectEntry* e = g_ObjectHash->m_first[b];
        while (e) {
            ObjectEntry* next = e->m_pNext;
            if (e->m_pObject) fn(e->m_pObject, user);
            e = next;
        }
    }
}

void Object_InitTable() {
    // Calling this on a filled table deletes every type in it before starting afresh.
    Object_FreeAll();
    g_ObjectHash = static_cast<ObjectTable*>(MEM_ALLOC(sizeof(ObjectTable)));
    std::memset(g_ObjectHash, 0, sizeof(ObjectTable));
}

void Object_AddToTable(CObject* object) {
    if (!object) return;
    if (!g_ObjectHash) Object_InitTable();
    if (ObjectEntry* old = FindEntry(object->m_index)) {
        CObject* replaced = old->m_pObject;
        // Adding the same type again must stop here, or the delete below would free the object
        // just passed in.
        if (replaced == object) return;
        // Children keep a parent: the new type takes the old one's place.
        for (std::int32_t b = 0; b < kObjectBuckets; ++b)
            for (ObjectEntry* e = g_ObjectHash->m_first[b]; e; e = e->m_pNext)
                if (e->m_pObject && e->m_pObject->m_pParent == replaced) e->m_pObject->m_pParent = object;
        // The entry is switched before the old type is deleted, so a lookup cannot reach the
        // deleted one. The count stays the same, as no entry is added.
        old->m_pObject = object;
        delete replaced;
        return;
    }
    const std::int32_t b = object->m_index & (kObjectBuckets - 1);
    auto* e = static_cast<ObjectEntry*>(MEM_ALLOC(sizeof(ObjectEntry)));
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

void Object_FreeAll() {
    if (!g_ObjectHash) return;
    for (std::int32_t b = 0; b < kObjectBuckets; ++b) {
        ObjectEntry* e = g_ObjectHash->m_first[b];
        while (e) {
            ObjectEntry* next = e->m_pNext;
            // Types go in bucket order, so a parent may be deleted before its child; this works
            // because the destructor does not follow m_pParent.
            delete e->m_pObject;
            MEM_FREE(e);
            e = next;
        }
    }
    MEM_FREE(g_ObjectHash);
    g_ObjectHash = nullptr;
}

CObject* Object_Find(std::int32_t index) {
    ObjectEntry* e = FindEntry(index);
    return e ? e->m_pObject : nullptr;
}

// The returned name belongs to the type and is valid only until the type is renamed or deleted.
const char* Object_GetName(std::int32_t index) {
    CObject* object = Object_Find(index);
    return object && object->m_pName ? object->m_pName : "<undefined>";
}

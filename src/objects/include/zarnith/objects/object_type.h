// Object types: the template instances are made from. So far the record holds what instance
// lookups need (name, parent, index, flags, the two instance lists); sprites, events and
// physics settings join it with the object loader.
#pragma once

#include <cstdint>

class CInstance;

enum eObjectFlag : std::uint32_t {
    eObjectFlag_Solid = 0x1,
    eObjectFlag_Visible = 0x2,
    eObjectFlag_Persistent = 0x4,
    eObjectFlag_CollisionPairs = 0x8,  // takes part in collision pairs
    // Kept in the collision tree without a collision event: some query asked about the type.
    eObjectFlag_Tracked = 0x20,
    eObjectFlag_Managed = 0x80,  // rollback-managed
};

struct SInstanceListNode {
    SInstanceListNode* m_pNext;
    SInstanceListNode* m_pPrev;
    CInstance* m_pInstance;
};

// A walk ends at a null node or at a node without an instance.
struct SInstanceList {
    SInstanceListNode* m_pFirst = nullptr;
    SInstanceListNode* m_pLast = nullptr;
    std::int32_t m_count = 0;

    void Append(CInstance* instance);
    // Removes the first node holding the instance; false when there is none.
    bool Remove(CInstance* instance);
    void Clear();
};

class CObject {
public:
    explicit CObject(std::int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    void SetName(const char* name);
    // Own list, then the all-instances list of this type and of every ancestor.
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);
    // True when index names the parent or a further ancestor (a type is not its own).
    bool IsDescendantOf(std::int32_t index) const;
    // Sets the tracked flag here and on every descendant; a type already tracked or in
    // collision pairs stops the descent (its descendants were handled with it).
    void MarkTracked();

    char* m_pName = nullptr;
    CObject* m_pParent = nullptr;
    std::int32_t m_index;
    std::uint32_t m_flags = eObjectFlag_Visible;
    std::int32_t m_spriteIndex = -1;
    std::int32_t m_maskIndex = -1;
    std::int32_t m_depth = 0;
    std::int32_t m_parentIndex = -1;
    std::uint8_t m_usesPhysics = 0;
    SInstanceList m_instances;     // instances of this type
    SInstanceList m_allInstances;  // instances of this type and of its descendants
};

// The object table (g_ObjectHash): object index -> type, 512 chained buckets.
void Object_InitTable();
// Adds a type under its index; the table owns it from then on (a type already held under
// that index is deleted).
void Object_AddToTable(CObject* object);
// Deletes every type and empties the table.
void Object_FreeAll();
CObject* Object_Find(std::int32_t index);
// Calls fn for every type in table order (bucket order, then insertion order).
void Object_ForEach(void (*fn)(CObject* object, void* user), void* user);
// The type's name, "<undefined>" when the index names no type.
const char* Object_GetName(std::int32_t index);

// Walks the instances a target value names: -1 self, -2 other, -3 the current room's active
// instances, -5 the global object, an object index below 100000 (the type's and its
// descendants' instances, then those waiting in the relink and reactivation lists), anything
// else an instance id. The walk does not filter by state: callers skip what they must.
#pragma once

#include <cstdint>

class CInstance;
class CObject;
struct SInstanceListNode;

struct SInstanceIterator {
    SInstanceListNode* m_pNode = nullptr;
    CInstance* m_pRoomCursor = nullptr;
    CObject* m_pObject = nullptr;
    CInstance* m_pSingle = nullptr;
    std::int32_t m_target = 0;
    std::int32_t m_state = -1;  // -1 single, -2 room list, 0 type list, 1 relink list, 2 reactivation list, 3 done
    std::int32_t m_index = 0;
    bool m_flag = false;  // include deactivated instances (rooms keep no deactivated list yet)

    void Init(std::int32_t target, CInstance* self, CInstance* other, bool flag);
    CInstance* Current();
    void Next();
};

// The first object the target names relative to self and other, or null.
CInstance* Instance_FindFirst(std::int32_t target, CInstance* self, CInstance* other);

// True when the instance's type, or an ancestor of it, has that index.
bool Instance_IsOfObject(const CInstance* instance, std::int32_t objectIndex);

// Walks the instances a target value names: -1 self, -2 other, -3 the current room's active
// instances, -5 the global object, an object index below 100000 (the type's and its
// descendants' instances, then those waiting in the relink and reactivation lists, then, when
// asked, the room's deactivated ones), anything else an instance id. The walk does not filter
// by state: callers skip what they must.
#pragma once

#include <cstdint>

class CInstance;
class CObject;
struct SInstanceListNode;

struct SInstanceIterator {
    SInstanceListNode* m_pNode = nullptr;
    CInstance* m_pRoomCursor = nullptr;
    CInstance* m_pDeactivatedCursor = nullptr;  // in the room's deactivated list (state 3)
    CObject* m_pObject = nullptr;
    CInstance* m_pSingle = nullptr;
    std::int32_t m_target = 0;
    // -1 single, -2 room list, 0 type list, 1 relink list, 2 reactivation list, 3 deactivated list
    std::int32_t m_state = -1;
    std::int32_t m_index = 0;  // into the pending list of states 1 and 2
    bool m_flag = false;       // the room's deactivated instances are visited last

    void Init(std::int32_t target, CInstance* self, CInstance* other, bool flag);
    CInstance* Current();
    void Next();
};

// The first object the target names relative to self and other, or null.
CInstance* Instance_FindFirst(std::int32_t target, CInstance* self, CInstance* other);

// True when the instance's type, or an ancestor of it, has that index.
bool Instance_IsOfObject(const CInstance* instance, std::int32_t objectIndex);

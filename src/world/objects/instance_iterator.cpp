/*
 * Walks the instances that a numeric target names, without gathering them into a list first. Init
 * turns the target into a starting state, Current reports the instance at the cursor, and Next
 * moves past it, so a caller alternates the two until Current gives null. For an object type the
 * walk covers the type's own list, then the relink queue, then the reactivation queue, and last
 * the room's deactivated list when the flag asks for it. Current does the skipping of non-matching
 * entries, so Next depends on it having run first.
 */
#include "zarnith/objects/instance_iterator.h"

#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"

namespace {
// Next gets from the relink queue to the reactivation queue by adding one to the state, so those
// two values must stay adjacent.
enum : std::int32_t {
    kStateSingle = -1,
    kStateRoom = -2,
    kStateType = 0,
    kStateRelink = 1,
    kStateReactivation = 2,
    kStateDeactivated = 3,
    kStateDone = 4,
};

// Null for the states that have no queue, which makes Next do nothing once the walk is done.
SInstanceArray* PendingList(std::int32_t state) {
    return state == kStateRelink ? &Run_RelinkList : state == kStateReactivation ? &Run_ReactivationList : nullptr;
}
}  // namespace

bool Instance_IsOfObject(const CInstance* instance, std::int32_t objectIndex) {
    const CObject* type = instance ? instance->m_pObject : nullptr;
    if (!type) return false;
    return type->m_index == objectIndex || type->IsDescendantOf(objectIndex);
}

// The full reset clears the cursors of an earlier walk, so one iterator can be used again.
void SInstanceIterator::Init(std::int32_t target, CInstance* self, CInstance* other, bool flag) {
    *this = SInstanceIterator{};
    m_target = target;
    m_flag = flag;
    m_state = kStateSingle;
    switch (target) {
        case -1: m_pSingle = self; return;
        case -2: m_pSingle = other; return;
        case -5: m_pSingle = AsInstance(g_pGlobal); return;
        case -3:
            // Without a room the state stays kStateSingle with no instance set, and the walk is
            // empty.
            if (Run_Room) {
                m_pRoomCursor = Run_Room->m_pActiveFirst;
                m_state = kStateRoom;
            }
            return;
        default: break;
    }
    // Numbers from 100000 up are instance ids, so the walk yields one instance at most; smaller
    // ones not handled above are looked up as types.
    if (target >= 100000) {
        m_pSingle = Instance_FindByID(target);
        return;
    }
    m_state = kStateType;
    m_pObject = Object_Find(target);
    if (!m_pObject) {
        // An unknown type has no instances of its own; instances waiting to join it cannot
        // name it either, so the walk is empty.
        m_state = kStateDone;
        return;
    }
    m_pNode = m_pObject->m_allInstances.m_pFirst;
    if (!m_pNode || !m_pNode->m_pInstance) m_state = kStateRelink;
}

CInstance* SInstanceIterator::Current() {
    switch (m_state) {
        case kStateSingle: return m_pSingle;
        case kStateRoom: return m_pRoomCursor;
        case kStateType: return m_pNode ? m_pNode->m_pInstance : nullptr;
        default: break;
    }
    if (m_state == kStateRelink) {
        SInstanceArray& list = Run_RelinkList;
        // The index stays on the match, so calling Current again gives the same instance until
        // Next moves on.
        for (; m_index < list.m_count; ++m_index)
            if (Instance_IsOfObject(list.m_items[m_index], m_target)) return list.m_items[m_index];
        m_index = 0;
        m_state = kStateReactivation;
    }
    if (m_state == kStateReactivation) {
        // Only those still waiting in the deactivated list: the others are in the type lists.
        SInstanceArray& list = Run_ReactivationList;
        for (; m_index < list.m_count; ++m_index) {
            CInstance* i = list.m_items[m_index];
            if ((i->m_Instflags & eInstanceFlag_InDeactivatedList) && Instance_IsOfObject(i, m_target)) return i;
        }
        m_index = 0;
        // Deactivated instances are searched on request and need a room, whose list holds them.
        if (!m_flag || !Run_Room) {
            m_state = kStateDone;
            return nullptr;
        }
        m_state = kStateDeactivated;
        m_pDeactivatedCursor = Run_Room->m_pDeactiveFirst;
    }
    if (m_state == kStateDeactivated) {
        while (m_pDeactivatedCursor && !Instance_IsOfObject(m_pDeactivatedCursor, m_target))
            m_pDeactivatedCursor = m_pDeactivatedCursor->m_pNext;
        return m_pDeactivatedCursor;
    }
    return nullptr;
}

void SInstanceIterator::Next() {
    switch (m_state) {
        case kStateSingle: m_pSingle = nullptr; return;
        case kStateRoom:
            if (m_pRoomCursor) m_pRoomCursor = m_pRoomCursor->m_pNext;
            return;
        case kStateType:
            m_pNode = m_pNode ? m_pNode->m_pNext : nullptr;
            if (!m_pNode || !m_pNode->m_pInstance) {
                m_state = kStateRelink;
                m_index = 0;
            }
            return;
        case kStateDeactivated:
            if (m_pDeactivatedCursor) m_pDeactivatedCursor = m_pDeactivatedCursor->m_pNext;
            return;
        default:
            if (SInstanceArray* list = PendingList(m_state)) {
                if (m_index < list->m_count) {
                    ++m_index;
                } else {
                    ++m_state;
                    m_index = 0;
                }
            }
            return;
    }
}

// Passes false for the flag, so the room's deactivated list is left out; null means that nothing
// matched.
CInstance* Instance_FindFirst(std::int32_t target, CInstance* self, CInstance* other) {
    SInstanceIterator it;
    it.Init(target, self, other, false);
    return it.Current();
}

// What calls and with-blocks need of the instance tables: the first instance an id names, the
// bad-references setting, and the targets a with-block collects.
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/variable_access.h"
#include "calls_internal.h"

namespace {

// The with-list: an intrusive list through the instances collected by one with-block, so that
// an instance named twice (a type list and a pending list) runs the body once.
struct SWithList {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
} g_withList;

void Unlink(CInstance* instance) {
    if (instance->m_pWithPrev)
        instance->m_pWithPrev->m_pWithNext = instance->m_pWithNext;
    else
        g_withList.first = instance->m_pWithNext;
    if (instance->m_pWithNext)
        instance->m_pWithNext->m_pWithPrev = instance->m_pWithPrev;
    else
        g_withList.last = instance->m_pWithPrev;
    instance->m_pWithNext = instance->m_pWithPrev = nullptr;
    instance->m_pWithList = nullptr;
}

// Appends the instance (unlinking it first when listed); true when it was listed already.
bool LinkIntoWithList(CInstance* instance) {
    const bool listed = instance->m_pWithList == &g_withList;
    if (listed) Unlink(instance);
    instance->m_pWithPrev = g_withList.last;
    instance->m_pWithNext = nullptr;
    if (g_withList.last)
        g_withList.last->m_pWithNext = instance;
    else
        g_withList.first = instance;
    g_withList.last = instance;
    instance->m_pWithList = &g_withList;
    return listed;
}

void EmptyWithList() {
    while (g_withList.first) Unlink(g_withList.first);
}

bool Inactive(const CInstance* instance) { return (instance->m_Instflags & kInstanceFlags_NotLive) != 0; }

}  // namespace

CInstance* VM_FindFirstInstance(std::int32_t id, CInstance* self, CInstance* other) {
    return Instance_FindFirst(id, self, other);
}

bool VM_BadRefsIgnored() { return g_VMBadRefsIgnore; }

void SVMWithTargets::Reserve(int n) {
    if (n + 1 <= capacity) return;
    capacity = n + 1;
    items = static_cast<CInstance**>(MEM_REALLOC(items, sizeof(CInstance*) * static_cast<std::size_t>(capacity)));
    items[0] = nullptr;
}

void SVMWithTargets::Add(CInstance* instance) {
    if (count + 2 > capacity) Reserve(capacity < 4 ? 4 : capacity * 2);
    items[++count] = instance;
}

void VM_CollectWithTargets(std::int32_t target, SVMWithTargets* out) {
    // Sized once: the lists' counts bound what the walk can find.
    if (target == eVMInst_All) {
        if (Run_Room) out->Reserve(Run_Room->m_activeCount);
    } else if (CObject* object = Object_Find(target)) {
        out->Reserve(object->m_allInstances.m_count + Run_RelinkList.m_count + Run_ReactivationList.m_count);
    }
    // Only a pending list can name an instance the type list holds too: while both are empty
    // the walk meets each instance once and the with-list is not needed.
    const bool mayRepeat =
        target != eVMInst_All && (Run_RelinkList.m_count > 0 || Run_ReactivationList.m_count > 0);
    // The usual case, an object with no instance waiting to join it: its list is the whole walk,
    // taken here from the list's array without the general iterator's state switch per instance.
    if (target != eVMInst_All && !mayRepeat) {
        if (CObject* object = Object_Find(target)) {
            SInstanceList& list = object->m_allInstances;
            CInstance* const* items = list.Items();
            for (std::int32_t i = 0; i < list.m_count; ++i) {
                CInstance* const instance = items[i];
                if (!instance) break;  // where a walk over the nodes ends
                if (!Inactive(instance)) out->Add(instance);
            }
        }
        return;
    }
    SInstanceIterator it;
    it.Init(target, nullptr, nullptr, false);
    for (CInstance* instance; (instance = it.Current()) != nullptr; it.Next()) {
        if (Inactive(instance)) continue;
        if (mayRepeat && LinkIntoWithList(instance)) continue;
        out->Add(instance);
    }
    if (mayRepeat) EmptyWithList();
}

CInstance* VM_FindActiveInstance(std::int32_t id) {
    CInstance* instance = Instance_FindByID(id);
    return instance && !Inactive(instance) ? instance : nullptr;
}

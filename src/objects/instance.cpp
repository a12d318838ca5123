/*
 * Ties an instance's lifetime to the tables that refer to it: its type's instance lists, the id
 * table and the two pending lists. Construction attaches the type and then registers with the
 * collector; entering the id table or a pending list takes separate calls. Destruction goes back
 * through the same tables to withdraw the pointer before the memory goes. None of the containers
 * here deletes an instance.
 */
#include "zarnith/objects/instance.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/value/collector.h"

CInstanceIdMap g_InstanceIdMap;
SInstanceArray Run_RelinkList;
SInstanceArray Run_ReactivationList;

CInstance::CInstance(float x, float y, std::int32_t id, std::int32_t objectIndex, bool joinObjectLists)
    : QVObjectBase(0, eRValueKind_unset) {
    m_kind = OBJECT_KIND_INSTANCE;
    for (std::int32_t& alarm : i_timer) alarm = -1;
    SetObjectIndex(objectIndex, joinObjectLists);
    i_x = x;
    i_y = y;
    i_xstart = i_xprevious = x;
    i_ystart = i_yprevious = y;
    i_id = id;
    RegisterWithCollector();
}

// The id entry goes only while it still points here: Insert re-points an existing id, so a newer
// instance may hold the same id and must keep its entry.
CInstance::~CInstance() {
    Run_RelinkList.Remove(this);
    Run_ReactivationList.Remove(this);
    LeaveObjectLists();
    delete pPath;
    pPath = nullptr;
    // An id-table entry must not outlive the record it points at.
    if (g_InstanceIdMap.Find(i_id) == this) g_InstanceIdMap.Delete(i_id);
    // A negative slot means the collector's table holds none. Resetting it to -1 lets the base
    // destructor, which runs next, see that the slot is already given up.
    if (m_tableSlot >= 0) {
        GC_ForgetObject(this);
        GCObjectTable::ReleaseSlot(m_tableSlot);
        m_tableSlot = -1;
    }
}

void CInstance::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (m_markEpoch == g_GCState.m_epoch && m_pSequenceInstance) QVObjectBase::QueueMark(m_pSequenceInstance, false);
}

void CInstance::FreeImmediate(bool returnCells) {
    QVObjectBase::FreeImmediate(returnCells);
    delete this;
}

// Ends in delete this, as FreeImmediate does, so the caller must not touch the instance
// afterwards.
void CInstance::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

void CInstance::LeaveObjectLists() {
    if (m_pObject) m_pObject->RemoveInstance(this);
    m_pObject = nullptr;
}

// The old type is left first, because RemoveInstance is reached through the old m_pObject. With
// joinObjectLists false the type is linked but its lists are not joined; a later LeaveObjectLists
// then finds no node and changes nothing.
void CInstance::SetObjectIndex(std::int32_t index, bool joinObjectLists) {
    i_objectindex = index == -1 ? 0 : index;
    LeaveObjectLists();
    CObject* object = Object_Find(index);
    // An index without a type leaves m_pObject null and the flags untouched.
    if (!object) return;
    m_pObject = object;
    if (joinObjectLists) object->AddInstance(this);
    if (object->m_flags & eObjectFlag_Managed)
        m_Instflags |= eInstanceFlag_Managed;
    else
        m_Instflags &= ~eInstanceFlag_Managed;
    m_Instflags |= eInstanceFlag_BBoxDirty;
}

SInstancePathTimeline* CInstance::GetOrCreatePath() {
    if (!pPath) pPath = new SInstancePathTimeline();
    return pPath;
}

CInstance* Instance_FindByID(std::int32_t id) { return id < 0 ? nullptr : g_InstanceIdMap.Find(id); }

// --- instance-id table --------------------------------------------------------------------

namespace {
constexpr std::int32_t kIdMapBuckets = 1024;
}

CInstanceIdMap::CInstanceIdMap() : m_buckets(nullptr), m_mask(kIdMapBuckets - 1), m_count(0) {}

CInstanceIdMap::~CInstanceIdMap() {
    if (!m_buckets) return;
    for (std::int32_t b = 0; b <= m_mask; ++b) {
        Node* node = m_buckets[b].m_pFirst;
        while (node) {
            Node* next = node->m_pNext;
            MEM_FREE(node);
            node = next;
        }
    }
    MEM_FREE(m_buckets);
}

void CInstanceIdMap::Insert(std::int32_t id, CInstance* instance) {
    if (!m_buckets) m_buckets = static_cast<Bucket*>(MEM_ALLOC(sizeof(Bucket) * static_cast<std::size_t>(m_mask + 1)));
    // The mask acts as a remainder because the bucket count is a power of two: 100001 & 1023 is
    // 673, and id 101025 shares that bucket.
    Bucket& bucket = m_buckets[id & m_mask];
    for (Node* node = bucket.m_pFirst; node; node = node->m_pNext) {
        if (node->m_id == id) {
            node->m_pInstance = instance;
            return;
        }
    }
    auto* node = static_cast<Node*>(MEM_ALLOC(sizeof(Node)));
    node->m_pNext = nullptr;
    node->m_pPrev = bucket.m_pLast;
    node->m_id = id;
    node->m_pInstance = instance;
    if (bucket.m_pLast)
        bucket.m_pLast->m_pNext = node;
    else
        bucket.m_pFirst = node;
    bucket.m_pLast = node;
    ++m_count;
}

// Unlinking patches the neighbour or, at an end of the chain, the bucket's own first or last
// pointer. Insert keeps ids unique, so the first match is the only one.
void CInstanceIdMap::Delete(std::int32_t id) {
    if (!m_buckets) return;
    Bucket& bucket = m_buckets[id & m_mask];
    for (Node* node = bucket.m_pFirst; node; node = node->m_pNext) {
        if (node->m_id != id) continue;
        (node->m_pPrev ? node->m_pPrev->m_pNext : bucket.m_pFirst) = node->m_pNext;
        (node->m_pNext ? node->m_pNext->m_pPrev : bucket.m_pLast) = node->m_pPrev;
        MEM_FREE(node);
        --m_count;
        return;
    }
}

CInstance* CInstanceIdMap::Find(std::int32_t id) const {
    if (!m_buckets) return nullptr;
    for (const Node* node = m_buckets[id & m_mask].m_pFirst; node; node = node->m_pNext)
        if (node->m_id == id) return node->m_pInstance;
    return nullptr;
}

// --- pending lists ------------------------------------------------------------------------

void SInstanceArray::Add(CInstance* instance) {
    // This linear check keeps entries unique, which lets Remove stop at its first match.
    for (std::int32_t i = 0; i < m_count; ++i)
        if (m_items[i] == instance) return;
    if (m_count == m_capacity) {
        m_capacity = m_capacity ? m_capacity * 2 : 16;
        m_items = static_cast<CInstance**>(MEM_REALLOC(m_items, sizeof(CInstance*) * static_cast<std::size_t>(m_capacity)));
    }
    m_items[m_count++] = instance;
}

void SInstanceArray::Remove(CInstance* instance) {
    for (std::int32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != instance) continue;
        // Closing the gap keeps the order: with four entries, removing index 1 moves two pointers
        // down.
        std::memmove(m_items + i, m_items + i + 1, sizeof(CInstance*) * static_cast<std::size_t>(m_count - i - 1));
        --m_count;
        return;
    }
}

void SInstanceArray::Clear() { m_count = 0; }

#include "zarnith/value/object_container.h"

#include <algorithm>

#include "object_maps.h"
#include "zarnith/value/collector.h"

namespace {

GCObjectContainer* g_root = nullptr;
TInstanceUnrootHook g_instanceUnrootHook = nullptr;

constexpr std::int32_t kFirstSetBuckets = 8;

}  // namespace

GCObjectContainer::GCObjectContainer() : QVObjectBase(0, eRValueKind_unset), m_set(new ObjectSet(kFirstSetBuckets)) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
}

GCObjectContainer::~GCObjectContainer() {
    delete m_set;
    m_set = nullptr;
    if (g_root == this) g_root = nullptr;
}

void GCObjectContainer::Add(QVObjectBase* object) {
    if (!object) return;
    m_set->Insert(object, object);
    GC_WriteBarrier(this, object);
}

void GCObjectContainer::Remove(QVObjectBase* object) {
    if (!m_set->Delete(object)) return;
    const std::int32_t n = m_set->m_bucketCount;
    const std::int32_t used = m_set->m_used;
    if (used * 4 < n) {
        std::int32_t target =
            ValueHash_NextPowerOfTwo(std::max(kFirstSetBuckets, static_cast<std::int32_t>(used * 1.6666666)));
        if (target < n) m_set->Rebuild(target);
    }
}

bool GCObjectContainer::Contains(QVObjectBase* object) const { return m_set->Find(object) != nullptr; }
std::int32_t GCObjectContainer::Count() const { return m_set->m_used; }
std::int32_t GCObjectContainer::BucketCount() const { return m_set->m_bucketCount; }

void GCObjectContainer::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (m_markEpoch != g_GCState.m_epoch) return;
    for (std::int32_t i = 0; i < m_set->m_bucketCount; ++i)
        if (m_set->m_buckets[i].m_hash) QVObjectBase::QueueMark(m_set->m_buckets[i].m_key, false);
}

void GCObjectContainer::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

void GCObjectContainer::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

void ObjectContainer_SetRoot(GCObjectContainer* root) { g_root = root; }
GCObjectContainer* ObjectContainer_GetRoot() { return g_root; }
void ObjectContainer_SetInstanceUnrootHook(TInstanceUnrootHook hook) { g_instanceUnrootHook = hook; }

void ObjectContainer_Add(QVObjectBase* object) {
    if (g_root) g_root->Add(object);
}

void ObjectContainer_Remove(QVObjectBase* object) {
    if (!object) return;
    if (object->m_kind == OBJECT_KIND_INSTANCE && g_instanceUnrootHook) g_instanceUnrootHook(object);
    if (g_root) g_root->Remove(object);
}

GCProxy::GCProxy() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    ObjectContainer_Add(this);
}

void GCProxy::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (m_markEpoch == g_GCState.m_epoch) MarkNativeRecord();
}

void GCProxy::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

void GCProxy::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

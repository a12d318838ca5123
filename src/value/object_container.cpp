/*
 * Keeps script objects reachable by holding them in a pointer set that the mark pass walks. One
 * container can be installed as the root, and the ObjectContainer functions act on that one,
 * leaving the set alone while none is installed. Proxies for native records put themselves into it
 * on construction, so the root has to be installed before they are built. Removals can be
 * bracketed by begin and end calls, which puts off the shrinking of the table to a single resize.
 */
#include "zarnith/value/object_container.h"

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
    // A destroyed root clears the global pointer, so later calls find no root instead of using
    // freed memory.
    if (g_root == this) g_root = nullptr;
}

void GCObjectContainer::Add(QVObjectBase* object) {
    if (!object) return;
    m_set->Insert(object, object);
    GC_WriteBarrier(this, object);
}

void GCObjectContainer::Remove(QVObjectBase* object) {
    if (!m_set->Delete(object)) return;
    // Outside a batch the table may shrink at once. Inside one, m_batchedSize tracks the size the
    // table would have by now, and a zero from ShrunkSize leaves it as it is.
    if (m_batchedSize == 0)
        m_set->Shrink(4, kFirstSetBuckets);
    else if (const int size = ObjectSet::ShrunkSize(m_batchedSize, m_set->m_numUsed, 4, kFirstSetBuckets))
        m_batchedSize = size;
}

bool GCObjectContainer::Contains(QVObjectBase* object) const { return m_set->Find(object) != nullptr; }
std::int32_t GCObjectContainer::Count() const { return m_set->m_numUsed; }
std::int32_t GCObjectContainer::BucketCount() const { return m_set->m_curSize; }

void GCObjectContainer::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    // Children are queued only if the base call left this object marked in the current epoch.
    if (m_markEpoch != g_GCState.m_epoch) return;
    m_set->ForEach([](QVObjectBase* object, QVObjectBase*) { QVObjectBase::QueueMark(object, false); });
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

void ObjectContainer_BeginRemovals() {
    // A nonzero m_batchedSize is what puts Remove into batch mode.
    if (g_root) g_root->m_batchedSize = g_root->m_set->m_curSize;
}

void ObjectContainer_EndRemovals() {
    if (!g_root || g_root->m_batchedSize == 0) return;
    const std::int32_t size = g_root->m_batchedSize;
    g_root->m_batchedSize = 0;
    if (size != g_root->m_set->m_curSize) g_root->m_set->Resize(size);
}

void ObjectContainer_SetInstanceUnrootHook(TInstanceUnrootHook hook) { g_instanceUnrootHook = hook; }

void ObjectContainer_Add(QVObjectBase* object) {
    if (g_root) g_root->Add(object);
}

void ObjectContainer_Remove(QVObjectBase* object) {
    if (!object) return;
    // The hook runs before the set is touched, and also when no root is installed.
    if (object->m_kind == OBJECT_KIND_INSTANCE && g_instanceUnrootHook) g_instanceUnrootHook(object);
    if (g_root) g_root->Remove(object);
}

CGCProxy::CGCProxy() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    ObjectContainer_Add(this);
}

void CGCProxy::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (m_markEpoch == g_GCState.m_epoch) MarkNativeRecord();
}

void CGCProxy::FreeImmediate(bool returnCells) {
    FreeMembers(returnCells, nullptr);
    delete this;
}

void CGCProxy::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

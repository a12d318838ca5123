// Object containers keep script objects alive from native code. The root container is one;
// collector proxies are containers that stand for a native record scripts can reach.
#pragma once

#include <cstdint>

#include "zarnith/value/object.h"

// The objects a container keeps alive, each mapped to itself.
using ObjectSet = CHashMap<QVObjectBase*, QVObjectBase*, SHashMapPointerKey>;

class GCObjectContainer : public QVObjectBase {
public:
    GCObjectContainer();
    ~GCObjectContainer() override;

    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

    // Add runs the write barrier (container, object); Remove shrinks a sparse set.
    void Add(QVObjectBase* object);
    void Remove(QVObjectBase* object);
    bool Contains(QVObjectBase* object) const;
    std::int32_t Count() const;
    std::int32_t BucketCount() const;

    ObjectSet* m_set = nullptr;
    // While removals are batched: the bucket count that shrinking after each of them would
    // have left; 0 otherwise.
    std::int32_t m_batchedSize = 0;
};

// The root container, made by the loader with the global object. Adds before it exists do
// nothing.
void ObjectContainer_SetRoot(GCObjectContainer* root);
GCObjectContainer* ObjectContainer_GetRoot();

// Many removals from the root at once (a room's end), with nothing added between: the set
// shrinks once, at the end, to the size that shrinking after each removal would have left,
// instead of being rebuilt at every step of the way down.
void ObjectContainer_BeginRemovals();
void ObjectContainer_EndRemovals();

// Removing an instance from the root container first destroys the instance's physics object;
// the instance code installs how.
using TInstanceUnrootHook = void (*)(QVObjectBase* instance);
void ObjectContainer_SetInstanceUnrootHook(TInstanceUnrootHook hook);

// Base of the collector proxies of native records (layers, cameras, sprites, data structures,
// time-source callbacks). Construction registers and roots the proxy; marking it marks what
// the native record holds; releasing it never releases the record, which belongs to its own
// table. The record's owner unroots the proxy (ObjectContainer_Remove) when the record goes.
class CGCProxy : public QVObjectBase {
public:
    CGCProxy();

    void MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) override;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;

protected:
    // Queues every value the native record holds (RValue_MarkObject).
    virtual void MarkNativeRecord() = 0;
};

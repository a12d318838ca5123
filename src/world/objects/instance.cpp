/*
 * Carries an instance from its making out of an object type, through type changes, copying,
 * deactivation and sprite or transform changes, to its teardown. Changes that affect the box mark
 * it dirty and queue the instance for collision instead of computing the box on the spot. Type
 * changes and deactivation show in the fields at once, but membership of the per-type lists
 * follows later, by way of Run_RelinkList and Run_ReactivationList. An id table finds instances by
 * number. These lists and tables hold plain pointers, so the destructor takes the instance out of
 * them before its memory goes.
 */
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/sprite_instances.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/rvalue.h"

CInstanceIdMap g_InstanceIdMap;
SInstanceArray Run_RelinkList;
SInstanceArray Run_ReactivationList;
SInstanceArray g_DepthChangedList;
std::int64_t g_EventPassCounter = 0;
SInstanceSettings g_InstanceSettings;
CInstance* g_CurrentInstance = nullptr;

namespace {

// Nulling the pointer makes a second call harmless, as when ClearWeakRefs has run before the
// destructor.
void FreeSkeleton(CInstance* instance) {
    if (instance->m_pSkeletonInstance)
        Skeleton_Free(instance->m_pSkeletonInstance);
    instance->m_pSkeletonInstance = nullptr;
}

// 1.25 gives 1 and -0.5 gives 0; a NaN fails both comparisons and comes back unchanged.
float Clamp01(float value) { return value < 0 ? 0 : (value > 1 ? 1 : value); }

}  // namespace

// An unknown objectIndex still yields a registered instance, only with no type link. The type is
// taken before the position is stored, so nothing under SetObjectIndex may rely on i_x or i_y.
CInstance::CInstance(float x, float y, std::int32_t id, std::int32_t objectIndex, bool joinObjectLists)
    : QVObjectBase(0, eRValueKind_unset) {
    m_kind = OBJECT_KIND_INSTANCE;
    m_createStep = g_EventPassCounter;
    for (std::int32_t& alarm : i_timer) alarm = -1;
    SetObjectIndex(objectIndex, joinObjectLists);
    i_x = x;
    i_y = y;
    i_xstart = i_xprevious = x;
    i_ystart = i_yprevious = y;
    i_id = id;
    RegisterWithCollector();
}

CInstance::~CInstance() {
    Run_RelinkList.Remove(this);
    Run_ReactivationList.Remove(this);
    g_DepthChangedList.Remove(this);
    // A body left in its world would name this record in its user data at the next step.
    if (CPhysicsObject* record = m_pPhysicsObject) {
        // Nulled before the delete, so that anything the record's destructor runs finds no body on
        // this instance.
        m_pPhysicsObject = nullptr;
        delete record;
    }
    delete pPath;
    pPath = nullptr;
    Collision_RemoveInstance(this);
    LeaveObjectLists();
    FreeSkeleton(this);
    // Only dropped, not deleted: the instance keeps it alive through the collector's marking
    // (MarkAndQueueChildren) and does not own it.
    m_pSequenceInstance = nullptr;
    // An id-table entry must not outlive the record it points at.
    if (g_InstanceIdMap.Find(i_id) == this) g_InstanceIdMap.Delete(i_id);
    if (m_tableSlot >= 0) {
        GC_ForgetObject(this);
        GCObjectTable::ReleaseSlot(m_tableSlot);
        m_tableSlot = -1;
    }
}

// The sequence instance is queued only if this instance carries the current epoch's mark;
// otherwise an instance not reached in this collection would keep its sequence alive.
void CInstance::MarkAndQueueChildren(std::uint32_t* bitmap, std::int32_t bitmapWords, bool forced) {
    QVObjectBase::MarkAndQueueChildren(bitmap, bitmapWords, forced);
    if (m_markEpoch == g_GCState.m_epoch && m_pSequenceInstance) QVObjectBase::QueueMark(m_pSequenceInstance, false);
}

void CInstance::FreeImmediate(bool returnCells) {
    QVObjectBase::FreeImmediate(returnCells);
    delete this;
}

// The members are released while the object is still whole, then the destructor does the
// unlinking. The pointer is dead once this or FreeImmediate returns.
void CInstance::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}

// Takes the instance out of the lists while it still exists. The destructor repeats these steps,
// which then find nothing left to do.
void CInstance::ClearWeakRefs() {
    Unlink();
    FreeSkeleton(this);
    QVObjectBase::ClearWeakRefs();
}

void Instance_ForgetAllTypes() { Instance_ForgetType(nullptr); }

// Clears the links to a type (null: to every type), so that LeaveObjectLists cannot later call
// into a type that is gone. It walks the collector's slots rather than the type's own list, which
// also reaches instances that are in no type list, such as deactivated ones. i_objectindex keeps
// its number.
void Instance_ForgetType(const CObject* type) {
    if (!g_GCObjectTable.m_slots) return;
    for (std::int32_t s = 0; s < g_GCObjectTable.m_capacity; ++s) {
        QVObjectBase* object = g_GCObjectTable.m_slots[s];
        if (!object || object->m_kind != OBJECT_KIND_INSTANCE) continue;
        auto* instance = static_cast<CInstance*>(object);
        if (!type || instance->m_pObject == type) instance->m_pObject = nullptr;
        if (!type || instance->m_pOldObject == type) instance->m_pOldObject = nullptr;
    }
}

// Both links end up null, so a second call does nothing.
void CInstance::LeaveObjectLists() {
    // After a type change the old type's lists hold the instance until the relink.
    if (m_pOldObject) m_pOldObject->RemoveInstance(this);
    if (m_pObject) m_pObject->RemoveInstance(this);
    m_pOldObject = nullptr;
    m_pObject = nullptr;
}

// Joins the new type's list immediately, unlike ChangeObject, which waits for the relink. Index -1
// is stored as 0, while the lookup takes the value passed in. When no object is found, the links
// stay null and mask, depth, flags and sprite keep their earlier values.
void CInstance::SetObjectIndex(std::int32_t index, bool joinObjectLists) {
    i_objectindex = index == -1 ? 0 : index;
    LeaveObjectLists();
    CObject* object = Object_Find(index);
    if (!object) return;
    m_pObject = object;
    if (joinObjectLists) object->AddInstance(this);
    i_maskindex = object->m_maskIndex;
    i_depth = static_cast<float>(object->m_depth);
    TakeTypeFlags(object);
    if (object->m_flags & eObjectFlag_Managed)
        m_Instflags |= eInstanceFlag_Managed;
    else
        m_Instflags &= ~eInstanceFlag_Managed;
    // Needed even though TakeTypeFlags sets the sprite: SetSpriteIndex returns early for an
    // unchanged sprite, and the mask was assigned above without SetMaskIndex.
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
}

// Solid, visible, persistent and the sprite, as both a new type and a type change take them.
void CInstance::TakeTypeFlags(const CObject* object) {
    if (object->m_flags & eObjectFlag_Solid) {
        m_Instflags |= eInstanceFlag_Solid | eInstanceFlag_BBoxDirty;
        MarkCollisionDirty();
    } else {
        m_Instflags &= ~eInstanceFlag_Solid;
        // A non-solid instance leaves collision unless everything is tracked or its type has the
        // pairs or tracked flag.
        if (!g_Collision.m_allTracked && !(object->m_flags & (eObjectFlag_CollisionPairs | eObjectFlag_Tracked)))
            Collision_RemoveInstance(this);
    }
    constexpr std::uint32_t kCopied = eInstanceFlag_Visible | eInstanceFlag_Persistent;
    // Cleared first, so a bit from the former type does not survive when the new type lacks it.
    m_Instflags &= ~kCopied;
    if (object->m_flags & eObjectFlag_Visible) m_Instflags |= eInstanceFlag_Visible;
    if (object->m_flags & eObjectFlag_Persistent) m_Instflags |= eInstanceFlag_Persistent;
    SetSpriteIndex(object->m_spriteIndex);
}

// Switches the type link now and leaves the type lists to RelinkInRoom. With an unknown index the
// instance has no type, and the relink then only takes it out of the old list.
void CInstance::ChangeObject(std::int32_t index) {
    Run_RelinkList.Add(this);
    m_Instflags |= eInstanceFlag_RelinkQueued;
    // Keeps the first type over repeated changes: after A to B to C without a relink this still
    // names A, the one list that holds the instance.
    if (!m_pOldObject) m_pOldObject = m_pObject;
    i_objectindex = index;
    CObject* object = Object_Find(index);
    if (!object) {
        m_pObject = nullptr;
        return;
    }
    m_pObject = object;
    i_maskindex = object->m_maskIndex;
    // In layer mode the instance keeps its depth; otherwise it takes the type's depth and is
    // queued for the depth change.
    if (!g_InstanceSettings.layerMode) {
        i_depth = static_cast<float>(object->m_depth);
        g_DepthChangedList.Add(this);
    }
    TakeTypeFlags(object);
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
    // Either condition is enough, so a change to a physics type and a change away from one both
    // get here.
    if (m_pPhysicsObject || object->m_usesPhysics) RecreatePhysicsBody(Run_Room);
}

void CInstance::RelinkInRoom() {
    // Removal comes before adding: after a change from A to B and back, both links name A, and the
    // reverse order could leave the instance out of A's list.
    if (m_pOldObject) m_pOldObject->RemoveInstance(this);
    m_pOldObject = nullptr;
    // Instances on the deactivated list are out of the type lists until they return
    // (ProcessReactivatedInstances adds them then).
    if (m_pObject && !(m_Instflags & eInstanceFlag_InDeactivatedList)) m_pObject->AddInstance(this);
    if (!(m_Instflags & eInstanceFlag_Deactivated) && Run_Room) Run_Room->ResortByDepth(this);
}

// Writes most fields directly, because the setters would have side effects: SetSpriteIndex, for
// one, may reset the image index. The copy also takes the source's id, which is why the destructor
// deletes an id-table entry only if it points at the instance being destroyed.
void CInstance::CopyFrom(const CInstance* source, bool joinObjectLists) {
    LeaveObjectLists();
    // No known frame count yet, so the first GetImageIndex records one without rescaling the
    // copied image index.
    i_lastImageNumber = -1;
    i_id = source->i_id;
    i_spriteindex = source->i_spriteindex;
    i_sequencePos = source->i_sequencePos;
    i_lastSequencePos = source->i_lastSequencePos;
    i_sequenceDir = source->i_sequenceDir;
    i_imageindex = source->i_imageindex;
    i_imagespeed = source->i_imagespeed;
    i_imagescalex = source->i_imagescalex;
    i_imagescaley = source->i_imagescaley;
    i_imageangle = source->i_imageangle;
    i_imagealpha = source->i_imagealpha;
    i_imageblend = source->i_imageblend;
    i_maskindex = source->i_maskindex;
    i_depth = source->i_depth;
    i_x = source->i_x;
    i_y = source->i_y;
    i_xstart = source->i_xstart;
    i_ystart = source->i_ystart;
    i_xprevious = source->i_xprevious;
    i_yprevious = source->i_yprevious;
    i_direction = source->i_direction;
    i_speed = source->i_speed;
    i_friction = source->i_friction;
    i_gravitydir = source->i_gravitydir;
    i_gravity = source->i_gravity;
    i_hspeed = source->i_hspeed;
    i_vspeed = source->i_vspeed;
    // The type link comes before the box mark, so the copy is queued under its own type.
    i_objectindex = source->i_objectindex;
    m_pObject = source->m_pObject;
    if (m_pObject && joinObjectLists) m_pObject->AddInstance(this);
    if (source->m_Instflags & eInstanceFlag_BBoxDirty) {
        m_Instflags |= eInstanceFlag_BBoxDirty;
        MarkCollisionDirty();
    } else {
        m_Instflags &= ~eInstanceFlag_BBoxDirty;
    }
    i_bbox = source->i_bbox;
    std::memcpy(i_timer, source->i_timer, sizeof(i_timer));
    if (source->m_members && source->m_members->m_numUsed > 0) {
        source->m_members->ForEach([this](std::int32_t id, RValue* cell) {
            RValue* slot = GetOrCreateMapSlot(id);
            if (!slot) return;
            RValue_Copy(slot, cell);
            // The collector has to learn of the new reference from this instance to the object,
            // which a plain copy of the cell does not show.
            if (RValue_KindHoldsReference(cell->kind) && (cell->kind & RVALUE_KIND_MASK) == eRValueKind_object)
                GC_WriteBarrier(this, cell->pObj);
        });
    }
    // The whole word, deactivation included; a stale in-tree bit only costs a whole-tree search.
    m_Instflags = source->m_Instflags;
    // A source without this record leaves the one this instance may already have untouched.
    if (const SInstancePathTimeline* p = source->pPath) {
        SetPathIndex(p->i_pathindex);
        SetPathPosition(p->i_pathposition);
        SetPathSpeed(p->i_pathspeed);
        SetPathScale(p->i_pathscale);
        SetPathOrientation(p->i_pathorientation);
        SetPathEndAction(p->i_pathend);
        SetPathPositionPrevious(p->i_pathpositionprevious);
        SetTimelineIndex(p->i_timelineindex);
        SetTimelinePrevPosition(p->i_timelineprevposition);
        SetTimelinePosition(p->i_timelineposition);
        SetTimelineSpeed(p->i_timelinespeed);
    }
    m_pCreationCode = source->m_pCreationCode;
    m_pPreCreateCode = source->m_pPreCreateCode;
    if (source->m_pSkeletonInstance) {
        FreeSkeleton(this);
        // Each instance frees its own skeleton, so sharing the source's pointer would free it
        // twice.
        m_pSkeletonInstance = Skeleton_Copy(source->m_pSkeletonInstance);
    }
    m_nLayerID = source->m_nLayerID;
}

// The id-table entry and the memory stay; only the lists, collision and the type links let go.
void CInstance::Unlink() {
    Run_RelinkList.Remove(this);
    Run_ReactivationList.Remove(this);
    g_DepthChangedList.Remove(this);
    Collision_RemoveInstance(this);
    LeaveObjectLists();
}

// Two flags are at work: Deactivated is the state asked for, InDeactivatedList tells where the
// instance sits now. They differ between a request and its processing, so the queueing tests the
// second. After Deactivate and Activate in a row both are clear, though the instance is still
// queued.
void CInstance::Activate() {
    if (m_Instflags & eInstanceFlag_InDeactivatedList) Run_ReactivationList.Add(this);
    if (m_Instflags & eInstanceFlag_Deactivated) MarkCollisionDirty();
    m_Instflags &= ~eInstanceFlag_Deactivated;
}

void CInstance::Deactivate() {
    if (!(m_Instflags & eInstanceFlag_InDeactivatedList)) Run_ReactivationList.Add(this);
    m_Instflags |= eInstanceFlag_Deactivated;
}

// Changes the flag without queueing the instance, so moving it between lists is up to the caller.
void CInstance::SetDeactivated(bool deactivate) {
    if (deactivate) {
        m_Instflags |= eInstanceFlag_Deactivated;
    } else {
        if (m_Instflags & eInstanceFlag_Deactivated) MarkCollisionDirty();
        m_Instflags &= ~eInstanceFlag_Deactivated;
    }
}

// Not a pure read: for an instance with a skeleton, a changed frame count rescales the image index
// to keep its relative place. With 10 frames before, 20 now and index 5, the factor is 2 and the
// index becomes 10. A stored count of -1 skips the scaling and is just replaced.
float CInstance::GetImageIndex() {
    if (m_kind != OBJECT_KIND_INSTANCE) return 0;
    SSpriteShape shape;
    if (m_pSkeletonInstance && Sprite_GetShape(i_spriteindex, &shape)) {
        float frames = static_cast<float>(shape.frameCount);
        if (shape.skeleton)
            frames = Skeleton_AnimationFrames(m_pSkeletonInstance, i_spriteindex);
        if (frames > 0 && i_lastImageNumber > 0 && i_lastImageNumber != frames) {
            const float factor = frames / i_lastImageNumber;
            i_imageindex *= factor;
            Skeleton_ScaleFrame(m_pSkeletonInstance, factor);
        }
        if (frames > 0) i_lastImageNumber = frames;
    }
    return i_imageindex;
}

// May create the skeleton on the way. Its animation length is truncated, so 12.7 gives 12; without
// a skeleton the sprite's own frame count is returned.
std::int32_t CInstance::GetImageNumber() {
    SSpriteShape shape;
    if (!Sprite_GetShape(i_spriteindex, &shape)) return 0;
    if (shape.skeleton) {
        CSkeletonInstance* skeleton = GetSkeletonInstance();
        if (skeleton)
            return static_cast<std::int32_t>(Skeleton_AnimationFrames(skeleton, i_spriteindex));
    }
    return shape.frameCount;
}

// Created on first use and owned by the instance from then on. When creation yields null, the next
// call tries again.
CSkeletonInstance* CInstance::GetSkeletonInstance() {
    if (!m_pSkeletonInstance) {
        SSpriteShape shape;
        if (Sprite_GetShape(i_spriteindex, &shape) && shape.skeleton)
            m_pSkeletonInstance = Skeleton_Create(i_spriteindex);
    }
    return m_pSkeletonInstance;
}

void CInstance::SetSpriteIndex(std::int32_t index) {
    if (index == i_spriteindex) return;
    // The old count belongs to the old sprite; keeping it would make GetImageIndex scale the index
    // between unrelated animations.
    i_lastImageNumber = -1;
    i_spriteindex = index;
    SSpriteShape shape;
    std::int32_t frames = 0;
    if (Sprite_GetShape(index, &shape)) {
        frames = shape.frameCount;
        FreeSkeleton(this);
        if (shape.skeleton) m_pSkeletonInstance = Skeleton_Create(index);
    }
    // The truncated index must lie below the frame count: 5.7 survives with 6 frames but restarts
    // at 0 with 5. A sprite that is not found counts as 0 frames.
    if (static_cast<std::int32_t>(i_imageindex) >= frames) {
        // A sprite whose frames a sequence times restarts at its first key.
        float position = 0, length = 0;
        const auto keys = g_LayerManager.sequences.spriteFrames;
        if (keys && keys(index, 0, &position, &length) > 0) i_sequencePos = position;
        i_imageindex = 0;
    }
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
}

void CInstance::SetMaskIndex(std::int32_t index) {
    if (index == i_maskindex) return;
    m_Instflags |= eInstanceFlag_BBoxDirty;
    i_maskindex = index;
    MarkCollisionDirty();
}

void CInstance::SetImageAngle(float value) { SetImageTransform(&i_imageangle, value); }
void CInstance::SetImageXScale(float value) { SetImageTransform(&i_imagescalex, value); }
void CInstance::SetImageYScale(float value) { SetImageTransform(&i_imagescaley, value); }

void CInstance::SetImageTransform(float* field, float value) {
    // A NaN never equals the stored value, so it always counts as a change.
    if (*field == value) return;
    *field = value;
    // Must follow the store, since the flag is worked out from the fields.
    UpdateSimpleDrawFlag();
    m_Instflags |= eInstanceFlag_BBoxDirty;
    MarkCollisionDirty();
}

// The flag holds only while all five fields are exactly neutral. Code that writes one of them
// directly must call this or the flag goes stale; CopyFrom instead copies the whole flag word
// along with the fields.
void CInstance::UpdateSimpleDrawFlag() {
    if (i_imagescalex == 1 && i_imagescaley == 1 && i_imageangle == 0 && i_imageblend == 0xFFFFFF && i_imagealpha == 1)
        m_Instflags |= eInstanceFlag_PlainDraw;
    else
        m_Instflags &= ~eInstanceFlag_PlainDraw;
}

void CInstance::SetPathPosition(float value) { GetOrCreatePath()->i_pathposition = Clamp01(value); }
void CInstance::SetPathPositionPrevious(float value) { GetOrCreatePath()->i_pathpositionprevious = Clamp01(value); }

// Made on demand, so pPath is null for an instance that never needed it and direct readers must
// check. The destructor frees it.
SInstancePathTimeline* CInstance::GetOrCreatePath() {
    if (!pPath) pPath = new SInstancePathTimeline();
    return pPath;
}

CInstance* Instance_FindByID(std::int32_t id) { return id < 0 ? nullptr : g_InstanceIdMap.Find(id); }

// --- instance-id table --------------------------------------------------------------------

namespace {
// Must be a power of two, because the bucket is id & (buckets - 1): id 100005 & 1023 is bucket
// 677.
constexpr std::int32_t kIdMapBuckets = 1024;
}

// The buckets and the index are allocated by the first Insert, so the other methods test m_buckets
// before touching either.
CInstanceIdMap::CInstanceIdMap() : m_buckets(nullptr), m_mask(kIdMapBuckets - 1), m_count(0) {}

// The order matters: FreeNodes still uses m_pIndex and moves the nodes to the free list, which the
// last loop then returns to memory. The instances themselves are not deleted.
CInstanceIdMap::~CInstanceIdMap() {
    if (m_buckets) {
        FreeNodes();
        MEM_FREE(m_buckets);
    }
    delete m_pIndex;
    while (Node* node = m_pFreeNodes) {
        m_pFreeNodes = node->m_pNext;
        MEM_FREE(node);
    }
}

CInstanceIdMap::Node* CInstanceIdMap::TakeNode() {
    if (Node* node = m_pFreeNodes) {
        m_pFreeNodes = node->m_pNext;
        return node;
    }
    return static_cast<Node*>(MEM_ALLOC(sizeof(Node)));
}

// Overwrites m_pNext, so the caller must have unlinked the node or saved its successor first.
void CInstanceIdMap::GiveBackNode(Node* node) {
    node->m_pNext = m_pFreeNodes;
    node->m_pInstance = nullptr;
    m_pFreeNodes = node;
}

// Needs m_buckets to be allocated. The bucket array stays for later inserts.
void CInstanceIdMap::FreeNodes() {
    for (std::int32_t b = 0; b <= m_mask; ++b) {
        Node* node = m_buckets[b].m_pFirst;
        while (node) {
            Node* next = node->m_pNext;
            GiveBackNode(node);
            node = next;
        }
        m_buckets[b].m_pFirst = m_buckets[b].m_pLast = nullptr;
    }
    m_pIndex->Clear();
    m_count = 0;
}

void CInstanceIdMap::Insert(std::int32_t id, CInstance* instance) {
    if (!m_buckets) {
        m_buckets = static_cast<SBucket*>(MEM_ALLOC(sizeof(SBucket) * static_cast<std::size_t>(m_mask + 1)));
        if (!m_pIndex) m_pIndex = new CNodeIndex(m_mask + 1);
    }
    if (auto* found = m_pIndex->Find(id)) {
        // A known id is repointed in both places, the node for walks and the index for Find. The
        // count and bucket order stay, and the former instance is not deleted.
        found->v.m_pNode->m_pInstance = found->v.m_pInstance = instance;
        return;
    }
    SBucket& bucket = m_buckets[id & m_mask];
    Node* node = TakeNode();
    node->m_pNext = nullptr;
    node->m_pPrev = bucket.m_pLast;
    node->m_id = id;
    node->m_pInstance = instance;
    if (bucket.m_pLast)
        bucket.m_pLast->m_pNext = node;
    else
        bucket.m_pFirst = node;
    bucket.m_pLast = node;
    m_pIndex->Insert(id, SIndexed{node, instance});
    ++m_count;
}

void CInstanceIdMap::Delete(std::int32_t id) {
    if (!m_buckets) return;
    auto* found = m_pIndex->Find(id);
    if (!found) return;
    // Fetched before the index entry is deleted, since found points into the index.
    Node* node = found->v.m_pNode;
    m_pIndex->Delete(id);
    // A node without a neighbour on one side is that end of the bucket, so the bucket's own
    // pointer moves instead; removing a sole node leaves both null.
    SBucket& bucket = m_buckets[id & m_mask];
    (node->m_pPrev ? node->m_pPrev->m_pNext : bucket.m_pFirst) = node->m_pNext;
    (node->m_pNext ? node->m_pNext->m_pPrev : bucket.m_pLast) = node->m_pPrev;
    GiveBackNode(node);
    --m_count;
}

// A snapshot in bucket order, not id order, which stays walkable while entries are deleted. An
// instance held under two ids appears twice.
std::vector<CInstance*> CInstanceIdMap::Instances() const {
    std::vector<CInstance*> instances;
    if (!m_buckets) return instances;
    instances.reserve(static_cast<std::size_t>(m_count));
    for (std::int32_t b = 0; b <= m_mask; ++b)
        for (const Node* node = m_buckets[b].m_pFirst; node; node = node->m_pNext)
            if (node->m_pInstance) instances.push_back(node->m_pInstance);
    return instances;
}

void CInstanceIdMap::DeleteAllInstances() {
    if (!m_buckets) return;
    // Collected first: each deletion takes its own entry out of the buckets.
    std::vector<CInstance*> instances;
    instances.reserve(static_cast<std::size_t>(m_count));
    for (std::int32_t b = 0; b <= m_mask; ++b)
        for (Node* node = m_buckets[b].m_pFirst; node; node = node->m_pNext)
            if (node->m_pInstance) instances.push_back(node->m_pInstance);
    // An instance held under two ids is deleted once.
    std::sort(instances.begin(), instances.end());
    instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
    for (CInstance* instance : instances) delete instance;
    // Sweeps up what the destructors left: each removes only the entry under its own i_id, so a
    // second id for the same instance would remain.
    FreeNodes();
}

CInstance* CInstanceIdMap::Find(std::int32_t id) const {
    if (!m_buckets) return nullptr;
    const auto* found = m_pIndex->Find(id);
    return found ? found->v.m_pInstance : nullptr;
}

// --- pending lists ------------------------------------------------------------------------

void SInstanceArray::Add(CInstance* instance) {
    // Keeps each instance in the list once, which lets Remove stop at its first match.
    for (std::int32_t i = 0; i < m_count; ++i)
        if (m_items[i] == instance) return;
    if (m_count == m_capacity) {
        m_capacity = m_capacity ? m_capacity * 2 : 16;
        m_items = static_cast<CInstance**>(MEM_REALLOC(m_items, sizeof(CInstance*) * static_cast<std::size_t>(m_capacity)));
    }
    m_items[m_count++] = instance;
}

// Closes the gap and keeps the order: removing item 1 of 5 moves 3 pointers down. A forward loop
// by index that removes its current item must not advance, or it skips the next one.
void SInstanceArray::Remove(CInstance* instance) {
    for (std::int32_t i = 0; i < m_count; ++i) {
        if (m_items[i] != instance) continue;
        std::memmove(m_items + i, m_items + i + 1, sizeof(CInstance*) * static_cast<std::size_t>(m_count - i - 1));
        --m_count;
        return;
    }
}

// Keeps the memory for reuse and leaves the instances' flags, such as RelinkQueued, as they are.
void SInstanceArray::Clear() { m_count = 0; }

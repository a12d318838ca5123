/*
 * Keeps instance bounding boxes in an R-tree, together with two linked lists in g_Collision:
 * instances whose box needs a refresh and instances queued for collision tests. Changes only link
 * an instance into the lists; Collision_FlushTreeUpdates later recomputes the boxes and moves the
 * tree entries. Collision_PrepareQuery brings types into the tree when they are first asked for.
 * The InCollisionTree flag on an instance records that it has an entry, and both insertion and
 * removal go by it.
 */
#include "zarnith/objects/collision.h"
#include "zarnith/sprites/sprite_instances.h"

#include "collision_lists.h"

#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"

SCollisionState g_Collision;

namespace {

// Either flag is enough; the tests below look for a non-zero overlap.
constexpr std::uint32_t kObjectInTree = eObjectFlag_CollisionPairs | eObjectFlag_Tracked;

// Created on demand, because Collision_BeginSweep and Collision_Free leave the pointer null.
RTree* Tree() {
    if (!g_Collision.m_pTree) g_Collision.m_pTree = new RTree(RTree::kNodesPerBlock);
    return g_Collision.m_pTree;
}

// Current box first; a box that moved away from its entry needs the whole tree.
void RemoveFromTree(CInstance* instance, const SInstanceBBox& box) {
    // Not tested for null: Collision_RemoveInstance checks the pointer first and
    // UpdateInCollisionTree calls Tree().
    RTree* tree = g_Collision.m_pTree;
    // A true result means nothing was found under that box, so the second search covers the whole
    // tree.
    if (tree->Remove(Normalised(box), instance)) tree->Remove(tree->Cover(), instance);
}

// The mask sprite wins when it is set: mask -1 with sprite 7 checks 7, mask 0 with sprite 7 checks
// 0.
bool CollisionSpriteExists(const CInstance* instance) {
    const std::int32_t sprite = instance->i_maskindex >= 0 ? instance->i_maskindex : instance->i_spriteindex;
    SSpriteShape shape;
    return Sprite_GetShape(sprite, &shape);
}

// Bulk insertion of queries: boxes refreshed without tree update, then inserted as they are.
void InsertForQuery(CInstance* instance) {
    if (instance->m_Instflags & eInstanceFlag_BBoxDirty) instance->ComputeBoundingBox(false);
    Tree()->Insert(Normalised(instance->i_bbox), instance, 0);
    instance->m_Instflags |= eInstanceFlag_InCollisionTree;
}

}  // namespace

// The lists are circular and an empty one points at itself, which is what the flush loop tests
// for.
SCollisionState::SCollisionState() {
    List_Init(&m_refresh);
    List_Init(&m_testList);
}

void Collision_AddInstance(CInstance* instance) {
    Tree();
    instance->ComputeBoundingBox(true);
    instance->QueueCollisionTest();
}

void Collision_RemoveInstance(CInstance* instance) {
    // Both tests are needed: after Collision_BeginSweep the flag can still be set while the tree
    // is gone.
    if (g_Collision.m_pTree && (instance->m_Instflags & eInstanceFlag_InCollisionTree)) {
        RemoveFromTree(instance, instance->i_bbox);
        instance->m_Instflags &= ~eInstanceFlag_InCollisionTree;
    }
    // Done with or without a tree entry, since a link left behind would lead the flush to an
    // instance that has been removed.
    Link_Remove(&instance->m_treeRefreshLink);
    Link_Remove(&instance->m_collisionTestLink);
}

// oldBox is the box the entry was filed under; i_bbox already holds the new one. Removal needs the
// old box and insertion the new.
void CInstance::UpdateInCollisionTree(const SInstanceBBox& oldBox) {
    // An instance that is not live gets no new entry, but an existing one may still be moved.
    if (!(m_Instflags & eInstanceFlag_InCollisionTree) && (m_Instflags & kInstanceFlags_NotLive)) return;
    const bool member = g_Collision.m_allTracked || (m_pObject && (m_pObject->m_flags & kObjectInTree)) ||
                        (m_Instflags & eInstanceFlag_Solid);
    if (!member) return;
    // Managed instances are left alone during multiplayer, in step with Collision_ExclusionMask.
    if ((m_Instflags & eInstanceFlag_Managed) && g_RollbackGate.multiplayerActive) return;
    RTree* tree = Tree();
    if (m_Instflags & eInstanceFlag_InCollisionTree) RemoveFromTree(this, oldBox);
    tree->Insert(Normalised(i_bbox), this, 0);
    m_Instflags |= eInstanceFlag_InCollisionTree;
}

// Only queues the work; the box and the tree entry stay as they are until the flush.
void CInstance::MarkCollisionDirty() {
    if (!m_pObject) return;
    if (!(m_pObject->m_flags & kObjectInTree) && !(m_Instflags & eInstanceFlag_Solid)) return;
    Link_PushFront(&g_Collision.m_refresh, &m_treeRefreshLink, this);
    QueueCollisionTest();
}

void CInstance::QueueCollisionTest() {
    if (m_pObject && (m_pObject->m_flags & eObjectFlag_CollisionPairs))
        Link_PushFront(&g_Collision.m_testList, &m_collisionTestLink, this);
}

void Collision_FlushTreeUpdates() {
    SInstanceLink* sentinel = &g_Collision.m_refresh;
    // The head is read afresh on each pass, so instances queued during the flush are handled too.
    while (sentinel->m_pNext != sentinel) {
        SInstanceLink* link = sentinel->m_pNext;
        CInstance* instance = link->m_pInstance;
        // Unlinked before the live test, so that skipped instances leave the list as well and the
        // loop ends.
        Link_Remove(link);
        if (instance->m_Instflags & kInstanceFlags_NotLive) continue;
        if (instance->m_pSkeletonInstance) {
            // Copied before the box changes, because the tree entry is still filed under it.
            const SInstanceBBox old = instance->i_bbox;
            SInstanceBBox box;
            CInstance* saved = g_CurrentInstance;
            // Skeleton_Box runs with this instance as the current one; the previous one is put
            // back straight after.
            g_CurrentInstance = instance;
            const bool given = Skeleton_Box(instance->m_pSkeletonInstance, instance, &box);
            g_CurrentInstance = saved;
            if (given) {
                instance->i_bbox = box;
                instance->m_Instflags &= ~eInstanceFlag_BBoxDirty;
            } else {
                instance->ComputeBoundingBox(true);
            }
            instance->UpdateInCollisionTree(old);
        } else {
            instance->ComputeBoundingBox(true);
        }
    }
}

// Returns -1 when the target has no instances, 1 when its instances have been brought into the
// tree, and 2 when the tree was not prepared for it. The last covers ids from 100000 up, managed
// types during multiplayer and types with very few instances.
std::int32_t Collision_PrepareQuery(std::int32_t target, CObject** object) {
    CObject* type = Object_Find(target);
    if (object) *object = type;
    if (target >= 100000) return 2;
    if (g_RollbackGate.multiplayerActive && type && (type->m_flags & eObjectFlag_Managed)) return 2;
    // -3 takes in every object type. The first such query inserts them all and sets m_allTracked,
    // so later ones return at once.
    if (target == -3) {
        if (g_Collision.m_allTracked) return 1;
        g_Collision.m_allTracked = true;
        Object_ForEach(
            [](CObject* each, void*) {
                if (each->m_flags & kObjectInTree) return;
                each->m_flags |= eObjectFlag_Tracked;
                for (SInstanceListNode* n = each->m_instances.m_pFirst; n && n->m_pInstance; n = n->m_pNext) {
                    CInstance* instance = n->m_pInstance;
                    if (instance->m_Instflags & Collision_ExclusionMask()) continue;
                    if (!CollisionSpriteExists(instance)) continue;
                    InsertForQuery(instance);
                }
            },
            nullptr);
        return 1;
    }
    if (!type || type->m_allInstances.m_count == 0) return -1;
    // Types with fewer instances than the root's level are not worth entering: with a root at
    // level 3, a type with 2 instances gives 2.
    if (g_Collision.m_pTree && type->m_allInstances.m_count < g_Collision.m_pTree->Root()->level) return 2;
    if ((type->m_flags & kObjectInTree) || g_Collision.m_allTracked) return 1;
    type->MarkTracked();
    for (SInstanceListNode* n = type->m_allInstances.m_pFirst; n && n->m_pInstance; n = n->m_pNext) {
        // The mask includes InCollisionTree, so an instance that already has an entry does not get
        // a second one.
        if (n->m_pInstance->m_Instflags & Collision_ExclusionMask()) continue;
        InsertForQuery(n->m_pInstance);
    }
    return 1;
}

// Starts from an empty tree and refills it from the active instances of the room; without a room
// the tree stays empty. With clearTracked, types that were only tracked wait for the next query to
// bring them back.
void Collision_RebuildTree(bool clearTracked) {
    delete g_Collision.m_pTree;
    g_Collision.m_pTree = new RTree(RTree::kNodesPerBlock);
    if (!Run_Room) return;
    if (clearTracked) Object_ForEach([](CObject* each, void*) { each->m_flags &= ~eObjectFlag_Tracked; }, nullptr);
    for (CInstance* instance = Run_Room->m_pActiveFirst; instance; instance = instance->m_pNext) {
        // The old entries are gone, and a flag left set would make the exclusion test below skip
        // the box update.
        instance->m_Instflags &= ~eInstanceFlag_InCollisionTree;
        instance->m_Instflags |= eInstanceFlag_BBoxDirty;
        if ((instance->m_pObject && (instance->m_pObject->m_flags & kObjectInTree)) ||
            (instance->m_Instflags & eInstanceFlag_Solid)) {
            Link_PushFront(&g_Collision.m_refresh, &instance->m_treeRefreshLink, instance);
            instance->QueueCollisionTest();
        }
        if (!(instance->m_Instflags & Collision_ExclusionMask())) instance->ComputeBoundingBox(true);
    }
    // Their entries went with the old tree; a stale bit would keep them out of later insertions.
    for (CInstance* instance = Run_Room->m_pDeactiveFirst; instance; instance = instance->m_pNext)
        instance->m_Instflags &= ~eInstanceFlag_InCollisionTree;
}

// Empties the tree and both lists, without refilling anything from the room as
// Collision_RebuildTree does.
void Collision_ResetTree() {
    delete g_Collision.m_pTree;
    g_Collision.m_pTree = new RTree(RTree::kNodesPerBlock);
    List_Empty(&g_Collision.m_refresh);
    List_Empty(&g_Collision.m_testList);
}

// Flags that keep an instance out of bulk insertion. Managed instances join them only during
// multiplayer.
std::uint32_t Collision_ExclusionMask() {
    constexpr std::uint32_t always = eInstanceFlag_Destroyed | eInstanceFlag_Deactivated |
                                     eInstanceFlag_InCollisionTree | eInstanceFlag_RollbackDestroyPending;
    return g_RollbackGate.multiplayerActive ? always | eInstanceFlag_Managed : always;
}

void Collision_ExcludeManaged() {
    // Set before the rebuild, which reads it through Collision_ExclusionMask.
    g_RollbackGate.multiplayerActive = true;
    Collision_RebuildTree(true);
}

void Collision_IncludeManaged() {
    g_RollbackGate.multiplayerActive = false;
    Collision_RebuildTree(true);
}

// For large removals, dropping the tree spares Collision_RemoveInstance a search per instance.
// True tells the caller the tree is gone; a count equal to the threshold keeps it.
bool Collision_BeginSweep(std::int32_t removals) {
    if (removals <= kCollisionRebuildThreshold) return false;
    delete g_Collision.m_pTree;
    g_Collision.m_pTree = nullptr;
    return true;
}

void Collision_Free() {
    delete g_Collision.m_pTree;
    g_Collision.m_pTree = nullptr;
    List_Empty(&g_Collision.m_refresh);
    List_Empty(&g_Collision.m_testList);
    // Cleared so that the next query for -3 does its full pass again.
    g_Collision.m_allTracked = false;
    delete[] g_Collision.m_pairs;
    g_Collision.m_pairs = nullptr;
    g_Collision.m_pairCount = g_Collision.m_pairCapacity = 0;
}

// The frame's collision pass. Only instances that changed since the last pass search the tree;
// pairs are recorded first and the events run afterwards, so events may create, destroy or move
// instances without disturbing the search.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "collision_lists.h"
#include "zarnith/objects/collision.h"
#include "zarnith/sprites/sprite_instances.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/rollback_gate.h"

namespace {

void AddPair(CInstance* self, CInstance* other) {
    SCollisionState& c = g_Collision;
    if (c.m_pairCount == c.m_pairCapacity) {
        const std::int32_t grown = 2 * std::max(c.m_pairCapacity, 32);
        auto* pairs = new SCollisionPair[static_cast<std::size_t>(grown)];
        if (c.m_pairCount) std::memcpy(pairs, c.m_pairs, sizeof(SCollisionPair) * static_cast<std::size_t>(c.m_pairCount));
        delete[] c.m_pairs;
        c.m_pairs = pairs;
        c.m_pairCapacity = grown;
    }
    c.m_pairs[c.m_pairCount++] = {self, other};
}

bool CollidesWith(const CInstance* a, const CInstance* b) {
    return a->m_pObject && a->m_pObject->FindEvent(eEvent_Collision, b->i_objectindex);
}

// A precise mask that changes with the image: its collision sprite has more than one frame.
bool AnimatedPreciseMask(const CInstance* instance) {
    if (!(instance->m_Instflags & eInstanceFlag_PreciseCollision)) return false;
    const std::int32_t sprite = instance->i_maskindex >= 0 ? instance->i_maskindex : instance->i_spriteindex;
    SSpriteShape shape;
    return Sprite_GetShape(sprite, &shape) && shape.frameCount > 1;
}

void GoBack(CInstance* instance) {
    instance->SetPosition(instance->i_xprevious, instance->i_yprevious);
    if (instance->pPath) instance->pPath->i_pathposition = instance->pPath->i_pathpositionprevious;
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
    return ((a->m_Instflags | b->m_Instflags) & eInstanceFlag_Solid) != 0;
}

// The solid response after the events, then the events themselves: steps shared by the tree
// pass and the exhaustive pass over managed types.
void RespondAndDispatch(CInstance* self, CInstance* other) {
    if (EitherSolid(self, other)) {
        GoBack(self);
        GoBack(other);
    }
    Instance_PerformEvent(self, other, eEvent_Collision, other->i_objectindex);
    Instance_PerformEvent(other, self, eEvent_Collision, self->i_objectindex);
    if (EitherSolid(self, other)) {
        self->AdvancePath();
        other->AdvancePath();
        self->SetPosition(self->i_x + self->i_hspeed, self->i_y + self->i_vspeed);
        other->SetPosition(other->i_x + other->i_hspeed, other->i_y + other->i_vspeed);
        if (self->CollideInstance(other, false)) {
            GoBack(self);
            GoBack(other);
        }
    }
}

bool Skipped(const CInstance* instance) { return (instance->m_Instflags & kInstanceFlags_NotLive) != 0; }

// While rollback runs, managed types stay out of the tree: their pairs are tested one by one.
void ManagedPairs() {
    for (std::uint64_t key : g_ObjectState.collisionPairs) {
        CObject* small = Object_Find(static_cast<std::int32_t>(key & 0xFFFFFFFFu));
        CObject* large = Object_Find(static_cast<std::int32_t>(key >> 32));
        if (!small || !large) continue;
        if (!((small->m_flags | large->m_flags) & eObjectFlag_Managed)) continue;
        for (SInstanceListNode* na = small->m_instances.m_pFirst; na && na->m_pInstance; na = na->m_pNext) {
            CInstance* a = na->m_pInstance;
            if (Skipped(a)) continue;
            for (SInstanceListNode* nb = large->m_instances.m_pFirst; nb && nb->m_pInstance; nb = nb->m_pNext) {
                CInstance* b = nb->m_pInstance;
                if (Skipped(b) || Skipped(a)) continue;
                if (a->CollideInstance(b, true)) RespondAndDispatch(a, b);
            }
        }
    }
}

}  // namespace

bool Collision_CollectPair(CInstance* found, void* user) {
    auto* self = static_cast<CInstance*>(user);
    if (found == self || found->m_collisionStamp == g_Collision.m_passStamp) return true;
    if (CollidesWith(self, found) || CollidesWith(found, self)) AddPair(self, found);
    return true;
}

void Collision_HandlePair(const SCollisionPair& pair) {
    CInstance* self = pair.self;
    CInstance* other = pair.other;
    if ((self->m_Instflags | other->m_Instflags) & eInstanceFlag_Deactivated) return;
    if (!self->CollideInstance(other, false)) return;
    // A lasting overlap is found again next pass even when neither instance moves.
    other->QueueCollisionTest();
    RespondAndDispatch(self, other);
}

void Collision_PerformEvents() {
    SCollisionState& c = g_Collision;
    c.m_pairCount = 0;
    SInstanceLink carry;
    List_Init(&carry);
    if (c.m_pTree) {
        Collision_FlushTreeUpdates();
        SInstanceLink* sentinel = &c.m_testList;
        while (sentinel->m_pNext != sentinel) {
            SInstanceLink* link = sentinel->m_pNext;
            CInstance* self = link->m_pInstance;
            Link_Remove(link);
            if (Skipped(self)) continue;
            c.m_pTree->Search(Normalised(self->i_bbox), Collision_CollectPair, self);
            if (AnimatedPreciseMask(self)) Link_PushFront(&carry, &self->m_collisionTestLink, self);
            self->m_collisionStamp = c.m_passStamp;
        }
    }
    ++c.m_passStamp;
    List_Empty(&c.m_testList);
    // Animated precise masks are tested again next pass even when they do not move.
    while (carry.m_pNext != &carry) {
        SInstanceLink* link = carry.m_pNext;
        Link_PushFront(&c.m_testList, link, link->m_pInstance);
    }
    // Events may add pairs' instances to the test list, but never add pairs: the count is fixed.
    const std::int32_t count = c.m_pairCount;
    for (std::int32_t i = 0; i < count; ++i) Collision_HandlePair(c.m_pairs[i]);
    if (g_RollbackGate.multiplayerActive) ManagedPairs();
}

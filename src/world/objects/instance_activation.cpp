/*
 * Moves instances between active and deactivated, for a whole room, for a target or by position
 * against a rectangle. Most commands first gather a list from the room's two linked lists and then
 * act on each entry that passes the flag tests. The region commands store their rectangle in
 * g_ActivationRegion, which the per-instance tests read, so it must be set before they run. While
 * Run_ReactivationList has entries, an instance's flag and the list it is linked in can disagree,
 * so both gatherers then search both lists.
 */
#include "zarnith/objects/instance_activation.h"
#include "zarnith/sprites/sprite_instances.h"

#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"

SActivationRegion g_ActivationRegion;

namespace {

bool Gone(const CInstance* i) { return (i->m_Instflags & kInstanceFlags_Gone) != 0; }
bool Deactivated(const CInstance* i) { return (i->m_Instflags & eInstanceFlag_Deactivated) != 0; }

// A script object that is an instance still in the game.
bool LiveSelf(CInstance* self) {
    // The kind is read through the base first, because only an instance has the flags that Gone
    // reads.
    return self && AsObject(self)->m_kind == OBJECT_KIND_INSTANCE && !Gone(self);
}

bool OutsideByBox(CInstance* i) {
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
    const SActivationRegion& r = g_ActivationRegion;
    // Strict comparisons make touching count as inside: with r.right at 100, a box whose left is
    // 100 is not outside.
    return i->i_bbox.top > r.bottom || r.top > i->i_bbox.bottom || i->i_bbox.left > r.right ||
           r.left > i->i_bbox.right;
}

bool SpriteExists(std::int32_t index) {
    SSpriteShape shape;
    return Sprite_GetShape(index, &shape);
}

void SetRegion(float left, float top, float width, float height, bool inside) {
    g_ActivationRegion = {left, top, left + width, top + height, inside};
}

}  // namespace

std::vector<CInstance*> Instance_GetActiveList() {
    std::vector<CInstance*> list;
    if (!Run_Room) return list;
    list.reserve(32);
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
        if (!(i->m_Instflags & kInstanceFlags_NotLive)) list.push_back(i);
    if (Run_ReactivationList.m_count > 0)
        for (CInstance* i = Run_Room->m_pDeactiveFirst; i; i = i->m_pNext)
            if (!(i->m_Instflags & kInstanceFlags_NotLive)) list.push_back(i);
    return list;
}

std::vector<CInstance*> Instance_GetDeactivatedList(void (*callback)(CInstance*)) {
    std::vector<CInstance*> list;
    if (!Run_Room) return list;
    list.reserve(32);
    auto take = [&](CInstance* first) {
        for (CInstance* i = first; i; i = i->m_pNext) {
            if (!Deactivated(i) || Gone(i)) continue;
            // Runs before m_pNext is read, so a callback must leave the instance's link usable for
            // the walk.
            if (callback) callback(i);
            list.push_back(i);
        }
    };
    if (Run_ReactivationList.m_count > 0) take(Run_Room->m_pActiveFirst);
    take(Run_Room->m_pDeactiveFirst);
    return list;
}

void Instance_DeactivateIfInRegion(CInstance* instance) {
    // Both flags true or both false means leave it alone. With inside true, a box that is not
    // outside gives false != true and is deactivated.
    if (OutsideByBox(instance) != g_ActivationRegion.inside) instance->Deactivate();
}

void Instance_ActivateIfInRegion(CInstance* i) {
    bool outside;
    if (SpriteExists(i->i_spriteindex) || SpriteExists(i->i_maskindex)) {
        outside = OutsideByBox(i);
    } else {
        const SActivationRegion& r = g_ActivationRegion;
        outside = i->i_y > r.bottom || r.top > i->i_y || i->i_x > r.right || i->i_x < r.left;
    }
    if (outside != g_ActivationRegion.inside && Deactivated(i) && !Gone(i)) i->Activate();
}

void Instance_DeactivateAll(CInstance* self, bool notMe) {
    for (CInstance* i : Instance_GetActiveList()) i->Deactivate();
    // The loop above deactivates self with the rest, so it is brought back afterwards.
    if (notMe && LiveSelf(self)) self->Activate();
}

void Instance_DeactivateObject(std::int32_t target, CInstance* self, CInstance* other) {
    SInstanceIterator it;
    it.Init(target, self, other, false);
    for (CInstance* i; (i = it.Current()); it.Next()) {
        if (AsObject(i)->m_kind != OBJECT_KIND_INSTANCE) continue;
        if (!(i->m_Instflags & kInstanceFlags_NotLive)) i->Deactivate();
    }
}

void Instance_DeactivateRegion(float left, float top, float width, float height, bool inside, bool notMe,
                               CInstance* self) {
    SetRegion(left, top, width, height, inside);
    for (CInstance* i : Instance_GetActiveList()) Instance_DeactivateIfInRegion(i);
    if (notMe && LiveSelf(self) && Deactivated(self)) self->Activate();
}

void Instance_ActivateAll() {
    for (CInstance* i : Instance_GetDeactivatedList()) {
        if (!Deactivated(i) || Gone(i)) continue;
        // The instance is queued, not relinked, here. The non-empty queue is what makes
        // Instance_GetActiveList look for it in the deactivated list.
        Run_ReactivationList.Add(i);
        i->SetDeactivated(false);
    }
}

void Instance_ActivateObject(std::int32_t target, CInstance* self, CInstance* other) {
    // Targets: -1 is self, -2 other, -3 every deactivated instance, 100000 and up an instance id,
    // and the rest go to Instance_IsOfObject.
    if (target == -1 || target == -2) {
        CInstance* who = target == -1 ? self : other;
        if (LiveSelf(who)) who->Activate();
        return;
    }
    if (target >= 100000) {
        CInstance* i = Instance_FindByID(target);
        if (i && !Gone(i) && Deactivated(i)) i->Activate();
        return;
    }
    for (CInstance* i : Instance_GetDeactivatedList()) {
        if (!Deactivated(i) || Gone(i)) continue;
        if (target == -3 || Instance_IsOfObject(i, target)) i->Activate();
    }
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside) {
    SetRegion(left, top, width, height, inside);
    // The returned list is dropped; the callback does the activating during the walk.
    Instance_GetDeactivatedList(Instance_ActivateIfInRegion);
}

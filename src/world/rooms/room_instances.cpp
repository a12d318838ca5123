// A room's instances: creation into the room, the active list ordered by depth and the
// deactivated list, the passes that bring them up to date (activation, depth changes, the
// dead-instance sweep), and copying a room with its instances. Instances and a room's lists
// hold each other by plain links; the root container keeps a listed instance alive for the
// collector, so every way out of a room also unroots the instance.
#include <vector>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/string_parse.h"

namespace {

// Refuses a managed object while the rollback system forbids changes. Checked before anything
// is made, so a refused (or muted) creation leaves no record and uses no id.
bool ManagedCreationAllowed(std::int32_t objectIndex) {
    if (!RollbackGate_Locked()) return true;
    const CObject* object = Object_Find(objectIndex);
    if (!object || !(object->m_flags & eObjectFlag_Managed)) return true;
    Error_Raise("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
                g_RollbackGate.reason);
    return false;
}

// A carried instance arrives in place of the stored instance with its id.
bool IsCarried(std::int32_t id) {
    for (const CInstance* c : g_CarriedInstances.instances)
        if (c->i_id == id) return true;
    return false;
}

void ForgetId(CInstance* instance) {
    // The map leads from an id to one instance, and another may have been inserted under this id
    // since. That entry must survive, so the id is deleted only if it still leads to this
    // instance.
    if (g_InstanceIdMap.Find(instance->i_id) == instance) g_InstanceIdMap.Delete(instance->i_id);
}

}  // namespace

// A type without collision events of its own that descends from one with them is tracked, so
// its instances stay in the tree for the ancestor's queries.
void Room_ApplyCollisionFlagRule(CObject* object) {
    constexpr std::uint32_t kInTree = eObjectFlag_CollisionPairs | eObjectFlag_Tracked;
    if (!object || (object->m_flags & kInTree)) return;
    // Only `object` itself is marked, not the types in between. If A has collision events, B
    // descends from A and C from B, then creating a C first marks C and leaves B as it was.
    for (const CObject* a = object->m_pParent; a; a = a->m_pParent) {
        if (a->m_flags & kInTree) {
            object->m_flags |= eObjectFlag_Tracked;
            return;
        }
    }
}

// --- the two lists --------------------------------------------------------------------------

void CRoom::InsertByDepth(CInstance* instance) {
    // The active list runs from low to high depth and is searched from the tail. An instance goes
    // behind others of equal depth: adding 100 to 0, 100, 200 passes 200 and lands after the
    // existing 100. The instance must not be in a list yet, since its links are overwritten.
    const float d = instance->i_depth;
    ++m_activeCount;
    CInstance* after = m_pActiveLast;
    // Written as "not (d >= current)" so that a depth that is not a number goes to the front.
    while (after && !(d >= after->i_currentdepth)) after = after->m_pPrev;
    instance->m_pPrev = after;
    instance->m_pNext = after ? after->m_pNext : m_pActiveFirst;
    (instance->m_pNext ? instance->m_pNext->m_pPrev : m_pActiveLast) = instance;
    (after ? after->m_pNext : m_pActiveFirst) = instance;
    // The order rests on this recorded depth, so i_depth can change without breaking the list
    // until the instance is inserted anew.
    instance->i_currentdepth = d;
}

void CRoom::ResortByDepth(CInstance* instance) {
    if (instance->m_Instflags & eInstanceFlag_InDeactivatedList) return;
    // No predecessor and not the head means the instance is not in this room's active list, and
    // inserting it would bring in one that does not belong there.
    if (!instance->m_pPrev && m_pActiveFirst != instance) return;
    UnlinkFromList(instance, false);
    InsertByDepth(instance);
}

void CRoom::UnlinkFromList(CInstance* instance, bool deactivatedList) {
    // The caller has to name the list that really holds the instance. For one with a predecessor
    // the links cannot show the mistake, and the wrong list's count, and perhaps its ends, would
    // change.
    CInstance*& first = deactivatedList ? m_pDeactiveFirst : m_pActiveFirst;
    CInstance*& last = deactivatedList ? m_pDeactiveLast : m_pActiveLast;
    // Links are shared by the two lists: a first-less instance that is not the head is in none.
    if (!instance->m_pPrev && first != instance) return;
    (instance->m_pPrev ? instance->m_pPrev->m_pNext : first) = instance->m_pNext;
    (instance->m_pNext ? instance->m_pNext->m_pPrev : last) = instance->m_pPrev;
    instance->m_pNext = instance->m_pPrev = nullptr;
    --(deactivatedList ? m_deactiveCount : m_activeCount);
}

// Keeps arrival order, not depth order. Setting eInstanceFlag_InDeactivatedList is left to the
// caller, and later unlinking needs it to pick the right list.
void CRoom::AppendDeactivated(CInstance* instance) {
    instance->m_pNext = nullptr;
    instance->m_pPrev = m_pDeactiveLast;
    (m_pDeactiveLast ? m_pDeactiveLast->m_pNext : m_pDeactiveFirst) = instance;
    m_pDeactiveLast = instance;
    ++m_deactiveCount;
}

// --- creation -------------------------------------------------------------------------------

void CRoom::LinkNewInstance(CInstance* instance, CLayer* layer, bool toLayer) {
    // The instance is rooted before the room's plain links lead to it. i_depth must already hold
    // the wanted value, because InsertByDepth files the instance by it. The collision rule runs
    // before Collision_AddInstance, so that the object's flag is set by the time the instance is
    // added.
    ObjectContainer_Add(AsObject(instance));
    InsertByDepth(instance);
    g_InstanceIdMap.Insert(instance->i_id, instance);
    if (toLayer)
        CLayerManager::AddInstanceToLayer(this, layer, instance);
    else
        CLayerManager::AddInstance(this, instance);
    Room_ApplyCollisionFlagRule(instance->m_pObject);
    Collision_AddInstance(instance);
}

CInstance* CRoom::CreateInstance(float x, float y, std::int32_t objectIndex) {
    // The counter is moved on before the constructor runs, so nothing created meanwhile can take
    // the same id. With a last id of 100 this instance becomes 101.
    const std::int32_t id = Room_LastInstanceID() + 1;
    Room_SetLastInstanceID(id);
    auto* instance = new CInstance(x, y, id, objectIndex, true);
    instance->CreatePhysicsBody(this);
    LinkNewInstance(instance, nullptr, false);
    return instance;
}

CInstance* CRoom::CreateInstanceAtDepth(float x, float y, std::int32_t depth, std::int32_t objectIndex) {
    if (!ManagedCreationAllowed(objectIndex)) return nullptr;
    const std::int32_t id = Room_LastInstanceID() + 1;
    Room_SetLastInstanceID(id);
    auto* instance = new CInstance(x, y, id, objectIndex, true);
    // Replaces the depth from construction before LinkNewInstance files the instance; set any
    // later, it would leave the instance at the wrong place in the active list.
    instance->i_depth = static_cast<float>(depth);
    instance->CreatePhysicsBody(this);
    LinkNewInstance(instance, nullptr, false);
    return instance;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, CLayer* layer, std::int32_t objectIndex) {
    if (!layer || !ManagedCreationAllowed(objectIndex)) return nullptr;
    const std::int32_t id = Room_LastInstanceID() + 1;
    Room_SetLastInstanceID(id);
    auto* instance = new CInstance(x, y, id, objectIndex, true);
    instance->i_depth = static_cast<float>(layer->m_depth);
    instance->CreatePhysicsBody(this);
    LinkNewInstance(instance, layer, true);
    return instance;
}

void CRoom::AddInstance(CInstance* instance) {
    // The instance keeps the id it has, the id counter does not move, and no physics body is made
    // here.
    if (instance) LinkNewInstance(instance, nullptr, false);
}

// --- passes ---------------------------------------------------------------------------------

void CRoom::ProcessReactivatedInstances() {
    // eInstanceFlag_Deactivated is the wanted state and eInstanceFlag_InDeactivatedList tells
    // which list holds the instance; the two passes bring them into line. An instance moved back
    // here lacks the first flag, so the second pass leaves it alone. `next` is read first because
    // unlinking clears the links.
    for (CInstance* i = m_pDeactiveFirst; i;) {
        CInstance* next = i->m_pNext;
        if (!(i->m_Instflags & eInstanceFlag_Deactivated)) {
            UnlinkFromList(i, true);
            InsertByDepth(i);
            i->m_Instflags &= ~eInstanceFlag_InDeactivatedList;
            if (i->m_pObject) i->m_pObject->AddInstance(i);
            CLayerManager::ReorderInstanceElement(this, i);
        }
        i = next;
    }
    for (CInstance* i = m_pActiveFirst; i;) {
        CInstance* next = i->m_pNext;
        if (i->m_Instflags & eInstanceFlag_Deactivated) {
            UnlinkFromList(i, false);
            AppendDeactivated(i);
            if (i->m_pObject) i->m_pObject->RemoveInstance(i);
            i->m_Instflags |= eInstanceFlag_InDeactivatedList;
            CLayerManager::ReorderInstanceElement(this, i);
        }
        i = next;
    }
}

void CRoom::ProcessDepthChanges() {
    SInstanceArray& list = g_DepthChangedList;
    if (list.m_count == 0) return;
    if (g_InstanceSettings.layerMode) {
        for (std::int32_t k = 0; k < list.m_count; ++k) CLayerManager::ChangeInstanceDepth(this, list.m_items[k]);
    } else {
        // All leave first, so that each re-insertion sees the others' final places only.
        std::vector<CInstance*> moved;
        moved.reserve(static_cast<std::size_t>(list.m_count));
        for (std::int32_t k = 0; k < list.m_count; ++k) {
            CInstance* i = list.m_items[k];
            // These need no move now: ProcessReactivatedInstances files a deactivated instance by
            // its i_depth when it comes back.
            if (i->m_Instflags & (eInstanceFlag_Deactivated | eInstanceFlag_InDeactivatedList)) continue;
            if (!i->m_pPrev && m_pActiveFirst != i) continue;  // not in this room's list
            UnlinkFromList(i, false);
            moved.push_back(i);
        }
        // Instances that end at the same depth follow each other in the order of the changed list,
        // behind those that stayed there.
        for (CInstance* i : moved) InsertByDepth(i);
    }
    list.Clear();
}

void CRoom::RemoveDeadInstances(bool useRollbackFrame) {
    SInstanceLifeState& life = g_InstanceLife;
    // With useRollbackFrame a destruction marked for the current frame is already due, as the test
    // below is strictly less: at frame 50 the limit is 51. Otherwise it waits until the confirmed
    // frame has passed it, so one marked 50 goes once 51 is confirmed.
    const std::int64_t limit = useRollbackFrame ? g_RollbackGate.currentFrame + 1 : g_RollbackGate.confirmedFrame;
    if (life.pendingRollbackDestroyCount > 0) {
        for (CInstance* i = m_pActiveFirst; i;) {
            CInstance* next = i->m_pNext;
            if ((i->m_Instflags & eInstanceFlag_RollbackDestroyPending) && i->m_rollbackDestroyFrame < limit) {
                if (i->m_Instflags & eInstanceFlag_RollbackDestroyEvents) {
                    CInstance::Destroy(i);
                } else {
                    // Without the events flag only Clean Up runs, so the destroyed flag and the
                    // dead count are set by hand for the sweep below to find the instance.
                    PerformEvent(i, i, i->i_objectindex, eEvent_CleanUp, 0);
                    i->m_Instflags |= eInstanceFlag_Destroyed;
                    ++life.deadCount;
                }
                --life.pendingRollbackDestroyCount;
            }
            i = next;
        }
    }
    const bool rebuild = Collision_BeginSweep(life.deadCount);
    if (life.deadCount > 0) {
        auto sweep = [&](bool deactivatedList, bool whileDead) {
            for (CInstance* i = deactivatedList ? m_pDeactiveFirst : m_pActiveFirst; i;) {
                if (whileDead && life.deadCount <= 0) break;
                CInstance* next = i->m_pNext;
                if (i->m_Instflags & eInstanceFlag_Destroyed) {
                    // The depth-changed list, the layer, the id map and the room's list let go
                    // before the root does. After ObjectContainer_Remove the collector may take
                    // the instance, so `i` is not used again, and `next` was read earlier.
                    g_DepthChangedList.Remove(i);
                    CLayerManager::RemoveInstance(this, i);
                    ForgetId(i);
                    i->Unlink();
                    // The list walked is the one holding it, whatever its flag says.
                    UnlinkFromList(i, deactivatedList);
                    ObjectContainer_Remove(AsObject(i));
                    --life.deadCount;
                }
                i = next;
            }
        };
        // The active list is walked to its end even when the count reaches zero on the way; the
        // deactivated list is walked only while dead instances remain.
        sweep(false, false);
        sweep(true, true);
    }
    if (rebuild) Collision_RebuildTree(false);
    life.deadCount = 0;
}

// Takes the instance off its list and unroots it, nothing more: its layer element and id entry are
// not touched here.
void CRoom::UnlinkInstance(CInstance* instance) {
    if (!instance) return;
    UnlinkFromList(instance, (instance->m_Instflags & eInstanceFlag_InDeactivatedList) != 0);
    ObjectContainer_Remove(AsObject(instance));
}

// The instance lives on outside the room, so its root is kept, unlike in UnlinkInstance. The
// object pointer is saved around Unlink and put back, so the detached instance still knows its
// type.
void CRoom::DetachInstance(CInstance* instance) {
    if (!instance) return;
    CLayerManager::RemoveInstance(this, instance);
    ForgetId(instance);
    CObject* object = instance->m_pObject;
    instance->Unlink();
    instance->m_pObject = object;
    UnlinkFromList(instance, (instance->m_Instflags & eInstanceFlag_InDeactivatedList) != 0);
}

void CRoom::DeleteActiveInstances() { DeleteListedInstances(false); }
void CRoom::DeleteDeactivatedInstances() { DeleteListedInstances(true); }

// Runs no events, so Clean Up has to be performed beforehand, as the destructor does. The links
// are cleared one by one, but the list's ends and count are reset only after the walk; until then
// the list is not in a usable state.
void CRoom::DeleteListedInstances(bool deactivatedList) {
    CInstance*& first = deactivatedList ? m_pDeactiveFirst : m_pActiveFirst;
    ObjectContainer_BeginRemovals();
    for (CInstance* i = first; i;) {
        CInstance* next = i->m_pNext;
        CLayerManager::RemoveInstance(this, i);
        ForgetId(i);
        i->Unlink();  // also off the depth-changed, type-change and activation lists
        ObjectContainer_Remove(AsObject(i));
        i->m_pNext = i->m_pPrev = nullptr;
        i = next;
    }
    ObjectContainer_EndRemovals();
    first = nullptr;
    (deactivatedList ? m_pDeactiveLast : m_pActiveLast) = nullptr;
    (deactivatedList ? m_deactiveCount : m_activeCount) = 0;
}

void CRoom::PerformCleanUpPersistent() {
    for (CInstance* i = m_pActiveFirst; i;) {
        CInstance* next = i->m_pNext;
        if (i->m_Instflags & eInstanceFlag_Persistent) PerformEvent(i, i, i->i_objectindex, eEvent_CleanUp, 0);
        i = next;
    }
}

// --- copying --------------------------------------------------------------------------------

void CRoom::CopyFrom(CRoom* s, bool clearFirst, bool instantiate) {
    // Copies settings, layers and stored records, then makes fresh instances from the records if
    // `instantiate` is set, and finally copies the source's live instances. Clearing comes before
    // the null test, so a null source with `clearFirst` leaves an empty room.
    if (clearFirst) Clear();
    if (!s || s == this) return;
    m_caption = s->m_caption;
    m_hasCaption = s->m_hasCaption;
    m_width = s->m_width;
    m_height = s->m_height;
    m_speed = s->m_speed;
    m_persistent = s->m_persistent;
    m_colour = s->m_colour;
    m_showColour = s->m_showColour;
    m_hasCreationCodeMarker = s->m_hasCreationCodeMarker;
    m_pCreationCode = s->m_pCreationCode;
    m_physicsWorld = s->m_physicsWorld;
    m_physicsGravityX = s->m_physicsGravityX;
    m_physicsGravityY = s->m_physicsGravityY;
    m_physicsPixelToMetres = s->m_physicsPixelToMetres;
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = s->m_pPhysicsWorld ? new CPhysicsWorld(*s->m_pPhysicsWorld) : nullptr;
    m_formatVersion = s->m_formatVersion;
    m_name = s->m_name;
    for (int k = 0; k < 8; ++k) m_backgrounds[k] = s->m_backgrounds[k];
    m_enableViews = s->m_enableViews;
    m_clearViewBackground = s->m_clearViewBackground;
    m_clearDisplayBuffer = s->m_clearDisplayBuffer;
    for (int k = 0; k < 8; ++k) {
        // The surface id stays with this room. In layer mode the view gets a clone of the source's
        // camera, so the two rooms do not share one; with nothing to clone the id becomes -1.
        const std::int32_t surface = m_views[k].surfaceId;
        const std::int32_t camera = m_views[k].cameraId;
        m_views[k] = s->m_views[k];
        m_views[k].surfaceId = surface;
        m_views[k].cameraId = camera;
        if (g_InstanceSettings.layerMode) {
            CCamera* clone = s->m_views[k].cameraId >= 0 ? g_CM.CloneCamera(s->m_views[k].cameraId) : nullptr;
            m_views[k].cameraId = clone ? clone->m_id : -1;
        }
    }
    // A room that already has layers keeps them. This has to come before the instances are made,
    // because their layer is looked up in this room by id.
    if (m_pLayerFirst == nullptr) CLayerManager::CopyRoomLayers(this, s);

    // Stored lists: a room that owns its records gets copies; a live copy points at the source's.
    m_sourceEntry = s->m_sourceEntry;
    m_recordsInstances = s->m_recordsInstances;
    m_blank = s->m_blank;
    m_hasInstanceList = s->m_hasInstanceList;
    m_storedInstances.clear();
    m_storedTiles.clear();
    m_ownInstances.clear();
    m_ownTiles.clear();
    if (m_ownsStoredLists) {
        // As a template of its own it answers for the entry it no longer has.
        m_blank.speed = s->m_speed;
        m_blank.recordsInstances = s->m_sourceEntry == 0 ? s->m_blank.recordsInstances : s->m_recordsInstances;
        m_blank.recordsTiles = true;
        m_recordsInstances = m_blank.recordsInstances;
        m_sourceEntry = 0;
        for (const SRoomInstanceEntry* r : s->m_storedInstances) {
            m_ownInstances.push_back(*r);
            m_storedInstances.push_back(&m_ownInstances.back());
        }
        for (const SRoomTileEntry* t : s->m_storedTiles) {
            m_ownTiles.push_back(*t);
            m_storedTiles.push_back(&m_ownTiles.back());
        }
    } else {
        // These pointers lead to the source's records, so the storage behind them must stay in
        // place as long as this room uses them.
        m_storedInstances = s->m_storedInstances;
        m_storedTiles = s->m_storedTiles;
    }

    if (instantiate) {
        m_createdInstanceIds.clear();
        for (const SRoomInstanceEntry* r : s->m_storedInstances) {
            // A record with a negative object index makes no instance. Creating one for a carried
            // id would put two instances under the same id.
            if (r->objectIndex < 0 || IsCarried(r->id)) continue;
            auto* instance = new CInstance(static_cast<float>(r->x), static_cast<float>(r->y), r->id, r->objectIndex,
                                           true);
            instance->m_pCreationCode = r->creationCode < 0 ? nullptr : Code_GetByIndex(r->creationCode);
            instance->m_pPreCreateCode = r->preCreateCode < 0 ? nullptr : Code_GetByIndex(r->preCreateCode);
            instance->SetImageXScale(r->xscale);
            instance->SetImageYScale(r->yscale);
            instance->i_imagespeed = r->imageSpeed;
            instance->i_imageindex = static_cast<float>(r->imageIndex);
            instance->i_sequencePos = instance->i_lastSequencePos = instance->i_imageindex;
            instance->i_imageblend = r->colour & 0xFFFFFF;
            instance->UpdateSimpleDrawFlag();
            instance->i_imagealpha = static_cast<float>(r->colour >> 24) / 255.0f;
            instance->UpdateSimpleDrawFlag();
            instance->SetImageAngle(r->angle);
            g_CurrentEvent.object = r->objectIndex;
            instance->CreatePhysicsBody(this);
            // The layer is found by the record's id. If none is found, the instance is created
            // without a layer, whereas LinkNewInstance hands such an instance to the layer
            // manager.
            if (CLayer* layer = CLayerManager::GetLayerFromID(this, CLayerManager::GetLayerIDOfInstance(this, r->id)))
                CLayerManager::AddInstanceToLayer(this, layer, instance);
            ObjectContainer_Add(AsObject(instance));
            InsertByDepth(instance);
            g_InstanceIdMap.Insert(instance->i_id, instance);
            Collision_AddInstance(instance);
            m_createdInstanceIds.push_back(r->id);
        }
    }
    m_tiles.clear();
    // Instantiating builds live tiles from the stored records, and a live copy takes the source's
    // current tiles. A room that owns its records and is not instantiated is left with none.
    if (instantiate || !m_ownsStoredLists) {
        if (instantiate) {
            for (const SRoomTileEntry* t : s->m_storedTiles) m_tiles.push_back(SRoomTile::FromEntry(*t));
        } else {
            m_tiles = s->m_tiles;
        }
    }

    // These copies come on top of the instances made from records. Each starts out blank with id
    // 0, so it is filed by depth and entered in the id map only after CopyFrom has filled it in.
    for (CInstance* from = s->m_pActiveFirst; from; from = from->m_pNext) {
        auto* copy = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
        copy->CopyFrom(from, true);
        copy->CreatePhysicsBody(this);
        ObjectContainer_Add(AsObject(copy));
        InsertByDepth(copy);
        g_InstanceIdMap.Insert(copy->i_id, copy);
    }
    for (CInstance* from = s->m_pDeactiveFirst; from; from = from->m_pNext) {
        // No physics body is made here for a deactivated copy, and appending in walk order keeps
        // the source's order. The flag set below must match the list, because unlinking chooses
        // the list by it.
        auto* copy = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
        copy->CopyFrom(from, false);
        ObjectContainer_Add(AsObject(copy));
        AppendDeactivated(copy);
        copy->m_Instflags |= eInstanceFlag_InDeactivatedList;
        g_InstanceIdMap.Insert(copy->i_id, copy);
    }
}

/*
 * Moves the game from one room to the next: EndRoom closes the running room, StartRoom builds or
 * revives the new one, and SwitchRoom runs the two in that order. Persistent instances cross over
 * in g_CarriedInstances, which EndRoom fills and ReceiveCarried empties. A persistent room stays
 * in its copy slot, and StartRoom takes it up again without its creation pass; another kind of
 * room is let go and later copied afresh from the room list. Between event passes both halves call
 * PendingAndSweep, so that queued list changes are applied and dead instances removed before the
 * next pass.
 */
#include "zarnith/shell/room_flow.h"

#include <string>

#include "zarnith/audio/audio_core.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/effects/effects.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input/virtual_keys.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/rooms/views.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/code.h"

namespace {

// Masking with this and comparing with eInstanceFlag_Persistent alone picks persistent instances
// with none of the other three flags. A persistent instance that is also deactivated fails the
// test and is not carried.
constexpr std::uint32_t kCarriedMask = eInstanceFlag_Destroyed | eInstanceFlag_Deactivated |
                                       eInstanceFlag_Persistent | eInstanceFlag_RollbackDestroyPending;

void PendingAndSweep(CRoom* room, bool useRollbackFrame) {
    Run_ProcessPending();
    room->RemoveDeadInstances(useRollbackFrame);
}

void RunCode(CInstance* instance, CCode* code) {
    if (!code) return;
    // The result is of no use here but may own memory, so it is freed after the call. The instance
    // serves as both self and other.
    RValue result = RValue_Undefined();
    Code_ExecuteChecked(instance, instance, code, &result, 0);
    RValue_Free(&result);
}

// Carried instances arrive, each on the layer of the name it left, else by its depth.
void ReceiveCarried(CRoom* room) {
    SCarriedInstances& carried = g_CarriedInstances;
    // instances and layerNames run in parallel: entry k of one belongs to entry k of the other.
    for (std::size_t k = 0; k < carried.instances.size(); ++k) {
        CInstance* c = carried.instances[k];
        std::int32_t layerId = -1;
        if (!carried.layerNames[k].empty()) {
            CLayer* layer = CLayerManager::GetLayerFromName(room, carried.layerNames[k].c_str());
            if (!layer)
                layer = CLayerManager::AddLayer(room, Support_SaturatedInt32(c->i_depth),
                                                carried.layerNames[k].c_str());
            if (layer) layerId = layer->m_id;
        }
        // The room may already hold an active instance with this id. The carried state is then
        // copied onto it, so that two instances never share one id in the active list.
        CInstance* same = nullptr;
        for (CInstance* i = room->m_pActiveFirst; i && !same; i = i->m_pNext)
            if (i->i_id == c->i_id) same = i;
        CInstance* arriving = same ? same : c;
        if (same) {
            if (g_InstanceSettings.layerMode) {
                same->i_depth = c->i_depth;
                if (auto* e = room->m_InstanceElementLookup.Find(same->i_id))
                    if (e->v->m_pInstance) CLayerManager::RemoveInstance(room, e->v->m_pInstance);
            }
            same->CopyFrom(c, true);
            // The carried record is done with: nothing else holds it.
            ObjectContainer_Remove(AsObject(c));
        } else {
            if (c->m_pObject) c->m_pObject->AddInstance(c);
            c->m_Instflags |= eInstanceFlag_BBoxDirty;
            c->MarkCollisionDirty();
            // A layer element already registered under this id is removed first, because
            // AddInstance below places the instance anew.
            if (auto* e = room->m_InstanceElementLookup.Find(c->i_id))
                CLayerManager::RemoveElement(room, e->v->m_id, true, false);
            room->InsertByDepth(c);
            g_InstanceIdMap.Insert(c->i_id, c);
        }
        arriving->RecreatePhysicsBody(room);
        arriving->m_Instflags &= ~eInstanceFlag_OnLayer;
        arriving->m_nLayerID = layerId;
        CLayerManager::AddInstance(room, arriving);
        // The layer's depth wins over the one the instance brought: leaving at depth 100 and
        // landing on a layer at depth 300 gives 300.
        if (CLayer* layer = CLayerManager::GetLayerFromID(room, layerId))
            arriving->i_depth = static_cast<float>(layer->m_depth);
        arriving->m_Instflags &= ~eInstanceFlag_InCollisionTree;
        // Tells the creation pass in StartRoom that this instance has already lived, so its Create
        // event does not run a second time.
        arriving->m_Instflags |= eInstanceFlag_SkipRoomStartCreate;
        if (!same) Room_ApplyCollisionFlagRule(c->m_pObject);
    }
    carried.instances.clear();
    carried.layerNames.clear();
}

}  // namespace

void Run_ProcessPending() {
    const CProfileScope zone(PROFILE_PHASE, PHASE_UPDATE_ACTIVE_LISTS);
    CRoom* room = Run_Room;
    if (room && Run_ReactivationList.m_count > 0) room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    // The count is read again on each turn, so an entry added while another is being relinked is
    // handled too, before the list is cleared.
    for (std::int32_t k = 0; k < Run_RelinkList.m_count; ++k) {
        CInstance* i = Run_RelinkList.m_items[k];
        i->RelinkInRoom();
        i->m_Instflags &= ~eInstanceFlag_RelinkQueued;
    }
    Run_RelinkList.Clear();
    if (room) room->ProcessDepthChanges();
    g_DepthChangedList.Clear();
    ParticleSystem_ProcessDepthChanges();
    Audio_PollStreams();
}

void StartRoom(std::int32_t r, bool gameStart) {
    // The request is cleared before any event runs: the event passes do nothing while one is
    // pending, and a request made by the starting room must still stand afterwards for the caller
    // to see.
    g_RunState.newRoomCode = eNewRoom_None;
    // Keys and clicks from before the game do not reach its first room.
    if (gameStart) IO_Clear();
    Effect_Clear();
    g_RunState.currentRoom = r;
    CRoom* room = Room_GetCopy(r);
    const bool fresh = room == nullptr;
    if (!fresh) {
        Room_SetCurrent(room);
        for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
            if (i->m_pObject) i->m_pObject->AddInstance(i);
            i->RecreatePhysicsBody(room);
            g_InstanceIdMap.Insert(i->i_id, i);
            i->m_Instflags &= ~eInstanceFlag_InCollisionTree;
            Collision_AddInstance(i);
        }
        // EndRoom takes only active instances off the object lists and the id map, so the
        // deactivated ones are not registered again here.
        for (CInstance* i = room->m_pDeactiveFirst; i; i = i->m_pNext) {
            i->RecreatePhysicsBody(room);
            i->m_Instflags &= ~eInstanceFlag_InCollisionTree;
        }
        Collision_RebuildTree(true);
    } else {
        room = new CRoom();
        Room_SetCopy(r, room);
        Room_SetCurrent(room);
        room->CopyFrom(Room_GetRoom(r), false, true);
    }
    if (!g_Collision.m_pTree) Collision_RebuildTree(true);
    if (g_InstanceSettings.layerMode) g_CM.RoomStart();
    CLayerManager::BuildRoomRuntimeData(room);
    ParticleSystem_RestoreLayers();
    Room_ResizeApplicationSurface();
    // Comes after the layers are built, since carried instances look for theirs by name, and
    // before the creation events, which can then find them.
    ReceiveCarried(room);

    if (fresh) {
        // The ids are moved out so that event code cannot change the list during the walk. Each is
        // looked up only at its turn, as an earlier Create event may have removed a later
        // instance.
        const std::vector<std::int32_t> created = std::move(room->m_createdInstanceIds);
        room->m_createdInstanceIds.clear();
        for (std::int32_t id : created) {
            CInstance* i = Instance_FindByID(id);
            if (!i) continue;
            if (i->m_Instflags & eInstanceFlag_SkipRoomStartCreate) {
                i->m_Instflags &= ~eInstanceFlag_SkipRoomStartCreate;
                continue;
            }
            if (i->m_Instflags & kInstanceFlags_Gone) continue;
            PerformEvent(i, i, i->i_objectindex, eEvent_PreCreate, 0);
            RunCode(i, i->m_pPreCreateCode);
            PerformEvent(i, i, i->i_objectindex, eEvent_Create, 0);
            RunCode(i, i->m_pCreationCode);
            i->m_Instflags |= eInstanceFlag_Created;
        }
    }
    PendingAndSweep(room, false);
    if (gameStart) {
        Instance_PerformEventAll(eEvent_Other, eOther_GameStart);
        PendingAndSweep(room, false);
    }
    if (fresh && room->m_hasCreationCodeMarker && room->m_pCreationCode) {
        // Room creation code belongs to no placed instance, so it runs on a scratch one. The
        // current event is saved around it and put back afterwards.
        auto* scratch = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
        const SCurrentEvent saved = g_CurrentEvent;
        g_CurrentEvent = {-2, -1, -1, 0};
        RunCode(scratch, room->m_pCreationCode);
        g_CurrentEvent = saved;
        delete scratch;
    }
    Instance_PerformEventAll(eEvent_Other, eOther_RoomStart);
    LayerFX_CallEvent("room_start", room, false);
    PendingAndSweep(room, false);
}

void EndRoom(bool gameEnding) {
    CRoom* room = Run_Room;
    if (!room) return;
    // A persistent room comes back with the cameras its views had; the others' go now.
    for (const CView& v : room->m_views)
        if (CCamera* camera = v.cameraId == -1 ? nullptr : g_CM.GetCamera(v.cameraId)) camera->m_keep = room->m_persistent;
    if (g_InstanceSettings.layerMode) g_CM.RoomEnd();
    PendingAndSweep(room, true);
    // Instance_PerformEventAll does nothing while a change is pending: the code waits aside.
    const std::int32_t pending = g_RunState.newRoomCode;
    g_RunState.newRoomCode = eNewRoom_None;
    LayerFX_CallEvent("room_end", room, false);
    Instance_PerformEventAll(eEvent_Other, eOther_RoomEnd);
    PendingAndSweep(room, true);
    if (gameEnding) {
        Instance_PerformEventAll(eEvent_Other, eOther_GameEnd);
        room->PerformCleanUpPersistent();
        PendingAndSweep(room, true);
    }
    // Restoring the code discards a room request made by the closing events: with room 5 pending,
    // a request for room 2 in Room End is lost and room 5 is entered.
    g_RunState.newRoomCode = pending;
    ParticleSystem_SaveLayers();
    IO_ResetVirtualKeys();
    room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();

    g_CarriedInstances.instances.clear();
    g_CarriedInstances.layerNames.clear();
    for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
        // Bodies are made again wherever the instance next is in a room.
        if (CPhysicsObject* body = i->m_pPhysicsObject) {
            i->m_pPhysicsObject = nullptr;
            delete body;
        }
        if ((i->m_Instflags & kCarriedMask) != eInstanceFlag_Persistent) continue;
        CLayer* layer = CLayerManager::GetLayerFromID(room, i->m_nLayerID);
        g_CarriedInstances.instances.push_back(i);
        // An empty name is stored for a missing, dynamic or unnamed layer; ReceiveCarried then
        // makes no layer for the instance.
        g_CarriedInstances.layerNames.emplace_back(layer && !layer->m_dynamic && layer->m_pName ? layer->m_pName : "");
    }
    // A room that stays stored must give up the carried instances, or they would be in its lists
    // and in the next room's at once.
    if (room->m_persistent) {
        for (CInstance* i : g_CarriedInstances.instances) room->DetachInstance(i);
        PendingAndSweep(room, true);
    }
    g_InstanceLife.activeGatherChanged = g_InstanceLife.deactivatedGatherChanged = true;

    if (room->m_persistent) {
        for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
            if (i->m_Instflags & kCarriedMask) continue;
            if (i->m_pObject) i->m_pObject->RemoveInstance(i);
            // The layer id is kept across the removal so that the instance still knows its layer
            // when the room comes back.
            const std::int32_t layerId = i->m_nLayerID;
            CLayerManager::RemoveInstance(room, i);
            i->m_nLayerID = layerId;
            // The entry is deleted only if it leads to this very instance; the id may by now
            // belong to another one.
            if (g_InstanceIdMap.Find(i->i_id) == i) g_InstanceIdMap.Delete(i->i_id);
        }
        CLayerManager::CleanRoomLayerRuntimeData(room);
        Collision_ResetTree();
    } else {
        CLayerManager::CleanRoomLayerRuntimeData(room);
        const std::int32_t index = g_RunState.currentRoom;
        if (Room_GetCopy(index) == room)
            Room_SetCopy(index, nullptr);
        else
            delete room;
    }
    Room_SetCurrent(nullptr);
    Run_ReactivationList.Clear();
}

// The callers check that r exists. Switching to the current room starts it afresh, unless it is
// persistent: then its stored copy is taken up again. EndRoom must come first, because it still
// needs the old currentRoom, which StartRoom overwrites.
void SwitchRoom(std::int32_t r) {
    if (g_InstanceSettings.layerMode && g_GameHeader.debugDisabled == 0)
        Debug_AddMessage(eDebugMessage_Game, "Room switch from %s to %s", Room_Name(g_RunState.currentRoom),
                         Room_Name(r));
    MemoryManager::TraceEvent("SwitchRoom to %s", Room_Name(r));
    EndRoom(false);
    StartRoom(r, false);
}

// Layer effects in the life of the game: made at game start for every layer that names one,
// stepped once per frame, told of room starts and ends and of each layer drawn, dropped at game
// end.
#include <cstring>
#include <string>

#include "effects_internal.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/collector.h"

namespace {

// Case-sensitive prefix test; both prefixes are 7 characters long. A null name is not an effect
// name.
bool NamedForEffect(const char* name) {
    return name && (std::strncmp(name, "effect_", 7) == 0 || std::strncmp(name, "filter_", 7) == 0);
}

// The effect a layer named for one stands for: its name behind an underscore.
std::string EffectLayerName(const char* layerName) {
    // "effect_rain" becomes "_effect_rain". The name must not be null; callers test it with
    // NamedForEffect first.
    std::string name = "_";
    name += layerName;
    return name;
}

// Written for false as well, so a value the member already had cannot leave the filter in
// single-layer mode.
void SetSingleLayer(EffectInstance* instance, bool single) {
    if (!instance->wrapped) return;
    RValue* cell = QVObjectBase_GetOrCreateByName(instance->wrapped, kSingleLayerMember);
    RValue_MakeUndefined(cell);
    *cell = Int32Value(single ? 1 : 0);
}

// Both halves are needed: stepping and room events walk the room's id list, then reach the
// instance through the layer's effect value.
void Attach(CRoom* room, CLayer* layer, EffectInstance* instance) {
    RValue value = RValue_Undefined();
    value.kind = eRValueKind_object;
    value.pObj = instance;
    CLayerManager::SetLayerEffect(layer, &value);
    room->AddEffectLayer(layer->m_id);
}

// The check comes before the cast, so a layer holding any other value gives null.
EffectInstance* InstanceOf(CLayer* layer) {
    return FX_IsEffectObject(&layer->m_effect) ? static_cast<EffectInstance*>(layer->m_effect.pObj) : nullptr;
}

CRoom* RoomOrCurrent(CRoom* room) { return room ? room : Run_Room; }

}  // namespace

void EffectsManager::Init() {
    SEffectsManager& m = g_EffectsManager;
    // Repeated calls do nothing until LayerFX_Clear resets the flag.
    if (m.initialised) return;
    if (m.hiddenInstance) {
        ObjectContainer_Remove(m.hiddenInstance);
        delete m.hiddenInstance;
    }
    // Has to exist before the layers are set up, because effect constructors run with it as self.
    m.hiddenInstance = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
    ObjectContainer_Add(m.hiddenInstance);
    for (std::int32_t r = 0; r < Room_Number(); ++r) {
        CRoom* room = Room_GetRoom(r);
        if (!room) continue;
        for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
            if (!layer->m_pEffectInfo && NamedForEffect(layer->m_pName))
                FindDefinition(EffectLayerName(layer->m_pName).c_str());
            LayerEffect_Setup(room, layer);
        }
    }
    m.initialised = true;
}

// Room data decides when present. Otherwise a layer named for an effect gets one, but only while
// its effect value is undefined, so an effect already there is kept.
void LayerEffect_Setup(CRoom* room, CLayer* layer) {
    if (!room || !layer) return;
    if (const SLayerEffectInfo* info = layer->m_pEffectInfo) {
        EffectInstance* instance = EffectsManager::CreateInstance(info->typeName);
        if (!instance) return;
        // Keeps the new instance rooted while attaching and setting members.
        CGCOwnerScope owner(instance);
        Attach(room, layer, instance);
        // Set after creation, so the room's values replace those the instance started with; the
        // single-layer flag follows and has the last word on its member.
        for (std::int32_t i = 0; i < info->paramCount; ++i) {
            const SLayerEffectParam& p = info->params[i];
            instance->SetParameterValue(p.name, p.kind, p.count, p.values);
        }
        SetSingleLayer(instance, info->singleLayer);
        return;
    }
    if (!NamedForEffect(layer->m_pName) || RValue_Kind(layer->m_effect) != eRValueKind_undefined) return;
    EffectInstance* instance = EffectsManager::CreateInstance(EffectLayerName(layer->m_pName).c_str());
    if (!instance) return;
    CGCOwnerScope owner(instance);
    Attach(room, layer, instance);
    SetSingleLayer(instance, false);
}

void LayerFX_Step(CRoom* room) {
    room = RoomOrCurrent(room);
    SEffectsManager& m = g_EffectsManager;
    if (room) {
        // A step may change the list (layer_clear_fx): walk a copy.
        const std::vector<std::int32_t> ids = room->m_effectLayerIds;
        for (std::int32_t id : ids) {
            CLayer* layer = CLayerManager::GetLayerFromID(room, id);
            if (!layer) continue;
            // Fixed once per step, also for hidden layers. Layer_CallEffectMethod tests this copy,
            // so enabling or disabling an effect while drawing cannot split a "layer_begin" from
            // its "layer_end".
            layer->m_effectDrawn = layer->m_effectEnabled;
            if (!layer->m_visible || !layer->m_effectDrawn) continue;
            EffectInstance* instance = InstanceOf(layer);
            // An instance shared by two layers steps once per frame. lastStepFrame starts at -1
            // and the counter at 0, so a new instance is not skipped.
            if (!instance || instance->lastStepFrame == m.frame) continue;
            FX_CallMethod(instance->wrapped, "step", 0, nullptr);
            instance->lastStepFrame = m.frame;
        }
    }
    // Runs without a room too, so unused surfaces keep ageing. Pruning comes before the increment
    // and compares against the frame being finished.
    EffectsManager::PruneTempSurfaces();
    ++m.frame;
}

// Looks at visibility only on request and never at the enabled flag, so a disabled effect still
// hears of room events. The ids are copied because a method may change the list.
void LayerFX_CallEvent(const char* method, CRoom* room, bool visibleOnly) {
    room = RoomOrCurrent(room);
    if (!room) return;
    const std::vector<std::int32_t> ids = room->m_effectLayerIds;
    for (std::int32_t id : ids) {
        CLayer* layer = CLayerManager::GetLayerFromID(room, id);
        if (!layer || (visibleOnly && !layer->m_visible)) continue;
        FX_CallMethod(FX_GetHost(&layer->m_effect), method, 0, nullptr);
    }
}

void Layer_CallEffectMethod(CLayer* layer, const char* method, int type, int subtype) {
    if (!layer || !layer->m_effectDrawn) return;
    QVObjectBase* host = FX_GetHost(&layer->m_effect);
    if (!host) return;
    const SCurrentEvent saved = g_CurrentEvent;
    // A filter reads the type and number to decide whether to run, so they must be set before the
    // call. The old values go back afterwards for the code that was drawing.
    g_CurrentEvent.object = layer->m_id, g_CurrentEvent.type = type, g_CurrentEvent.number = subtype;
    RValue argument = Int32Value(layer->m_id);
    FX_CallMethod(host, method, 1, &argument);
    g_CurrentEvent.object = saved.object, g_CurrentEvent.type = saved.type, g_CurrentEvent.number = saved.number;
}

void LayerFX_Clear() {
    SEffectsManager& m = g_EffectsManager;
    for (std::int32_t r = 0; r < Room_Number(); ++r) {
        CRoom* room = Room_GetRoom(r);
        if (!room) continue;
        for (std::int32_t id : room->m_effectLayerIds) {
            CLayer* layer = CLayerManager::GetLayerFromID(room, id);
            if (!layer) continue;
            const RValue undefined = RValue_Undefined();
            // Takes the instance off the layer. The id list is emptied only after the loop, as it
            // is being walked here.
            CLayerManager::SetLayerEffect(layer, &undefined);
        }
        room->ClearEffectLayers();
    }
    if (m.hiddenInstance) {
        // As the rooms' other hidden script-self instances go: it is in no list and holds nothing.
        ObjectContainer_Remove(m.hiddenInstance);
        delete m.hiddenInstance;
        m.hiddenInstance = nullptr;
    }
    for (const STempSurface& t : m.tempSurfaces) Surface_Free(t.surface, false);
    m.tempSurfaces.clear();
    // Lets the next Init build everything again; definitions, frame counter and serial carry on.
    m.initialised = false;
}

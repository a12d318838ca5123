// The type, system and emitter tables and how a system takes its place among a room's layers.
#include <cstring>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/particles.h"

// Keeps particle types and systems in tables of owned pointers, where an index serves as the
// handle and a destroyed entry leaves a null slot for reuse. Emitters live by value inside their
// system and follow the same scheme with an in-use flag. In layer games each system is also tied
// to a layer element in the current room through its elementId, with -1 for none. A depth change
// is only queued, and ParticleSystem_ProcessDepthChanges later swaps the element for one at the
// new depth. Around a room change, ParticleSystem_SaveLayers must run while the old room is still
// current and ParticleSystem_RestoreLayers once the new one is.
SParticleModule g_Particles;

namespace {

bool LayerMode() { return g_InstanceSettings.layerMode; }

// The lowest free slot of a table, or a new one at its end.
template <typename T>
std::int32_t FreeSlot(std::vector<T*>& table) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return static_cast<std::int32_t>(i);
    table.push_back(nullptr);
    return static_cast<std::int32_t>(table.size() - 1);
}

template <typename T>
std::int32_t CountOf(const std::vector<T*>& table, std::int32_t* maxIndex, std::int32_t* tableSize) {
    std::int32_t n = 0, highest = -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i]) {
            ++n;
            highest = static_cast<std::int32_t>(i);
        }
    if (maxIndex) *maxIndex = highest;
    if (tableSize) *tableSize = static_cast<std::int32_t>(table.size());
    return n;
}

CLayerParticleElement* NewElement(std::int32_t system) {
    auto* e = static_cast<CLayerParticleElement*>(CLayerManager::GetNewElement(eLayerElementType_ParticleSystem));
    if (e) e->m_systemID = system;
    return e;
}

// Adds the element to the current room at `depth` on a dynamic layer made when missing; its id
// or -1 (the element then goes back to its pool).
std::int32_t AddAtDepth(CLayerParticleElement* e, std::int32_t depth) {
    if (!e) return -1;
    const std::int32_t id = CLayerManager::AddNewElementAtDepth(Run_Room, depth, e, true, true);
    if (id == -1) CLayerManager::ReleaseElement(e);
    return id;
}

// On failure the element has gone back to its pool, so a caller that gets -1 must not touch its
// pointer again.
std::int32_t AddToLayer(CRoom* room, CLayer* layer, CLayerParticleElement* e) {
    if (!e) return -1;
    const std::int32_t id = CLayerManager::AddNewElement(room, layer, e, true);
    if (id == -1) CLayerManager::ReleaseElement(e);
    return id;
}

// Leaves elementId as it was, so the caller has to store a new id or -1 afterwards. The lookup is
// in Run_Room, so the room that holds the element must still be the current one.
void RemoveElementOf(SParticleSystem& s) {
    if (s.elementId != -1) CLayerManager::RemoveElement(Run_Room, s.elementId, true, false);
}

}  // namespace

// Types.

std::int32_t ParticleType_Create() {
    const std::int32_t index = FreeSlot(g_Particles.types);
    g_Particles.types[index] = new SParticleType();
    return index;
}

// The table holds pointers, so a type stays at its address when the table grows; the pointer is
// good until that type is destroyed.
SParticleType* ParticleType_Get(std::int32_t type) {
    if (type < 0 || type >= static_cast<std::int32_t>(g_Particles.types.size())) return nullptr;
    return g_Particles.types[type];
}

bool ParticleType_Exists(std::int32_t type) { return ParticleType_Get(type) != nullptr; }

void ParticleType_Clear(std::int32_t type) {
    SParticleType* t = ParticleType_Get(type);
    if (!t) return;
    // The additive flag outlives the reset; everything else returns to the defaults of a new type.
    const bool additive = t->additive;
    *t = SParticleType();
    t->additive = additive;
}

void ParticleType_Destroy(std::int32_t type) {
    SParticleType* t = ParticleType_Get(type);
    if (!t) return;
    delete t;
    // The slot is emptied rather than erased, so the indices of the other types, which particles
    // store, keep their meaning.
    g_Particles.types[type] = nullptr;
}

void ParticleType_DestroyAll() {
    for (SParticleType* t : g_Particles.types) delete t;
    g_Particles.types.clear();
    g_Particles.types.shrink_to_fit();
    // Types the effects had made went with the table, so the flag must not go on saying they
    // exist.
    g_Effects.typesMade = false;
}

std::int32_t ParticleType_Count(std::int32_t* maxIndex, std::int32_t* tableSize) {
    return CountOf(g_Particles.types, maxIndex, tableSize);
}

// Systems.

SParticleSystem* ParticleSystem_Get(std::int32_t system) {
    if (system < 0 || system >= static_cast<std::int32_t>(g_Particles.systems.size())) return nullptr;
    return g_Particles.systems[system];
}

bool ParticleSystem_Exists(std::int32_t system) { return ParticleSystem_Get(system) != nullptr; }

std::int32_t ParticleSystem_Count(std::int32_t* maxIndex, std::int32_t* tableSize) {
    return CountOf(g_Particles.systems, maxIndex, tableSize);
}

// Settles the layer element first and takes a table slot only afterwards, so the early returns of
// -1 leave no half-made system behind. The element therefore starts with system -1 and learns its
// index once the slot is known.
std::int32_t ParticleSystem_Create(std::int32_t layerId, bool persistent) {
    CLayerParticleElement* element = nullptr;
    std::int32_t elementId = -1;
    std::int32_t layerDepth = 0;
    bool onLayer = false;
    if (LayerMode()) {
        if (layerId == -1) {
            element = NewElement(-1);
            elementId = AddAtDepth(element, 0);
        } else {
            CRoom* target = CLayerManager::GetTargetRoomObj();
            CLayer* layer = target ? CLayerManager::GetLayerFromID(target, layerId) : nullptr;
            if (!layer) return -1;
            element = NewElement(-1);
            // The requested layer belongs to a room that is not running, so the system is placed
            // in the current room at depth 0 instead.
            if (target != Run_Room) {
                elementId = AddAtDepth(element, 0);
            } else {
                elementId = AddToLayer(target, layer, element);
                if (elementId == -1) return -1;
                onLayer = true;
                layerDepth = layer->m_depth;
            }
        }
        // A failed add has already released the element; dropping the pointer keeps the index from
        // being written into a pooled element below. The system is still created, without an
        // element.
        if (elementId == -1) element = nullptr;
    }
    const std::int32_t index = FreeSlot(g_Particles.systems);
    auto* s = new SParticleSystem();
    g_Particles.systems[index] = s;
    // Sets the starting values, depth 0 among them, so the layer's depth has to be stored after
    // this call.
    ParticleSystem_Clear(index, false);
    if (LayerMode()) {
        if (element) element->m_systemID = index;
        s->elementId = elementId;
        s->destroyAtRoomEnd = !persistent;
        if (onLayer) s->depth = static_cast<float>(layerDepth);
    }
    return index;
}

void ParticleSystem_ClearParticles(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    s->particles.clear();
    s->particles.shrink_to_fit();
    // The vector is grown ahead of need, so count, not its size, tells how many particles are
    // live. The two must be reset together, or loops up to count would run past the emptied array.
    s->count = 0;
}

void ParticleSystem_Clear(std::int32_t system, bool replace) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    ParticleSystem_ClearParticles(system);
    s->emitters.clear();
    s->emitters.shrink_to_fit();
    s->oldToNew = true;
    s->depth = 0;
    s->x = s->y = 0;
    s->autoUpdate = s->autoDraw = true;
    if (!replace || !LayerMode()) return;
    CLayer* layer = nullptr;
    // An element already on a layer of depth 0 is where a cleared system belongs, so it stays.
    if (CLayerManager::GetElementFromID(Run_Room, s->elementId, &layer) && layer && layer->m_depth == 0) return;
    RemoveElementOf(*s);
    s->elementId = AddAtDepth(NewElement(system), 0);
}

void ParticleSystem_Destroy(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    ParticleSystem_Clear(system, false);
    if (LayerMode()) {
        RemoveElementOf(*s);
        s->elementId = -1;
        s->destroyAtRoomEnd = false;
    }
    delete s;
    g_Particles.systems[system] = nullptr;
    // The effects make their system again rather than share a reused index.
    if (g_Effects.below == system) g_Effects.below = -1;
    if (g_Effects.above == system) g_Effects.above = -1;
}

void ParticleSystem_DestroyAll() {
    // Destroying a system empties its slot without shrinking the table, so the loop's bound holds
    // throughout.
    for (std::size_t i = 0; i < g_Particles.systems.size(); ++i) ParticleSystem_Destroy(static_cast<std::int32_t>(i));
    g_Particles.systems.clear();
    g_Particles.systems.shrink_to_fit();
    // Indices start again from 0 after this, so a leftover entry would name some later, unrelated
    // system.
    g_Particles.depthQueue.clear();
}

// Stores the depth at once but leaves the element where it is until the queue is processed. Each
// system is queued once: setting 5 and then 8 makes one entry, and the element goes to 8, because
// the depth is read at processing time.
void ParticleSystem_SetDepth(std::int32_t system, float depth) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    s->depth = depth;
    auto& q = g_Particles.depthQueue;
    for (std::int32_t queued : q)
        if (queued == system) return;
    if (q.capacity() == 0) q.reserve(32);
    q.push_back(system);
}

void ParticleSystem_AddToRoom(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    // Outside layer games elements are never drawn: the depth alone places a system.
    if (!s || !LayerMode()) return;
    RemoveElementOf(*s);
    // The cast drops the fraction towards zero: a depth of 2.9 lands at 2, and -2.9 at -2.
    s->elementId = AddAtDepth(NewElement(system), static_cast<std::int32_t>(s->depth));
}

void ParticleSystem_ProcessDepthChanges() {
    std::vector<std::int32_t> queue;
    // Working on a swapped-out queue means a depth set meanwhile goes into the member queue and
    // cannot disturb this loop. Systems destroyed since they were queued are skipped by
    // ParticleSystem_AddToRoom.
    queue.swap(g_Particles.depthQueue);
    for (std::int32_t system : queue) ParticleSystem_AddToRoom(system);
    queue.clear();
    // Hands the emptied buffer back so its capacity is reused, unless new entries have arrived in
    // the meantime.
    if (g_Particles.depthQueue.empty()) g_Particles.depthQueue.swap(queue);
}

void ParticleSystem_SetLayer(std::int32_t system, std::int32_t layerId) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s || !LayerMode()) return;
    RemoveElementOf(*s);
    CRoom* target = CLayerManager::GetTargetRoomObj();
    if (!target) return;
    CLayer* layer = CLayerManager::GetLayerFromID(target, layerId);
    std::int32_t id = -1;
    if (layer && target == Run_Room) {
        id = AddToLayer(target, layer, NewElement(system));
        // Taking over the layer's depth keeps later placements by depth in agreement with where
        // the system now is.
        if (id != -1) s->depth = static_cast<float>(layer->m_depth);
    }
    // A layer that is missing (or not in the current room) leaves the system at its depth
    // rather than undrawn.
    if (id == -1) id = AddAtDepth(NewElement(system), static_cast<std::int32_t>(s->depth));
    s->elementId = id;
}

std::int32_t ParticleSystem_GetLayer(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return -1;
    CLayer* layer = nullptr;
    if (!CLayerManager::GetElementFromID(Run_Room, s->elementId, &layer) || !layer) return -1;
    return layer->m_id;
}

void ParticleSystem_SaveLayers() {
    if (!LayerMode()) return;
    auto& names = g_Particles.layerNames;
    // One name per system slot, blank at first; a blank name later means the system is placed by
    // its depth.
    names.assign(g_Particles.systems.size(), std::string());
    for (std::size_t i = 0; i < g_Particles.systems.size(); ++i) {
        SParticleSystem* s = g_Particles.systems[i];
        if (!s) continue;
        CLayer* layer = nullptr;
        if (s->elementId != -1) {
            // The layer has to be found before the element is removed, since the id leads to it.
            CLayerManager::GetElementFromID(Run_Room, s->elementId, &layer);
            RemoveElementOf(*s);
            // Marks the system as unplaced, which is what ParticleSystem_RestoreLayers looks for,
            // and keeps ParticleSystem_Destroy from removing the element a second time.
            s->elementId = -1;
        }
        if (s->destroyAtRoomEnd) {
            // The layer is gone with the element: forget it before the system.
            ParticleSystem_Destroy(static_cast<std::int32_t>(i));
        } else if (layer && !layer->m_dynamic && layer->m_pName) {
            names[i] = layer->m_pName;
        }
    }
}

void ParticleSystem_RestoreLayers() {
    if (!LayerMode()) return;
    auto& names = g_Particles.layerNames;
    // Systems created after the save may lie beyond the saved names; they get blank ones.
    if (names.size() < g_Particles.systems.size()) names.resize(g_Particles.systems.size());
    for (std::size_t i = 0; i < g_Particles.systems.size(); ++i) {
        SParticleSystem* s = g_Particles.systems[i];
        // A system that already has an element was placed after the save and is left alone.
        if (!s || s->elementId != -1) continue;
        const auto system = static_cast<std::int32_t>(i);
        if (!names[i].empty()) {
            CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, names[i].c_str());
            // The new room may have no layer of that name, so one is made at the system's own
            // depth.
            if (!layer) layer = CLayerManager::AddLayer(Run_Room, static_cast<std::int32_t>(s->depth), names[i].c_str());
            s->elementId = AddToLayer(Run_Room, layer, NewElement(system));
        }
        if (s->elementId == -1) s->elementId = AddAtDepth(NewElement(system), static_cast<std::int32_t>(s->depth));
    }
    names.clear();
}

// Emitters.

void ParticleEmitter_Clear(SParticleEmitter& e) {
    // Keeping the flag leaves the emitter's index valid and emitterCount correct.
    const bool inUse = e.inUse;
    e = SParticleEmitter();
    e.inUse = inUse;
}

std::int32_t ParticleEmitter_Create(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return -1;
    std::size_t slot = 0;
    while (slot < s->emitters.size() && s->emitters[slot].inUse) ++slot;
    if (slot == s->emitters.size()) s->emitters.emplace_back();
    // A reused slot still holds the settings of the emitter destroyed there, so it is reset first.
    s->emitters[slot] = SParticleEmitter();
    s->emitters[slot].inUse = true;
    ++g_Particles.emitterCount;
    return static_cast<std::int32_t>(slot);
}

// The pointer leads into the system's vector, so creating another emitter there may move the array
// and invalidate it. A destroyed emitter's index gives null until the slot is reused.
SParticleEmitter* ParticleEmitter_Get(std::int32_t system, std::int32_t emitter) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s || emitter < 0 || emitter >= static_cast<std::int32_t>(s->emitters.size())) return nullptr;
    return s->emitters[emitter].inUse ? &s->emitters[emitter] : nullptr;
}

void ParticleEmitter_Destroy(std::int32_t system, std::int32_t emitter) {
    SParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) return;
    // Only the flag changes, so the other emitters keep their indices. A second call finds no
    // emitter and does not lower the count again.
    e->inUse = false;
    --g_Particles.emitterCount;
}

void ParticleEmitter_DestroyAll(std::int32_t system) {
    SParticleSystem* s = ParticleSystem_Get(system);
    if (!s) return;
    for (const SParticleEmitter& e : s->emitters)
        if (e.inUse) --g_Particles.emitterCount;
    s->emitters.clear();
    s->emitters.shrink_to_fit();
}

void Particle_ClearAll() {
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
}

void Particle_Shutdown() {
    for (SParticleSystem* s : g_Particles.systems)
        if (s) {
            s->particles.clear();
            s->count = 0;
            s->emitters.clear();
        }
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
    // Taken by reference so that each entry is nulled in the array itself; a repeated shutdown
    // then frees nothing twice.
    for (STexture*& t : g_Particles.shapeTextures) {
        if (t) GR_D3D_FreeSurface(t);
        t = nullptr;
    }
    if (g_Particles.image16) GR_D3D_FreeSurface(g_Particles.image16);
    g_Particles.image16 = nullptr;
}

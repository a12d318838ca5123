/*
 * Keeps a room's layers, the elements on them and the link between instances and layers. Records
 * come from pools, are linked into a room's depth-ordered layer list or a layer's element list,
 * and are entered in the room's lookup maps, so a record must leave the list and the maps before
 * it goes back to its pool. Adding an element gives it an id, links it and can build its run-time
 * side (the live instance, tile blocks or sequence); removal undoes these in reverse. An instance
 * mirrors its place in a flag and a layer id, which have to change together with its element.
 * Dynamic layers are made on demand for a depth, and may be merged or dropped once they are empty.
 */
#include "zarnith/rooms/layers.h"

#include <cstring>
#include <memory>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/vm/code.h"
#include "layers_internal.h"

SLayerManagerState g_LayerManager;

namespace {

// A free-list pool: records are made in growing batches and never freed while the game runs.
// Records come out with their pool values.
class CPoolBase {
public:
    // Virtual so that pools of different record types can be handled through this base, as ByIndex
    // does for the pool statistics.
    virtual ~CPoolBase() = default;
    std::int32_t FreeCount() const { return static_cast<std::int32_t>(m_free.size()); }
    std::int32_t Growth() const { return m_growth; }
    std::int64_t Made() const { return m_made; }

protected:
    std::vector<void*> m_free;   // records ready to hand out, the next one last
    std::int32_t m_growth = 0;   // records made at the next growth; doubles after each
    std::int64_t m_made = 0;     // records made since start-up
};

template <typename T>
class CPool final : public CPoolBase {
public:
    // Only notes the sizes. A pool that was never filled still works, because Get grows it on the
    // first request.
    CPool(std::int32_t first, std::uint32_t kind) : m_first(first), m_kind(kind) {}
    // The first filling is not a growth: the first growth after it makes as many again.
    void Fill() {
        // Grow doubles m_growth, so it is set back afterwards. With a first size of 32 the batches
        // are 32, 32, 64, 128 and so on.
        m_growth = m_first;
        Grow();
        m_growth = m_first;
    }
    // Takes the record returned last, or the lowest one of a fresh batch. The record is in no list
    // and has its default values; the caller links it.
    T* Get() {
        if (m_free.empty()) Grow();
        T* record = static_cast<T*>(m_free.back());
        m_free.pop_back();
        return record;
    }
    // The reset only overwrites raw pointers, so whatever the record owns must be freed and its
    // links undone before this call. ReleaseElement and ReleaseLayer do that work. The record can
    // be handed out again by the very next Get, so pointers to it must be gone as well.
    void Put(T* record) {
        Reset(record);
        m_free.push_back(record);
    }

private:
    void Reset(T* record) {
        *record = T{};
        // Assigning a default record also overwrites the kind, so it is stamped again;
        // ReleaseElement picks the pool and the cleanup by this field.
        if constexpr (std::is_base_of_v<CLayerElementBase, T>) record->m_type = m_kind;
    }
    void Grow() {
        // Zero here means that Fill has not run yet.
        if (m_growth <= 0) m_growth = m_first;
        auto batch = std::make_unique<T[]>(static_cast<std::size_t>(m_growth));
        // Pushed from last to first, so that Get, which takes from the back, hands out the batch
        // in ascending order.
        for (std::int32_t i = m_growth; i-- > 0;) {
            Reset(&batch[static_cast<std::size_t>(i)]);
            m_free.push_back(&batch[static_cast<std::size_t>(i)]);
        }
        m_batches.push_back(std::move(batch));
        m_made += m_growth;
        m_growth *= 2;
    }

    std::int32_t m_first;  // records made at the first filling
    std::uint32_t m_kind;  // element kind stamped on every record
    std::vector<std::unique_ptr<T[]>> m_batches;  // every record ever made, freed at exit
};

// Pool order: layers, the eight element kinds by kind value, tile blocks.
struct SLayerPools {
    CPool<CLayer> layers{32, 0};
    CPool<CLayerBackgroundElement> backgrounds{32, eLayerElementType_Background};
    CPool<CLayerInstanceElement> instances{256, eLayerElementType_Instance};
    CPool<CLayerTileListElement> tileLists{32, eLayerElementType_OldTilemap};
    CPool<CLayerSpriteElement> sprites{64, eLayerElementType_Sprite};
    CPool<CLayerTilemapElement> tilemaps{32, eLayerElementType_Tilemap};
    CPool<CLayerParticleElement> particles{32, eLayerElementType_ParticleSystem};
    CPool<CLayerTileElement> tiles{1024, eLayerElementType_Tile};
    CPool<CLayerSequenceElement> sequences{32, eLayerElementType_Sequence};
    CPool<STileBlock> tileBlocks{32, 0};

    CPoolBase* ByIndex(int i) {
        // The position in this array is the pool number that PoolFree, PoolGrowth and PoolMade
        // take; reordering it changes what those numbers refer to.
        CPoolBase* all[] = {&layers, &backgrounds, &instances, &tileLists, &sprites,
                            &tilemaps, &particles, &tiles, &sequences, &tileBlocks};
        return i >= 0 && i < 10 ? all[i] : nullptr;
    }
};
// Never destroyed: rooms freed at exit still return their layers here.
SLayerPools& Pools() {
    static SLayerPools* pools = new SLayerPools;
    return *pools;
}

// Lets records be requested before anyone has called InitPools. The test is made here because
// InitPools also resets the global tile mask on each call, which a mere request for a record must
// not do.
void EnsurePools() {
    if (!g_LayerManager.poolsInitialised) CLayerManager::InitPools();
}

// Null for other element kinds, and also for an instance element whose run-time data is not built
// yet, since m_pInstance is filled in only then.
CInstance* InstanceOf(const CLayerElementBase* e) {
    return e && e->m_type == eLayerElementType_Instance ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance
                                                         : nullptr;
}

// Tests which room list the instance is in, while IsActiveInstanceElement tests the deactivated
// flag. The two can disagree for an instance that was just deactivated and has not been moved
// between the lists yet.
bool InDeactivatedList(const CLayerElementBase* e) {
    CInstance* i = InstanceOf(e);
    return i && (i->m_Instflags & eInstanceFlag_InDeactivatedList);
}

bool IsActiveInstanceElement(const CLayerElementBase* e) {
    CInstance* i = InstanceOf(e);
    return i && (i->m_Instflags & eInstanceFlag_Deactivated) == 0;
}

// --- element lists ---------------------------------------------------------------------------

void Unlink(SLayerElementList& l, CLayerElementBase* e) {
    // The element must really be in this list: with no back link it is taken for the head, and the
    // list's first pointer and count are changed accordingly.
    if (e->m_blink) e->m_blink->m_flink = e->m_flink;
    else l.first = e->m_flink;
    if (e->m_flink) e->m_flink->m_blink = e->m_blink;
    else l.last = e->m_blink;
    e->m_flink = e->m_blink = nullptr;
    --l.count;
}

// Inserts after `after` (null: at the head).
void InsertAfter(SLayerElementList& l, CLayerElementBase* after, CLayerElementBase* e) {
    // Overwrites both links of the element, so it has to be unlinked from its former list first.
    e->m_blink = after;
    e->m_flink = after ? after->m_flink : l.first;
    if (e->m_flink) e->m_flink->m_blink = e;
    else l.last = e;
    if (after) after->m_flink = e;
    else l.first = e;
    ++l.count;
}

// Does nothing to a list when the element is on no layer, so a record that was never linked can be
// released too. The room's maps are left to the caller.
void UnlinkElement(CLayerElementBase* e) {
    if (e->m_layer) Unlink(e->m_layer->m_elements, e);
    e->m_layer = nullptr;
}

// --- the room's layer list -------------------------------------------------------------------

void UnlinkLayer(CRoom* room, CLayer* layer) {
    // Touches the list only. Callers that retire the layer also delete its id from m_LayerLookup,
    // while a change of depth keeps the entry because id and record stay the same.
    if (layer->m_pPrev) layer->m_pPrev->m_pNext = layer->m_pNext;
    else room->m_pLayerFirst = layer->m_pNext;
    if (layer->m_pNext) layer->m_pNext->m_pPrev = layer->m_pPrev;
    else room->m_pLayerLast = layer->m_pPrev;
    layer->m_pNext = layer->m_pPrev = nullptr;
    --room->m_layerCount;
}

}  // namespace

// Inserts after `after` (null: at the head).
void LayerList_LinkAfter(CRoom* room, CLayer* after, CLayer* layer) {
    layer->m_pPrev = after;
    layer->m_pNext = after ? after->m_pNext : room->m_pLayerFirst;
    if (layer->m_pNext) layer->m_pNext->m_pPrev = layer;
    else room->m_pLayerLast = layer;
    if (after) after->m_pNext = layer;
    else room->m_pLayerFirst = layer;
    ++room->m_layerCount;
}

STileBlock* LayerPools_NewTileBlock() { return Pools().tileBlocks.Get(); }

namespace {

std::int32_t NextLayerId() {
    SLayerManagerState& m = g_LayerManager;
    // Continues from the larger of the two counters, so run-time ids stay clear of loaded ones.
    // With a last id of 5 and a highest loaded id of 12 the result is 13, and the next is 14.
    m.lastLayerId = (m.lastLayerId > m.highestLoadedLayerId ? m.lastLayerId : m.highestLoadedLayerId) + 1;
    return m.lastLayerId;
}

void ForgetElement(CRoom* room, CLayerElementBase* e) {
    // Must run while the element still has its id, so before ReleaseElement resets the record. The
    // lookup cache goes too; otherwise GetElementFromID could answer with a record that has since
    // been returned to its pool.
    room->m_ElementLookup.Delete(e->m_id);
    if (room->m_pLastElementLookedUp == e) room->m_pLastElementLookedUp = nullptr;
}

void TakeOffLayer(CInstance* instance) {
    // Changes the instance's side only. Its element, if there is one, has to be released or
    // detached by the caller.
    instance->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_OnLayer);
    instance->m_nLayerID = -1;
}

// Merges a dynamic layer into the dynamic layer `target` of the same depth, keeping the three
// runs (active instances, the rest, instances in the deactivated list) in order.
void MergeLayer(CRoom* room, CLayer* moving, CLayer* target) {
    // With `moving` holding a, s, d and `target` holding A, S, D (active instance, sprite,
    // instance in the deactivated list), the result is a, A, s, S, d, D. The list is copied first
    // because relinking overwrites the links being walked. Element ids and records stay the same,
    // so the element maps need no change, but `moving` itself is released at the end.
    std::vector<CLayerElementBase*> all;
    for (CLayerElementBase* e = moving->m_elements.first; e; e = e->m_flink) all.push_back(e);
    std::size_t end1 = 0;  // run 1: through the last element of an instance not in the deactivated list
    for (std::size_t i = 0; i < all.size(); ++i)
        if (InstanceOf(all[i]) && !InDeactivatedList(all[i])) end1 = i + 1;
    std::size_t end2 = end1;  // run 2: up to the first element of an instance in that list
    while (end2 < all.size() && !InDeactivatedList(all[end2])) ++end2;

    SLayerElementList& t = target->m_elements;
    // Both insertion points are found before anything is inserted, so they describe the target's
    // own elements and not the ones being moved in.
    CLayerElementBase* firstDeactivated = nullptr;
    for (CLayerElementBase* e = t.first; e && !firstDeactivated; e = e->m_flink)
        if (InDeactivatedList(e)) firstDeactivated = e;
    CLayerElementBase* lastActiveBefore = nullptr;
    for (CLayerElementBase* e = t.first; e && e != firstDeactivated; e = e->m_flink)
        if (InstanceOf(e) && !InDeactivatedList(e)) lastActiveBefore = e;

    // The elements now belong to the target; emptying the old list keeps the two from sharing
    // records while they are linked one by one.
    moving->m_elements = SLayerElementList{};
    for (CLayerElementBase* e : all) {
        e->m_flink = e->m_blink = nullptr;
        e->m_layer = target;
        if (CInstance* i = InstanceOf(e)) i->m_nLayerID = target->m_id;
    }
    CLayerElementBase* at = nullptr;
    for (std::size_t i = 0; i < end1; ++i) {
        InsertAfter(t, at, all[i]);
        at = all[i];
    }
    // Run 2 goes behind the target's own last active instance. If it had none, `at` is still the
    // end of run 1, which gives the same order.
    at = lastActiveBefore ? lastActiveBefore : at;
    for (std::size_t i = end1; i < end2; ++i) {
        InsertAfter(t, at, all[i]);
        at = all[i];
    }
    for (std::size_t i = end2; i < all.size(); ++i)
        InsertAfter(t, firstDeactivated ? firstDeactivated->m_blink : t.last, all[i]);

    UnlinkLayer(room, moving);
    room->m_LayerLookup.Delete(moving->m_id);
    CLayerManager::ReleaseLayer(moving);
}

}  // namespace

// --- pools -----------------------------------------------------------------------------------

void CLayerManager::InitPools() {
    if (!g_LayerManager.poolsInitialised) {
        // The filling happens once per program run, however often this is called; the tile mask
        // below is restored on each call.
        SLayerPools& p = Pools();
        p.layers.Fill();
        p.backgrounds.Fill();
        p.instances.Fill();
        p.tileLists.Fill();
        p.sprites.Fill();
        p.tilemaps.Fill();
        p.particles.Fill();
        p.tiles.Fill();
        p.sequences.Fill();
        p.tileBlocks.Fill();
        DeleteLayerScriptInstance();
        g_LayerManager.poolsInitialised = true;
    }
    g_LayerManager.globalTileMask = 0x7FFFFFFF;
}

std::int32_t CLayerManager::PoolFree(int pool) {
    CPoolBase* p = Pools().ByIndex(pool);
    return p ? p->FreeCount() : 0;
}
std::int32_t CLayerManager::PoolGrowth(int pool) {
    CPoolBase* p = Pools().ByIndex(pool);
    return p ? p->Growth() : 0;
}
std::int64_t CLayerManager::PoolMade(int pool) {
    CPoolBase* p = Pools().ByIndex(pool);
    return p ? p->Made() : 0;
}

CLayer* CLayerManager::GetNewLayer() {
    EnsurePools();
    return Pools().layers.Get();
}

CLayerInstanceElement* CLayerManager::GetNewInstanceElement() {
    EnsurePools();
    return Pools().instances.Get();
}

CLayerElementBase* CLayerManager::GetNewElement(eLayerElementType kind) {
    // The element comes back without id, layer or run-time data; AddNewElement supplies the id and
    // the layer. A kind not listed gives null.
    EnsurePools();
    SLayerPools& p = Pools();
    switch (kind) {
        case eLayerElementType_Background: return p.backgrounds.Get();
        case eLayerElementType_Instance: return p.instances.Get();
        case eLayerElementType_OldTilemap: return p.tileLists.Get();
        case eLayerElementType_Sprite: return p.sprites.Get();
        case eLayerElementType_Tilemap: return p.tilemaps.Get();
        case eLayerElementType_ParticleSystem: return p.particles.Get();
        case eLayerElementType_Tile: return p.tiles.Get();
        case eLayerElementType_Sequence: return p.sequences.Get();
        default: return nullptr;
    }
}

void CLayerManager::ReleaseElement(CLayerElementBase* e) {
    // Frees what the element owns and returns the record to the pool of its kind. It neither
    // clears the room's maps nor tears down run-time data, so callers do that first, while the id
    // and the instance link can still be read.
    if (!e) return;
    UnlinkElement(e);
    SLayerPools& p = Pools();
    switch (e->m_type) {
        case eLayerElementType_Background: {
            auto* b = static_cast<CLayerBackgroundElement*>(e);
            delete b->m_pBackground;
            p.backgrounds.Put(b);
            break;
        }
        case eLayerElementType_Instance: p.instances.Put(static_cast<CLayerInstanceElement*>(e)); break;
        case eLayerElementType_OldTilemap: {
            auto* t = static_cast<CLayerTileListElement*>(e);
            delete[] t->m_pTiles;
            for (STileBlock* b = t->m_pBlockFirst; b;) {
                // Read before Put, which resets the block and with it this link.
                STileBlock* next = b->next;
                p.tileBlocks.Put(b);
                b = next;
            }
            p.tileLists.Put(t);
            break;
        }
        case eLayerElementType_Sprite: p.sprites.Put(static_cast<CLayerSpriteElement*>(e)); break;
        case eLayerElementType_Tilemap: {
            auto* t = static_cast<CLayerTilemapElement*>(e);
            // Cells that lie in the game data are not the element's to free; only an array made by
            // Resize or another run-time allocation is.
            if (!t->m_tilesInData) delete[] t->m_pTiles;
            p.tilemaps.Put(t);
            break;
        }
        case eLayerElementType_ParticleSystem: p.particles.Put(static_cast<CLayerParticleElement*>(e)); break;
        case eLayerElementType_Tile: p.tiles.Put(static_cast<CLayerTileElement*>(e)); break;
        case eLayerElementType_Sequence: p.sequences.Put(static_cast<CLayerSequenceElement*>(e)); break;
        default: break;
    }
}

void CLayerManager::ReleaseLayer(CLayer* layer) {
    // Expects a layer that is already out of the room's list and map and has no elements left,
    // since the reset at the end forgets the element list without releasing it.
    if (!layer) return;
    if (layer->m_pName && !layer->m_nameInData) MEM_FREE(layer->m_pName);
    delete layer->m_pEffectInfo;
    if (Layer_GCProxy* proxy = layer->m_pGCProxy) {
        // The proxy is left to the collector and can outlive the layer. With its layer pointer
        // cleared, its marking returns early instead of reading a pooled record.
        proxy->m_layer = nullptr;
        ObjectContainer_Remove(proxy);
    }
    // The values are held by the proxy alone; strings and arrays (never stored by scripts,
    // but possible with errors muted) lose their reference here.
    RValue_MakeUndefined(&layer->m_beginScript);
    RValue_MakeUndefined(&layer->m_endScript);
    RValue_MakeUndefined(&layer->m_effect);
    Pools().layers.Put(layer);
}

void CLayerTilemapElement::Resize(std::int32_t width, std::int32_t height) {
    // Keeps the top left part of the map and fills new cells with zero. Going from 10 x 5 to 6 x 8
    // copies 6 cells from each of the 5 old rows and leaves rows 5 to 7 zero. A width or height
    // below 1 becomes 1.
    if (width == m_mapWidth && height == m_mapHeight) return;
    const std::int32_t w = width > 1 ? width : 1;
    const std::int32_t h = height > 1 ? height : 1;
    auto* cells = new TileData[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]();
    const std::int32_t cw = w < m_mapWidth ? w : m_mapWidth;
    const std::int32_t ch = h < m_mapHeight ? h : m_mapHeight;
    // Copied row by row because the old and new rows differ in length, so a cell's offset changes.
    // Without an old array the new cells stay zero.
    for (std::int32_t row = 0; row < ch && m_pTiles; ++row)
        std::memcpy(cells + static_cast<std::size_t>(row) * static_cast<std::size_t>(w),
                    m_pTiles + static_cast<std::size_t>(row) * static_cast<std::size_t>(m_mapWidth),
                    sizeof(TileData) * static_cast<std::size_t>(cw));
    // The old cells are released only after the copy, and only if the element owned them. From
    // here on it owns its array, so a later release frees it.
    if (!m_tilesInData) delete[] m_pTiles;
    m_tilesInData = false;
    m_pTiles = cells;
    m_mapWidth = w;
    m_mapHeight = h;
}

// --- lookups ---------------------------------------------------------------------------------

CRoom* CLayerManager::GetTargetRoomObj() {
    // A target of -1 means the running room, and an index without a template falls back to it as
    // well. The result is null when there is no running room either.
    if (g_LayerManager.targetRoom == -1) return Run_Room;
    CRoom* room = Room_GetRoom(g_LayerManager.targetRoom);
    return room ? room : Run_Room;
}

CLayer* CLayerManager::GetLayerFromID(CRoom* room, std::int32_t id) {
    if (!room) return nullptr;
    auto* e = room->m_LayerLookup.Find(id);
    return e ? e->v : nullptr;
}

CLayer* CLayerManager::GetLayerFromName(CRoom* room, const char* name) {
    if (!room || !name) return nullptr;
    // Case does not matter, and when names repeat the layer with the smallest depth wins, as the
    // list is walked in depth order.
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
        if (l->m_pName && strcasecmp(l->m_pName, name) == 0) return l;
    return nullptr;
}

CLayerElementBase* CLayerManager::GetElementFromID(CRoom* room, std::int32_t id, CLayer** layer) {
    if (!room) return nullptr;
    // Repeated requests for one element skip the map. A failed lookup leaves the cache as it was
    // and does not write to `layer`.
    CLayerElementBase* found = room->m_pLastElementLookedUp;
    if (!found || found->m_id != id) {
        auto* e = room->m_ElementLookup.Find(id);
        found = e ? e->v : nullptr;
        if (found) room->m_pLastElementLookedUp = found;
    }
    if (found && layer) *layer = found->m_layer;
    return found;
}

std::int32_t CLayerManager::GetLayerIDOfInstance(CRoom* room, std::int32_t instanceId) {
    if (!room) return -1;
    // Answers from the element map rather than from the instance, so it also works for an element
    // whose instance has not been attached yet.
    auto* e = room->m_InstanceElementLookup.Find(instanceId);
    return e && e->v->m_layer ? e->v->m_layer->m_id : -1;
}

CLayer* CLayerManager::FindLayerWithDepth(CRoom* room, std::int32_t depth, bool dynamicOnly) {
    if (!room) return nullptr;
    // The list ascends by depth, so the walk can stop at the first deeper layer. With
    // `dynamicOnly`, ordinary layers at the same depth are passed over.
    for (CLayer* l = room->m_pLayerFirst; l && l->m_depth <= depth; l = l->m_pNext)
        if (l->m_depth == depth && (!dynamicOnly || l->m_dynamic)) return l;
    return nullptr;
}

CLayer* CLayerManager::GetNthLayer(CRoom* room, std::int32_t n) {
    if (!room || n < 0) return nullptr;
    CLayer* l = room->m_pLayerFirst;
    for (; l && n > 0; --n) l = l->m_pNext;
    return l;
}

std::int32_t CLayerManager::GetLayerDepthFromID(CRoom* room, std::int32_t id) {
    CLayer* l = GetLayerFromID(room, id);
    return l ? l->m_depth : -1;
}

CLayerElementBase* CLayerManager::GetElementInLayer(const CLayer* layer, std::int32_t id) {
    for (CLayerElementBase* e = layer ? layer->m_elements.first : nullptr; e; e = e->m_flink)
        if (e->m_id == id) return e;
    return nullptr;
}

CLayerElementBase* CLayerManager::GetElementFromName(CRoom* room, const CLayer* layer, const char* name,
                                                     CLayer** found) {
    if (!name) return nullptr;
    // A null `layer` searches the whole room in depth order, otherwise only that layer counts.
    // `found` is written only on a hit.
    for (CLayer* l = room ? room->m_pLayerFirst : nullptr; l; l = l->m_pNext) {
        if (layer && l != layer) continue;
        for (CLayerElementBase* e = l->m_elements.first; e; e = e->m_flink) {
            if (e->m_pName && strcasecmp(e->m_pName, name) == 0) {
                if (found) *found = l;
                return e;
            }
        }
    }
    return nullptr;
}

// --- layers ----------------------------------------------------------------------------------

void CLayerManager::InsertLayerIntoRoom(CRoom* room, CLayer* layer) {
    // Goes in front of the first deeper layer, or last if there is none, so equal depths keep
    // their order of insertion. Among depths 0, 100, 100, 200 a new 100 lands behind the second
    // 100.
    CLayer* after = room->m_pLayerLast;
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) {
        if (l->m_depth > layer->m_depth) {
            after = l->m_pPrev;
            break;
        }
    }
    LayerList_LinkAfter(room, after, layer);
    room->m_LayerLookup.Insert(layer->m_id, layer);
}

void CLayerManager::NoteLoadedLayerID(std::int32_t id) {
    // Raises the floor NextLayerId counts from, so layers made later do not take the id of a
    // loaded one.
    if (id > g_LayerManager.highestLoadedLayerId) g_LayerManager.highestLoadedLayerId = id;
}

std::int32_t CLayerManager::NewLayerID() { return NextLayerId(); }

CLayer* CLayerManager::AddLayer(CRoom* room, std::int32_t depth, const char* name) {
    CLayer* layer = GetNewLayer();
    // The layer is given its id even with a null room; it is then in no list or map, and the
    // caller has to insert it. The name is copied, so the caller keeps its own text.
    layer->m_id = NextLayerId();
    layer->m_depth = depth;
    if (name) layer->m_pName = MemoryManager_Strdup(name);
    layer->m_dynamic = false;
    if (room) InsertLayerIntoRoom(room, layer);
    return layer;
}

CLayer* CLayerManager::AddNewDynamicLayer(CRoom* room, std::int32_t depth) {
    CLayer* layer = AddLayer(room, depth, nullptr);
    // Set after the insertion, which looks only at the depth. The flag allows merging and lets the
    // layer be destroyed when its last instance leaves.
    layer->m_dynamic = true;
    return layer;
}

void CLayerManager::DestroyLayer(CRoom* room, std::int32_t layerId) {
    CLayer* layer = GetLayerFromID(room, layerId);
    // Removing elements below destroys their instances, and their events may ask for this layer to
    // be destroyed again. The mark turns such a nested call into nothing, so the layer is released
    // once.
    if (!layer || layer->m_deleting) return;
    layer->m_deleting = true;
    while (layer->m_elements.first) RemoveElementFromLayer(room, layer, layer->m_elements.first, true);
    UnlinkLayer(room, layer);
    room->m_LayerLookup.Delete(layer->m_id);
    ReleaseLayer(layer);
}

void CLayerManager::SetLayerDepth(CRoom* room, CLayer* layer, std::int32_t depth, bool merge) {
    // Moves the layer just far enough to keep the list ascending. A layer moving down lands in
    // front of others at its new depth, one moving up lands behind them: in 0, 50, 100, taking the
    // 100 to 50 puts it before the existing 50, and taking the 0 to 50 puts it after. With
    // `merge`, a dynamic layer that meets another dynamic one at the new depth is absorbed and
    // released, so the caller must not use `layer` afterwards.
    if (!room || !layer || depth == layer->m_depth) return;
    const bool down = depth < layer->m_depth;
    layer->m_depth = depth;
    const bool mergeAllowed = merge && layer->m_dynamic;
    if (down) {
        for (CLayer* p = layer->m_pPrev; p; p = p->m_pPrev) {
            if (mergeAllowed && p->m_dynamic && p->m_depth == depth) return MergeLayer(room, layer, p);
            if (p->m_depth < depth) {
                // If the neighbour is already the right one, the position is correct and the links
                // stay untouched.
                if (layer->m_pPrev != p) {
                    UnlinkLayer(room, layer);
                    LayerList_LinkAfter(room, p, layer);
                }
                return;
            }
        }
        // No layer in front has a smaller depth, so this one becomes the head.
        UnlinkLayer(room, layer);
        LayerList_LinkAfter(room, nullptr, layer);
    } else {
        for (CLayer* p = layer->m_pNext; p; p = p->m_pNext) {
            if (mergeAllowed && p->m_dynamic && p->m_depth == depth) return MergeLayer(room, layer, p);
            if (p->m_depth > depth) {
                if (layer->m_pNext != p) {
                    UnlinkLayer(room, layer);
                    LayerList_LinkAfter(room, p->m_pPrev, layer);
                }
                return;
            }
        }
        // Unlinked first, so that m_pLayerLast in the next line cannot be this layer itself, which
        // would link it to itself.
        UnlinkLayer(room, layer);
        LayerList_LinkAfter(room, room->m_pLayerLast, layer);
    }
}

void CLayerManager::SetLayerDepthByID(CRoom* room, std::int32_t layerId, std::int32_t depth, bool merge) {
    SetLayerDepth(room, GetLayerFromID(room, layerId), depth, merge);
}

// --- elements --------------------------------------------------------------------------------

void CLayerManager::InsertElement(CRoom* room, CLayer* layer, CLayerElementBase* e, bool atTail) {
    if (!room || !layer || !e) return;
    // Keeps active instances at the front: an instance goes to the head and other kinds go behind
    // the leading run of active instances. A sprite added to a, b, S, where a and b are active,
    // gives a, b, new, S. `atTail` overrides this for instances in the deactivated list. The
    // element needs its id already, as the map entry uses it.
    SLayerElementList& l = layer->m_elements;
    if (atTail) {
        InsertAfter(l, l.last, e);
    } else if (e->m_type == eLayerElementType_Instance) {
        InsertAfter(l, nullptr, e);
    } else {
        CLayerElementBase* after = nullptr;
        for (CLayerElementBase* p = l.first; p && IsActiveInstanceElement(p); p = p->m_flink) after = p;
        InsertAfter(l, after, e);
    }
    e->m_layer = layer;
    room->m_ElementLookup.Insert(e->m_id, e);
    if (e->m_type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        room->m_InstanceElementLookup.Insert(ie->m_instanceID, ie);
    }
}

std::int32_t CLayerManager::AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* e, bool build) {
    if (!room || !layer || !e) return -1;
    // Replaces whatever id the element carried. The id is returned even if building the run-time
    // data fails; the element then stays on the layer unbuilt.
    e->m_id = g_LayerManager.elementIdCounter++;
    InsertElement(room, layer, e, false);
    if (build) BuildElementRuntimeData(room, layer, e);
    return e->m_id;
}

std::int32_t CLayerManager::AddNewElementAtDepth(CRoom* room, std::int32_t depth, CLayerElementBase* e, bool build,
                                                 bool makeLayer) {
    if (!room || !e) return -1;
    // `makeLayer` also narrows the search: with it only dynamic layers match and one is made if
    // needed; without it an ordinary layer will do, and finding none gives -1.
    CLayer* layer = FindLayerWithDepth(room, depth, makeLayer);
    if (!layer) {
        if (!makeLayer) return -1;
        layer = AddNewDynamicLayer(room, depth);
    }
    return AddNewElement(room, layer, e, build);
}

void CLayerManager::RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElementBase* e, bool destroyInstance) {
    if (!room || !layer || !e) return;
    // The order matters: the map and the teardown need the id and the run-time fields, which the
    // release resets. The instance id is kept in a local for the same reason.
    ForgetElement(room, e);
    if (e->m_bRuntimeDataInitialised) TearDownElementRuntimeData(room, e);
    // Marks that there is no instance to destroy; tested again after the release.
    std::int32_t destroyId = -14;
    if (e->m_type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        room->m_InstanceElementLookup.Delete(ie->m_instanceID);
        // Covers an element that holds an instance although its run-time data was not marked as
        // built; the teardown above has already cleared the pointer in the other case.
        if (ie->m_pInstance) TakeOffLayer(ie->m_pInstance);
        if (destroyInstance) destroyId = ie->m_instanceID;
    }
    // Released before the Destroy event runs: the event may destroy the layer, whose teardown
    // would otherwise release this element a second time.
    ReleaseElement(e);
    if (destroyId == -14) return;
    // Looked up by id again rather than through a saved pointer, so an instance that is no longer
    // registered is simply left out.
    if (CInstance* instance = Instance_FindByID(destroyId)) CInstance::Destroy(instance);
}

void CLayerManager::RemoveElement(CRoom* room, std::int32_t elementId, bool dropEmptyDynamicLayer,
                                  bool destroyInstance) {
    CLayerElementBase* e = GetElementFromID(room, elementId);
    if (!e || !e->m_layer) return;
    CLayer* layer = e->m_layer;
    RemoveElementFromLayer(room, layer, e, destroyInstance);
    if (dropEmptyDynamicLayer && layer->m_dynamic && layer->m_elements.count == 0) DestroyLayer(room, layer->m_id);
}

void CLayerManager::MoveElement(CRoom* room, CLayerElementBase* e, CLayer* newLayer) {
    // The instance's layer id is updated before the element is inserted, because
    // ReorderInstanceElement finds the layer through it. The old layer stays in the room even if
    // this leaves it empty.
    if (!room || !e || !newLayer || e->m_layer == newLayer) return;
    UnlinkElement(e);
    CInstance* instance = InstanceOf(e);
    if (instance) {
        instance->m_nLayerID = newLayer->m_id;
        instance->m_Instflags |= eInstanceFlag_OnLayer;
    }
    InsertElement(room, newLayer, e, false);
    // The insertion put the element at the head; this sends a deactivated instance to the tail
    // instead.
    if (instance) ReorderInstanceElement(room, instance);
}

void CLayerManager::BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* e) {
    // The flag is set only at the end, so an element whose instance is absent or whose sequence
    // could not be made stays unbuilt and can be tried again by a later call.
    if (!room || !layer || !e || e->m_bRuntimeDataInitialised) return;
    switch (e->m_type) {
        case eLayerElementType_Instance: {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            CInstance* instance = ie->m_instanceID < 0 ? nullptr : Instance_FindByID(ie->m_instanceID);
            if (!instance || (instance->m_Instflags & kInstanceFlags_Gone)) return;
            if ((instance->m_Instflags & eInstanceFlag_OnLayer) && instance->m_nLayerID != -1) {
                // The instance leaves the element that held it before.
                if (CLayer* old = GetLayerFromID(room, instance->m_nLayerID)) {
                    for (CLayerElementBase* p = old->m_elements.first; p; p = p->m_flink) {
                        if (p != e && InstanceOf(p) == instance) {
                            ForgetElement(room, p);
                            ReleaseElement(p);
                            break;
                        }
                    }
                }
            }
            ie->m_pInstance = instance;
            instance->m_Instflags |= eInstanceFlag_OnLayer;
            instance->m_nLayerID = layer->m_id;
            break;
        }
        case eLayerElementType_OldTilemap: {
            auto* t = static_cast<CLayerTileListElement*>(e);
            for (std::int32_t i = 0; i < t->m_tileCount; ++i) {
                // A new block starts at each multiple of 32: 70 stored tiles give three blocks
                // using 32, 32 and 6 places. The stored entries remain, so the blocks can be made
                // again after a teardown.
                if (i % 32 == 0) {
                    STileBlock* b = Pools().tileBlocks.Get();
                    b->prev = t->m_pBlockLast;
                    if (t->m_pBlockLast) t->m_pBlockLast->next = b;
                    else t->m_pBlockFirst = b;
                    t->m_pBlockLast = b;
                    ++t->m_blockCount;
                }
                t->m_pBlockLast->tiles[i % 32] = SRoomTile::FromEntry(t->m_pTiles[i]);
                ++t->m_pBlockLast->used;
            }
            break;
        }
        case eLayerElementType_Sequence: {
            auto* se = static_cast<CLayerSequenceElement*>(e);
            const SLayerSequenceHooks& h = g_LayerManager.sequences;
            const std::int32_t id = h.create ? h.create(se->m_sequenceIndex, se->m_headPosition, se->m_speedScale) : -1;
            if (id < 0) {
                Console_Main().Output("Couldn't create new sequence instance for layer element\n");
                return;
            }
            room->AddSequenceElementID(se->m_id);
            se->m_instanceIndex = id;
            if (h.performEvent) h.performEvent(id, 0, 0);
            break;
        }
        default: break;
    }
    e->m_bRuntimeDataInitialised = true;
}

void CLayerManager::TearDownElementRuntimeData(CRoom* room, CLayerElementBase* e) {
    // The reverse of BuildElementRuntimeData: the element stays on its layer with its stored data
    // and can be built again. Elements that were never built are skipped.
    if (!room || !e || !e->m_bRuntimeDataInitialised) return;
    if (e->m_type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (CInstance* instance = Instance_FindByID(ie->m_instanceID)) TakeOffLayer(instance);
        ie->m_pInstance = nullptr;
    } else if (e->m_type == eLayerElementType_OldTilemap) {
        auto* t = static_cast<CLayerTileListElement*>(e);
        for (STileBlock* b = t->m_pBlockFirst; b;) {
            STileBlock* next = b->next;
            Pools().tileBlocks.Put(b);
            b = next;
        }
        t->m_pBlockFirst = t->m_pBlockLast = nullptr;
        t->m_blockCount = 0;
    } else if (e->m_type == eLayerElementType_Sequence) {
        auto* se = static_cast<CLayerSequenceElement*>(e);
        // Taken off the per-frame list first, then the event runs while the sequence instance
        // still exists, and only then is it destroyed.
        room->RemoveSequenceElementID(se->m_id);
        const SLayerSequenceHooks& h = g_LayerManager.sequences;
        if (h.performEvent) h.performEvent(se->m_instanceIndex, 12, 0);
        if (h.destroy) h.destroy(se->m_instanceIndex);
    }
    e->m_bRuntimeDataInitialised = false;
}

void CLayerManager::BuildRoomRuntimeData(CRoom* room) {
    // Works in three passes: build the elements already on layers, give a layer to live instances
    // that have none, then move deactivated instances to the tails.
    if (!room || !g_InstanceSettings.layerMode) return;
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_elements.first; e;) {
            CLayerElementBase* next = e->m_flink;
            BuildElementRuntimeData(room, l, e);
            e = next;
        }
    for (CInstance* instance : g_InstanceIdMap.Instances())
        if ((instance->m_Instflags & kInstanceFlags_Gone) == 0 && (instance->m_Instflags & eInstanceFlag_OnLayer) == 0)
            AddInstance(room, instance);
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) {
        SLayerElementList& list = l->m_elements;
        // A snapshot from the tail, since moving elements would upset a direct walk. The
        // deactivated ones end in reverse order: d1, a, d2 becomes a, d2, d1.
        std::vector<CLayerElementBase*> fromTail;
        for (CLayerElementBase* e = list.last; e; e = e->m_blink) fromTail.push_back(e);
        for (CLayerElementBase* e : fromTail) {
            CInstance* instance = InstanceOf(e);
            if (instance && (instance->m_Instflags & eInstanceFlag_Deactivated)) {
                Unlink(list, e);
                InsertAfter(list, list.last, e);
            }
        }
    }
}

void CLayerManager::CleanRoomLayerRuntimeData(CRoom* room) {
    if (!room) return;
    // Leaves layers and elements in place and removes only what BuildRoomRuntimeData attached,
    // plus the shared script instance.
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
        for (CLayerElementBase* e = l->m_elements.first; e; e = e->m_flink) TearDownElementRuntimeData(room, e);
    DeleteLayerScriptInstance();
}

void CLayerManager::FreeRoomLayers(CRoom* room) {
    // Instances lose their layer but are not destroyed, as `destroyInstance` is false. Layer ids
    // are not deleted one by one because the maps are emptied as a whole below.
    if (!room) return;
    while (CLayer* layer = room->m_pLayerFirst) {
        while (layer->m_elements.first) RemoveElementFromLayer(room, layer, layer->m_elements.first, false);
        UnlinkLayer(room, layer);
        ReleaseLayer(layer);
    }
    room->m_LayerLookup.FreeBuckets();
    room->m_ElementLookup.FreeBuckets();
    room->m_InstanceElementLookup.FreeBuckets();
    room->m_pLastElementLookedUp = nullptr;
}

// --- instances on layers ---------------------------------------------------------------------

void CLayerManager::AddInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || !g_InstanceSettings.layerMode) return;
    // The flag decides whether the instance is on a layer; an id without the flag is only a wish.
    // If that layer exists it is used, otherwise a dynamic layer at the instance's depth is found
    // or made.
    if (instance->m_Instflags & eInstanceFlag_OnLayer) return;
    CLayer* target = instance->m_nLayerID != -1 ? GetLayerFromID(room, instance->m_nLayerID) : nullptr;
    if (!target) {
        const std::int32_t depth = Support_SaturatedInt32(instance->i_depth);
        target = FindLayerWithDepth(room, depth, true);
        if (!target) target = AddNewDynamicLayer(room, depth);
    }
    AddInstanceToLayer(room, target, instance);
}

void CLayerManager::AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    if (!room || !layer || !instance || (instance->m_Instflags & eInstanceFlag_OnLayer)) return;
    // The room may already hold an element with this instance's id but no instance attached. That
    // element is then filled in and keeps its place; only when there is none is a new one made.
    CLayerInstanceElement* e = nullptr;
    if (auto* found = room->m_InstanceElementLookup.Find(instance->i_id)) e = found->v;
    if (e && e->m_pInstance) {
        MAIN_CONSOLE("Attempting to add instance %d multiple times to a layer\n", instance->i_id);
        return;
    }
    const bool reused = e != nullptr;
    if (!e) {
        e = GetNewInstanceElement();
        e->m_id = g_LayerManager.elementIdCounter++;
        e->m_instanceID = instance->i_id;
    }
    e->m_pInstance = instance;
    instance->m_Instflags |= eInstanceFlag_OnLayer;
    instance->m_nLayerID = layer->m_id;
    // The layer's depth wins over the one the instance had, so the two agree from here on.
    instance->i_depth = static_cast<float>(layer->m_depth);
    e->m_bRuntimeDataInitialised = true;
    if (!reused) {
        // A reused element is already linked and in the maps, so only a new one is inserted. A
        // reused element of a deactivated instance just moves to the tail.
        InsertElement(room, layer, e, (instance->m_Instflags & eInstanceFlag_InDeactivatedList) != 0);
    } else if ((instance->m_Instflags & eInstanceFlag_Deactivated) && e->m_layer) {
        SLayerElementList& list = e->m_layer->m_elements;
        Unlink(list, e);
        InsertAfter(list, list.last, e);
    }
}

void CLayerManager::RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance) {
    if (!room || !layer || !instance || (instance->m_Instflags & eInstanceFlag_OnLayer) == 0) return;
    auto* found = room->m_InstanceElementLookup.Find(instance->i_id);
    CLayerInstanceElement* e = found ? found->v : nullptr;
    if (!e || !e->m_layer) return;
    // The element has to be on the layer the caller names; if not, a message is printed and
    // nothing changes.
    if (e->m_layer != layer) {
        MAIN_CONSOLE("Layer system integrity compromised, instance %d not on layer %d\n", instance->i_id, layer->m_id);
        return;
    }
    ForgetElement(room, e);
    room->m_InstanceElementLookup.Delete(instance->i_id);
    ReleaseElement(e);
    // Done by hand because the element is released without a teardown. No event runs and the
    // instance lives on, merely without a layer.
    TakeOffLayer(instance);
    if (layer->m_dynamic && layer->m_elements.count == 0) DestroyLayer(room, layer->m_id);
}

void CLayerManager::RemoveInstance(CRoom* room, CInstance* instance) {
    if (!room || !instance || (instance->m_Instflags & eInstanceFlag_OnLayer) == 0) return;
    // If the id names no layer of this room, there is no element to release through it and only
    // the instance's own fields are cleared.
    if (CLayer* layer = GetLayerFromID(room, instance->m_nLayerID)) RemoveInstanceFromLayer(room, layer, instance);
    else TakeOffLayer(instance);
}

void CLayerManager::ChangeInstanceDepth(CRoom* room, CInstance* instance) {
    if (!room || !instance || (instance->m_Instflags & eInstanceFlag_OnLayer) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_nLayerID);
    if (!layer) return;
    const std::int32_t depth = Support_SaturatedInt32(instance->i_depth);
    if (depth == layer->m_depth) return;
    const float difference = instance->i_depth - static_cast<float>(layer->m_depth);
    // An instance alone on a dynamic layer takes the layer along for a change of less than 20,
    // which spares making a new one: 100 to 105 moves the layer, or merges it into a dynamic layer
    // at 105. A change from 100 to 130 removes the instance, which drops the empty layer, and adds
    // it again at 130.
    if (difference > -20 && difference < 20 && layer->m_dynamic && layer->m_elements.count == 1) {
        if (InstanceOf(layer->m_elements.first) == instance) SetLayerDepth(room, layer, depth, true);
        return;
    }
    RemoveInstanceFromLayer(room, layer, instance);
    // AddInstance prefers the layer this id names, so it must be -1 for the new depth to choose
    // the layer.
    instance->m_nLayerID = -1;
    AddInstance(room, instance);
}

void CLayerManager::ReorderInstanceElement(CRoom* room, CInstance* instance) {
    if (!room || !instance || !g_InstanceSettings.layerMode) return;
    if ((instance->m_Instflags & eInstanceFlag_OnLayer) == 0) return;
    CLayer* layer = GetLayerFromID(room, instance->m_nLayerID);
    auto* found = room->m_InstanceElementLookup.Find(instance->i_id);
    if (!layer || !found || !found->v->m_layer) return;
    CLayerInstanceElement* e = found->v;
    // Relinks the element without touching the maps, since its id and record stay the same. Active
    // instances go to the head and deactivated ones to the tail, so a call can change the order
    // even among instances of the same state.
    Unlink(e->m_layer->m_elements, e);
    e->m_layer = layer;
    if (instance->m_Instflags & eInstanceFlag_Deactivated) InsertAfter(layer->m_elements, layer->m_elements.last, e);
    else InsertAfter(layer->m_elements, nullptr, e);
}

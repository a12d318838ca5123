// The room record of saved games: settings, backgrounds, views, legacy tiles, layers and the
// instances of both lists.
#include <cmath>

#include "zarnith/files/saved_reader.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"

namespace {

// The smallest records, bounding their counts against the bytes left.
constexpr std::int64_t kSavedTileSize = 14 * 4;
// These sizes have to follow the record layouts: a minimum larger than a real record would make
// valid saves fail the count check.
constexpr std::int64_t kSavedLayerMin = 17 * 4 + 1;
constexpr std::int64_t kSavedInstanceMin = 46 * 4;

// Drops the fraction toward zero, so 12.9 gives 12 and -12.9 gives -12. Casting a float outside
// the 32-bit range is undefined, so such values are clamped to the nearest limit. The test is
// written negated so that a NaN fails it too and ends up as the lowest value.
std::int32_t Truncated(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return v > 0 ? 0x7FFFFFFF : static_cast<std::int32_t>(0x80000000u);
    return static_cast<std::int32_t>(v);
}

}  // namespace

// The order of the writes is the format: DeSerialise reads the same fields in the same order, so a
// change here needs its twin there. If an instance cannot be written the result is false, and the
// buffer keeps what was written up to then.
bool CRoom::Serialise(IBuffer* b) {
    if (m_physicsWorld) Error_Raise("ERROR: game_save unavailable for rooms using physics");
    // Null stands for no caption, which keeps it apart from a caption that is present but empty.
    b->WriteString(m_hasCaption ? m_caption.c_str() : nullptr);
    Saved_WriteI32(b, m_width);
    Saved_WriteI32(b, m_height);
    Saved_WriteI32(b, m_speed);
    Saved_WriteFlag(b, m_persistent);
    Saved_WriteU32(b, m_colour);
    Saved_WriteFlag(b, m_showColour);
    b->WriteString(m_hasCreationCodeMarker ? "" : nullptr);
    // No count is written for the backgrounds or the views. The reader loops over its own arrays,
    // so both sides must have the same number of them.
    for (const SRoomBackground& g : m_backgrounds) {
        Saved_WriteFlag(b, g.visible);
        Saved_WriteFlag(b, g.foreground);
        Saved_WriteI32(b, g.index);
        Saved_WriteF32(b, g.x);
        Saved_WriteF32(b, g.y);
        Saved_WriteFlag(b, g.tileHorizontal);
        Saved_WriteFlag(b, g.tileVertical);
        for (float v : {g.hspeed, g.vspeed, g.xscale, g.yscale}) Saved_WriteF32(b, v);
        Saved_WriteI32(b, static_cast<std::int32_t>(g.blend));
        Saved_WriteF32(b, g.alpha);
    }
    Saved_WriteFlag(b, m_enableViews);
    for (const CView& v : m_views) {
        Saved_WriteFlag(b, v.visible);
        // View positions and sizes are saved as whole numbers, so an x of 100.75 comes back as
        // 100.
        for (float f : {v.x, v.y, v.width, v.height}) Saved_WriteI32(b, Truncated(f));
        for (std::int32_t i : {v.portX, v.portY, v.portWidth, v.portHeight}) Saved_WriteI32(b, i);
        Saved_WriteF32(b, v.angle);
        for (std::int32_t i : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.cameraId})
            Saved_WriteI32(b, i);
    }
    // Each tile is 14 values, the number behind kSavedTileSize. A new field has to be added there
    // and in the reader as well.
    Saved_WriteI32(b, static_cast<std::int32_t>(m_tiles.size()));
    for (const SRoomTile& t : m_tiles) {
        Saved_WriteF32(b, t.x);
        Saved_WriteF32(b, t.y);
        for (std::int32_t i : {t.background, t.left, t.top, t.width, t.height}) Saved_WriteI32(b, i);
        Saved_WriteF32(b, t.depth);
        Saved_WriteI32(b, t.id);
        Saved_WriteF32(b, t.xscale);
        Saved_WriteF32(b, t.yscale);
        Saved_WriteI32(b, static_cast<std::int32_t>(t.blend));
        Saved_WriteF32(b, t.alpha);
        Saved_WriteFlag(b, t.visible);
    }
    // The counts of layers and instances come from the room's counters, not from walking the
    // lists. They must agree with the lists, or the reader would take the following bytes for the
    // wrong kind of record.
    Saved_WriteI32(b, m_layerCount);
    for (const CLayer* l = m_pLayerFirst; l; l = l->m_pNext) CLayerManager::SerialiseRoomLayer(l, b);
    Saved_WriteI32(b, m_activeCount);
    for (CInstance* i = m_pActiveFirst; i; i = i->m_pNext)
        if (!i->Serialise(b)) return false;
    Saved_WriteI32(b, m_deactiveCount);
    for (CInstance* i = m_pDeactiveFirst; i; i = i->m_pNext)
        if (!i->Serialise(b)) return false;
    return true;
}

// Fills this room from a saved record, adding to its tiles and lists without clearing them first.
// With join set, instances enter the id map and their layers at once; otherwise
// JoinLoadedInstances does this later. Errors collect in the reader and stop the loops, so a false
// result leaves the room partly filled.
bool CRoom::DeSerialise(IBuffer* b, bool join, std::string& error) {
    CSavedReader r(b, "saved room");
    bool present = false;
    m_caption = r.Text(&present);
    m_hasCaption = present;
    m_width = r.I32();
    m_height = r.I32();
    m_speed = r.I32();
    m_persistent = r.Flag();
    m_colour = r.U32();
    m_showColour = r.Flag();
    // Only the presence of the text matters here; the text itself is dropped.
    r.Text(&present);
    m_hasCreationCodeMarker = present;
    for (SRoomBackground& g : m_backgrounds) {
        g.visible = r.Flag();
        g.foreground = r.Flag();
        g.index = r.I32();
        g.x = r.F32();
        g.y = r.F32();
        g.tileHorizontal = r.Flag();
        g.tileVertical = r.Flag();
        for (float* f : {&g.hspeed, &g.vspeed, &g.xscale, &g.yscale}) *f = r.F32();
        g.blend = static_cast<std::uint32_t>(r.I32());
        g.alpha = r.F32();
    }
    m_enableViews = r.Flag();
    for (CView& v : m_views) {
        v.visible = r.Flag();
        for (float* f : {&v.x, &v.y, &v.width, &v.height}) *f = static_cast<float>(r.I32());
        for (std::int32_t* i : {&v.portX, &v.portY, &v.portWidth, &v.portHeight}) *i = r.I32();
        v.angle = r.F32();
        for (std::int32_t* i : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surfaceId, &v.cameraId})
            *i = r.I32();
    }
    const std::int32_t tiles = r.Count("tiles", kSavedTileSize);
    m_tiles.reserve(static_cast<std::size_t>(tiles));
    for (std::int32_t n = 0; n < tiles && r.Ok(); ++n) {
        SRoomTile t;
        t.x = r.F32();
        t.y = r.F32();
        for (std::int32_t* i : {&t.background, &t.left, &t.top, &t.width, &t.height}) *i = r.I32();
        t.depth = r.F32();
        t.id = r.I32();
        t.xscale = r.F32();
        t.yscale = r.F32();
        t.blend = static_cast<std::uint32_t>(r.I32());
        t.alpha = r.F32();
        t.visible = r.Flag();
        // A tile cut short by the end of the data is not kept.
        if (r.Ok()) m_tiles.push_back(t);
    }
    const std::int32_t layers = r.Count("layers", kSavedLayerMin);
    for (std::int32_t n = 0; n < layers && r.Ok(); ++n) {
        std::string layerError;
        // Handing the error to the reader stops this loop and the instance loops below, which all
        // test Ok.
        if (!CLayerManager::DeSerialiseRoomLayers(this, b, layerError)) r.Fail(layerError);
    }
    // Both lists: the active one by depth, the deactivated one in saved order.
    for (const bool deactivated : {false, true}) {
        const std::int32_t count = r.Count("instances", kSavedInstanceMin);
        for (std::int32_t n = 0; n < count && r.Ok(); ++n) {
            auto* instance = new CInstance(0, 0, 0, g_ObjectState.internalIndex, false);
            std::string instanceError;
            if (!instance->Deserialise(b, join, instanceError)) {
                // The instance is in no room list or container yet, so it can simply be deleted.
                delete instance;
                r.Fail(instanceError);
                break;
            }
            ObjectContainer_Add(instance);
            if (deactivated) {
                AppendDeactivated(instance);
                instance->m_Instflags |= eInstanceFlag_InDeactivatedList;
            } else {
                InsertByDepth(instance);
            }
            if (join) {
                // The id is only known once Deserialise has filled the instance, so the map entry
                // has to come after it.
                g_InstanceIdMap.Insert(instance->i_id, instance);
                CLayerManager::AddInstance(this, instance);
            }
        }
    }
    if (!r.Ok()) {
        error = r.Error();
        return false;
    }
    return true;
}

// Makes instances loaded without join known to the rest of the game. Both lists go into the id map
// and the layers, but an instance flagged as deactivated is not added to its object.
void CRoom::JoinLoadedInstances() {
    for (CInstance* list : {m_pActiveFirst, m_pDeactiveFirst}) {
        for (CInstance* i = list; i; i = i->m_pNext) {
            if (i->m_pObject && !(i->m_Instflags & eInstanceFlag_Deactivated)) i->m_pObject->AddInstance(i);
            g_InstanceIdMap.Insert(i->i_id, i);
            CLayerManager::AddInstance(this, i);
        }
    }
}

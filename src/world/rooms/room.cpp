/*
 * Turns a room entry of the game data into a room and manages its state until it is torn down.
 * Loading starts with Clear, reads the fixed fields, then follows the offsets to backgrounds,
 * views, instances, tiles, layers and sequences, and stops at the first error. Stored instances
 * and tiles are held as pointers to records, either in the loaded data or in storage the room
 * owns; no live instance is made here. Run_Room names the running room and decides whether
 * clearing touches the collision tree.
 */
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/background.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/vm/code.h"

CRoom* Run_Room = nullptr;
SCarriedInstances g_CarriedInstances;

void Room_FreeCarriedInstances() {
    for (CInstance* i : g_CarriedInstances.instances) delete i;
    g_CarriedInstances.instances.clear();
    g_CarriedInstances.layerNames.clear();
}

void Room_SetCurrent(CRoom* room) { Run_Room = room; }

namespace {

struct SRoomCounters {
    std::int32_t lastInstanceId = 0;  // a new instance takes this + 1
    std::int32_t lastTileId = 0;
};
SRoomCounters g_RoomCounters;

// A code index read from the data: -1 for none, else one the CODE chunk holds.
bool CodeIndexFits(std::int32_t index) {
    // Without a CODE chunk any index passes, as there is no count to check against. With 10
    // entries, -1 and 0 to 9 pass, while 10 and -2 fail.
    return index == -1 || !Code_HasChunk() || (index >= 0 && index < Code_ChunkCount());
}

// Rewrites an instance's code field to its entry in the room-instance code table.
std::int32_t AddInstanceCode(std::int32_t codeIndex) { return Code_AddToTable(codeIndex, 0); }

// The offsets of a list of fixed-size records: a count and that many offsets, each record
// inside the chunk and 4-aligned (the records are used in place). A zero offset is kept when
// `allowZero`.
bool ReadRecordList(CWadReader& chunk, std::uint32_t listOffset, std::uint32_t recordSize, bool allowZero,
                    const char* what, std::vector<std::uint32_t>& out, std::string& error) {
    out.clear();
    if (listOffset == 0) return true;
    if (!chunk.Seek(listOffset) || !chunk.PointerList(out, recordSize, allowZero)) {
        error = std::string("the ") + what + " list: " + chunk.Error();
        return false;
    }
    // Instance and tile offsets are later cast straight to record pointers, so a misaligned one
    // has to fail here. Kept zero offsets pass the test.
    for (std::uint32_t at : out) {
        if (at % 4 != 0) {
            error = std::string("a ") + what + " record at " + std::to_string(at) + " is not aligned";
            return false;
        }
    }
    return true;
}

}  // namespace

void Room_SetLastInstanceID(std::int32_t id) { g_RoomCounters.lastInstanceId = id; }
void Room_SetLastTileID(std::int32_t id) { g_RoomCounters.lastTileId = id; }
std::int32_t Room_LastInstanceID() { return g_RoomCounters.lastInstanceId; }
std::int32_t Room_LastTileID() { return g_RoomCounters.lastTileId; }

SRoomTile SRoomTile::FromEntry(const SRoomTileEntry& e) {
    SRoomTile t;
    t.x = static_cast<float>(e.x);
    t.y = static_cast<float>(e.y);
    t.background = e.background;
    t.left = e.left;
    t.top = e.top;
    t.width = e.width;
    t.height = e.height;
    t.depth = static_cast<float>(e.depth);
    t.id = e.id;
    t.xscale = e.xscale;
    t.yscale = e.yscale;
    // The top byte of the colour word is alpha and the lower 24 bits are the blend: 0x80FF0000
    // gives blend 0xFF0000 and alpha 128 / 255, about 0.5.
    t.blend = e.colour & 0xFFFFFF;
    t.alpha = static_cast<float>(e.colour >> 24) / 255.0f;
    t.visible = true;
    return t;
}

CRoom::CRoom() { ResetLayerMaps(); }

CRoom::~CRoom() {
    // Clean Up code may look at the room it runs in.
    CRoom* previous = Run_Room;
    Run_Room = this;
    if (g_InstanceSettings.layerMode) {
        // Persistent instances get no Clean Up here; PerformCleanUpPersistent runs the event for
        // those in the active list.
        constexpr std::uint32_t kSkipped = eInstanceFlag_Destroyed | eInstanceFlag_Deactivated | eInstanceFlag_Persistent;
        for (CInstance* i = m_pActiveFirst; i;) {
            CInstance* next = i->m_pNext;
            if (!(i->m_Instflags & kSkipped)) PerformEvent(i, i, i->i_objectindex, eEvent_CleanUp, 0);
            i = next;
        }
    }
    // Carried instances survive the room they leave.
    for (CInstance* carried : g_CarriedInstances.instances) DetachInstance(carried);
    // Restored before Clear, and never to this room, so no pointer to a deleted room is left
    // behind. Clear then finds that this is not the running room and skips the collision tree
    // rebuild.
    Run_Room = previous == this ? nullptr : previous;
    Clear();
}

void CRoom::ResetLayerMaps() {
    // Not at the size a full room grew them to: that is a large array to clear, for a room
    // that is usually being destroyed.
    m_LayerLookup.Reset(kLayerMapBuckets);
    m_ElementLookup.Reset(kLayerMapBuckets);
    m_InstanceElementLookup.Reset(kLayerMapBuckets);
    m_pLastElementLookedUp = nullptr;
}

void CRoom::Clear() {
    // The order matters: deleting an instance also takes it out of its layer, so the instances go
    // while the layers still exist, and the lookup maps are reset after both.
    DeleteActiveInstances();
    DeleteDeactivatedInstances();
    CLayerManager::FreeRoomLayers(this);
    ResetLayerMaps();
    m_caption.clear();
    m_hasCaption = false;
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_persistent = false;
    m_colour = 0xC0C0C0;
    m_showColour = true;
    for (SRoomBackground& b : m_backgrounds) b = SRoomBackground{};
    m_enableViews = m_clearViewBackground = m_clearDisplayBuffer = false;
    for (CView& v : m_views) {
        // The surface id is carried over the reset in both modes. The camera id survives only
        // outside layer mode; in layer mode the view falls back to the CView default.
        const std::int32_t surface = v.surfaceId;
        const std::int32_t camera = v.cameraId;
        v = CView{};
        v.surfaceId = surface;
        if (!g_InstanceSettings.layerMode) v.cameraId = camera;
    }
    m_hasCreationCodeMarker = false;
    m_pCreationCode = nullptr;
    m_physicsWorld = false;
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = nullptr;
    m_physicsGravityX = m_physicsGravityY = 0;
    m_physicsPixelToMetres = 0;
    m_formatVersion = 0;
    m_createdInstanceIds.clear();
    // Zero marks a room without an entry in the data. The copy methods test it to decide whether
    // m_blank or m_recordsInstances speaks for the source.
    m_sourceEntry = 0;
    m_blank = SRoomBlankEntry{};
    m_recordsInstances = false;
    m_tiles.clear();
    m_hasInstanceList = false;
    m_storedInstances.clear();
    m_storedTiles.clear();
    m_ownInstances.clear();
    m_ownTiles.clear();
    m_sequenceElementIds.clear();
    m_effectLayerIds.clear();
    // The tree holds the current room's instances (each one leaving took itself out); it starts
    // over with the tracked flags cleared.
    if (Run_Room == this) {
        Collision_RebuildTree(true);
        g_Collision.m_allTracked = false;
    }
}

// A false return sets `error` and can leave the room half filled, so the caller must not use it
// then. Instance and tile records are pointed to, not copied, so the file data has to stay in
// place while the room refers to them.
bool CRoom::LoadFromChunk(CWadReader& chunk, std::uint32_t entry, std::string& error) {
    Clear();
    CWadReader e = chunk.Sub(entry, kRoomEntrySize);
    const char* name = e.Text();
    const std::uint32_t captionAt = e.U32();
    const char* caption = e.TextAt(captionAt, true);
    m_width = e.I32();
    m_height = e.I32();
    m_speed = e.I32();
    m_persistent = e.U32() != 0;
    m_colour = e.U32();
    m_showColour = e.U32() != 0;
    const std::int32_t creationCode = e.I32();
    const std::uint16_t flags = e.U16();
    m_formatVersion = e.I16();
    const std::uint32_t backgroundList = e.U32();
    const std::uint32_t viewList = e.U32();
    const std::uint32_t instanceList = e.U32();
    const std::uint32_t tileList = e.U32();
    const std::uint32_t physics = e.U32();
    e.Skip(16);
    const float gravityX = e.F32();
    const float gravityY = e.F32();
    const float pixelsToMetres = e.F32();
    const std::uint32_t layerList = e.U32();
    const std::uint32_t sequenceList = e.U32();
    if (!e.Ok()) {
        error = "room entry at " + std::to_string(entry) + ": " + e.Error();
        return false;
    }
    m_sourceEntry = entry;
    m_name = name;
    m_hasCaption = captionAt != 0;
    m_caption = caption;

    if (!CodeIndexFits(creationCode)) {
        error = "room " + m_name + " names creation code " + std::to_string(creationCode) + ", which does not exist";
        return false;
    }
    // Without a CODE chunk the marker stays false and the pointer null, as Clear left them. With
    // one the marker is true even for index -1, so a room without code and data without a chunk
    // can be told apart.
    if (Code_HasChunk()) {
        m_hasCreationCodeMarker = true;
        m_pCreationCode = creationCode == -1 ? nullptr : Code_GetByIndex(Code_AddToTable(creationCode, 0));
    }

    m_enableViews = (flags & 1) != 0;
    m_clearViewBackground = (flags & 2) != 0;
    // This bit works the other way round from the two above: flags of 3 turn on views, background
    // clearing and buffer clearing, while 7 turns buffer clearing off.
    m_clearDisplayBuffer = (flags & 4) == 0;

    if (Room_DataFormatVersion() >= 6) {
        // The gravity is kept as whole numbers: a stored value no 32-bit integer holds (or not a
        // number at all) is damage, not a gravity.
        for (const float g : {gravityX, gravityY}) {
            // The range is negated so that a value that is not a number, for which both
            // comparisons are false, is refused too. The upper bound is exclusive because
            // 2147483648 is one past the largest 32-bit integer, and converting it would be
            // undefined. 9.8 passes and is kept as 9, -0.5 as 0.
            if (!(std::trunc(g) >= -2147483648.0f && std::trunc(g) < 2147483648.0f)) {
                error = "room " + m_name + ": its physics gravity " + std::to_string(g) + " does not fit a 32-bit integer";
                return false;
            }
        }
        m_physicsWorld = physics != 0;
        m_physicsGravityX = static_cast<std::int32_t>(std::trunc(gravityX));
        m_physicsGravityY = static_cast<std::int32_t>(std::trunc(gravityY));
        m_physicsPixelToMetres = pixelsToMetres;
        if (m_physicsWorld) {
            m_pPhysicsWorld = new CPhysicsWorld(pixelsToMetres, Physics_FrameRate(m_speed));
            m_pPhysicsWorld->SetGravity(static_cast<float>(m_physicsGravityX), static_cast<float>(m_physicsGravityY));
        }
    }

    const SWadView& file = chunk.File();
    std::vector<std::uint32_t> records;
    // At most eight backgrounds and views; a zero offset leaves its slot at the defaults.
    if (!ReadRecordList(chunk, backgroundList, kRoomBackgroundRecordSize, true, "background", records, error))
        return false;
    for (std::size_t i = 0; i < records.size() && i < 8; ++i) {
        if (records[i] == 0) continue;
        std::int32_t v[10];
        std::memcpy(v, file.data + records[i], sizeof v);
        SRoomBackground& b = m_backgrounds[i];
        b.visible = v[0] != 0;
        b.foreground = v[1] != 0;
        b.index = v[2];
        b.x = static_cast<float>(v[3]);
        b.y = static_cast<float>(v[4]);
        b.tileHorizontal = v[5] != 0;
        b.tileVertical = v[6] != 0;
        b.hspeed = static_cast<float>(v[7]);
        b.vspeed = static_cast<float>(v[8]);
        b.blend = 0xFFFFFF;
        b.alpha = 1;
        const CBackground* image = Background_Data(b.index);
        // A nonzero last field stretches the image to the room: a room 1280 wide with an image 640
        // wide gets an xscale of 2. A missing image or a zero size leaves the scale at its
        // default, which also avoids dividing by zero.
        if (v[9] != 0 && image) {
            if (image->GetWidth() > 0) b.xscale = static_cast<float>(m_width) / static_cast<float>(image->GetWidth());
            if (image->GetHeight() > 0) b.yscale = static_cast<float>(m_height) / static_cast<float>(image->GetHeight());
        }
    }
    if (!ReadRecordList(chunk, viewList, kRoomViewRecordSize, true, "view", records, error)) return false;
    for (std::size_t i = 0; i < records.size() && i < 8; ++i) {
        if (records[i] == 0) continue;
        SRoomViewRecord r;
        std::memcpy(&r, file.data + records[i], sizeof r);
        CView& v = m_views[i];
        v.visible = r.visible != 0;
        v.x = static_cast<float>(r.x);
        v.y = static_cast<float>(r.y);
        v.width = static_cast<float>(r.width);
        v.height = static_cast<float>(r.height);
        v.portX = r.portX;
        v.portY = r.portY;
        v.portWidth = r.portWidth;
        v.portHeight = r.portHeight;
        v.angle = 0;
        v.hborder = r.hborder;
        v.vborder = r.vborder;
        v.hspeed = r.hspeed;
        v.vspeed = r.vspeed;
        v.object = r.object;
        if (g_InstanceSettings.layerMode) v.cameraId = g_CM.CreateCameraFromView(&r)->m_id;
    }

    if (!ReadRecordList(chunk, instanceList, sizeof(SRoomInstanceEntry), false, "instance", records, error))
        return false;
    // All records are checked before the later loop rewrites any of them, because the rewrite
    // happens in the loaded data itself and a failed load could not undo it.
    for (std::uint32_t at : records) {
        auto* r = reinterpret_cast<SRoomInstanceEntry*>(file.data + at);
        if (!CodeIndexFits(r->creationCode) || !CodeIndexFits(r->preCreateCode)) {
            error = "room " + m_name + ": instance " + std::to_string(r->id) + " names code that does not exist";
            return false;
        }
    }
    // The 48 below is the place of the instance list offset in the entry: nine 4-byte fields, two
    // 16-bit ones, then the background and view offsets, so 36 + 4 + 8.
    if (records.empty()) {
        // A later copy of the room must see no stored instances.
        if (instanceList != 0) file.PutU32(entry + 48, 0);
    } else {
        m_hasInstanceList = true;
        for (std::uint32_t at : records) {
            auto* r = reinterpret_cast<SRoomInstanceEntry*>(file.data + at);
            // From here on the record holds a code table entry instead of a CODE chunk index,
            // which is the form CopyFrom passes to Code_GetByIndex.
            r->creationCode = AddInstanceCode(r->creationCode);
            r->preCreateCode = AddInstanceCode(r->preCreateCode);
            m_storedInstances.push_back(r);
        }
    }
    m_recordsInstances = !records.empty();

    if (!ReadRecordList(chunk, tileList, sizeof(SRoomTileEntry), false, "tile", records, error)) return false;
    for (std::uint32_t at : records) m_storedTiles.push_back(reinterpret_cast<SRoomTileEntry*>(file.data + at));

    // An entry of format version 1 has neither list, whatever its fields hold.
    if (m_formatVersion >= 2 && !CLayerManager::BuildLayersFromRoomData(this, chunk, layerList, error)) return false;
    if (m_formatVersion >= 3 && !CLayerManager::AddRoomSequences(this, chunk, sequenceList, error)) return false;
    return true;
}

// Adds a record, not a live instance; one is made when CopyFrom instantiates from this room. The
// id is used up at once and returned. Positions become whole numbers that saturate instead of
// overflowing.
std::int32_t CRoom::AddStoredInstance(float x, float y, std::int32_t objectIndex) {
    SRoomInstanceEntry r{};
    r.x = Support_SaturatedInt32(x);
    r.y = Support_SaturatedInt32(y);
    r.objectIndex = objectIndex;
    r.id = ++g_RoomCounters.lastInstanceId;
    r.creationCode = kRoomNoInstanceCode;
    r.preCreateCode = kRoomNoInstanceCode;
    r.xscale = r.yscale = 1;
    r.imageSpeed = 1;
    r.imageIndex = 0;
    r.colour = 0xFFFFFFFF;
    r.angle = 0;
    m_ownInstances.push_back(r);
    // The list keeps the address of an element of m_ownInstances, so that container must not move
    // its elements as it grows.
    m_storedInstances.push_back(&m_ownInstances.back());
    m_hasInstanceList = true;
    return r.id;
}

// Makes this room a template with records of its own, which do not depend on the source's storage.
// Stored data and layers are copied, but not live instances or live tiles. The source entry stays
// 0 after Clear, which is why m_blank is filled in below.
void CRoom::CopyTemplateFrom(const CRoom& s) {
    if (&s == this) return;
    Clear();
    m_caption = s.m_caption;
    m_hasCaption = s.m_hasCaption;
    m_speed = s.m_speed;
    m_width = s.m_width;
    m_height = s.m_height;
    m_persistent = s.m_persistent;
    m_colour = s.m_colour;
    m_showColour = s.m_showColour;
    std::copy(std::begin(s.m_backgrounds), std::end(s.m_backgrounds), std::begin(m_backgrounds));
    std::copy(std::begin(s.m_views), std::end(s.m_views), std::begin(m_views));
    m_enableViews = s.m_enableViews;
    m_clearViewBackground = s.m_clearViewBackground;
    m_clearDisplayBuffer = s.m_clearDisplayBuffer;
    m_hasCreationCodeMarker = s.m_hasCreationCodeMarker;
    m_pCreationCode = s.m_pCreationCode;
    m_physicsWorld = s.m_physicsWorld;
    m_physicsGravityX = s.m_physicsGravityX;
    m_physicsGravityY = s.m_physicsGravityY;
    m_physicsPixelToMetres = s.m_physicsPixelToMetres;
    delete m_pPhysicsWorld;
    m_pPhysicsWorld = s.m_pPhysicsWorld ? new CPhysicsWorld(*s.m_pPhysicsWorld) : nullptr;
    m_formatVersion = s.m_formatVersion;
    m_name = s.m_name;
    m_blank.speed = s.m_speed;
    // A source without an entry is a template itself and answers from its own m_blank; one loaded
    // from the data answers with whether its instance list held records.
    m_blank.recordsInstances = s.m_sourceEntry == 0 ? s.m_blank.recordsInstances : s.m_recordsInstances;
    m_blank.recordsTiles = true;
    m_recordsInstances = m_blank.recordsInstances;
    m_hasInstanceList = s.m_hasInstanceList;
    for (const SRoomInstanceEntry* r : s.m_storedInstances) {
        m_ownInstances.push_back(*r);
        m_storedInstances.push_back(&m_ownInstances.back());
    }
    for (const SRoomTileEntry* t : s.m_storedTiles) {
        m_ownTiles.push_back(*t);
        m_storedTiles.push_back(&m_ownTiles.back());
    }
    CLayerManager::CopyRoomLayers(this, &s);
}

void CRoom::AddSequenceElementID(std::int32_t id) { m_sequenceElementIds.push_back(id); }

namespace {
// Fills the gap with the last id instead of shifting the rest, so the order is not kept: removing
// 5 from 3, 5, 7, 9 leaves 3, 9, 7. Only the first match goes, and an id that is not present
// changes nothing.
void RemoveByMovingLast(std::vector<std::int32_t>& ids, std::int32_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return;
    *it = ids.back();
    ids.pop_back();
}
}  // namespace

void CRoom::RemoveSequenceElementID(std::int32_t id) { RemoveByMovingLast(m_sequenceElementIds, id); }

// Refusing duplicates makes one RemoveEffectLayer call enough to drop a layer, since the removal
// takes a single match.
void CRoom::AddEffectLayer(std::int32_t layerId) {
    if (std::find(m_effectLayerIds.begin(), m_effectLayerIds.end(), layerId) == m_effectLayerIds.end())
        m_effectLayerIds.push_back(layerId);
}

void CRoom::RemoveEffectLayer(std::int32_t layerId) { RemoveByMovingLast(m_effectLayerIds, layerId); }

// Returns false with `room` untouched while no room runs, so the caller has to test the result
// before reading it.
bool Window_CurrentRoom(SWindowRoom* room) {
    if (!Run_Room) return false;
    room->width = float(Run_Room->m_width);
    room->height = float(Run_Room->m_height);
    for (int i = 0; i < 8; ++i) {
        room->viewVisible[i] = Run_Room->m_views[i].visible;
        room->viewSurface[i] = Run_Room->m_views[i].surfaceId;
    }
    return true;
}

// Rooms: the record that serves as a room's template (read from the game data or made at run
// time), as the live copy being played and as the persistent copy kept after leaving it, with
// the legacy backgrounds, views and stored instance and tile records it owns.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zarnith/foundation/hash_map.h"
#include "zarnith/foundation/wad_reader.h"

class CInstance;
class IBuffer;
class CCode;
class CObject;
class CLayer;
struct CLayerElementBase;
struct CLayerInstanceElement;

// One legacy background.
struct SRoomBackground {
    bool visible = false;
    bool foreground = false;
    std::int32_t index = -1;  // the background drawn
    float x = 0, y = 0;
    bool tileHorizontal = true, tileVertical = true;
    float hspeed = 0, vspeed = 0;  // added to x and y once per frame
    float xscale = 1, yscale = 1;  // a stretched background gets room size / image size at load
    std::uint32_t blend = 0xFFFFFF;
    float alpha = 1;
};

// One view.
struct CView {
    bool visible = false;
    float x = 0, y = 0, width = 640, height = 480;  // the part of the room shown
    std::int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0;
    std::int32_t hborder = 32, vborder = 32;
    std::int32_t hspeed = -1, vspeed = -1;  // follow speed, -1 unlimited
    std::int32_t object = -1;               // object or instance followed
    std::int32_t surfaceId = -1;            // set by construction only, never by clearing
    std::int32_t cameraId = -1;             // the view's camera in layer mode
};

// A stored instance, 48 bytes: the same in the game data and in lists a room owns.
struct SRoomInstanceEntry {
    std::int32_t x, y;
    std::int32_t objectIndex;  // a negative index is skipped when instances are made
    std::int32_t id;
    std::int32_t creationCode;  // after loading: an index of the room-instance code table
    float xscale, yscale;
    float imageSpeed;
    std::int32_t imageIndex;
    std::uint32_t colour;  // blend in the low 24 bits, alpha x 255 in the top byte
    float angle;
    std::int32_t preCreateCode;  // as the creation code
};
static_assert(sizeof(SRoomInstanceEntry) == 48);

// A stored legacy tile, 48 bytes.
struct SRoomTileEntry {
    std::int32_t x, y;
    std::int32_t background;
    std::int32_t left, top, width, height;
    std::int32_t depth;
    std::int32_t id;
    float xscale, yscale;
    std::uint32_t colour;  // blend in the low 24 bits, alpha x 255 in the top byte
};
static_assert(sizeof(SRoomTileEntry) == 48);

// A run-time legacy tile of a live copy.
struct SRoomTile {
    float x = 0, y = 0;
    std::int32_t background = 0, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    std::int32_t id = 0;
    float xscale = 1, yscale = 1;
    std::uint32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = true;

    static SRoomTile FromEntry(const SRoomTileEntry& e);
};

// The fixed part of a ROOM entry as the game data stores it (offsets are file offsets).
constexpr std::uint32_t kRoomEntrySize = 96;
constexpr std::uint32_t kRoomBackgroundRecordSize = 40;
constexpr std::uint32_t kRoomViewRecordSize = 56;
// Stored instances made at run time carry this in both code fields: no code table entry.
constexpr std::int32_t kRoomNoInstanceCode = -1;

struct SRoomBlankEntry {
    std::int32_t speed = 30;
    bool recordsInstances = true;  // the source's instance-list field is nonzero
    bool recordsTiles = true;
};

using LayerIDMap = CHashMap<std::int32_t, CLayer*, SHashMapIntKey>;
using ElementIDMap = CHashMap<std::int32_t, CLayerElementBase*, SHashMapIntKey>;
using InstanceElementMap = CHashMap<std::int32_t, CLayerInstanceElement*, SHashMapIntKey>;

class CPhysicsWorld;
class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Back to the defaults; owned records and layers are freed.
    void Clear();
    // Fills a template from its ROOM entry at `entry`, reading through the chunk's reader.
    // False with `error` set when an offset, count or code index does not fit the data.
    bool LoadFromChunk(CWadReader& chunk, std::uint32_t entry, std::string& error);
    // Appends a stored instance (room_instance_add) and returns its new id.
    std::int32_t AddStoredInstance(float x, float y, std::int32_t objectIndex);
    void ClearStoredInstances() {}  // room_instance_clear has no effect
    // A plain copy of a template's settings, stored records and layers (room_duplicate,
    // room_assign): the copy owns its records and makes no instances.
    void CopyTemplateFrom(const CRoom& source);
    // Makes this room a copy of `source` (room_instances.cpp). With `instantiate` the source's
    // stored instances are made (creation code attached, no event run) and its stored tiles
    // become run-time tiles; the source's live instances are copied in every case.
    void CopyFrom(CRoom* source, bool clearFirst, bool instantiate);
    // Whether this room keeps its stored records itself (made at run time or by a copy) rather
    // than pointing into the game data.
    bool OwnsStoredLists() const { return m_ownsStoredLists; }
    void SetOwnsStoredLists(bool owns) { m_ownsStoredLists = owns; }

    // The saved-game record of a live copy (room_save.cpp). Serialise raises "ERROR: game_save
    // unavailable for rooms using physics" for a room with a physics world; with errors muted
    // the record is written all the same. False when an instance's record could not be written
    // whole (CInstance::Serialise); the record then stops there.
    bool Serialise(IBuffer* buffer);
    // Reads a record into a fresh room. With `join` every instance read joins its type's lists
    // (unless deactivated), the instance-id table and a layer. False with `error` set when a
    // value, count or record does not fit the bytes left; what was read stays in the room.
    bool DeSerialise(IBuffer* buffer, bool join, std::string& error);
    // What DeSerialise with `join` does for the instances of a room read without it.
    void JoinLoadedInstances();

    // Instances (room_instances.cpp). Each takes the next instance id and links the instance
    // into the room, its layer and the collision tree; the events are the caller's.
    CInstance* CreateInstance(float x, float y, std::int32_t objectIndex);
    // Both refuse a managed object while the rollback system forbids changes (null).
    CInstance* CreateInstanceAtDepth(float x, float y, std::int32_t depth, std::int32_t objectIndex);
    CInstance* CreateInstanceOnLayer(float x, float y, CLayer* layer, std::int32_t objectIndex);
    // Links an instance made elsewhere (instance_copy) as a new one, without a physics body.
    void AddInstance(CInstance* instance);
    // Into the active list behind every instance of the same or a smaller depth.
    void InsertByDepth(CInstance* instance);
    // An instance of the active list leaves it and is inserted again by its depth; nothing for
    // an instance that is in no list of this room's.
    void ResortByDepth(CInstance* instance);
    // The once-per-step removal of instances marked destroyed.
    void RemoveDeadInstances(bool useRollbackFrame);
    // Moves instances between the two lists by their deactivated flag.
    void ProcessReactivatedInstances();
    // The depth-changed list applied: on the layers in layer mode, else re-inserted by depth.
    void ProcessDepthChanges();
    void UnlinkInstance(CInstance* instance);
    // A persistent instance leaving with the player: out of the room, kept alive and typed.
    void DetachInstance(CInstance* instance);
    void DeleteActiveInstances();
    void DeleteDeactivatedInstances();
    void PerformCleanUpPersistent();

    // Per frame (room_step.cpp).
    void ScrollBackgrounds();
    // `gameRate` is the frames per second the frame timer answers.
    void UpdateLayers(double gameRate);
    void SortTiles();

    void AddSequenceElementID(std::int32_t id);
    void RemoveSequenceElementID(std::int32_t id);
    void AddEffectLayer(std::int32_t layerId);
    void RemoveEffectLayer(std::int32_t layerId);
    void ClearEffectLayers() { m_effectLayerIds.clear(); }

    std::size_t StoredInstanceCount() const { return m_storedInstances.size(); }
    SRoomInstanceEntry* StoredInstance(std::size_t i) const { return m_storedInstances[i]; }
    std::size_t StoredTileCount() const { return m_storedTiles.size(); }
    const SRoomTileEntry* StoredTile(std::size_t i) const { return m_storedTiles[i]; }

    std::string m_caption;            // window caption while the room runs; empty for none
    bool m_hasCaption = false;        // the entry named a caption
    std::int32_t m_speed = 30;        // frames per second
    std::int32_t m_width = 640, m_height = 480;
    bool m_persistent = false;        // the live copy survives leaving the room
    std::uint32_t m_colour = 0xC0C0C0;  // clear colour, 0xBBGGRR
    bool m_showColour = true;         // cleared with that colour
    SRoomBackground m_backgrounds[8];  // legacy backgrounds 0 to 7
    bool m_enableViews = false;
    bool m_clearViewBackground = false;
    bool m_clearDisplayBuffer = false;
    CView m_views[8];
    bool m_hasCreationCodeMarker = false;  // the game data holds code: the creation code may run
    CCode* m_pCreationCode = nullptr;      // shared with the code table, never freed here
    bool m_physicsWorld = false;           // the entry asked for a physics world
    std::int32_t m_physicsGravityX = 0, m_physicsGravityY = 0;
    float m_physicsPixelToMetres = 0;
    CPhysicsWorld* m_pPhysicsWorld = nullptr;  // owned; the world of a physics room
    std::int16_t m_formatVersion = 0;       // the entry's room format version

    // The active instance list, walked from the first instance along each instance's next
    // link (instances hold their own links); ascending by depth.
    CInstance* m_pActiveFirst = nullptr;
    CInstance* m_pActiveLast = nullptr;
    std::int32_t m_activeCount = 0;
    // Deactivated instances in the order of deactivation.
    CInstance* m_pDeactiveFirst = nullptr;
    CInstance* m_pDeactiveLast = nullptr;
    std::int32_t m_deactiveCount = 0;
    std::vector<std::int32_t> m_createdInstanceIds;  // made by the last instantiating copy

    std::uint32_t m_sourceEntry = 0;  // file offset of the entry read, 0 for a room made at run time
    SRoomBlankEntry m_blank;          // what a room made at run time answers for its entry
    // Whether the source entry's instance list was nonzero (a copy then makes instances).
    bool m_recordsInstances = false;
    std::vector<SRoomTile> m_tiles;   // legacy tiles of a live copy
    std::string m_name;

    // Layers: ascending by depth; equal depths in order of insertion.
    CLayer* m_pLayerFirst = nullptr;
    CLayer* m_pLayerLast = nullptr;
    std::int32_t m_layerCount = 0;
    // Buckets the three maps below start with, and start again with after a clearing.
    static constexpr int kLayerMapBuckets = 128;
    LayerIDMap m_LayerLookup{kLayerMapBuckets};
    ElementIDMap m_ElementLookup{kLayerMapBuckets};
    CLayerElementBase* m_pLastElementLookedUp = nullptr;  // cache in front of the element map
    InstanceElementMap m_InstanceElementLookup{kLayerMapBuckets};
    std::vector<std::int32_t> m_sequenceElementIds;  // stepped by the sequence system every frame
    std::vector<std::int32_t> m_effectLayerIds;      // layers whose effect is active, no duplicates

private:
    void ResetLayerMaps();

    // Stored lists: records either in the game data or in the owned deques below.
    bool m_hasInstanceList = false;  // false: the room has no stored instance list at all
    std::vector<SRoomInstanceEntry*> m_storedInstances;
    std::vector<SRoomTileEntry*> m_storedTiles;
    std::deque<SRoomInstanceEntry> m_ownInstances;  // records this room made or copied
    std::deque<SRoomTileEntry> m_ownTiles;
    bool m_ownsStoredLists = false;  // a copy owns its records; a template's sit in the game data
    // Links the instance into the active list, the id table, the collision tree and its layer.
    void LinkNewInstance(CInstance* instance, CLayer* layer, bool toLayer);
    // Out of the list its deactivated flag names.
    void UnlinkFromList(CInstance* instance, bool deactivatedList);
    void AppendDeactivated(CInstance* instance);
    // Every instance of one list leaves the room and is unrooted; the list ends empty.
    void DeleteListedInstances(bool deactivatedList);

public:
    bool HasStoredInstanceList() const { return m_hasInstanceList; }
};

// The persistent instances leaving the current room, from room end to the next room start:
// rooted and typed, but in no room list, layer, object list or id table.
struct SCarriedInstances {
    std::vector<CInstance*> instances;
    std::vector<std::string> layerNames;  // the named layer each was on; empty when none or dynamic
};
extern SCarriedInstances g_CarriedInstances;
// Deletes the carried instances: a new game starts without them, and at shutdown they must go
// while their object types still exist (the final collection would otherwise unlink them from
// freed types).
void Room_FreeCarriedInstances();

// A type without collision events of its own that descends from one with them becomes
// tracked, so that its instances stay in the collision tree for the ancestor's queries.
void Room_ApplyCollisionFlagRule(CObject* object);

// The live copy of the room being played, or null between rooms.
extern CRoom* Run_Room;
struct SWindowRoom;
// The current room as the mouse mapping sees it; false when there is none.
bool Window_CurrentRoom(SWindowRoom* room);
void Room_SetCurrent(CRoom* room);

// The two id counters the game-data header sets.
void Room_SetLastInstanceID(std::int32_t id);
void Room_SetLastTileID(std::int32_t id);
std::int32_t Room_LastInstanceID();
std::int32_t Room_LastTileID();

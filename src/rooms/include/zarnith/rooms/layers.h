// Room layers: a room keeps what it draws as layers ordered by depth, each a list of elements
// of eight kinds. Layers and elements come from free-list pools that grow by doubling and are
// never shrunk while the game runs. All of it runs on the main thread.
#pragma once

#include <cstdint>

#include "zarnith/rooms/room.h"

class CInstance;
class CLayer;

// The kind of a layer record in the room data; a layer does not remember it.
enum eLayerType : std::int32_t {
    eLayerType_Unknown = 0,
    eLayerType_Background = 1,
    eLayerType_Instance = 2,
    eLayerType_Asset = 3,
    eLayerType_Tile = 4,
    eLayerType_Effect = 6,
};

enum eLayerElementType : std::uint32_t {
    eLayerElementType_Undefined = 0,
    eLayerElementType_Background = 1,
    eLayerElementType_Instance = 2,
    eLayerElementType_OldTilemap = 3,
    eLayerElementType_Sprite = 4,
    eLayerElementType_Tilemap = 5,
    eLayerElementType_ParticleSystem = 6,
    eLayerElementType_Tile = 7,
    eLayerElementType_Sequence = 8,
};
constexpr int kLayerElementKinds = 8;

// One tilemap cell word.
using TileData = std::uint32_t;
constexpr TileData kTileIndexMask = 0x7FFFF;
constexpr TileData kTileMirror = 0x10000000;
constexpr TileData kTileFlip = 0x20000000;
constexpr TileData kTileRotate = 0x40000000;

struct CLayerElementBase {
    std::uint32_t m_type = eLayerElementType_Undefined;  // eLayerElementType; fixed by the pool
    std::int32_t m_id = -1;                   // from the run-wide element id counter
    bool m_bRuntimeDataInitialised = false;   // the run-time part exists
    const char* m_pName = nullptr;            // not owned
    CLayer* m_layer = nullptr;                // the layer holding the element
    CLayerElementBase* m_flink = nullptr;     // next in the layer's list (or the pool's free list)
    CLayerElementBase* m_blink = nullptr;     // previous
};

struct SLayerBackground {
    bool visible = false, foreground = false;
    std::int32_t index = 0;  // sprite index
    bool htiled = false, vtiled = false;
    float xscale = 1, yscale = 1;
    bool stretch = false;
    std::uint32_t blend = 0;
    float alpha = 0, imageIndex = 0, imageSpeed = 0;
    std::int32_t speedType = 0;  // 1 frames per game frame, else frames per second
};

struct CLayerBackgroundElement : CLayerElementBase {
    SLayerBackground* m_pBackground = nullptr;  // owned
};

struct CLayerInstanceElement : CLayerElementBase {
    std::int32_t m_instanceID = -1;   // kept while the instance is absent, to find it later
    CInstance* m_pInstance = nullptr;
};

// 32 run-time tiles of a legacy tile list.
struct STileBlock {
    SRoomTile tiles[32];
    std::int32_t used = 0;
    STileBlock* next = nullptr;
    STileBlock* prev = nullptr;
};

struct CLayerTileListElement : CLayerElementBase {
    SRoomTileEntry* m_pTiles = nullptr;  // owned array of m_tileCount records
    std::int32_t m_tileCount = 0;
    STileBlock* m_pBlockFirst = nullptr;  // run-time tiles, 32 per block
    STileBlock* m_pBlockLast = nullptr;
    std::int32_t m_blockCount = 0;
};

struct CLayerSpriteElement : CLayerElementBase {
    std::int32_t m_spriteIndex = -1;
    float m_sequencePos = 0, m_sequenceDir = 1;
    float m_imageIndex = 0, m_imageSpeed = 1;
    std::int32_t m_speedType = 0;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    std::uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1, m_x = 0, m_y = 0;
};

struct CLayerTilemapElement : CLayerElementBase {
    std::int32_t m_backgroundIndex = -1;  // tileset
    float m_x = 0, m_y = 0;
    std::int32_t m_mapWidth = 0, m_mapHeight = 0;  // cells
    float m_animationFrame = 0;
    TileData* m_pTiles = nullptr;  // row by row; owned unless it points into the game data
    std::uint32_t m_mask = 0x7FFFFFFF;

    // New cells are empty; a size below 1 becomes 1.
    void Resize(std::int32_t width, std::int32_t height);
};

struct CLayerParticleElement : CLayerElementBase {
    std::int32_t m_systemID = -1;
};

struct CLayerTileElement : CLayerElementBase {
    bool m_visible = false;
    std::int32_t m_index = -1;  // tileset
    float m_x = 0, m_y = 0;
    std::int32_t m_width = 0, m_height = 0;
    float m_xscale = 1, m_yscale = 1;
    float m_kept = 0;  // only saved, restored and copied
    std::uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1;
    std::int32_t m_xo = 0, m_yo = 0;  // source corner in the tileset
};

struct CLayerSequenceElement : CLayerElementBase {
    std::int32_t m_sequenceIndex = -1;
    std::int32_t m_instanceIndex = -1;  // the sequence instance once built
    float m_speedScale = 1;
    std::int32_t m_speedType = 0;
    float m_xscale = 1, m_yscale = 1, m_angle = 0;
    std::uint32_t m_blend = 0xFFFFFFFF;
    float m_alpha = 1, m_x = 0, m_y = 0, m_headPosition = 0;
    std::uint32_t m_changedFlags = 0;  // 0x4000 position, 0x8000 scale, 0x100 angle set by script
};

struct SLayerElementList {
    CLayerElementBase* first = nullptr;
    CLayerElementBase* last = nullptr;
    std::int32_t count = 0;
};

class CLayer {
public:
    std::int32_t m_id = -1;    // unique within the room
    std::int32_t m_depth = 0;  // the room's list is ascending by depth
    float m_xoffset = 0, m_yoffset = 0;
    float m_hspeed = 0, m_vspeed = 0;
    bool m_visible = true;
    bool m_deleting = false;  // being destroyed: a second destroy request is ignored
    bool m_dynamic = false;   // made by the manager to hold instances of one depth
    char* m_pName = nullptr;  // owned unless it points into the game data
    bool m_effectDrawn = true, m_effectEnabled = true;
    std::int32_t m_shaderID = -1;
    SLayerElementList m_elements;
    CLayer* m_pNext = nullptr;  // neighbours in the room's list (or the pool's free list)
    CLayer* m_pPrev = nullptr;
};

class CLayerManager {
public:
    static void InitPools();
    static CLayer* GetNewLayer();
    static CLayerElementBase* GetNewElement(eLayerElementType kind);
    static CLayerInstanceElement* GetNewInstanceElement();
    static void ReleaseElement(CLayerElementBase* element);  // unlinks from its layer first
    static void ReleaseLayer(CLayer* layer);
    // Pool bookkeeping, for tests of the growth rule.
    static std::int32_t PoolFree(int pool);
    static std::int32_t PoolGrowth(int pool);

    static CLayer* GetLayerFromID(CRoom* room, std::int32_t id);
    static CLayer* GetLayerFromName(CRoom* room, const char* name);
    static CLayerElementBase* GetElementFromID(CRoom* room, std::int32_t id, CLayer** layer = nullptr);
    static std::int32_t GetLayerIDOfInstance(CRoom* room, std::int32_t instanceId);
    // The first layer of a depth (only dynamic ones when asked).
    static CLayer* FindLayerWithDepth(CRoom* room, std::int32_t depth, bool dynamicOnly);

    static CLayer* AddLayer(CRoom* room, std::int32_t depth, const char* name);
    static CLayer* AddNewDynamicLayer(CRoom* room, std::int32_t depth);
    static void DestroyLayer(CRoom* room, std::int32_t layerId);
    static void SetLayerDepth(CRoom* room, CLayer* layer, std::int32_t depth, bool merge);
    static void SetLayerDepthByID(CRoom* room, std::int32_t layerId, std::int32_t depth, bool merge);
    // A layer read from room data keeps its id; the ids the manager gives stay above it.
    static void InsertLayerIntoRoom(CRoom* room, CLayer* layer);
    static void NoteLoadedLayerID(std::int32_t id);

    static void InsertElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atTail);
    static std::int32_t AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool build);
    static std::int32_t AddNewElementAtDepth(CRoom* room, std::int32_t depth, CLayerElementBase* element, bool build,
                                             bool makeLayer);
    static void RemoveElement(CRoom* room, std::int32_t elementId, bool dropEmptyDynamicLayer, bool destroyInstance);
    static void RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance);
    static void MoveElement(CRoom* room, CLayerElementBase* element, CLayer* newLayer);
    static void BuildElementRuntimeData(CRoom* room, CLayer* layer, CLayerElementBase* element);
    static void TearDownElementRuntimeData(CRoom* room, CLayerElementBase* element);

    static void BuildRoomRuntimeData(CRoom* room);
    static void CleanRoomLayerRuntimeData(CRoom* room);
    static void FreeRoomLayers(CRoom* room);

    static void AddInstance(CRoom* room, CInstance* instance);
    static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
    static void RemoveInstance(CRoom* room, CInstance* instance);
    static void RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
    static void ChangeInstanceDepth(CRoom* room, CInstance* instance);
    static void ReorderInstanceElement(CRoom* room, CInstance* instance);

    static CRoom* GetTargetRoomObj();
};

// The manager's global state.
struct SLayerManagerState {
    bool poolsInitialised = false;
    std::int32_t targetRoom = -1;             // room the layer builtins act on; -1 the current room
    std::uint32_t globalTileMask = 0x7FFFFFFF;  // ANDed with every tilemap cell drawn
    std::int32_t lastLayerId = 0;             // given to the last layer the manager made
    std::int32_t highestLoadedLayerId = 0;    // highest layer id read from room data
    std::int32_t elementIdCounter = 0;        // next element id; never reset during a run
    bool drawDepthForced = false;
    float forcedDepth = 0;
};
extern SLayerManagerState g_LayerManager;

// Room layers: a room keeps what it draws as layers ordered by depth, each a list of elements
// of eight kinds. Layers and elements come from free-list pools that grow by doubling and are
// never shrunk while the game runs. All of it runs on the main thread.
#pragma once

#include <cstdint>

#include "zarnith/rooms/room.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/rvalue.h"

class CInstance;
class CLayer;
struct SDrawRect;
class IBuffer;
struct CLayerSpriteElement;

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
    // "layer_sprite_index": a sprite timed by a sequence of sprite frames also moves its head
    // to the matching point of that sequence.
    void SetImageIndex(float index);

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
    TileData* m_pTiles = nullptr;  // row by row; owned unless m_tilesInData
    bool m_tilesInData = false;    // the cells are the game data's words, never freed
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

// One parameter of a layer effect named by the room data.
struct SLayerEffectParam {
    enum Kind : std::int32_t { kFloat = 1, kInt = 2, kByte = 3, kText = 4 };
    char* name = nullptr;         // owned
    std::int32_t kind = kFloat;   // what `values` holds
    std::int32_t count = 0;       // values held
    void* values = nullptr;       // owned; for kText an array of owned texts

    SLayerEffectParam() = default;
    SLayerEffectParam(const SLayerEffectParam&) = delete;
    SLayerEffectParam& operator=(const SLayerEffectParam&) = delete;
    ~SLayerEffectParam() { Clear(); }
    void Clear();
    void CopyFrom(const SLayerEffectParam& source);
    // Appends n zero-filled values of the parameter's kind; returns the first of them.
    void* Grow(std::int32_t n);
    float* Floats() const { return static_cast<float*>(values); }
    char** Texts() const { return static_cast<char**>(values); }
};

// The effect the room data gives a layer; the effect system makes the layer's effect object
// from it.
struct SLayerEffectInfo {
    char* typeName = nullptr;  // owned
    std::int32_t paramCount = 0;
    SLayerEffectParam* params = nullptr;  // owned array of paramCount
    bool singleLayer = true;  // false for an effect layer, whose effect is not limited to it

    SLayerEffectInfo() = default;
    SLayerEffectInfo(const SLayerEffectInfo&) = delete;
    SLayerEffectInfo& operator=(const SLayerEffectInfo&) = delete;
    ~SLayerEffectInfo();
    void CopyFrom(const SLayerEffectInfo& source);
    // The parameter of that name, appended when it is new.
    SLayerEffectParam* Param(const char* name, std::int32_t kind);
};

class Layer_GCProxy;

class CLayer {
public:
    std::int32_t m_id = -1;    // unique within the room
    std::int32_t m_depth = 0;  // the room's list is ascending by depth
    float m_xoffset = 0, m_yoffset = 0;
    float m_hspeed = 0, m_vspeed = 0;
    bool m_visible = true;
    bool m_deleting = false;  // being destroyed: a second destroy request is ignored
    bool m_dynamic = false;   // made by the manager to hold instances of one depth
    char* m_pName = nullptr;  // owned unless m_nameInData
    bool m_nameInData = false;  // the name is a text of the game data, never freed
    bool m_effectDrawn = true, m_effectEnabled = true;
    std::int32_t m_shaderID = -1;
    SLayerElementList m_elements;
    CLayer* m_pNext = nullptr;  // neighbours in the room's list (or the pool's free list)
    CLayer* m_pPrev = nullptr;
    // Script index (a number; negative for none) or method object, run before and after the
    // layer draws.
    RValue m_beginScript = MinusOne();
    RValue m_endScript = MinusOne();
    RValue m_effect = Undefined();  // the effect object, undefined, or an integer after a load
    SLayerEffectInfo* m_pEffectInfo = nullptr;  // owned; the effect the room data named
    Layer_GCProxy* m_pGCProxy = nullptr;  // keeps the three values reachable once one is an object

    // name: "layer_script_begin" / "layer_script_end" for the error of a value that is no
    // script reference.
    void SetBeginScript(const RValue* value, const char* name = "layer_script_begin");
    void SetEndScript(const RValue* value, const char* name = "layer_script_end");
    bool HasBeginScript() const { return IsScript(m_beginScript); }
    bool HasEndScript() const { return IsScript(m_endScript); }

    static bool IsScript(const RValue& v);

private:
    static RValue MinusOne() {
        RValue v{};
        v.val = -1;
        v.kind = eRValueKind_number;
        return v;
    }
    static RValue Undefined() {
        RValue v{};
        v.kind = eRValueKind_undefined;
        return v;
    }
};

// Stands for a layer in the collector: marking it marks the layer's script and effect values.
class Layer_GCProxy : public CGCProxy {
public:
    explicit Layer_GCProxy(CLayer* layer) : m_layer(layer) {}
    CLayer* m_layer;  // null once the layer is released

protected:
    void MarkNativeRecord() override;
};

// Sequence instances belong to the sequence system; until it is installed no sequence element
// gets one (and so none is built).
struct SLayerSequenceHooks {
    // A new instance playing `sequence` from `headPosition` at `speedScale`: its id, or -1.
    std::int32_t (*create)(std::int32_t sequence, float headPosition, float speedScale) = nullptr;
    void (*performEvent)(std::int32_t instanceId, std::int32_t type, std::int32_t subtype) = nullptr;
    void (*destroy)(std::int32_t instanceId) = nullptr;
    // The sprite's sequence of sprite frames: its keyframe count (0 when it has none) and, for
    // keyframe `key`, its position and length in frames.
    std::int32_t (*spriteFrames)(std::int32_t sprite, std::int32_t key, float* position, float* length) = nullptr;
    // Draws a sequence element's tracks during the layer walk.
    void (*draw)(const SDrawRect& rect, CLayer* layer, CLayerSequenceElement* element) = nullptr;
    // The room's playing sequences run an event method ("event_async_system", ...).
    void (*performRoomEvent)(CRoom* room, std::int32_t type, std::int32_t subtype) = nullptr;
    // Steps a sprite element whose sprite's frames a sequence times; false when it has none.
    bool (*stepSpriteElement)(CLayerSpriteElement* element, double rate) = nullptr;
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
    static std::int64_t PoolMade(int pool);  // records made since start-up

    static CLayer* GetLayerFromID(CRoom* room, std::int32_t id);
    static CLayer* GetLayerFromName(CRoom* room, const char* name);
    static CLayerElementBase* GetElementFromID(CRoom* room, std::int32_t id, CLayer** layer = nullptr);
    static std::int32_t GetLayerIDOfInstance(CRoom* room, std::int32_t instanceId);
    // The first layer of a depth (only dynamic ones when asked).
    static CLayer* FindLayerWithDepth(CRoom* room, std::int32_t depth, bool dynamicOnly);
    // Scans in ascending depth order: the n-th layer from 0, a layer's depth by id (-1 when
    // there is none), an element by id within a layer, and an element by name (case-insensitive)
    // within a layer or, with a null layer, within the room (its layer through `found`).
    static CLayer* GetNthLayer(CRoom* room, std::int32_t n);
    static std::int32_t GetLayerDepthFromID(CRoom* room, std::int32_t id);
    static CLayerElementBase* GetElementInLayer(const CLayer* layer, std::int32_t id);
    static CLayerElementBase* GetElementFromName(CRoom* room, const CLayer* layer, const char* name,
                                                 CLayer** found = nullptr);

    static CLayer* AddLayer(CRoom* room, std::int32_t depth, const char* name);
    // Takes the next layer id, one above every id given or loaded so far.
    static std::int32_t NewLayerID();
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
    // The layers of a ROOM entry's layer list at `listOffset` (a file offset), read through
    // the chunk's reader; false with `error` set when an offset, count or size does not fit.
    static bool BuildLayersFromRoomData(CRoom* room, CWadReader& chunk, std::uint32_t listOffset,
                                        std::string& error);
    // The room's stored sequences get a layer "Sequence" at depth 0 with one element each.
    static bool AddRoomSequences(CRoom* room, CWadReader& chunk, std::uint32_t listOffset, std::string& error);
    // Replaces the destination's layers by copies of the source's (same ids, element ids).
    static void CopyRoomLayers(CRoom* destination, const CRoom* source);
    // Reads one saved layer record; false with `error` set (nothing added) when the record
    // does not fit the bytes left or holds impossible counts.
    static bool DeSerialiseRoomLayers(CRoom* room, IBuffer* buffer, std::string& error);
    // Writes one layer's saved record: its background, tilemap, sprite and tile elements.
    static void SerialiseRoomLayer(const CLayer* layer, IBuffer* buffer);
    static void SetHighestLoadedLayerID(std::int32_t id) { NoteLoadedLayerID(id); }

    // Stores an effect value as the script setters do, without their check.
    static void SetLayerEffect(CLayer* layer, const RValue* value);
    static void EnsureLayerScriptInstance();
    static void DeleteLayerScriptInstance();
    // "layer_force_draw_depth": the depth is truncated and clamped to the drawable range.
    static void ForceDrawDepth(bool force, double depth);
};

// Frames an image index of the sprite wraps in: 0 for no sprite; a skeleton sprite's are its
// default animation's (1 without skeleton data).
std::int32_t Layer_GetSpriteFrameCount(std::int32_t sprite);

// The manager's global state.
struct SLayerManagerState {
    bool poolsInitialised = false;
    std::int32_t targetRoom = -1;             // room the layer builtins act on; -1 the current room
    std::uint32_t globalTileMask = 0x7FFFFFFF;  // ANDed with every tilemap cell drawn
    std::int32_t lastLayerId = 0;             // given to the last layer the manager made
    std::int32_t highestLoadedLayerId = 0;    // highest layer id read from room data
    std::int32_t elementIdCounter = 0;        // next element id; never reset during a run
    bool drawDepthForced = false;               // layers draw at forcedDepth, not their own depth
    float forcedDepth = 0;
    CInstance* layerScriptInstance = nullptr;   // self and other of layer scripts; owned
    SLayerSequenceHooks sequences;              // see SLayerSequenceHooks
};
extern SLayerManagerState g_LayerManager;

// What the layer builtins share: the routine signature, the count check and the lookups of a
// layer or element argument in the target room.
#pragma once

#include <cstdint>

#include "zarnith/rooms/layers.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"

class CInstance;

#define LAYER_ROUTINE(name)                                                                           \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self,                     \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] std::int32_t argc,                 \
              [[maybe_unused]] RValue* args)

namespace layerbuiltins {

// False after raising "<name>() - wrong number of arguments" when argc is not n.
bool CountIs(std::int32_t argc, std::int32_t n, const char* name);

// A layer argument: by name when it is a string (case ignored), otherwise by id. Null when it
// was not passed or is not in the room.
CLayer* FindLayer(CRoom* room, std::int32_t argc, RValue* args, int index);

// The layer of argument 0; when missing, raises the message (a builtin that makes something on
// the layer) or prints it on the main console, and answers null.
CLayer* FindLayerOrRaise(CRoom* room, std::int32_t argc, RValue* args, const char* message);
CLayer* FindLayerOrSay(CRoom* room, std::int32_t argc, RValue* args, const char* line);

// The element of the id in argument 0 when it is of that kind, else null.
CLayerElementBase* FindElement(CRoom* room, std::int32_t argc, RValue* args, eLayerElementType kind);

// The element of argument 0 in the target room after the start result and the count check; null
// when missing or of another kind.
template <typename Element>
Element* StartElement(RValue& result, double start, std::int32_t argc, RValue* args, std::int32_t n, const char* name,
                      eLayerElementType kind) {
    SetNumber(result, start);
    if (!CountIs(argc, n, name)) return nullptr;
    return static_cast<Element*>(FindElement(CLayerManager::GetTargetRoomObj(), argc, args, kind));
}

// Whether the first element of the layer with that id is of the kind.
bool FirstInLayerIs(const CLayer* layer, std::int32_t id, eLayerElementType kind);

// "<kind>_exists" (layer, id): 1 when FirstInLayerIs. A missing layer answers 0, after the console
// line when one is given.
void ElementExists(RValue& result, std::int32_t argc, RValue* args, const char* name, eLayerElementType kind,
                   const char* missing = nullptr);

// "<kind>_get_id" (layer): the id of the first element named like its layer, when it is of the
// kind; else -1. A missing layer answers -1, after the console line when one is given.
void NamedElementId(RValue& result, std::int32_t argc, RValue* args, const char* name, eLayerElementType kind,
                    const char* missing = nullptr);

// Removes an element of any kind from the target room; a dynamic layer left empty goes, an
// instance stays.
void ElementDestroy(RValue& result, std::int32_t argc, RValue* args, const char* name);

// Gives a new element its id and puts it on the layer; its run-time part is built only in the
// current room. Answers the id.
std::int32_t PlaceElement(CRoom* room, CLayer* layer, CLayerElementBase* e);

// An array of numbers, in order; an empty list gives an empty array.
void SetIdArray(RValue& result, const std::int32_t* ids, std::int32_t count);

// The tilemap and tile-word builtins.
LAYER_ROUTINE(F_LayerTilemapGetID);
LAYER_ROUTINE(F_LayerTilemapExists);
LAYER_ROUTINE(F_LayerTilemapCreate);
LAYER_ROUTINE(F_LayerTilemapDestroy);
LAYER_ROUTINE(F_TilemapTileset);
LAYER_ROUTINE(F_TilemapX);
LAYER_ROUTINE(F_TilemapY);
LAYER_ROUTINE(F_TilemapSet);
LAYER_ROUTINE(F_TilemapSetAtPixel);
LAYER_ROUTINE(F_TilemapGetTileset);
LAYER_ROUTINE(F_TilemapGetTileWidth);
LAYER_ROUTINE(F_TilemapGetTileHeight);
LAYER_ROUTINE(F_TilemapGetWidth);
LAYER_ROUTINE(F_TilemapGetHeight);
LAYER_ROUTINE(F_TilemapSetWidth);
LAYER_ROUTINE(F_TilemapSetHeight);
LAYER_ROUTINE(F_TilemapGetX);
LAYER_ROUTINE(F_TilemapGetY);
LAYER_ROUTINE(F_TilemapGet);
LAYER_ROUTINE(F_TilemapGetAtPixel);
LAYER_ROUTINE(F_TilemapGetCellXAtPixel);
LAYER_ROUTINE(F_TilemapGetCellYAtPixel);
LAYER_ROUTINE(F_TilemapClear);
LAYER_ROUTINE(F_TilemapSetGlobalMask);
LAYER_ROUTINE(F_TilemapGetGlobalMask);
LAYER_ROUTINE(F_TilemapSetMask);
LAYER_ROUTINE(F_TilemapGetMask);
LAYER_ROUTINE(F_TilemapGetFrame);
LAYER_ROUTINE(F_TileSetEmpty);
LAYER_ROUTINE(F_TileSetIndex);
LAYER_ROUTINE(F_TileSetFlip);
LAYER_ROUTINE(F_TileSetMirror);
LAYER_ROUTINE(F_TileSetRotate);
LAYER_ROUTINE(F_TileGetEmpty);
LAYER_ROUTINE(F_TileGetIndex);
LAYER_ROUTINE(F_TileGetFlip);
LAYER_ROUTINE(F_TileGetMirror);
LAYER_ROUTINE(F_TileGetRotate);

// The single-tile element builtins.
LAYER_ROUTINE(F_LayerTileExists);
LAYER_ROUTINE(F_LayerTileCreate);
LAYER_ROUTINE(F_LayerTileDestroy);
LAYER_ROUTINE(F_LayerTileChange);
LAYER_ROUTINE(F_LayerTileXScale);
LAYER_ROUTINE(F_LayerTileYScale);
LAYER_ROUTINE(F_LayerTileAlpha);
LAYER_ROUTINE(F_LayerTileX);
LAYER_ROUTINE(F_LayerTileY);
LAYER_ROUTINE(F_LayerTileBlend);
LAYER_ROUTINE(F_LayerTileRegion);
LAYER_ROUTINE(F_LayerTileVisible);
LAYER_ROUTINE(F_LayerTileGetSprite);
LAYER_ROUTINE(F_LayerTileGetXScale);
LAYER_ROUTINE(F_LayerTileGetYScale);
LAYER_ROUTINE(F_LayerTileGetAlpha);
LAYER_ROUTINE(F_LayerTileGetX);
LAYER_ROUTINE(F_LayerTileGetY);
LAYER_ROUTINE(F_LayerTileGetBlend);
LAYER_ROUTINE(F_LayerTileGetRegion);
LAYER_ROUTINE(F_LayerTileGetVisible);

// The background, sprite and sequence element builtins, in registration order.
struct SLayerEntry {
    const char* name;
    TRoutine routine;  // null: registered as not available yet
    std::int32_t argc;
};
extern const SLayerEntry kBackgroundEntries[];
extern const int kBackgroundEntryCount;
extern const SLayerEntry kSpriteEntries[];
extern const int kSpriteEntryCount;
// The sequence element builtins.
extern const SLayerEntry kSequenceEntries[];
extern const int kSequenceEntryCount;

}  // namespace layerbuiltins

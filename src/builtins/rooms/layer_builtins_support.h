// What the layer builtins share: the routine signature, the count check and the lookups of a
// layer or element argument in the target room.
#pragma once

#include <cstdint>

#include "zarnith/rooms/layers.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"

class CInstance;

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
ZARNITH_ROUTINE(F_LayerTilemapGetID);
ZARNITH_ROUTINE(F_LayerTilemapExists);
ZARNITH_ROUTINE(F_LayerTilemapCreate);
ZARNITH_ROUTINE(F_LayerTilemapDestroy);
ZARNITH_ROUTINE(F_TilemapTileset);
ZARNITH_ROUTINE(F_TilemapX);
ZARNITH_ROUTINE(F_TilemapY);
ZARNITH_ROUTINE(F_TilemapSet);
ZARNITH_ROUTINE(F_TilemapSetAtPixel);
ZARNITH_ROUTINE(F_TilemapGetTileset);
ZARNITH_ROUTINE(F_TilemapGetTileWidth);
ZARNITH_ROUTINE(F_TilemapGetTileHeight);
ZARNITH_ROUTINE(F_TilemapGetWidth);
ZARNITH_ROUTINE(F_TilemapGetHeight);
ZARNITH_ROUTINE(F_TilemapSetWidth);
ZARNITH_ROUTINE(F_TilemapSetHeight);
ZARNITH_ROUTINE(F_TilemapGetX);
ZARNITH_ROUTINE(F_TilemapGetY);
ZARNITH_ROUTINE(F_TilemapGet);
ZARNITH_ROUTINE(F_TilemapGetAtPixel);
ZARNITH_ROUTINE(F_TilemapGetCellXAtPixel);
ZARNITH_ROUTINE(F_TilemapGetCellYAtPixel);
ZARNITH_ROUTINE(F_TilemapClear);
ZARNITH_ROUTINE(F_TilemapSetGlobalMask);
ZARNITH_ROUTINE(F_TilemapGetGlobalMask);
ZARNITH_ROUTINE(F_TilemapSetMask);
ZARNITH_ROUTINE(F_TilemapGetMask);
ZARNITH_ROUTINE(F_TilemapGetFrame);
ZARNITH_ROUTINE(F_TileSetEmpty);
ZARNITH_ROUTINE(F_TileSetIndex);
ZARNITH_ROUTINE(F_TileSetFlip);
ZARNITH_ROUTINE(F_TileSetMirror);
ZARNITH_ROUTINE(F_TileSetRotate);
ZARNITH_ROUTINE(F_TileGetEmpty);
ZARNITH_ROUTINE(F_TileGetIndex);
ZARNITH_ROUTINE(F_TileGetFlip);
ZARNITH_ROUTINE(F_TileGetMirror);
ZARNITH_ROUTINE(F_TileGetRotate);

// The single-tile element builtins.
ZARNITH_ROUTINE(F_LayerTileExists);
ZARNITH_ROUTINE(F_LayerTileCreate);
ZARNITH_ROUTINE(F_LayerTileDestroy);
ZARNITH_ROUTINE(F_LayerTileChange);
ZARNITH_ROUTINE(F_LayerTileXScale);
ZARNITH_ROUTINE(F_LayerTileYScale);
ZARNITH_ROUTINE(F_LayerTileAlpha);
ZARNITH_ROUTINE(F_LayerTileX);
ZARNITH_ROUTINE(F_LayerTileY);
ZARNITH_ROUTINE(F_LayerTileBlend);
ZARNITH_ROUTINE(F_LayerTileRegion);
ZARNITH_ROUTINE(F_LayerTileVisible);
ZARNITH_ROUTINE(F_LayerTileGetSprite);
ZARNITH_ROUTINE(F_LayerTileGetXScale);
ZARNITH_ROUTINE(F_LayerTileGetYScale);
ZARNITH_ROUTINE(F_LayerTileGetAlpha);
ZARNITH_ROUTINE(F_LayerTileGetX);
ZARNITH_ROUTINE(F_LayerTileGetY);
ZARNITH_ROUTINE(F_LayerTileGetBlend);
ZARNITH_ROUTINE(F_LayerTileGetRegion);
ZARNITH_ROUTINE(F_LayerTileGetVisible);

// The background, sprite and sequence element builtins, in registration order.
extern const SFunctionRow kBackgroundEntries[];
extern const int kBackgroundEntryCount;
extern const SFunctionRow kSpriteEntries[];
extern const int kSpriteEntryCount;
// The sequence element builtins.
extern const SFunctionRow kSequenceEntries[];
extern const int kSequenceEntryCount;

}  // namespace layerbuiltins

// Tilemap elements and tile words. Cells are stored and answered exactly as written: the masks
// and the animation frame act only when a tilemap draws, and in the index check of the two cell
// writers. Room positions add the layer's offsets and are worked out in 32-bit floats.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "layer_builtins_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/background.h"

using namespace layerbuiltins;

namespace {

// Scripts choose a tilemap's size; beyond this many cells a create or resize is refused, so a
// wild size gives an error instead of an allocation that ends the process.
constexpr std::int64_t kMaxTilemapCells = std::int64_t{1} << 26;

CRoom* Target() { return CLayerManager::GetTargetRoomObj(); }

// The tilemap of argument 0 after the start result and the count check. With `missing`, a miss
// prints that line on the main console; with `needsLayer`, a tilemap on no layer is a miss.
CLayerTilemapElement* Start(RValue& result, std::int32_t argc, RValue* args, std::int32_t n, const char* name,
                            const char* missing = nullptr, bool needsLayer = false) {
    auto* e = StartElement<CLayerTilemapElement>(result, -1, argc, args, n, name, eLayerElementType_Tilemap);
    if (e && needsLayer && !e->m_layer) e = nullptr;
    if (!e && missing && argc == n) MAIN_CONSOLE("%s", missing);
    return e;
}

void SetUnsigned(RValue& result, std::uint32_t value) { SetNumber(result, static_cast<double>(value)); }

// Whether a script's size fits; raises naming the builtin when it does not.
bool SizeFits(std::int64_t width, std::int64_t height, const char* name) {
    if (width * height <= kMaxTilemapCells) return true;
    Error_Raise("%s() - tilemap of %lld by %lld cells is too large", name, static_cast<long long>(width),
                static_cast<long long>(height));
    return false;
}

// The tile index the writers check against the tileset: both masks apply.
std::uint32_t EffectiveIndex(const CLayerTilemapElement* e, std::uint32_t word) {
    return word & e->m_mask & g_LayerManager.globalTileMask & kTileIndexMask;
}

// The cell under a room position. Raises (name + suffix + end) for a tilemap without cells or
// without its tileset; `inside` is false for a position off the tilemap.
struct SPixelCell {
    bool ok = false;      // false after a raise
    bool inside = false;  // the position lies on the tilemap
    std::int32_t column = 0, row = 0;  // unclamped
    CBackground* tileset = nullptr;
};
SPixelCell CellAtPixel(const CLayerTilemapElement* e, float x, float y, const char* name, const char* end) {
    SPixelCell cell;
    if (!e->m_pTiles) {
        Error_Raise("%s() - tilemap element corrupted%s", name, end);
        return cell;
    }
    cell.tileset = Background_Data(e->m_backgroundIndex);
    if (!cell.tileset) {
        Error_Raise("%s() - could not find tileset for this map%s", name, end);
        return cell;
    }
    cell.ok = true;
    const std::int32_t tw = cell.tileset->m_tileWidth, th = cell.tileset->m_tileHeight;
    const float left = e->m_x + e->m_layer->m_xoffset;
    const float top = e->m_y + e->m_layer->m_yoffset;
    const auto spanX = static_cast<float>(static_cast<std::int64_t>(tw) * e->m_mapWidth);
    const auto spanY = static_cast<float>(static_cast<std::int64_t>(th) * e->m_mapHeight);
    const float dx = x - left, dy = y - top;
    if (!(dx >= 0 && dx < spanX && dy >= 0 && dy < spanY)) return cell;
    cell.inside = true;
    // Inside the span, so the tile sizes are positive and the cells within reach of int32.
    const auto toCell = [](float d, std::int32_t size) {
        return static_cast<std::int32_t>(std::floor(d * (1.0f / static_cast<float>(size))));
    };
    cell.column = toCell(dx, tw);
    cell.row = toCell(dy, th);
    return cell;
}

TileData& ClampedCell(CLayerTilemapElement* e, const SPixelCell& c) {
    const std::int32_t col = c.column < 0 ? 0 : (c.column >= e->m_mapWidth ? e->m_mapWidth - 1 : c.column);
    const std::int32_t row = c.row < 0 ? 0 : (c.row >= e->m_mapHeight ? e->m_mapHeight - 1 : c.row);
    return e->m_pTiles[static_cast<std::int64_t>(row) * e->m_mapWidth + col];
}

bool CellInside(const CLayerTilemapElement* e, std::int32_t cx, std::int32_t cy) {
    return cx >= 0 && cx < e->m_mapWidth && cy >= 0 && cy < e->m_mapHeight;
}

}  // namespace

namespace layerbuiltins {

ZARNITH_ROUTINE(F_LayerTilemapGetID) {
    NamedElementId(result, argc, args, "layer_tilemap_get_id", eLayerElementType_Tilemap,
                   "layer_tilemap_get_id() - specified tilemap not found\n");
}

ZARNITH_ROUTINE(F_LayerTilemapExists) {
    ElementExists(result, argc, args, "layer_tilemap_exists", eLayerElementType_Tilemap,
                  "layer_tilemap_exists() - specified tilemap not found\n");
}

ZARNITH_ROUTINE(F_LayerTilemapCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 6, "layer_tilemap_create")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrRaise(room, argc, args, "layer_tilemap_create() - could not find specified layer in current room\n");
    if (!layer) return;
    // A negative size makes a tilemap without cells, as 0 does.
    const std::int32_t width = std::max(ArgInt(argc, args, 4), 0);
    const std::int32_t height = std::max(ArgInt(argc, args, 5), 0);
    if (!SizeFits(width, height, "layer_tilemap_create")) return;
    auto* e = static_cast<CLayerTilemapElement*>(CLayerManager::GetNewElement(eLayerElementType_Tilemap));
    e->m_backgroundIndex = ArgInt(argc, args, 3);
    e->m_x = ArgFloat(argc, args, 1);
    e->m_y = ArgFloat(argc, args, 2);
    e->m_mapWidth = width;
    e->m_mapHeight = height;
    const auto cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    e->m_pTiles = cells ? new TileData[cells]() : nullptr;
    e->m_tilesInData = false;
    SetNumber(result, PlaceElement(room, layer, e));
}

ZARNITH_ROUTINE(F_LayerTilemapDestroy) { ElementDestroy(result, argc, args, "layer_tilemap_destroy"); }

ZARNITH_ROUTINE(F_TilemapTileset) {
    if (auto* e = Start(result, argc, args, 2, "tilemap_tileset")) e->m_backgroundIndex = ArgInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_TilemapX) {
    if (auto* e = Start(result, argc, args, 2, "tilemap_x")) e->m_x = ArgFloat(argc, args, 1);
}

ZARNITH_ROUTINE(F_TilemapY) {
    if (auto* e = Start(result, argc, args, 2, "tilemap_y")) e->m_y = ArgFloat(argc, args, 1);
}

ZARNITH_ROUTINE(F_TilemapSet) {
    SetBool(result, false);
    if (argc != 4) {
        Error_Raise("tilemap_set() - wrong number of arguments\n");
        return;
    }
    auto* e = static_cast<CLayerTilemapElement*>(FindElement(Target(), argc, args, eLayerElementType_Tilemap));
    if (!e) {
        MAIN_CONSOLE("tilemap_set() - couldn't find specified tilemap\n");
        return;
    }
    if (!e->m_pTiles) {
        MAIN_CONSOLE("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const std::int32_t cx = ArgInt(argc, args, 2), cy = ArgInt(argc, args, 3);
    if (!CellInside(e, cx, cy)) return;
    const auto word = static_cast<TileData>(ArgInt(argc, args, 1));
    // Without its tileset there is nothing to check the index against.
    if (const CBackground* tileset = Background_Data(e->m_backgroundIndex);
        tileset && EffectiveIndex(e, word) >= static_cast<std::uint32_t>(std::max(tileset->m_tileCount, 0))) {
        MAIN_CONSOLE("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    e->m_pTiles[static_cast<std::int64_t>(cy) * e->m_mapWidth + cx] = word;
    SetBool(result, true);
}

ZARNITH_ROUTINE(F_TilemapSetAtPixel) {
    SetBool(result, false);
    if (!CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    auto* e = static_cast<CLayerTilemapElement*>(FindElement(Target(), argc, args, eLayerElementType_Tilemap));
    if (!e || !e->m_layer) {
        MAIN_CONSOLE("tilemap_set_at_pixel() - couldn't find specified tilemap\n");
        return;
    }
    const SPixelCell cell = CellAtPixel(e, ArgFloat(argc, args, 2), ArgFloat(argc, args, 3), "tilemap_set_at_pixel", "\n");
    if (!cell.ok || !cell.inside) return;
    const auto word = static_cast<TileData>(ArgInt(argc, args, 1));
    if (EffectiveIndex(e, word) >= static_cast<std::uint32_t>(std::max(cell.tileset->m_tileCount, 0))) {
        MAIN_CONSOLE("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    ClampedCell(e, cell) = word;
    SetBool(result, true);
}

ZARNITH_ROUTINE(F_TilemapGetTileset) {
    if (auto* e = Start(result, argc, args, 1, "tilemap_get_tileset")) SetNumber(result, e->m_backgroundIndex);
}

// The tileset's tile width or height; a tilemap whose tileset is gone raises.
void TileSize(RValue& result, std::int32_t argc, RValue* args, const char* name, bool width) {
    auto* e = Start(result, argc, args, 1, name);
    if (!e) return;
    const CBackground* tileset = Background_Data(e->m_backgroundIndex);
    if (!tileset) {
        Error_Raise("%s() - could not find tileset for this map", name);
        return;
    }
    SetNumber(result, width ? tileset->m_tileWidth : tileset->m_tileHeight);
}

ZARNITH_ROUTINE(F_TilemapGetTileWidth) { TileSize(result, argc, args, "tilemap_get_tile_width", true); }
ZARNITH_ROUTINE(F_TilemapGetTileHeight) { TileSize(result, argc, args, "tilemap_get_tile_height", false); }

ZARNITH_ROUTINE(F_TilemapGetWidth) {
    if (auto* e = Start(result, argc, args, 1, "tilemap_get_width")) SetNumber(result, e->m_mapWidth);
}

ZARNITH_ROUTINE(F_TilemapGetHeight) {
    if (auto* e = Start(result, argc, args, 1, "tilemap_get_height")) SetNumber(result, e->m_mapHeight);
}

// Registered with one argument but takes two, like the rest of the setters.
void SetSize(RValue& result, std::int32_t argc, RValue* args, const char* name, bool width) {
    auto* e = Start(result, argc, args, 2, name);
    if (!e) return;
    const std::int32_t size = ArgInt(argc, args, 1);
    const std::int32_t w = width ? size : e->m_mapWidth;
    const std::int32_t h = width ? e->m_mapHeight : size;
    if (w == e->m_mapWidth && h == e->m_mapHeight) return;
    if (!SizeFits(std::max(w, 1), std::max(h, 1), name)) return;
    e->Resize(w, h);
}

ZARNITH_ROUTINE(F_TilemapSetWidth) { SetSize(result, argc, args, "tilemap_set_width", true); }
ZARNITH_ROUTINE(F_TilemapSetHeight) { SetSize(result, argc, args, "tilemap_set_height", false); }

ZARNITH_ROUTINE(F_TilemapGetX) {
    if (auto* e = Start(result, argc, args, 1, "tilemap_get_x")) SetNumber(result, e->m_x);
}

ZARNITH_ROUTINE(F_TilemapGetY) {
    if (auto* e = Start(result, argc, args, 1, "tilemap_get_y")) SetNumber(result, e->m_y);
}

ZARNITH_ROUTINE(F_TilemapGet) {
    auto* e = Start(result, argc, args, 3, "tilemap_get", "tilemap_get() - couldn't find specified tilemap\n");
    if (!e) return;
    if (!e->m_pTiles) {
        Error_Raise("tilemap_get() - tilemap element corrupted");
        return;
    }
    const std::int32_t cx = ArgInt(argc, args, 1), cy = ArgInt(argc, args, 2);
    if (CellInside(e, cx, cy)) SetUnsigned(result, e->m_pTiles[static_cast<std::int64_t>(cy) * e->m_mapWidth + cx]);
}

ZARNITH_ROUTINE(F_TilemapGetAtPixel) {
    auto* e = Start(result, argc, args, 3, "tilemap_get_at_pixel", "tilemap_get_at_pixel() - couldn't find specified tilemap\n", true);
    if (!e) return;
    const SPixelCell cell = CellAtPixel(e, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), "tilemap_get_at_pixel", "");
    if (cell.ok && cell.inside) SetUnsigned(result, ClampedCell(e, cell));
}

// The column or the row under a room position, unclamped.
void CellAt(RValue& result, std::int32_t argc, RValue* args, const char* name, const char* missing, bool column) {
    auto* e = Start(result, argc, args, 3, name, missing, true);
    if (!e) return;
    const SPixelCell cell = CellAtPixel(e, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), name, "");
    if (cell.ok && cell.inside) SetNumber(result, column ? cell.column : cell.row);
}

ZARNITH_ROUTINE(F_TilemapGetCellXAtPixel) {
    CellAt(result, argc, args, "tilemap_get_cell_x_at_pixel", "tilemap_get_cell_x_at_pixel() - couldn't find specified tilemap\n", true);
}

ZARNITH_ROUTINE(F_TilemapGetCellYAtPixel) {
    CellAt(result, argc, args, "tilemap_get_cell_y_at_pixel", "tilemap_get_cell_y_at_pixel() - couldn't find specified tilemap\n", false);
}

ZARNITH_ROUTINE(F_TilemapClear) {
    auto* e = Start(result, argc, args, 2, "tilemap_clear", nullptr, true);
    if (!e) return;
    if (!e->m_pTiles) {
        Error_Raise("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const auto word = static_cast<TileData>(ArgInt(argc, args, 1));
    const std::int64_t cells = static_cast<std::int64_t>(e->m_mapWidth) * e->m_mapHeight;
    for (std::int64_t c = 0; c < cells; ++c) e->m_pTiles[c] = word;
}

ZARNITH_ROUTINE(F_TilemapSetGlobalMask) {
    SetNumber(result, -1);
    if (CountIs(argc, 1, "tilemap_set_global_mask")) g_LayerManager.globalTileMask = ArgUInt(argc, args, 0);
}

ZARNITH_ROUTINE(F_TilemapGetGlobalMask) {
    SetNumber(result, -1);
    if (CountIs(argc, 0, "tilemap_get_global_mask")) SetUnsigned(result, g_LayerManager.globalTileMask);
}

ZARNITH_ROUTINE(F_TilemapSetMask) {
    auto* e = Start(result, argc, args, 2, "tilemap_set_mask", "tilemap_set_mask() - couldn't find specified tilemap\n");
    if (e) e->m_mask = ArgUInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_TilemapGetMask) {
    auto* e = Start(result, argc, args, 1, "tilemap_get_mask", "tilemap_get_mask() - couldn't find specified tilemap\n");
    if (e) SetUnsigned(result, e->m_mask);
}

ZARNITH_ROUTINE(F_TilemapGetFrame) {
    auto* e = Start(result, argc, args, 1, "tilemap_get_frame", "tilemap_get_frame() - couldn't find specified tilemap\n");
    if (e) SetNumber(result, e->m_animationFrame);
}

// ---- Tile words: pure functions of their arguments ----

// A writer: the word of argument 0 changed, answered as a signed 32-bit number.
template <typename Change>
void ChangeWord(RValue& result, std::int32_t argc, RValue* args, std::int32_t n, const char* name, Change change) {
    SetNumber(result, -1);
    if (!CountIs(argc, n, name)) return;
    const auto word = static_cast<std::uint32_t>(ArgInt(argc, args, 0));
    SetNumber(result, static_cast<std::int32_t>(change(word)));
}

// The flag writers set their bit when the flag, read as a float, is above one half.
void SetFlag(RValue& result, std::int32_t argc, RValue* args, const char* name, std::uint32_t bit) {
    ChangeWord(result, argc, args, 2, name, [&](std::uint32_t w) {
        return ArgFloat(argc, args, 1) > 0.5f ? (w | bit) : (w & ~bit);
    });
}

// A reader: a part of the word of argument 0.
template <typename Part>
void ReadWord(RValue& result, std::int32_t argc, RValue* args, const char* name, Part part) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, name)) return;
    SetNumber(result, part(static_cast<std::uint32_t>(ArgInt(argc, args, 0))));
}

ZARNITH_ROUTINE(F_TileSetEmpty) {
    ChangeWord(result, argc, args, 1, "tile_set_empty", [](std::uint32_t w) { return w & ~kTileIndexMask; });
}

ZARNITH_ROUTINE(F_TileSetIndex) {
    // The index is not masked: its bits above the index field reach the word.
    ChangeWord(result, argc, args, 2, "tile_set_index", [&](std::uint32_t w) {
        return (w & ~kTileIndexMask) | static_cast<std::uint32_t>(ArgInt(argc, args, 1));
    });
}

ZARNITH_ROUTINE(F_TileSetFlip) { SetFlag(result, argc, args, "tile_set_flip", kTileFlip); }
ZARNITH_ROUTINE(F_TileSetMirror) { SetFlag(result, argc, args, "tile_set_mirror", kTileMirror); }
ZARNITH_ROUTINE(F_TileSetRotate) { SetFlag(result, argc, args, "tile_set_rotate", kTileRotate); }

ZARNITH_ROUTINE(F_TileGetEmpty) {
    ReadWord(result, argc, args, "tilemap_tile_get_empty", [](std::uint32_t w) { return (w & kTileIndexMask) == 0 ? 1 : 0; });
}

ZARNITH_ROUTINE(F_TileGetIndex) {
    ReadWord(result, argc, args, "tilemap_tile_get_index", [](std::uint32_t w) { return w & kTileIndexMask; });
}

ZARNITH_ROUTINE(F_TileGetFlip) {
    ReadWord(result, argc, args, "tilemap_tile_get_flip", [](std::uint32_t w) { return (w & kTileFlip) ? 1 : 0; });
}

ZARNITH_ROUTINE(F_TileGetMirror) {
    ReadWord(result, argc, args, "tilemap_tile_get_mirror", [](std::uint32_t w) { return (w & kTileMirror) ? 1 : 0; });
}

ZARNITH_ROUTINE(F_TileGetRotate) {
    ReadWord(result, argc, args, "tilemap_tile_get_rotate", [](std::uint32_t w) { return (w & kTileRotate) ? 1 : 0; });
}

}  // namespace layerbuiltins

// Single-tile elements: one region of a tileset image placed on a layer. The builtins only read
// and write the element's fields; nothing is checked against the image.
#include <cmath>
#include <cstdint>
#include <string>

#include "layer_builtins_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/rooms/room.h"

using namespace layerbuiltins;

namespace {

// Looked up afresh on each call rather than kept, and the answer may be null: the one-argument
// existence test checks for that before it searches.
CRoom* Target() { return CLayerManager::GetTargetRoomObj(); }

// Most of this family's count messages quote the name.
bool QuotedCountIs(std::int32_t argc, std::int32_t n, const char* name) {
    if (argc == n) return true;
    Error_Raise("\"%s\"() - wrong number of arguments", name);
    return false;
}

// The tile element of argument 0: the result starts at -1, the count is checked (quoted name
// unless `plain`), then the result becomes the miss value.
CLayerTileElement* Tile(RValue& result, std::int32_t argc, RValue* args, std::int32_t n, const char* name,
                        double miss = -1, bool plain = false) {
    // Three outcomes share this slot. With a miss value of 1, a wrong count leaves -1, an unknown
    // element leaves 1, and a found one lets the caller overwrite it.
    SetNumber(result, -1);
    if (!(plain ? CountIs(argc, n, name) : QuotedCountIs(argc, n, name))) return nullptr;
    SetNumber(result, miss);
    // The cast is unchecked, so it relies on the type passed to the lookup. Null goes straight
    // through, and every caller tests for it.
    return static_cast<CLayerTileElement*>(FindElement(Target(), argc, args, eLayerElementType_Tile));
}

// The low 32 bits of a value truncated to an integer; 0 for one with no integer part in range.
std::uint32_t TruncatedLow32(float value) {
    const double d = value;
    // Casting a double outside the int64 range is undefined, so the limit sits just below 2^63,
    // about 9.22e18. NaN and the infinities are turned away first.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return 0;
    // Going through a signed 64-bit integer makes negatives wrap: -1.5 truncates to -1 and becomes
    // 4294967295, while 4294967296 becomes 0.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
}

// The member pointer is a template argument, so one body serves every float field. A successful
// write leaves the result at -1, the same as a miss.
template <float CLayerTileElement::*Field>
void SetTileFloat(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    if (CLayerTileElement* t = Tile(result, argc, args, 2, name)) t->*Field = ArgFloat(argc, args, 1);
}
template <float CLayerTileElement::*Field>
void GetTileFloat(RValue& result, std::int32_t argc, RValue* args, const char* name, double miss) {
    if (CLayerTileElement* t = Tile(result, argc, args, 1, name, miss)) SetNumber(result, t->*Field);
}

}  // namespace

namespace layerbuiltins {

ZARNITH_ROUTINE(F_LayerTileExists) {
    // A wrong count therefore answers 0 here, not the -1 the other tile builtins give.
    SetNumber(result, 0);
    if (argc != 1 && argc != 2) {
        Error_Raise("layer_tile_exists() - takes one or two parameters");
        return;
    }
    CRoom* room = Target();
    if (argc == 1) {
        // Any kind of element counts here.
        SetTruth(result, room && CLayerManager::GetElementFromID(room, ArgInt(argc, args, 0)));
        return;
    }
    // In the two-argument form the layer comes first and the element id moves from argument 0 to
    // argument 1.
    const CLayer* layer = FindLayer(room, argc, args, 0);
    SetTruth(result, layer && FirstInLayerIs(layer, ArgInt(argc, args, 1), eLayerElementType_Tile));
}

ZARNITH_ROUTINE(F_LayerTileCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 8, "layer_tile_create")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrSay(room, argc, args, "layer_tile_create() - could not find specified layer in current room\n");
    if (!layer) return;
    // Requested only once the count and the layer are known to be good, so no early return leaves
    // an element without a layer.
    auto* t = static_cast<CLayerTileElement*>(CLayerManager::GetNewElement(eLayerElementType_Tile));
    // Script order is layer, x, y, index, then the region's left, top, width and height. Scale,
    // alpha and blend are not set here and stay as the new element came.
    t->m_index = ArgInt(argc, args, 3);
    t->m_x = ArgFloat(argc, args, 1);
    t->m_y = ArgFloat(argc, args, 2);
    t->m_xo = ArgInt(argc, args, 4);
    t->m_yo = ArgInt(argc, args, 5);
    t->m_width = ArgInt(argc, args, 6);
    t->m_height = ArgInt(argc, args, 7);
    t->m_visible = true;
    // Placement comes last, when the fields above are filled in, and its return value replaces the
    // -1.
    SetNumber(result, PlaceElement(room, layer, t));
}

ZARNITH_ROUTINE(F_LayerTileDestroy) { ElementDestroy(result, argc, args, "layer_tile_destroy"); }

ZARNITH_ROUTINE(F_LayerTileChange) {
    if (CLayerTileElement* t = Tile(result, argc, args, 2, "layer_tile_change")) t->m_index = ArgInt(argc, args, 1);
}

ZARNITH_ROUTINE(F_LayerTileXScale) { SetTileFloat<&CLayerTileElement::m_xscale>(result, argc, args, "layer_tile_xscale"); }
ZARNITH_ROUTINE(F_LayerTileYScale) { SetTileFloat<&CLayerTileElement::m_yscale>(result, argc, args, "layer_tile_yscale"); }
ZARNITH_ROUTINE(F_LayerTileAlpha) { SetTileFloat<&CLayerTileElement::m_alpha>(result, argc, args, "layer_tile_alpha"); }
ZARNITH_ROUTINE(F_LayerTileX) { SetTileFloat<&CLayerTileElement::m_x>(result, argc, args, "layer_tile_x"); }
ZARNITH_ROUTINE(F_LayerTileY) { SetTileFloat<&CLayerTileElement::m_y>(result, argc, args, "layer_tile_y"); }

ZARNITH_ROUTINE(F_LayerTileBlend) {
    // Through a 32-bit float: 2^24 + 1 stores 2^24.
    if (CLayerTileElement* t = Tile(result, argc, args, 2, "layer_tile_blend")) t->m_blend = TruncatedLow32(ArgFloat(argc, args, 1));
}

ZARNITH_ROUTINE(F_LayerTileRegion) {
    CLayerTileElement* t = Tile(result, argc, args, 5, "layer_tile_region", -1, true);
    if (!t) return;
    // All four region fields are replaced together; the element's position and scale stay as they
    // were.
    t->m_xo = ArgInt(argc, args, 1);
    t->m_yo = ArgInt(argc, args, 2);
    t->m_width = ArgInt(argc, args, 3);
    t->m_height = ArgInt(argc, args, 4);
}

// The argument is compared as a float, not cut to an integer, so 0.25 shows the tile. Negative
// zero equals zero and hides it.
ZARNITH_ROUTINE(F_LayerTileVisible) {
    // Only 0 hides; not-a-number shows.
    if (CLayerTileElement* t = Tile(result, argc, args, 2, "layer_tile_visible")) t->m_visible = !(ArgFloat(argc, args, 1) == 0.0f);
}

ZARNITH_ROUTINE(F_LayerTileGetSprite) {
    if (CLayerTileElement* t = Tile(result, argc, args, 1, "layer_tile_get_sprite")) SetNumber(result, t->m_index);
}

// A missing element reads as scale 1, but as 0 for alpha and position, so the answer alone cannot
// tell a miss from a real value.
ZARNITH_ROUTINE(F_LayerTileGetXScale) { GetTileFloat<&CLayerTileElement::m_xscale>(result, argc, args, "layer_tile_get_xscale", 1); }
ZARNITH_ROUTINE(F_LayerTileGetYScale) { GetTileFloat<&CLayerTileElement::m_yscale>(result, argc, args, "layer_tile_get_yscale", 1); }
ZARNITH_ROUTINE(F_LayerTileGetAlpha) { GetTileFloat<&CLayerTileElement::m_alpha>(result, argc, args, "layer_tile_get_alpha", 0); }
ZARNITH_ROUTINE(F_LayerTileGetX) { GetTileFloat<&CLayerTileElement::m_x>(result, argc, args, "layer_tile_get_x", 0); }
ZARNITH_ROUTINE(F_LayerTileGetY) { GetTileFloat<&CLayerTileElement::m_y>(result, argc, args, "layer_tile_get_y", 0); }

ZARNITH_ROUTINE(F_LayerTileGetBlend) {
    // A double holds every 32-bit unsigned value exactly. A blend written as -1 is stored as
    // 4294967295 and reads back as that positive number.
    if (CLayerTileElement* t = Tile(result, argc, args, 1, "layer_tile_get_blend", 0)) SetNumber(result, static_cast<double>(t->m_blend));
}

ZARNITH_ROUTINE(F_LayerTileGetRegion) {
    const CLayerTileElement* t = Tile(result, argc, args, 1, "layer_tile_get_region", -1, true);
    if (!t) return;
    // Same order as arguments 1 to 4 of the region setter. On a miss the result is the plain
    // number -1, not an array.
    const std::int32_t region[4] = {t->m_xo, t->m_yo, t->m_width, t->m_height};
    SetIdArray(result, region, 4);
}

ZARNITH_ROUTINE(F_LayerTileGetVisible) {
    if (CLayerTileElement* t = Tile(result, argc, args, 1, "layer_tile_get_visible", 0)) SetTruth(result, t->m_visible);
}

}  // namespace layerbuiltins

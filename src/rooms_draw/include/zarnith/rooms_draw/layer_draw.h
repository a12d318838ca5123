// What the layer walk draws besides the entry points in room_draw.h: background elements and
// the texture figures the tile and tilemap drawers share.
#pragma once

#include <cstdint>

#include "zarnith/rooms_draw/room_draw.h"

class CBackground;
class CLayer;
struct CLayerBackgroundElement;
struct STexture;

void BackgroundElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerBackgroundElement* element);

// Where a tileset's tiles lie in texture space. `texture` null: nothing can be drawn (no image,
// or its page is not ready this frame). `fast` false: the image is a trimmed page entry and the
// tiles go through the background's general draw instead of plain quads.
struct STilesetDrawInfo {
    STexture* texture = nullptr;
    bool fast = false;
    float originU = 0, originV = 0;  // the first tile's top-left corner
    float tileU = 0, tileV = 0;      // one tile's size
    float strideU = 0, strideV = 0;  // from one tile to the next, borders included
    float scaleX = 1, scaleY = 1;    // page pixels per image pixel (general path)
};
STilesetDrawInfo Tileset_GetDrawInfo(const CBackground* tileset);

// The texture corners of one cell's quad: top-left, top-right, bottom-left, bottom-right, each
// (u, v); image tile `tile` with the cell's mirror, flip and rotate bits.
struct STileQuadUV {
    float u[4], v[4];
};
STileQuadUV Tileset_CellUV(const CBackground* tileset, const STilesetDrawInfo& info, std::uint32_t tile,
                           std::uint32_t cell);

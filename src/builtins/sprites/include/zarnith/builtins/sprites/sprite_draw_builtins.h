// The sprite drawing builtins: "draw_self" to "sprite_get_info", registered in their fixed
// order with the graphic group's.
#pragma once

#include <cstdint>

#include "zarnith/value/routine.h"

class CInstance;
struct RValue;

void SpriteDraw_InitFunctions();

// "tileset_get_uvs" and "tileset_get_texture", which the layer group registers.
ZARNITH_ROUTINE(F_TilesetGetUVs);
ZARNITH_ROUTINE(F_TilesetGetTexture);

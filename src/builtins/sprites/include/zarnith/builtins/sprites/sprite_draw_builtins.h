// The sprite drawing builtins: "draw_self" to "sprite_get_info", registered in their fixed
// order with the graphic group's.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

void SpriteDraw_InitFunctions();

// "tileset_get_uvs" and "tileset_get_texture", which the layer group registers.
void F_TilesetGetUVs(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);
void F_TilesetGetTexture(RValue& result, CInstance* self, CInstance* other, std::int32_t argc, RValue* args);

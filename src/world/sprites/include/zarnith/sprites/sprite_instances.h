// What instances read of sprites: the shape for their boxes and the per-pixel tests of a
// placed mask. A missing sprite (negative index, beyond the table, empty slot) has no shape.
#pragma once

#include <cstdint>

#include "zarnith/objects/sprite_services.h"

bool Sprite_GetShape(std::int32_t sprite, SSpriteShape* out);
// The nine-slice box relative to the origin, scaled with the borders unscaled.
void Sprite_NineSliceBox(std::int32_t sprite, float xscale, float yscale, SInstanceBBox* out);
bool Sprite_PointInMask(const SMaskPlacement& mask, std::int32_t px, std::int32_t py);
bool Sprite_MaskCollidesWithRect(const SMaskPlacement& mask, const SInstanceBBox& rect);
bool Sprite_MaskCollidesWithLine(const SMaskPlacement& mask, float x1, float y1, float x2, float y2);
bool Sprite_MaskCollidesWithEllipse(const SMaskPlacement& mask, const SInstanceBBox& rect);
// integerMode: the legacy pair test of integer collisions.
bool Sprite_MasksCollide(const SMaskPlacement& a, const SMaskPlacement& b, bool integerMode);

// What instances read of sprites: the shape for their boxes and the per-pixel tests of a
// placed mask. A missing sprite (negative index, beyond the table, empty slot) has no shape.
#pragma once

#include <cstdint>

#include "zarnith/objects/instance.h"

enum eSpriteCollisionKind : std::int32_t {
    eSpriteCollision_Rectangle = 0,
    eSpriteCollision_Precise = 1,
    eSpriteCollision_RotatedRectangle = 2,
};

// The fields of a sprite that boxes and collision tests read.
struct SSpriteShape {
    std::int32_t frameCount = 0;
    std::int32_t width = 0, height = 0;
    std::int32_t xOrigin = 0, yOrigin = 0;
    SInstanceBBox bbox;  // inclusive pixel edges, relative to the image's top-left corner
    std::int32_t collisionKind = eSpriteCollision_Rectangle;
    bool nineSlice = false;  // nine-slice scaling on: the box comes from nineSliceBox
    bool skeleton = false;   // a skeleton sprite
};

// A mask placed in the room, as the per-pixel tests take it.
struct SMaskPlacement {
    std::int32_t sprite;
    std::int32_t frame;
    SInstanceBBox box;  // the instance's box
    float x, y;
    float xscale, yscale, angle;
};

bool Sprite_GetShape(std::int32_t sprite, SSpriteShape* out);
// The nine-slice box relative to the origin, scaled with the borders unscaled.
void Sprite_NineSliceBox(std::int32_t sprite, float xscale, float yscale, SInstanceBBox* out);
bool Sprite_PointInMask(const SMaskPlacement& mask, std::int32_t px, std::int32_t py);
bool Sprite_MaskCollidesWithRect(const SMaskPlacement& mask, const SInstanceBBox& rect);
bool Sprite_MaskCollidesWithLine(const SMaskPlacement& mask, float x1, float y1, float x2, float y2);
bool Sprite_MaskCollidesWithEllipse(const SMaskPlacement& mask, const SInstanceBBox& rect);
// integerMode: the legacy pair test of integer collisions.
bool Sprite_MasksCollide(const SMaskPlacement& a, const SMaskPlacement& b, bool integerMode);

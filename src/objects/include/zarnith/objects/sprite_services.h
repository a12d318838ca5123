// What instances need of sprites and skeletons: a sprite's shape for the bounding box, its
// per-pixel mask tests, and the skeleton state of skeleton sprites. The sprite module installs
// these functions when it starts; until then every sprite counts as missing, so an instance
// has no sprite box and collides with nothing.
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

enum eSkeletonTest : std::int32_t {
    eSkeletonTest_Point,      // figure: px, py
    eSkeletonTest_Rectangle,  // figure: left, top, right, bottom
    eSkeletonTest_Line,       // figure: x1, y1, x2, y2
    eSkeletonTest_Ellipse,    // figure: left, top, right, bottom
    eSkeletonTest_Instance,   // against the other instance's skeleton or mask
};

struct SSpriteServices {
    // False when the sprite does not exist (negative index, beyond the table, empty slot).
    bool (*shape)(std::int32_t sprite, SSpriteShape* out) = nullptr;
    // The nine-slice box relative to the origin, scaled with the borders unscaled.
    void (*nineSliceBox)(std::int32_t sprite, float xscale, float yscale, SInstanceBBox* out) = nullptr;
    bool (*pointInMask)(const SMaskPlacement& mask, std::int32_t px, std::int32_t py) = nullptr;
    bool (*maskCollidesWithRect)(const SMaskPlacement& mask, const SInstanceBBox& rect) = nullptr;
    bool (*maskCollidesWithLine)(const SMaskPlacement& mask, float x1, float y1, float x2, float y2) = nullptr;
    bool (*maskCollidesWithEllipse)(const SMaskPlacement& mask, const SInstanceBBox& rect) = nullptr;
    bool (*masksCollide)(const SMaskPlacement& a, const SMaskPlacement& b, bool integerMode) = nullptr;

    CSkeletonInstance* (*skeletonCreate)(std::int32_t sprite) = nullptr;
    CSkeletonInstance* (*skeletonCopy)(const CSkeletonInstance* skeleton) = nullptr;
    void (*skeletonFree)(CSkeletonInstance* skeleton) = nullptr;
    // Length in frames of the animation on track 0.
    float (*skeletonAnimationFrames)(CSkeletonInstance* skeleton, std::int32_t sprite) = nullptr;
    // Multiplies the skeleton's own frame by factor (truncated).
    void (*skeletonScaleFrame)(CSkeletonInstance* skeleton, float factor) = nullptr;
    // The skeleton's box for the instance's frame and transform, rounded; false when none.
    bool (*skeletonBox)(CSkeletonInstance* skeleton, const CInstance* instance, SInstanceBBox* out) = nullptr;
    // A skeleton's collision test of the instance against a figure or another instance.
    bool (*skeletonCollide)(const CInstance* instance, eSkeletonTest test, const float* figure,
                            const CInstance* other) = nullptr;
};
extern SSpriteServices g_SpriteServices;

// The instance whose skeleton runs, for the skeleton's callbacks; set around each skeleton call
// and restored afterwards.
extern CInstance* g_SkeletonCallbackInstance;


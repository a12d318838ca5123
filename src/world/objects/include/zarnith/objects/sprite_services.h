// What instances take of sprites (their shape and placed masks, filled by the sprite module,
// zarnith/sprites/sprite_instances.h) and of skeletons.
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

// The skeleton side of instances (zarnith/sprites/skeleton_instance.h).
CSkeletonInstance* Skeleton_Create(std::int32_t sprite);  // null unless the sprite has skeleton data
CSkeletonInstance* Skeleton_Copy(const CSkeletonInstance* skeleton);
void Skeleton_Free(CSkeletonInstance* skeleton);
// Length in frames of the animation on track 0.
float Skeleton_AnimationFrames(CSkeletonInstance* skeleton, std::int32_t sprite);
// Multiplies the skeleton's own frame by factor (truncated).
void Skeleton_ScaleFrame(CSkeletonInstance* skeleton, float factor);
// The skeleton's box for the instance's frame and transform, rounded; false when none.
bool Skeleton_Box(CSkeletonInstance* skeleton, const CInstance* instance, SInstanceBBox* out);
// A skeleton's collision test of the instance against a figure or another instance.
bool Skeleton_Collide(const CInstance* instance, eSkeletonTest test, const float* figure, const CInstance* other);

// The instance whose drawing or collision test is under way, for the skeleton's events; set
// around each and restored afterwards.
extern CInstance* g_CurrentInstance;


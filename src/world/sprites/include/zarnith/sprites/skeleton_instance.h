// The skeleton state of an instance whose sprite is a skeleton sprite: its own pose of the
// sprite's shared data, animation tracks with their mixes, bounds and current skin. Time is
// counted in frames of the game's speed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zarnith/skeleton/skeleton.h"

class CInstance;
class CSprite;

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(const zskel::SSkeletonData& data);
    // Brings the pose to frame with the given placement (Other 58 runs for an instance).
    void Update(float frame, float x, float y, float xscale, float yscale, float angle, CSprite* sprite,
                CInstance* instance);
    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    bool SetAnimationExt(const char* name, int track, bool loop, CInstance* instance);
    float GetAnimationFrames(const CSprite* sprite, int track) const;
    float GetFrame(int track) const;
    void SetAnimationFrame(int track, float frame);
    const char* GetAnimationName(int track) const;
    void SetSkin(const char* name);
    const char* GetSkinName() const;
    // The slot's current attachment name, empty when none.
    std::string GetAttachment(const char* slot) const;
    void SetAttachment(const char* slot, const char* name);
    bool GetBoundingBox(float* left, float* top, float* right, float* bottom) const;

    float m_lastFrame = 0;          // the frame the pose was last computed for
    std::int32_t m_playDirection = 0;  // -1, 0 or 1: the direction of the last frame step
    bool m_drawCollision = false;   // draw the bounds with the skeleton
    bool m_dirty = true;            // forces the next Update to recompute
    bool m_posed = false;           // a pose has been computed at least once
    float m_baseXScale = 1, m_baseYScale = 1;  // the root's scale as made
    const zskel::SSkeletonData* m_data;        // the sprite's, borrowed
    zskel::CSkeleton m_skeleton;               // the pose
    zskel::SBounds m_bounds;                   // bounding-box polygons of the pose
    zskel::CAnimationStateData m_mixes;        // mix durations
    zskel::CAnimationState m_state;            // tracks
    const zskel::SAnimation* m_currentAnimation = nullptr;  // last set on track 0
};

// The rate in frames per second that skeleton time of sprite converts at.
float Skeleton_FrameRate(const CSprite* sprite);

// Program-wide switches of skeleton drawing.
struct SSkeletonDrawSettings {
    bool slotBlendModes = false;  // slots draw with their own blend modes, states restored after
};
extern SSkeletonDrawSettings g_SkeletonDrawSettings;

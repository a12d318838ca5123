// The skeleton state of an instance whose sprite is a skeleton sprite: its own pose of the
// sprite's shared data, animation tracks with their mixes, bounds and current skin. Time is
// counted in frames of the game's speed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/skeleton/skeleton.h"
#include "zarnith/value/object.h"

class CInstance;
class CSprite;
struct SInstanceBBox;
struct SShader;

// A skin made by a script (skeleton_skin_create): a script object of the collector, rooted
// while skeleton instances use it.
class CSkeletonSkin : public QVObjectBase {
public:
    explicit CSkeletonSkin(std::shared_ptr<zskel::SSkin> skin);
    CSkeletonSkin(const CSkeletonSkin&) = delete;
    CSkeletonSkin& operator=(const CSkeletonSkin&) = delete;
    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;
    void Use();      // one more instance uses it
    void Release();  // one fewer

    std::shared_ptr<zskel::SSkin> m_skin;  // the combined skin, owned
    std::int32_t m_useCount = 0;           // skeleton instances using it
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(const zskel::SSkeletonData& data);
    ~CSkeletonInstance();
    // The track listener holds this record's address.
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
    // Brings the pose to frame with the given placement (Other 58 runs for an instance).
    void Update(float frame, float x, float y, float xscale, float yscale, float angle, CSprite* sprite,
                CInstance* instance);
    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    bool SetAnimationExt(const char* name, int track, bool loop, CInstance* instance);
    // Before a change to next: empties the track when no mix leads from its animation.
    void EmptyUnmixedTrack(int track, const zskel::SAnimation* next, const CInstance* instance);
    float GetAnimationFrames(const CSprite* sprite, int track) const;
    float GetFrame(int track) const;
    void SetAnimationFrame(int track, float frame);
    const char* GetAnimationName(int track) const;
    void SetSkin(const char* name);
    const char* GetSkinName() const;
    void SetSkinObject(CSkeletonSkin* skin);
    // A new skin of that name holding the entries of the named skins of the data.
    CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& skins) const;
    void ReleaseSkinObject();
    // The slot's current attachment name, empty when none.
    std::string GetAttachment(const char* slot) const;
    void SetAttachment(const char* slot, const char* name);
    // False, with the console line saying why, when the skeleton or its skin is missing.
    bool CanSetAttachment(const char* slot, const char* name) const;
    bool GetBoundingBox(float* left, float* top, float* right, float* bottom) const;
    // Animation events go to the instance being drawn or tested as its Other 59, with the
    // event's values in a map read through event_data.
    void OnAnimationEvent(zskel::eStateEvent type, const zskel::STrackEntry& entry, const zskel::SEvent* event);
    // An attachment made by the attachment builtins, or null.
    const zskel::SAttachment* FindCreated(const std::string& name) const;
    // The name when the slot (any slot when it does not exist) has such an attachment in a skin
    // of the data or among the created ones; null otherwise.
    const char* FindAttachment(const char* slot, const char* name) const;
    // A region attachment of the frame of sprite, placed on its bone as given (colour 0xBBGGRR).
    void CreateAttachment(const char* name, CSprite* sprite, int frame, float x, float y, float xscale,
                          float yscale, float rotation, std::uint32_t colour, float alpha);
    // Frames of the named event's keys in the animation; false (after a warning) when none.
    bool GetEventFrames(const char* animation, const char* event, std::vector<float>& frames) const;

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
    std::vector<std::shared_ptr<zskel::SAttachment>> m_created;  // attachments made from sprite frames
    CSkeletonSkin* m_skinObject = nullptr;  // the script skin in use, null for a skin of the data
};

enum eSkeletonTest : std::int32_t {
    eSkeletonTest_Point,      // figure: px, py
    eSkeletonTest_Rectangle,  // figure: left, top, right, bottom
    eSkeletonTest_Line,       // figure: x1, y1, x2, y2
    eSkeletonTest_Ellipse,    // figure: left, top, right, bottom
    eSkeletonTest_Instance,   // against the other instance's skeleton or mask
};

// What instances call of their skeletons.
CSkeletonInstance* Skeleton_Create(std::int32_t sprite);  // null unless the sprite has skeleton data
CSkeletonInstance* Skeleton_Copy(const CSkeletonInstance* skeleton);
void Skeleton_Free(CSkeletonInstance* skeleton);
// Length in frames of the animation on track 0.
float Skeleton_AnimationFrames(CSkeletonInstance* skeleton, std::int32_t sprite);
// Multiplies the skeleton's own frame by factor (truncated).
void Skeleton_ScaleFrame(CSkeletonInstance* skeleton, float factor);
// The skeleton's box for the instance's frame and transform, rounded; false when none, and until
// a pose (a draw or a collision test) has shown polygons.
bool Skeleton_Box(CSkeletonInstance* skeleton, const CInstance* instance, SInstanceBBox* out);
// A skeleton's collision test of the instance against a figure or another instance.
bool Skeleton_Collide(const CInstance* instance, eSkeletonTest test, const float* figure, const CInstance* other);

// What skeleton timing reads of the game outside the world; the shell keeps it current.
struct SSkeletonTiming {
    double gameSpeed = 30;  // layer games: frames per second of the game frame timer
};
extern SSkeletonTiming g_SkeletonTiming;

// Frames per second of track lengths and poses: in a layer game the playback speed of sprite
// (when known and counted per second), else the game speed; otherwise the room speed (30
// without a room).
float Skeleton_FrameRate(const CSprite* sprite);
// Frames per second of frame positions: the game speed truncated in a layer game.
float Skeleton_FrameRateWhole();

// Animation events become the Other 59 event of the instance being drawn or tested, with their
// values in a data-structure map. Maps live in the library above the world, so the skeleton
// builtins install the dispatch when they are registered.
struct SSkeletonEvents {
    void (*dispatch)(CInstance* instance, const char* name, int track, int integer, float number,
                     const char* text) = nullptr;
};
extern SSkeletonEvents g_SkeletonEvents;

// Program-wide switches of skeleton drawing and what it keeps between draws.
struct SSkeletonDrawSettings {
    bool slotBlendModes = false;  // slots draw with their own blend modes, states restored after
    const SShader* lastShader = nullptr;  // the game shader current at the last draw, null for none
    int tintHandle = -1;          // its "zn_SpineTintBlackColour" uniform, -1 when it has none
    float tintSent[4] = {};       // the tint-black value last sent to that uniform
    std::vector<float> scratch;   // world positions of the attachment being drawn; grows only
};
extern SSkeletonDrawSettings g_SkeletonDrawSettings;

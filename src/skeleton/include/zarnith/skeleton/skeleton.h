#pragma once
// Our own small skeletal-animation library: texture atlases, skeleton data read from the
// exporter's JSON text, y-down poses, bounding boxes and animation tracks with mixing.
// Portable C++: no file access and no graphics; textures arrive through a page hook.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zskel {

// The texts of skeleton sprites are stored scrambled in the game data: each byte has the
// current value of an 8-bit stream subtracted, and the stream then moves on. The builder
// (tools/databuild) scrambles with the same two constants; see docs/skeleton_texts.md.
inline constexpr std::uint8_t kTextKeyStart = 0x5B;
inline constexpr std::uint8_t kTextKeyStep = 0x2D;
void Text_Unscramble(std::uint8_t* bytes, std::size_t length);
void Text_Scramble(std::uint8_t* bytes, std::size_t length);

struct SColour {
    float r = 1, g = 1, b = 1, a = 1;
};

// ---- Atlas ----
struct SAtlasPage {
    std::string name;     // the image file named in the atlas text
    int width = 0;        // page size in pixels (the page hook may set it)
    int height = 0;
    std::int32_t texture = 0;  // the engine texture id made for the page, 0 for none
};

struct SAtlasRegion {
    std::string name;
    int page = 0;                       // index into the atlas pages
    int x = 0, y = 0, width = 0, height = 0;  // packed rectangle on the page
    int originalWidth = 0, originalHeight = 0;
    int offsetX = 0, offsetY = 0;
    bool rotate = false;
    float u = 0, v = 0, u2 = 0, v2 = 0;  // texture coordinates of the rectangle
};

// Called for each page, in order, once its header lines are read.
using TPageHook = std::function<void(SAtlasPage& page, const std::string& imagePath)>;

struct SAtlas {
    std::vector<SAtlasPage> pages;
    std::vector<SAtlasRegion> regions;
    const SAtlasRegion* Find(const std::string& name) const;
};

// Reads the exporter's text atlas; false with a message on malformed text.
bool Atlas_Read(const std::string& text, const std::string& imageDirectory, const TPageHook& hook, SAtlas& out,
                std::string& error);

// ---- Skeleton data ----
enum class eTransformMode { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };
enum class eBlendMode { Normal, Additive, Multiply, Screen };
enum class eAttachmentType { Region, BoundingBox, Mesh, Clipping, Path };

struct SBoneData {
    int index = 0;
    std::string name;
    int parent = -1;  // index of the parent bone, -1 for the root
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    eTransformMode mode = eTransformMode::Normal;
};

struct SSlotData {
    int index = 0;
    std::string name;
    int bone = 0;
    SColour colour;
    bool hasDark = false;
    SColour dark{0, 0, 0, 1};
    std::string attachment;  // setup attachment name, empty for none
    eBlendMode blend = eBlendMode::Normal;
};

struct SAttachment {
    eAttachmentType type = eAttachmentType::Region;
    std::string name;
    std::string path;  // region name in the atlas
    // Region placement relative to the bone.
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    SColour colour;
    std::int32_t texture = 0;  // page texture of the region
    float offsets[8] = {};     // corner positions in bone space (bottom-left, top-left, top-right, bottom-right)
    float uvs[8] = {};
    // Bounding boxes, clipping polygons and meshes: vertices in bone space (x, y pairs), or,
    // when weighted, per vertex its bone count and for each bone its index (into bones) then
    // x, y in that bone's space and the weight.
    std::vector<float> vertices;
    bool weighted = false;
    int vertexCount = 0;  // vertices in the attachment (x, y pairs in the world)
    std::vector<float> meshUvs;
    std::vector<std::uint16_t> triangles;
    int endSlot = -1;  // clipping: the last slot clipped
    // Paths: vertices come in threes (in handle, point, out handle); a closed path's last
    // curve runs back to the first point. lengths: each curve's end along the path, in setup.
    bool closed = false;
    bool constantSpeed = true;  // positions along the path by length, not by curve parameter
    std::vector<float> lengths;
    // Places the region's corners from its placement and size (after changing them).
    void UpdateOffsets();
};

struct SSkin {
    std::string name;
    std::map<std::pair<int, std::string>, std::shared_ptr<SAttachment>> entries;  // (slot, name)
    // The constraints that act only while this skin is shown (indices into the data's lists).
    std::vector<int> ikConstraints, transformConstraints, pathConstraints;
    // Adds another skin's attachments (keeping the ones held) and constraints.
    void Merge(const SSkin& other);
    SAttachment* Get(int slot, const std::string& name) const;
};

struct SEventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

struct SEvent {
    const SEventData* data = nullptr;
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// The split kinds of newer exports move one value of a pair (a).
enum class eBoneTimeline { Rotate, Translate, Scale, Shear, TranslateX, TranslateY, ScaleX, ScaleY, ShearX, ShearY };

struct SBoneTimeline {
    eBoneTimeline kind = eBoneTimeline::Rotate;
    int bone = 0;
    std::vector<float> times;
    std::vector<float> a, b;  // per key: angle (rotate) or x, y
    std::vector<std::uint8_t> stepped;
    // Per key and value (a, then b): a bezier's cx1, cy1, cx2, cy2 in the key's unit square;
    // cx1 < 0: linear.
    std::vector<float> curves;
};

struct SColourTimeline {
    int slot = 0;
    bool rgb = true, alpha = true;  // the channels the timeline sets
    bool dark = false;              // also sets the slot's dark colour
    std::vector<float> times;
    std::vector<SColour> colours;
    std::vector<SColour> darks;  // per key when dark
    std::vector<std::uint8_t> stepped;
    std::vector<float> curves;  // per key and channel (r, g, b, a, dark r, g, b), as in SBoneTimeline
};

// Offsets of a mesh's (or box's) vertices from its setup, while the slot shows that attachment.
struct SDeformTimeline {
    int slot = 0;
    const SAttachment* attachment = nullptr;
    std::vector<float> times;
    std::vector<std::vector<float>> offsets;  // per key: one number per vertex value (see SSlot::deform)
    std::vector<std::uint8_t> stepped;
    std::vector<float> curves;  // per key, as in SBoneTimeline
};

// Per key: the slot indices in drawing order, empty for the setup order.
struct SDrawOrderTimeline {
    std::vector<float> times;
    std::vector<std::vector<int>> orders;
};

// The changing values of one constraint; per key `values` numbers (see SConstraintTimeline::eKind).
struct SConstraintTimeline {
    enum class eKind {
        Ik,            // mix, softness; flags: bend direction, compress, stretch
        Transform,     // rotate, translate x, y, scale x, y, shear mixes
        PathPosition,  // position
        PathSpacing,   // spacing
        PathMix        // rotate, translate x, y mixes
    };
    eKind kind = eKind::Ik;
    int constraint = 0;  // index into the data's list of that kind
    std::size_t values = 1;
    std::vector<float> times;
    std::vector<float> keys;               // per key: `values` numbers
    std::vector<std::int8_t> flags;        // IK, per key: bend direction, compress, stretch
    std::vector<std::uint8_t> stepped;
    std::vector<float> curves;             // per key and value, as in SBoneTimeline
};

struct SAttachmentTimeline {
    int slot = 0;
    std::vector<float> times;
    std::vector<std::string> names;  // empty name: no attachment
};

class CSkeleton;

struct SAnimation {
    std::string name;
    float duration = 0;
    std::vector<SBoneTimeline> bones;
    std::vector<SColourTimeline> colours;
    std::vector<SAttachmentTimeline> attachments;
    std::vector<SDeformTimeline> deforms;
    std::vector<SConstraintTimeline> constraints;
    SDrawOrderTimeline drawOrder;
    std::vector<SEvent> events;  // the event timeline's keys, in time order
    bool HasTimelines() const {
        return !bones.empty() || !colours.empty() || !attachments.empty() || !deforms.empty() ||
               !constraints.empty() || !drawOrder.times.empty() || !events.empty();
    }
    // Mixes the pose at time into the skeleton by alpha (1 replaces it).
    void Apply(CSkeleton& skeleton, float time, bool loop, float alpha) const;
};

// The values of a constraint that timelines change; the data holds the setup ones.
struct SIkState {
    float mix = 1;
    float softness = 0;     // distance before full reach over which a two-bone chain eases straight
    int bendDirection = 1;  // 1: the joint bends counter-clockwise, -1: clockwise
    bool compress = false;  // a single bone shrinks to a nearer target
    bool stretch = false;   // the bones grow to a farther target
};
struct STransformState {
    float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;  // translate and scale: x
    float translateMixY = 1, scaleMixY = 1;
};
struct SPathState {
    float position = 0, spacing = 0;
    float rotateMix = 1, translateMix = 1, translateMixY = 1;
};

// Turns bones[0] (and bones[1], whose parent it is) so the chain's end reaches the target.
struct SIkConstraintData {
    std::string name;
    int order = 0;
    bool skinRequired = false;  // acts only while a skin listing it is shown
    std::vector<int> bones;     // one or two
    int target = 0;
    SIkState setup;
    bool uniform = false;  // compressing or stretching scales y too
};

// Moves the bones toward the target bone's transform (plus the offsets) by the mixes: its world
// one, or its local values (local); relative ones add the target's transform instead.
struct STransformConstraintData {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;
    bool local = false, relative = false;
    STransformState setup;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
};

// Places the bones one after another along the path shown by the target slot.
struct SPathConstraintData {
    enum class ePosition { Fixed, Percent };                    // position in length or part of the path
    enum class eSpacing { Length, Fixed, Percent, Proportional };  // gap after each bone
    enum class eRotate { Tangent, Chain, ChainScale };          // bones follow the path or point at the next
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;  // a slot
    ePosition positionMode = ePosition::Percent;
    eSpacing spacingMode = eSpacing::Length;
    eRotate rotateMode = eRotate::Tangent;
    float offsetRotation = 0;
    SPathState setup;
};

struct SSkeletonData {
    std::vector<SBoneData> bones;
    std::vector<SIkConstraintData> ikConstraints;
    std::vector<STransformConstraintData> transformConstraints;
    std::vector<SPathConstraintData> pathConstraints;
    std::vector<SSlotData> slots;
    std::vector<std::unique_ptr<SSkin>> skins;
    SSkin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<SEventData>> events;
    std::vector<std::unique_ptr<SAnimation>> animations;
    int FindBone(const std::string& name) const;
    int FindSlot(const std::string& name) const;
    SSkin* FindSkin(const std::string& name) const;
    const SAnimation* FindAnimation(const std::string& name) const;
    const SEventData* FindEvent(const std::string& name) const;
};

// Reads the exporter's JSON skeleton; region attachments find their regions in atlas.
// False with a message when the text is not a skeleton we can read.
bool SkeletonData_ReadJson(const std::string& text, const SAtlas& atlas, SSkeletonData& out, std::string& error);

// ---- Pose ----
struct SBone {
    const SBoneData* data = nullptr;
    int parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;  // world transform
    float WorldRotationX() const;
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
    void WorldToLocal(float wx, float wy, float& lx, float& ly) const;
    void LocalToWorld(float lx, float ly, float& wx, float& wy) const;
};

struct SSlot {
    const SSlotData* data = nullptr;
    SColour colour;
    SColour dark;
    const SAttachment* attachment = nullptr;
    // Offsets a deform timeline gives the attachment's vertex values (x, y per vertex; per
    // weight when weighted); empty for none. Cleared when the attachment changes.
    std::vector<float> deform;
    const SAttachment* deformed = nullptr;  // the attachment the offsets belong to
};

// A pose of shared skeleton data in y-down coordinates: the rig looks on screen as it does in
// the tool (positive angles still turn counter-clockwise as seen).
class CSkeleton {
public:
    explicit CSkeleton(const SSkeletonData& data);
    const SSkeletonData& Data() const { return *m_data; }
    std::vector<SBone>& Bones() { return m_bones; }
    const std::vector<SBone>& Bones() const { return m_bones; }
    std::vector<SSlot>& Slots() { return m_slots; }
    const std::vector<SSlot>& Slots() const { return m_slots; }
    // Slot indices in drawing order (back to front).
    std::vector<int>& DrawOrder() { return m_drawOrder; }
    const std::vector<int>& DrawOrder() const { return m_drawOrder; }
    // The setup pose (bones and constraint values); the slots' one restores the setup drawing order.
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    // World transforms of every bone, then the constraints in their order. Constraints change
    // only the world transforms: the bones' local values stay as posed.
    void UpdateWorldTransform();
    // The constraints' current values, by index into the data's lists.
    std::vector<SIkState>& IkStates() { return m_ik; }
    std::vector<STransformState>& TransformStates() { return m_transform; }
    std::vector<SPathState>& PathStates() { return m_path; }
    // The skin to search first; none leaves only the default skin.
    void SetSkin(const SSkin* skin);
    const SSkin* Skin() const { return m_skin; }
    // The attachment of that name for the slot: the current skin, then the default skin.
    const SAttachment* GetAttachment(int slot, const std::string& name) const;
    // World positions of a bounding box, clipping polygon or region attached to slot.
    void WorldVertices(const SSlot& slot, std::vector<float>& out) const;

    float x = 0, y = 0;           // position of the root
    float scaleX = 1, scaleY = 1;  // flips (the sign of each) and scales the whole pose

private:
    const SSkeletonData* m_data;
    std::vector<SBone> m_bones;
    void UpdateBone(SBone& bone, float rotation);
    void UpdateDescendants(int bone);
    void ApplyIk(const SIkConstraintData& ik);
    void ApplyTransform(const STransformConstraintData& tc, const STransformState& state);
    void ApplyTransformLocal(const STransformConstraintData& tc, const STransformState& state);
    void ApplyPath(const SPathConstraintData& pc, const SPathState& state);
    void ParentToLocal(int parent, float wx, float wy, float& lx, float& ly) const;
    void ParentToWorld(int parent, float lx, float ly, float& wx, float& wy) const;
    std::vector<SSlot> m_slots;
    std::vector<int> m_drawOrder;
    struct SConstraintRef {
        int kind = 0;       // 0 IK, 1 transform, 2 path
        int index = 0;      // into the data's list of that kind
        bool active = true;  // false while a constraint of skins is not in the shown skin
    };
    std::vector<SConstraintRef> m_constraints;  // in their order
    std::vector<SIkState> m_ik;
    std::vector<STransformState> m_transform;
    std::vector<SPathState> m_path;
    std::vector<SBone> m_posed;     // the bones' local values while constraints run
    // Each bone's children: those of bone i are m_children[m_childStart[i] .. m_childStart[i + 1]).
    std::vector<int> m_childStart;
    std::vector<int> m_children;
    std::vector<int> m_pending;     // bones still to update while a bone's descendants follow it
    std::vector<float> m_scratch;   // a path's world vertices
    std::vector<float> m_along;     // a path's length at the end of each measured piece
    const SSkin* m_skin = nullptr;
};

// The bounding-box polygons of a pose and their enclosing box.
struct SBounds {
    struct SPolygon {
        int slot = 0;
        const SAttachment* box = nullptr;
        std::vector<float> vertices;
    };
    std::vector<SPolygon> polygons;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    void Update(const CSkeleton& skeleton);
    bool AabbContains(float px, float py) const;
    // The first polygon containing the point, or -1.
    int ContainsPoint(float px, float py) const;
    // The first polygon crossed by the segment, or -1.
    int IntersectsSegment(float x1, float y1, float x2, float y2) const;
};
bool Polygon_Contains(const std::vector<float>& vertices, float px, float py);
bool Polygon_IntersectsSegment(const std::vector<float>& vertices, float x1, float y1, float x2, float y2);

// Clips drawn triangles to a clipping attachment's polygon, from the slot that shows it up to
// its end slot. The polygon may be concave: it is cut into triangles and each drawn triangle is
// clipped against each of them.
class CClipper {
public:
    // slot shows a clipping attachment; a clip already running is kept.
    void Start(const CSkeleton& skeleton, const SSlot& slot);
    // Ends the clip when slot is its end slot.
    void EndSlot(const SSlot& slot);
    void End();
    bool Active() const { return m_active; }
    // Clips triangles given by indices into positions and uvs (x, y pairs); the result replaces
    // what positions, uvs and triangles hold.
    void Clip(const float* positions, const float* uvs, const std::uint16_t* indices, std::size_t indexCount);
    std::vector<float> positions;              // clipped world positions
    std::vector<float> uvs;                    // their texture coordinates
    std::vector<std::uint16_t> triangles;      // indices into them

private:
    bool m_active = false;
    int m_endSlot = -1;                        // data index of the last slot clipped
    std::vector<float> m_parts;                // the polygon's triangles, six floats each, counter-clockwise
    std::vector<float> m_scratch[2];           // polygons being clipped: x, y, u, v per point
};

// ---- Animation tracks ----
enum class eStateEvent { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

struct STrackEntry {
    int track = 0;
    const SAnimation* animation = nullptr;  // none for an empty animation
    bool loop = false;
    float trackTime = 0;     // seconds since the entry started
    float mixDuration = 0;   // seconds to mix from the previous entry
    float mixTime = 0;
    std::unique_ptr<STrackEntry> mixingFrom;
    float AnimationTime() const;
};

class CAnimationStateData {
public:
    void SetMix(const SAnimation* from, const SAnimation* to, float seconds) { m_mixes[{from, to}] = seconds; }
    float GetMix(const SAnimation* from, const SAnimation* to) const;
    const std::map<std::pair<const SAnimation*, const SAnimation*>, float>& Mixes() const { return m_mixes; }
    float defaultMix = 0;

private:
    std::map<std::pair<const SAnimation*, const SAnimation*>, float> m_mixes;
};

// Tracks of animations. A step backwards (a negative delta) moves the tracks back and fires
// no events and no completions: events fire only while time moves forward.
class CAnimationState {
public:
    using Listener = std::function<void(eStateEvent type, const STrackEntry& entry, const SEvent* event)>;
    explicit CAnimationState(const CAnimationStateData& data) : m_data(&data) {}
    STrackEntry* SetAnimation(int track, const SAnimation* animation, bool loop);
    // Replaces the track's entry by an empty animation mixing out over mixSeconds.
    STrackEntry* SetEmptyAnimation(int track, float mixSeconds);
    void ClearTrack(int track);
    STrackEntry* Track(int track) const;
    int TrackCount() const { return static_cast<int>(m_tracks.size()); }
    void Update(float delta);
    void Apply(CSkeleton& skeleton) const;
    Listener listener;

private:
    void Fire(eStateEvent type, const STrackEntry& entry, const SEvent* event = nullptr) const;
    const CAnimationStateData* m_data;
    std::vector<std::unique_ptr<STrackEntry>> m_tracks;
};

}  // namespace zskel

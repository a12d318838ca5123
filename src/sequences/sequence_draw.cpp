// Drawing the sequence elements of room layers: the tracks of the element's sequence walked
// beside the evaluation nodes its instance's last update left, graphic, nested-sequence,
// clip-mask, instance and text tracks drawn under the nodes' matrices.
//
// Transforms are kept on the CPU as `local` (track space to the world matrix the element found)
// and reach the back end only when a drawer needs the world matrix itself: plain sprite frames
// are placed with their corners transformed here, so a sequence of many sprites stays one batch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/fonts/text.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms_draw/layer_draw.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/sprites/nine_slice.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Points are rows multiplied from the left, so a translation sits in elements 12 and 13: x' = x *
// m[0] + y * m[4] + m[12].
constexpr SMatrix44 kIdentity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// A render state a stencil record leaves as it is.
constexpr std::uint32_t kUnchanged = 0xCAFEBABEu;

// The states the stencil clips set, in this order.
constexpr int kStencilStateIds[9] = {kRS_StencilRef,        kRS_StencilEnable,   kRS_StencilFunc,
                                     kRS_StencilPass,       kRS_ColorWriteEnable, kRS_ZWriteEnable,
                                     kRS_AlphaTestEnable,   kRS_AlphaRef,         kRS_AlphaFunc};

// values[i] belongs to kStencilStateIds[i], and code below fills single slots by number, so the
// two orders must stay in step. A fresh record changes nothing when applied.
struct StencilStateRecord {
    std::uint32_t values[9] = {kUnchanged, kUnchanged, kUnchanged, kUnchanged, kUnchanged,
                               kUnchanged, kUnchanged, kUnchanged, kUnchanged};

    static StencilStateRecord Current() {
        StencilStateRecord r;
        for (int i = 0; i < 9; ++i) r.values[i] = g_RenderStateManager.GetRenderState(kStencilStateIds[i]);
        return r;
    }
    // Slots left at kUnchanged are skipped, which lets a record set only some of the nine states.
    void Apply() const {
        for (int i = 0; i < 9; ++i)
            if (values[i] != kUnchanged) g_RenderStateManager.SetRenderState(kStencilStateIds[i], values[i]);
    }
    // An id outside the table gives kUnchanged, the same answer as for a slot that was not filled.
    std::uint32_t Get(int id) const {
        for (int i = 0; i < 9; ++i)
            if (kStencilStateIds[i] == id) return values[i];
        return kUnchanged;
    }
};

// What one element's drawing walks with, and the clip state shared by its tracks.
struct SSequenceDraw {
    CLayer* layer = nullptr;                      // the element's layer
    CLayerSequenceElement* element = nullptr;     // the element being drawn
    CSequenceInstance* instance = nullptr;        // its playing instance
    SMatrix44 base = kIdentity;                   // the world matrix the element found
    SMatrix44 local = kIdentity;                  // track space to `base` for the track being drawn
    SMatrix44 applied = kIdentity;                // what of `local` the back end's world matrix holds
    bool appliedKnown = true;                     // false: the back end holds something else (instances)
    std::int32_t clipLevel = 0;                   // clip-mask subjects open around the track
    std::vector<StencilStateRecord> textClips;    // the text clip's record queue (head first)
    StencilStateRecord textSaved;                 // the states before the first text clip
};
// Shared by all functions below, so one element is drawn at a time. SequenceElement_Draw sets the
// matrices, the pointers and the clip level afresh for each element.
SSequenceDraw g_SequenceDraw;

// Hands `local` x `base` to the back end when it holds anything else.
void ApplyWorld() {
    SSequenceDraw& d = g_SequenceDraw;
    // The comparison is by bytes, so 0 and -0 count as different; that costs one needless upload
    // and changes nothing on screen.
    if (d.appliedKnown && std::memcmp(&d.applied, &d.local, sizeof d.local) == 0) return;
    SMatrix44 world;
    // A point passes through `local` first and `base` second; the other order would apply the
    // track's movement in the wrong space.
    Matrix_Multiply(&world, d.local, d.base);
    GR_D3D_SetMatrixDirty(kMatrixWorld, world);
    d.applied = d.local;
    d.appliedKnown = true;
}

// `local` := m x `local` for the scope's life.
class CLocalTransform {
public:
    // The new matrix goes in front of the saved one, so a child's coordinates pass through its own
    // matrix and then its parent's. Scopes have to end in reverse order, which block scope
    // ensures.
    explicit CLocalTransform(const SMatrix44& m) : m_saved(g_SequenceDraw.local) {
        Matrix_Multiply(&g_SequenceDraw.local, m, m_saved);
    }
    // Only `local` goes back. The back end keeps its matrix, `applied` still describes it, and the
    // next ApplyWorld sees the difference.
    ~CLocalTransform() { g_SequenceDraw.local = m_saved; }
    CLocalTransform(const CLocalTransform&) = delete;
    CLocalTransform& operator=(const CLocalTransform&) = delete;

private:
    SMatrix44 m_saved;
};

// Pushes on the track stack for the scope's life.
class CStackEntry {
public:
    // Tying the pop to the scope keeps pushes and pops paired on early returns too. OnTrackStack
    // searches these entries by address.
    explicit CStackEntry(const void* object) { TrackStack_Push(object); }
    ~CStackEntry() { TrackStack_Pop(); }
    CStackEntry(const CStackEntry&) = delete;
    CStackEntry& operator=(const CStackEntry&) = delete;
};

// Relies on the numeric order of the track types. Parameter tracks have no evaluation node, so
// each walk that pairs tracks with nodes must leave them out by this same test.
bool IsParameterTrack(std::int32_t type) { return type >= eTrack_Real && type <= eTrack_String; }

bool OnTrackStack(const void* object) {
    for (std::int32_t i = 0; i < g_TrackStack.count; ++i)
        if (g_TrackStack.entries[static_cast<std::size_t>(i)] == object) return true;
    return false;
}

SMatrix44 Translation(float x, float y) {
    SMatrix44 m = kIdentity;
    m.m[12] = x, m.m[13] = y;
    return m;
}

// The index of the key holding the head, or -1.
std::int32_t ActiveKey(const CKeyFrameStore* store, float head, const CSequence* sequence) {
    // A missing store gives -1 like a head outside all keys, so callers test only the index before
    // using the store.
    return store ? KeyFrameStore_FindKeyAt(store, head, sequence->m_length) : -1;
}

// The element's blend and alpha over the node's colour: 0xBBGGRR and 0..1.
std::uint32_t NodeColour(const TrackEvalNode* node, const CLayerSequenceElement* e) {
    std::uint32_t packed = 0;
    for (int c = 0; c < 3; ++c) {
        const float blend = static_cast<float>((e->m_blend >> (8 * c)) & 0xFF);
        // With multiply 0.5, add 0.25 and a blend byte of 200 the channel is 150. Clamping comes
        // before the cast, since a negative float has no unsigned value; the fraction is cut off.
        const float v = std::clamp((node->m_colorMultiply[c] + node->m_colorAdd[c]) * blend, 0.0f, 255.0f);
        packed |= static_cast<std::uint32_t>(v) << (8 * c);
    }
    return packed;
}
float NodeAlpha(const TrackEvalNode* node, const CLayerSequenceElement* e) {
    // Multiply 1 and add 0.5 under an element alpha of 0.5 give 0.75.
    return std::clamp((node->m_colorMultiply[3] + node->m_colorAdd[3]) * e->m_alpha, 0.0f, 1.0f);
}

// A position in frames wrapped into 0..count-1; a negative -k counts back from the end.
int WrapFrame(float position, int count) {
    // With 4 frames, 5.7 is cut to 5 and gives 1, while -1 gives 3. The count must be above 0; the
    // caller passes at least 2. Infinite or undefined positions give frame 0.
    const double f = std::trunc(static_cast<double>(position));
    if (!std::isfinite(f)) return 0;
    double r = std::fmod(f, static_cast<double>(count));
    if (r < 0) r += count;
    return static_cast<int>(r);
}

// Declared ahead because nested sequences and clip masks call back into the walk that calls them.
void SequenceTracks_Draw(TrackEvalNode* firstNode, float head, float previous, float direction,
                         CSequenceBaseTrack* first, CSequence* sequence);

// ---- graphic ------------------------------------------------------------------------------

// The frame a graphic track shows of a sprite of two or more frames.
int GraphicFrame(const CSprite* sprite, std::int32_t spriteIndex, const CKeyFrameStore* store, std::int32_t key,
                 const TrackEvalNode* node, float head, float previous, const CSequence* sequence) {
    // Turns the time since the keyframe into a position at the sprite's rate. A sprite frame on
    // the node replaces that position, and an image index on the node overrides both. A sprite
    // with its own sequence then looks the frame up in that sequence's first track; others wrap
    // the position.
    const int count = sprite->m_numFrames;
    const float p = store->m_keyframes[key]->m_position;
    const float len = KeyFrameStore_GetKeyLength(store, key, sequence->m_length);
    // The head is held inside the key: with a start of 10 and a length of 20, a head of 35 gives
    // 20.
    const float elapsed = std::min(std::max(head, p), p + len) - p;
    CSequence* own = sprite->m_sequence && sprite->m_sequence->m_kind == OBJECT_KIND_SEQUENCE
                         ? static_cast<CSequence*>(sprite->m_sequence)
                         : nullptr;
    const float speed = sequence->m_playbackSpeed;
    float rate;
    if (own) {
        // For type 0, an own speed of 15 under a sequence speed of 60 gives a rate of 0.25, so 20
        // elapsed frames reach position 5.
        rate = own->m_playbackSpeedType == 0
                   ? own->m_playbackSpeed / speed
                   : own->m_playbackSpeed * (static_cast<float>(g_SequenceQueues.gameRate) / speed);
    } else {
        // A sprite speed of 0 is taken as 1 here, not as standing still.
        rate = sprite->m_playbackSpeed == 0 ? 1.0f : sprite->m_playbackSpeed;
        if (sprite->m_playbackSpeedType == 0) rate /= speed;
    }
    // A sequence speed of 0 makes the divisions above infinite or undefined. With rate 0 the
    // sprite stays at position 0.
    if (!std::isfinite(rate)) rate = 0;
    float position = rate * elapsed;
    if ((node->m_flags & 4) && node->m_spriteFrame >= 0) position = node->m_spriteFrame * rate;
    if (node->m_flags & 8) {
        const float index = std::trunc(node->m_imageIndex);
        // Written as a negated test so that an undefined index also ends at frame 0. Indices past
        // the end are held at the last frame instead of wrapping.
        if (!(index > 0)) return 0;
        return index >= static_cast<float>(count) ? count - 1 : static_cast<int>(index);
    }
    if (own) {
        // Equal heads count as moving forward.
        float dir = previous > head ? -1.0f : 1.0f;
        bool finished = false, wrapped = false;
        Sequence_WrapHead(own, &position, &dir, &finished, &wrapped);
        if (Sequence_OfSprite(spriteIndex) != own) return 0;
        const CKeyFrameStore* frames = own->m_tracks.first->GetKeyframeStore();
        const CTrackKeyBase* k = nullptr;
        if (frames) {
            const std::int32_t at = KeyFrameStore_FindKeyAt(frames, position, own->m_length);
            if (at >= 0) k = Keyframe_FirstKey(frames->m_keyframes[at]);
        }
        // -1 means that no frame key covers the position; DrawFrameOnCpu then draws nothing for a
        // plain bitmap.
        return k ? k->m_imageIndex : -1;
    }
    return WrapFrame(position, count);
}

// A plain bitmap frame placed with its corners run through `local`: the same vertices the
// back end would make under that world matrix, without breaking the batch.
bool DrawFrameOnCpu(CSprite* sprite, int frame, float x, float y, std::uint32_t colour, float alpha) {
    // False hands the sprite back to the caller for the general draw. True means the frame is
    // dealt with, which includes having nothing to draw.
    if (sprite->m_kind != eSpriteKind_Bitmap || sprite->NineSliceOn() || !sprite->m_tpe) return false;
    if (frame < 0) return true;
    STexturePageEntry* entry = sprite->m_tpe[frame % sprite->m_numFrames];
    if (!entry) return true;
    // The caller adds the sprite's origin to x and y, and here it is taken off again. What remains
    // is the layer offset plus the entry's own offset inside the frame.
    const float left = x - static_cast<float>(sprite->m_xOrigin) + float(entry->xoffset);
    const float top = y - static_cast<float>(sprite->m_yOrigin) + float(entry->yoffset);
    // An entry of zero width or height is drawn one unit wide or high.
    const float right = left + float(entry->tw == 0 ? 1 : entry->tw);
    const float bottom = top + float(entry->th == 0 ? 1 : entry->th);
    const float* m = g_SequenceDraw.local.m;
    // The corners run round the rectangle from the top left, the order in which they are passed to
    // TPE_DrawPos.
    const float cx[4] = {left, right, right, left}, cy[4] = {top, top, bottom, bottom};
    float px[4], py[4];
    for (int i = 0; i < 4; ++i) {
        // Under a translation by (100, 50), the corner (3, 4) lands at (103, 54).
        px[i] = cx[i] * m[0] + cy[i] * m[4] + m[12];
        py[i] = cx[i] * m[1] + cy[i] * m[5] + m[13];
    }
    TPE_DrawPos(entry, px[0], py[0], px[1], py[1], px[2], py[2], px[3], py[3], colour, alpha);
    return true;
}

void GraphicTrack_Draw(const TrackEvalNode* node, CSequenceBaseTrack* track, float head, float previous,
                       const CSequence* sequence) {
    // Finds the key under the head and from it the sprite, the frame and the colour. Nothing is
    // drawn without a key or an existing sprite, or for a sprite with no frames.
    const CKeyFrameStore* store = Track_GetEffectiveStore(track);
    const std::int32_t key = ActiveKey(store, head, sequence);
    const CTrackKeyBase* value = key >= 0 ? Keyframe_FirstKey(store->m_keyframes[key]) : nullptr;
    if (!value || !Sprite_Exists(value->m_spriteIndex)) return;
    CSprite* sprite = Sprite_Data(value->m_spriteIndex);
    if (!sprite || sprite->m_numFrames <= 0) return;
    // One frame needs no timing, and GraphicFrame counts on at least two.
    const int frame = sprite->m_numFrames < 2
                          ? 0
                          : GraphicFrame(sprite, value->m_spriteIndex, store, key, node, head, previous, sequence);
    const CLayerSequenceElement* e = g_SequenceDraw.element;
    const std::uint32_t colour = NodeColour(node, e);
    const float alpha = NodeAlpha(node, e);
    const CLayer* layer = g_SequenceDraw.layer;
    // The draw places the sprite by its origin, so adding the origin puts the frame's top left
    // corner at the track's zero point.
    float x = static_cast<float>(sprite->m_xOrigin) + layer->m_xoffset;
    float y = static_cast<float>(sprite->m_yOrigin) + layer->m_yoffset;
    if (DrawFrameOnCpu(sprite, frame, x, y, colour, alpha)) return;
    float xscale = 1, yscale = 1;
    if (sprite->NineSliceOn()) {
        // Slices keep their size: the node's scale comes out of the matrix into the draw.
        const float* n = node->m_matrix;
        // The lengths of the matrix's first two rows are its scales, also when it rotates. Only
        // this node's scale is measured; that of the tracks above stays in `local`.
        const float hs = std::sqrt(n[0] * n[0] + n[1] * n[1]), vs = std::sqrt(n[4] * n[4] + n[5] * n[5]);
        if (hs < 0.999f || hs > 1.001f || vs < 0.999f || vs > 1.001f) {
            // With a horizontal scale of 2, an origin of 10 becomes 20, the matrix is halved and
            // the draw gets scale 2, so the sprite covers the same area.
            x = static_cast<float>(sprite->m_xOrigin) * hs + layer->m_xoffset;
            y = static_cast<float>(sprite->m_yOrigin) * vs + layer->m_yoffset;
            SMatrix44 unscale = kIdentity;
            unscale.m[0] = 1 / hs, unscale.m[5] = 1 / vs;
            // The scope must be open when ApplyWorld runs, so that the reduced matrix is the one
            // handed over.
            CLocalTransform scope(unscale);
            ApplyWorld();
            sprite->Draw(static_cast<float>(frame), x, y, hs, vs, 0, colour, alpha);
            return;
        }
    }
    ApplyWorld();
    sprite->Draw(static_cast<float>(frame), x, y, xscale, yscale, 0, colour, alpha);
}

// ---- nested sequences ---------------------------------------------------------------------

void Sequence_DrawTracks(TrackEvalNode* firstNode, float head, float previous, float direction, CSequence* sequence,
                         bool nested) {
    if (!sequence) return;
    // The shift by minus the origin puts the sequence's origin at the element's position. For a
    // nested sequence no shift is made here.
    if (!nested && (sequence->m_xorigin != 0 || sequence->m_yorigin != 0)) {
        CLocalTransform origin(Translation(-sequence->m_xorigin, -sequence->m_yorigin));
        SequenceTracks_Draw(firstNode, head, previous, direction, sequence->m_tracks.first, sequence);
        return;
    }
    SequenceTracks_Draw(firstNode, head, previous, direction, sequence->m_tracks.first, sequence);
}

// Draws the sequence named by the active key at the matching point of its own time line. The steps
// are: find key and span, hold the head inside the span, scale by the speed ratio, wrap, then walk
// the nested tracks.
void SequenceTrack_Draw(TrackEvalNode* node, CSequenceBaseTrack* track, float head, float previous,
                        const CSequence* sequence) {
    const CKeyFrameStore* store = Track_GetEffectiveStore(track);
    const std::int32_t key = ActiveKey(store, head, sequence);
    if (key < 0) return;
    Keyframe* keyframe = store->m_keyframes[key];
    const CTrackKeyBase* value = Keyframe_FirstKey(keyframe);
    CSequence* nested = value ? GetSequence(value->m_sequenceIndex) : nullptr;
    // A sequence holding itself, directly or further down, is not entered again.
    if (!nested || OnTrackStack(nested)) return;
    // Pushed only after the search above, which would otherwise find this very entry. The pops run
    // in reverse order on every return below.
    CStackEntry k(keyframe), v(value), n(nested);
    const float p = keyframe->m_position;
    float span = keyframe->m_length;
    if (keyframe->m_stretch)
        span = (key + 1 < store->m_count ? store->m_keyframes[key + 1]->m_position : sequence->m_length) - p;
    const float whole = std::trunc(head);
    // The head is cut to a whole frame first: 39.5 still belongs to a span of 10 to 40, 40 does
    // not.
    if (!(p <= whole && whole < p + span)) return;
    // The last frame of that span is 39, so a head of 39.5 gives 29 local frames. The maximum
    // keeps the upper bound from falling below p when the span is under 1, which std::clamp does
    // not allow.
    const float last = std::max(p, p + span - 1);
    float local = std::clamp(head, p, last) - p;
    float localPrevious = std::clamp(previous, p, last) - p;
    float ratio = 1;
    // With type 0, a nested speed of 30 under 60 gives 0.5, turning 29 local frames into 14.5. For
    // other types the nested speed is the factor itself. An outer speed of 0 leaves the ratio at
    // 1.
    if (sequence->m_playbackSpeed != 0) {
        ratio = nested->m_playbackSpeed;
        if (sequence->m_playbackSpeedType == 0) ratio /= sequence->m_playbackSpeed;
    }
    if (node->m_flags & 4) ratio *= node->m_imageSpeed;
    local *= ratio;
    localPrevious *= ratio;
    // Taken from the outer heads, since the local ones may both have been held at the same end of
    // the key.
    float direction = head < previous ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence_WrapHead(nested, &local, &direction, &finished, &wrapped);
    // The nodes of the nested tracks hang below this track's node.
    Sequence_DrawTracks(node->m_firstChild, local, localPrevious, direction, nested, true);
}

// ---- clip masks ---------------------------------------------------------------------------

void SetStates(std::initializer_list<std::pair<int, std::uint32_t>> states) {
    for (const auto& [id, value] : states) g_RenderStateManager.SetRenderState(id, value);
}

// The mask's pixels raise or lower the stencil inside the current clip level.
void DrawMaskPass(CSequenceBaseTrack* mask, TrackEvalNode* maskNode, float head, float previous, float direction,
                  CSequence* sequence) {
    // Run once to open a clip level and once to close it, with the same arguments, so that both
    // passes cover the same pixels. Without a node the walk draws nothing.
    if (!mask) return;
    CStackEntry entry(mask);
    SequenceTracks_Draw(maskNode ? maskNode->m_firstChild : nullptr, head, previous, direction,
                        mask->m_subTracks.first, sequence);
}

// Each level counts in the stencil: the subject of a mask nested in another's subject shows only
// inside both, and each level gives back the states it found when it ends.
void ClipMaskTrack_Draw(TrackEvalNode* node, CSequenceBaseTrack* track, float head, float previous, float direction,
                        CSequence* sequence) {
    // Draws the mask into the stencil, the subject where the stencil matches, then the mask again
    // to undo its marks. The level sets the reference values: the outermost mask uses 0, 1 and 1
    // for the three steps, a mask inside its subject 1, 2 and 2.
    CSequenceBaseTrack *mask = nullptr, *subject = nullptr;
    TrackEvalNode *maskNode = nullptr, *subjectNode = nullptr;
    TrackEvalNode* child = node->m_firstChild;
    for (CSequenceBaseTrack* t = track->m_subTracks.first; t; t = t->m_next) {
        // The same test as in SequenceTracks_Draw: skipped tracks have no node, so `child` must
        // not move on for them. Otherwise mask and subject would get their neighbours' nodes.
        if (IsParameterTrack(t->m_type) || !Track_IsEnabled(t)) continue;
        if (t->m_type == eTrack_ClipMaskMask && !mask) mask = t, maskNode = child;
        if (t->m_type == eTrack_ClipMaskSubject && !subject) subject = t, subjectNode = child;
        child = child ? child->m_next : nullptr;
    }
    SSequenceDraw& d = g_SequenceDraw;
    // Taken before any state changes, since the subject needs some of these values back and an
    // inner level needs all of them at the end.
    const StencilStateRecord found = StencilStateRecord::Current();
    const std::int32_t level = d.clipLevel;
    // Only the outermost level uses the state stack; inner levels go back by applying `found`.
    if (level == 0) g_RenderStateManager.PushState();
    // The two mask passes differ only in `pass`: 7 opens the level and 8 closes it. Colour and
    // depth writes are off in both, so the mask itself is not seen.
    const auto maskStates = [&](std::uint32_t pass) {
        SetStates({{kRS_AlphaTestEnable, 1}, {kRS_AlphaRef, 0}, {kRS_AlphaFunc, 5}, {kRS_StencilEnable, 1},
                   {kRS_StencilFunc, 3}, {kRS_StencilPass, pass}, {kRS_ColorWriteEnable, 0}, {kRS_ZWriteEnable, 0}});
    };
    maskStates(7);
    g_RenderStateManager.SetRenderState(kRS_StencilRef, static_cast<std::uint32_t>(level));
    DrawMaskPass(mask, maskNode, head, previous, direction, sequence);

    // The subject is drawn with the write and alpha test states that were set before the mask
    // pass. The stencil states stay under the clip's control.
    for (int id : {kRS_ColorWriteEnable, kRS_ZWriteEnable, kRS_AlphaTestEnable, kRS_AlphaRef, kRS_AlphaFunc})
        g_RenderStateManager.SetRenderState(id, found.Get(id));
    SetStates({{kRS_StencilRef, static_cast<std::uint32_t>(level + 1)}, {kRS_StencilPass, 1}});
    if (subject) {
        CStackEntry entry(subject);
        // A clip mask inside the subject reads this level and starts from it. It is put back
        // before the closing pass, so both mask passes run at the same level.
        d.clipLevel = level + 1;
        SequenceTracks_Draw(subjectNode ? subjectNode->m_firstChild : nullptr, head, previous, direction,
                            subject->m_subTracks.first, sequence);
        d.clipLevel = level;
    }

    maskStates(8);
    g_RenderStateManager.SetRenderState(kRS_StencilRef, static_cast<std::uint32_t>(level + 1));
    DrawMaskPass(mask, maskNode, head, previous, direction, sequence);
    if (level == 0) g_RenderStateManager.PopState();
    else found.Apply();
}

// ---- instances ----------------------------------------------------------------------------

void InstanceTrack_Draw(CSequenceBaseTrack* track, float head, const CSequence* sequence) {
    // Draws the room instances that the playing sequence has placed for the active key, one lookup
    // for each channel of the keyframe.
    const CKeyFrameStore* store = Track_GetEffectiveStore(track);
    const std::int32_t key = ActiveKey(store, head, sequence);
    if (key < 0) return;
    Keyframe* keyframe = store->m_keyframes[key];
    CStackEntry k(keyframe);
    CSequenceInstance* instance = g_SequenceDraw.instance;
    if (!instance || !instance->m_play || !keyframe->m_channels) return;
    // Placed instances draw in room coordinates.
    SMatrix44 saved;
    GR_D3D_GetMatrix(kMatrixWorld, &saved);
    GR_D3D_SetMatrixDirty(kMatrixWorld, kIdentity);
    keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* value) {
        if (!value) return;
        CStackEntry v(value);
        // The lookup takes no argument, so it is made while the key's value is on the track stack,
        // together with the keyframe and the tracks above it.
        const SSequenceTrackInstance* placed = instance->m_play->trackInstances.FindCurrent();
        if (!placed || placed->instanceId < 0) return;
        CInstance* x = Instance_FindByID(placed->instanceId);
        // The instance is looked up afresh by id, as it may be gone. It must also carry the flag
        // for being drawn by a sequence and pass the room's own test.
        if (x && (x->m_Instflags & eInstanceFlag_DrawnBySequence) && Room_InstanceDrawable(x) && x->m_pObject)
            Room_DrawInstance(x);
    });
    // This is the very matrix found above, so `applied` still describes what the back end holds.
    GR_D3D_SetMatrixDirty(kMatrixWorld, saved);
}

// ---- text ---------------------------------------------------------------------------------

// The untextured frame quad the text clip marks and clears the stencil with.
void DrawFrameQuad(float width, float height) {
    // If no vertices can be had, nothing is written, but the flush below still runs.
    if (auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4))) {
        const float z = g_DrawDepth;
        v[0] = SVertex16{0, 0, z, 0xFFFFFFFFu};
        v[1] = SVertex16{width + 1, 0, z, 0xFFFFFFFFu};
        v[2] = SVertex16{0, height + 1, z, 0xFFFFFFFFu};
        v[3] = SVertex16{width + 1, height + 1, z, 0xFFFFFFFFu};
    }
    // Flushed at once because the caller changes render states next, and the quad has to be drawn
    // under the present ones.
    GR_D3D_FlushVerts();
}

// Lines clipped to (0, 0)-(width + 1, height + 1) through the stencil.
void DrawClippedLines(const TStringList& lines, float width, float height, int spacing) {
    SSequenceDraw& d = g_SequenceDraw;
    // The states are saved only when the queue is empty, so that textSaved holds those from before
    // any text clip. The last line of the function puts them back.
    if (d.textClips.empty()) {
        d.textSaved = StencilStateRecord::Current();
        g_RenderStateManager.SetRenderState(kRS_StencilEnable, 1);
    }
    StencilStateRecord mark;
    // The reference is one more than the records already queued, so 1 for an empty queue.
    mark.values[0] = static_cast<std::uint32_t>(d.textClips.size() + 1);
    // The slots follow kStencilStateIds: 2 is the function, 3 the pass operation, 4 colour writes
    // and 5 depth writes. The rest stay unchanged when the record is applied.
    mark.values[2] = 5, mark.values[3] = 3, mark.values[4] = 0, mark.values[5] = 0;
    d.textClips.push_back(mark);
    mark.Apply();
    // If the alpha test was already on, its settings are kept throughout; otherwise it is switched
    // on for the two quads only.
    const bool alphaTestWasOff = d.textSaved.Get(kRS_AlphaTestEnable) == 0;
    const auto alphaTestOn = [&] {
        if (alphaTestWasOff) SetStates({{kRS_AlphaTestEnable, 1}, {kRS_AlphaRef, 0}, {kRS_AlphaFunc, 5}});
    };
    alphaTestOn();
    DrawFrameQuad(width, height);

    const bool single = d.textClips.size() == 1;
    // With one record queued, the text is drawn with the saved colour and depth writes. With more,
    // both writes are off.
    SetStates({{kRS_StencilPass, 7},
               {kRS_StencilFunc, single ? 4u : 3u},
               {kRS_ColorWriteEnable, single ? d.textSaved.Get(kRS_ColorWriteEnable) : 0u},
               {kRS_ZWriteEnable, single ? d.textSaved.Get(kRS_ZWriteEnable) : 0u}});
    if (alphaTestWasOff)
        SetStates({{kRS_AlphaTestEnable, 0},
                   {kRS_AlphaRef, d.textSaved.Get(kRS_AlphaRef)},
                   {kRS_AlphaFunc, d.textSaved.Get(kRS_AlphaFunc)}});
    GR_DrawTextLines(0, 0, lines, spacing);

    alphaTestOn();
    // The quad covers the same area as the first one, with only the stencil written, to take the
    // frame's marks away after the text.
    SetStates({{kRS_StencilPass, 2}, {kRS_StencilFunc, 3}, {kRS_ColorWriteEnable, 0}, {kRS_ZWriteEnable, 0}});
    DrawFrameQuad(width, height);
    // The head record leaves the queue and is applied. When the queue is then empty, the saved
    // states overwrite it, the stencil enable among them.
    const StencilStateRecord done = d.textClips.front();
    d.textClips.erase(d.textClips.begin());
    done.Apply();
    if (d.textClips.empty()) d.textSaved.Apply();
}

void TextTrack_Draw(const TrackEvalNode* node, CSequenceBaseTrack* track, float head, const CSequence* sequence) {
    const CDebugTimingBarScope bar(kBarText, "Text");
    const CKeyFrameStore* store = Track_GetEffectiveStore(track);
    const std::int32_t key = ActiveKey(store, head, sequence);
    const CTrackKeyBase* value = key >= 0 ? Keyframe_FirstKey(store->m_keyframes[key]) : nullptr;
    if (!value || !value->m_text) return;
    // Font, colour and alpha are shared drawing settings. They are saved after the last early
    // return and restored at the end, so the text leaves no trace in later drawing.
    const int savedFont = GR_GetFont();
    const std::uint32_t savedColour = GR_GetColour();
    const float savedAlpha = GR_GetAlpha();
    const CLayerSequenceElement* e = g_SequenceDraw.element;
    GR_SetFont(value->m_fontIndex);
    GR_SetColour(NodeColour(node, e));
    GR_SetAlpha(std::min(1.0f, (node->m_colorMultiply[3] + node->m_colorAdd[3]) * e->m_alpha));
    // Each bit of m_setValues tells whether the matching node field holds a value: 20 for the
    // frame size, 21, 22 and 23 for the spacings. A field without its bit is not read.
    const auto set = [&](int param) { return (node->m_setValues & (1 << param)) != 0; };
    const bool sized = set(20);
    // The frame size is cut to whole units; -1 is passed on for both sides when no size is set.
    const float width = sized ? std::trunc(node->m_frameSizeX) : -1.0f;
    const float height = sized ? std::trunc(node->m_frameSizeY) : -1.0f;
    const int spacing = set(21) ? static_cast<int>(node->m_characterSpacing) : 0;
    const float lineSpacing = set(22) ? node->m_lineSpacing : 0.0f;
    const float paragraphSpacing = set(23) ? node->m_paragraphSpacing : 0.0f;
    GR_SelectCurrentFont();
    TStringList lines;
    float laidWidth = 0, laidHeight = 0;
    GR_LayoutText(value->m_text, &lines, width, height, value->m_alignment, value->m_wrap, spacing, lineSpacing,
                  paragraphSpacing, &laidWidth, &laidHeight);
    // The lines are placed from (0, 0), so the track's position and rotation have to be in the
    // world matrix first.
    ApplyWorld();
    // Clipping costs extra quads and state changes, so it is used only for wrapped text that
    // overruns its frame by more than 2: in a frame 100 wide, a layout of 102 is drawn directly,
    // one of 103 is clipped.
    if (!value->m_wrap || (laidWidth <= width + 2 && laidHeight <= height + 2))
        GR_DrawTextLines(0, 0, lines, spacing);
    else
        DrawClippedLines(lines, width, height, spacing);
    GR_SetFont(savedFont);
    GR_SetColour(savedColour);
    GR_SetAlpha(savedAlpha);
}

// ---- the track walk -----------------------------------------------------------------------

void SequenceTracks_Draw(TrackEvalNode* firstNode, float head, float previous, float direction,
                         CSequenceBaseTrack* first, CSequence* sequence) {
    // Walks tracks and nodes side by side. Parameter and disabled tracks have no node: for a
    // graphic, a real and a text track there are two nodes, the second for the text. The update
    // that built the nodes must have skipped the same tracks.
    TrackEvalNode* node = firstNode;
    for (CSequenceBaseTrack* t = first; t; t = t->m_next) {
        if (IsParameterTrack(t->m_type) || !Track_IsEnabled(t)) continue;
        TrackEvalNode* mine = node;
        // Moves on before any of the skips below, so that a track which is not drawn still uses up
        // its node.
        node = node ? node->m_next : nullptr;
        // An invisible track keeps its node from the next one, and hides its sub-tracks.
        if (!Track_IsVisible(t) || !mine) continue;
        // ClipMaskTrack_Draw draws these under the stencil. The walk over sub-tracks below reaches
        // them a second time and must pass them by.
        if (t->m_type == eTrack_ClipMaskMask || t->m_type == eTrack_ClipMaskSubject) continue;
        CStackEntry entry(t);
        SMatrix44 m;
        std::memcpy(m.m, mine->m_matrix, sizeof m.m);
        // Lasts until the end of this pass of the loop, so it covers the track's own drawing and
        // its sub-tracks, but not its siblings.
        CLocalTransform transform(m);
        switch (t->m_type) {
            case eTrack_Graphic: GraphicTrack_Draw(mine, t, head, previous, sequence); break;
            case eTrack_Sequence: SequenceTrack_Draw(mine, t, head, previous, sequence); break;
            case eTrack_ClipMask: ClipMaskTrack_Draw(mine, t, head, previous, direction, sequence); break;
            case eTrack_Instance: InstanceTrack_Draw(t, head, sequence); break;
            case eTrack_Text: TextTrack_Draw(mine, t, head, sequence); break;
            default: break;  // audio, group and sprite-frames tracks draw nothing themselves
        }
        // Sub-tracks are drawn after their parent, with its child nodes and the same head, as they
        // share its time line.
        if (t->m_subTracks.first)
            SequenceTracks_Draw(mine->m_firstChild, head, previous, direction, t->m_subTracks.first, sequence);
    }
}

}  // namespace

// Sets up the shared state, draws the element's sequence from its instance's current head and puts
// the world matrix back. It draws nothing without an instance, a sequence or the nodes of an
// earlier update.
void SequenceElement_Draw(const SDrawRect& rect, CLayer* layer, CLayerSequenceElement* element) {
    CSequenceInstance* instance = SequenceManager_GetInstance(element->m_instanceIndex);
    if (!instance || !instance->m_activeTracks) return;
    CSequence* sequence = GetSequence(instance->m_sequence);
    if (!sequence) return;
    SSequenceDraw& d = g_SequenceDraw;
    d.layer = layer;
    d.element = element;
    d.instance = instance;
    // Must be read before anything is drawn, as every later world matrix is built on it and it is
    // what the element leaves behind.
    GR_D3D_GetMatrix(kMatrixWorld, &d.base);
    // The back end holds exactly `base` now, which is the identity times `base`, so nothing needs
    // uploading yet.
    d.local = d.applied = kIdentity;
    d.appliedKnown = true;
    d.clipLevel = 0;
    // An element without offset, rotation or scale keeps the identity.
    if (element->m_x != 0 || element->m_y != 0 || element->m_angle != 0 || element->m_xscale != 1 ||
        element->m_yscale != 1)
        Sequence_ApplyTransform(d.local.m, element->m_x, element->m_y, element->m_xscale, element->m_yscale,
                                element->m_angle, 0, 0);
    {
        // With the outer sequence on the stack, a sequence track further down that names it is
        // stopped by OnTrackStack.
        CStackEntry entry(sequence);
        Sequence_DrawTracks(instance->m_activeTracks, instance->m_headPosition, instance->m_lastHeadPosition,
                            instance->m_headDirection, sequence, false);
    }
    // Uploaded only if some drawer changed the world matrix; otherwise it still is `base`.
    if (!d.appliedKnown || std::memcmp(&d.applied, &kIdentity, sizeof kIdentity) != 0)
        GR_D3D_SetMatrixDirty(kMatrixWorld, d.base);
    // Cleared so that no pointer to this element, its instance or its layer outlasts the call.
    d.element = nullptr;
    d.instance = nullptr;
    d.layer = nullptr;
    (void)rect;  // tracks are not culled against it: the batch clips what lies outside
}

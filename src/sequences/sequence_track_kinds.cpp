/*
 * Evaluates the graphic, audio, nested-sequence and instance tracks of a playing sequence at a
 * head position, and creates the instances and audio emitters those tracks need. The evaluators
 * write their results into a TrackEvalNode and drive voices and instances directly. State that
 * outlives one evaluation sits in two maps under `instance->m_play`, looked up through the global
 * track stack instead of an explicit key. Spawning and evaluation must therefore push the same
 * tracks, keyframes, keys and nested sequences in the same order. Spawn and emitter creation must
 * run first, since the evaluators skip keys that have no entry.
 */
#include "sequence_track_kinds.h"

#include <algorithm>
#include <cmath>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/emitters.h"
#include "zarnith/audio/sound_queries.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/collector.h"

namespace {

// The first key of keyframe `index` of a store.
CTrackKeyBase* KeyAt(const CKeyFrameStore* store, std::int32_t index) {
    // Out-of-range indices give null, so the result of a key search can be passed in unchecked,
    // including -1 for no match.
    return index >= 0 && index < store->m_count ? Keyframe_FirstKey(store->m_keyframes[index]) : nullptr;
}

// Runs `visit` on every key of a keyframe (channel map storage order) with the keyframe and
// the key pushed on the track stack.
template <typename Visit>
void ForEachKey(Keyframe* keyframe, Visit visit) {
    // Returning before the first push keeps the stack balanced when a keyframe has no channels.
    if (!keyframe->m_channels) return;
    TrackStack_Push(keyframe);
    keyframe->m_channels->ForEach([&](std::int32_t, CTrackKeyBase* key) {
        if (!key) return;
        // The key goes on top of its keyframe, so a FindCurrent or InsertCurrent inside `visit`
        // refers to this very key.
        TrackStack_Push(key);
        visit(key);
        TrackStack_Pop();
    });
    TrackStack_Pop();
}

// Compares by address. It is the guard that ends recursion when a nested sequence is already being
// walked.
bool OnStack(const void* object) {
    for (std::int32_t i = 0; i < g_TrackStack.count; ++i)
        if (g_TrackStack.entries[static_cast<std::size_t>(i)] == object) return true;
    return false;
}

}  // namespace

CSequence* Sequence_OfSprite(std::int32_t sprite) {
    const CSprite* s = Sprite_Exists(sprite) ? Sprite_Data(sprite) : nullptr;
    // A non-null result also promises that the first track exists and holds sprite frames;
    // PlaceActive dereferences `m_tracks.first` on the strength of this.
    if (!s || !s->m_sequence || s->m_sequence->m_kind != OBJECT_KIND_SEQUENCE) return nullptr;
    auto* sequence = static_cast<CSequence*>(s->m_sequence);
    const CSequenceBaseTrack* first = sequence->m_tracks.first;
    return first && first->m_type == eTrack_SpriteFrames ? sequence : nullptr;
}

// Maps an unbounded position into the sequence by playback mode. `direction` may be null and is
// written only for ping-pong positions outside the first forward pass, so callers must preset it.
float Sequence_WrapLocal(float m, float length, std::int32_t mode, float* direction) {
    switch (mode) {
        // The upper end is inclusive here: a position equal to `length` stays there, while a loop
        // sends it through the modulo.
        case ePlayback_OneShot: return m <= 0 ? 0 : std::min(m, length);
        case ePlayback_Loop: return m < 0 || m >= length ? Sequence_PositiveFmod(m, length) : m;
        case ePlayback_PingPong: {
            // The `length <= 0` test also protects the division below from zero.
            if ((m >= 0 && m < length) || length <= 0) return m;
            if (m < 0) m = -m;
            // k counts completed passes, and odd passes run backwards. With length 10, m = 13
            // gives k = 1 and remainder 3, so the result is 7 with direction -1; m = 23 gives k =
            // 2 and the result 3 with direction 1.
            const auto k = static_cast<std::int64_t>(m / length);
            m = Sequence_PositiveFmod(m, length);
            if (k % 2 != 0) {
                if (direction) *direction = -1;
                return length - m;
            }
            if (direction) *direction = 1;
            return m;
        }
        default: return m;
    }
}

// Returns a fractional image index at position `p`, or -1 when there is no store, no keyframe
// covers `p`, or neither that keyframe nor its successor has a key. The binary search needs
// keyframes sorted by position.
float SpriteFramesTrack_GetFrameAt(const CSequenceBaseTrack* track, float p) {
    const CKeyFrameStore* store = track ? track->GetKeyframeStore() : nullptr;
    if (!store || store->m_count == 0) return -1;
    Keyframe* const* K = store->m_keyframes;
    const std::int32_t n = store->m_count;
    auto span = [&](std::int32_t i) {
        // A stretched keyframe lasts until the next one starts; the last one gets the largest
        // float as its span, so in effect it never ends.
        if (!K[i]->m_stretch) return K[i]->m_length;
        return i + 1 < n ? K[i + 1]->m_position - K[i]->m_position : 3.4028235e38f;
    };
    auto holds = [&](std::int32_t i) { return K[i]->m_position <= p && p < K[i]->m_position + span(i); };
    std::int32_t lo = 0, hi = n, mid = n / 2;
    bool hit = false;
    // The search stops once `mid` falls back onto `lo`, which can happen before that keyframe was
    // tested. With n = 1 the loop never runs, and with n = 3 and `p` before keyframe 1 it exits at
    // mid = 0. The extra `holds` test below covers these cases.
    while (lo != mid) {
        if (holds(mid)) {
            hit = true;
            break;
        }
        if (p >= K[mid]->m_position) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (!hit && !holds(mid)) return -1;
    const Keyframe* k = K[mid];
    const CTrackKeyBase* a = Keyframe_FirstKey(k);
    const Keyframe* next = mid + 1 < n ? K[mid + 1] : nullptr;
    const CTrackKeyBase* b = next ? Keyframe_FirstKey(next) : nullptr;
    // Blends across the gap between the two positions, not across the keyframe's own length. Image
    // 2 at position 4 and image 3 at position 8 give 2.25 at p = 5.
    if (a && b)
        return static_cast<float>(a->m_imageIndex) +
               (p - k->m_position) / (next->m_position - k->m_position) *
                   static_cast<float>(b->m_imageIndex - a->m_imageIndex);
    // Without a following key, the fraction is the progress through the keyframe's own length:
    // image 5 at position 6 with length 2 gives 5.5 at p = 7. A zero length counts as 1 to avoid
    // dividing by zero.
    if (a) {
        float e = k->m_position + k->m_length;
        if (k->m_length == 0) e = k->m_position + 1;
        return static_cast<float>(a->m_imageIndex) + (p - k->m_position) / (e - k->m_position);
    }
    return b ? static_cast<float>(b->m_imageIndex) : -1;
}

// ---- graphic ------------------------------------------------------------------------------

void SequenceTrack_EvaluateGraphic(CSequenceInstance* instance, CSequence* sequence, CSequenceBaseTrack* track,
                                   TrackEvalNode* node, float direction, float previous, float head) {
    // Cleared first, so each early return below leaves the node without a sprite.
    node->m_spriteIndex = -1;
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    if (!store) return;
    const std::int32_t active = KeyFrameStore_FindKeyAt(store, head, sequence->m_length);
    const CTrackKeyBase* key = KeyAt(store, active);
    if (!key || !Sprite_Exists(key->m_spriteIndex)) return;
    const CSprite* sprite = Sprite_Data(key->m_spriteIndex);
    node->m_spriteIndex = key->m_spriteIndex;
    // The sprite origin is added to what the node already holds; flag bits 1 and 2 turn this off
    // for x and y separately.
    if (!(node->m_flags & 1)) node->m_xorigin += static_cast<float>(sprite->m_xOrigin);
    if (!(node->m_flags & 2)) node->m_yorigin += static_cast<float>(sprite->m_yOrigin);
    CSequence* own = Sequence_OfSprite(key->m_spriteIndex);
    // The rest only raises message events of the sprite's own sequence, so the node's sprite is
    // already final here.
    if (!own || (node->m_flags & 8) || sprite->m_numFrames < 2) return;
    // This search uses the sprite sequence's length rather than the parent's, so it can give
    // another answer than `active` and needs its own check.
    const std::int32_t again = KeyFrameStore_FindKeyAt(store, head, own->m_length);
    if (again < 0) return;
    const float start = store->m_keyframes[again]->m_position;
    // Clamping keeps the local time within the keyframe. A keyframe at 10 with length 5 and head
    // 12 gives 2 before scaling by R.
    const float local = std::clamp(head, start, start + KeyFrameStore_GetKeyLength(store, again, own->m_length));
    const float R = own->m_playbackSpeedType == 0 ? 1.0f : static_cast<float>(g_SequenceQueues.gameRate);
    float f = (local - start) * R;
    // With flag bit 4 set and a non-negative sprite frame, the node's frame replaces the time
    // derived from the head.
    if ((node->m_flags & 4) && node->m_spriteFrame >= 0) f = node->m_spriteFrame * R;
    f = Sequence_WrapLocal(f, own->m_length, own->m_loopmode, nullptr);
    Sequence_HandleMessageEvents(own, instance->m_id, g_SequenceQueues.gameRate, own->m_playbackSpeed, direction,
                                 previous, f);
}

// ---- audio --------------------------------------------------------------------------------

void SequenceTrack_EvaluateAudio(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                 const float world[16], CSequenceBaseTrack* track, float head, float previous,
                                 float direction) {
    // Both stay -1 unless the active keyframe has a key with audio state; the sound index also
    // needs a voice.
    node->m_emitterIndex = node->m_soundIndex = -1;
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    if (!store) return;
    const float x = world[12], y = world[13];
    const float volume = instance->m_volume * node->m_gain * sequence->m_volume;
    const float pitch = node->m_pitch;
    std::int32_t active = KeyFrameStore_FindKeyAt(store, head, sequence->m_length);
    // An active index of -1 matches no keyframe, so the loop below stops each voice of this track
    // when the instance is paused or finished or the track is hidden.
    if (instance->m_paused || instance->m_finished || !Track_IsVisible(track)) active = -1;
    for (std::int32_t i = 0; i < store->m_count; ++i) {
        Keyframe* keyframe = store->m_keyframes[i];
        ForEachKey(keyframe, [&](CTrackKeyBase* key) {
            // The state comes from SequenceInstance_CreateAudioEmitters. A key without one got no
            // emitter and stays silent.
            SSequenceAudioState* s = instance->m_play->audioStates.FindCurrent();
            if (!s) return;
            // Walking all keyframes, not just the active one, is what ends sounds the head has
            // left. Clearing `voice` lets the sound start afresh when the head returns.
            if (i != active) {
                if (s->voice >= 0) Audio_StopSound(s->voice);
                s->voice = -1;
                return;
            }
            // `state` holds the direction the voice was started in. The voice is restarted if the
            // direction flips or the head has not advanced that way: with state 1, a loop wrap
            // from 58 to 2 gives -56. A head that stands still gives 0 and counts too.
            if (s->voice >= 0 && (static_cast<float>(s->state) * direction <= 0 ||
                                  (head - previous) * static_cast<float>(s->state) <= 0)) {
                Audio_StopSound(s->voice);
                s->voice = -1;
            }
            if (s->voice < 0) {
                s->state = static_cast<std::int32_t>(direction);
                SAudioPlayParams params;
                params.InitOnEmitter(s->emitter, key->m_soundIndex, key->m_playbackMode == 0, 1);
                const std::int32_t voice = params.Play();
                // `s->voice` is still negative after a failed start, so the next evaluation tries
                // again. The emitter is reported, but no sound index.
                if (voice < 0) {
                    node->m_emitterIndex = s->emitter;
                    return;
                }
                s->voice = voice;
                const float q = instance->m_speedScale * sequence->m_playbackSpeed;
                // The offset is the distance from the end where play begins: forward from the
                // keyframe start, backward from its last frame. For a keyframe at 10 with length
                // 30 played backward, head 39 gives 0 and head 30 gives 9.
                const float offset = s->state > 0 ? head - keyframe->m_position
                                                  : std::max(0.0f, keyframe->m_length - 1 + keyframe->m_position - head);
                // Dividing by the effective speed turns frames into playing time: 30 frames at q =
                // 60 give 0.5. A zero or negative speed leaves the offset undivided.
                Audio_SetTrackPosition(voice, q > 0 ? offset / q : offset);
            }
            // Gain, pitch and position are set on the emitter at each evaluation, so a voice
            // already playing follows the animated values.
            Audio_EmitterGain(s->emitter, volume);
            Audio_EmitterPitch(s->emitter, pitch);
            Audio_EmitterPosition(s->emitter, x, y, 0);
            node->m_emitterIndex = s->emitter;
            node->m_soundIndex = s->voice;
        });
    }
}

// ---- nested sequences ---------------------------------------------------------------------

void SequenceTrack_EvaluateSequence(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                    const float world[16], CSequenceBaseTrack* track, float head, float previous,
                                    float direction, bool evaluate, bool force) {
    // Works in two modes. With `evaluate` false it only adds the nested origin to the node; with
    // `evaluate` true it sets the nested sequence and evaluates its tracks. The ids are reset only
    // in the second mode.
    if (evaluate) {
        node->m_sequenceId = -1;
        node->m_nested = nullptr;
    }
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    if (!store) return;
    // Speed is passed as a magnitude, with its sign folded into the direction, so a negative speed
    // played backward counts as forward.
    const float S = std::fabs(sequence->m_playbackSpeed);
    const float D = sequence->m_playbackSpeed < 0 ? -direction : direction;
    std::int32_t firsts[2], lasts[2];
    if (!KeyFrameStore_FindCrossedKeyframes(store, sequence->m_loopmode, S, sequence->m_length, previous, head, D,
                                            false, false, firsts, lasts))
        return;
    for (int pair = 0; pair < 2; ++pair) {
        // Up to two index ranges come back; a negative first index marks an unused one.
        if (firsts[pair] < 0) continue;
        const std::int32_t step = lasts[pair] >= firsts[pair] ? 1 : -1;
        // Both ends of the range are included and it may run downward, so the loop ends by
        // comparing with the last index after handling it.
        for (std::int32_t k = firsts[pair];; k += step) {
            Keyframe* keyframe = store->m_keyframes[k];
            const CTrackKeyBase* key = Keyframe_FirstKey(keyframe);
            CSequence* nested = key ? GetSequence(key->m_sequenceIndex) : nullptr;
            // A sequence that holds itself, directly or further down, is not entered again.
            if (nested && !OnStack(nested)) {
                const float start = keyframe->m_position;
                float span = keyframe->m_length;
                // A stretched keyframe reaches to the next one, or to the end of the sequence if
                // it is the last.
                if (keyframe->m_stretch)
                    span = (k + 1 < store->m_count ? store->m_keyframes[k + 1]->m_position : sequence->m_length) - start;
                const float whole = std::trunc(head);
                // The crossed ranges can include keyframes the head has already passed, so only
                // one that covers the head now is used. The head is cut to a whole frame first: at
                // 9.6 a keyframe starting at 10 is not yet active.
                if (start <= whole && whole < start + span) {
                    if (!evaluate) {
                        if (!(node->m_flags & 1)) node->m_xorigin += nested->m_xorigin;
                        if (!(node->m_flags & 2)) node->m_yorigin += nested->m_yorigin;
                    } else {
                        node->m_sequenceId = nested->m_index;
                        node->m_nested = nested;
                        GC_WriteBarrier(node, nested);
                        // O converts parent frames to nested frames. With speed type 0, parent
                        // speed 30 and nested speed 60, O is 2, so a head 5 frames into the
                        // keyframe lands on nested frame 10. A parent speed of zero keeps O at 1
                        // and avoids the division.
                        float O = 1;
                        if (sequence->m_playbackSpeed != 0) {
                            O = nested->m_playbackSpeed;
                            if (sequence->m_playbackSpeedType == 0) O /= sequence->m_playbackSpeed;
                        }
                        float m = (std::clamp(head, start, start + span) - start) * O;
                        const float mp = (std::clamp(previous, start, start + span) - start) * O;
                        // Starts from the head's own movement; the wrap below overwrites it only
                        // when ping-pong has left its first pass.
                        float e = previous > head ? -1.0f : 1.0f;
                        m = Sequence_WrapLocal(m, nested->m_length, nested->m_loopmode, &e);
                        // This must stay the same order as in WalkTracks (keyframe, key, nested
                        // sequence), or the lookups further down would miss the entries made at
                        // spawn time. Having `nested` on the stack also feeds the recursion guard
                        // above.
                        TrackStack_Push(keyframe);
                        TrackStack_Push(key);
                        TrackStack_Push(nested);
                        SequenceInstance_EvaluateTracks(instance, nested, &node->m_firstChild, node, world, track,
                                                        nested->m_tracks.first, m, mp, e, force);
                        TrackStack_Pop();
                        TrackStack_Pop();
                        TrackStack_Pop();
                    }
                }
            }
            if (k == lasts[pair]) break;
        }
    }
}

// ---- instances ----------------------------------------------------------------------------

namespace {

// The element is looked up by id and its type checked before the cast. Null is a normal result,
// for instance without a running room, and PlaceActive then uses neutral values.
CLayerSequenceElement* ElementOf(const CSequenceInstance* instance) {
    CLayerElementBase* e = Run_Room ? CLayerManager::GetElementFromID(Run_Room, instance->m_elementId) : nullptr;
    return e && e->m_type == eLayerElementType_Sequence ? static_cast<CLayerSequenceElement*>(e) : nullptr;
}

bool NodeSet(const TrackEvalNode* node, int param) { return (node->m_setValues & (1 << param)) != 0; }

// Copies the node's result to the instance, but most properties only when the track set them or
// the layer element requires it, so other values assigned to the instance survive.
void PlaceActive(CInstance* x, CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                 const float w[16], const CLayerSequenceElement* element) {
    // The world matrix taken apart (row-major, rows 0 and 1 the transformed axes).
    float angle = std::atan2(w[1], w[0]) * -57.295776f;
    float sx = std::sqrt(w[0] * w[0] + w[1] * w[1]);
    float sy = std::sqrt(w[4] * w[4] + w[5] * w[5]);
    // Row lengths are never negative, so mirroring shows only as a negative determinant. If the
    // angle still equals the node's rotation, y was flipped; otherwise x was, which turned the
    // angle by 180 degrees. With rotation 0 and x scale -1 the raw angle is -180, and it becomes
    // -360, the same heading as 0.
    if (w[0] * w[5] - w[4] * w[1] < 0) {
        if (std::fabs(angle - node->m_rotation) > 0.0001f) {
            sx = -sx;
            angle -= 180;
        } else {
            sy = -sy;
        }
    }
    // These flags use the same bit numbers as NodeSet: 0x4000 is bit 14, 0x100 is bit 8 and 0x8000
    // is bit 15.
    const std::uint32_t forced = element ? element->m_changedFlags : 0;
    const bool layerOffset = element && element->m_layer &&
                             (element->m_layer->m_xoffset != 0 || element->m_layer->m_yoffset != 0);
    node->m_instanceId = x->i_id;
    // Reverses the hiding done by SequenceTrack_EvaluateInstance while the key was inactive.
    x->m_Instflags |= eInstanceFlag_Visible;
    if (NodeSet(node, 14) || (forced & 0x4000) || layerOffset) x->SetPosition(w[12], w[13]);
    if (NodeSet(node, 8) || (forced & 0x100)) x->SetImageAngle(angle);
    if (NodeSet(node, 15) || (forced & 0x8000)) {
        x->SetImageXScale(sx);
        x->SetImageYScale(sy);
    }
    // White and alpha 1 are the neutral values. If the element has both and the track sets no
    // colour, the instance keeps its own blend and alpha.
    const std::uint32_t blend = element ? element->m_blend & 0xFFFFFF : 0xFFFFFF;
    const float alpha = element ? element->m_alpha : 1;
    if (NodeSet(node, 10) || blend != 0xFFFFFF || alpha != 1) {
        std::uint32_t packed = 0;
        for (int c = 0; c < 3; ++c) {
            const float mine = blend == 0xFFFFFF ? 255.0f : static_cast<float>((blend >> (8 * c)) & 0xFF);
            // Each channel is the node's multiplier times the element's channel, cut to a whole
            // number: 0.5 with an element channel of 128 gives 64.
            const auto v = static_cast<std::int64_t>(255.0f * node->m_colorMultiply[c] * mine / 255.0f);
            packed |= (static_cast<std::uint32_t>(v) & 0xFF) << (8 * c);
        }
        x->i_imageblend = packed;
        x->UpdateSimpleDrawFlag();
        x->i_imagealpha = alpha * node->m_colorMultiply[3];
        x->UpdateSimpleDrawFlag();
    }
    if (NodeSet(node, 17)) {
        x->i_imagespeed = node->m_imageSpeed;
        // An explicit image index wins over one derived from the sprite frame.
        if (NodeSet(node, 18)) {
            x->i_imageindex = node->m_imageIndex;
        } else if (CSequence* own = Sequence_OfSprite(x->i_spriteindex); own && node->m_spriteFrame >= 0) {
            // R converts parent frames into frames of the sprite's sequence. Own speed 30 under
            // parent speed 60 gives 0.5, so sprite frame 8 becomes position 4. For a non-zero
            // speed type the own speed is first multiplied by the game rate.
            float R = own->m_playbackSpeed / sequence->m_playbackSpeed;
            if (own->m_playbackSpeedType != 0)
                R = own->m_playbackSpeed * static_cast<float>(g_SequenceQueues.gameRate) / sequence->m_playbackSpeed;
            const float s = Sequence_WrapLocal(node->m_spriteFrame * R, own->m_length, own->m_loopmode, nullptr);
            const CKeyFrameStore* frames = own->m_tracks.first->GetKeyframeStore();
            const CTrackKeyBase* k = frames ? KeyAt(frames, KeyFrameStore_FindKeyAt(frames, s, own->m_length)) : nullptr;
            x->i_imageindex = k ? static_cast<float>(k->m_imageIndex) : -1.0f;
        }
    } else if (NodeSet(node, 18)) {
        x->i_imageindex = node->m_imageIndex;
    }
    (void)instance;
}

}  // namespace

// Visits the instances of all keys, not just the active one, so that those outside the head's
// keyframe are hidden. Nothing is created here; keys without a spawned instance are skipped.
void SequenceTrack_EvaluateInstance(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                    const float world[16], CSequenceBaseTrack* track, float head) {
    // Remains -4 unless PlaceActive runs for a key of the active keyframe.
    node->m_instanceId = -4;
    CKeyFrameStore* store = Track_GetEffectiveStore(track);
    if (!store) return;
    const std::int32_t active = KeyFrameStore_FindKeyAt(store, head, sequence->m_length);
    const CLayerSequenceElement* element = ElementOf(instance);
    for (std::int32_t i = 0; i < store->m_count; ++i) {
        ForEachKey(store->m_keyframes[i], [&](CTrackKeyBase*) {
            const SSequenceTrackInstance* entry = instance->m_play->trackInstances.FindCurrent();
            if (!entry || entry->instanceId < 0) return;
            CInstance* x = Instance_FindByID(entry->instanceId);
            if (!x) return;
            x->m_Instflags |= eInstanceFlag_InSequence | eInstanceFlag_SequenceControlled;
            // The link is set again at each evaluation, with the write barrier telling the
            // collector about the new reference.
            x->m_pSequenceInstance = instance;
            GC_WriteBarrier(x, instance);
            if (i == active) PlaceActive(x, instance, sequence, node, world, element);
            else x->m_Instflags &= ~eInstanceFlag_Visible;
        });
    }
}

// ---- spawning -----------------------------------------------------------------------------

namespace {

// Creates at the origin, because the evaluation sets the real position later. A layer id of -1
// means no layer and creates at depth 0 instead. Returns null if creation fails.
CInstance* CreatePlaced(CSequenceInstance* instance, std::int32_t object, std::int32_t layerId) {
    CInstance* made = layerId != -1 ? Command_InstanceCreateLayerId(object, 0, 0, layerId, instance, nullptr)
                                    : Command_InstanceCreateDepth(object, 0, 0, 0, instance, nullptr);
    if (made) GC_WriteBarrier(instance, made);
    return made;
}

// Walks a track list from its last track back, each track pushed while handled; `visit`
// handles the keys of the kind it wants.
template <typename Visit>
void WalkTracks(CSequenceBaseTrack* last, Visit& visit) {
    for (CSequenceBaseTrack* t = last; t; t = t->m_prev) {
        // The track stays pushed while its masks, nested sequences and subtracks are walked, so
        // the stack spells out the full path to each key.
        TrackStack_Push(t);
        visit(t);
        if (t->m_type == eTrack_ClipMask) {
            if (t->m_maskTrack) WalkTracks(t->m_maskTrack, visit);
            if (t->m_subjectTrack) WalkTracks(t->m_subjectTrack, visit);
        } else if (t->m_type == eTrack_Sequence && t->GetKeyframeStore()) {
            CKeyFrameStore* store = t->GetKeyframeStore();
            for (std::int32_t i = 0; i < store->m_count; ++i)
                ForEachKey(store->m_keyframes[i], [&](CTrackKeyBase* key) {
                    CSequence* nested = key->m_sequenceIndex != -1 ? GetSequence(key->m_sequenceIndex) : nullptr;
                    // Only a sequence on the current path is refused. The same one may be walked
                    // again under another key, where its path differs and it gets its own entries.
                    if (!nested || OnStack(nested)) return;
                    TrackStack_Push(nested);
                    WalkTracks(nested->m_tracks.last, visit);
                    TrackStack_Pop();
                });
        }
        if (t->m_subTracks.last) WalkTracks(t->m_subTracks.last, visit);
        TrackStack_Pop();
    }
}

}  // namespace

void SequenceInstance_SpawnTrackInstances(CSequenceInstance* instance, CSequenceBaseTrack* last,
                                          std::int32_t filter, std::int32_t replacement, std::int32_t layerId) {
    // Each key takes one of three routes: a filter match replaces its entry, a recorded override
    // object is created, or a key with no entry gets its own object. A key whose entry already has
    // an instance is left alone, so repeated calls make no duplicates.
    auto visit = [&](CSequenceBaseTrack* t) {
        if (t->m_type != eTrack_Instance || !t->GetKeyframeStore()) return;
        CKeyFrameStore* store = t->GetKeyframeStore();
        for (std::int32_t i = 0; i < store->m_count; ++i)
            ForEachKey(store->m_keyframes[i], [&](CTrackKeyBase* key) {
                if (key->m_objectIndex == -1) return;
                auto& map = instance->m_play->trackInstances;
                SSequenceTrackInstance* entry = map.FindCurrent();
                // A filter of -3 matches keys of each object.
                if (filter == -3 || filter == key->m_objectIndex) {
                    // Only instances this code created are destroyed; one supplied from outside is
                    // just dropped from the map.
                    if (entry && entry->owned && entry->instanceId >= 0)
                        if (CInstance* old = Instance_FindByID(entry->instanceId)) CInstance::Destroy(old);
                    SSequenceTrackInstance fresh;
                    // Values from 10000 up are ids of existing instances, and lower ones are
                    // object indices. An object is only recorded here; a later call whose filter
                    // does not match this key creates it. A negative one leaves the key with an
                    // entry but no instance.
                    if (replacement >= 10000) {
                        fresh.instanceId = replacement;
                        fresh.owned = false;
                    } else {
                        fresh.overrideObject = replacement;
                        fresh.owned = true;
                    }
                    map.InsertCurrent(fresh);
                } else if (entry && entry->overrideObject >= 0 && entry->instanceId < 0) {
                    if (CInstance* made = CreatePlaced(instance, entry->overrideObject, layerId)) {
                        // Creation runs events that may have grown the map: look the entry up again.
                        if (SSequenceTrackInstance* again = map.FindCurrent()) again->instanceId = made->i_id;
                    }
                } else if (!entry) {
                    if (CInstance* made = CreatePlaced(instance, key->m_objectIndex, layerId)) {
                        SSequenceTrackInstance fresh;
                        fresh.instanceId = made->i_id;
                        fresh.owned = true;
                        map.InsertCurrent(fresh);
                    }
                }
            });
    };
    WalkTracks(last, visit);
}

// Gives each audio key one emitter, stored under the key's path for SequenceTrack_EvaluateAudio to
// find. No sound starts here.
void SequenceInstance_CreateAudioEmitters(CSequenceInstance* instance, CSequenceBaseTrack* last) {
    auto visit = [&](CSequenceBaseTrack* t) {
        if (t->m_type != eTrack_Audio || !t->GetKeyframeStore()) return;
        CKeyFrameStore* store = t->GetKeyframeStore();
        for (std::int32_t i = 0; i < store->m_count; ++i)
            ForEachKey(store->m_keyframes[i], [&](CTrackKeyBase* key) {
                // An existing state is kept, so a repeated call neither leaks an emitter nor loses
                // a playing voice.
                if (key->m_soundIndex == -1 || instance->m_play->audioStates.FindCurrent()) return;
                const std::int32_t emitter = Audio_CreateEmitter();
                // With no state stored, the key stays silent and a later call can try again.
                if (emitter < 0) return;
                SSequenceAudioState state;
                state.emitter = emitter;
                instance->m_play->audioStates.InsertCurrent(state);
            });
    };
    WalkTracks(last, visit);
}

/*
 * Advances animation tracks and poses a skeleton from them. Update moves each track's time, ends
 * finished mixes and reports the events and loop ends passed; Apply then turns those times into a
 * pose without changing the tracks. For each timeline the last key reached is found, blended
 * towards the next one by a line or a curve, and mixed into the skeleton's present value by alpha.
 * A track keeps the entry it replaced for as long as the mix lasts, so both take part in the pose.
 */
#include <algorithm>
#include <cmath>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {

// Index of the last key at or before time, -1 before the first.
int KeyAt(const std::vector<float>& times, float time) {
    // Times must be sorted. A key exactly at the time counts as reached: for keys 0, 0.5 and 1,
    // time 0.5 gives 1 and time -0.1 gives -1.
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int>(it - times.begin()) - 1;
}

// The bezier from (0, 0) to (1, 1) with control points c at x: its y, x found by halving.
float Bezier(const float* c, float x) {
    // One coordinate of the curve at parameter t. The start point 0 drops out of the sum and the
    // end point 1 leaves t * t * t.
    auto at = [](float p1, float p2, float t) {
        const float u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // Each step halves the range that holds x, so 24 steps narrow it to 2^-24, about the precision
    // of a float. This relies on x rising with t, as it does for control points between 0 and 1.
    float low = 0, high = 1, t = x;
    for (int i = 0; i < 24; ++i) {
        t = (low + high) / 2;
        (at(c[0], c[2], t) < x ? low : high) = t;
    }
    return at(c[1], c[3], t);
}

// Interpolation position of value `value` of `values` between key k and k + 1 (0 when stepped
// or past the last key).
float Blend(const std::vector<float>& times, const std::vector<std::uint8_t>& stepped,
            const std::vector<float>& curves, int k, float time, std::size_t value = 0, std::size_t values = 1) {
    const auto i = static_cast<std::size_t>(k);
    // Testing for the last key first keeps times[i + 1] below within bounds. Callers must have
    // ruled out k = -1.
    if (k + 1 >= static_cast<int>(times.size()) || stepped[i]) return 0;
    const float span = times[i + 1] - times[i];
    // Two keys at the same time would divide by zero; they give 0 instead.
    const float p = span > 0 ? (time - times[i]) / span : 0;
    // Each key holds four floats per value. Key 2, value 1 of 2 starts at (2 * 2 + 1) * 4 = 20.
    // Missing floats or a negative first one mean a straight line.
    const std::size_t at = (i * values + value) * 4;
    return curves.size() >= at + 4 && curves[at] >= 0 ? Bezier(&curves[at], p) : p;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

// Mixes this animation into the skeleton's present pose; alpha 1 replaces the values, less moves
// them part of the way. A timeline whose first key is still ahead leaves its target as it is.
// Without looping, times past the end hold the last key.
void SAnimation::Apply(CSkeleton& skeleton, float time, bool loop, float alpha) const {
    if (loop && duration > 0) time = std::fmod(time, duration);
    for (const SBoneTimeline& t : bones) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        // Bone curves are laid out for two values per key, even for kinds that use only the first.
        const float p = Blend(t.times, t.stepped, t.curves, k, time, 0, 2);
        const float q = Blend(t.times, t.stepped, t.curves, k, time, 1, 2);
        // At the last key j stays equal to i, so the key is blended with itself and nothing is
        // read past the end.
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        const float va = Lerp(t.a[i], t.a[j], p), vb = Lerp(t.b[i], t.b[j], q);
        SBone& bone = skeleton.Bones()[static_cast<std::size_t>(t.bone)];
        const SBoneData& setup = *bone.data;
        switch (t.kind) {
            case eBoneTimeline::Rotate: {
                float delta = t.a[j] - t.a[i];
                // From 350 to 10 the difference is -340; rounding -340 / 360 gives -1, so 360 is
                // added and the bone turns by 20.
                delta -= std::round(delta / 360) * 360;  // the short way round
                const float target = setup.rotation + t.a[i] + delta * p;
                // The mix towards the target also takes the short way, so a bone that has turned
                // several times does not unwind.
                float change = target - bone.rotation;
                change -= std::round(change / 360) * 360;
                bone.rotation += change * alpha;
                break;
            }
            case eBoneTimeline::Translate:
            case eBoneTimeline::TranslateX:
            case eBoneTimeline::TranslateY:
                // Kinds with one axis keep their value in a, also for y; b matters only when both
                // axes are keyed. Keys are offsets from the setup pose.
                if (t.kind != eBoneTimeline::TranslateY) bone.x = Lerp(bone.x, setup.x + va, alpha);
                if (t.kind == eBoneTimeline::Translate) bone.y = Lerp(bone.y, setup.y + vb, alpha);
                if (t.kind == eBoneTimeline::TranslateY) bone.y = Lerp(bone.y, setup.y + va, alpha);
                break;
            case eBoneTimeline::Scale:
            case eBoneTimeline::ScaleX:
            case eBoneTimeline::ScaleY:
                // Scale keys multiply the setup scale instead of adding to it, so a key of 1 means
                // setup size.
                if (t.kind != eBoneTimeline::ScaleY) bone.scaleX = Lerp(bone.scaleX, setup.scaleX * va, alpha);
                if (t.kind == eBoneTimeline::Scale) bone.scaleY = Lerp(bone.scaleY, setup.scaleY * vb, alpha);
                if (t.kind == eBoneTimeline::ScaleY) bone.scaleY = Lerp(bone.scaleY, setup.scaleY * va, alpha);
                break;
            case eBoneTimeline::Shear:
            case eBoneTimeline::ShearX:
            case eBoneTimeline::ShearY:
                if (t.kind != eBoneTimeline::ShearY) bone.shearX = Lerp(bone.shearX, setup.shearX + va, alpha);
                if (t.kind == eBoneTimeline::Shear) bone.shearY = Lerp(bone.shearY, setup.shearY + vb, alpha);
                if (t.kind == eBoneTimeline::ShearY) bone.shearY = Lerp(bone.shearY, setup.shearY + va, alpha);
                break;
        }
    }
    for (const SColourTimeline& t : colours) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        SSlot& slot = skeleton.Slots()[static_cast<std::size_t>(t.slot)];
        // Curves are stored for seven channels per key, so the channel numbers stay fixed even
        // when a timeline lacks some of the colours.
        auto mix = [&](float& value, float from, float to, std::size_t channel) {
            value = Lerp(value, Lerp(from, to, Blend(t.times, t.stepped, t.curves, k, time, channel, 7)), alpha);
        };
        if (t.rgb) {
            mix(slot.colour.r, t.colours[i].r, t.colours[j].r, 0);
            mix(slot.colour.g, t.colours[i].g, t.colours[j].g, 1);
            mix(slot.colour.b, t.colours[i].b, t.colours[j].b, 2);
        }
        if (t.alpha) mix(slot.colour.a, t.colours[i].a, t.colours[j].a, 3);
        if (t.dark) {
            mix(slot.dark.r, t.darks[i].r, t.darks[j].r, 4);
            mix(slot.dark.g, t.darks[i].g, t.darks[j].g, 5);
            mix(slot.dark.b, t.darks[i].b, t.darks[j].b, 6);
        }
    }
    for (const SDeformTimeline& t : deforms) {
        const int k = KeyAt(t.times, time);
        SSlot& slot = skeleton.Slots()[static_cast<std::size_t>(t.slot)];
        // Offsets fit only the attachment they were made for. Attachments switch further down, so
        // this tests the one shown before this call.
        if (k < 0 || slot.attachment != t.attachment) continue;
        const float p = Blend(t.times, t.stepped, t.curves, k, time);
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        const std::vector<float>& from = t.offsets[i];
        // Offsets left by another attachment, or of another length, are no base for mixing.
        // Starting from zero, an alpha of 0.5 gives half of the keyed offsets.
        if (slot.deformed != t.attachment || slot.deform.size() != from.size()) {
            slot.deform.assign(from.size(), 0.0f);
            slot.deformed = t.attachment;
        }
        for (std::size_t v = 0; v < from.size(); ++v)
            slot.deform[v] = Lerp(slot.deform[v], Lerp(from[v], t.offsets[j][v], p), alpha);
    }
    for (const SConstraintTimeline& t : constraints) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        // Keys lie in one flat array: value v of key i is at i * t.values + v, and its curve is
        // numbered the same way.
        auto mix = [&](float& to, std::size_t v) {
            const float p = Blend(t.times, t.stepped, t.curves, k, time, v, t.values);
            to = Lerp(to, Lerp(t.keys[i * t.values + v], t.keys[j * t.values + v], p), alpha);
        };
        const auto c = static_cast<std::size_t>(t.constraint);
        switch (t.kind) {
            case SConstraintTimeline::eKind::Ik: {
                SIkState& s = skeleton.IkStates()[c];
                mix(s.mix, 0);
                mix(s.softness, 1);
                // The switches take the key's values once the entry is more than half in.
                if (alpha >= 0.5f) {
                    // Three flags per key, taken from key i alone since switches cannot be
                    // blended.
                    s.bendDirection = t.flags[i * 3];
                    s.compress = t.flags[i * 3 + 1] != 0;
                    s.stretch = t.flags[i * 3 + 2] != 0;
                }
                break;
            }
            case SConstraintTimeline::eKind::Transform: {
                STransformState& s = skeleton.TransformStates()[c];
                mix(s.rotateMix, 0);
                mix(s.translateMix, 1);
                mix(s.scaleMix, 2);
                mix(s.shearMix, 3);
                mix(s.translateMixY, 4);
                mix(s.scaleMixY, 5);
                break;
            }
            case SConstraintTimeline::eKind::PathPosition: mix(skeleton.PathStates()[c].position, 0); break;
            case SConstraintTimeline::eKind::PathSpacing: mix(skeleton.PathStates()[c].spacing, 0); break;
            case SConstraintTimeline::eKind::PathMix:
                mix(skeleton.PathStates()[c].rotateMix, 0);
                mix(skeleton.PathStates()[c].translateMix, 1);
                mix(skeleton.PathStates()[c].translateMixY, 2);
                break;
        }
    }
    // Attachments switch without mixing, once the entry is more than half in.
    if (alpha < 0.5f) return;
    for (const SAttachmentTimeline& t : attachments) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        SSlot& slot = skeleton.Slots()[static_cast<std::size_t>(t.slot)];
        const std::string& name = t.names[static_cast<std::size_t>(k)];
        // An empty name hides the slot's attachment.
        slot.attachment = name.empty() ? nullptr : skeleton.GetAttachment(t.slot, name);
    }
    const int k = KeyAt(drawOrder.times, time);
    if (k >= 0) {
        // An empty order stands for the setup order, written below as 0, 1, 2 and so on.
        const std::vector<int>& order = drawOrder.orders[static_cast<std::size_t>(k)];
        std::vector<int>& drawn = skeleton.DrawOrder();
        if (order.empty())
            for (std::size_t i = 0; i < drawn.size(); ++i) drawn[i] = static_cast<int>(i);
        else
            drawn = order;
    }
}

// With a duration of 2, a track time of 2.5 gives 0.5 when looping and 2 when not.
float STrackEntry::AnimationTime() const {
    if (!animation) return trackTime;
    if (loop && animation->duration > 0) return std::fmod(trackTime, animation->duration);
    return std::min(trackTime, animation->duration);
}

// The pair is ordered: a mix set from one animation to another says nothing about the way back.
// Null stands for the empty animation.
float CAnimationStateData::GetMix(const SAnimation* from, const SAnimation* to) const {
    auto it = m_mixes.find({from, to});
    return it == m_mixes.end() ? defaultMix : it->second;
}

void CAnimationState::Fire(eStateEvent type, const STrackEntry& entry, const SEvent* event) const {
    if (listener) listener(type, entry, event);
}

STrackEntry* CAnimationState::Track(int track) const {
    return track >= 0 && track < TrackCount() ? m_tracks[static_cast<std::size_t>(track)].get() : nullptr;
}

// Replaces the track's entry. The old one gets Interrupt and End now; its Dispose comes now
// without a mix, or from Update when the mix is over. The track owns the returned entry, so the
// pointer must not be kept beyond its Dispose.
STrackEntry* CAnimationState::SetAnimation(int track, const SAnimation* animation, bool loop) {
    if (track < 0) return nullptr;
    if (track >= TrackCount()) m_tracks.resize(static_cast<std::size_t>(track) + 1);
    auto entry = std::make_unique<STrackEntry>();
    entry->track = track;
    entry->animation = animation;
    entry->loop = loop;
    // Taken after the resize, which may move the elements.
    std::unique_ptr<STrackEntry>& slot = m_tracks[static_cast<std::size_t>(track)];
    if (slot) {
        Fire(eStateEvent::Interrupt, *slot);
        Fire(eStateEvent::End, *slot);
        entry->mixDuration = m_data->GetMix(slot->animation, animation);
        if (entry->mixDuration > 0) {
            slot->mixingFrom.reset();  // one level of mixing is kept
            entry->mixingFrom = std::move(slot);
        } else {
            Fire(eStateEvent::Dispose, *slot);
        }
    }
    slot = std::move(entry);
    Fire(eStateEvent::Start, *slot);
    return slot.get();
}

STrackEntry* CAnimationState::SetEmptyAnimation(int track, float mixSeconds) {
    STrackEntry* current = Track(track);
    const float saved = current ? m_data->GetMix(current->animation, nullptr) : 0;
    STrackEntry* entry = SetAnimation(track, nullptr, false);
    if (entry) {
        // The caller's time replaces the one from the mix table; at zero or below the outgoing
        // entry is dropped.
        entry->mixDuration = mixSeconds;
        if (mixSeconds <= 0) entry->mixingFrom.reset();
    }
    (void)saved;
    return entry;
}

void CAnimationState::ClearTrack(int track) {
    STrackEntry* entry = Track(track);
    if (!entry) return;
    Fire(eStateEvent::End, *entry);
    Fire(eStateEvent::Dispose, *entry);
    // Freed only after both events, which still refer to the entry. The emptied place stays, so
    // other track numbers hold.
    m_tracks[static_cast<std::size_t>(track)].reset();
}

void CAnimationState::Update(float delta) {
    for (auto& slot : m_tracks) {
        if (!slot) continue;
        STrackEntry& e = *slot;
        const float before = e.trackTime;
        e.trackTime += delta;
        if (e.mixingFrom) {
            e.mixingFrom->trackTime += delta;
            e.mixTime += delta;
            if (e.mixTime < 0) e.mixTime = 0;
            if (e.mixTime >= e.mixDuration) {
                Fire(eStateEvent::Dispose, *e.mixingFrom);
                e.mixingFrom.reset();
            }
        }
        if (delta <= 0 || !e.animation) continue;
        // Events and completions between the old and the new time, over every loop passed.
        const float d = e.animation->duration;
        if (d <= 0) continue;
        const float after = e.trackTime;
        // With a duration of 2, going from 1.5 to 4.5 visits loops 0 to 2: completions fire at 2
        // and 4, and an event at 0.5 fires at 2.5 and 4.5.
        const float startLoop = std::floor(before / d), endLoop = std::floor(after / d);
        for (float loopIndex = startLoop; loopIndex <= endLoop; loopIndex += 1) {
            if (!e.loop && loopIndex > 0) break;
            for (const SEvent& ev : e.animation->events) {
                const float at = loopIndex * d + ev.time;
                // The old time is excluded and the new one included, so an event on the border
                // between two updates fires once.
                if (at > before && at <= after) Fire(eStateEvent::Event, e, &ev);
            }
            const float end = (loopIndex + 1) * d;
            if (end > before && end <= after) Fire(eStateEvent::Complete, e);
        }
        if (!slot) continue;
    }
}

// Tracks are applied in rising order, so higher ones mix over lower ones.
void CAnimationState::Apply(CSkeleton& skeleton) const {
    for (const auto& slot : m_tracks) {
        if (!slot) continue;
        const STrackEntry& e = *slot;
        float alpha = 1;
        if (e.mixingFrom) {
            if (e.mixingFrom->animation)
                e.mixingFrom->animation->Apply(skeleton, e.mixingFrom->trackTime, e.mixingFrom->loop, 1);
            // The outgoing entry is applied in full and the new one over it: 0.1 s into a mix of
            // 0.4 s, alpha is 0.25.
            alpha = e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1;
        }
        if (e.animation) e.animation->Apply(skeleton, e.trackTime, e.loop, alpha);
    }
}

}  // namespace zskel

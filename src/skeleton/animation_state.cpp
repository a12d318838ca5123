#include <algorithm>
#include <cmath>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {

// Index of the last key at or before time, -1 before the first.
int KeyAt(const std::vector<float>& times, float time) {
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int>(it - times.begin()) - 1;
}

// Interpolation position between key k and k + 1 (0 when stepped or past the last key).
float Blend(const std::vector<float>& times, const std::vector<std::uint8_t>& stepped, int k, float time) {
    if (k + 1 >= static_cast<int>(times.size()) || stepped[static_cast<std::size_t>(k)]) return 0;
    const float span = times[static_cast<std::size_t>(k) + 1] - times[static_cast<std::size_t>(k)];
    return span > 0 ? (time - times[static_cast<std::size_t>(k)]) / span : 0;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace

void SAnimation::Apply(CSkeleton& skeleton, float time, bool loop, float alpha) const {
    if (loop && duration > 0) time = std::fmod(time, duration);
    for (const SBoneTimeline& t : bones) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        const float p = Blend(t.times, t.stepped, k, time);
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        SBone& bone = skeleton.Bones()[static_cast<std::size_t>(t.bone)];
        const SBoneData& setup = *bone.data;
        switch (t.kind) {
            case EBoneTimeline::Rotate: {
                float delta = t.a[j] - t.a[i];
                delta -= std::round(delta / 360) * 360;  // the short way round
                const float target = setup.rotation + t.a[i] + delta * p;
                float change = target - bone.rotation;
                change -= std::round(change / 360) * 360;
                bone.rotation += change * alpha;
                break;
            }
            case EBoneTimeline::Translate:
                bone.x = Lerp(bone.x, setup.x + Lerp(t.a[i], t.a[j], p), alpha);
                bone.y = Lerp(bone.y, setup.y + Lerp(t.b[i], t.b[j], p), alpha);
                break;
            case EBoneTimeline::Scale:
                bone.scaleX = Lerp(bone.scaleX, setup.scaleX * Lerp(t.a[i], t.a[j], p), alpha);
                bone.scaleY = Lerp(bone.scaleY, setup.scaleY * Lerp(t.b[i], t.b[j], p), alpha);
                break;
            case EBoneTimeline::Shear:
                bone.shearX = Lerp(bone.shearX, setup.shearX + Lerp(t.a[i], t.a[j], p), alpha);
                bone.shearY = Lerp(bone.shearY, setup.shearY + Lerp(t.b[i], t.b[j], p), alpha);
                break;
        }
    }
    for (const SColourTimeline& t : colours) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        const float p = Blend(t.times, t.stepped, k, time);
        const std::size_t i = static_cast<std::size_t>(k), j = std::min(i + 1, t.times.size() - 1);
        SColour& c = skeleton.Slots()[static_cast<std::size_t>(t.slot)].colour;
        c.r = Lerp(c.r, Lerp(t.colours[i].r, t.colours[j].r, p), alpha);
        c.g = Lerp(c.g, Lerp(t.colours[i].g, t.colours[j].g, p), alpha);
        c.b = Lerp(c.b, Lerp(t.colours[i].b, t.colours[j].b, p), alpha);
        c.a = Lerp(c.a, Lerp(t.colours[i].a, t.colours[j].a, p), alpha);
    }
    // Attachments switch without mixing, once the entry is more than half in.
    if (alpha < 0.5f) return;
    for (const SAttachmentTimeline& t : attachments) {
        const int k = KeyAt(t.times, time);
        if (k < 0) continue;
        SSlot& slot = skeleton.Slots()[static_cast<std::size_t>(t.slot)];
        const std::string& name = t.names[static_cast<std::size_t>(k)];
        slot.attachment = name.empty() ? nullptr : skeleton.GetAttachment(t.slot, name);
    }
}

float STrackEntry::AnimationTime() const {
    if (!animation) return trackTime;
    if (loop && animation->duration > 0) return std::fmod(trackTime, animation->duration);
    return std::min(trackTime, animation->duration);
}

float CAnimationStateData::GetMix(const SAnimation* from, const SAnimation* to) const {
    auto it = m_mixes.find({from, to});
    return it == m_mixes.end() ? defaultMix : it->second;
}

void CAnimationState::Fire(EStateEvent type, const STrackEntry& entry, const SEvent* event) const {
    if (listener) listener(type, entry, event);
}

STrackEntry* CAnimationState::Track(int track) const {
    return track >= 0 && track < TrackCount() ? m_tracks[static_cast<std::size_t>(track)].get() : nullptr;
}

STrackEntry* CAnimationState::SetAnimation(int track, const SAnimation* animation, bool loop) {
    if (track < 0) return nullptr;
    if (track >= TrackCount()) m_tracks.resize(static_cast<std::size_t>(track) + 1);
    auto entry = std::make_unique<STrackEntry>();
    entry->track = track;
    entry->animation = animation;
    entry->loop = loop;
    std::unique_ptr<STrackEntry>& slot = m_tracks[static_cast<std::size_t>(track)];
    if (slot) {
        Fire(EStateEvent::Interrupt, *slot);
        Fire(EStateEvent::End, *slot);
        entry->mixDuration = m_data->GetMix(slot->animation, animation);
        if (entry->mixDuration > 0) {
            slot->mixingFrom.reset();  // one level of mixing is kept
            entry->mixingFrom = std::move(slot);
        } else {
            Fire(EStateEvent::Dispose, *slot);
        }
    }
    slot = std::move(entry);
    Fire(EStateEvent::Start, *slot);
    return slot.get();
}

STrackEntry* CAnimationState::SetEmptyAnimation(int track, float mixSeconds) {
    STrackEntry* current = Track(track);
    const float saved = current ? m_data->GetMix(current->animation, nullptr) : 0;
    STrackEntry* entry = SetAnimation(track, nullptr, false);
    if (entry) {
        entry->mixDuration = mixSeconds;
        if (mixSeconds <= 0) entry->mixingFrom.reset();
    }
    (void)saved;
    return entry;
}

void CAnimationState::ClearTrack(int track) {
    STrackEntry* entry = Track(track);
    if (!entry) return;
    Fire(EStateEvent::End, *entry);
    Fire(EStateEvent::Dispose, *entry);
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
                Fire(EStateEvent::Dispose, *e.mixingFrom);
                e.mixingFrom.reset();
            }
        }
        if (delta <= 0 || !e.animation) continue;
        // Events and completions between the old and the new time, over every loop passed.
        const float d = e.animation->duration;
        if (d <= 0) continue;
        const float after = e.trackTime;
        const float startLoop = std::floor(before / d), endLoop = std::floor(after / d);
        for (float loopIndex = startLoop; loopIndex <= endLoop; loopIndex += 1) {
            if (!e.loop && loopIndex > 0) break;
            for (const SEvent& ev : e.animation->events) {
                const float at = loopIndex * d + ev.time;
                if (at > before && at <= after) Fire(EStateEvent::Event, e, &ev);
            }
            const float end = (loopIndex + 1) * d;
            if (end > before && end <= after) Fire(EStateEvent::Complete, e);
        }
        if (!slot) continue;
    }
}

void CAnimationState::Apply(CSkeleton& skeleton) const {
    for (const auto& slot : m_tracks) {
        if (!slot) continue;
        const STrackEntry& e = *slot;
        float alpha = 1;
        if (e.mixingFrom) {
            if (e.mixingFrom->animation)
                e.mixingFrom->animation->Apply(skeleton, e.mixingFrom->trackTime, e.mixingFrom->loop, 1);
            alpha = e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1;
        }
        if (e.animation) e.animation->Apply(skeleton, e.trackTime, e.loop, alpha);
    }
}

}  // namespace zskel

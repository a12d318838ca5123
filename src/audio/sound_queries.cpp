/*
 * Answers questions about sounds and voices and changes a voice's listener mask or a track
 * position. All of it works on one range of ids: assets lie lowest, then buffer sounds, queues,
 * streams and, from kAudioVoiceBase up, playing voices. Most queries therefore first split on that
 * base, then read either the voice or the sound behind it. Lengths and sample rates are worked out
 * on first need and kept in the sound, while positions come from the mixer source, combined with
 * the streaming channel's counters for streamed sounds.
 */
#include "zarnith/audio/sound_queries.h"

#include <algorithm>
#include <cmath>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/foundation/console.h"

namespace {

cAudio_Sound* SoundOf(const CNoise* v) { return Audio_GetSound(static_cast<std::int32_t>(v->soundId)); }

// The voice carrying the id (not soft-stopping) whatever its state.
CNoise* VoiceById(std::int32_t id) {
    for (auto& v : g_Audio.voices)
        if (v->active && v->voiceId == static_cast<std::uint32_t>(id)) return v.get();
    return nullptr;
}

// Both ends of the range are checked, and a slot inside it can still hold null, so callers must
// test the result.
template <typename T>
T SlotOf(std::vector<std::unique_ptr<cAudio_Sound>>& table, std::int32_t slot, T none) {
    if (slot < 0 || slot >= static_cast<std::int32_t>(table.size())) return none;
    return table[static_cast<std::size_t>(slot)].get();
}

}  // namespace

bool Audio_VoiceIsPlaying(const CNoise* v) {
    if (!v || !v->active) return false;
    const cAudio_Sound* s = SoundOf(v);
    if (!s) return false;
    // A streamed voice counts as playing for as long as it is active. Its source state is no
    // guide, since an OpenAL source stops by itself when its queued buffers run out, even if more
    // are on the way.
    if (s->IsStreamed()) return true;
    const int state = Audio_SourceState(v);
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_Exists(std::int32_t id) {
    if (g_Audio.noAudio || id < 0) return false;
    // The bases are tested from the highest down, so each test only needs a lower bound.
    // Reordering them would send a voice id into the stream table.
    if (id >= kAudioVoiceBase) return Audio_VoiceIsPlaying(Audio_FindVoice(id));
    if (id >= kAudioStreamBase) {
        const cAudio_Sound* s = SlotOf<cAudio_Sound*>(g_Audio.streams, id - kAudioStreamBase, nullptr);
        return s && !s->destroyed;
    }
    if (id >= kAudioQueueBase) return SlotOf<cAudio_Sound*>(g_Audio.queues, id - kAudioQueueBase, nullptr) != nullptr;
    if (id >= kAudioBufferSoundBase)
        return SlotOf<cAudio_Sound*>(g_Audio.bufferSounds, id - kAudioBufferSoundBase, nullptr) != nullptr;
    return SlotOf<cAudio_Sound*>(g_Audio.assets, id, nullptr) != nullptr;
}

bool Audio_IsPlaying(std::int32_t id) {
    if (!Audio_IsOn()) return false;
    if (id >= kAudioVoiceBase) return Audio_VoiceIsPlaying(Audio_FindVoice(id));
    // For a sound id, one playing voice is enough. Voices that are already stopping do not count,
    // though a direct query by voice id makes no such test here.
    for (auto& v : g_Audio.voices)
        if (v->soundId == static_cast<std::uint32_t>(id) && v->stopping == 0 && Audio_VoiceIsPlaying(v.get()))
            return true;
    return false;
}

bool Audio_IsPaused(std::int32_t id) {
    if (!Audio_IsOn()) return false;
    if (id >= kAudioVoiceBase) {
        const CNoise* v = VoiceById(id);
        return v && Audio_SourceState(v) == AL_PAUSED;
    }
    for (auto& v : g_Audio.voices)
        if (v->active && v->soundId == static_cast<std::uint32_t>(id) && Audio_SourceState(v.get()) == AL_PAUSED) return true;
    return false;
}

std::int32_t Audio_GetType(std::int32_t id) {
    if (g_Audio.noAudio) return -1;
    const cAudio_Sound* s = Audio_GetSound(id);
    if (!s) return -1;
    // This tells file streams from all other sounds: a sound decoded from memory while playing,
    // such as kind 102, still gives 0.
    return s->streamedFromFile ? 1 : 0;
}

bool Audio_IsEnabled() { return g_Audio.enabled; }

float Audio_GetGain(std::int32_t id) {
    if (!Audio_IsOn()) return 0.0f;
    if (id >= kAudioVoiceBase) {
        const CNoise* v = Audio_FindVoice(id);
        return v ? v->gain : 0.0f;
    }
    const cAudio_Sound* s = Audio_GetSound(id);
    return s ? static_cast<float>(s->gain) : 0.0f;
}

float Audio_GetPitch(std::int32_t id) {
    if (!Audio_IsOn()) return 1.0f;
    if (id >= kAudioVoiceBase) {
        const CNoise* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    const cAudio_Sound* s = Audio_GetSound(id);
    return s ? s->pitch : 1.0f;
}

std::uint32_t Audio_GetVoiceListenerMask(std::int32_t id) {
    if (id < kAudioVoiceBase) return 1;
    const CNoise* v = VoiceById(id);
    return v ? v->GetListenerMask() : 1u;
}

void Audio_SetVoiceListenerMask(std::int32_t id, std::uint32_t mask) {
    if (!Audio_IsOn() || id < kAudioVoiceBase) return;
    CNoise* v = Audio_FindVoice(id);
    if (!v) return;
    // The mask is written twice: the voice keeps it for later queries, and the source gets it so
    // the mixer applies it.
    v->listenerMask = mask;
    alSourceSetListenerMask(Audio_SourceOf(v), mask);
}

float Audio_GetLength(std::int32_t id) {
    if (!Audio_IsOn()) return -1.0f;
    cAudio_Sound* s = nullptr;
    if (id < kAudioVoiceBase) {
        s = Audio_GetSound(id);
    } else if (const CNoise* v = Audio_FindVoice(id)) {
        s = SoundOf(v);
    }
    if (!s) return -1.0f;
    // A positive length is a cached answer. Zero or less means it has not been worked out yet.
    if (s->length > 0.0f) return s->length;
    if (s->IsStreamed()) {
        Ogg_ReadSoundInfo(s);
        return s->length;
    }
    // Without a buffer nothing can be measured. The stored length is returned unchanged, so a call
    // after the sound is prepared can still fill it in.
    if (s->alBuffer <= 0) return s->length;
    const auto buffer = static_cast<std::uint32_t>(s->alBuffer);
    int size = 0, bits = 0, channels = 0, frequency = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    alGetBufferi(buffer, AL_BITS, &bits);
    alGetBufferi(buffer, AL_CHANNELS, &channels);
    alGetBufferi(buffer, AL_FREQUENCY, &frequency);
    if (alGetError() != 0) return -1.0f;
    // These tests keep the divisions below from dividing by zero; fewer than 8 bits would make
    // bits / 8 equal 0.
    if (channels <= 0 || bits < 8 || frequency <= 0) return s->length;
    // For example, 176400 bytes of 16-bit stereo are 176400 / 2 / 2 = 44100 frames, which at 44100
    // Hz last 1 second.
    const unsigned frames = static_cast<unsigned>(size) / static_cast<unsigned>(channels) / static_cast<unsigned>(bits / 8);
    s->length = static_cast<float>(frames) / static_cast<float>(frequency);
    return s->length;
}

float Audio_GetTrackPos(std::int32_t id) {
    if (!Audio_IsOn()) return 0.0f;
    const CNoise* v = nullptr;
    if (id >= kAudioVoiceBase) {
        v = Audio_FindVoice(id);
    } else if (Audio_IsQueueId(id)) {
        v = Audio_FindVoiceOfSound(id);
    } else {
        const cAudio_Sound* s = id >= 0 ? Audio_GetSound(id) : nullptr;
        // A sound that is not a voice or queue has no playing position, so its start offset, as
        // set by Audio_SetTrackPosition, is given instead.
        return s ? s->startOffset : 0.0f;
    }
    cAudio_Sound* s = v ? SoundOf(v) : nullptr;
    if (!s) return 0.0f;
    if (!s->IsStreamed()) {
        float seconds = 0.0f;
        alGetSourcef(Audio_SourceOf(v), AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->stopRequested) return 0.0f;
    if (s->sampleRate <= 0) Ogg_ReadSoundInfo(s);
    int sampleOffset = 0;
    alGetSourcei(Audio_SourceOf(v), AL_SAMPLE_OFFSET, &sampleOffset);
    Audio_CheckError("Audio_GetTrackPos");
    SOggChannel* channel = g_OggAudio.FindChannel(v->sourceIndex);
    if (!channel || s->sampleRate <= 0) return 0.0f;
    int processed = 0;
    float requested = 0.0f;
    {
        OggThread* record = g_OggAudio.Record(v->sourceIndex % kOggThreadCount);
        // The lock covers the channel's source and its requested start, so both are read as one
        // consistent pair.
        CMutexGuard hold(record->lock);
        if (channel->source >= 0) alGetSourcei(static_cast<std::uint32_t>(channel->source), AL_BUFFERS_PROCESSED, &processed);
        requested = channel->requestedSeconds;
    }
    // Buffers already refilled plus those played but not yet taken back give the number of whole
    // buffers passed.
    const std::int64_t consumed = channel->refillCount.load() + processed;
    // A frame is 2 bytes per channel. If a buffer held 1024 frames, 43 passed buffers and a sample
    // offset of 68 would make 44100 frames: 1 second at 44100 Hz, added to the position the stream
    // was started from.
    const std::int64_t framesPerBuffer = kOggBlockBytes / (2 * std::max(s->channels, 1));
    const float position =
        static_cast<float>(static_cast<double>(framesPerBuffer * consumed + sampleOffset) / s->sampleRate) + requested;
    if (position <= s->length) return position;
    // With a length of 10, a looping voice at 23.5 reports 3.5 and a non-looping one 10. The
    // length test keeps fmod from dividing by zero.
    return v->loop && s->length > 0.0f ? std::fmod(position, s->length) : s->length;
}

void Audio_SetTrackPosition(std::int32_t id, float seconds) {
    if (!Audio_IsOn()) return;
    // Written as a negated test so that NaN also becomes 0, along with negative values.
    if (!(seconds > 0.0f)) seconds = 0.0f;
    if (id < kAudioVoiceBase) {
        if (Audio_IsQueueId(id)) {
            MAIN_CONSOLE("Error: audio_sound_set_track_position not supported on sound queues.\n");
            return;
        }
        if (id < 0) return;
        cAudio_Sound* s = Audio_GetSound(id);
        // An offset at or past the end is ignored, and so is any offset when the length is
        // unknown, since 0 or -1 is never above it.
        if (s && seconds < Audio_GetLength(id)) s->startOffset = seconds;
        return;
    }
    CNoise* v = Audio_FindVoice(id);
    if (!v || !SoundOf(v)) return;
    if (SoundOf(v)->IsStreamed()) {
        g_OggAudio.SetVoicePosition(v->sourceIndex, seconds);
        return;
    }
    if (!Audio_VoiceIsPlaying(v)) return;
    alSourcef(Audio_SourceOf(v), AL_SEC_OFFSET, seconds);
    Audio_CheckError("Set track position failed");
}

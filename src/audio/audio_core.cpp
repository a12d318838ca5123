/*
 * Plays sounds on a fixed set of OpenAL sources and keeps every sound, voice and emitter in one
 * shared record, g_Audio. A play request is filled in by an Init step, checked, given a voice from
 * the pool, copied into that voice and its source, and then started from a buffer, a queue or the
 * streaming side. Callers get a voice number back, and later calls take either that number or a
 * sound id, told apart by kAudioVoiceBase. Audio_Tick has to run regularly, because fades, soft
 * stops and finished streams move on there. Audio_Init must have created the sources before
 * anything can play.
 */
#include "zarnith/audio/audio_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/audio/sound_hardware.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/runtime_clock.h"

// Owns the voices, while emitters and queues hold plain pointers to them. Whoever empties the
// voice pool has to clear those pointers first.
SAudioCore g_Audio;

namespace {

// Returns 0, which OpenAL never gives out as a source name, for an index outside the table. A slot
// that alGenSources did not fill also reads as 0, so HasSource covers both cases.
std::uint32_t SourceOf(const CNoise* voice) {
    if (voice->sourceIndex < 0 || voice->sourceIndex >= static_cast<std::int32_t>(g_Audio.sources.size())) return 0;
    return g_Audio.sources[static_cast<std::size_t>(voice->sourceIndex)];
}

bool HasSource(const CNoise* voice) { return SourceOf(voice) != 0; }

// The state starts at 0, which is none of the AL states, so a query that writes nothing reads as
// neither playing, paused nor stopped.
int SourceState(const CNoise* voice) {
    int state = 0;
    alGetSourcei(SourceOf(voice), AL_SOURCE_STATE, &state);
    return state;
}

// Callers pass an id minus the base of its range. An id below the base gives a negative slot and
// therefore null, as does a slot past the end or an emptied one.
cAudio_Sound* SlotOf(std::vector<std::unique_ptr<cAudio_Sound>>& table, std::int32_t slot) {
    if (slot < 0 || slot >= static_cast<std::int32_t>(table.size())) return nullptr;
    return table[static_cast<std::size_t>(slot)].get();
}

// Moves a fading gain towards its target at `now`; the end time 0 means no fade.
template <typename T, typename G>
void Interpolate(T& f, G& gain, std::int64_t now) {
    if (f.fadeEndTime <= 0) return;
    // Once the end has passed, the gain is set to the exact target and the fade is switched off. A
    // fade with a negative length ends before it starts and lands here at the next tick.
    if (f.fadeEndTime < now) {
        gain = f.fadeTargetGain;
        f.fadeEndTime = 0;
        return;
    }
    // The share of the fade that has elapsed. From gain 1.0 to 0.0 over 1000 ms, a tick 250 ms
    // after the start gives t = 0.25 and a gain of 0.75.
    const double t = static_cast<double>(std::min(now, f.fadeEndTime) - f.fadeStartTime) /
                     static_cast<double>(f.fadeEndTime - f.fadeStartTime);
    gain = static_cast<float>(t * (f.fadeTargetGain - f.fadeStartGain) + f.fadeStartGain);
}

// Only records the fade; the gain itself first moves when Audio_Tick calls Interpolate.
template <typename T>
void StartFade(T& f, float current, float target, std::int32_t milliseconds) {
    f.fadeStartGain = current;
    f.fadeTargetGain = target;
    f.fadeStartTime = Timing_GetMicroseconds();
    // Widened to 64 bits before multiplying, since the clock counts microseconds and a fade of 40
    // minutes (2,400,000,000) would already overflow 32 bits.
    f.fadeEndTime = f.fadeStartTime + std::int64_t{milliseconds} * 1000;
}

// Copies a request to the voice's source. The voice's own fields and its emitter must be set
// beforehand, because the effective gain and pitch are computed from them and not from p.
void ApplyParams(CNoise* voice, const SAudioPlayParams& p) {
    const CEmitter* e = p.kind == 2 ? p.emitter : nullptr;
    const std::uint32_t source = SourceOf(voice);
    alSourcef(source, AL_GAIN, voice->GetEffectiveGain());
    alSourcef(source, AL_PITCH, voice->GetEffectivePitch());
    // A plain sound sits at the listener's own position, relative to it, so moving the listener
    // changes neither its loudness nor its panning.
    if (p.kind == 0) {
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        return;
    }
    // From here on the sound has a place in the world: an emitter supplies position, velocity and
    // falloff, otherwise the request's own values are used with no velocity.
    alSourcef(source, AL_MAX_DISTANCE, e ? e->falloffMaximum : p.falloffMaximum);
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    if (e) {
        alSource3f(source, AL_POSITION, e->x, e->y, e->z);
        alSource3f(source, AL_VELOCITY, e->vx, e->vy, e->vz);
    } else {
        alSource3f(source, AL_POSITION, p.x, p.y, p.z);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
    }
    alSourcef(source, AL_REFERENCE_DISTANCE, e ? e->falloffReference : p.falloffReference);
    alSourcef(source, AL_ROLLOFF_FACTOR, e ? e->falloffFactor : p.falloffFactor);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelConstant());
}


// Starts the prepared voice; streamed sounds are handed to the streaming side.
bool PlaySound(cAudio_Sound* sound, CNoise* voice) {
    if (g_Audio.noAudio) return false;
    const std::uint32_t source = SourceOf(voice);
    bool started = false;
    // A queue's buffers are already attached to its source, so there is nothing to set here but
    // the mask.
    if (sound->isQueue) {
        // The call names no source, so it has to come directly before the alSourcePlay it is meant
        // for.
        alSetPlayListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    } else if (sound->IsStreamed()) {
        Ogg_ResolvePath(sound);
        started = g_OggAudio.PlaySound(sound, voice, -1) != -1;
    } else if (sound->alBuffer > 0) {
        const auto buffer = static_cast<std::uint32_t>(sound->alBuffer);
        alSourcei(source, AL_BUFFER, sound->alBuffer);
        alSetBufferName(buffer, sound->fileName.c_str());
        if (alGetError() != 0) MAIN_CONSOLE("Error setting audio sample buffer %d\n", sound->alBuffer);
        alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
        // The offset is set before playing, so that the first samples heard are already the right
        // ones.
        alSourcef(source, AL_SEC_OFFSET, voice->GetStartOffset());
        Audio_CheckError("Failed to set track position");
        alSetPlayListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    }
    if (started) {
        voice->stopRequested = false;
        // Decides later whether stop, pause and resume go to the streaming side or straight to the
        // source.
        voice->streamed = sound->IsStreamed();
        voice->active = true;
    } else if (voice->emitter) {
        // CNoise::Start has already listed the voice with its emitter; a voice that did not start
        // must not stay there.
        voice->emitter->RemoveVoice(voice);
    }
    return started;
}

void SetVoiceSourceGain(CNoise* voice) {
    if (HasSource(voice)) alSourcef(SourceOf(voice), AL_GAIN, voice->GetEffectiveGain());
}

// Buffers are detached first, since OpenAL refuses to delete a buffer that a source still uses.
// Clearing the list makes SourceOf return 0 for the voices that remain, and a second call finds
// nothing to do.
void FreeSources() {
    for (std::uint32_t source : g_Audio.sources) alSourcei(source, AL_BUFFER, 0);
    if (!g_Audio.sources.empty())
        alDeleteSources(static_cast<int>(g_Audio.sources.size()), g_Audio.sources.data());
    g_Audio.sources.clear();
}

// Every voice of the pool that carries the sound id (any state).
template <typename F>
void EachVoiceOf(std::int32_t soundId, F&& f) {
    // A released voice keeps its sound id until it is used again, so callbacks must check the
    // voice's state themselves.
    for (auto& v : g_Audio.voices)
        if (v->soundId == static_cast<std::uint32_t>(soundId)) f(v.get());
}

}  // namespace

// The sources must have let go of the buffer by now, and the device layer must still be up.
// Audio_FreeAll and Audio_Shutdown keep that order.
cAudio_Sound::~cAudio_Sound() {
    if (alBuffer > 0 && alIsBuffer(static_cast<std::uint32_t>(alBuffer))) {
        const auto id = static_cast<std::uint32_t>(alBuffer);
        alDeleteBuffers(1, &id);
    }
}

// Multiplies the three gains, so voice 0.5, sound 0.8 and emitter 0.5 give 0.2. A sound that no
// longer exists, or a missing emitter, counts as 1.
float CNoise::GetEffectiveGain() const {
    const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(soundId));
    return gain * (s ? static_cast<float>(s->gain) : 1.0f) * (emitter ? emitter->gain : 1.0f);
}

float CNoise::GetEffectivePitch() const {
    const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(soundId));
    return pitch * (s ? s->pitch : 1.0f) * (emitter ? emitter->pitch : 1.0f);
}

// Makes a pooled voice ready for a new sound. Fades and a pending stop of the previous use are
// wiped, and the fresh number means a handle from that use no longer finds this voice.
void CNoise::Start(const SAudioPlayParams& p) {
    fadeStartGain = fadeTargetGain = 0.0f;
    fadeStartTime = fadeEndTime = 0;
    stopping = 0;
    voiceId = g_Audio.nextVoiceId++;
    soundId = p.soundId;
    priority = p.priority;
    loop = p.loop;
    gain = p.gain;
    offset = p.offset;
    pitch = p.pitch;
    listenerMask = p.listenerMask;
    emitter = p.kind == 2 ? p.emitter : nullptr;
    // Must precede ApplyParams, which already needs the emitter's gain and pitch.
    if (emitter) emitter->AddVoice(this);
    ApplyParams(this, p);
}

// An offset of exactly -1 means the request set none, and the sound's own start offset applies.
float CNoise::GetStartOffset() const {
    if (offset != -1.0f) return offset;
    const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(soundId));
    return s ? s->startOffset : 0.0f;
}

bool Audio_IsOn() { return g_Audio.enabled && !g_Audio.noAudio; }

void Audio_Init(const SAudioStart& start) {
    g_Audio.noAudio = start.noAudio;
    SoundHardware_Init(start.gameName, start.noAudio);
    // Whatever ends the process, the device's and the group loads' threads must not outlive
    // the records they read.
    static bool atExitRegistered = false;
    if (g_SoundHardware.initialised && !atExitRegistered)
        atExitRegistered = std::atexit(Audio_Shutdown) == 0 && std::at_quick_exit(Audio_Shutdown) == 0;
    // Closed until the sources exist, so a repeated start leaves Audio_IsOn false if it returns
    // early.
    g_Audio.enabled = false;
    if (start.noAudio || !start.audioEnabled) return;
    if (!g_Audio.listener) {
        g_Audio.listener = std::make_unique<CAudioListener>();
        CAudioListener& l = *g_Audio.listener;
        l.lookX = 0, l.lookY = 0, l.lookZ = 1;
        l.upX = 0, l.upY = 1, l.upZ = 0;
    }
    Audio_CreateSources(g_Audio.voiceLimit + 1);
    g_Audio.enabled = true;
    alDistanceModel(AL_INVERSE_DISTANCE);
    alListener3f(AL_POSITION, 0, 0, 0);
    // The first three numbers are the look direction (0, 0, 1), the last three the up direction
    // (0, 1, 0), the same as the listener record above.
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckError("Audio_Init");
}

void Audio_CreateSources(std::int32_t count) {
    // A second start-up (another game-data file) gives the old sources back first.
    FreeSources();
    g_Audio.voiceLimit = count - 1;
    g_Audio.sources.assign(static_cast<std::size_t>(std::max(count, 0)), 0);
    alGenSources(count, g_Audio.sources.data());
    if (const int error = alGetError(); error != 0) MAIN_CONSOLE("Error creating audio sources %d\n", error);
    g_OggAudio.Init(kOggThreadCount, count);
    // The limit ends up equal to the number of sources. Audio_AllocVoice stops adding voices
    // there, so the highest sourceIndex is count - 1 and fits the table.
    g_Audio.voiceLimit = count;
    Audio_CheckError("Audio_CreateSources");
}

// Ends the current streams and starts the streaming side again with one place per source, as
// streams are addressed by a voice's sourceIndex. Without sources it stays shut down.
void Audio_StopStreams() {
    g_OggAudio.Shutdown();
    if (!g_Audio.sources.empty()) g_OggAudio.Init(kOggThreadCount, static_cast<std::int32_t>(g_Audio.sources.size()));
}

void Audio_FreeAll() {
    // The streaming threads hold voices and sounds: they end before anything is freed.
    Audio_StopStreams();
    g_AudioGroups.Clear();
    // Sources are stopped before their buffers are taken away, because OpenAL rejects a buffer
    // change on a playing source.
    for (auto& v : g_Audio.voices)
        if (v->active && HasSource(v.get())) alSourceStop(SourceOf(v.get()));
    for (std::uint32_t source : g_Audio.sources) alSourcei(source, AL_BUFFER, 0);
    // The emitters outlive this call, so their pointers to the voices go before the voices do.
    for (auto& e : g_Audio.emitters)
        if (e) e->voices.clear();
    g_Audio.voices.clear();
    g_Audio.assets.clear();
    g_Audio.names.clear();
    g_Audio.named.clear();
    g_Audio.bufferSounds.clear();
    g_Audio.queues.clear();
    g_Audio.streams.clear();
}

void Audio_Shutdown() {
    // A recording's capture stream must end while the device layer is still up.
    g_Audio.recordings.clear();
    Audio_FreeAll();
    // Needed although Audio_FreeAll has stopped the streams: Audio_StopStreams starts the
    // streaming side again while sources exist, and it must be down before they are deleted.
    g_OggAudio.Shutdown();
    FreeSources();
    g_Audio.enabled = false;
    SoundHardware_Shutdown();
}

// Turns an id into its sound by trying the assets, then buffer sounds, queues and streams. With 10
// assets, ids 0 to 9 are assets and 10 is null. A stream marked destroyed also counts as missing.
cAudio_Sound* Audio_GetSound(std::int32_t id) {
    const auto assets = static_cast<std::int32_t>(g_Audio.assets.size());
    // An id equal to the count finds nothing, and no other range is tried.
    if (id >= 0 && id <= assets) return SlotOf(g_Audio.assets, id);
    if (cAudio_Sound* s = SlotOf(g_Audio.bufferSounds, id - kAudioBufferSoundBase)) return s;
    if (cAudio_Sound* s = SlotOf(g_Audio.queues, id - kAudioQueueBase)) return s;
    cAudio_Sound* s = SlotOf(g_Audio.streams, id - kAudioStreamBase);
    return s && !s->destroyed ? s : nullptr;
}

std::uint32_t Audio_SourceOf(const CNoise* voice) { return voice ? SourceOf(voice) : 0; }
int Audio_SourceState(const CNoise* voice) { return SourceState(voice); }

bool Audio_IsQueueId(std::int32_t id) { return id >= kAudioQueueBase && id <= 299999; }
bool Audio_IsStreamId(std::int32_t id) { return id >= kAudioStreamBase && id < kAudioVoiceBase; }

// A voice that is being stopped softly is no longer found, so its number goes dead at the stop
// call although the source runs a little longer.
CNoise* Audio_FindVoice(std::int32_t voiceId) {
    for (auto& v : g_Audio.voices)
        if (v->active && v->stopping == 0 && v->voiceId == static_cast<std::uint32_t>(voiceId)) return v.get();
    return nullptr;
}

// Unlike Audio_FindVoice this also returns inactive voices, which lets a queue get its earlier
// voice back.
CNoise* Audio_FindVoiceOfSound(std::int32_t soundId) {
    for (auto& v : g_Audio.voices)
        if (v->stopping == 0 && v->soundId == static_cast<std::uint32_t>(soundId)) return v.get();
    return nullptr;
}

void SAudioPlayParams::InitPlainEx(std::int32_t id, float priority_, bool loop_) {
    *this = SAudioPlayParams{};
    // The reset above wipes the whole request, so InitAt and InitOnEmitter call this first and set
    // their kind and other fields afterwards.
    kind = 0;
    soundId = static_cast<std::uint32_t>(id);
    sound = Audio_GetSound(id);
    priority = priority_;
    loop = loop_;
    listenerMask = 1;
}

namespace {

// The emitter-index part of the Init steps: the emitter when the index is inside the table.
void TakeEmitter(SAudioPlayParams& p, std::int32_t index) {
    // The index is kept even when no emitter is found, for the message in IsInvalid.
    p.emitterIndex = index;
    p.emitter = Audio_GetEmitter(index);
    if (p.emitter) p.listenerMask = p.emitter->listenerMask;
}

}  // namespace

void SAudioPlayParams::InitAt(std::int32_t id, bool loop_, float priority_, float x_, float y_, float z_,
                              float reference, float maximum, float factor) {
    InitPlainEx(id, priority_, loop_);
    kind = 1;
    x = x_;
    y = y_;
    z = z_;
    falloffReference = reference;
    falloffMaximum = maximum;
    falloffFactor = factor;
}

void SAudioPlayParams::InitOnEmitter(std::int32_t emitter, std::int32_t id, bool loop_, float priority_) {
    InitPlainEx(id, priority_, loop_);
    kind = 2;
    TakeEmitter(*this, emitter);
}

bool SAudioPlayParams::IsInvalid() const {
    if (!Audio_IsOn()) return true;
    if (!sound) {
        MAIN_CONSOLE("Error: No sound found for asset index %d\n", static_cast<std::int32_t>(soundId));
        return true;
    }
    // Only asset sounds depend on a loaded audio group; sounds from buffers, queues and streams
    // have higher ids and skip the test.
    const bool ownGroup = static_cast<std::int32_t>(soundId) < kAudioBufferSoundBase;
    if (ownGroup && !g_AudioGroups.IsLoaded(sound->group)) {
        MAIN_CONSOLE("Error: Audio group for %s (%d) is not loaded\n", Audio_GetName(static_cast<std::int32_t>(soundId)),
                     sound->group);
        return true;
    }
    if (kind != 2) return false;
    if (!emitter) {
        MAIN_CONSOLE("Error: No emitter found for index %d\n", emitterIndex);
        return true;
    }
    if (!emitter->active) {
        MAIN_CONSOLE("Error: Emitter %d is inactive\n", emitterIndex);
        return true;
    }
    return false;
}

// Returns the new voice number, or -1 when the request is refused or no voice can be had.
std::int32_t SAudioPlayParams::Play() {
    if (IsInvalid()) return -1;
    CNoise* voice = Audio_AllocVoice(static_cast<std::int32_t>(soundId), priority);
    if (!voice) return -1;
    // Reads and so clears any older OpenAL error, which would otherwise be reported as a failure
    // of this start.
    Audio_CheckError("Before playing sound");
    voice->Start(*this);
    PlaySound(sound, voice);
    Audio_CheckError("After playing sound");
    return static_cast<std::int32_t>(voice->voiceId);
}

// Looks for a voice in order of cost: the queue's own idle one, a free or finished one, a new one
// while the limit allows, and last a stolen one. Null means that all are busy with sounds of equal
// or higher priority, or are streams that a plain sound may not take.
CNoise* Audio_AllocVoice(std::int32_t soundId, float priority) {
    if (g_Audio.noAudio) return nullptr;
    cAudio_Sound* wanted = Audio_GetSound(soundId);
    const bool streamed = wanted && wanted->IsStreamed();
    if (Audio_IsQueueId(soundId)) {
        if (CNoise* v = Audio_FindVoiceOfSound(soundId)) {
            cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(v->soundId));
            if (!v->active || !s) return v;
            const int state = SourceState(v);
            if (!s->IsStreamed() && state != AL_PLAYING && state != AL_PAUSED) return v;
        }
    }
    for (auto& owned : g_Audio.voices) {
        CNoise* v = owned.get();
        if (Audio_IsQueueId(static_cast<std::int32_t>(v->soundId))) {
            int queued = 0;
            alGetSourcei(SourceOf(v), AL_BUFFERS_QUEUED, &queued);
            // Buffers still waiting on a queue's source belong to that queue, so the voice is kept
            // even if it is not playing.
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        // The source's state says nothing certain about a stream, whose end is for the streaming
        // side to decide.
        if (v->streamed) continue;
        const int state = SourceState(v);
        if (state == AL_STOPPED || state == AL_INITIAL) {
            Audio_ReleaseVoice(v);
            return v;
        }
    }
    if (static_cast<std::int32_t>(g_Audio.voices.size()) < g_Audio.voiceLimit) {
        auto v = std::make_unique<CNoise>();
        // Voice n uses source n. The pairing holds because voices are only added at the end and
        // are removed all together.
        v->sourceIndex = static_cast<std::int32_t>(g_Audio.voices.size());
        v->listenerMask = g_Audio.defaultListenerMask;
        g_Audio.voices.push_back(std::move(v));
        return g_Audio.voices.back().get();
    }
    // Steal the lowest priority strictly below the request; equal priority never steals.
    CNoise* victim = nullptr;
    for (auto& owned : g_Audio.voices) {
        CNoise* v = owned.get();
        if (v->streamed && !streamed) continue;
        // With voices at priorities 10, 5 and 5, a request at 7 takes the first 5, while a request
        // at 5 gets nothing.
        if (v->priority < priority && (!victim || v->priority < victim->priority)) victim = v;
    }
    if (victim) Audio_StopVoice(victim, true);
    return victim;
}

// A hard stop ends the voice now. A soft stop only mutes it and leaves the cut to Audio_Tick two
// ticks later.
void Audio_StopVoice(CNoise* voice, bool hard) {
    if (g_Audio.noAudio || !voice) return;
    // An inactive queue voice is let through, since buffers may still be waiting on its source and
    // must be reported back.
    if (!voice->active && !Audio_IsQueueId(static_cast<std::int32_t>(voice->soundId))) return;
    if (hard) {
        voice->stopRequested = true;
        // The streaming side ends the stream; the next update releases the voice.
        if (voice->streamed) {
            g_OggAudio.StopVoice(voice->sourceIndex);
            return;
        }
        alSourceStop(SourceOf(voice));
        if (const int error = alGetError(); error != 0)
            MAIN_CONSOLE("Error stopping sound %d error code %d\n", static_cast<std::int32_t>(voice->soundId), error);
        Audio_ReleaseVoice(voice);
        return;
    }
    if (voice->stopping != 0) return;
    // Starts the count that Audio_Tick raises. A second soft stop returns above and so cannot
    // restart it.
    voice->stopping = 1;
    // Stays at 0 until the cut, because Audio_Tick skips the fade of a stopping voice.
    voice->gain = 0.0f;
    voice->priority = kAudioSoftStopPriority;
    SetVoiceSourceGain(voice);
}

void Audio_ReleaseVoice(CNoise* voice) {
    voice->active = false;
    voice->stopping = 0;
    voice->stopRequested = false;
    if (voice->emitter) voice->emitter->RemoveVoice(voice);
    // Has to come before the detach below, which empties the source's queue.
    Audio_ReportQueueBuffers(voice, static_cast<std::int32_t>(voice->soundId), true);
    alSourcei(SourceOf(voice), AL_BUFFER, 0);
}

void Audio_StopSound(std::int32_t id) {
    if (!Audio_IsOn()) return;
    // A sound id stops each of its voices, a voice number just that one; an unknown number gives
    // null, which Audio_StopVoice ignores.
    if (id < kAudioVoiceBase) {
        EachVoiceOf(id, [](CNoise* v) {
            if (!v->stopRequested) Audio_StopVoice(v, false);
        });
        return;
    }
    Audio_StopVoice(Audio_FindVoice(id), false);
}

void Audio_StopAll(bool hard) {
    if (!Audio_IsOn()) return;
    for (auto& v : g_Audio.voices) Audio_StopVoice(v.get(), hard);
}

void Audio_PauseVoice(CNoise* voice) {
    if (!voice || !voice->active || !Audio_GetSound(static_cast<std::int32_t>(voice->soundId))) return;
    if (voice->streamed) {
        g_OggAudio.PauseVoice(voice->sourceIndex);
        return;
    }
    if (SourceState(voice) != AL_PLAYING) return;
    alSourcePause(SourceOf(voice));
    if (const int error = alGetError(); error != 0)
        MAIN_CONSOLE("Error pausing sound %d error code %d\n", static_cast<std::int32_t>(voice->soundId), error);
}

void Audio_ResumeVoice(CNoise* voice) {
    if (!voice || !voice->active || !Audio_GetSound(static_cast<std::int32_t>(voice->soundId))) return;
    if (voice->streamed) {
        g_OggAudio.ResumeVoice(voice->sourceIndex, voice);
        return;
    }
    // Playing a stopped source would start it from the beginning, so a voice that has finished is
    // left alone.
    if (SourceState(voice) != AL_PAUSED) return;
    alSetPlayListenerMask(voice->listenerMask);
    alSourcePlay(SourceOf(voice));
    if (const int error = alGetError(); error != 0)
        MAIN_CONSOLE("Error resuming sound %d error code %d\n", static_cast<std::int32_t>(voice->soundId), error);
}

void Audio_PauseSound(std::int32_t id) {
    if (!Audio_IsOn()) return;
    if (id < kAudioVoiceBase) EachVoiceOf(id, Audio_PauseVoice);
    else Audio_PauseVoice(Audio_FindVoice(id));
}

void Audio_ResumeSound(std::int32_t id) {
    if (!Audio_IsOn()) return;
    if (id < kAudioVoiceBase) EachVoiceOf(id, Audio_ResumeVoice);
    else Audio_ResumeVoice(Audio_FindVoice(id));
}

void Audio_PauseAll() {
    for (auto& v : g_Audio.voices)
        if (v->active) Audio_PauseVoice(v.get());
}

void Audio_ResumeAll() {
    for (auto& v : g_Audio.voices)
        if (v->active) Audio_ResumeVoice(v.get());
}

void Audio_SetSoundGainNow(std::int32_t soundId, float gain) {
    cAudio_Sound* s = Audio_GetSound(soundId);
    if (!s) return;
    s->gain = gain;
    // Cancels a running fade, which would otherwise overwrite the new gain at the next tick.
    s->fadeEndTime = 0;
    EachVoiceOf(soundId, [](CNoise* v) {
        if (v->active && v->stopping == 0) SetVoiceSourceGain(v);
    });
}

void Audio_SetVoiceGainNow(CNoise* voice, float gain) {
    voice->gain = gain;
    voice->fadeEndTime = 0;
    if (voice->active && voice->stopping == 0) SetVoiceSourceGain(voice);
}

void Audio_SetVoiceGain(CNoise* voice, float gain, std::int32_t milliseconds) {
    if (!voice) return;
    if (milliseconds != 0) {
        StartFade(*voice, voice->gain, gain, milliseconds);
        return;
    }
    // An equal gain still has to be set while a fade is running, or the fade would carry on to its
    // old target.
    if (gain != voice->gain || voice->fadeEndTime != 0) Audio_SetVoiceGainNow(voice, gain);
}

void Audio_SoundGain(std::int32_t id, float gain, std::int32_t milliseconds) {
    if (!Audio_IsOn()) return;
    // Written as a negated test so that NaN, for which each comparison is false, becomes 0 along
    // with negative gains.
    if (!(gain > 0.0f)) gain = 0.0f;
    if (id >= kAudioVoiceBase) {
        Audio_SetVoiceGain(Audio_FindVoice(id), gain, milliseconds);
        return;
    }
    cAudio_Sound* s = Audio_GetSound(id);
    if (!s) return;
    if (milliseconds != 0) {
        StartFade(*s, s->gain, gain, milliseconds);
        return;
    }
    // NaN never equals itself, so a NaN gain is always set.
    if (gain != s->gain || s->fadeEndTime != 0) Audio_SetSoundGainNow(id, gain);
}

void Audio_SoundPitch(std::int32_t id, float pitch) {
    if (!Audio_IsOn()) return;
    pitch = std::clamp(pitch, 0.0039f, 256.0f);
    if (id < kAudioVoiceBase) {
        cAudio_Sound* s = Audio_GetSound(id);
        if (!s) return;
        s->pitch = pitch;
        // The voice loop of Audio_Tick sends gains but not pitches, so the change is passed to the
        // playing sources here. Sound pitch 2 with voice pitch 1.5 gives 3.
        EachVoiceOf(id, [](CNoise* v) {
            if (v->active && v->stopping == 0) alSourcef(SourceOf(v), AL_PITCH, v->GetEffectivePitch());
        });
        return;
    }
    CNoise* v = Audio_FindVoice(id);
    if (!v) return;
    v->pitch = pitch;
    if (HasSource(v)) alSourcef(SourceOf(v), AL_PITCH, v->GetEffectivePitch());
}

void Audio_SetChannelCount(std::int32_t count) {
    if (!Audio_IsOn()) return;
    std::int32_t n = std::max(count, 2);
    if (n > kAudioMaxChannels) {
        MAIN_CONSOLE("Audio channel count capped at %d\n", kAudioMaxChannels);
        n = kAudioMaxChannels;
    }
    n += n % 4;
    // An unchanged count returns early and leaves the playing voices untouched; a real change ends
    // them all.
    if (n == static_cast<std::int32_t>(g_Audio.sources.size())) return;
    MAIN_CONSOLE("Audio setting channel count to %d\n", n);
    Audio_StopAll(true);
    // The streaming side works on the sources, so it ends before they are deleted.
    // Audio_CreateSources starts it again.
    g_OggAudio.Shutdown();
    FreeSources();
    // Emitters and queues survive the change, so their pointers to the old voices are dropped
    // before the pool is emptied.
    for (auto& e : g_Audio.emitters)
        if (e) e->voices.clear();
    for (auto& q : g_Audio.queues)
        if (q) q->queueVoice = nullptr;
    g_Audio.voices.clear();
    Audio_CreateSources(n);
}

// Reading the error also clears it, so each call reports what went wrong since the last read. The
// label may be null.
int Audio_CheckError(const char* label) {
    const int error = alGetError();
    if (error == 0) return 0;
    if (label) MAIN_CONSOLE("OpenAL error: %d (%s)\n", error, label);
    else MAIN_CONSOLE("OpenAL error: %d\n", error);
    return error;
}

void Audio_PollStreams() {
    if (Audio_IsOn() && g_OggAudio.Polling()) g_OggAudio.Update(g_Audio.voices);
}

void Audio_Tick() {
    if (!Audio_IsOn()) return;
    if (g_alLastMixTime.load() == 0) g_alLastMixTime.store(Timing_GetMicroseconds());
    // One time for the whole tick, so fades that were started together stay in step.
    const std::int64_t now = Timing_GetMicroseconds();
    g_alPlayTime.store(now);
    g_AudioGroups.Tick();
    if (g_Audio.listener && alcGetCurrentContext()) g_Audio.listener->Apply();
    Audio_CheckError("Audio_Tick Start");
    // Comes before the voice loop, so streams that have ended are dealt with before gains are
    // sent.
    g_OggAudio.Update(g_Audio.voices);
    // Sound gains move before the voices, whose effective gain is multiplied from them below.
    for (auto* table : {&g_Audio.assets, &g_Audio.bufferSounds, &g_Audio.queues})
        for (auto& s : *table)
            if (s) Interpolate(*s, s->gain, now);
    for (auto& owned : g_Audio.voices) {
        CNoise* v = owned.get();
        if (!v->active) continue;
        if (v->stopping != 0) {
            // Audio_StopVoice sets 1, the next tick makes it 2 and the one after 3, which triggers
            // the hard stop. A voice still active after that reaches 4 and goes back to 0.
            ++v->stopping;
            if (v->stopping == 3) Audio_StopVoice(v, true);
            else if (v->stopping > 3) v->stopping = 0;
            continue;
        }
        Interpolate(*v, v->gain, now);
        // Sent for voices without a fade too, as the gain of their sound may have moved in this
        // tick.
        SetVoiceSourceGain(v);
    }
    Audio_UpdateEmitters();
    Audio_UpdateRecordings();
    Audio_UpdateQueues();
    Audio_CheckError("Audio_Tick End");
}

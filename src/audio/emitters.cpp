/*
 * Keeps the emitters and the single listener of the audio core and carries their state to the
 * mixer. Emitter gain, pitch, falloff and listener mask go to the sources of the emitter's voices
 * as soon as they are set, whereas position and velocity are only stored until
 * Audio_UpdateEmitters sends them. That update also drops finished voices from each active
 * emitter. The voices belong to the core's pool, so an emitter holds plain pointers to them and a
 * freed emitter stays in its slot for reuse. Listener position, velocity and orientation wait in
 * the same way for CAudioListener::Apply, while master gain is sent at once.
 */
#include "zarnith/audio/emitters.h"

#include <algorithm>
#include <cmath>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/foundation/console.h"

namespace {

// A voice of the list that a setter reaches at once.
bool IsLive(const CNoise* v) { return v && v->active && v->stopping == 0 && Audio_SourceOf(v) != 0; }

// Looks the sound up by id on each call, so a voice whose sound is gone counts as not streamed.
bool SoundIsStreamed(const CNoise* v) {
    const cAudio_Sound* s = Audio_GetSound(static_cast<std::int32_t>(v->soundId));
    return s && s->IsStreamed();
}

// The emitter that a setter changes: audio on and the slot holding one, active or not.
CEmitter* Settable(std::int32_t index) { return Audio_IsOn() ? Audio_GetEmitter(index) : nullptr; }

// Index 0 is the one listener; other indices, or audio being off, give null, which the callers
// turn into a no-op or a default.
CAudioListener* ListenerOf(std::int32_t index) {
    if (index != 0 || !Audio_IsOn()) return nullptr;
    return g_Audio.listener.get();
}

// Indexed by the game's model number, so the order must not change: 0 is AL_NONE, 4 is
// AL_LINEAR_DISTANCE_CLAMPED.
constexpr int kFalloffModels[] = {AL_NONE,
                                  AL_INVERSE_DISTANCE,
                                  AL_INVERSE_DISTANCE_CLAMPED,
                                  AL_LINEAR_DISTANCE,
                                  AL_LINEAR_DISTANCE_CLAMPED,
                                  AL_EXPONENT_DISTANCE,
                                  AL_EXPONENT_DISTANCE_CLAMPED,
                                  AL_INVERSE_DISTANCE_MAX_FADE,
                                  AL_EXPONENT_DISTANCE_MAX_FADE};

}  // namespace

// Takes over the first slot that is null or holds an inactive voice before growing the list. The
// voice's own emitter pointer is not set here.
void CEmitter::AddVoice(CNoise* voice) {
    for (CNoise*& slot : voices)
        if (!slot || !slot->active) {
            slot = voice;
            return;
        }
    voices.push_back(voice);
}

void CEmitter::RemoveVoice(CNoise* voice) {
    for (CNoise*& slot : voices)
        if (slot == voice) {
            // Nulled rather than erased, so the list keeps its size and a loop running over it
            // stays valid; loops over voices must therefore expect null.
            slot = nullptr;
            voice->emitter = nullptr;
            return;
        }
}

void CEmitter::Reset() {
    *this = CEmitter{};
    // Copied once: a later change of the default mask does not reach this emitter.
    listenerMask = g_Audio.defaultListenerMask;
}

void CAudioListener::Apply() {
    alListener3f(AL_POSITION, x, y, z);
    // alGetError also clears the error, so checking after each call ties a failure to the right
    // property.
    if (const int e = alGetError(); e != 0) MAIN_CONSOLE("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, vx, vy, vz);
    if (const int e = alGetError(); e != 0) MAIN_CONSOLE("Error setting listener velocity %d\n", e);
    // AL_ORIENTATION takes six floats in one array, the look vector first and then the up vector.
    const float orientation[6] = {lookX, lookY, lookZ, upX, upY, upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    if (const int e = alGetError(); e != 0) MAIN_CONSOLE("Error setting listener orientation %d\n", e);
    // Cleared even after an error, so a failed update is not repeated until a setter marks the
    // listener again.
    changed = false;
}

// Null for an index outside the table or an empty slot. A freed emitter is still returned, so
// callers that care must test active.
CEmitter* Audio_GetEmitter(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(g_Audio.emitters.size())) return nullptr;
    return g_Audio.emitters[static_cast<std::size_t>(index)].get();
}

// Returns the lowest slot without an active emitter, or -1 with audio off.
std::int32_t Audio_CreateEmitter() {
    if (!Audio_IsOn()) return -1;
    auto& table = g_Audio.emitters;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) table[i] = std::make_unique<CEmitter>();
        if (table[i]->active) continue;
        table[i]->Reset();
        table[i]->active = true;
        return static_cast<std::int32_t>(i);
    }
    const std::size_t index = table.size();
    // Grows by eight: with 8 active emitters the new one gets index 8 and slots 9 to 15 stay null
    // until a later call fills them. Emitters are held by pointer, so growing the table does not
    // move them and the voices' emitter pointers stay valid.
    table.resize(index + 8);
    table[index] = std::make_unique<CEmitter>();
    table[index]->Reset();
    table[index]->active = true;
    return static_cast<std::int32_t>(index);
}

void Audio_FreeEmitter(std::int32_t index) {
    CEmitter* e = Settable(index);
    if (!e) return;
    // Stops by voice id, not sound id, so the request names this voice alone. Voices already in a
    // soft stop are left to finish it.
    for (CNoise* v : e->voices)
        if (IsLive(v)) Audio_StopSound(static_cast<std::int32_t>(v->voiceId));
    e->active = false;
}

bool Audio_EmitterExists(std::int32_t index) {
    if (g_Audio.noAudio) return false;
    const CEmitter* e = Audio_GetEmitter(index);
    return e && e->active;
}

// Stored only; the sources follow at the next Audio_UpdateEmitters.
void Audio_EmitterPosition(std::int32_t index, float x, float y, float z) {
    if (CEmitter* e = Settable(index)) e->x = x, e->y = y, e->z = z;
}

void Audio_EmitterVelocity(std::int32_t index, float x, float y, float z) {
    if (CEmitter* e = Settable(index)) e->vx = x, e->vy = y, e->vz = z;
}

void Audio_EmitterGain(std::int32_t index, float gain) {
    CEmitter* e = Settable(index);
    if (!e) return;
    e->gain = gain > 0.0f ? gain : 0.0f;  // NaN stores 0 too
    for (CNoise* v : e->voices)
        if (IsLive(v)) alSourcef(Audio_SourceOf(v), AL_GAIN, v->GetEffectiveGain());
}

void Audio_EmitterPitch(std::int32_t index, float pitch) {
    CEmitter* e = Settable(index);
    // A negative pitch is ignored and the old one kept, unlike a negative gain, which becomes 0.
    if (!e || pitch < 0.0f) return;
    e->pitch = pitch;
    for (CNoise* v : e->voices)
        if (IsLive(v)) alSourcef(Audio_SourceOf(v), AL_PITCH, v->GetEffectivePitch());
}

void Audio_EmitterFalloff(std::int32_t index, float reference, float maximum, float factor) {
    CEmitter* e = Settable(index);
    if (!e) return;
    e->falloffReference = reference;
    e->falloffMaximum = maximum;
    e->falloffFactor = factor;
    for (CNoise* v : e->voices) {
        // Wider than IsLive: a voice in a soft stop is still heard, so it gets the new falloff
        // too.
        if (!v || !v->active || !Audio_SourceOf(v) || !Audio_GetSound(static_cast<std::int32_t>(v->soundId))) continue;
        const int state = Audio_SourceState(v);
        if (!SoundIsStreamed(v) && state != AL_PLAYING && state != AL_PAUSED) continue;
        const std::uint32_t source = Audio_SourceOf(v);
        alSourcef(source, AL_MAX_DISTANCE, maximum);
        alSourcef(source, AL_REFERENCE_DISTANCE, reference);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        if (alGetError() != 0) MAIN_CONSOLE("Error updating audio emitter %d\n", index);
    }
}

void Audio_EmitterSetListenerMask(std::int32_t index, std::uint32_t mask) {
    CEmitter* e = Settable(index);
    if (!e) return;
    e->listenerMask = mask;
    for (CNoise* v : e->voices)
        if (IsLive(v)) {
            // The voice's copy is kept in step with its source, as GetListenerMask answers from
            // it.
            v->listenerMask = mask;
            alSourceSetListenerMask(Audio_SourceOf(v), mask);
        }
}

// A freed emitter still reports its last value until its slot is reused; 0 means no emitter or
// audio off.
float Audio_EmitterGetGain(std::int32_t index) {
    const CEmitter* e = Settable(index);
    return e ? e->gain : 0.0f;
}

float Audio_EmitterGetPitch(std::int32_t index) {
    const CEmitter* e = Settable(index);
    return e ? e->pitch : 1.0f;
}

std::uint32_t Audio_EmitterGetListenerMask(std::int32_t index) {
    const CEmitter* e = Settable(index);
    return e ? e->listenerMask : 1u;
}

// Writes all three outputs in every case, zeros without an emitter, so the pointers must not be
// null.
void Audio_EmitterGetPosition(std::int32_t index, float* x, float* y, float* z) {
    const CEmitter* e = Settable(index);
    *x = e ? e->x : 0.0f, *y = e ? e->y : 0.0f, *z = e ? e->z : 0.0f;
}

void Audio_EmitterGetVelocity(std::int32_t index, float* x, float* y, float* z) {
    const CEmitter* e = Settable(index);
    *x = e ? e->vx : 0.0f, *y = e ? e->vy : 0.0f, *z = e ? e->vz : 0.0f;
}

// Counts slots that hold an emitter, active or not. After one create on an empty table it returns
// 1, with maxIndex 0 and slotCount 8.
std::int32_t Audio_CountEmitters(std::int32_t* maxIndex, std::int32_t* slotCount) {
    std::int32_t count = 0;
    *maxIndex = -1;
    for (std::size_t i = 0; i < g_Audio.emitters.size(); ++i)
        if (g_Audio.emitters[i]) {
            ++count;
            *maxIndex = static_cast<std::int32_t>(i);
        }
    *slotCount = static_cast<std::int32_t>(g_Audio.emitters.size());
    return count;
}

void Audio_UpdateEmitters() {
    for (std::size_t i = 0; i < g_Audio.emitters.size(); ++i) {
        CEmitter* e = g_Audio.emitters[i].get();
        if (!e || !e->active) continue;
        // Taken by reference so that a finished voice can be cleared from its slot below.
        for (CNoise*& v : e->voices) {
            if (!v) continue;
            bool finished = !v->active || !Audio_GetSound(static_cast<std::int32_t>(v->soundId)) || !Audio_SourceOf(v);
            // Source state decides only for sounds that are not streamed. A streaming source can
            // stop when its queue runs dry although more data is coming, so there the active flag
            // decides.
            if (!finished && !SoundIsStreamed(v)) {
                const int state = Audio_SourceState(v);
                finished = state != AL_PLAYING && state != AL_PAUSED;
            }
            if (finished) {
                // The voice is reset and unlinked first, since nulling v loses the only pointer at
                // hand.
                v->active = false;
                v->stopping = 0;
                v->stopRequested = false;
                v->emitter = nullptr;
                v = nullptr;
                continue;
            }
            alSource3f(Audio_SourceOf(v), AL_POSITION, e->x, e->y, e->z);
            alSource3f(Audio_SourceOf(v), AL_VELOCITY, e->vx, e->vy, e->vz);
            if (alGetError() != 0) MAIN_CONSOLE("Error updating audio emitter %d\n", static_cast<std::int32_t>(i));
        }
    }
}

void Audio_ListenerSetPosition(std::int32_t index, float x, float y, float z) {
    CAudioListener* l = ListenerOf(index);
    if (!l) return;
    l->x = x, l->y = y, l->z = z;
    l->changed = true;
}

void Audio_ListenerSetVelocity(std::int32_t index, float x, float y, float z) {
    CAudioListener* l = ListenerOf(index);
    if (!l) return;
    l->vx = x, l->vy = y, l->vz = z;
    l->changed = true;
}

void Audio_ListenerSetOrientation(std::int32_t index, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ) {
    CAudioListener* l = ListenerOf(index);
    if (!l) return;
    l->lookX = lookX, l->lookY = lookY, l->lookZ = lookZ;
    l->upX = upX, l->upY = upY, l->upZ = upZ;
    l->changed = true;
}

void Audio_SetMasterGain(std::int32_t index, float gain) {
    CAudioListener* l = ListenerOf(index);
    if (!l) return;
    l->gain = gain > 0.0f ? gain : 0.0f;
    l->changed = true;
    // Sent here because Apply does not send the gain.
    alListenerf(AL_GAIN, l->gain);
}

float Audio_GetMasterGain(std::int32_t index) {
    const CAudioListener* l = ListenerOf(index);
    return l ? l->gain : 0.0f;
}

std::int32_t Audio_GetListenerData(std::int32_t index) {
    const CAudioListener* l = ListenerOf(index);
    if (!l) return -1;
    // The count comes first, then a key, a number and a string for each entry, with null as the
    // string of a numeric one; keep the count equal to the number of entries.
    return DS_CreateMapFromValues(12, "x", double{l->x}, nullptr, "y", double{l->y}, nullptr, "z", double{l->z}, nullptr,
                                  "vx", double{l->vx}, nullptr, "vy", double{l->vy}, nullptr, "vz", double{l->vz},
                                  nullptr, "lookat_x", double{l->lookX}, nullptr, "lookat_y", double{l->lookY},
                                  nullptr, "lookat_z", double{l->lookZ}, nullptr, "up_x", double{l->upX}, nullptr,
                                  "up_y", double{l->upY}, nullptr, "up_z", double{l->upZ}, nullptr);
}

std::int32_t Audio_GetListenerInfo(std::int32_t index) {
    if (index != 0) return -1;
    return DS_CreateMapFromValues(3, "name", 0.0, "default", "mask", 1.0, nullptr, "index", 0.0, nullptr);
}

std::uint32_t Audio_GetListenerMask() { return g_Audio.defaultListenerMask; }
void Audio_SetListenerMask(std::uint32_t mask) { g_Audio.defaultListenerMask = mask; }

void Audio_SetFalloffModel(std::int32_t model) {
    if (g_Audio.noAudio) return;
    // Stored before the range check, so a model of 9 is remembered while the mixer keeps its
    // former one, and Audio_GetFalloffModelConstant then returns -1.
    g_Audio.falloffModel = model;
    if (model < 0 || model > 8) {
        MAIN_CONSOLE("Attempting to set audio falloff to unknown model\n");
        return;
    }
    alDistanceModel(kFalloffModels[model]);
}

// Gives the mixer's constant, not the game's model number: model 2 returns
// AL_INVERSE_DISTANCE_CLAMPED.
std::int32_t Audio_GetFalloffModelConstant() {
    const std::int32_t model = g_Audio.falloffModel;
    if (model >= 0 && model <= 8) return kFalloffModels[model];
    MAIN_CONSOLE("Audio falloff is an unknown model\n");
    return -1;
}

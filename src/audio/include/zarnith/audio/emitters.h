// Positional sound: emitters (script-owned points whose voices follow them every frame), the one
// listener (index 0, "default", mask 1) and the global falloff model. The model number starts at
// 0, so positional voices are not attenuated until the game chooses a model; the mixer takes the
// model per source, so a choice reaches only voices started afterwards.
#pragma once

#include <cstdint>
#include <vector>

struct CNoise;

struct CEmitter {
    float x = 0, y = 0, z = 0;          // position
    float vx = 0, vy = 0, vz = 0;       // velocity
    bool active = false;                // set by create, cleared by free
    float falloffReference = 100;       // reference distance of its voices
    float falloffMaximum = 100000;      // maximum distance of its voices
    float falloffFactor = 1;            // rolloff factor of its voices
    float gain = 1;                     // multiplies into its voices' gain
    float pitch = 1;                    // multiplies into its voices' pitch
    std::uint32_t listenerMask = 1;     // given to voices played on it
    std::vector<CNoise*> voices;        // voices played on it; slots may be null

    void AddVoice(CNoise* voice);
    void RemoveVoice(CNoise* voice);
    // The defaults again (the default listener mask of the core) and no voices.
    void Reset();
};

struct CAudioListener {
    float x = 0, y = 0, z = 0;                      // position
    float vx = 0, vy = 0, vz = 0;                   // velocity
    float lookX = 0, lookY = 0, lookZ = -1;         // look-at
    float upX = 0, upY = 0, upZ = 1;                // up
    float gain = 1;
    bool changed = true;                            // set by every setter, cleared when pushed

    // Pushes position, velocity and orientation to the mixer (every tick, changed or not).
    void Apply();
};

std::int32_t Audio_CreateEmitter();
void Audio_FreeEmitter(std::int32_t index);
bool Audio_EmitterExists(std::int32_t index);
// Null outside the table or for an empty slot (inactive emitters are found).
CEmitter* Audio_GetEmitter(std::int32_t index);
void Audio_EmitterPosition(std::int32_t index, float x, float y, float z);
void Audio_EmitterVelocity(std::int32_t index, float x, float y, float z);
void Audio_EmitterGain(std::int32_t index, float gain);
void Audio_EmitterPitch(std::int32_t index, float pitch);
void Audio_EmitterFalloff(std::int32_t index, float reference, float maximum, float factor);
void Audio_EmitterSetListenerMask(std::int32_t index, std::uint32_t mask);
float Audio_EmitterGetGain(std::int32_t index);
float Audio_EmitterGetPitch(std::int32_t index);
std::uint32_t Audio_EmitterGetListenerMask(std::int32_t index);
void Audio_EmitterGetPosition(std::int32_t index, float* x, float* y, float* z);
void Audio_EmitterGetVelocity(std::int32_t index, float* x, float* y, float* z);
// Slots holding an emitter (active or not), the highest such index (-1 when none), the slot count.
std::int32_t Audio_CountEmitters(std::int32_t* maxIndex, std::int32_t* slotCount);
// Per tick: drops finished voices from the emitters' lists and moves the others.
void Audio_UpdateEmitters();

void Audio_ListenerSetPosition(std::int32_t index, float x, float y, float z);
void Audio_ListenerSetVelocity(std::int32_t index, float x, float y, float z);
void Audio_ListenerSetOrientation(std::int32_t index, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ);
void Audio_SetMasterGain(std::int32_t index, float gain);
float Audio_GetMasterGain(std::int32_t index);
// New result maps; -1 for any listener but 0.
std::int32_t Audio_GetListenerData(std::int32_t index);
std::int32_t Audio_GetListenerInfo(std::int32_t index);
std::uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(std::uint32_t mask);

void Audio_SetFalloffModel(std::int32_t model);
// The mixer constant of the stored model, or -1 (after a message) for an unknown one.
std::int32_t Audio_GetFalloffModelConstant();

// Bringing the mixer's output up, and uncompressed WAVE images into mixer buffers.
#pragma once

#include <cstdint>

struct ALCcontext;
class ALCdevice_struct;

struct SSoundHardware {
    bool initialised = false;              // the first successful start; later starts do nothing
    ALCdevice_struct* device = nullptr;    // the output device, open until shutdown
    ALCcontext* context = nullptr;         // current from start-up to shutdown
};
extern SSoundHardware g_SoundHardware;

// Opens the output device (the null device when the system's output cannot be had), makes a
// context current on it, and prints the mixer's error if any. Nothing with `noAudio`.
int SoundHardware_Init(const char* gameName, bool noAudio);
// Leaves no context current and closes the device, so its thread ends.
void SoundHardware_Shutdown();

// A new mixer buffer over the samples of a PCM WAVE image (mono or stereo, 8 or 16 bits), or 0.
// The buffer plays straight from the image, which must outlive it.
std::uint32_t WAV_CreateBuffer(const std::uint8_t* data, std::uint32_t length);

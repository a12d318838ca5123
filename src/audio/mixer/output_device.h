// The system's sound output as a mixer device: the audio service's own thread plays the part of
// the device thread, mixing and then advancing the sources for each block it asks for.
#pragma once

#include <atomic>

#include "zarnith/audio/mixer/mixer_device.h"

namespace platform {
class CAudioPlayback;
struct SAudioStreamFormat;
}

class ALCdevice_output : public ALCdevice_struct {
public:
    ~ALCdevice_output() override;
    // Opens the default output; a failure sets AL_INVALID_VALUE.
    void OpenPlayback(const char* name) override;
    void ClosePlayback() override;
    void StartPlayback() override;
    void StopPlayback() override;

    // The device format code for a stream layout, or 0 when the mixer cannot write it.
    static int FormatFor(const platform::SAudioStreamFormat& format);

private:
    static void Fill(void* self, void* output, int frames);

    platform::CAudioPlayback* m_stream = nullptr;  // the open stream, or none
    std::atomic<bool> m_stopped{false};           // raised by StopPlayback: blocks stay silent
};

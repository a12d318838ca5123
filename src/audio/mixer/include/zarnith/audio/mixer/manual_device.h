// Test-only output device without a thread: the test pumps blocks and reads what was mixed.
// Install it in place of alcOpenDevice's choice with alcTest_SetDeviceMaker.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/audio/mixer/mixer_device.h"

class ALCdevice_manual : public ALCdevice_struct {
public:
    // A device of the given format code and rate; speakers are set up here.
    ALCdevice_manual(int format, int frequency);

    // Mixes `frames` frames into the block on the calling thread, then advances the sources.
    void Pump(int frames, bool pan = true);

    // The last pumped block in the device format.
    const std::vector<std::uint8_t>& Block() const { return m_block; }
    float FloatAt(int frame, int channel) const;         // float formats
    std::int16_t ShortAt(int frame, int channel) const;  // 16-bit formats
    std::uint8_t ByteAt(int frame, int channel) const;   // 8-bit formats

    // The current context's device when it is a manual one, else null.
    static ALCdevice_manual* Current();

private:
    std::vector<std::uint8_t> m_block;  // frames x channels x bytes per sample
};

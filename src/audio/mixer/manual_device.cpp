/*
 * Each pump replaces the block with a freshly mixed one, and the readers then pick single samples
 * out of its interleaved frames.
 */
#include "zarnith/audio/mixer/manual_device.h"

#include <cstring>

#include "zarnith/audio/mixer/mixing.h"

ALCdevice_manual::ALCdevice_manual(int deviceFormat, int deviceFrequency) {
    format = deviceFormat;
    frequency = deviceFrequency;
    aluSetupSpeakers(this);
}

void ALCdevice_manual::Pump(int frames, bool pan) {
    // Zeroed first, so the block reads as silence when aluMixData finds no current context and
    // leaves it untouched.
    m_block.assign(static_cast<std::size_t>(frames) * aluFormatChannels(format) * aluFormatBytes(format), 0);
    aluMixData(this, m_block.data(), frames, pan);
    aluSkipData(this, frames);
}

float ALCdevice_manual::FloatAt(int frame, int channel) const {
    float value;
    // In stereo, frame 3 of channel 1 is sample 3 * 2 + 1 = 7, at byte 28. Both indices must lie
    // within the last pumped block.
    std::memcpy(&value, m_block.data() + (static_cast<std::size_t>(frame) * channelCount + channel) * sizeof value,
                sizeof value);
    return value;
}

std::int16_t ALCdevice_manual::ShortAt(int frame, int channel) const {
    std::int16_t value;
    std::memcpy(&value, m_block.data() + (static_cast<std::size_t>(frame) * channelCount + channel) * sizeof value,
                sizeof value);
    return value;
}

std::uint8_t ALCdevice_manual::ByteAt(int frame, int channel) const {
    return m_block[static_cast<std::size_t>(frame) * channelCount + channel];
}

ALCdevice_manual* ALCdevice_manual::Current() {
    return dynamic_cast<ALCdevice_manual*>(alcGetContextsDevice(alcGetCurrentContext()));
}

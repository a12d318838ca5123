#include "resample_kernels.h"

#include <cstdint>

#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/mixer/mixing.h"

namespace {

struct SUnsigned8 {
    static float Value(const void* data, std::uint32_t index) {
        return (static_cast<float>(static_cast<const std::uint8_t*>(data)[index]) - 128.0f) * (1.0f / 128.0f);
    }
};
struct SSigned16 {
    static float Value(const void* data, std::uint32_t index) {
        return static_cast<float>(static_cast<const std::int16_t*>(data)[index]) * (1.0f / 32768.0f);
    }
};
struct SFloat32 {
    static float Value(const void* data, std::uint32_t index) { return static_cast<const float*>(data)[index]; }
};

// The buffer after `buffer` in the source's queue; none when it is not queued there.
const MixBuffer* QueuedAfter(const MixBuffer* buffer, const MixSource* source) {
    return buffer->queuedOn == source ? buffer->queueNext : nullptr;
}

// Brings a frame position that lies at or past the end of `buffer` inside the buffer it falls
// in: the same buffer again when looping, else the queued buffers that follow. However long the
// step, the position never leaves the data. False when the data ends first.
bool Wrap(const MixBuffer*& buffer, std::uint32_t& frame, const MixSource* source) {
    if (frame < buffer->frames) return true;
    if (source->looping) {
        if (buffer->frames == 0) return false;
        frame %= buffer->frames;
        return true;
    }
    while (frame >= buffer->frames) {
        frame -= buffer->frames;
        buffer = QueuedAfter(buffer, source);
        if (!buffer) return false;
    }
    return true;
}

// Where the frame after (buffer, frame) is read from for interpolation: the next frame, across
// the loop or into the next queued buffer, or the frame itself at the end of the data.
void NextFrame(const MixBuffer* buffer, std::uint32_t frame, const MixSource* source, const MixBuffer*& nextBuffer,
               std::uint32_t& next) {
    nextBuffer = buffer;
    next = frame + 1;
    if (next < buffer->frames) return;
    next -= buffer->frames;
    if (source->looping) return;
    const MixBuffer* after = QueuedAfter(buffer, source);
    if (after && next < after->frames) {
        nextBuffer = after;
        return;
    }
    next = frame;
}

template <int Channels, typename Sample>
int Resample(float* scratch, int frames, const MixBuffer* buffer, const MixSource* source,
             const ALCdevice_struct* device) {
    const std::uint32_t step = aluSourceStep(source, buffer, device);
    std::uint32_t cur = source->playPosition;
    std::uint32_t frac = source->playFraction;
    if (!Wrap(buffer, cur, source)) return 0;
    const MixBuffer* nextBuffer;
    std::uint32_t next;
    NextFrame(buffer, cur, source, nextBuffer, next);
    constexpr float kUnit = 1.0f / 16384.0f;
    if (frames > 0 && cur + ((frac + static_cast<std::uint64_t>(step) * static_cast<std::uint64_t>(frames - 1)) >> 14) + 1 <
                          buffer->frames) {
        // The whole block reads inside this buffer: no ends to look out for.
        const void* data = buffer->data;
        for (int i = 0; i < frames; ++i) {
            const float f = static_cast<float>(frac) * kUnit;
            for (int c = 0; c < Channels; ++c) {
                scratch[i * Channels + c] = (1.0f - f) * Sample::Value(data, cur * Channels + c) +
                                            f * Sample::Value(data, (cur + 1) * Channels + c);
            }
            frac += step;
            cur += frac >> 14;
            frac &= 0x3FFF;
        }
        return frames;
    }
    for (int i = 0; i < frames; ++i) {
        const float f = static_cast<float>(frac) * kUnit;
        for (int c = 0; c < Channels; ++c) {
            scratch[i * Channels + c] = (1.0f - f) * Sample::Value(buffer->data, cur * Channels + c) +
                                        f * Sample::Value(nextBuffer->data, next * Channels + c);
        }
        frac += step;
        cur += frac >> 14;
        frac &= 0x3FFF;
        if (cur + 1 < buffer->frames) {  // the common case: both frames inside the buffer
            nextBuffer = buffer;
            next = cur + 1;
            continue;
        }
        // The frame written when the data runs out is not counted.
        if (!Wrap(buffer, cur, source)) return i;
        NextFrame(buffer, cur, source, nextBuffer, next);
    }
    return frames;
}

// Indexed by channels x 5 + bytes per sample.
constexpr TResampleKernel kKernels[15] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    &Resample<1, SUnsigned8>, &Resample<1, SSigned16>, nullptr, &Resample<1, SFloat32>, nullptr,
    &Resample<2, SUnsigned8>, &Resample<2, SSigned16>, nullptr, &Resample<2, SFloat32>,
};

}  // namespace

TResampleKernel Resample_KernelFor(int channels, int bytesPerSample) {
    int index = channels * 5 + bytesPerSample;
    if (channels < 1 || channels > 2 || bytesPerSample < 1 || bytesPerSample > 4) return nullptr;
    return kKernels[index];
}

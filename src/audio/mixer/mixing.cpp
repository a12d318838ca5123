/*
 * Mixes the playing sources of the current context into one block of device samples, then moves
 * them on by the same stretch of time. aluMixData resamples each source into a scratch area, adds
 * it to a float block through aluMixChannels and converts the sum to the device's format. It
 * leaves play positions alone, so aluSkipData must follow with the same frame count, or the next
 * block repeats the same sound. The two share delayedFrames, which the mix sets for a source
 * starting inside the block and the advance uses up. Both hold the context's lock while they walk
 * the sources.
 */
#include "zarnith/audio/mixer/mixing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mixer_internal.h"
#include "resample_kernels.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/runtime_clock.h"

namespace {

// Where a source begins inside the block: a source started after the previous block was mixed
// sounds from the moment it was started rather than from the next block.
int DelayedStart(MixSource* source, const MixBuffer* buffer, int frames) {
    // Cleared first, so that aluSkipData advances by the whole block unless a delay is found
    // below.
    source->delayedFrames = 0;
    std::int64_t lastMix = g_alLastMixTime.load(std::memory_order_relaxed);
    // Only a source still at its first frame can start late, and without an earlier mix there is
    // no time to measure from.
    if (source->playPosition != 0 || lastMix <= 0) return 0;
    std::int64_t delay = (source->playTime - lastMix) * buffer->frequency / 1000000;
    if (delay < 1 || delay >= frames) return 0;
    // The source sounds for just the rest of the block and must advance by that much: with 512
    // frames and a delay of 100, aluSkipData moves it by 412.
    source->delayedFrames = frames - static_cast<int>(delay);
    return static_cast<int>(delay);
}

void WriteOutput(const float* block, void* output, int count, int bytesPerSample) {
    switch (bytesPerSample) {
        case 1: {
            auto* out = static_cast<std::uint8_t*>(output);
            for (int i = 0; i < count; ++i) {
                // Unsigned 8-bit samples are centred on 128: 0.5 becomes 192, while 1.0 gives 256
                // and is clamped to 255. NaN fails both comparisons and becomes 0.
                float v = block[i] * 128.0f + 128.0f;
                out[i] = static_cast<std::uint8_t>(v > 255.0f ? 255.0f : (v >= 0.0f ? v : 0.0f));
            }
            break;
        }
        case 2: {
            auto* out = static_cast<std::int16_t*>(output);
            for (int i = 0; i < count; ++i) {
                float v = block[i] * 32768.0f;
                v = v > 32767.0f ? 32767.0f : (v >= -32768.0f ? v : -32768.0f);  // NaN falls to the floor
                out[i] = static_cast<std::int16_t>(v);
            }
            break;
        }
        // Float output is copied unclamped, so sums beyond 1.0 reach the stream as they are.
        case 4: std::memcpy(output, block, sizeof(float) * static_cast<std::size_t>(count)); break;
        default: break;
    }
}

// Counts a mix or an advance as running on the device from before it reads the current context
// until it is done, so that a context being destroyed can wait until no block still uses it.
class CRunningMix {
public:
    explicit CRunningMix(ALCdevice_struct* device) : m_device(device) { m_device->mixesRunning.fetch_add(1); }
    ~CRunningMix() { m_device->mixesRunning.fetch_sub(1); }
    // A copy would lower the count a second time when destroyed, and a waiting thread could then
    // go on too early.
    CRunningMix(const CRunningMix&) = delete;
    CRunningMix& operator=(const CRunningMix&) = delete;

private:
    ALCdevice_struct* m_device;
};

template <typename T>
T* Reserve(std::vector<T>& area, std::size_t count) {
    // The area only grows, so later blocks of the same size allocate nothing. Old values stay in
    // it, and a pointer from an earlier call is stale once it grows.
    if (area.size() < count) area.resize(count);
    return area.data();
}

}  // namespace

// The step is how far the source moves per output frame, in fixed point with 14 fraction bits, so
// 16384 is one whole frame. A 24000 Hz buffer on a 48000 Hz device at pitch 1 gives 8192, half a
// frame.
std::uint32_t aluSourceStep(const MixSource* source, const MixBuffer* buffer, const ALCdevice_struct* device) {
    if (device->frequency <= 0) return 0;
    float step = source->pitchFactor * source->pitch * static_cast<float>(buffer->frequency) /
                 static_cast<float>(device->frequency) * 16384.0f;
    // Written as a negated test so that NaN ends up here along with negative steps; both hold the
    // source in place.
    if (!(step >= 0.0f)) return 0;
    // Past this a single step would overflow the fraction arithmetic; the kernels wrap any
    // step, so the cap only keeps the numbers defined.
    if (step >= 2147483647.0f) return 0x7FFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(step));
}

float aluMatrixCoefficient(int sourceChannels, int outputChannels, int j, int k) {
    // Mono reaches each output in full; the per-channel gains alone decide where it is heard.
    if (sourceChannels == 1) return 1.0f;
    switch (outputChannels) {
        case 1: return 0.5f;
        case 2: return j == k ? 1.0f : 0.0f;
        // The left channel (j = 0) feeds outputs 0 and 2, the right one outputs 1 and 3.
        case 4: return (k == j || k == j + 2) ? 1.0f : 0.0f;
        case 6:
            if (k == 2 || k == 3) return 0.5f;
            return (k == j || k == j + 4) ? 1.0f : 0.0f;
        case 7:  // 6.1: fronts and sides, centre, low frequency and back centre from both
            if (k == 2 || k == 3 || k == 6) return 0.5f;
            return (k == j || k == j + 4) ? 1.0f : 0.0f;
        case 8:
            // Outputs 2 and 3 take half of both channels. Of the rest, left feeds 0, 4 and 6, and
            // right feeds 1, 5 and 7.
            if (k == 2 || k == 3) return 0.5f;
            return (k == j || k == j + 4 || k == j + 6) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

namespace {

// One source channel feeding one output channel at a steady gain.
struct STap {
    int source;
    int output;
    float gain;
};

// The steady case, where no gain moves: every tap of a frame is added in one pass over the
// block, in the order the channel-by-channel passes would add them.
bool MixSteady(int sourceChannels, const float* in, int outputChannels, float* out, const float* cur,
               const float* tgt, int rampLength, int frames) {
    // Room for two source channels on nine outputs; callers must stay within that.
    // Resample_KernelFor gives no kernel for wider sources.
    STap taps[2 * 9];
    int count = 0;
    for (int j = 0; j < sourceChannels; ++j) {
        for (int k = 0; k < outputChannels; ++k) {
            const float f = aluMatrixCoefficient(sourceChannels, outputChannels, j, k);
            const float g = f * cur[k];
            // Gain movement is judged by the same formula and limit as in aluMixChannels.
            // Returning here, before out is touched, lets the ramping path start from a clean
            // block instead of adding some taps twice.
            if (rampLength > 0 && std::fabs((f * tgt[k] - g) * (1.0f / static_cast<float>(rampLength))) > 1.1920929e-7f)
                return false;
            if (std::fabs(g) > 0.001f) taps[count++] = {j, k, g};
        }
    }
    // Taps are stored in output order, so two of them mean left then right. If one side was too
    // quiet to be stored, the count is 1 and the general loop below does the work.
    if (count == 2 && sourceChannels == 1 && outputChannels == 2) {  // mono on stereo, the usual case
        const float left = taps[0].gain, right = taps[1].gain;
        for (int t = 0; t < frames; ++t) {
            out[2 * t] += left * in[t];
            out[2 * t + 1] += right * in[t];
        }
        return true;
    }
    for (int t = 0; t < frames; ++t) {
        const float* from = in + static_cast<std::ptrdiff_t>(t) * sourceChannels;
        float* to = out + static_cast<std::ptrdiff_t>(t) * outputChannels;
        for (int i = 0; i < count; ++i) to[taps[i].output] += taps[i].gain * from[taps[i].source];
    }
    return true;
}

}  // namespace

void aluMixChannels(int sourceChannels, const float* in, int outputChannels, float* out, float* cur,
                    const float* tgt, int rampLength, int frames) {
    if (MixSteady(sourceChannels, in, outputChannels, out, cur, tgt, rampLength, frames)) return;
    for (int j = 0; j < sourceChannels; ++j) {
        for (int k = 0; k < outputChannels; ++k) {
            const float f = aluMatrixCoefficient(sourceChannels, outputChannels, j, k);
            float g = f * cur[k];
            // The gain change per frame. For a mono source going from 0.2 to 0.6 over 4 frames, h
            // is 0.1: the frames get 0.2, 0.3, 0.4 and 0.5, and those after the ramp get 0.6. A
            // ramp length of 0 holds the current gain.
            const float h = rampLength > 0 ? (f * tgt[k] - g) * (1.0f / static_cast<float>(rampLength)) : 0.0f;
            int done = 0;
            if (std::fabs(h) > 1.1920929e-7f) {
                // When fewer frames arrive than the ramp is long, the ramp ends partway and the
                // steady loop below has nothing left to add.
                done = std::min(frames, rampLength);
                for (int t = 0; t < done; ++t) {
                    out[t * outputChannels + k] += g * in[t * sourceChannels + j];
                    g += h;
                }
                if (done == rampLength) g = tgt[k];
                cur[k] = g;
            }
            if (std::fabs(g) > 0.001f && done < frames) {
                for (int t = done; t < frames; ++t) out[t * outputChannels + k] += g * in[t * sourceChannels + j];
            }
        }
    }
}

// Returns false, with output untouched, when there is no current context; the caller must then
// fill the block itself.
bool aluMixData(ALCdevice_struct* device, void* output, int frames, bool pan) {
    CRunningMix running(device);
    // This load and the count raised just above both use the default sequentially consistent
    // order. A thread that clears the pointer and then reads the count in that order cannot see
    // zero while this mix goes on with the old context.
    ALCcontext* context = g_alCurrentContext.load();
    if (!context) return false;
    CMutexGuard hold(context->lock);

    std::vector<MixSource*>& selected = device->selected;
    selected.clear();
    int widest = 1;
    for (MixSource* source = context->sources; source; source = source->next) {
        // A source whose mask does not meet the device's is not heard here, yet aluSkipData still
        // moves it on.
        if (source->state != AL_PLAYING || !source->currentBuffer || !(source->listenerMask & device->listenerMask))
            continue;
        selected.push_back(source);
        // One scratch area serves all the selected sources in turn, so it is sized for the widest.
        widest = std::max(widest, aluFormatChannels(source->currentBuffer->format));
    }

    const int outputChannels = aluFormatChannels(device->format);
    const std::size_t blockValues = static_cast<std::size_t>(outputChannels) * static_cast<std::size_t>(frames);
    float* block = Reserve(device->mixBlock, blockValues);
    float* scratch = Reserve(device->sourceScratch, static_cast<std::size_t>(widest) * static_cast<std::size_t>(frames));
    // Sources are added to the block, so it has to start from silence.
    std::fill(block, block + blockValues, 0.0f);

    for (MixSource* source : selected) {
        const MixBuffer* buffer = source->currentBuffer;
        const int channels = aluFormatChannels(buffer->format);
        const int width = aluFormatBytes(buffer->format);
        const int first = DelayedStart(source, buffer, frames);
        const int count = frames - first;
        const bool startedNow = source->justStarted != 0;
        // A source that has just started takes its gains at once, and the ramp length below is 0.
        // Otherwise its first block would slide from whatever gains were left in the record.
        if (startedNow) {
            source->mixedGain = source->gain;
            aluComputeSourceGains(source, context, device, source->gain, pan, &source->current);
            source->justStarted = 0;
        }
        SSourceGains target;
        aluComputeSourceGains(source, context, device, source->gain, pan, &target);
        TResampleKernel kernel = Resample_KernelFor(channels, width);
        if (!kernel) {
            MAIN_CONSOLE("no mixing function for %d source channels %d source bytes\n", channels, width);
            continue;
        }
        // Must be set before the kernel runs, because aluSourceStep reads it. aluSkipData reads
        // the same value later, so the advance matches what was rendered.
        source->pitchFactor = target.doppler;
        // Fewer frames than asked for come back when the data ends inside the block; the source
        // adds nothing to the remainder.
        const int rendered = kernel(scratch, count, buffer, source, device);
        // With pan the gains glide from the last block's values to the new ones; without it the
        // target serves as both ends, so nothing moves.
        aluMixChannels(channels, scratch, outputChannels, block + static_cast<std::size_t>(first) * outputChannels,
                       pan ? source->current.channel : target.channel, target.channel, startedNow ? 0 : count,
                       std::min(rendered, count));
        source->current = target;
        source->mixedGain = source->gain;
    }

    WriteOutput(block, output, static_cast<int>(blockValues), aluFormatBytes(device->format));
    // DelayedStart measures the next block's late starts from this moment.
    g_alLastMixTime.store(Timing_GetMicroseconds(), std::memory_order_relaxed);
    return true;
}

void aluSkipData(ALCdevice_struct* device, int frames) {
    CRunningMix running(device);
    ALCcontext* context = g_alCurrentContext.load();
    if (!context) return;
    CMutexGuard hold(context->lock);
    for (MixSource* source = context->sources; source; source = source->next) {
        MixBuffer* buffer = source->currentBuffer;
        if (source->state != AL_PLAYING || !buffer) continue;
        const std::uint64_t advance = source->delayedFrames > 0 ? static_cast<std::uint64_t>(source->delayedFrames)
                                                                : static_cast<std::uint64_t>(frames);
        source->delayedFrames = 0;
        // The product is taken in 64 bits because a large step times a block can pass 32. With
        // fraction 8192, step 8192 and 512 frames, v is 4202496: 256 whole frames and a new
        // fraction of 8192.
        const std::uint64_t v = source->playFraction + static_cast<std::uint64_t>(aluSourceStep(source, buffer, device)) * advance;
        std::uint64_t position = source->playPosition + (v >> 14);
        source->playFraction = static_cast<std::uint32_t>(v & 0x3FFF);
        // One advance may run past several short buffers, so this repeats until the position lies
        // inside one or the source stops.
        while (buffer && position >= buffer->frames) {
            // Position 1030 in a looping buffer of 1000 frames becomes 30. An empty buffer cannot
            // be looped, as the remainder would divide by zero, and stops the source below.
            if (source->looping && buffer->frames > 0) {
                position %= buffer->frames;
            } else if (!source->looping && source->queueHead) {
                // The excess carries into the next buffer, so queued buffers join without a gap:
                // 1030 in a buffer of 1000 frames starts the next one at frame 30.
                position -= buffer->frames;
                ++source->buffersProcessed;
                buffer = buffer->queuedOn == source ? buffer->queueNext : nullptr;
                source->currentBuffer = buffer;
                // The queue has run out: the source stops with no current buffer, which also ends
                // the loop.
                if (!buffer) {
                    source->state = AL_STOPPED;
                    position = 0;
                }
            } else {
                // A single buffer that has played out stops the source but remains its current
                // buffer.
                source->state = AL_STOPPED;
                position = 0;
                break;
            }
        }
        source->playPosition = static_cast<std::uint32_t>(position);
    }
}

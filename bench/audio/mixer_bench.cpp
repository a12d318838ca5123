// The mix of N voices of 44100 Hz 16-bit sources (mono and stereo alternating, pitches 0.9 to
// 1.1) into 1024-frame blocks of 48000 Hz stereo float on the manual device, beside a plain loop
// that reads the same source bytes into the same block with no interpolation, gains or ramps:
// the memory-bandwidth floor. "realtime" is the share of one core the mix takes (CPU seconds per
// second of sound).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/manual_device.h"

namespace {

constexpr int kBlockFrames = 1024;
constexpr int kDeviceRate = 48000;
constexpr int kSourceRate = 44100;
constexpr int kSourceFrames = kSourceRate;  // one looping second per voice

struct Voice {
    std::vector<std::int16_t> samples;
    int channels;
    float pitch;
};

std::vector<Voice> MakeVoices(int count) {
    std::vector<Voice> voices(static_cast<std::size_t>(count));
    std::uint32_t seed = 12345;
    for (int i = 0; i < count; ++i) {
        Voice& voice = voices[static_cast<std::size_t>(i)];
        voice.channels = 1 + (i % 2);
        voice.pitch = 0.9f + 0.2f * static_cast<float>(i) / static_cast<float>(count);
        voice.samples.resize(static_cast<std::size_t>(kSourceFrames * voice.channels));
        for (std::int16_t& s : voice.samples) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<std::int16_t>(seed >> 16);
        }
    }
    return voices;
}

void SetRealTimeCounter(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlockFrames / kDeviceRate,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Mix(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<Voice> voices = MakeVoices(count);
    auto device = std::make_unique<ALCdevice_manual>(AL_FORMAT_STEREO_FLOAT32, kDeviceRate);
    ALCcontext* context = alcCreateContext(device.get());
    alcMakeContextCurrent(context);
    for (int i = 0; i < count; ++i) {
        const Voice& voice = voices[static_cast<std::size_t>(i)];
        std::uint32_t buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, voice.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, voice.samples.data(),
                     static_cast<int>(voice.samples.size() * sizeof(std::int16_t)), kSourceRate);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
        alSourcei(source, AL_LOOPING, 1);
        alSourcef(source, AL_PITCH, voice.pitch);
        alSource3f(source, AL_POSITION, static_cast<float>(i % 7) - 3.0f, 0.0f, -2.0f);
        alSourcePlay(source);
    }
    for (auto _ : state) {
        device->Pump(kBlockFrames);
        benchmark::DoNotOptimize(device->Block().data());
    }
    SetRealTimeCounter(state);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

// The floor: each voice's bytes read once per output frame and added into the block.
void BM_Reference(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<Voice> voices = MakeVoices(count);
    std::vector<float> block(2 * kBlockFrames);
    std::vector<std::uint32_t> positions(static_cast<std::size_t>(count), 0);
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 0.0f);
        for (int v = 0; v < count; ++v) {
            const Voice& voice = voices[static_cast<std::size_t>(v)];
            std::uint32_t pos = positions[static_cast<std::size_t>(v)];
            const std::int16_t* data = voice.samples.data();
            for (int f = 0; f < kBlockFrames; ++f) {
                const std::int16_t* frame = data + static_cast<std::size_t>(pos) * voice.channels;
                block[2 * f] += static_cast<float>(frame[0]);
                block[2 * f + 1] += static_cast<float>(frame[voice.channels - 1]);
                if (++pos == kSourceFrames) pos = 0;
            }
            positions[static_cast<std::size_t>(v)] = pos;
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    SetRealTimeCounter(state);
}

BENCHMARK(BM_Mix)->Arg(1)->Arg(32)->Arg(128);
BENCHMARK(BM_Reference)->Arg(1)->Arg(32)->Arg(128);

}  // namespace

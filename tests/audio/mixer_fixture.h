// A context on a manual device, made current for each test, with helpers for sources and
// buffers over sample vectors the fixture keeps alive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/manual_device.h"
#include "zarnith/audio/mixer/mixing.h"
#include "zarnith/foundation/runtime_clock.h"

namespace audiotest {

// The clock tests set by hand.
inline std::atomic<std::int64_t> g_testNow{0};
inline std::int64_t TestClock() { return g_testNow.load(); }

inline void UseTestClock(std::int64_t now) {
    g_testNow.store(now);
    Timing_SetClock(&TestClock);
    g_testNow.store(0);
    Timing_Init();
    g_testNow.store(now);
}

class MixerTest : public ::testing::Test {
public:
    void SetUp() override {
        alGetError();
        g_alPlayTime.store(0);
        g_alLastMixTime.store(0);
        Open(AL_FORMAT_STEREO_FLOAT32, 48000);
    }

    void TearDown() override {
        Close();
        Timing_SetClock(nullptr);
        Timing_Init();
        g_alLastMixTime.store(0);
    }

    void Open(int format, int frequency) {
        Close();
        device = new ALCdevice_manual(format, frequency);
        context = alcCreateContext(device);
        alcMakeContextCurrent(context);
    }

    void Close() {
        if (!context) return;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        delete device;
        context = nullptr;
        device = nullptr;
    }

    std::uint32_t NewSource() {
        std::uint32_t id = 0;
        alGenSources(1, &id);
        return id;
    }

    // A buffer over a copy of the samples, kept until the test ends.
    template <typename T>
    std::uint32_t NewBuffer(int format, const std::vector<T>& samples, int frequency) {
        std::uint32_t id = 0;
        alGenBuffers(1, &id);
        auto& kept = m_data.emplace_back(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                         reinterpret_cast<const std::uint8_t*>(samples.data() + samples.size()));
        alBufferData(id, format, kept.data(), static_cast<int>(kept.size()), frequency);
        return id;
    }

    int SourceInt(std::uint32_t source, int parameter) {
        int value = -1;
        alGetSourcei(source, parameter, &value);
        return value;
    }

    float SourceFloat(std::uint32_t source, int parameter) {
        float value = -1;
        alGetSourcef(source, parameter, &value);
        return value;
    }

    ALCdevice_manual* device = nullptr;
    ALCcontext* context = nullptr;

private:
    std::deque<std::vector<std::uint8_t>> m_data;
};

constexpr float kCentre = 0.70710677f;  // a centred source's share on each of two speakers

}  // namespace audiotest

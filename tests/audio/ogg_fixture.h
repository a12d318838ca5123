// Ogg Vorbis sounds over the audio core on a manual device: fixtures made by our encoder at test
// time, a game whose AUDO holds them, and steps that pump the device and run the frame's tick.
#pragma once

#include <atomic>
#include <cmath>

#include "../foundation/await.h"
#include "audio_core_fixture.h"
#include "soundfix/ogg_writer.h"
#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/foundation/mutex.h"

namespace audiotest {

// The fixtures every Ogg test shares, encoded once per process.
struct OggFixtures {
    std::vector<std::uint8_t> sine1s;       // 48 kHz mono, 1 s, 440 Hz
    std::vector<std::uint8_t> sineQuarter;  // 48 kHz mono, 0.25 s, 660 Hz
    std::vector<std::uint8_t> stereo;       // 22050 Hz stereo, 0.25 s, 440 Hz
    std::vector<std::uint8_t> phrase;       // 48 kHz mono, 3 s of notes
};

inline const OggFixtures& Oggs() {
    static const OggFixtures f = [] {
        OggFixtures o;
        o.sine1s = soundfix::OggSine(48000, 1, 1.0, 440.0);
        o.sineQuarter = soundfix::OggSine(48000, 1, 0.25, 660.0);
        o.stereo = soundfix::OggSine(22050, 2, 0.25, 440.0);
        soundfix::SOggDescription phrase;
        phrase.samples = soundfix::PhraseSamples(48000);
        o.phrase = soundfix::EncodeOgg(phrase);
        return o;
    }();
    return f;
}

// The samples of a mixer buffer, read under the mixer's lock.
inline std::vector<std::int16_t> BufferSamples(std::uint32_t id) {
    ALCcontext* context = g_alCurrentContext.load();
    CMutexGuard hold(context->lock);
    for (MixBuffer* b = context->buffers; b; b = b->next)
        if (b->id == id && b->data) {
            const auto* s = static_cast<const std::int16_t*>(b->data);
            return std::vector<std::int16_t>(s, s + b->size / 2);
        }
    return {};
}

inline double Correlation(const std::vector<float>& a, const std::vector<std::int16_t>& b, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

inline databuild::Sound OggSound(const char* name, std::int32_t kind, std::int32_t data, const char* file = "") {
    databuild::Sound s;
    s.name = name;
    s.kind = kind;
    s.dataIndex = data;
    s.fileName = *file ? file : std::string(name) + ".ogg";
    return s;
}

// A voice-slot streaming test runs with the threads, or with polling forced by a failed start.
class OggTest : public BundleAudioTest {
public:
    void TearDown() override {
        BundleAudioTest::TearDown();
        g_OggAudio.testThreadStartError = 0;
    }

    using Wakes = std::vector<const std::atomic<std::int64_t>*>;

    // Waits until each thread has run a whole wake that began after this call: the wake under way
    // may have read the state before the caller changed it, the one after cannot.
    static void AwaitWakes(const Wakes& threads) {
        std::vector<std::int64_t> seen;
        for (const auto* wakes : threads) seen.push_back(wakes->load());
        ASSERT_TRUE(testwait::Await([&] {
            for (std::size_t i = 0; i < threads.size(); ++i)
                if (threads[i]->load() < seen[i] + 2) return false;
            return true;
        }));
    }

    // One frame: the device mixes `frames`, every streaming thread sees it, the tick runs.
    void Step(int frames = 2048) {
        if (frames > 0) ALCdevice_manual::Current()->Pump(frames);
        Wakes running;
        for (std::int32_t r = 0; OggThread* record = g_OggAudio.Record(r); ++r)
            if (record->created && record->thread && record->thread->IsStarted()) running.push_back(&record->wakes);
        AwaitWakes(running);
        Tick();
        Audio_PollStreams();
    }

    // Steps until `done` holds; false after `limit` steps.
    template <typename F>
    bool StepUntil(F&& done, int limit = 300, int frames = 2048) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Step(frames);
        }
        return done();
    }

    std::int32_t Play(std::int32_t sound, bool loop = false, float offset = -1.0f) {
        SAudioPlayParams p;
        p.InitPlainEx(sound, 1, loop);
        p.offset = offset;
        return p.Play();
    }

    static int SourceInt(std::uint32_t source, int parameter) {
        int value = 0;
        alGetSourcei(source, parameter, &value);
        return value;
    }
};

}  // namespace audiotest

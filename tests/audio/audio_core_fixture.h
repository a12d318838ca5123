// The audio core over a manual device and a hand-set clock, with a game's sounds loaded from
// builder-written chunks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "mixer_fixture.h"
#include "soundfix/wave_writer.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/audio/sound_hardware.h"
#include "zarnith/databuild/databuild.h"

namespace audiotest {

inline ALCdevice_struct* MakeManualDevice() { return new ALCdevice_manual(AL_FORMAT_STEREO16, 44100); }

inline std::vector<std::uint8_t> MonoWave(int frames = 4410) {
    soundfix::SWaveDescription w;
    w.samples = soundfix::ToneSamples(frames, 1, 16);
    return soundfix::EncodeWave(w);
}

// The mixer's record of the voice's source.
inline const MixSource* MixerSourceOf(const CNoise* voice) {
    const std::uint32_t id = g_Audio.sources[static_cast<std::size_t>(voice->sourceIndex)];
    for (const MixSource* s = g_alCurrentContext.load()->sources; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

class AudioCoreTest : public ::testing::Test {
public:
    void SetUp() override {
        UseTestClock(1000000);
        g_alPlayTime.store(0);
        g_alLastMixTime.store(0);
        alcTest_SetDeviceMaker(MakeManualDevice);
        g_Audio = SAudioCore{};
    }

    void TearDown() override {
        Audio_Shutdown();
        g_Audio = SAudioCore{};
        alcTest_SetDeviceMaker(nullptr);
        Timing_SetClock(nullptr);
        Timing_Init();
        g_alLastMixTime.store(0);
        alGetError();
    }

    // Reads the project's SOND, AGRP and AUDO chunks as the loader would; false with `error`.
    bool LoadChunks(const databuild::Project& project, std::string* error = nullptr) {
        std::string message;
        databuild::Layout layout;
        if (!databuild::Build(project, &m_file, &message, &layout)) {
            if (error) *error = message;
            return false;
        }
        m_file.push_back(0);
        const SWadView view{m_file.data(), static_cast<std::uint32_t>(m_file.size() - 1)};
        const struct {
            const char* id;
            ChunkReaderFn reader;
        } readers[] = {{"SOND", Audio_Load}, {"AGRP", AudioGroup_Load}, {"AUDO", Audio_ReadGameAudio}};
        for (const auto& r : readers) {
            if (!layout.chunkBody.count(r.id)) continue;
            if (!r.reader(view, layout.chunkBody[r.id], layout.chunkSize[r.id], message)) {
                if (error) *error = message;
                return false;
            }
        }
        return true;
    }

    void Start(bool enabled = true) {
        SAudioStart start;
        start.gameName = "Audio Test";
        start.audioEnabled = enabled;
        Audio_Init(start);
    }

    // Loads, starts and prepares, as the game preparation does.
    void StartGame(const databuild::Project& project) {
        std::string error;
        ASSERT_TRUE(LoadChunks(project, &error)) << error;
        Start();
        Audio_PrepareSounds();
    }

    // Advances the clock and runs one frame's tick.
    void Tick(std::int64_t microseconds = 16667) {
        g_testNow.store(g_testNow.load() + microseconds);
        Audio_Tick();
    }

    static int StateOf(const CNoise* voice) {
        int state = 0;
        alGetSourcei(g_Audio.sources[static_cast<std::size_t>(voice->sourceIndex)], AL_SOURCE_STATE, &state);
        return state;
    }

    using ChunkReaderFn = bool (*)(const SWadView&, std::uint32_t, std::uint32_t, std::string&);

    std::vector<std::uint8_t> m_file;  // the game data the sounds point into
};

// With a temporary game folder, for sounds and group files beside the game.
class BundleAudioTest : public AudioCoreTest {
public:
    void SetUp() override {
        m_sandbox.Create();
        AudioCoreTest::SetUp();
    }
    void TearDown() override {
        AudioCoreTest::TearDown();
        m_sandbox.Remove();
    }

    void WriteBundleFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(m_sandbox.GameDir() + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    TempSandbox m_sandbox;
};

}  // namespace audiotest

// SOND, AGRP and AUDO through the loader: a game with sounds loads, and every damaged count,
// entry, text and length refuses the file with its message and status 1.
#include <cstring>

#include "loader_test_support.h"
#include "soundfix/wave_writer.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/shell/options.h"

using namespace loadertest;

namespace {

// Each test starts from the small project Game() returns, whose single sound, recording and audio
// group make every index in the checks 0.
class SoundChunks : public LoaderTest {
protected:
    // Sounds are freed before the loaded file, and the base fixture cleans up last.
    void TearDown() override {
        Audio_FreeAll();
        Wad_Free();
        LoaderTest::TearDown();
    }
    static databuild::Project Game() {
        databuild::Project p;
        // The option is a bit number, so it is shifted into place and or-ed in to keep the default
        // bits.
        p.options.bits |= 1u << eOption_Audio;
        soundfix::SWaveDescription w;
        w.samples = soundfix::ToneSamples(64, 1, 16);
        p.audio = {{soundfix::EncodeWave(w)}};
        p.audioGroups = {"audiogroup_default"};
        databuild::Sound s;
        s.name = "snd_ping";
        s.fileName = "ping.wav";
        p.sounds = {s};
        return p;
    }
};

TEST_F(SoundChunks, AGameWithSoundsLoads) {
    LoadResult r = Load(BuildFile(Game()));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Audio_FindByName("snd_ping"), 0);
    // Stops the test on null, since the next check dereferences the result.
    ASSERT_NE(Audio_GetSound(0), nullptr);
    EXPECT_NE(Audio_GetSound(0)->data, nullptr);
    EXPECT_STREQ(g_AudioGroups.GetName(0), "audiogroup_default");
}

TEST_F(SoundChunks, DamagedEntriesFailTheLoad) {
    // With one entry, the count sits at byte 0, the entry's offset at 4 and the entry itself at 8,
    // so 20 is 12 bytes into the sound. Offsets such as 0xFFFFFFF0 lie near the 32-bit limit:
    // adding 16 wraps to 0.
    const ChunkDamage cases[] = {
        {"SOND", 0, 0x10000000, "SOND chunk: a count of"},
        {"SOND", 4, 0xFFFFFFF0, "SOND chunk: entry 0 at"},
        {"SOND", 8, 0xFFFFFF00, "SOND chunk: sound 0: a text at"},
        {"SOND", 20, 0xFFFFFF00, "SOND chunk: sound 0: a text at"},
        {"AGRP", 0, 0x10000000, "AGRP chunk: a count of"},
        {"AGRP", 4, 0xFFFFFFF0, "AGRP chunk: entry 0 at"},
        {"AGRP", 8, 0xFFFFFF00, "AGRP chunk: audio group 0: a text at"},
        {"AUDO", 0, 0x10000000, "AUDO chunk: a count of"},
        {"AUDO", 4, 0xFFFFFFF0, "AUDO chunk: entry 0 at"},
        {"AUDO", 8, 0x7FFFFFFF, "AUDO chunk: audio entry 0: its length"},
    };
    // TearDown runs once per test, so each case frees its own leftovers before the next load.
    for (const ChunkDamage& c : cases) {
        ExpectDamageRefused(Game(), c);
        Audio_FreeAll();
        Wad_Free();
    }
}

}  // namespace

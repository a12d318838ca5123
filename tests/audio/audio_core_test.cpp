// The audio core: builder round trip, WAVE images, voices on the manual device with a hand-set
// clock, and the channel count.
#include <cmath>

#include "audio_core_fixture.h"
#include "zarnith/audio/mixer/mixer_objects.h"

namespace audiotest {
namespace {

// Runs the audio core from built project data to sounding voices. The two project builders here
// make sounds in memory, StartGame loads, starts and prepares them, and the tests then play them
// and read the results from g_Audio and from the mixer's sources. Time moves by Tick alone, so
// fades and soft stops can be checked to the microsecond. Play needs StartGame first, because
// sounds get their buffers in the prepare step. The fixture replaces g_Audio around each test, so
// voice ids start again at kAudioVoiceBase + 1.
databuild::Project SoundGame() {
    databuild::Project p;
    soundfix::SWaveDescription stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    stereo8.samples = soundfix::ToneSamples(2205, 2, 8);
    soundfix::SWaveDescription dataFirst;
    dataFirst.samples = soundfix::ToneSamples(100, 1, 16);
    dataFirst.dataFirst = true;
    // The order matters: a sound's dataIndex picks its image from this list, 0 for mono, 1 for
    // stereo 8-bit and 2 for the one with "data" first.
    p.audio = {{MonoWave()}, {soundfix::EncodeWave(stereo8)}, {soundfix::EncodeWave(dataFirst)}};
    auto sound = [](const char* name, std::int32_t kind, std::int32_t data, std::int32_t group = 0) {
        databuild::Sound s;
        s.name = name;
        s.kind = kind;
        s.dataIndex = data;
        s.group = group;
        s.fileName = std::string(name) + ".wav";
        return s;
    };
    databuild::Sound empty;
    empty.empty = true;
    // Tests address these by slot: 3 is the empty one, 5 and 6 share a name, and 7 asks for group
    // 3, which the project does not define.
    p.sounds = {sound("snd_mono", 0, 0),   sound("snd_stereo", 104, 1), sound("snd_bad", 101, 2),
                empty,                     sound("snd_music", 5, 0),    sound("snd_twin", 101, 0),
                sound("snd_twin", 101, 1), sound("snd_far", 101, 1, 3)};
    // Replaces the "snd_music.wav" that the lambda made, so slot 4 names a file that no test
    // writes.
    p.sounds[4].fileName = "music.ogg";
    p.sounds[0].volume = 0.5f;
    return p;
}

TEST_F(AudioCoreTest, BuilderRoundTrip) {
    StartGame(SoundGame());
    // The empty slot counts too; leaving it out would shift the index of each sound after it.
    ASSERT_EQ(g_Audio.assets.size(), 8u);
    EXPECT_STREQ(Audio_GetAssetName(0), "snd_mono");
    EXPECT_EQ(Audio_GetAssetName(3), nullptr);
    EXPECT_STREQ(Audio_GetName(3), "<undefined>");
    EXPECT_EQ(Audio_GetSound(3), nullptr);
    EXPECT_FLOAT_EQ(g_Audio.assets[0]->gain, 0.5f);
    EXPECT_EQ(g_Audio.assets[0]->fileName, "snd_mono.wav");
    // Of two equal names the later one is found.
    EXPECT_EQ(Audio_FindByName("snd_twin"), 6);
    EXPECT_EQ(Audio_FindByName("snd_none"), -1);
    // Kinds: 0 and 104 are WAVEs in memory, 5 streams from a file.
    EXPECT_GT(g_Audio.assets[0]->alBuffer, 0);
    EXPECT_GT(g_Audio.assets[1]->alBuffer, 0);
    EXPECT_TRUE(g_Audio.assets[4]->streamedFromFile);
    EXPECT_FALSE(g_Audio.assets[1]->IsStreamed());
    // Without an AGRP chunk every sound is group 0 and prepared.
    EXPECT_EQ(g_Audio.assets[7]->group, 0);
    EXPECT_GT(g_Audio.assets[7]->alBuffer, 0);
    // "data" before "fmt " is refused: no buffer, and playing gives a voice id that never sounds.
    EXPECT_LE(g_Audio.assets[2]->alBuffer, 0);
    SAudioPlayParams p;
    p.InitPlainEx(2, 1, false);
    const std::int32_t id = p.Play();
    // Play still hands out an id for a sound without a buffer, so a positive id does not prove
    // that anything sounds; the voice's active flag tells.
    EXPECT_EQ(id, kAudioVoiceBase + 1);
    ASSERT_EQ(g_Audio.voices.size(), 1u);
    EXPECT_FALSE(g_Audio.voices[0]->active);
    // A file-streamed sound whose file is not beside the game does not start.
    p.InitPlainEx(4, 1, false);
    // The id moves on to + 2 although the first play never sounded: ids count plays, not sounding
    // voices.
    EXPECT_EQ(p.Play(), kAudioVoiceBase + 2);
    EXPECT_FALSE(g_Audio.voices[0]->active);
    // The asset count itself finds nothing, and no other range is tried.
    EXPECT_EQ(Audio_GetSound(8), nullptr);
}

TEST_F(AudioCoreTest, WaveImagesGiveTheirBufferOrNothing) {
    // No project is loaded, since the images below go straight to WAV_CreateBuffer.
    Start();
    using soundfix::SWaveDescription;
    // Starts from a 64-frame mono 16-bit image that loads and applies the case's edit, so a
    // refusal can be put down to that edit.
    auto wave = [](auto edit) {
        SWaveDescription w;
        w.samples = soundfix::ToneSamples(64, 1, 16);
        edit(w);
        return soundfix::EncodeWave(w);
    };
    std::vector<std::uint8_t> truncatedHeader = MonoWave(8);
    // The RIFF header takes 12 bytes and the "fmt " id and size 8 more, so the fields run from 20
    // to 35 and a cut at 30 splits them.
    truncatedHeader.resize(30);  // inside the "fmt " fields
    std::vector<std::uint8_t> dataPastEnd = MonoWave(8);
    // Eight 16-bit mono frames are 16 bytes; a low size byte of 0xFF claims 255, far more than the
    // image holds.
    dataPastEnd[40] = 0xFF;  // the "data" size
    std::vector<std::uint8_t> chunkHeaderCut = MonoWave(8);
    // In this layout the "data" id fills bytes 36 to 39 and its size starts at 40, so the cut
    // falls exactly between them.
    chunkHeaderCut.resize(40);  // "data" id without its size
    const struct {
        const char* what;
        std::vector<std::uint8_t> image;
        bool loads;
    } cases[] = {
        {"LIST between the chunks", wave([](SWaveDescription& w) { w.between = {{"LIST", {1, 2, 3, 4}}}; }), true},
        {"18-byte fmt", wave([](SWaveDescription& w) { w.formatExtra = 2; }), true},
        {"odd chunk and its pad", wave([](SWaveDescription& w) { w.between = {{"junk", {7, 7, 7}}}; }), true},
        {"stereo 8-bit", wave([](SWaveDescription& w) {
             w.channels = 2;
             w.bits = 8;
             // The samples are made anew because their layout has to agree with the two fields set
             // above.
             w.samples = soundfix::ToneSamples(64, 2, 8);
         }), true},
        {"24-bit", wave([](SWaveDescription& w) { w.bits = 24; }), false},
        {"6 channels", wave([](SWaveDescription& w) { w.channels = 6; }), false},
        {"format tag 3", wave([](SWaveDescription& w) { w.formatTag = 3; }), false},
        {"data before fmt", wave([](SWaveDescription& w) { w.dataFirst = true; }), false},
        {"chunk larger than the image", wave([](SWaveDescription& w) { w.between = {{"LIST", {1}, 0x7FFFFFFF}}; }), false},
        {"truncated header", truncatedHeader, false},
        {"chunk header cut", chunkHeaderCut, false},
        {"data past the end", dataPastEnd, false},
        {"not RIFF", {'R', 'I', 'F'}, false},
    };
    for (const auto& c : cases) {
        const std::uint32_t buffer = WAV_CreateBuffer(c.image.data(), static_cast<std::uint32_t>(c.image.size()));
        EXPECT_EQ(buffer != 0, c.loads) << c.what;
        // Zero means refused; any other result has to be a real buffer name, not just a nonzero
        // number.
        EXPECT_TRUE(buffer == 0 || alIsBuffer(buffer)) << c.what;
        if (buffer) alDeleteBuffers(1, &buffer);
    }
}

TEST_F(AudioCoreTest, AnEmptySlotIsNoSound) {
    StartGame(SoundGame());
    ASSERT_FALSE(g_Audio.named[3]);
    // Its blank name is not a name, so the lookup by name never lands on it.
    EXPECT_EQ(Audio_FindByName(""), -1);
    EXPECT_EQ(Audio_GetAssetName(3), nullptr);
    EXPECT_EQ(Audio_GetSound(3), nullptr);
    SAudioPlayParams p;
    p.InitPlainEx(3, 1, false);
    // Unlike the sound with a bad image, which gets an id and a silent voice, an empty slot gives
    // -1 and adds no voice.
    EXPECT_EQ(p.Play(), -1);
    EXPECT_TRUE(g_Audio.voices.empty());
}

// All sounds share audio entry 0, so more sounds cost no more sample data; they are named snd_0,
// snd_1 and so on.
databuild::Project OneSoundGame(int sounds = 1) {
    databuild::Project p;
    p.audio = {{MonoWave(44100)}};
    for (int i = 0; i < sounds; ++i) {
        databuild::Sound s;
        s.name = "snd_" + std::to_string(i);
        p.sounds.push_back(s);
    }
    return p;
}

// Returns what Play returns: an id above kAudioVoiceBase, or -1 when the play is refused, as with
// a full pool or audio off.
std::int32_t PlayPlain(std::int32_t sound, float priority) {
    SAudioPlayParams p;
    p.InitPlainEx(sound, priority, true);
    return p.Play();
}

TEST_F(AudioCoreTest, VoicesTakeIdsAndStealByPriority) {
    StartGame(OneSoundGame());
    ASSERT_EQ(g_Audio.sources.size(), 128u);
    EXPECT_EQ(PlayPlain(0, 5), kAudioVoiceBase + 1);
    EXPECT_EQ(AudioCoreTest::StateOf(g_Audio.voices[0].get()), AL_PLAYING);
    // Starts at 1 because the play above took the first voice: 1 + 127 fills the 128 sources.
    for (int i = 1; i < 128; ++i) ASSERT_GT(PlayPlain(0, 5), 0);
    ASSERT_EQ(g_Audio.voices.size(), 128u);
    // Full pool at equal priority: nothing is stolen.
    EXPECT_EQ(PlayPlain(0, 5), -1);
    // A soft-stopped voice is taken before any other, even a lower one; it mutes at once.
    g_Audio.voices[3]->priority = 0;
    // Ids count from 1 and voices from 0, so id base + 10 is voices[9].
    Audio_StopSound(kAudioVoiceBase + 10);
    CNoise* soft = g_Audio.voices[9].get();
    EXPECT_EQ(soft->stopping, 1);
    EXPECT_EQ(soft->gain, 0.0f);
    // Priority 1 is below the stopping voice's 5 but above voice 3's 0. Taking the stopping one
    // shows that its state outweighs priority.
    const std::int32_t taken = PlayPlain(0, 1);
    EXPECT_EQ(Audio_FindVoice(taken), soft);
    // Higher priority steals the lowest, earliest voice.
    EXPECT_GT(PlayPlain(0, 6), 0);
    // The pool now holds priorities 0, 1 and 5; the new play at 6 took the voice at 0, and the
    // slot carries the new priority.
    EXPECT_EQ(g_Audio.voices[3]->priority, 6.0f);
}

TEST_F(AudioCoreTest, APlayAtAPositionStartsThereWithTheStoredFalloff) {
    StartGame(OneSoundGame());
    // Set before the play, so the new source is expected to come up with this model already in
    // place.
    Audio_SetFalloffModel(4);  // linear, clamped
    SAudioPlayParams p;
    // After the position come the reference distance 10, the maximum distance 500 and the rolloff
    // 2, each read back from the source below.
    p.InitAt(0, false, 1, 30, -40, 5, 10, 500, 2);
    const std::int32_t id = p.Play();
    CNoise* v = Audio_FindVoice(id);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->active);
    EXPECT_EQ(StateOf(v), AL_PLAYING);
    const MixSource* s = MixerSourceOf(v);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->position[0], 30.0f);
    EXPECT_EQ(s->position[1], -40.0f);
    EXPECT_EQ(s->position[2], 5.0f);
    EXPECT_EQ(s->relative, 0);
    const std::uint32_t source = g_Audio.sources[static_cast<std::size_t>(v->sourceIndex)];
    int model = 0;
    alGetSourcei(source, AL_DISTANCE_MODEL, &model);
    EXPECT_EQ(model, AL_LINEAR_DISTANCE_CLAMPED);
    float value = 0;
    alGetSourcef(source, AL_REFERENCE_DISTANCE, &value);
    EXPECT_EQ(value, 10.0f);
    alGetSourcef(source, AL_MAX_DISTANCE, &value);
    EXPECT_EQ(value, 500.0f);
    alGetSourcef(source, AL_ROLLOFF_FACTOR, &value);
    EXPECT_EQ(value, 2.0f);
}

TEST_F(AudioCoreTest, SoftStopEndsAtTheSecondTick) {
    StartGame(OneSoundGame());
    const std::int32_t id = PlayPlain(0, 1);
    // The pointer is taken before the stop, since the id no longer leads to the voice afterwards.
    CNoise* v = Audio_FindVoice(id);
    ASSERT_NE(v, nullptr);
    Audio_StopSound(id);
    EXPECT_EQ(Audio_FindVoice(id), nullptr);  // soft-stopping voices are not found
    // The first tick leaves the muted voice playing; the source is stopped by the second.
    Tick();
    EXPECT_TRUE(v->active);
    EXPECT_EQ(StateOf(v), AL_PLAYING);
    Tick();
    EXPECT_FALSE(v->active);
    EXPECT_EQ(StateOf(v), AL_STOPPED);
}

TEST_F(AudioCoreTest, PauseResumeAndHardStop) {
    StartGame(OneSoundGame());
    const std::int32_t id = PlayPlain(0, 1);
    CNoise* v = Audio_FindVoice(id);
    // 0 is a sound index here, not a voice id: pausing the sound pauses the voice playing it.
    Audio_PauseSound(0);
    EXPECT_EQ(StateOf(v), AL_PAUSED);
    Audio_ResumeAll();
    EXPECT_EQ(StateOf(v), AL_PLAYING);
    Audio_PauseAll();
    // A single voice can be resumed by its id even after everything was paused.
    Audio_ResumeSound(id);
    EXPECT_EQ(StateOf(v), AL_PLAYING);
    // With true the voice ends within the call, and no tick is needed as it is for a soft stop.
    Audio_StopAll(true);
    EXPECT_FALSE(v->active);
    EXPECT_EQ(StateOf(v), AL_STOPPED);
}

TEST_F(AudioCoreTest, FadesReachTheirTargetPastTheirEnd) {
    StartGame(OneSoundGame());
    const std::int32_t id = PlayPlain(0, 1);
    CNoise* v = Audio_FindVoice(id);
    // The fade length is in milliseconds while Tick counts microseconds, so 500000 is halfway and
    // the gain is 1 - 0.5 = 0.5.
    Audio_SoundGain(id, 0.0f, 1000);
    Tick(500000);
    EXPECT_NEAR(v->gain, 0.5f, 1e-4);
    Tick(500000);  // exactly at the end: still interpolating
    EXPECT_NEAR(v->gain, 0.0f, 1e-6);
    EXPECT_NE(v->fadeEndTime, 0);
    // One microsecond past the end finishes the fade, and fadeEndTime 0 marks that none is
    // running.
    Tick(1);
    EXPECT_EQ(v->fadeEndTime, 0);
    // Sound fades run on the sound; a negative gain is 0; the unchanged gain does nothing.
    Audio_SoundGain(0, -3.0f, 1000);
    EXPECT_EQ(g_Audio.assets[0]->fadeTargetGain, 0.0f);
    Tick(1000001);
    EXPECT_EQ(g_Audio.assets[0]->gain, 0.0f);
    // A length of 0 sets the gain within the call, without a tick.
    Audio_SoundGain(0, 0.25f, 0);
    EXPECT_EQ(g_Audio.assets[0]->gain, 0.25f);
}

TEST_F(AudioCoreTest, PitchIsClamped) {
    StartGame(OneSoundGame());
    const std::int32_t id = PlayPlain(0, 1);
    // The pitch is held between 0.0039 and 256: 0 is raised to the lower bound, and 1000 below is
    // cut to the upper one.
    Audio_SoundPitch(0, 0);
    EXPECT_FLOAT_EQ(g_Audio.assets[0]->pitch, 0.0039f);
    Audio_SoundPitch(id, 1000);
    EXPECT_FLOAT_EQ(Audio_FindVoice(id)->pitch, 256.0f);
    float pitch = 0;
    alGetSourcef(g_Audio.sources[0], AL_PITCH, &pitch);
    // The source gets the voice's pitch times the sound's: 256 * 0.0039 = 0.9984.
    EXPECT_NEAR(pitch, 256.0f * 0.0039f, 1e-4);
}

TEST_F(AudioCoreTest, ChannelCountRoundsAndRebuilds) {
    StartGame(OneSoundGame());
    PlayPlain(0, 1);
    const struct {
        int asked, sources;
        bool message;
    } cases[] = {{1, 4, true}, {5, 6, true}, {6, 8, true}, {8, 8, false}, {7, 10, true}};
    // The rows run in order on one pool, which goes 128, 4, 6, 8, 8, 10. Asking for 8 while there
    // are 8 changes nothing and prints nothing, so reordering the rows would change what is
    // expected.
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        Audio_SetChannelCount(c.asked);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_Audio.sources.size(), static_cast<std::size_t>(c.sources)) << c.asked;
        EXPECT_EQ(g_Audio.voiceLimit, c.sources) << c.asked;
        // The message names the count after rounding, not the one asked for; a row without a
        // message fails if it is printed.
        EXPECT_EQ(out.find("Audio setting channel count to " + std::to_string(c.sources) + "\n") != std::string::npos,
                  c.message)
            << out;
    }
    // The voice played before the loop is gone, as rebuilding the sources drops the voices.
    EXPECT_TRUE(g_Audio.voices.empty());
}

TEST_F(AudioCoreTest, AudioOffMakesNothing) {
    std::string error;
    ASSERT_TRUE(LoadChunks(OneSoundGame(), &error)) << error;
    // Loading came before this and does not depend on audio being enabled, which is why the name
    // lookup below still works.
    Start(false);
    Audio_PrepareSounds();
    EXPECT_TRUE(g_Audio.sources.empty());
    EXPECT_EQ(PlayPlain(0, 1), -1);
    EXPECT_STREQ(Audio_GetName(0), "<undefined>");
    EXPECT_EQ(Audio_FindByName("snd_0"), 0);  // the names are read all the same
}

}  // namespace
}  // namespace audiotest

// The audio builtins through the interpreter's call path on the manual device: registration,
// play arguments, emitters, the listener, buffer sounds, play queues, streams, recording, the
// queries and "-noaudio".
#include <unistd.h>

#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../../files/temp_folder.h"
#include "../../library/library_test_support.h"
#include "../../audio/audio_core_fixture.h"
#include "../../audio/ogg_fixture.h"
#include "../../foundation/await.h"
#include "test_game.h"
#include "zarnith/async/async_events.h"
#include "zarnith/builtins/audio/audio_builtins.h"
#include "zarnith/audio/audio_debug.h"
#include "zarnith/audio/emitters.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/library/async_dispatch.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/value/function_registry.h"

namespace audiotest {
namespace {

using libtest::Fails;
using libtest::Invoke;
using libtest::Num;
using libtest::Number;
using libtest::Str;
using libtest::Text;
using libtest::Undefined;

// One expected row of the function registry. An argc of -1 marks a builtin that takes a varying
// number of arguments and checks the minimum itself.
struct NameCount {
    const char* name;
    int argc;
};

// Every audio builtin in registration order with its registered argument count.
const NameCount kRegistered[] = {
    {"audio_play_sound", -1}, {"audio_play_sound_on", -1}, {"audio_play_sound_at", -1},
    {"audio_stop_sound", 1}, {"audio_pause_sound", 1}, {"audio_resume_sound", 1}, {"audio_pause_all", 0},
    {"audio_resume_all", 0}, {"audio_stop_all", 0}, {"audio_is_playing", 1}, {"audio_is_paused", 1},
    {"audio_exists", 1}, {"audio_sound_is_playable", 1}, {"audio_system_is_available", 0}, {"audio_system", 0},
    {"audio_channel_num", 1}, {"audio_debug", 1}, {"audio_sound_gain", 3}, {"audio_sound_pitch", 2},
    {"audio_sound_get_gain", 1}, {"audio_sound_get_pitch", 1}, {"audio_sound_length", 1},
    {"audio_sound_set_track_position", 2}, {"audio_sound_get_track_position", 1},
    {"audio_sound_get_listener_mask", 1}, {"audio_sound_set_listener_mask", 2}, {"audio_get_type", 1},
    {"audio_get_name", 1}, {"audio_emitter_create", 0}, {"audio_emitter_free", 1}, {"audio_emitter_exists", 1},
    {"audio_emitter_position", 4}, {"audio_emitter_velocity", 4}, {"audio_emitter_gain", 2},
    {"audio_emitter_pitch", 2}, {"audio_emitter_falloff", 4}, {"audio_emitter_get_gain", 1},
    {"audio_emitter_get_pitch", 1}, {"audio_emitter_get_x", 1}, {"audio_emitter_get_y", 1},
    {"audio_emitter_get_z", 1}, {"audio_emitter_get_vx", 1}, {"audio_emitter_get_vy", 1},
    {"audio_emitter_get_vz", 1}, {"audio_emitter_get_listener_mask", 1}, {"audio_emitter_set_listener_mask", 2},
    {"audio_falloff_set_model", 1}, {"audio_listener_position", 3}, {"audio_listener_velocity", 3},
    {"audio_listener_orientation", 6}, {"audio_listener_set_position", 4}, {"audio_listener_set_velocity", 4},
    {"audio_listener_set_orientation", 7}, {"audio_listener_get_data", 1}, {"audio_master_gain", 1},
    {"audio_set_master_gain", 2}, {"audio_get_master_gain", 1}, {"audio_get_listener_count", 0},
    {"audio_get_listener_info", 0}, {"audio_get_listener_mask", 0}, {"audio_set_listener_mask", 1},
    {"audio_group_load", 1}, {"audio_group_unload", 1}, {"audio_group_is_loaded", 1},
    {"audio_group_load_progress", 1}, {"audio_group_name", 1}, {"audio_group_stop_all", 1},
    {"audio_group_set_gain", 3}, {"audio_create_buffer_sound", 6}, {"audio_free_buffer_sound", 1},
    {"audio_create_play_queue", 3}, {"audio_queue_sound", 4}, {"audio_free_play_queue", 0},
    {"audio_create_stream", 1}, {"audio_destroy_stream", 1}, {"audio_get_recorder_count", 0},
    {"audio_get_recorder_info", 1}, {"audio_start_recording", 1}, {"audio_stop_recording", 1},
    {"audio_create_sync_group", 1}, {"audio_destroy_sync_group", 1}, {"audio_play_in_sync_group", 4},
    {"audio_start_sync_group", 1}, {"audio_stop_sync_group", 1}, {"audio_pause_sync_group", 1},
    {"audio_resume_sync_group", 1}, {"audio_sync_group_get_track_pos", 1}, {"audio_sync_group_is_playing", 1},
    {"audio_sync_group_debug", 1}, {"audio_play_music", 2}, {"audio_stop_music", 0}, {"audio_pause_music", 0},
    {"audio_resume_music", 0}, {"audio_music_gain", 2}, {"audio_music_is_playing", 0}, {"MCI_command", 1},
};

// What one posted async event carries. The map and buffer are ids, not copies, so they have to be
// looked up before Async_ProcessQueue empties the queue.
struct PostedEvent {
    std::int32_t subtype, map, buffer;
};

// Fixture that starts the audio core, makes sure the script builtins are registered, and gives the
// tests short ways to start a game, move the device on and look at posted events. Most checks go
// through the same call path a script uses; internals such as voices are read only where a script
// could not see the state.
class AudioBuiltinsTest : public AudioCoreTest {
public:
    void SetUp() override {
        AudioCoreTest::SetUp();
        ScriptTestSetUp();
        // The function table outlives a single test, so each family is registered only if one of
        // its names cannot be found. Registering again would add the names a second time and upset
        // the order that the registration test walks.
        if (Function_FindBuiltin("audio_play_sound") < 0) Audio_InitFunctions();
        if (Function_FindBuiltin("ds_map_find_value") < 0) DS_InitFunctions();
        if (Function_FindBuiltin("buffer_delete") < 0) Buffer_InitFunctions();
        // Starts each test with an empty event queue, because several tests compare the exact
        // number of events posted.
        Async_ProcessQueue();
    }
    void TearDown() override {
        // The base fixture goes down before the event queue is emptied and the buffers are freed,
        // since sounds can hold buffers and a freed play queue posts events about them.
        AudioCoreTest::TearDown();
        Async_ProcessQueue();
        BufferManager_FreeAll();
        // The debug flags are a global that some tests set, so they are cleared here to keep one
        // test's overlay from carrying into the next.
        g_DebugFlags = 0;
    }

    // One 0.2 s mono tone and one sound whose data is refused.
    void StartTwoSounds() {
        // After this call sound 0 is snd_tone and sound 1 is snd_bad, and the tests use those
        // indices directly.
        databuild::Project p;
        soundfix::SWaveDescription dataFirst;
        dataFirst.samples = soundfix::ToneSamples(100, 1, 16);
        dataFirst.dataFirst = true;
        p.audio = {{MonoWave()}, {soundfix::EncodeWave(dataFirst)}};
        databuild::Sound tone;
        tone.name = "snd_tone";
        tone.fileName = "tone.wav";
        // The copy keeps every field of the tone, so the two sounds differ only in name and in the
        // audio entry they point at.
        databuild::Sound bad = tone;
        bad.name = "snd_bad";
        bad.dataIndex = 1;
        p.sounds = {tone, bad};
        StartGame(p);
    }

    // The manual device mixes only when asked, so time passes in a test by exactly this many
    // frames. At 44100 Hz, 441 frames are 10 ms.
    static void Pump(int frames) { ALCdevice_manual::Current()->Pump(frames); }

    // Reads the posted events without taking them off the queue. Calling it again returns the
    // earlier events along with any new ones, so callers assign the result instead of appending
    // it; only Async_ProcessQueue clears them.
    static std::vector<PostedEvent> Posted() {
        std::vector<PostedEvent> events;
        Async_ForEachPostedEvent(
            [](std::int32_t subtype, std::int32_t map, std::int32_t buffer, void* user) {
                // The callback captures nothing, so the vector it fills has to travel through the
                // user pointer.
                static_cast<std::vector<PostedEvent>*>(user)->push_back({subtype, map, buffer});
            },
            &events);
        return events;
    }

    // Reads a numeric entry of an event or info map through the script builtin. Text entries are
    // read with Text instead.
    static double MapValue(std::int32_t map, const char* key) {
        return Number("ds_map_find_value", {Num(map), Str(key)});
    }

    // A fixed buffer of the bytes with its used size set.
    static std::int32_t BufferOf(const std::vector<std::uint8_t>& bytes) {
        // The buffer belongs to the manager. A test that does not delete it leaves it to TearDown.
        const std::int32_t index = BufferManager_Create(static_cast<std::int32_t>(bytes.size()), buffer_fixed, 1);
        IBuffer* b = BufferManager_Get(index);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(b->Data(), bytes.data(), bytes.size());
        // The bytes were copied straight into the memory, which the buffer cannot notice, so its
        // used size is raised by hand.
        b->RaiseUsedSize(static_cast<std::int64_t>(bytes.size()));
        return index;
    }

    // A repeatable pattern rather than a real tone: 0, 37, 74 and so on, wrapping at 256, so that
    // byte 7 is 259 - 256 = 3. As 37 is odd, all 256 values occur before it repeats, and the data
    // is never silent for long.
    static std::vector<std::uint8_t> ToneBytes(std::size_t bytes) {
        std::vector<std::uint8_t> v(bytes);
        for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>((i * 37) & 0xFF);
        return v;
    }

    // Script values are doubles, so the voice id is narrowed before the lookup. The result may be
    // null, which callers check before they use the fields.
    static const CNoise* VoiceOf(double id) { return Audio_FindVoice(static_cast<std::int32_t>(id)); }
};

TEST_F(AudioBuiltinsTest, RegistersTheNinetySixNamesInOrderWithTheirCounts) {
    // Guards the table itself: a row dropped or added by mistake fails here before the names are
    // compared.
    ASSERT_EQ(std::size(kRegistered), 96u);
    // The first name fixes the base index. Each following row must sit in the very next slot, so a
    // builtin registered out of turn fails at its position.
    const int first = Function_FindBuiltin("audio_play_sound");
    ASSERT_GE(first, 0);
    for (std::size_t i = 0; i < std::size(kRegistered); ++i) {
        const SBuiltinFunction* entry = Function_Entry(first + static_cast<int>(i));
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->name, kRegistered[i].name) << i;
        EXPECT_EQ(entry->argc, kRegistered[i].argc) << kRegistered[i].name;
    }
}

TEST_F(AudioBuiltinsTest, PlayArgumentsAreReadOnlyWhenOneToFourOptionalOnesArePassed) {
    StartTwoSounds();
    const std::int32_t e = static_cast<std::int32_t>(Number("audio_emitter_create", {}));
    const std::string u = Undefined();
    // The required counts are 3, 4 and 9 for the three builtins. Row two passes undefined as the
    // offset, which keeps the default while the later pitch is still read. Row four passes 8
    // arguments to audio_play_sound, which makes 5 optional ones, so none is read and gain, pitch
    // and mask all stay 1.
    const struct {
        std::string builtin;
        std::vector<std::string> args;
        // An offset of -1 means that none was given, which keeps it apart from a real start at 0.
        float gain, offset, pitch;
        std::uint32_t mask;
    } cases[] = {
        {"audio_play_sound", {Num(0), Num(10), Num(0)}, 1, -1, 1, 1},
        {"audio_play_sound", {Num(0), Num(10), Num(0), Num(0.5), u, Num(2)}, 0.5f, -1, 2, 1},
        {"audio_play_sound", {Num(0), Num(10), Num(0), Num(0.5), Num(0.05), Num(2), Num(3)}, 0.5f, 0.05f, 2, 3},
        {"audio_play_sound", {Num(0), Num(10), Num(0), Num(0.5), Num(0.05), Num(2), Num(3), Num(4)}, 1, -1, 1, 1},
        {"audio_play_sound_on", {Num(e), Num(0), Num(0), Num(10), Num(0.25)}, 0.25f, -1, 1, 1},
        {"audio_play_sound_on", {Num(e), Num(0), Num(0), Num(10), Num(0.25), Num(0.1), Num(3), Num(2)}, 0.25f, 0.1f,
         3, 2},
        {"audio_play_sound_at",
         {Num(0), Num(1), Num(2), Num(3), Num(100), Num(1000), Num(1), Num(0), Num(10), Num(0.75), Num(0.1)},
         0.75f, 0.1f, 1, 1},
    };
    for (const auto& c : cases) {
        const double id = Number(c.builtin, c.args);
        // The values are read from the voice itself, as the play builtin stored them, before any
        // tick has run.
        const CNoise* v = VoiceOf(id);
        ASSERT_NE(v, nullptr) << c.builtin << " " << c.args.size();
        EXPECT_FLOAT_EQ(v->gain, c.gain) << c.builtin << " " << c.args.size();
        EXPECT_FLOAT_EQ(v->offset, c.offset) << c.builtin << " " << c.args.size();
        EXPECT_FLOAT_EQ(v->pitch, c.pitch) << c.builtin << " " << c.args.size();
        EXPECT_EQ(v->listenerMask, c.mask) << c.builtin << " " << c.args.size();
    }
    // Too few arguments raise a script error. This differs from a bad sound or emitter, where the
    // builtin prints a message and returns -1.
    EXPECT_EQ(Fails("audio_play_sound", {Num(0), Num(10)}), "audio_play_sound requires at least 3 arguments");
    EXPECT_EQ(Fails("audio_play_sound_on", {Num(e), Num(0), Num(0)}), "audio_play_sound_on requires at least 4 arguments");
    EXPECT_EQ(Fails("audio_play_sound_at", {Num(0), Num(1), Num(2), Num(3), Num(4), Num(5), Num(6), Num(7)}),
              "audio_play_sound_at requires at least 9 arguments");
}

TEST_F(AudioBuiltinsTest, EmittersGrowByEightAndFreedSlotsComeBackWithDefaults) {
    StartTwoSounds();
    // Indices are handed out from 0 upwards, and these eight fill the first block.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Number("audio_emitter_create", {}), i);
    EXPECT_EQ(g_Audio.emitters.size(), 8u);
    // The ninth emitter finds no free slot, so the table grows from 8 to 16 and the new emitter
    // takes index 8.
    EXPECT_EQ(Number("audio_emitter_create", {}), 8);
    EXPECT_EQ(g_Audio.emitters.size(), 16u);
    Invoke("audio_emitter_position", {Num(3), Num(5), Num(6), Num(7)});
    Invoke("audio_emitter_gain", {Num(3), Num(0.5)});
    Invoke("audio_emitter_free", {Num(3)});
    // Freed: no longer exists, yet its getters keep the last values.
    EXPECT_EQ(Number("audio_emitter_exists", {Num(3)}), 0);
    EXPECT_EQ(Number("audio_emitter_get_x", {Num(3)}), 5);
    EXPECT_EQ(Number("audio_emitter_get_gain", {Num(3)}), 0.5);
    // The freed slot 3 is taken before the unused slots from 9 on, and its position and gain are
    // set back to their defaults, so nothing of the former emitter shows through.
    EXPECT_EQ(Number("audio_emitter_create", {}), 3);
    EXPECT_EQ(Number("audio_emitter_get_x", {Num(3)}), 0);
    EXPECT_EQ(Number("audio_emitter_get_gain", {Num(3)}), 1);
    std::int32_t maxIndex = 0, slots = 0;
    // Nine emitters are live, at indices 0 to 8, because slot 3 is in use again. The highest live
    // index is therefore 8, while the table holds 16 slots.
    EXPECT_EQ(Audio_CountEmitters(&maxIndex, &slots), 9);
    EXPECT_EQ(maxIndex, 8);
    EXPECT_EQ(slots, 16);
    // A negative pitch changes nothing; a negative gain stores 0.
    Invoke("audio_emitter_pitch", {Num(3), Num(-1)});
    // The pitch is still the 1 that the reused slot started with, which shows that the negative
    // value was dropped and not clamped.
    EXPECT_EQ(Number("audio_emitter_get_pitch", {Num(3)}), 1);
    Invoke("audio_emitter_gain", {Num(3), Num(-1)});
    EXPECT_EQ(Number("audio_emitter_get_gain", {Num(3)}), 0);
    // Absent emitters read their neutral values.
    EXPECT_EQ(Number("audio_emitter_get_gain", {Num(40)}), 0);
    // Index 40 lies beyond the 16 slots. Pitch and mask answer 1 here while gain answers 0, so a
    // script cannot tell an absent emitter from a silent one by its gain.
    EXPECT_EQ(Number("audio_emitter_get_pitch", {Num(40)}), 1);
    EXPECT_EQ(Number("audio_emitter_get_listener_mask", {Num(40)}), 1);
}

TEST_F(AudioBuiltinsTest, AVoiceOnAnEmitterMovesNextFrameButTakesGainAtOnce) {
    StartTwoSounds();
    const double e = Number("audio_emitter_create", {});
    // The emitter is the first one created, so it has index 0, and the voice keeps a pointer to it
    // rather than a copy of its values.
    const CNoise* v = VoiceOf(Number("audio_play_sound_on", {Num(e), Num(0), Num(1), Num(10)}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->emitter, Audio_GetEmitter(0));
    Invoke("audio_emitter_position", {Num(e), Num(30), Num(40), Num(0)});
    // The emitter has moved but the mixer source has not: positions are handed to the sources by
    // the tick.
    EXPECT_EQ(MixerSourceOf(v)->position[0], 0);
    Invoke("audio_emitter_gain", {Num(e), Num(0.5)});
    // No tick has run since the gain was set, so the builtin must have written it to the source
    // itself.
    EXPECT_FLOAT_EQ(MixerSourceOf(v)->gain, 0.5f);
    Tick();
    EXPECT_EQ(MixerSourceOf(v)->position[0], 30);
    EXPECT_EQ(MixerSourceOf(v)->position[1], 40);
    // Freeing the emitter soft-stops its voice; playing on it then fails.
    Invoke("audio_emitter_free", {Num(e)});
    // The voice is only marked as stopping here. Its record stays in place, which is why the
    // pointer taken earlier can still be read.
    EXPECT_EQ(v->stopping, 1);
    ::testing::internal::CaptureStdout();
    // The two failures differ. Emitter 0 still has its slot but was freed, while index 20 is past
    // the end of the 8 slots, and each case prints its own message.
    EXPECT_EQ(Number("audio_play_sound_on", {Num(e), Num(0), Num(0), Num(10)}), -1);
    EXPECT_EQ(Number("audio_play_sound_on", {Num(20), Num(0), Num(0), Num(10)}), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Emitter 0 is inactive"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: No emitter found for index 20"), std::string::npos) << out;
}

TEST_F(AudioBuiltinsTest, AWildChannelCountIsCapped) {
    StartTwoSounds();
    // Both values fit a 32-bit integer but sit right at its top: 2147483644 + 4 is already 2^31.
    // The cap therefore has to hold before any arithmetic on the count can overflow.
    for (const double asked : {2147483647.0, 2147483644.0}) {
        ::testing::internal::CaptureStdout();
        Invoke("audio_channel_num", {Num(asked)});
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The table must end up at exactly the cap on both passes, the second of which starts with
        // the table already at that size.
        EXPECT_EQ(g_Audio.sources.size(), static_cast<std::size_t>(kAudioMaxChannels)) << asked;
        EXPECT_NE(out.find("Audio channel count capped at 4096\n"), std::string::npos) << out;
    }
    // A failed play would return -1, so an id at or above the voice base shows that the mixer
    // still works with the capped table.
    EXPECT_GE(Number("audio_play_sound", {Num(0), Num(1), Num(0)}), kAudioVoiceBase);
}

TEST_F(AudioBuiltinsTest, OnlyListenerZeroExistsAndAnUnknownFalloffModelIsKept) {
    StartTwoSounds();
    // Calls for listener 1 are ignored without an error. The checks that follow show that listener
    // 0 was not changed in its place.
    Invoke("audio_listener_set_position", {Num(1), Num(5), Num(5), Num(5)});
    Invoke("audio_set_master_gain", {Num(1), Num(0.5)});
    EXPECT_EQ(g_Audio.listener->x, 0);
    EXPECT_EQ(Number("audio_get_master_gain", {Num(0)}), 1);
    // An unknown listener has gain 0, while the two queries that return a map answer -1, which is
    // no map id.
    EXPECT_EQ(Number("audio_get_master_gain", {Num(1)}), 0);
    EXPECT_EQ(Number("audio_get_listener_info", {Num(1)}), -1);
    EXPECT_EQ(Number("audio_listener_get_data", {Num(1)}), -1);
    // Registered with no arguments: without one it asks for listener 0.
    const double info = Number("audio_get_listener_info", {});
    EXPECT_EQ(Text("ds_map_find_value", {Num(info), Str("name")}), "default");
    EXPECT_EQ(MapValue(static_cast<std::int32_t>(info), "mask"), 1);
    // The stored position can be read back at once through audio_listener_get_data, but the
    // mixer's context only receives it at the next tick.
    Invoke("audio_listener_position", {Num(10), Num(20), Num(30)});
    const double data = Number("audio_listener_get_data", {Num(0)});
    EXPECT_EQ(MapValue(static_cast<std::int32_t>(data), "y"), 20);
    // A listener whose orientation was never set looks along positive z.
    EXPECT_EQ(MapValue(static_cast<std::int32_t>(data), "lookat_z"), 1);
    Tick();
    EXPECT_EQ(g_alCurrentContext.load()->listenerPosition[2], 30);

    // Without a model a positional voice is not attenuated.
    const CNoise* plain = VoiceOf(Number("audio_play_sound_at", {Num(0), Num(5000), Num(0), Num(0), Num(1), Num(100),
                                                                Num(1), Num(0), Num(10)}));
    // No falloff model has been chosen at this point, so the distance of 5000 against a maximum of
    // 100 has no effect on the volume.
    EXPECT_EQ(MixerSourceOf(plain)->distanceModel, AL_NONE);
    ::testing::internal::CaptureStdout();
    // The capture spans both the model change and the play that follows, and both messages must
    // appear in it.
    Invoke("audio_falloff_set_model", {Num(9)});
    const CNoise* v = VoiceOf(Number("audio_play_sound_at", {Num(0), Num(1), Num(0), Num(0), Num(1), Num(100), Num(1),
                                                            Num(0), Num(10)}));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Attempting to set audio falloff to unknown model"), std::string::npos) << out;
    EXPECT_NE(out.find("Audio falloff is an unknown model"), std::string::npos) << out;
    // The unknown model never reaches the context, which stays on inverse distance, the OpenAL
    // default. The source of a voice played afterwards is given -1 as its model instead.
    EXPECT_EQ(g_alCurrentContext.load()->distanceModel, AL_INVERSE_DISTANCE);
    EXPECT_EQ(MixerSourceOf(v)->distanceModel, -1);
}

TEST_F(AudioBuiltinsTest, QueriesAnswerTheirEdgeCases) {
    StartTwoSounds();
    // Assets: length, type, start offset.
    EXPECT_NEAR(Number("audio_sound_length", {Num(0)}), 0.2, 1e-6);
    // Type 0 is a sound held in memory and -1 is no sound at all. A stream answers 1, as the
    // stream test shows.
    EXPECT_EQ(Number("audio_get_type", {Num(0)}), 0);
    EXPECT_EQ(Number("audio_get_type", {Num(99)}), -1);
    // Given an asset instead of a voice, the call stores the offset at which later plays of that
    // asset start. Valid offsets run from 0 up to, but not including, the length; a negative one
    // becomes 0.
    Invoke("audio_sound_set_track_position", {Num(0), Num(0.05)});
    EXPECT_NEAR(Number("audio_sound_get_track_position", {Num(0)}), 0.05, 1e-6);
    Invoke("audio_sound_set_track_position", {Num(0), Num(0.2)});  // the length itself: ignored
    EXPECT_NEAR(Number("audio_sound_get_track_position", {Num(0)}), 0.05, 1e-6);
    Invoke("audio_sound_set_track_position", {Num(0), Num(-1)});
    EXPECT_EQ(Number("audio_sound_get_track_position", {Num(0)}), 0);

    // A voice that never started is neither playing nor paused.
    const double never = Number("audio_play_sound", {Num(1), Num(10), Num(0)});
    // Sound 1 is the one whose data was refused, so its voice has nothing to play.
    EXPECT_EQ(Number("audio_is_paused", {Num(never)}), 0);
    EXPECT_EQ(Number("audio_exists", {Num(never)}), 0);

    // A paused voice counts as playing.
    const double paused = Number("audio_play_sound", {Num(0), Num(10), Num(1)});
    Invoke("audio_pause_sound", {Num(paused)});
    EXPECT_EQ(Number("audio_is_paused", {Num(paused)}), 1);
    EXPECT_EQ(Number("audio_is_playing", {Num(paused)}), 1);
    // The query also takes an asset index. Sound 0 counts as playing as long as one of its voices
    // does, and here that is the paused one.
    EXPECT_EQ(Number("audio_is_playing", {Num(0)}), 1);

    // A soft-stopped voice neither exists nor plays at once, though it is still active (muted).
    Invoke("audio_resume_sound", {Num(paused)});
    // The voice is fetched before the stop, since the test goes on to look at its record once the
    // builtins no longer admit that it exists.
    const CNoise* stopped = VoiceOf(paused);
    Invoke("audio_stop_sound", {Num(paused)});
    EXPECT_EQ(Number("audio_exists", {Num(paused)}), 0);
    EXPECT_EQ(Number("audio_is_playing", {Num(paused)}), 0);
    EXPECT_EQ(Number("audio_is_playing", {Num(0)}), 0);
    // The slot stays taken after a soft stop, so code that looks for a free voice must go by this
    // flag and not by what audio_exists answers.
    EXPECT_TRUE(stopped->active);

    // A voice that played to its end no longer exists.
    const double once = Number("audio_play_sound", {Num(0), Num(10), Num(0)});
    EXPECT_EQ(Number("audio_exists", {Num(once)}), 1);
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(once)}), 1);
    // Mask 6 is binary 110, which leaves out bit 0, the only bit in the default mask of 1. The
    // mask is set back to 1 before the voice is mixed.
    Invoke("audio_sound_set_listener_mask", {Num(once), Num(6)});
    EXPECT_EQ(Number("audio_sound_get_listener_mask", {Num(once)}), 6);
    Invoke("audio_sound_set_listener_mask", {Num(once), Num(1)});
    Tick();
    // Half a second is well past the 0.2 s tone. No tick follows, so audio_exists must notice the
    // end from the state of the source and not from the frame update.
    Pump(44100 / 2);
    EXPECT_EQ(Number("audio_exists", {Num(once)}), 0);
    EXPECT_EQ(Text("audio_get_name", {Num(0)}), "snd_tone");
    EXPECT_EQ(Text("audio_get_name", {Num(77)}), "<undefined>");
}

TEST_F(AudioBuiltinsTest, BufferSoundsCopyTheirSliceAndHoldTheirBuffer) {
    StartTwoSounds();
    // 176400 bytes are 44100 stereo frames of 2 x 2 bytes, which is exactly one second at 44100
    // Hz.
    const std::int32_t b = BufferOf(ToneBytes(176400));
    const double second = Number("audio_create_buffer_sound", {Num(b), Num(buffer_s16), Num(44100), Num(0),
                                                               Num(176400), Num(1)});
    // Buffer sounds have their own id range, and the first one created takes its base value.
    EXPECT_EQ(second, kAudioBufferSoundBase);
    EXPECT_FLOAT_EQ(static_cast<float>(Number("audio_sound_length", {Num(second)})), 1.0f);
    EXPECT_EQ(Number("audio_exists", {Num(second)}), 1);

    // Rates clamp to 8000..48000; offset -5 is 0; length 0 takes the rest.
    const struct {
        // All four slices come to one second of 16-bit mono: 16000 bytes are 8000 samples at 8000
        // Hz, and 96000 bytes are 48000 samples at 48000 Hz. The last row starts at 160400 with
        // length 0, so it gets the remaining 176400 - 160400 = 16000 bytes.
        int rate, offset, length;
        int wantRate;
        float wantLength;
    } slices[] = {{4000, 0, 16000, 8000, 1.0f}, {96000, 0, 96000, 48000, 1.0f}, {8000, -5, 16000, 8000, 1.0f},
                  {8000, 160400, 0, 8000, 1.0f}};
    for (const auto& s : slices) {
        const double id = Number("audio_create_buffer_sound", {Num(b), Num(buffer_s16), Num(s.rate), Num(s.offset),
                                                               Num(s.length), Num(0)});
        ASSERT_GT(id, 0) << s.rate;
        // The clamped rate also decides the length. The first row asks for 4000 Hz, at which its
        // 8000 samples would last two seconds instead of one.
        EXPECT_EQ(Audio_GetSound(static_cast<std::int32_t>(id))->sampleRate, s.wantRate);
        EXPECT_FLOAT_EQ(Audio_GetSound(static_cast<std::int32_t>(id))->length, s.wantLength) << s.rate;
        // Each slice is freed straight away, because the buffer counts its users and the check on
        // deleting it further down expects a count of one.
        EXPECT_EQ(Number("audio_free_buffer_sound", {Num(id)}), 1);
    }

    // Too long, an offset near 2^31 with a positive length, and a negative length are refused.
    const struct {
        // Offset 100 with length 176400 ends 100 bytes past the buffer. Offset 2147483000 plus
        // 1000 is 2147484000, above the 32-bit maximum of 2147483647, so a sum kept in 32 bits
        // would wrap to a negative number and look as if it fitted.
        double offset, length;
        const char* message;
    } refused[] = {
        {100, 176400, "not enough data in buffer to create sound with offset 100 length 176400"},
        {2147483000.0, 1000, "not enough data in buffer to create sound with offset 2147483000 length 1000"},
        {0, -10, "can't create buffer from this data - please check the parameters"},
    };
    for (const auto& r : refused) {
        ::testing::internal::CaptureStdout();
        // Bad ranges print a message and return -1, while a wrong format or channel value, checked
        // at the end of this test, raises a script error.
        EXPECT_EQ(Number("audio_create_buffer_sound", {Num(b), Num(buffer_s16), Num(44100), Num(r.offset),
                                                       Num(r.length), Num(0)}),
                  -1);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }

    // The binary buffer cannot be deleted while the sound lives.
    EXPECT_EQ(Fails("buffer_delete", {Num(b)}), "Cannot delete buffer, it's in use by 1 others");
    // A resize after creation never reaches the mix: the sound plays its own copy.
    const double voice = Number("audio_play_sound", {Num(second), Num(10), Num(0)});
    // Only deleting is refused while the buffer is in use; resizing goes through. With 16 bytes
    // left, a sound that read from the buffer would have almost nothing to play.
    Invoke("buffer_resize", {Num(b), Num(16)});
    Tick();
    Pump(4410);
    EXPECT_EQ(Number("audio_is_playing", {Num(voice)}), 1);
    bool heard = false;
    // The first samples may be zero, so the scan goes through the whole tenth of a second of
    // output and stops at the first sample that is not.
    for (int i = 0; i < 4410 && !heard; ++i) heard = ALCdevice_manual::Current()->ShortAt(i, 0) != 0;
    EXPECT_TRUE(heard);
    EXPECT_EQ(Number("audio_free_buffer_sound", {Num(second)}), 1);
    EXPECT_EQ(Number("audio_exists", {Num(second)}), 0);
    // Freeing twice is harmless: the second call finds no sound and answers 0.
    EXPECT_EQ(Number("audio_free_buffer_sound", {Num(second)}), 0);
    // Freeing the sound released its hold on the buffer, so the same call that failed above now
    // succeeds.
    Invoke("buffer_delete", {Num(b)});
    EXPECT_EQ(BufferManager_Get(b), nullptr);

    // Argument errors raise.
    const std::int32_t c = BufferOf(ToneBytes(64));
    // The format is refused although the buffer is large enough, since only 8-bit unsigned and
    // 16-bit signed samples are accepted.
    EXPECT_EQ(Fails("audio_create_buffer_sound", {Num(c), Num(buffer_f32), Num(8000), Num(0), Num(0), Num(0)}),
              "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
    EXPECT_EQ(Fails("audio_create_buffer_sound", {Num(c), Num(buffer_u8), Num(8000), Num(0), Num(0), Num(3)}),
              "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
}

TEST_F(AudioBuiltinsTest, APlayQueueReportsEachFinishedBufferAndTheRestWhenFreed) {
    StartTwoSounds();
    ::testing::internal::CaptureStdout();
    const double queue = Number("audio_create_play_queue", {Num(buffer_s16), Num(44100), Num(0)});
    // Play queues are numbered from a base of their own, so the id alone tells a queue from an
    // asset, a buffer sound or a stream.
    EXPECT_EQ(queue, kAudioQueueBase);
    std::vector<std::int32_t> buffers;
    double voice = -1;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(BufferOf(ToneBytes(882)));  // 441 frames: 10 ms
        // Queuing already returns a voice id although nothing has been played yet, because the
        // queue prepares its voice when buffers are added.
        voice = Number("audio_queue_sound", {Num(queue), Num(buffers.back()), Num(0), Num(0)});
        ASSERT_GT(voice, kAudioVoiceBase);
    }
    ::testing::internal::GetCapturedStdout();
    // Before it plays, the prepared voice already carries the queue's id.
    EXPECT_EQ(g_Audio.voices[0]->soundId, static_cast<std::uint32_t>(queue));
    Number("audio_play_sound", {Num(queue), Num(10), Num(0)});
    Tick();
    std::vector<PostedEvent> events;
    // Each round mixes one buffer's length and then ticks, and the tick is where finished buffers
    // are noticed and reported. Ten rounds for three buffers leave room for a delay in the mixer
    // without letting the loop run for ever.
    for (int frame = 0; frame < 10 && events.size() < 3; ++frame) {
        Pump(441);
        Tick();
        events = Posted();
    }
    ASSERT_EQ(events.size(), 3u);
    // Events come in the order in which the buffers were queued, and a script can use buffer_id to
    // decide which buffer it may fill or delete next.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].subtype, 74);
        EXPECT_EQ(MapValue(events[i].map, "queue_id"), queue);
        EXPECT_EQ(MapValue(events[i].map, "buffer_id"), buffers[i]);
        // A shutdown value of 0 says that the buffer was played to its end while the queue lived
        // on.
        EXPECT_EQ(MapValue(events[i].map, "queue_shutdown"), 0);
    }
    // Clears the three events just checked, so that the count after the next queue is freed covers
    // that queue alone.
    Async_ProcessQueue();

    // Freeing a queue with buffers left reports each with shutdown 1.
    ::testing::internal::CaptureStdout();
    const double second = Number("audio_create_play_queue", {Num(buffer_u8), Num(500), Num(1)});
    for (int i = 0; i < 2; ++i) Number("audio_queue_sound", {Num(second), Num(BufferOf(ToneBytes(400))), Num(0), Num(0)});
    ::testing::internal::GetCapturedStdout();
    // The 500 Hz asked for became 1000, the lowest rate here. Buffer sounds have a different lower
    // limit of 8000.
    EXPECT_EQ(Audio_GetSound(static_cast<std::int32_t>(second))->sampleRate, 1000);
    EXPECT_EQ(Number("audio_free_play_queue", {Num(second)}), 1);
    // No tick lies between the free and this read, so the events are posted by the free itself.
    events = Posted();
    ASSERT_EQ(events.size(), 2u);
    for (const PostedEvent& e : events) {
        EXPECT_EQ(MapValue(e.map, "queue_id"), second);
        EXPECT_EQ(MapValue(e.map, "queue_shutdown"), 1);
    }
    EXPECT_EQ(Number("audio_free_play_queue", {Num(second)}), 0);
    // The builtin is registered with a count of 0 but reads the queue id from its arguments.
    // Called without one it answers 0, just as for an unknown queue.
    EXPECT_EQ(Number("audio_free_play_queue", {}), 0);
}

TEST_F(AudioBuiltinsTest, AStreamOfANameInBothPlacesTakesTheSaveAreaFile) {
    // The sandbox gives the test its own bundle and save folders, which are removed at the end.
    TempSandbox sandbox;
    sandbox.Create();
    StartTwoSounds();
    // The save area's is a quarter of a second long, the bundle's a whole second.
    const auto write = [](const std::string& folder, const std::vector<std::uint8_t>& bytes) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/music.ogg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // The two files share a name but differ in length, so the length of the stream tells which of
    // them was opened.
    write(sandbox.GameDir(), Oggs().sine1s);
    write(sandbox.SaveDir(), Oggs().sineQuarter);
    const double stream = Number("audio_create_stream", {Str("music.ogg")});
    EXPECT_EQ(stream, kAudioStreamBase);
    const cAudio_Sound* s = Audio_GetSound(kAudioStreamBase);
    ASSERT_NE(s, nullptr);
    // Both paths are normalised first, so that a doubled slash or a dot segment cannot make equal
    // folders look different. The comparison works on the text alone and does not touch the disk.
    EXPECT_EQ(std::filesystem::path(s->resolvedPath).lexically_normal().parent_path(),
              std::filesystem::path(sandbox.SaveDir()).lexically_normal().parent_path());
    EXPECT_EQ(Number("audio_get_type", {Num(stream)}), 1);
    EXPECT_EQ(Number("audio_exists", {Num(stream)}), 1);
    // 0.25 s can only come from the save area's file; the one in the bundle would give 1.
    EXPECT_FLOAT_EQ(static_cast<float>(Number("audio_sound_length", {Num(stream)})), 0.25f);
    const double voice = Number("audio_play_sound", {Num(stream), Num(10), Num(0)});
    EXPECT_EQ(Number("audio_is_playing", {Num(voice)}), 1);
    // Streams are decoded on worker threads, and a stream's channel is found by the index of the
    // mixer source that its voice uses.
    SOggChannel* channel = g_OggAudio.FindChannel(VoiceOf(voice)->sourceIndex);
    ASSERT_NE(channel, nullptr);
    // Its thread has taken the stream up.
    OggTest::AwaitWakes({&g_OggAudio.Record(VoiceOf(voice)->sourceIndex % kOggThreadCount)->wakes});
    // The flag is atomic because the decoding thread works on the same channel. Reading it before
    // that thread has woken would make the check depend on timing.
    EXPECT_TRUE(channel->active.load());
    // Destroying the stream also ends the voice that plays it. Success is 1, while a stream
    // already gone gives -1, unlike the 0 that freeing a buffer sound gives.
    EXPECT_EQ(Number("audio_destroy_stream", {Num(stream)}), 1);
    EXPECT_EQ(Number("audio_exists", {Num(stream)}), 0);
    EXPECT_EQ(Number("audio_is_playing", {Num(voice)}), 0);
    EXPECT_EQ(Number("audio_destroy_stream", {Num(stream)}), -1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Number("audio_create_stream", {Str("none.ogg")}), -1);
    // The id 5 lies below the stream range, so it is refused as an invalid id without a lookup by
    // name.
    EXPECT_EQ(Number("audio_destroy_stream", {Num(5)}), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_create_stream : could not file file 'none.ogg'"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_destroy_stream : Invalid stream id: 5"), std::string::npos) << out;
    sandbox.Remove();
}

TEST_F(AudioBuiltinsTest, RecordingHandsOverSixteenBitSamplesWithEvent73) {
    StartTwoSounds();
    ::testing::internal::CaptureStdout();
    // The recorder count has not been asked for yet, and device 0 is reported as not attached.
    EXPECT_EQ(Number("audio_get_recorder_info", {Num(0)}), -1);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_get_recorder_info: device 0 no longer attached"), std::string::npos) << out;

    // The process id in the folder name keeps test runs that happen at the same time from sharing
    // the input file.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zarnith-recording-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "in.raw").string();
    // The disk driver reads raw samples from a file, so the test supplies the microphone's input
    // itself. At 16000 samples a second, 64000 mono samples last four seconds, far more than the
    // wait below needs.
    std::vector<float> tone(64000);
    // A step of 0.173 radians per sample gives 0.173 x 16000 / 6.283, about 440 Hz, at half of
    // full scale.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.173f);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), static_cast<std::streamsize>(tone.size() * sizeof(float)));
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // The value is copied because the pointer from getenv may become invalid once setenv changes
    // the same variable.
    const std::string saved = driver ? driver : "";
    // SDL reads the driver name when its audio is started, so both variables have to be set before
    // the recorder calls below.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);

    ASSERT_GE(Number("audio_get_recorder_count", {}), 1);
    const double info = Number("audio_get_recorder_info", {Num(0)});
    EXPECT_EQ(MapValue(static_cast<std::int32_t>(info), "sample_rate"), 16000);
    const double recorder = Number("audio_start_recording", {Num(0)});
    EXPECT_EQ(recorder, 0);
    ::testing::internal::CaptureStdout();
    // A device can be recorded by one recorder at a time. The second start returns -1 and leaves
    // the first one running.
    EXPECT_EQ(Number("audio_start_recording", {Num(0)}), -1);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_start_recording: device 0 already recording"), std::string::npos) << out;

    // The disk driver's thread delivers the samples; each tick hands on what came.
    std::vector<PostedEvent> events;
    // The samples arrive on another thread in real time, so the test keeps ticking until an event
    // appears instead of counting frames. It stops at the first one, which is why exactly one
    // event is expected later.
    EXPECT_TRUE(testwait::Await([&] {
        Tick();
        events = Posted();
        return !events.empty();
    }));
    EXPECT_EQ(Number("audio_stop_recording", {Num(recorder)}), 0);
    // The variable belongs to the whole process, so it gets back its former value, or is removed
    // if it was not set before.
    if (driver) setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
    std::filesystem::remove_all(folder);

    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 73);
    const double length = MapValue(events[0].map, "data_len");
    // At 16000 samples a second, 0.1 s is 1600 samples, or 3200 bytes at two bytes each. data_len
    // therefore counts bytes, as the comparison with the buffer's used size confirms.
    EXPECT_GT(length, 3200);  // more than 0.1 s of 16-bit samples
    // The buffer id is given twice, in the map for the script and in the event itself, and the two
    // must agree.
    EXPECT_EQ(MapValue(events[0].map, "buffer_id"), events[0].buffer);
    EXPECT_EQ(MapValue(events[0].map, "channel_index"), 0);
    const IBuffer* buffer = BufferManager_Get(events[0].buffer);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->UsedSize(), length);
    ::testing::internal::CaptureStdout();
    // The recorder was stopped above, so a second stop finds it idle, prints a message and returns
    // -1.
    EXPECT_EQ(Number("audio_stop_recording", {Num(recorder)}), -1);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_stop_recording : recorder 0 is not currently recording"), std::string::npos) << out;
}

TEST_F(AudioBuiltinsTest, WithoutAudioEveryBuiltinLeavesItsResultButFour) {
    SAudioStart start;
    // The flag takes the place of the "-noaudio" option. No game is started, so no sounds exist
    // during the calls.
    start.noAudio = true;
    Audio_Init(start);
    ::testing::internal::CaptureStdout();
    for (const NameCount& b : kRegistered) {
        const std::string name = b.name;
        // Builtins with a varying count get 13 zeros, more than the 9 that audio_play_sound_at
        // requires, so a missing argument cannot be the reason for any result.
        std::vector<std::string> args(b.argc < 0 ? 13 : static_cast<std::size_t>(b.argc), Num(0));
        if (name == "MCI_command") args = {Str("status cdaudio mode")};
        const libtest::Result r = Invoke(name, args);
        // Still answers true with audio switched off, so a script cannot use it to find out that
        // there is none.
        if (name == "audio_system_is_available") {
            EXPECT_EQ(r.kind, static_cast<unsigned>(eRValueKind_bool));
            EXPECT_EQ(r.number, 1);
        } else if (name == "audio_sound_is_playable") {
            // A plain 0 and an undefined result can both read as the number 0, so the kind is
            // checked as well.
            EXPECT_EQ(r.number, 0);
            EXPECT_FALSE(r.Undefined());
        } else if (name == "audio_stop_recording") {
            // This one still reaches its recorder check with audio off, which is why its usual
            // message is expected in the output.
            EXPECT_EQ(r.number, -1);
        } else if (name == "MCI_command") {
            EXPECT_EQ(r.kind, static_cast<unsigned>(eRValueKind_string));
            EXPECT_EQ(r.text, "");
        } else {
            // Undefined is the result as it stood before the call, so it shows that the builtin
            // returned without writing one.
            EXPECT_TRUE(r.Undefined()) << name << " gave " << r;
        }
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_stop_recording : recorder 0 is not currently recording"), std::string::npos);
}

TEST_F(AudioBuiltinsTest, DebugAndDeprecatedBuiltinsAndTheStartUpEvent) {
    StartTwoSounds();
    // Starting from a value other than 0 matters: the flags must come out as exactly the audio
    // flag, and audio_debug(0) then leaves 0.
    g_DebugFlags = 2;
    Invoke("audio_debug", {Num(1)});
    EXPECT_EQ(g_DebugFlags, kDebugFlagAudio);
    Invoke("audio_debug", {Num(0)});
    EXPECT_EQ(g_DebugFlags, 0u);
    ::testing::internal::CaptureStdout();
    // The deprecated music builtins still take their arguments and return a harmless value, but
    // each prints that it is deprecated.
    EXPECT_EQ(Number("audio_music_is_playing", {}), 0);
    Invoke("audio_play_music", {Num(0), Num(0)});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("audio_music_is_playing :: deprecated function"), std::string::npos) << out;
    EXPECT_NE(out.find("audio_play_music :: deprecated function"), std::string::npos) << out;
    EXPECT_EQ(Number("audio_system", {}), 1);
    EXPECT_EQ(Number("audio_get_listener_count", {}), 1);

    // Called directly, because it is the start-up code and not a script that announces the audio
    // system.
    Audio_PostSystemStatus();
    const std::vector<PostedEvent> events = Posted();
    // The status is posted once and can be read straight away, without a tick.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subtype, 75);
    EXPECT_EQ(Text("ds_map_find_value", {Num(events[0].map), Str("event_type")}), "audio_system_status");
    EXPECT_EQ(Text("ds_map_find_value", {Num(events[0].map), Str("status")}), "available");
}

// What the overlay drew, as text lines.
std::vector<std::string>& Drawn() {
    // The sink's callbacks capture nothing and so cannot hold a list of their own. They share this
    // one, and a test clears it before each drawing it wants to look at.
    static std::vector<std::string> calls;
    return calls;
}

// Builds a drawing sink that turns each call into one line of text, so that a test can compare
// position, size and colour as a string.
SAudioDebugDraw RecordingSink() {
    SAudioDebugDraw d;
    d.printOutlined = [](int x, int y, std::uint32_t outline, std::uint32_t colour, const char* text) {
        char line[160];
        // snprintf cuts a line that is too long instead of writing past the array, so a very long
        // text is recorded shortened.
        std::snprintf(line, sizeof line, "text %d %d %08x %08x %s", x, y, outline, colour, text);
        Drawn().push_back(line);
    };
    d.drawRectangle = [](int x, int y, int w, int h, std::uint32_t colour) {
        char line[96];
        std::snprintf(line, sizeof line, "rect %d %d %d %d %08x", x, y, w, h, colour);
        Drawn().push_back(line);
    };
    // A fixed 10 pixels per character and 15 per line make the overlay's layout the same on every
    // machine, so the expected coordinates can be worked out by hand.
    d.textWidth = [](const char* text, int) { return static_cast<int>(std::strlen(text)) * 10; };
    d.lineHeight = 15;
    return d;
}

TEST_F(AudioBuiltinsTest, SyncGroupsPlayStreamedSoundsOnly) {
    // The device maker is replaced before the game starts, so that the mixer runs on a stereo
    // device at 48000 Hz.
    alcTest_SetDeviceMaker([]() -> ALCdevice_struct* { return new ALCdevice_manual(AL_FORMAT_STEREO16, 48000); });
    databuild::Project p;
    p.audio = {{Oggs().sine1s}, {MonoWave()}};
    databuild::Sound wave;
    wave.name = "snd_wave";
    wave.dataIndex = 1;
    // The order sets the ids: the streamed sound is 0 and the wave is 1.
    p.sounds = {OggSound("snd_second", 102, 0), wave};
    StartGame(p);
    const double group = Number("audio_create_sync_group", {Num(1)});
    EXPECT_EQ(group, 0);
    ::testing::internal::CaptureStdout();
    // Sound 1 exists but is held in memory, while 9 is no sound at all. Both return -1 and are
    // told apart only by the message.
    EXPECT_EQ(Number("audio_play_in_sync_group", {Num(group), Num(1)}), -1);
    EXPECT_EQ(Number("audio_play_in_sync_group", {Num(group), Num(9)}), -1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: cannot play uncompressed sounds in a sync group"), std::string::npos) << out;
    EXPECT_NE(out.find("Error: no sound exists for soundid 9"), std::string::npos) << out;
    EXPECT_EQ(Number("audio_play_in_sync_group", {Num(group), Num(0), Num(0), Num(0)}), 0);
    // Adding a sound does not start the group; it stays silent until audio_start_sync_group.
    EXPECT_EQ(Number("audio_sync_group_is_playing", {Num(group)}), 0);
    Invoke("audio_start_sync_group", {Num(group)});
    EXPECT_EQ(Number("audio_sync_group_is_playing", {Num(group)}), 1);
    EXPECT_GE(Number("audio_sync_group_get_track_pos", {Num(group)}), 0);
    // An unknown group answers -1, which cannot be mistaken for a position because real ones start
    // at 0.
    EXPECT_EQ(Number("audio_sync_group_get_track_pos", {Num(7)}), -1);

    // The debug view names the chosen group and its one sound.
    Invoke("audio_sync_group_debug", {Num(group)});
    // The flag turns the view on and the argument picks the group to show; -1 below turns it off
    // again.
    EXPECT_EQ(g_DebugFlags, kDebugFlagSyncGroups);
    Drawn().clear();
    Audio_DrawSyncGroupDebug(RecordingSink());
    ASSERT_FALSE(Drawn().empty());
    EXPECT_EQ(Drawn()[0], "text 10 100 ff000000 ffffffff Audio Sync Count 1 Debug 0, 1 channels, 0 fails");
    bool named = false;
    // The line goes on with values that depend on timing, so only its fixed beginning is looked
    // for.
    for (const std::string& line : Drawn()) named |= line.find("Channel 0 : snd_second : ") != std::string::npos;
    EXPECT_TRUE(named);
    Invoke("audio_sync_group_debug", {Num(-1)});
    EXPECT_EQ(g_DebugFlags, 0u);
    Drawn().clear();
    Audio_DrawSyncGroupDebug(RecordingSink());
    EXPECT_TRUE(Drawn().empty());

    // Stopped once its thread has taken up the start (both in one wake would start it again).
    const OggSyncThread* g = g_OggAudio.FindSyncGroup(0);
    ASSERT_NE(g, nullptr);
    OggTest::AwaitWakes({&g->wakes});
    // Two queued buffers show that the group's thread has decoded ahead and filled the source.
    // Without the wait above, this count would depend on how fast that thread runs.
    int queued = 0;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 2);
    Invoke("audio_stop_sync_group", {Num(group)});
    EXPECT_EQ(Number("audio_sync_group_is_playing", {Num(group)}), 0);
    Invoke("audio_destroy_sync_group", {Num(group)});
    // The group is stopped first and then destroyed, after which the lookup finds nothing and the
    // pointer g must no longer be used.
    EXPECT_EQ(g_OggAudio.FindSyncGroup(0), nullptr);
}

TEST_F(AudioBuiltinsTest, TheDebugTableShowsPlayedSourcesAndTheirQueues) {
    StartTwoSounds();
    // Without a current context nothing is drawn, not even the title.
    ALCcontext* context = alcGetCurrentContext();
    // The fixture's context is set aside only for this one drawing. Everything after it needs the
    // context back.
    alcMakeContextCurrent(nullptr);
    Drawn().clear();
    Audio_DrawDebug(RecordingSink());
    EXPECT_TRUE(Drawn().empty());
    alcMakeContextCurrent(context);

    // Sources that never played have no row.
    Audio_DrawDebug(RecordingSink());
    // Only the title and the heading are left. They are 15 pixels apart, the sink's line height,
    // so the first row of the table lands at y 130.
    ASSERT_EQ(Drawn().size(), 2u);
    EXPECT_EQ(Drawn()[0], "text 10 100 0ff00000 ffffffff Audio Debug!");
    EXPECT_EQ(Drawn()[1], "text 10 115 0ff00000 ffffffff Active Sources");

    // A stopped source keeps a red row; a queue half through its one buffer shows a bar with its
    // marker 50 pixels in (x from 10 + 4 x 30 + 50 + 3 x 80 = 420).
    std::uint32_t loose = 0;
    // This source is made directly through the mixer and belongs to no voice, so the table must
    // list sources as the mixer knows them.
    alGenSources(1, &loose);
    alSourcei(loose, AL_BUFFER, g_Audio.assets[0]->alBuffer);
    alSourcePlay(loose);
    alSourceStop(loose);
    ::testing::internal::CaptureStdout();
    const double queue = Number("audio_create_play_queue", {Num(buffer_s16), Num(44100), Num(0)});
    // 800 bytes of 16-bit mono are 400 frames, so the 200 frames pumped below stop exactly in the
    // middle of the buffer.
    Number("audio_queue_sound", {Num(queue), Num(BufferOf(ToneBytes(800))), Num(0), Num(0)});
    ::testing::internal::GetCapturedStdout();
    Number("audio_play_sound", {Num(queue), Num(10), Num(0)});
    Pump(200);
    Drawn().clear();
    Audio_DrawDebug(RecordingSink());
    std::vector<std::string> red, bars;
    for (const std::string& line : Drawn()) {
        // Only lines that begin at x 10 are the start of a row, so a stopped source is counted
        // once however many columns it has.
        if (line.find("ff0000ff") != std::string::npos && line.rfind("text 10 ", 0) == 0) red.push_back(line);
        if (line.rfind("rect", 0) == 0) bars.push_back(line);
    }
    EXPECT_EQ(red.size(), 1u);
    ASSERT_EQ(bars.size(), 2u);
    // The bar is 100 pixels wide and stands for the whole buffer. At 200 of 400 frames the marker
    // is 100 x 200 / 400 = 50 pixels in, at 420 + 50 = 470.
    EXPECT_EQ(bars[0], "rect 420 130 100 15 ffffffff");
    EXPECT_EQ(bars[1], "rect 470 130 1 15 ffff0000");
    // No voice owns this source, so the test that made it also deletes it.
    alDeleteSources(1, &loose);
}

}  // namespace
}  // namespace audiotest

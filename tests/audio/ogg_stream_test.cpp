// Streamed Ogg sounds on voice slots (with the four threads, and with polling forced by a failed
// thread start) and sync groups on their own threads, over the manual device.
#include "ogg_fixture.h"
#include "zarnith/audio/sound_queries.h"

namespace audiotest {
namespace {

enum class Mode { Threads, Polling };

// Runs every TEST_P below twice, once with streaming threads and once with polling from the main
// thread, over the same five sounds.
class OggStreamTest : public OggTest, public ::testing::WithParamInterface<Mode> {
public:
    void SetUp() override {
        OggTest::SetUp();
        // Has to be set before the first sound plays, because that is when the thread start is
        // attempted and fails. OggTest::TearDown puts it back to 0 so that later tests get their
        // threads.
        if (GetParam() == Mode::Polling) g_OggAudio.testThreadStartError = 11;
        WriteBundleFile("quarter.ogg", Oggs().sineQuarter);
        WriteBundleFile("noise.ogg", std::vector<std::uint8_t>(4096, 0x5A));
        databuild::Project p;
        // The tests name sounds by position: 0 and 1 are the same quarter second from memory and
        // from a file, 2 is the one-second sine, and 3 and 4 are the same undecodable bytes from a
        // file and from memory. Inserting an entry shifts the numbers used below.
        p.audio = {{Oggs().sineQuarter}, {Oggs().sine1s}, {std::vector<std::uint8_t>(4096, 0x5A)}};
        p.sounds = {OggSound("snd_quarter", 102, 0), OggSound("snd_file", 100, 0, "quarter.ogg"),
                    OggSound("snd_second", 102, 1), OggSound("snd_noise_file", 100, 0, "noise.ogg"),
                    OggSound("snd_noise", 102, 2)};
        ::testing::internal::CaptureStdout();
        StartGame(p);
        m_startOutput = ::testing::internal::GetCapturedStdout();
    }

    // The whole decode of a fixture, as the reference for streamed blocks.
    static std::vector<std::int16_t> Whole(const std::vector<std::uint8_t>& bytes) {
        cAudio_Sound s;
        s.compressedData = bytes.data();
        s.compressedSize = static_cast<std::uint32_t>(bytes.size());
        ::testing::internal::CaptureStdout();
        std::uint32_t buffer = DecompressOgg(&s);
        ::testing::internal::GetCapturedStdout();
        // Handing the samples to the mixer lets alDeleteBuffers release them along with the
        // buffer. BufferSamples returns a copy, so the result stays valid after the delete.
        alBufferAdoptData(buffer);
        auto samples = BufferSamples(buffer);
        alDeleteBuffers(1, &buffer);
        return samples;
    }

    // Waits until the channel's first wake has queued its two buffers.
    bool Started(SOggChannel* c) {
        // No frames are pumped while waiting, so nothing is consumed and both buffers still hold
        // the very start of the stream when this returns true.
        return StepUntil([&] { return SourceInt(static_cast<std::uint32_t>(c->source), AL_BUFFERS_QUEUED) == 2; },
                         100, 0);
    }

    // Largest absolute difference over the first n samples, which both arrays must hold. The
    // subtraction is done in int, so even 32767 against -32768 gives 65535 without overflow.
    static int MaxDifference(const std::int16_t* a, const std::int16_t* b, int n) {
        int worst = 0;
        for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
        return worst;
    }

    std::string m_startOutput;
};

TEST_P(OggStreamTest, MemoryAndFileStreamsPlayOutAndTheirVoicesEnd) {
    for (std::int32_t sound : {0, 1}) {
        SCOPED_TRACE(sound);
        ::testing::internal::CaptureStdout();
        const std::int32_t id = Play(sound);
        const std::string out = ::testing::internal::GetCapturedStdout();
        CNoise* v = Audio_FindVoice(id);
        ASSERT_NE(v, nullptr) << out;
        EXPECT_TRUE(v->streamed);
        if (GetParam() == Mode::Polling && sound == 0) {
            EXPECT_NE(out.find("Error 11 creating ogg thread, swapping to main thread polling"), std::string::npos)
                << out;
        }
        SOggChannel* c = g_OggAudio.FindChannel(v->sourceIndex);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(Started(c));
        int loud = 0;
        const bool ended = StepUntil([&] {
            // The predicate doubles as a level meter: StepUntil calls it before each step, so it
            // sees the blocks one after another. The block is empty until something has been
            // pumped, hence the check before reading it.
            if (!ALCdevice_manual::Current()->Block().empty())
                for (int i = 0; i < 2048; ++i) loud += std::abs(ALCdevice_manual::Current()->ShortAt(i, 0)) > 4000;
            return !v->active.load();
        });
        EXPECT_TRUE(ended);
        // Guards against a stream that ends properly but was silent all along.
        EXPECT_GT(loud, 1000);
        EXPECT_FALSE(c->active.load());
        EXPECT_EQ(c->state, eOggChannel_Idle);
    }
    EXPECT_EQ(g_OggAudio.Polling(), GetParam() == Mode::Polling);
}

TEST_P(OggStreamTest, AHardStopEndsTheStreamAndReleasesTheVoice) {
    // The sound loops, so the stream cannot run out by itself and only the stop can end the voice.
    CNoise* v = Audio_FindVoice(Play(2, true));
    ASSERT_NE(v, nullptr);
    SOggChannel* c = g_OggAudio.FindChannel(v->sourceIndex);
    ASSERT_TRUE(Started(c));
    // Mixes one block first, so that the pause below meets a source that is really playing.
    Step();
    // Pause and resume act on the source at once.
    Audio_PauseVoice(v);
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_SOURCE_STATE), AL_PAUSED);
    Audio_ResumeVoice(v);
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_SOURCE_STATE), AL_PLAYING);
    Audio_StopVoice(v, true);
    EXPECT_TRUE(v->active.load());  // the streaming side ends it
    // Zero frames again: the stop must be completed by the streaming side's own wakes, without
    // help from playback.
    EXPECT_TRUE(StepUntil([&] { return !v->active.load(); }, 100, 0));
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_BUFFERS_QUEUED), 0);
}

TEST_P(OggStreamTest, AStreamThatDoesNotOpenEndsItsVoice) {
    const struct {
        std::int32_t sound;
        // The two texts tell the paths apart: a sound in a file is opened with ov_open, one in
        // memory with ov_open_callbacks.
        const char* text;
    } cases[] = {{3, "ov_open error"}, {4, "ov_open_callbacks error"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound);
        const std::int32_t id = Play(c.sound);
        CNoise* v = Audio_FindVoice(id);
        // The voice exists although its data is unusable, because opening is left to the streaming
        // side. That is also why the message is captured during the steps and not around Play.
        ASSERT_NE(v, nullptr);
        ::testing::internal::CaptureStdout();
        const bool ended = StepUntil([&] { return !v->active.load(); }, 20);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        EXPECT_FALSE(Audio_IsPlaying(id));
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
    }
}

// The sound has 12000 samples and a buffer 8192. The first buffer takes samples 0 to 8191; the
// second takes the remaining 3808 and goes on with 4384 from the start, so the loop has no gap or
// padding.
TEST_P(OggStreamTest, ALoopsEndAndStartShareABuffer) {
    const auto whole = Whole(Oggs().sineQuarter);
    ASSERT_EQ(whole.size(), 12000u);
    CNoise* v = Audio_FindVoice(Play(0, true));
    ASSERT_NE(v, nullptr);
    SOggChannel* c = g_OggAudio.FindChannel(v->sourceIndex);
    ASSERT_TRUE(Started(c));
    const auto first = BufferSamples(c->buffers[0]);
    const auto second = BufferSamples(c->buffers[1]);
    ASSERT_EQ(first.size(), 8192u);
    ASSERT_EQ(second.size(), 8192u);
    // Number of samples before the seam in the second buffer: 12000 - 8192 = 3808.
    const int tail = 12000 - 8192;
    // A difference of up to 2 leaves room for rounding between the streamed and the whole decode,
    // while a seam off by even a few samples would exceed it on a sine this loud.
    EXPECT_LE(MaxDifference(second.data(), whole.data() + 8192, tail), 2);
    EXPECT_LE(MaxDifference(second.data() + tail, whole.data(), 8192 - tail), 2);
}

TEST_P(OggStreamTest, AStartOffsetBeginsThere) {
    const auto whole = Whole(Oggs().sine1s);
    CNoise* v = Audio_FindVoice(Play(2, false, 0.5f));
    ASSERT_NE(v, nullptr);
    SOggChannel* c = g_OggAudio.FindChannel(v->sourceIndex);
    ASSERT_TRUE(Started(c));
    // The offset in seconds is kept in milliseconds: 0.5 becomes 500, which at 48 kHz is frame
    // 24000, where the comparison below begins.
    EXPECT_EQ(c->startMilliseconds, 500);
    const auto first = BufferSamples(c->buffers[0]);
    ASSERT_EQ(first.size(), 8192u);
    EXPECT_LE(MaxDifference(first.data(), whole.data() + 24000, 8192), 2);
    // A new position refills both buffers from there, paused when the source was paused.
    Step();
    Audio_PauseVoice(v);
    // 0.25 s at 48 kHz is frame 12000. The start offset was 24000, so this also shows that moving
    // backwards works.
    g_OggAudio.SetVoicePosition(v->sourceIndex, 0.25f);
    // Frames without pumping give the streaming side time to refill while the paused source
    // consumes nothing.
    for (int i = 0; i < 5; ++i) Step(0);
    // The thread may be filling the block at any time, so only a polled stream is read back.
    if (GetParam() == Mode::Polling) {
        const auto moved = BufferSamples(c->buffers[0]);
        ASSERT_EQ(moved.size(), 8192u);
        EXPECT_LE(MaxDifference(moved.data(), whole.data() + 12000, 8192), 2);
        EXPECT_EQ(c->refillCount.load(), 0);
    }
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_SOURCE_STATE), AL_PAUSED);
    EXPECT_EQ(SourceInt(static_cast<std::uint32_t>(c->source), AL_BUFFERS_QUEUED), 2);
}

// The name generator gives the instances readable suffixes; without it googletest would number
// them 0 and 1.
INSTANTIATE_TEST_SUITE_P(Modes, OggStreamTest, ::testing::Values(Mode::Threads, Mode::Polling),
                         [](const auto& info) { return info.param == Mode::Threads ? "Threads" : "Polling"; });

TEST_F(OggTest, VoiceSlotsMapOntoRecordsAndChannels) {
    Start();
    const struct {
        std::int32_t slot, record, channel;
    } cases[] = {{0, 0, 0}, {5, 1, 1}, {37, 1, 9}, {126, 2, 31}, {127, 3, 31}};
    for (const auto& c : cases) {
        g_OggAudio.StopVoice(c.slot);  // creates the record, stops an idle channel
        SOggChannel* channel = g_OggAudio.FindChannel(c.slot);
        ASSERT_NE(channel, nullptr) << c.slot;
        EXPECT_EQ(channel, &g_OggAudio.Record(c.record)->channels[static_cast<std::size_t>(c.channel)]) << c.slot;
        EXPECT_EQ(channel->voiceSlot, c.slot);
        EXPECT_EQ(channel->source, g_Audio.sources[static_cast<std::size_t>(c.slot)]);
        EXPECT_EQ(g_OggAudio.Record(c.record)->channelCount, 32);
    }
    // Four records of 32 channels cover slots 0 to 127, so 128 is the first one outside.
    EXPECT_EQ(g_OggAudio.FindChannel(128), nullptr);
}

// Sync groups mix at 48 kHz here so that one group block is one block of the device.
ALCdevice_struct* MakeDevice48k() { return new ALCdevice_manual(AL_FORMAT_STEREO16, 48000); }

// Here sound 0 is the one-second sine and sound 1 the quarter second, 48000 and 12000 frames,
// which is not the numbering of OggStreamTest.
class OggSyncGroupTest : public OggTest {
public:
    void SetUp() override {
        OggTest::SetUp();
        // Set ahead of StartGame so that the game comes up on the 48 kHz device.
        alcTest_SetDeviceMaker(MakeDevice48k);
        databuild::Project p;
        p.audio = {{Oggs().sine1s}, {Oggs().sineQuarter}};
        p.sounds = {OggSound("snd_second", 102, 0), OggSound("snd_quarter", 102, 1)};
        StartGame(p);
    }

    // Creates a group and adds the sounds in order, so sounds[i] ends up in channel i. The group
    // is not started yet, which lets tests fetch its record first.
    std::int32_t Group(bool loop, std::initializer_list<std::int32_t> sounds) {
        const std::int32_t g = g_OggAudio.CreateSyncGroup(loop);
        for (std::int32_t s : sounds) g_OggAudio.PlaySound(g_Audio.assets[static_cast<std::size_t>(s)].get(), nullptr, g);
        return g;
    }

    // Both buffers queued and none played out: the thread is between refills.
    static bool Settled(OggSyncThread* g) {
        return SourceInt(g->source, AL_BUFFERS_QUEUED) == 2 && SourceInt(g->source, AL_BUFFERS_PROCESSED) == 0;
    }

    // Starts the group and waits until its thread has queued the first two blocks.
    static void StartAndSettle(std::int32_t index, OggSyncThread* g) {
        g_OggAudio.StartSyncGroup(index);
        AwaitWakes({&g->wakes});
        // An ASSERT in a helper leaves only the helper, so a test goes on after a failure here and
        // its own checks may fail as well.
        ASSERT_TRUE(Settled(g));
    }

    // Plays until the group's thread has refilled one more block.
    static void PlayOneBlock(OggSyncThread* g) {
        // Channel 0 stands for the whole group, so the group needs at least one sound. It must
        // also be playing: otherwise neither condition of the loop changes and it never ends.
        const std::int32_t before = g->channels[0].refillCount.load();
        // Two ways out are needed because the thread runs freely. Either it has already refilled,
        // and the count moved, or a buffer is played out and still waits for it. Pumping an eighth
        // of a block at a time keeps the second buffer from running dry in between.
        while (g->channels[0].refillCount.load() == before && SourceInt(g->source, AL_BUFFERS_PROCESSED) == 0)
            ALCdevice_manual::Current()->Pump(1024);
        AwaitWakes({&g->wakes});
        ASSERT_NE(g->channels[0].refillCount.load(), before);
        ASSERT_TRUE(Settled(g));
    }
};

TEST_F(OggSyncGroupTest, LoopingSoundsEachWrapAtTheirOwnLength) {
    const std::int32_t index = Group(true, {0, 1});
    OggSyncThread* g = g_OggAudio.FindSyncGroup(index);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->count, 2);
    g_OggAudio.StartSyncGroup(index);
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(index));
    AwaitWakes({&g->wakes});
    ASSERT_TRUE(Settled(g));
    // Two blocks are queued at the start and seven more follow, 9 * 8192 = 73728 frames, enough to
    // take even the one-second sound past its end.
    for (int block = 0; block < 7; ++block) {
        PlayOneBlock(g);
        // The thread moves the positions under this lock, so holding it gives a consistent count
        // and position.
        CMutexGuard hold(g->lock);
        for (std::int32_t i : {0, 1}) {
            const SOggChannel& c = g->channels[static_cast<std::size_t>(i)];
            // Blocks decoded are one more than the refill count. With a count of 2 that is 3 *
            // 8192 = 24576 frames: position 24576 in the one-second sound, but 576 in the quarter
            // second after two wraps.
            const std::int64_t decoded = std::int64_t{c.refillCount.load() + 1} * 8192;
            EXPECT_EQ(c.positionFrames, decoded % (i == 0 ? 48000 : 12000)) << block << " " << i;
        }
    }
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(index));
    EXPECT_EQ(g->rate, 48000);
    EXPECT_EQ(g->format, 0x1101);
    EXPECT_GT(g_OggAudio.GetSyncGroupPosition(index), 0.0);
    int loud = 0;
    for (int i = 0; i < 1024; ++i) loud += std::abs(ALCdevice_manual::Current()->ShortAt(i, 0)) > 4000;
    EXPECT_GT(loud, 50);
}

TEST_F(OggSyncGroupTest, ANonLoopingGroupStopsByItself) {
    const std::int32_t index = Group(false, {0});
    OggSyncThread* g = g_OggAudio.FindSyncGroup(index);
    StartAndSettle(index, g);
    int blocks = 0;
    while (g_OggAudio.IsSyncGroupPlaying(index) && blocks < 10) {
        ALCdevice_manual::Current()->Pump(8192);
        AwaitWakes({&g->wakes});
        ++blocks;
    }
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(index));
    // 48000 frames fill 5.86 blocks, so the sixth block reaches the end of the sound. The limit of
    // 10 above only keeps a faulty group from looping forever.
    EXPECT_LE(blocks, 6);
    // The blocks already queued still play, however many wakes pass; then the group stops and
    // empties its source.
    AwaitWakes({&g->wakes});
    // The group already reports that it is not playing while its source still is: the first
    // follows the decoding, the second the queued audio.
    EXPECT_EQ(SourceInt(g->source, AL_SOURCE_STATE), AL_PLAYING);
    for (int i = 0; i < 4 && SourceInt(g->source, AL_SOURCE_STATE) != AL_STOPPED; ++i)
        ALCdevice_manual::Current()->Pump(8192);
    AwaitWakes({&g->wakes});
    EXPECT_EQ(SourceInt(g->source, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(SourceInt(g->source, AL_BUFFERS_QUEUED), 0);
    EXPECT_EQ(g->restartCount.load(), 0);
}

TEST_F(OggSyncGroupTest, TheThirtyThirdSoundIsRefused) {
    const std::int32_t index = g_OggAudio.CreateSyncGroup(false);
    cAudio_Sound* s = g_Audio.assets[1].get();
    // PlaySound answers with the channel the sound was given, counting up from 0.
    for (std::int32_t i = 0; i < 32; ++i) ASSERT_EQ(g_OggAudio.PlaySound(s, nullptr, index), i);
    ::testing::internal::CaptureStdout();
    // The refused sound gets 32, one past the last channel, and the count below stays at 32.
    EXPECT_EQ(g_OggAudio.PlaySound(s, nullptr, index), 32);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Too many sounds added to sync group, not adding this one.\n");
    EXPECT_EQ(g_OggAudio.FindSyncGroup(index)->count, 32);
    // A bad index adds nothing and answers 0.
    EXPECT_EQ(g_OggAudio.PlaySound(s, nullptr, index + 1), 0);
}

TEST_F(OggSyncGroupTest, AGainChangeRampsAcrossTheNextBlock) {
    const std::int32_t index = Group(true, {0});
    OggSyncThread* g = g_OggAudio.FindSyncGroup(index);
    StartAndSettle(index, g);
    Audio_SoundGain(0, 0.0f, 0);
    // The gain change is picked up by the next block the thread mixes, so exactly that block is
    // examined.
    PlayOneBlock(g);
    std::vector<std::int16_t> block(8192);
    {
        CMutexGuard hold(g->lock);
        // half switches between 0 and 1, and half ^ 1 selects the block written last: with half at
        // 0 the copy starts kOggBlockBytes into halves. The lock keeps the thread from refilling
        // it during the copy.
        std::memcpy(block.data(), g->halves + (g->half ^ 1) * kOggBlockBytes, kOggBlockBytes);
    }
    // Largest magnitude in a window. A 440 Hz period is about 109 samples at 48 kHz, so each
    // window used below spans more than two periods and is sure to contain a crest.
    auto peak = [&](int from, int to) {
        int m = 0;
        for (int i = from; i < to; ++i) m = std::max(m, std::abs(int{block[static_cast<std::size_t>(i)]}));
        return m;
    };
    EXPECT_GT(peak(0, 400), 14000);
    // Sample 4096 is the middle of the block, where a straight ramp from full gain to zero has
    // reached one half. The last 300 samples are left with at most 300 / 8192, about 3.7 %.
    EXPECT_GT(peak(3900, 4300), 6000);
    EXPECT_LT(peak(3900, 4300), 10500);
    EXPECT_LT(peak(8192 - 300, 8192), 1000);
}

TEST_F(OggSyncGroupTest, StartsThatCannotHappenSayWhy) {
    // This group is never destroyed and keeps slot 0, which is why the next one gets index 1.
    const std::int32_t empty = g_OggAudio.CreateSyncGroup(false);
    g_OggAudio.StartSyncGroup(empty);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(empty));
    const std::int32_t index = Group(true, {1});
    EXPECT_EQ(index, 1);
    OggSyncThread* g = g_OggAudio.FindSyncGroup(index);
    StartAndSettle(index, g);
    ::testing::internal::CaptureStdout();
    g_OggAudio.StartSyncGroup(index);
    // The wakes let the thread notice the second start, and Update follows before the capture
    // ends, so the message is in the captured text.
    AwaitWakes({&g->wakes});
    g_OggAudio.Update(g_Audio.voices);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ThreadIndex:(1): OggSyncThread already playing, ignoring new play request\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(g_OggAudio.IsSyncGroupPlaying(index));
    // A stop and a new start count as a restart; destroying frees the slot for the next group.
    g_OggAudio.StopSyncGroup(index);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(index));
    AwaitWakes({&g->wakes});
    // The restart must wait until the thread has emptied the queue, so that the stop is complete
    // before the new start.
    ASSERT_EQ(SourceInt(g->source, AL_BUFFERS_QUEUED), 0);
    g_OggAudio.StartSyncGroup(index);
    AwaitWakes({&g->wakes});
    // Only the start after the stop is counted; the one ignored while playing left no trace.
    EXPECT_EQ(g->restartCount.load(), 1);
    g_OggAudio.DestroySyncGroup(index);
    EXPECT_EQ(g_OggAudio.FindSyncGroup(index), nullptr);
    EXPECT_EQ(g_OggAudio.GetSyncGroupPosition(index), -1.0);
    // Slot 0 is still held by the empty group, so the freed slot is the first one available.
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(false), index);
}

TEST_F(OggSyncGroupTest, AGroupWhoseThreadDidNotStartIgnoresEverythingButDestroy) {
    g_OggAudio.testThreadStartError = 11;
    ::testing::internal::CaptureStdout();
    // A failed thread start still yields an index, and the group occupies its slot. The calls that
    // follow must all cope with a group that has no thread.
    const std::int32_t index = g_OggAudio.CreateSyncGroup(true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error 11 creating ogg thread\n");
    EXPECT_EQ(index, 0);
    cAudio_Sound* s = g_Audio.assets[0].get();
    EXPECT_EQ(g_OggAudio.PlaySound(s, nullptr, index), 0);
    g_OggAudio.StartSyncGroup(index);
    g_OggAudio.PauseSyncGroup(index);
    g_OggAudio.ResumeSyncGroup(index);
    g_OggAudio.StopSyncGroup(index);
    EXPECT_FALSE(g_OggAudio.IsSyncGroupPlaying(index));
    EXPECT_EQ(g_OggAudio.GetSyncGroupPosition(index), -1.0);
    g_OggAudio.Update(g_Audio.voices);
    // The slot stays taken until the group is destroyed.
    g_OggAudio.testThreadStartError = 0;
    // The new group gets 1 although the group in slot 0 never worked; once that one is destroyed,
    // 0 is handed out again.
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(true), 1);
    g_OggAudio.DestroySyncGroup(index);
    EXPECT_EQ(g_OggAudio.CreateSyncGroup(true), 0);
}

}  // namespace
}  // namespace audiotest

// Whole Ogg Vorbis decoding: frame counts, formats and samples of our encoder's and sox's files,
// the sound information, and corrupt data that must end in a message.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdlib>
#include <random>

#include "ogg_fixture.h"

namespace audiotest {
namespace {

// Opens the bytes as an in-memory file and asks libvorbisfile for the length, as an independent
// check on what DecompressOgg produces. The result counts samples per channel, so callers multiply
// by the channel count before comparing with interleaved data. Returns -1 when the stream does not
// open.
std::int64_t PcmTotal(const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    OggVorbis_File vf;
    // vorbisfile takes over the FILE only when ov_open succeeds. On failure it must be closed
    // here; on success ov_clear closes it, and a second fclose would be an error.
    if (ov_open(f, &vf, nullptr, 0) < 0) {
        std::fclose(f);
        return -1;
    }
    // The index -1 asks for the sum over all logical streams in the file, not just one of them.
    const std::int64_t total = ov_pcm_total(&vf, -1);
    ov_clear(&vf);
    return total;
}

// Has sox synthesise half a second of a 440 Hz sine into path and reads the file back. The
// arguments stand before the output path, so they set its rate and channel count. An empty result
// means sox failed or is not installed, and callers then drop the case.
std::vector<std::uint8_t> SoxFile(const std::string& path, const std::string& arguments) {
    const std::string command = "sox -q -n " + arguments + " " + path + " synth 0.5 sine 440 vol 0.5 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Result of one whole decode. A buffer of 0 means it failed, and the other fields then keep their
// zero or empty defaults.
struct Decoded {
    std::uint32_t buffer = 0;
    int format = 0, rate = 0;
    std::vector<std::int16_t> samples;
};

class OggDecodeTest : public OggTest {
public:
    // Runs DecompressOgg on a fresh sound and reads the result back through the AL calls. The
    // sound only points into bytes, so the vector must outlive every use of m_sound. A successful
    // buffer is left for the caller to delete.
    Decoded Decode(const std::vector<std::uint8_t>& bytes, const char* name = "snd_ogg") {
        m_sound = std::make_unique<cAudio_Sound>();
        m_sound->name = name;
        m_sound->decompressOnLoad = true;
        m_sound->compressedData = bytes.empty() ? nullptr : bytes.data();
        m_sound->compressedSize = static_cast<std::uint32_t>(bytes.size());
        Decoded d;
        d.buffer = DecompressOgg(m_sound.get());
        if (d.buffer == 0) return d;
        alBufferAdoptData(d.buffer);
        int bits = 0, channels = 0;
        alGetBufferi(d.buffer, AL_FREQUENCY, &d.rate);
        alGetBufferi(d.buffer, AL_BITS, &bits);
        alGetBufferi(d.buffer, AL_CHANNELS, &channels);
        // Any count other than one is reported as stereo, which is enough here because files with
        // more channels are refused before a buffer exists.
        d.format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        EXPECT_EQ(bits, 16);
        d.samples = BufferSamples(d.buffer);
        return d;
    }

    std::unique_ptr<cAudio_Sound> m_sound;
};

TEST_F(OggDecodeTest, WholeDecodesMatchTheEncodedSines) {
    Start();
    // The expected rate and channels repeat the parameters the fixtures were encoded with, so a
    // decoder that assumed one fixed format would fail on the 22050 Hz stereo entry.
    const struct {
        const std::vector<std::uint8_t>* bytes;
        int rate, channels;
        double seconds, hz;
    } cases[] = {{&Oggs().sine1s, 48000, 1, 1.0, 440.0},
                 {&Oggs().sineQuarter, 48000, 1, 0.25, 660.0},
                 {&Oggs().stereo, 22050, 2, 0.25, 440.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate * c.channels);
        ::testing::internal::CaptureStdout();
        const Decoded d = Decode(*c.bytes);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Decoding ogg snd_ogg ..."), std::string::npos) << out;
        ASSERT_NE(d.buffer, 0u) << out;
        EXPECT_EQ(d.format, c.channels == 1 ? 0x1101 : 0x1103);
        EXPECT_EQ(d.rate, c.rate);
        const std::int64_t total = PcmTotal(*c.bytes);
        // The samples are interleaved: the quarter-second mono fixture gives 12000 frames and
        // 12000 samples, while a stereo stream gives two samples for each frame.
        EXPECT_EQ(static_cast<std::int64_t>(d.samples.size()), total * c.channels);
        const auto sine = soundfix::SineSamples(static_cast<int>(total), c.channels, c.rate, c.hz);
        // Vorbis is lossy, so the samples cannot be compared exactly. The correlation is divided
        // by both signals' energy and so ignores overall level, but a wrong pitch, a shift in time
        // or swapped interleaving pulls it well below 0.99.
        EXPECT_GT(Correlation(sine, d.samples, d.samples.size()), 0.99);
        // The mixer owns the samples and frees them with the buffer.
        alDeleteBuffers(1, &d.buffer);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
}

TEST_F(OggDecodeTest, SoxEncodedFileDecodesToo) {
    const auto bytes = SoxFile(m_sandbox.Root() + "/sox.ogg", "-r 44100 -c 1");
    if (bytes.empty()) GTEST_SKIP() << "sox is not installed (scripts/setup.sh adds it)";
    Start();
    ::testing::internal::CaptureStdout();
    const Decoded d = Decode(bytes);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(d.buffer, 0u);
    EXPECT_EQ(d.format, 0x1101);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(static_cast<std::int64_t>(d.samples.size()), PcmTotal(bytes));
    const auto sine = soundfix::SineSamples(static_cast<int>(d.samples.size()), 1, 44100, 440.0);
    EXPECT_GT(Correlation(sine, d.samples, d.samples.size()), 0.99);
}

TEST_F(OggDecodeTest, SoundInfoComesFromTheStream) {
    WriteBundleFile("music.ogg", Oggs().phrase);
    databuild::Project p;
    p.audio = {{Oggs().stereo}, {Oggs().sine1s}};
    // Kind 102 reads the embedded data and kind 100 reads the named file. snd_music also carries
    // data index 0, the 22050 Hz stereo entry, so taking its information from the embedded data
    // instead of music.ogg would show up as a wrong rate and channel count.
    p.sounds = {OggSound("snd_stereo", 102, 0), OggSound("snd_music", 100, 0, "music.ogg"),
                OggSound("snd_whole", 103, 1), OggSound("snd_gone", 100, 0, "gone.ogg")};
    ::testing::internal::CaptureStdout();
    StartGame(p);
    for (auto& s : g_Audio.assets) Ogg_ReadSoundInfo(s.get());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const struct {
        int index, rate, channels;
        float length;
    } cases[] = {{0, 22050, 2, 0.25f}, {1, 48000, 1, 3.0f}, {2, 48000, 1, 1.0f}};
    for (const auto& c : cases) {
        const cAudio_Sound& s = *g_Audio.assets[static_cast<std::size_t>(c.index)];
        EXPECT_EQ(s.sampleRate, c.rate) << c.index;
        EXPECT_EQ(s.channels, c.channels) << c.index;
        EXPECT_NEAR(s.length, c.length, 0.001f) << c.index;
        // Frames are the rounded product of length and rate: 3.0 * 48000 is 144000, and 0.25 *
        // 22050 is 5512.5, which llround takes up to 5513.
        EXPECT_EQ(s.totalFrames, std::llround(c.length * c.rate)) << c.index;
    }
    // The kind 103 sound was decoded whole when prepared.
    EXPECT_GT(g_Audio.assets[2]->alBuffer, 0);
    EXPECT_NE(out.find("can't find file for snd_gone at "), std::string::npos) << out;
    // A negative length marks a sound whose information could not be read.
    EXPECT_LT(g_Audio.assets[3]->length, 0.0f);
}

// Bytes that are not a usable Ogg Vorbis stream.
std::vector<std::uint8_t> FirstPage(const std::vector<std::uint8_t>& ogg) {
    // An Ogg page has a 27-byte header whose last byte is the number of segments, then one length
    // byte per segment, then the body. The page size is the sum of the three: one segment of 30
    // bytes makes 27 + 1 + 30 = 58. The input must begin with a complete page.
    const std::size_t segments = ogg[26];
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += ogg[27 + i];
    return std::vector<std::uint8_t>(ogg.begin(), ogg.begin() + static_cast<std::ptrdiff_t>(27 + segments + body));
}

struct CorruptCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;  // of the whole decode
};

// Builds the broken inputs, each paired with text the whole decode must print. The six-channel
// entry appears only when sox works, so the list has four or five entries and callers must use its
// size.
std::vector<CorruptCase> CorruptCases(const std::string& folder) {
    const auto& good = Oggs().sineQuarter;
    std::vector<CorruptCase> cases;
    cases.push_back({"truncated after the identification header", FirstPage(good), "opening ogg stream"});
    cases.push_back({"all zeros", std::vector<std::uint8_t>(4096, 0), "opening ogg stream"});
    auto flipped = good;
    const std::size_t second = FirstPage(good).size();
    // Skips the second page's header and its segment table, then goes 40 bytes into the body.
    // Flipping all eight bits always changes the byte, and the page checksum that libogg verifies
    // no longer matches.
    flipped[second + 27 + flipped[second + 26] + 40] ^= 0xFF;  // inside the comment/setup page
    cases.push_back({"flipped byte in the setup header", flipped, "opening ogg stream"});
    // The fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 random(67);
    std::vector<std::uint8_t> noise(8192);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    cases.push_back({"random bytes", noise, "opening ogg stream"});
    // libvorbisenc leaks a block when it sets up six channels, so sox encodes this one.
    if (auto six = SoxFile(folder + "/six.ogg", "-r 48000 -c 6"); !six.empty())
        cases.push_back({"six channels", six, "has 6 channels: only mono and stereo play"});
    return cases;
}

TEST_F(OggDecodeTest, CorruptDataEndsInAMessage) {
    const auto cases = CorruptCases(m_sandbox.Root());
    databuild::Project p;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        p.audio.push_back({cases[i].bytes});
        // One index i serves the data entry, the sound and the case, so asset i below always
        // belongs to cases[i].
        p.sounds.push_back(OggSound(("snd_" + std::to_string(i)).c_str(), 102, static_cast<std::int32_t>(i)));
    }
    StartGame(p);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ::testing::internal::CaptureStdout();
        const Decoded d = Decode(cases[i].bytes);
        cAudio_Sound& s = *g_Audio.assets[i];
        Ogg_ReadSoundInfo(&s);
        // Streamed, the channel goes idle with the thread's message and the voice is released.
        const std::int32_t voice = Play(static_cast<std::int32_t>(i));
        // The pointer is kept beyond the end of the voice because the last check still needs its
        // sourceIndex.
        CNoise* v = g_Audio.voices.back().get();
        // Zero frames are pumped, so the voice must end because the stream failed and not because
        // audio played out.
        const bool ended = StepUntil([&] { return !v->active.load(); }, 100, 0);
        Step(0);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(d.buffer, 0u);
        EXPECT_NE(out.find(cases[i].message), std::string::npos) << out;
        EXPECT_NE(out.find("ThreadIndex:("), std::string::npos) << out;
        EXPECT_LT(s.length, 0.0f);
        // Play hands out a proper voice id even for unusable data; the failure only shows later,
        // when the streaming side tries to open it.
        EXPECT_GT(voice, kAudioVoiceBase);
        EXPECT_TRUE(ended);
        EXPECT_EQ(g_OggAudio.FindChannel(v->sourceIndex)->state, eOggChannel_Idle);
    }
}

}  // namespace
}  // namespace audiotest

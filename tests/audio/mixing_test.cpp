// Mixing on the manual device: resampling steps, gains, ends of data, delayed starts, output
// formats.
#include <cmath>
#include <functional>
#include <string>

#include "mixer_fixture.h"

namespace audiotest {
namespace {

// Pumps a manual device by set numbers of frames and compares single output samples and source
// offsets with values worked out by hand. Pump mixes on the calling thread, so the results are
// repeatable and a test can change a source between two blocks. Most tests keep source and device
// at the same rate, where samples pass through without interpolation and can be compared exactly.
// A centred mono source reaches each of two speakers scaled by kCentre, which is why that factor
// recurs in the expected values.
class MixingTest : public MixerTest {
protected:
    // A playing source over a mono 16-bit ramp 1000, 2000, ... of `frames` frames.
    std::uint32_t PlayRamp(int frames, int frequency, bool looping = false) {
        // Frame i holds (i + 1) * 10, so even frame 0 differs from silence. Frame 3275 (32760) is
        // the last that fits in 16 bits; RampValue doesn't match the frames after it.
        std::vector<std::int16_t> ramp(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>((i + 1) * 10);
        std::uint32_t source = NewSource();
        // The buffer is attached before the play call, since a playing source refuses a new one.
        alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, ramp, frequency)));
        alSourcei(source, AL_LOOPING, looping ? 1 : 0);
        alSourcePlay(source);
        return source;
    }

    // Gives the value the mixer should produce for a ramp frame at full gain: the 16-bit sample
    // over 32768, so frame 0 is 10 / 32768.
    static float RampValue(int frame) { return static_cast<float>((frame + 1) * 10) / 32768.0f; }
};

TEST_F(MixingTest, EqualRatesReproduceTheSamplesAtTheCentredGain) {
    PlayRamp(2000, 48000);
    device->Pump(1024);
    for (int frame : {0, 1, 500, 1023}) {
        EXPECT_EQ(kCentre * RampValue(frame), device->FloatAt(frame, 0)) << frame;
        EXPECT_EQ(kCentre * RampValue(frame), device->FloatAt(frame, 1)) << frame;
    }
}

TEST_F(MixingTest, A44100HzBufferOnA48000HzDeviceStepsBy15052) {
    std::uint32_t source = PlayRamp(4000, 44100);
    // Before its first block a source has no Doppler factor yet, so it would not move.
    EXPECT_EQ(0u, aluSourceStep(context->sources, context->sources->currentBuffer, device));
    device->Pump(1600);
    // Steps are fixed-point numbers with 14 fraction bits, so 16384 means one frame. 44100 / 48000
    // * 16384 is 15052.8, cut to 15052.
    EXPECT_EQ(15052u, aluSourceStep(context->sources, context->sources->currentBuffer, device));
    // 1600 steps add up to 24083200, which is 1469 whole frames after the shift.
    EXPECT_EQ((15052 * 1600) >> 14, SourceInt(source, AL_SAMPLE_OFFSET));
    // Output frame 1 falls about 0.919 of the way from ramp frame 0 to frame 1, so the expected
    // sample blends the two by that fraction.
    const float f = 15052.0f / 16384.0f;
    EXPECT_FLOAT_EQ(kCentre * ((1 - f) * RampValue(0) + f * RampValue(1)), device->FloatAt(1, 0));
}

TEST_F(MixingTest, StereoSourcesMapChannelByChannel) {
    std::uint32_t source = NewSource();
    // Left and right differ in size and sign, so swapped or blended channels would show.
    std::vector<float> frames = {0.25f, -0.5f, 0.25f, -0.5f};
    alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_STEREO_FLOAT32, frames, 48000)));
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    device->Pump(4);
    EXPECT_EQ(kCentre * 0.25f, device->FloatAt(0, 0));
    EXPECT_EQ(kCentre * -0.5f, device->FloatAt(0, 1));

    // Open destroys the old context with its sources and buffers, so both are made again below.
    // The expected mono sample is 0.125 - 0.25 = -0.125.
    Open(AL_FORMAT_MONO_FLOAT32, 48000);  // a mono device takes half of each channel
    source = NewSource();
    alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_STEREO_FLOAT32, frames, 48000)));
    alSourcei(source, AL_LOOPING, 1);
    alSourcePlay(source);
    device->Pump(4);
    EXPECT_FLOAT_EQ(0.5f * 0.25f + 0.5f * -0.5f, device->FloatAt(0, 0));
}

TEST_F(MixingTest, SixteenAndEightBitOutputIsLimitedFloatIsNot) {
    // Frame 0 lies above full scale and frame 1 within it. The 16-bit output limits 1.5 to 32767
    // and gives -16384 for -0.5; the 8-bit output, centred on 128, gives 255 and 64.
    const std::vector<float> loud = {1.5f, -0.5f};
    struct Case {
        int format;
        std::function<float(ALCdevice_manual&)> first;
        float expected;
    };
    const Case cases[] = {
        {AL_FORMAT_MONO16, [](ALCdevice_manual& d) { return static_cast<float>(d.ShortAt(0, 0)); }, 32767.0f},
        {AL_FORMAT_MONO_FLOAT32, [](ALCdevice_manual& d) { return d.FloatAt(0, 0); }, 1.5f},
        {AL_FORMAT_MONO8, [](ALCdevice_manual& d) { return static_cast<float>(d.ByteAt(0, 0)); }, 255.0f},
        {AL_FORMAT_MONO8, [](ALCdevice_manual& d) { return static_cast<float>(d.ByteAt(1, 0)); }, 64.0f},
        {AL_FORMAT_MONO16, [](ALCdevice_manual& d) { return static_cast<float>(d.ShortAt(1, 0)); }, -16384.0f},
    };
    for (const Case& c : cases) {
        Open(c.format, 48000);
        std::uint32_t source = NewSource();
        alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO_FLOAT32, loud, 48000)));
        // Full gain without the panning share, so the expected numbers follow straight from the
        // samples.
        alSourcei(source, AL_SOURCE_UNPANNED, 1);
        // Without looping, the second frame would be the last of the data and would not be heard.
        alSourcei(source, AL_LOOPING, 1);
        alSourcePlay(source);
        device->Pump(2);
        EXPECT_EQ(c.expected, c.first(*device)) << std::hex << c.format;
    }
}

TEST_F(MixingTest, TheFrameWrittenAtTheEndIsNotCounted) {
    std::uint32_t source = PlayRamp(100, 48000);
    device->Pump(1600);
    // Frame 98 is the last one heard out of 100. Frame 99 stays silent, and the stopped source is
    // back at position 0.
    EXPECT_EQ(kCentre * RampValue(98), device->FloatAt(98, 0));
    EXPECT_EQ(0.0f, device->FloatAt(99, 0));
    EXPECT_EQ(AL_STOPPED, SourceInt(source, AL_SOURCE_STATE));
    EXPECT_EQ(0u, context->sources->playPosition);
}

TEST_F(MixingTest, LoopingRepeatsTheCurrentBuffer) {
    std::uint32_t source = PlayRamp(100, 48000, true);
    device->Pump(250);
    // 250 - 2 * 100 = 50: a looping pass is the full 100 frames long, with no frame dropped at the
    // seam.
    EXPECT_EQ(50, SourceInt(source, AL_SAMPLE_OFFSET));
    EXPECT_EQ(kCentre * RampValue(0), device->FloatAt(100, 0));
    EXPECT_EQ(kCentre * RampValue(49), device->FloatAt(249, 0));
}

TEST_F(MixingTest, AHugeStepWrapsInsideShortBuffers) {
    std::uint32_t looping = PlayRamp(3, 48000, true);
    // Asks for an advance of 1000 frames per output frame in a buffer of 3, so a single step
    // passes the end many times over. The offset must still come back within 0 to 2.
    alSourcef(looping, AL_PITCH, 1000);
    std::uint32_t queued = NewSource();
    std::uint32_t buffers[2] = {NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(3, 100), 48000),
                                NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(3, 200), 48000)};
    alSourceQueueBuffers(queued, 2, buffers);
    alSourcef(queued, AL_PITCH, 2);
    // The two queued buffers hold 6 frames together, so this offset has to run through the whole
    // queue and end with both buffers processed.
    alSourcef(queued, AL_SAMPLE_OFFSET, 4000);  // far past the data
    alSourcePlay(queued);
    for (int block = 0; block < 3; ++block) device->Pump(1024);
    EXPECT_EQ(AL_PLAYING, SourceInt(looping, AL_SOURCE_STATE));
    EXPECT_GE(SourceInt(looping, AL_SAMPLE_OFFSET), 0);
    EXPECT_LT(SourceInt(looping, AL_SAMPLE_OFFSET), 3);
    EXPECT_EQ(AL_STOPPED, SourceInt(queued, AL_SOURCE_STATE));
    EXPECT_EQ(2, SourceInt(queued, AL_BUFFERS_PROCESSED));
}

TEST_F(MixingTest, AQueuedSourceCrossesIntoTheNextBuffer) {
    std::uint32_t source = NewSource();
    std::uint32_t buffers[2] = {NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(10, 3276), 48000),
                                NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(10, -3276), 48000)};
    alSourceQueueBuffers(source, 2, buffers);
    alSourcePlay(source);
    device->Pump(15);
    // Frame 9, the last of the first buffer, is heard, and the second buffer follows directly. The
    // dropped frame belongs to the end of the data, not to a crossing between buffers.
    EXPECT_EQ(kCentre * (3276 / 32768.0f), device->FloatAt(9, 0));
    EXPECT_EQ(kCentre * (-3276 / 32768.0f), device->FloatAt(10, 0));
    EXPECT_EQ(1, SourceInt(source, AL_BUFFERS_PROCESSED));
    // 15 frames less the 10 of the finished buffer; the offset counts within the current one.
    EXPECT_EQ(5, SourceInt(source, AL_SAMPLE_OFFSET));
}

TEST_F(MixingTest, GainChangesRampOverOneBlockAndReadBackAfterTheMix) {
    std::vector<std::int16_t> level(4096, 16384);
    std::uint32_t source = NewSource();
    alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, level, 48000)));
    alSourcePlay(source);
    // Gives the source a block at gain 1, the level from which the next block's ramp starts.
    device->Pump(100);
    alSourcef(source, AL_GAIN, 0.5f);
    EXPECT_EQ(1.0f, SourceFloat(source, AL_GAIN));
    device->Pump(100);
    EXPECT_EQ(0.5f, SourceFloat(source, AL_GAIN));
    EXPECT_FLOAT_EQ(kCentre * 0.5f, device->FloatAt(0, 0));  // the ramp starts at the old gain
    // The gain falls from 1 to 0.5 over 100 frames, so at frame 99 it is 1 - 0.5 * 0.99 = 0.505.
    // The full 0.5 is reached with the next block.
    EXPECT_NEAR(kCentre * 0.5f * 0.505f, device->FloatAt(99, 0), 1e-5f);
    device->Pump(100);
    EXPECT_FLOAT_EQ(kCentre * 0.25f, device->FloatAt(0, 0));
}

TEST_F(MixingTest, ADelayedStartBeginsPartWayIntoTheBlock) {
    Open(AL_FORMAT_STEREO_FLOAT32, 44100);
    UseTestClock(5000000);
    device->Pump(1600);  // the last mix ends at 5 s
    // 10 ms after the end of the last mix, which is 441 frames at 44100 Hz. Frames 0 to 440 are
    // silent, and the remaining 1600 - 441 = 1159 advance the source. The next block is played
    // whole.
    g_alPlayTime.store(5010000);
    std::uint32_t source = PlayRamp(44100, 44100);
    device->Pump(1600);
    EXPECT_EQ(0.0f, device->FloatAt(440, 0));
    EXPECT_EQ(kCentre * RampValue(0), device->FloatAt(441, 0));
    EXPECT_EQ(1159, SourceInt(source, AL_SAMPLE_OFFSET));
    device->Pump(1600);
    EXPECT_EQ(1159 + 1600, SourceInt(source, AL_SAMPLE_OFFSET));
}

TEST_F(MixingTest, UnmixableFormatsPrintAndStaySilent) {
    std::uint32_t source = NewSource();
    alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO_DOUBLE, std::vector<double>(64, 0.5), 48000)));
    alSourcePlay(source);
    testing::internal::CaptureStdout();
    device->Pump(16);
    device->Pump(16);
    std::string printed = testing::internal::GetCapturedStdout();
    // The message comes once per block, hence twice for two pumps. The source keeps its playing
    // state although nothing of it is heard.
    const std::string line = "no mixing function for 1 source channels 8 source bytes\n";
    EXPECT_EQ(line + line, printed);
    EXPECT_EQ(0.0f, device->FloatAt(0, 0));
    EXPECT_EQ(AL_PLAYING, SourceInt(source, AL_SOURCE_STATE));
}

TEST_F(MixingTest, ASourceOfAnotherListenerIsNotHeardAndNeverMovesUnmixed) {
    std::uint32_t source = NewSource();
    // The source already exists, but playing it under mask 2 takes it away from this listener. An
    // unmixed source holds its position, so after the change to mask 1 it starts from frame 0 and
    // reaches 100.
    alSetPlayListenerMask(2);
    alSourcei(source, AL_BUFFER, static_cast<int>(NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(500, 1000), 48000)));
    alSourcePlay(source);
    device->Pump(100);
    EXPECT_EQ(0.0f, device->FloatAt(0, 0));
    EXPECT_EQ(0, SourceInt(source, AL_SAMPLE_OFFSET));
    alSourceSetListenerMask(source, 1);
    device->Pump(100);
    EXPECT_EQ(100, SourceInt(source, AL_SAMPLE_OFFSET));
}

TEST_F(MixingTest, UnpannedMixesGiveEveryChannelTheWholeGain) {
    Open(AL_FORMAT_51CHN32, 48000);
    PlayRamp(100, 48000);
    // With false the mix skips panning: the mono sample goes to all six channels without the
    // kCentre factor, so frame 3 reads 40 / 32768 everywhere.
    device->Pump(8, false);
    for (int channel = 0; channel < 6; ++channel) EXPECT_EQ(RampValue(3), device->FloatAt(3, channel)) << channel;
}

}  // namespace
}  // namespace audiotest

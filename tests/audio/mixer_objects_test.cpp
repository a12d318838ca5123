// The interface's objects: errors, buffers, sources and their parameters.
#include <functional>
#include <limits>
#include <string>

#include "mixer_fixture.h"
#include "zarnith/foundation/memory_manager.h"

namespace audiotest {
namespace {

// Checks what the audio calls store, return and report, mostly without mixing any sound. The tests
// act through source and buffer ids on the fixture's manual device, then read the result back
// through the getters and the single error slot. That slot is shared by all the calls and is
// emptied by reading it, so a test reads it right after the call it checks. A few tests pump the
// device to move a source into its data, or look into the context where no getter is used.
class MixerObjectsTest : public MixerTest {};

// Runs a table of single calls against a fresh source and buffer and compares the error left
// behind. To add a case, give its name, the call and the expected error; the loop does the rest.
TEST_F(MixerObjectsTest, EdgeCasesSetTheExpectedError) {
    const std::vector<std::int16_t> stereo(3, 0);  // 6 bytes: one and a half stereo frames
    struct Case {
        const char* name;
        std::function<void(MixerObjectsTest&, std::uint32_t source, std::uint32_t buffer)> call;
        int error;
    };
    // Some rows pin the order or the absence of a check. Size 0 with a quadraphonic format reports
    // the size, not the format. A setter on an unknown source stays silent even with a bad value,
    // while a getter reports the name. An unknown id given as AL_BUFFER is no error either.
    const Case cases[] = {
        {"stereo 16-bit data of 6 bytes", [&](auto&, auto, auto b) { alBufferData(b, AL_FORMAT_STEREO16, stereo.data(), 6, 44100); }, AL_INVALID_VALUE},
        {"quadraphonic buffer", [&](auto&, auto, auto b) { alBufferData(b, AL_FORMAT_QUAD16, stereo.data(), 4, 44100); }, AL_INVALID_ENUM},
        {"size 0 before the format", [&](auto&, auto, auto b) { alBufferData(b, AL_FORMAT_QUAD16, stereo.data(), 0, 44100); }, AL_INVALID_VALUE},
        {"unknown buffer", [&](auto&, auto, auto) { alBufferData(999, AL_FORMAT_MONO16, stereo.data(), 2, 44100); }, AL_INVALID_NAME},
        {"pitch below 0", [](auto&, auto s, auto) { alSourcef(s, AL_PITCH, -1); }, AL_INVALID_VALUE},
        {"pitch NaN", [](auto&, auto s, auto) { alSourcef(s, AL_PITCH, std::numeric_limits<float>::quiet_NaN()); }, AL_INVALID_VALUE},
        {"max gain 1.5", [](auto&, auto s, auto) { alSourcef(s, AL_MAX_GAIN, 1.5f); }, AL_INVALID_VALUE},
        {"reference distance 1000", [](auto&, auto s, auto) { alSourcef(s, AL_REFERENCE_DISTANCE, 1000); }, AL_NO_ERROR},
        {"buffer while playing", [](auto&, auto s, auto b) { alSourcePlay(s); alSourcei(s, AL_BUFFER, static_cast<int>(b)); }, AL_INVALID_VALUE},
        {"buffer while paused", [](auto&, auto s, auto b) { alSourcePause(s); alSourcei(s, AL_BUFFER, static_cast<int>(b)); }, AL_INVALID_VALUE},
        {"unknown buffer id as AL_BUFFER", [](auto&, auto s, auto) { alSourcei(s, AL_BUFFER, 12345); }, AL_NO_ERROR},
        {"looping 2", [](auto&, auto s, auto) { alSourcei(s, AL_LOOPING, 2); }, AL_INVALID_VALUE},
        {"float setter given AL_LOOPING", [](auto&, auto s, auto) { alSourcef(s, AL_LOOPING, 1); }, AL_INVALID_ENUM},
        {"getter of AL_POSITION", [](auto& t, auto s, auto) { t.SourceInt(s, AL_POSITION); }, AL_INVALID_ENUM},
        {"getter of an unknown source", [](auto& t, auto, auto) { t.SourceInt(999, AL_SOURCE_STATE); }, AL_INVALID_NAME},
        {"getter without out", [](auto&, auto s, auto) { alGetSourcei(s, AL_SOURCE_STATE, nullptr); }, AL_INVALID_VALUE},
        {"setter of an unknown source", [](auto&, auto, auto) { alSourcef(999, AL_PITCH, -1); }, AL_NO_ERROR},
        {"unqueue more than processed", [](auto&, auto s, auto b) {
             // One buffer is queued and none is processed, so asking for two back must fail.
             alSourceQueueBuffers(s, 1, &b);
             std::uint32_t out[2];
             alSourceUnqueueBuffers(s, 2, out);
         }, AL_INVALID_VALUE},
        {"queue a buffer queued elsewhere", [](auto& t, auto s, auto b) {
             // A buffer may sit in one source's queue at a time, so the second source is refused.
             std::uint32_t other = t.NewSource();
             alSourceQueueBuffers(other, 1, &b);
             alSourceQueueBuffers(s, 1, &b);
         }, AL_INVALID_VALUE},
        {"queue one buffer twice in a call", [](auto&, auto s, auto b) {
             // The same rule holds within one call: the second entry meets a buffer that the first
             // already claims.
             std::uint32_t twice[2] = {b, b};
             alSourceQueueBuffers(s, 2, twice);
         }, AL_INVALID_VALUE},
        {"distance model 5", [](auto&, auto, auto) { alDistanceModel(5); }, AL_INVALID_VALUE},
        {"listener gain below 0", [](auto&, auto, auto) { alListenerf(AL_GAIN, -0.5f); }, AL_INVALID_VALUE},
        {"listener pitch", [](auto&, auto, auto) { alListenerf(AL_PITCH, 1); }, AL_INVALID_ENUM},
        {"buffer bits without out", [](auto&, auto, auto b) { alGetBufferi(b, AL_BITS, nullptr); }, AL_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sources and buffers pile up in the one context across the cases, but a new pair keeps a
        // case from seeing the state its predecessor left, such as a playing source.
        std::uint32_t source = NewSource();
        std::uint32_t buffer = 0;
        alGenBuffers(1, &buffer);
        // Drops anything the preparation left, so that the slot holds the result of the tested
        // call alone.
        alGetError();
        c.call(*this, source, buffer);
        EXPECT_EQ(c.error, alGetError());
        // The read above must also have emptied the slot.
        EXPECT_EQ(AL_NO_ERROR, alGetError());
    }
}

TEST_F(MixerObjectsTest, TheErrorSlotKeepsTheLastError) {
    // Two different errors follow each other unread: first an invalid value, then an invalid enum.
    // The later one overwrites the earlier, whereas standard OpenAL keeps the first until it is
    // read.
    alSourcef(NewSource(), AL_PITCH, -1);
    alListenerf(AL_PITCH, 1);
    EXPECT_EQ(AL_INVALID_ENUM, alGetError());
    EXPECT_EQ(AL_NO_ERROR, alGetError());
}

TEST_F(MixerObjectsTest, BufferQueriesAndStoredValues) {
    std::uint32_t stereoFloat = NewBuffer(AL_FORMAT_STEREO_FLOAT32, std::vector<float>(8), 22050);
    // Double samples are accepted and described here, although the mixer has no function for them.
    std::uint32_t monoDouble = NewBuffer(AL_FORMAT_MONO_DOUBLE, std::vector<double>(4), 8000);
    int value = 0;
    alGetBufferi(stereoFloat, AL_BITS, &value);
    EXPECT_EQ(32, value);
    alGetBufferi(stereoFloat, AL_CHANNELS, &value);
    EXPECT_EQ(2, value);
    alGetBufferi(stereoFloat, AL_SIZE, &value);
    // Bytes, not frames: 8 floats of 4 bytes. That this equals the 32 bits above is chance.
    EXPECT_EQ(32, value);
    alGetBufferi(stereoFloat, AL_FREQUENCY, &value);
    EXPECT_EQ(22050, value);
    alGetBufferi(monoDouble, AL_BITS, &value);
    EXPECT_EQ(64, value);
    EXPECT_TRUE(alIsBuffer(stereoFloat));
    EXPECT_FALSE(alIsBuffer(0));

    std::uint32_t source = NewSource();
    // A pitch of 0 is accepted but raised to 0.001, so a playing source can't stand still through
    // its pitch.
    alSourcef(source, AL_PITCH, 0);
    EXPECT_FLOAT_EQ(0.001f, SourceFloat(source, AL_PITCH));
    alSourcef(source, AL_GAIN, 0.5f);
    EXPECT_FLOAT_EQ(1.0f, SourceFloat(source, AL_GAIN));  // until the next mix
    EXPECT_EQ(2147483647, SourceInt(source, AL_MAX_DISTANCE));  // the largest float, saturated
    // Neither AL_BUFFER nor a queue has been set, so the source has no type yet.
    EXPECT_EQ(AL_UNDETERMINED, SourceInt(source, AL_SOURCE_TYPE));
    EXPECT_EQ(AL_INVERSE_DISTANCE_CLAMPED, SourceInt(source, AL_DISTANCE_MODEL));
}

TEST_F(MixerObjectsTest, OffsetsReadZeroUnlessPlayingOrPaused) {
    std::uint32_t source = NewSource();
    // At 100 frames a second the conversions are easy to follow: offset 250 reads as 2.5 s, and
    // setting 1.0 s gives offset 100.
    std::uint32_t buffer = NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(1000), 100);
    alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
    alSourcef(source, AL_SAMPLE_OFFSET, 250);
    EXPECT_EQ(0, SourceInt(source, AL_SAMPLE_OFFSET));  // initial
    // Pausing works from the initial state too, and brings out the offset that was stored but read
    // as 0 before.
    alSourcePause(source);
    EXPECT_EQ(250, SourceInt(source, AL_SAMPLE_OFFSET));
    EXPECT_FLOAT_EQ(2.5f, SourceFloat(source, AL_SEC_OFFSET));
    alSourcef(source, AL_SEC_OFFSET, 1.0f);
    EXPECT_EQ(100, SourceInt(source, AL_SAMPLE_OFFSET));
    alSourceStop(source);
    EXPECT_EQ(0, SourceInt(source, AL_SAMPLE_OFFSET));
}

TEST_F(MixerObjectsTest, SecOffsetWithoutACurrentBufferDoesNothing) {
    std::uint32_t source = NewSource();
    alSourcef(source, AL_SAMPLE_OFFSET, 7);
    // Seconds need a buffer's frequency to become frames. With no buffer the call is dropped
    // without an error and the 7 stays, while reading in seconds gives 0.
    alSourcef(source, AL_SEC_OFFSET, 3.0f);
    alSourcePause(source);
    EXPECT_EQ(7, SourceInt(source, AL_SAMPLE_OFFSET));
    EXPECT_EQ(0.0f, SourceFloat(source, AL_SEC_OFFSET));
    EXPECT_EQ(AL_NO_ERROR, alGetError());
}

TEST_F(MixerObjectsTest, StopCountsEveryQueuedBufferAsProcessed) {
    std::uint32_t source = NewSource();
    std::uint32_t buffers[2] = {NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(4), 100),
                                NewBuffer(AL_FORMAT_MONO16, std::vector<std::int16_t>(4), 100)};
    alSourceQueueBuffers(source, 2, buffers);
    EXPECT_EQ(2, SourceInt(source, AL_BUFFERS_QUEUED));
    EXPECT_EQ(1, SourceInt(source, AL_BUFFER));
    // The source never played, yet stopping it marks both buffers as processed. This is what lets
    // a caller take back a whole queue at once, in the order it was queued.
    alSourceStop(source);
    EXPECT_EQ(2, SourceInt(source, AL_BUFFERS_PROCESSED));
    std::uint32_t out[2] = {};
    alSourceUnqueueBuffers(source, 2, out);
    EXPECT_EQ(buffers[0], out[0]);
    EXPECT_EQ(buffers[1], out[1]);
    EXPECT_EQ(0, SourceInt(source, AL_BUFFERS_QUEUED));
    EXPECT_EQ(0, SourceInt(source, AL_BUFFER));
    // Unqueued buffers may be queued again.
    alSourceQueueBuffers(source, 2, buffers);
    EXPECT_EQ(AL_NO_ERROR, alGetError());
}

TEST_F(MixerObjectsTest, ADeletedSourceComesBackWithItsIdAndSettings) {
    // Deleting a source parks it rather than resetting it. The next generate call hands it out
    // again with its old pitch and even its playing state, so code that takes a new source must
    // set whatever it relies on.
    std::uint32_t source = NewSource();
    alSourcef(source, AL_PITCH, 2);
    alSourcePlay(source);
    alDeleteSources(1, &source);
    // The comma operator runs the read first and throws its value away, then yields the error that
    // the read caused.
    EXPECT_EQ(AL_INVALID_NAME, (SourceInt(source, AL_SOURCE_STATE), alGetError()));
    std::uint32_t again = NewSource();
    EXPECT_EQ(source, again);
    EXPECT_FLOAT_EQ(2, SourceFloat(again, AL_PITCH));
    EXPECT_EQ(AL_PLAYING, SourceInt(again, AL_SOURCE_STATE));
    // The one parked source is in use again, so this call has to produce a different id.
    EXPECT_NE(source, NewSource());
}

TEST_F(MixerObjectsTest, DeletingABufferDetachesItFromEverySource) {
    std::vector<std::int16_t> samples(100, 1000);
    std::uint32_t first = NewBuffer(AL_FORMAT_MONO16, samples, 48000);
    std::uint32_t second = NewBuffer(AL_FORMAT_MONO16, samples, 48000);
    std::uint32_t queued = NewSource();
    std::uint32_t both[2] = {first, second};
    // Three kinds of reference to the second buffer are built up: a queue entry being played, a
    // plain AL_BUFFER on a playing source, and an AL_BUFFER on a deleted source. The last matters
    // because that source can come back.
    alSourceQueueBuffers(queued, 2, both);
    alSourcePlay(queued);
    // 100 frames finish the first buffer and 50 go into the second.
    device->Pump(150);  // into the second buffer; the first is processed
    EXPECT_EQ(1, SourceInt(queued, AL_BUFFERS_PROCESSED));
    std::uint32_t held = NewSource();
    alSourcei(held, AL_BUFFER, static_cast<int>(second));
    alSourcePlay(held);
    std::uint32_t parked = NewSource();
    alSourcei(parked, AL_BUFFER, static_cast<int>(second));
    alDeleteSources(1, &parked);

    alDeleteBuffers(1, &second);
    // The queue shrinks to the first buffer, which was already processed. The source stops because
    // the buffer it was playing is gone.
    EXPECT_EQ(1, SourceInt(queued, AL_BUFFERS_QUEUED));
    EXPECT_EQ(1, SourceInt(queued, AL_BUFFERS_PROCESSED));
    EXPECT_EQ(AL_STOPPED, SourceInt(queued, AL_SOURCE_STATE));
    EXPECT_EQ(0, SourceInt(held, AL_BUFFER));
    EXPECT_EQ(AL_STOPPED, SourceInt(held, AL_SOURCE_STATE));
    // The parked source returns under its old id and must not bring the deleted buffer back with
    // it.
    EXPECT_EQ(parked, NewSource());
    EXPECT_EQ(0, SourceInt(parked, AL_BUFFER));
    device->Pump(64);  // reads nothing freed (the sanitizer build checks)
    EXPECT_FALSE(alIsBuffer(second));
    // Removing a processed buffer lowers both counts; otherwise more buffers would count as
    // processed than are queued.
    alDeleteBuffers(1, &first);
    EXPECT_EQ(0, SourceInt(queued, AL_BUFFERS_QUEUED));
    EXPECT_EQ(0, SourceInt(queued, AL_BUFFERS_PROCESSED));
    EXPECT_EQ(AL_NO_ERROR, alGetError());
}

TEST_F(MixerObjectsTest, AdoptedDataIsFreedWithItsBuffer) {
    std::uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    // Allocated directly instead of through NewBuffer, whose copy belongs to the fixture and must
    // not be adopted.
    void* data = MEM_ALLOC(64);
    alBufferData(buffer, AL_FORMAT_STEREO16, data, 64, 44100);
    // From here the buffer owns the data, so the test doesn't free it. Naming the buffer twice
    // checks that the replaced name is released as well as the last one.
    alBufferAdoptData(buffer);
    alSetBufferName(buffer, "theme");
    alSetBufferName(buffer, "theme again");
    alDeleteBuffers(1, &buffer);  // the leak checker sees data and names go
    EXPECT_FALSE(alIsBuffer(buffer));
}

TEST_F(MixerObjectsTest, WithoutACurrentContextNothingHappensAndReadsAreZero) {
    std::uint32_t source = NewSource();
    alcMakeContextCurrent(nullptr);
    // The 7s show that the generate call really writes zeros instead of leaving the caller's ids
    // alone.
    std::uint32_t ids[2] = {7, 7};
    alGenSources(2, ids);
    EXPECT_EQ(0u, ids[0]);
    alGenBuffers(1, ids);
    EXPECT_EQ(0u, ids[0]);
    alSourcePlay(source);
    int value = -1;
    alGetSourcei(source, AL_SOURCE_STATE, &value);
    EXPECT_EQ(0, value);
    float real = -1;
    alGetSourcef(source, AL_PITCH, &real);
    EXPECT_EQ(0.0f, real);
    EXPECT_FALSE(alIsBuffer(1));
    alSetPlayListenerMask(2);
    // 64 floats hold 32 stereo frames. The mix reports false and leaves the block as it was, so a
    // caller can't take a false result for silence.
    std::vector<float> block(64, 5.0f);
    EXPECT_FALSE(aluMixData(device, block.data(), 32, true));
    EXPECT_EQ(5.0f, block[0]);  // untouched
    EXPECT_EQ(AL_NO_ERROR, alGetError());
    alcMakeContextCurrent(context);
    // The context kept its source while it was not current, and the play call made meanwhile had
    // no effect.
    EXPECT_EQ(AL_INITIAL, SourceInt(source, AL_SOURCE_STATE));
}

TEST_F(MixerObjectsTest, ListenerOrientationIsStoredAsGiven) {
    // The first three numbers are the direction faced and the last three the up vector. An up
    // length of 2 shows that nothing is normalized.
    const float orientation[6] = {1, 0, 0, 0, 0, 2};
    alListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(1.0f, context->listenerAt[0]);
    EXPECT_EQ(2.0f, context->listenerUp[2]);
    const float gain[1] = {0.25f};
    alListenerfv(AL_GAIN, gain);
    // Listener gain is stored at once, unlike a source's gain, which reads back after the next
    // mix.
    EXPECT_EQ(0.25f, context->listenerGain);
}

}  // namespace
}  // namespace audiotest

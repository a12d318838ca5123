// Device choice and the threaded devices: the null device on an injected clock, the system's
// output through SDL's dummy and disk drivers, and the device queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mixer_fixture.h"
#include "zarnith/audio/mixer/mixer_device.h"

namespace audiotest {
namespace {

// Opens audio outputs through the call the game uses, then checks which device results and whether
// sources advance on it. The fixture wraps opening, playing and closing, and puts the SDL driver
// setting and the clock back after a test. The null and SDL devices mix on a thread of their own,
// so those tests poll through WaitFor, and samples must outlive their playing. A manual device
// mixes inside Pump, so its test needs no waiting.
const char kFallback[] = "Could not initialize audio output device.  Falling back to use dummy output.\n";

// Waits (counting polls, not time) until the condition holds; ctest's timeout ends a hang.
template <typename Condition>
void WaitFor(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Owns the device and context that OpenDevice makes. TearDown closes whatever is still open, so a
// test closes early just when its samples would go first or when it needs the finished output.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the error slot, because an error left in it would make the next open choose the
        // null device.
        alGetError();
        g_alPlayTime.store(0);
        g_alLastMixTime.store(0);
        // An unset variable and an empty one are told apart, so that TearDown can unset what was
        // never set.
        m_hadDriver = std::getenv("SDL_AUDIODRIVER") != nullptr;
        m_driver = m_hadDriver ? std::getenv("SDL_AUDIODRIVER") : "";
    }

    void TearDown() override {
        // The device goes before the clock is put back, since a null device's thread still runs on
        // the test clock.
        CloseDevice();
        if (m_hadDriver)
            setenv("SDL_AUDIODRIVER", m_driver.c_str(), 1);
        else
            unsetenv("SDL_AUDIODRIVER");
        Timing_SetClock(nullptr);
        Timing_Init();
    }

    // Opens the output as the game will, capturing what the consoles print meanwhile.
    std::string OpenDevice() {
        // The capture spans the open alone, so a test can compare the text exactly: empty for a
        // normal open, kFallback for the null device.
        testing::internal::CaptureStdout();
        device = alcOpenDevice(nullptr);
        std::string printed = testing::internal::GetCapturedStdout();
        context = alcCreateContext(device);
        alcMakeContextCurrent(context);
        return printed;
    }

    void CloseDevice() {
        // Makes a second call harmless: a test may close the device itself and TearDown will then
        // find nothing to do.
        if (!device) return;
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);  // the order of the game's shutdown
        alcCloseDevice(device);
        device = nullptr;
        context = nullptr;
    }

    // Starts a new source on the samples without copying them here, so the caller's vector must
    // stay in place while the source can be mixed. The size goes over in bytes: 48000 floats make
    // 192000.
    std::uint32_t PlayMono(const std::vector<float>& samples, int frequency) {
        std::uint32_t buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, samples.data(), static_cast<int>(samples.size() * sizeof(float)),
                     frequency);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, static_cast<int>(buffer));
        alSourcePlay(source);
        return source;
    }

    int State(std::uint32_t source) {
        int state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }

    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;

private:
    bool m_hadDriver = false;  // the driver the test run was given, put back afterwards
    std::string m_driver;
};

TEST_F(DeviceTest, TheNullDeviceEndsAOneSecondSoundAfterItsThirtiethBlock) {
    UseTestClock(0);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(kFallback, OpenDevice());
    auto* null = dynamic_cast<ALCdevice_null*>(device);
    ASSERT_NE(nullptr, null);
    EXPECT_STREQ("QVOpenAL Device", alcGetString(device, ALC_DEVICE_SPECIFIER));
    std::vector<float> second(48000, 0.25f);
    std::uint32_t source = PlayMono(second, 48000);

    // A block lasts 1600 / 48000 s, about 33333 microseconds. At 980000 the 29th (966667) is due
    // and the 30th (1000000) is not, so 46400 of the 48000 frames are mixed. The clock then stands
    // still, which is why the exact count can be checked after the wait.
    g_testNow.store(980000);  // 29 blocks of 1600 frames are due
    WaitFor([&] { return null->BlocksMixed() >= 29; });
    EXPECT_EQ(29, null->BlocksMixed());
    EXPECT_EQ(AL_PLAYING, State(source));
    g_testNow.store(1013000);  // the thirtieth
    WaitFor([&] { return null->BlocksMixed() >= 30; });
    EXPECT_EQ(AL_STOPPED, State(source));
}

TEST_F(DeviceTest, AnErrorLeftBeforeOpeningSelectsTheNullDevice) {
    // No driver is changed here, so the leftover error alone brings about the fallback. Opening
    // must also leave the slot clear, as the last check shows.
    alGetSourcei(1, AL_SOURCE_STATE, nullptr);  // AL_INVALID_VALUE, left in the slot
    EXPECT_EQ(kFallback, OpenDevice());
    EXPECT_NE(nullptr, dynamic_cast<ALCdevice_null*>(device));
    EXPECT_EQ(AL_NO_ERROR, alGetError());
}

TEST_F(DeviceTest, TheDummyDriverAdvancesSources) {
    alcSetApplicationName("Zarnith test game");
    EXPECT_EQ("", OpenDevice());
    EXPECT_EQ(nullptr, dynamic_cast<ALCdevice_null*>(device));
    EXPECT_EQ(AL_FORMAT_STEREO_FLOAT32, device->format);
    // Ten seconds of sound, long enough that the source is still playing when the poll first sees
    // its offset move.
    std::vector<float> long_(480000, 0.1f);
    std::uint32_t source = PlayMono(long_, 48000);
    WaitFor([&] {
        int offset = 0;
        alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        return offset > 0;
    });
    EXPECT_EQ(AL_PLAYING, State(source));
    // The buffer mixes straight from the samples: the device stops before they go.
    CloseDevice();
}

TEST_F(DeviceTest, TheDiskDriverWritesTheMixedRamp) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zarnith-audio-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string file = (folder / "out.raw").string();
    // SDL reads these variables when the device opens, so they are set before OpenDevice.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    EXPECT_EQ("", OpenDevice());
    // The file is read back below as interleaved pairs of floats, and the ramp is compared without
    // resampling. Both need exactly this format and rate.
    ASSERT_EQ(AL_FORMAT_STEREO_FLOAT32, device->format);
    ASSERT_EQ(48000, device->frequency);
    std::vector<float> ramp(3000);
    // Starts at 1/4096 rather than 0, so the first sample can be told from the silence written
    // before the source began. Multiples of 1/4096 are exact in a float.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i + 1) / 4096.0f;
    std::uint32_t source = PlayMono(ramp, 48000);
    WaitFor([&] { return State(source) == AL_STOPPED; });
    CloseDevice();

    std::ifstream in(file, std::ios::binary);
    std::vector<float> written;
    float value;
    while (in.read(reinterpret_cast<char*>(&value), sizeof value)) written.push_back(value);
    // Skips the silent blocks mixed before the play call. It stops on the left sample of ramp
    // frame 0, so frame i lies at first + 2 * i, with the right sample after it.
    std::size_t first = 0;
    while (first < written.size() && written[first] == 0.0f) ++first;
    ASSERT_LE(first + 2 * (ramp.size() - 1), written.size());
    for (std::size_t i = 0; i + 1 < ramp.size(); ++i) {  // the last frame is not counted
        ASSERT_EQ(kCentre * ramp[i], written[first + 2 * i]) << i;
        ASSERT_EQ(kCentre * ramp[i], written[first + 2 * i + 1]) << i;
    }
    EXPECT_EQ(0.0f, written[first + 2 * (ramp.size() - 1)]);
    std::filesystem::remove_all(folder);
}

TEST_F(DeviceTest, TheDeviceQueriesAnswerOrWarn) {
    EXPECT_EQ(nullptr, alcGetString(nullptr, ALC_DEVICE_SPECIFIER));
    auto manual = std::make_unique<ALCdevice_manual>(AL_FORMAT_STEREO16, 48000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, alcGetString(manual.get(), ALC_CAPTURE_DEVICE_SPECIFIER));
    EXPECT_EQ(nullptr, alcGetString(manual.get(), 0x1234));
    // 77 marks an untouched value. A size of 0 writes nothing and prints nothing, an unknown
    // parameter warns and writes nothing, and the capture count is answered with 0.
    int values[1] = {77};
    alcGetIntegerv(manual.get(), ALC_CAPTURE_SAMPLES, 0, values);
    EXPECT_EQ(77, values[0]);
    alcGetIntegerv(manual.get(), 0x999, 1, values);
    EXPECT_EQ(77, values[0]);
    alcGetIntegerv(manual.get(), ALC_CAPTURE_SAMPLES, 1, values);
    EXPECT_EQ(0, values[0]);
    EXPECT_EQ(
        "QVOpenAl alcGetString currently does not support getting the name of a device\n"
        "QVOpenAl alcGetString currently does not support parameter 4660\n"
        "QVOpenAl alcGetIntegerv currently does not support parameter 2457\n",
        testing::internal::GetCapturedStdout());
}

TEST_F(DeviceTest, ATestMakerReplacesTheDeviceChoice) {
    alcTest_SetDeviceMaker([]() -> ALCdevice_struct* { return new ALCdevice_manual(AL_FORMAT_51CHN16, 44100); });
    EXPECT_EQ("", OpenDevice());
    // The maker is removed before the first assertion that can end the test, so that a failure
    // can't leave it in force for later tests.
    alcTest_SetDeviceMaker(nullptr);
    ALCdevice_manual* manual = ALCdevice_manual::Current();
    ASSERT_NE(nullptr, manual);
    EXPECT_EQ(6, manual->channelCount);
    const std::vector<float> samples(10, 0.5f);
    std::uint32_t source = PlayMono(samples, 44100);
    manual->Pump(20);
    EXPECT_EQ(AL_STOPPED, State(source));
}

}  // namespace
}  // namespace audiotest

// Capture: packet conversion to 16-bit mono at 16000 Hz, and a whole capture through SDL's disk
// driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zarnith/audio/mixer/capture_device.h"

namespace {

// Checks capture at two levels: packets handed straight to a capture device, and a recording made
// through the alc calls with SDL reading a file as the microphone. In the direct tests
// BeginPackets sets the input layout, StartCapture lets sound through, DeliverPacket converts, and
// CaptureSamples takes the result out. Each row of this struct is one input packet with the number
// of 16000 Hz samples expected from it.
struct Packet {
    const char* name;
    int rate;
    int channels;
    int frames;
    int samples;  // delivered
};

TEST(CaptureTest, PacketsConvertTo16000HzMono) {
    // Mostly frames * 16000 / rate: 480 at 48000 Hz give 160, and 1024 at 8000 Hz give 2048. At
    // 44100 Hz that ratio gives 160 but the converter delivers 161. The 1025 frames would need
    // 2050 samples, and the whole piece is dropped.
    const Packet packets[] = {
        {"10 ms at 48000 Hz", 48000, 1, 480, 160},
        {"10 ms at 44100 Hz", 44100, 1, 441, 161},
        {"an overfull piece at 8000 Hz", 8000, 1, 1025, 0},
        {"1024 frames at 8000 Hz", 8000, 1, 1024, 2048},
        {"a packet larger than the scratch area", 16000, 1, 3000, 3000},
        {"stereo at 32000 Hz", 32000, 2, 1000, 500},
    };
    for (const Packet& p : packets) {
        SCOPED_TRACE(p.name);
        ALCdevice_capture device("scripted");
        device.BeginPackets(p.rate, p.channels, 32, 64000);
        device.StartCapture();
        std::vector<float> data(static_cast<std::size_t>(p.frames * p.channels), 0.5f);
        device.DeliverPacket(data.data(), p.frames);
        EXPECT_EQ(p.samples, device.AvailableSamples());
        std::vector<std::int16_t> read(static_cast<std::size_t>(p.samples) + 1);
        // Asks for one sample more than expected, so a surplus would show. The result is in bytes,
        // two for each sample.
        EXPECT_EQ(2 * p.samples, device.CaptureSamples(read.data(), p.samples + 1));
        if (p.samples > 0) {
            // 0.5 * 32767 is 16383.5, and the conversion cuts off the fraction. Checking the last
            // sample shows that the tone reaches the end of the packet.
            EXPECT_EQ(16383, read[static_cast<std::size_t>(p.samples) - 1]);
        }
    }
}

TEST(CaptureTest, SilenceUntilStartedAndUnhandledLayoutsPrint) {
    ALCdevice_capture device("scripted");
    device.BeginPackets(16000, 1, 32, 64000);
    std::vector<float> tone(100, -0.25f);
    // A packet before the start still takes up its time, as 100 zero samples.
    device.DeliverPacket(tone.data(), 100);
    device.StartCapture();
    device.DeliverPacket(tone.data(), 100);
    std::vector<std::int16_t> read(200);
    // 400 bytes are 200 samples: 100 of silence, then 100 of tone, so the change falls between
    // index 99 and 100.
    ASSERT_EQ(400, device.CaptureSamples(read.data(), 200));
    EXPECT_EQ(0, read[99]);
    EXPECT_EQ(static_cast<std::int16_t>(-0.25f * 32767.0f), read[100]);

    ALCdevice_capture sixteen("scripted");
    sixteen.BeginPackets(44100, 1, 16, 64000);  // copied unchanged, whatever the rate
    sixteen.StartCapture();
    std::vector<std::int16_t> raw(5000, 1234);
    sixteen.DeliverPacket(raw.data(), 5000);
    // Resampling from 44100 Hz would have left about 1814 samples.
    EXPECT_EQ(5000, sixteen.AvailableSamples());

    ALCdevice_capture odd("scripted");
    odd.BeginPackets(16000, 2, 16, 64000);
    testing::internal::CaptureStdout();
    odd.DeliverPacket(raw.data(), 10);
    EXPECT_EQ("Unhandled input format : 2 channels, 16 bits per sample\n", testing::internal::GetCapturedStdout());
    // This device was never started, yet a layout it handles would have added silence; 0 shows
    // that the packet was dropped whole.
    EXPECT_EQ(0, odd.AvailableSamples());
}

TEST(CaptureTest, OpeningAnUnlistedDevicePrints) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, alcCaptureOpenDevice("no such microphone", 16000, AL_FORMAT_MONO16, 32000));
    EXPECT_EQ("could not find device no such microphone\n", testing::internal::GetCapturedStdout());
}

TEST(CaptureTest, TheDiskDriverDeliversTheFileTone) {
    // The process id keeps test runs at the same time out of each other's folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zarnith-capture-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::string file = (folder / "in.raw").string();
    // Two seconds at 16000 Hz, well over the 4000 samples that are compared.
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.173f);
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before the driver opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()),
                                                static_cast<std::streamsize>(tone.size() * sizeof(float)));
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const bool hadDriver = driver != nullptr;
    // Copied because setenv may invalidate the pointer from getenv; a null pointer must not reach
    // std::string.
    std::string saved = hadDriver ? driver : "";
    // Both variables have to be set before the first capture call below, where SDL's driver comes
    // into play.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", file.c_str(), 1);

    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(nullptr, list);
    ASSERT_NE('\0', list[0]);
    // The list holds names separated by zero bytes, so this takes the first; an empty first name
    // would mean no device.
    std::string name = list;
    ALCdevice_struct* device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
    ASSERT_NE(nullptr, device);
    alcCaptureStart(device);

    // Collect until 4000 samples after the silence that came before the start.
    std::vector<std::int16_t> heard;
    std::vector<std::int16_t> chunk(1024);
    bool started = false;
    while (heard.size() < 4000) {
        int available = 0;
        alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &available);
        if (available == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Limited to 1024 because that is all chunk can hold; the result is in bytes, so the loop
        // below halves it.
        int bytes = alcCaptureSamples(device, chunk.data(), std::min(available, 1024));
        for (int i = 0; i < bytes / 2; ++i) {
            // Once set it stays set, so zeros inside the tone are kept and just the leading ones
            // are dropped.
            started |= chunk[static_cast<std::size_t>(i)] != 0;
            if (started) heard.push_back(chunk[static_cast<std::size_t>(i)]);
        }
    }
    alcCaptureCloseDevice(device);
    delete device;
    // A variable that was not set before is removed again, not left as an empty string.
    if (hadDriver)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    std::filesystem::remove_all(folder);

    // The heard samples are the tone from wherever capturing began.
    std::vector<std::int16_t> expected(tone.size());
    // Uses the same scale and cut-off as the conversion, so the samples can be compared for
    // equality.
    for (std::size_t i = 0; i < tone.size(); ++i) expected[i] = static_cast<std::int16_t>(tone[i] * 32767.0f);
    bool found = false;
    // Where capturing began in the file is not known, so each start from 0 to 28000 is tried until
    // 4000 samples match.
    for (std::size_t start = 0; !found && start + 4000 <= expected.size(); ++start)
        found = std::equal(heard.begin(), heard.begin() + 4000, expected.begin() + static_cast<std::ptrdiff_t>(start));
    EXPECT_TRUE(found);
}

}  // namespace

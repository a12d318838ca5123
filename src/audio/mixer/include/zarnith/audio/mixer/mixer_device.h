// Output and capture devices. Every device shares this base, which holds the output format and
// the speaker data the mix needs. alcOpenDevice opens the system's output and falls back to the
// null device, which consumes the mix at the clock's pace without playing it, so sounds still
// start, advance and end without a sound card.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "zarnith/audio/mixer/mixer_objects.h"
#include "zarnith/foundation/thread.h"

class ALCdevice_struct {
public:
    ALCdevice_struct() = default;
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // Failures are reported through g_alError.
    virtual void OpenPlayback(const char* name) {}
    virtual void ClosePlayback() {}
    virtual void ResetPlayback() {}
    virtual void StartPlayback() {}
    virtual void StopPlayback() {}
    virtual void OpenCapture(int rate, int bufferBytes) {}
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    // Returns the bytes read.
    virtual int CaptureSamples(void* buffer, int samples) { return 0; }
    virtual int AvailableSamples() { return 0; }

    std::int32_t error = 0;                       // never set
    std::int32_t format = AL_FORMAT_STEREO16;     // output format code
    std::int32_t frequency = 48000;               // output rate in Hz
    std::int32_t updateSize = 1600;               // frames per block of the null device
    std::int32_t updateCount = 1;
    std::uint32_t listenerMask = 1;               // sources sharing a bit are mixed
    std::int32_t channelCount = 2;                // output channels, set by aluSetupSpeakers
    std::int32_t outputOrder[9] = {};             // speaker channel of each output channel
    float panningTable[512][9] = {};              // speaker gains per direction

    // The mix's working areas, used only under the current context's lock.
    std::vector<float> mixBlock;                  // output channels x frames, grown, never shrunk
    std::vector<float> sourceScratch;             // a source's resampled frames
    std::vector<MixSource*> selected;             // the sources of the running block
    std::atomic<int> mixesRunning{0};             // mix or advance calls inside, for alcDestroyContext
};

// Stands in for an output that cannot open: mixes on its own thread at the clock's pace and
// discards the result.
class ALCdevice_null : public ALCdevice_struct {
public:
    ALCdevice_null() = default;
    ~ALCdevice_null() override;  // waits for the thread
    void StartPlayback() override;
    void StopPlayback() override;

    // Blocks mixed and advanced so far (observed by tests).
    std::int64_t BlocksMixed() const { return m_blocksMixed.load(std::memory_order_acquire); }

private:
    static int ThreadMain(Thread* thread);

    Thread m_thread;                             // "ALCdevice_null thread"
    std::int64_t m_startTime = 0;                // clock at StartPlayback, set before the thread runs
    void* m_mixBuffer = nullptr;                 // one block of the device format, thread-owned
    std::atomic<std::int64_t> m_blocksMixed{0};  // written by the thread
};

// Opens the system's output; on any failure (or an error left in g_alError) prints the fallback
// message on the second console and returns a started null device. Never null.
ALCdevice_struct* alcOpenDevice(const char* name);
// The name later output streams carry in the system's sound settings: the game's name.
void alcSetApplicationName(const char* name);
// Stops, closes and destroys the device.
bool alcCloseDevice(ALCdevice_struct* device);

constexpr int ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int ALC_CAPTURE_SAMPLES = 0x312;
constexpr int ALC_DEVICE_SPECIFIER = 0x1005;

// ALC_DEVICE_SPECIFIER with a device: "QVOpenAL Device". ALC_CAPTURE_DEVICE_SPECIFIER without
// one: the capture-device list (names, each with its zero, ending with an empty name).
const char* alcGetString(ALCdevice_struct* device, int parameter);
// ALC_CAPTURE_SAMPLES writes the samples the capture device holds into values[0].
void alcGetIntegerv(ALCdevice_struct* device, int parameter, int size, int* values);

// Capture. The frequency, format and buffer size are not used: devices capture 16-bit mono at
// 16000 Hz into a ring of 64000 bytes.
ALCdevice_struct* alcCaptureOpenDevice(const char* name, int frequency, int format, int bufferSize);
// Stops and closes the device; the caller deletes the object.
bool alcCaptureCloseDevice(ALCdevice_struct* device);
void alcCaptureStart(ALCdevice_struct* device);
void alcCaptureStop(ALCdevice_struct* device);
int alcCaptureSamples(ALCdevice_struct* device, void* buffer, int samples);

// Test-only: while a maker is set, alcOpenDevice opens the maker's device (speakers set up,
// started) in place of its own choice. Null restores the choice.
using TALCDeviceMaker = ALCdevice_struct* (*)();
void alcTest_SetDeviceMaker(TALCDeviceMaker maker);

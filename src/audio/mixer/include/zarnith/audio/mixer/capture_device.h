// Microphone input. A capture device receives packets from the system's capture stream (on the
// stream's thread), converts each to 16-bit mono at 16000 Hz and appends it to a ring that the
// recording code reads. While capturing is off, packets still arrive and are delivered as silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/foundation/ring_buffer.h"

namespace platform {
class CAudioCapture;
}

class ALCdevice_capture : public ALCdevice_struct {
public:
    static constexpr int kScratchBytes = 8192;   // one packet piece as delivered
    static constexpr int kOutputSamples = 2048;  // one converted piece
    static constexpr int kTargetRate = 16000;

    explicit ALCdevice_capture(const char* name);
    ~ALCdevice_capture() override;

    // Opens the named stream as mono float at `rate` with a ring of twice `bufferBytes`.
    void OpenCapture(int rate, int bufferBytes) override;
    void CloseCapture() override;
    void StartCapture() override { m_capturing.store(true, std::memory_order_release); }
    void StopCapture() override { m_capturing.store(false, std::memory_order_release); }
    int CaptureSamples(void* buffer, int samples) override;
    int AvailableSamples() override;

    bool IsOpen() const { return m_stream != nullptr; }

    // Sets the layout packets arrive in and makes the ring; OpenCapture does this before its
    // stream starts, tests before they hand in packets of their own.
    void BeginPackets(int rate, int channels, int bitsPerSample, int ringBytes);
    // Converts one packet of `frames` frames and appends the samples to the ring. Packets larger
    // than the scratch area are taken in pieces that fit it; a piece that would overfill the
    // output area yields nothing.
    void DeliverPacket(const void* data, int frames);

private:
    static void OnPacket(void* self, const void* data, int frames);
    // Returns the samples converted from the scratch area, or 0 when they did not fit.
    int ConvertPiece(int frames);

    std::string m_name;                            // the capture device's name
    platform::CAudioCapture* m_stream = nullptr;    // open stream, or none
    std::unique_ptr<RingBuffer> m_ring;            // converted samples, "QVRingBufferMutex"
    int m_captureRate = kTargetRate;               // packet layout, set before the stream runs
    int m_captureChannels = 1;
    int m_captureBits = 32;
    std::atomic<bool> m_capturing{false};          // real samples rather than silence
    std::uint8_t m_scratch[kScratchBytes] = {};    // the stream thread's copy of a piece
    std::int16_t m_output[kOutputSamples] = {};    // the stream thread's converted piece
};

// The capture-device list: names with their zeros, ending with an empty name, in a 1024-byte block.
const char* Capture_EnumerateDevices();
// Opens the listed device of exactly that name, or prints why not and returns null.
ALCdevice_capture* Capture_OpenDevice(const char* name);

/*
 * Lists the capture devices and records from one of them as mono 16-bit samples at kTargetRate. A
 * device can be opened only by a name from the latest enumeration. Its stream then hands packets
 * to OnPacket, and DeliverPacket cuts them into pieces, converts each through the scratch and
 * output arrays and writes the result to a ring buffer. CaptureSamples and AvailableSamples work
 * on that ring alone, so readers never touch the stream.
 */
#include "zarnith/audio/mixer/capture_device.h"

#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/platform/audio/audio_stream.h"

namespace {

constexpr int kListBytes = 1024;

// The names of the last enumeration, each with its zero, ending with an empty name.
struct SCaptureDeviceList {
    char names[kListBytes] = {};
};
SCaptureDeviceList g_captureDevices;

// Scales and clamps, then truncates towards zero: 0.5 gives 16383 and 1.5 gives 32767. A NaN fails
// both comparisons and becomes -32768, so the cast stays defined.
std::int16_t ToSample(float value) {
    float scaled = value * 32767.0f;
    scaled = scaled > 32767.0f ? 32767.0f : (scaled >= -32768.0f ? scaled : -32768.0f);
    return static_cast<std::int16_t>(scaled);
}

}  // namespace

// The result points into one static list, which the next call overwrites.
const char* Capture_EnumerateDevices() {
    std::memset(g_captureDevices.names, 0, kListBytes);
    std::size_t used = 0;
    std::vector<std::string> names = platform::AudioCapture_DeviceNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (used + names[i].size() >= kListBytes) {
            MAIN_CONSOLE("out of space for device string %d\n", static_cast<int>(i));
            break;
        }
        std::memcpy(g_captureDevices.names + used, names[i].c_str(), names[i].size() + 1);
        used += names[i].size() + 1;
    }
    return g_captureDevices.names;
}

// Without an earlier enumeration the list is empty and every name is refused, as is null. The
// caller owns the returned device.
ALCdevice_capture* Capture_OpenDevice(const char* name) {
    bool listed = false;
    for (const char* entry = g_captureDevices.names; *entry; entry += std::strlen(entry) + 1) {
        if (name && std::strcmp(entry, name) == 0) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        MAIN_CONSOLE("could not find device %s\n", name ? name : "");
        return nullptr;
    }
    auto* device = new ALCdevice_capture(name);
    device->OpenCapture(ALCdevice_capture::kTargetRate, 32000);
    if (device->IsOpen()) return device;
    delete device;
    return nullptr;
}

ALCdevice_capture::ALCdevice_capture(const char* name) : m_name(name ? name : "") {}

// Closes the stream while the ring and arrays its callback uses still exist.
ALCdevice_capture::~ALCdevice_capture() { CloseCapture(); }

void ALCdevice_capture::BeginPackets(int rate, int channels, int bitsPerSample, int ringBytes) {
    m_captureRate = rate;
    m_captureChannels = channels;
    m_captureBits = bitsPerSample;
    // The second call from OpenCapture changes only the format and keeps the first ring.
    if (!m_ring) m_ring = std::make_unique<RingBuffer>(ringBytes);
}

void ALCdevice_capture::OpenCapture(int rate, int bufferBytes) {
    BeginPackets(rate, 1, 32, 2 * bufferBytes);
    platform::SAudioStreamFormat obtained;
    m_stream = platform::AudioCapture_Open(m_name.c_str(), rate, &OnPacket, this, &obtained);
    if (!m_stream) {
        MAIN_CONSOLE("could not open capture device %s\n", m_name.c_str());
        return;
    }
    // The obtained format may differ from the one asked for, and DeliverPacket reads packets by
    // these fields, so they are set before the stream is resumed.
    BeginPackets(obtained.frequency, obtained.channels, obtained.bitsPerSample, 2 * bufferBytes);
    platform::AudioCapture_Resume(m_stream);
}

void ALCdevice_capture::CloseCapture() {
    platform::AudioCapture_Close(m_stream);
    m_stream = nullptr;
}

int ALCdevice_capture::CaptureSamples(void* buffer, int samples) {
    if (!m_ring || samples <= 0) return 0;
    return static_cast<int>(m_ring->Read(buffer, 2 * static_cast<std::int64_t>(samples)));
}

// The ring counts bytes and a sample takes two, so 3200 used bytes are 1600 samples.
int ALCdevice_capture::AvailableSamples() { return m_ring ? static_cast<int>(m_ring->UsedSpace() / 2) : 0; }

void ALCdevice_capture::OnPacket(void* self, const void* data, int frames) {
    static_cast<ALCdevice_capture*>(self)->DeliverPacket(data, frames);
}

void ALCdevice_capture::DeliverPacket(const void* data, int frames) {
    // Packs the format into one number: 0x110 is mono 16-bit (256 + 16), 0x120 mono 32-bit and
    // 0x220 stereo 32-bit.
    const int key = m_captureChannels * 256 + m_captureBits;
    if (key != 0x110 && key != 0x120 && key != 0x220) {
        MAIN_CONSOLE("Unhandled input format : %d channels, %d bits per sample\n", m_captureChannels, m_captureBits);
        return;
    }
    const int frameBytes = m_captureBits / 8 * m_captureChannels;
    int pieceFrames = kScratchBytes / frameBytes;
    if (key == 0x110 && pieceFrames > kOutputSamples) pieceFrames = kOutputSamples;  // copied one to one
    // Read once, so a packet is either recorded whole or replaced by silence; the ring is fed in
    // both cases.
    const bool capturing = m_capturing.load(std::memory_order_acquire);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (int done = 0; done < frames; done += pieceFrames) {
        // The last piece takes the remainder: 2500 frames in pieces of 1024 go as 1024, 1024 and
        // 452.
        const int piece = frames - done < pieceFrames ? frames - done : pieceFrames;
        const std::size_t length = static_cast<std::size_t>(piece) * frameBytes;
        if (capturing && bytes)
            std::memcpy(m_scratch, bytes + static_cast<std::size_t>(done) * frameBytes, length);
        else
            std::memset(m_scratch, 0, length);
        const int samples = ConvertPiece(piece);
        if (samples > 0 && m_ring) m_ring->Write(m_output, 2 * static_cast<std::int64_t>(samples));
    }
}

int ALCdevice_capture::ConvertPiece(int frames) {
    // Only mono gets here with 16 bits, as DeliverPacket refuses other layouts, so two bytes per
    // frame is right. These samples keep their capture rate.
    if (m_captureBits == 16) {
        std::memcpy(m_output, m_scratch, static_cast<std::size_t>(frames) * 2);
        return frames;
    }
    auto input = [this](std::uint32_t index) {
        float value;
        std::memcpy(&value, m_scratch + static_cast<std::size_t>(index) * sizeof value, sizeof value);
        return value;
    };
    // Input frames per output sample, with 14 fraction bits. For a target of 16000, a 48000
    // capture gives 49152, exactly 3 frames, and 44100 gives 45158, about 2.756.
    const std::uint32_t step =
        static_cast<std::uint32_t>(static_cast<double>(m_captureRate) / static_cast<double>(kTargetRate) * 16384.0);
    std::uint32_t position = 0;
    std::uint32_t fraction = 0;
    int count = 0;
    const std::uint32_t end = static_cast<std::uint32_t>(frames);
    while (position < end) {
        if (count == kOutputSamples) return 0;  // input left over: the piece yields nothing
        if (m_captureChannels == 1) {
            m_output[count++] = ToSample(input(position));
        } else {
            const float left = input(position * 2);
            const float right = input(position * 2 + 1);
            // Averaging comes before clamping, so a loud channel can be offset by a quiet one: 1.5
            // and 0.5 give 32767 unclipped.
            float mixed = (right * 32767.0f + left * 32767.0f) * 0.5f;
            mixed = mixed > 32767.0f ? 32767.0f : (mixed >= -32768.0f ? mixed : -32768.0f);
            m_output[count++] = static_cast<std::int16_t>(mixed);
        }
        // Whole frames move the position and the low 14 bits carry over, so with a step of 45158
        // frames 0, 2 and 5 are picked first. Nothing is interpolated; a step below 16384 repeats
        // frames.
        fraction += step;
        position += fraction >> 14;
        fraction &= 0x3FFF;
    }
    return count;
}

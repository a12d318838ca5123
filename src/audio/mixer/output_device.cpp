/*
 * Plays the mix through the platform's audio service. OpenPlayback asks for a stereo stream,
 * accepts another layout if the mixer can write it, and records the result in the device fields
 * that the mix reads. After StartPlayback the service calls Fill for each block, which mixes and
 * then advances the sources, or writes silence. StopPlayback only silences the blocks;
 * ClosePlayback ends the stream.
 */
#include "output_device.h"

#include <cstring>

#include "mixer_internal.h"
#include "zarnith/audio/mixer/mixing.h"
#include "zarnith/platform/audio/audio_stream.h"

namespace {

// These are requests; the stream may come back with other values, and those are the ones used.
constexpr int kRequestedFrequency = 48000;
constexpr int kRequestedChannels = 2;
constexpr int kFramesPerBlock = 512;

// These counts must match the rows in FormatFor, or a stream accepted here would be refused there.
bool HasSpeakerLayout(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || (channels >= 6 && channels <= 8);
}

}  // namespace

int ALCdevice_output::FormatFor(const platform::SAudioStreamFormat& format) {
    // Rows: channels 1, 2, 4, 6, 7, 8; columns: float, 16-bit, 8-bit.
    static constexpr int kTable[6][3] = {
        {AL_FORMAT_MONO_FLOAT32, AL_FORMAT_MONO16, AL_FORMAT_MONO8},
        {AL_FORMAT_STEREO_FLOAT32, AL_FORMAT_STEREO16, AL_FORMAT_STEREO8},
        {AL_FORMAT_QUAD32, AL_FORMAT_QUAD16, AL_FORMAT_QUAD8},
        {AL_FORMAT_51CHN32, AL_FORMAT_51CHN16, AL_FORMAT_51CHN8},
        {AL_FORMAT_61CHN32, AL_FORMAT_61CHN16, AL_FORMAT_61CHN8},
        {AL_FORMAT_71CHN32, AL_FORMAT_71CHN16, AL_FORMAT_71CHN8},
    };
    int row;
    switch (format.channels) {
        case 1: row = 0; break;
        case 2: row = 1; break;
        case 4: row = 2; break;
        case 6: row = 3; break;
        case 7: row = 4; break;
        case 8: row = 5; break;
        default: return 0;
    }
    // Float streams are accepted at 32 bits only. The result 0 means no match, whether the
    // channels or the depth are at fault.
    if (format.isFloat) return format.bitsPerSample == 32 ? kTable[row][0] : 0;
    if (format.bitsPerSample == 16) return kTable[row][1];
    if (format.bitsPerSample == 8) return kTable[row][2];
    return 0;  // another depth would need frames of another size than the mix writes
}

// Covers a device deleted without being closed, as after a failed start-up. The stream's callback
// holds this object's address, so the stream must not outlive it.
ALCdevice_output::~ALCdevice_output() { ClosePlayback(); }

void ALCdevice_output::OpenPlayback(const char*) {
    platform::SAudioPlaybackRequest request;
    request.frequency = kRequestedFrequency;
    request.channels = kRequestedChannels;
    request.framesPerBlock = kFramesPerBlock;
    platform::SAudioStreamFormat obtained;
    m_stream = platform::AudioPlayback_Open(request, &Fill, this, &obtained);
    if (m_stream && !HasSpeakerLayout(obtained.channels)) {
        // No speaker layout for this count: let the service mix it down from stereo.
        platform::AudioPlayback_Close(m_stream);
        request.allowChannelsChange = false;
        m_stream = platform::AudioPlayback_Open(request, &Fill, this, &obtained);
    }
    int code = m_stream ? FormatFor(obtained) : 0;
    // Catches both a stream that did not open and one the mixer cannot write, such as 24-bit
    // samples.
    if (code == 0) {
        platform::AudioPlayback_Close(m_stream);
        m_stream = nullptr;
        // Nothing is returned, so the error slot is how alcOpenDevice learns that it must fall
        // back to the null device.
        SetError(AL_INVALID_VALUE);
        return;
    }
    // Taken from the stream obtained, since the resampling step and the size of each written block
    // depend on them.
    frequency = obtained.frequency;
    format = code;
    updateCount = 1;
    channelCount = obtained.channels;
}

void ALCdevice_output::ClosePlayback() {
    platform::AudioPlayback_Close(m_stream);
    m_stream = nullptr;
}

void ALCdevice_output::StartPlayback() {
    if (m_stream) platform::AudioPlayback_Resume(m_stream);
}

// The stream goes on asking for blocks and gets silence until it is closed. No method lowers the
// flag, so StartPlayback does not bring the sound back.
void ALCdevice_output::StopPlayback() { m_stopped.store(true, std::memory_order_release); }

void ALCdevice_output::Fill(void* self, void* output, int frames) {
    auto* device = static_cast<ALCdevice_output*>(self);
    bool mixed = false;
    if (!device->m_stopped.load(std::memory_order_acquire)) {
        mixed = aluMixData(device, output, frames, true);
        // Advancing comes after mixing, which reads the positions as they stood at the start of
        // the block.
        if (mixed) aluSkipData(device, frames);
    }
    if (!mixed) {
        int width = aluFormatBytes(device->format);
        // Silence is 128 in unsigned 8-bit samples and 0 in the other formats. A 16-bit stereo
        // block of 512 frames takes 2048 bytes.
        std::memset(output, width == 1 ? 128 : 0,
                    static_cast<std::size_t>(frames) * static_cast<std::size_t>(width * aluFormatChannels(device->format)));
    }
}

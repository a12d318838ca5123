/*
 * Opens and closes the mixer's output device and turns WAVE images into mixer buffers. One global
 * record holds the device and its context, and it is filled in only when the whole opening
 * sequence has worked. WAV_CreateBuffer walks the chunks of an image in memory, picks the sample
 * format with FormatOf and answers 0 for anything it cannot use.
 */
#include "zarnith/audio/sound_hardware.h"

#include <cstring>

#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/wad_reader.h"

SSoundHardware g_SoundHardware;

int SoundHardware_Init(const char* gameName, bool noAudio) {
    if (noAudio) return 0;
    SSoundHardware& h = g_SoundHardware;
    if (!h.initialised) {
        if (gameName && *gameName) alcSetApplicationName(gameName);
        ALCdevice_struct* device = alcOpenDevice(nullptr);
        if (device) {
            ALCcontext* context = alcCreateContext(device);
            if (context && alcMakeContextCurrent(context)) {
                h.device = device;
                h.context = context;
                h.initialised = true;
            } else {
                // A half-finished start is undone here, context before device, and the record
                // stays uninitialised so that a later call can try again.
                if (context) alcDestroyContext(context);
                alcCloseDevice(device);
            }
        }
    }
    const int error = alGetError();
    if (error != 0) MAIN_CONSOLE("AL Error : %08x(%d)\n", static_cast<unsigned>(error), error);
    return 0;
}

void SoundHardware_Shutdown() {
    SSoundHardware& h = g_SoundHardware;
    if (!h.initialised) return;
    // The context is released as current before it is destroyed, and the device that carried it
    // closes last. Resetting the record lets SoundHardware_Init open the hardware again.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(h.context);
    alcCloseDevice(h.device);
    h = SSoundHardware{};
}

namespace {

int FormatOf(int channels, int bits) {
    if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
    if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
    if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
    if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
    return 0;
}

}  // namespace

std::uint32_t WAV_CreateBuffer(const std::uint8_t* data, std::uint32_t length) {
    if (!data || length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) return 0;
    bool haveFormat = false;
    int channels = 0, bits = 0;
    std::uint32_t rate = 0;
    const std::uint8_t* samples = nullptr;
    std::uint32_t sampleBytes = 0;
    // The view only reads: the image stays as it is.
    const SWadView image{const_cast<std::uint8_t*>(data), length};
    // The walk starts after the 12-byte RIFF header. The size stored in that header is not read;
    // the caller's length sets the limit.
    std::uint32_t at = 12;
    // Every header, field and range is checked against the image: a truncated or forged size
    // ends the walk with nothing.
    while (!samples) {
        if (!image.Has(at, 8)) return 0;
        const std::uint8_t* chunk = data + at;
        const std::uint32_t size = image.U32(at + 4);
        const std::uint32_t content = at + 8;
        if (!image.Has(content, size)) return 0;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Only plain PCM, format tag 1, is accepted, and its fields need at least 16 bytes.
            if (size < 16 || image.I16(content) != 1) return 0;
            channels = static_cast<std::uint16_t>(image.I16(content + 2));
            rate = image.U32(content + 4);
            bits = static_cast<std::uint16_t>(image.I16(content + 14));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return 0;
            samples = chunk + 8;
            sampleBytes = size;
            break;
        }
        // Chunks are padded to an even size: content at 44 with size 3 puts the next header at 48.
        // The sum is made in 64 bits so that a huge size cannot wrap round.
        const std::uint64_t next = std::uint64_t{content} + size + (size & 1u);
        if (next > length) return 0;
        at = static_cast<std::uint32_t>(next);
    }
    std::uint32_t buffer = 0;
    // The buffer is created after the walk, so a malformed image costs none. Each failure from
    // here on must delete it.
    alGenBuffers(1, &buffer);
    if (alGetError() != 0) return 0;
    const int format = FormatOf(channels, bits);
    if (format == 0) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    alBufferData(buffer, format, samples, static_cast<int>(sampleBytes), static_cast<int>(rate));
    if (alGetError() != 0) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

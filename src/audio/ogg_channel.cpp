/*
 * Connects Vorbis decoding to OpenAL buffers, one channel at a time. A channel is set up once,
 * opened on a sound's compressed bytes or its file, and then decoded block by block into
 * alternating halves of its own memory. Each half goes into an AL buffer or to a caller that mixes
 * it. Closing clears the decoder but keeps the allocations, so the channel can open another sound.
 * Failures are collected as text in a sink and printed by a separate call.
 */
#include "ogg_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

constexpr int kMessageCharacters = 255;

// Returns bytes where fread returns items; the two agree because vorbisfile reads with an item
// size of 1. With 10 bytes in all and the position at 8, a request for 4 copies 2, and the next
// call returns 0, which the decoder takes as the end of the data.
std::size_t MemoryRead(void* out, std::size_t size, std::size_t count, void* from) {
    auto* m = static_cast<SOggMemorySource*>(from);
    if (m->position >= m->size || size == 0) return 0;
    const std::size_t left = m->size - m->position;
    // size x count cannot wrap for the decoder's requests, but a wrapped product would only
    // shorten the read.
    const std::size_t n = std::min(size * count, left);
    std::memcpy(out, m->data + m->position, n);
    m->position += static_cast<std::uint32_t>(n);
    return n;
}

int MemorySeek(void* from, ogg_int64_t offset, int whence) {
    auto* m = static_cast<SOggMemorySource*>(from);
    // Signed 64-bit arithmetic lets a backward seek go below zero instead of wrapping: position
    // 100 with offset -150 gives -50, which is refused with the position unchanged.
    std::int64_t to = 0;
    switch (whence) {
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = std::int64_t{m->position} + offset; break;
        case SEEK_END: to = std::int64_t{m->size} - offset; break;
        default: return -1;
    }
    if (to < 0) return -1;
    if (to > m->size) {
        m->position = m->size;
        return -1;
    }
    m->position = static_cast<std::uint32_t>(to);
    return 0;
}

int MemoryClose(void*) { return 0; }

long MemoryTell(void* from) { return static_cast<long>(static_cast<SOggMemorySource*>(from)->position); }

// The decoder owns an opened file and closes it with itself.
std::size_t FileRead(void* out, std::size_t size, std::size_t count, void* from) {
    return std::fread(out, size, count, static_cast<std::FILE*>(from));
}
int FileSeek(void* from, ogg_int64_t offset, int whence) {
    return fseeko(static_cast<std::FILE*>(from), static_cast<off_t>(offset), whence);
}
int FileClose(void* from) { return std::fclose(static_cast<std::FILE*>(from)); }
long FileTell(void* from) { return static_cast<long>(ftello(static_cast<std::FILE*>(from))); }
constexpr ov_callbacks kFileCallbacks = {FileRead, FileSeek, FileClose, FileTell};

bool OpenFile(SOggChannel& channel, const SOggErrorSink& sink) {
    const char* path = channel.sound->resolvedPath.c_str();
    std::FILE* file = LoadSave_OpenFile(path, "rb");
    if (!file) {
        sink.Record("Could not open Ogg file %s\n", path);
        return false;
    }
    const int result = ov_open_callbacks(file, channel.decoder, nullptr, 0, kFileCallbacks);
    if (result < 0) {
        // vorbisfile takes over the file only when opening succeeds, so after a failure it has to
        // be closed here.
        std::fclose(file);
        sink.Record("ov_open error %d\n", result);
        return false;
    }
    return true;
}

}  // namespace

const ov_callbacks kOggMemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};

void SOggErrorSink::Record(const char* format, ...) const {
    if (!text) return;
    char message[kMessageCharacters + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    CMutexGuard hold(*lock);
    const std::size_t used = std::strlen(text->text);
    std::snprintf(text->text + used, sizeof text->text - used, "%s", message);
    text->set = true;
}

// Takes no lock itself; the sync groups hold their lock around the call because their thread
// appends to the same text.
void Ogg_PrintErrorText(SOggErrorText& text, const char* prefix, std::int32_t index) {
    if (!text.set) return;
    if (prefix) MAIN_CONSOLE(prefix, index);
    MAIN_CONSOLE("%s", text.text);
    text.text[0] = 0;
    text.set = false;
}

SOggChannel::~SOggChannel() {
    if (buffers[0] != 0 || buffers[1] != 0) alDeleteBuffers(2, buffers);
    // Also works on a decoder that was never opened, since Setup zeroes it. For an open file
    // stream this closes the file too.
    if (decoder) ov_clear(decoder);
    delete decoder;
    MemoryManager::Free(block);
}

// Call this once per channel, as it overwrites the block and decoder pointers. A sourceId of -1
// means the channel has no source of its own, and Ogg_CloseChannel then stops none.
void SOggChannel::Setup(std::int64_t sourceId, std::int32_t slot) {
    source = sourceId;
    voiceSlot = slot;
    Audio_CheckError("SOggChannel before alGenBuffers");
    alGenBuffers(2, buffers);
    Audio_CheckError("SOggChannel alGenBuffers");
    block = static_cast<std::uint8_t*>(MEM_ALLOC(2 * kOggBlockBytes));
    decoder = new OggVorbis_File{};
}

int Ogg_FormatOf(std::int32_t channels) { return channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

bool Ogg_OpenChannel(SOggChannel& channel, const SOggErrorSink& sink) {
    cAudio_Sound* sound = channel.sound;
    if (!sound) return false;
    if (sound->streamedFromFile) {
        if (!OpenFile(channel, sink)) return false;
    } else {
        // The decoder keeps the address of channel.memory, so the channel must not move and the
        // compressed bytes must stay in place while the stream is open.
        channel.memory = SOggMemorySource{sound->compressedData, sound->compressedSize, 0};
        const int result = ov_open_callbacks(&channel.memory, channel.decoder, nullptr, 0, kOggMemoryCallbacks);
        if (result < 0) {
            sink.Record("ov_open_callbacks error %d\n", result);
            return false;
        }
    }
    const vorbis_info* info = ov_info(channel.decoder, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        sink.Record("Ogg stream of %s has %d channels: only mono and stereo play\n", sound->name.c_str(),
                    info ? info->channels : 0);
        ov_clear(channel.decoder);
        return false;
    }
    channel.streamChannels = info->channels;
    channel.streamRate = static_cast<std::int32_t>(info->rate);
    return true;
}

// ov_read may return fewer bytes than asked, so the loop calls it until the block is full, the
// stream ends or an error occurs. The last block of a stream that does not loop can therefore be
// short. A read error gives 0 even when part of the block was already decoded.
int Ogg_DecodeHalf(SOggChannel& channel, bool loop, const SOggErrorSink& sink, eOggRewind rewind) {
    char* out = reinterpret_cast<char*>(channel.block + channel.half * kOggBlockBytes);
    int bytes = 0;
    bool rewound = false;  // a stream that yields nothing after a rewind would spin forever
    while (bytes < kOggBlockBytes) {
        int bitstream = 0;
        const long n = ov_read(channel.decoder, out + bytes, kOggBlockBytes - bytes, 0, 2, 1, &bitstream);
        if (n < 0) {
            sink.Record("ov_read error: %d\n", static_cast<int>(n));
            return 0;
        }
        if (n == 0) {
            if (!loop || rewound) break;
            // ToFrame needs a nonzero streamFrames. A decoder standing at frame 48000 of a
            // 48000-frame stream seeks to 48000 % 48000 = 0.
            if (rewind == eOggRewind::ToByteZero) {
                if (const int result = ov_raw_seek(channel.decoder, 0); result != 0) {
                    sink.Record("ov_raw_seek error %d\n", result);
                    break;
                }
            } else if (const int result = ov_pcm_seek(channel.decoder, ov_pcm_tell(channel.decoder) % channel.streamFrames);
                       result != 0) {
                sink.Record("ov_pcm_seek error %d\n", result);
                break;
            }
            rewound = true;
            continue;
        }
        // Data arrived, so a stream shorter than the block may rewind again and fill it with
        // several repeats.
        rewound = false;
        bytes += static_cast<int>(n);
    }
    return bytes;
}

int Ogg_FillBuffer(SOggChannel& channel, std::uint32_t buffer, bool loop, const SOggErrorSink& sink) {
    const std::uint8_t* half = channel.block + channel.half * kOggBlockBytes;
    const int bytes = Ogg_DecodeHalf(channel, loop, sink);
    if (bytes > 0) alBufferData(buffer, Ogg_FormatOf(channel.streamChannels), half, bytes, channel.streamRate);
    channel.half ^= 1;
    return bytes;
}

// Stopping first turns the queued buffers into processed ones, and only processed buffers can be
// unqueued. They are not deleted and can be filled again.
void Ogg_StopAndUnqueue(std::uint32_t source) {
    alSourceStop(source);
    int queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (; queued > 0; --queued) {
        std::uint32_t id = 0;
        alSourceUnqueueBuffers(source, 1, &id);
    }
}

void Ogg_CloseChannel(SOggChannel& channel) {
    if (channel.state == eOggChannel_Idle) return;
    if (channel.source >= 0) Ogg_StopAndUnqueue(static_cast<std::uint32_t>(channel.source));
    ov_clear(channel.decoder);
    channel.state = eOggChannel_Idle;
    channel.refillCount.store(0);
}

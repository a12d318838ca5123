// Feeds arbitrary bytes through the memory data source to the Ogg decoding paths: the whole
// decode, the sound information, and the streaming fills of a voice channel (rewinding to byte 0)
// and of a sync-group channel (rewinding to the frame). A finding is any crash or sanitizer
// report; refusals are the expected answer to damaged input. No mixer context exists here, so
// buffers are never made and only the decoding is exercised.
#include <cstdint>
#include <limits>

#include "../src/audio/ogg_channel.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/ogg_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > std::numeric_limits<std::uint32_t>::max()) return 0;
    cAudio_Sound sound;
    sound.name = "fuzz";
    sound.decodedWhilePlaying = true;
    sound.compressedData = data;
    sound.compressedSize = static_cast<std::uint32_t>(size);
    if (const std::uint32_t buffer = DecompressOgg(&sound); buffer != 0) __builtin_trap();  // no context: never
    Ogg_ReadSoundInfo(&sound);

    for (const eOggRewind rewind : {eOggRewind::ToByteZero, eOggRewind::ToFrame}) {
        SOggChannel channel;
        channel.Setup(-1, -1);
        channel.sound = &sound;
        if (!Ogg_OpenChannel(channel, SOggErrorSink{})) continue;
        channel.state = eOggChannel_Looping;
        const std::int64_t total = ov_pcm_total(channel.decoder, -1);
        channel.streamFrames = total > 0 ? total : std::numeric_limits<std::int64_t>::max();
        if (rewind == eOggRewind::ToFrame) ov_time_seek(channel.decoder, 0.01);
        for (int i = 0; i < 4; ++i)
            if (Ogg_DecodeHalf(channel, true, SOggErrorSink{}, rewind) == 0) break;
    }
    return 0;
}

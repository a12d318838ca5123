// WAVE images written the way a test needs them: the chunks in any order, extra chunks, a
// longer "fmt " and any format tag, channel count and bit depth.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundfix {

struct SWaveChunk {
    std::string id;                   // four letters
    std::vector<std::uint8_t> bytes;  // content; an odd size gets its pad byte
    std::int64_t sizeOverride = -1;   // written in place of the size when not -1
};

struct SWaveDescription {
    std::uint16_t formatTag = 1;  // 1 integer PCM, 3 float
    std::uint16_t channels = 1;
    std::uint32_t rate = 22050;
    std::uint16_t bits = 16;
    std::uint16_t formatExtra = 0;  // bytes after the 16 of "fmt " (18: 2 with a zero size)
    std::vector<std::uint8_t> samples;
    bool dataFirst = false;             // "data" before "fmt "
    std::vector<SWaveChunk> between;     // written between "fmt " and "data"
};

// A whole "RIFF"/"WAVE" image.
std::vector<std::uint8_t> EncodeWave(const SWaveDescription& wave);
// `frames` frames of a square tone in the description's format (8 or 16 bits).
std::vector<std::uint8_t> ToneSamples(int frames, int channels, int bits);

}  // namespace soundfix

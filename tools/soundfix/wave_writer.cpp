/*
 * Builds RIFF/WAVE images in memory from a description, and a square tone to fill them. EncodeWave
 * lays out the format fields as a chunk, writes it, the extra chunks and the data through PutChunk
 * in the order asked, and fills in the RIFF size once the total length is known. Field values are
 * written as given, with no check that they agree with the samples.
 */
#include "soundfix/wave_writer.h"

#include <cstring>

namespace soundfix {
namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutChunk(std::vector<std::uint8_t>& out, const SWaveChunk& c) {
    out.insert(out.end(), c.id.begin(), c.id.begin() + 4);
    // An override changes the size field alone; the content and its padding are still written in
    // full.
    Put32(out, c.sizeOverride >= 0 ? static_cast<std::uint32_t>(c.sizeOverride)
                                   : static_cast<std::uint32_t>(c.bytes.size()));
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    // The pad byte is not counted in the size: 3 bytes of content store size 3 and take 4 bytes.
    if (c.bytes.size() % 2) out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> EncodeWave(const SWaveDescription& wave) {
    SWaveChunk format{"fmt ", {}};
    Put16(format.bytes, wave.formatTag);
    Put16(format.bytes, wave.channels);
    Put32(format.bytes, wave.rate);
    // Bytes per frame: 2 channels of 16 bits give 4, so 22050 Hz gives a byte rate of 88200.
    const std::uint16_t align = static_cast<std::uint16_t>(wave.channels * wave.bits / 8);
    Put32(format.bytes, wave.rate * align);
    Put16(format.bytes, align);
    Put16(format.bytes, wave.bits);
    format.bytes.resize(16 + wave.formatExtra, 0);
    const SWaveChunk data{"data", wave.samples};

    std::vector<std::uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    PutChunk(out, wave.dataFirst ? data : format);
    for (const SWaveChunk& c : wave.between) PutChunk(out, c);
    PutChunk(out, wave.dataFirst ? format : data);
    // The RIFF size leaves out its own 8 bytes of id and size.
    const auto riff = static_cast<std::uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riff, 4);
    return out;
}

std::vector<std::uint8_t> ToneSamples(int frames, int channels, int bits) {
    std::vector<std::uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        // Eight frames high, then eight low: a period of 16 frames.
        const bool high = (f / 8) % 2 == 0;
        for (int c = 0; c < channels; ++c) {
            // 8-bit WAVE samples are unsigned around 128, so these are 64 above and below silence.
            if (bits == 8) out.push_back(high ? 192 : 64);
            else Put16(out, static_cast<std::uint16_t>(high ? 8000 : -8000));
        }
    }
    return out;
}

}  // namespace soundfix

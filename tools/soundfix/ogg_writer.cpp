/*
 * Turns float samples into an in-memory Ogg Vorbis stream and generates the sine and note samples
 * to feed it. EncodeOgg runs two library layers: libvorbis cuts the samples into packets, and an
 * Ogg stream state packs those packets into pages, which Append copies to the output. The header
 * packets must leave first, then the audio in chunks, then an empty write that marks the end. The
 * generators return interleaved floats, and OggSine joins one of them to the encoder.
 */
#include "soundfix/ogg_writer.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace soundfix {

namespace {

void Append(std::vector<std::uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

std::vector<std::uint8_t> EncodeOgg(const SOggDescription& ogg) {
    std::vector<std::uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    // A refused rate, channel count or quality ends here with an empty vector; nothing but info
    // has been set up yet, so it alone is cleared.
    if (vorbis_encode_init_vbr(&info, ogg.channels, ogg.rate, ogg.quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "soundfix");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5a41524e);  // a fixed serial keeps the bytes the same every run
    ogg_packet id, com, code;
    vorbis_analysis_headerout(&dsp, &comment, &id, &com, &code);
    ogg_stream_packetin(&stream, &id);
    ogg_stream_packetin(&stream, &com);
    ogg_stream_packetin(&stream, &code);
    // Flushing, where pageout would wait for a fuller page, forces the headers out so that audio
    // begins on a fresh page, as Vorbis in Ogg requires.
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) Append(out, page);

    const int frames = static_cast<int>(ogg.samples.size()) / ogg.channels;
    constexpr int kChunk = 1024;
    // Moves whatever is ready from analysis through bitrate management into pages. It has to run
    // after each write, and once more after the end mark for the last packets.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) Append(out, page);
            }
        }
    };
    for (int at = 0; at < frames; at += kChunk) {
        const int n = std::min(kChunk, frames - at);
        // The encoder wants one array per channel, so the interleaved samples are split here.
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < ogg.channels; ++c)
                buffer[c][i] = ogg.samples[static_cast<std::size_t>((at + i) * ogg.channels + c)];
        vorbis_analysis_wrote(&dsp, n);
        drain();
    }
    vorbis_analysis_wrote(&dsp, 0);  // the end of the stream
    drain();
    while (ogg_stream_flush(&stream, &page) != 0) Append(out, page);
    // The block and the DSP state refer to info, so info is cleared last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::vector<float> SineSamples(int frames, int channels, int rate, double hz) {
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The second channel starts at a phase of pi/2, so its first sample is 0.5 while the
            // first channel's is 0.
            const double phase = 2 * std::numbers::pi * hz * i / rate + c * std::numbers::pi / 2;
            s[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(0.5 * std::sin(phase));
        }
    return s;
}

std::vector<float> PhraseSamples(int rate) {
    static constexpr double kNotes[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    std::vector<float> s(static_cast<std::size_t>(3 * rate), 0.0f);
    // At 48000 Hz a note slot is 18000 frames: 14400 sound and the other 3600 stay at the zero
    // fill as the rest.
    const int note = 3 * rate / 8;
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < note * 4 / 5; ++i)
            s[static_cast<std::size_t>(n * note + i)] =
                static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * kNotes[n] * i / rate));
    return s;
}

std::vector<std::uint8_t> OggSine(int rate, int channels, double seconds, double hz) {
    SOggDescription d;
    d.rate = rate;
    d.channels = channels;
    d.samples = SineSamples(static_cast<int>(std::lround(seconds * rate)), channels, rate, hz);
    return EncodeOgg(d);
}

}  // namespace soundfix

/*
 * Encodes a solid colour and an optional sine tone into a media file with FFmpeg. WriteClip sets
 * up the container, the encoders and the streams in a Writer, opens the output, writes the header,
 * then all the video, then all the sound, then the trailer. Frames pass through Writer::Encode,
 * which drains the encoder and hands the packets to the muxer. The steps cannot be reordered: the
 * header needs opened encoders, and the packets need the header.
 */
#include "videofix/clip_writer.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace videofix {
namespace {

// Owns the container, the encoders and the one packet that Encode reuses. The streams belong to
// the container and are not freed separately.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVCodecContext* monoAudio = nullptr;  // takes over the sound stream part-way (monoAfterMs)
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVPacket* packet = av_packet_alloc();
    std::string* error = nullptr;
    bool interleave = true;  // false: packets are stored in the order they are made

    // Runs on every return from WriteClip, so a failure part-way needs no cleanup of its own. The
    // output is closed before the container is freed because the container holds the pointer to
    // it.
    ~Writer() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avcodec_free_context(&monoAudio);
        av_packet_free(&packet);
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
    }

    // Returns false in every case so that callers can write "return Fail(...)". FFmpeg's own text
    // is added only for a nonzero code.
    bool Fail(const std::string& what, int code = 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        if (code) av_strerror(code, text, sizeof text);
        *error = what + (code ? std::string(": ") + text : std::string());
        return false;
    }

    // The encoder comes back unopened: the caller fills in size, format and time base, then calls
    // Open.
    AVCodecContext* AddStream(AVCodecID id, AVStream** stream) {
        const AVCodec* codec = avcodec_find_encoder(id);
        if (!codec) return nullptr;
        *stream = avformat_new_stream(format, nullptr);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        // Containers with this flag keep the codec's setup data in their own header, not in the
        // packets. The encoder has to know before it is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return c;
    }

    bool Open(AVCodecContext* c, AVStream* stream) {
        int code = avcodec_open2(c, nullptr, nullptr);
        if (code < 0) return Fail("cannot open the encoder", code);
        // Copied after the encoder is opened, since opening is what fills in the setup data the
        // container stores.
        if ((code = avcodec_parameters_from_context(stream->codecpar, c)) < 0) return Fail("encoder parameters", code);
        // This is only a request: writing the header may choose another time base, which is why
        // Encode rescales the timestamps of each packet.
        stream->time_base = c->time_base;
        return true;
    }

    // Sends one frame (null: the end) and writes what the encoder gives back.
    bool Encode(AVCodecContext* c, AVStream* stream, const AVFrame* frame) {
        int code = avcodec_send_frame(c, frame);
        if (code < 0) return Fail("cannot encode", code);
        while ((code = avcodec_receive_packet(c, packet)) >= 0) {
            // With 10 frames a second, frame 3 has time 3 in tenths; in a stream that counts
            // milliseconds it becomes 300.
            av_packet_rescale_ts(packet, c->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The interleaving call holds packets back to order the streams by time; the plain
            // call stores them as they come.
            code = interleave ? av_interleaved_write_frame(format, packet) : av_write_frame(format, packet);
            if (code < 0) return Fail("cannot write", code);
        }
        // EAGAIN means the encoder wants more input and EOF that it is fully drained, so both end
        // the loop normally.
        return code == AVERROR(EAGAIN) || code == AVERROR_EOF || Fail("cannot encode", code);
    }
};

int Clamp(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(std::lround(v)); }

bool WriteVideo(Writer& w, const Clip& clip) {
    // BT.601 conversion to limited range, where luma starts at 16 and neutral chroma is 128. Pure
    // red (255, 0, 0) gives y 81, u 90, v 240.
    const int y = Clamp(16 + (65.738 * clip.red + 129.057 * clip.green + 25.064 * clip.blue) / 256);
    const int u = Clamp(128 + (-37.945 * clip.red - 74.494 * clip.green + 112.439 * clip.blue) / 256);
    const int v = Clamp(128 + (112.439 * clip.red - 94.154 * clip.green - 18.285 * clip.blue) / 256);
    AVFrame* frame = av_frame_alloc();
    frame->format = w.video->pix_fmt;
    frame->width = clip.width;
    frame->height = clip.height;
    bool ok = av_frame_get_buffer(frame, 0) >= 0;
    for (int i = 0; ok && i < clip.frames; ++i) {
        // The encoder may still hold the buffer of the previous frame; this makes a private copy
        // when it does, so that frame is not overwritten.
        ok = av_frame_make_writable(frame) >= 0;
        for (int row = 0; ok && row < clip.height; ++row) {
            if (clip.raw) {
                std::uint8_t* p = frame->data[0] + row * frame->linesize[0];
                // Four bytes hold two pixels, each with its own luma and sharing one u and one v.
                for (int x = 0; x + 1 < clip.width; x += 2, p += 4) p[0] = y, p[1] = u, p[2] = y, p[3] = v;
            } else {
                std::fill_n(frame->data[0] + row * frame->linesize[0], clip.width, y);
                // 4:2:0 chroma has half the rows and half the columns, the columns rounded up: a
                // width of 65 needs 33.
                if (row % 2 == 0) {
                    std::fill_n(frame->data[1] + row / 2 * frame->linesize[1], (clip.width + 1) / 2, u);
                    std::fill_n(frame->data[2] + row / 2 * frame->linesize[2], (clip.width + 1) / 2, v);
                }
            }
        }
        frame->pts = i;
        ok = ok && w.Encode(w.video, w.videoStream, frame);
    }
    av_frame_free(&frame);
    return ok && w.Encode(w.video, w.videoStream, nullptr);
}

// Replaces the frame by one that fits the encoder's format, layout and frame size. An encoder that
// reports size 0 has no fixed size and gets 1024 samples.
bool MakeToneFrame(AVFrame** frame, const AVCodecContext* c) {
    av_frame_free(frame);
    *frame = av_frame_alloc();
    (*frame)->format = c->sample_fmt;
    (*frame)->sample_rate = c->sample_rate;
    av_channel_layout_copy(&(*frame)->ch_layout, &c->ch_layout);
    (*frame)->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    return av_frame_get_buffer(*frame, 0) >= 0;
}

bool WriteTone(Writer& w, const Clip& clip) {
    AVCodecContext* c = w.audio;
    AVFrame* frame = nullptr;
    bool ok = MakeToneFrame(&frame, c);
    // Sound length in samples: 10 frames at 10 a second and 44100 Hz give 44100. Only whole audio
    // frames are sent, so the tone can run a little past the picture.
    const std::int64_t total = std::int64_t(clip.frames) * clip.sampleRate / clip.fps;
    // The change happens at the first audio frame that starts at or after this sample. With 500 ms
    // at 44100 Hz that is sample 22050; frames of 1152 samples switch at 23040.
    const std::int64_t monoFrom = w.monoAudio ? std::int64_t(clip.monoAfterMs) * clip.sampleRate / 1000 : total;
    for (std::int64_t at = 0; ok && at < total; at += frame->nb_samples) {
        if (at >= monoFrom && c != w.monoAudio) {
            // The stereo encoder's last packets first, then the mono one carries on in the same stream.
            ok = w.Encode(c, w.audioStream, nullptr) && MakeToneFrame(&frame, w.monoAudio);
            c = w.monoAudio;
            if (!ok) break;
        }
        ok = av_frame_make_writable(frame) >= 0;
        const int channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
            const double v = 0.5 * std::sin(2 * M_PI * clip.toneHz * double(at + i) / clip.sampleRate);
            // Planar float has one array per channel; the 16-bit format interleaves the channels
            // in the first array.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                for (int ch = 0; ch < channels; ++ch) reinterpret_cast<float*>(frame->data[ch])[i] = float(v);
            } else {
                for (int ch = 0; ch < channels; ++ch)
                    reinterpret_cast<std::int16_t*>(frame->data[0])[i * channels + ch] = std::int16_t(v * 32767);
            }
        }
        // Time counts samples from the start of the clip and does not restart with the mono
        // encoder, so the stream's timestamps stay continuous.
        frame->pts = at;
        ok = ok && w.Encode(c, w.audioStream, frame);
    }
    av_frame_free(&frame);
    return ok && w.Encode(c, w.audioStream, nullptr);
}

}  // namespace

bool WriteClip(const std::string& path, const Clip& clip, std::string* error) {
    // The log level is global to FFmpeg in the process, not private to this clip.
    av_log_set_level(AV_LOG_ERROR);
    std::string ignored;
    Writer w;
    w.error = error ? error : &ignored;
    const bool matroska = clip.monoAfterMs >= 0 || clip.soundLast;
    w.interleave = !clip.soundLast;
    int code = avformat_alloc_output_context2(&w.format, nullptr, clip.raw ? "avi" : matroska ? "matroska" : "mp4",
                                              path.c_str());
    if (code < 0) return w.Fail("cannot make the container", code);

    w.video = w.AddStream(clip.raw ? AV_CODEC_ID_RAWVIDEO : AV_CODEC_ID_MPEG4, &w.videoStream);
    if (!w.video) return w.Fail("no video encoder");
    w.video->width = clip.width;
    w.video->height = clip.height;
    w.video->time_base = AVRational{1, clip.fps};
    w.video->framerate = AVRational{clip.fps, 1};
    w.video->pix_fmt = clip.raw ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
    w.video->gop_size = clip.fps;
    if (!clip.raw) {
        // Asks for a constant quantizer of 2 in place of a bit rate; FF_QP2LAMBDA converts it to
        // the unit of global_quality.
        w.video->flags |= AV_CODEC_FLAG_QSCALE;
        w.video->global_quality = FF_QP2LAMBDA * 2;
    }
    if (!w.Open(w.video, w.videoStream)) return false;

    if (clip.toneHz > 0) {
        const bool layer2 = clip.monoAfterMs >= 0;
        w.audio = w.AddStream(layer2 ? AV_CODEC_ID_MP2 : AV_CODEC_ID_AAC, &w.audioStream);
        if (!w.audio) return w.Fail(layer2 ? "no MP2 encoder" : "no AAC encoder");
        auto setUp = [&](AVCodecContext* c, int channels) {
            c->sample_fmt = layer2 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
            c->sample_rate = clip.sampleRate;
            c->bit_rate = layer2 ? 64000 * channels : 96000;
            c->time_base = AVRational{1, clip.sampleRate};
            av_channel_layout_default(&c->ch_layout, channels);
        };
        setUp(w.audio, layer2 ? 2 : 1);
        if (!w.Open(w.audio, w.audioStream)) return false;
        if (layer2) {
            // This encoder gets no stream of its own: its packets go into the existing sound
            // stream, whose header keeps describing stereo.
            w.monoAudio = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_MP2));
            setUp(w.monoAudio, 1);
            if ((code = avcodec_open2(w.monoAudio, nullptr, nullptr)) < 0) return w.Fail("cannot open the encoder", code);
        }
    }

    if ((code = avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return w.Fail("cannot create " + path, code);
    if ((code = avformat_write_header(w.format, nullptr)) < 0) return w.Fail("cannot write the header", code);
    // All the video is encoded before any sound. With interleaving the muxer can still merge the
    // two by time; without it this order is the order in the file.
    if (!WriteVideo(w, clip)) return false;
    if (w.audio && !WriteTone(w, clip)) return false;
    if ((code = av_write_trailer(w.format)) < 0) return w.Fail("cannot finish the file", code);
    return true;
}

}  // namespace videofix

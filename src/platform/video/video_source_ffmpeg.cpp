#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "zarnith/platform/shared_library.h"
#include "zarnith/platform/video/video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {
namespace {

// FFmpeg is loaded on the first open, never at start: a game without videos does not pay for the
// hundred libraries it brings. The headers give the types; each library's soname carries the
// major version the headers describe.
#define ZARNITH_SONAME(name, major) "lib" #name ".so." ZARNITH_SONAME_MAJOR(major)
#define ZARNITH_SONAME_MAJOR(major) #major

#define ZARNITH_AVUTIL_FUNCTIONS(X)                                                                     \
    X(av_dict_set) X(av_dict_free) X(av_strerror) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) \
    X(av_log_set_level) X(av_rescale) X(av_rescale_q) X(av_channel_layout_default) X(av_channel_layout_uninit) \
    X(av_channel_layout_compare) X(av_channel_layout_copy)
#define ZARNITH_AVCODEC_FUNCTIONS(X)                                                                    \
    X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(avcodec_find_decoder) X(avcodec_get_name) \
    X(avcodec_alloc_context3) X(avcodec_free_context) X(avcodec_parameters_to_context) X(avcodec_open2)  \
    X(avcodec_flush_buffers) X(avcodec_send_packet) X(avcodec_receive_frame)
#define ZARNITH_AVFORMAT_FUNCTIONS(X)                                                                       \
    X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) X(avformat_seek_file) \
    X(av_find_best_stream) X(av_read_frame)
#define ZARNITH_SWSCALE_FUNCTIONS(X) X(sws_getCachedContext) X(sws_scale) X(sws_freeContext)
#define ZARNITH_SWRESAMPLE_FUNCTIONS(X) \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_free) X(swr_get_out_samples) X(swr_convert)

// Every FFmpeg function the source calls, under its own name.
struct SFfmpegApi {
    ZARNITH_AVUTIL_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_AVCODEC_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_AVFORMAT_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_SWSCALE_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
    ZARNITH_SWRESAMPLE_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
};

// The table, bound on the first open (and again after a test names another libavformat).
SSharedLibraryOnce& g_ffmpeg = *new SSharedLibraryOnce;  // never destroyed: sources may close during exit
SFfmpegApi g_ffmpegApi;                                  // complete when bound
const SFfmpegApi& av = g_ffmpegApi;

// Binds the libraries in dependency order; false with the first one missing in error.
bool BindFfmpeg(std::string* error) {
    const bool bound = g_ffmpeg.Ensure(
        [](std::string* why) {
            SFfmpegApi& api = g_ffmpegApi;
            const SSharedLibrarySymbol avutil[] = {ZARNITH_AVUTIL_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const SSharedLibrarySymbol swresample[] = {ZARNITH_SWRESAMPLE_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const SSharedLibrarySymbol swscale[] = {ZARNITH_SWSCALE_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const SSharedLibrarySymbol avcodec[] = {ZARNITH_AVCODEC_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const SSharedLibrarySymbol avformat[] = {ZARNITH_AVFORMAT_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            const char* formatName = g_ffmpeg.testSoname ? g_ffmpeg.testSoname
                                                         : ZARNITH_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
            return SharedLibrary_Bind(ZARNITH_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR), avutil, std::size(avutil),
                                      why) &&
                   SharedLibrary_Bind(ZARNITH_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR), swresample,
                                      std::size(swresample), why) &&
                   SharedLibrary_Bind(ZARNITH_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR), swscale,
                                      std::size(swscale), why) &&
                   SharedLibrary_Bind(ZARNITH_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR), avcodec,
                                      std::size(avcodec), why) &&
                   SharedLibrary_Bind(formatName, avformat, std::size(avformat), why);
        },
        [](const std::string&) {});
    if (!bound && error) {
        std::lock_guard<std::mutex> hold(g_ffmpeg.lock);
        *error = "videos cannot play: " + g_ffmpeg.error;
    }
    return bound;
}

// Video names reach FFmpeg only as local files: no other protocol (concat, subfile, network), and
// only the containers users play, so no playlist or concatenation format can open further files.
constexpr const char* kProtocols = "file";
constexpr const char* kFormats = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,ogg,avi";

// FFmpeg picks its decoders' thread count. ThreadSanitizer cannot see how FFmpeg's own
// (uninstrumented) workers hand frames over, so its builds decode on the calling thread.
#if defined(__SANITIZE_THREAD__)
constexpr int kDecoderThreads = 1;
#else
constexpr int kDecoderThreads = 0;
#endif

std::string AvText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av.av_strerror(code, text, sizeof text);
    return text;
}

struct SCodecContextFree {
    void operator()(AVCodecContext* c) const { av.avcodec_free_context(&c); }
};
using TCodecContext = std::unique_ptr<AVCodecContext, SCodecContextFree>;

class CFfmpegSource final : public CVideoSource {
public:
    ~CFfmpegSource() override {
        av.av_frame_free(&m_frame);
        av.av_packet_free(&m_packet);
        av.sws_freeContext(m_scale);
        av.swr_free(&m_resample);
        av.av_channel_layout_uninit(&m_resampleFrom.layout);
        av.avformat_close_input(&m_format);
    }

    bool Open(const char* path, std::int32_t audioRate, std::string* error) {
        AVDictionary* options = nullptr;
        av.av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
        av.av_dict_set(&options, "format_whitelist", kFormats, 0);
        const std::string url = std::string("file:") + path;
        int code = av.avformat_open_input(&m_format, url.c_str(), nullptr, &options);
        av.av_dict_free(&options);
        if (code < 0) return Fail(error, "cannot open: " + AvText(code));
        if ((code = av.avformat_find_stream_info(m_format, nullptr)) < 0)
            return Fail(error, "cannot read the streams: " + AvText(code));
        m_video = av.av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_video < 0) return Fail(error, "no video stream");
        if (!OpenDecoder(m_video, &m_videoCodec, error)) return false;
        const AVCodecParameters* vp = m_format->streams[m_video]->codecpar;
        m_info.width = vp->width;
        m_info.height = vp->height;
        m_info.h264 = vp->codec_id == AV_CODEC_ID_H264;
        if (m_format->duration > 0) m_info.durationUs = av.av_rescale(m_format->duration, 1000000, AV_TIME_BASE);
        if (m_format->start_time != AV_NOPTS_VALUE) m_startUs = av.av_rescale(m_format->start_time, 1000000, AV_TIME_BASE);

        if (audioRate > 0) {
            m_audio = av.av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_video, nullptr, 0);
            std::string ignored;
            if (m_audio >= 0 && OpenDecoder(m_audio, &m_audioCodec, &ignored) && OpenResampler(audioRate)) {
                m_info.hasAudio = true;
                m_rate = audioRate;
            } else {
                m_audio = -1;
                m_audioCodec.reset();
            }
        }
        for (unsigned i = 0; i < m_format->nb_streams; ++i)
            if (static_cast<int>(i) != m_video && static_cast<int>(i) != m_audio)
                m_format->streams[i]->discard = AVDISCARD_ALL;
        m_frame = av.av_frame_alloc();
        m_packet = av.av_packet_alloc();
        if (!m_frame || !m_packet) return Fail(error, "out of memory");
        m_stride = 2 * m_info.width;
        return true;
    }

    const SVideoSourceInfo& Info() const override { return m_info; }
    void SetRowStride(std::int32_t bytes) override { m_stride = std::max(bytes, 2 * m_info.width); }

    void Next(SVideoPiece* piece) override {
        while (m_ready.empty() && !m_finished) Read();
        if (m_ready.empty()) {
            piece->kind = m_error.empty() ? eVideoPieceKind::kEnd : eVideoPieceKind::kError;
            piece->error = m_error;
            return;
        }
        *piece = std::move(m_ready.front());
        m_ready.pop_front();
    }

    bool Seek(std::int64_t timeUs) override {
        const std::int64_t target = av.av_rescale(timeUs + m_startUs, AV_TIME_BASE, 1000000);
        if (av.avformat_seek_file(m_format, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0) < 0 &&
            av.avformat_seek_file(m_format, -1, std::numeric_limits<std::int64_t>::min(), target, target,
                               AVSEEK_FLAG_ANY) < 0)
            return false;
        av.avcodec_flush_buffers(m_videoCodec.get());
        if (m_audioCodec) av.avcodec_flush_buffers(m_audioCodec.get());
        if (m_resample) av.swr_init(m_resample);  // drops what was buffered
        m_ready.clear();
        m_finished = false;
        m_draining = false;
        m_error.clear();
        m_dropBeforeUs = timeUs;
        return true;
    }

private:
    static bool Fail(std::string* error, const std::string& text) {
        if (error) *error = text;
        return false;
    }

    bool OpenDecoder(int stream, TCodecContext* out, std::string* error) {
        const AVCodecParameters* params = m_format->streams[stream]->codecpar;
        const AVCodec* codec = av.avcodec_find_decoder(params->codec_id);
        if (!codec) return Fail(error, std::string("no decoder for ") + av.avcodec_get_name(params->codec_id));
        TCodecContext context(av.avcodec_alloc_context3(codec));
        if (!context || av.avcodec_parameters_to_context(context.get(), params) < 0)
            return Fail(error, "cannot set up the decoder");
        context->pkt_timebase = m_format->streams[stream]->time_base;
        context->thread_count = kDecoderThreads;
        const int code = av.avcodec_open2(context.get(), codec, nullptr);
        if (code < 0) return Fail(error, "cannot open the decoder: " + AvText(code));
        *out = std::move(context);
        return true;
    }

    bool OpenResampler(std::int32_t rate) {
        AVCodecContext* c = m_audioCodec.get();
        if (c->ch_layout.nb_channels <= 0 || c->sample_rate <= 0) return false;
        m_info.audioChannels = c->ch_layout.nb_channels == 1 ? 1 : 2;
        return SetResampler(c->ch_layout, c->sample_fmt, c->sample_rate, rate);
    }

    // (Re)makes the resampler from the given input to the delivered form: the channel count
    // delivered never changes, since the player's sound source was made for it.
    bool SetResampler(const AVChannelLayout& layout, int format, int inRate, std::int32_t rate) {
        av.swr_free(&m_resample);
        av.av_channel_layout_uninit(&m_resampleFrom.layout);
        AVChannelLayout out;
        av.av_channel_layout_default(&out, m_info.audioChannels);
        // FFmpeg 5's declaration takes the layouts without const; they are only read.
        const int code = av.swr_alloc_set_opts2(&m_resample, &out, AV_SAMPLE_FMT_S16, rate,
                                                const_cast<AVChannelLayout*>(&layout),
                                                static_cast<AVSampleFormat>(format), inRate, 0, nullptr);
        av.av_channel_layout_uninit(&out);
        if (code < 0 || av.swr_init(m_resample) < 0) {
            av.swr_free(&m_resample);
            return false;
        }
        av.av_channel_layout_copy(&m_resampleFrom.layout, &layout);
        m_resampleFrom.format = format;
        m_resampleFrom.rate = inRate;
        return true;
    }

    // One packet read and decoded into ready pieces; at the end of the file the decoders are
    // drained and the source is finished.
    void Read() {
        if (!m_draining) {
            const int code = av.av_read_frame(m_format, m_packet);
            if (code == AVERROR_EOF) {
                m_draining = true;
                Decode(m_videoCodec.get(), nullptr, true);
                if (m_audioCodec) Decode(m_audioCodec.get(), nullptr, false);
                m_finished = true;
                return;
            }
            if (code < 0) return Stop("cannot read the file: " + AvText(code));
            if (m_packet->stream_index == m_video)
                Decode(m_videoCodec.get(), m_packet, true);
            else if (m_packet->stream_index == m_audio)
                Decode(m_audioCodec.get(), m_packet, false);
            av.av_packet_unref(m_packet);
        }
    }

    void Stop(const std::string& error) {
        m_error = error;
        m_finished = true;
    }

    void Decode(AVCodecContext* codec, const AVPacket* packet, bool video) {
        int code = av.avcodec_send_packet(codec, packet);
        if (code < 0 && code != AVERROR_EOF && code != AVERROR(EAGAIN))
            return Stop(std::string("cannot decode the ") + (video ? "video: " : "sound: ") + AvText(code));
        while ((code = av.avcodec_receive_frame(codec, m_frame)) >= 0) {
            const AVStream* stream = m_format->streams[video ? m_video : m_audio];
            const std::int64_t pts = m_frame->best_effort_timestamp;
            const std::int64_t timeUs =
                (pts == AV_NOPTS_VALUE ? 0 : av.av_rescale_q(pts, stream->time_base, AVRational{1, 1000000})) - m_startUs;
            if (video)
                TakeFrame(timeUs);
            else
                TakeSound(timeUs);
            av.av_frame_unref(m_frame);
            if (m_finished) return;
        }
        if (code != AVERROR(EAGAIN) && code != AVERROR_EOF)
            Stop(std::string("cannot decode the ") + (video ? "video: " : "sound: ") + AvText(code));
    }

    void TakeFrame(std::int64_t timeUs) {
        if (timeUs < m_dropBeforeUs) return;
        // The declared size is what the player allocated for; frames that change it are scaled.
        m_scale = av.sws_getCachedContext(m_scale, m_frame->width, m_frame->height,
                                       static_cast<AVPixelFormat>(m_frame->format), m_info.width, m_info.height,
                                       AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scale) return Stop("cannot convert the frames");
        SVideoPiece piece;
        piece.kind = eVideoPieceKind::kFrame;
        piece.timeUs = timeUs;
        piece.pixels.assign(static_cast<std::size_t>(m_stride) * static_cast<std::size_t>(m_info.height), 0);
        std::uint8_t* planes[4] = {piece.pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {m_stride, 0, 0, 0};
        av.sws_scale(m_scale, m_frame->data, m_frame->linesize, 0, m_frame->height, planes, strides);
        m_ready.push_back(std::move(piece));
    }

    void TakeSound(std::int64_t timeUs) {
        // A stream may change its channels, sample format or rate between frames (MPEG audio
        // does at any frame): the resampler is remade for the frame, or the frame is dropped.
        if (m_frame->ch_layout.nb_channels <= 0 || m_frame->sample_rate <= 0) return;
        if (!m_resample || av.av_channel_layout_compare(&m_frame->ch_layout, &m_resampleFrom.layout) != 0 ||
            m_frame->format != m_resampleFrom.format || m_frame->sample_rate != m_resampleFrom.rate) {
            if (!SetResampler(m_frame->ch_layout, m_frame->format, m_frame->sample_rate, m_rate)) return;
        }
        const int room = av.swr_get_out_samples(m_resample, m_frame->nb_samples);
        if (room <= 0) return;
        SVideoPiece piece;
        piece.kind = eVideoPieceKind::kSound;
        piece.timeUs = timeUs;
        piece.samples.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(m_info.audioChannels));
        std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(piece.samples.data())};
        const int got = av.swr_convert(m_resample, out, room, const_cast<const std::uint8_t**>(m_frame->extended_data),
                                    m_frame->nb_samples);
        if (got <= 0) return;
        piece.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(m_info.audioChannels));
        if (timeUs + std::int64_t(got) * 1000000 / m_rate <= m_dropBeforeUs) return;
        m_ready.push_back(std::move(piece));
    }

    AVFormatContext* m_format = nullptr;
    TCodecContext m_videoCodec;             // decoder of the video stream
    TCodecContext m_audioCodec;             // decoder of the sound stream; null without sound
    SwsContext* m_scale = nullptr;         // decoded frames to YUYV rows
    SwrContext* m_resample = nullptr;      // decoded sound to 16-bit at m_rate
    struct {
        AVChannelLayout layout{};  // what m_resample takes
        int format = -1;
        int rate = 0;
    } m_resampleFrom;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_video = -1, m_audio = -1;        // stream indices
    std::int32_t m_rate = 0;               // delivered sample rate
    std::int32_t m_stride = 0;             // delivered bytes per row
    std::int64_t m_startUs = 0;            // the file's first time, subtracted from every piece
    std::int64_t m_dropBeforeUs = 0;       // pieces before this time are skipped (after a seek)
    bool m_draining = false;               // the end of the file was read; decoders flushed
    bool m_finished = false;               // nothing more comes until a seek
    std::string m_error;                   // why the source stopped early
    std::deque<SVideoPiece> m_ready;        // decoded, not handed out yet
    SVideoSourceInfo m_info;
};

}  // namespace

std::unique_ptr<CVideoSource> VideoSource_Open(const char* path, std::int32_t audioRate, std::string* error) {
    if (!BindFfmpeg(error)) return nullptr;
    av.av_log_set_level(AV_LOG_QUIET);
    auto source = std::make_unique<CFfmpegSource>();
    if (!path || !source->Open(path, audioRate, error)) return nullptr;
    return source;
}

void VideoSource_TestSetFormatLibrary(const char* soname) { g_ffmpeg.Forget(soname); }

}  // namespace platform

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zarnith/async/async_events.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/file_manager.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/foundation/thread.h"
#include "zarnith/platform/video/video_source.h"
#include "zarnith/video/video.h"
#include "zarnith/video/yuy2.h"

namespace {

constexpr std::int32_t kVideoEvent = 70;
constexpr std::size_t kSoundSlots = 4;       // mixer buffers queued on the player's source
constexpr std::size_t kFramesAhead = 4;      // decoded frames waiting for their time
constexpr std::size_t kFramesAheadMax = 64;  // ...when sound is still missing
constexpr std::size_t kSoundAhead = 16;      // decoded sound pieces waiting for a free slot

struct SVideoCommand {
    enum Kind { kPause, kResume, kSeek, kClose } kind;
    std::int64_t timeUs = 0;  // kSeek
};

// One mixer buffer with the memory it plays from; the memory is only refilled once the mixer
// handed the buffer back, and freed only after the buffer is deleted.
struct SVideoSoundSlot {
    std::uint32_t buffer = 0;           // mixer buffer id
    std::vector<std::int16_t> samples;  // what the buffer plays
    std::int64_t timeUs = 0;            // presentation time of the first sample
};

struct SVideoPlayer {
    std::atomic<std::int32_t> state{eVideo_Created};  // eVideoState; both threads write it
    std::atomic<std::int64_t> durationUs{0};          // from the file
    std::atomic<std::int64_t> positionUs{0};          // the playback clock, kept by the decode thread
    std::atomic<bool> loop{false};                    // restart at 0 at the end
    double appliedVolume = -1.0;                      // the gain last set on the sound source
    double requestedVolume = 1.0;                     // the gain the game asked for
    std::int32_t width = 1280, height = 720;          // frame size, set by the open
    std::int32_t stride = 0;                          // source bytes per row
    bool hasFrameBlock = false;                       // the frame block exists (open to the close)
    std::unique_ptr<platform::CVideoSource> source;    // the open file; null once released
    std::unique_ptr<Thread> decodeThread;             // "Video decode", one per open video
    std::mutex commandLock;                           // guards commands
    std::condition_variable commandWake;              // signalled with each command
    std::deque<SVideoCommand> commands;               // from the builtins, in order
    std::uint32_t soundSource = 0;                    // mixer source of the sound; 0 without sound
    std::int32_t soundRate = 0;                       // its sample rate
    std::int32_t soundFormat = 0;                     // AL_FORMAT_MONO16 or AL_FORMAT_STEREO16
    SVideoSoundSlot slots[kSoundSlots];               // the ring; touched by the decode thread only
    std::vector<std::uint8_t> framePixels;            // latest frame as RGBA, under VIDEOMutex
    std::int32_t frameSize = 0;                       // width x height x 4 of the converted frame
    std::atomic<std::size_t> aheadPeakBytes{0};       // most frame bytes the decode thread held ahead
    std::atomic<std::int64_t> passes{0};              // turns of the decode loop: a wait for the thread to have seen a change
};

// The one player: made by the first open, kept after a video ends, freed when an open fails.
struct SVideoState {
    std::unique_ptr<SVideoPlayer> player;  // null until the first open
};
SVideoState g_Video;

void PostVideoEvent(const char* type) {
    Async_PostEvent(DS_CreateMapFromValues(1, "type", 0.0, type), kVideoEvent);
}

// States the playback reaches on its own; a close under way is never undone.
void SetPlaybackState(SVideoPlayer& p, std::int32_t state) {
    std::int32_t now = p.state.load();
    while (now < eVideo_CloseRequested && !p.state.compare_exchange_weak(now, state)) {
    }
}

void SendCommand(SVideoPlayer& p, SVideoCommand command) {
    {
        std::lock_guard<std::mutex> hold(p.commandLock);
        p.commands.push_back(command);
    }
    p.commandWake.notify_one();
}

bool HasSession(const SVideoPlayer* p) { return p && p->source && p->state.load() != eVideo_Finished; }

// --- the decode thread -------------------------------------------------------------------------

class CPlayback {
public:
    CPlayback(SVideoPlayer& player, Thread& thread) : m_p(player), m_thread(thread) {}

    void Run() {
        Start(0);
        while (!m_thread.QuitRequested()) {
            m_p.passes.fetch_add(1);
            if (!TakeCommands()) break;
            if (m_ended || m_paused) {
                Wait(20);
                continue;
            }
            Fill();
            QueueSound();
            const std::int64_t now = Clock();
            m_p.positionUs.store(std::max<std::int64_t>(now, 0));
            Present(now);
            if (!m_error.empty()) {
                MAIN_CONSOLE("video: %s\n", m_error.c_str());
                End();
            } else if (AtEnd()) {
                if (m_p.loop.load()) {
                    Restart(0);
                } else {
                    End();
                }
            }
            Wait(2);
        }
        if (m_p.soundSource) alSourceStop(m_p.soundSource);
        m_p.state.store(eVideo_Closed);
    }

private:
    // False when the close arrived.
    bool TakeCommands() {
        std::deque<SVideoCommand> commands;
        {
            std::lock_guard<std::mutex> hold(m_p.commandLock);
            commands.swap(m_p.commands);
        }
        for (const SVideoCommand& c : commands) {
            switch (c.kind) {
                case SVideoCommand::kClose: return false;
                case SVideoCommand::kPause:
                    if (m_ended) break;
                    if (!m_paused) m_pausedAt = Clock();
                    m_paused = true;
                    if (m_p.soundSource) alSourcePause(m_p.soundSource);
                    SetPlaybackState(m_p, eVideo_Paused);
                    break;
                case SVideoCommand::kResume:
                    if (m_ended) break;
                    if (m_paused) {
                        m_paused = false;
                        Anchor(m_pausedAt);
                        if (m_p.soundSource && Queued() > 0) alSourcePlay(m_p.soundSource);
                    }
                    Started();
                    break;
                case SVideoCommand::kSeek:
                    if (m_ended) break;
                    Restart(c.timeUs);
                    break;
            }
        }
        return true;
    }

    void Wait(int milliseconds) {
        std::unique_lock<std::mutex> hold(m_p.commandLock);
        m_p.commandWake.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                 [this] { return !m_p.commands.empty(); });
    }

    void Started() {
        SetPlaybackState(m_p, eVideo_Playing);
        PostVideoEvent("video_start");
    }

    void Start(std::int64_t timeUs) {
        m_paused = false;
        m_eof = false;
        m_frames.clear();
        m_frameBytes = 0;
        m_sounds.clear();
        m_order.clear();
        Anchor(timeUs);
        m_p.positionUs.store(timeUs);
        Started();
    }

    void Restart(std::int64_t timeUs) {
        if (m_p.soundSource) {
            alSourceStop(m_p.soundSource);
            Unqueue();
        }
        if (!m_p.source->Seek(timeUs)) {
            m_error = "cannot seek";
            return;
        }
        Start(timeUs);
    }

    void End() {
        m_ended = true;
        SetPlaybackState(m_p, eVideo_CloseRequested);
    }

    // Runtime time from now on counts from the given presentation time.
    void Anchor(std::int64_t timeUs) {
        m_anchorTime = timeUs;
        m_anchorNow = Timing_GetMicroseconds();
    }

    // The presentation time: the sound's while it plays, else the runtime clock's from where
    // the sound or the start left it.
    std::int64_t Clock() {
        if (m_paused) return m_pausedAt;
        if (m_p.soundSource && !m_order.empty()) {
            int state = 0, offset = 0;
            alGetSourcei(m_p.soundSource, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING) {
                int before = 0, after = -1;
                for (int tries = 0; tries < 4 && before != after; ++tries) {
                    alGetSourcei(m_p.soundSource, AL_BUFFERS_PROCESSED, &before);
                    alGetSourcei(m_p.soundSource, AL_SAMPLE_OFFSET, &offset);
                    alGetSourcei(m_p.soundSource, AL_BUFFERS_PROCESSED, &after);
                }
                if (before == after && static_cast<std::size_t>(before) < m_order.size()) {
                    const SVideoSoundSlot& slot = m_p.slots[m_order[static_cast<std::size_t>(before)]];
                    const std::int64_t t = slot.timeUs + std::int64_t(offset) * 1000000 / m_p.soundRate;
                    Anchor(t);
                    return t;
                }
            }
        }
        return m_anchorTime + (Timing_GetMicroseconds() - m_anchorNow);
    }

    void Fill() {
        while (!m_eof && m_error.empty()) {
            const bool roomForFrames = m_frames.empty() || m_frameBytes < kVideoFrameBytesAhead;
            const bool wantFrames = m_frames.size() < kFramesAhead && roomForFrames;
            const bool wantSound = m_p.soundSource && m_sounds.size() < kSoundAhead &&
                                   m_frames.size() < kFramesAheadMax && roomForFrames;
            if (!wantFrames && !wantSound) return;
            platform::SVideoPiece piece;
            m_p.source->Next(&piece);
            switch (piece.kind) {
                case platform::eVideoPieceKind::kFrame:
                    m_frameBytes += piece.pixels.size();
                    m_p.aheadPeakBytes.store(std::max(m_p.aheadPeakBytes.load(), m_frameBytes));
                    m_frames.push_back(std::move(piece));
                    break;
                case platform::eVideoPieceKind::kSound:
                    if (m_p.soundSource) m_sounds.push_back(std::move(piece));
                    break;
                case platform::eVideoPieceKind::kEnd: m_eof = true; break;
                case platform::eVideoPieceKind::kError: m_error = piece.error; break;
            }
        }
    }

    std::size_t Queued() const { return m_order.size(); }

    // Hands the buffers the mixer finished back to the ring.
    void Unqueue() {
        int processed = 0;
        alGetSourcei(m_p.soundSource, AL_BUFFERS_PROCESSED, &processed);
        for (int i = 0; i < processed && !m_order.empty(); ++i) {
            std::uint32_t id = 0;
            alSourceUnqueueBuffers(m_p.soundSource, 1, &id);
            m_free.push_back(m_order.front());
            m_order.pop_front();
        }
    }

    void QueueSound() {
        if (!m_p.soundSource) return;
        Unqueue();
        bool queued = false;
        while (!m_free.empty() && !m_sounds.empty()) {
            SVideoSoundSlot& slot = m_p.slots[m_free.front()];
            platform::SVideoPiece& piece = m_sounds.front();
            slot.samples.swap(piece.samples);
            slot.timeUs = piece.timeUs;
            alBufferData(slot.buffer, m_p.soundFormat, slot.samples.data(),
                         static_cast<int>(slot.samples.size() * sizeof(std::int16_t)), m_p.soundRate);
            alSourceQueueBuffers(m_p.soundSource, 1, &slot.buffer);
            m_order.push_back(m_free.front());
            m_free.pop_front();
            m_sounds.pop_front();
            queued = true;
        }
        int state = 0;
        alGetSourcei(m_p.soundSource, AL_SOURCE_STATE, &state);
        if (queued && state != AL_PLAYING) alSourcePlay(m_p.soundSource);
    }

    // Converts the latest frame that is due; earlier ones are dropped.
    void Present(std::int64_t now) {
        const platform::SVideoPiece* due = nullptr;
        std::size_t count = 0;
        for (const platform::SVideoPiece& f : m_frames) {
            if (f.timeUs > now) break;
            due = &f;
            ++count;
        }
        if (!due) return;
        {
            CMutexGuard hold(Video_FrameMutex());
            const std::int32_t size = m_p.width * m_p.height * 4;
            if (size != m_p.frameSize) {
                m_p.framePixels.assign(static_cast<std::size_t>(size), 0);
                m_p.frameSize = size;
            }
            Video_ConvertYUY2(due->pixels.data(), due->pixels.size(), m_p.width, m_p.height, m_p.stride,
                              m_p.framePixels.data(), m_p.framePixels.size());
        }
        for (std::size_t i = 0; i < count; ++i) m_frameBytes -= m_frames[i].pixels.size();
        m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(count));
    }

    bool AtEnd() {
        if (!m_eof || !m_frames.empty()) return false;
        if (!m_p.soundSource) return true;
        if (!m_sounds.empty()) return false;
        int state = 0;
        alGetSourcei(m_p.soundSource, AL_SOURCE_STATE, &state);
        return state != AL_PLAYING;
    }

    SVideoPlayer& m_p;
    Thread& m_thread;
    std::deque<platform::SVideoPiece> m_frames;  // decoded frames, in time order
    std::size_t m_frameBytes = 0;               // pixel bytes held in m_frames
    std::deque<platform::SVideoPiece> m_sounds;  // decoded sound waiting for a slot
    std::deque<std::size_t> m_order = {};       // queued slots, oldest first
    std::deque<std::size_t> m_free = {0, 1, 2, 3};
    bool m_eof = false;                         // the source has no more pieces
    bool m_paused = false;
    bool m_ended = false;                       // waiting for the close after the end
    std::string m_error;                        // why playback stops early
    std::int64_t m_pausedAt = 0;                // the clock while paused
    std::int64_t m_anchorTime = 0;              // the runtime clock's reference point
    std::int64_t m_anchorNow = 0;
};

int DecodeThreadMain(Thread* thread) {
    SVideoPlayer* player = static_cast<SVideoPlayer*>(thread->UserData());
    CPlayback(*player, *thread).Run();
    return 0;
}

// --- the main thread ---------------------------------------------------------------------------

void ReleaseSound(SVideoPlayer& p) {
    if (!p.soundSource) return;
    alSourceStop(p.soundSource);
    alDeleteSources(1, &p.soundSource);
    for (SVideoSoundSlot& slot : p.slots) {
        alDeleteBuffers(1, &slot.buffer);
        slot = SVideoSoundSlot{};
    }
    p.soundSource = 0;
}

// Joins the decode thread and releases the file, the sound and the frame block.
void ReleaseSession(SVideoPlayer& p) {
    if (p.decodeThread) {
        SendCommand(p, {SVideoCommand::kClose});
        p.decodeThread->RequestQuit();
        p.decodeThread->WaitForExit();
        p.decodeThread.reset();
    }
    p.commands.clear();
    ReleaseSound(p);
    p.source.reset();
    CMutexGuard hold(Video_FrameMutex());
    p.framePixels.clear();
    p.framePixels.shrink_to_fit();
    p.frameSize = 0;
    p.hasFrameBlock = false;
}

void FreePlayer() {
    if (!g_Video.player) return;
    ReleaseSession(*g_Video.player);
    g_Video.player.reset();
    MAIN_CONSOLE("Video player being freed\n");
}

// The file as the game names it: no save-area mapping, so a video anywhere the game can name
// plays; a relative name resolves against the current folder. One that is not there is looked
// for beside the game-data file too, where a game started from another folder keeps its videos.
std::string LocalPath(const char* name) {
    if (!name || !*name) return {};
    if (File_ExistsUTF8(name)) return name;
    char path[4096] = {};
    if (name[0] != '/' && LoadSave_BundleFileExists(name)) LoadSave_GetBundlePath(path, sizeof path, name);
    return path;
}

bool OpenSound(SVideoPlayer& p, std::int32_t channels) {
    alGetError();
    alGenSources(1, &p.soundSource);
    if (alGetError() != AL_NO_ERROR) p.soundSource = 0;
    if (!p.soundSource) return false;
    for (SVideoSoundSlot& slot : p.slots) alGenBuffers(1, &slot.buffer);
    p.soundFormat = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    alSourcei(p.soundSource, AL_SOURCE_RELATIVE, 1);
    alSourcef(p.soundSource, AL_GAIN, 1.0f);
    return true;
}

bool OpenFile(SVideoPlayer& p, const char* name) {
    // A missing file says nothing more than the player's freeing does.
    const std::string path = LocalPath(name);
    if (path.empty()) return false;
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice_struct* device = context ? alcGetContextsDevice(context) : nullptr;
    const std::int32_t rate = device ? device->frequency : 0;
    std::string error;
    p.source = platform::VideoSource_Open(path.c_str(), rate, &error);
    if (!p.source) {
        MAIN_CONSOLE("video_open: \"%s\": %s\n", name, error.c_str());
        return false;
    }
    const platform::SVideoSourceInfo& info = p.source->Info();
    if (info.width <= 0 || info.height <= 0 || info.width > kVideoMaxSide || info.height > kVideoMaxSide ||
        std::int64_t(info.width) * info.height * 4 > INT32_MAX) {
        MAIN_CONSOLE("video_open: \"%s\": frame size %d x %d is not supported\n", name, info.width, info.height);
        return false;
    }
    p.width = info.width;
    p.height = info.height;
    p.aheadPeakBytes.store(0);
    p.stride = Video_SourceStride(info.width, info.h264);
    p.source->SetRowStride(p.stride);
    p.durationUs.store(info.durationUs);
    p.positionUs.store(0);
    if (info.hasAudio && OpenSound(p, info.audioChannels)) p.soundRate = rate;
    p.hasFrameBlock = true;
    p.decodeThread = std::make_unique<Thread>();
    p.state.store(eVideo_Preparing);
    if (!p.decodeThread->Start(DecodeThreadMain, &p, "Video decode", 1)) {
        MAIN_CONSOLE("video_open: cannot start the decode thread\n");
        p.decodeThread.reset();
        return false;
    }
    return true;
}

}  // namespace

void Video_Open(const char* name) {
    if (!g_Video.player) {
        g_Video.player = std::make_unique<SVideoPlayer>();
    } else if (g_Video.player->state.load() != eVideo_Finished) {
        MAIN_CONSOLE("Please close video player before attempting to play a new one\n");
        return;
    }
    SVideoPlayer& p = *g_Video.player;
    p.appliedVolume = -1.0;
    p.requestedVolume = 1.0;
    if (!OpenFile(p, name)) FreePlayer();
}

void Video_Close() {
    SVideoPlayer* p = g_Video.player.get();
    if (HasSession(p) && p->state.load() < eVideo_CloseRequested) p->state.store(eVideo_CloseRequested);
}

void Video_Pause() {
    if (HasSession(g_Video.player.get())) SendCommand(*g_Video.player, {SVideoCommand::kPause});
}

void Video_Resume() {
    if (HasSession(g_Video.player.get())) SendCommand(*g_Video.player, {SVideoCommand::kResume});
}

void Video_SeekTo(double milliseconds) {
    if (!HasSession(g_Video.player.get())) return;
    const double us = std::clamp(milliseconds, 0.0, 9.0e12) * 1000.0;
    SendCommand(*g_Video.player, {SVideoCommand::kSeek, static_cast<std::int64_t>(us)});
}

void Video_EnableLoop(bool loop) {
    if (g_Video.player) g_Video.player->loop.store(loop);
}

void Video_SetVolume(double volume) {
    SVideoPlayer* p = g_Video.player.get();
    if (!p || volume == p->appliedVolume) return;
    p->requestedVolume = volume;
    if (HasSession(p) && p->soundSource) {
        p->appliedVolume = volume;
        alSourcef(p->soundSource, AL_GAIN, static_cast<float>(volume));
    }
}

double Video_GetVolume() {
    const SVideoPlayer* p = g_Video.player.get();
    if (!HasSession(p) || !p->soundSource) return 1;
    return p->appliedVolume < 0 ? 1 : p->appliedVolume;
}

double Video_GetDuration() {
    const SVideoPlayer* p = g_Video.player.get();
    return p ? static_cast<double>(p->durationUs.load() / 1000) : 0;
}

double Video_GetPosition() {
    const SVideoPlayer* p = g_Video.player.get();
    return HasSession(p) ? static_cast<double>(p->positionUs.load() / 1000) : 0;
}

std::int32_t Video_GetStatus() {
    if (!g_Video.player) return 0;
    switch (g_Video.player->state.load()) {
        case eVideo_Preparing: return 1;
        case eVideo_Playing: return 2;
        case eVideo_Paused: return 3;
        default: return 0;
    }
}

bool Video_IsLooping() { return g_Video.player && g_Video.player->loop.load(); }

void Video_Tick() {
    SVideoPlayer* p = g_Video.player.get();
    if (!p) return;
    if (p->requestedVolume != p->appliedVolume && HasSession(p) && p->soundSource) {
        p->appliedVolume = p->requestedVolume;
        alSourcef(p->soundSource, AL_GAIN, static_cast<float>(p->appliedVolume));
    }
    std::int32_t closing = eVideo_CloseRequested;
    if (p->source && p->state.compare_exchange_strong(closing, eVideo_Closing))
        SendCommand(*p, {SVideoCommand::kClose});
    if (p->state.load() == eVideo_Closed) {
        p->state.store(eVideo_Finished);
        ReleaseSession(*p);
        PostVideoEvent("video_end");
    }
}

bool Video_CopyFrame(void* destination, std::int32_t width, std::int32_t height) {
    SVideoPlayer* p = g_Video.player.get();
    if (!p || !p->hasFrameBlock || !destination || width <= 0 || height <= 0) return false;
    CMutexGuard hold(Video_FrameMutex());
    const std::int64_t wanted = std::int64_t(width) * height * 4;
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::int64_t>(wanted, p->frameSize));
    if (bytes > 0) std::memcpy(destination, p->framePixels.data(), std::min(bytes, p->framePixels.size()));
    return true;
}

Mutex& Video_FrameMutex() {
    static Mutex mutex("VIDEOMutex");
    return mutex;
}

std::int32_t Video_State() { return g_Video.player ? g_Video.player->state.load() : -1; }

void Video_FrameSize(std::int32_t* width, std::int32_t* height) {
    const SVideoPlayer* p = g_Video.player.get();
    *width = p ? p->width : 0;
    *height = p ? p->height : 0;
}

std::size_t Video_ReadAheadPeakBytes() {
    const SVideoPlayer* p = g_Video.player.get();
    return p ? p->aheadPeakBytes.load() : 0;
}

std::int64_t Video_DecodePasses() {
    const SVideoPlayer* p = g_Video.player.get();
    return p ? p->passes.load() : 0;
}

std::uint32_t Video_SoundSource() {
    const SVideoPlayer* p = g_Video.player.get();
    return HasSession(p) ? p->soundSource : 0;
}

void Video_Shutdown() {
    if (g_Video.player) ReleaseSession(*g_Video.player);
    g_Video.player.reset();
}

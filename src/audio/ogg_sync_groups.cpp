// Sync groups: every sound of a group decodes on its own channel and is mixed, with its own
// gain ramp, into the group's two blocks, which feed one unpanned source. The group's thread
// carries out the requests the main thread leaves under the group's lock.
#include <algorithm>
#include <cstring>
#include <limits>

#include "ogg_channel.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/foundation/support_utils.h"

namespace {

// The 127 spare bytes cover the largest shift needed to start the two blocks on a 128-byte
// boundary.
constexpr std::size_t kMixAreaBytes = 2 * kOggBlockBytes + 127;
// Stands in for the length of a stream whose total is unknown. Positions stay below it and a
// remainder by it changes nothing, so the position code needs no special case.
constexpr std::int64_t kNoLength = std::numeric_limits<std::int64_t>::max();

// How a wake ends: Sleep waits out the rest of the interval, Again starts the next wake at once,
// and Exit ends the thread.
enum class eWakeEnd { Sleep, Again, Exit };

// Record takes g.lock itself, so the code here calls it with that lock released.
SOggErrorSink SinkOf(OggSyncThread& g) { return SOggErrorSink{&g.error, &g.lock}; }

std::uint8_t* HalfOf(OggSyncThread& g, std::int32_t half) { return g.halves + half * kOggBlockBytes; }

SOggChannel& ChannelOf(OggSyncThread& g, std::int32_t i) { return g.channels[static_cast<std::size_t>(i)]; }

// The sound and the position stay as they are, so a finished channel still counts towards the
// group's position in UpdatePlaying.
void ClearChannel(OggSyncThread& g, SOggChannel& c) {
    if (c.state != eOggChannel_Idle) ov_clear(c.decoder);
    c.state = eOggChannel_Idle;
    c.refillCount.store(0);
    CMutexGuard hold(g.lock);
    c.active.store(false);
}

// The group plays while any of its channels is active; once none is, it stops when the blocks
// already queued have played.
void UpdatePlaying(OggSyncThread& g) {
    std::int64_t position = 0;
    std::int64_t length = 0;
    bool any = false;
    for (std::int32_t i = 0; i < g.capacity; ++i) {
        SOggChannel& c = ChannelOf(g, i);
        if (!c.sound) continue;
        position = std::max(position, c.positionFrames);
        if (c.streamFrames != kNoLength) length = std::max(length, c.streamFrames);
        any = any || c.active.load();
    }
    // The stored position never passes the longest known stream: 50000 against a length of 48000
    // is stored as 48000. Channels of unknown length do not take part in that limit.
    g.positionFrames.store(length > 0 ? std::min(position, length) : position);
    g.playing.store(any);
    if (!any && g.activeCount > 0) g.draining = true;
}

// One channel's next block mixed into the group's current half with a gain ramp from the
// block's previous gain to the sound's gain now.
int DecodeIntoGroup(OggSyncThread& g, SOggChannel& c) {
    const int bytes = Ogg_DecodeHalf(c, g.loop, SinkOf(g), eOggRewind::ToFrame);
    // Nothing was decoded, so the gain, the position and the channel's half all stay as they were.
    if (bytes == 0) return 0;
    const auto* in = reinterpret_cast<const std::int16_t*>(c.block + c.half * kOggBlockBytes);
    auto* out = reinterpret_cast<std::int16_t*>(HalfOf(g, g.half));
    const int n = bytes / 2;
    const float p = c.previousGain;
    const float gain = c.sound->gain;
    for (int i = 0; i < n; ++i) {
        // The ramp stops one step short of the new gain, and the next block begins exactly there.
        // From 0 to 1 over 4 samples the scales are 0, 0.25, 0.5 and 0.75.
        const float scale = p + (gain - p) * static_cast<float>(i) / static_cast<float>(n);
        // Adds to what the block already holds, so it must have been zeroed before the first
        // channel is mixed in.
        const auto mixed = static_cast<std::int32_t>(scale * static_cast<float>(in[i]) + static_cast<float>(out[i]));
        // The limit is applied after each channel, not once at the end: 30000 + 10000 becomes
        // 32767, and the next channel adds to that.
        out[i] = static_cast<std::int16_t>(std::clamp(mixed, -32767, 32767));
    }
    c.previousGain = gain;
    // Converts bytes to frames at 2 bytes per sample: 4096 stereo bytes are 1024 frames. When
    // looping, frame 47500 of a 48000-frame stream then becomes 48524 % 48000 = 524.
    c.positionFrames += bytes / (c.streamChannels * 2);
    if (g.loop) c.positionFrames %= c.streamFrames;
    // The channel's own half toggles separately from g.half, which selects the group's mix block.
    c.half ^= 1;
    return bytes;
}

// Mixes one block from each playing channel. A channel that ends partway through a block still
// counts as playing, and the untouched tail stays silent; the next pass decodes nothing and clears
// it. UpdatePlaying runs last so that it sees the channels cleared in this pass.
void DecodeGroupBlock(OggSyncThread& g) {
    for (std::int32_t i = 0; i < g.activeCount; ++i) {
        SOggChannel& c = ChannelOf(g, i);
        if (!c.active.load() || c.state == eOggChannel_Idle) continue;
        c.refillCount.fetch_add(1);
        // Brings the decoder back to the frame the channel counts when the two differ. The length
        // test avoids a seek at the end of the stream, where the next read simply returns 0.
        if (ov_pcm_tell(c.decoder) != c.positionFrames && c.positionFrames < c.streamFrames)
            ov_pcm_seek(c.decoder, c.positionFrames);
        if (DecodeIntoGroup(g, c) == 0) c.state = eOggChannel_Draining;
        if (c.state == eOggChannel_Draining) ClearChannel(g, c);
    }
    UpdatePlaying(g);
}

void RefillProcessed(OggSyncThread& g) {
    int processed = 0;
    alGetSourcei(g.source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0; --processed) {
        std::uint32_t buffer = 0;
        alSourceUnqueueBuffers(g.source, 1, &buffer);
        // Draining can begin inside this loop. The block mixed at that moment is still queued, and
        // the buffers after it are only unqueued.
        if (g.draining) continue;  // nothing more to mix: the source runs dry
        std::memset(HalfOf(g, g.half), 0, kOggBlockBytes);
        DecodeGroupBlock(g);
        // Uploads the whole block even when the channels filled less of it; the rest is the
        // silence written above.
        alBufferData(buffer, g.format, HalfOf(g, g.half), kOggBlockBytes, g.rate);
        g.half ^= 1;
        alSourceQueueBuffers(g.source, 1, &buffer);
    }
}

// Reopens every added sound from its start and queues the first two blocks; false when a
// stream did not open (the group then ends).
bool Start(OggSyncThread& g) {
    g.draining = false;
    if (g.capacity == 0) return true;
    // The buffers must be off the source before they are given new data, because OpenAL refuses to
    // change a buffer that is still queued.
    Ogg_StopAndUnqueue(g.source);
    std::memset(g.halves, 0, 2 * kOggBlockBytes);
    // Ends up one past the highest channel that has a sound. With sounds in channels 0 and 1 it is
    // 2, and later loops skip the rest.
    g.activeCount = 0;
    for (std::int32_t i = 0; i < g.capacity; ++i)
        if (ChannelOf(g, i).pendingSound) g.activeCount = i + 1;
    {
        CMutexGuard hold(g.lock);
        for (std::int32_t i = 0; i < g.activeCount; ++i) ChannelOf(g, i).positionFrames = 0;
        g.positionFrames.store(0);
    }
    g.half = 0;
    for (std::int32_t i = 0; i < g.activeCount; ++i) {
        SOggChannel& c = ChannelOf(g, i);
        if (c.state != eOggChannel_Idle) ov_clear(c.decoder);
        c.state = eOggChannel_Idle;
        if (!c.sound) continue;
        // Starting from the current gain gives the first block a constant level instead of a ramp
        // from an old value.
        c.previousGain = c.sound->gain;
        if (!Ogg_OpenChannel(c, SinkOf(g))) {
            SinkOf(g).Record("failed to open stream file!");
            CMutexGuard hold(g.lock);
            // Channels opened before this one are left open here. The next wake sees the flag,
            // clears them all and ends the thread.
            g.failed = true;
            return false;
        }
        c.active.store(true);
        c.state = g.loop ? eOggChannel_Looping : eOggChannel_Playing;
        c.refillCount.store(0);
        const std::int64_t total = ov_pcm_total(c.decoder, -1);
        // Must be set before the first decode, which uses it for the loop rewind and for wrapping
        // the position.
        c.streamFrames = total > 0 ? total : kNoLength;
        if (DecodeIntoGroup(g, c) == 0) ClearChannel(g, c);
    }
    const SOggChannel& first = ChannelOf(g, 0);
    // Samples are mixed without any conversion, so channel 0 decides the format and rate for the
    // whole group. The rate falls back to 44100 when channel 0 has opened no stream.
    g.format = Ogg_FormatOf(first.streamChannels);
    g.rate = first.streamRate > 0 ? first.streamRate : 44100;
    UpdatePlaying(g);
    alBufferData(g.buffers[0], g.format, HalfOf(g, 0), kOggBlockBytes, g.rate);
    g.half = 1;
    DecodeGroupBlock(g);
    alBufferData(g.buffers[1], g.format, HalfOf(g, 1), kOggBlockBytes, g.rate);
    alSourceQueueBuffers(g.source, 2, g.buffers);
    alSourcePlay(g.source);
    // CreateSyncGroup leaves the source at gain 0; it is raised here once, and the volume of each
    // sound is applied in the mix.
    alSourcef(g.source, AL_GAIN, 1.0f);
    // Buffer 0 finishes first, so the next refill mixes into half 0 again.
    g.half = 0;
    return true;
}

// Takes all requests in one locked step and clears them, so a request made during a wake waits for
// the next one, and two equal requests between wakes count as one. The work itself runs without
// the lock, on the copies made here.
eWakeEnd SyncWake(OggSyncThread& g) {
    bool stop, start, pause, resume, end;
    {
        CMutexGuard hold(g.lock);
        stop = g.stopRequested;
        start = g.startRequested;
        pause = g.pauseRequested;
        resume = g.resumeRequested;
        g.stopRequested = g.startRequested = g.pauseRequested = g.resumeRequested = false;
        end = g.destroy || g.failed;
        for (std::int32_t i = 0; i < g.capacity; ++i) {
            SOggChannel& c = ChannelOf(g, i);
            // The thread works with this copy for the rest of the wake, while the main thread may
            // change pendingSound under the lock.
            c.sound = c.pendingSound;
            c.requestedMilliseconds = static_cast<std::int32_t>(c.requestedSeconds * 1000.0f);
        }
    }
    if (end) {
        Ogg_StopAndUnqueue(g.source);
        for (std::int32_t i = 0; i < g.capacity; ++i) ClearChannel(g, ChannelOf(g, i));
        UpdatePlaying(g);
        return eWakeEnd::Exit;
    }
    int state = 0;
    alGetSourcei(g.source, AL_SOURCE_STATE, &state);
    if (start) {
        // A group that is only playing out its last blocks may be started again; one that is still
        // mixing keeps going.
        if (state == AL_PLAYING && !g.draining) {
            SinkOf(g).Record("OggSyncThread already playing, ignoring new play request\n");
            return eWakeEnd::Again;
        }
        if (!Start(g)) return eWakeEnd::Sleep;
    }
    // state is the reading from before a start and now the one after it. A very short sound can be
    // draining as soon as Start returns, and testing the old AL_STOPPED would then end it before
    // it was heard.
    int now = state;
    if (start) alGetSourcei(g.source, AL_SOURCE_STATE, &now);
    if (stop || (g.draining && now == AL_STOPPED)) {
        Ogg_StopAndUnqueue(g.source);
        // The channels' decoders stay open here; Start clears them before it reopens the sounds.
        g.activeCount = 0;
        g.draining = false;
    } else if (g.activeCount > 0 && state == AL_STOPPED && !g.draining) {
        // The source stopped although the group has not drained, so its processed buffers are
        // refilled before it plays again.
        RefillProcessed(g);
        alSourcePlay(g.source);
        g.restartCount.fetch_add(1);
    }
    if (state == AL_PLAYING) RefillProcessed(g);
    // Read again because the steps above may have changed it. Pause and resume both test this one
    // reading, so a wake carries out at most one of them.
    alGetSourcei(g.source, AL_SOURCE_STATE, &state);
    if (pause && state == AL_PLAYING) alSourcePause(g.source);
    if (resume && state == AL_PAUSED) alSourcePlay(g.source);
    return eWakeEnd::Sleep;
}

int SyncThreadBody(Thread* thread) {
    auto* g = static_cast<OggSyncThread*>(thread->UserData());
    for (;;) {
        const std::int64_t start = Timing_GetMicroseconds();
        const eWakeEnd end = SyncWake(*g);
        if (end == eWakeEnd::Exit) return 0;
        g->wakes.fetch_add(1);
        if (end == eWakeEnd::Again) continue;
        const std::int64_t tookMs = (Timing_GetMicroseconds() - start) / 1000;
        // Sleeps only for what the wake left of the interval, converted to microseconds; a wake
        // that took longer is followed by the next without a pause.
        if (kOggWakeMilliseconds - tookMs > 0) Platform_Sleep((kOggWakeMilliseconds - tookMs) * 1000, true);
    }
}

// Must run only when the group's thread has ended or never started. A null mixArea marks the AL
// objects as already deleted, so FreeGroup can call this again for a dead group.
void FreeResources(OggSyncThread& g) {
    if (g.mixArea) {
        alDeleteBuffers(2, g.buffers);
        alDeleteSources(1, &g.source);
    }
    g.channels.reset();
    g.snapshot.clear();
    MemoryManager::Free(g.mixArea);
    g.mixArea = nullptr;
    g.halves = nullptr;
    g.threadStarted = false;
}

}  // namespace

// Reuses the first empty slot, so an index can return after its group is destroyed. The index is
// returned even when the thread fails to start; FindSyncGroup then gives null for it, which turns
// later requests into no-ops.
std::int32_t COggAudio::CreateSyncGroup(bool loop) {
    auto g = std::make_unique<OggSyncThread>();
    g->loop = loop;
    std::size_t slot = 0;
    while (slot < m_groups.size() && m_groups[slot]) ++slot;
    if (slot == m_groups.size()) {
        if (m_groups.size() == m_groups.capacity()) m_groups.reserve(m_groups.size() + 8);
        m_groups.emplace_back();
    }
    g->index = static_cast<std::int32_t>(slot);
    g->capacity = m_channelTotal / kOggThreadCount;
    g->channels = std::make_unique<SOggChannel[]>(static_cast<std::size_t>(g->capacity));
    for (std::int32_t i = 0; i < g->capacity; ++i) ChannelOf(*g, i).Setup(-1, -1);
    g->mixArea = static_cast<std::uint8_t*>(MEM_ALLOC(kMixAreaBytes));
    // Moves up to the next multiple of 128: an address with remainder 16 advances by 112, and one
    // with remainder 0 stays. mixArea keeps the original pointer for freeing.
    g->halves = g->mixArea + ((128 - reinterpret_cast<std::uintptr_t>(g->mixArea) % 128) % 128);
    alGenSources(1, &g->source);
    alSourcef(g->source, AL_GAIN, 0.0f);
    alSourcei(g->source, AL_DISTANCE_MODEL, AL_NONE);
    alSourcei(g->source, AL_SOURCE_UNPANNED, 1);
    alGenBuffers(2, g->buffers);
    g->snapshot.assign(static_cast<std::size_t>(g->capacity), 0);
    g->lock.Init("OggMutex");
    g->thread = std::make_unique<Thread>();
    int error = 0;
    // The thread may run at once, so everything it uses is set up before this. It holds the raw
    // group pointer, which stays valid when the unique_ptr moves into m_groups.
    g->threadStarted = Ogg_StartThread(*g->thread, SyncThreadBody, g.get(), "Ogg Sync Thread", 0, &error);
    if (!g->threadStarted) {
        MAIN_CONSOLE("Error %d creating ogg thread\n", error);
        FreeResources(*g);
        // Its slot stays taken until it is destroyed; nothing else reaches it.
        g->dead = true;
    }
    m_groups[slot] = std::move(g);
    return static_cast<std::int32_t>(slot);
}

OggSyncThread* COggAudio::FindSyncGroup(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(m_groups.size())) return nullptr;
    OggSyncThread* g = m_groups[static_cast<std::size_t>(index)].get();
    return g && !g->dead ? g : nullptr;
}

// Looks at the slot directly instead of through FindSyncGroup so that dead groups can be freed
// too. The slot is emptied but not erased, which keeps the other groups' indexes.
void COggAudio::FreeGroup(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(m_groups.size())) return;
    std::unique_ptr<OggSyncThread>& slot = m_groups[static_cast<std::size_t>(index)];
    if (!slot) return;
    OggSyncThread& g = *slot;
    if (g.threadStarted) {
        {
            CMutexGuard hold(g.lock);
            g.destroy = true;
        }
        // The lock is released before this wait, because the thread needs it to read the destroy
        // flag.
        g.thread->WaitForExit();
    }
    {
        CMutexGuard hold(g.lock);
        Ogg_PrintErrorText(g.error, nullptr, 0);
    }
    FreeResources(g);
    if (debugSyncGroup == index) debugSyncGroup = -1;
    slot.reset();
}

void COggAudio::DestroySyncGroup(std::int32_t index) { FreeGroup(index); }

// Returns the channel index, 0 when there is no such group, or the capacity when it is full. Only
// Start opens decoders, so a sound added to a playing group waits for the next start.
std::int32_t COggAudio::AddToSyncGroup(cAudio_Sound* sound, std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g) return 0;
    const std::int32_t at = g->count;
    if (at >= g->capacity) {
        MAIN_CONSOLE("Too many sounds added to sync group, not adding this one.\n");
        return g->capacity;
    }
    ++g->count;
    CMutexGuard hold(g->lock);
    SOggChannel& c = ChannelOf(*g, at);
    c.active.store(true);
    c.requestedSeconds = 0.0f;
    c.refillCount.store(0);
    c.pendingSound = sound;
    return at;
}

void COggAudio::StartSyncGroup(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g || g->count == 0) return;
    CMutexGuard hold(g->lock);
    g->startRequested = true;
    // Set at once so that IsSyncGroupPlaying answers true before the thread has carried out the
    // request.
    g->playing.store(true);
}

void COggAudio::StopSyncGroup(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g) return;
    CMutexGuard hold(g->lock);
    g->stopRequested = true;
    g->playing.store(false);
}

void COggAudio::PauseSyncGroup(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g) return;
    CMutexGuard hold(g->lock);
    // playing is left alone, so pausing does not by itself make IsSyncGroupPlaying answer false.
    g->pauseRequested = true;
}

void COggAudio::ResumeSyncGroup(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g) return;
    CMutexGuard hold(g->lock);
    g->resumeRequested = true;
}

bool COggAudio::IsSyncGroupPlaying(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    return g && g->playing.load();
}

// Adds the source's sample offset to the stored frame position and divides by the first sound's
// rate: (88200 + 22050) / 44100 gives 2.5 seconds. Without a group the result is -1.
double COggAudio::GetSyncGroupPosition(std::int32_t index) {
    OggSyncThread* g = FindSyncGroup(index);
    if (!g) return -1.0;
    cAudio_Sound* first = nullptr;
    if (g->capacity > 0) {
        CMutexGuard hold(g->lock);
        first = ChannelOf(*g, 0).pendingSound;
    }
    int rate = 44100;
    if (first) {
        // Reads the sound's info only when its rate is not yet known; if that yields none, 44100
        // is used.
        if (first->sampleRate <= 0) Ogg_ReadSoundInfo(first);
        if (first->sampleRate > 0) rate = first->sampleRate;
    }
    int offset = 0;
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    return static_cast<double>(g->positionFrames.load() + offset) / rate;
}

bool Ogg_SyncGroupsUse(const cAudio_Sound* sound) {
    for (std::int32_t i = 0; i < g_OggAudio.SyncGroupSlots(); ++i) {
        OggSyncThread* g = g_OggAudio.FindSyncGroup(i);
        if (!g) continue;
        CMutexGuard hold(g->lock);
        // Stopping a group does not clear pendingSound, so a stopped group still counts as using
        // its sounds.
        for (std::int32_t c = 0; c < g->capacity; ++c)
            if (ChannelOf(*g, c).pendingSound == sound) return true;
    }
    return false;
}

void COggAudio::UpdateSyncGroups() {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(m_groups.size()); ++i) {
        OggSyncThread* g = FindSyncGroup(i);
        if (!g) continue;
        bool failed = false;
        {
            CMutexGuard hold(g->lock);
            Ogg_PrintErrorText(g->error, "ThreadIndex:(%d): ", g->index);
            failed = g->failed;
        }
        // Done after the lock is released, since FreeGroup takes the same lock and then destroys
        // the group that contains it.
        if (failed) FreeGroup(i);
    }
}

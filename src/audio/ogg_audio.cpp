/*
 * Plays Ogg Vorbis sounds as streams on mixer sources, and also decodes whole sounds into single
 * buffers. Callers post a command on a channel under its record's lock; the record's thread wakes
 * at intervals, collects the commands and does the opening, seeking and refilling. If a thread
 * cannot start, Update performs the same wakes. Voice slots are dealt out in turn: slot modulo
 * thread count gives the record, slot divided by it the channel. Init must come before any
 * playback, and Shutdown ends the threads before their channels are freed.
 */
#include "zarnith/audio/ogg_audio.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "ogg_channel.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/foundation/support_utils.h"

COggAudio g_OggAudio;

namespace {

// Whole decodes start this large and double as the stream delivers, so a header that claims a
// huge length costs nothing until the samples are really there.
constexpr std::int64_t kFirstDecodeBlock = 256 * 1024;

// Lets the decoding side store an error text under the record's lock; Update prints it later.
SOggErrorSink SinkOf(OggThread& record) { return SOggErrorSink{&record.error, &record.lock}; }

// Update releases a voice whose channel has gone inactive. With `voiceToo` the voice's own flag
// drops as well, and Update then passes over it.
void ClearActive(OggThread& record, SOggChannel& channel, bool voiceToo) {
    CMutexGuard hold(record.lock);
    channel.active.store(false);
    if (voiceToo && channel.voice) channel.voice->active.store(false);
}

// Queues one or two filled buffers and starts the source with the channel's listener mask.
void QueueAndPlay(SOggChannel& channel, bool second) {
    const auto source = static_cast<std::uint32_t>(channel.source);
    alSourceQueueBuffers(source, second ? 2 : 1, channel.buffers);
    // Set right before the play call, which copies the context's current mask into the source.
    alSetPlayListenerMask(channel.playMask);
    alSourcePlay(source);
}

// Fills both buffers from the stream's current place and starts the source; false (the channel
// closed) when the first fill yields nothing.
bool FillFirstAndPlay(OggThread& record, SOggChannel& channel) {
    const SOggErrorSink sink = SinkOf(record);
    const bool loop = channel.state == eOggChannel_Looping;
    channel.half = 0;
    // Nothing decoded means nothing to play. Only the channel is marked inactive, so the voice
    // itself is released by Update.
    if (Ogg_FillBuffer(channel, channel.buffers[0], loop, sink) == 0) {
        Ogg_CloseChannel(channel);
        ClearActive(record, channel, false);
        return false;
    }
    // A sound that fits into one buffer leaves this fill empty, and then only the first buffer is
    // queued.
    const bool second = Ogg_FillBuffer(channel, channel.buffers[1], loop, sink) > 0;
    QueueAndPlay(channel, second);
    return true;
}

void Prepare(OggThread& record, SOggChannel& channel) {
    const SOggErrorSink sink = SinkOf(record);
    // Set before the first fill, because FillFirstAndPlay and Refill read the loop choice from the
    // state.
    channel.state = channel.loop ? eOggChannel_Looping : eOggChannel_Playing;
    channel.refillCount.store(0);
    const auto source = static_cast<std::uint32_t>(channel.source);
    alSourcei(source, AL_BUFFER, 0);
    // Errors are read after each call so that the message names the call that failed.
    if (const int error = alGetError(); error != 0) sink.Record("AL Error %x detaching buffer", error);
    // Looping is done while filling, by the flag passed to Ogg_FillBuffer, so the source must not
    // repeat its own buffers as well.
    alSourcei(source, AL_LOOPING, 0);
    if (const int error = alGetError(); error != 0) sink.Record("AL Error %x set looping to false", error);
    // Seeking comes before the first fill, so the buffers already start at the offset: 1500
    // milliseconds seeks to 1.5 seconds.
    if (channel.startMilliseconds > 0) ov_time_seek(channel.decoder, channel.startMilliseconds / 1000.0);
    FillFirstAndPlay(record, channel);
}

void StartChannel(OggThread& record, SOggChannel& channel, std::uint8_t command) {
    channel.state = eOggChannel_Opening;
    channel.loop = (command & kOggCommandLoop) != 0;
    // Without the position flag the stream starts at the beginning, whatever an earlier request
    // left behind.
    channel.startMilliseconds = (command & kOggCommandPosition) ? channel.requestedMilliseconds : 0;
    if (!Ogg_OpenChannel(channel, SinkOf(record))) {
        channel.state = eOggChannel_Idle;
        // The voice ends at the next update, as for a stream that yields nothing.
        ClearActive(record, channel, false);
        return;
    }
    channel.state = eOggChannel_Opened;
    Prepare(record, channel);
}

void Reposition(OggThread& record, SOggChannel& channel) {
    const auto source = static_cast<std::uint32_t>(channel.source);
    int state = 0;
    // Read before the stop below, which would hide whether the source was paused.
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // The queued buffers hold sound from the old place. They also have to leave the queue before
    // they are filled again, since alSourceQueueBuffers refuses a buffer that is still queued.
    Ogg_StopAndUnqueue(source);
    channel.refillCount.store(0);
    ov_time_seek(channel.decoder, channel.requestedMilliseconds / 1000.0);
    if (!FillFirstAndPlay(record, channel)) return;
    alSourcei(source, AL_SAMPLE_OFFSET, 0);
    // FillFirstAndPlay starts the source, so a paused one has to be paused again.
    if (state == AL_PAUSED) alSourcePause(source);
}

// Keeps a stream going: every played buffer is taken off, filled with the next part and queued
// again. When the stream has no more data the channel drains, and it is closed once the source has
// played what was left and stopped.
void Refill(OggThread& record, SOggChannel& channel) {
    const auto source = static_cast<std::uint32_t>(channel.source);
    int processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0; --processed) {
        std::uint32_t buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        // Counts each buffer taken off, even if the stream has nothing more to put in it.
        channel.refillCount.fetch_add(1);
        if (Ogg_FillBuffer(channel, buffer, channel.state == eOggChannel_Looping, SinkOf(record)) == 0)
            channel.state = eOggChannel_Draining;
        else
            alSourceQueueBuffers(source, 1, &buffer);
    }
    int state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // A paused source also leaves here and is not started again.
    if (state != AL_STOPPED) return;
    if (channel.state == eOggChannel_Draining) {
        Ogg_CloseChannel(channel);
        ClearActive(record, channel, true);
        return;
    }
    // Ran dry before the thread came round: play on.
    alSetPlayListenerMask(channel.playMask);
    alSourcePlay(source);
}

// One wake of a record; false once a stop-all was carried out.
bool Wake(OggThread& record) {
    bool stopAll = false;
    {
        // Requests are copied and cleared in one step, so each is carried out once and one posted
        // later waits for the next wake. Wake lets go of its hold before decoding starts.
        CMutexGuard hold(record.lock);
        stopAll = record.stopAll;
        for (std::int32_t i = 0; i < record.channelCount; ++i) {
            SOggChannel& c = record.channels[static_cast<std::size_t>(i)];
            record.snapshot[static_cast<std::size_t>(i)] = c.command;
            c.command = 0;
            // From here on the decoding side uses its own copies, and a new play request can
            // replace the pending fields meanwhile.
            c.sound = c.pendingSound;
            c.voice = c.pendingVoice;
            c.playMask = c.listenerMask;
            // Whole milliseconds, with the rest dropped: 1.25 seconds becomes 1250.
            c.requestedMilliseconds = static_cast<std::int32_t>(c.requestedSeconds * 1000.0f);
        }
    }
    if (stopAll) {
        // Closing happens under the lock here, and the other commands collected in this wake are
        // ignored.
        CMutexGuard hold(record.lock);
        for (std::int32_t i = 0; i < record.channelCount; ++i) {
            SOggChannel& c = record.channels[static_cast<std::size_t>(i)];
            Ogg_CloseChannel(c);
            c.active.store(false);
        }
        return false;
    }
    for (std::int32_t i = 0; i < record.channelCount; ++i) {
        SOggChannel& c = record.channels[static_cast<std::size_t>(i)];
        const std::uint8_t command = record.snapshot[static_cast<std::size_t>(i)];
        if (c.state == eOggChannel_Opening) continue;
        if (c.state == eOggChannel_Opened) {
            Prepare(record, c);
            continue;
        }
        // An idle channel with no request needs no work.
        if (command == 0 && c.state == eOggChannel_Idle) continue;
        // A new play replaces whatever the channel was streaming, so the old stream is closed
        // before StartChannel opens the next.
        if ((command & kOggCommandPlay) || command == kOggCommandStop) Ogg_CloseChannel(c);
        if (command == kOggCommandStop) ClearActive(record, c, false);
        if (command & kOggCommandPlay) StartChannel(record, c, command);
        else if ((command & kOggCommandPosition) && c.state != eOggChannel_Idle) Reposition(record, c);
        if (c.state != eOggChannel_Idle) Refill(record, c);
    }
    record.wakes.fetch_add(1);
    return true;
}

int OggThreadBody(Thread* thread) {
    auto* record = static_cast<OggThread*>(thread->UserData());
    for (;;) {
        // The time spent working is taken off the sleep, so wakes keep a steady beat: 4 ms of
        // decoding shortens the sleep by 4 ms. A wake that used up the whole interval is followed
        // at once by the next.
        const std::int64_t start = Timing_GetMicroseconds();
        // Returning ends the thread, which is what StopRecord waits for.
        if (!Wake(*record)) return 0;
        const std::int64_t tookMs = (Timing_GetMicroseconds() - start) / 1000;
        if (kOggWakeMilliseconds - tookMs > 0) Platform_Sleep((kOggWakeMilliseconds - tookMs) * 1000, true);
    }
}

}  // namespace

// A non-zero `testThreadStartError` makes the start fail without touching the thread, so the
// polling path can be exercised. `error` is written only on failure.
bool Ogg_StartThread(Thread& thread, Thread::Entry entry, void* user, const char* name, int priority, int* error) {
    if (g_OggAudio.testThreadStartError != 0) {
        *error = g_OggAudio.testThreadStartError;
        return false;
    }
    if (thread.Start(entry, user, name, priority)) return true;
    *error = thread.LastError();
    return false;
}

void COggAudio::Init(std::int32_t threads, std::int32_t channels) {
    m_threadCount = threads;
    // Rounded down so that every thread has the same number of channels: 10 channels on 4 threads
    // become 8.
    m_channelTotal = threads > 0 ? channels - channels % threads : 0;
    m_records.clear();
    for (std::int32_t t = 0; t < threads; ++t) {
        // Only the bare record is made here; its channels and thread follow on first use, through
        // EnsureRecord.
        auto record = std::make_unique<OggThread>();
        record->threadIndex = t;
        m_records.push_back(std::move(record));
    }
}

OggThread* COggAudio::Record(std::int32_t index) {
    // Out of range gives null, which Ogg_SoundInUse relies on to end its loop.
    if (index < 0 || index >= static_cast<std::int32_t>(m_records.size())) return nullptr;
    return m_records[static_cast<std::size_t>(index)].get();
}

bool COggAudio::CreateRecord(OggThread& record) {
    const std::int32_t n = m_threadCount > 0 ? m_channelTotal / m_threadCount : 0;
    const auto sources = static_cast<std::int32_t>(g_Audio.sources.size());
    // The largest slot this record would own must have a source. With 4 threads and 2 channels
    // each, record 3 owns slots 3 and 7, so it needs at least 8 sources.
    if (n <= 0 || record.threadIndex + m_threadCount * (n - 1) >= sources) return false;
    record.channels = std::make_unique<SOggChannel[]>(static_cast<std::size_t>(n));
    record.channelCount = n;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t slot = record.threadIndex + m_threadCount * i;
        record.channels[static_cast<std::size_t>(i)].Setup(g_Audio.sources[static_cast<std::size_t>(slot)], slot);
    }
    // Channels, snapshot and lock must be ready before the thread starts, because its first wake
    // uses them at once.
    record.snapshot.assign(static_cast<std::size_t>(n), 0);
    record.lock.Init("OggMutex");
    record.thread = std::make_unique<Thread>();
    int error = 0;
    if (!Ogg_StartThread(*record.thread, OggThreadBody, &record, "OggThread", 2, &error)) {
        MAIN_CONSOLE("Error %d creating ogg thread, swapping to main thread polling\n", error);
        // The record still counts as created: Update sees this flag and does the wakes itself.
        m_polling.store(true, std::memory_order_release);
    }
    record.created = true;
    return true;
}

// Finds the record and channel of a slot, creating the record on first use. With 4 threads, slot 5
// is channel 1 of record 1.
OggThread* COggAudio::EnsureRecord(std::int32_t slot, std::int32_t* channel) {
    if (slot < 0 || m_threadCount <= 0) return nullptr;
    OggThread* record = Record(slot % m_threadCount);
    if (!record) return nullptr;
    if (!record->created && !CreateRecord(*record)) return nullptr;
    *channel = slot / m_threadCount;
    // Catches slots past the rounded total: with 8 channels on 4 threads, slot 9 would be channel
    // 2 of a record that has only 0 and 1.
    if (*channel >= record->channelCount) return nullptr;
    return record;
}

// The same mapping as EnsureRecord, but it never creates a record, so null can also mean that the
// slot has not been used yet.
SOggChannel* COggAudio::FindChannel(std::int32_t slot) {
    if (slot < 0 || m_threadCount <= 0) return nullptr;
    OggThread* record = Record(slot % m_threadCount);
    const std::int32_t channel = slot / m_threadCount;
    if (!record || !record->created || channel >= record->channelCount) return nullptr;
    return &record->channels[static_cast<std::size_t>(channel)];
}

std::int32_t COggAudio::PlaySound(cAudio_Sound* sound, CNoise* voice, std::int32_t group) {
    if (!sound) return -1;
    if (sound->streamedFromFile && sound->resolvedPath.empty()) {
        MAIN_CONSOLE("COggAudio::PlaySound- could not find audio file for sound %s\n", sound->name.c_str());
        return -1;
    }
    // Comes before the voice check, because a sound joining a group needs no voice.
    if (group >= 0) return AddToSyncGroup(sound, group);
    if (!voice) return -1;
    std::int32_t index = 0;
    OggThread* record = EnsureRecord(voice->sourceIndex, &index);
    if (!record) return -1;
    SOggChannel& c = record->channels[static_cast<std::size_t>(index)];
    CMutexGuard hold(record->lock);
    // Assigned, not merged, so a stop or seek still waiting from before is dropped.
    c.command = kOggCommandPlay;
    c.listenerMask = voice->GetListenerMask();
    c.requestedSeconds = voice->GetStartOffset();
    if (c.requestedSeconds > 0.0f) c.command |= kOggCommandPosition;
    if (voice->loop) c.command |= kOggCommandLoop;
    c.pendingSound = sound;
    c.pendingVoice = voice;
    // Set now and not when the stream opens; otherwise Update could release the voice before the
    // next wake.
    c.active.store(true);
    c.refillCount.store(0);
    alSetBufferName(c.buffers[0], sound->name.c_str());
    alSetBufferName(c.buffers[1], sound->name.c_str());
    // The channel's index within its record, not the voice slot.
    return index;
}

void COggAudio::StopVoice(std::int32_t slot) {
    std::int32_t index = 0;
    OggThread* record = EnsureRecord(slot, &index);
    if (!record) return;
    CMutexGuard hold(record->lock);
    // Replaces any waiting command, so a play that no wake has collected yet never starts.
    record->channels[static_cast<std::size_t>(index)].command = kOggCommandStop;
}

void COggAudio::SetVoicePosition(std::int32_t slot, float seconds) {
    std::int32_t index = 0;
    OggThread* record = EnsureRecord(slot, &index);
    if (!record) return;
    CMutexGuard hold(record->lock);
    SOggChannel& c = record->channels[static_cast<std::size_t>(index)];
    // Merged with what is waiting: a play not yet collected then starts at this position instead
    // of being lost.
    c.command |= kOggCommandPosition;
    c.requestedSeconds = seconds;
}

void COggAudio::PauseVoice(std::int32_t slot) {
    std::int32_t index = 0;
    OggThread* record = EnsureRecord(slot, &index);
    if (!record) return;
    const std::int64_t source = record->channels[static_cast<std::size_t>(index)].source;
    int state = 0;
    alGetSourcei(static_cast<std::uint32_t>(source), AL_SOURCE_STATE, &state);
    // Pausing acts on the source directly without waiting for a wake. The check keeps a stopped
    // source from becoming paused.
    if (state == AL_PLAYING) alSourcePause(static_cast<std::uint32_t>(source));
}

void COggAudio::ResumeVoice(std::int32_t slot, CNoise* voice) {
    std::int32_t index = 0;
    OggThread* record = EnsureRecord(slot, &index);
    if (!record || !voice) return;
    const auto source = static_cast<std::uint32_t>(record->channels[static_cast<std::size_t>(index)].source);
    int state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state != AL_PAUSED) return;
    // The listener may have changed during the pause, and alSourcePlay takes the mask that is
    // current.
    alSetPlayListenerMask(voice->GetListenerMask());
    alSourcePlay(source);
}

bool Ogg_SoundInUse(const cAudio_Sound* sound) {
    for (std::int32_t r = 0; OggThread* record = g_OggAudio.Record(r); ++r) {
        if (!record->created) continue;
        CMutexGuard hold(record->lock);
        for (std::int32_t i = 0; i < record->channelCount; ++i) {
            const SOggChannel& c = record->channels[static_cast<std::size_t>(i)];
            // Both fields count: a play just posted has its sound only in `pendingSound`, while
            // the stream still open uses `sound`.
            if (c.active.load() && (c.sound == sound || c.pendingSound == sound)) return true;
        }
    }
    // A group reopens its sounds at every start, so a sound in a live group stays.
    return Ogg_SyncGroupsUse(sound);
}

void COggAudio::Update(std::vector<std::unique_ptr<CNoise>>& voices) {
    const auto voiceCount = static_cast<std::int32_t>(voices.size());
    for (auto& owned : m_records) {
        OggThread& record = *owned;
        if (!record.created) continue;
        {
            CMutexGuard hold(record.lock);
            Ogg_PrintErrorText(record.error, "ThreadIndex:(%d): ", record.threadIndex);
            if (Polling()) {
                const std::int64_t now = Timing_GetMicroseconds();
                // The clock is in microseconds, hence the factor. Frequent updates thus do not
                // wake the record more often than a thread would.
                if (now - record.lastPoll >= kOggWakeMilliseconds * 1000) {
                    record.lastPoll = now;
                    // Wake takes the same lock again while it is held here, so it has to be one
                    // that its owner can enter twice.
                    Wake(record);
                }
            }
        }
        for (std::int32_t i = 0; i < record.channelCount; ++i) {
            SOggChannel& c = record.channels[static_cast<std::size_t>(i)];
            // Slots rise with the channel index, so the first one past the voices ends the loop.
            if (c.voiceSlot >= voiceCount) break;
            CNoise* voice = voices[static_cast<std::size_t>(c.voiceSlot)].get();
            if (!voice->active.load() || !voice->streamed) continue;
            bool active = false;
            {
                CMutexGuard hold(record.lock);
                active = c.active.load();
            }
            // Called after the inner guard has ended, so the record is not locked during the
            // release.
            if (!active) Audio_ReleaseVoice(voice);
        }
    }
    for (std::size_t i = g_Audio.streams.size(); i-- > 0;) {
        auto& s = g_Audio.streams[i];
        // A destroyed sound stays alive until no channel or group uses it. Its entry is emptied,
        // not erased, so the other indexes stay valid.
        if (s && s->destroyed && !Ogg_SoundInUse(s.get())) s.reset();
    }
    UpdateSyncGroups();
}

void COggAudio::StopRecord(OggThread& record) {
    if (!record.created) return;
    {
        CMutexGuard hold(record.lock);
        record.stopAll = true;
    }
    // The thread sees the flag at its next wake, closes its channels and exits. Without a thread
    // the same wake runs here. The channels may be freed only after that.
    if (record.thread && record.thread->IsStarted()) record.thread->WaitForExit();
    else Wake(record);
    record.thread.reset();
    record.channels.reset();
    record.channelCount = 0;
    record.snapshot.clear();
    record.created = false;
}

void COggAudio::Shutdown() {
    for (auto& record : m_records) StopRecord(*record);
    m_records.clear();
    for (std::int32_t g = 0; g < static_cast<std::int32_t>(m_groups.size()); ++g) FreeGroup(g);
    m_groups.clear();
    m_threadCount = 0;
    m_channelTotal = 0;
    debugSyncGroup = -1;
    m_polling.store(false, std::memory_order_release);
}

// ---- Whole sounds -------------------------------------------------------------------------

std::uint32_t DecompressOgg(cAudio_Sound* sound) {
    // Zero is the result for every failure, so callers can test for it.
    if (!sound || !sound->compressedData || sound->compressedSize == 0) return 0;
    const char* name = sound->name.c_str();
    MAIN_CONSOLE("Decoding ogg %s ...\n", name);
    // The decoder reads through this object, so it has to live until ov_clear.
    SOggMemorySource memory{sound->compressedData, sound->compressedSize, 0};
    OggVorbis_File decoder{};
    if (const int result = ov_open_callbacks(&memory, &decoder, nullptr, 0, kOggMemoryCallbacks); result < 0) {
        MAIN_CONSOLE("Error %d opening ogg stream for %s\n", result, name);
        return 0;
    }
    const vorbis_info* info = ov_info(&decoder, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0) {
        MAIN_CONSOLE("Ogg stream of %s has %d channels: only mono and stereo play\n", name, info ? info->channels : 0);
        ov_clear(&decoder);
        return 0;
    }
    const std::int64_t total = ov_pcm_total(&decoder, -1);
    // A corrupt header can claim any length: sizes are checked in 64 bits before anything is
    // allocated, and the mixer's sizes are 32-bit.
    const std::int64_t frameBytes = info->channels == 1 ? 2 : 4;
    // A negative total is an error code and is passed on for the next check to reject. The
    // division guards the product against overflow. One second of stereo at 44100 Hz is 176400
    // bytes.
    const std::int64_t expected = total < 0 ? total : total > INT64_MAX / frameBytes ? INT64_MAX : total * frameBytes;
    if (expected <= 0 || expected > INT_MAX) {
        MAIN_CONSOLE("ERROR: failed to allocate buffer of %lld bytes for sound %s\n", static_cast<long long>(expected),
                     name);
        ov_clear(&decoder);
        return 0;
    }
    std::int64_t capacity = std::min(expected, kFirstDecodeBlock);
    auto* block = static_cast<char*>(MemoryManager::Alloc(static_cast<std::size_t>(capacity), __FILE__, __LINE__));
    std::int64_t decoded = 0;
    while (block && decoded < expected) {
        if (decoded == capacity) {
            // Doubles but never exceeds the expected size: 600 KB is reached as 256, 512 and then
            // 600.
            capacity = std::min(expected, capacity * 2);
            auto* grown = static_cast<char*>(
                MemoryManager::ReAlloc(block, static_cast<std::size_t>(capacity), __FILE__, __LINE__, false));
            // The old block still belongs to this function when growing fails, so it is freed
            // before the pointer is lost.
            if (!grown) MemoryManager::Free(block);
            block = grown;
            if (!block) break;
        }
        int bitstream = 0;
        // Asks for signed 16-bit little-endian samples. One call may deliver less than the space
        // offered, hence the loop.
        const long n = ov_read(&decoder, block + decoded, static_cast<int>(capacity - decoded), 0, 2, 1, &bitstream);
        if (n < 0) {
            MAIN_CONSOLE("ov_read error: %d\n", static_cast<int>(n));
            // What was decoded before the error is kept and still becomes a buffer.
            break;
        }
        if (n == 0) break;
        decoded += n;
    }
    if (!block) {
        MAIN_CONSOLE("ERROR: failed to allocate buffer of %lld bytes for sound %s\n", static_cast<long long>(capacity),
                     name);
        ov_clear(&decoder);
        return 0;
    }
    if (decoded != expected)
        MAIN_CONSOLE("Ogg unexpected decompressed size: %d (expected: %d)\n", static_cast<int>(decoded),
                     static_cast<int>(expected));
    // Copied before ov_clear, which frees the info that `info` points to.
    const int rate = static_cast<int>(info->rate);
    const int format = Ogg_FormatOf(info->channels);
    ov_clear(&decoder);
    if (decoded == 0) {
        MemoryManager::Free(block);
        return 0;
    }
    std::uint32_t buffer = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, format, block, static_cast<int>(decoded), rate);
    // After a failed upload both the mixer buffer and the block are given back here.
    if (Audio_CheckError("DecompressOgg: alBufferData") != 0 || buffer == 0) {
        if (buffer != 0) alDeleteBuffers(1, &buffer);
        MemoryManager::Free(block);
        return 0;
    }
    return buffer;
}

bool Ogg_ResolvePath(cAudio_Sound* sound, std::string* tried) {
    // Sounds held in memory need no path, and a path already found is not looked up again.
    if (!sound->streamedFromFile || !sound->resolvedPath.empty()) return true;
    char path[1024];
    LoadSave_GetBundlePath(path, sizeof path, sound->fileName.c_str());
    // Filled in before the existence check, so the caller can name the path when the file is
    // missing.
    if (tried) *tried = path;
    if (!LoadSave_BundleFileExists(sound->fileName.c_str())) return false;
    sound->resolvedPath = path;
    return true;
}

void Ogg_ReadSoundInfo(cAudio_Sound* sound) {
    if (!sound || (!sound->streamedFromFile && !sound->compressedData)) return;
    if (std::string tried; !Ogg_ResolvePath(sound, &tried)) {
        MAIN_CONSOLE("can't find file for %s at %s\n", sound->name.c_str(), tried.c_str());
        return;
    }
    // A temporary channel that never gets a source; it serves only to open the stream and read its
    // header data.
    SOggChannel channel;
    channel.decoder = new OggVorbis_File{};
    channel.sound = sound;
    if (!Ogg_OpenChannel(channel, SOggErrorSink{})) return;
    const std::int64_t total = ov_pcm_total(channel.decoder, -1);
    // Frames divided by rate give seconds: 88200 at 44100 Hz is 2.0. A stream whose length cannot
    // be determined gets 0.
    sound->length = total == OV_EINVAL ? 0.0f : static_cast<float>(static_cast<double>(total) / channel.streamRate);
    sound->sampleRate = channel.streamRate;
    sound->channels = channel.streamChannels;
    sound->totalFrames = total;
}

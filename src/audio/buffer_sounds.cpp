/*
 * Makes sounds at run time: from binary buffers, play queues, streamed files and recording
 * devices. Each kind lives in a table of its own in g_Audio, and a sound's id is the base of its
 * kind plus its slot. A play queue holds settings only: each push makes a buffer sound, and that
 * sound is freed when the mixer has finished with it. Audio_UpdateQueues and
 * Audio_UpdateRecordings need regular calls, since they turn played buffers and captured samples
 * into async events.
 */
#include "zarnith/audio/buffer_sounds.h"

#include <algorithm>
#include <cstring>

#include "zarnith/async/async_events.h"
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

constexpr std::int32_t kRecordingEvent = 73;
constexpr std::int32_t kQueueEvent = 74;
constexpr std::int32_t kSystemEvent = 75;

// The first empty slot of a table, else a new one after growing it by `grow` slots.
std::size_t TakeSlot(std::vector<std::unique_ptr<cAudio_Sound>>& table, std::size_t grow) {
    for (std::size_t i = 0; i < table.size(); ++i)
        if (!table[i]) return i;
    // The new slot is the old size: a full table of 16 grown by 16 returns slot 16. The slot is
    // still empty, and the caller must fill it or leave it for the next search. Growing moves only
    // the owning pointers, so plain pointers to the sounds stay valid.
    const std::size_t slot = table.size();
    table.resize(slot + grow);
    return slot;
}

// Gives null both for a slot out of range and for an empty one, so callers need a single test.
cAudio_Sound* SlotOf(std::vector<std::unique_ptr<cAudio_Sound>>& table, std::int32_t slot) {
    if (slot < 0 || slot >= static_cast<std::int32_t>(table.size())) return nullptr;
    return table[static_cast<std::size_t>(slot)].get();
}

// Unqueues one processed buffer and frees the buffer sound made for it; its binary buffer's
// index, or -1 when no buffer sound had it.
std::int32_t UnqueueOne(std::uint32_t source) {
    std::uint32_t buffer = 0;
    alSourceUnqueueBuffers(source, 1, &buffer);
    for (std::size_t i = 0; i < g_Audio.bufferSounds.size(); ++i) {
        const cAudio_Sound* s = g_Audio.bufferSounds[i].get();
        if (!s || s->alBuffer != static_cast<std::int32_t>(buffer)) continue;
        // Copied before the call below, which destroys the sound that s points to.
        const std::int32_t index = s->bufferIndex;
        Audio_FreeBufferSound(kAudioBufferSoundBase + static_cast<std::int32_t>(i));
        return index;
    }
    return -1;
}

// The map entries are key, number and text, with null text for plain numbers. A bufferIndex of -1
// means that no buffer sound matched the unqueued buffer.
void PostQueueEvent(std::int32_t queueId, std::int32_t bufferIndex, bool shutdown) {
    const std::int32_t map = DS_CreateMapFromValues(3, "queue_id", double{static_cast<double>(queueId)}, nullptr,
                                                    "buffer_id", static_cast<double>(bufferIndex), nullptr,
                                                    "queue_shutdown", shutdown ? 1.0 : 0.0, nullptr);
    Async_PostEvent(map, kQueueEvent);
}

SRecordingInfo* RecordingOf(std::int32_t slot) {
    if (slot < 0 || slot >= static_cast<std::int32_t>(g_Audio.recordings.size())) return nullptr;
    return g_Audio.recordings[static_cast<std::size_t>(slot)].get();
}

}  // namespace

// Stops a running capture, closes the device and then deletes the object, in that order. Emptying
// a slot of g_Audio.recordings is therefore enough to end a recording.
SRecordingInfo::~SRecordingInfo() {
    if (!device) return;
    if (recording) alcCaptureStop(device);
    alcCaptureCloseDevice(device);
    delete device;
}

// Returns the new sound's id, or -1. The arguments are checked before a slot or mixer buffer is
// taken, so a refused call changes nothing. Rates outside 8000 to 48000 are pulled into that range
// without a message: 96000 becomes 48000.
std::int32_t Audio_CreateBufferSound(std::int32_t bufferIndex, std::int32_t format, std::int32_t rate,
                                     std::int32_t offset, std::int32_t length, std::int32_t channels) {
    if (format != buffer_u8 && format != buffer_s16) {
        Error_Raise("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* buffer = BufferManager_Get(bufferIndex);
    if (!buffer) {
        MAIN_CONSOLE("audio_create_buffer_sound: Invalid buffer id: %d\n", bufferIndex);
        return -1;
    }
    if (buffer->Type() == buffer_grow) {
        MAIN_CONSOLE("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n");
        return -1;
    }
    if (buffer->UsedSize() == 0) {
        MAIN_CONSOLE("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", bufferIndex);
        return -1;
    }
    rate = std::clamp(rate, 8000, 48000);
    // This is a code and not a count: 1 means two channels, while 0 and 2 both mean one.
    if (channels < 0 || channels > 2) {
        Error_Raise("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    offset = std::max(offset, 0);
    // In 64 bits: a large offset plus a length must not wrap past the check.
    if (std::int64_t{offset} + length > buffer->UsedSize()) {
        MAIN_CONSOLE("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                     offset, length);
        return -1;
    }
    // A length of 0 means the rest of the buffer: with 1000 bytes used and an offset of 200 it
    // becomes 800. It stays 0 when the offset is right at the end, and then no copy is made below.
    if (length == 0) length = buffer->UsedSize() - offset;

    const std::size_t slot = TakeSlot(g_Audio.bufferSounds, 16);
    g_Audio.bufferSounds[slot] = std::make_unique<cAudio_Sound>();
    cAudio_Sound* sound = g_Audio.bufferSounds[slot].get();
    std::uint32_t al = 0;
    alGenBuffers(1, &al);
    if (Audio_CheckError("Audio_CreateBufferSound(1)") != 0) {
        // Empties the slot again so that TakeSlot can hand it out.
        g_Audio.bufferSounds[slot].reset();
        return -1;
    }
    sound->alBuffer = static_cast<std::int32_t>(al);
    const bool stereo = channels == 1;
    const int bytesPerSample = format == buffer_s16 ? 2 : 1;
    const int alFormat = format == buffer_s16 ? (stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16)
                                              : (stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8);
    // The mixer owns a copy: resizing, writing or deleting the binary buffer never reaches it.
    void* copy = nullptr;
    if (length > 0) {
        copy = MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(length));
        std::memcpy(copy, buffer->Data() + offset, static_cast<std::size_t>(length));
    }
    alBufferData(al, alFormat, copy, length, rate);
    // The copy belongs to this function until alBufferAdoptData is called, so a failure has to
    // free it here. After that call it must not be freed here.
    if (Audio_CheckError("Audio_CreateBufferSound(2)") != 0) {
        if (copy) MEM_FREE(copy);
        g_Audio.bufferSounds[slot].reset();
        MAIN_CONSOLE("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
        return -1;
    }
    alBufferAdoptData(al);
    sound->channels = stereo ? 2 : 1;
    sound->bufferIndex = bufferIndex;
    sound->sampleRate = rate;
    // Length in seconds. For 88200 bytes of 16-bit stereo at 44100 Hz, 88200 / 4 gives 22050
    // frames, or 0.5 seconds. The integer division drops an incomplete last frame.
    sound->length = static_cast<float>(length / (sound->channels * bytesPerSample)) / static_cast<float>(rate);
    // Matched by ReleaseUse in Audio_FreeBufferSound. It comes after the last failure return, so
    // the count rises only for sounds that exist.
    buffer->AddUse();
    return kAudioBufferSoundBase + static_cast<std::int32_t>(slot);
}

// Returns false for an id outside the buffer sound range or an empty slot, so a second call with
// the same id is harmless until the slot is used again.
bool Audio_FreeBufferSound(std::int32_t id) {
    const std::int32_t slot = id - kAudioBufferSoundBase;
    if (id < kAudioBufferSoundBase || id >= kAudioQueueBase) return false;
    cAudio_Sound* sound = SlotOf(g_Audio.bufferSounds, slot);
    if (!sound) return false;
    // Stopped before the record goes away. A queue's voice carries the queue's id and does not
    // match here, which lets UnqueueOne free a played buffer while the queue plays on.
    for (auto& v : g_Audio.voices)
        if (v->soundId == static_cast<std::uint32_t>(id)) Audio_StopVoice(v.get(), true);
    // The binary buffer may have been deleted meanwhile, and then there is no count to lower.
    if (IBuffer* buffer = BufferManager_Get(sound->bufferIndex)) {
        if (buffer->UseCount() <= 0) MAIN_CONSOLE("Decrementing buffer ref count to less than zero\n");
        buffer->ReleaseUse();
    }
    g_Audio.bufferSounds[static_cast<std::size_t>(slot)].reset();
    return true;
}

// Stores the format, rate and channel code that later pushes to this queue will use. No voice or
// mixer buffer is taken yet; the first push does that.
std::int32_t Audio_CreatePlayQueue(std::int32_t format, std::int32_t rate, std::int32_t channels) {
    if (channels < 0 || channels > 2) {
        Error_Raise("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    rate = std::clamp(rate, 1000, 48000);
    if (format != buffer_u8 && format != buffer_s16) {
        Error_Raise("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    const std::size_t slot = TakeSlot(g_Audio.queues, 1);
    auto queue = std::make_unique<cAudio_Sound>();
    // The queue has no mixer buffer of its own, since its audio sits in the buffer sounds pushed
    // to it.
    queue->alBuffer = -1;
    queue->channels = 1;
    queue->length = 0;
    queue->sampleRate = rate;
    queue->queueFormat = format;
    queue->queueChannels = channels;
    queue->isQueue = true;
    g_Audio.queues[slot] = std::move(queue);
    const std::int32_t id = kAudioQueueBase + static_cast<std::int32_t>(slot);
    MAIN_CONSOLE("create queue %d\n", id);
    return id;
}

// Returns the id of the queue's voice, which is the same for later pushes, or -1. The data is
// copied into a new buffer sound, and the binary buffer's index comes back in an event once that
// part has been played.
std::int32_t Audio_QueueBufferSound(std::int32_t queueId, std::int32_t buffer, std::int32_t offset,
                                    std::int32_t length) {
    if (!Audio_IsOn()) return -1;
    cAudio_Sound* queue = Audio_IsQueueId(queueId) ? SlotOf(g_Audio.queues, queueId - kAudioQueueBase) : nullptr;
    if (!queue) {
        MAIN_CONSOLE("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
        return -1;
    }
    const std::int32_t soundId = Audio_CreateBufferSound(buffer, queue->queueFormat, queue->sampleRate, offset, length,
                                                         queue->queueChannels);
    if (soundId < 0) {
        MAIN_CONSOLE("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", soundId);
        return -1;
    }
    // Only the first push needs a voice. Later pushes reuse it and add to its source, which is
    // what makes the parts play one after another.
    if (!queue->queueVoice) {
        SAudioPlayParams p;
        p.InitPlainEx(soundId, 10, false);
        CNoise* voice = Audio_AllocVoice(queueId, 10);
        if (!voice) {
            MAIN_CONSOLE("audio_queue_buffer_sound: Failed to find free voice\n");
            return -1;
        }
        voice->Start(p);
        // Tagged with the queue from the start, so that playing, reports and events find it.
        voice->soundId = static_cast<std::uint32_t>(queueId);
        queue->queueVoice = voice;
    }
    const auto al = static_cast<std::uint32_t>(Audio_GetSound(soundId)->alBuffer);
    const std::uint32_t source = Audio_SourceOf(queue->queueVoice);
    alSourceQueueBuffers(source, 1, &al);
    Audio_CheckError("audio_queue_buffer_sound (queueing buffer)");
    // A looping source would go round its queue again instead of finishing with the buffers, and
    // played buffers could not be reported and freed.
    alSourcei(source, AL_LOOPING, 0);
    return static_cast<std::int32_t>(queue->queueVoice->voiceId);
}

// Unqueues what the source has finished and posts one event per buffer. The unqueueing happens
// even when the voice no longer carries a queue id; only the event is left out then.
void Audio_ReportQueueBuffers(CNoise* voice, std::int32_t queueId, bool shutdown) {
    if (!voice) return;
    const std::uint32_t source = Audio_SourceOf(voice);
    int processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (int i = 0; i < processed; ++i) {
        const std::int32_t bufferIndex = UnqueueOne(source);
        if (Audio_IsQueueId(static_cast<std::int32_t>(voice->soundId))) PostQueueEvent(queueId, bufferIndex, shutdown);
    }
}

void Audio_UpdateQueues() {
    for (std::size_t i = 0; i < g_Audio.queues.size(); ++i) {
        if (!g_Audio.queues[i]) continue;
        const std::int32_t id = kAudioQueueBase + static_cast<std::int32_t>(i);
        // A queue without a voice yields null here, which Audio_ReportQueueBuffers accepts.
        Audio_ReportQueueBuffers(Audio_FindVoiceOfSound(id), id, false);
    }
}

// Hands back the remaining buffers with queue_shutdown set to 1, then stops the voice and frees
// the queue. Returns false if there is no such queue.
bool Audio_FreePlayQueue(std::int32_t id) {
    if (!Audio_IsQueueId(id)) return false;
    cAudio_Sound* queue = SlotOf(g_Audio.queues, id - kAudioQueueBase);
    if (!queue) return false;
    if (CNoise* voice = queue->queueVoice) {
        const std::uint32_t source = Audio_SourceOf(voice);
        // Stopping marks every queued buffer processed.
        alSourcePlay(source);
        // In OpenAL, stopping a source still in AL_INITIAL has no effect. The play call just
        // before brings a queue that has not been played out of that state, so its buffers are
        // marked too.
        alSourceStop(source);
        int processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (int i = 0; i < processed; ++i) {
            const std::int32_t bufferIndex = UnqueueOne(source);
            if (Audio_IsQueueId(static_cast<std::int32_t>(voice->soundId))) PostQueueEvent(id, bufferIndex, true);
        }
        // Comes after the loop, which still needs the voice's source and its soundId.
        Audio_StopVoice(voice, true);
    }
    g_Audio.queues[static_cast<std::size_t>(id - kAudioQueueBase)].reset();
    return true;
}

// Looks in the save area first, so a file there hides one of the same name in the bundle. Only the
// path is stored; the file is not decoded here.
std::int32_t Audio_CreateStream(const char* file) {
    char path[2048] = {};
    if (file && LoadSave_SaveFileExists(file)) {
        LoadSave_GetSavePath(path, sizeof path, file);
    } else if (file && LoadSave_BundleFileExists(file)) {
        LoadSave_GetBundlePath(path, sizeof path, file);
    } else {
        MAIN_CONSOLE("audio_create_stream : could not file file '%s'\n", file ? file : "");
        return -1;
    }
    const std::size_t slot = TakeSlot(g_Audio.streams, 1);
    auto stream = std::make_unique<cAudio_Sound>();
    stream->alBuffer = 0;
    stream->channels = 1;
    stream->length = 0;
    stream->streamedFromFile = true;
    stream->decodedWhilePlaying = true;
    stream->fileName = path;
    stream->resolvedPath = path;
    g_Audio.streams[slot] = std::move(stream);
    return kAudioStreamBase + static_cast<std::int32_t>(slot);
}

// Returns 1 on success and -1 for a bad, empty or already destroyed stream. The slot is not
// emptied here, so TakeSlot cannot give it away while a channel may still hold the record.
std::int32_t Audio_DestroyStream(std::int32_t id) {
    if (!Audio_IsStreamId(id)) {
        MAIN_CONSOLE("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    cAudio_Sound* stream = SlotOf(g_Audio.streams, id - kAudioStreamBase);
    if (!stream || stream->destroyed) return -1;
    for (auto& v : g_Audio.voices)
        if (v->soundId == static_cast<std::uint32_t>(id)) Audio_StopVoice(v.get(), true);
    // The streaming side frees the record once no channel holds it.
    stream->destroyed = true;
    return 1;
}

// Rebuilds the list of device names that Audio_GetRecorderInfo and Audio_StartRecording index
// into. Before the first call the list is empty and those two refuse every index.
std::int32_t Audio_GetRecorderCount() {
    g_Audio.recorders.clear();
    const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    // The names follow each other, each with its own end mark, and an empty name closes the list.
    // A null list gives a count of 0.
    for (const char* name = list; name && *name; name += std::strlen(name) + 1) g_Audio.recorders.emplace_back(name);
    return static_cast<std::int32_t>(g_Audio.recorders.size());
}

// With two recorders, 0 and 1 are valid; 2 is reported as no longer attached, and 3 or a negative
// index as not available.
std::int32_t Audio_GetRecorderInfo(std::int32_t index) {
    const auto count = static_cast<std::int32_t>(g_Audio.recorders.size());
    if (index < 0 || index > count) {
        MAIN_CONSOLE("audio_get_recorder_info: device %d not available\n", index);
        return -1;
    }
    if (index == count) {
        MAIN_CONSOLE("audio_get_recorder_info: device %d no longer attached\n", index);
        return -1;
    }
    // Apart from name and index the values are fixed and not asked of the device. The rate of
    // 16000 matches the one used to open it in Audio_StartRecording.
    return DS_CreateMapFromValues(5, "name", 0.0, g_Audio.recorders[static_cast<std::size_t>(index)].c_str(), "index",
                                  static_cast<double>(index), nullptr, "data_format", 4.0, nullptr, "sample_rate",
                                  16000.0, nullptr, "channels", 0.0, nullptr);
}

// Takes an index into the device list but returns a slot in g_Audio.recordings. The two can
// differ, and Audio_StopRecording wants the slot.
std::int32_t Audio_StartRecording(std::int32_t index) {
    const auto count = static_cast<std::int32_t>(g_Audio.recorders.size());
    if (index < 0 || index > count) {
        MAIN_CONSOLE("audio_start_recording: device %d out of range\n", index);
        return -1;
    }
    if (index == count) {
        MAIN_CONSOLE("audio_start_recording: device %d not available\n", index);
        return -1;
    }
    const std::string& name = g_Audio.recorders[static_cast<std::size_t>(index)];
    // Matched by name, because the device list can be rebuilt in another order while a recording
    // runs.
    SRecordingInfo* record = nullptr;
    for (auto& r : g_Audio.recordings)
        if (r && r->deviceName == name) record = r.get();
    if (record && record->recording) {
        MAIN_CONSOLE("audio_start_recording: device %d already recording\n", index);
        return -1;
    }
    if (!record) {
        std::size_t slot = g_Audio.recordings.size();
        for (std::size_t i = 0; i < g_Audio.recordings.size(); ++i)
            if (!g_Audio.recordings[i]) {
                slot = i;
                break;
            }
        // The slot is added before the device is opened. If opening fails it stays empty, which
        // the other loops over this table allow for, and a later call can use it.
        if (slot == g_Audio.recordings.size()) g_Audio.recordings.emplace_back();
        // Mono 16-bit samples at 16000 Hz. The last argument is the capture buffer in sample
        // frames, so 32000 holds two seconds, and Audio_UpdateRecordings has to fetch samples
        // before it fills.
        ALCdevice_struct* device = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
        Audio_CheckError("alcCaptureOpenDevice");
        if (!device) {
            MAIN_CONSOLE("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
            return -1;
        }
        g_Audio.recordings[slot] = std::make_unique<SRecordingInfo>();
        record = g_Audio.recordings[slot].get();
        record->device = device;
        record->deviceName = name;
    }
    alcCaptureStart(record->device);
    Audio_CheckError("alcCaptureStart");
    record->recording = true;
    for (std::size_t i = 0; i < g_Audio.recordings.size(); ++i)
        if (g_Audio.recordings[i].get() == record) return static_cast<std::int32_t>(i);
    MAIN_CONSOLE("audio_start_recording: error finding recording device\n");
    return -1;
}

// Emptying the slot runs the destructor, which stops and closes the device. Samples not yet
// fetched by Audio_UpdateRecordings are lost.
std::int32_t Audio_StopRecording(std::int32_t recorder) {
    SRecordingInfo* record = RecordingOf(recorder);
    if (!record || !record->recording) {
        MAIN_CONSOLE("audio_stop_recording : recorder %d is not currently recording\n", recorder);
        return -1;
    }
    g_Audio.recordings[static_cast<std::size_t>(recorder)].reset();
    return 0;
}

void Audio_UpdateRecordings() {
    for (std::size_t i = 0; i < g_Audio.recordings.size(); ++i) {
        SRecordingInfo* record = g_Audio.recordings[i].get();
        if (!record || !record->recording) continue;
        int samples = 0;
        alcGetIntegerv(record->device, ALC_CAPTURE_SAMPLES, 1, &samples);
        // Waits for more than a tenth of a second of sound, to avoid a stream of tiny events. At a
        // rate of 16000, 1600 samples are not enough but 1700 are. Writing the test as a negated
        // comparison also skips a result that is not a number.
        if (!(static_cast<float>(samples) / static_cast<float>(record->sampleRate) > 0.1f)) continue;
        // Two bytes per sample: 1700 samples need 3400 bytes. A new buffer is made for each event.
        const std::int32_t bufferIndex = BufferManager_Create(samples * 2, buffer_fast, 0);
        IBuffer* buffer = BufferManager_Get(bufferIndex);
        // Nothing has been fetched at this point, so the samples stay in the device for the next
        // call.
        if (!buffer) continue;
        alcCaptureSamples(record->device, buffer->Data(), samples);
        // The samples were written straight into the buffer's memory, so its used size has to be
        // raised by hand, capped at the size it really has.
        buffer->RaiseUsedSize(std::min<std::int64_t>(std::int64_t{samples} * 2, buffer->Size()));
        const std::int32_t map = DS_CreateMapFromValues(3, "buffer_id", static_cast<double>(bufferIndex), nullptr,
                                                        "channel_index", static_cast<double>(i), nullptr, "data_len",
                                                        static_cast<double>(samples * 2), nullptr);
        // The value sent as channel_index is the recording slot, the same number that
        // Audio_StartRecording returned.
        Async_PostEventWithBuffer(map, bufferIndex, kRecordingEvent);
    }
}

std::int32_t Audio_CreateSyncGroup(bool loop) {
    const std::int32_t group = g_OggAudio.CreateSyncGroup(loop);
    Audio_CheckError("Audio_CreateSyncGroup");
    return group;
}

// Returns what g_OggAudio.PlaySound gives, or -1 when audio is off, the sound is missing or not
// streamed, or its audio group is not loaded.
std::int32_t Audio_PlayInSyncGroup(std::int32_t group, std::int32_t soundId) {
    if (!Audio_IsOn()) return -1;
    cAudio_Sound* sound = Audio_GetSound(soundId);
    if (!sound) {
        MAIN_CONSOLE("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->IsStreamed()) {
        MAIN_CONSOLE("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    // Only ids below the buffer sound base come from the asset table and depend on an audio group.
    // Streams made at run time skip this test.
    if (soundId < kAudioBufferSoundBase && !g_AudioGroups.IsLoaded(sound->group)) {
        MAIN_CONSOLE("%s: Audio Group %d is not loaded\n", Audio_GetName(soundId), sound->group);
        return -1;
    }
    Ogg_ResolvePath(sound);
    return g_OggAudio.PlaySound(sound, nullptr, group);
}

// The status is the fixed text "available"; nothing is measured here.
void Audio_PostSystemStatus() {
    const std::int32_t map = DS_CreateMapFromValues(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                                    "available");
    Async_PostEvent(map, kSystemEvent);
}

// Sounds made at run time: buffer sounds (PCM slices of binary buffers, copied into a mixer
// buffer that owns the copy), play queues (one voice whose source receives buffer sounds one
// after another, each finished one reported with an event 74), streams (a compressed file of the
// save area or the bundle) and recordings (16 kHz mono 16-bit capture handed over in binary
// buffers with events 73).
#pragma once

#include <cstdint>
#include <string>

class ALCdevice_struct;
struct CNoise;

// One started recording.
struct SRecordingInfo {
    std::uint32_t sampleRate = 16000;
    std::uint32_t format = 0x1101;            // mono 16-bit
    std::string deviceName;                   // copy of the capture device's name
    bool recording = false;                   // capture is running
    ALCdevice_struct* device = nullptr;       // the mixer's capture device, owned

    SRecordingInfo() = default;
    ~SRecordingInfo();  // stops and closes the device
    SRecordingInfo(const SRecordingInfo&) = delete;
    SRecordingInfo& operator=(const SRecordingInfo&) = delete;
};

std::int32_t Audio_CreateBufferSound(std::int32_t buffer, std::int32_t format, std::int32_t rate, std::int32_t offset,
                                     std::int32_t length, std::int32_t channels);
bool Audio_FreeBufferSound(std::int32_t id);
std::int32_t Audio_CreatePlayQueue(std::int32_t format, std::int32_t rate, std::int32_t channels);
std::int32_t Audio_QueueBufferSound(std::int32_t queue, std::int32_t buffer, std::int32_t offset, std::int32_t length);
bool Audio_FreePlayQueue(std::int32_t id);
// Unqueues the voice's processed buffers, frees their buffer sounds and, for a voice carrying a
// play-queue id, posts one event 74 per buffer.
void Audio_ReportQueueBuffers(CNoise* voice, std::int32_t queueId, bool shutdown);
// Per tick: the processed buffers of every queue's voice.
void Audio_UpdateQueues();

std::int32_t Audio_CreateStream(const char* file);
std::int32_t Audio_DestroyStream(std::int32_t id);

std::int32_t Audio_GetRecorderCount();
std::int32_t Audio_GetRecorderInfo(std::int32_t index);
std::int32_t Audio_StartRecording(std::int32_t index);
std::int32_t Audio_StopRecording(std::int32_t recorder);
// Per tick: hands every running recording's captured audio over when more than 0.1 s waits.
void Audio_UpdateRecordings();

// Sync groups: the script-facing entries; the groups themselves are the streaming side's.
std::int32_t Audio_CreateSyncGroup(bool loop);
// The sound's index in the group, or -1 (after a message) for a missing, in-memory or unloaded sound.
std::int32_t Audio_PlayInSyncGroup(std::int32_t group, std::int32_t soundId);

// The start-up event 75 {"event_type": "audio_system_status", "status": "available"}.
void Audio_PostSystemStatus();

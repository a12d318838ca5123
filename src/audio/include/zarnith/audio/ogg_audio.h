// Ogg Vorbis sounds. A sound marked to be decompressed on load is decoded whole into a mixer
// buffer (DecompressOgg); a streamed sound is decoded while its voice plays, in blocks of 16384
// bytes into two mixer buffers queued on the voice's source. Every voice slot has a streaming
// channel; the channels are shared out over four "OggThread" records (slot v is record v % 4,
// channel v / 4), each waking every 16 ms on its own thread, or on the main thread when a thread
// cannot start. Callers never touch a decoder: they post commands under the record's "OggMutex"
// and the next wake carries them out. Sync groups mix several streams into one source, each on
// its own "Ogg Sync Thread".
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/thread.h"

struct cAudio_Sound;
struct CNoise;
struct OggVorbis_File;

constexpr int kOggBlockBytes = 16384;           // one mixer buffer of a stream or a group
constexpr int kOggThreadCount = 4;
constexpr int kOggWakeMilliseconds = 16;
constexpr int kOggErrorTextBytes = 2048;

// Channel states.
enum eOggChannelState : std::int32_t {
    eOggChannel_Idle = 0,
    eOggChannel_Opening = 1,
    eOggChannel_Opened = 2,
    eOggChannel_Playing = 3,
    eOggChannel_Looping = 4,
    eOggChannel_Draining = 5,  // the stream ended; queued buffers still play
};

// Command bits posted to a channel.
constexpr std::uint8_t kOggCommandPlay = 0x01;
constexpr std::uint8_t kOggCommandLoop = 0x02;
constexpr std::uint8_t kOggCommandStop = 0x08;  // only ever the whole command
constexpr std::uint8_t kOggCommandPosition = 0x10;

// Error text that a streaming thread collects for the main thread to print.
struct SOggErrorText {
    char text[kOggErrorTextBytes] = {};
    bool set = false;  // holds text
};

// The decoder's reader over an in-memory sound. Positions are 32-bit, so in-memory sounds are
// limited to 4 GB.
struct SOggMemorySource {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
};

// One streaming decoder. Fields marked "lock" are shared with the main thread under the
// owning record's "OggMutex"; the others belong to the thread that runs the record's wakes.
struct SOggChannel {
    OggVorbis_File* decoder = nullptr;   // allocated at set-up; open while state is not idle
    std::int32_t streamChannels = 0;     // of the open stream
    std::int32_t streamRate = 0;
    std::uint8_t* block = nullptr;       // two halves of kOggBlockBytes; buffers play from them
    std::int32_t half = 0;               // the half filled next
    std::uint32_t buffers[2] = {0, 0};   // mixer buffers, made at set-up
    std::int64_t source = -1;            // mixer source; -1 for sync-group channels
    std::int32_t voiceSlot = -1;         // -1 for sync-group channels
    cAudio_Sound* sound = nullptr;       // lock (written): the sound being decoded
    CNoise* voice = nullptr;             // lock (written): the voice it plays on
    SOggMemorySource memory;             // in-memory sounds: where the decoder reads
    std::int32_t state = eOggChannel_Idle;
    bool loop = false;
    std::int32_t startMilliseconds = 0;
    std::atomic<bool> active{false};     // lock: a sound was handed over and has not ended
    std::uint8_t command = 0;            // lock: kOggCommand* bits
    cAudio_Sound* pendingSound = nullptr;  // lock: what the next play plays
    CNoise* pendingVoice = nullptr;        // lock
    std::uint32_t listenerMask = 1;        // lock: taken when the source starts
    std::uint32_t playMask = 1;            // the mask of the current play, taken at the wake
    std::atomic<std::int32_t> refillCount{0};  // buffers refilled since the start or last seek
    std::int32_t requestedMilliseconds = 0;    // where a play or seek goes
    float requestedSeconds = 0.0f;             // lock
    float previousGain = 1.0f;                  // sync groups: gain at the end of the last block
    std::int64_t positionFrames = 0;            // sync groups: lock
    std::int64_t streamFrames = std::numeric_limits<std::int64_t>::max();  // sync groups

    SOggChannel() = default;
    ~SOggChannel();
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;
    // Makes the two mixer buffers, the sample block and the decoder record.
    void Setup(std::int64_t sourceId, std::int32_t slot);
};

// One streaming-thread record: every fourth voice slot from its thread index.
struct OggThread {
    std::int64_t lastPoll = 0;              // microseconds, main-thread polling
    SOggErrorText error;                    // lock
    bool stopAll = false;                   // lock: the next wake closes everything and ends
    bool created = false;
    std::unique_ptr<SOggChannel[]> channels;
    std::int32_t channelCount = 0;
    std::int32_t threadIndex = 0;           // the slot of its first channel
    std::vector<std::uint8_t> snapshot;     // each channel's command taken at the wake's start
    std::atomic<std::int64_t> wakes{0};     // wakes carried out: a wait for the thread to have seen a change
    Mutex lock;                             // "OggMutex"
    std::unique_ptr<Thread> thread;
};

// One sync group: several streams mixed into one unpanned source.
struct OggSyncThread {
    SOggErrorText error;                    // lock
    bool failed = false;                    // lock: a stream did not open; the group ends
    bool destroy = false;                   // lock: set by the main thread
    bool threadStarted = false;
    bool dead = false;                      // its thread never started: every call but destroy does nothing
    std::unique_ptr<SOggChannel[]> channels;
    std::int32_t capacity = 0;
    std::int32_t count = 0;                 // sounds added (main thread)
    std::int32_t index = 0;                 // its slot in the group table
    std::atomic<std::int64_t> positionFrames{0};
    std::atomic<std::int32_t> restartCount{0};  // starts after the source had stopped
    std::int32_t rate = 44100;
    std::int32_t format = 0x1101;
    std::int32_t activeCount = 0;           // channels mixed (group thread)
    bool draining = false;                  // every sound ended: the queue plays out, then the group stops
    std::vector<std::uint8_t> snapshot;
    std::atomic<std::int64_t> wakes{0};     // wakes carried out: a wait for the thread to have seen a change
    Mutex lock;                             // "OggMutex"
    std::unique_ptr<Thread> thread;
    bool stopRequested = false;             // lock: requests
    bool startRequested = false;
    bool pauseRequested = false;
    bool resumeRequested = false;
    bool loop = false;
    std::atomic<bool> playing{false};
    std::uint8_t* mixArea = nullptr;        // two kOggBlockBytes halves from a 128-byte boundary
    std::uint8_t* halves = nullptr;
    std::int32_t half = 0;
    std::uint32_t buffers[2] = {0, 0};
    std::uint32_t source = 0;
};

class COggAudio {
public:
    // The records (empty, not started) for `threads` threads over `channels` voice slots.
    void Init(std::int32_t threads, std::int32_t channels);
    // With group -1 starts the sound on the voice's channel and returns the channel's index in
    // its record; with a sync group adds the sound to it and returns its index in the group
    // (the capacity when full; 0 for a bad group). -1 when a file sound has no resolved path.
    std::int32_t PlaySound(cAudio_Sound* sound, CNoise* voice, std::int32_t group);
    void StopVoice(std::int32_t slot);
    void PauseVoice(std::int32_t slot);
    void ResumeVoice(std::int32_t slot, CNoise* voice);
    void SetVoicePosition(std::int32_t slot, float seconds);
    // Null when the slot's record was never created.
    SOggChannel* FindChannel(std::int32_t slot);
    // Once per frame: prints the threads' texts, polls when the threads could not start,
    // releases played-out voices, frees destroyed streams and failed groups.
    void Update(std::vector<std::unique_ptr<CNoise>>& voices);
    // Stops and frees every record and every sync group.
    void Shutdown();

    std::int32_t CreateSyncGroup(bool loop);
    void DestroySyncGroup(std::int32_t index);
    void StartSyncGroup(std::int32_t index);
    void StopSyncGroup(std::int32_t index);
    void PauseSyncGroup(std::int32_t index);
    void ResumeSyncGroup(std::int32_t index);
    bool IsSyncGroupPlaying(std::int32_t index);
    // Seconds; -1 for a bad index.
    double GetSyncGroupPosition(std::int32_t index);
    // The live group in the slot, or null (free, out of range, or dead).
    OggSyncThread* FindSyncGroup(std::int32_t index);
    std::int32_t SyncGroupSlots() const { return static_cast<std::int32_t>(m_groups.size()); }

    bool Polling() const { return m_polling.load(std::memory_order_acquire); }
    OggThread* Record(std::int32_t index);

    std::int32_t debugSyncGroup = -1;       // the group the debug view shows; -1 none
    // Tests: a non-zero code makes every thread start fail with it.
    int testThreadStartError = 0;

private:
    OggThread* EnsureRecord(std::int32_t slot, std::int32_t* channel);
    bool CreateRecord(OggThread& record);
    void StopRecord(OggThread& record);
    void FreeGroup(std::int32_t index);
    std::int32_t AddToSyncGroup(cAudio_Sound* sound, std::int32_t index);
    void UpdateSyncGroups();

    std::vector<std::unique_ptr<OggThread>> m_records;      // kOggThreadCount once initialised
    std::vector<std::unique_ptr<OggSyncThread>> m_groups;   // null: a free slot; never shrinks
    std::int32_t m_threadCount = 0;
    std::int32_t m_channelTotal = 0;        // the source count rounded down to the thread count
    std::atomic<bool> m_polling{false};     // a thread could not start: the main thread polls
};
extern COggAudio g_OggAudio;

// Decodes a whole in-memory Ogg sound into a new mixer buffer (not yet adopted); 0 on failure.
std::uint32_t DecompressOgg(cAudio_Sound* sound);
// Opens the sound's stream once for its length, rate, channels and frames.
void Ogg_ReadSoundInfo(cAudio_Sound* sound);
// A file sound without a resolved path gets the bundle path of its file name when that file
// exists; false when it does not (`tried` receives the path looked at).
bool Ogg_ResolvePath(cAudio_Sound* sound, std::string* tried = nullptr);
// Whether the streaming side holds a channel's sound (main thread; under the records' locks).
bool Ogg_SoundInUse(const cAudio_Sound* sound);

// The audio core: every sound a script can name and every voice that plays. Ids name sounds and
// voices by range (assets from 0, buffer sounds from 100000, play queues from 200000, streams
// from 300000, voices from 400000). Voice i of the pool always plays on source i.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zarnith/audio/buffer_sounds.h"
#include "zarnith/audio/emitters.h"

constexpr std::int32_t kAudioBufferSoundBase = 100000;
constexpr std::int32_t kAudioQueueBase = 200000;
constexpr std::int32_t kAudioStreamBase = 300000;
constexpr std::int32_t kAudioVoiceBase = 400000;
constexpr float kAudioSoftStopPriority = -1000000000.0f;
// The most sources `audio_channel_num` makes: every source brings a voice and a streaming
// channel with its own blocks, so a wild count would exhaust memory (and overflow the rounding).
constexpr std::int32_t kAudioMaxChannels = 4096;

struct SAudioPlayParams;

// A float that the main thread writes while a streaming thread may read it.
class CSharedFloat {
public:
    CSharedFloat(float value = 0.0f) : m_value(value) {}
    CSharedFloat(const CSharedFloat&) = delete;
    CSharedFloat& operator=(const CSharedFloat&) = delete;
    operator float() const { return m_value.load(std::memory_order_relaxed); }
    CSharedFloat& operator=(float value) {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<float> m_value;
};

// A sound of any kind.
struct cAudio_Sound {
    std::string name;                       // the asset's name; "" for other kinds
    std::string fileName;                   // from the game data, or a stream's path
    CSharedFloat gain{1.0f};                 // moved by fades; sync groups read it on their thread
    float pitch = 1.0f;
    const std::uint8_t* data = nullptr;     // the audio-data entry: a u32 length, then the bytes
    std::int32_t bufferIndex = 0;           // buffer sounds: the binary buffer of the samples
    std::int32_t dataIndex = 0;             // index into its group's AUDO chunk
    std::int32_t alBuffer = -1;             // the whole decoded sound; 0 or -1: none
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    std::int64_t fadeStartTime = 0;         // microseconds
    std::int64_t fadeEndTime = 0;           // microseconds; 0: no fade
    bool streamedFromFile = false;          // plays from a file beside the game
    bool decodedWhilePlaying = false;       // plays through the streaming side
    bool decompressOnLoad = false;          // compressed data decoded whole when prepared
    bool destroyed = false;                 // streams only
    const std::uint8_t* compressedData = nullptr;
    std::uint32_t compressedSize = 0;
    std::string resolvedPath;               // a streamed file once found in the bundle
    float length = -1.0f;                   // seconds; -1 until known
    std::int32_t sampleRate = 0;
    std::int32_t channels = 1;
    std::int64_t totalFrames = 0;           // streamed sounds once their stream was read
    float startOffset = 0.0f;               // seconds; where new voices start
    std::int32_t group = 0;                 // audio group (0: the game-data file)
    bool isQueue = false;
    std::int32_t queueFormat = 0;           // play queues: buffer_u8 (1) or buffer_s16 (4)
    std::int32_t queueChannels = 0;         // play queues: 0 mono, 1 stereo, 2 three-dimensional
    CNoise* queueVoice = nullptr;           // play queues: the voice that plays the queue

    cAudio_Sound() = default;
    ~cAudio_Sound();  // deletes the mixer buffer while the mixer still knows it
    cAudio_Sound(const cAudio_Sound&) = delete;
    cAudio_Sound& operator=(const cAudio_Sound&) = delete;

    bool IsStreamed() const { return streamedFromFile || decodedWhilePlaying; }
};

// One voice.
struct CNoise {
    std::atomic<bool> active{false};   // in use; a streaming thread clears it when its stream ends
    std::int32_t stopping = 0;         // 1 to 3 while a soft stop counts down
    bool streamed = false;             // plays a streamed sound
    bool stopRequested = false;        // a hard stop was asked for
    std::int32_t sourceIndex = -1;     // its place in the pool, and its source
    std::uint32_t voiceId = 0;
    std::uint32_t soundId = 0;
    float priority = 1.0f;             // kAudioSoftStopPriority once soft-stopped
    bool loop = false;
    float gain = 1.0f;                 // the voice's own gain
    float offset = 0.0f;               // start offset in seconds; -1: the sound's
    float pitch = 1.0f;
    std::uint32_t listenerMask = 1;
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    std::int64_t fadeStartTime = 0;
    std::int64_t fadeEndTime = 0;      // 0: no fade
    CEmitter* emitter = nullptr;       // the emitter it plays on, or none

    // Fills the voice from the request and applies it to its source (not started).
    void Start(const SAudioPlayParams& p);
    float GetEffectiveGain() const;
    float GetEffectivePitch() const;
    float GetStartOffset() const;
    std::uint32_t GetListenerMask() const { return listenerMask; }
};

// One play request.
struct SAudioPlayParams {
    std::uint32_t kind = 0;  // 0 plain, 1 at a position, 2 on an emitter
    float x = 0, y = 0, z = 0;
    float falloffReference = 0, falloffMaximum = 0, falloffFactor = 0;
    cAudio_Sound* sound = nullptr;
    std::uint32_t soundId = 0;
    std::int32_t emitterIndex = -1;
    CEmitter* emitter = nullptr;  // of that index when it is inside the table
    float priority = 0;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    std::uint32_t listenerMask = 1;

    void InitPlainEx(std::int32_t soundId, float priority, bool loop);
    void InitAt(std::int32_t soundId, bool loop, float priority, float x, float y, float z, float reference,
                float maximum, float factor);
    void InitOnEmitter(std::int32_t emitterIndex, std::int32_t soundId, bool loop, float priority);
    bool IsInvalid() const;
    std::int32_t Play();
};

// What the core was started with.
struct SAudioStart {
    const char* gameName = nullptr;  // names the output stream in the system's sound settings
    bool noAudio = false;            // "-noaudio": no device, nothing plays
    bool audioEnabled = true;        // the options' audio flag
};

// The core's record.
struct SAudioCore {
    std::vector<std::unique_ptr<cAudio_Sound>> assets;       // by asset index; a slot may be empty
    std::vector<std::string> names;                          // asset names; "" for an empty slot
    std::vector<bool> named;                                 // whether the slot has a name
    std::vector<std::unique_ptr<cAudio_Sound>> bufferSounds; // made at run time
    std::vector<std::unique_ptr<cAudio_Sound>> queues;
    std::vector<std::unique_ptr<cAudio_Sound>> streams;
    std::vector<std::unique_ptr<CNoise>> voices;             // the pool; only grows
    std::vector<std::uint32_t> sources;                      // mixer source per pool place
    std::int32_t voiceLimit = 127;                           // 128 after start-up
    std::uint32_t nextVoiceId = kAudioVoiceBase + 1;
    std::uint32_t defaultListenerMask = 1;
    std::int32_t falloffModel = 0;                           // the game's model number (0 to 8 known)
    std::vector<std::unique_ptr<CEmitter>> emitters;         // by emitter index; slots only grow
    std::unique_ptr<CAudioListener> listener;                // made by Audio_Init
    std::vector<std::string> recorders;                      // capture device names of the last count
    std::vector<std::unique_ptr<SRecordingInfo>> recordings; // by recorder index; a slot may be empty
    bool noAudio = false;                                    // "-noaudio"
    bool enabled = false;                                    // sources exist: audio is on
};
extern SAudioCore g_Audio;

// Start-up: opens the output (unless "-noaudio") and, with audio on, makes the sources.
void Audio_Init(const SAudioStart& start);
void Audio_CreateSources(std::int32_t count);
// Joins the group load threads, frees the sources and closes the output device.
void Audio_Shutdown();
// Forgets every sound and voice (tests, and the next game-data file).
void Audio_FreeAll();
// Ends every Ogg stream and joins the streaming threads, which are made again on the next play:
// before the game data that in-memory sounds decode from is freed.
void Audio_StopStreams();
bool Audio_IsOn();

void Audio_Tick();
void Audio_PollStreams();

cAudio_Sound* Audio_GetSound(std::int32_t id);
CNoise* Audio_FindVoice(std::int32_t voiceId);
CNoise* Audio_FindVoiceOfSound(std::int32_t soundId);
CNoise* Audio_AllocVoice(std::int32_t soundId, float priority);
bool Audio_IsQueueId(std::int32_t id);
// The mixer source of the voice's pool place (0 when it has none), and that source's state.
std::uint32_t Audio_SourceOf(const CNoise* voice);
int Audio_SourceState(const CNoise* voice);
bool Audio_IsStreamId(std::int32_t id);

void Audio_StopVoice(CNoise* voice, bool hard);
void Audio_ReleaseVoice(CNoise* voice);
void Audio_StopSound(std::int32_t id);
void Audio_StopAll(bool hard);
void Audio_PauseSound(std::int32_t id);
void Audio_ResumeSound(std::int32_t id);
void Audio_PauseVoice(CNoise* voice);
void Audio_ResumeVoice(CNoise* voice);
void Audio_PauseAll();
void Audio_ResumeAll();

void Audio_SoundGain(std::int32_t id, float gain, std::int32_t milliseconds);
void Audio_SetSoundGainNow(std::int32_t soundId, float gain);
void Audio_SetVoiceGain(CNoise* voice, float gain, std::int32_t milliseconds);
void Audio_SetVoiceGainNow(CNoise* voice, float gain);
void Audio_SoundPitch(std::int32_t id, float pitch);
void Audio_SetChannelCount(std::int32_t count);
int Audio_CheckError(const char* label);

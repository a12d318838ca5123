// The mixer's records: the context with its listener, the sources and the buffers, and the
// process-wide slots shared by the interface and the device threads. Fields are read and written
// under the context's lock "ALC", except where a comment says otherwise.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>

#include "zarnith/audio/mixer/al.h"
#include "zarnith/foundation/mutex.h"

struct MixSource;

// A buffer of sample frames; its queue links tie it to at most one source's queue.
struct MixBuffer {
    MixBuffer* next = nullptr;           // place in the context's buffer list
    MixBuffer* previous = nullptr;
    MixBuffer* queueNext = nullptr;      // place in the queue of `queuedOn`
    MixBuffer* queuePrevious = nullptr;
    MixSource* queuedOn = nullptr;       // the source whose queue holds it, or none
    const void* data = nullptr;          // the caller's samples, not copied
    std::uint32_t size = 0;              // bytes
    std::int32_t format = 0;             // format code as given
    std::int32_t frequency = 0;          // Hz
    std::uint32_t frames = 0;            // size / frame size
    std::uint32_t flags = 0;             // kOwnsData
    std::uint32_t id = 0;
    char* name = nullptr;                // debug name, owned, or none

    static constexpr std::uint32_t kOwnsData = 1;  // the data is freed with the buffer
};

// Per output channel gains of one block and its Doppler pitch factor.
struct SSourceGains {
    float channel[9] = {};  // one per output channel, in the device's output order
    float doppler = 0;      // multiplies the pitch
};

struct MixSource {
    MixSource* next = nullptr;           // place in the source list; next also chains the free list
    MixSource* previous = nullptr;
    MixBuffer* queueHead = nullptr;      // the buffer queue; links live in the buffers
    MixBuffer* queueTail = nullptr;
    std::int32_t buffersQueued = 0;      // AL_BUFFERS_QUEUED
    std::int32_t buffersProcessed = 0;   // AL_BUFFERS_PROCESSED: queued buffers played out
    std::uint32_t listenerMask = 1;      // mixed only by a device sharing a bit
    std::uint32_t id = 0;
    std::int32_t state = AL_INITIAL;
    std::uint8_t justStarted = 0;        // the next mix takes its gains without a ramp
    std::uint8_t unpanned = 0;           // AL_SOURCE_UNPANNED
    SSourceGains current;                 // the gains the last mixed block ended with
    std::int64_t playTime = 0;           // g_alPlayTime when it started playing (microseconds)
    std::int32_t delayedFrames = 0;      // frames of the block after a delayed start, else 0
    float pitch = 1;                     // AL_PITCH
    float mixedGain = 1;                 // the gain of the last mix: what AL_GAIN reads
    float gain = 1;                      // AL_GAIN as last set
    float coneOuterGain = 0;
    float minGain = 0;
    float maxGain = 1;
    float coneInnerAngle = 360;          // degrees
    float coneOuterAngle = 360;          // degrees
    float referenceDistance = 1;
    float maxDistance = FLT_MAX;
    float rolloffFactor = 1;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    std::uint8_t relative = 0;           // position, velocity and direction are in listener space
    std::uint8_t looping = 0;            // repeats the current buffer
    std::int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;  // the model the mix applies
    std::uint32_t playPosition = 0;      // whole frames into the current buffer
    std::uint32_t playFraction = 0;      // fraction of a frame in 1/16384
    float dopplerFactor = 1;             // AL_DOPPLER_FACTOR
    MixBuffer* currentBuffer = nullptr;  // the buffer it plays now
    std::int32_t sourceType = AL_UNDETERMINED;
    float pitchFactor = 0;               // the Doppler factor the running block applies
};

struct ALCcontext {
    std::int32_t distanceModel = AL_NONE;  // recorded only: each source carries its own
    float listenerPosition[3] = {};
    float listenerVelocity[3] = {};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};      // the direction the listener faces
    float listenerGain = 1;
    float dopplerFactor = 1;               // fixed
    float dopplerVelocity = 1;             // fixed
    float speedOfSound = 343.3f;           // fixed
    std::atomic<std::uint32_t> playListenerMask{1};  // copied into a source at play; set without the lock
    Mutex lock{"ALC"};                     // re-entrant; also held by the mix for each block
    MixSource* sources = nullptr;          // every live source, in creation order
    MixSource* sourcesTail = nullptr;
    std::uint32_t nextSourceId = 1;
    MixSource* freeSources = nullptr;      // deleted sources, last deleted first
    MixBuffer* buffers = nullptr;          // every buffer, in creation order
    MixBuffer* buffersTail = nullptr;
    std::uint32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
};

// Process-wide slots, read and written without the lock by the interface and the device threads.
extern std::atomic<int> g_alError;                     // the last error, cleared by alGetError
extern std::atomic<ALCcontext*> g_alCurrentContext;    // the context the interface works on
extern std::atomic<std::int64_t> g_alPlayTime;         // the frame's time; sources copy it at play
extern std::atomic<std::int64_t> g_alLastMixTime;      // the clock at the end of the last mix, 0 before

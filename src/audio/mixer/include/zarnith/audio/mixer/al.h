// The mixer's programming interface. It keeps the names, argument orders and enumerant values
// of OpenAL 1.1 for the subset the runtime uses, with these differences:
//  1. the error slot keeps the last error, not the first;
//  2. alBufferData keeps the caller's pointer (freed with the buffer only after alBufferAdoptData);
//  3. buffers take only mono and stereo formats; doubles are accepted but not mixed;
//  4. a buffer is queued on one source at a time (queueing it again is AL_INVALID_VALUE);
//  5. AL_BUFFER sets only the current buffer and leaves the queue alone, is refused while playing
//     or paused, takes an unknown id as 0, and reads back 1 or 0 rather than the id;
//  6. looping repeats the current buffer, not the whole queue;
//  7. playing a stopped source continues from its position; pause works from any state; stop
//     keeps the position;
//  8. setters and play controls ignore unknown source ids;
//  9. each source has its own distance model and Doppler factor; alDistanceModel is only
//     recorded, and the context's Doppler factor, Doppler velocity and speed of sound are fixed;
// 10. alGetSourcef(AL_GAIN) reads the gain of the last mix;
// 11. deleted sources come back from alGenSources with their old id and settings;
// 12. listener masks, AL_SOURCE_UNPANNED, the two fading distance models, alBufferAdoptData and
//     alSetBufferName exist only here.
// Deleting a buffer detaches it from every source that holds it. Without a current context every
// operation does nothing and reads 0.
#pragma once

#include <cstdint>

// Error codes.
constexpr int AL_NO_ERROR = 0;
constexpr int AL_INVALID_NAME = 0xA001;
constexpr int AL_INVALID_ENUM = 0xA002;
constexpr int AL_INVALID_VALUE = 0xA003;

// Sample formats: channels and bytes per sample (aluFormatChannels, aluFormatBytes).
constexpr int AL_FORMAT_MONO8 = 0x1100;
constexpr int AL_FORMAT_MONO16 = 0x1101;
constexpr int AL_FORMAT_STEREO8 = 0x1102;
constexpr int AL_FORMAT_STEREO16 = 0x1103;
constexpr int AL_FORMAT_QUAD8 = 0x1204;
constexpr int AL_FORMAT_QUAD16 = 0x1205;
constexpr int AL_FORMAT_QUAD32 = 0x1206;
constexpr int AL_FORMAT_51CHN8 = 0x120A;
constexpr int AL_FORMAT_51CHN16 = 0x120B;
constexpr int AL_FORMAT_51CHN32 = 0x120C;
constexpr int AL_FORMAT_61CHN8 = 0x120D;
constexpr int AL_FORMAT_61CHN16 = 0x120E;
constexpr int AL_FORMAT_61CHN32 = 0x120F;
constexpr int AL_FORMAT_71CHN8 = 0x1210;
constexpr int AL_FORMAT_71CHN16 = 0x1211;
constexpr int AL_FORMAT_71CHN32 = 0x1212;
constexpr int AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr int AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr int AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr int AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr int AL_FORMAT_MONO_DOUBLE = 0x10012;
constexpr int AL_FORMAT_STEREO_DOUBLE = 0x10013;

// Source states.
constexpr int AL_INITIAL = 0x1011;
constexpr int AL_PLAYING = 0x1012;
constexpr int AL_PAUSED = 0x1013;
constexpr int AL_STOPPED = 0x1014;

// Distance models.
constexpr int AL_NONE = 0;
constexpr int AL_INVERSE_DISTANCE = 0xD001;
constexpr int AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr int AL_LINEAR_DISTANCE = 0xD003;
constexpr int AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr int AL_EXPONENT_DISTANCE = 0xD005;
constexpr int AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr int AL_INVERSE_DISTANCE_MAX_FADE = 0xD007;
constexpr int AL_EXPONENT_DISTANCE_MAX_FADE = 0xD008;

// Parameters.
constexpr int AL_SOURCE_RELATIVE = 0x202;
constexpr int AL_CONE_INNER_ANGLE = 0x1001;
constexpr int AL_CONE_OUTER_ANGLE = 0x1002;
constexpr int AL_PITCH = 0x1003;
constexpr int AL_POSITION = 0x1004;
constexpr int AL_DIRECTION = 0x1005;
constexpr int AL_VELOCITY = 0x1006;
constexpr int AL_LOOPING = 0x1007;
constexpr int AL_BUFFER = 0x1009;
constexpr int AL_GAIN = 0x100A;
constexpr int AL_MIN_GAIN = 0x100D;
constexpr int AL_MAX_GAIN = 0x100E;
constexpr int AL_ORIENTATION = 0x100F;
constexpr int AL_SOURCE_STATE = 0x1010;
constexpr int AL_BUFFERS_QUEUED = 0x1015;
constexpr int AL_BUFFERS_PROCESSED = 0x1016;
constexpr int AL_REFERENCE_DISTANCE = 0x1020;
constexpr int AL_ROLLOFF_FACTOR = 0x1021;
constexpr int AL_CONE_OUTER_GAIN = 0x1022;
constexpr int AL_MAX_DISTANCE = 0x1023;
constexpr int AL_SEC_OFFSET = 0x1024;
constexpr int AL_SAMPLE_OFFSET = 0x1025;
constexpr int AL_BYTE_OFFSET = 0x1026;
constexpr int AL_SOURCE_TYPE = 0x1027;
constexpr int AL_UNDETERMINED = 0x1030;
constexpr int AL_FREQUENCY = 0x2001;
constexpr int AL_BITS = 0x2002;
constexpr int AL_CHANNELS = 0x2003;
constexpr int AL_SIZE = 0x2004;
constexpr int AL_DOPPLER_FACTOR = 0xC000;
constexpr int AL_DISTANCE_MODEL = 0xD000;
constexpr int AL_SOURCE_UNPANNED = 0xE000;

struct ALCcontext;
class ALCdevice_struct;

// Contexts and errors (no lock).
ALCcontext* alcCreateContext(ALCdevice_struct* device);
// Frees the context with its sources and buffers, once no device block still reads it.
void alcDestroyContext(ALCcontext* context);
bool alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice_struct* alcGetContextsDevice(ALCcontext* context);
// Returns the last error and clears it.
int alGetError();
void alDistanceModel(int model);

// Listener.
void alListener3f(int parameter, float x, float y, float z);
void alListenerf(int parameter, float value);
void alListenerfv(int parameter, const float* values);

// Buffers.
void alGenBuffers(int count, std::uint32_t* ids);
void alDeleteBuffers(int count, const std::uint32_t* ids);
bool alIsBuffer(std::uint32_t id);
// Keeps `data` (not copied): it must outlive the buffer unless adopted.
void alBufferData(std::uint32_t id, int format, const void* data, int size, int frequency);
void alGetBufferi(std::uint32_t id, int parameter, int* value);
// The buffer takes over its data (allocated through the memory manager) and frees it with itself.
void alBufferAdoptData(std::uint32_t id);
void alSetBufferName(std::uint32_t id, const char* name);

// Sources.
void alGenSources(int count, std::uint32_t* ids);
void alDeleteSources(int count, const std::uint32_t* ids);
void alSourcePlay(std::uint32_t id);
void alSourcePause(std::uint32_t id);
void alSourceStop(std::uint32_t id);
void alSourceQueueBuffers(std::uint32_t id, int count, const std::uint32_t* buffers);
void alSourceUnqueueBuffers(std::uint32_t id, int count, std::uint32_t* buffers);
void alSourcef(std::uint32_t id, int parameter, float value);
void alSource3f(std::uint32_t id, int parameter, float x, float y, float z);
void alSourcei(std::uint32_t id, int parameter, int value);
void alGetSourcef(std::uint32_t id, int parameter, float* value);
void alGetSourcei(std::uint32_t id, int parameter, int* value);
void alSourceSetListenerMask(std::uint32_t id, std::uint32_t mask);
// The mask a source takes when it starts playing (no lock).
void alSetPlayListenerMask(std::uint32_t mask);

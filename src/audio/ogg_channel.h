// The decoder work shared by the streaming records and the sync groups: opening a channel's
// stream from memory or from a file, filling blocks, and the texts a thread collects.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdarg>
#include <cstdint>

#include "zarnith/audio/ogg_audio.h"

// Where a streaming thread's texts go; a null sink drops them.
struct SOggErrorSink {
    SOggErrorText* text = nullptr;
    Mutex* lock = nullptr;

    // Formats at most 255 characters and appends them, cut at 2047 in all.
    void Record(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// Prints and clears a record's text on the main thread, after `prefix` when there is one.
void Ogg_PrintErrorText(SOggErrorText& text, const char* prefix, std::int32_t index);

// The memory data source's callbacks (exposed for the fuzz target's streaming fill).
extern const ov_callbacks kOggMemoryCallbacks;

// Opens the channel's current sound: from memory through its memory source, or from its
// resolved path. True leaves the decoder open and the stream info taken; the channel's state
// is left to the caller. Streams of more than two channels are refused.
bool Ogg_OpenChannel(SOggChannel& channel, const SOggErrorSink& sink);
// Decodes up to kOggBlockBytes into the channel's current half and returns the byte count;
// negative results of the decoder give 0. A looping stream rewinds at its end: streams to byte
// 0, sync-group channels to the sample frame (position mod stream length).
enum class eOggRewind { ToByteZero, ToFrame };
int Ogg_DecodeHalf(SOggChannel& channel, bool loop, const SOggErrorSink& sink, eOggRewind rewind = eOggRewind::ToByteZero);
// Fills `buffer` from the next half; the half index toggles also when nothing was decoded.
int Ogg_FillBuffer(SOggChannel& channel, std::uint32_t buffer, bool loop, const SOggErrorSink& sink);
// Stops and empties the channel's source and clears the decoder, when the channel is not idle.
void Ogg_CloseChannel(SOggChannel& channel);
// Stops the source and unqueues every buffer queued on it.
void Ogg_StopAndUnqueue(std::uint32_t source);
// Starts a streaming thread, or fails with the error tests asked for.
bool Ogg_StartThread(Thread& thread, Thread::Entry entry, void* user, const char* name, int priority, int* error);
// Whether a live sync group holds the sound.
bool Ogg_SyncGroupsUse(const cAudio_Sound* sound);
// 0x1101 for one channel, 0x1103 for two.
int Ogg_FormatOf(std::int32_t channels);

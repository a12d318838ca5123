// Video playback: one video file at a time, decoded on its own "Video decode" thread. Frames
// become RGBA pixels in memory as they fall due; sound plays on one mixer source of the player;
// the start and the end of playback reach the game as asynchronous events 70.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarnith/foundation/mutex.h"

// Player states. The decode thread sets 1 to 6 and 8; the main thread sets 6 (a close), 7 and 9.
enum eVideoState : std::int32_t {
    eVideo_Created = 0,
    eVideo_Preparing = 1,
    eVideo_Playing = 2,
    eVideo_Stopped = 4,
    eVideo_Paused = 5,
    eVideo_CloseRequested = 6,
    eVideo_Closing = 7,
    eVideo_Closed = 8,
    eVideo_Finished = 9,
};

// Largest frame side accepted from a file.
constexpr std::int32_t kVideoMaxSide = 16384;

// Opens the file (mapped through the save area, then the bundle) and starts playing it.
void Video_Open(const char* name);
void Video_Close();
void Video_Pause();
void Video_Resume();
void Video_SeekTo(double milliseconds);
void Video_EnableLoop(bool loop);
void Video_SetVolume(double volume);
double Video_GetVolume();
double Video_GetDuration();  // milliseconds
double Video_GetPosition();  // milliseconds
std::int32_t Video_GetStatus();
bool Video_IsLooping();

// The main thread's part of playback: volume changes, the close of a finished video, "video_end".
// The game step and the room drawing call it every frame.
void Video_Tick();

// Copies the latest frame (at most width x height x 4 bytes); false without an open video.
bool Video_CopyFrame(void* destination, std::int32_t width, std::int32_t height);

// "VIDEOMutex": held while a frame is converted or copied. Re-entrant, so a holder may still copy.
Mutex& Video_FrameMutex();

// The player's state (eVideoState), -1 without a player; its frame size.
std::int32_t Video_State();
void Video_FrameSize(std::int32_t* width, std::int32_t* height);
// The mixer source of the open video's sound, 0 for none.
std::uint32_t Video_SoundSource();

// Decoded frames held ahead, in bytes: beyond the first frame nothing more is read while this is
// reached, so a file of huge frames whose sound comes late cannot fill the memory (the runtime
// clock paces the frames until the sound arrives).
constexpr std::size_t kVideoFrameBytesAhead = std::size_t(64) << 20;
// The most frame bytes the open video's decode thread has held ahead (0 without a player).
std::size_t Video_ReadAheadPeakBytes();
// Turns the open video's decode loop has begun (0 without a player): two more than before a
// change mean one whole turn has seen it.
std::int64_t Video_DecodePasses();

// Stops the decode thread and frees the player and the drawing surface (shutdown and tests).
void Video_Shutdown();

// The input replay that scripts drive: chosen parts of the frame-side input recorded step by
// step into a growing buffer together with the random generator's state, saved zlib-compressed,
// and played back from such a file, ending with one "ReplayPlaybackStopped" system event.
// Files are read from the bundle first, then the save area, and written to the save area.
// Main thread only.
#pragma once

#include <cstdint>

constexpr std::int32_t kInputReplayVersion = 20817;

// What each recorded frame holds.
constexpr std::int32_t kReplayMouse0 = 1;      // device 0's position, buttons and wheel
constexpr std::int32_t kReplayAllMice = 2;     // the same for devices 0-9 (wins over 1)
constexpr std::int32_t kReplayKeyboard = 4;    // the keys and the any-key flags

class CInputReplay {
public:
    char* label = nullptr;          // text stored after the header; owned, null for none
    std::int32_t reserved = 0;      // written into the header
    std::int32_t recordBuffer = -1; // buffer index being recorded into, -1 for none
    std::int32_t playBuffer = -1;   // buffer index of the inflated replay played, -1 for none
    std::int32_t frameCount = 0;    // frames recorded, or the count a loaded file gave
    std::int32_t frameCountOffset = 0;  // where the count sits in the record buffer
    std::int32_t size = 0;          // used bytes of the play buffer
    std::int32_t flags = 0;         // the kReplay* parts each frame holds
    bool playing = false;
    bool recording = false;
};
extern CInputReplay g_InputReplay;

// Bytes of one frame for the given flags.
std::int32_t InputReplay_FrameBytes(std::int32_t flags);

void InputReplay_Load(const char* name);
void InputReplay_StartPlayback();
void InputReplay_StartRecording(std::int32_t flags);
void InputReplay_Save(const char* name);
void InputReplay_RecordFrame();
void InputReplay_PlayFrame();
// Back to idle: buffers deleted, label freed (shutdown and tests).
void InputReplay_Reset();

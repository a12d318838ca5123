// One frame of the main loop: measure the time, wait out the rest of the frame (doing deferred
// work while waiting), then run the game step and present it under the buffer lock, and apply
// a pending room change.
#pragma once

#include <cstdint>

// Display timing inputs; the graphics back end owns and updates them.
struct SDisplayTiming {
    bool frameTimingEnabled = true;   // the remote debugger turns it off while it holds the game
    float refreshRate = 60.0f;
    bool vsync = true;
    int timingMethod = 1;             // 1: frame rates that fit the refresh rate are vsync-paced
    bool sleepTimingFallback = false; // the back end could not wait for vsync
    int vsyncInterval = 0;            // the interval the back end presents with
};
extern SDisplayTiming g_DisplayTiming;

// Frame timing state (microseconds unless said otherwise).
struct SFrameState {
    std::int64_t lastStepTime = 0;      // taken at the start of the last frame
    std::int64_t workStart = 0;         // start of the last frame's work (after its wait)
    std::int32_t frameRate = 60;        // frames per second used for this frame
    std::int64_t timeSeconds = 0;       // wall-clock seconds at the start of this frame
    std::int64_t frameCount = 0;
    std::int32_t fpsCount = 0;          // frames in the current second
    std::int64_t fpsSecondStart = 0;
    std::int32_t fps = 0;               // the builtin variable "fps"
    std::int64_t lastWait = 0;          // the wait this frame decided on, before idle work
    std::int64_t stepDelta = 0;         // between the last two frame starts ("delta_time")
    float fpsReal = 0;                  // frames per second the last frame's work would allow ("fps_real")
};
extern SFrameState g_FrameState;

// The time to wait for a frame at frameRate (at least 1) after `elapsed` microseconds of work:
// 1,000,000 / frameRate - elapsed in single precision, clamped to 0..1,000,000 and truncated.
std::int64_t Frame_ComputeWait(int frameRate, std::int64_t elapsed);

// Whether the display's refresh paces frameRate by itself: the ratio refreshRate / frameRate
// lies within 0.1 of a whole number n below 5 (0 included). When it does, *n receives it.
bool Frame_VsyncPaces(float refreshRate, int frameRate, int* n);

// One frame. Returns the frame rate for the next frame.
int Run_Frame();
// Once the game data is read: the debug menu's game line and loader marker, and the audio and
// sync-group displays the overlay draws under their flags.
void Frame_PrepareDebugOverlay();

// Destroys released script objects waiting on the per-kind free lists until the budget (in
// microseconds) is spent, checking the clock every eighth object; the rest waits for a later
// frame. Returns the budget left (at least 0).
std::int64_t Run_FreePooledObjects(std::int64_t budget);

// Keyboard, mouse and touch input of the game window, through SDL's events. Key codes are
// Windows virtual-key codes from our own table: letters and digits by key code (so they follow
// the keyboard layout), every other key by its position; controllers' arrivals and removals come
// as device changes. Without SDL video (headless) no key is down and the cursor rests at 0, 0;
// device changes still arrive once the controller support started.
#pragma once

#include <vector>

#include "zarnith/platform/window_input.h"

namespace platform::gpu {

// Drains the event queue, the one pump of the process: appends the input it held, as window
// messages; true when a quit was asked.
bool PumpWindowEvents(std::vector<SWindowInput>* input);
// Replaces the event queue (tests that act between frames, where the main loop pumps); null
// restores it.
void SetWindowEventSource(bool (*source)(std::vector<SWindowInput>* input));

// The key's state as of the events taken so far (left and right Shift, Ctrl and Alt also count
// for 0x10, 0x11 and 0x12).
bool KeyIsDown(int virtualKey);
// The same after the system's pending events were read into that state.
bool KeyIsDownNow(int virtualKey);
// The cursor in screen pixels.
void GlobalCursorPosition(int* x, int* y);
// Num Lock toggled on (and its key not held down); the setter flips the toggle state only.
bool NumLockOn();
void SetNumLock(bool on);

}  // namespace platform::gpu

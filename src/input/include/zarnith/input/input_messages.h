// The message side's handlers (what the window's messages do to the input state), the routing
// of window input onto them, and the per-step poll that turns the message side into the frame
// side. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/platform/window_input.h"

// Routes one window input the way the window procedure does: Alt and Ctrl give the generic
// code then the left or right one (0x12 then 0xA4/0xA5, 0x11 then 0xA2/0xA3), Shift only 0x10.
void IO_HandleWindowInput(const SWindowInput& input);

void IO_OnKeyDown(int key, bool repeat);
void IO_OnKeyUp(int key);
void IO_OnChar(std::uint32_t character);
void IO_OnMouseDown(int button, int x, int y);  // button 1-5
void IO_OnMouseUp(int button, int x, int y);
void IO_OnWheelUp(bool* handled);
void IO_OnWheelDown(bool* handled);
// Pointer (touch) messages in window client pixels; false when no slot takes the message.
bool IO_OnPointerDown(std::uint16_t pointer, int x, int y);
bool IO_OnPointerUpdate(std::uint16_t pointer, int x, int y);
bool IO_OnPointerUp(std::uint16_t pointer, int x, int y);

// What the poll reads from the system at the moment it runs.
struct SInputReadings {
    bool leftShiftDown = false;   // the keys' state as of the messages taken so far
    bool rightShiftDown = false;
    std::int32_t cursorX = 0;     // cursor in screen pixels
    std::int32_t cursorY = 0;
};

// Merges the message side into the frame side (whose one-step flags the update cleared just
// before) and clears the message side's one-step flags.
void IO_PollKeyboardMouse(const SInputReadings& readings);
// The input update's first step: the frame side's pressed, released and wheel flags.
void IO_ClearFrameFlags();

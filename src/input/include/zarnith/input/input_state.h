// Input state as the builtins read it: mouse buttons per device, raw pointer positions and the
// on-screen virtual keys. Until the window and device code feeds it, nothing is pressed and
// every pointer rests at 0, 0.
#pragma once

#include <cstdint>

constexpr int kMouseDevices = 10;        // devices 0-9 have buttons
constexpr int kMouseButtons = 5;         // buttons 1-5
constexpr int kPointerDevices = 11;      // devices 0-10 have a raw position
constexpr int kVirtualKeyCount = 128;

struct SMouseButtonFlags {
    bool held[kMouseDevices][kMouseButtons + 1];      // index 0 unused: buttons count from 1
    bool pressed[kMouseDevices][kMouseButtons + 1];   // went down this frame
    bool released[kMouseDevices][kMouseButtons + 1];  // went up this frame
};

// Flags of a virtual key record.
constexpr std::uint32_t kVirtualKeyInUse = 1;
constexpr std::uint32_t kVirtualKeyShown = 2;

struct SVirtualKey {
    std::uint32_t flags;  // 0 free, else kVirtualKeyInUse and maybe kVirtualKeyShown
    int position;         // its own slot in the table
    int x, y, width, height;
    int right, bottom;    // x + width, y + height
    int keyCode;          // the key it produces
    int touchState;       // pointer contact, cleared when the key is added
    int mouseButton = 0;  // button 1-5 of device 0 driven when keyCode is 0; 0 as added
};

struct SInputState {
    SMouseButtonFlags frame;                  // what builtins and events read this step
    int rawX[kPointerDevices];                // pointer position in window pixels, per device
    int rawY[kPointerDevices];
    SVirtualKey virtualKeys[kVirtualKeyCount];
};
extern SInputState g_InputState;

// Flags of button 1-5 on device 0-9; false outside those.
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);

// The first free record takes the key; its handle (position + 1), or -1 when all are in use.
int VirtualKey_Add(int x, int y, int width, int height, int keyCode);
// Record at position 0-127, or null.
SVirtualKey* VirtualKey_At(int position);

class IBuffer;
// The input part of saved games: 852, the count, then every record. Loading reads the whole
// part before it replaces the records; false with nothing changed when it does not start with
// 852, holds more records than the table or ends early.
void IO_SaveVirtualKeys(IBuffer* buffer);
bool IO_LoadVirtualKeys(IBuffer* buffer);

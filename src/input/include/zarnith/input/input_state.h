// Input state as the builtins read it: mouse buttons per device, raw pointer positions and the
// on-screen virtual keys. Until the window and device code feeds it, nothing is pressed and
// every pointer rests at 0, 0.
#pragma once

#include <cstdint>
#include <string>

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

// The typed-text buffer holds at most this many characters.
constexpr int kInputStringMax = 1024;

struct SInputState {
    SMouseButtonFlags frame;                  // what builtins and events read this step
    int mouseButton[kMouseDevices];           // current button (1-5, 0 none) per mouse device
    int mouseLastButton[kMouseDevices];       // the button pressed last per mouse device
    int key;                                  // current key code (0-255)
    int lastKey;                              // the key pressed last
    int lastChar;                             // the character typed last (a code point)
    std::string inputString;                  // typed text, UTF-8, at most kInputStringMax characters
    int rawX[kPointerDevices];                // pointer position in window pixels, per device
    int rawY[kPointerDevices];
    SVirtualKey virtualKeys[kVirtualKeyCount];
};
extern SInputState g_InputState;

// Flags of button 1-5 on device 0-9; false outside those.
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);

// Buttons and keys as game code sets them: a mouse button is stored only when it is 1-5 and
// the device 0-9; a key only when it is 0-255.
int IO_GetMouseButton(int device);
void IO_SetMouseButton(int button, int device);
int IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int button, int device);
int IO_GetKey();
void IO_SetKey(int key);
int IO_GetLastKey();
void IO_SetLastKey(int key);
int IO_GetLastChar();
void IO_SetLastChar(int character);
const std::string& IO_GetInputString();
// Keeps the first kInputStringMax characters of the UTF-8 text; null or empty empties it.
void IO_SetInputString(const char* text);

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

// Keyboard and mouse state, kept twice. The message side is written by the window's message
// handlers (input_messages.h) whenever messages are pumped; the frame side is what builtins,
// builtin variables and the event passes read. Once per game step the poll turns the message side
// into the frame side, so a step sees one snapshot and a key that went down and up between two
// steps reads pressed and released for one step. Main thread only.
//
// Key codes are Windows virtual-key codes 0-255; mouse devices 0-9 (0 the system mouse, 1-9
// further touch pointers); buttons 1-5 (left, right, middle, first and second extra).
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/input/virtual_keys.h"

constexpr int kKeyCount = 256;
constexpr int kMouseDevices = 10;
constexpr int kMouseButtons = 5;
// Raw positions are kept for one device more than have buttons: device 10 reads as a pointer
// nothing writes.
constexpr int kPointerDevices = 11;
constexpr int kPointerSlots = 128;
// The typed text holds at most this many characters, then its ending 0.
constexpr int kInputStringMax = 1024;

// Pointer slot states (the slot is in use while its state is negative).
constexpr std::int32_t kPointerDownUnmoved = static_cast<std::int32_t>(0x80000003u);
constexpr std::int32_t kPointerMoved = static_cast<std::int32_t>(0x80000002u);

struct IOPointerSlot {
    std::int32_t state;      // kPointerDownUnmoved, kPointerMoved, or 0 when free
    std::int32_t x, y;       // window client pixels
    std::int32_t reserved;   // always 0
    std::int32_t pointerId;  // the system's id; 0 for the mouse, which uses slot 0
};

struct IOFrameState {
    std::uint8_t keyHeld[kKeyCount];                        // key is down
    std::uint8_t keyPressed[kKeyCount];                     // went down since the previous step
    std::uint8_t keyReleased[kKeyCount];                    // went up since the previous step
    std::int32_t keyboardKey;                               // "keyboard_key": latest pressed key still down
    std::int32_t lastKey;                                   // "keyboard_lastkey"
    std::int32_t lastChar;                                  // "keyboard_lastchar": latest character code
    std::uint32_t keyboardString[kInputStringMax + 1];      // character codes ended by 0
    std::int32_t keyboardStringLength;                      // characters in the text; both sides share it
    std::uint8_t mouseHeld[kMouseDevices * kMouseButtons];  // index device * 5 + button - 1
    std::uint8_t mousePressed[kMouseDevices * kMouseButtons];
    std::uint8_t mouseReleased[kMouseDevices * kMouseButtons];
    std::int32_t mouseButton[kMouseDevices];      // "mouse_button": the button down (device 0: 0 after any release)
    std::int32_t mouseLastButton[kMouseDevices];  // "mouse_lastbutton"
    std::uint8_t wheelUp[kMouseDevices];          // wheel turned away from the user this step
    std::uint8_t wheelDown[kMouseDevices];        // wheel turned towards the user this step
    std::int32_t cursor[2];                       // cursor in screen pixels, read at every poll
    std::int32_t deviceX[kPointerDevices];        // each device's position in window client pixels
    std::int32_t deviceY[kPointerDevices];
    std::int32_t mouseX, mouseY;                  // copy of device 0's position
    std::uint8_t anyKeyPressed;                   // set by input-replay playback only
    std::uint8_t anyKeyReleased;
    std::uint8_t anyKeyHeld;
    std::int32_t keyMap[kKeyCount];               // translation of incoming key codes
    IOPointerSlot pointerSnapshot[kPointerSlots]; // message-side slots as the frame began
    std::uint32_t virtualKeyMask;                 // bit i: virtual key i was touched at the previous step
    bool doubleClick;                             // "device_mouse_dbclick_enable": stored, read by nothing
};

struct IOMessageState {
    std::uint8_t keyHeld[kKeyCount];
    std::uint8_t keyPressed[kKeyCount];
    std::uint8_t keyReleased[kKeyCount];
    std::int32_t keyboardKey;
    std::int32_t lastKey;
    std::int32_t previousKey;                           // keyboard key before the latest key-down
    std::int32_t lastChar;
    std::uint32_t keyboardString[kInputStringMax + 1];  // length shared with the frame side
    std::uint8_t mouseHeld[kMouseButtons];              // device 0 only
    std::uint8_t mousePressed[kMouseButtons];
    std::uint8_t mouseReleased[kMouseButtons];
    std::int32_t mouseButton, mouseLastButton;
    std::uint8_t wheelUp, wheelDown;
    std::int32_t mouseX, mouseY;                        // client position from the latest mouse move
    std::int32_t pointerDown[kMouseDevices];            // 1 while touch pointer i is down
    std::int32_t previousPointerDown[kMouseDevices];    // devices 1-9: the value the previous poll saw
    IOPointerSlot pointers[kPointerSlots];              // the live pointer table
    bool firstPoll;                                     // until the first poll synchronises both sides
};

extern IOFrameState g_IOFrame;
extern IOMessageState g_IOMessage;

// Both records to their start state (all zero, identity key map, first poll pending); the
// module start-up runs it before anything reads input.
void IO_ResetState();
// The message side's pointer slots into the frame side's snapshot (the main loop, each frame).
void IO_SnapshotPointers();

// Clearing, on both sides where both hold the field.
void IO_Clear();                                 // keys, text, last key and character, device 0
void IO_ClearKeys();                             // the keyboard half of IO_Clear but the text
void IO_ClearKey(int key);                       // 0-255
void IO_ClearMouseDevice(int device);            // 0-9
void IO_ClearMouseButton(int button, int device);  // 1-5 on 0-9
void IO_ClearKeyboardString();

// Frame-side queries; keys outside 0-255, buttons outside 1-5 and devices outside 0-9 read false.
bool IO_KeyCheck(int key);
bool IO_KeyCheckPressed(int key);
bool IO_KeyCheckReleased(int key);
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
bool IO_MouseWheelUp(int device);
bool IO_MouseWheelDown(int device);
// Position of device 0-10 in window client pixels; 0 for other devices.
int IO_GetDeviceX(int device);
int IO_GetDeviceY(int device);

// The builtin variables' accessors.
int IO_GetKeyboardKey();
void IO_SetKeyboardKey(int key);         // 0-255, frame side only: the next poll replaces it
int IO_GetLastKey();
void IO_SetLastKey(int key);             // both sides; the message side's keyboard key becomes 0
int IO_GetLastChar();
void IO_SetLastChar(std::uint8_t byte);  // both sides
int IO_GetMouseButton(int device);
void IO_SetMouseButton(int button, int device);  // buttons 1-5 on devices 0-9, else nothing
int IO_GetMouseLastButton(int device);
void IO_SetMouseLastButton(int button, int device);
// The text as UTF-8, each stored code encoded on its own (a surrogate unit as three bytes).
std::string IO_GetKeyboardString();
// UTF-8 of one character code, appended or on its own.
void IO_AppendCharacter(std::string& text, std::uint32_t code);
std::string IO_CharacterText(std::uint32_t code);
// Keeps the first kInputStringMax characters of the UTF-8 text on both sides; null empties it.
void IO_SetKeyboardString(const char* text);

// The key map: codes outside 0-255 pass unchanged and cannot be set.
int IO_MapKey(int key);
void IO_SetKeyMap(int key, int value);
void IO_ResetKeyMap();

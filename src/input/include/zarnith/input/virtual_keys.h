// The on-screen virtual keys: a table of 128 rectangles, each producing a key (or a mouse
// button) while a pointer touches it, and their part of saved games.
#pragma once

#include <cstdint>

constexpr int kVirtualKeyCount = 128;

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

struct SVirtualKeyTable {
    SVirtualKey keys[kVirtualKeyCount];  // every record, free or in use
};
extern SVirtualKeyTable g_VirtualKeys;

// Every record free, each knowing its position.
void VirtualKey_ResetAll();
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

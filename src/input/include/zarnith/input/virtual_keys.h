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
    int mouseButton = 0;  // button 1-5 of device 0 driven when keyCode is 0; 0 as added
};

struct SVirtualKeyTable {
    SVirtualKey keys[kVirtualKeyCount];  // every record, free or in use
};
extern SVirtualKeyTable g_VirtualKeys;

// Only the first 32 keys have a bit in the touched mask: later ones are kept and drawn but drive
// nothing.
constexpr int kVirtualKeysDriving = 32;

// Every record free, each knowing its position.
void VirtualKey_ResetAll();
// Every record free (the room's end); the records keep their rectangles.
void IO_ResetVirtualKeys();
// Record at position 0-127 freed; other positions do nothing.
void IO_DeleteVirtualKey(int position);
// The step's pass over the pointer snapshot: each slot that is down (then marked consumed) is
// mapped to GUI coordinates by the window-to-GUI transform (x' = x * m[0] + y * m[4] + m[12],
// y' = x * m[1] + y * m[5] + m[13], truncated) and touches the keys under it; a key touched now
// and not at the previous step reads pressed, touched at both held, touched only before
// released. Key codes 1-255 drive keys, code 0 with button 1-5 a button of device 0.
void IO_UpdateVirtualKeys(const float guiTransform[16]);
// The first free record takes the key; its handle (position + 1), or -1 when all are in use.
int VirtualKey_Add(int x, int y, int width, int height, int keyCode);
// Record at position 0-127, or null.
SVirtualKey* VirtualKey_At(int position);

class IBuffer;
// The input part of saved games: 852, the count, then every record. Loading reads the whole
// part before it replaces the records; false with nothing changed when it does not start with
// 852, holds more records than the table or ends early. Loaded codes and buttons out of range
// are kept but drive nothing.
void IO_SaveVirtualKeys(IBuffer* buffer);
bool IO_LoadVirtualKeys(IBuffer* buffer);

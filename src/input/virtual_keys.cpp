/*
 * Keeps a fixed table of screen rectangles, each tied to a key or a mouse button, and turns
 * pointer touches on them into frame-side input flags. A slot is free when its flags are 0, so
 * adding, deleting and resetting all turn on that field. The update compares this step's touches
 * with the mask left by the step before to tell press, hold and release apart. The table can also
 * be saved and loaded as a whole.
 */
#include "zarnith/input/virtual_keys.h"

#include <algorithm>
#include <iterator>

#include "zarnith/files/saved_reader.h"
#include "zarnith/input/input_state.h"

SVirtualKeyTable g_VirtualKeys{};

void VirtualKey_ResetAll() {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        g_VirtualKeys.keys[i] = SVirtualKey{};
        g_VirtualKeys.keys[i].position = i;
    }
}

// Takes the first free slot and returns its position plus one, or -1 when the table is full.
// VirtualKey_At and IO_DeleteVirtualKey count positions from 0, so slot 0 is 1 here and 0 there.
int VirtualKey_Add(int x, int y, int width, int height, int keyCode) {
    for (int i = 0; i < kVirtualKeyCount; ++i) {
        SVirtualKey& key = g_VirtualKeys.keys[i];
        if (key.flags != 0) continue;
        // The right and bottom edges lie outside the key: x 10 with width 20 covers 10 to 29.
        key = SVirtualKey{kVirtualKeyInUse, i, x, y, width, height, x + width, y + height, keyCode, 0};
        return i + 1;
    }
    return -1;
}

void IO_ResetVirtualKeys() {
    for (SVirtualKey& key : g_VirtualKeys.keys) key.flags = 0;
}

void IO_DeleteVirtualKey(int position) {
    if (SVirtualKey* key = VirtualKey_At(position)) key->flags = 0;
}

void IO_UpdateVirtualKeys(const float m[16]) {
    IOFrameState& f = g_IOFrame;
    std::uint32_t touched = 0;
    for (IOPointerSlot& slot : f.pointerSnapshot) {
        // Only a slot with a negative state counts as a touch. It is set to 0 once used, so a held
        // key needs a fresh snapshot before each call or it reads as released.
        if (slot.state >= 0) continue;
        const float x = static_cast<float>(slot.x), y = static_cast<float>(slot.y);
        // The matrix has its translation in m[12] and m[13]. With m[0] = 0.5, m[4] = 0 and m[12] =
        // 10, x = 100 lands on 60.
        const int gx = static_cast<int>(x * m[0] + y * m[4] + m[12]);
        const int gy = static_cast<int>(x * m[1] + y * m[5] + m[13]);
        // Each driving key owns one bit of a 32-bit mask, so kVirtualKeysDriving must not exceed
        // 32.
        for (int i = 0; i < kVirtualKeysDriving; ++i) {
            const SVirtualKey& k = g_VirtualKeys.keys[i];
            if ((k.flags & kVirtualKeyInUse) && gx >= k.x && gx < k.right && gy >= k.y && gy < k.bottom)
                touched |= 1u << i;
        }
        slot.state = 0;
    }
    // If the last mask was 011 and this one is 110, changed is 101: key 0 was released, key 1 is
    // held and key 2 was just pressed.
    const std::uint32_t changed = touched ^ f.virtualKeyMask;
    for (int i = 0; i < kVirtualKeysDriving; ++i) {
        const SVirtualKey& k = g_VirtualKeys.keys[i];
        if (!(k.flags & kVirtualKeyInUse)) continue;
        const bool t = (touched >> i) & 1u, c = (changed >> i) & 1u;
        if (!t && !c) continue;
        std::uint8_t* pressed = nullptr;
        std::uint8_t* held = nullptr;
        std::uint8_t* released = nullptr;
        int at = 0;
        // A key code takes precedence over a mouse button. Buttons count from 1 and act on device
        // 0, whose flags come first in the arrays.
        if (k.keyCode != 0) {
            if (k.keyCode < 1 || k.keyCode >= kKeyCount) continue;
            pressed = f.keyPressed, held = f.keyHeld, released = f.keyReleased, at = k.keyCode;
        } else {
            if (k.mouseButton < 1 || k.mouseButton > kMouseButtons) continue;
            pressed = f.mousePressed, held = f.mouseHeld, released = f.mouseReleased, at = k.mouseButton - 1;
        }
        (t ? (c ? pressed : held) : released)[at] = 1;
    }
    f.virtualKeyMask = touched;
}

SVirtualKey* VirtualKey_At(int position) {
    return position >= 0 && position < kVirtualKeyCount ? &g_VirtualKeys.keys[position] : nullptr;
}

namespace {
constexpr std::int32_t kSavedInputVersion = 852;
constexpr std::int64_t kSavedVirtualKeySize = 2 * 2 + 10 * 4;
}  // namespace

void IO_SaveVirtualKeys(IBuffer* b) {
    Saved_WriteI32(b, kSavedInputVersion);
    Saved_WriteI32(b, kVirtualKeyCount);
    for (const SVirtualKey& k : g_VirtualKeys.keys) {
        Saved_WriteI16(b, static_cast<std::int16_t>(k.flags));
        Saved_WriteI16(b, static_cast<std::int16_t>(k.position));
        // Right and bottom go before width and height here, unlike in the table. The two zeros
        // fill places that the loader reads and drops.
        for (int v : {k.x, k.y, k.right, k.bottom, k.width, k.height, 0, 0, k.keyCode, k.mouseButton})
            Saved_WriteI32(b, v);
    }
}

bool IO_LoadVirtualKeys(IBuffer* b) {
    CSavedReader r(b, "saved virtual keys");
    if (r.I32() != kSavedInputVersion) return false;
    const std::int32_t count = r.Count("virtual keys", kSavedVirtualKeySize);
    if (!r.Ok() || count > kVirtualKeyCount) return false;
    // Everything is read into a local table first, so a failed load leaves the live one untouched.
    // Slots beyond the saved count end up free.
    SVirtualKey keys[kVirtualKeyCount] = {};
    for (int i = 0; i < kVirtualKeyCount; ++i) keys[i].position = i;
    for (std::int32_t i = 0; i < count; ++i) {
        SVirtualKey& k = keys[i];
        // Going through 16 unsigned bits stops a set top bit from spreading: 0x8000 becomes 32768,
        // not -32768.
        k.flags = static_cast<std::uint16_t>(r.I16());
        r.I16();  // the position is the record's place in the table
        for (int* v : {&k.x, &k.y, &k.right, &k.bottom, &k.width, &k.height}) *v = r.I32();
        r.I32();
        r.I32();
        k.keyCode = r.I32();
        k.mouseButton = r.I32();
    }
    if (!r.Ok()) return false;
    std::copy(std::begin(keys), std::end(keys), std::begin(g_VirtualKeys.keys));
    return true;
}

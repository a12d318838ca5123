/*
 * Keeps the input state in two copies: the message side, g_IOMessage, and the frame side,
 * g_IOFrame, which the queries below read. Clearing a key, the keyboard or device 0's mouse acts
 * on both copies, so that neither keeps a flag the other has lost. Most setters change the frame
 * side alone, while the last key, last character and keyboard string go to both. Keys, buttons and
 * devices are range checked before they index an array. Typed text is held as code points ended by
 * a 0 and becomes UTF-8 only on its way in or out.
 */
#include "zarnith/input/input_state.h"

#include <cstring>

IOFrameState g_IOFrame{};
IOMessageState g_IOMessage{};

namespace {

bool ValidKey(int key) { return key >= 0 && key < kKeyCount; }
bool ValidDevice(int device) { return device >= 0 && device < kMouseDevices; }
bool ValidButton(int button, int device) { return ValidDevice(device) && button >= 1 && button <= kMouseButtons; }
// Buttons count from 1 and lie flat, device by device. With five buttons per device, button 2 of
// device 3 is at 3 * 5 + 2 - 1 = 16.
int MouseIndex(int button, int device) { return device * kMouseButtons + button - 1; }

void ClearKeyboard() {
    // The list holds pointers to whole arrays, so sizeof *side is the size of the full array and
    // not of a pointer. All six must keep the same type, or the list no longer compiles.
    for (auto* side : {&g_IOFrame.keyHeld, &g_IOFrame.keyPressed, &g_IOFrame.keyReleased, &g_IOMessage.keyHeld,
                       &g_IOMessage.keyPressed, &g_IOMessage.keyReleased})
        std::memset(*side, 0, sizeof *side);
    g_IOFrame.keyboardKey = g_IOMessage.keyboardKey = 0;
    g_IOFrame.lastKey = g_IOMessage.lastKey = 0;
    g_IOFrame.lastChar = g_IOMessage.lastChar = 0;
    // The any-key flags are reset on the frame side only. The keyboard string is not touched here;
    // IO_Clear empties it separately.
    g_IOFrame.anyKeyPressed = g_IOFrame.anyKeyReleased = g_IOFrame.anyKeyHeld = 0;
}

}  // namespace

// A surrogate unit is written as the three bytes of its own value.
void IO_AppendCharacter(std::string& text, std::uint32_t c) {
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // 0x20AC shows the split: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give the bytes E2 82 AC.
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Code 0 gives a string of one zero byte, not an empty string.
std::string IO_CharacterText(std::uint32_t code) {
    std::string text;
    IO_AppendCharacter(text, code);
    return text;
}

namespace {

// The next code point of UTF-8 text; a damaged sequence gives its lead byte's value and moves
// one byte on, so the walk always ends.
std::uint32_t NextCode(const unsigned char*& p) {
    const unsigned char lead = *p++;
    // The count of continuation bytes that should follow. A stray continuation byte, 0x80 to 0xBF,
    // gets 0 and comes back as its own value.
    int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (lead >= 0xF8) extra = 0;
    std::uint32_t code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
    for (int i = 0; i < extra; ++i) {
        // The text's closing 0 fails this test too, so a sequence cut short is never read past the
        // end. p has moved only over the lead byte so far, which is what lets the walk resume at
        // the next one.
        if ((p[i] & 0xC0) != 0x80) return lead;
        // For E2 82 AC the code grows from 0x02 to 0x82 and then to 0x20AC.
        code = (code << 6) | (p[i] & 0x3F);
    }
    p += extra;
    return code;
}

}  // namespace

void IO_ResetState() {
    g_IOFrame = IOFrameState{};
    g_IOMessage = IOMessageState{};
    g_IOMessage.firstPoll = true;
    // Must follow the assignment to g_IOFrame, which leaves each entry of the key map 0; this
    // makes every key map to itself again.
    IO_ResetKeyMap();
}

void IO_SnapshotPointers() {
    // A raw copy sized by the destination, so the slots on both sides must keep the same layout
    // and count.
    std::memcpy(g_IOFrame.pointerSnapshot, g_IOMessage.pointers, sizeof g_IOFrame.pointerSnapshot);
}

// Of the mice only device 0 is cleared. The key map and the pointer slots stay as they are.
void IO_Clear() {
    IO_ClearKeyboardString();
    ClearKeyboard();
    IO_ClearMouseDevice(0);
}

void IO_ClearKeys() { ClearKeyboard(); }

// Drops the key's own flags only: the current key, the last key and the any-key flags may still
// reflect it.
void IO_ClearKey(int key) {
    if (!ValidKey(key)) return;
    g_IOFrame.keyHeld[key] = g_IOFrame.keyPressed[key] = g_IOFrame.keyReleased[key] = 0;
    g_IOMessage.keyHeld[key] = g_IOMessage.keyPressed[key] = g_IOMessage.keyReleased[key] = 0;
}

void IO_ClearMouseDevice(int device) {
    if (!ValidDevice(device)) return;
    g_IOFrame.mouseButton[device] = g_IOFrame.mouseLastButton[device] = 0;
    for (int b = 1; b <= kMouseButtons; ++b) {
        const int i = MouseIndex(b, device);
        g_IOFrame.mouseHeld[i] = g_IOFrame.mousePressed[i] = g_IOFrame.mouseReleased[i] = 0;
    }
    g_IOFrame.wheelUp[device] = g_IOFrame.wheelDown[device] = 0;
    // The message side's mouse fields have no device index and go with device 0, so for other
    // devices the work ends here.
    if (device != 0) return;
    IOMessageState& m = g_IOMessage;
    m.mouseButton = m.mouseLastButton = 0;
    std::memset(m.mouseHeld, 0, sizeof m.mouseHeld);
    std::memset(m.mousePressed, 0, sizeof m.mousePressed);
    std::memset(m.mouseReleased, 0, sizeof m.mouseReleased);
    m.wheelUp = m.wheelDown = 0;
}

void IO_ClearMouseButton(int button, int device) {
    if (!ValidButton(button, device)) return;
    const int i = MouseIndex(button, device);
    g_IOFrame.mouseHeld[i] = g_IOFrame.mousePressed[i] = g_IOFrame.mouseReleased[i] = 0;
    // On the message side the index is button - 1 with no device offset, the same place MouseIndex
    // gives for device 0.
    if (device == 0)
        g_IOMessage.mouseHeld[button - 1] = g_IOMessage.mousePressed[button - 1] =
            g_IOMessage.mouseReleased[button - 1] = 0;
}

void IO_ClearKeyboardString() {
    // A 0 in the first place is enough to empty the text, because readers stop there; later codes
    // remain in the array.
    g_IOFrame.keyboardString[0] = g_IOMessage.keyboardString[0] = 0;
    g_IOFrame.keyboardStringLength = 0;
}

bool IO_KeyCheck(int key) { return ValidKey(key) && g_IOFrame.keyHeld[key]; }
bool IO_KeyCheckPressed(int key) { return ValidKey(key) && g_IOFrame.keyPressed[key]; }
bool IO_KeyCheckReleased(int key) { return ValidKey(key) && g_IOFrame.keyReleased[key]; }

bool IO_MouseButtonDown(int button, int device) {
    return ValidButton(button, device) && g_IOFrame.mouseHeld[MouseIndex(button, device)];
}
bool IO_MouseButtonPressed(int button, int device) {
    return ValidButton(button, device) && g_IOFrame.mousePressed[MouseIndex(button, device)];
}
bool IO_MouseButtonReleased(int button, int device) {
    return ValidButton(button, device) && g_IOFrame.mouseReleased[MouseIndex(button, device)];
}
bool IO_MouseWheelUp(int device) { return ValidDevice(device) && g_IOFrame.wheelUp[device]; }
bool IO_MouseWheelDown(int device) { return ValidDevice(device) && g_IOFrame.wheelDown[device]; }

int IO_GetDeviceX(int device) { return device >= 0 && device < kPointerDevices ? g_IOFrame.deviceX[device] : 0; }
int IO_GetDeviceY(int device) { return device >= 0 && device < kPointerDevices ? g_IOFrame.deviceY[device] : 0; }

int IO_GetKeyboardKey() { return g_IOFrame.keyboardKey; }
void IO_SetKeyboardKey(int key) {
    if (ValidKey(key)) g_IOFrame.keyboardKey = key;
}

int IO_GetLastKey() { return g_IOFrame.lastKey; }
// Takes any value, unlike IO_SetKeyboardKey, which ignores keys out of range. The current key is
// zeroed on the message side only, so IO_GetKeyboardKey still gives the old one right after this
// call.
void IO_SetLastKey(int key) {
    g_IOFrame.lastKey = g_IOMessage.lastKey = key;
    g_IOMessage.keyboardKey = 0;
}

int IO_GetLastChar() { return g_IOFrame.lastChar; }
void IO_SetLastChar(std::uint8_t byte) { g_IOFrame.lastChar = g_IOMessage.lastChar = byte; }

int IO_GetMouseButton(int device) { return ValidDevice(device) ? g_IOFrame.mouseButton[device] : 0; }
// Button 0 is not valid, so this cannot set "no button"; IO_ClearMouseDevice does that.
void IO_SetMouseButton(int button, int device) {
    if (ValidButton(button, device)) g_IOFrame.mouseButton[device] = button;
}
int IO_GetMouseLastButton(int device) { return ValidDevice(device) ? g_IOFrame.mouseLastButton[device] : 0; }
void IO_SetMouseLastButton(int button, int device) {
    if (ValidButton(button, device)) g_IOFrame.mouseLastButton[device] = button;
}

std::string IO_GetKeyboardString() {
    std::string text;
    for (int i = 0; i <= kInputStringMax && g_IOFrame.keyboardString[i] != 0; ++i)
        IO_AppendCharacter(text, g_IOFrame.keyboardString[i]);
    return text;
}

// Decodes at most kInputStringMax code points, which leaves the last place for the closing 0. Null
// counts as empty text, and anything longer is cut off.
void IO_SetKeyboardString(const char* text) {
    int length = 0;
    if (text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        while (*p && length < kInputStringMax) g_IOFrame.keyboardString[length++] = NextCode(p);
    }
    g_IOFrame.keyboardString[length] = 0;
    g_IOFrame.keyboardStringLength = length;
    std::memcpy(g_IOMessage.keyboardString, g_IOFrame.keyboardString, sizeof g_IOMessage.keyboardString);
}

// One lookup, not a chain: if A maps to B and B to C, A gives B. A key out of range comes back
// unchanged.
int IO_MapKey(int key) { return ValidKey(key) ? g_IOFrame.keyMap[key] : key; }

void IO_SetKeyMap(int key, int value) {
    if (ValidKey(key)) g_IOFrame.keyMap[key] = value;
}

void IO_ResetKeyMap() {
    for (int i = 0; i < kKeyCount; ++i) g_IOFrame.keyMap[i] = i;
}

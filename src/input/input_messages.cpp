/*
 * Turns window messages into keyboard, mouse, text and touch state, then hands that state to the
 * game once per step. IO_HandleWindowInput routes each message to a handler, and the handlers
 * collect held state and one-step flags in g_IOMessage. IO_PollKeyboardMouse copies the held state
 * into g_IOFrame, merges the flags and zeroes them at the source, so one poll reports each of
 * them. IO_ClearFrameFlags has to run before it, because the key and button merge only ever sets
 * flags. Two things bypass the poll: the typed text's length lives only in g_IOFrame, and touch
 * positions are written there at once. Nothing is locked, so handlers and poll must share a
 * thread.
 */
#include "zarnith/input/input_messages.h"

#include <cstring>

#include "zarnith/input/input_state.h"

namespace {

constexpr int kShift = 0x10, kCtrl = 0x11, kAlt = 0x12;
constexpr int kLeftShift = 0xA0, kRightShift = 0xA1, kLeftCtrl = 0xA2, kLeftAlt = 0xA4;
constexpr int kBackspace = 8;
// The text restarts from its last character once it holds this many.
constexpr int kInputStringRestart = kInputStringMax - 1;

// Guards the array indexing after key mapping, since IO_MapKey passes codes outside 0-255 through
// unchanged.
bool ValidKey(int key) { return key >= 0 && key < kKeyCount; }

void SetPointerSlot(int slot, std::int32_t state, int x, int y, std::uint16_t pointer) {
    g_IOMessage.pointers[slot] = IOPointerSlot{state, x, y, 0, pointer};
}

// Compares ids without looking at the state, so a released slot must have its id set to 0, or a
// later message for that touch would still find it.
int FindPointer(std::uint16_t pointer) {
    for (int i = 0; i < kPointerSlots; ++i)
        if (g_IOMessage.pointers[i].pointerId == pointer) return i;
    return -1;
}

// The slot number doubles as the device number. Slots from 10 up keep their table record for the
// virtual keys but have no device to place.
void PlacePointer(int slot, int x, int y, int down) {
    if (slot >= kMouseDevices) return;
    g_IOFrame.deviceX[slot] = x;
    g_IOFrame.deviceY[slot] = y;
    g_IOMessage.pointerDown[slot] = down;
}

// Left and right Shift reach the handlers only as 0x10: the system's key state tells them apart.
void ResolveShift(int key, bool down) {
    IOMessageState& m = g_IOMessage;
    // The frame side still holds the previous poll's value here, which is what makes the edge
    // visible: up before and down now is a press, down before and up now a release.
    const bool was = g_IOFrame.keyHeld[key] != 0;
    // The generic Shift must be held too. After a focus change has cleared the keys, a Shift that
    // is physically down stays up here until another key-down arrives.
    if (down && m.keyHeld[kShift]) {
        m.keyHeld[key] = 1;
        m.keyReleased[key] = 0;
        if (!was) m.keyPressed[key] = 1;
    } else {
        m.keyHeld[key] = 0;
        m.keyPressed[key] = 0;
        if (was) m.keyReleased[key] = 1;
    }
}

// Runs once, ahead of the first copy in the other direction, and replaces what messages stored in
// these fields until then. The text's length needs no copy because both sides share it.
void CopyFrameToMessage() {
    IOFrameState& f = g_IOFrame;
    IOMessageState& m = g_IOMessage;
    m.lastChar = f.lastChar;
    std::memcpy(m.keyboardString, f.keyboardString, sizeof m.keyboardString);
    m.lastKey = f.lastKey;
    m.keyboardKey = f.keyboardKey;
    std::memcpy(m.keyHeld, f.keyHeld, sizeof m.keyHeld);
    std::memcpy(m.keyReleased, f.keyReleased, sizeof m.keyReleased);
    std::memcpy(m.keyPressed, f.keyPressed, sizeof m.keyPressed);
    m.mouseLastButton = f.mouseLastButton[0];
    m.mouseButton = f.mouseButton[0];
    // The size is the message side's five bytes, which are device 0's part of the frame array; the
    // frame array's own size would overrun the target.
    std::memcpy(m.mouseHeld, f.mouseHeld, sizeof m.mouseHeld);
    std::memcpy(m.mouseReleased, f.mouseReleased, sizeof m.mouseReleased);
    std::memcpy(m.mousePressed, f.mousePressed, sizeof m.mousePressed);
    m.wheelUp = f.wheelUp[0];
    m.wheelDown = f.wheelDown[0];
}

// Touch pointers 1-9 drive buttons 1 and 2 of their device from the pointer-down values.
void PollPointerDevices() {
    for (int d = 1; d < kMouseDevices; ++d) {
        const int v = g_IOMessage.pointerDown[d];
        // The bits that differ from the previous poll: value 1 after 0 gives 1, a press of button
        // 1; 0 after 1 gives 1 as well, a release.
        const int changed = v ^ g_IOMessage.previousPointerDown[d];
        for (int button = 1; button <= 2; ++button) {
            const int bit = button;  // bit 0 drives button 1, bit 1 button 2
            // Device 2 with button 1 lands at 2 * 5 + 0 = 10.
            const int i = d * kMouseButtons + button - 1;
            if (v & bit) {
                g_IOFrame.mouseHeld[i] = 1;
                if (changed & bit) g_IOFrame.mousePressed[i] = 1;
            } else {
                g_IOFrame.mouseHeld[i] = 0;
                if (changed & bit) g_IOFrame.mouseReleased[i] = 1;
            }
        }
        g_IOMessage.previousPointerDown[d] = v;
    }
}

}  // namespace

void IO_OnKeyDown(int key, bool repeat) {
    const int m = IO_MapKey(key);
    if (!ValidKey(m)) return;
    IOMessageState& s = g_IOMessage;
    // Must be saved before keyboardKey is overwritten; IO_OnKeyUp falls back to it when the newer
    // key is released.
    s.previousKey = s.keyboardKey;
    s.keyboardKey = m;
    s.lastKey = m;
    // Tested before the key is marked held. An auto-repeat arriving after the keys were cleared
    // holds the key again without counting as a new press.
    if (!s.keyHeld[m] && !repeat) s.keyPressed[m] = 1;
    s.keyHeld[m] = 1;
}

void IO_OnKeyUp(int key) {
    const int m = IO_MapKey(key);
    if (!ValidKey(m)) return;
    IOMessageState& s = g_IOMessage;
    // Releasing an older key leaves keyboardKey alone. With A held and then B pressed, releasing B
    // brings A back; the memory is one key deep.
    if (m == s.keyboardKey) {
        const bool previousHeld = ValidKey(s.previousKey) && s.keyHeld[s.previousKey];
        // keyHeld[m] is still 1 at this point, and auto-repeat makes a key its own previousKey, so
        // without the != m test a released key would remain keyboardKey.
        s.keyboardKey = previousHeld && s.previousKey != m ? s.previousKey : 0;
    }
    s.keyHeld[m] = 0;
    // Pressed stays: a key down and up between two polls reads both.
    s.keyReleased[m] = 1;
}

void IO_OnChar(std::uint32_t c) {
    IOMessageState& s = g_IOMessage;
    // A reference into the frame side, so the length changes at once while the characters wait for
    // the poll.
    std::int32_t& length = g_IOFrame.keyboardStringLength;
    s.lastChar = static_cast<std::int32_t>(c);
    // At 1023 characters the last one moves to index 0 and the length becomes 1 before the new
    // character is handled. Room for the character and its ending 0 is therefore certain.
    if (length >= kInputStringRestart) {
        s.keyboardString[0] = s.keyboardString[length - 1];
        length = 1;
    }
    // On an empty text a backspace falls through to the next test and, being below 32, stores
    // nothing. Other control characters also change only lastChar.
    if (c == kBackspace && s.keyboardString[0] != 0) {
        if (length > 0) --length;
    } else if (c >= 32) {
        s.keyboardString[length++] = c;
    }
    // Rewritten in every case, because a restart or a backspace leaves old characters behind the
    // new end.
    s.keyboardString[length] = 0;
}

void IO_OnMouseDown(int button, int x, int y) {
    if (button < 1 || button > kMouseButtons) return;
    IOMessageState& s = g_IOMessage;
    s.mouseLastButton = s.mouseButton = button;
    // A second down without an up between them is no new press.
    if (!s.mouseHeld[button - 1]) s.mousePressed[button - 1] = 1;
    s.mouseHeld[button - 1] = 1;
    // The left button is pointer 0 for the virtual keys.
    if (button == 1) SetPointerSlot(0, kPointerDownUnmoved, x, y, 0);
}

void IO_OnMouseUp(int button, int x, int y) {
    if (button < 1 || button > kMouseButtons) return;
    IOMessageState& s = g_IOMessage;
    s.mouseButton = 0;
    // Unlike a key, a click between two polls reads released only.
    s.mouseHeld[button - 1] = s.mousePressed[button - 1] = 0;
    s.mouseReleased[button - 1] = 1;
    if (button == 1) SetPointerSlot(0, 0, x, y, 0);
}

// One flag per direction, so several notches between two polls read as one. A null handled is
// accepted.
void IO_OnWheelUp(bool* handled) {
    g_IOMessage.wheelUp = 1;
    if (handled) *handled = true;
}

void IO_OnWheelDown(bool* handled) {
    g_IOMessage.wheelDown = 1;
    if (handled) *handled = true;
}

// Takes the lowest slot not in use, and the touch keeps it until released, so its device number
// stays the same throughout. With all 128 in use the touch is refused.
bool IO_OnPointerDown(std::uint16_t pointer, int x, int y) {
    for (int i = 0; i < kPointerSlots; ++i) {
        if (g_IOMessage.pointers[i].state < 0) continue;
        SetPointerSlot(i, kPointerDownUnmoved, x, y, pointer);
        PlacePointer(i, x, y, 1);
        return true;
    }
    return false;
}

bool IO_OnPointerUpdate(std::uint16_t pointer, int x, int y) {
    const int i = FindPointer(pointer);
    if (i < 0) return false;
    // The moved state is negative as well, so the slot still counts as in use.
    SetPointerSlot(i, kPointerMoved, x, y, pointer);
    PlacePointer(i, x, y, 1);
    return true;
}

bool IO_OnPointerUp(std::uint16_t pointer, int x, int y) {
    const int i = FindPointer(pointer);
    if (i < 0) return false;
    PlacePointer(i, x, y, 0);
    // State and id both go to 0: the first lets a new touch take the slot, the second hides it
    // from FindPointer. The last position is kept.
    SetPointerSlot(i, 0, x, y, 0);
    return true;
}

void IO_HandleWindowInput(const SWindowInput& in) {
    switch (in.kind) {
    case eWindowInput::KeyDown:
    case eWindowInput::KeyUp: {
        const bool down = in.kind == eWindowInput::KeyDown;
        auto send = [down, &in](int key) { down ? IO_OnKeyDown(key, in.repeat) : IO_OnKeyUp(key); };
        send(in.key);
        // The side code goes second, so left Alt leaves keyboardKey at 0xA4 with 0x12 behind it.
        // On release 0x12 goes up first, so 0xA4 finds no held key to return to and keyboardKey
        // becomes 0.
        if (in.key == kAlt) send(kLeftAlt + (in.extended ? 1 : 0));
        if (in.key == kCtrl) send(kLeftCtrl + (in.extended ? 1 : 0));
        break;
    }
    case eWindowInput::Char: IO_OnChar(in.character); break;
    case eWindowInput::MouseMove:
        // Only the latest move before a poll counts; the poll hands it to device 0.
        g_IOMessage.mouseX = in.x;
        g_IOMessage.mouseY = in.y;
        break;
    case eWindowInput::ButtonDown: IO_OnMouseDown(in.button, in.x, in.y); break;
    case eWindowInput::ButtonUp: IO_OnMouseUp(in.button, in.x, in.y); break;
    case eWindowInput::Wheel:
        if (in.wheel > 0) IO_OnWheelUp(nullptr);
        if (in.wheel < 0) IO_OnWheelDown(nullptr);
        break;
    case eWindowInput::PointerDown: IO_OnPointerDown(in.pointer, in.x, in.y); break;
    case eWindowInput::PointerUpdate: IO_OnPointerUpdate(in.pointer, in.x, in.y); break;
    case eWindowInput::PointerUp: IO_OnPointerUp(in.pointer, in.x, in.y); break;
    case eWindowInput::Focus:
        // A key released while another window has the focus sends no key-up here, so it would
        // otherwise stay held. The typed text is kept.
        IO_ClearKeys();
        IO_ClearMouseDevice(0);
        break;
    case eWindowInput::DeviceChange: break;  // the gamepad side's, not the keyboard's
    case eWindowInput::Resize:
    case eWindowInput::Close:
    case eWindowInput::AltEnter: break;  // the main window's
    }
}

void IO_ClearFrameFlags() {
    IOFrameState& f = g_IOFrame;
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.mousePressed, 0, sizeof f.mousePressed);
    std::memset(f.mouseReleased, 0, sizeof f.mouseReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
}

void IO_PollKeyboardMouse(const SInputReadings& readings) {
    IOFrameState& f = g_IOFrame;
    IOMessageState& m = g_IOMessage;
    // State the game set before its first step (a text from creation code) is kept.
    if (m.firstPoll) {
        CopyFrameToMessage();
        m.firstPoll = false;
    }
    f.cursor[0] = readings.cursorX;
    f.cursor[1] = readings.cursorY;
    // Pointer slot 0 follows the mouse here, so a drag with the left button moves it without a
    // pointer message.
    f.deviceX[0] = f.mouseX = m.pointers[0].x = m.mouseX;
    f.deviceY[0] = f.mouseY = m.pointers[0].y = m.mouseY;
    // Both calls must come before keyHeld is copied below, as they compare against the frame
    // side's old values.
    ResolveShift(kLeftShift, readings.leftShiftDown);
    ResolveShift(kRightShift, readings.rightShiftDown);

    f.lastChar = m.lastChar;
    std::memcpy(f.keyboardString, m.keyboardString, sizeof f.keyboardString);
    f.lastKey = m.lastKey;
    f.keyboardKey = m.keyboardKey;
    std::memcpy(f.keyHeld, m.keyHeld, sizeof f.keyHeld);
    for (int k = 0; k < kKeyCount; ++k) {
        // Only ever sets the flag, so one already raised on the frame side since the clearing is
        // not lost.
        if (m.keyPressed[k]) f.keyPressed[k] = 1;
        if (m.keyReleased[k]) f.keyReleased[k] = 1;
    }

    f.mouseLastButton[0] = m.mouseLastButton;
    f.mouseButton[0] = m.mouseButton;
    for (int b = 0; b < kMouseButtons; ++b) {
        f.mouseHeld[b] = m.mouseHeld[b];
        if (m.mousePressed[b]) f.mousePressed[b] = 1;
        if (m.mouseReleased[b]) f.mouseReleased[b] = 1;
    }
    f.wheelUp[0] = m.wheelUp;
    f.wheelDown[0] = m.wheelDown;
    PollPointerDevices();

    // Held state stays for the next step; only the one-step flags go, or a single press would be
    // reported at every poll.
    std::memset(m.keyPressed, 0, sizeof m.keyPressed);
    std::memset(m.keyReleased, 0, sizeof m.keyReleased);
    std::memset(m.mousePressed, 0, sizeof m.mousePressed);
    std::memset(m.mouseReleased, 0, sizeof m.mouseReleased);
    m.wheelUp = m.wheelDown = 0;
}

/*
 * Turns SDL's queued events into SWindowInput records and answers direct questions about keys, the
 * cursor and Num Lock. PumpWindowEvents drains the queue through AddEvent, which appends to the
 * caller's vector in arrival order; one SDL event can yield no record, one or several. The key
 * queries instead scan SDL's keyboard state, using the same scancode-to-key mapping as the events,
 * so both agree on a key's code. That state moves on only when SDL's events are pumped. A
 * replacement event source, when set, takes over the pump alone, not the key and cursor queries.
 */
#include "zarnith/platform/gpu/window_events.h"

#include <SDL2/SDL.h>

namespace platform::gpu {

namespace {

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

struct SScancodeKey {
    SDL_Scancode scancode;
    int key;
};

// Keys other than letters and digits, by position. Left and right Shift give 0x10 (the poll
// tells them apart); Ctrl and Alt give their generic code and the window layer marks the right
// one as extended.
constexpr SScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08}, {SDL_SCANCODE_TAB, 0x09}, {SDL_SCANCODE_RETURN, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x0D}, {SDL_SCANCODE_LSHIFT, 0x10}, {SDL_SCANCODE_RSHIFT, 0x10},
    {SDL_SCANCODE_LCTRL, 0x11}, {SDL_SCANCODE_RCTRL, 0x11}, {SDL_SCANCODE_LALT, 0x12}, {SDL_SCANCODE_RALT, 0x12},
    {SDL_SCANCODE_PAUSE, 0x13}, {SDL_SCANCODE_CAPSLOCK, 0x14}, {SDL_SCANCODE_ESCAPE, 0x1B},
    {SDL_SCANCODE_SPACE, 0x20}, {SDL_SCANCODE_PAGEUP, 0x21}, {SDL_SCANCODE_PAGEDOWN, 0x22},
    {SDL_SCANCODE_END, 0x23}, {SDL_SCANCODE_HOME, 0x24}, {SDL_SCANCODE_LEFT, 0x25}, {SDL_SCANCODE_UP, 0x26},
    {SDL_SCANCODE_RIGHT, 0x27}, {SDL_SCANCODE_DOWN, 0x28}, {SDL_SCANCODE_PRINTSCREEN, 0x2C},
    {SDL_SCANCODE_INSERT, 0x2D}, {SDL_SCANCODE_DELETE, 0x2E}, {SDL_SCANCODE_LGUI, 0x5B}, {SDL_SCANCODE_RGUI, 0x5C},
    {SDL_SCANCODE_APPLICATION, 0x5D}, {SDL_SCANCODE_KP_0, 0x60}, {SDL_SCANCODE_KP_1, 0x61},
    {SDL_SCANCODE_KP_2, 0x62}, {SDL_SCANCODE_KP_3, 0x63}, {SDL_SCANCODE_KP_4, 0x64}, {SDL_SCANCODE_KP_5, 0x65},
    {SDL_SCANCODE_KP_6, 0x66}, {SDL_SCANCODE_KP_7, 0x67}, {SDL_SCANCODE_KP_8, 0x68}, {SDL_SCANCODE_KP_9, 0x69},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_PLUS, 0x6B}, {SDL_SCANCODE_KP_COMMA, 0x6C},
    {SDL_SCANCODE_KP_MINUS, 0x6D}, {SDL_SCANCODE_KP_PERIOD, 0x6E}, {SDL_SCANCODE_KP_DIVIDE, 0x6F},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_SCROLLLOCK, 0x91}, {SDL_SCANCODE_SEMICOLON, 0xBA},
    {SDL_SCANCODE_EQUALS, 0xBB}, {SDL_SCANCODE_COMMA, 0xBC}, {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_PERIOD, 0xBE}, {SDL_SCANCODE_SLASH, 0xBF}, {SDL_SCANCODE_GRAVE, 0xC0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_BACKSLASH, 0xDC}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_APOSTROPHE, 0xDE}, {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
};

// The virtual key of a key as the layout gives it; 0 for keys without one.
int VirtualKeyOf(SDL_Scancode scancode, SDL_Keycode keycode) {
    // The layout decides first: on a French keyboard the key at the Q position yields SDLK_a and
    // so 0x41. Keypad digits have keycodes of their own, so they fall through to the table and get
    // 0x60 to 0x69.
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + (keycode - SDLK_a);
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + (keycode - SDLK_0);
    // SDL's scancodes for F1 to F12 and F13 to F24 are two separate runs, hence two tests, while
    // the results join up: F12 gives 0x7B and F13 gives 0x7C.
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return 0x70 + (scancode - SDL_SCANCODE_F1);
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return 0x7C + (scancode - SDL_SCANCODE_F13);
    for (const SScancodeKey& k : kScancodeKeys)
        if (k.scancode == scancode) return k.key;
    // Letter and digit positions whose layout gives a character of its own keep their place.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'A' + (scancode - SDL_SCANCODE_A);
    // SDL numbers the digit row 1 to 9 and then 0, so 0 cannot share this arithmetic. A French
    // top-row key that types an ampersand still comes out as '1' here.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode == SDL_SCANCODE_0) return '0';
    return 0;
}

// Right Shift is absent, so both Shift keys produce events with the same key and extended flag.
bool IsRightHand(SDL_Scancode scancode) { return scancode == SDL_SCANCODE_RCTRL || scancode == SDL_SCANCODE_RALT; }

// The left/right codes of the split keys, which also count as their generic code when asked.
int SideKeyOf(SDL_Scancode scancode) {
    switch (scancode) {
    case SDL_SCANCODE_LSHIFT: return 0xA0;
    case SDL_SCANCODE_RSHIFT: return 0xA1;
    case SDL_SCANCODE_LCTRL: return 0xA2;
    case SDL_SCANCODE_RCTRL: return 0xA3;
    case SDL_SCANCODE_LALT: return 0xA4;
    case SDL_SCANCODE_RALT: return 0xA5;
    default: return 0;
    }
}

// Client pixels of a window position: SDL reports window points, which differ from the
// drawable's pixels on scaled displays.
void ToClient(Uint32 windowId, int* x, int* y) {
    // If the window no longer exists, the position stays in window points.
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    if (!window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    // The product is widened before dividing so that it cannot overflow an int. With 1280 points
    // across 2560 pixels, x = 300 becomes 600. Zero sizes are skipped, which also avoids dividing
    // by zero.
    if (w > 0 && pw > 0 && pw != w) *x = static_cast<int>(static_cast<long long>(*x) * pw / w);
    if (h > 0 && ph > 0 && ph != h) *y = static_cast<int>(static_cast<long long>(*y) * ph / h);
}

// A finger's normalised place in client pixels of the window it touches.
void FingerToClient(const SDL_TouchFingerEvent& finger, int* x, int* y) {
    int w = 0, h = 0;
    // Without a window both sizes stay 0 and the finger lands at 0,0. Otherwise 0.25 across 1920
    // pixels gives 480.
    if (SDL_Window* window = SDL_GetWindowFromID(finger.windowID)) SDL_GL_GetDrawableSize(window, &w, &h);
    *x = static_cast<int>(finger.x * static_cast<float>(w));
    *y = static_cast<int>(finger.y * static_cast<float>(h));
}

int ButtonOf(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 3;
    case SDL_BUTTON_X1: return 4;
    case SDL_BUTTON_X2: return 5;
    default: return 0;
    }
}

// UTF-8 text into UTF-16 units, one character message each. A damaged byte is skipped.
void AddText(const char* text, std::vector<SWindowInput>* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        // The lead byte tells how many continuation bytes follow: 0xE2 announces two, and its low
        // four bits start the code.
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        std::uint32_t code = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : extra == 1 ? lead & 0x1F : lead;
        // A continuation byte in the lead position (0x80 to 0xBF) has no extra bytes and is not
        // ASCII, so it counts as damaged.
        bool whole = lead < 0x80 || extra > 0;
        for (int i = 1; whole && i <= extra; ++i) {
            // The terminating zero fails this test too, so a sequence cut short at the end of the
            // text is never read past its terminator.
            if ((p[i] & 0xC0) != 0x80) whole = false;
            else code = (code << 6) | (p[i] & 0x3F);
        }
        // After damage only one byte is passed over, so the bytes behind it get their own chance:
        // 0xE2 0x41 loses the 0xE2 but still delivers 'A'.
        p += whole ? extra + 1 : 1;
        if (!whole || code > 0x10FFFF) continue;
        SWindowInput in;
        in.kind = eWindowInput::Char;
        // Codes beyond 16 bits go out as two records, high surrogate first. U+1F600 leaves 0xF600
        // after the subtraction, giving 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            in.character = 0xD800 + (code >> 10);
            out->push_back(in);
            in.character = 0xDC00 + (code & 0x3FF);
        } else {
            in.character = code;
        }
        out->push_back(in);
    }
}

// SDL sends no text for these keys; the window's character messages carry them.
std::uint32_t ControlCharacterOf(int key) {
    switch (key) {
    case 0x08: return 8;
    case 0x09: return 9;
    case 0x0D: return 13;
    case 0x1B: return 27;
    default: return 0;
    }
}

// Appends the key record first, then any Alt+Enter toggle, then any control character; a release
// stops after the key record. Keys without a virtual key leave no trace.
void AddKey(const SDL_KeyboardEvent& e, std::vector<SWindowInput>* out) {
    const int key = VirtualKeyOf(e.keysym.scancode, e.keysym.sym);
    if (key == 0) return;
    SWindowInput in;
    in.kind = e.type == SDL_KEYDOWN ? eWindowInput::KeyDown : eWindowInput::KeyUp;
    in.key = key;
    in.extended = IsRightHand(e.keysym.scancode);
    in.repeat = e.repeat != 0;
    out->push_back(in);
    if (e.type != SDL_KEYDOWN) return;
    // Keypad Enter also maps to 0x0D and so toggles as well. Ignoring repeats keeps a held key
    // from toggling again and again; the character below does repeat.
    if (key == 0x0D && (e.keysym.mod & KMOD_ALT) && !e.repeat) {
        SWindowInput toggle;
        toggle.kind = eWindowInput::AltEnter;
        out->push_back(toggle);
    }
    if (const std::uint32_t c = ControlCharacterOf(key)) {
        SWindowInput ch;
        ch.kind = eWindowInput::Char;
        ch.character = c;
        out->push_back(ch);
    }
}

void AddPointer(eWindowInput kind, const SDL_TouchFingerEvent& finger, std::vector<SWindowInput>* out) {
    SWindowInput in;
    in.kind = kind;
    // The id is narrowed to its low 16 bits: 65537 is passed on as 1.
    in.pointer = static_cast<std::uint16_t>(finger.fingerId);
    FingerToClient(finger, &in.x, &in.y);
    out->push_back(in);
}

// Cases that break share the push at the end; cases that return have either appended their own
// records or dropped the event.
void AddEvent(const SDL_Event& e, std::vector<SWindowInput>* out) {
    SWindowInput in;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: AddKey(e.key, out); return;
    case SDL_TEXTINPUT: AddText(e.text.text, out); return;
    case SDL_MOUSEMOTION:
        in.kind = eWindowInput::MouseMove;
        in.x = e.motion.x, in.y = e.motion.y;
        ToClient(e.motion.windowID, &in.x, &in.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        in.kind = e.type == SDL_MOUSEBUTTONDOWN ? eWindowInput::ButtonDown : eWindowInput::ButtonUp;
        in.button = ButtonOf(e.button.button);
        if (in.button == 0) return;
        in.x = e.button.x, in.y = e.button.y;
        ToClient(e.button.windowID, &in.x, &in.y);
        break;
    case SDL_MOUSEWHEEL:
        in.kind = eWindowInput::Wheel;
        // SDL reports flipped scrolling with its sign reversed, so negating restores the usual
        // direction: a flipped -1 becomes 1. Purely horizontal scrolling has y = 0 and is dropped.
        in.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (in.wheel == 0) return;
        break;
    case SDL_FINGERDOWN: AddPointer(eWindowInput::PointerDown, e.tfinger, out); return;
    case SDL_FINGERMOTION: AddPointer(eWindowInput::PointerUpdate, e.tfinger, out); return;
    case SDL_FINGERUP: AddPointer(eWindowInput::PointerUp, e.tfinger, out); return;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            in.kind = eWindowInput::Focus;
            // For focus records key is a flag, 1 for gained and 0 for lost, not a virtual key.
            in.key = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ? 1 : 0;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MINIMIZED: {
            in.kind = eWindowInput::Resize;
            in.x = e.window.data1, in.y = e.window.data2;
            SDL_Window* window = SDL_GetWindowFromID(e.window.windowID);
            // The window flag is checked as well, so a size change that arrives while the window
            // is minimised is still marked with key 1.
            const bool minimised = e.window.event == SDL_WINDOWEVENT_MINIMIZED ||
                                   (window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED));
            in.key = minimised ? 1 : 0;
            break;
        }
        case SDL_WINDOWEVENT_CLOSE: in.kind = eWindowInput::Close; break;
        default: return;
        }
        break;
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED: in.kind = eWindowInput::DeviceChange; break;
    default: return;
    }
    out->push_back(in);
}

// Whether a pressed scancode stands for the virtual key.
bool ScancodeIsKey(SDL_Scancode scancode, int virtualKey) {
    // Right Shift maps to 0x10 with side code 0xA1, so it answers to both of those but not to
    // 0xA0.
    const int key = VirtualKeyOf(scancode, SDL_GetKeyFromScancode(scancode));
    return key == virtualKey || (key != 0 && SideKeyOf(scancode) == virtualKey);
}

bool AnyScancodeIsKey(int virtualKey) {
    // Zero must be refused: it is what VirtualKeyOf returns for keys without a code, so any such
    // key held down would match it.
    if (virtualKey <= 0 || virtualKey > 255) return false;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // Several scancodes can share one virtual key, as Return and keypad Enter do, so the scan goes
    // on until a held one matches.
    for (int s = 0; s < count; ++s)
        if (state[s] && ScancodeIsKey(static_cast<SDL_Scancode>(s), virtualKey)) return true;
    return false;
}

}  // namespace

namespace {
// The test's replacement of the event queue; null reads SDL's.
bool (*g_eventSource)(std::vector<SWindowInput>* input) = nullptr;
}  // namespace

// Passing null goes back to SDL's queue. The source receives the pump's input pointer unchanged,
// null included, and its result becomes the pump's.
void SetWindowEventSource(bool (*source)(std::vector<SWindowInput>* input)) { g_eventSource = source; }

bool PumpWindowEvents(std::vector<SWindowInput>* input) {
    if (g_eventSource) return g_eventSource(input);
    // Controllers deliver their device events without a display too.
    if (SDL_WasInit(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) == 0) return false;
    bool quit = false;
    SDL_Event event;
    // The queue is emptied even after a quit, so later events are still recorded. With a null
    // input they are discarded, but a quit is still reported. Records are appended; the vector is
    // not cleared here.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) quit = true;
        else if (input) AddEvent(event, input);
    }
    return quit;
}

// Reads the state as of the last pump, whereas KeyIsDownNow pumps first.
bool KeyIsDown(int virtualKey) { return VideoUp() && AnyScancodeIsKey(virtualKey); }

bool KeyIsDownNow(int virtualKey) {
    if (!VideoUp()) return false;
    // Pumping refreshes the key state but leaves the events queued, so PumpWindowEvents still
    // delivers them.
    SDL_PumpEvents();
    return AnyScancodeIsKey(virtualKey);
}

void GlobalCursorPosition(int* x, int* y) {
    *x = *y = 0;
    if (VideoUp()) SDL_GetGlobalMouseState(x, y);
}

bool NumLockOn() {
    // While the Num Lock key is held down the answer is false, whatever the modifier says.
    const bool held = VideoUp() && SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_NUMLOCKCLEAR] != 0;
    return (SDL_GetModState() & KMOD_NUM) != 0 && !held;
}

void SetNumLock(bool on) {
    // Only SDL's own modifier flags change, not the keyboard's lock or light; the other modifiers
    // are carried over.
    const SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? mod | KMOD_NUM : mod & ~KMOD_NUM));
}

}  // namespace platform::gpu

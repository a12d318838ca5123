// Input as the window delivers it, in the shape of the window messages the input module's
// handlers take: key codes are Windows virtual-key codes, positions window client pixels. The
// window layer turns its own events into these; the input module routes them.
#pragma once

#include <cstdint>

enum class eWindowInput : std::uint8_t {
    KeyDown,        // key, extended (right-hand Alt or Ctrl), repeat
    KeyUp,          // key, extended
    Char,           // character: one UTF-16 unit
    MouseMove,      // x, y
    ButtonDown,     // button 1-5, x, y
    ButtonUp,       // button 1-5, x, y
    Wheel,          // wheel: above 0 away from the user, below 0 towards
    PointerDown,    // pointer, x, y
    PointerUpdate,  // pointer, x, y
    PointerUp,      // pointer, x, y
    Focus,          // the window gained (key 1) or lost (key 0) the keyboard focus
    DeviceChange,   // a game controller or joystick was attached or removed
    Resize,         // the client area became x by y; key 1 when minimised
    Close,          // the user asked to close the window
    AltEnter,       // Alt+Enter was pressed (the full-screen toggle's key)
};

struct SWindowInput {
    eWindowInput kind = eWindowInput::KeyDown;
    std::int32_t key = 0;            // virtual-key code
    bool extended = false;           // the right-hand key of a split pair
    bool repeat = false;             // an auto-repeated key-down
    std::uint32_t character = 0;     // UTF-16 unit
    std::int32_t button = 0;
    std::int32_t x = 0, y = 0;
    std::int32_t wheel = 0;
    std::uint16_t pointer = 0;       // the system's pointer id
};

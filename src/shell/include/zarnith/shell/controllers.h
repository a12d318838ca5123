// The shell's part of game controllers: the gamepad start-up in the main-window step, device
// changes from the pump, and the legacy joystick events: mouse-type subtypes 16-19 and 21-28 for the directions and first
// eight buttons of joystick 1, 31-34 and 36-43 for joystick 2, run every step while the
// condition holds. Nothing is read unless some object type has such an event, and nothing at
// all under "-nodirectinput".
#pragma once

#include <cstdint>

struct SLegacyJoystick {
    bool inUse = false;               // some object type has a joystick event
    bool decided = false;             // inUse was worked out (once, at the first pass)
    std::uint32_t presence = 0x10000; // bit 0 joystick 1, bit 1 joystick 2; 0x10000: check again
};
extern SLegacyJoystick g_LegacyJoystick;

// The step's pass, between the keyboard and mouse passes.
void Joystick_UpdateEvents();
// Checks which joysticks are present (only once they are in use).
void Joystick_GetPos();
// A controller or joystick came or went: the legacy joysticks, the XInput pads and (unless
// "-nodirectinput") the DirectInput devices are looked at again.
void Input_DeviceChanged();
// The gamepad side of the main-window step: the DirectInput pool, then the devices and the
// table (headless too).
void Gamepad_StartUp();

// The keyboard and mouse passes of a step: the frame's input state turned into Keyboard (5),
// Key Press (9), Key Release (10) and Mouse (6) events of the instances. They read the state the
// input update prepared at the start of the step and change nothing of it.
#pragma once

#include <cstdint>

// Keys 8-255 held, pressed or released this step, then the any-key (1) or no-key (0) events.
void Input_PerformKeyboardEvents();
// Button, global button, Mouse Enter and Leave and wheel events, at the mouse's room position.
void Input_PerformMouseEvents();
// Mouse-type event of that subtype on every instance whose object has it (the legacy joystick).
void Input_PerformJoystickEvent(std::int32_t subtype);

// The back ends that fill the gamepad table: XInput pads in slots 0-3 and the DirectInput pool
// of eight pads in slots 4-11, both through the platform's ports. Order of the whole side:
// builtin registration loads the mapping database and the XInput library; the main-window step
// makes the pool and calls DInput_Init, which ends with XInput_Init (the table); each step
// IO_Update calls Gamepad_Poll; device changes call XInput_Enumerate and DInput_Enumerate;
// IO_Shutdown calls XInput_Shutdown, which also empties the mapping database.
#pragma once

#include <cstdint>

#include "zarnith/platform/gamepad/gamepad_ports.h"

struct SGamepadSide {
    platform::gamepad::SGamepadPorts ports;   // the devices' ports (null ones until chosen)
    bool noDirectInput = false;               // "-nodirectinput": four slots, no pool
    std::uint64_t functionGroups = ~0ull;     // the header's groups: bit 2 lets pads be polled
    bool xinputLoaded = false;                // the XInput library loaded
    bool missingReported = false;             // the missing library was reported
};
extern SGamepadSide g_GamepadSide;

// Chooses the ports (tests: the fake ones); before anything loads.
void Gamepad_UsePorts(const platform::gamepad::SGamepadPorts& ports);

void Gamepad_LoadXInput();
bool XInput_IsLoaded();
// Reports the missing library once.
void XInput_WarnMissing();
void XInput_Init(int extra);
void XInput_Enumerate();
// DirectInput devices, then the XInput pads (frozen while the game is not in front).
void Gamepad_Poll();
void XInput_Shutdown();
std::int32_t Gamepad_MapButtonConstant(int slot, std::int32_t code);
std::int32_t Gamepad_MapAxisConstant(int slot, std::int32_t code);

class CGamepad;

void DInput_CreatePool();
// Gives devices in list order pads from the pool (looking their mappings up), then puts the
// first count pool pads into the table from firstSlot.
void DInput_AssignSlots(int firstSlot, int count);
bool DInput_IsPoolPad(const CGamepad* pad);
// Deletes the pool's pads (the table must not hold them any more).
void DInput_FreePool();
// The devices opened, or -1; ends with XInput_Init in every case.
int DInput_Init();
void DInput_Enumerate();
void DInput_Poll();
void DInput_Shutdown();
// A point of view in hundredths of a degree as a hat mask (centred: 0).
std::int32_t DInput_PovToDirection(std::uint32_t pov);

/*
 * Polls two legacy joysticks, turns their readings into input events, and passes start-up and
 * device changes on to the gamepad backends. Joystick_UpdateEvents decides once whether the game
 * has joystick events at all; while inUse is false, Joystick_GetPos leaves the presence mask
 * alone. Bits 0 and 1 of that mask say which joysticks answered last, and Perform then reads each
 * of those again on every update.
 */
#include "zarnith/shell/controllers.h"

#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/input_events.h"

SLegacyJoystick g_LegacyJoystick;

namespace {

constexpr std::uint32_t kCheckPresence = 0x10000;
constexpr std::int32_t kFirstSubtype[2] = {16, 31};  // left; right, up, down follow, buttons from +5
constexpr std::uint32_t kLow = 20000, kHigh = 44000;

bool AnyJoystickEvent() {
    int sum = 0;
    for (std::int32_t first : kFirstSubtype) {
        for (std::int32_t subtype = first; subtype < first + 13; ++subtype) {
            if (subtype == first + 4) continue;  // 20 and 35 name nothing
            if (const SEventObjectList* list = Object_EventList(eEvent_Mouse, subtype)) sum += list->m_count;
        }
    }
    return sum > 0;
}

void Perform(int joystick) {
    platform::gamepad::SJoystickReading r;
    if (!g_GamepadSide.ports.joystick->Read(joystick, &r)) return;
    const std::int32_t base = kFirstSubtype[joystick];
    // The bounds are strict, so 20000 to 44000 raises nothing; the axes are tested separately, so
    // a diagonal raises two events.
    if (r.x < kLow) Input_PerformJoystickEvent(base);
    if (r.x > kHigh) Input_PerformJoystickEvent(base + 1);
    if (r.y < kLow) Input_PerformJoystickEvent(base + 2);
    if (r.y > kHigh) Input_PerformJoystickEvent(base + 3);
    // Button n is bit n - 1: for the second joystick, button 1 raises 36 and button 8 raises 43.
    for (int n = 1; n <= 8; ++n)
        if (r.buttons & (1u << (n - 1))) Input_PerformJoystickEvent(base + 4 + n);
}

}  // namespace

void Joystick_GetPos() {
    if (!g_LegacyJoystick.inUse) return;
    platform::gamepad::SJoystickReading r;
    // Only the recheck request survives; the joystick bits are rebuilt, so one that stopped
    // answering drops out.
    std::uint32_t present = g_LegacyJoystick.presence & kCheckPresence;
    for (int j = 0; j < 2; ++j)
        if (g_GamepadSide.ports.joystick->Read(j, &r)) present |= 1u << j;
    g_LegacyJoystick.presence = present;
}

void Joystick_UpdateEvents() {
    if (g_CommandLine.noDirectInput) return;
    if (!g_LegacyJoystick.decided) {
        g_LegacyJoystick.inUse = AnyJoystickEvent();
        g_LegacyJoystick.decided = true;
    }
    if (!g_LegacyJoystick.inUse) return;
    if (g_LegacyJoystick.presence & kCheckPresence) {
        g_LegacyJoystick.presence &= ~kCheckPresence;
        Joystick_GetPos();
    }
    for (int j = 0; j < 2; ++j)
        if (g_LegacyJoystick.presence & (1u << j)) Perform(j);
}

void Input_DeviceChanged() {
    Joystick_GetPos();
    XInput_Enumerate();
    if (!g_CommandLine.noDirectInput) DInput_Enumerate();
}

void Gamepad_StartUp() {
    g_GamepadSide.noDirectInput = g_CommandLine.noDirectInput;
    g_GamepadSide.functionGroups = g_GameHeader.functionGroups;
    DInput_CreatePool();
    DInput_Init();
}

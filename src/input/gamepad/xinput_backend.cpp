// XInput pads in slots 0-3, and the order of the whole gamepad side.
#include <cstdint>

#include "zarnith/foundation/console.h"
#include "zarnith/input/gamepad/gamepad.h"
#include "zarnith/input/gamepad/gamepad_backends.h"
#include "zarnith/input/gamepad/gamepad_mapping.h"
#include "zarnith/platform/gpu/swap_chain.h"

// The ports start as the null ones, so calls through ports.xinput have an object to reach before
// Gamepad_UsePorts installs others.
SGamepadSide g_GamepadSide{platform::gamepad::NullGamepadPorts()};

namespace {

constexpr int kXInputSlots = 4;
// A mask, not a bit number: 4 is bit 2 of functionGroups.
constexpr std::uint64_t kGamepadGroup = 4;

const char* DescriptionOf(std::int32_t subType) {
    switch (subType) {
    case 1: return "XInput STANDARD GAMEPAD";
    case 2: return "XInput WHEEL";
    case 3: return "XInput ARCADE STICK";
    case 4: return "XInput FLIGHT STICK";
    case 5: return "XInput DANCE PAD";
    case 6:
    case 7:
    case 11: return "XInput GUITAR";
    case 8: return "XInput DRUM KIT";
    case 19: return "XInput ARCADE PAD";
    default: return "XInput device";
    }
}

// Gates both XInput_Enumerate and Gamepad_Poll; while it is false the four pads keep whatever
// state they last had.
bool PadsWanted() { return g_GamepadSide.xinputLoaded && (g_GamepadSide.functionGroups & kGamepadGroup) != 0; }


// The description is cleared only when a connected pad goes away, but SetConnected runs every time
// and zeroes the values even if nothing changed.
void Lose(CGamepad* pad) {
    if (pad->IsConnected()) pad->SetDescription("");
    pad->SetConnected(false);
}

void PollPad(int slot, CGamepad* pad) {
    platform::gamepad::SXInputState s;
    // A failed read is how a pad that went away is noticed between two enumerations.
    if (!g_GamepadSide.ports.xinput->GetState(slot, &s)) {
        Lose(pad);
        return;
    }
    float buttons[16];
    for (int b = 0; b < 16; ++b) buttons[b] = (s.buttons >> b) & 1 ? 1.0f : 0.0f;
    // The loop has just filled entries 10 and 11 from their bits, so the triggers must be written
    // after it. A trigger at 128 gives 0.5, which just reaches the default threshold; 255 gives
    // about 0.996.
    buttons[10] = static_cast<float>(s.leftTrigger) / 256.0f;
    buttons[11] = static_cast<float>(s.rightTrigger) / 256.0f;
    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1, so no axis leaves
    // -1..1.
    const float axes[4] = {s.thumbLX / 32768.0f, s.thumbLY / 32768.0f, s.thumbRX / 32768.0f, s.thumbRY / 32768.0f};
    pad->Update(buttons, axes);
    // Motor speeds are sent on every poll, not only on change. The cast truncates (0.5 becomes
    // 32767) and relies on speeds within 0..1.
    g_GamepadSide.ports.xinput->SetState(slot, static_cast<std::uint16_t>(pad->VibrationLeft() * 65535.0f),
                                         static_cast<std::uint16_t>(pad->VibrationRight() * 65535.0f));
}

}  // namespace

void Gamepad_UsePorts(const platform::gamepad::SGamepadPorts& ports) { g_GamepadSide.ports = ports; }

void Gamepad_LoadXInput() { g_GamepadSide.xinputLoaded = g_GamepadSide.ports.xinput->Load(); }

bool XInput_IsLoaded() { return g_GamepadSide.xinputLoaded; }

void XInput_WarnMissing() {
    if (g_GamepadSide.xinputLoaded || g_GamepadSide.missingReported) return;
    MAIN_CONSOLE("!!!!! %s not found. Gamepad support disabled", g_GamepadSide.ports.xinput->LibraryName());
    g_GamepadSide.missingReported = true;
}

// The table is sized first because the loop indexes its first four entries directly. With extra at
// 8 there are 12 slots and the pool starts at slot 4.
void XInput_Init(int extra) {
    Gamepad_SetCount(extra + kXInputSlots);
    for (int s = 0; s < kXInputSlots; ++s) {
        if (CGamepad* old = g_Gamepads.pads[s]) {
            old->Free();
            delete old;
        }
        // A fresh pad starts unconnected, so the XInput_Enumerate call below announces attached
        // pads again after a repeated init. Pointers to the old pads are invalid from here on.
        g_Gamepads.pads[s] = new CGamepad;
        // These counts must match the arrays of 16 buttons and 4 axes that PollPad hands to
        // Update.
        g_Gamepads.pads[s]->Init(16, 4);
    }
    if (!g_GamepadSide.noDirectInput) DInput_AssignSlots(kXInputSlots, extra);
    XInput_Enumerate();
}

void XInput_Enumerate() {
    if (!PadsWanted()) return;
    g_GamepadSide.ports.xinput->Refresh();
    platform::gamepad::SXInputState state;
    for (int s = 0; s < kXInputSlots; ++s) {
        CGamepad* pad = Gamepad_Get(s);
        if (!pad) continue;
        // A pad that answers and is already connected is left untouched, so its values survive a
        // device change.
        if (!g_GamepadSide.ports.xinput->GetState(s, &state)) {
            Lose(pad);
        } else if (!pad->IsConnected()) {
            pad->SetConnected(true);
            std::int32_t subType = 0;
            if (g_GamepadSide.ports.xinput->GetCapabilities(s, &subType)) pad->SetDescription(DescriptionOf(subType));
        }
    }
}

void Gamepad_Poll() {
    // DirectInput pads are polled before the checks below, which hold back only the XInput slots.
    if (!g_GamepadSide.noDirectInput) DInput_Poll();
    // Headless there is no window to be behind: the pads count as in front.
    if (!PadsWanted() || !platform::gpu::GameWindowInFront()) return;
    for (int s = 0; s < kXInputSlots; ++s) {
        CGamepad* pad = Gamepad_Get(s);
        // Unconnected slots are skipped; a newly attached pad is picked up by XInput_Enumerate.
        if (pad && pad->IsConnected()) PollPad(s, pad);
    }
}

void XInput_Shutdown() {
    for (CGamepad*& pad : g_Gamepads.pads) {
        // Pool pads belong to the pool, so here they are only taken out of the table.
        // DInput_FreePool deletes them below, once no slot refers to them.
        if (pad && !DInput_IsPoolPad(pad)) {
            pad->Free();
            delete pad;
        }
        pad = nullptr;
    }
    Gamepad_SetCount(0);
    if (!g_GamepadSide.noDirectInput) DInput_Shutdown();
    DInput_FreePool();
    // The database lives for the run; a relaunch loads it afresh.
    GamepadMapping_FreeDatabase();
}

std::int32_t Gamepad_MapButtonConstant(int slot, std::int32_t code) {
    if (code < 0x8000) return code;
    if (slot >= kXInputSlots) return code >= 0x8001 && code <= 0x8010 ? code - 0x8001 : code;
    // Indexed by code - 0x8001, giving an index into PollPad's buttons: 0x8001 becomes 12, and
    // 0x8007 becomes 10, the left trigger. Other codes from 0x8000 up fall back to button 0.
    static constexpr std::int32_t kCodes[16] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
    return code >= 0x8001 && code <= 0x8010 ? kCodes[code - 0x8001] : 0;
}

// Map a code only once: 0x8012 becomes 0x8001 (axis 1 negated), which a second pass would turn
// into 0. The two vertical axes are negated because XInput counts up as positive, so a stick
// pushed fully up reads about -1.
std::int32_t Gamepad_MapAxisConstant(int slot, std::int32_t code) {
    if (code < 0x8000) return code;
    if (slot >= kXInputSlots) return code >= 0x8011 && code <= 0x8014 ? code - 0x8011 : code;
    switch (code) {
    case 0x8012: return 0x8001;
    case 0x8013: return 2;
    case 0x8014: return 0x8003;
    default: return 0;
    }
}

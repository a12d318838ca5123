#include "zarnith/input/interaction_builtins.h"

#include "zarnith/input/gesture_settings.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/platform/gpu/window_input.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/vm/function_registry.h"
#include "zarnith/vm/interpreter.h"

namespace {

#define INTERACTION_ROUTINE(name) void name(RValue& result, CInstance*, CInstance*, std::int32_t argc, RValue* args)

constexpr int kNumLock = 0x90;
constexpr int kNoKey = 0, kAnyKey = 1;

// Messages already queued are applied before state is cleared.
void PumpMessages() {
    if (g_VMState.processMessages) g_VMState.processMessages();
}

// Key 0 is "no key has the flag", 1 "some key has it"; the scans include 0 and 1 themselves.
bool KeyTest(bool (*flag)(int), int key) {
    if (key == kNoKey || key == kAnyKey) {
        bool any = false;
        for (int k = 0; k < kKeyCount && !any; ++k) any = flag(k);
        return key == kAnyKey ? any : !any;
    }
    return flag(key);
}

// A key stroke made by the game reaches only the game's own messages, never other programs.
void SendKey(int key, bool down) {
    SWindowInput in;
    in.kind = down ? EWindowInput::KeyDown : EWindowInput::KeyUp;
    in.key = key;
    IO_HandleWindowInput(in);
}

INTERACTION_ROUTINE(F_KeyboardGetNumlock) { SetTruth(result, platform::gpu::NumLockOn()); }

INTERACTION_ROUTINE(F_KeyboardSetNumlock) {
    const bool wish = ArgBool(argc, args, 0);
    if (platform::gpu::NumLockOn() == wish) return;
    platform::gpu::SetNumLock(wish);
    SendKey(kNumLock, true);
    SendKey(kNumLock, false);
}

INTERACTION_ROUTINE(F_KeyboardKeyPress) { SendKey(ArgInt(argc, args, 0), true); }
INTERACTION_ROUTINE(F_KeyboardKeyRelease) { SendKey(ArgInt(argc, args, 0), false); }
INTERACTION_ROUTINE(F_KeyboardSetMap) { IO_SetKeyMap(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }
INTERACTION_ROUTINE(F_KeyboardGetMap) { SetNumber(result, IO_MapKey(ArgInt(argc, args, 0))); }
INTERACTION_ROUTINE(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }
INTERACTION_ROUTINE(F_KeyboardCheck) { SetTruth(result, KeyTest(IO_KeyCheck, ArgInt(argc, args, 0))); }
INTERACTION_ROUTINE(F_KeyboardCheckPressed) { SetTruth(result, KeyTest(IO_KeyCheckPressed, ArgInt(argc, args, 0))); }
INTERACTION_ROUTINE(F_KeyboardCheckReleased) {
    SetTruth(result, KeyTest(IO_KeyCheckReleased, ArgInt(argc, args, 0)));
}

// The keyboard as it is now, past the key map and the frame's snapshot. Any key scans the
// keyboard codes 8-254 (1-7 are mouse buttons).
INTERACTION_ROUTINE(F_KeyboardCheckDirect) {
    const int key = ArgInt(argc, args, 0);
    bool down = false;
    if (key == kAnyKey) {
        for (int k = 8; k <= 254 && !down; ++k) down = platform::gpu::KeyIsDownNow(k);
    } else {
        down = platform::gpu::KeyIsDownNow(key);
    }
    SetTruth(result, down);
}

INTERACTION_ROUTINE(F_MouseCheckButton) {
    SetTruth(result, Mouse_CheckButton(EMouseFlag::Down, ArgInt(argc, args, 0), 0));
}
INTERACTION_ROUTINE(F_MouseCheckButtonPressed) {
    SetTruth(result, Mouse_CheckButton(EMouseFlag::Pressed, ArgInt(argc, args, 0), 0));
}
INTERACTION_ROUTINE(F_MouseCheckButtonReleased) {
    SetTruth(result, Mouse_CheckButton(EMouseFlag::Released, ArgInt(argc, args, 0), 0));
}
INTERACTION_ROUTINE(F_MouseWheelUp) { SetTruth(result, IO_MouseWheelUp(0)); }
INTERACTION_ROUTINE(F_MouseWheelDown) { SetTruth(result, IO_MouseWheelDown(0)); }
// The on-screen keyboard of touch devices: this target has none.
INTERACTION_ROUTINE(F_Nothing) {}

INTERACTION_ROUTINE(F_KeyboardClear) {
    const int key = ArgInt(argc, args, 0);
    PumpMessages();
    IO_ClearKey(key);
}

INTERACTION_ROUTINE(F_MouseClear) {
    const int button = ArgInt(argc, args, 0);
    PumpMessages();
    if (button == -1) {
        for (int b = 1; b <= kMouseButtons; ++b) IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}

INTERACTION_ROUTINE(F_IoClear) {
    PumpMessages();
    IO_Clear();
}

// Registered with no arguments: the setting changes only when one was passed.
INTERACTION_ROUTINE(F_DeviceMouseDbclickEnable) {
    if (argc >= 1) g_IOFrame.doubleClick = ArgBool(argc, args, 0);
}

struct SInteractionEntry {
    const char* name;
    TRoutine routine;  // null: its subsystem is not built yet
    int argc;
};

// The dialog and highscore names come first.
constexpr SInteractionEntry kDialogs[] = {
    {"show_message", nullptr, 1}, {"show_question", nullptr, 1}, {"show_message_async", nullptr, 1},
    {"show_question_async", nullptr, 1}, {"show_error", nullptr, 2}, {"show_info", nullptr, 0},
    {"load_info", nullptr, 1}, {"highscore_clear", nullptr, 0}, {"highscore_add", nullptr, 2},
    {"highscore_value", nullptr, 1}, {"highscore_name", nullptr, 1}, {"draw_highscore", nullptr, 4},
    {"get_integer", nullptr, 2}, {"get_integer_async", nullptr, 2}, {"get_string", nullptr, 2},
    {"get_string_async", nullptr, 2}, {"get_login_async", nullptr, 2}, {"get_open_filename", nullptr, 2},
    {"get_save_filename", nullptr, 2}, {"get_open_filename_ext", nullptr, 4}, {"get_save_filename_ext", nullptr, 4},
};

constexpr SInteractionEntry kKeyboardAndMouse[] = {
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
};

constexpr SInteractionEntry kVirtualKeyboard[] = {
    {"keyboard_virtual_show", F_Nothing, 4},
    {"keyboard_virtual_hide", F_Nothing, 0},
    {"keyboard_virtual_status", F_Nothing, 0},
    {"keyboard_virtual_height", F_Nothing, 0},
};

constexpr SInteractionEntry kClearing[] = {
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0},
    {"browser_input_capture", F_Nothing, 1},
};

template <std::size_t N>
void AddAll(const SInteractionEntry (&entries)[N]) {
    for (const SInteractionEntry& e : entries) {
        if (e.routine) Function_Add(e.name, e.routine, e.argc, false);
        else Function_AddUnavailable(e.name, e.argc);
    }
}

}  // namespace

void Interaction_InitFunctions(bool layerMode) {
    AddAll(kDialogs);
    AddAll(kKeyboardAndMouse);
    if (layerMode) AddAll(kVirtualKeyboard);
    AddAll(kClearing);
    if (layerMode) Gesture_RegisterFunctions();
}

/*
 * Script functions for the keyboard and mouse, message and question boxes, text and file prompts,
 * and the highscore table. Input tests read the frame's state, except the direct key check, which
 * asks the platform. The clearing routines first apply waiting messages, so that a queued press
 * does not undo them. Modal dialogs run under a guard that keeps a connected debugger served, and
 * clear the input state afterwards. Interaction_InitFunctions registers the tables in order, with
 * layer mode deciding whether the virtual-keyboard and gesture names exist.
 */
#include "zarnith/builtins/input/interaction_builtins.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zarnith/debugger/debug_server.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/fonts/text.h"
#include "zarnith/builtins/input/gesture_settings.h"
#include "zarnith/input/input_messages.h"
#include "zarnith/input/input_state.h"
#include "zarnith/interaction/dialogs.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/library/platform_builtins.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/gpu/window_events.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/value_text.h"
#include "zarnith/vm/interpreter.h"

namespace {

constexpr int kNumLock = 0x90;
constexpr int kNoKey = 0, kAnyKey = 1;

// Messages already queued are applied before state is cleared.
void PumpMessages() {
    // The hook may be unset, in which case the clear simply goes ahead without pumping.
    if (g_VMState.processMessages) g_VMState.processMessages();
}

// Key 0 is "no key has the flag", 1 "some key has it"; the scans include 0 and 1 themselves.
bool KeyTest(bool (*flag)(int), int key) {
    if (key == kNoKey || key == kAnyKey) {
        bool any = false;
        for (int k = 0; k < kKeyCount && !any; ++k) any = flag(k);
        // With no key flagged, key 0 gives true and key 1 false; with a single key held, say 65,
        // the two answers swap. The scan above stops at the first hit.
        return key == kAnyKey ? any : !any;
    }
    return flag(key);
}

// A key stroke made by the game reaches only the game's own messages, never other programs.
void SendKey(int key, bool down) {
    // The stroke is built as a window-input record and given straight to the input handler, so it
    // takes the route of a window's key event without involving the platform.
    SWindowInput in;
    in.kind = down ? eWindowInput::KeyDown : eWindowInput::KeyUp;
    in.key = key;
    IO_HandleWindowInput(in);
}

ZARNITH_ROUTINE(F_KeyboardGetNumlock) { SetTruth(result, platform::gpu::NumLockOn()); }

ZARNITH_ROUTINE(F_KeyboardSetNumlock) {
    const bool wish = ArgBool(argc, args, 0);
    // Nothing is sent when the lock is already as wished; otherwise the game would see a key
    // stroke for a change that did not happen.
    if (platform::gpu::NumLockOn() == wish) return;
    platform::gpu::SetNumLock(wish);
    // The lock itself is switched above; this pair only shows the game the stroke. Both halves are
    // needed, in this order, so that the key is not left held.
    SendKey(kNumLock, true);
    SendKey(kNumLock, false);
}

// Sends only the down half; the script has to call keyboard_key_release for the other.
ZARNITH_ROUTINE(F_KeyboardKeyPress) { SendKey(ArgInt(argc, args, 0), true); }
ZARNITH_ROUTINE(F_KeyboardKeyRelease) { SendKey(ArgInt(argc, args, 0), false); }
ZARNITH_ROUTINE(F_KeyboardSetMap) { IO_SetKeyMap(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }
ZARNITH_ROUTINE(F_KeyboardGetMap) { SetNumber(result, IO_MapKey(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }
// The three frame checks share KeyTest and differ only in the flag function, so codes 0 and 1 mean
// the same in each of them.
ZARNITH_ROUTINE(F_KeyboardCheck) { SetTruth(result, KeyTest(IO_KeyCheck, ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_KeyboardCheckPressed) { SetTruth(result, KeyTest(IO_KeyCheckPressed, ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_KeyboardCheckReleased) {
    SetTruth(result, KeyTest(IO_KeyCheckReleased, ArgInt(argc, args, 0)));
}

// The keyboard as it is now, past the key map and the frame's snapshot. Any key scans the
// keyboard codes 8-254 (1-7 are mouse buttons).
ZARNITH_ROUTINE(F_KeyboardCheckDirect) {
    const int key = ArgInt(argc, args, 0);
    bool down = false;
    if (key == kAnyKey) {
        for (int k = 8; k <= 254 && !down; ++k) down = platform::gpu::KeyIsDownNow(k);
    } else {
        // Code 0 has no special meaning here, unlike in KeyTest; it is asked of the platform like
        // other codes.
        down = platform::gpu::KeyIsDownNow(key);
    }
    SetTruth(result, down);
}

ZARNITH_ROUTINE(F_MouseCheckButton) {
    SetTruth(result, Mouse_CheckButton(eMouseFlag::Down, ArgInt(argc, args, 0), 0));
}
ZARNITH_ROUTINE(F_MouseCheckButtonPressed) {
    SetTruth(result, Mouse_CheckButton(eMouseFlag::Pressed, ArgInt(argc, args, 0), 0));
}
ZARNITH_ROUTINE(F_MouseCheckButtonReleased) {
    SetTruth(result, Mouse_CheckButton(eMouseFlag::Released, ArgInt(argc, args, 0), 0));
}
ZARNITH_ROUTINE(F_MouseWheelUp) { SetTruth(result, IO_MouseWheelUp(0)); }
ZARNITH_ROUTINE(F_MouseWheelDown) { SetTruth(result, IO_MouseWheelDown(0)); }
// The on-screen keyboard of touch devices: this target has none.
ZARNITH_ROUTINE(F_Nothing) {}

ZARNITH_ROUTINE(F_KeyboardClear) {
    const int key = ArgInt(argc, args, 0);
    // Without this, a press still waiting in the queue would be applied after the clear and the
    // key would read as down again.
    PumpMessages();
    IO_ClearKey(key);
}

ZARNITH_ROUTINE(F_MouseClear) {
    const int button = ArgInt(argc, args, 0);
    PumpMessages();
    if (button == -1) {
        // Buttons count from 1, hence the inclusive upper bound; -1 clears each of them in turn.
        for (int b = 1; b <= kMouseButtons; ++b) IO_ClearMouseButton(b, 0);
    } else {
        IO_ClearMouseButton(button, 0);
    }
}

ZARNITH_ROUTINE(F_IoClear) {
    PumpMessages();
    IO_Clear();
}

// Registered with no arguments: the setting changes only when one was passed.
ZARNITH_ROUTINE(F_DeviceMouseDbclickEnable) {
    if (argc >= 1) g_IOFrame.doubleClick = ArgBool(argc, args, 0);
}

// The text string() makes of any value.
std::string TextOf(int argc, RValue* args, int index) {
    // Guards the direct read of args[index] below. A missing argument becomes an empty text, so
    // show_message without one shows an empty box.
    if (index >= argc) return std::string();
    SValueText text;
    SValueTextScope scope{&text};
    RValue_AppendAsString(&text, &args[index]);
    // The text is copied out before the local buffer object and its scope are destroyed. A null
    // start becomes an empty string, since std::string cannot be built from null.
    return text.m_start ? std::string(text.m_start) : std::string();
}

std::string StringArg(int argc, RValue* args, int index) {
    // For arguments meant to be text; TextOf is the one that formats other kinds of value. Null
    // becomes an empty string here too, so callers can use c_str() without a test.
    const char* text = ArgText(argc, args, index);
    return text ? text : "";
}

// While a modal dialog holds the main thread a connected debugger is served from its own
// thread. The message and question boxes also queue a note that they are up, connected or not:
// a debugger that connects while the box waits reads it at its first poll.
struct SDebuggerDuringDialog {
    // Sampled once, at construction. The destructor therefore stops the thread exactly when the
    // constructor started it, even if a debugger connects or drops while the dialog is up.
    bool served = Debug_IsConnected();
    explicit SDebuggerDuringDialog(bool announce) {
        // Queued before the thread starts, so the note is already waiting when the thread begins
        // to serve the debugger.
        if (announce) Debug_AddMessage(eDebugMessage_Text, "Show modal dialog");
        if (served) Debug_StartThread();
    }
    ~SDebuggerDuringDialog() {
        if (served) Debug_StopThread();
    }
    // A copy would run the destructor a second time and stop the thread twice.
    SDebuggerDuringDialog(const SDebuggerDuringDialog&) = delete;
    SDebuggerDuringDialog& operator=(const SDebuggerDuringDialog&) = delete;
};

ZARNITH_ROUTINE(F_ShowMessage) {
    // It has to be a named object: an unnamed temporary would be destroyed at the end of its own
    // statement, before the box appears.
    const SDebuggerDuringDialog debugger(true);
    InputQuery_ShowMessage(InputQuery_Caption(), TextOf(argc, args, 0).c_str());
    // Key and button releases may have gone to the box instead of the game; without the clear,
    // those keys could go on reading as held.
    IO_Clear();
}

ZARNITH_ROUTINE(F_ShowQuestion) {
    const SDebuggerDuringDialog debugger(true);
    const bool yes = InputQuery_ShowQuestion(InputQuery_Caption(), TextOf(argc, args, 0).c_str());
    IO_Clear();
    SetTruth(result, yes);
}

ZARNITH_ROUTINE(F_ShowMessageAsync) {
    // The number is a request id, not an answer. This form uses no debugger guard, as it does not
    // wait for the reply.
    SetNumber(result, InputQuery_ShowMessageAsync(InputQuery_Caption(), TextOf(argc, args, 0).c_str()));
    IO_Clear();
}

ZARNITH_ROUTINE(F_ShowQuestionAsync) {
    SetNumber(result, InputQuery_ShowQuestionAsync(InputQuery_Caption(), TextOf(argc, args, 0).c_str()));
    IO_Clear();
}

// The text is the error's message as it is: never a format. The abort flag changes nothing.
// The debugger hears of the error box only when the raise came back (errors muted or shown
// rather than thrown); a thrown error reaches it as the error itself.
ZARNITH_ROUTINE(F_ShowError) {
    const std::string text = StringArg(argc, args, 0);
    (void)ArgBool(argc, args, 1);
    Error_Raise("%s", text.c_str());
    Debug_AddMessage(eDebugMessage_Text, "Show error");
}

ZARNITH_ROUTINE(F_ShowInfo) {
    MAIN_CONSOLE("show_info(str) not supported\n");
    IO_Clear();
}

ZARNITH_ROUTINE(F_LoadInfo) {
    MAIN_CONSOLE("load_info(str) not supported\n");
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_HighscoreClear) { HighScore_Clear(); }
ZARNITH_ROUTINE(F_HighscoreAdd) { HighScore_Add(StringArg(argc, args, 0).c_str(), ArgInt(argc, args, 1)); }
ZARNITH_ROUTINE(F_HighscoreValue) { SetNumber(result, HighScore_GetValue(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_HighscoreName) { SetText(result, HighScore_GetName(ArgInt(argc, args, 0))); }

// Names at the left edge, scores right-aligned at the right edge, ten rows down the height.
// Coordinates are worked in 64 bits: a script's corners may lie any 32-bit distance apart.
ZARNITH_ROUTINE(F_DrawHighscore) {
    const std::int64_t x1 = ArgInt(argc, args, 0), y1 = ArgInt(argc, args, 1);
    const std::int64_t x2 = ArgInt(argc, args, 2), y2 = ArgInt(argc, args, 3);
    // Integer division truncates: corners 205 apart give a step of 20, so rows start at y1, y1 +
    // 20, y1 + 40 and so on, and the spare 5 stays below. With y2 above y1 the step is negative
    // and the rows run upward.
    const std::int64_t step = (y2 - y1) / 10;
    std::int64_t y = y1;
    for (int position = 1; position <= kHighScoreEntries; ++position, y += step) {
        GR_DrawText(float(x1), float(y), HighScore_GetName(position), -1, -1);
        // Sixteen bytes are enough: the longest 32-bit value, -2147483648, takes 11 characters and
        // the terminator.
        char score[16];
        std::snprintf(score, sizeof score, "%d", HighScore_GetValue(position));
        // Subtracting the measured width makes each score end at x2 whatever its number of digits:
        // a width of 30 with x2 at 400 starts the text at 370.
        GR_DrawText(float(x2 - GR_StringWidth(score, -1)), float(y), score, -1, -1);
    }
}

ZARNITH_ROUTINE(F_GetInteger) {
    const std::string prompt = StringArg(argc, args, 0);
    // The default is often a number, so it goes through TextOf, while the prompt is read as a
    // string.
    const std::string shown = TextOf(argc, args, 1);
    std::string answer;
    const SDebuggerDuringDialog debugger(false);
    const bool ok = InputQuery_GetString(InputQuery_Caption(), prompt.c_str(), shown.c_str(), &answer);
    // When the box reports false, the result is not written at all. Otherwise atof takes the
    // leading number: "12abc" gives 12, text without a number gives 0, and "2.5" stays 2.5 in
    // spite of the script name.
    if (ok) SetNumber(result, std::atof(answer.c_str()));
    IO_Clear();
}

ZARNITH_ROUTINE(F_GetString) {
    const std::string prompt = StringArg(argc, args, 0);
    const std::string shown = TextOf(argc, args, 1);
    std::string answer;
    const SDebuggerDuringDialog debugger(false);
    const bool ok = InputQuery_GetString(InputQuery_Caption(), prompt.c_str(), shown.c_str(), &answer);
    IO_Clear();
    // A box that reports false and an empty answer both give an empty string, so the script cannot
    // tell them apart.
    SetText(result, ok ? answer : std::string());
}

// Also registered as get_integer_async: the default travels as text in both cases, and the number
// returned is the request id. The input state is not cleared here, unlike in the asynchronous
// message and question boxes.
ZARNITH_ROUTINE(F_GetStringAsync) {
    const std::string prompt = StringArg(argc, args, 0);
    const std::string shown = TextOf(argc, args, 1);
    SetNumber(result, InputQuery_GetStringAsync(InputQuery_Caption(), prompt.c_str(), shown.c_str()));
}

ZARNITH_ROUTINE(F_GetLoginAsync) {
    const std::string user = StringArg(argc, args, 0);
    std::string password = StringArg(argc, args, 1);
    SetNumber(result, InputQuery_GetLoginAsync(user.c_str(), password.c_str()));
    // Overwrites this routine's own copy once the request has been made, which is why the string
    // is not const. The script's argument keeps its text.
    std::fill(password.begin(), password.end(), '\0');
}

// The save dialogs' default extension: after the first "." that follows the first "|", up to
// the next "|".
std::string DefaultExtension(const std::string& filter) {
    // A filter without a bar, or without a dot after it, gives an empty extension, and ChooseFile
    // then appends nothing.
    const std::size_t bar = filter.find('|');
    if (bar == std::string::npos) return std::string();
    const std::size_t dot = filter.find('.', bar + 1);
    if (dot == std::string::npos) return std::string();
    const std::size_t end = filter.find('|', dot + 1);
    // In "Save|*.sav|All|*.*" the bar is at 4, the dot at 6 and the next bar at 10, so 10 - 6 - 1
    // = 3 characters are taken: "sav". Without a further bar the rest of the filter is taken.
    return filter.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

// The chosen path goes on the read or write allow-list whole, however long it is.
void ChooseFile(RValue& result, std::int32_t argc, RValue* args, bool save, bool withFolder) {
    const SDebuggerDuringDialog debugger(false);
    const std::string filter = StringArg(argc, args, 0);
    const std::string name = StringArg(argc, args, 1);
    // Only the _ext names pass a folder and a title. The plain ones are registered with two
    // arguments, so 2 and 3 are not read for them.
    const std::string folder = withFolder ? StringArg(argc, args, 2) : std::string();
    const std::string title = withFolder ? StringArg(argc, args, 3) : std::string();
    char saved[4096];
    // The chooser may leave the process in another working folder, so the present one is noted and
    // restored below. If it could not be read, nothing is restored.
    const bool hasSaved = platform::Directory_GetCurrent(saved, sizeof(saved));
    std::string path = InputQuery_ChooseFile(save, filter.c_str(), name.c_str(), folder.c_str(), title.c_str());
    // An empty path means no file was chosen. It skips both the extension and the allow-list and
    // goes back to the script as an empty string.
    if (save && !path.empty()) {
        const std::string extension = DefaultExtension(filter);
        const std::size_t slash = path.find_last_of('/');
        // Only the part after the last slash is searched for a dot, so the folder in
        // "/my.game/slot" does not count. With the extension "sav" that path becomes
        // "/my.game/slot.sav", while "level.one" is left alone.
        const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
        if (!extension.empty() && base.find('.') == std::string::npos) path += "." + extension;
    }
    // This must follow the extension step: the listed path has to be the one returned to the
    // script, or the file it then opens would not be the one allowed. Saving adds to the write
    // list only, opening to the read list only.
    if (!path.empty()) FileAllowList_Add(save ? FileAllowList_Write() : FileAllowList_Read(), path.c_str(), false);
    if (hasSaved && !platform::Directory_SetCurrent(saved)) MAIN_CONSOLE("Could not return to the working folder\n");
    IO_Clear();
    SetText(result, path);
}

// The four choosers differ in two flags: the first selects saving, the second says whether a
// folder and a title are read.
ZARNITH_ROUTINE(F_GetOpenFilename) { ChooseFile(result, argc, args, false, false); }
ZARNITH_ROUTINE(F_GetSaveFilename) { ChooseFile(result, argc, args, true, false); }
ZARNITH_ROUTINE(F_GetOpenFilenameExt) { ChooseFile(result, argc, args, false, true); }
ZARNITH_ROUTINE(F_GetSaveFilenameExt) { ChooseFile(result, argc, args, true, true); }


// The dialog and highscore names come first.
constexpr SFunctionRow kDialogs[] = {
    {"show_message", F_ShowMessage, 1, "value"}, {"show_question", F_ShowQuestion, 1, "text → true or false"},
    {"show_message_async", F_ShowMessageAsync, 1, "text → request id"},
    {"show_question_async", F_ShowQuestionAsync, 1, "text → request id"},
    {"show_error", F_ShowError, 2, "text, abort"},
    {"show_info", F_ShowInfo, 0, ""},
    {"load_info", F_LoadInfo, 1, "... → 0"},
    {"highscore_clear", F_HighscoreClear, 0, ""}, {"highscore_add", F_HighscoreAdd, 2, "name, score"},
    {"highscore_value", F_HighscoreValue, 1, "position → score"},
    {"highscore_name", F_HighscoreName, 1, "position → string"},
    {"draw_highscore", F_DrawHighscore, 4, "x1, y1, x2, y2"},
    {"get_integer", F_GetInteger, 2, "message, default → number"},
    {"get_integer_async", F_GetStringAsync, 2, "message, default → request id"},
    {"get_string", F_GetString, 2, "message, default → string"},
    {"get_string_async", F_GetStringAsync, 2, "message, default → request id"},
    {"get_login_async", F_GetLoginAsync, 2, "user name, password → request id"},
    {"get_open_filename", F_GetOpenFilename, 2, "filter, file name → string"},
    {"get_save_filename", F_GetSaveFilename, 2, "filter, file name → string"},
    {"get_open_filename_ext", F_GetOpenFilenameExt, 4, "filter, file name, directory, title → string"},
    {"get_save_filename_ext", F_GetSaveFilenameExt, 4, "filter, file name, directory, title → string"},
};

// Kept apart from kClearing because the virtual-keyboard names are registered between the two.
constexpr SFunctionRow kKeyboardAndMouse[] = {
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0, "→ true or false"},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1, "on"},
    {"keyboard_key_press", F_KeyboardKeyPress, 1, "key"},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1, "key"},
    {"keyboard_set_map", F_KeyboardSetMap, 2, "key, mapped key"},
    {"keyboard_get_map", F_KeyboardGetMap, 1, "key → key"},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0, ""},
    {"keyboard_check", F_KeyboardCheck, 1, "key → true or false"},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1, "key → true or false"},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1, "key → true or false"},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1, "key → true or false"},
    {"mouse_check_button", F_MouseCheckButton, 1, "button → true or false"},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1, "button → true or false"},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1, "button → true or false"},
    {"mouse_wheel_up", F_MouseWheelUp, 0, "→ true or false"},
    {"mouse_wheel_down", F_MouseWheelDown, 0, "→ true or false"},
};

// A table of its own, so that it can be left out whole. The rows share a routine that does
// nothing: calls are accepted and the result stays as it was.
constexpr SFunctionRow kVirtualKeyboard[] = {
    {"keyboard_virtual_show", F_Nothing, 4, "4 arguments, not read"},
    {"keyboard_virtual_hide", F_Nothing, 0, ""},
    {"keyboard_virtual_status", F_Nothing, 0, ""},
    {"keyboard_virtual_height", F_Nothing, 0, ""},
};

// browser_input_capture is likewise accepted and ignored, so scripts that call it still run.
constexpr SFunctionRow kClearing[] = {
    {"keyboard_clear", F_KeyboardClear, 1, "key"},
    {"mouse_clear", F_MouseClear, 1, "button"},
    {"io_clear", F_IoClear, 0, ""},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, 0, "enable"},
    {"browser_input_capture", F_Nothing, 1, "..."},
};

// Taking the array by reference keeps its length in the type, so the row count reaches
// Function_AddTable; a plain pointer would lose it.
template <std::size_t N>
void AddAll(const SFunctionRow (&entries)[N]) {
    Function_AddTable(entries);
}

}  // namespace

void Interaction_InitFunctions(bool layerMode) {
    AddAll(kDialogs);
    AddAll(kKeyboardAndMouse);
    // Leaving this table out moves the clearing names up to follow the mouse names directly, so
    // their positions depend on the mode.
    if (layerMode) AddAll(kVirtualKeyboard);
    AddAll(kClearing);
    // The gesture names come last in the group, so leaving them out shifts none of its other
    // names.
    if (layerMode) Gesture_RegisterFunctions();
}

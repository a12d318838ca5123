/*
 * Gives game code its functions for debug output, ending and restarting the game, changing rooms,
 * sleeping and display timing, and registers them by name. The routines mostly read their
 * arguments and pass them on; room and game changes end up as a request in g_RunState that the
 * frame applies later, so the calling code carries on after the call. The two register functions
 * put the shell's tables between the registrations of other libraries, and the order of those
 * calls fixes the order of the names.
 */
#include "zarnith/shell/shell_builtins.h"

#include <cstring>

#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/console.h"
#include "zarnith/shell/game_save.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/timing.h"
#include "zarnith/builtins/objects/game_builtins.h"
#include "zarnith/builtins/graphics/graphics_builtins.h"
#include "zarnith/builtins/graphics/shader_builtins.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/shell/frame_loop.h"

namespace {
// The limit and the piece size differ by one: a text of 1024 characters still goes out whole,
// while one of 1025 is sent as 1023 and then 2.
constexpr std::size_t kDebugLineMax = 1024;
constexpr std::size_t kDebugPiece = 1023;
}  // namespace

void DebugMessage_Print(const char* text) {
    if (!text) text = "";
    std::size_t length = std::strlen(text);
    if (length <= kDebugLineMax) {
        SECOND_CONSOLE("%s\n", text);
        return;
    }
    // Taking one off the length first leaves 1 to 1023 characters for the last call. A length of
    // 2046 gives one full piece and a last one of 1023, where a plain division would give two
    // pieces and an empty rest.
    std::size_t pieces = (length - 1) / kDebugPiece;
    for (std::size_t i = 0; i < pieces; ++i) {
        // No line break is written here, so the pieces join into one line that the last call ends.
        // The precision for %.*s must be an int, hence the cast.
        SECOND_CONSOLE("%.*s", static_cast<int>(kDebugPiece), text + i * kDebugPiece);
    }
    SECOND_CONSOLE("%s\n", text + pieces * kDebugPiece);
}

void GameEnd_Request(bool hasExitCode, int exitCode) {
    // The exit code is stored before the check below, so a call made while the end-of-game code is
    // already running can still change it, but does not start the ending again.
    if (hasExitCode) g_ExitCode = exitCode;
    if (g_RunState.gameEndRunning) return;
    SECOND_CONSOLE("###game_end###%d\n", g_ExitCode);
    Command_GameEnd();
}

ZARNITH_ROUTINE(F_ShowDebugMessage) {
    RValue undefined = RValue_Undefined();
    // A call without arguments prints the text of undefined.
    const RValue* value = argc >= 1 ? &args[0] : &undefined;
    SValueText converted;
    const char* text;
    if (RValue_Kind(*value) == eRValueKind_string) {
        text = (value->pString && value->pString->Get()) ? value->pString->Get() : "";
    } else {
        RValue_AppendAsString(&converted, value);
        text = converted.m_start ? converted.m_start : "";
    }
    DebugMessage_Print(text);
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it stands.
    Debug_AddMessage(eDebugMessage_Text, "%s", text);
    // For a value that is not a string, text points into converted, so this must stay after the
    // last use of text.
    ValueText_Free(&converted);
}

ZARNITH_ROUTINE(F_GameEnd) {
    // Without an argument the exit code keeps the value it had, and that value is what the console
    // line shows.
    if (argc >= 1) {
        GameEnd_Request(true, ArgInt(argc, args, 0));
    } else {
        GameEnd_Request(false, 0);
    }
}

ZARNITH_ROUTINE(F_Sleep) {
    // Held in 64 bits because of the multiplication below: 3000000 milliseconds are 3000000000
    // microseconds, more than 32 signed bits can hold.
    const std::int64_t milliseconds = ArgInt(argc, args, 0);
    Timing_Sleep(milliseconds * 1000, false);
}

ZARNITH_ROUTINE(F_SchedulerResolutionSet) {
    SetSchedulerResolution(ArgInt(argc, args, 0));
}

ZARNITH_ROUTINE(F_SchedulerResolutionGet) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(Scheduler_GetPeriod());
}

ZARNITH_ROUTINE(F_RoomGoto) {
    Command_RoomGoto(ArgInt(argc, args, 0));
}
ZARNITH_ROUTINE(F_RoomGotoPrevious) { Command_RoomGotoPrevious(); }
ZARNITH_ROUTINE(F_RoomGotoNext) { Command_RoomGotoNext(); }
ZARNITH_ROUTINE(F_RoomRestart) { Command_RoomRestart(); }
ZARNITH_ROUTINE(F_GameRestart) { Command_GameRestart(); }

namespace {

// Method 0 sleeps out every frame; method 1 lets frame rates that fit the refresh rate be paced by
// vertical blanks. Other values are ignored.
ZARNITH_ROUTINE(F_DisplaySetTimingMethod) {
    // A missing argument reads as -1, which the test below ignores, so the method stays as it was.
    const int method = ArgInt(argc, args, 0, -1);
    if (method == 0 || method == 1) g_DisplayTiming.timingMethod = method;
}
ZARNITH_ROUTINE(F_DisplayGetTimingMethod) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(g_DisplayTiming.timingMethod);
}
ZARNITH_ROUTINE(F_DisplaySetSleepMargin) {
    if (argc >= 1) Timing_SetSleepMargin(ArgInt(argc, args, 0));
}
ZARNITH_ROUTINE(F_DisplayGetSleepMargin) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(std::uint32_t(Timing_GetSleepMargin()));
}

// Whether the game step runs the draw events; the result is left undefined.
ZARNITH_ROUTINE(F_DrawEnableDrawevent) {
    if (argc >= 1) g_RunState.drawEventEnabled = ArgBool(argc, args, 0);
}

}  // namespace

// The group's names in their fixed order: the objects library's runs, with the shell's rows
// between them.
void GameFunctions_Register() {
    Motion_InitFunctions();
    MotionPlanning_InitFunctions();
    Collision_InitFunctions();
    Instance_InitFunctions();
    const SFunctionRow roomGotos[] = {
        {"room_goto", F_RoomGoto, 1, "room"},
        {"room_goto_previous", F_RoomGotoPrevious, 0, ""},
        {"room_goto_next", F_RoomGotoNext, 0, ""},
    };
    Function_AddTable(roomGotos);
    RoomOrder_InitFunctions();
    // game_end is registered with -1 in place of a fixed argument count, since F_GameEnd accepts a
    // call with or without the exit code.
    const SFunctionRow roomAndGame[] = {
        {"room_restart", F_RoomRestart, 0, ""},
        {"game_end", F_GameEnd, -1, "[exit code]"},
        {"game_restart", F_GameRestart, 0, ""},
        {"game_load", F_GameLoad, 1, "file name"},
        {"game_save", F_GameSave, 1, "file name"},
        {"game_save_buffer", F_GameSaveBuffer, 1, "buffer"},
        {"game_load_buffer", F_GameLoadBuffer, 1, "buffer"},
    };
    Function_AddTable(roomAndGame);
    Transition_InitFunctions();
    const SFunctionRow scheduler[] = {
        {"sleep", F_Sleep, 1, "milliseconds"},
        {"scheduler_resolution_set", F_SchedulerResolutionSet, 1, "milliseconds"},
        {"scheduler_resolution_get", F_SchedulerResolutionGet, 0, "→ milliseconds or -1"},
    };
    Function_AddTable(scheduler);
    Geometry_InitFunctions();
}

// The group's names in their fixed order: the graphics library's families, with the shell's
// display timing and draw-event switch between them.
void GraphicsFunctions_Register() {
    Draw_InitFunctions();
    SpriteDraw_InitFunctions();
    Surface_InitFunctions();
    Texture_InitFunctions();
    Display_InitFunctions();
    const SFunctionRow displayTiming[] = {
        {"display_set_timing_method", F_DisplaySetTimingMethod, 1, "method"},
        {"display_get_timing_method", F_DisplayGetTimingMethod, 0, "→ method"},
        {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1, "milliseconds"},
        {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0, "→ milliseconds"},
    };
    Function_AddTable(displayTiming);
    Window_InitFunctions();
    Font_InitFunctions();
    Text_InitFunctions();
    ShaderCornerId_InitFunctions();
    const SFunctionRow drawEvent[] = {{"draw_enable_drawevent", F_DrawEnableDrawevent, 1, "enable"}};
    Function_AddTable(drawEvent);
    Skeleton_InitFunctions();
}

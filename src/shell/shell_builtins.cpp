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
#include "zarnith/objects/game_builtins.h"
#include "zarnith/graphics/graphics_builtins.h"
#include "zarnith/shell/frame_loop.h"

namespace {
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
    std::size_t pieces = (length - 1) / kDebugPiece;
    for (std::size_t i = 0; i < pieces; ++i) {
        SECOND_CONSOLE("%.*s", static_cast<int>(kDebugPiece), text + i * kDebugPiece);
    }
    SECOND_CONSOLE("%s\n", text + pieces * kDebugPiece);
}

void GameEnd_Request(bool hasExitCode, int exitCode) {
    if (hasExitCode) g_ExitCode = exitCode;
    if (g_RunState.gameEndRunning) return;
    SECOND_CONSOLE("###game_end###%d\n", g_ExitCode);
    Command_GameEnd();
}

void F_ShowDebugMessage(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    RValue undefined = RValue_Undefined();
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
    Debug_AddMessage(eDebugMessage_Text, "%s", text);
    ValueText_Free(&converted);
}

void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (argc >= 1) {
        GameEnd_Request(true, ArgInt(argc, args, 0));
    } else {
        GameEnd_Request(false, 0);
    }
}

void F_Sleep(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const std::int64_t milliseconds = ArgInt(argc, args, 0);
    Timing_Sleep(milliseconds * 1000, false);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    SetSchedulerResolution(ArgInt(argc, args, 0));
}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(Scheduler_GetPeriod());
}

void F_RoomGoto(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Command_RoomGoto(ArgInt(argc, args, 0));
}
void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoPrevious(); }
void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomGotoNext(); }
void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_RoomRestart(); }
void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*) { Command_GameRestart(); }

void ShellBuiltins_RegisterGame() {
    SGameShellBuiltins shell;
    shell.gameEnd = F_GameEnd;
    shell.roomGoto = F_RoomGoto;
    shell.roomGotoPrevious = F_RoomGotoPrevious;
    shell.roomGotoNext = F_RoomGotoNext;
    shell.roomRestart = F_RoomRestart;
    shell.gameRestart = F_GameRestart;
    shell.gameLoad = F_GameLoad;
    shell.gameSave = F_GameSave;
    shell.gameSaveBuffer = F_GameSaveBuffer;
    shell.gameLoadBuffer = F_GameLoadBuffer;
    shell.sleep = F_Sleep;
    shell.schedulerResolutionSet = F_SchedulerResolutionSet;
    shell.schedulerResolutionGet = F_SchedulerResolutionGet;
    GameFunctions_Register(shell);
}

namespace {

// Method 0 sleeps out every frame; method 1 lets frame rates that fit the refresh rate be paced by
// vertical blanks. Other values are ignored.
void F_DisplaySetTimingMethod(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const int method = ArgInt(argc, args, 0, -1);
    if (method == 0 || method == 1) g_DisplayTiming.timingMethod = method;
}
void F_DisplayGetTimingMethod(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(g_DisplayTiming.timingMethod);
}
void F_DisplaySetSleepMargin(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) Timing_SetSleepMargin(ArgInt(argc, args, 0));
}
void F_DisplayGetSleepMargin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_MakeUndefined(&result);
    result = RValue_Number(std::uint32_t(Timing_GetSleepMargin()));
}

// Whether the game step runs the draw events; the result is left undefined.
void F_DrawEnableDrawevent(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc >= 1) g_RunState.drawEventEnabled = ArgBool(argc, args, 0);
}

}  // namespace

void ShellBuiltins_RegisterGraphic() {
    SGraphicsShellBuiltins shell;
    shell.displaySetTimingMethod = F_DisplaySetTimingMethod;
    shell.displayGetTimingMethod = F_DisplayGetTimingMethod;
    shell.displaySetSleepMargin = F_DisplaySetSleepMargin;
    shell.displayGetSleepMargin = F_DisplayGetSleepMargin;
    shell.drawEnableDrawevent = F_DrawEnableDrawevent;
    GraphicsFunctions_Register(shell);
}

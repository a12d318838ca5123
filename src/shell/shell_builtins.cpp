#include "zarnith/shell/shell_builtins.h"

#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/shell/launch.h"
#include "zarnith/shell/run_state.h"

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

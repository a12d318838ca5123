#include "zarnith/shell/debug_server.h"

#include "zarnith/foundation/console.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"

SDebugServerState g_DebugServer;

namespace {
DebugServerStarter g_starter = nullptr;
}

bool DebugServer_ShouldStart(bool headerDisablesDebug, bool debugFlag, bool* newDebugger, bool majorVersion2) {
    if (headerDisablesDebug) return false;
    if (!debugFlag) {
        *newDebugger = true;
        return true;
    }
    return *newDebugger || majorVersion2;
}

std::string DebugServer_ListenAddress(const std::string& debugIP) {
    // The server would otherwise answer on every interface; only an address the game's own
    // "options.ini" names widens it.
    return debugIP.empty() ? std::string(kDebugServerDefaultAddress) : debugIP;
}

void DebugServer_SetStarter(DebugServerStarter starter) { g_starter = starter; }

void DebugServer_StartUp() {
    if (!DebugServer_ShouldStart(g_GameHeader.debugDisabled != 0, g_CommandLine.debug, &g_IniOptions.newDebugger,
                                 g_GameHeader.majorVersion2)) {
        return;
    }
    // Without a networking subsystem there is no server to start and nothing to wait for.
    if (!g_starter || g_DebugServer.started) return;
    SECOND_CONSOLE("Start debug server2\n");
    std::string address = DebugServer_ListenAddress(g_IniOptions.debugIP);
    int port = g_IniOptions.debugPort >= 0 ? g_IniOptions.debugPort : g_GameHeader.debuggerPort;
    bool oldStyle = !g_GameHeader.majorVersion2;
    if (g_starter(address.c_str(), port, oldStyle)) {
        g_DebugServer.oldStyle = oldStyle;
        g_DebugServer.started = true;
    } else {
        SECOND_CONSOLE("[DbgServer]Failed\n");
    }
}

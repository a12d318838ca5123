#include "zarnith/shell/debug_server.h"

#include "zarnith/foundation/console.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/launch_services.h"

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

std::string DebugServer_ListenAddress(const SDebugServerState& state) {
    // The server would otherwise answer on every interface; only an address the game's own
    // "options.ini" names widens it.
    return state.address.empty() ? std::string(kDebugServerDefaultAddress) : state.address;
}

void DebugServer_SetStarter(DebugServerStarter starter) { g_starter = starter; }

void DebugServer_StartUp() {
    if (!DebugServer_ShouldStart(g_LaunchHeader.debugDisabled, g_CommandLine.debug, &g_DebugServer.newDebugger,
                                 g_LaunchHeader.majorVersion2)) {
        return;
    }
    // Without a networking subsystem there is no server to start and nothing to wait for.
    if (!g_starter || g_DebugServer.started) return;
    SECOND_CONSOLE("Start debug server2\n");
    std::string address = DebugServer_ListenAddress(g_DebugServer);
    bool oldStyle = !g_LaunchHeader.majorVersion2;
    if (g_starter(address.c_str(), g_DebugServer.port, oldStyle)) {
        g_DebugServer.oldStyle = oldStyle;
        g_DebugServer.started = true;
    } else {
        SECOND_CONSOLE("[DbgServer]Failed\n");
    }
}

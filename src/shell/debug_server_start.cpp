#include "zarnith/shell/debug_server_start.h"

#include <algorithm>

#include "zarnith/debugger/debug_server.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/run_state.h"

SDebugServerState g_DebugServer;

bool DebugServer_ShouldStart(bool headerDisablesDebug, bool debugFlag, bool* newDebugger, bool majorVersion2) {
    if (headerDisablesDebug) return false;
    if (!debugFlag) {
        *newDebugger = true;
        return true;
    }
    return *newDebugger || majorVersion2;
}

SDebugListen DebugServer_ListenAddress(const std::string& debugIP) {
    // The port reads and writes the game's memory: it is open to the debugger's host only. The
    // address is in network order, so its first byte is the first number of the dotted text.
    std::uint32_t host = 0;
    const bool local = debugIP.empty() || debugIP == "localhost" ||
                       (Net_ResolveIPv4(debugIP.c_str(), &host) && *reinterpret_cast<const unsigned char*>(&host) == 127);
    if (local) return {kDebugServerDefaultAddress, ""};
    return {"0.0.0.0", debugIP};
}

void DebugServer_StartUp() {
    if (!DebugServer_ShouldStart(g_GameHeader.debugDisabled != 0, g_CommandLine.debug, &g_IniOptions.newDebugger,
                                 g_GameHeader.majorVersion2)) {
        return;
    }
    if (g_DebugServer.started) return;
    SECOND_CONSOLE("Start debug server2\n");
    const SDebugListen listen = DebugServer_ListenAddress(g_IniOptions.debugIP);
    int port = g_IniOptions.debugPort >= 0 ? g_IniOptions.debugPort : g_GameHeader.debuggerPort;
    bool oldStyle = !g_GameHeader.majorVersion2;
    if (DbgServer_Start(listen.address.c_str(), listen.onlyPeer.c_str(), port, oldStyle)) {
        g_DebugServer.oldStyle = oldStyle;
        g_DebugServer.started = true;
        SDebugShellHooks hooks;
        hooks.restartGame = Command_GameRestart;
        hooks.closing = [] { return g_RunState.quitReceived; };
        Debug_SetShellHooks(hooks);
        DebuggerCreateIPSocket(g_IniOptions.debugIP.c_str(), std::max(g_IniOptions.debugPort, 0));
    } else {
        SECOND_CONSOLE("[DbgServer]Failed\n");
    }
}

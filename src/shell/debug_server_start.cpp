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

namespace {

// One host: not "this network" (0.x, 0.0.0.0 among them, which would turn the peer check off),
// not multicast or the reserved block, and not the broadcast address.
bool IsOneHost(std::uint32_t host) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&host);
    return bytes[0] != 0 && bytes[0] < 224;
}

}  // namespace

SDebugListen DebugServer_ListenAddress(const std::string& debugIP) {
    // The port reads and writes the game's memory and runs any builtin: it is open to the
    // debugger's host only. The address is in network order, so its first byte is the first
    // number of the dotted text.
    if (debugIP.empty() || debugIP == "localhost") return {kDebugServerDefaultAddress, ""};
    std::uint32_t host = 0;
    const bool resolved = Net_ResolveIPv4(debugIP.c_str(), &host);
    if (resolved && *reinterpret_cast<const unsigned char*>(&host) == 127) return {kDebugServerDefaultAddress, ""};
    if (!resolved || !IsOneHost(host)) {
        MAIN_CONSOLE("debugIP %s is not one host: the debug port listens on %s only\n", debugIP.c_str(),
                     kDebugServerDefaultAddress);
        return {kDebugServerDefaultAddress, ""};
    }
    char dotted[16] = {};
    Net_FormatIPv4(host, dotted, sizeof dotted);
    return {"0.0.0.0", dotted};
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

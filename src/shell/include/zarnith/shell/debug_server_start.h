// When start-up starts the remote-debugger server, and on which address it listens. The server
// itself belongs to the networking subsystem. Its settings
// come from the command line ("-debug"), "options.ini" ("Debug", "NewDebugger", "debugIP") and
// the header (debug-disabled byte, debugger port, major version).
#pragma once

#include <string>

struct SDebugServerState {
    bool started = false;   // the game waits for the debugger before its global initialisers
    bool oldStyle = false;  // the server talks to an old-style (not major-version-2) game
    bool released = false;  // the debugger ended the wait: the game entered its first room
};
extern SDebugServerState g_DebugServer;

// The address the server listens on when "debugIP" names no other host.
inline constexpr const char* kDebugServerDefaultAddress = "127.0.0.1";

// The start rule. Never when the header disables debugging; without the debug flag always
// (and it sets the new-debugger flag); with it only for the new debugger or a major-version-2
// game.
bool DebugServer_ShouldStart(bool headerDisablesDebug, bool debugFlag, bool* newDebugger, bool majorVersion2);

// Where the server listens and whom it lets in. "debugIP" names the debugger's host: the
// loopback address unless it names another single host, in which case every local address
// listens but only that host is accepted. An address that is not one host (0.0.0.0, broadcast,
// multicast) or does not resolve keeps the loopback address, with a console line.
struct SDebugListen {
    std::string address;   // dotted local address to bind
    std::string onlyPeer;  // the one host accepted; empty: any (the loopback address admits only local peers)
};
SDebugListen DebugServer_ListenAddress(const std::string& debugIP);

// Start-up's step: applies the rule and opens the debug port when the rule says so.
void DebugServer_StartUp();

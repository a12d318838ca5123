// When start-up starts the remote-debugger server, and on which address it listens. The server
// itself belongs to the networking subsystem, which installs its starter here. Its settings
// come from the command line ("-debug"), "options.ini" ("Debug", "NewDebugger", "debugIP") and
// the header (debug-disabled byte, debugger port, major version).
#pragma once

#include <string>

struct SDebugServerState {
    bool started = false;   // the game waits for the debugger before its first room
    bool oldStyle = false;  // the server talks to an old-style (not major-version-2) game
};
extern SDebugServerState g_DebugServer;

// The address the server listens on when none is named.
inline constexpr const char* kDebugServerDefaultAddress = "127.0.0.1";

// The start rule. Never when the header disables debugging; without the debug flag always
// (and it sets the new-debugger flag); with it only for the new debugger or a major-version-2
// game.
bool DebugServer_ShouldStart(bool headerDisablesDebug, bool debugFlag, bool* newDebugger, bool majorVersion2);

// The address to listen on: the one "debugIP" names, else the loopback address only.
std::string DebugServer_ListenAddress(const std::string& debugIP);

// Opens the server on the address and port; false when it could not. Installed by the
// networking subsystem; without one no server is started.
using DebugServerStarter = bool (*)(const char* address, int port, bool oldStyle);
void DebugServer_SetStarter(DebugServerStarter starter);

// Start-up's step: applies the rule and starts the server when the rule says so and a starter
// is installed.
void DebugServer_StartUp();

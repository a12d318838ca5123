#pragma once
// The remote debugger's server: the debug port, its one connection's requests, pausing and
// stepping the game, and the per-frame service. Runs on the main thread.

#include <cstdint>
#include <vector>

class qvSocket;

enum eDebugCommand : std::uint32_t {
    eDebugCommand_Status = 1,
    eDebugCommand_GameData = 2,
    eDebugCommand_Pause = 3,
    eDebugCommand_Resume = 4,
    eDebugCommand_Step = 6,
    eDebugCommand_Instances = 7,
    eDebugCommand_Structs = 8,
    eDebugCommand_Breakpoints = 9,
    eDebugCommand_Watches = 10,
    eDebugCommand_VMState = 11,
    eDebugCommand_Arrays = 12,
    eDebugCommand_DataStructures = 13,
    eDebugCommand_Restart = 14,
    eDebugCommand_SelectedInstance = 15,
    eDebugCommand_Buffers = 16,
    eDebugCommand_SetDataStructure = 17,
    eDebugCommand_Pixels = 18,
    eDebugCommand_Batch = 19,
    eDebugCommand_Quit = 20,
    eDebugCommand_SideFile = 21,
};

// Ports tried in a row when the first is busy.
constexpr int kDebugPortTries = 5;
// Frame-rate samples kept between two status polls.
constexpr std::size_t kDebugFrameSamples = 128;

struct SDebuggerState {
    bool serverUp = false;            // the debug port is open
    bool connected = false;           // a debugger completed the handshake
    bool paused = false;              // the debugger holds the game
    bool waiting = false;             // the game waits for the debugger (set when the server starts)
    bool breakpointsReceived = false; // the first breakpoint command arrived: the start-up wait ends
    bool quitRequested = false;       // the server goes once the debugger has disconnected
    bool restartPending = false;      // breakpoints stay lifted until the restart is applied
    bool oldStyle = false;            // a game of the older format
    std::int32_t port = 0;            // the port the server listens on
    std::int32_t selectedInstance = -1;  // id of the instance clicked while paused
    std::int64_t lastUpdate = 0;      // microseconds, at the start of every Debug_Update
    std::vector<float> samples;       // frame rates since the last status poll (current format, at most 128)
    float sampleTotal = 0;            // older format: their sum and count instead
    std::int32_t sampleCount = 0;
    std::int32_t framesLastSecond = 0;  // frames counted in the last whole second
    bool runFast = false;             // the debugger asked the frame loop not to wait
    bool leftWasDown = false;         // the left mouse button at the last look while paused
    // Instructions a watch or a breakpoint condition may run; past them it fails as if its code
    // had raised an error (a watch that loops for ever would hold the game).
    std::int64_t evaluationBudget = 10000000;
    // Instructions all the evaluations of one request may run together (every watch of it, in
    // a batch too), and all the breakpoint conditions between two updates: a request of a
    // hundred endless watches costs what one costs.
    std::int64_t requestBudget = 10000000;
    std::int64_t requestLeft = 10000000;    // of the request being answered
    std::int64_t conditionsLeft = 10000000; // of the conditions until the next update
    std::int64_t evaluationSpent = 0;       // instructions run by evaluations since start (tests)
};
extern SDebuggerState g_Debugger;

// Opens the debug port on the listening address (dotted text), accepting only onlyPeer when
// it names an address. A busy port moves on by one, up to kDebugPortTries ports.
bool DbgServer_Start(const char* listenAddress, const char* onlyPeer, int port, bool oldStyle);
// Closes the port and forgets the connection and the debugger state.
void DbgServer_Destroy();

// One complete debugger packet of the connected debugger.
void ProcessDebugPacket(qvSocket* connection, const std::uint8_t* data, long length);
// The handshake of a debugger connection completed, or its connection went away.
void Debug_SetConnected(bool connected);
void Debug_Disconnected();
bool Debug_IsConnected();

// The per-frame service: lifts the break words, serves the connection, re-arms them.
void Debug_Update();
void Debug_SetPaused(bool paused);
// Holds the game while paused; 1 when a step was asked for, 0 when resumed or closing.
int Debug_PauseLoop();
// A frame's measured rate and the frames of the last whole second, kept for the status poll
// while running.
void Debug_AddFrameSample(float framesPerSecond, std::int32_t framesLastSecond);
// The announcement of the game to the "debugIP" host: a framed "ZNR:Ping" datagram every half
// second from Debug_Update until a debugger connects. No host: no pings.
void DebuggerCreateIPSocket(const char* host, int port);
void DebuggerDestroyIPSocket();
void Debug_SendPing();
// What the debugger needs of the shell: its restart (command 14) and whether the program is
// closing (the pause loop lets go then). Null members do nothing / say no.
struct SDebugShellHooks {
    void (*restartGame)() = nullptr;
    bool (*closing)() = nullptr;
};
void Debug_SetShellHooks(const SDebugShellHooks& hooks);
// Bracket a modal dialog: while it holds the main thread the "Debugger Thread" polls the
// server every 16 ms (with the break words in place, as the pause loop does).
void Debug_StartThread();
void Debug_StopThread();
// While paused: a click of the left button selects the first live instance of the room under
// the mouse (by its bounding box and precise mask), or none.
void Debug_SelectInstanceUnderMouse();
// The shell applied a restart: the break words go back in.
void Debug_RearmAfterRestart();
// Whether start-up's wait for the debugger is over (its first breakpoint command came).
bool Debug_StartupWaitOver();
// Start-up's wait before the global initialisers run: whether the game still waits (a server is
// up, the program is not closing and the wait is not over), and one turn of it (the window's
// messages, then Debug_Update).
bool Debug_StartupWaiting();
void Debug_StartupPoll();

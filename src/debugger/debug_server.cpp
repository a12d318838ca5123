#include "zarnith/debugger/debug_server.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "zarnith/debugger/debug_breakpoints.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_watches.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/profiler.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/foundation/thread.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/input/input_state.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/rooms/room.h"
#include "zarnith/vm/debug_info.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/interpreter.h"

SDebuggerState g_Debugger;

namespace {

std::unique_ptr<qvServer> g_server;  // the debug port and its one connection
SDebugShellHooks g_shell;            // the restart and closing query the shell installs

// The announcement to a debugger host until a debugger connects.
struct SDebugPing {
    std::string host;                  // the "debugIP" host
    int port = 0;                      // its port (0 when the option named none)
    int socket = -1;                   // socket-table slot the pings leave from, as a game's socket; -1: none
    bool ready = false;                // the slot was made: Debug_Update pings
    std::int64_t lastSent = 0;         // microseconds of the last ping
};
SDebugPing g_ping;

void PollServer() {
    if (g_server) g_server->Poll();
}

// Serves the debugger while a modal dialog holds the main thread; null when none runs.
std::unique_ptr<Thread> g_thread;
constexpr auto kThreadPollInterval = std::chrono::milliseconds(16);
// Set on the "Debugger Thread": the window belongs to the main thread, which the dialog holds.
thread_local bool t_onDebuggerThread = false;

int DebugThreadProc(Thread* thread) {
    t_onDebuggerThread = true;
    while (!thread->QuitRequested()) {
        PollServer();
        std::this_thread::sleep_for(kThreadPollInterval);
    }
    return 0;
}

constexpr std::int64_t kPingInterval = 500000;
constexpr char kPingText[] = "ZNR:Ping";

// How long the pause loop sleeps between polls.
constexpr auto kPausePollInterval = std::chrono::milliseconds(2);

// Records where the step starts: the running code's source, its line and the call depth.
void BeginStep(std::int32_t kind) {
    SVMDebuggerState& d = g_VMDebugger;
    d.stepSource = nullptr;
    d.stepLine = -1;
    d.stepDepth = 0;
    if (VMExec* ctx = g_pCurrentExec; ctx && ctx->code) {
        d.stepSource = ctx->code->sourceAgain;
        if (d.stepSource && *d.stepSource)
            d.stepLine = VMDebugInfo_GetLine(VMDebugInfo_FindEntry(ctx->code->lines, ctx->currentPc), d.stepSource,
                                             nullptr);
        d.stepDepth = VM_TotalDepth();
    }
    g_Debugger.paused = false;
    // A negative kind asks for no step; a kind past the three steps over (the interpreter's rule
    // for every kind but into and out).
    d.stepMode = kind >= 0 ? kind : -1;
}

// The interpreter stops here at a break word or a finished step.
void PauseFromInterpreter(VMExec*) {
    Profiler::SetPaused(true);
    Debug_PauseLoop();
}

// A runtime error while a debugger is connected: the game waits at it, the text in the state.
void HoldAtError(const char* text) {
    Debug_SetPendingError(text);
    g_VMDebugger.stepMode = -1;
    Profiler::SetPaused(true);
    Debug_PauseLoop();
    Debug_SetPendingError(nullptr);
}

// Command 14: the break words stay lifted until the shell has restarted the game.
void Restart() {
    g_Debugger.restartPending = true;
    g_VMDebugger.keepTrapsRemoved = true;
    VM_DebuggerLiftTraps();
    if (g_shell.restartGame) g_shell.restartGame();
    if (g_Debugger.paused) Debug_SetPaused(false);
}

}  // namespace

bool DbgServer_Start(const char* listenAddress, const char* onlyPeer, int port, bool oldStyle) {
    std::uint32_t address = 0;
    std::uint32_t peer = 0;
    if (!Net_ResolveIPv4(listenAddress && *listenAddress ? listenAddress : "127.0.0.1", &address)) return false;
    if (onlyPeer && *onlyPeer && !Net_ResolveIPv4(onlyPeer, &peer)) return false;
    // A peer of 0 accepts everyone: off the loopback address the port is open to one host only.
    const bool loopback = *reinterpret_cast<const unsigned char*>(&address) == 127;
    if (!loopback && (peer == 0 || peer == 0xFFFFFFFFu)) {
        MAIN_CONSOLE("[DbgServer]refused: listening on %s needs one debugger host\n", listenAddress);
        return false;
    }
    SDebuggerConnectionHooks hooks;
    hooks.connected = [] { Debug_SetConnected(true); };
    hooks.disconnected = Debug_Disconnected;
    hooks.packet = ProcessDebugPacket;
    Network_SetDebuggerHooks(hooks);
    for (int attempt = 0; attempt < kDebugPortTries; ++attempt, ++port) {
        SECOND_CONSOLE("Creating Debugger server port:%d\n", port);
        auto server = std::make_unique<qvServer>(false);
        if (server->Start(eSocketType_tcp, port, 1, true, address, peer) == 0) {
            SECOND_CONSOLE("[DbgServer]%d\n", port);
            g_server = std::move(server);
            g_Debugger = SDebuggerState{};
            g_Debugger.serverUp = true;
            g_Debugger.waiting = true;
            g_Debugger.oldStyle = oldStyle;
            g_Debugger.port = g_server->m_listen->m_port;
            // Messages for the current format; the older one captures the console instead.
            Debug_SetMessagesEnabled(!oldStyle);
            if (oldStyle) {
                Console_SetDebuggerSink(Debug_AppendOutput);
                Console_SetDebuggerForwarding(true);
            }
            return true;
        }
    }
    return false;
}

void DbgServer_Destroy() {
    if (g_Debugger.connected) Debug_Disconnected();
    if (g_Debugger.oldStyle) Console_SetDebuggerForwarding(false);
    DebuggerDestroyIPSocket();
    g_server.reset();
    g_Debugger = SDebuggerState{};
    g_VMDebugger.keepTrapsRemoved = false;
    Debug_SetMessagesEnabled(false);
}

void Debug_StartThread() {
    Profiler::SetPaused(true);
    if (g_thread || !g_server) return;
    g_thread = std::make_unique<Thread>();
    if (!g_thread->Start(DebugThreadProc, nullptr, "Debugger Thread", 1)) g_thread.reset();
}

void Debug_StopThread() {
    Profiler::SetPaused(false);
    if (!g_thread) return;
    g_thread->RequestQuit();
    g_thread->WaitForExit();
    g_thread.reset();
}

void Debug_SetShellHooks(const SDebugShellHooks& hooks) { g_shell = hooks; }

void Debug_SelectInstanceUnderMouse() {
    const bool down = g_IOMessage.mouseHeld[0] != 0;
    const bool pressed = down && !g_Debugger.leftWasDown;
    g_Debugger.leftWasDown = down;
    if (!pressed) return;
    g_Debugger.selectedInstance = -1;
    SWindowRoom room;
    if (!Window_CurrentRoom(&room)) return;
    const auto x = static_cast<float>(Window_GetMouseRoomX(&room, 0));
    const auto y = static_cast<float>(Window_GetMouseRoomY(&room, 0));
    for (CInstance* in = Run_Room->m_pActiveFirst; in; in = in->m_pNext) {
        if (in->m_Instflags & kInstanceFlags_NotLive) continue;
        if (in->CollidePoint(x, y, true)) {
            g_Debugger.selectedInstance = in->i_id;
            return;
        }
    }
}

void DebuggerCreateIPSocket(const char* host, int port) {
    if (!host || !*host) return;
    SECOND_CONSOLE("DebuggerCreateIPSocket\n");
    g_ping.host = host;
    g_ping.port = port;
    // Made as a game's UDP socket is: it takes a slot of the socket table until a debugger comes.
    SSocketLockGuard lock;
    const int index = Socket_AllocSlot();
    if (index >= 0) {
        auto socket = std::make_unique<qvSocket>(eSocketType_udp);
        socket->m_index = index;
        socket->AllocReceiveBuffer(kSocketReceiveSize);
        socket->CreateOsSocket();
        Socket_SetSocket(index, std::move(socket), false);
    }
    g_ping.socket = index;
    g_ping.ready = index >= 0;
    g_ping.lastSent = 0;
}

void DebuggerDestroyIPSocket() {
    if (g_ping.socket >= 0) {
        SECOND_CONSOLE("DebuggerDestroyIPSocket %d\n", g_ping.socket);
        FreeSocket(g_ping.socket);
        g_ping.socket = -1;
    }
    g_ping.ready = false;
}

void Debug_SendPing() {
    if (!g_ping.ready) return;
    const std::int64_t now = Timing_GetMicroseconds();
    if (g_ping.lastSent != 0 && now - g_ping.lastSent <= kPingInterval) return;
    g_ping.lastSent = now;
    SSocketLockGuard lock;
    SECOND_CONSOLE("PingIP %s Port:%d\n", g_ping.host.c_str(), g_ping.port);
    // The game may have destroyed the slot (and made another socket in it): the slot's socket sends.
    qvSocket* socket = Socket_Get(g_ping.socket);
    if (!socket) return;
    const long sent = socket->SendTo(g_ping.host.c_str(), g_ping.port, kPingText, sizeof(kPingText) - 1, true);
    MAIN_CONSOLE("---sent= %d\n", static_cast<int>(sent));
}

void Debug_RearmAfterRestart() {
    if (!g_server || !g_Debugger.restartPending) return;
    g_Debugger.restartPending = false;
    g_VMDebugger.keepTrapsRemoved = false;
    VM_DebuggerArmTraps();
}

void ProcessDebugPacket(qvSocket* connection, const std::uint8_t* data, long length) {
    CDebugRequest request(data, length);
    const std::uint32_t command = request.Command();
    g_Debugger.requestLeft = g_Debugger.requestBudget;
    switch (command) {
        case eDebugCommand_Pause: Debug_SetPaused(true); return;
        case eDebugCommand_Resume: Debug_SetPaused(false); return;
        case eDebugCommand_Step: BeginStep(request.S32()); return;
        case eDebugCommand_Breakpoints: Debug_SetBreakpoints(data, length, g_Debugger.oldStyle); return;
        case eDebugCommand_SelectedInstance: Debug_ProcessReadRequest(connection, data, length); return;
        case eDebugCommand_Quit:
            g_Debugger.quitRequested = true;
            SECOND_CONSOLE("Got Debugger quit command\n");
            return;
        case eDebugCommand_Restart: Restart(); return;
        case eDebugCommand_Status:
        case eDebugCommand_Watches:
        case eDebugCommand_VMState:
        case eDebugCommand_SetDataStructure:
        case eDebugCommand_Pixels:
        case eDebugCommand_Instances:
        case eDebugCommand_Structs:
        case eDebugCommand_Arrays:
        case eDebugCommand_DataStructures:
        case eDebugCommand_Buffers:
        case eDebugCommand_Batch:
        case eDebugCommand_SideFile: Debug_ProcessReadRequest(connection, data, length); return;
        case eDebugCommand_GameData: Debug_SendGameData(connection); return;
        default: {
            // A peer can send a packet of this kind per few bytes: a line a second for each
            // command, the rest counted.
            static SNetworkLineLimit lines;
            std::int32_t held = 0;
            if (lines.Allow(command, &held)) {
                SECOND_CONSOLE("ProcessDebugPacket called with unknown command %d\n", static_cast<int>(command));
                if (held > 0) SECOND_CONSOLE("ProcessDebugPacket: %d more unknown commands were not shown\n", held);
            }
            return;
        }
    }
}

void Debug_SetConnected(bool connected) {
    // A debugger found the game: the announcement stops.
    if (connected) DebuggerDestroyIPSocket();
    g_Debugger.connected = connected;
    g_VMDebugger.attached = connected;
    g_VMDebugger.poll = connected ? Debug_Update : nullptr;
    g_VMDebugger.pause = connected ? PauseFromInterpreter : nullptr;
    g_VMDebugger.breakHolds = nullptr;
    g_VMDebugger.heldAtError = connected ? HoldAtError : nullptr;
    if (connected) Debug_InstallConditions();
    SECOND_CONSOLE(connected ? "Debugger connected\n" : "Debugger disconnected\n");
    if (!connected) {
        // The frames wait for the room speed again and the profiler stops.
        g_Debugger.runFast = false;
        Profiler::SetEnabled(false);
    }
}

void Debug_Disconnected() {
    // The break words may be in place (a disconnect seen while paused): put the code back
    // before the table is forgotten.
    VM_DebuggerLiftTraps();
    Debug_ClearBreakpoints();
    Debug_SetPaused(false);
    g_VMDebugger.stepMode = -1;
    Debug_SetConnected(false);
}

bool Debug_IsConnected() { return g_Debugger.connected; }

void Debug_SetPaused(bool paused) {
    Profiler::SetPaused(paused);
    g_Debugger.paused = paused;
    g_VMDebugger.stepSource = nullptr;
    g_VMDebugger.stepLine = -1;
    // The developer was in the debugger: the game they let go of comes back in front of it (but
    // not from the dialog's thread: the dialog stays in front until it is answered).
    if (!paused && !t_onDebuggerThread && !Window_GetFullscreen()) Window_BringToFront();
}

void Debug_Update() {
    if (!g_server) return;
    g_Debugger.lastUpdate = Timing_GetMicroseconds();
    g_Debugger.conditionsLeft = g_Debugger.requestBudget;
    VM_DebuggerLiftTraps();
    PollServer();
    if (!g_Debugger.restartPending) VM_DebuggerArmTraps();
    if (g_Debugger.waiting && !g_Debugger.paused) g_Debugger.waiting = false;
    Debug_SendPing();
    if (g_Debugger.paused) Debug_SelectInstanceUnderMouse();
    if (!g_Debugger.connected && g_Debugger.quitRequested) {
        SECOND_CONSOLE("Killing debug server\n");
        DbgServer_Destroy();
    }
}

int Debug_PauseLoop() {
    g_Debugger.paused = true;
    while (g_Debugger.paused && g_server) {
        Debug_SelectInstanceUnderMouse();
        g_Debugger.lastUpdate = Timing_GetMicroseconds();
        if (g_VMState.processMessages) g_VMState.processMessages();
        if (g_shell.closing && g_shell.closing()) break;
        PollServer();
        if (g_VMDebugger.stepMode >= 0) return 1;
        if (g_Debugger.paused) std::this_thread::sleep_for(kPausePollInterval);
    }
    return 0;
}

void Debug_AddFrameSample(float framesPerSecond, std::int32_t framesLastSecond) {
    if (!g_server || g_Debugger.paused) return;
    g_Debugger.framesLastSecond = framesLastSecond;
    if (g_Debugger.oldStyle) {
        g_Debugger.sampleTotal += framesPerSecond;
        ++g_Debugger.sampleCount;
    } else if (g_Debugger.samples.size() < kDebugFrameSamples) {
        g_Debugger.samples.push_back(framesPerSecond);
    }
}

bool Debug_StartupWaitOver() { return !g_Debugger.waiting && g_Debugger.breakpointsReceived; }

bool Debug_StartupWaiting() {
    // A server that went away, or a program closing, has nobody left to wait for.
    if (!g_server || (g_shell.closing && g_shell.closing())) return false;
    return !Debug_StartupWaitOver();
}

void Debug_StartupPoll() {
    if (g_VMState.processMessages) g_VMState.processMessages();
    Debug_Update();
    // Between polls the main thread rests, as in the pause loop.
    if (Debug_StartupWaiting()) std::this_thread::sleep_for(kPausePollInterval);
}

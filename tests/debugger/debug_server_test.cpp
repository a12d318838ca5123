// The remote debugger's server driven by a debugger peer written in the test, on 127.0.0.1,
// the debug port taken from the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../foundation/await.h"
#include "../world/vm/test_game.h"
#include "debug_requests.h"
#include "zarnith/debugger/debug_breakpoints.h"
#include "zarnith/debugger/debug_packet.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/debugger/debug_vm_state.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/platform/net/posix_socket.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"

namespace {

// Serves the debugger until the check holds; false when the wait hung.
template <typename Check>
bool UpdateUntil(Check check) {
    return testwait::Await([&] {
        Debug_Update();
        return check();
    });
}

// A debugger: a non-blocking client of the debug port.
class DebugPeer {
public:
    explicit DebugPeer(int port) {
        m_socket = Net_CreateStream();
        std::uint32_t loopback = 0;
        Net_ResolveIPv4("127.0.0.1", &loopback);
        EXPECT_EQ(Net_Connect(m_socket, loopback, port), kNetConnectDone);
        Net_SetNonBlocking(m_socket);
    }
    ~DebugPeer() { Close(); }
    void Close() {
        if (m_socket != kNetInvalidSocket) Net_Close(m_socket);
        m_socket = kNetInvalidSocket;
    }

    // Reads the hello, answers it and waits for the reply; true once connected.
    bool Handshake() {
        if (!ReadAtLeast(kHandshakeHelloSize)) return false;
        if (m_got.compare(0, kHandshakeHelloSize, std::string(kHandshakeHello, kHandshakeHelloSize)) != 0) return false;
        m_got.erase(0, kHandshakeHelloSize);
        Send(Word(kHandshakeAnswerWord1) + Word(kHandshakeAnswerWord2) + Word(kHandshakeAnswerSize) + Word(0));
        if (!ReadAtLeast(kHandshakeReplySize)) return false;
        m_got.erase(0, kHandshakeReplySize);
        return UpdateUntil([] { return Debug_IsConnected(); });
    }

    void Send(const std::string& bytes) { ASSERT_EQ(Net_Send(m_socket, bytes.data(), static_cast<long>(bytes.size())), static_cast<long>(bytes.size())); }

    // The next reply (magic and length first), or empty when the wait hung.
    std::string Reply() {
        if (!ReadAtLeast(8)) return "";
        const std::uint32_t length = Packet_Word(reinterpret_cast<const std::uint8_t*>(m_got.data()) + 4);
        if (length < 8 || !ReadAtLeast(length)) return "";
        std::string reply = m_got.substr(0, length);
        m_got.erase(0, length);
        return reply;
    }

    // Whether the server closed the connection (serving it meanwhile).
    bool ClosedByServer() {
        return UpdateUntil([&] { return Drain() == 0; });
    }
    const std::string& Pending() {
        Drain();
        return m_got;
    }

private:
    // Reads what is waiting: 0 when the server closed, 1 otherwise.
    int Drain() {
        char chunk[4096];
        for (;;) {
            const long n = Net_Receive(m_socket, chunk, sizeof(chunk));
            if (n == 0) return 0;
            if (n < 0) return Net_WouldBlock(Net_LastError()) ? 1 : 0;
            m_got.append(chunk, static_cast<size_t>(n));
        }
    }
    bool ReadAtLeast(size_t count) {
        return UpdateUntil([&] {
            Drain();
            return m_got.size() >= count;
        });
    }

    TNetSocket m_socket = kNetInvalidSocket;
    std::string m_got;
};

class DebugServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        Timing_SetClock(nullptr);
        DbgServer_Destroy();
        VM_DebuggerLiftTraps();
        Debug_ClearBreakpoints();
    }
    // Opens the debug port on a free port; the port.
    int Start() {
        const int port = FreePort();
        EXPECT_TRUE(DbgServer_Start("127.0.0.1", "", port, false));
        return g_Debugger.port;
    }
    static int FreePort() {
        const TNetSocket probe = Net_CreateStream();
        std::uint32_t loopback = 0;
        Net_ResolveIPv4("127.0.0.1", &loopback);
        EXPECT_EQ(Net_Bind(probe, loopback, 0), 0);
        const int port = Net_LocalPort(probe);
        Net_Close(probe);
        return port;
    }
};

TEST_F(DebugServerTest, ABusyPortMovesOnByOneAndFiveBusyPortsFail) {
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    // Five listeners on consecutive ports; a taken neighbour makes the test look for another run.
    std::vector<TNetSocket> taken;
    int first = 0;
    for (int tries = 0; tries < 20 && taken.size() < 5; ++tries) {
        for (TNetSocket s : taken) Net_Close(s);
        taken.clear();
        first = FreePort();
        for (int i = 0; i < 5; ++i) {
            const TNetSocket s = Net_CreateStream();
            if (Net_Bind(s, loopback, first + i) != 0 || Net_Listen(s, 1) != 0) {
                Net_Close(s);
                break;
            }
            taken.push_back(s);
        }
    }
    ASSERT_EQ(taken.size(), 5u);
    EXPECT_FALSE(DbgServer_Start("127.0.0.1", "", first, false));
    EXPECT_FALSE(g_Debugger.serverUp);
    Net_Close(taken.back());
    taken.pop_back();
    ASSERT_TRUE(DbgServer_Start("127.0.0.1", "", first, false));
    EXPECT_EQ(g_Debugger.port, first + 4);
    EXPECT_TRUE(g_Debugger.waiting);
    for (TNetSocket s : taken) Net_Close(s);
}

TEST_F(DebugServerTest, AHandshakeConnectsAndTheFirstBreakpointCommandEndsTheWait) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    EXPECT_TRUE(g_VMDebugger.attached);
    EXPECT_FALSE(Debug_StartupWaitOver());
    // Start-up's wait turns until then, and lets go of a program that is closing.
    EXPECT_TRUE(Debug_StartupWaiting());
    SDebugShellHooks closing;
    closing.closing = [] { return true; };
    Debug_SetShellHooks(closing);
    EXPECT_FALSE(Debug_StartupWaiting());
    Debug_SetShellHooks(SDebugShellHooks{});
    peer.Send(Request(eDebugCommand_Breakpoints, Word(0)));
    EXPECT_TRUE(UpdateUntil([] {
        Debug_StartupPoll();
        return !Debug_StartupWaiting();
    }));
    EXPECT_TRUE(Debug_StartupWaitOver());

    peer.Send(Request(eDebugCommand_SelectedInstance));
    const std::string reply = peer.Reply();
    ASSERT_EQ(reply.size(), 16u);
    EXPECT_EQ(WordAt(reply, 0), kDebugPacketMagic);
    EXPECT_EQ(WordAt(reply, 8), 15u);
    EXPECT_EQ(static_cast<std::int32_t>(WordAt(reply, 12)), -1);

    peer.Close();
    EXPECT_TRUE(UpdateUntil([] { return !Debug_IsConnected(); }));
    EXPECT_FALSE(g_VMDebugger.attached);
}

TEST_F(DebugServerTest, PauseResumeAndStepSetTheInterpreterState) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    peer.Send(Request(eDebugCommand_Pause));
    EXPECT_TRUE(UpdateUntil([] { return g_Debugger.paused; }));
    peer.Send(Request(eDebugCommand_Resume));
    EXPECT_TRUE(UpdateUntil([] { return !g_Debugger.paused; }));

    // Without running code a step starts from no line at depth 0.
    g_Debugger.paused = true;
    peer.Send(Request(eDebugCommand_Step, Word(1)));
    EXPECT_EQ(Debug_PauseLoop(), 1);
    EXPECT_EQ(g_VMDebugger.stepMode, 1);
    EXPECT_EQ(g_VMDebugger.stepLine, -1);
    EXPECT_EQ(g_VMDebugger.stepDepth, 0);
    EXPECT_FALSE(g_Debugger.paused);
    // A negative kind asks for no step.
    peer.Send(Request(eDebugCommand_Step, Word(0xFFFFFFFFu)));
    EXPECT_TRUE(UpdateUntil([] { return g_VMDebugger.stepMode == -1; }));
}

// Resuming brings a windowed game's window to the front; a full-screen one, or a resume served by
// the "Debugger Thread" while a dialog holds the main thread, leaves it where it is.
TEST_F(DebugServerTest, ResumeBringsTheWindowToTheFront) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    g_Recording.Clear();
    g_Recording.window.exists = true;
    std::vector<std::string> calls;
    g_Recording.listener = [&calls](const std::string& call) { calls.push_back(call); };
    auto pauseAndResume = [&peer](bool onThread) {
        peer.Send(Request(eDebugCommand_Pause));
        EXPECT_TRUE(UpdateUntil([] { return g_Debugger.paused; }));
        if (onThread) Debug_StartThread();
        peer.Send(Request(eDebugCommand_Resume));
        if (onThread) {
            EXPECT_TRUE(testwait::Await([] { return !g_Debugger.paused; }));
            Debug_StopThread();
        }
        EXPECT_TRUE(UpdateUntil([] { return !g_Debugger.paused; }));
    };
    pauseAndResume(false);
    EXPECT_EQ(calls, std::vector<std::string>{"BringWindowToFront"});
    calls.clear();
    pauseAndResume(true);
    g_GameWindow.fullScreen = true;
    pauseAndResume(false);
    g_GameWindow.fullScreen = false;
    EXPECT_TRUE(calls.empty());
    g_Recording.Clear();
}

// The runtime clock, held by the tests that set it.
std::int64_t g_now = 1000000;
// Turns of the pause loop, counted by the message pump it runs.
std::atomic<int> g_pauseServes{0};

TEST_F(DebugServerTest, ADisconnectWhilePausedPutsTheCodeBack) {
    std::uint32_t code[3] = {0x11111111u, 0x22222222u, 0x33333333u};
    g_VMDebugger.breakpoints[0] = SVMBreakpoint{&code[1], code[1], true};
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    VM_DebuggerArmTraps();
    ASSERT_EQ(code[1], 0xFFFF0000u);
    // The pause loop serves the connection with the break words in place.
    std::thread closer([&peer] {
        testwait::Await([] { return g_pauseServes.load() > 0; });
        peer.Close();
    });
    g_pauseServes = 0;
    const auto pump = g_VMState.processMessages;
    g_VMState.processMessages = [] { ++g_pauseServes; };
    EXPECT_EQ(Debug_PauseLoop(), 0);
    g_VMState.processMessages = pump;
    closer.join();
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_EQ(code[1], 0x22222222u);
    EXPECT_FALSE(g_VMDebugger.breakpoints[0].used);
}

std::uint64_t AddressOf(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A breakpoint entry of a current-format game: address, add, condition bytes.
std::string Entry(std::uint64_t address, bool add, const std::string& condition = "") {
    return Word64(address) + Word(add ? 1 : 0) + Word(static_cast<std::uint32_t>(condition.size())) + condition;
}

int UsedSlots() {
    int n = 0;
    for (const SVMBreakpoint& b : g_VMDebugger.breakpoints) n += b.used ? 1 : 0;
    return n;
}

TEST_F(DebugServerTest, BreakpointsTakeOnlyInstructionStartsOfLoadedCode) {
    // push.i 5 (an instruction with its operand word), popz, exit.
    std::uint32_t words[4] = {VM_MakeWord(eVMOp_Push, eVMType_Int, 0, 0), 5, VM_MakeWord(eVMOp_PopZ, eVMType_Int, 0, 0),
                              VM_MakeWord(eVMOp_Exit, eVMType_Int, 0, 0)};
    const std::uint32_t original[4] = {words[0], words[1], words[2], words[3]};
    CCode code(0, 0);
    code.buffer = new VMBuffer();
    code.buffer->words = words;
    code.buffer->size = sizeof(words);
    std::uint32_t foreign = 0;

    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    const std::string entries = Entry(AddressOf(&words[0]), true, "cond") + Entry(AddressOf(&words[1]), true) +
                                Entry(AddressOf(&words[2]), true) + Entry(AddressOf(&words[0]) + 2, true) +
                                Entry(AddressOf(&foreign), true) + Entry(AddressOf(&words[4]), true) +
                                Entry(AddressOf(&words[0]), true);
    peer.Send(Request(eDebugCommand_Breakpoints, Word(7) + entries));
    ASSERT_TRUE(UpdateUntil([] { return UsedSlots() == 2; }));
    EXPECT_EQ(g_VMDebugger.breakpoints[0].address, &words[0]);
    EXPECT_EQ(g_VMDebugger.breakpoints[0].savedWord, original[0]);
    ASSERT_NE(Debug_BreakpointCondition(0), nullptr);
    EXPECT_EQ(Debug_BreakpointCondition(0)->size(), 4u);
    EXPECT_EQ(g_VMDebugger.breakpoints[1].address, &words[2]);
    EXPECT_EQ(Debug_BreakpointCondition(1), nullptr);
    // Between two updates the break words stand over the instruction words only.
    EXPECT_EQ(words[0], 0xFFFF0000u);
    EXPECT_EQ(words[1], original[1]);
    EXPECT_EQ(words[2], 0xFFFF0000u);

    // With break words in place the instructions are still found; removing one frees it.
    peer.Send(Request(eDebugCommand_Breakpoints, Word(1) + Entry(AddressOf(&words[2]), false)));
    ASSERT_TRUE(UpdateUntil([] { return UsedSlots() == 1; }));
    EXPECT_EQ(Debug_InstructionAt(AddressOf(&words[3])), &words[3]);

    // A count far past the entries the request holds, and a condition size past its end.
    peer.Send(Request(eDebugCommand_Breakpoints, Word(0xFFFFFFF0u) + Entry(AddressOf(&words[3]), true)));
    peer.Send(Request(eDebugCommand_Breakpoints, Word(1) + Word64(AddressOf(&words[2])) + Word(1) + Word(1000)));
    ASSERT_TRUE(UpdateUntil([] { return UsedSlots() == 2; }));
    EXPECT_EQ(g_VMDebugger.breakpoints[1].address, &words[3]);

    peer.Close();
    ASSERT_TRUE(UpdateUntil([] { return !Debug_IsConnected(); }));
    EXPECT_EQ(UsedSlots(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], original[i]) << i;
}

// The code object of that name among the loaded ones.
CCode* LoadedCode(const char* name) {
    for (CCode* c = Code_First(); c; c = c->next)
        if (c->name && std::string(c->name) == name) return c;
    return nullptr;
}

TEST_F(DebugServerTest, AConditionDecidesTheStopAndTheHeldStateShowsTheCallers) {
    StartTestRuntime();
    // event: return scr_outer(2); scr_outer: return scr_inner(2); scr_inner: return 3.
    TestGame game(
        "event:\n  push.d 2\n  conv.d.v\n  call.i 100000 argc=1\n  ret.v\n"
        "outer:\n  push.d 2\n  conv.d.v\n  call.i 100001 argc=1\n  ret.v\n"
        "inner:\n  push.d 3\n  conv.d.v\n  ret.v\n",
        {{"gml_Script_scr_outer", "outer", 1}, {"gml_Script_scr_inner", "inner", 1}, {"gml_Object_o_Step_0", "event"}},
        {{"zel_Script_scr_outer", 0}, {"zel_Script_scr_inner", 1}});
    ASSERT_TRUE(game.prepared);
    CCode* inner = LoadedCode("gml_Script_scr_inner");
    ASSERT_NE(inner, nullptr);
    const std::uint64_t block = AddressOf(inner->buffer->words);
    const std::uint64_t at = block + static_cast<std::uint64_t>(inner->startOffset);
    CCode* event = game.MakeCode(2);

    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    const std::string noStop = Text("x") + FromSource("push.d 0.4\nconv.d.v\nret.v\n").Bytes();
    peer.Send(Request(eDebugCommand_Breakpoints, Word(1) + Entry(at, true, noStop)));
    ASSERT_TRUE(UpdateUntil([] { return UsedSlots() == 1; }));
    EXPECT_EQ(RunCode(event).val, 3);
    EXPECT_TRUE(peer.Pending().empty());

    const std::string stop = Text("x") + FromSource("push.d 1\nconv.d.v\nret.v\n").Bytes();
    peer.Send(Request(eDebugCommand_Breakpoints, Word(2) + Entry(at, false) + Entry(at, true, stop)));
    ASSERT_TRUE(UpdateUntil([&stop] {
        const std::vector<std::uint8_t>* c = Debug_BreakpointCondition(0);
        return UsedSlots() == 1 && c && std::string(c->begin(), c->end()) == stop;
    }));
    // Served while the game is held at the break: the state, then the resume.
    peer.Send(Request(eDebugCommand_VMState, Word(0x7F)) + Request(eDebugCommand_Resume));
    EXPECT_EQ(RunCode(event).val, 3);
    ReplyReader r(peer.Reply(), 12);
    EXPECT_EQ(r.U32(), 1u);
    r.U32();
    r.U64();
    EXPECT_EQ(r.U64(), block);
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(inner->startOffset));
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);  // self: no instance
    EXPECT_EQ(r.U32(), 0xFFFFFFu);    // unset
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 0xFFFFFFu);
    EXPECT_EQ(r.U32(), 0u);  // locals
    EXPECT_EQ(r.U32(), 0u);  // no self record
    // The innermost call's argument, then the two callers with theirs.
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.Number(), 2);
    EXPECT_EQ(r.U32(), 2u);
    const CCode* outer = LoadedCode("gml_Script_scr_outer");
    for (const CCode* caller : {outer, static_cast<const CCode*>(event)}) {
        EXPECT_EQ(r.U64(), AddressOf(caller->buffer->words));
        r.U32();
        r.U32();
        r.U32();
        r.U32();
        r.U32();
        const std::uint32_t args = r.U32();
        for (std::uint32_t i = 0; i < args; ++i) r.Number();
        EXPECT_EQ(r.U32(), 0u);
    }
    EXPECT_FALSE(g_Debugger.paused);
    // The breakpoints go before the game's code does.
    VM_DebuggerLiftTraps();
    Debug_ClearBreakpoints();
}

int g_restarts = 0;

TEST_F(DebugServerTest, RestartKeepsTheBreakWordsLiftedUntilItIsApplied) {
    std::uint32_t code[2] = {0x11111111u, 0x22222222u};
    g_VMDebugger.breakpoints[0] = SVMBreakpoint{&code[1], code[1], true};
    SDebugShellHooks hooks;
    hooks.restartGame = [] { ++g_restarts; };
    Debug_SetShellHooks(hooks);
    g_restarts = 0;
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    EXPECT_EQ(code[1], kVMBreakWord);
    g_Debugger.paused = true;
    peer.Send(Request(eDebugCommand_Restart));
    ASSERT_TRUE(UpdateUntil([] { return g_restarts == 1; }));
    EXPECT_FALSE(g_Debugger.paused);
    // Polls before the restart is applied leave the code as it is.
    Debug_Update();
    EXPECT_EQ(code[1], 0x22222222u);
    Debug_RearmAfterRestart();
    EXPECT_FALSE(g_Debugger.restartPending);
    EXPECT_EQ(code[1], kVMBreakWord);
    VM_DebuggerLiftTraps();
    Debug_ClearBreakpoints();
    Debug_SetShellHooks({});
}

TEST_F(DebugServerTest, TheGamePingsTheDebugHostUntilADebuggerConnects) {
    g_now = 1000000;
    Timing_SetClock([] { return g_now; });
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    const TNetSocket host = Net_CreateDatagram();
    ASSERT_EQ(Net_Bind(host, loopback, 0), 0);
    Net_SetNonBlocking(host);
    const int port = Start();
    DebuggerCreateIPSocket("127.0.0.1", Net_LocalPort(host));
    // The pings leave from a UDP socket of the table, as a game's: its first slot is taken.
    ASSERT_NE(Socket_Get(0), nullptr);
    EXPECT_EQ(Socket_Get(0)->m_type, eSocketType_udp);
    char ping[64];
    long got = -1;
    ASSERT_TRUE(UpdateUntil([&] {
        got = Net_ReceiveNow(host, ping, sizeof(ping));
        return got > 0;
    }));
    // The framed packet: its 12-byte header, then the text without a NUL.
    ASSERT_EQ(got, 20);
    EXPECT_EQ(std::string(ping + 12, 8), "ZNR:Ping");
    DebugPeer peer(port);
    ASSERT_TRUE(peer.Handshake());
    EXPECT_EQ(Socket_Get(0), nullptr);
    while (Net_ReceiveNow(host, ping, sizeof(ping)) > 0) {
    }
    // A ping would be due; it would wait on the loopback by the time the update returns.
    g_now += 600000;
    Debug_Update();
    EXPECT_LT(Net_ReceiveNow(host, ping, sizeof(ping)), 0);
    Net_Close(host);
}

TEST_F(DebugServerTest, TheDebuggerThreadServesWhileADialogHoldsTheMainThread) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    Debug_StartThread();
    peer.Send(Request(eDebugCommand_SelectedInstance));
    EXPECT_TRUE(testwait::Await([&] { return peer.Pending().size() >= 16; }));
    Debug_StopThread();
    EXPECT_EQ(WordAt(peer.Pending(), 8), 15u);
}

// Stepping through nested script calls, each stop read back through the VM-state reply.
struct SStepRun {
    std::vector<std::string> stops;       // each stop as StopAndStep describes it
    std::vector<std::int32_t> nextSteps;  // the step kind asked for after each stop; -1 resumes
};
SStepRun g_stepRun;

// The local values of one frame in a VM-state reply (all numbers here), as "[v ...]".
std::string LocalsText(ReplyReader& r) {
    std::string text = "[";
    const std::uint32_t n = r.U32();
    for (std::uint32_t i = 0; i < n && r.Left() > 0; ++i) {
        r.S32();
        const std::uint32_t kind = r.U32();
        text += (i ? " " : "") + (kind == 0 ? std::to_string(static_cast<int>(r.F64())) : kind == 0xFFFFFF ? "unset" : "?");
    }
    return text + "]";
}

void SkipInstanceRefs(ReplyReader& r) {
    for (int i = 0; i < 4; ++i) r.U32();  // self and other: no instance, unset
}

void SkipArguments(ReplyReader& r) {
    const std::int32_t n = r.S32();
    for (std::int32_t i = 0; i < n && r.Left() > 0; ++i) r.Number();
}

// The VM-state reply with the call stack (flags 16 | 64) of the game as held now, read past its
// header words.
ReplyReader HeldVMState() {
    CDebugReply reply(eDebugCommand_VMState);
    Debug_WriteVMState(reply, 16 | 64);
    const std::vector<std::uint8_t>& b = reply.Finish();
    ReplyReader r(std::string(b.begin(), b.end()), 12);
    r.U32();
    r.U32();
    r.U64();
    r.U64();
    return r;
}

// Describes the stop as the VM-state reply shows it, the pc and locals of the running frame (a
// local not yet assigned shows as unset), then
// of each caller, innermost first, and a watch of the local a ("pc [locals] < pc [locals] a=v"),
// then asks for the next step.
void StopAndStep(VMExec*) {
    g_Debugger.paused = true;
    ReplyReader r = HeldVMState();
    std::string stop = std::to_string(r.S32());
    SkipInstanceRefs(r);
    stop += " " + LocalsText(r);
    r.U32();  // no self record
    SkipArguments(r);
    const std::uint32_t callers = r.U32();
    for (std::uint32_t i = 0; i < callers && r.Left() > 0; ++i) {
        r.U64();
        stop += " < " + std::to_string(r.S32());
        SkipInstanceRefs(r);
        SkipArguments(r);
        stop += " " + LocalsText(r);
    }
    // A watch of the local a, as a debugger asks with every stop.
    Compiled local = FromSource("push.v $a$ kind=local\nret.v\n");
    local.variables = Word(1) + Text("a") + Word(1) + Word(0) + Word(0);
    const std::string watch = Request(eDebugCommand_Watches, Word(1) + Word(1) + Text("a") + local.Bytes());
    CDebugRequest asked(reinterpret_cast<const std::uint8_t*>(watch.data()), static_cast<long>(watch.size()));
    CDebugReply watched(eDebugCommand_Watches);
    Debug_ReadCommand(eDebugCommand_Watches, watched, asked);
    const std::vector<std::uint8_t>& w = watched.Finish();
    ReplyReader wr(std::string(w.begin(), w.end()), 20);
    stop += wr.U32() == 0 ? " a=" + std::to_string(static_cast<int>(wr.F64())) : " a?";
    g_stepRun.stops.push_back(stop);
    const std::size_t k = g_stepRun.stops.size() - 1;
    const std::int32_t next = k < g_stepRun.nextSteps.size() ? g_stepRun.nextSteps[k] : -1;
    const std::string request = next >= 0 ? Request(eDebugCommand_Step, Word(static_cast<std::uint32_t>(next)))
                                          : Request(eDebugCommand_Resume);
    ProcessDebugPacket(nullptr, reinterpret_cast<const std::uint8_t*>(request.data()), static_cast<long>(request.size()));
}

TEST(DebugStepping, IntoOverAndOutThroughThreeNestedCalls) {
    StartTestRuntime();
    VM_SetMaxLocals(8);  // the event's own locals
    // event calls s1, s1 calls s2, s2 calls s3. Each code has three lines: it sets its local a,
    // calls the next one (s3: none), then returns the call's result plus a: 1000 + 100 + 10 + 3.
    const auto body = [](const char* name, int a, const char* call) {
        const std::string n = name;
        std::string code =
            n + ":\n  push.d " + std::to_string(a) + "\n  conv.d.v\n  pop.v.v $a$ kind=local\n" + n + "_2:\n";
        if (call)
            return code + "  push.d 2\n  conv.d.v\n  call.i " + call + " argc=1\n" + n +
                   "_3:\n  push.v $a$ kind=local\n  add.v.v\n  ret.v\n";
        return code + "  push.v $a$ kind=local\n" + n + "_3:\n  ret.v\n";
    };
    const std::string source = body("s1", 100, "100001") + body("s2", 10, "100002") + body("s3", 3, nullptr) +
                               body("event", 1000, "100000");
    const vmasm::Program program = Assemble(source);
    const auto at = [&](const std::string& label) { return program.labels.at(label); };
    const auto pc = [&](const std::string& label) { return std::to_string(at(label)); };
    // Each code's source has three lines, starting at code points 0, 10 and 20.
    static const char* const kSources[] = {"s1 line 1\ns1 line 2\ns1 line 3\n", "s2 line 1\ns2 line 2\ns2 line 3\n",
                                           "s3 line 1\ns3 line 2\ns3 line 3\n", "ev line 1\nev line 2\nev line 3\n"};
    static std::vector<std::int32_t> tables[4];
    const char* const names[] = {"s1", "s2", "s3", "event"};
    for (int i = 0; i < 4; ++i) {
        const std::string n = names[i];
        tables[i].clear();
        for (std::int32_t p = at(n); p <= at(n + "_3") + 16; p += 4) {
            tables[i].push_back(p);
            tables[i].push_back(p >= at(n + "_3") ? 20 : p >= at(n + "_2") ? 10 : 0);
        }
    }
    SVMCodeDebugSource debug;
    debug.source = [](int index) -> const char* { return index >= 0 && index < 4 ? kSources[index] : nullptr; };
    debug.lineTable = [](int index, int* entries) -> const std::int32_t* {
        if (index < 0 || index >= 4) return nullptr;
        *entries = static_cast<int>(tables[index].size() / 2);
        return tables[index].data();
    };
    Code_SetDebugSource(debug);
    TestGame game(source,
                  {{"gml_Script_s1", "s1", 1}, {"gml_Script_s2", "s2", 1}, {"gml_Script_s3", "s3", 1},
                   {"gml_Object_o_Step_0", "event"}},
                  {{"s1", 0}, {"s2", 1}, {"s3", 2}});
    CCode* code = game.MakeCode(3);
    Code_SetDebugSource({});
    ASSERT_TRUE(game.prepared);

    // Each stop as StopAndStep describes it: the running frame, its callers, the watch of a.
    const auto frame = [&](const std::string& label, const std::string& locals) { return pc(label) + " [" + locals + "]"; };
    const std::string inEvent = frame("event_3", "1000"), inS1 = frame("s1_3", "100") + " < " + inEvent,
                      inS2 = frame("s2_3", "10") + " < " + inS1;
    const auto stop = [&](const std::string& label, const std::string& locals, const std::string& callers) {
        return frame(label, locals) + (callers.empty() ? "" : " < " + callers) + (locals == "unset" ? " a?" : " a=" + locals);
    };
    const std::string event2 = stop("event_2", "1000", ""), event3 = stop("event_3", "1000", "");
    const std::string s1Start = stop("s1", "unset", inEvent), s1Line2 = stop("s1_2", "100", inEvent),
                      s1Line3 = stop("s1_3", "100", inEvent);
    const std::string s2Start = stop("s2", "unset", inS1), s2Line2 = stop("s2_2", "10", inS1), s2Line3 = stop("s2_3", "10", inS1);
    const std::string s3Start = stop("s3", "unset", inS2), s3Line2 = stop("s3_2", "3", inS2);
    enum { kInto = 0, kOver = 1, kOut = 2 };
    struct Case {
        const char* what;
        std::vector<std::int32_t> steps;
        std::vector<std::string> stops;
    };
    const Case cases[] = {
        {"into two calls, over the third, then out twice",
         {kInto, kOver, kInto, kOver, kOver, kOut, kOut},
         {event2, s1Start, s1Line2, s2Start, s2Line2, s2Line3, s1Line3, event3}},
        {"into all three calls, then out of each",
         {kInto, kOver, kInto, kOver, kInto, kOver, kOut, kOut, kOut},
         {event2, s1Start, s1Line2, s2Start, s2Line2, s3Start, s3Line2, s2Line3, s1Line3, event3}},
        {"over each line of the event", {kOver, kOver}, {event2, event3}},
        // A kind past the three keeps to the step rule of every kind but into and out: over.
        {"a kind past the three steps over", {7, 7}, {event2, event3}},
    };
    for (const Case& c : cases) {
        g_VMDebugger.attached = true;
        g_VMDebugger.pause = StopAndStep;
        g_stepRun = SStepRun{};
        g_stepRun.nextSteps = c.steps;
        // A breakpoint on the event's call line. The first run reads the code's block while its
        // break word stands there.
        std::string entry = Word(1) + Word64(AddressOf(code->buffer->words) + static_cast<std::uint64_t>(at("event_2"))) +
                            Word(1) + Word(0);
        entry = Request(eDebugCommand_Breakpoints, entry);
        Debug_SetBreakpoints(reinterpret_cast<const std::uint8_t*>(entry.data()), static_cast<long>(entry.size()), false);
        VM_DebuggerArmTraps();
        const RValue result = RunCode(code);
        VM_DebuggerLiftTraps();
        Debug_ClearBreakpoints();
        g_VMDebugger.attached = false;
        g_VMDebugger.pause = nullptr;
        g_VMDebugger.stepMode = -1;
        g_Debugger.paused = false;

        EXPECT_EQ(g_stepRun.stops, c.stops) << c.what;
        EXPECT_EQ(Describe(result), "number 1113") << c.what;
    }
}

// A self or other in a VM-state reply: "S" or "T" for the two structs of the test below, "null"
// for none, "?" for anything else.
QVObjectBase* g_selfS = nullptr;
QVObjectBase* g_selfT = nullptr;
std::string ReadSelf(ReplyReader& r) {
    if (r.U32() != 0xFFFFFFFFu) return "?";  // an instance
    const std::uint32_t kind = r.U32();
    if (kind == 0xFFFFFFu) return "null";
    if (kind != eRValueKind_object) return "?";
    const std::uint64_t at = r.U64();
    r.S32();
    return at == AddressOf(g_selfS) ? "S" : at == AddressOf(g_selfT) ? "T" : "?";
}

// "held_selves": the self and other of the running frame and of each caller as the held
// VM-state reply gives them ("self/other", innermost first).
std::vector<std::string> g_heldSelves;
void HeldSelves(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_Debugger.paused = true;
    ReplyReader r = HeldVMState();
    g_Debugger.paused = false;
    r.S32();
    g_heldSelves.clear();
    std::string self = ReadSelf(r);
    g_heldSelves.push_back(self + "/" + ReadSelf(r));
    LocalsText(r);
    r.U32();  // no self record
    SkipArguments(r);
    const std::uint32_t callers = r.U32();
    for (std::uint32_t i = 0; i < callers && r.Left() > 0; ++i) {
        r.U64();
        r.S32();
        self = ReadSelf(r);
        g_heldSelves.push_back(self + "/" + ReadSelf(r));
        SkipArguments(r);
        LocalsText(r);
    }
    RValue_MakeUndefined(&result);
}

TEST(DebugCallStack, CallersShowTheirOwnSelfWhereTheirCalleesFramesKeepNone) {
    // event (self S, other null): with (T) { scr(2) } with scr(n) = n < 1 ? held_selves() :
    // scr(n - 1). scr's frames for itself keep nothing of their caller's state (the context holds
    // it): the reply still gives every frame its self and other, T and S from the with-block on.
    StartTestRuntime();
    ScriptTestSetUp();
    EnsureBuiltin("held_selves", HeldSelves, 0);
    const std::string arg = "  .word 0xC005FFF3 0xA0000000\n";
    TestGame game(AssembleMalformed("event:\n  call.i test_struct argc=0\n  pushenv end bit23=1\n"
                                    "  push.e 2\n  conv.i.v\n  call.i 100000 argc=1\n  popz.v\n"
                                    "end:\n  popenv end\n  push.e 1\n  conv.i.v\n  ret.v\n"
                                    "script:\n" + arg + "  push.e 1\n  set.i.v variant=1\n  bt bottom\n" + arg +
                                    "  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n  ret.v\n"
                                    "bottom:\n  call.i held_selves argc=0\n  ret.v\n"),
                  {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
    ASSERT_TRUE(game.prepared);
    g_selfS = NewStruct();
    g_selfT = NewStruct();
    SetTestStruct(g_selfT);
    for (int run = 0; run < 2; ++run) {
        g_heldSelves.clear();
        EXPECT_EQ(Describe(RunCode(game.MakeCode(1), AsInstance(g_selfS))), "number 1") << run;
        EXPECT_EQ(g_heldSelves, (std::vector<std::string>{"T/S", "T/S", "T/S", "T/S"})) << run;
    }
    SetTestStruct(nullptr);
}

TEST_F(DebugServerTest, QuitTakesTheServerDownOnceTheDebuggerHasGone) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    peer.Send(Request(eDebugCommand_Quit));
    EXPECT_TRUE(UpdateUntil([] { return g_Debugger.quitRequested; }));
    EXPECT_TRUE(g_Debugger.serverUp);
    peer.Close();
    EXPECT_TRUE(UpdateUntil([] { return !g_Debugger.serverUp; }));
}

TEST_F(DebugServerTest, HostileRequestsGetNoReplyAndKeepTheConnection) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    const std::string hostile[] = {
        Request(5),
        Request(99),
        Request(0xFFFFFFFFu),
        // A step without its kind, a packet that ends before its command word.
        Request(eDebugCommand_Step),
        Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) + Word(12),
        Request(eDebugCommand_Breakpoints, Word(0xFFFFFFFFu)),
    };
    for (const std::string& r : hostile) peer.Send(r);
    peer.Send(Request(eDebugCommand_SelectedInstance));
    const std::string reply = peer.Reply();
    EXPECT_EQ(WordAt(reply, 8), 15u);
    EXPECT_TRUE(Debug_IsConnected());
}

// Unknown commands print the first line of each command in a second, so one flooded command
// never hides another; a peer naming a new command each time still prints a bounded number.
TEST(DebugServerLines, EachUnknownCommandPrintsItsFirstLineInASecond) {
    // Whatever earlier tests printed, on either clock, is seconds behind.
    g_now = std::max(g_now, Timing_GetMicroseconds()) + 10 * kNetworkLineInterval;
    Timing_SetClock([] { return g_now; });
    const auto send = [](std::uint32_t command) {
        const std::string request = Request(command);
        ProcessDebugPacket(nullptr, reinterpret_cast<const std::uint8_t*>(request.data()), static_cast<long>(request.size()));
    };
    const auto count = [](const std::string& log, const std::string& line) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    ::testing::internal::CaptureStdout();
    send(5);
    send(5);
    send(22);
    for (std::uint32_t command = 100; command < 200; ++command) send(command);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(log, "unknown command 5\n"), 1u) << log;
    EXPECT_EQ(count(log, "unknown command 22\n"), 1u) << log;
    EXPECT_EQ(count(log, "ProcessDebugPacket called with unknown command"), kNetworkLineKinds) << log;

    // The next second prints again, with the count held back.
    g_now += kNetworkLineInterval;
    ::testing::internal::CaptureStdout();
    send(5);
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(count(log, "unknown command 5\n"), 1u) << log;
    // The second 5 was counted with the line of 22; the rest of the hundred after the bound since.
    const std::string held = std::to_string(100 - (kNetworkLineKinds - 2)) + " more unknown commands were not shown";
    EXPECT_NE(log.find(held), std::string::npos) << log;
    Timing_SetClock(nullptr);
}

// A batch that asks for more than a reply may hold is answered up to the cap, its count saying
// how far; a batch of unknown sub-commands prints a line a second.
TEST_F(DebugServerTest, ABatchStopsAtTheReplyCapAndUnknownCommandsPrintALineASecond) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    Debug_SetReplyCap(4096);
    std::string many;
    for (int i = 0; i < 2000; ++i) many += Word(15);
    peer.Send(Request(eDebugCommand_Batch, Word(2000) + many));
    ReplyReader batch(peer.Reply(), 12);
    const std::uint32_t answered = batch.U32();
    EXPECT_GT(answered, 0u);
    EXPECT_LT(answered, 2000u);
    for (std::uint32_t i = 0; i < answered; ++i) {
        EXPECT_EQ(batch.U32(), 15u);
        EXPECT_EQ(batch.S32(), -1);
    }
    EXPECT_EQ(batch.Left(), 0u);
    EXPECT_LE(answered * 8, 4096u);
    Debug_SetReplyCap(0);

    Timing_SetClock([] { return g_now; });
    const std::int64_t printed = Network_LimitedLinesPrinted(), held = Network_LimitedLinesHeld();
    std::string unknown;
    for (int i = 0; i < 10000; ++i) unknown += Word(77);
    peer.Send(Request(eDebugCommand_Batch, Word(10000) + unknown));
    ReplyReader reply(peer.Reply(), 12);
    EXPECT_EQ(reply.U32(), 10000u);
    EXPECT_EQ(Network_LimitedLinesPrinted() - printed, 1);
    EXPECT_EQ(Network_LimitedLinesHeld() - held, 9999);
    Timing_SetClock(nullptr);
}

TEST_F(DebugServerTest, ABatchAnswersInOneReplyAndTheSideFileHasNoCommandWord) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    // Selected instance, then an unknown sub-command (nothing written), then a data-structure
    // request of one missing list.
    peer.Send(Request(eDebugCommand_Batch, Word(3) + Word(15) + Word(77) + Word(13) + Word(1) + Word(0) + Word(5) + Word(0)));
    ReplyReader batch(peer.Reply());
    EXPECT_EQ(batch.U32(), kDebugPacketMagic);
    batch.U32();
    EXPECT_EQ(batch.U32(), 19u);
    EXPECT_EQ(batch.U32(), 3u);
    EXPECT_EQ(batch.U32(), 15u);
    EXPECT_EQ(batch.S32(), -1);
    EXPECT_EQ(batch.U32(), 77u);
    EXPECT_EQ(batch.U32(), 13u);
    EXPECT_EQ(batch.U32(), 1u);
    batch.Bytes(12);
    EXPECT_EQ(batch.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(batch.Left(), 0u);

    peer.Send(Request(eDebugCommand_SideFile));
    EXPECT_EQ(peer.Reply(), Word(kDebugPacketMagic) + Word(12) + Word(0));
    const std::uint8_t side[] = {'Q', 'V', 1, 2, 3};
    Debug_SetSideFile(side, sizeof(side), nullptr);
    peer.Send(Request(eDebugCommand_SideFile));
    EXPECT_EQ(peer.Reply(), Word(kDebugPacketMagic) + Word(13) + std::string("QV\1\2\3", 5));
    Debug_SetSideFile(nullptr, 0, nullptr);

    // The status poll: running, the echo, no samples, the heap figures, no messages, no
    // output, then the profile block.
    peer.Send(Request(eDebugCommand_Status, Word(42) + Word(0)));
    ReplyReader status(peer.Reply(), 12);
    EXPECT_EQ(status.U32(), 0u);
    EXPECT_EQ(status.U32(), 42u);
    EXPECT_EQ(status.U32(), 0u);
    status.S32();
    status.U32();
    status.U64();
    EXPECT_EQ(status.U16(), 0u);
    EXPECT_EQ(status.String(), "");
}

TEST_F(DebugServerTest, GameDataOpensWithTheVersionAndListsTheCodeObjects) {
    DebugPeer peer(Start());
    ASSERT_TRUE(peer.Handshake());
    peer.Send(Request(eDebugCommand_GameData));
    ReplyReader r(peer.Reply(), 8);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0x5645525Fu);  // "VER_"
    EXPECT_EQ(r.U32(), 17u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0x434F4445u);  // "CODE"
    const std::uint32_t codes = r.U32();
    EXPECT_EQ(codes, static_cast<std::uint32_t>(Code_ListCount()));
    for (std::uint32_t i = 0; i < codes; ++i) {
        r.U32();
        r.String();
    }
    EXPECT_EQ(r.U32(), 0x4F424A5Fu);  // "OBJ_"
}

TEST_F(DebugServerTest, OnlyTheNamedHostIsLetIn) {
    ASSERT_TRUE(DbgServer_Start("127.0.0.1", "10.9.8.7", FreePort(), false));
    DebugPeer peer(g_Debugger.port);
    EXPECT_TRUE(peer.ClosedByServer());
    EXPECT_TRUE(peer.Pending().empty());
    EXPECT_FALSE(Debug_IsConnected());
}

// Off the loopback address the server takes one named host: no host, or one that stands for every
// host, refuses to start.
TEST_F(DebugServerTest, EveryAddressNeedsOneDebuggerHost) {
    for (const char* peer : {"", "0.0.0.0", "255.255.255.255"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(DbgServer_Start("0.0.0.0", peer, FreePort(), false)) << peer;
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("[DbgServer]refused: listening on 0.0.0.0 needs one debugger host"), std::string::npos)
            << out;
    }
}

// The checked reads: a value past the end is -3 and counts are bounded by the bytes left.
TEST(CDebugRequest, ReadsAreCheckedAgainstThePacket) {
    const std::string bytes = Request(eDebugCommand_Instances, Word(1000000) + Word(7) + Word(3) + "ab");
    CDebugRequest r(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<long>(bytes.size()));
    EXPECT_EQ(r.Command(), 7u);
    const std::uint32_t n = r.U32();
    EXPECT_EQ(r.Entries(n, 4), 2u);
    EXPECT_EQ(r.S32(), 7);
    std::string text;
    EXPECT_FALSE(r.String(&text));
    EXPECT_TRUE(r.Overran());
    EXPECT_EQ(r.S32(), kDebugReadPastEnd);
    EXPECT_EQ(r.U64(), static_cast<std::uint64_t>(-3));

    const std::string named = Request(1, Word(4) + std::string("abc\0", 4) + Word(9));
    CDebugRequest s(reinterpret_cast<const std::uint8_t*>(named.data()), static_cast<long>(named.size()));
    ASSERT_TRUE(s.String(&text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(s.U32(), 9u);

    // A packet shorter than its header has no command; a length word larger than the packet
    // is bounded by the packet.
    CDebugRequest tiny(reinterpret_cast<const std::uint8_t*>(named.data()), 10);
    EXPECT_EQ(tiny.Command(), 0u);
    EXPECT_EQ(tiny.S32(), kDebugReadPastEnd);
    std::string lying = Request(1, Word(5));
    Packet_PutWord(reinterpret_cast<std::uint8_t*>(lying.data()) + 8, 1000);
    CDebugRequest l(reinterpret_cast<const std::uint8_t*>(lying.data()), static_cast<long>(lying.size()));
    EXPECT_EQ(l.Left(), 4);
}

TEST(CDebugReply, StringsAndTheLengthWord) {
    CDebugReply reply(11);
    reply.String(nullptr);
    reply.String("ab");
    const std::vector<std::uint8_t>& b = reply.Finish();
    const std::string bytes(b.begin(), b.end());
    EXPECT_EQ(bytes, Word(kDebugPacketMagic) + Word(30) + Word(11) + Word(7) + std::string("<null>\0", 7) + Word(3) +
                         std::string("ab\0", 3));
    CDebugReply side(21, false);
    EXPECT_EQ(side.Finish().size(), 8u);
}

}  // namespace

// Online rollback games, end to end: two launchers on 127.0.0.1, each playing a builder-made
// game without a display from its own "-playback" file, meet through the test relay, which
// loses, reorders and delays the peer messages it forwards. With the rollback log on, every frame
// both confirmed must end with the same checksum in both logs, after rollbacks; a managed variable
// nudged on one peer only makes the frame after the nudge the first that differs.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../files/temp_folder.h"
#include "../rollback/mock_relay.h"
#include "zarnith/input/input_state.h"
#include "zarnith/input/legacy_input_file.h"

namespace {

using rollback::nettest::LossyUdp;
using rollback::nettest::MockRelay;

constexpr int kFrames = 600;
constexpr int kNudgeFrame = 300;
constexpr int kPlaybackSteps = 900;  // past the end the last record stays in force
// Only turns a hang into a failure: four sanitizer games on a busy two-core machine take minutes.
constexpr auto kCap = std::chrono::seconds(600);

std::string Line(const std::string& text) { return "  " + text + "\n"; }
std::string PushInt(int value) { return Line("push.i " + std::to_string(value)) + Line("conv.i.v"); }
std::string PushText(const std::string& text) { return Line("push.s \"" + text + "\"") + Line("conv.s.v"); }
// Jumps to the label unless the value on the stack equals the pushed one.
std::string UnlessEqual(const std::string& push, const std::string& label) {
    return push + Line("set.v.v variant=3") + Line("bf " + label);
}
// The frame's inputs of a player, read once into a global (globals are not saved).
std::string ReadInputs(int player) {
    return PushInt(player) + Line("call.i rollback_get_input argc=1") +
           Line("pop.v.v $inputs" + std::to_string(player) + "$ kind=global");
}
// variable_struct_get(global.inputs<player>, name)
std::string InputOf(int player, const char* name) {
    return PushText(name) + Line("push.v $inputs" + std::to_string(player) + "$ kind=global") +
           Line("call.i variable_struct_get argc=2");
}

// The game: an unmanaged controller joins the relay; a managed mover walks by both players'
// arrows and folds its position into a running total every frame.
void BuildGame(const std::string& folder, const std::string& out) {
    SandboxTest::MakeDirs(folder);
    SandboxTest::WriteFile(folder + "/project.txt", R"(name "RelayGame"
major 2
game-speed 60
rollback-value 0x5678
room-order 0
extern rollback_test_create_relay_game
code ctrl_create ctrl_create.asm
code mover_create mover_create.asm
code mover_step mover_step.asm
code ctrl_start ctrl_start.asm
code ctrl_event ctrl_event.asm
object obj_mover invisible managed
object obj_ctrl
event obj_mover 0 0 mover_create
event obj_mover 3 0 mover_step
event obj_ctrl 0 0 ctrl_create
event obj_ctrl 7 77 ctrl_start
event obj_ctrl 7 78 ctrl_event
last-instance-id 100002
room rm_game size 64 64 speed 60
layer rm_game Instances 1 0 instances ids 100001 100002
room-instance rm_game obj_mover 32 32 100001
room-instance rm_game obj_ctrl 0 0 100002
)");
    // Nothing is drawn: drawing is most of a step's cost under the sanitizer, and the run is about
    // the simulation.
    SandboxTest::WriteFile(folder + "/ctrl_create.asm",
                           PushInt(0) + Line("call.i draw_enable_drawevent argc=1") + Line("popz.v") +
                               PushText("00112233-4455-6677-8899-aabbccddeeff") + PushText("ZARNITH_TEST_RELAY_PORT") +
                               Line("call.i environment_get_variable argc=1") + Line("call.i real argc=1") +
                               Line("call.i rollback_test_create_relay_game argc=2") + Line("popz.v") +
                               Line("exit.i"));
    auto show = [](const std::string& text) {
        return PushText(text) + Line("call.i show_debug_message argc=1") + Line("popz.v") +
               Line("push.v $rollback_event_id$ kind=builtin") + Line("call.i show_debug_message argc=1") +
               Line("popz.v") + Line("exit.i");
    };
    SandboxTest::WriteFile(folder + "/ctrl_start.asm", show("start event"));
    SandboxTest::WriteFile(folder + "/ctrl_event.asm", show("session event"));
    SandboxTest::WriteFile(folder + "/mover_create.asm",
                           PushInt(0) + Line("pop.v.v $total$ kind=self") + Line("exit.i"));
    // Managed state cannot change before the game runs.
    const std::string step =
        UnlessEqual(Line("push.v $rollback_game_running$ kind=builtin") + PushInt(1), "done") + ReadInputs(0) +
        ReadInputs(1) +
        // x += right - left of player 0; y += down - up of player 1
        Line("push.v $x$ kind=self") + InputOf(0, "right") + Line("add.v.v") + InputOf(0, "left") +
        Line("sub.v.v") + Line("pop.v.v $x$ kind=self") + Line("push.v $y$ kind=self") + InputOf(1, "down") +
        Line("add.v.v") + InputOf(1, "up") + Line("sub.v.v") + Line("pop.v.v $y$ kind=self") +
        // total = (total * 3 + x - y) mod 1000003
        Line("push.v $total$ kind=self") + PushInt(3) + Line("mul.v.v") + Line("push.v $x$ kind=self") +
        Line("add.v.v") + Line("push.v $y$ kind=self") + Line("sub.v.v") + PushInt(1000003) + Line("mod.v.v") +
        Line("pop.v.v $total$ kind=self") +
        // One peer alone adds one to the total in the step of the nudge frame.
        UnlessEqual(Line("push.v $rollback_current_frame$ kind=builtin") + PushInt(kNudgeFrame), "done") +
        UnlessEqual(PushText("ZARNITH_TEST_NUDGE") + Line("call.i environment_get_variable argc=1") + PushText("1"),
                    "done") +
        Line("push.v $total$ kind=self") + PushInt(1) + Line("add.v.v") + Line("pop.v.v $total$ kind=self") +
        "done:\n" + Line("exit.i");
    SandboxTest::WriteFile(folder + "/mover_step.asm", step);
    int status = -1;
    const std::string built =
        RunShellCommand(std::string(DATABUILD_CLI) + " " + folder + " " + out + " 2>&1", &status);
    ASSERT_EQ(status, 0) << built;
}

// Arrow keys held by a seeded pattern that changes every few steps, so that the other peer's
// predictions often miss.
void WritePlayback(const std::string& path, std::uint32_t seed) {
    const IOFrameState saved = g_IOFrame;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kPlaybackSteps) * kLegacyFrameBytes);
    for (int step = 0; step < kPlaybackSteps; ++step) {
        std::memset(&g_IOFrame, 0, sizeof g_IOFrame);
        std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(step / 4) * 40503u;
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        for (int key = 37; key <= 40; ++key) g_IOFrame.keyHeld[key] = (x >> (key - 37)) & 1;
        IO_EncodeLegacyFrame(bytes.data() + static_cast<std::size_t>(step) * kLegacyFrameBytes);
    }
    g_IOFrame = saved;
    SandboxTest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// What one peer's rollback log tells, read as it grows.
struct LogReading {
    std::map<int, std::uint32_t> checksums;  // frame -> checksum of its last save
    int confirmed = -1;                      // the highest frame confirmed
    int rollbacks = 0;                       // re-simulations started
    std::streamoff offset = 0;               // bytes read so far (whole lines only)

    void ReadMore(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        in.seekg(offset);
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written
            offset += static_cast<std::streamoff>(line.size()) + 1;
            int frame = 0, size = 0;
            unsigned sum = 0;
            if (const char* at = std::strstr(line.c_str(), "=== Saved frame info ");
                at && std::sscanf(at, "=== Saved frame info %d (size: %d  checksum: %x)", &frame, &size, &sum) == 3) {
                checksums[frame] = sum;
            } else if (const char* c = std::strstr(line.c_str(), "setting confirmed frame in sync to ");
                       c && std::sscanf(c, "setting confirmed frame in sync to %d", &frame) == 1) {
                confirmed = std::max(confirmed, frame);
            } else if (std::strstr(line.c_str(), "Reset from: ")) {
                rollbacks += 1;
            }
        }
    }
};

// The session events a peer's game saw, in order, one entry per run of a repeated event, and
// "start" for the start event.
std::vector<std::string> EventTrace(const std::string& out) {
    std::vector<std::string> trace;
    std::size_t at = 0;
    for (std::size_t line; (line = out.find(" event\n", at)) != std::string::npos; at = line + 7) {
        const std::size_t begin = out.rfind('\n', line) + 1, end = out.find('\n', line + 7);
        const std::string kind = out.substr(begin, line - begin), id = out.substr(line + 7, end - line - 7);
        const std::string entry = kind == "start" ? "start" : kind == "session" ? id : "";
        if (!entry.empty() && (trace.empty() || trace.back() != entry)) trace.push_back(entry);
    }
    return trace;
}

// A launcher in its own folder, with the rollback log written to a file there; ended by its pid.
class Peer {
public:
    Peer(const std::string& folder, const std::string& game, std::uint16_t relayPort, std::uint32_t seed, bool nudge)
        : m_folder(folder) {
        SandboxTest::MakeDirs(folder);
        WritePlayback(folder + "/input.rec", seed);
        // Everything the child needs is made before the fork.
        const std::string out = folder + "/out.txt";
        std::vector<std::string> args = {RELAY_LAUNCHER, "-game", game, "-playback", folder + "/input.rec"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("ggpo_log=1");
        env.push_back("ggpo_log_file=1");
        env.push_back("ZARNITH_TEST_RELAY_PORT=" + std::to_string(relayPort));
        env.push_back(std::string("ZARNITH_TEST_NUDGE=") + (nudge ? "1" : "0"));
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test that dies takes its peers along
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || chdir(folder.c_str()) != 0) _exit(127);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        m_logPath = folder + "/log-" + std::to_string(m_pid) + ".log";
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    // True while the process runs (reaps it once it ended by itself).
    bool Running() {
        if (m_pid <= 0) return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == 0) return true;
        m_pid = -1;
        m_endedByItself = true;
        return false;
    }
    void Read() { log.ReadMore(m_logPath); }
    // What the launcher printed (its end only, for a report), and how it ended when it did so by
    // itself.
    std::string Output(bool tail = true) const {
        std::string text;
        SandboxTest::ReadFile(m_folder + "/out.txt", &text);
        if (tail && text.size() > 4000) text = text.substr(text.size() - 4000);
        if (m_endedByItself) text += "\n(ended by itself, wait status " + std::to_string(m_status) + ")";
        return text;
    }

    LogReading log;

private:
    std::string m_folder;
    std::string m_logPath;  // the rollback log names itself after the process
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_endedByItself = false;
};

// A relay room of two with its lossy forwarding, and the two peers that meet there; both are
// ended once each has confirmed the match's frames.
struct Match {
    Match(const std::string& folder, const std::string& game, std::uint32_t seed, bool nudge, int lastFrame)
        : relay(2), frames(lastFrame) {
        relay.ForwardLossy(seed, LossyUdp::Settings{0.10, 0.0, 60});
        first = std::make_unique<Peer>(folder + "/a", game, relay.Port(), seed * 2, false);
        second = std::make_unique<Peer>(folder + "/b", game, relay.Port(), seed * 2 + 1, nudge);
    }
    bool Done() const { return first->log.confirmed >= frames && second->log.confirmed >= frames; }
    // One pass: the relay forwards; now and then the logs are read. False once the match is over
    // (done, or a peer ended by itself).
    bool Pass(bool read) {
        if (over) return false;
        relay.Pump();
        if (!read) return true;
        for (Peer* p : {first.get(), second.get()}) {
            p->Read();
            if (!p->Running()) over = true;
        }
        over = over || Done();
        if (over) Stop();
        return !over;
    }
    void Stop() {
        over = true;
        for (Peer* p : {first.get(), second.get()}) {
            p->Stop();
            p->Read();
        }
    }
    // The first frame whose checksums differ, -1 when none up to the match's frames.
    int FirstDifference() const {
        for (int frame = 0; frame <= frames; ++frame) {
            const auto a = first->log.checksums.find(frame), b = second->log.checksums.find(frame);
            if (a == first->log.checksums.end() || b == second->log.checksums.end()) {
                ADD_FAILURE() << "frame " << frame << " was not saved by both peers";
                return frame;
            }
            if (a->second != b->second) return frame;
        }
        return -1;
    }
    std::string Report() const {
        return "confirmed " + std::to_string(first->log.confirmed) + " and " + std::to_string(second->log.confirmed) +
               " of " + std::to_string(frames) + "\nfirst peer:\n" + first->Output() + "\nsecond peer:\n" +
               second->Output();
    }

    MockRelay relay;
    int frames;
    bool over = false;
    std::unique_ptr<Peer> first, second;
};

class RelayGameRun : public SandboxTest {};

TEST_F(RelayGameRun, TwoPeersThroughALossyRelayAgreeOnEveryConfirmedFrame) {
    const std::string game = GameDir() + "/data.win";
    ASSERT_NO_FATAL_FAILURE(BuildGame(Root() + "/relay_game", game));
    // Both matches play at once: one untouched, one with the nudge on its second peer, which
    // ends soon after the nudge.
    Match plain(Root() + "/plain", game, 93, false, kFrames);
    Match nudged(Root() + "/nudged", game, 94, true, kNudgeFrame + 20);

    const auto start = std::chrono::steady_clock::now();
    auto nextRead = start;
    for (bool playing = true; playing;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start > kCap) break;
        const bool read = now >= nextRead;
        if (read) nextRead = now + std::chrono::milliseconds(200);
        const bool a = plain.Pass(read), b = nudged.Pass(read);
        playing = a || b;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    plain.Stop();
    nudged.Stop();
    ASSERT_TRUE(plain.Done()) << plain.Report();
    ASSERT_TRUE(nudged.Done()) << nudged.Report();

    EXPECT_EQ(plain.FirstDifference(), -1);
    EXPECT_GT(plain.first->log.rollbacks + plain.second->log.rollbacks, 0);
    EXPECT_EQ(nudged.FirstDifference(), kNudgeFrame + 1);

    // Each peer learnt its seat from the relay, met the other, synchronised and started; once
    // running, a lossy link may only interrupt and resume the connection.
    for (Match* m : {&plain, &nudged})
        for (Peer* p : {m->first.get(), m->second.get()}) {
            std::vector<std::string> trace = EventTrace(p->Output(false));
            std::erase_if(trace, [](const std::string& e) { return e == "1006" || e == "1007"; });
            EXPECT_EQ(trace, (std::vector<std::string>{"1009", "1000", "1001", "1002", "start"})) << p->Output(true);
        }
}

}  // namespace

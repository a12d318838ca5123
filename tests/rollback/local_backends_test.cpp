/*
 * Drives the rollback session API with a toy game to test the backends that need no remote peer:
 * the sync test, which replays frames to catch nondeterminism, and the single-player one. A run
 * struct owns a session and its game, starts the session in its constructor and closes it in its
 * destructor. Each game step polls the session, submits a byte for player 0, reads the combined
 * inputs, simulates and ends the frame. During a sync test the backend also calls back into the
 * game to save, restore and re-simulate, so the same step code runs for real and replayed frames.
 * The tests then compare the game's counters, state and recorded events with exact expectations.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/rollback/local_backends.h"
#include "zarnith/rollback/peer_backend.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback/session_start.h"

namespace rollback {
namespace {

// A tiny deterministic game: each player's input bytes stir a running value. The "broken" switch
// adds a count of simulations from frame 500 on, which a re-simulation cannot reproduce.
struct ToyState {
    std::int32_t frame = 0;
    std::uint32_t value[4] = {};
};

// Listener and game in one. Restoring a saved state rewinds only the ToyState, so the counters and
// recorded events keep growing across replays and show what the backend really did.
class ToyGame : public SessionListener {
public:
    RollbackSession* session = nullptr;
    int players = 1;
    int inputSize = 1;
    bool broken = false;
    ToyState state;
    int simulations = 0;  // outside the state on purpose
    int loads = 0;
    std::vector<RollbackEvent> events;

    // Allocates with new[] because the buffer comes back through FreeBuffer, which uses delete[];
    // the two must change together. The copy is a raw memcpy, so ToyState has to stay trivially
    // copyable.
    bool SaveGameState(std::uint8_t** out, std::int32_t* length, std::uint8_t** ids, std::int32_t* idsLength) override {
        *out = new std::uint8_t[sizeof state];
        std::memcpy(*out, &state, sizeof state);
        *length = sizeof state;
        *ids = nullptr;
        *idsLength = 0;
        return true;
    }
    bool LoadGameState(const std::uint8_t* in, std::int32_t length, const std::uint8_t*, std::int32_t) override {
        EXPECT_EQ(length, static_cast<std::int32_t>(sizeof state));
        std::memcpy(&state, in, sizeof state);
        loads += 1;
        return true;
    }
    // Both log functions write to stderr since the death test matches these lines literally,
    // lengths included. A change of wording or of the ToyState size needs the same change there.
    void LogGameState(const char* fileName, const std::uint8_t*, std::int32_t length) override {
        std::fprintf(stderr, "log %s %d\n", fileName, length);
    }
    void CompareGameStates(const std::uint8_t* a, std::int32_t aLength, const std::uint8_t* b,
                           std::int32_t bLength) override {
        std::fprintf(stderr, "compare %d %d %s\n", aLength, bLength,
                     aLength == bLength && std::memcmp(a, b, static_cast<std::size_t>(aLength)) != 0 ? "differ" : "same");
    }
    void FreeBuffer(std::uint8_t* buffer) override { delete[] buffer; }
    // Replayed frames enter here and skip Frame, so they neither poll nor submit input again; Step
    // reads what the session holds for that frame.
    void AdvanceFrame() override { Step(); }
    void OnEvent(const RollbackEvent& event) override { events.push_back(event); }
    bool IsReadyToStart() override { return true; }

    // Reads the frame's inputs, simulates and ends the frame, as the game step does.
    void Step() {
        // Room for four players of 30 bytes each. ToyState has four values as well, so players
        // must not exceed 4.
        std::uint8_t inputs[120] = {};
        // Starts at -1 so that the check for 0 also fails if the call leaves the flags unwritten.
        int flags = -1;
        ASSERT_EQ(RollbackSession_GetFrameInputs(session, inputs, players * inputSize, &flags), kOk);
        EXPECT_EQ(flags, 0);
        simulations += 1;
        // Player inputs lie one after another: with two players of 2 bytes, player 1 has bytes 2
        // and 3. The added 1 makes a zero byte count too: from 0, two zero bytes give 1 and then
        // 32.
        for (int p = 0; p < players; ++p)
            for (int b = 0; b < inputSize; ++b) state.value[p] = state.value[p] * 31u + inputs[p * inputSize + b] + 1u;
        // The real pass and the replay of a frame see different counts. Frame 500 is simulation
        // 1000 the first time (1 + 2 * 499 + 1) and 1001 on replay, so the two states differ.
        if (broken && state.frame >= 500) state.value[0] += static_cast<std::uint32_t>(simulations);
        state.frame += 1;
        ASSERT_EQ(RollbackSession_EndFrame(session), kOk);
    }

    // One game step of the running game: poll, local input, the frame.
    void Frame(std::uint8_t localInput) {
        // Polling has to come first: until the first poll a submission is answered with
        // kNotSynchronized.
        ASSERT_EQ(RollbackSession_Idle(session), kOk);
        ASSERT_EQ(RollbackSession_SubmitLocalInput(session, 0, &localInput, 1), kOk);
        Step();
    }
};

struct SyncTestRun {
    RollbackSession session;
    ToyGame game;

    SyncTestRun(int players, int inputSize) {
        RollbackSession_Init(&session);
        // Step works through this pointer, so it must be set before the first frame runs.
        game.session = &session;
        game.players = players;
        game.inputSize = inputSize;
        // Restarts the sequence that Run draws its inputs from, so it doesn't depend on which
        // tests ran earlier in the process.
        std::srand(1234);
        EXPECT_EQ(RollbackSession_StartSyncTest(&session, &game, "toy", players, inputSize, false, false), kOk);
        // Player numbers count from 1 and handles from 0, so number 1 gets handle 0.
        for (int p = 1; p <= players; ++p) {
            RollbackPlayer player;
            player.playerNumber = p;
            int handle = -1;
            EXPECT_EQ(RollbackSession_RegisterPlayer(&session, player, &handle), kOk);
            EXPECT_EQ(handle, p - 1);
        }
    }
    // Closes the session while its listener still exists; the members are destroyed after this
    // body, game before session.
    ~SyncTestRun() { RollbackSession_Close(&session); }

    void Run(int frames) {
        // A failed ASSERT only returns from the function it stands in, so the loop checks for one
        // itself and stops instead of repeating the failure every frame.
        for (int f = 0; f < frames && !::testing::Test::HasFatalFailure(); ++f)
            game.Frame(static_cast<std::uint8_t>(std::rand()));
    }
};

TEST(SyncTestBackendTest, ThousandRandomFramesReSimulateEqually) {
    SyncTestRun run(2, 2);
    run.Run(1000);
    EXPECT_EQ(run.game.state.frame, 1000);
    // Every frame but the first (right after the start, a synchronisation point) ran twice: once
    // for real and once from the previous frame's saved state.
    EXPECT_EQ(run.game.simulations, 1999);
    // One restore for each replayed frame, none for the first.
    EXPECT_EQ(run.game.loads, 999);
    ASSERT_EQ(run.game.events.size(), 1u);
    EXPECT_EQ(run.game.events[0].code, kEventRunning);
    // Frames count from 0, so the last of 1000 is 999.
    EXPECT_EQ(RollbackSession_GetConfirmedFrame(&run.session), 999);
}

TEST(SyncTestBackendTest, RandomInputChangesTheOtherPlayersEveryFrame) {
    SyncTestRun run(2, 1);
    std::vector<std::uint32_t> seen;
    run.Run(1);
    for (int f = 0; f < 20; ++f) {
        const std::uint32_t before = run.game.state.value[1];
        run.Run(1);
        // Undoes the mixing step to recover player 1's input byte plus 1: from 32 with byte 5 the
        // value becomes 998, and 998 - 992 = 6. Unsigned wraparound leaves the difference correct.
        // The test submits nothing for player 1, so variation here comes from the session.
        seen.push_back(run.game.state.value[1] - before * 31u);
    }
    // std::unique drops only neighbouring duplicates, hence the sort. The bound is loose because
    // random bytes may repeat.
    std::sort(seen.begin(), seen.end());
    EXPECT_GT(std::unique(seen.begin(), seen.end()) - seen.begin(), 5);
}

TEST(SyncTestBackendDeathTest, NondeterminismLogsBothStatesAndEnds) {
    // This style runs the test binary again for the child process instead of continuing in a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto failed = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; };
    // The states are 20 bytes: a 4-byte frame and four 4-byte values. Frame 500 is the first to go
    // wrong, and the state it leaves behind carries frame 501, the number in the message.
    EXPECT_EXIT(
        {
            SyncTestRun run(2, 1);
            run.game.broken = true;
            run.Run(1000);
        },
        failed,
        "log state-original.log 20\nlog state-rollback.log 20\ncompare 20 20 differ\n"
        "Checksum for frame 501 does not match saved \\([0-9]+ != [0-9]+\\)");
}

// Under a debugger a mismatch stops there (SIGTRAP) and the run goes on when it is let go.
TEST(SyncTestBackendTest, MismatchStopsInAnAttachedDebugger) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves the child without running the rest of the test program; code 3 tells the
        // parent that tracing was refused.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        // Stops the child before the run so that the parent's first waitpid finds it already
        // traced.
        raise(SIGSTOP);
        SyncTestRun run(2, 1);
        run.game.broken = true;
        run.Run(510);
        // Test failures recorded in the child don't reach the parent, so the exit code carries the
        // result.
        _exit(run.game.state.frame == 510 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "tracing is not allowed here";
    int traps = 0;
    int pass = 0;  // the signal handed on when the child goes on
    for (;;) {
        ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))), 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (!WIFSTOPPED(status)) break;
        // SIGTRAP is swallowed, since delivering it would by default kill the child; other signals
        // are passed on.
        pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
        if (WSTOPSIG(status) == SIGTRAP) ++traps;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Frames 500 to 509 differ on their re-simulation: one stop each.
    EXPECT_EQ(traps, 10);
}

TEST(SyncTestBackendTest, FramesRightAfterASyncPointAreNotVerified) {
    SyncTestRun run(1, 1);
    run.Run(10);
    EXPECT_EQ(run.game.loads, 9);
    // After the start one frame went unverified (10 frames, 9 loads). After this call the next two
    // add no load and the third brings the count to 10.
    EXPECT_EQ(RollbackSession_SyncOnFrame(&run.session, true), kOk);
    run.Run(2);
    EXPECT_EQ(run.game.loads, 9);
    run.Run(1);
    EXPECT_EQ(run.game.loads, 10);
}

TEST(SyncTestBackendTest, RefusesHandlesAndLengthsOutsideItsFields) {
    SyncTestRun run(2, 1);
    std::uint8_t bytes[31] = {};
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 0, bytes, 1), kNotSynchronized);
    ASSERT_EQ(RollbackSession_Idle(&run.session), kOk);
    for (int handle : {-1, 2, 1000}) EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, handle, bytes, 1), kPlayerOutOfRange) << handle;
    // The limit is the 30-byte field, not the input size of 1 given at the start.
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 1, bytes, 30), kOk);
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 1, bytes, 31), kInvalidRequest);
    RollbackPlayer third;
    third.playerNumber = 3;
    int handle = -1;
    EXPECT_EQ(RollbackSession_RegisterPlayer(&run.session, third, &handle), kPlayerOutOfRange);
    int flags = 0;
    // Two players with 1 byte each need 2 bytes, so a 1-byte read is refused.
    EXPECT_EQ(RollbackSession_GetFrameInputs(&run.session, bytes, 1, &flags), kInvalidRequest);
    EXPECT_EQ(RollbackSession_SetInputDelay(&run.session, 2), kUnsupported);

    RollbackSession other;
    RollbackSession_Init(&other);
    ToyGame game;
    EXPECT_EQ(RollbackSession_StartSyncTest(&other, &game, "toy", 2, 31, false, false), kInvalidRequest);
    EXPECT_EQ(other.backend, nullptr);
}

TEST(SyncTestBackendTest, PreferencesForAGivenPlayer) {
    RollbackSession session;
    RollbackSession_Init(&session);
    ToyGame game;
    game.session = &session;
    ASSERT_EQ(RollbackSession_StartSyncTest(&session, &game, "toy", 2, 1, false, true), kOk);
    const std::uint8_t prefs[3] = {7, 8, 9};
    EXPECT_EQ(RollbackSession_SetPlayerPrefsFor(&session, prefs, 3, 1), kOk);
    // The event arrives within the call itself; no poll is needed.
    ASSERT_EQ(game.events.size(), 1u);
    EXPECT_EQ(game.events[0].code, kEventPlayerPrefs);
    EXPECT_EQ(game.events[0].u.prefs.player, 1);
    EXPECT_EQ(game.events[0].u.prefs.length, 3);
    EXPECT_EQ(game.events[0].u.prefs.bytes[2], 9);
    RollbackSession_Close(&session);
}

// ---- one local player

struct SinglePlayerRun {
    RollbackSession session;
    ToyGame game;

    SinglePlayerRun(bool manualStart, bool prefs) {
        RollbackSession_Init(&session);
        game.session = &session;
        EXPECT_EQ(RollbackSession_Start(&session, &game, "toy", 1, 1, 7000, 42, manualStart, prefs), kOk);
    }
    ~SinglePlayerRun() { RollbackSession_Close(&session); }
};

TEST(SinglePlayerBackendTest, OnePlayerStartsASinglePlayerBackend) {
    SinglePlayerRun run(true, true);
    // The backend type follows from the player count of 1 passed to the start.
    EXPECT_NE(dynamic_cast<SinglePlayerBackend*>(run.session.backend.get()), nullptr);
    RollbackPlayer player;
    int handle = -1;
    player.playerNumber = 2;
    EXPECT_EQ(RollbackSession_RegisterPlayer(&run.session, player, &handle), kPlayerOutOfRange);
    player.playerNumber = 1;
    EXPECT_EQ(RollbackSession_RegisterPlayer(&run.session, player, &handle), kOk);
    EXPECT_EQ(handle, 0);
}

TEST(SinglePlayerBackendTest, InputsCombineWithinAFrameAndClearAtItsEnd) {
    SinglePlayerRun run(false, false);
    const std::uint8_t one = 0x01, two = 0x02;
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 0, &one, 1), kNotSynchronized);
    EXPECT_EQ(RollbackSession_GetConfirmedFrame(&run.session), -1);
    ASSERT_EQ(RollbackSession_Idle(&run.session), kOk);
    ASSERT_EQ(run.game.events.size(), 1u);
    EXPECT_EQ(run.game.events[0].code, kEventRunning);
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 0, &one, 1), kOk);
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 0, &two, 1), kOk);
    std::uint8_t read[31] = {};
    int flags = -1;
    EXPECT_EQ(RollbackSession_GetFrameInputs(&run.session, read, 1, &flags), kOk);
    // The second submission adds to the first within the same frame instead of replacing it: 0x01
    // and 0x02 read back as 0x03.
    EXPECT_EQ(read[0], 0x03);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(RollbackSession_EndFrame(&run.session), kOk);
    EXPECT_EQ(RollbackSession_GetConfirmedFrame(&run.session), 0);
    // The buffer still holds 0x03 from the last read, so a zero proves that the field was cleared
    // and copied out.
    EXPECT_EQ(RollbackSession_GetFrameInputs(&run.session, read, 30, &flags), kOk);
    EXPECT_EQ(read[0], 0x00);
    // Inputs live in 30-byte fields: longer submissions and reads are refused.
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&run.session, 0, read, 31), kInvalidRequest);
    EXPECT_EQ(RollbackSession_GetFrameInputs(&run.session, read, 31, &flags), kInvalidRequest);
    EXPECT_EQ(RollbackSession_SyncOnFrame(&run.session, true), kOk);
    EXPECT_EQ(RollbackSession_SetInputDelay(&run.session, 1), kUnsupported);
    EXPECT_EQ(RollbackSession_SetRandomInput(&run.session, true), kUnsupported);
}

TEST(SinglePlayerBackendTest, PreferencesComeBeforeTheStart) {
    SinglePlayerRun run(false, true);
    EXPECT_EQ(RollbackSession_StartGame(&run.session), kInvalidRequest);
    ASSERT_EQ(RollbackSession_Idle(&run.session), kOk);
    // With preferences requested, polling alone doesn't start the game, even without manual start.
    EXPECT_TRUE(run.game.events.empty());
    std::vector<std::uint8_t> big(801, 1);
    // 800 bytes is the largest size accepted, and a refused attempt doesn't block the next one.
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&run.session, big.data(), 801), kPrefsTooLarge);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&run.session, big.data(), 800), kOk);
    EXPECT_EQ(RollbackSession_StartGame(&run.session), kOk);
    ASSERT_EQ(RollbackSession_Idle(&run.session), kOk);
    ASSERT_EQ(run.game.events.size(), 2u);
    EXPECT_EQ(run.game.events[0].code, kEventPlayerPrefs);
    EXPECT_EQ(run.game.events[0].u.prefs.length, 800);
    EXPECT_EQ(run.game.events[1].code, kEventRunning);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&run.session, big.data(), 1), kInvalidRequest);
}

TEST(SinglePlayerBackendTest, ChatComesBackAsAnEvent) {
    SinglePlayerRun run(false, false);
    const std::string longText(200, 'a');
    EXPECT_EQ(RollbackSession_SendChat(&run.session, "hello", 3), kOk);
    EXPECT_EQ(RollbackSession_SendChat(&run.session, longText.c_str(), 0), kOk);
    ASSERT_EQ(run.game.events.size(), 2u);
    EXPECT_EQ(run.game.events[0].code, kEventChat);
    EXPECT_EQ(run.game.events[0].u.chat.from, 0);
    EXPECT_EQ(run.game.events[0].u.chat.to, 3);
    EXPECT_STREQ(run.game.events[0].u.chat.text, "hello");
    // Compares a fixed number of bytes, so the check on the cut text doesn't rely on a terminator.
    EXPECT_EQ(std::string(run.game.events[1].u.chat.text, kChatTextBytes), longText.substr(0, kChatTextBytes));
}

TEST(SessionStartTest, SeveralPlayersStartAPeerToPeerBackend) {
    RollbackSession session;
    RollbackSession_Init(&session);
    ToyGame game;
    // Five players are refused without creating a backend, and the same session can then be
    // started with two.
    EXPECT_EQ(RollbackSession_Start(&session, &game, "toy", 5, 1, 0, 42, false, false), kInvalidRequest);
    EXPECT_EQ(session.backend, nullptr);
    EXPECT_EQ(RollbackSession_Start(&session, &game, "toy", 2, 1, 0, 42, false, false), kOk);
    EXPECT_NE(dynamic_cast<Peer2PeerBackend*>(session.backend.get()), nullptr);
}

}  // namespace
}  // namespace rollback

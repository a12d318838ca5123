/*
 * Plays a toy game across several rollback sessions in one process and checks that the peers
 * record identical checksums, that silent or misbehaving peers are dropped, and that calls return
 * the expected codes. Table owns the games: a Start method opens the sessions, AddSpectator may
 * follow, Play drives them and ExpectSameStates compares what they recorded, so calls must come in
 * that order. Time comes from a ManualClock moved by hand, so timeouts of several seconds need no
 * real waiting. Other tests step single games, hand events straight to a backend or send a
 * hand-made datagram to reach cases that ordinary play does not.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "net_test_support.h"
#include "mock_relay.h"
#include "network_session_support.h"
#include "zarnith/rollback/peer_backend.h"
#include "zarnith/rollback/session_start.h"
#include "zarnith/rollback/onlooker_backend.h"

namespace rollback {
namespace {

using nettest::LossyUdp;
using nettest::ManualClock;
using nettest::RecordingUdp;
using nettest::MockRelay;
using nettest::Loopback;
using nettest::ToyGame;

// At 60 frames per second this is 15 s of play. ExpectSameStates sets its margins against it: the
// confirmed frame must pass 880 and the spectator must pass 830.
constexpr int kFrames = 900;

// Players (and a spectator) on 127.0.0.1, each with its own session; the loop plays them in
// turn and moves the clock one frame of 60 per round.
struct Table {
    explicit Table(int players) : count(players) {}

    // Works in two passes because registration needs the local port of every peer's socket, and
    // those ports are known only after the first loop has opened all sessions. A null lossy leaves
    // the sockets as they are.
    void StartDirect(std::uint32_t seed, const LossyUdp::Settings* lossy) {
        for (int i = 0; i < count; ++i) {
            games.push_back(std::make_unique<ToyGame>(i, count));
            ToyGame& g = *games.back();
            EXPECT_EQ(RollbackSession_Start(&g.session, &g, "toy", count, 1, 0, 42, false, false), kOk);
            Peer2PeerBackend* p = g.Peer();
            // TakeBackend gives up the socket the session opened and LossyUdp wraps it, so the
            // session itself needs no change. Adding i gives each seat its own random sequence: a
            // seed of 1100 yields 1100 and 1101 for two players.
            if (lossy) p->Transport().SetBackend(std::make_unique<LossyUdp>(p->Transport().TakeBackend(), seed + i, *lossy));
        }
        for (int i = 0; i < count; ++i) {
            ToyGame& g = *games[i];
            for (int j = 0; j < count; ++j) {
                RollbackPlayer player;
                // Player numbers count from 1 and handles from 0, so number j + 1 must come back
                // as handle j. Every session registers the players in the same order and marks
                // just its own seat, i == j, as local.
                player.playerNumber = j + 1;
                player.type = i == j ? kPlayerLocal : kPlayerRemote;
                player.address = Loopback();
                player.port = games[j]->Peer()->Transport().LocalPort();
                int handle = -1;
                EXPECT_EQ(RollbackSession_RegisterPlayer(&g.session, player, &handle), kOk);
                EXPECT_EQ(handle, j);
            }
            EXPECT_EQ(RollbackSession_SetInputDelay(&g.session, 2), kOk);
            // Under loss the handshake retries only every 2 s: a peer that has finished it must
            // not give up on one that has not before the others catch up.
            if (lossy) {
                EXPECT_EQ(RollbackSession_SetPeerTimeout(&g.session, 20000), kOk);
            }
        }
    }

    // Every seat joins through the relay, which tells it its player number.
    void StartRelay(MockRelay& server, std::uint32_t seed, const LossyUdp::Settings* lossy) {
        // The table only borrows the relay so that Play can pump it; the caller has to keep it
        // alive as long as the table plays.
        relay = &server;
        for (int i = 0; i < count; ++i) {
            // The seat starts as -1 because its number is not known here; it arrives later with
            // kEventPlayerNumber.
            games.push_back(std::make_unique<ToyGame>(-1, count));
            ToyGame& g = *games.back();
            EXPECT_EQ(RollbackSession_StartRelay(&g.session, &g, "toy", 1, 7, "127.0.0.1", server.Port(), 42,
                                                 "00112233-4455-6677-8899-aabbccddeeff", false, false),
                      kOk);
            Peer2PeerBackend* p = g.Peer();
            if (lossy) p->Transport().SetBackend(std::make_unique<LossyUdp>(p->Transport().TakeBackend(), seed + i, *lossy));
        }
    }

    // Call it after StartDirect, since it reads the host's port from games[0], and before Play,
    // since a running session refuses new spectators. Each side needs the other's port: the
    // spectating session is opened first, aimed at the host, and its own port is then registered
    // with games[0].
    void AddSpectator(std::uint32_t seed, const LossyUdp::Settings* lossy) {
        spectator = std::make_unique<ToyGame>(-1, count);
        ToyGame& s = *spectator;
        const std::uint16_t hostPort = games[0]->Peer()->Transport().LocalPort();
        EXPECT_EQ(RollbackSession_StartSpectating(&s.session, &s, "toy", count, 1, 0, "127.0.0.1", hostPort), kOk);
        auto* backend = dynamic_cast<SpectatorBackend*>(s.session.backend.get());
        if (lossy) backend->Transport().SetBackend(std::make_unique<LossyUdp>(backend->Transport().TakeBackend(), seed, *lossy));
        RollbackPlayer watcher;
        watcher.type = kPlayerSpectator;
        watcher.address = Loopback();
        watcher.port = backend->Transport().LocalPort();
        int handle = -1;
        EXPECT_EQ(RollbackSession_RegisterPlayer(&games[0]->session, watcher, &handle), kOk);
    }

    // Plays until every player has simulated kFrames frames, then lets confirmations settle.
    void Play(ManualClock& clock) {
        // A frame lasts 16.67 ms, which whole milliseconds cannot express; 16 + 17 + 17 = 50 ms
        // covers exactly three frames.
        const std::uint32_t step[3] = {16, 17, 17};
        int round = 0;
        // The bound ends a game that makes no progress: 20000 rounds are about 333 s of clock time
        // for 15 s of play. A peer that has reached kFrames is still stepped until the slowest
        // gets there, because the others need its datagrams to finish.
        for (; round < 20000; ++round) {
            clock.Advance(step[round % 3]);
            if (relay) relay->Pump();
            bool done = true;
            for (auto& g : games) {
                g->Step(kFrames);
                done = done && g->state.frame >= kFrames;
            }
            if (spectator) spectator->Step(kFrames);
            if (done) break;
        }
        rounds = round;
        // Another 120 rounds give 2 s of clock time. The players have no new frames to simulate,
        // but their last inputs still have to cross the link and be acknowledged; without this the
        // confirmed frame could lag behind in ExpectSameStates.
        for (int settle = 0; settle < 120; ++settle) {
            clock.Advance(step[settle % 3]);
            if (relay) relay->Pump();
            for (auto& g : games) g->Step(kFrames);
            if (spectator) spectator->Step(kFrames);
        }
    }

    // Compares the games up to the lowest frame that all players have confirmed, because later
    // frames may still rest on predicted inputs and can differ legitimately. A failing ASSERT
    // returns from this method alone, so the calling test goes on with its next statement.
    void ExpectSameStates() {
        int confirmed = INT32_MAX;
        for (auto& g : games) {
            EXPECT_TRUE(g->Saw(kEventRunning)) << g->player;
            EXPECT_FALSE(g->Saw(kEventDisconnected)) << g->player;
            EXPECT_EQ(g->state.frame, kFrames);
            confirmed = std::min(confirmed, RollbackSession_GetConfirmedFrame(&g->session));
        }
        EXPECT_GT(confirmed, kFrames - 20);
        // Play stops at kFrames, so there are no checksums beyond it; a higher confirmed frame
        // must not drive the loop past the recorded ones.
        confirmed = std::min(confirmed, kFrames);
        for (int f = 1; f <= confirmed; ++f) {
            const auto& first = games[0]->checksums;
            ASSERT_TRUE(first.count(f)) << f;
            for (auto& g : games) {
                ASSERT_TRUE(g->checksums.count(f)) << "player " << g->player << " frame " << f;
                ASSERT_EQ(g->checksums.at(f), first.at(f)) << "player " << g->player << " frame " << f;
            }
        }
        if (spectator) {
            EXPECT_TRUE(spectator->Saw(kEventRunning));
            // The spectator depends on what the host passes on and trails behind it, hence the
            // wider margin of 70 frames. The loop ends at the lower of its own frame and the
            // confirmed one.
            EXPECT_GT(spectator->state.frame, kFrames - 70);
            for (int f = 1; f <= spectator->state.frame && f <= confirmed; ++f)
                ASSERT_EQ(spectator->checksums.at(f), games[0]->checksums.at(f)) << "spectator frame " << f;
        }
    }

    // Tests on a poor link demand a sum above zero: if no player had rolled back, matching
    // checksums would say nothing about the correction of wrong predictions.
    int RollbackFrames() {
        int total = 0;
        for (auto& g : games) total += g->session.stats.rollbackFrames;
        return total;
    }

    // Bytes each player sent per second of play at 60 frames per second.
    void Report(const char* name) {
        for (auto& g : games) {
            // The rate relates to game time and not to the clock: 900 frames count as 15 s however
            // many rounds the loop needed.
            const double seconds = g->state.frame / 60.0;
            std::printf("[ %s ] player %d sent %u bytes in %u datagrams over %d frames: %.0f bytes/s\n", name,
                        g->player, g->Peer()->Transport().BytesSent(), g->Peer()->Transport().DatagramsSent(),
                        g->state.frame, g->Peer()->Transport().BytesSent() / seconds);
        }
    }

    int count;
    int rounds = 0;
    MockRelay* relay = nullptr;  // relay sessions only
    std::vector<std::unique_ptr<ToyGame>> games;
    std::unique_ptr<ToyGame> spectator;
};

// 20% loss, 5% duplicates, up to 100 ms of delay (so reordered) on every socket.
void PlayDirectUnderLoss(int players, bool withSpectator, std::uint32_t seed, const char* name) {
    ManualClock clock;
    // Pins the sequence of rand() before the sessions exist. The socket seeds derive from the same
    // number without overlapping: 11 gives 1100 and 1101 to the players and 1150 to the spectator.
    std::srand(seed);
    const LossyUdp::Settings lossy{0.2, 0.05, 100};
    Table table(players);
    table.StartDirect(seed * 100, &lossy);
    if (withSpectator) table.AddSpectator(seed * 100 + 50, &lossy);
    table.Play(clock);
    table.ExpectSameStates();
    EXPECT_GT(table.RollbackFrames(), 0);
    for (auto& g : table.games) {
        // The code is checked only for games that did roll back, since the others had no chance to
        // record it. An input submitted in the middle of a rollback must be refused with
        // kInRollback.
        if (g->session.stats.rollbackFrames > 0) {
            EXPECT_EQ(g->submitDuringRollback, kInRollback);
        }
    }
    table.Report(name);
}

TEST(RollbackLoopback, TwoPlayersAndASpectatorUnderLossAndDelay) {
    PlayDirectUnderLoss(2, true, 11, "2 players + spectator, 20% loss");
}

TEST(RollbackLoopback, TwoPlayersThroughTheRelayUnderLossAndDelay) {
    ManualClock clock;
    std::srand(16);
    const LossyUdp::Settings lossy{0.2, 0.05, 100};
    MockRelay relay(2);
    // Declared after the relay, so the table, which keeps a pointer to it, is destroyed first.
    Table table(2);
    table.StartRelay(relay, 400, &lossy);
    // Switched on before play starts, because the check below expects frame 0 among the reports.
    for (auto& g : table.games) EXPECT_EQ(RollbackSession_SetChecksumReports(&g->session, true), kOk);
    table.Play(clock);
    for (auto& g : table.games) {
        ASSERT_TRUE(g->Saw(kEventPlayerNumber));
        EXPECT_EQ(g->Last(kEventPlayerNumber).u.playerNumber.total, 2);
    }
    EXPECT_NE(table.games[0]->player, table.games[1]->player);
    table.ExpectSameStates();
    EXPECT_GT(table.RollbackFrames(), 0);
    table.Report("2 players through the relay, 20% loss");

    // Checksums of confirmed frames: 0 to 10 one by one, then every 60 frames; both agree.
    std::map<int, std::map<std::uint32_t, std::uint32_t>> reports;  // client port -> frame -> checksum
    // received and receivedFrom run in parallel, so the same i gives a message and its sender.
    // Keying by frame sorts the reports and folds a repeated one into a single entry.
    for (std::size_t i = 0; i < relay.received.size(); ++i)
        if (relay.received[i].type == kRelayChecksumReport)
            reports[relay.receivedFrom[i].port][relay.received[i].frame] = relay.received[i].checksum;
    ASSERT_EQ(reports.size(), 2u);
    std::vector<std::uint32_t> frames;
    for (const auto& [frame, sum] : reports.begin()->second) frames.push_back(frame);
    // Eleven frames from 0 to 10 plus 70 and 130 make 13; the steps of 60 count on from frame 10.
    ASSERT_GE(frames.size(), 13u);
    EXPECT_EQ(std::vector<std::uint32_t>(frames.begin(), frames.begin() + 13),
              (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 70, 130}));
    for (const auto& [frame, sum] : reports.begin()->second) {
        // The link loses datagrams, so a frame reported by one client may be absent from the
        // other; the comparison covers the frames found in both maps.
        if (reports.rbegin()->second.count(frame)) {
            EXPECT_EQ(reports.rbegin()->second.at(frame), sum) << frame;
        }
    }
}

TEST(RollbackLoopback, TwoPlayersOnACleanLink) {
    ManualClock clock;
    std::srand(12);
    Table table(2);
    table.StartDirect(0, nullptr);
    table.Play(clock);
    table.ExpectSameStates();
    table.Report("2 players, clean");
    for (auto& g : table.games) {
        const RollbackNetworkStats& stats = g->session.stats;
        EXPECT_GT(stats.sendKbps, 0);
        EXPECT_GT(stats.packetsSentPerSecond, 0);
        EXPECT_EQ(stats.inputDelay, 2);
        // A direct session has no relay to measure, which shows as -1 and not as a ping of 0.
        EXPECT_EQ(stats.relayPingMs, -1);
        ASSERT_EQ(stats.remoteCount, 1);
        ASSERT_EQ(stats.remoteStats.size(), 1u);
        // With two players, 1 - player names the opponent: 0 gives 1 and 1 gives 0.
        EXPECT_EQ(stats.remoteStats[0].player, 1 - g->player);
        EXPECT_EQ(stats.remoteStats[0].remoteFps, 60);
        RollbackEndpointStatus status{};
        EXPECT_EQ(RollbackSession_GetEndpointStatus(&g->session, &status, 1 - g->player), kOk);
        EXPECT_LE(status.pendingInputs, 4);
    }
    // Once running, no spectator joins; dropping the local player drops the other at once.
    ToyGame& a = *table.games[0];
    RollbackPlayer late;
    late.type = kPlayerSpectator;
    late.address = Loopback();
    late.port = 9;
    int handle = -1;
    EXPECT_EQ(RollbackSession_RegisterPlayer(&a.session, late, &handle), kInvalidRequest);
    // Saw searches the recorded events, so the log is emptied to prove that the disconnect found
    // below comes from this DropPlayer call.
    a.events.clear();
    EXPECT_EQ(RollbackSession_DropPlayer(&a.session, 0), kOk);
    ASSERT_TRUE(a.Saw(kEventDisconnected));
    EXPECT_EQ(a.Last(kEventDisconnected).u.disconnected.player, 1);
    EXPECT_EQ(RollbackSession_DropPlayer(&a.session, 1), kPlayerDisconnected);
}

// With three players a session has two remote links, so inputs from both must arrive before a
// frame can be confirmed.
TEST(RollbackLoopback, ThreePlayersUnderLossAndDelay) { PlayDirectUnderLoss(3, false, 13, "3 players, 20% loss"); }

TEST(RollbackLoopback, TwoPlayersWithTheProtocolsOwnDelayAndReordering) {
    ManualClock clock;
    std::srand(14);
    // The variables exist only while the sessions start, so they must be read during that time.
    // They are removed before play so that tests running later in the same process do not inherit
    // them.
    setenv("ggpo_network_delay", "60", 1);
    setenv("ggpo_oop_percent", "10", 1);
    Table table(2);
    table.StartDirect(0, nullptr);
    unsetenv("ggpo_network_delay");
    unsetenv("ggpo_oop_percent");
    table.Play(clock);
    table.ExpectSameStates();
    EXPECT_GT(table.RollbackFrames(), 0);
}

TEST(RollbackLoopback, ASilentPeerIsInterruptedThenDroppedAndPlaysOnAsZero) {
    ManualClock clock;
    std::srand(15);
    Table table(2);
    table.StartDirect(0, nullptr);
    ToyGame& a = *table.games[0];
    ToyGame& b = *table.games[1];
    // b is held at frame 60 while a may go on to 1000; the loop ends once a has reached 60. The
    // round limit keeps a failed handshake from looping forever.
    for (int round = 0; round < 2000 && a.state.frame < 60; ++round) {
        clock.Advance(16);
        a.Step(1000);
        b.Step(60);
    }
    ASSERT_EQ(a.state.frame, 60);
    // b falls silent; a hears about it after 750 ms.
    std::uint32_t silentSince = clock.Now();
    // From here only a is stepped, so b sends nothing. The clock moves in steps of 16 ms, so the
    // event may come slightly later than 750 ms but not earlier.
    while (!a.Saw(kEventInterrupted) && clock.Now() - silentSince < 2000) {
        clock.Advance(16);
        a.Step(1000);
    }
    ASSERT_TRUE(a.Saw(kEventInterrupted));
    EXPECT_GE(clock.Now() - silentSince, 750u);
    EXPECT_EQ(a.Last(kEventInterrupted).u.interrupted.player, 1);
    // The event carries the time left until the drop: 5000 ms less the 750 ms already passed.
    EXPECT_EQ(a.Last(kEventInterrupted).u.interrupted.timeout, 4250);
    // One tick of traffic brings it back.
    b.Step(60);
    clock.Advance(16);
    a.Step(1000);
    ASSERT_TRUE(a.Saw(kEventResumed));
    EXPECT_EQ(a.Last(kEventResumed).u.resumed.player, 1);

    // Silent for good: dropped 5000 ms after its last datagram.
    silentSince = clock.Now();
    // With the old log gone, the kEventInterrupted check after the loop proves a second
    // interruption following the resume.
    a.events.clear();
    const int frameBefore = a.state.frame;
    while (!a.Saw(kEventDisconnected) && clock.Now() - silentSince < 8000) {
        clock.Advance(16);
        a.Step(1000);
    }
    ASSERT_TRUE(a.Saw(kEventDisconnected));
    EXPECT_EQ(a.Last(kEventDisconnected).u.disconnected.player, 1);
    EXPECT_GE(clock.Now() - silentSince, 5000u);
    // The allowance of 100 ms covers about six steps of 16 ms, as the drop is noticed at a poll
    // and not at the exact millisecond.
    EXPECT_LT(clock.Now() - silentSince, 5100u);
    EXPECT_TRUE(a.Saw(kEventInterrupted));
    // a plays on: b's input reads zero with its flag from its last frame on.
    for (int i = 0; i < 30; ++i) {
        clock.Advance(16);
        a.Step(1000);
    }
    EXPECT_GT(a.state.frame, frameBefore + 20);
    // 2 is 1 << 1, the bit of player 1, which is b.
    EXPECT_EQ(a.lastFlags, 2);
    EXPECT_EQ(a.lastInputs[1], 0);
}

// Events go straight to the backend, past the checks an endpoint makes on real datagrams, so the
// session's own handling of the stream is what must reject the bad input.
TEST(RollbackLoopback, ARemoteInputThatBreaksItsStreamDropsThePeer) {
    ManualClock clock;
    Table table(2);
    table.StartDirect(0, nullptr);
    ToyGame& a = *table.games[0];
    Peer2PeerBackend* p = a.Peer();
    struct Case {
        int generation, frame, size;
    };
    PeerEvent ok;
    ok.type = kPeerInput;
    ok.input.Init(nullptr, 1);
    ok.input.generation = 0;
    ok.input.frame = 0;
    p->OnPlayerEndpointEvent(ok, 1);
    EXPECT_FALSE(a.Saw(kEventDisconnected));
    // An older generation whose frame does not follow.
    PeerEvent bad = ok;
    bad.input.generation = -1;
    bad.input.frame = 7;
    p->OnPlayerEndpointEvent(bad, 1);
    ASSERT_TRUE(a.Saw(kEventDisconnected));
    EXPECT_EQ(a.Last(kEventDisconnected).u.disconnected.player, 1);
    EXPECT_EQ(RollbackSession_DropPlayer(&a.session, 1), kPlayerDisconnected);

    // A frame beyond the next, and an input of the wrong size, likewise.
    for (const Case c : {Case{0, 5, 1}, Case{0, 1, 2}}) {
        // A dropped player stays dropped, so each case gets fresh sessions. Frame 0 goes in first
        // as the baseline: {0, 5, 1} then skips frames 1 to 4, while {0, 1, 2} names the right
        // frame but brings two bytes where the sessions were started with one.
        Table other(2);
        other.StartDirect(0, nullptr);
        ToyGame& g = *other.games[0];
        g.Peer()->OnPlayerEndpointEvent(ok, 1);
        PeerEvent e = ok;
        e.input.Init(nullptr, static_cast<std::uint32_t>(c.size));
        e.input.generation = c.generation;
        e.input.frame = c.frame;
        g.Peer()->OnPlayerEndpointEvent(e, 1);
        EXPECT_TRUE(g.Saw(kEventDisconnected)) << c.frame << " " << c.size;
    }
}

TEST(RollbackLoopback, AnInputDatagramTheQueueCannotTakeDropsThePeer) {
    // Right after the handshake, before the opponent's first input, a datagram from its address
    // with its magic: inputs of generation 1 for frames 0-2. Frame 0 comes before the generation;
    // frame 1 would need frame 0 in the queue. The peer is dropped; the process goes on.
    ManualClock clock;
    std::srand(17);
    Table table(2);
    table.StartDirect(0, nullptr);
    ToyGame& a = *table.games[0];
    ToyGame& b = *table.games[1];
    Udp& bUdp = b.Peer()->Transport();
    // The recorder sits on b's socket to learn the magic and the last sequence number, so that the
    // datagram built below can continue b's stream. The transport takes ownership of it, and seen
    // remains a plain pointer for reading.
    auto recorder = std::make_unique<RecordingUdp>(bUdp.TakeBackend());
    RecordingUdp* seen = recorder.get();
    bUdp.SetBackend(std::move(recorder));
    // b only polls: it completes the handshake but never sends an input.
    for (int round = 0; round < 2000 && !(a.Saw(kEventRunning) && b.Saw(kEventRunning)); ++round) {
        clock.Advance(16);
        a.Step(1000);
        RollbackSession_Idle(&b.session);
    }
    ASSERT_TRUE(a.Saw(kEventRunning));
    ASSERT_NE(seen->magic, 0);

    UdpMsg hostile;
    hostile.type = kMsgInput;
    hostile.magic = seen->magic;
    hostile.sequence = static_cast<std::uint16_t>(seen->sequence + 1);
    hostile.startGeneration = 1;
    hostile.startFrame = 0;
    hostile.ackFrame = -1;
    hostile.inputSize = 1;
    hostile.numBits = 3;  // three frames, no bit changed
    std::uint8_t wire[kMaxPeerDatagram];
    const int n = UdpMsg_Encode(hostile, wire);
    SNetAddress toA;
    toA.host = Loopback();
    toA.port = a.Peer()->Transport().LocalPort();
    // Sent through b's own transport, so it reaches a from the address registered for player 1.
    bUdp.Send(wire, static_cast<std::uint32_t>(n), 0, toA);

    const int before = a.state.frame;
    for (int round = 0; round < 60; ++round) {
        clock.Advance(16);
        a.Step(1000);
    }
    ASSERT_TRUE(a.Saw(kEventDisconnected));
    EXPECT_EQ(a.Last(kEventDisconnected).u.disconnected.player, 1);
    EXPECT_GT(a.state.frame, before + 30);
}

// No host takes part: OnHostEvent is called by hand with what a host's endpoint would report,
// which gives full control over which frame lands in the ring and when.
TEST(RollbackLoopback, TheSpectatorRingHoldsSixtyFourFrames) {
    ManualClock clock;
    ToyGame watcher(-1, 2);
    ASSERT_EQ(RollbackSession_StartSpectating(&watcher.session, &watcher, "toy", 2, 1, 0, "127.0.0.1", 9), kOk);
    auto* s = dynamic_cast<SpectatorBackend*>(watcher.session.backend.get());
    std::uint8_t both[2];
    int flags = 0;
    EXPECT_EQ(RollbackSession_GetFrameInputs(&watcher.session, both, 2, &flags), kNotSynchronized);
    PeerEvent e;
    e.type = kPeerSynchronized;
    s->OnHostEvent(e);
    EXPECT_TRUE(watcher.Saw(kEventSynchronized));
    EXPECT_TRUE(watcher.Saw(kEventRunning));
    // The first byte repeats the frame number, so a read shows which frame it came from.
    auto feed = [&](int frame) {
        PeerEvent in;
        in.type = kPeerInput;
        const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(frame), 1};
        in.input.Init(bytes, 2);
        in.input.frame = frame;
        s->OnHostEvent(in);
    };
    // Reading after each feed moves the spectator on by one, so it wants frame 70 after the loop.
    // The ring has wrapped by then: frames 64 to 69 took over entries 0 to 5.
    for (int f = 0; f < 70; ++f) {
        feed(f);
        ASSERT_EQ(RollbackSession_GetFrameInputs(&watcher.session, both, 2, &flags), kOk) << f;
        EXPECT_EQ(both[0], f);
    }
    // Frame 70 lives in entry 6, which still holds frame 6.
    EXPECT_EQ(RollbackSession_GetFrameInputs(&watcher.session, both, 2, &flags), kPredictionBarrier);
    // 134 = 70 + 64 also falls into entry 6. An older frame there meant that 70 might still come;
    // a newer one means that 70 has been overwritten, hence kInputLost instead of the barrier.
    feed(134);
    EXPECT_EQ(RollbackSession_GetFrameInputs(&watcher.session, both, 2, &flags), kInputLost);
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&watcher.session, 0, "x", 1), kOk);
    EXPECT_EQ(RollbackSession_RegisterPlayer(&watcher.session, RollbackPlayer{}, &flags), kUnsupported);
    EXPECT_EQ(RollbackSession_SetInputDelay(&watcher.session, 1), kUnsupported);
}

TEST(RollbackLoopback, RegistrationLimits) {
    ManualClock clock;
    ToyGame g(0, 2);
    ASSERT_EQ(RollbackSession_Start(&g.session, &g, "toy", 2, 1, 0, 42, false, false), kOk);
    RollbackPlayer player;
    int handle = -1;
    // Valid numbers run from 1 to the player count, here 2, so 0 and 3 lie just outside on either
    // side.
    for (int number : {0, 3}) {
        player.playerNumber = number;
        EXPECT_EQ(RollbackSession_RegisterPlayer(&g.session, player, &handle), kPlayerOutOfRange);
    }
    // playerNumber still holds 3 from the loop above, yet registration succeeds, so that number
    // does not limit spectators.
    player.type = kPlayerSpectator;
    player.address = Loopback();
    for (int i = 0; i < kMaxSpectators; ++i) {
        player.port = 9;  // discard: nothing answers
        EXPECT_EQ(RollbackSession_RegisterPlayer(&g.session, player, &handle), kOk);
    }
    EXPECT_EQ(RollbackSession_RegisterPlayer(&g.session, player, &handle), kTooManySpectators);
    EXPECT_EQ(RollbackSession_SubmitLocalInput(&g.session, 0, "x", 1), kNotSynchronized);
    // The session was opened with RollbackSession_Start and has no relay; the next three calls
    // must answer kUnsupported and not pretend success.
    EXPECT_EQ(RollbackSession_StartGame(&g.session), kUnsupported);
    EXPECT_EQ(RollbackSession_SendChat(&g.session, "hi", 1), kUnsupported);
    EXPECT_EQ(g.session.backend->SetUserToken("00112233-4455-6677-8899-aabbccddeeff"), kUnsupported);
    EXPECT_EQ(RollbackSession_SetPlayerPrefs(&g.session, "x", 1), kInvalidRequest);
}

}  // namespace
}  // namespace rollback

/*
 * Checks the peer protocol at two levels: the exact bytes of encoded messages, and the behaviour
 * of two endpoints exchanging datagrams through memory. In the EndpointPair fixture the endpoints
 * send into a MemoryWire, Carry hands those datagrams to the other side, and Events drains what
 * the receiver reports. Tests advance the ManualClock and run the polls themselves, or leave one
 * side out to make it silent. Each fixture test first completes the handshake; several then use
 * FromA to build a message that continues a's stream with chosen fields.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "zarnith/rollback/peer_protocol.h"
#include "zarnith/rollback/time_sync.h"

namespace rollback {
namespace {

using nettest::ManualClock;
using nettest::MemoryWire;

// Returns just the n bytes written, so comparing the vectors checks the length of a message as
// well as its content.
std::vector<std::uint8_t> Wire(const UdpMsg& m) {
    std::uint8_t buffer[kMaxPeerDatagram];
    const int n = UdpMsg_Encode(m, buffer);
    return {buffer, buffer + n};
}

TEST(PeerMessage, GoldenBytesOfEveryType) {
    // One m is reused and keeps the fields set for earlier messages; the exact lengths show that a
    // type writes its own fields alone. The shared header takes 12 bytes: the relay id in four,
    // the queue in one, magic and sequence in two each, low byte first, and the type in byte 9.
    UdpMsg m;
    m.queue = 1;
    m.magic = 0x1234;
    m.sequence = 5;
    m.type = kMsgSyncRequest;
    m.random = 0xBEEF;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0x34, 0x12, 5, 0, 1, 1, 0, 0xEF, 0xBE, 0, 0, 0, 0, 0}));
    m.type = kMsgSyncReply;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0x34, 0x12, 5, 0, 2, 1, 0, 0xEF, 0xBE, 0, 0}));
    m.type = kMsgQualityReport;
    m.frameRate = 60;
    m.frameDelay = 2;
    m.ping = 0x01020304;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0x34, 0x12, 5, 0, 4, 1, 0, 60, 2, 4, 3, 2, 1}));
    m.type = kMsgQualityReply;
    m.pong = 0x0A0B0C0D;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0x34, 0x12, 5, 0, 5, 1, 0, 0x0D, 0x0C, 0x0B, 0x0A}));
    m.type = kMsgKeepAlive;
    m.relayId = 0x01020304;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{4, 3, 2, 1, 1, 0x34, 0x12, 5, 0, 6, 1, 0}));
    m.relayId = 0;
    m.type = kMsgInputAck;
    m.ackGeneration = 0;
    // The frame is kept in 31 bits here: -1 becomes 0x7FFFFFFF, so the last byte is 0x7F and not
    // 0xFF.
    m.ackFrame = -1;
    EXPECT_EQ(Wire(m), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 0x34, 0x12, 5, 0, 7, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}));

    // Frame 10 sets input bit 3: 1 (change), 1 (set), 3 in eight bits, 0 (end of frame).
    UdpMsg in;
    in.type = kMsgInput;
    in.magic = 0x0102;
    for (ConnectStatus& c : in.peerConnectStatus) c.last_frame = -1;
    in.peerConnectStatus[0].last_frame = 9;
    in.peerConnectStatus[1].word = 1;
    in.startGeneration = 0;
    in.startFrame = 10;
    in.ackGeneration = 0;
    in.ackFrame = 9;
    in.numBits = 11;
    in.inputSize = 1;
    // Bits fill a byte from the lowest up: 1, 1, then 3 as 1, 1, 0, 0, 0, 0, 0, 0, then 0. The
    // first four make 0x0F, and the 11 bits spill into a second byte of zero.
    in.bits[0] = 0x0F;
    std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 2, 1, 0, 0, 3, 1, 0};
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Four pairs of status word and last frame follow the header; a last frame of -1 is written as
    // 0xFFFFFFFF.
    put(0), put(9), put(1), put(0xFFFFFFFF), put(0), put(0xFFFFFFFF), put(0), put(0xFFFFFFFF);
    // Start generation, start frame, acknowledged generation and acknowledged frame. The last one
    // sits one bit higher than in an acknowledgement message, so 9 is written as 18.
    put(0), put(10), put(0), put(9 << 1);
    expected.insert(expected.end(), {11, 0, 1, 0x0F, 0x00});
    EXPECT_EQ(Wire(in), expected);
    // 12 header bytes + 32 of status + 16 for the four numbers + 2 for the bit count + 1 for the
    // input size + 2 of stream = 65. The bit count therefore starts at byte 60, which later tests
    // read or patch directly.
    EXPECT_EQ(expected.size(), 65u);

    UdpMsg back;
    const char* why = "";
    ASSERT_TRUE(UdpMsg_Decode(expected.data(), static_cast<int>(expected.size()), &back, &why)) << why;
    EXPECT_EQ(back.startFrame, 10);
    EXPECT_EQ(back.ackFrame, 9);
    EXPECT_EQ(back.peerConnectStatus[1].word, 1u);
    EXPECT_EQ(back.peerConnectStatus[3].last_frame, -1);
}

// Two endpoints joined by in-memory wires; the test carries the datagrams across by hand.
class EndpointPair : public ::testing::Test {
public:
    void SetUp() override {
        std::srand(7);
        for (Side* s : {&a, &b}) {
            s->udp.Open(0, &s->poll, nullptr);
            auto wire = std::make_unique<MemoryWire>(s == &a ? addrA : addrB);
            s->wire = wire.get();
            s->udp.SetBackend(std::move(wire));
        }
        // The third argument is the index of the player at the far end, so a gets 1 and b gets 0.
        // Both endpoints are started before either begins to synchronise.
        a.endpoint.Start(&a.udp, &a.poll, 1, addrB.host, addrB.port, statusA, 0);
        b.endpoint.Start(&b.udp, &b.poll, 0, addrA.host, addrA.port, statusB, 0);
        for (Side* s : {&a, &b}) {
            s->endpoint.SetDisconnectTimeout(5000);
            s->endpoint.SetDisconnectNotifyStart(750);
            s->endpoint.BeginSync();
        }
    }

    // Members are destroyed in reverse order, so the endpoint goes before the udp and poll whose
    // addresses it was given. wire is owned by udp and kept here to read what was sent.
    struct Side {
        Poll poll;
        Udp udp;
        UdpProtocol endpoint;
        MemoryWire* wire = nullptr;
    };

    // Hands every datagram sent so far to the other side; answers how many moved.
    int Carry() {
        // a's datagrams go first. If b answers while receiving, the answer lands on b's own wire
        // and is carried in the same call; an answer from a waits for the next one. The list being
        // walked is not touched, because the receiver writes to the other wire.
        int moved = 0;
        for (Side* from : {&a, &b}) {
            Side* to = from == &a ? &b : &a;
            for (auto& d : from->wire->sent) {
                // Remembers the newest datagram of each side, index 0 for a and 1 for b; FromA
                // takes magic and sequence from it.
                lastFrom[from == &a ? 0 : 1] = d.bytes;
                to->endpoint.Receive(d.bytes.data(), static_cast<int>(d.bytes.size()));
                moved += 1;
            }
            from->wire->sent.clear();
        }
        return moved;
    }

    void Step(int ms = 16) {
        clock.Advance(static_cast<std::uint32_t>(ms));
        a.poll.RunOnce();
        b.poll.RunOnce();
        Carry();
    }

    // Allows 100 steps of 16 ms, or 1.6 s, for the handshake. A failing ASSERT leaves this helper
    // but not the test that called it.
    void RunUntilBothRunning() {
        for (int i = 0; i < 100 && !(a.endpoint.State() == kPeerRunning && b.endpoint.State() == kPeerRunning); ++i) Step();
        ASSERT_EQ(a.endpoint.State(), kPeerRunning);
        ASSERT_EQ(b.endpoint.State(), kPeerRunning);
    }

    // Empties the endpoint's queue, so an event is returned once. Tests also call it just to
    // discard what the handshake left behind.
    std::vector<PeerEvent> Events(Side& s) {
        std::vector<PeerEvent> out;
        PeerEvent e;
        while (s.endpoint.PopEvent(&e)) out.push_back(e);
        return out;
    }

    static int Count(const std::vector<PeerEvent>& events, ePeerEventType type) {
        int n = 0;
        for (const PeerEvent& e : events) n += e.type == type;
        return n;
    }

    // A message from a's endpoint as b expects it: a's magic, the next sequence number.
    UdpMsg FromA(UdpMsgType type) {
        UdpMsg m;
        m.type = type;
        // Carry must have moved a datagram from a beforehand, or lastFrom[0] is empty and these
        // reads run out of bounds. The sequence wraps from 65535 to 0 through the cast. Repeated
        // calls give the same number until lastFrom changes.
        m.magic = static_cast<std::uint16_t>(lastFrom[0][5] | lastFrom[0][6] << 8);
        m.sequence = static_cast<std::uint16_t>((lastFrom[0][7] | lastFrom[0][8] << 8) + 1);
        m.queue = 0;
        for (ConnectStatus& c : m.peerConnectStatus) c.last_frame = -1;
        return m;
    }

    GameInput Input(int frame, std::uint8_t bits) {
        GameInput in;
        in.Init(&bits, 1);
        in.generation = 0;
        in.frame = frame;
        return in;
    }

    // The clock, addresses and status arrays are declared before a and b and so outlive the
    // endpoints, which hold pointers to the arrays.
    ManualClock clock;
    SNetAddress addrA{inet_addr("127.0.0.1"), 5001};
    SNetAddress addrB{inet_addr("127.0.0.1"), 5002};
    ConnectStatus statusA[4], statusB[4];
    Side a, b;
    std::vector<std::uint8_t> lastFrom[2];
};

TEST_F(EndpointPair, SynchroniseInFiveRoundTripsAndDeliverInputs) {
    RunUntilBothRunning();
    const auto eventsB = Events(b);
    EXPECT_EQ(Count(eventsB, kPeerConnected), 1);
    // Five round trips give four progress events; the fifth one reports kPeerSynchronized instead.
    EXPECT_EQ(Count(eventsB, kPeerSynchronizingEvent), 4);
    EXPECT_EQ(Count(eventsB, kPeerSynchronized), 1);
    Events(a);

    // QueueInput sends at once, without a poll, and repeats frames not yet acknowledged. The five
    // datagrams therefore overlap, and the count of exactly five inputs shows that b delivers a
    // frame once.
    for (int f = 0; f < 5; ++f) a.endpoint.QueueInput(Input(f, static_cast<std::uint8_t>(f * 3)));
    Carry();
    const auto inputs = Events(b);
    ASSERT_EQ(Count(inputs, kPeerInput), 5);
    int f = 0;
    for (const PeerEvent& e : inputs) {
        if (e.type != kPeerInput) continue;
        EXPECT_EQ(e.input.frame, f);
        EXPECT_EQ(e.input.bits[0], f * 3);
        f += 1;
    }
    // b's next batch acknowledges them all.
    b.endpoint.QueueInput(Input(0, 1));
    Carry();
    RollbackEndpointStatus status{};
    a.endpoint.GetStats(&status);
    EXPECT_EQ(status.pendingInputs, 0);
}

TEST_F(EndpointPair, MalformedDatagramsAreDroppedWithoutHarm) {
    RunUntilBothRunning();
    a.endpoint.QueueInput(Input(0, 1));  // b now holds frame 0 of generation 0
    Carry();
    ASSERT_EQ(Count(Events(b), kPeerInput), 1);
    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>(EndpointPair&)> make;
    };
    // Starting from FromA gives valid magic and sequence, so the datagram is turned away for the
    // field under test and not for its header.
    auto input = [](EndpointPair& p, int start, int bits, std::uint8_t size, std::vector<std::uint8_t> stream) {
        UdpMsg m = p.FromA(kMsgInput);
        m.startFrame = start;
        m.numBits = static_cast<std::uint16_t>(bits);
        m.inputSize = size;
        std::copy(stream.begin(), stream.end(), m.bits);
        return Wire(m);
    };
    // Cuts stop one step short of a full message: an acknowledgement has 20 bytes and is cut to
    // 19, a quality report 18 and cut to 17. The case at the limit patches bytes 60 and 61 to
    // 0x1000 = 4096 bits and pads to 63 + 512 = 575 bytes, so the data is long enough and the
    // count alone is wrong.
    const Case cases[] = {
        {"shorter than the header", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgKeepAlive)); w.resize(5); return w; }},
        {"unknown type", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgKeepAlive)); w[9] = 9; return w; }},
        {"type zero", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgKeepAlive)); w[9] = 0; return w; }},
        {"sync request cut", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgSyncRequest)); w.resize(15); return w; }},
        {"quality report cut", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgQualityReport)); w.resize(17); return w; }},
        {"input ack cut", [](EndpointPair& p) { auto w = Wire(p.FromA(kMsgInputAck)); w.resize(19); return w; }},
        {"input head cut", [input](EndpointPair& p) { auto w = input(p, 0, 1, 1, {0}); w.resize(50); return w; }},
        {"bit count past the bytes", [input](EndpointPair& p) { auto w = input(p, 0, 100, 1, {0}); w.resize(65); return w; }},
        {"bit count at the limit", [input](EndpointPair& p) { auto w = input(p, 0, 1, 1, {0}); w[60] = 0x00, w[61] = 0x10; w.resize(575, 0); return w; }},
        {"input size 0", [input](EndpointPair& p) { return input(p, 0, 1, 0, {0}); }},
        {"input size 31", [input](EndpointPair& p) { return input(p, 0, 1, 31, {0}); }},
        // change, set, index 8 (a second byte the 1-byte input lacks), end of frame
        {"bit index past the input", [input](EndpointPair& p) { return input(p, 0, 11, 1, {0x03, 0x01}); }},
        {"start frame past the next", [input](EndpointPair& p) { return input(p, 5, 1, 1, {0}); }},
        {"negative start frame", [input](EndpointPair& p) { return input(p, -3, 1, 1, {0}); }},
        {"lowest start frame of a new generation", [](EndpointPair& p) {
             UdpMsg m = p.FromA(kMsgInput);
             m.startGeneration = 7;
             // A new generation may start at a frame of its own choosing, but subtracting 1 from
             // INT32_MIN would overflow an int, so this value has to be refused before such
             // arithmetic.
             m.startFrame = INT32_MIN;
             m.numBits = 1;
             m.inputSize = 1;
             return Wire(m);
         }},
        {"stream runs past its count", [input](EndpointPair& p) { return input(p, 0, 3, 1, {0x07}); }},
        {"change cut short", [input](EndpointPair& p) { return input(p, 0, 6, 1, {0x03}); }},
    };
    // Rejection must be silent: no input comes out and the peer is not disconnected, since one bad
    // datagram is no reason to end a game.
    for (const Case& c : cases) {
        const auto bytes = c.make(*this);
        b.endpoint.Receive(bytes.data(), static_cast<int>(bytes.size()));
        const auto events = Events(b);
        EXPECT_EQ(Count(events, kPeerInput), 0) << c.name;
        EXPECT_EQ(Count(events, kPeerDisconnected), 0) << c.name;
    }
    // The link still works afterwards.
    a.endpoint.QueueInput(Input(1, 5));
    Carry();
    const auto events = Events(b);
    ASSERT_EQ(Count(events, kPeerInput), 1);
}

TEST_F(EndpointPair, SequenceWindow) {
    RunUntilBothRunning();
    // Acceptance is read off the remote frame rate. Each call uses a new rate, so a value left by
    // an earlier report cannot pass for success.
    auto report = [&](std::uint16_t sequence, std::int8_t rate) {
        UdpMsg m = FromA(kMsgQualityReport);
        m.sequence = sequence;
        m.frameRate = rate;
        const auto w = Wire(m);
        b.endpoint.Receive(w.data(), static_cast<int>(w.size()));
        return b.endpoint.RemoteFrameRate() == rate;
    };
    const std::uint16_t last = static_cast<std::uint16_t>(lastFrom[0][7] | lastFrom[0][8] << 8);
    // The distance from the last accepted number decides, modulo 65536: 0 is taken, -1 reads as
    // 65535 and is refused, 0x8001 is refused and 0x8000 is the farthest still taken. That last
    // one moves the window, so 0x8001 is then just 1 ahead and passes.
    EXPECT_TRUE(report(last, 11));
    EXPECT_FALSE(report(static_cast<std::uint16_t>(last - 1), 12));
    EXPECT_FALSE(report(static_cast<std::uint16_t>(last + 0x8001), 13));
    EXPECT_TRUE(report(static_cast<std::uint16_t>(last + 0x8000), 14));
    // A rate above 127 arrives negative.
    EXPECT_TRUE(report(static_cast<std::uint16_t>(last + 0x8001), static_cast<std::int8_t>(200)));
    EXPECT_EQ(b.endpoint.RemoteFrameRate(), -56);
}

TEST_F(EndpointPair, SkipsFramesAlreadyReceivedAndRestartsOnANewGeneration) {
    RunUntilBothRunning();
    Events(b);
    for (int f = 0; f <= 11; ++f) a.endpoint.QueueInput(Input(f, 0));
    Carry();
    Events(b);
    // Frames 10-12 where b holds up to 11: only 12 is new.
    UdpMsg m = FromA(kMsgInput);
    m.startFrame = 10;
    m.inputSize = 1;
    int offset = 0;
    // Frames 10 and 11 are one 0 bit each; frame 12 is change, set, index 2 in eight bits, and
    // end, so offset ends at 13. Setting bit 2 gives the value 4 expected below.
    for (int f = 10; f <= 12; ++f) {
        if (f == 12) {
            BitVector_SetBit(m.bits, &offset);
            BitVector_SetBit(m.bits, &offset);
            BitVector_WriteNibblet(m.bits, 2, &offset);
        }
        BitVector_ClearBit(m.bits, &offset);
    }
    m.numBits = static_cast<std::uint16_t>(offset);
    m.ackFrame = -1;
    auto w = Wire(m);
    b.endpoint.Receive(w.data(), static_cast<int>(w.size()));
    auto events = Events(b);
    ASSERT_EQ(Count(events, kPeerInput), 1);
    EXPECT_EQ(events.back().input.frame, 12);
    EXPECT_EQ(events.back().input.bits[0], 4);

    // A new generation clears the bits and takes its start frame whatever came before.
    UdpMsg g = FromA(kMsgInput);
    // The message built by hand did not go through Carry, so FromA returned the same number as for
    // m; it is raised here to follow on.
    g.sequence = static_cast<std::uint16_t>(m.sequence + 1);
    g.startGeneration = 40;
    g.startFrame = 40;
    g.inputSize = 1;
    g.numBits = 1;
    g.ackFrame = -1;
    w = Wire(g);
    b.endpoint.Receive(w.data(), static_cast<int>(w.size()));
    events = Events(b);
    ASSERT_EQ(Count(events, kPeerInput), 1);
    EXPECT_EQ(events.back().input.generation, 40);
    EXPECT_EQ(events.back().input.frame, 40);
    EXPECT_EQ(events.back().input.bits[0], 0);
}

TEST_F(EndpointPair, AcknowledgementsAndNewGenerationsTrimThePendingOutput) {
    RunUntilBothRunning();
    for (int f = 0; f < 8; ++f) a.endpoint.QueueInput(Input(f, 1));
    // Throws the eight inputs away before b can see them, so the acknowledgement built below is
    // the one thing that can shorten a's pending list.
    a.wire->sent.clear();
    UdpMsg ack = FromA(kMsgInputAck);
    // b acknowledges (0, 5) in b's name: a message to a carries b's magic.
    ack.magic = static_cast<std::uint16_t>(lastFrom[1][5] | lastFrom[1][6] << 8);
    ack.sequence = static_cast<std::uint16_t>((lastFrom[1][7] | lastFrom[1][8] << 8) + 1);
    ack.ackGeneration = 0;
    // An acknowledgement includes the frame it names: 0 to 5 go and 6 and 7 stay, which makes 2.
    ack.ackFrame = 5;
    const auto w = Wire(ack);
    a.endpoint.Receive(w.data(), static_cast<int>(w.size()));
    RollbackEndpointStatus status{};
    a.endpoint.GetStats(&status);
    EXPECT_EQ(status.pendingInputs, 2);
    a.endpoint.OnNewGeneration(7);
    a.endpoint.GetStats(&status);
    EXPECT_EQ(status.pendingInputs, 1);   // frame 7 belonged to the old timeline
}

TEST_F(EndpointPair, ABatchPastTheBitLimitCarriesTheOldestFramesThatFit) {
    RunUntilBothRunning();
    Events(b);
    a.wire->sent.clear();
    // Frame 0 changes nothing (1 bit); every later frame flips all eight bits (81 bits), so
    // frames 0-50 fit in 4095 bits and 51-59 wait for an acknowledgement.
    for (int f = 0; f < 60; ++f) a.endpoint.QueueInput(Input(f, f % 2 ? 0xFF : 0x00));
    // Bytes 60 and 61 hold the bit count. One flipped bit costs 10 bits, so a frame takes 8 * 10 +
    // 1 = 81 and 51 frames take 4051; one more would need 4132. Carry empties the list this
    // reference points into, so it must not be used afterwards.
    const auto& last = a.wire->sent.back().bytes;
    EXPECT_EQ(last[60] | last[61] << 8, 1 + 50 * 81);
    Carry();
    EXPECT_EQ(Count(Events(b), kPeerInput), 51);
}

TEST_F(EndpointPair, RoundTripsAndAdvantagesFromHostileNumbersStayInRange) {
    RunUntilBothRunning();
    Events(b);
    // A reply whose pong reads ahead of the clock is ignored; one 2^31 - 1 ms old is taken.
    for (const std::uint32_t pong : {clock.Now() + 5000u, clock.Now() - 0x7FFFFFFFu}) {
        UdpMsg reply = FromA(kMsgQualityReply);
        reply.pong = pong;
        const auto w = Wire(reply);
        b.endpoint.Receive(w.data(), static_cast<int>(w.size()));
        // These datagrams bypass Carry, so lastFrom is brought up to date by hand; otherwise the
        // next FromA would repeat the sequence number.
        lastFrom[0][7] = static_cast<std::uint8_t>(reply.sequence);
        lastFrom[0][8] = static_cast<std::uint8_t>(reply.sequence >> 8);
    }
    EXPECT_EQ(b.endpoint.RoundTripMs(), 0x7FFFFFFF);
    // With a frame far along and the widest frame rate, the advantage stays an int.
    UdpMsg input = FromA(kMsgInput);
    input.startFrame = 0x7FFFE000;
    input.inputSize = 1;
    input.numBits = 1;
    input.ackFrame = -1;
    const auto w = Wire(input);
    b.endpoint.Receive(w.data(), static_cast<int>(w.size()));
    clock.Advance(1000);
    // The two frame numbers alone lie almost 2^32 apart, more than an int can hold, so the result
    // has to stop at INT32_MIN instead of wrapping round.
    b.endpoint.UpdateFrameAdvantage(-0x7FFFFFF0, 20);
    EXPECT_EQ(b.endpoint.LocalFrameAdvantage(), INT32_MIN);
    TimeSync sync;
    // Forty frames recorded with the largest possible advantage must still recommend a wait of
    // just 9.
    for (int f = 0; f < 40; ++f) sync.RecordFrame(Input(f, 0), INT32_MAX);
    EXPECT_EQ(sync.RecommendWait(), 9);
}

TEST(PeerEndpoint, RelayedMessagesAreTakenOnlyFromTheRelay) {
    ManualClock clock;
    Poll poll;
    Udp udp;
    udp.Open(0, &poll, nullptr);
    udp.SetBackend(std::make_unique<MemoryWire>(SNetAddress{inet_addr("127.0.0.1"), 1}));
    const SNetAddress relay{inet_addr("127.0.0.1"), 6000};
    UdpProtocol endpoint;
    endpoint.Start(&udp, &poll, 2, relay.host, relay.port, nullptr, 7);
    // The first byte has to match the 2 given to Start, and the sender must be the relay's exact
    // address and port; a different port or an empty datagram is refused.
    const std::uint8_t fromTwo[12] = {2}, fromOne[12] = {1};
    EXPECT_TRUE(endpoint.AcceptsDatagram(relay, fromTwo, 12));
    EXPECT_FALSE(endpoint.AcceptsDatagram(relay, fromOne, 12));
    EXPECT_FALSE(endpoint.AcceptsDatagram(SNetAddress{inet_addr("127.0.0.1"), 6001}, fromTwo, 12));
    EXPECT_FALSE(endpoint.AcceptsDatagram(relay, fromTwo, 0));
}

TEST_F(EndpointPair, ASilentPeerIsReportedThenDropped) {
    RunUntilBothRunning();
    Events(b);
    // a falls silent: only b ticks.
    std::vector<PeerEvent> events;
    // 400 ticks of 16 ms are 6.4 s, enough for an interruption, a short return and the full 5 s of
    // silence after it. What b sends is discarded, so a has nothing to answer.
    for (int t = 0; t < 400; ++t) {
        clock.Advance(16);
        b.poll.RunOnce();
        b.wire->sent.clear();
        for (const PeerEvent& e : Events(b)) events.push_back(e);
        // t < 50 confines the return to the first 800 ms. The branch may run on several ticks in a
        // row, but the count of resumes stays at 1 because b is no longer interrupted after the
        // first.
        if (Count(events, kPeerInterrupted) == 1 && t < 50) {
            // Traffic while interrupted brings the peer back once.
            a.poll.RunOnce();
            Carry();
            for (const PeerEvent& e : Events(b)) events.push_back(e);
            EXPECT_EQ(Count(events, kPeerResumed), 1);
            clock.Advance(0);
        }
    }
    // One interruption comes before the brief return and one after it; the second silence lasts
    // until the drop.
    EXPECT_EQ(Count(events, kPeerInterrupted), 2);
    EXPECT_EQ(Count(events, kPeerResumed), 1);
    EXPECT_EQ(Count(events, kPeerDisconnected), 1);
    for (const PeerEvent& e : events)
        if (e.type == kPeerInterrupted) {
            // 5000 ms until the disconnect less the 750 ms before the notice, both set in SetUp.
            EXPECT_EQ(e.timeout, 4250);
        }
}

}  // namespace
}  // namespace rollback

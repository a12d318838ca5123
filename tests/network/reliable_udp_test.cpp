// Reliable UDP between two sockets of one runtime, a test filter on the wire (drop, duplicate,
// bit flip) and the runtime clock held by the test.
#include "network_fixture.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/reliable_udp.h"

namespace nettest {
namespace {

// What the filter does to the next datagrams.
struct SWire {
    int copies = 1;      // 0 drops, 2 duplicates
    bool flip = false;   // flips one bit of the payload
};
SWire g_wire;
std::int64_t g_now = 1000000;

int WireFilter(std::uint8_t* datagram, long length) {
    if (g_wire.flip && length > 12) datagram[12] ^= 0x10;
    return g_wire.copies;
}

class ReliableUdpTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        Reliable_Reset();
        g_wire = SWire{};
        Timing_SetClock([] { return g_now; });
        Reliable_SetSendFilter(WireFilter);
        a = static_cast<int>(NumberOf(Call("network_create_socket_ext", {Num(1), Num(0)})));
        b = static_cast<int>(NumberOf(Call("network_create_socket_ext", {Num(1), Num(0)})));
        Eval(Call("network_set_config", {Num(2), Num(a)}));
        Eval(Call("network_set_config", {Num(2), Num(b)}));
        portB = Net_LocalPort(Socket_Get(b)->m_os);
    }
    void TearDown() override {
        Reliable_SetSendFilter(nullptr);
        Timing_SetClock(nullptr);
        NetworkTest::TearDown();
    }
    double SendToB(const std::string& text) {
        return NumberOf(Call("network_send_udp",
                             {Num(a), Str("127.0.0.1"), Num(portB), Num(BufferOf(text)), Num(static_cast<double>(text.size()))}));
    }
    // Services the network until the count of data events reaches n.
    std::vector<NetEvent> DataEvents(size_t n) {
        std::vector<NetEvent> got;
        UpdateUntil([&] {
            for (const NetEvent& e : TakeEvents()) got.push_back(e);
            return got.size() >= n;
        });
        return got;
    }
    int a = -1, b = -1, portB = 0;
};

TEST_F(ReliableUdpTest, OneEventPerDatagramDuplicatesAndDamageDropped) {
    EXPECT_EQ(SendToB("one"), 3);
    std::vector<NetEvent> events = DataEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, b);
    EXPECT_EQ(events[0].payload, "one");

    g_wire.copies = 2;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(SendToB("twice"), 5);
    events = DataEvents(1);
    Network_Update();  // the copy waits on the loopback already
    for (const NetEvent& e : TakeEvents()) events.push_back(e);
    std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "twice");
    EXPECT_NE(log.find("Already received packet"), std::string::npos) << log;
    EXPECT_NE(log.find("from 127.0.0.1:"), std::string::npos) << log;

    // A second on: the refused datagram's line is due again.
    g_now += 1000000;
    g_wire = SWire{1, true};
    ::testing::internal::CaptureStdout();
    SendToB("damaged");
    Network_Update();
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_NE(log.find("RELY: crc on incoming packet from 127.0.0.1:"), std::string::npos) << log;

    // Three seconds later it goes again, whole this time.
    g_wire = SWire{};
    g_now += 2900000;
    Network_Update();
    Network_Update();
    EXPECT_TRUE(TakeEvents().empty());
    g_now += 200000;
    events = DataEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "damaged");
}

TEST_F(ReliableUdpTest, TheTwoHundredFiftyFourthDatagramIsAcknowledgedAtOnce) {
    // The clock stands still: no acknowledgement comes from the timer.
    for (int batch = 0; batch < 254; batch += 50) {
        for (int i = batch; i < std::min(batch + 50, 254); ++i) SendToB("n" + std::to_string(i));
        DataEvents(static_cast<size_t>(std::min(batch + 50, 254) - batch));
    }
    // b's acknowledgement of all 254 waits for its own acknowledgement; a's datagrams are done.
    ASSERT_TRUE(UpdateUntil([] { return Reliable_WaitingCount() == 1; })) << Reliable_WaitingCount();
    EXPECT_EQ(Reliable_PeerCount(), 2);
}

TEST_F(ReliableUdpTest, ATwentyByteAcknowledgementCoversTwoAndMalformedDatagramsAreDropped) {
    // A plain peer on the other end: it reads a's datagrams and answers by hand.
    const TNetSocket peer = Net_CreateDatagram();
    ASSERT_EQ(Net_BindAny(peer, 0), 0);
    const int peerPort = Net_LocalPort(peer);
    std::uint32_t sequences[2] = {};
    for (std::uint32_t& sequence : sequences) {
        EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(peerPort), Num(BufferOf("x")),
                                                       Num(1)})), 1);
        std::uint8_t d[64];
        ASSERT_TRUE(UpdateUntil([&] { return Net_PollReadable(peer) == 1; }));
        ASSERT_EQ(Net_ReceiveFrom(peer, d, sizeof(d), nullptr, nullptr), 13);
        EXPECT_EQ(d[4], 1);
        sequence = Packet_Word(d + 8);
    }
    EXPECT_EQ(Reliable_WaitingCount(), 2);

    std::uint8_t ack[20] = {};
    ack[4] = 2;
    Packet_PutWord(ack + 8, 77);
    Packet_PutWord(ack + 12, sequences[0]);
    Packet_PutWord(ack + 16, sequences[1]);
    Packet_PutWord(ack, CRC32_Block(ack + 4, 16));
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    const int portA = Net_LocalPort(Socket_Get(a)->m_os);
    ASSERT_EQ(Net_SendTo(peer, loopback, portA, ack, 20), 20);
    ASSERT_TRUE(UpdateUntil([] { return Reliable_WaitingCount() == 0; }));

    // Too short for a header, a numbered kind without its number, an unknown kind.
    std::uint8_t shortKind1[10] = {};
    shortKind1[4] = 1;
    std::uint8_t unknown[12] = {};
    unknown[4] = 9;
    Packet_PutWord(unknown, CRC32_Block(unknown + 4, 8));
    // A second apart, so that each one's line is printed.
    const std::pair<const void*, long> malformed[] = {{"tiny", 4}, {shortKind1, sizeof(shortKind1)},
                                                      {unknown, sizeof(unknown)}};
    std::string log;
    std::size_t lines = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        g_now += 1100000;
        ::testing::internal::CaptureStdout();
        Net_SendTo(peer, loopback, portA, malformed[i].first, malformed[i].second);
        UpdateUntil([&] {
            log += ::testing::internal::GetCapturedStdout();
            ::testing::internal::CaptureStdout();
            lines = 0;
            for (std::size_t at = log.find("RELY: malformed packet from 127.0.0.1:"); at != std::string::npos;
                 at = log.find("RELY: malformed packet from", at + 1))
                ++lines;
            return lines == i + 1;
        });
        log += ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(lines, 3u) << log;
    EXPECT_NE(log.find("(unknown type).  discarding!"), std::string::npos) << log;
    EXPECT_TRUE(TakeEvents().empty());
    Net_Close(peer);
}

// A datagram of a kind with its number and payload, CRC in place, as a peer would send it.
std::string Datagram(std::uint8_t kind, std::uint32_t sequence, const std::string& payload) {
    std::string d = Word(0) + std::string(1, static_cast<char>(kind)) + std::string(3, '\0') + Word(sequence) + payload;
    auto* bytes = reinterpret_cast<std::uint8_t*>(d.data());
    Packet_PutWord(bytes, CRC32_Block(bytes + 4, static_cast<std::int32_t>(d.size() - 4)));
    return d;
}

// A plain UDP socket on 127.0.0.1 that plays the other end by hand.
struct SPeer {
    TNetSocket s = Net_CreateDatagram();
    int port = 0;
    std::uint32_t loopback = 0;
    SPeer() {
        Net_BindAny(s, 0);
        port = Net_LocalPort(s);
        Net_ResolveIPv4("127.0.0.1", &loopback);
    }
    ~SPeer() { Net_Close(s); }
    void SendTo(int to, const std::string& d) const { Net_SendTo(s, loopback, to, d.data(), static_cast<long>(d.size())); }
    // Every datagram waiting now.
    std::vector<std::string> Take() const {
        std::vector<std::string> got;
        std::vector<char> buffer(65536);
        while (Net_PollReadable(s) == 1) {
            const long n = Net_ReceiveFrom(s, buffer.data(), static_cast<long>(buffer.size()), nullptr, nullptr);
            if (n < 0) break;
            got.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST_F(ReliableUdpTest, APeerThatNeverAcknowledgesHasItsAcknowledgementsCappedWhileOurDatagramsGoOn) {
    SPeer peer;
    const int portB = Net_LocalPort(Socket_Get(b)->m_os);
    EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(b), Str("127.0.0.1"), Num(peer.port), Num(BufferOf("mine")), Num(4)})), 4);
    ASSERT_TRUE(UpdateUntil([&] { return Net_PollReadable(peer.s) == 1; }));
    const std::uint32_t mine = Packet_Word(reinterpret_cast<const std::uint8_t*>(peer.Take().at(0).data()) + 8);

    // Each second the peer sends one datagram and b acknowledges it; the peer answers nothing.
    int resent = 0;
    for (std::uint32_t round = 0; round < 200; ++round) {
        peer.SendTo(portB, Datagram(1, 1000 + round, "p"));
        ASSERT_EQ(DataEvents(1).size(), 1u) << round;
        g_now += 1100000;
        for (int frame = 0; frame < 3; ++frame) Network_Update();
        for (const std::string& d : peer.Take())
            resent += d[4] == 1 && Packet_Word(reinterpret_cast<const std::uint8_t*>(d.data()) + 8) == mine;
    }
    EXPECT_EQ(Reliable_PeerAcksWaiting(b, "127.0.0.1", peer.port), kReliableAcksPerPeer);
    EXPECT_EQ(Reliable_WaitingCount(), kReliableAcksPerPeer + 1);  // and ours, still waiting
    EXPECT_GE(resent, 3);
}

TEST_F(ReliableUdpTest, AnAcknowledgementOfSixteenThousandNumbersFindsItsEntriesWithoutAScan) {
    SPeer peer;
    std::vector<std::uint32_t> sent;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(peer.port), Num(BufferOf("x")), Num(1)})), 1);
        for (const std::string& d : peer.Take()) sent.push_back(Packet_Word(reinterpret_cast<const std::uint8_t*>(d.data()) + 8));
    }
    ASSERT_TRUE(UpdateUntil([&] {
        for (const std::string& d : peer.Take()) sent.push_back(Packet_Word(reinterpret_cast<const std::uint8_t*>(d.data()) + 8));
        return sent.size() == 300;
    }));
    ASSERT_EQ(Reliable_WaitingCount(), 300);

    // The largest datagram: 16,373 numbers, ours spread among numbers never sent.
    std::string numbers;
    for (std::uint32_t i = 0; i < (65504 - 12) / 4; ++i) numbers += Word(i % 54 == 0 && i / 54 < 300 ? sent[i / 54] : 0x80000000u + i);
    const std::string ack = Datagram(2, 5, numbers);
    ASSERT_EQ(ack.size(), 65504u);
    peer.SendTo(Net_LocalPort(Socket_Get(a)->m_os), ack);
    ASSERT_TRUE(UpdateUntil([] { return Reliable_WaitingCount() == 0; }));
    EXPECT_EQ(Reliable_EntriesVisited(), 300);
}

// Senders with forged addresses fill the table; a real sender still gets its datagrams through,
// and senders that fall silent are forgotten.
TEST_F(ReliableUdpTest, ForgedSendersCannotShutOutARealOneAndSilentOnesAreForgotten) {
    for (int i = 0; i < kReliableMaxPeers; ++i) {
        const std::string d = Datagram(1, 7, "f");
        const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        EXPECT_EQ(Reliable_Receive(b, reinterpret_cast<const std::uint8_t*>(d.data()), static_cast<long>(d.size()),
                                   address.c_str(), 4000),
                  12);
    }
    ASSERT_EQ(Reliable_PeerCount(), kReliableMaxPeers);
    g_now += 500000;
    SPeer peer;
    const int portB = Net_LocalPort(Socket_Get(b)->m_os);
    for (std::uint32_t n = 1; n <= 5; ++n) peer.SendTo(portB, Datagram(1, n, "real" + std::to_string(n)));
    const std::vector<NetEvent> events = DataEvents(5);
    ASSERT_EQ(events.size(), 5u);
    for (std::uint32_t n = 1; n <= 5; ++n) EXPECT_EQ(events[n - 1].payload, "real" + std::to_string(n));
    EXPECT_EQ(Reliable_PeerCount(), kReliableMaxPeers);
    EXPECT_EQ(Reliable_PeersForgotten(), 1);

    // The forged senders say nothing more, the real one goes on: past the silence, only it stays.
    g_now += kReliablePeerSilence - 400000;
    peer.SendTo(portB, Datagram(1, 6, "real6"));
    ASSERT_EQ(DataEvents(1).size(), 1u);
    g_now += 200000;
    Network_Update();
    EXPECT_EQ(Reliable_PeerCount(), 1);
    EXPECT_EQ(Reliable_PeerAcksWaiting(b, "127.0.0.1", peer.port), 1);
    // A forgotten sender's numbers were acknowledged as it went, and nothing of it is resent.
    EXPECT_EQ(Reliable_WaitingCount(), 1);
    g_now += kReliablePeerSilence + 1;
    Network_Update();
    EXPECT_EQ(Reliable_PeerCount(), 0);
    EXPECT_EQ(Reliable_WaitingCount(), 0);
}

TEST_F(ReliableUdpTest, AFloodOfJunkPrintsALineASecondAndCountsTheRest) {
    SPeer peer;
    const int portB = Net_LocalPort(Socket_Get(b)->m_os);
    const std::string junk(16, 'j');
    ::testing::internal::CaptureStdout();
    int frames = 0;
    for (int sent = 0; sent < 100000; sent += 500) {
        for (int i = 0; i < 500; ++i) peer.SendTo(portB, junk);
        Network_Update();
        ++frames;
    }
    const std::int64_t lines = Reliable_RefusalLines();
    g_now += 1100000;
    Network_Update();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames, 200);
    EXPECT_EQ(lines, 1);  // the clock stood still
    EXPECT_EQ(log.find("RELY: crc on incoming packet"), log.rfind("RELY: crc on incoming packet")) << log.substr(0, 400);
    const std::size_t count = log.find("more refused datagrams on socket " + std::to_string(b) + " were not shown");
    ASSERT_NE(count, std::string::npos) << log.substr(0, 400);
    EXPECT_GT(std::atoi(log.c_str() + log.rfind("RELY: ", count) + 6), 0);
}

// A duplicate's line hides neither a damaged datagram's nor a malformed one's in the same second;
// more of each kind in that second are only counted.
TEST_F(ReliableUdpTest, TheFirstRefusalOfEachKindInASecondIsPrinted) {
    SPeer peer;
    std::string damaged = Datagram(1, 900, "p");
    damaged[12] ^= 0x10;
    const std::string malformed = Datagram(9, 901, "p");
    ::testing::internal::CaptureStdout();
    // The clock stands still: one second throughout. Each round ends with a new datagram, whose
    // event shows that the loopback delivered everything before it.
    std::vector<NetEvent> events;
    for (std::uint32_t round = 0; round < 2; ++round) {
        peer.SendTo(portB, Datagram(1, 800, "p"));
        peer.SendTo(portB, Datagram(1, 800, "p"));
        peer.SendTo(portB, damaged);
        peer.SendTo(portB, malformed);
        peer.SendTo(portB, Datagram(1, 810 + round, "end"));
        for (const NetEvent& e : DataEvents(round == 0 ? 2 : 1)) events.push_back(e);
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 3u) << log;
    EXPECT_EQ(events.back().payload, "end");
    for (const std::string line : {"Already received packet 800 from 127.0.0.1:",
                                   "RELY: crc on incoming packet from 127.0.0.1:",
                                   "RELY: malformed packet from 127.0.0.1:"}) {
        const std::size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(at, log.rfind(line)) << line << "\n" << log;
    }
    EXPECT_EQ(Reliable_RefusalLines(), 3);
}

}  // namespace
}  // namespace nettest

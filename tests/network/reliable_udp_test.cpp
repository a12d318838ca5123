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
    // Services the network until the count of data events reaches n (or the deadline).
    std::vector<NetEvent> DataEvents(size_t n) {
        std::vector<NetEvent> got;
        UpdateUntil([&] {
            for (const NetEvent& e : TakeEvents()) got.push_back(e);
            return got.size() >= n;
        }, 2);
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
    ASSERT_TRUE(UpdateUntil([] { return Reliable_WaitingCount() == 1; }, 2)) << Reliable_WaitingCount();
    EXPECT_EQ(Reliable_PeerCount(), 2);
}

TEST_F(ReliableUdpTest, ATwentyByteAcknowledgementCoversTwoAndMalformedDatagramsAreDropped) {
    // A plain peer on the other end: it reads a's datagrams and answers by hand.
    const NetSocket peer = Net_CreateDatagram();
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
    ::testing::internal::CaptureStdout();
    Net_SendTo(peer, loopback, portA, "tiny", 4);
    Net_SendTo(peer, loopback, portA, shortKind1, sizeof(shortKind1));
    Net_SendTo(peer, loopback, portA, unknown, sizeof(unknown));
    std::string log;
    UpdateUntil([&] {
        log += ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        std::size_t lines = 0;
        for (std::size_t at = log.find("RELY: malformed packet from 127.0.0.1:"); at != std::string::npos;
             at = log.find("RELY: malformed packet from", at + 1))
            ++lines;
        return lines == 3;
    }, 2);
    log += ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("(unknown type).  discarding!"), std::string::npos) << log;
    EXPECT_TRUE(TakeEvents().empty());
    Net_Close(peer);
}

}  // namespace
}  // namespace nettest

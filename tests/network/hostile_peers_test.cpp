// Peers that attack a server the cheap way: floods of tiny packets, and crowds of connections
// that never say a word. The game keeps a bounded share of each frame and the places a real
// client needs.
#include "network_fixture.h"
#include "zarnith/foundation/runtime_clock.h"

namespace nettest {
namespace {

// A blocking connection from the test to a port of 127.0.0.1.
TNetSocket ConnectTo(int port, bool wait = true) {
    const TNetSocket s = Net_CreateStream();
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    if (!wait) Net_SetNonBlocking(s);
    const int rc = Net_Connect(s, loopback, port);
    EXPECT_NE(rc, kNetConnectFailed);
    return s;
}

void SendAll(TNetSocket s, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const long r = Net_Send(s, bytes.data() + at, static_cast<long>(bytes.size() - at));
        ASSERT_GT(r, 0);
        at += static_cast<size_t>(r);
    }
}

TEST_F(NetworkTest, AFloodOfTinyPacketsIsHandedOnABoundedNumberAFrameInOrder) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    const TNetSocket peer = ConnectTo(ServerPort(server));
    ASSERT_EQ(UpdateForEvents().size(), 1u);

    // 5,000 packets of two bytes each: 70 KB, well inside one poll's read budget.
    constexpr int kPackets = 5000;
    std::string flood;
    for (int i = 0; i < kPackets; ++i) flood += Framed(std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)});
    SendAll(peer, flood);
    const TNetSocket accepted = AcceptedSocket();
    ASSERT_NE(accepted, kNetInvalidSocket);
    // Every byte is with the system before the first poll.
    ASSERT_TRUE(testwait::Await([&] { return Net_BytesAvailable(accepted) == static_cast<int>(flood.size()); }));

    std::vector<NetEvent> all;
    size_t most = 0;
    int polls = 0;
    UpdateUntil([&] {
        ++polls;
        const std::vector<NetEvent> got = TakeEvents();
        most = std::max(most, got.size());
        all.insert(all.end(), got.begin(), got.end());
        return all.size() >= static_cast<size_t>(kPackets);
    });
    // (the fixture's wait ran one poll more than it counted, which found nothing new)
    EXPECT_LE(most, static_cast<size_t>(kEventsPerPoll));
    EXPECT_GE(polls, kPackets / static_cast<int>(kEventsPerPoll));
    ASSERT_EQ(all.size(), static_cast<size_t>(kPackets));
    for (int i = 0; i < kPackets; ++i) {
        ASSERT_EQ(all[i].payload, (std::string{static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)})) << i;
    }
    Net_Close(peer);
}

// The runtime clock, held by the test.
std::int64_t g_now = 1000000;

class HalfOpenTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        Timing_SetClock([] { return g_now; });
    }
    void TearDown() override {
        for (TNetSocket s : m_peers) Net_Close(s);
        Timing_SetClock(nullptr);
        Network_SetHandshakeTimeout(0);
        NetworkTest::TearDown();
    }
    std::vector<TNetSocket> m_peers;
};

TEST_F(HalfOpenTest, ConnectsThatNeverAnswerTheHelloNeitherHoldTheServerNorOutlastTheirTimeOut) {
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(8)}));
    qvServer* s = Server_Get(static_cast<int>(server));
    const int port = ServerPort(server);
    constexpr int kSilent = kMaxHandshakingClients + 44;
    for (int i = 0; i < kSilent; ++i) m_peers.push_back(ConnectTo(port, false));
    // (connects the system's queue dropped are tried again by the system after a second or more)
    ASSERT_TRUE(UpdateUntil([&] { return s->m_clientCount + s->m_handshakesExpired >= kSilent; }));
    // The newest wait; the oldest made room for them.
    EXPECT_EQ(s->m_handshaking, kMaxHandshakingClients);
    EXPECT_EQ(s->m_handshakesExpired, kSilent - kMaxHandshakingClients);

    // A real client still gets in, with its handshake.
    const double client = NumberOf(Call("network_create_socket", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("network_connect_async", {Num(client), Str("127.0.0.1"), Num(port)})), client);
    const std::vector<NetEvent> events = UpdateForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    const NetEvent& result = events[0].type == 4 ? events[0] : events[1];
    const NetEvent& connect = events[0].type == 1 ? events[0] : events[1];
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(connect.type, 1);

    // The real client took the place of the oldest silent one. Past the time-out the silent
    // ones are closed; the real client stays.
    EXPECT_EQ(s->m_handshaking, kMaxHandshakingClients - 1);
    g_now += static_cast<std::int64_t>(kHandshakeTimeoutMs) * 1000 - 1000;
    Network_Update();
    EXPECT_EQ(s->m_handshaking, kMaxHandshakingClients - 1);
    g_now += 2000;
    Network_Update();
    EXPECT_EQ(s->m_handshaking, 0);
    EXPECT_EQ(s->m_clientCount, 1);
    EXPECT_EQ(s->m_handshakesExpired, kSilent);
    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(client), Num(BufferOf("still")), Num(5)})), 17);
    const std::vector<NetEvent> data = UpdateForEvents();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].payload, "still");
    EXPECT_EQ(data[0].id, connect.socket);
    // Each silent peer sees its connection closed.
    char byte[32];
    Net_SetBlocking(m_peers[0]);
    Net_SetReceiveTimeout(m_peers[0], 2000);
    long got = Net_Receive(m_peers[0], byte, sizeof byte);  // the hello
    if (got > 0) got = Net_Receive(m_peers[0], byte, sizeof byte);
    EXPECT_LE(got, 0);
}

// The time-out is a setting: a shorter one closes sooner.
TEST_F(HalfOpenTest, TheHandshakeTimeOutIsASetting) {
    Network_SetHandshakeTimeout(500);
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(8)}));
    qvServer* s = Server_Get(static_cast<int>(server));
    m_peers.push_back(ConnectTo(ServerPort(server)));
    ASSERT_TRUE(UpdateUntil([&] { return s->m_handshaking == 1; }));
    g_now += 501000;
    Network_Update();
    EXPECT_EQ(s->m_handshaking, 0);
    EXPECT_EQ(s->m_clientCount, 0);
    EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace
}  // namespace nettest

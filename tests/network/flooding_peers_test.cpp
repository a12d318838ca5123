// Servers under peers that send as fast as the loopback carries: the game keeps its frames, the
// undelivered bytes held stay under the caps, and a connection that needs more is closed with
// its disconnect event. Also a server re-created at once on the port it just left.
#include <atomic>
#include <cstdio>
#include <thread>

#include "network_fixture.h"

namespace nettest {
namespace {

// One peer of the flood, on a thread of its own with a blocking socket.
struct SFlooder {
    enum Kind { Junk, SteadyPackets, GrowingPackets };
    Kind kind;
    bool answersHello;               // the server is not raw: the handshake comes first
    std::atomic<int> localPort{0};   // set once connected
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};  // bytes that went out
    std::thread thread;

    SFlooder(Kind k, bool hello) : kind(k), answersHello(hello) {}

    void Start(int port) {
        thread = std::thread([this, port] { Run(port); });
    }
    void Join() {
        stop = true;
        if (thread.joinable()) thread.join();
    }

    // False once the server has closed the connection (or the flood is over).
    bool SendAll(TNetSocket s, const char* data, long length) {
        for (long at = 0; at < length;) {
            if (stop) return false;
            const long r = Net_Send(s, data + at, length - at);
            if (r > 0) {
                at += r;
                sent += r;
            } else if (!Net_WouldBlock(Net_LastError())) {
                return false;
            }
        }
        return true;
    }

    void Run(int port) {
        const TNetSocket s = Net_CreateStream();
        std::uint32_t loopback = 0;
        Net_ResolveIPv4("127.0.0.1", &loopback);
        Net_SetReceiveTimeout(s, 2000);
        Net_SetSendTimeout(s, 100);
        if (Net_Connect(s, loopback, port) != 0) return Net_Close(s);
        if (answersHello) {
            char hello[kHandshakeHelloSize];
            long got = 0;
            while (got < kHandshakeHelloSize) {
                const long r = Net_Receive(s, hello + got, kHandshakeHelloSize - got);
                if (r <= 0) return Net_Close(s);
                got += r;
            }
            const std::string answer = Word(kHandshakeAnswerWord1) + Word(kHandshakeAnswerWord2) + Word(16) + Word(0);
            Net_Send(s, answer.data(), static_cast<long>(answer.size()));
            char reply[kHandshakeReplySize];
            for (got = 0; got < kHandshakeReplySize;) {
                const long r = Net_Receive(s, reply + got, kHandshakeReplySize - got);
                if (r <= 0) return Net_Close(s);
                got += r;
            }
        }
        localPort = Net_LocalPort(s);
        // Made once: the peers' own work stays small beside the server's.
        const std::string junk(64 * 1024, 'j');
        const std::string steady = Framed(std::string(65536, 's'));
        const std::string body(2 * 1024 * 1024, 'g');
        std::uint32_t grow = 64 * 1024;
        while (!stop) {
            const std::string* chunk = &junk;  // no header anywhere: every read is one packet
            std::string header;
            if (kind == SteadyPackets) chunk = &steady;
            if (kind == GrowingPackets) {  // 64 KiB more each time, until one needs more than the cap
                header = Word(kPacketMagic) + Word(12) + Word(grow);
                if (!SendAll(s, header.data(), 12)) break;
            }
            const long length = kind == GrowingPackets ? static_cast<long>(grow) : static_cast<long>(chunk->size());
            if (!SendAll(s, kind == GrowingPackets ? body.data() : chunk->data(), length)) break;
            if (grow < body.size()) grow += 64 * 1024;
        }
        Net_Close(s);
    }
};

// Game frames, each running the network service and the asynchronous events, until `done`
// holds with every Networking event seen; the frames run (fewer when the wait hung).
template <typename Done>
int RunFramesUntil(std::vector<NetEvent>* events, Done&& done) {
    int frames = 0;
    testwait::Await([&] {
        Network_Update();
        Async_Lock();  // read and drained as one: nothing posted in between goes unseen
        Async_ForEachPostedEvent(
            [](std::int32_t subtype, std::int32_t map, std::int32_t, void* user) {
                if (subtype != 68) return;
                NetEvent e;
                e.type = static_cast<int>(MapNumber(map, "type"));
                e.id = static_cast<int>(MapNumber(map, "id"));
                e.socket = static_cast<int>(MapNumber(map, "socket"));
                e.otherPort = static_cast<int>(MapNumber(map, "other_port"));
                static_cast<std::vector<NetEvent>*>(user)->push_back(e);
            },
            events);
        Async_ProcessQueue();
        Async_Unlock();
        ++frames;
        return done();
    });
    return frames;
}

class FloodingPeersTest : public NetworkTest {
protected:
    void TearDown() override {
        Network_SetHeldCaps(0, 0);
        NetworkTest::TearDown();
    }
};

TEST_F(FloodingPeersTest, FloodedServersKeepTheirFramesAndCloseAConnectionPastItsCap) {
    // A lowered cap, so that a packet well under the largest one passes it.
    constexpr long kCap = 1024 * 1024;
    Network_SetHeldCaps(kCap, 0);
    const double raw = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(8)}));
    const double framed = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(8)}));
    ASSERT_GE(raw, 0);
    ASSERT_GE(framed, 0);
    std::vector<NetEvent> events;

    // Per server a peer that keeps within the cap and one whose packets grow past it.
    SFlooder rawSteady(SFlooder::Junk, false), rawGrowing(SFlooder::GrowingPackets, false);
    SFlooder steady(SFlooder::SteadyPackets, true), growing(SFlooder::GrowingPackets, true);
    rawSteady.Start(ServerPort(raw));
    rawGrowing.Start(ServerPort(raw));
    steady.Start(ServerPort(framed));
    growing.Start(ServerPort(framed));
    const auto disconnected = [&](double server, const SFlooder& f) {
        int n = 0;
        for (const NetEvent& e : events)
            if (e.type == 2 && e.id == static_cast<int>(server) && e.otherPort == f.localPort.load()) ++n;
        return n;
    };
    // The frames run until both growing peers were closed and packets of the steady ones came.
    constexpr int kSteadyPackets = 200;
    std::size_t seen = 0;
    int data = 0, closed = 0;
    const int flooded = RunFramesUntil(&events, [&] {
        for (; seen < events.size(); ++seen) {
            data += events[seen].type == 3;
            closed += events[seen].type == 2;
        }
        return closed >= 2 && data >= kSteadyPackets;
    });
    for (SFlooder* f : {&rawSteady, &rawGrowing, &steady, &growing}) f->Join();

    // Figures for the record: the frames, bytes the peers got out.
    std::printf("frames flooded %d; sent junk %lld steady %lld growing %lld/%lld; peak held %ld\n", flooded,
                rawSteady.sent.load(), steady.sent.load(), rawGrowing.sent.load(), growing.sent.load(),
                Network_HeldPeak());
    // A growing peer is closed once a header claims past the cap, after it sent every packet
    // before (64 KiB, then 64 KiB more each time): with each frame reading a bounded amount of a
    // connection, that takes many frames. Unbounded reads took it in a frame or two, and held the
    // loop while the peers kept sending.
    long beforeClose = 0;
    for (long grow = 64 * 1024; grow + kPacketHeaderSize <= kCap; grow += 64 * 1024) beforeClose += grow;
    EXPECT_GE(flooded, beforeClose / kReadBudgetPerPoll);
    EXPECT_LE(Network_HeldPeak(), kCap);
    EXPECT_GT(Network_HeldPeak(), kCap / 2);  // the growing packets were held up to near the cap
    for (double server : {raw, framed}) {
        const qvServer* s = Server_Get(static_cast<int>(server));
        ASSERT_NE(s, nullptr);
        EXPECT_LE(s->m_held, kCap);
    }
    // Each growing peer's connection was closed with its disconnect event; the steady ones stayed.
    EXPECT_EQ(disconnected(raw, rawGrowing), 1);
    EXPECT_EQ(disconnected(framed, growing), 1);
    EXPECT_EQ(disconnected(raw, rawSteady), 0);
    EXPECT_EQ(disconnected(framed, steady), 0);
    EXPECT_GE(data, kSteadyPackets);
}

TEST_F(FloodingPeersTest, AllConnectionsOfAServerTogetherHoldAtMostItsTotal) {
    // Room for one incomplete packet of 1,000,000 bytes, not for two.
    Network_SetHeldCaps(1024 * 1024, 1536 * 1024);
    const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    const std::string part = Word(kPacketMagic) + Word(12) + Word(1000000) + std::string(600000, 'p');
    TNetSocket peers[2];
    for (TNetSocket& peer : peers) {
        peer = Net_CreateStream();
        ASSERT_EQ(Net_Connect(peer, loopback, ServerPort(server)), 0);
        ASSERT_EQ(UpdateForEvents(1).size(), 1u);
    }
    // Each in turn: the first is held whole, the second would pass the total.
    std::vector<NetEvent> events;
    for (TNetSocket peer : peers) {
        ASSERT_EQ(Net_Send(peer, part.data(), static_cast<long>(part.size())), static_cast<long>(part.size()));
        UpdateUntil([&] {
            for (const NetEvent& e : TakeEvents()) events.push_back(e);
            return Server_Get(static_cast<int>(server))->m_held >= 1000012 || !events.empty();
        });
    }
    ASSERT_TRUE(UpdateUntil([&] {
        for (const NetEvent& e : TakeEvents()) events.push_back(e);
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[0].otherPort, Net_LocalPort(peers[1]));
    EXPECT_EQ(Server_Get(static_cast<int>(server))->m_held, 1000012);
    for (TNetSocket peer : peers) Net_Close(peer);
}

TEST_F(FloodingPeersTest, AServerRecreatedOnThePortItJustLeftBinds) {
    // A connection that the server closes first leaves the port in TIME_WAIT on its side.
    const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const int port = ServerPort(server);
    const TNetSocket peer = Net_CreateStream();
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    ASSERT_EQ(Net_Connect(peer, loopback, port), 0);
    ASSERT_EQ(UpdateForEvents(1).size(), 1u);
    Eval(Call("network_destroy", {Num(server)}));
    char byte;
    Net_SetReceiveTimeout(peer, 2000);
    EXPECT_EQ(Net_Receive(peer, &byte, 1), 0);  // the server's end closed first
    Net_Close(peer);

    ::testing::internal::CaptureStdout();
    const double again = NumberOf(Call("network_create_server_raw", {Num(0), Num(port), Num(4)}));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_GE(again, 0) << log;
    EXPECT_EQ(log.find("Can't bind port"), std::string::npos) << log;
}

}  // namespace
}  // namespace nettest

// Servers and clients of one runtime talking over 127.0.0.1, peers written in the test (a thread
// or a python3 process), ports taken from the system.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "network_fixture.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/packet_framing.h"

namespace nettest {
namespace {

// A python3 peer run on a thread: its standard output once it has ended.
class PythonPeer {
public:
    // The script gets the port and the bytes to send, in hex, as its arguments.
    PythonPeer(const std::string& script, int port, const std::string& hexBytes = "") {
        m_thread = std::thread([this, script, port, hexBytes] {
            const std::string command =
                "python3 -c '" + script + "' " + std::to_string(port) + " '" + hexBytes + "' 2>/dev/null";
            FILE* p = popen(command.c_str(), "r");
            if (!p) {
                m_done = true;
                return;
            }
            // Read below the stream, not through it: a stdio read holds the stream's lock while it
            // waits, and a flush of every stream on the test's thread (the capture of standard
            // output does one) would then wait for the peer, which waits for the test.
            char chunk[256];
            for (;;) {
                const ssize_t n = read(fileno(p), chunk, sizeof(chunk));
                if (n > 0) {
                    m_output.append(chunk, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
            pclose(p);
            m_done = true;
        });
    }
    ~PythonPeer() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool Done() const { return m_done; }
    const std::string& Output() const { return m_output; }

private:
    std::thread m_thread;
    std::string m_output;
    std::atomic<bool> m_done{false};
};

// Connects, sends its argument bytes (hex), prints everything it reads until the server closes.
constexpr const char* kSendAndRead =
    "import socket,sys,binascii\n"
    "s=socket.create_connection((\"127.0.0.1\",int(sys.argv[1])),timeout=600)\n"
    "s.sendall(binascii.unhexlify(sys.argv[2]))\n"
    "got=b\"\"\n"
    "while True:\n"
    "    b=s.recv(4096)\n"
    "    if not b: break\n"
    "    got+=b\n"
    "print(got.decode(\"latin-1\"))\n";

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

// A blocking client of our own, connected to the port.
TNetSocket ConnectedPeer(int port) {
    const TNetSocket s = Net_CreateStream();
    std::uint32_t loopback = 0;
    Net_ResolveIPv4("127.0.0.1", &loopback);
    EXPECT_EQ(Net_Connect(s, loopback, port), kNetConnectDone);
    Net_SetNonBlocking(s);
    return s;
}

// Gathers what the peer reads; true once the other side has closed.
bool ReadUntilClosed(TNetSocket s, std::string& got) {
    char chunk[256];
    for (;;) {
        const long n = Net_Receive(s, chunk, sizeof(chunk));
        if (n == 0) return true;
        if (n < 0) return !Net_WouldBlock(Net_LastError());
        got.append(chunk, static_cast<size_t>(n));
    }
}

TEST_F(NetworkTest, HandshakeThenPacketsBothWaysThenDisconnect) {
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const int port = ServerPort(server);
    const double client = NumberOf(Call("network_create_socket", {Num(0)}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(NumberOf(Call("network_connect", {Num(client), Str("127.0.0.1"), Num(port)})), 0);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Handshake completed."), std::string::npos) << log;

    std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    const NetEvent connected = events[0];
    EXPECT_EQ(connected.type, 1);
    EXPECT_EQ(connected.id, server);
    EXPECT_EQ(connected.port, port);
    EXPECT_EQ(connected.ip, "127.0.0.1");
    EXPECT_EQ(connected.otherPort, Net_LocalPort(Socket_Get(static_cast<int>(client))->m_os));
    const int accepted = connected.socket;
    ASSERT_NE(Socket_Get(accepted), nullptr);

    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(client), Num(BufferOf("hello")), Num(5)})), 17);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 3);
    EXPECT_EQ(events[0].id, accepted);
    EXPECT_EQ(events[0].payload, "hello");
    EXPECT_FALSE(events[0].hasMessageType);

    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(accepted), Num(BufferOf("back")), Num(4)})), 16);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, client);
    EXPECT_EQ(events[0].payload, "back");
    EXPECT_EQ(events[0].port, port);

    Eval(Call("network_destroy", {Num(client)}));
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[0].socket, accepted);
    EXPECT_EQ(events[0].otherPort, connected.otherPort);
    EXPECT_EQ(Socket_Get(accepted), nullptr);
}

TEST_F(NetworkTest, AWrongAnswerFailsTheLoginWithoutAnEvent) {
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(4)}));
    // The answer goes out at once, before the hello arrives: it is still taken as the answer.
    const TNetSocket peer = ConnectedPeer(ServerPort(server));
    ASSERT_EQ(Net_Send(peer, std::string(16, 'x').data(), 16), 16);
    ::testing::internal::CaptureStdout();
    std::string got;
    const bool closed = UpdateUntil([&] { return ReadUntilClosed(peer, got); });
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    EXPECT_NE(log.find("ERROR: login failed\n"), std::string::npos) << log;
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(got, std::string(kHandshakeHello, kHandshakeHelloSize));
    Net_Close(peer);
}

// The runtime clock of the test below: it stands still until the peer has sent its hello, then
// each reading is a millisecond later.
std::atomic<bool> g_helloSent{false};
std::atomic<std::int64_t> g_ticks{1000000};
std::int64_t HelloPacedClock() { return g_helloSent.load() ? g_ticks += 1000 : g_ticks.load(); }

TEST_F(NetworkTest, AServerThatNeverRepliesTimesOutInStepTwo) {
    Network_SetConnectTimeout(200);
    g_helloSent = false;
    const TNetSocket listener = Net_CreateStream();
    ASSERT_EQ(Net_BindAny(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 1), 0);
    std::atomic<TNetSocket> peer{kNetInvalidSocket};
    std::thread helloOnly([&] {
        TNetSocket s = kNetInvalidSocket;
        testwait::Await([&] { return (s = Net_Accept(listener, nullptr, nullptr)) != kNetInvalidSocket; });
        if (s != kNetInvalidSocket) Net_Send(s, kHandshakeHello, kHandshakeHelloSize);
        peer = s;
        g_helloSent = true;  // also when no client came: the connect then times out in step 1
    });
    const double client = NumberOf(Call("network_create_socket", {Num(0)}));
    ::testing::internal::CaptureStdout();
    Timing_SetClock(HelloPacedClock);
    EXPECT_EQ(NumberOf(Call("network_connect", {Num(client), Str("127.0.0.1"), Num(Net_LocalPort(listener))})), -1);
    Timing_SetClock(nullptr);
    const std::string log = ::testing::internal::GetCapturedStdout();
    helloOnly.join();
    EXPECT_NE(log.find("Handshake step 1 completed."), std::string::npos) << log;
    EXPECT_NE(log.find("Handshake step 2 timed out (start="), std::string::npos) << log;
    Net_Close(peer);
    Net_Close(listener);
}

TEST_F(NetworkTest, AsyncConnectsReportThroughConnectResults) {
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(4)}));
    const double client = NumberOf(Call("network_create_socket", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("network_connect_async", {Num(client), Str("localhost"), Num(ServerPort(server))})),
              client);
    std::vector<NetEvent> events = UpdateForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    const NetEvent& result = events[0].type == 4 ? events[0] : events[1];
    EXPECT_EQ(result.type, 4);
    EXPECT_EQ(result.socket, client);
    EXPECT_EQ(result.id, client);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.ip, "127.0.0.1");
    EXPECT_EQ(result.port, ServerPort(server));

    // A closed port: the port of a socket that is gone again.
    const TNetSocket probe = Net_CreateStream();
    ASSERT_EQ(Net_BindAny(probe, 0), 0);
    const int closed = Net_LocalPort(probe);
    Net_Close(probe);
    const double other = NumberOf(Call("network_create_socket", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("network_connect_raw_async", {Num(other), Str("127.0.0.1"), Num(closed)})), other);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(events[0].succeeded, 0);
}

TEST_F(NetworkTest, AFullServerRefusesAndKeepsItsClient) {
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(1)}));
    const int port = ServerPort(server);
    const double first = NumberOf(Call("network_create_socket", {Num(0)}));
    ASSERT_EQ(NumberOf(Call("network_connect", {Num(first), Str("127.0.0.1"), Num(port)})), 0);
    ASSERT_EQ(UpdateForEvents().size(), 1u);

    PythonPeer second(kSendAndRead, port);
    // The capture flushes every stdio stream: begun once the peer's connect waits in the queue
    // (its reader then already waits for its output), it must not wait for the peer.
    const TNetSocket listening = Server_Get(static_cast<int>(server))->m_listen->m_os;
    ASSERT_TRUE(testwait::Await([&] { return Net_PollReadable(listening) == 1 || second.Done(); }));
    ::testing::internal::CaptureStdout();
    const bool done = UpdateUntil([&] { return second.Done(); });
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    second.Join();
    EXPECT_EQ(second.Output(), "ZN:BYE\n");
    EXPECT_NE(log.find("Client Refused: 127.0.0.1"), std::string::npos) << log;

    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(first), Num(BufferOf("still")), Num(5)})), 17);
    const std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "still");

    // Destroying the server frees its client's slot, and nobody hears of it.
    const int accepted = events[0].id;
    Eval(Call("network_destroy", {Num(server)}));
    EXPECT_EQ(Socket_Get(accepted), nullptr);
    EXPECT_EQ(Server_Get(static_cast<int>(server)), nullptr);
    Network_Update();
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(NetworkTest, ARawServerDeliversBytesAsTheyComeAndHearsThePeerLeave) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    constexpr const char* kSendAndLeave =
        "import socket,sys,binascii\n"
        "s=socket.create_connection((\"127.0.0.1\",int(sys.argv[1])),timeout=600)\n"
        "s.sendall(binascii.unhexlify(sys.argv[2]))\n"
        "s.close()\n";
    PythonPeer peer(kSendAndLeave, ServerPort(server), Hex("raw\x01\x02"));
    std::vector<NetEvent> events = UpdateForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[0].id, server);
    EXPECT_EQ(events[1].type, 3);
    EXPECT_EQ(events[1].id, events[0].socket);
    EXPECT_EQ(events[1].payload, "raw\x01\x02");
    EXPECT_EQ(events[1].ip, "127.0.0.1");
    // A data event's map walks as one made key by key does.
    const std::int32_t keyByKey =
        DS_CreateMapFromValues(6, "type", 3.0, nullptr, "id", 0.0, nullptr, "buffer", 0.0, nullptr, "size", 0.0,
                               nullptr, "ip", 0.0, "127.0.0.1", "port", 0.0, nullptr);
    EXPECT_EQ(events[1].keys, MapKeys(keyByKey));
    DS_DestroyMap(keyByKey);
    EXPECT_EQ(events[2].type, 2);
    EXPECT_EQ(events[2].socket, events[0].socket);
    EXPECT_EQ(events[2].ip, "127.0.0.1");
    EXPECT_EQ(Socket_Get(events[0].socket), nullptr);
}

// A raw server, its listening socket polled with a few clients or with more, accepts every
// client, delivers each one's bytes and hears each leave.
TEST_F(NetworkTest, ARawServerServesFewAndManyClientsAlike) {
    for (const int clients : {1, kDirectReadSockets + 1}) {
        SCOPED_TRACE(clients);
        const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(8)}));
        const int port = ServerPort(server);
        std::vector<TNetSocket> peers;
        for (int i = 0; i < clients; ++i) peers.push_back(ConnectedPeer(port));
        ASSERT_EQ(UpdateForEvents(size_t(clients)).size(), size_t(clients));
        std::vector<std::string> sent, got;
        for (int i = 0; i < clients; ++i) {
            sent.push_back("peer" + std::to_string(i));
            const long size = long(sent.back().size());
            EXPECT_EQ(Net_Send(peers[size_t(i)], sent.back().data(), size), size);
        }
        for (const NetEvent& e : UpdateForEvents(size_t(clients))) {
            EXPECT_EQ(e.type, 3);
            got.push_back(e.payload);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, sent);
        for (TNetSocket p : peers) Net_Close(p);
        const std::vector<NetEvent> left = UpdateForEvents(size_t(clients));
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const NetEvent& e) { return e.type == 2; }), clients);
        Eval(Call("network_destroy", {Num(server)}));
    }
}

// Raw client sockets alone, a few (read without a poll) or more (read through one): each hears
// its own peer's bytes.
TEST_F(NetworkTest, RawClientsHearTheirPeersFewOrMany) {
    const TNetSocket listener = Net_CreateStream();
    ASSERT_EQ(Net_BindAny(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 8), 0);
    const int port = Net_LocalPort(listener);
    for (const int clients : {1, kDirectReadSockets + 1}) {
        SCOPED_TRACE(clients);
        std::vector<double> sockets;
        std::vector<TNetSocket> peers;
        for (int i = 0; i < clients; ++i) {
            sockets.push_back(NumberOf(Call("network_create_socket", {Num(0)})));
            EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(sockets.back()), Str("127.0.0.1"), Num(port)})), 0);
            peers.push_back(Net_Accept(listener, nullptr, nullptr));
            ASSERT_NE(peers.back(), kNetInvalidSocket);
        }
        for (int i = 0; i < clients; ++i) {
            const std::string text = "to" + std::to_string(i);
            EXPECT_EQ(Net_Send(peers[size_t(i)], text.data(), long(text.size())), long(text.size()));
        }
        std::vector<NetEvent> data;
        EXPECT_TRUE(UpdateUntil([&] {
            for (const NetEvent& e : TakeEvents())
                if (e.type == 3) data.push_back(e);
            return data.size() >= size_t(clients);
        }));
        ASSERT_EQ(data.size(), size_t(clients));
        for (const NetEvent& e : data) {
            const auto at = std::find(sockets.begin(), sockets.end(), double(e.id));
            ASSERT_NE(at, sockets.end());
            EXPECT_EQ(e.payload, "to" + std::to_string(at - sockets.begin()));
        }
        for (double socket : sockets) Eval(Call("network_destroy", {Num(socket)}));
        for (TNetSocket p : peers) Net_Close(p);
    }
    Net_Close(listener);
}

TEST_F(NetworkTest, MagicsSplitRawDataAndAnOversizedLengthClosesTheConnection) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
    // A debugger packet on a game connection is the game's data, whole; a framed packet loses
    // its header; a length word past the maximum closes the connection.
    const std::string debug = Word(kDebugPacketMagic) + Word(kDebugPacketHeaderWord) + Word(16) + "dbg!";
    const std::string oversized = Word(kPacketMagic) + Word(12) + Word(kMaxPacketSize + 1) + "zz";
    const TNetSocket peer = ConnectedPeer(ServerPort(server));
    const std::string bytes = debug + Framed("xyz") + oversized;
    ASSERT_EQ(Net_Send(peer, bytes.data(), static_cast<long>(bytes.size())), static_cast<long>(bytes.size()));
    ::testing::internal::CaptureStdout();
    std::vector<NetEvent> events = UpdateForEvents(4);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[1].payload, debug);
    EXPECT_EQ(events[2].payload, "xyz");
    EXPECT_EQ(events[3].type, 2);
    EXPECT_NE(log.find("packet length out of range, closing the connection"), std::string::npos) << log;
    Net_Close(peer);
}

// Large packets are read straight into their buffers once their size is known: whatever the
// cuts of the stream, each arrives whole, in order, with small packets between them.
TEST_F(NetworkTest, LargePacketsArriveWholeHoweverTheStreamIsCut) {
    std::vector<std::string> payloads;
    for (const std::size_t size : {20000u, 70000u, 5u, 40000u, 20000u, 16384u, 100000u}) {
        std::string p(size, '\0');
        for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<char>((i * 7 + size) & 0xFF);
        payloads.push_back(p);
    }
    std::string stream;
    for (const std::string& p : payloads) stream += Framed(p);
    for (const long cut : {static_cast<long>(stream.size()), 1000L, 65547L, 12L + 16383L}) {
        const double server = NumberOf(Call("network_create_server_raw", {Num(0), Num(0), Num(4)}));
        const TNetSocket peer = ConnectedPeer(ServerPort(server));
        std::vector<NetEvent> events = UpdateForEvents(1);
        ASSERT_EQ(events.size(), 1u);
        for (long at = 0; at < static_cast<long>(stream.size());) {
            const long n = std::min<long>(cut, static_cast<long>(stream.size()) - at);
            const long sent = Net_Send(peer, stream.data() + at, n);
            if (sent > 0) at += sent;
            Network_Update();
            for (NetEvent& e : TakeEvents()) events.push_back(e);
        }
        for (NetEvent& e : UpdateForEvents(payloads.size() + 1 - events.size())) events.push_back(e);
        ASSERT_EQ(events.size(), payloads.size() + 1) << "cut " << cut;
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            EXPECT_EQ(events[i + 1].type, 3) << "cut " << cut;
            EXPECT_TRUE(events[i + 1].payload == payloads[i]) << "cut " << cut << ", packet " << i;
        }
        Net_Close(peer);
        Eval(Call("network_destroy", {Num(server)}));
    }
}

}  // namespace
}  // namespace nettest

namespace nettest {
namespace {

TEST_F(NetworkTest, DatagramsFramedAndRawToASocketAndToAServer) {
    const double udpServer = NumberOf(Call("network_create_server", {Num(1), Num(0), Num(4)}));
    ASSERT_GE(udpServer, 0);
    const double b = NumberOf(Call("network_create_socket_ext", {Num(1), Num(0)}));
    const double a = NumberOf(Call("network_create_socket", {Num(1)}));
    const int portB = Net_LocalPort(Socket_Get(static_cast<int>(b))->m_os);
    const int buffer = BufferOf("datagram");
    EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(portB), Num(buffer), Num(4)})), 16);
    EXPECT_EQ(NumberOf(Call("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(portB), Num(buffer), Num(8)})), 8);
    EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(a), Str("localhost"), Num(ServerPort(udpServer)), Num(buffer),
                                                   Num(2)})), 14);
    std::vector<NetEvent> events = UpdateForEvents(3);
    ASSERT_EQ(events.size(), 3u);
    // The server's slot is serviced first.
    std::stable_sort(events.begin(), events.end(), [&](const NetEvent& x, const NetEvent& y) {
        return (x.id == udpServer ? 2 : 0) < (y.id == udpServer ? 2 : 0);
    });
    EXPECT_EQ(events[0].id, b);
    EXPECT_EQ(events[0].payload, "data");
    EXPECT_EQ(events[0].ip, "127.0.0.1");
    EXPECT_EQ(events[0].port, Net_LocalPort(Socket_Get(static_cast<int>(a))->m_os));
    EXPECT_EQ(events[1].payload, "datagram");
    EXPECT_EQ(events[2].id, udpServer);
    EXPECT_EQ(events[2].payload, "da");

    // A header that claims more than the datagram carries, and an empty datagram, are dropped;
    // what follows them still arrives.
    const std::string lying = Word(kPacketMagic) + Word(12) + Word(100) + "short";
    const int lie = BufferOf(lying);
    ::testing::internal::CaptureStdout();
    Eval(Call("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(portB), Num(lie), Num(lying.size())}));
    Eval(Call("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(portB), Num(lie), Num(0)}));
    Eval(Call("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(portB), Num(buffer), Num(3)}));
    events = UpdateForEvents(1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "dat");
    EXPECT_NE(log.find("claims more than it carries"), std::string::npos) << log;

    // "-networkdebug": what is sent framed and what is delivered, as hex and characters.
    Network_SetDebugDumps(true);
    ::testing::internal::CaptureStdout();
    Eval(Call("network_send_udp", {Num(a), Str("127.0.0.1"), Num(portB), Num(buffer), Num(5)}));
    UpdateForEvents(1);
    Network_SetDebugDumps(false);
    const std::string dump = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("WRI : \n00000000 ::  64 61 74 61 67\t d a t a g\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("RCV : \n00000000 ::  de c0 ad de 0c 00 00 00 05 00 00 00 64 61 74 61\t . . . . . . . . . . . . d a t a\n00000010 ::  67\t g\n"),
              std::string::npos) << dump;
}

}  // namespace
}  // namespace nettest

// Type-6 servers against a WebSocket client written in the test: the upgrade, masked frames
// from the client, fragments, pings and the server's own frames.
#include <string>

#include "network_fixture.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/websocket_frames.h"

namespace nettest {
namespace {

const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";

// The header name is a parameter so that a test can spoil its case alone and leave the rest of the
// request valid.
std::string Upgrade(const std::string& upgradeName = "Upgrade") {
    return std::string("GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\n") + upgradeName +
           ": websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " + kSampleKey +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Builds a client frame, which the protocol requires to be masked. A fixed mask keeps the bytes
// the same from run to run.
std::string Masked(std::uint8_t opcode, const std::string& payload, bool fin = true) {
    std::vector<std::uint8_t> out;
    const std::uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    WebSocket_WriteFrame(&out, opcode, payload.data(), payload.size(), mask);
    // The writer marks every frame as final; clearing the top bit turns it into a fragment with
    // more to follow.
    if (!fin) out[0] &= 0x7F;
    return std::string(out.begin(), out.end());
}

// A blocking test client of the server.
struct WsPeer {
    TNetSocket s;
    explicit WsPeer(int port) {
        s = Net_CreateStream();
        std::uint32_t loopback = 0;
        Net_ResolveIPv4("127.0.0.1", &loopback);
        // This connect can finish before the server has accepted, because the system completes it
        // for a listening socket. That matters since the server runs on this same thread.
        EXPECT_EQ(Net_Connect(s, loopback, port), kNetConnectDone);
        // From here on a receive must return at once when nothing is there, or Read would block
        // the thread that has to run the server.
        Net_SetNonBlocking(s);
    }
    ~WsPeer() { Net_Close(s); }
    void Send(const std::string& bytes) const { Net_Send(s, bytes.data(), static_cast<long>(bytes.size())); }
    // Runs the network service until n bytes came (or the peer closed); what came.
    std::string Read(size_t n, bool* closed = nullptr) const {
        std::string got;
        // Each round drains the socket and then lets the service run again. The result may hold
        // more than n bytes, as everything available is taken.
        UpdateUntil([&] {
            char chunk[4096];
            for (;;) {
                const long k = Net_Receive(s, chunk, sizeof chunk);
                // Zero means that the server closed the connection. That ends the wait even when
                // fewer than n bytes came, and the flag tells the caller why.
                if (k == 0) {
                    if (closed) *closed = true;
                    return true;
                }
                // A negative result means nothing can be read now, so the drain stops and the
                // count decides whether to go on.
                if (k < 0) break;
                got.append(chunk, static_cast<size_t>(k));
            }
            return got.size() >= n;
        });
        return got;
    }
};

TEST_F(NetworkTest, WebSocketServerUpgradesAndExchangesFrames) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    WsPeer peer(ServerPort(server));
    peer.Send(Upgrade());
    const std::string expected = WebSocket_UpgradeReply(kSampleKey);
    EXPECT_NE(expected.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    // Reading the reply also drives the server, which accepts the connection and answers the
    // upgrade during these updates.
    EXPECT_EQ(peer.Read(expected.size()), expected);
    std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 1);
    const int accepted = events[0].socket;

    // A masked 5-byte text, then three fragments of one binary message with a ping among them.
    peer.Send(Masked(eWSOp_Text, "Hello"));
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "Hello");
    EXPECT_EQ(events[0].messageType, 2);
    // The ping sits between fragments, where the protocol allows control frames. It must be
    // answered without ending or entering the message being gathered, so one event with the three
    // joined parts is expected.
    peer.Send(Masked(eWSOp_Binary, "one-", false) + Masked(eWSOp_Continuation, "two-", false) +
              Masked(eWSOp_Ping, "abc") + Masked(eWSOp_Continuation | 0x80, "three"));
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "one-two-three");
    EXPECT_EQ(events[0].messageType, 1);
    // The literal is split because a hex escape takes every hex digit after it, and "abc" would be
    // swallowed. The pong has two header bytes and the three bytes of the ping.
    EXPECT_EQ(peer.Read(5), std::string("\x8A\x03" "abc", 5));

    // The server's frames: unmasked, in the 16-bit and 64-bit length forms.
    const std::string medium(126, 'm'), large(65536, 'L');
    EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(accepted), Num(BufferOf(medium)), Num(126), Num(2)})), 126);
    // 126 is the first length that needs the 16-bit form, 0x00 0x7E. The explicit size of 4 is
    // needed since the literal contains a zero byte.
    EXPECT_EQ(peer.Read(4 + 126), std::string("\x81\x7E\x00\x7E", 4) + medium);
    // Without options the data goes out as binary, so the frame starts with 0x82 and not 0x81.
    EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(accepted), Num(BufferOf(large)), Num(65536)})), 65536);
    // 65536 is 0x10000, one more than 16 bits can hold, written as eight bytes with the highest
    // first.
    EXPECT_EQ(peer.Read(10 + 65536), std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10) + large);
    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(accepted), Num(BufferOf("hi")), Num(2)})), 2);
    // The packet call puts its own 12-byte header before "hi", so the frame's length is 14, or
    // 0x0E.
    EXPECT_EQ(peer.Read(2 + 14), std::string("\x82\x0E", 2) + Framed("hi"));

    // A frame above the largest packet closes the connection.
    peer.Send(std::string("\x82\xFF\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x02\x03\x04", 14));
    bool closed = false;
    // The 14 bytes sent were a header alone: two bytes, an eight-byte length and a mask. The
    // server has to close on the declared length, without waiting for the payload.
    peer.Read(1, &closed);
    EXPECT_TRUE(closed);
}

TEST_F(NetworkTest, WebSocketServerRefusesBadUpgrades) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const struct {
        std::string request;
        // For the second row this includes the quoted request, whose characters are printed with
        // spaces between them.
        const char* line;
    } cases[] = {
        {Upgrade("upgrade"), "WS handshake failed ('Upgrade' was not sent)."},
        {"HELLO", "WS handshake failed (first packet isn't a HTTP request).\nRequest data: H E L L O\n"},
    };
    for (const auto& c : cases) {
        // Each case opens a new connection to the same server, so the second also shows that the
        // server still accepts after a refusal.
        WsPeer peer(ServerPort(server));
        ::testing::internal::CaptureStdout();
        peer.Send(c.request);
        bool closed = false;
        // A refused client gets no bytes back. If one came, the read would end with the flag still
        // false.
        peer.Read(1, &closed);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(closed);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // Neither attempt may surface as an event: the connect event belongs to a completed upgrade.
    EXPECT_TRUE(TakeEvents().empty());
}

// TCP may cut an upgrade request anywhere; frames sent right behind it are read as frames.
TEST_F(NetworkTest, AnUpgradeRequestCutInPiecesIsGatheredAndWhatFollowsItIsRead) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    WsPeer peer(ServerPort(server));
    const std::string request = Upgrade();
    // The first 20 bytes are exactly the request line with its line end, so the server sees a
    // well-formed start and no headers.
    peer.Send(request.substr(0, 20));
    // The updates between the pieces let the server read each one by itself; sent back to back,
    // they could arrive as a single read.
    for (int i = 0; i < 5; ++i) Network_Update();
    // This piece ends at byte 60, after "Con" of the Connection header, so a header name is cut in
    // two.
    peer.Send(request.substr(20, 40));
    for (int i = 0; i < 5; ++i) Network_Update();
    peer.Send(request.substr(60) + Masked(eWSOp_Text, "right behind"));
    const std::string expected = WebSocket_UpgradeReply(kSampleKey);
    EXPECT_EQ(peer.Read(expected.size()), expected);
    // Two events are awaited, the connect and the message, which proves that bytes read together
    // with the end of the request were kept as frames.
    const std::vector<NetEvent> events = UpdateForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 1);
    EXPECT_EQ(events[1].payload, "right behind");
}

// Lines may also end in a bare line feed: such a request ends at its first empty line too.
TEST_F(NetworkTest, AnUpgradeRequestOfBareLineFeedsIsAnswered) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    WsPeer peer(ServerPort(server));
    std::string request = Upgrade();
    // Erases every carriage return, so that each line ends in a line feed and the request in two
    // of them.
    for (std::size_t at; (at = request.find('\r')) != std::string::npos;) request.erase(at, 1);
    peer.Send(request + Masked(eWSOp_Text, "after it"));
    const std::string expected = WebSocket_UpgradeReply(kSampleKey);
    EXPECT_EQ(peer.Read(expected.size()), expected);
    const std::vector<NetEvent> events = UpdateForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].payload, "after it");
}

// A flood of 3-byte messages is handed on a bounded number a frame, in order.
TEST_F(NetworkTest, AFloodOfTinyWebSocketMessagesIsHandedOnABoundedNumberAFrame) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(4)}));
    WsPeer peer(ServerPort(server));
    peer.Send(Upgrade());
    peer.Read(WebSocket_UpgradeReply(kSampleKey).size());
    ASSERT_EQ(UpdateForEvents().size(), 1u);
    constexpr int kMessages = 3000;
    std::string flood;
    // Each payload carries its number in two bytes, low byte first: message 2999 is 'm', 0xB7,
    // 0x0B. A frame takes 2 + 4 + 3 = 9 bytes, so the flood is 27000 bytes long.
    for (int i = 0; i < kMessages; ++i) flood += Masked(eWSOp_Binary, std::string{'m', static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)});
    // Every byte is with the system before the first poll.
    Net_SetBlocking(peer.s);
    Net_Send(peer.s, flood.data(), static_cast<long>(flood.size()));
    // Waits until the server's side holds the whole flood unread. Otherwise slow arrival could
    // keep the events per round low and hide a missing bound.
    ASSERT_TRUE(testwait::Await([&] { return Net_BytesAvailable(AcceptedSocket()) == static_cast<int>(flood.size()); }));
    std::vector<NetEvent> all;
    size_t most = 0;
    UpdateUntil([&] {
        const std::vector<NetEvent> got = TakeEvents();
        // Keeps the largest batch taken in one round, which is what the bound is checked against.
        most = std::max(most, got.size());
        all.insert(all.end(), got.begin(), got.end());
        return all.size() >= static_cast<size_t>(kMessages);
    });
    EXPECT_LE(most, static_cast<size_t>(kEventsPerPoll));
    ASSERT_EQ(all.size(), static_cast<size_t>(kMessages));
    // The numbers in the payloads show that messages held over from one poll to the next are
    // neither lost, doubled nor reordered.
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(all[i].payload, (std::string{'m', static_cast<char>(i & 0xFF), static_cast<char>(i >> 8)})) << i;
}

// The runtime clock, held by the test: every line below falls in one second.
std::int64_t g_now = 1000000;

// Holds the clock still so that the limit of one line a second does not depend on how fast the
// machine is. Time moves when a test adds to g_now, which counts microseconds.
class WebSocketLinesTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        Timing_SetClock([] { return g_now; });
    }
    void TearDown() override {
        // The test clock is removed before the base class cleans up.
        Timing_SetClock(nullptr);
        NetworkTest::TearDown();
    }
};

// Refused upgrades quote a few hundred bytes at most, and a reason prints one line a second.
TEST_F(WebSocketLinesTest, RefusedUpgradesAndUnknownOpcodesPrintALineASecond) {
    const double server = NumberOf(Call("network_create_server_raw", {Num(6), Num(0), Num(40)}));
    // The two counters are read first and compared as differences, so lines from earlier tests do
    // not matter.
    const std::int64_t printed = Network_LimitedLinesPrinted();
    const std::int64_t held = Network_LimitedLinesHeld();
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 20; ++i) {
        WsPeer peer(ServerPort(server));
        // Each request has 100005 bytes, far more than the log may quote.
        peer.Send("HELLO" + std::string(100000, 'x'));
        bool closed = false;
        peer.Read(1, &closed);
        EXPECT_TRUE(closed);
    }
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(Network_LimitedLinesPrinted() - printed, 1);
    // Of the 20 refusals in the same second the first prints and the other 19 are counted as held
    // back.
    EXPECT_EQ(Network_LimitedLinesHeld() - held, 19);
    const size_t quote = log.find("Request data: H E L L O x");
    ASSERT_NE(quote, std::string::npos) << log.substr(0, 2000);
    // Measures the quoted line up to its line end. Should there be no line end, the subtraction
    // gives a huge number and the check fails as well.
    EXPECT_LT(log.find('\n', quote) - quote, 1000u);
    EXPECT_LT(log.size(), 4000u);

    // The next second prints again, with the count held back.
    g_now += 1000001;
    ::testing::internal::CaptureStdout();
    {
        WsPeer peer(ServerPort(server));
        peer.Send("HELLO");
        bool closed = false;
        peer.Read(1, &closed);
    }
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("19 more WS handshakes failed so were not shown"), std::string::npos) << log;

    // Unknown opcodes, one a read: one line in the second.
    WsPeer peer(ServerPort(server));
    peer.Send(Upgrade());
    peer.Read(WebSocket_UpgradeReply(kSampleKey).size());
    // Drops the connect event, which this part does not look at.
    TakeEvents();
    const std::int64_t before = Network_LimitedLinesPrinted();
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 30; ++i) {
        const std::int64_t heldBefore = Network_LimitedLinesHeld();
        const std::int64_t printedBefore = Network_LimitedLinesPrinted();
        // Opcode 3 is not defined by the protocol. The wait below lets the next frame go out once
        // this one was printed or held, so that each is read separately and not several in one
        // read.
        peer.Send(Masked(0x3, "?"));
        UpdateUntil([&] {
            return Network_LimitedLinesHeld() > heldBefore || Network_LimitedLinesPrinted() > printedBefore;
        });
    }
    log = ::testing::internal::GetCapturedStdout();
    // The handshake line already printed in this same second, yet an opcode line still gets
    // through: the limit is kept for each reason by itself.
    EXPECT_EQ(Network_LimitedLinesPrinted() - before, 1);
    size_t lines = 0;
    // Counts the matches by searching on from one character past the last, to confirm in the text
    // what the counter says.
    for (size_t at = log.find("Unknown WebSocket opcode"); at != std::string::npos; at = log.find("Unknown WebSocket opcode", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << log;
}

}  // namespace
}  // namespace nettest

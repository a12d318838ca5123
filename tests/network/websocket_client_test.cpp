// WebSocket client sockets (types 6 and 7): the URL parser, and the client through the network
// builtins against a Python WebSocket server (websocket_test_peer.py), plain and over TLS, and
// against a type-6 server of this runtime with the connection handshake.
#include <cstdlib>
#include <string>
#include <vector>

#include "../files/python_peer.h"
#include "network_fixture.h"
#include "zarnith/network/websocket_client.h"

namespace nettest {
namespace {

TEST(WebSocketUrl, ParsesAsTheSocketTypeAsks) {
    struct Case {
        const char* text;
        bool secureByDefault;
        // When this is false the remaining fields are fillers that are not compared.
        bool ok;
        bool secure;
        const char* host;
        int port;
        const char* path;
    };
    const Case cases[] = {
        {"ws://example.com", false, true, false, "example.com", 80, "/"},
        {"wss://example.com:8443/chat?room=1", false, true, true, "example.com", 8443, "/chat?room=1"},
        {"example.com", true, true, true, "example.com", 443, "/"},
        {"example.com/a", false, true, false, "example.com", 80, "/a"},
        {"ws:///host:8080/", true, true, false, "host", 8080, "/"},
        {"ab", false, true, false, "ab", 80, "/"},
        {"http://example.com", false, false, false, "", 0, ""},
        {"WS://example.com", false, false, false, "", 0, ""},
        {"ws://", false, false, false, "", 0, ""},
        {"ws://:80", false, false, false, "", 0, ""},
        {"ws://host:", false, false, false, "", 0, ""},
        {"ws://host:x", false, false, false, "", 0, ""},
        {"ws://host:65536", false, false, false, "", 0, ""},
        {"ws://host:99999999999999999999", false, false, false, "", 0, ""},
        {"ws://host:80x", false, false, false, "", 0, ""},
        {"", false, false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SWebSocketUrl url;
        std::string error;
        ASSERT_EQ(WebSocketUrl_Parse(c.text, c.secureByDefault, &url, &error), c.ok) << c.text;
        if (!c.ok) {
            // The error quotes the whole input as it was given, whichever part of it was wrong.
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.text + "'");
            continue;
        }
        EXPECT_EQ(url.secure, c.secure) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(url.path, c.path) << c.text;
    }
}

// The accept value in these replies is the one that belongs to this key. The check has to tell
// apart a reply still on its way, a refusal by status and a 101 reply that does not prove the
// handshake.
TEST(WebSocketUpgradeReply, NeedsTheAcceptValueOfTheKey) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    const auto check = [&](const std::string& reply, std::size_t* used, int* status) {
        return WebSocket_CheckUpgradeReply(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size(), key,
                                           used, status);
    };
    std::size_t used = 0;
    int status = 0;
    // The mixed case is deliberate input: "upgrade" as a name and "WebSocket" as a value must both
    // be taken, since a client has to match these without regard to case.
    const std::string good =
        "HTTP/1.1 101 Switching Protocols\r\nupgrade: WebSocket\r\nConnection: upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // The extra byte stands for a frame that arrived in the same read as the reply. The used count
    // must stop at the end of the headers, or the start of that frame would be lost.
    EXPECT_EQ(check(good + "\x81", &used, &status), eUpgradeReply_Accepted);
    EXPECT_EQ(used, good.size());
    // Without its last two bytes the reply lacks the empty line that ends the headers, so it is
    // incomplete rather than wrong.
    EXPECT_EQ(check(good.substr(0, good.size() - 2), &used, &status), eUpgradeReply_NeedMore);
    EXPECT_EQ(check("HTTP/1.1 404 Not Found\r\n\r\n", &used, &status), eUpgradeReply_BadStatus);
    EXPECT_EQ(status, 404);
    // One changed character in the accept value is enough to refuse the reply, even with status
    // 101 and all headers present.
    std::string wrong = good;
    wrong[wrong.find("s3p")] = 'x';
    EXPECT_EQ(check(wrong, &used, &status), eUpgradeReply_BadAccept);
    // Here the accept value is right but the Upgrade and Connection headers are absent, which
    // gives the same result as a wrong value.
    EXPECT_EQ(check("HTTP/1.1 101 x\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", &used, &status),
              eUpgradeReply_BadAccept);
    // 20000 bytes without a line end are refused instead of asking for more, so a reply that never
    // ends cannot be gathered forever.
    EXPECT_EQ(check(std::string(20000, 'a'), &used, &status), eUpgradeReply_BadStatus);
}

// The Python WebSocket server (over TLS with a certificate and key).
struct WsServerPeer : PythonPeer {
    // With no certificate the script gets no arguments and the key is ignored; with one it gets
    // both paths. Both branches spell out the vector type because the conditional needs a common
    // type.
    explicit WsServerPeer(const std::string& cert = "", const std::string& key = "")
        : PythonPeer(ZARNITH_WS_PEER, cert.empty() ? std::vector<std::string>{} : std::vector<std::string>{cert, key}) {}
    std::string Url(const std::string& path, const char* scheme = "ws://") const {
        return std::string(scheme) + "127.0.0.1:" + std::to_string(port) + path;
    }
};

// Tests choose the peer's behaviour by the URL path, so they can share one server while each opens
// its own sockets.
class WebSocketClientTest : public NetworkTest {
protected:
    // One server for the suite: starting Python takes seconds on a loaded machine.
    static void SetUpTestSuite() { s_peer = new WsServerPeer(); }
    static void TearDownTestSuite() {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override {
        NetworkTest::SetUp();
        // Every URL is built from this port. A fatal failure in SetUp makes GoogleTest skip the
        // test body.
        ASSERT_GT(m_peer.port, 0);
    }
    // A socket of the type connected without the handshake to the URL; its index.
    int Connect(const std::string& url, int type = 6) {
        const int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(type)})));
        // A failed connect is recorded but does not stop the caller, which still gets the index.
        EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str(url), Num(0)})), 0) << url;
        return s;
    }
    // The options pick the frame type: 2 sends text and 1 sends binary, the same numbers that
    // events report as their message type. The result is the payload size, or -1 when the send
    // fails.
    double SendRaw(int s, const std::string& bytes, int options) {
        return NumberOf(Call("network_send_raw", {Num(s), Num(BufferOf(bytes)), Num(bytes.size()), Num(options)}));
    }
    static WsServerPeer* s_peer;
    // Bound when the fixture object is built, which GoogleTest does for each test after
    // SetUpTestSuite, so the pointer is already set.
    const WsServerPeer& m_peer = *s_peer;
};

WsServerPeer* WebSocketClientTest::s_peer = nullptr;

TEST_F(WebSocketClientTest, SendsInOrderWithTheirTypesAndAnswersPings) {
    const int s = Connect(m_peer.Url("/echo"));
    // The count covers the payload alone: the masked frame for "hello" takes 2 + 4 + 5 = 11 bytes
    // on the wire, yet the result is 5.
    EXPECT_EQ(SendRaw(s, "hello", 2), 5);
    EXPECT_EQ(SendRaw(s, "abc", 1), 3);
    std::vector<NetEvent> events = UpdateForEvents(2);
    ASSERT_EQ(events.size(), 2u);
    // Type 3 is the data event, and its id is the index of the socket that received the message.
    EXPECT_EQ(events[0].type, 3);
    EXPECT_EQ(events[0].id, s);
    EXPECT_EQ(events[0].payload, "hello");
    EXPECT_EQ(events[0].messageType, 2);
    EXPECT_EQ(events[1].payload, "abc");
    EXPECT_EQ(events[1].messageType, 1);

    SendRaw(s, "ping-me", 2);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    // The expected answer differs from the text sent, so a plain echo of "ping-me" would fail
    // here.
    EXPECT_EQ(events[0].payload, "pong-ok");

    const int checked = Connect(m_peer.Url("/check"));
    // 70000 is above 65535, so the client's frame needs the 64-bit length form and a header of 2 +
    // 8 + 4 = 14 bytes before the masked payload.
    SendRaw(checked, std::string(70000, 'm'), 1);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "masked");
}

TEST_F(WebSocketClientTest, HandsALongMessageOutOnceWhole) {
    // The peer echoes what follows its long message: the echo comes next, with no piece between.
    const int s = Connect(m_peer.Url("/big"));
    EXPECT_EQ(SendRaw(s, "after", 1), 5);
    const std::vector<NetEvent> events = UpdateForEvents(2);
    // A message handed out in parts would put a piece in the second place, where "after" is
    // expected.
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[0].payload.size(), 10000u);
    // The pattern repeats every 251 bytes, so it does not line up with power-of-two buffers: byte
    // 256 must be 5, and a lost or doubled 256-byte block would show. The cast is needed where
    // char is signed, as 200 would otherwise read as -56.
    for (size_t i = 0; i < 10000; ++i) ASSERT_EQ(static_cast<unsigned char>(events[0].payload[i]), i % 251);
    EXPECT_EQ(events[0].messageType, 1);
    EXPECT_EQ(events[1].payload, "after");
}

TEST_F(WebSocketClientTest, SendsTheProtocolHeader) {
    const int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
    // The protocol is set between creating and connecting the socket, because the upgrade request
    // that carries it goes out during the connect.
    EXPECT_EQ(NumberOf(Call("network_set_config", {Num(5), Num(s), Str("chat.v1")})), 0);
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str(m_peer.Url("/proto")), Num(0)})), 0);
    const std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "chat.v1");
}

TEST_F(WebSocketClientTest, ASendAfterTheServerClosedFails) {
    // Capturing starts before the connect so that the line about the lost connection is caught
    // whenever it is printed.
    testing::internal::CaptureStdout();
    const int s = Connect(m_peer.Url("/close"));
    qvSocket* socket = Socket_Get(s);
    ASSERT_TRUE(socket && socket->m_wsClient);
    // The close is noticed while the network service runs, so the test keeps updating until the
    // client reports it. Sending earlier could still find the connection open.
    EXPECT_TRUE(UpdateUntil([&] { return socket->m_wsClient->IsClosed(); }));
    // A send on a closed client returns -1 and prints its own line, apart from the one about the
    // lost connection.
    EXPECT_EQ(SendRaw(s, "late", 2), -1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Lost connection to 127.0.0.1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Attempted to send packet on closed WebSocket\n"), std::string::npos) << printed;
}

TEST_F(WebSocketClientTest, FailedConnectsGiveMinusOneOrAFailedEvent) {
    testing::internal::CaptureStdout();
    int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
    // The server is reachable here and it is the upgrade that fails, so the synchronous call
    // returns -1 only after the exchange.
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str(m_peer.Url("/bad")), Num(0)})), -1);
    // The same socket is used again after its failed connect. This URL is refused by the parser
    // for its scheme.
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str("http://127.0.0.1/"), Num(0)})), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("WebSocket upgrade failed"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to parse WebSocket URL 'http://127.0.0.1/'\n"), std::string::npos) << printed;

    // Asynchronous: the index at once, then the outcome as a type-4 event.
    s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
    // Unlike the synchronous call, which returns 0 on success, this one returns the socket's
    // index, and the result of the connect comes later.
    EXPECT_EQ(NumberOf(Call("network_connect_raw_async", {Num(s), Str(m_peer.Url("/echo")), Num(0)})), s);
    std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(events[0].succeeded, 1);
    const int closedPort = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
    // The call returns the index although nothing is expected to listen on port 1. The failure
    // shows up in the event, whose succeeded field is 0.
    EXPECT_EQ(NumberOf(Call("network_connect_raw_async", {Num(closedPort), Str("ws://127.0.0.1:1/"), Num(0)})),
              closedPort);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].succeeded, 0);
}

// OpenSSL is looked for on the first WebSocket: without it a wss connection fails as one whose
// TLS cannot start, the missing library is named once, and plain ws still connects.
TEST_F(WebSocketClientTest, AMissingTlsLibraryFailsSecureConnectsAndIsNamedOnce) {
    WebSocket_TestSetTlsLibrary("libssl-absent.so.3");
    testing::internal::CaptureStdout();
    // Two attempts, because the second must fail in the same way without naming the library again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
        EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str(m_peer.Url("/echo", "wss://")), Num(0)})), -1);
    }
    const int plain = Connect(m_peer.Url("/echo"));
    const std::string printed = testing::internal::GetCapturedStdout();
    // The override is taken back ahead of the checks, so the fatal one further down cannot leave
    // the absent name in place for later tests.
    WebSocket_TestSetTlsLibrary(nullptr);
    const std::string named = "WebSockets cannot use TLS or strong keys: libssl-absent.so.3 was not found";
    const std::size_t first = printed.find(named);
    EXPECT_NE(first, std::string::npos) << printed;
    // The search goes on one character past the first match, so a second notice would be found.
    EXPECT_EQ(printed.find(named, first + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find("Error opening WebSocket connection"), std::string::npos) << printed;
    const std::string text = "plain";
    EXPECT_EQ(SendRaw(plain, text, 2), 5);
    std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, "plain");
}

TEST_F(NetworkTest, WebSocketClientSocketsTalkToATypeSixServerWithTheHandshake) {
    // Port 0 lets the system choose a free port, which ServerPort then reads for the URL.
    const double server = NumberOf(Call("network_create_server", {Num(6), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(6)})));
    const std::string url = "ws://127.0.0.1:" + std::to_string(ServerPort(server)) + "/";
    // This is the connect without "raw", which adds the runtime's own handshake on top of the
    // WebSocket upgrade. The server was also created by the call without "raw", as both ends must
    // agree on it.
    ASSERT_EQ(NumberOf(Call("network_connect", {Num(s), Str(url), Num(0)})), 0);
    std::vector<NetEvent> events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 1);
    // The connect event names the server's side of the connection, a different socket from the
    // client's own index in s.
    const int accepted = events[0].socket;

    const std::string hi = "hi";
    // The packet call frames the data with a header of its own, but the count returned and the
    // payload delivered are the two bytes of "hi".
    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(s), Num(BufferOf(hi)), Num(2)})), 2);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, accepted);
    EXPECT_EQ(events[0].payload, "hi");
    // Packets travel as binary messages, hence 1 and not 2.
    EXPECT_EQ(events[0].messageType, 1);

    const std::string back = "back";
    EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(accepted), Num(BufferOf(back)), Num(4)})), 4);
    events = UpdateForEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, s);
    EXPECT_EQ(events[0].payload, "back");
}

TEST_F(NetworkTest, SecureWebSocketClientsVerifyTheServer) {
    // A CA and a certificate for 127.0.0.1, made for this test.
    char folder[] = "/tmp/zarnith-wss-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the name is a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string d = folder;
    ASSERT_TRUE(MakeTestCertificates(d));
    {
        // The peer lives in an inner block so that it is gone before the folder with its
        // certificate and key is deleted.
        WsServerPeer peer(d + "/srv.pem", d + "/srv.key");
        ASSERT_GT(peer.port, 0);
        // A TLS handshake with the Python server can take seconds on a loaded machine; the
        // refusal below comes with the server's certificate, long before this bound.
        Network_SetConnectTimeout(15000);
        const char* before = std::getenv("SSL_CERT_FILE");
        // The value is copied because setenv may invalidate the pointer from getenv. After this,
        // that pointer is only tested for null.
        const std::string kept = before ? before : "";
        // OpenSSL takes its default trusted certificates from the file named here, so the test CA
        // is trusted without touching the system store.
        setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
        testing::internal::CaptureStdout();
        // Type 7 takes wss without a scheme, and upgrades a ws:// URL.
        const int s = static_cast<int>(NumberOf(Call("network_create_socket", {Num(7)})));
        EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str(peer.Url("/echo", "")), Num(0)})), 0);
        const int upgraded = static_cast<int>(NumberOf(Call("network_create_socket", {Num(7)})));
        EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(upgraded), Str(peer.Url("/echo")), Num(0)})), 0);
        const std::string text = "secure";
        EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(s), Num(BufferOf(text)), Num(6), Num(2)})), 6);
        std::vector<NetEvent> events = UpdateForEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].payload, "secure");

        // The system store does not know the test CA.
        unsetenv("SSL_CERT_FILE");
        // A new socket connects to the same server with the same certificate. Only the trusted set
        // has changed, so the refusal comes from verification.
        const int refused = static_cast<int>(NumberOf(Call("network_create_socket", {Num(7)})));
        EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(refused), Str(peer.Url("/echo", "wss://")), Num(0)})),
                  -1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("is insecure - upgrading to wss://"), std::string::npos) << printed;
        EXPECT_NE(printed.find("Certificate of 127.0.0.1 refused"), std::string::npos) << printed;
        // If the variable was not set before, the unsetenv above has already restored that state.
        if (before) setenv("SSL_CERT_FILE", kept.c_str(), 1);
        // The client sockets are released while the peer is still alive, since its destructor runs
        // at the end of this block.
        FreeAllSockets();
    }
    std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace
}  // namespace nettest

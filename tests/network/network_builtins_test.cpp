// The network builtins through the interpreter, with peers on 127.0.0.1 made by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "../foundation/await.h"
#include "../library/library_test_support.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Sockets live in a table that outlasts a single test, so the fixture empties it after each one.
// Tests below count on that: one expects indexes from 0 upwards, another expects slot 0 to be
// free.
struct NetworkBuiltins : libtest::LibraryTest {
    void SetUp() override {
        LibraryTest::SetUp();
        // The builtins stay registered from one test to the next. The lookup gives a negative
        // index until Network_Init has run, so only the first test to get here registers them.
        if (Function_FindBuiltin("network_create_socket") < 0) Network_Init();
    }
    void TearDown() override {
        FreeAllSockets();
        LibraryTest::TearDown();
    }
};

// Only the first name's index is taken as given; every other builtin must sit at that index plus
// its place in the list. A builtin registered in between, or two swapped, fails here.
TEST_F(NetworkBuiltins, RegisteredInTableOrderWithTheirCounts) {
    const char* const names[] = {"network_create_socket", "network_create_socket_ext", "network_create_server",
                                 "network_create_server_raw", "network_connect", "network_connect_raw",
                                 "network_connect_async", "network_connect_raw_async", "network_send_packet",
                                 "network_send_raw", "network_send_broadcast", "network_send_udp",
                                 "network_send_udp_raw", "network_resolve", "network_destroy",
                                 "network_set_timeout", "network_set_config"};
    // A count of -1 marks a builtin that takes a varying number of arguments: network_send_raw is
    // called below with three and with four, network_set_config with one to three. The entries
    // pair with the names by position, and the 17 in the loop is the length of both arrays.
    const int counts[] = {1, 2, 3, 3, 3, 3, 3, 3, 3, -1, 4, 5, 5, 1, 1, 3, -1};
    const int first = Function_FindBuiltin(names[0]);
    ASSERT_GE(first, 0);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(Function_FindBuiltin(names[i]), first + i) << names[i];
        EXPECT_EQ(Function_GetArgCount(first + i), counts[i]) << names[i];
    }
}

TEST_F(NetworkBuiltins, ResolveGivesDottedTextOrEmpty) {
    EXPECT_EQ(TextOf(Call("network_resolve", {Str("localhost")})), "127.0.0.1");
    EXPECT_EQ(TextOf(Call("network_resolve", {Str("10.1.2.3")})), "10.1.2.3");
    // The .invalid domain is reserved and never resolves, so this reaches the failure path, which
    // gives an empty string and not an error.
    EXPECT_EQ(TextOf(Call("network_resolve", {Str("no-such-host.invalid")})), "");
}

TEST_F(NetworkBuiltins, ArgumentErrors) {
    EXPECT_EQ(ErrorOf(Call("network_create_socket", {Num(2)})), "Error: Bluetooth not yet implemented");
    // A negative index raises an error, while an index that is merely unused or past the table
    // makes the call return -1, as the end of this test shows.
    EXPECT_EQ(ErrorOf(Call("network_connect_raw", {Num(-1), Str("127.0.0.1"), Num(1)})), "Illegal socket index");
    const double s = NumberOf(Call("network_create_socket", {Num(0)}));
    const int buffer = BufferManager_Create(8, 0, 1);
    // The fourth argument selects binary with 1 and text with 2. 3 asks for both at once and 4 is
    // neither, so each gets its own message; 1 and 2 alone are then refused because s is a plain
    // TCP socket.
    EXPECT_EQ(ErrorOf(Call("network_send_raw", {Num(s), Num(buffer), Num(1), Num(3)})),
              "network_send_raw() - Invalid combined use of network_send_binary and network_send_text");
    EXPECT_EQ(ErrorOf(Call("network_send_raw", {Num(s), Num(buffer), Num(1), Num(4)})),
              "network_send_raw() - Invalid 'options' parameter");
    EXPECT_EQ(ErrorOf(Call("network_send_raw", {Num(s), Num(buffer), Num(1), Num(1)})),
              "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket");
    EXPECT_EQ(ErrorOf(Call("network_send_raw", {Num(s), Num(buffer), Num(1), Num(2)})),
              "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket");
    // Indexes that name no socket are refused without touching anything.
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(1024), Str("127.0.0.1"), Num(1)})), -1);
    // s is the only socket in the table, so s + 1 is inside the range but free, whereas 1024 above
    // is the first index past the last slot.
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s + 1), Str("127.0.0.1"), Num(1)})), -1);
    BufferManager_Delete(buffer);
}

TEST_F(NetworkBuiltins, ServerAndConfigArgumentErrors) {
    // Call only builds the source text, and nothing runs until ErrorOf evaluates it in the loop
    // below. No case leaves a socket behind, so the wrong argument counts and the bad buffer id
    // are reported although no socket 0 exists.
    const struct {
        std::string call;
        const char* error;
    } cases[] = {
        {Call("network_create_server", {Num(0), Num(0), Num(1015)}),
         "Maximum number of clients for server must be less than 1014 on this platform"},
        {Call("network_create_server_raw", {Num(0), Num(0), Num(0)}),
         "Maximum number of clients for server cannot be less than 1"},
        {Call("network_create_server", {Num(2), Num(0), Num(4)}), "Error: Bluetooth not yet implemented"},
        {Call("network_create_server", {Num(7), Num(0), Num(4)}), "Error: WSS not yet implemented"},
        {Call("network_connect", {Num(0), Str("127.0.0.1")}), "Illegal argument count"},
        {Call("network_connect_async", {Num(0), Str("127.0.0.1"), Num(1), Num(2)}), "Illegal argument count"},
        {Call("network_connect", {Num(-1), Str("127.0.0.1"), Num(1)}), "Illegal socket index"},
        {Call("network_connect_raw_async", {Num(-2), Str("127.0.0.1"), Num(1)}), "Illegal socket index"},
        {Call("network_send_broadcast", {Num(0), Num(1), Num(999), Num(1)}), "Illegal Buffer ID"},
        {Call("network_set_config", {Num(9)}), "network_set_config : unknown parameter"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.call), c.error) << c.call;

    // 1014 clients is the largest count accepted; 1015 in the table above is refused. The server
    // made here also serves the checks that follow, which need an index that names a server.
    const double server = NumberOf(Call("network_create_server", {Num(0), Num(0), Num(1014)}));
    ASSERT_GE(server, 0);
    EXPECT_EQ(ErrorOf(Call("network_set_config", {Num(2), Num(server)})),
              "unable to enable reliable UDP on a server it must be a socket");
    EXPECT_EQ(ErrorOf(Call("network_set_config", {Num(3), Num(server)})),
              "unable to disable reliable UDP on a server it must be a socket");
    EXPECT_EQ(ErrorOf(Call("network_set_config", {Num(5), Num(server), Str("chat")})),
              "unable to set WS Protocol on a server it must be a socket");
    // A free index is ignored; the connect builtins refuse what names no socket.
    EXPECT_EQ(NumberOf(Call("network_set_config", {Num(2), Num(server + 1)})), 0);
    // A server's index is in use but names no client socket, and 2000 lies past the table; both
    // give -1 without an error.
    EXPECT_EQ(NumberOf(Call("network_connect", {Num(server), Str("127.0.0.1"), Num(1)})), -1);
    EXPECT_EQ(NumberOf(Call("network_connect_async", {Num(2000), Str("127.0.0.1"), Num(1)})), -1);
    // A size outside the buffer sends nothing.
    const double u = NumberOf(Call("network_create_socket", {Num(1)}));
    const int buffer = BufferManager_Create(4, 0, 1);
    // The buffer holds 4 bytes, so -1 and 5 are the nearest sizes on either side of the valid
    // range 0 to 4.
    for (double size : {-1.0, 5.0}) {
        EXPECT_EQ(NumberOf(Call("network_send_udp", {Num(u), Str("127.0.0.1"), Num(9), Num(buffer), Num(size)})), -1);
        EXPECT_EQ(NumberOf(Call("network_send_packet", {Num(server), Num(buffer), Num(size)})), -1);
        EXPECT_EQ(NumberOf(Call("network_send_broadcast", {Num(u), Num(9), Num(buffer), Num(size)})), -1);
    }
    BufferManager_Delete(buffer);
    ::testing::internal::CaptureStdout();
    // Destroying an index outside the table raises no error: it only logs a line, which is why
    // standard output is captured.
    Eval(Call("network_destroy", {Num(1024)}));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("FreeSocket: Specified socket 1024 invalid\n"),
              std::string::npos);
}

// Server and socket ports past 16 bits are refused, not wrapped onto another port (70000 onto 4464, 65536 onto one
// the system picks).
TEST_F(NetworkBuiltins, PortsOutsideSixteenBitsAreRefused) {
    // 65536 is the first port past the range and -1 the first below it; 70000 would wrap to an
    // ordinary port, and 2147483647 is the largest 32-bit int.
    for (const double port : {65536.0, 70000.0, -1.0, 2147483647.0}) {
        for (const char* builtin : {"network_create_server", "network_create_server_raw"}) {
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(NumberOf(Call(builtin, {Num(0), Num(port), Num(1)})), -1) << builtin << " " << port;
            EXPECT_NE(::testing::internal::GetCapturedStdout().find("is outside 0-65535\n"), std::string::npos)
                << builtin << " " << port;
        }
        // A socket bound to such a port is refused too, and its slot is free again.
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(NumberOf(Call("network_create_socket_ext", {Num(1), Num(port)})), -1) << port;
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("network_create_socket_ext: port "), std::string::npos)
            << port;
        // Nothing else is open, so slot 0 is the one a new socket would take. Finding it empty
        // shows that the refused calls gave their slot back.
        EXPECT_EQ(Socket_Get(0), nullptr);
    }
}

TEST_F(NetworkBuiltins, TheTableHoldsAThousandAndTwentyFourSockets) {
    // Starting from an empty table, slots are handed out in order, so the returned index must
    // equal the loop counter. The assert stops at the first mismatch, since the full-table checks
    // below mean nothing unless every slot is taken.
    for (int i = 0; i < kSocketSlotCount; ++i) ASSERT_EQ(NumberOf(Call("network_create_socket", {Num(0)})), i);
    EXPECT_EQ(ErrorOf(Call("network_create_socket", {Num(0)})), "Cannot allocate any more sockets");
    EXPECT_EQ(ErrorOf(Call("network_create_server", {Num(0), Num(0), Num(1)})), "Cannot allocate anymore sockets");
    // With the table full, 7 becomes the only free slot, so the next socket must reuse it.
    Eval(Call("network_destroy", {Num(7)}));
    EXPECT_EQ(NumberOf(Call("network_create_socket", {Num(0)})), 7);
}

TEST_F(NetworkBuiltins, RawTcpConnectAndSendReachAPeer) {
    const TNetSocket listener = Net_CreateStream();
    // Binding to port 0 lets the system choose a free port, so the number can be read back only
    // after the bind.
    ASSERT_EQ(Net_BindAny(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 5), 0);
    const int port = Net_LocalPort(listener);

    const double s = NumberOf(Call("network_create_socket", {Num(0)}));
    // One thread can play both ends because the system completes the connection in the listen
    // queue; the connect returns before Net_Accept is called, which then finds the peer waiting.
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str("localhost"), Num(port)})), 0);
    const TNetSocket peer = Net_Accept(listener, nullptr, nullptr);
    ASSERT_NE(peer, kNetInvalidSocket);

    const int buffer = BufferManager_Create(8, 0, 1);
    std::memcpy(BufferManager_Get(buffer)->Data(), "ABCDEFGH", 8);
    // A size past the buffer's end sends nothing.
    EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(s), Num(buffer), Num(9)})), -1);
    EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(s), Num(buffer), Num(-1)})), -1);
    // The raw send returns just the 5 payload bytes. A framed send would add its 12-byte header
    // and return 17.
    EXPECT_EQ(NumberOf(Call("network_send_raw", {Num(s), Num(buffer), Num(5)})), 5);
    // TCP may deliver the bytes in pieces, so the test waits for all 5 before its single receive.
    // Bytes let out by the refused sizes 9 and -1 would upset the count.
    ASSERT_TRUE(testwait::Await([&] { return Net_BytesAvailable(peer) == 5; }));
    char got[8] = {};
    EXPECT_EQ(Net_Receive(peer, got, sizeof(got)), 5);
    EXPECT_EQ(std::string(got, 5), "ABCDE");

    // UDP unframed to a datagram peer.
    const TNetSocket udp = Net_CreateDatagram();
    ASSERT_EQ(Net_BindAny(udp, 0), 0);
    const double u = NumberOf(Call("network_create_socket", {Num(1)}));
    EXPECT_EQ(NumberOf(Call("network_send_udp_raw", {Num(u), Str("127.0.0.1"), Num(Net_LocalPort(udp)),
                                                      Num(buffer), Num(3)})), 3);
    // A datagram arrives whole or not at all, so being readable is enough to wait for here,
    // without counting bytes.
    ASSERT_TRUE(testwait::Await([&] { return Net_PollReadable(udp) == 1; }));
    // 3 bytes received into room for 8 shows that the datagram carried no header.
    EXPECT_EQ(Net_ReceiveFrom(udp, got, sizeof(got), nullptr, nullptr), 3);
    BufferManager_Delete(buffer);
    Net_Close(udp);
    Net_Close(peer);
    Net_Close(listener);
}

TEST_F(NetworkBuiltins, ConnectToAClosedPortFails) {
    // Binding a socket and closing it again yields a port number on which nothing listens. The
    // port has to be read before the close, while the socket still has it.
    const TNetSocket probe = Net_CreateStream();
    ASSERT_EQ(Net_BindAny(probe, 0), 0);
    const int port = Net_LocalPort(probe);
    Net_Close(probe);
    const double s = NumberOf(Call("network_create_socket", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(port)})), -1);
}

}  // namespace

/*
 * Drives the Net_ socket calls over the real loopback interface, with both ends of a conversation
 * in one thread. Sockets bind to port 0 and read the chosen port back with Net_LocalPort, so no
 * fixed port has to be free. The kernel completes connects and deliveries in its own time, so the
 * tests poll through Await before they assert on them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "../../foundation/await.h"
#include "zarnith/platform/net/posix_socket.h"

namespace {

using testwait::Await;

// Goes through the resolver so that the address has the form Net_Connect and Net_SendTo take. A
// failed lookup is recorded but does not stop the caller.
std::uint32_t Loopback() {
    std::uint32_t a = 0;
    EXPECT_TRUE(Net_ResolveIPv4("127.0.0.1", &a));
    return a;
}

TEST(PosixSocket, TcpConnectAcceptSendReceiveOverLoopback) {
    const TNetSocket listener = Net_CreateStream();
    ASSERT_NE(listener, kNetInvalidSocket);
    ASSERT_EQ(Net_BindAny(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 5), 0);
    ASSERT_EQ(Net_SetNonBlocking(listener), 0);
    const int port = Net_LocalPort(listener);
    ASSERT_GT(port, 0);

    const TNetSocket client = Net_CreateStream();
    ASSERT_EQ(Net_SetNonBlocking(client), 0);
    const int rc = Net_Connect(client, Loopback(), port);
    ASSERT_NE(rc, kNetConnectFailed);
    ASSERT_TRUE(Await([&] { return Net_PollWritable(client) == 1; }));
    // A connect that failed makes the socket writable too; only the pending error tells the two
    // apart.
    EXPECT_EQ(Net_PendingError(client), 0);

    ASSERT_TRUE(Await([&] { return Net_PollReadable(listener) == 1; }));
    std::uint32_t peer = 0;
    int peerPort = 0;
    const TNetSocket accepted = Net_Accept(listener, &peer, &peerPort);
    ASSERT_NE(accepted, kNetInvalidSocket);
    char text[16];
    Net_FormatIPv4(peer, text, sizeof(text));
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_GT(peerPort, 0);

    // An accepted socket does not block even though nothing waits on it.
    char buffer[16];
    EXPECT_EQ(Net_Receive(accepted, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(Net_WouldBlock(Net_LastError()));

    EXPECT_EQ(Net_Send(client, "hello", 5), 5);
    // TCP is a byte stream, so wait for all five bytes: mere readability could mean fewer.
    ASSERT_TRUE(Await([&] { return Net_BytesAvailable(accepted) == 5; }));
    EXPECT_EQ(Net_Receive(accepted, buffer, sizeof(buffer)), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);

    // A send to a peer that has gone reports an error instead of ending the process.
    Net_Close(accepted);
    bool failed = false;
    // The first send after the close can still succeed, because the peer's reset has yet to come
    // back, so sending repeats until one fails.
    Await([&] {
        failed = Net_Send(client, "x", 1) < 0;
        return failed;
    });
    EXPECT_TRUE(failed);
    Net_Close(client);
    Net_Close(listener);
}

TEST(PosixSocket, ConnectToClosedPortFails) {
    const TNetSocket probe = Net_CreateStream();
    ASSERT_EQ(Net_BindAny(probe, 0), 0);
    const int port = Net_LocalPort(probe);
    // Closing the socket leaves a port number that was free a moment ago and has no listener.
    Net_Close(probe);
    const TNetSocket client = Net_CreateStream();
    Net_SetNonBlocking(client);
    const int rc = Net_Connect(client, Loopback(), port);
    // The refusal may come at once or after the connect has started; either is accepted.
    if (rc == kNetConnectInProgress) {
        ASSERT_TRUE(Await([&] { return Net_PollWritable(client) == 1; }));
        EXPECT_EQ(Net_PendingError(client), ECONNREFUSED);
    } else {
        EXPECT_EQ(rc, kNetConnectFailed);
    }
    Net_Close(client);
}

TEST(PosixSocket, DatagramsIncludingEmptyOnesAreAllRead) {
    const TNetSocket a = Net_CreateDatagram();
    const TNetSocket b = Net_CreateDatagram();
    ASSERT_EQ(Net_BindAny(a, 0), 0);
    ASSERT_EQ(Net_BindAny(b, 0), 0);
    const int portB = Net_LocalPort(b);
    // An empty datagram is a message of its own: it is received as 0 bytes, and "abc" stays queued
    // behind it.
    EXPECT_EQ(Net_SendTo(a, Loopback(), portB, "", 0), 0);
    EXPECT_EQ(Net_SendTo(a, Loopback(), portB, "abc", 3), 3);
    char buffer[8];
    std::uint32_t from = 0;
    int fromPort = 0;
    ASSERT_TRUE(Await([&] { return Net_PollReadable(b) == 1; }));
    EXPECT_EQ(Net_ReceiveFrom(b, buffer, sizeof(buffer), &from, &fromPort), 0);
    ASSERT_TRUE(Await([&] { return Net_PollReadable(b) == 1; }));
    EXPECT_EQ(Net_ReceiveFrom(b, buffer, sizeof(buffer), &from, &fromPort), 3);
    EXPECT_EQ(fromPort, Net_LocalPort(a));
    // The queue is empty now, which gives -1 and would-block, unlike the 0 of an empty datagram.
    EXPECT_EQ(Net_ReceiveFrom(b, buffer, sizeof(buffer), &from, &fromPort), -1);
    EXPECT_TRUE(Net_WouldBlock(Net_LastError()));
    Net_Close(a);
    Net_Close(b);
}

TEST(PosixSocket, ResolvesLocalhostAndReportsBadNames) {
    std::uint32_t a = 0;
    ASSERT_TRUE(Net_ResolveIPv4("localhost", &a));
    EXPECT_EQ(a, Loopback());
    EXPECT_FALSE(Net_ResolveIPv4("no-such-host.invalid", &a));
    EXPECT_STREQ(Net_ErrorText(ECONNREFUSED), "Error (WSAECONNREFUSED): Connection refused.\n");
    EXPECT_STREQ(Net_ErrorText(kNetErrorResolve), "Error (WSASERVICE_NOT_FOUND): (Winsock2)\n");
    EXPECT_EQ(Net_ErrorText(ENOENT), nullptr);
}

}  // namespace

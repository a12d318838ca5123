/*
 * Wraps one system socket for the rest of the network code: it creates, binds, accepts, reads,
 * sends and closes, and limits how much undelivered data a connection may hold. Stream bytes are
 * appended to m_receive by ReadAvailable for the packet splitter, while ReceiveDatagrams takes one
 * datagram at a time and passes it to DeliverData. ReadAvailable draws on m_budgetLeft, so its
 * caller has to set that budget first. Time-outs live in members, so they can be chosen before a
 * system socket exists and are applied by Create.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/reliable_udp.h"
#include "zarnith/network/socket_table.h"

namespace {

// Datagram receive buffers grow in these steps when a waiting datagram does not fit.
constexpr int kDatagramGrowStep = 32768;

}  // namespace

qvSocket::qvSocket(std::int32_t type) : m_type(type) {}

qvSocket::qvSocket(TNetSocket os, std::int32_t type, bool withBuffer) : m_os(os), m_type(type) {
    if (withBuffer) AllocReceiveBuffer(kAcceptedReceiveSize);
}

qvSocket::~qvSocket() {
    CloseSocket();
    DropDirect();
    Net_Close(m_broadcast);
}

void qvSocket::AllocReceiveBuffer(int size) { m_receive.assign(static_cast<size_t>(size), 0); }

int qvSocket::Create() {
    // A system socket that is already there, for example one passed to the constructor, is kept
    // and only gets its options below.
    if (m_os == kNetInvalidSocket) {
        if (m_type == eSocketType_tcp || Socket_IsWebSocketType(m_type)) {
            m_os = Net_CreateStream();
        } else if (m_type == eSocketType_udp) {
            m_os = Net_CreateDatagram();
        } else {
            return -1;
        }
        if (m_os == kNetInvalidSocket) {
            MAIN_CONSOLE("Error: Can't create socket\n");
            return -1;
        }
    }
    // No-delay and linger belong to stream connections, so a datagram socket skips both.
    if (m_type != eSocketType_udp) {
        int rc = Net_SetNoDelay(m_os);
        if (rc != 0) {
            MAIN_CONSOLE("Error (0x%8x): Could not set socket option\n", rc);
            return rc;
        }
        rc = Net_SetLinger(m_os, m_debugger, 0);
        if (rc != 0) {
            MAIN_CONSOLE("Error (0x%08x): Could not set socket option\n", rc);
            return rc;
        }
    }
    if (Net_SetNonBlocking(m_os) != 0) MAIN_CONSOLE("Error: Can't put socket into ASYNC mode\n");
    return SetTimeouts(m_receiveTimeout, m_sendTimeout);
}

void qvSocket::CreateOsSocket() {
    if (m_os != kNetInvalidSocket) return;
    m_os = m_type == eSocketType_udp ? Net_CreateDatagram() : Net_CreateStream();
}

// Binds without address reuse first and sets the option only after a failure. The result is 0 or
// the error of the second attempt.
int qvSocket::Bind(int port, std::uint32_t address) {
    int rc = Net_Bind(m_os, address, port);
    if (rc == 0) return 0;
    MAIN_CONSOLE("Error (0x%8x): Can't bind port\n", rc);
    MAIN_CONSOLE("Setting SO_REUSEADDR and retrying...");
    Net_SetReuseAddress(m_os);
    rc = Net_Bind(m_os, address, port);
    if (rc != 0) MAIN_CONSOLE("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", rc);
    return rc;
}

int qvSocket::Listen(int backlog) {
    const int rc = Net_Listen(m_os, backlog);
    if (rc != 0) MAIN_CONSOLE("Error: Can't listen to socket\n");
    return rc;
}

TNetSocket qvSocket::Accept() {
    int port = 0;
    const TNetSocket s = Net_Accept(m_os, &m_acceptedAddress, &port);
    if (s == kNetInvalidSocket) {
        // Nothing more waiting is no failure: the server accepts until then.
        const int error = Net_LastError();
        if (!Net_WouldBlock(error)) Winsock_PrintError(error);
    } else {
        m_acceptedPort = port;
    }
    return s;
}

// Returns 0 while the connect is still under way, 1 when connected and -1 when it failed. A failed
// connect makes a socket writable too, so the pending error has to decide between the last two.
int qvSocket::PollConnect() {
    if (Net_PollWritable(m_os) != 1) return 0;
    return Net_PendingError(m_os) == 0 ? 1 : -1;
}

int qvSocket::BytesAvailable() { return m_os == kNetInvalidSocket ? 0 : Net_BytesAvailable(m_os); }

long qvSocket::Read(void* data, long size) { return Net_Receive(m_os, data, size); }

long qvSocket::Write(const void* data, long size) {
    const long sent = Net_Send(m_os, data, size);
    return sent;
}

// Returns 0 when the whole datagram was sent, -2 when the host did not resolve or the send failed,
// and -3 when fewer bytes went out than asked.
int qvSocket::SendToAddress(const char* host, int port, const void* data, long size) {
    std::uint32_t address = 0;
    if (!host || !Net_ResolveIPv4(host, &address)) {
        Winsock_PrintError(kNetErrorResolve);
        return -2;
    }
    const long sent = Net_SendTo(m_os, address, port, data, size);
    if (sent < 0) {
        Winsock_PrintError(Net_LastError());
        return -2;
    }
    return sent == size ? 0 : -3;
}

// The broadcast socket is separate from m_os, made at the first call and kept until the
// destructor. If the broadcast option cannot be set, it is closed and reset so that the next call
// starts afresh.
int qvSocket::Broadcast(int port, const void* data, long size) {
    if (m_broadcast == kNetInvalidSocket) {
        m_broadcast = Net_CreateDatagram();
        if (m_broadcast == kNetInvalidSocket) return -1;
        if (Net_SetBroadcast(m_broadcast) != 0) {
            Net_Close(m_broadcast);
            m_broadcast = kNetInvalidSocket;
            return -1;
        }
    }
    std::uint32_t address = 0;
    Net_ResolveIPv4("255.255.255.255", &address);
    const long sent = Net_SendTo(m_broadcast, address, port, data, size);
    if (sent < 0) {
        Winsock_PrintError(Net_LastError());
        return -2;
    }
    return sent == size ? 0 : -3;
}

// The values are stored even without a system socket, because Create reads them back. Both options
// are tried, and the first error is the one reported.
int qvSocket::SetTimeouts(int receiveMs, int sendMs) {
    m_receiveTimeout = receiveMs;
    m_sendTimeout = sendMs;
    if (m_os == kNetInvalidSocket) return 0;
    const int first = Net_SetReceiveTimeout(m_os, receiveMs);
    const int second = Net_SetSendTimeout(m_os, sendMs);
    return first != 0 ? first : second;
}

int qvSocket::SetLinger() {
    if (m_os == kNetInvalidSocket) return 0;
    const int rc = Net_SetLinger(m_os, true, 0);
    if (rc != 0) MAIN_CONSOLE("Error (0x%08x): Could not set socket option\n", rc);
    return rc;
}

void qvSocket::CloseSocket() {
    Net_Close(m_os);
    // Other methods test for this value to see that the socket is gone, and Create or ConnectTcp
    // may then make a new one.
    m_os = kNetInvalidSocket;
}

// Returns the peer's port, or 0 on failure, in which case the stored address and port keep their
// earlier values.
int qvSocket::GetPeerAddress() {
    std::uint32_t address = 0;
    int port = 0;
    if (Net_PeerAddress(m_os, &address, &port) != 0) return 0;
    Net_FormatIPv4(address, m_peerAddress, 16);
    m_otherPort = port;
    return port;
}

long qvSocket::ReadAvailable(bool* closed, long already) {
    // Reads without waiting until the system has nothing more or the poll's budget is spent: a
    // read that fills the buffer grows it (up to the budget) and reads on. A peer that closed (or
    // failed) sets closed.
    *closed = false;
    if (m_os == kNetInvalidSocket || m_receive.empty()) return already;
    // The budget covers new bytes only: with 100 bytes already in the buffer and a budget of 1000,
    // reading stops at 1100.
    const long limit = already + std::max(m_budgetLeft, 0L);
    long total = already;
    while (total < limit) {
        // With a limit of 100000, a full buffer of 65536 bytes grows to 81920, then 98304, then
        // 100000.
        if (static_cast<size_t>(total) == m_receive.size())
            m_receive.resize(static_cast<size_t>(std::min(total + 16384, limit)));
        const long space = std::min(static_cast<long>(m_receive.size()), limit) - total;
        const long got = Net_ReceiveNow(m_os, m_receive.data() + total, space);
        if (got > 0) {
            total += got;
            m_budgetLeft -= got;
            if (got < space) break;
            continue;
        }
        // With bytes in hand the end of the connection is not reported yet, or the caller would
        // drop them; a later read that finds nothing reports it.
        if (got == 0 || !Net_WouldBlock(Net_LastError())) *closed = total == 0;
        break;
    }
    return total;
}

// Counts what a packet will need, not just what has arrived: a direct buffer counts in full from
// the moment it is allocated.
long qvSocket::HeldBytes() const {
    long held = Packet_Claim(m_pending) + static_cast<long>(m_wsReader.Held());
    if (m_direct) held += m_direct->Size() + static_cast<long>(kPacketHeaderSize);
    return held;
}

bool qvSocket::WithinHeldCaps(qvServer* server) {
    const long held = HeldBytes();
    if (server) {
        // The server's total is kept by differences: a connection that held 5000 bytes and now
        // holds 2000 lowers it by 3000. m_heldNoted must follow, or bytes would be counted twice.
        server->m_held += held - m_heldNoted;
        m_heldNoted = held;
    }
    const bool over = held > Network_ConnectionHeldCap() || (server && server->m_held > Network_ServerHeldCap());
    if (!over) {
        Network_NoteHeld(held);
        return true;
    }
    MAIN_CONSOLE("Socket(%d): %ld bytes of undelivered data are more than the connection may hold, closing it\n",
                 m_index, held);
    // A server's connection is left for the caller to drop; a socket without a server cleans up
    // and closes itself here, and then returns true.
    if (server) return false;
    m_pending.clear();
    DropDirect();
    CloseSocket();
    m_state = eSocketState_closed;
    return true;
}

void qvSocket::ReceiveDatagrams() {
    // Reads until nothing waits or the poll's count is reached: FIONREAD names only the next
    // datagram, and an empty datagram (size 0) must not end the loop for good.
    for (int n = 0; n < kDatagramsPerPoll; ++n) {
        const int next = BytesAvailable();
        // The system cuts off a datagram that is larger than the buffer given. A waiting 40000
        // bytes with a buffer of 32768 takes one step, to 65536.
        while (next > 0 && static_cast<size_t>(next) > m_receive.size()) {
            m_receive.resize(m_receive.size() + kDatagramGrowStep);
        }
        std::uint32_t address = 0;
        int port = 0;
        const long count = Net_ReceiveFrom(m_os, m_receive.data(), static_cast<long>(m_receive.size()), &address, &port);
        if (count < 0) break;
        if (count == 0) continue;
        Net_FormatIPv4(address, m_peerAddress, 16);
        m_port = port;
        if (m_reliable) {
            // The result is the payload's offset: 8 in a datagram of 100 bytes delivers the last
            // 92. A negative one delivers nothing.
            const long at = Reliable_Receive(m_index, m_receive.data(), count, m_peerAddress, port);
            if (at >= 0) DeliverData(count - at, m_receive.data() + at, 0);
        } else {
            // Null data makes DeliverData take the packet from the start of m_receive, where it
            // was just read.
            DeliverData(count, nullptr, 0);
        }
    }
}

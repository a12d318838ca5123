/*
 * Runs the listening side of a game server: opens the port, takes in connections, walks them
 * through their handshake and hands finished packets on to the socket or the debugger hooks. Poll
 * gathers the sockets into a poll set, and PollReady accepts on the listener and lets ready
 * clients read; HandlePacket then moves a stream client from upgrade or accepted to connected.
 * Datagram servers have just the listening socket and skip all handshake states. m_clientCount and
 * m_handshaking have to stay in step with each client's state, because their difference is what is
 * held against the maximum.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/socket_table.h"

namespace {

// Room in the system's queue for a crowd of connects: a full queue makes the system drop the
// attempts of a real client too, which then come again only after seconds (1, 3, 7, ...).
constexpr int kListenBacklog = 1024;
constexpr int kDatagramGrowStep = 32768;

SDebuggerConnectionHooks g_debuggerHooks;  // the remote debugger's, once it opened its port

}  // namespace

// Keeps one copy of the hooks for all servers in the process. A hook may be left empty: each use
// tests it first.
void Network_SetDebuggerHooks(const SDebuggerConnectionHooks& hooks) { g_debuggerHooks = hooks; }

qvServer::qvServer(bool raw) : m_receive(kSocketReceiveSize), m_raw(raw) {}

// Clients with a slot are left alone, as the socket table owns them, and the listener goes with
// its own unique_ptr.
qvServer::~qvServer() {
    // Debugger connections have no slot: the server owns them.
    for (qvSocket*& client : m_clients) {
        if (client && client != m_listen.get() && client->m_index < 0) delete client;
        client = nullptr;
    }
}

// Returns 0 on success, -1 for a type it cannot serve or a socket that did not open, and otherwise
// the negated code of the failed bind or listen.
int qvServer::Start(std::int32_t type, int port, int maxClients, bool debugger, std::uint32_t address,
                    std::uint32_t onlyPeer) {
    m_maxClients = maxClients;
    m_onlyPeer = onlyPeer;
    m_type = type;
    if (type == eSocketType_bluetooth || type >= 8 || type < 0) return -1;
    m_listen.reset();
    // Held locally until everything has worked: an early return destroys the socket and leaves
    // m_listen empty, which makes Poll do nothing.
    auto listen = std::make_unique<qvSocket>(type);
    listen->m_debugger = debugger;
    listen->Create();
    if (listen->m_os == kNetInvalidSocket) {
        MAIN_CONSOLE("Error: Can't open main server socket\n");
        return -1;
    }
    // A port whose last server closed moments ago is held in TIME_WAIT; the system lets a new
    // listener have it only when the option is set before the first bind. Datagram sockets stay
    // without it: two that both set it would share a port.
    if (Socket_IsStreamType(type)) Net_SetReuseAddress(listen->m_os);
    int rc = listen->Bind(port, address);
    if (rc != 0) {
        MAIN_CONSOLE("cannot bind port ");
        return -rc;
    }
    if (Socket_IsStreamType(type)) {
        rc = listen->Listen(kListenBacklog);
        if (rc != 0) {
            MAIN_CONSOLE("cannot listen on selected port");
            return -rc;
        }
    }
    // Port 0 asks the system for one: the socket reports the port it got.
    listen->m_port = port != 0 ? port : Net_LocalPort(listen->m_os);
    m_listen = std::move(listen);
    m_clients.fill(nullptr);
    m_clientsEnd = 0;
    // The listener sits in the client set like any connection, at place 0 since the set was just
    // emptied, so one poll covers both. It is not counted in m_clientCount.
    AddClient(m_listen.get());
    return 0;
}

// Call it after Start: Start builds a new listener and does not give it an index.
void qvServer::SetIndex(int index) {
    m_index = index;
    if (m_listen) m_listen->m_index = index;
}

// Takes the lowest free place. m_clientsEnd is one past the highest place used since Start and
// does not shrink on removal, so loops up to it may meet null entries.
void qvServer::AddClient(qvSocket* client) {
    for (int i = 0; i < kSocketSlotCount; ++i) {
        if (!m_clients[i]) {
            m_clients[i] = client;
            if (i >= m_clientsEnd) m_clientsEnd = i + 1;
            return;
        }
    }
}

namespace {

// These are exactly the states during which a client is counted in m_handshaking.
bool Handshaking(const qvSocket* client) {
    return client->m_state == eSocketState_accepted || client->m_state == eSocketState_upgrade;
}

}  // namespace

// Takes the client out of the set and the counters but does not free it; that is left to the
// caller. Call it while m_state still holds the old state, since that decides whether
// m_handshaking goes down too.
bool qvServer::RemoveClient(qvSocket* client) {
    for (qvSocket*& place : m_clients) {
        if (place == client) {
            place = nullptr;
            if (client != m_listen.get()) --m_clientCount;
            if (client != m_listen.get() && Handshaking(client)) --m_handshaking;
            // Gives back what this client had added to the server's held total; zeroing the note
            // keeps it from being subtracted twice.
            m_held -= client->m_heldNoted;
            client->m_heldNoted = 0;
            return true;
        }
    }
    return false;
}

void qvServer::Poll() {
    if (!m_listen) return;
    // PollReady takes the same guard again on this thread, so the lock must allow nesting.
    SSocketLockGuard guard;
    m_pollSet.Clear();
    AddToPollSet(m_pollSet);
    const int marked = m_pollSet.Poll();
    if (marked < 0) {
        Winsock_PrintError(Net_LastError());
        return;
    }
    // Clients with packets waiting are serviced with nothing new to read.
    PollReady(m_pollSet, 0, m_pollSet.Count());
}

// Each entry records the client's place in m_clients, which PollReady uses to find out whether the
// client is still there.
void qvServer::AddToPollSet(SNetPollSet& set) {
    if (!m_listen) return;
    if (!Socket_IsStreamType(m_type)) {
        if (m_listen->m_os != kNetInvalidSocket) set.Add(m_listen->m_os, m_listen.get(), 0, true);
        return;
    }
    for (int i = 0; i < m_clientsEnd; ++i) {
        qvSocket* client = m_clients[i];
        if (client && client->m_os != kNetInvalidSocket) set.Add(client->m_os, client, i, client == m_listen.get());
    }
}

// Handles just the entries from begin up to end, so the set may hold entries that are not this
// server's.
void qvServer::PollReady(const SNetPollSet& set, int begin, int end) {
    if (!m_listen) return;
    SSocketLockGuard guard;
    if (!Socket_IsStreamType(m_type)) {
        // Every datagram waiting on the listening socket.
        if (end > begin && set.ready[begin] && set.owners[begin] == m_listen.get()) ReadDatagrams();
        return;
    }
    // Runs before the loop; clients dropped here have lost their place, and the check below then
    // skips their entries without touching the freed pointer.
    if (m_handshaking > 0) ExpireHandshakes();
    for (int k = begin; k < end; ++k) {
        const int place = set.places[k];
        qvSocket* client = set.owners[k];
        // A client freed while an earlier one was serviced is no longer in the set.
        if (m_clients[place] != client) continue;
        if (!set.ready[k] && !client->HasBacklog()) continue;
        if (client == m_listen.get()) {
            // Several a poll, so that a real client queued behind a crowd of connects gets in.
            for (int n = 0; n < kAcceptsPerPoll && AcceptOne(); ++n) {
            }
        } else if (!client->Receive(this)) {
            Disconnected(client);
        }
    }
}

// The number of datagrams per call is bounded, so a flood cannot hold up the rest of the poll;
// what is left waits for the next one.
void qvServer::ReadDatagrams() {
    qvSocket& s = *m_listen;
    for (int n = 0; n < kDatagramsPerPoll; ++n) {
        // The buffer grows before the read so that the datagram fits whole. With 65536 bytes of
        // room, a datagram of 70000 would take one step, to 98304.
        const int next = s.BytesAvailable();
        while (next > 0 && static_cast<size_t>(next) > m_receive.size()) m_receive.resize(m_receive.size() + kDatagramGrowStep);
        std::uint32_t address = 0;
        int port = 0;
        const long count = Net_ReceiveFrom(s.m_os, m_receive.data(), static_cast<long>(m_receive.size()), &address, &port);
        if (count < 0) break;
        // An empty datagram carries nothing to deliver, but it still uses up one of the turns.
        if (count == 0) continue;
        // The sender's address and port are written onto the listening socket itself, so they hold
        // only until the next datagram is read. 16 bytes fit the longest dotted address with its
        // terminator.
        Net_FormatIPv4(address, s.m_peerAddress, 16);
        s.m_port = port;
        s.m_otherPort = port;
        HandlePacket(&s, m_receive.data(), count, 0);
    }
}

// False only when no connection was waiting. A refused or closed one returns true, so that the
// caller goes on to the next in the queue.
bool qvServer::AcceptOne() {
    const TNetSocket os = m_listen->Accept();
    if (os == kNetInvalidSocket) return false;
    auto client = std::make_unique<qvSocket>(os, m_type, true);
    client->m_owner = this;
    // Zero admits every address. Another peer is closed without a refusal message and before it
    // counts anywhere.
    if (m_onlyPeer != 0 && m_listen->m_acceptedAddress != m_onlyPeer) {
        client->CloseSocket();
        return true;
    }
    // Only clients that finished their handshake count against the maximum; those still in it
    // are bounded by their own count and their time-out.
    if (m_clientCount - m_handshaking >= m_maxClients) {
        Refuse(std::move(client));
        return true;
    }
    const bool handshakes = !m_raw || m_type == eSocketType_ws;
    // At the cap the client that has waited longest gives up its place, so stalled connections
    // cannot keep new ones out.
    if (handshakes && m_handshaking >= kMaxHandshakingClients) {
        qvSocket* oldest = nullptr;
        for (int i = 0; i < m_clientsEnd; ++i) {
            qvSocket* c = m_clients[i];
            if (c && c != m_listen.get() && Handshaking(c) && (!oldest || c->m_acceptedAt < oldest->m_acceptedAt))
                oldest = c;
        }
        if (oldest) DropHandshaking(oldest, "making room for a new connection");
    }
    int index = -1;
    // Debugger connections take no slot and keep index -1, which is how later code knows to delete
    // them rather than call FreeSocket.
    if (m_listen->m_debugger) {
        client->m_debugger = true;
    } else {
        index = Socket_AllocSlot();
        if (index < 0) {
            Refuse(std::move(client));
            return true;
        }
    }
    // The unique_ptr is given away below, so the rest of the method works through this plain
    // pointer.
    qvSocket* c = client.get();
    c->m_index = index;
    c->m_acceptedAt = Timing_GetMicroseconds();
    ++m_clientCount;
    AddClient(c);
    c->GetPeerAddress();
    MAIN_CONSOLE("Client(%d) Connected: %s\n", index, c->m_peerAddress);
    c->m_port = m_listen->m_port;
    if (index >= 0) {
        Socket_SetSocket(index, std::move(client), true);
    } else {
        client.release();  // a debugger connection belongs to the server's set
    }
    // Counted before the handshake state is set and the hello is sent, because RemoveClient counts
    // it down again if that send fails.
    if (handshakes) ++m_handshaking;
    // A WebSocket client speaks first with its HTTP request, so the hello has to wait until the
    // upgrade is done.
    if (m_type == eSocketType_ws) {
        c->m_state = eSocketState_upgrade;
    } else if (!m_raw) {
        c->m_state = eSocketState_accepted;
        if (c->Write(kHandshakeHello, kHandshakeHelloSize) < kHandshakeHelloSize) {
            MAIN_CONSOLE("send error");
            // The client is let go whole (its slot with it), not kept outside the set.
            RemoveClient(c);
            if (index >= 0) FreeSocket(c);
            else delete c;
        }
    } else {
        // Raw streams have no handshake: the client counts as connected at once and the event is
        // posted right here.
        c->m_state = eSocketState_connected;
        Network_PostConnectEvent(m_index, index, c->m_port, c->m_otherPort, c->m_peerAddress, true);
    }
    return true;
}

void qvServer::DropHandshaking(qvSocket* client, const char* why) {
    MAIN_CONSOLE("Client(%d) closed before its handshake (%s): %s\n", client->m_index, why, client->m_peerAddress);
    ++m_handshakesExpired;
    // Has to come before the state becomes closed, or m_handshaking would not be counted down.
    RemoveClient(client);
    client->CloseSocket();
    client->m_state = eSocketState_closed;
    if (client->m_index >= 0) FreeSocket(client);
    else delete client;
}

void qvServer::ExpireHandshakes() {
    const std::int64_t now = Timing_GetMicroseconds();
    // The time-out is in milliseconds and the clock in microseconds: 5000 becomes 5000000.
    // Widening before the multiplication keeps large values from overflowing.
    const std::int64_t limit = static_cast<std::int64_t>(Network_HandshakeTimeout()) * 1000;
    for (int i = 0; i < m_clientsEnd && m_handshaking > 0; ++i) {
        qvSocket* c = m_clients[i];
        if (c && c != m_listen.get() && Handshaking(c) && now - c->m_acceptedAt > limit)
            DropHandshaking(c, "timed out");
    }
}

// For clients that never entered the set, so no counter changes; the socket is destroyed on
// return.
void qvServer::Refuse(std::unique_ptr<qvSocket> client) {
    client->GetPeerAddress();
    MAIN_CONSOLE("Client Refused: %s\n", client->m_peerAddress);
    if (client->Write(kRefusal, kRefusalSize) < kRefusalSize) MAIN_CONSOLE("send error");
    client->CloseSocket();
}

void qvServer::Disconnected(qvSocket* client) {
    MAIN_CONSOLE("Client(%d) Disconnected: %s\n", client->m_index, client->m_peerAddress);
    // Port, address and state are copied first, because the client is let go before the event that
    // reports them is posted.
    const int port = client->m_port;
    const int otherPort = client->m_otherPort;
    char address[64];
    std::snprintf(address, sizeof(address), "%s", client->m_peerAddress);
    const int stateBefore = client->m_state;
    const bool debugger = client->m_debugger;
    const bool connectedBefore = stateBefore == eSocketState_connected;
    if (debugger && connectedBefore && g_debuggerHooks.disconnected) g_debuggerHooks.disconnected();
    RemoveClient(client);
    client->CloseSocket();
    client->m_state = eSocketState_closed;
    if (debugger && client->m_index < 0) {
        delete client;
        return;
    }
    const int index = FreeSocket(client);
    // Compares by the order of the enum, so reordering the socket states would change which
    // clients get a disconnect event.
    if (stateBefore > eSocketState_accepted) Network_PostConnectEvent(m_index, index, port, otherPort, address, false);
}

// False means the connection was let go and must not be used any more; true means it lives on,
// either connected or waiting for the handshake answer.
bool qvServer::UpgradeWebSocket(qvSocket* connection, const std::uint8_t* data, long length) {
    std::string key, reason;
    if (!WebSocket_CheckUpgrade(data, static_cast<std::size_t>(length), &key, &reason)) {
        // A peer can refuse as often as it connects: each reason prints a line a second at most,
        // and the request is quoted only so far.
        std::int32_t held = 0;
        // Each reason has its own limiter, so a flood of one kind does not hide the others. held
        // receives how many lines were suppressed before.
        if (m_upgradeLines[reason].Allow(0, &held)) {
            MAIN_CONSOLE("Socket(%d): WS handshake failed (%s).\n", connection->m_index, reason.c_str());
            if (held > 0) MAIN_CONSOLE("%d more WS handshakes failed so were not shown\n", held);
        } else {
            // Clearing the reason also skips the request dump below.
            reason.clear();
        }
        if (reason == "first packet isn't a HTTP request") {
            std::string dump = "Request data:";
            for (long i = 0; i < std::min(length, kUpgradeQuoteBytes); ++i) {
                char byte[8];
                // Printable bytes appear as characters and others as two hex digits: 71 gives G,
                // 13 gives 0d.
                std::snprintf(byte, sizeof byte, data[i] >= 32 && data[i] <= 127 ? " %c" : " %02x", data[i]);
                dump += byte;
            }
            if (length > kUpgradeQuoteBytes) dump += " ...";
            MAIN_CONSOLE("%s\n", dump.c_str());
        }
        RemoveClient(connection);
        if (connection->m_index >= 0) FreeSocket(connection);
        else delete connection;
        return false;
    }
    const std::string reply = WebSocket_UpgradeReply(key);
    connection->Write(reply.data(), static_cast<long>(reply.size()));
    MAIN_CONSOLE("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", connection->m_index);
    // On a raw server the upgrade is the whole handshake, so the place is checked and the client
    // connected here.
    if (m_raw) {
        if (m_clientCount - m_handshaking >= m_maxClients) {
            MAIN_CONSOLE("Client Refused: %s\n", connection->m_peerAddress);
            connection->WriteWebSocketFrame(eWSOp_Binary, kRefusal, kRefusalSize);
            RemoveClient(connection);
            if (connection->m_index >= 0) FreeSocket(connection);
            else delete connection;
            return false;
        }
        --m_handshaking;
        connection->m_state = eSocketState_connected;
        Network_PostConnectEvent(m_index, connection->m_index, connection->m_port, connection->m_otherPort,
                                 connection->m_peerAddress, true);
    } else {
        // Still a handshake state, so m_handshaking stays as it is until HandlePacket has checked
        // the answer. From here on the hello and all that follows travel in frames.
        connection->m_state = eSocketState_accepted;
        connection->WriteWebSocketFrame(eWSOp_Binary, kHandshakeHello, kHandshakeHelloSize);
    }
    return true;
}

// As with the upgrade, false means the connection was let go. A stream packet must match the
// client's state; one that arrives in any other state is dropped and still returns true.
bool qvServer::HandlePacket(qvSocket* connection, const std::uint8_t* data, long length, int messageType) {
    const bool datagram = !Socket_IsStreamType(m_type);
    if (!datagram && connection->m_state == eSocketState_upgrade) return UpgradeWebSocket(connection, data, length);
    if (!datagram && connection->m_state == eSocketState_accepted) {
        // A short answer cannot hold the three words: it is a wrong answer.
        const bool right = length >= 12 && Packet_Word(data) == kHandshakeAnswerWord1 &&
                           Packet_Word(data + 4) == kHandshakeAnswerWord2 &&
                           Packet_Word(data + 8) == static_cast<std::uint32_t>(kHandshakeAnswerSize);
        if (!right) {
            MAIN_CONSOLE("ERROR: login failed\n");
            RemoveClient(connection);
            if (connection->m_index >= 0) {
                FreeSocket(connection);
            } else {
                delete connection;
            }
            return false;
        }
        // Several clients may have been in their handshakes while the last place was free.
        if (m_clientCount - m_handshaking >= m_maxClients) {
            MAIN_CONSOLE("Client Refused: %s\n", connection->m_peerAddress);
            if (m_type == eSocketType_ws) connection->WriteWebSocketFrame(eWSOp_Binary, kRefusal, kRefusalSize);
            else connection->Write(kRefusal, kRefusalSize);
            RemoveClient(connection);
            if (connection->m_index >= 0) FreeSocket(connection);
            else delete connection;
            return false;
        }
        // Paired with the change to connected below: after that, RemoveClient no longer counts
        // this client down.
        --m_handshaking;
        std::uint8_t reply[kHandshakeReplySize];
        Packet_PutWord(reply, kHandshakeReplyWord1);
        Packet_PutWord(reply + 4, kHandshakeReplyWord2);
        Packet_PutWord(reply + 8, kHandshakeReplySize);
        if (m_type == eSocketType_ws) connection->WriteWebSocketFrame(eWSOp_Binary, reply, kHandshakeReplySize);
        else connection->Write(reply, kHandshakeReplySize);
        // The debugger's connection is reported through its hook and posts no connect event to the
        // game.
        if (connection->m_debugger) {
            if (g_debuggerHooks.connected) g_debuggerHooks.connected();
        } else {
            Network_PostConnectEvent(m_index, connection->m_index, connection->m_port, connection->m_otherPort,
                                     connection->m_peerAddress, true);
        }
        connection->m_state = eSocketState_connected;
        return true;
    }
    if (datagram || connection->m_state == eSocketState_connected) {
        // Packets with the debugger's two header words go to its hook and never to DeliverData,
        // even when no hook is set.
        if (connection->m_debugger && length >= 8 && Packet_Word(data) == kDebugPacketMagic &&
            Packet_Word(data + 4) == kDebugPacketHeaderWord) {
            if (g_debuggerHooks.packet) g_debuggerHooks.packet(connection, data, length);
            return true;
        }
        connection->DeliverData(length, data, messageType);
    }
    return true;
}

#include "zarnith/network/socket_table.h"

#include <algorithm>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/runtime_clock.h"
#include "zarnith/network/reliable_udp.h"

namespace {

// One entry of the socket table.
struct SSocketSlot {
    bool inUse = false;                  // taken
    bool acceptedClient = false;         // a server's client: its server services it
    std::unique_ptr<qvSocket> socket;    // null for a server slot
    std::unique_ptr<qvServer> server;    // null for a socket slot
};

// The table's state.
struct SNetworkState {
    SSocketSlot slots[kSocketSlotCount];
    std::int32_t slotsEnd = 0;           // one past the highest slot ever taken
    Mutex* lock = nullptr;               // "SocketMutex", made on first use
    std::int32_t connectTimeout = 50000;  // milliseconds, network_set_config option 0
    std::int32_t handshakeTimeout = kHandshakeTimeoutMs;  // milliseconds an accepted client may take
    std::int64_t limitedPrinted = 0;     // rate-limited lines printed
    std::int64_t limitedHeld = 0;        // rate-limited lines held back
    bool asyncConnect = false;           // network_set_config option 1
    bool debugDumps = false;             // "-networkdebug"
    long connectionHeldCap = kConnectionHeldCap;  // undelivered bytes one connection may hold
    long long serverHeldCap = kServerHeldCap;     // the same for all connections of one server
    long heldPeak = 0;                   // the most undelivered bytes a connection kept after a read
    SNetPollSet pollSet;                 // Network_Update's one poll over every socket it reads
    std::int32_t pollBegin[kSocketSlotCount] = {};  // per slot: its entries in pollSet, [begin, end)
    std::int32_t pollEnd[kSocketSlotCount] = {};
    const void* pollOwner[kSocketSlotCount] = {};   // per slot: the socket or server gathered, null for none
};

SNetworkState g_net;

Mutex& SocketMutex() {
    if (!g_net.lock) g_net.lock = new Mutex("SocketMutex");
    return *g_net.lock;
}

void FreeSlot(int index) {
    SSocketLockGuard guard;
    SSocketSlot& slot = g_net.slots[index];
    if (!slot.inUse) return;
    slot.inUse = false;
    slot.acceptedClient = false;
    if (qvServer* server = slot.server.get()) {
        for (SSocketSlot& client : g_net.slots) {
            if (!client.acceptedClient || !client.socket || !server->RemoveClient(client.socket.get())) continue;
            client.acceptedClient = false;
            client.socket.reset();
            client.inUse = false;
        }
        slot.server.reset();
    }
    if (qvSocket* socket = slot.socket.get()) {
        for (SSocketSlot& other : g_net.slots) {
            if (other.inUse && other.server) other.server->RemoveClient(socket);
        }
        socket->CloseSocket();
        socket->m_state = eSocketState_closed;
        slot.socket.reset();
    }
}

}  // namespace

bool Socket_IsStreamType(std::int32_t type) { return type == 0 || type == 3 || type == 6 || type == 7; }
bool Socket_IsWebSocketType(std::int32_t type) { return type == eSocketType_ws || type == eSocketType_wss; }

void Socket_Lock() { SocketMutex().Lock(); }
void Socket_Unlock() { SocketMutex().Unlock(); }

int Socket_AllocSlot() {
    SSocketLockGuard guard;
    for (int i = 0; i < kSocketSlotCount; ++i) {
        SSocketSlot& slot = g_net.slots[i];
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.acceptedClient = false;
        if (i >= g_net.slotsEnd) g_net.slotsEnd = i + 1;
        return i;
    }
    return -1;
}

qvSocket* Socket_Get(int index) {
    if (index < 0 || index >= kSocketSlotCount || !g_net.slots[index].inUse) return nullptr;
    return g_net.slots[index].socket.get();
}

qvServer* Server_Get(int index) {
    if (index < 0 || index >= kSocketSlotCount || !g_net.slots[index].inUse) return nullptr;
    return g_net.slots[index].server.get();
}

qvSocket* Socket_Target(int index) {
    if (qvSocket* s = Socket_Get(index)) return s;
    if (qvServer* server = Server_Get(index)) return server->m_listen.get();
    return nullptr;
}

void Socket_SetSocket(int index, std::unique_ptr<qvSocket> socket, bool acceptedClient) {
    SSocketSlot& slot = g_net.slots[index];
    slot.socket = std::move(socket);
    slot.acceptedClient = acceptedClient;
}

void Socket_SetServer(int index, std::unique_ptr<qvServer> server) { g_net.slots[index].server = std::move(server); }

void FreeSocket(int index) {
    if (index < 0 || index >= kSocketSlotCount) {
        MAIN_CONSOLE("FreeSocket: Specified socket %d invalid\n", index);
        return;
    }
    FreeSlot(index);
}

int FreeSocket(qvSocket* socket) {
    SSocketLockGuard guard;
    for (int i = 0; i < kSocketSlotCount; ++i) {
        if (g_net.slots[i].inUse && g_net.slots[i].socket.get() == socket) {
            FreeSlot(i);
            return i;
        }
    }
    return -1;
}

void FreeAllSockets() {
    for (int i = 0; i < kSocketSlotCount; ++i) FreeSlot(i);
    g_net.slotsEnd = 0;
    Reliable_Reset();
}

void SNetPollSet::Clear() {
    sockets.clear();
    owners.clear();
    places.clear();
    listening.clear();
}

void SNetPollSet::Add(TNetSocket s, qvSocket* owner, int place, bool listens) {
    sockets.push_back(s);
    owners.push_back(owner);
    places.push_back(place);
    listening.push_back(listens ? 1 : 0);
}

int SNetPollSet::Poll() {
    const int count = Count();
    if (ready.size() < sockets.size()) ready.resize(sockets.size());
    // A listening socket is always asked (its accept reports a refusal when nothing waits), and
    // the others go into the same poll.
    const bool direct = count <= kDirectReadSockets &&
                        std::find(listening.begin(), listening.end(), 1) == listening.end();
    if (!direct) return Net_PollReadableSet(sockets.data(), count, ready.data());
    std::fill(ready.begin(), ready.begin() + count, 1);
    return count;
}

namespace {

// Whether the per-frame service reads this slot's own socket (servers read their clients).
bool ReadsOwnSocket(const SSocketSlot& slot) {
    const qvSocket* s = slot.socket.get();
    return s && !s->m_receive.empty() && !slot.acceptedClient && !s->m_connectPending && !s->m_wsConnecting &&
           !s->m_handshakePending;
}

}  // namespace

void Network_Update() {
    SSocketLockGuard guard;
    // One poll over every socket the service reads, instead of a non-waiting read (or a poll of
    // its own) for each: sockets with nothing waiting then cost nothing.
    SNetPollSet& set = g_net.pollSet;
    set.Clear();
    const int end = g_net.slotsEnd;
    for (int i = 0; i < end; ++i) {
        SSocketSlot& slot = g_net.slots[i];
        g_net.pollOwner[i] = nullptr;
        if (!slot.inUse) continue;
        g_net.pollBegin[i] = set.Count();
        if (slot.server) {
            slot.server->AddToPollSet(set);
            g_net.pollOwner[i] = slot.server.get();
        } else if (ReadsOwnSocket(slot) && slot.socket->m_os != kNetInvalidSocket) {
            set.Add(slot.socket->m_os, slot.socket.get(), -1);
            g_net.pollOwner[i] = slot.socket.get();
        }
        g_net.pollEnd[i] = set.Count();
    }
    const bool polled = set.Poll() >= 0;
    for (int i = 0; i < g_net.slotsEnd; ++i) {
        SSocketSlot& slot = g_net.slots[i];
        if (!slot.inUse) continue;
        if (slot.socket) slot.socket->CheckConnect();
        // What was not gathered (or changed since) is serviced as if it were ready.
        const bool gathered = polled && i < end && g_net.pollOwner[i] != nullptr;
        if (slot.server) {
            if (gathered && g_net.pollOwner[i] == slot.server.get()) {
                slot.server->PollReady(set, g_net.pollBegin[i], g_net.pollEnd[i]);
            } else {
                slot.server->Poll();
            }
            continue;
        }
        if (!ReadsOwnSocket(slot)) continue;
        qvSocket* s = slot.socket.get();
        const int at = g_net.pollBegin[i];
        if (gathered && g_net.pollOwner[i] == s && set.sockets[at] == s->m_os && !set.ready[at] && !s->HasBacklog())
            continue;
        if (Socket_IsStreamType(s->m_type)) {
            s->Receive(nullptr);
        } else {
            s->ReceiveDatagrams();
        }
    }
    Reliable_Update();
}

void Network_PollServers() {
    SSocketLockGuard guard;
    for (SSocketSlot& slot : g_net.slots) {
        if (slot.inUse && slot.server) slot.server->Poll();
    }
}

std::int32_t Network_ConnectTimeout() { return g_net.connectTimeout; }
void Network_SetConnectTimeout(std::int32_t milliseconds) { g_net.connectTimeout = milliseconds; }
std::int32_t Network_HandshakeTimeout() { return g_net.handshakeTimeout; }
void Network_SetHandshakeTimeout(std::int32_t milliseconds) {
    g_net.handshakeTimeout = milliseconds > 0 ? milliseconds : kHandshakeTimeoutMs;
}
bool Network_AsyncConnect() { return g_net.asyncConnect; }
void Network_SetAsyncConnect(bool on) { g_net.asyncConnect = on; }
long Network_ConnectionHeldCap() { return g_net.connectionHeldCap; }
long long Network_ServerHeldCap() { return g_net.serverHeldCap; }
void Network_SetHeldCaps(long connection, long long server) {
    g_net.connectionHeldCap = connection > 0 ? connection : kConnectionHeldCap;
    g_net.serverHeldCap = server > 0 ? server : kServerHeldCap;
    g_net.heldPeak = 0;
}
long Network_HeldPeak() { return g_net.heldPeak; }
void Network_NoteHeld(long held) { g_net.heldPeak = std::max(g_net.heldPeak, held); }
void Network_SetDebugDumps(bool on) { g_net.debugDumps = on; }
bool Network_DebugDumps() { return g_net.debugDumps; }

bool SNetworkLineLimit::Allow(std::int64_t kind, std::int32_t* heldBack) {
    const std::int64_t now = Timing_GetMicroseconds();
    if (!open || now - secondStart >= kNetworkLineInterval) {
        open = true;
        secondStart = now;
        shownCount = 0;
    }
    const auto end = shown.begin() + static_cast<std::ptrdiff_t>(shownCount);
    if (std::find(shown.begin(), end, kind) != end || shownCount == shown.size()) {
        ++unshown;
        ++g_net.limitedHeld;
        return false;
    }
    shown[shownCount++] = kind;
    *heldBack = unshown;
    unshown = 0;
    ++g_net.limitedPrinted;
    return true;
}

std::int64_t Network_LimitedLinesPrinted() { return g_net.limitedPrinted; }
std::int64_t Network_LimitedLinesHeld() { return g_net.limitedHeld; }

void Winsock_PrintError(int error) {
    if (const char* text = Net_ErrorText(error)) MAIN_CONSOLE("%s", text);
}

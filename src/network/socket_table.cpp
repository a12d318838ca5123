#include "zarnith/network/socket_table.h"

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/mutex.h"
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
    Mutex* lock = nullptr;               // "SocketMutex", made on first use
    std::int32_t connectTimeout = 50000;  // milliseconds, network_set_config option 0
    bool asyncConnect = false;           // network_set_config option 1
    bool debugDumps = false;             // "-networkdebug"
};

SNetworkState g_net;

Mutex& SocketMutex() {
    if (!g_net.lock) g_net.lock = new Mutex("SocketMutex");
    return *g_net.lock;
}

void FreeSlot(int index) {
    SocketLockGuard guard;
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
    SocketLockGuard guard;
    for (int i = 0; i < kSocketSlotCount; ++i) {
        SSocketSlot& slot = g_net.slots[i];
        if (slot.inUse) continue;
        slot.inUse = true;
        slot.acceptedClient = false;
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
    SocketLockGuard guard;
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
    Reliable_Reset();
}

void Network_Update() {
    SocketLockGuard guard;
    for (int i = 0; i < kSocketSlotCount; ++i) {
        SSocketSlot& slot = g_net.slots[i];
        if (!slot.inUse) continue;
        if (slot.socket) slot.socket->CheckConnect();
        if (slot.server) {
            slot.server->Poll();
            continue;
        }
        qvSocket* s = slot.socket.get();
        if (!s || s->m_receive.empty() || slot.acceptedClient || s->m_connectPending || s->m_wsConnecting ||
            s->m_handshakePending)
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
    SocketLockGuard guard;
    for (SSocketSlot& slot : g_net.slots) {
        if (slot.inUse && slot.server) slot.server->Poll();
    }
}

std::int32_t Network_ConnectTimeout() { return g_net.connectTimeout; }
void Network_SetConnectTimeout(std::int32_t milliseconds) { g_net.connectTimeout = milliseconds; }
bool Network_AsyncConnect() { return g_net.asyncConnect; }
void Network_SetAsyncConnect(bool on) { g_net.asyncConnect = on; }
void Network_SetDebugDumps(bool on) { g_net.debugDumps = on; }
bool Network_DebugDumps() { return g_net.debugDumps; }

void Winsock_PrintError(int error) {
    if (const char* text = Net_ErrorText(error)) MAIN_CONSOLE("%s", text);
}

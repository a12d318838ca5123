#include "zarnith/library/async_events.h"
#include "zarnith/library/ds_map.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/objects/event.h"

// The maps are built under "DsMutex" (inside the map calls) while "SocketMutex" is held; the
// post itself takes the request list's lock after the map lock is released again.
void Network_PostConnectEvent(int server, int client, int port, int otherPort, const char* address, bool connected) {
    SocketLockGuard socketLock;
    const std::int32_t map = DS_CreateMapFromValues(6, "type", connected ? 1.0 : 2.0, nullptr, "id",
                                                    static_cast<double>(server), nullptr, "socket",
                                                    static_cast<double>(client), nullptr, "port",
                                                    static_cast<double>(port), nullptr, "other_port",
                                                    static_cast<double>(otherPort), nullptr, "ip", 0.0, address);
    Async_PostEvent(map, eOther_Networking);
}

void Network_PostDataEvent(int socket, int buffer, long size, int messageType) {
    SocketLockGuard socketLock;
    const qvSocket* s = Socket_Target(socket);
    const std::int32_t map = DS_CreateMapFromValues(
        6, "type", 3.0, nullptr, "id", static_cast<double>(socket), nullptr, "buffer", static_cast<double>(buffer),
        nullptr, "size", static_cast<double>(size), nullptr, "ip", 0.0, s ? s->m_peerAddress : "", "port",
        static_cast<double>(s ? s->m_port : 0), nullptr);
    if (messageType != 0) DS_MapAddReal(map, "message_type", messageType);
    Async_PostEventWithBuffer(map, buffer, eOther_Networking);
}

void Network_PostConnectResult(int socket, bool succeeded) {
    SocketLockGuard socketLock;
    const qvSocket* s = Socket_Get(socket);
    const std::int32_t map = DS_CreateMapFromValues(
        5, "type", 4.0, nullptr, "socket", static_cast<double>(socket), nullptr, "id", static_cast<double>(socket),
        nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip", 0.0, s ? s->m_peerAddress : "");
    DS_MapAddReal(map, "port", s ? s->m_port : 0);
    Async_PostEvent(map, eOther_Networking);
}

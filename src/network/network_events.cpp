#include <cstdio>
#include <cstring>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/network/packet_framing.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/value/rvalue.h"

namespace {

constexpr std::int32_t kNetworkingEvent = 68;  // the asynchronous Networking event's subtype

// A key of the data event's map, made once: its string is shared by every such map (string
// counts are atomic) and its hash is known, so a packet's map costs its nodes and nothing more.
struct SEventKey {
    RValue key;
    std::uint32_t hash;
};

// The data event's keys, in the order they are added.
enum eDataKey { eDataKey_type, eDataKey_id, eDataKey_buffer, eDataKey_size, eDataKey_ip, eDataKey_port,
                eDataKey_messageType, eDataKey_count };

const SEventKey* DataEventKeys() {
    static const SEventKey* keys = [] {
        static SEventKey made[eDataKey_count];
        static const char* const names[eDataKey_count] = {"type", "id", "buffer", "size", "ip", "port", "message_type"};
        for (int i = 0; i < eDataKey_count; ++i) {
            made[i].key = RValue_Undefined();
            RValue_CreateString(&made[i].key, names[i]);
            made[i].hash = DS_HashValue(&made[i].key);
        }
        return made;
    }();
    return keys;
}

// The last peer address text of a data event and its string: packets from one peer share it.
// Only touched under "SocketMutex".
struct SAddressCache {
    char text[64] = {};                 // as a socket's peer address text
    RValue value = RValue_Undefined();  // a string of that text
};
SAddressCache g_lastAddress;

const RValue* AddressValue(const char* text) {
    if (g_lastAddress.value.kind != eRValueKind_string || std::strcmp(g_lastAddress.text, text) != 0) {
        RValue_MakeUndefined(&g_lastAddress.value);
        RValue_CreateString(&g_lastAddress.value, text);
        std::snprintf(g_lastAddress.text, sizeof(g_lastAddress.text), "%s", text);
    }
    return &g_lastAddress.value;
}

}  // namespace

// The maps are built under "DsMutex" (inside the map calls) while "SocketMutex" is held; the
// post itself takes the request list's lock after the map lock is released again.
void Network_PostConnectEvent(int server, int client, int port, int otherPort, const char* address, bool connected) {
    SSocketLockGuard socketLock;
    const std::int32_t map = DS_CreateMapFromValues(6, "type", connected ? 1.0 : 2.0, nullptr, "id",
                                                    static_cast<double>(server), nullptr, "socket",
                                                    static_cast<double>(client), nullptr, "port",
                                                    static_cast<double>(port), nullptr, "other_port",
                                                    static_cast<double>(otherPort), nullptr, "ip", 0.0, address);
    Async_PostEvent(map, kNetworkingEvent);
}

void Network_PostDataEvent(int socket, int buffer, long size, int messageType) {
    SSocketLockGuard socketLock;
    const qvSocket* s = Socket_Target(socket);
    // The same entries, in the same order, as a map made from the values one by one.
    const SEventKey* keys = DataEventKeys();
    auto* map = new CDS_Map();
    const RValue numbers[] = {RValue_Number(3.0), RValue_Number(socket), RValue_Number(buffer), RValue_Number(size)};
    for (int i = eDataKey_type; i <= eDataKey_size; ++i) map->Append(&keys[i].key, &numbers[i], keys[i].hash);
    map->Append(&keys[eDataKey_ip].key, AddressValue(s ? s->m_peerAddress : ""), keys[eDataKey_ip].hash);
    const RValue port = RValue_Number(s ? s->m_port : 0);
    map->Append(&keys[eDataKey_port].key, &port, keys[eDataKey_port].hash);
    if (messageType != 0) {
        const RValue kind = RValue_Number(messageType);
        map->Append(&keys[eDataKey_messageType].key, &kind, keys[eDataKey_messageType].hash);
    }
    Async_PostEventWithBuffer(DS_AddMap(map), buffer, kNetworkingEvent);
}

void Network_PostConnectResult(int socket, bool succeeded) {
    SSocketLockGuard socketLock;
    const qvSocket* s = Socket_Get(socket);
    const std::int32_t map = DS_CreateMapFromValues(
        5, "type", 4.0, nullptr, "socket", static_cast<double>(socket), nullptr, "id", static_cast<double>(socket),
        nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip", 0.0, s ? s->m_peerAddress : "");
    DS_MapAddReal(map, "port", s ? s->m_port : 0);
    Async_PostEvent(map, kNetworkingEvent);
}

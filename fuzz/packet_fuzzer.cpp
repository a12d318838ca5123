// Feeds peer bytes to the network's receive paths: the splitter over reads of varying sizes
// into a server connection that waits for the handshake answer and then takes packets, the
// payload rule of delivery, the reliable-UDP receiver, the WebSocket upgrade check and frame
// reader, and the WebSocket client's URL parser and upgrade-reply check. No socket is opened; a
// finding is any
// crash or sanitizer report.
#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/network/packet_framing.h"
#include "zarnith/network/reliable_udp.h"
#include "zarnith/network/socket_table.h"
#include "zarnith/network/websocket_client.h"
#include "zarnith/network/websocket_frames.h"

namespace {

struct SFuzzTarget {
    qvServer* server;
    qvSocket* connection;
    bool alive;
};

bool ToServer(void* user, const std::uint8_t* packet, long length) {
    auto* t = static_cast<SFuzzTarget*>(user);
    const std::uint8_t* payload = nullptr;
    long size = 0;
    if (Packet_Payload(packet, length, &payload, &size) && size > 0) {
        volatile std::uint8_t touch = payload[0] ^ payload[size - 1];
        (void)touch;
    }
    t->alive = t->server->HandlePacket(t->connection, packet, length, 0);
    return t->alive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const long chunk = 1 + data[0] % 64;
    const std::uint8_t* bytes = data + 1;
    const long length = static_cast<long>(size - 1);

    // A server connection of the debugger kind: no slot, so nothing is posted to the game.
    qvServer server(false);
    auto* connection = new qvSocket(kNetInvalidSocket, eSocketType_tcp, true);
    connection->m_debugger = true;
    connection->m_state = eSocketState_accepted;
    connection->m_owner = &server;
    server.m_clients[0] = connection;
    SFuzzTarget target{&server, connection, true};
    for (long at = 0; at < length && target.alive; at += chunk) {
        const long n = length - at < chunk ? length - at : chunk;
        if (Packet_Split(connection->m_pending, bytes + at, n, ToServer, &target) ==
            eSplitResult::BadLength)
            break;
    }
    if (target.alive) {
        server.RemoveClient(connection);
        delete connection;
    }

    std::string key, reason;
    WebSocket_CheckUpgrade(bytes, static_cast<std::size_t>(length), &key, &reason);
    std::size_t used = 0;
    int status = 0;
    WebSocket_CheckUpgradeReply(bytes, static_cast<std::size_t>(length), "dGhlIHNhbXBsZSBub25jZQ==", &used, &status);
    SWebSocketUrl url;
    const std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length < 256 ? length : 256));
    WebSocketUrl_Parse(text.c_str(), (data[0] & 1) != 0, &url, &reason);
    // A small limit, so that fragments and long frames reach it.
    CWebSocketReader reader(4096);
    SWebSocketMessage message;
    std::vector<std::uint8_t> pongs;
    for (long at = 0; at < length; at += chunk) {
        const long n = length - at < chunk ? length - at : chunk;
        reader.Add(bytes + at, static_cast<std::size_t>(n));
        eWebSocketRead r;
        while ((r = reader.Next(&message, &pongs)) == eWSRead_Message) {
        }
        if (r == eWSRead_TooLarge) break;
    }

    Reliable_Receive(0, bytes, length, "127.0.0.1", 9);
    Reliable_Reset();
    return 0;
}

// The messages a client exchanges with the relay server, and their wire encoding: a 16-byte
// header ("tmsrelay", version 1.7.0, type, message id) and a payload by type, little-endian.
#pragma once

#include <cstdint>

#include "zarnith/rollback/udp_transport.h"

namespace rollback {

constexpr std::uint8_t kRelayMagic[8] = {'t', 'm', 's', 'r', 'e', 'l', 'a', 'y'};
constexpr int kRelayTextBytes = 256;
constexpr int kRelayChatBytes = 128;
constexpr int kRelayPrefsBytes = 800;
// Statistics count every message at the size of its record.
constexpr std::uint32_t kRelayRecordBytes = 832;

enum UdpRelayMsgType : std::uint8_t {
    kRelayInvalid = 0,
    kRelayRequestInfo = 1,
    kRelayConnectionRejected = 2,
    kRelayResponseInfo = 3,
    kRelayPing = 4,
    kRelayPong = 5,
    kRelayAck = 6,
    kRelayStartGameRequest = 7,
    kRelayStartGame = 8,
    kRelayEndGame = 9,
    kRelayChecksumReport = 10,
    kRelayChat = 11,
    kRelayPlayerPrefs = 12,
};

// One relay message; only the fields of its type travel.
struct UdpRelayMsg {
    std::uint8_t magic[8] = {'t', 'm', 's', 'r', 'e', 'l', 'a', 'y'};
    std::uint8_t version[3] = {1, 7, 0};
    std::uint8_t type = kRelayInvalid;
    std::uint32_t message_id = 0;  // reliable messages only

    std::uint32_t relayId = 0;               // request-info
    std::uint64_t gameId = 0;                // request-info
    std::uint8_t userToken[16] = {};         // request-info
    std::uint8_t usePlayerPrefs = 0;         // request-info
    std::uint32_t averagePing = 0;           // request-info, whole ms
    std::uint8_t reason = 0;                 // connection-rejected
    char text[kRelayTextBytes] = {};         // connection-rejected, end-game
    std::uint8_t room_size = 0, you = 0;     // response-info
    std::uint64_t time = 0;                  // ping, pong
    std::uint32_t ackId = 0;                 // ack
    std::uint32_t peers = 0;                 // start-game(-request)
    std::uint32_t orderingId = 0;            // start-game(-request), chat, player-prefs
    std::uint32_t frame = 0, checksum = 0;   // checksum-report
    std::uint32_t src = 0, dest = 0;         // chat
    char content[kRelayChatBytes] = {};      // chat
    std::uint32_t player = 0, length = 0;    // player-prefs
    std::uint8_t prefs[kRelayPrefsBytes] = {};  // player-prefs, min(length, 800) travel
};

// Writes the message's wire bytes; answers the number written.
std::uint32_t RelayMsg_Encode(const UdpRelayMsg& msg, std::uint8_t* buffer, std::uint32_t size);
// Decodes into msg: fields past the end of the datagram keep msg's values.
void RelayMsg_Decode(const std::uint8_t* bytes, std::uint32_t length, UdpRelayMsg* msg);
// Ping, pong and ack are never acknowledged nor resent.
inline bool RelayMsg_IsReliable(std::uint8_t type) { return type < kRelayPing || type > kRelayAck; }

}  // namespace rollback

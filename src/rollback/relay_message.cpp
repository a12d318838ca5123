/*
 * Turns relay messages into wire bytes and back. A single template walks the payload fields chosen
 * by the message type, and encoder and decoder both use it, so their field order cannot drift
 * apart. Each side handles the same header first: magic, version, type, message id.
 */
#include "zarnith/rollback/relay_message.h"

#include <algorithm>

namespace rollback {

namespace {

// One walk over the fields of a type serves both directions.
template <typename Stream, typename Msg>
void WalkPayload(Stream& s, Msg& m, bool reading) {
    auto u8 = [&](auto& v) { reading ? s.ReadU8(&v) : s.WriteU8(v); };
    auto u32 = [&](auto& v) { reading ? s.ReadU32(&v) : s.WriteU32(v); };
    auto u64 = [&](auto& v) { reading ? s.ReadU64(&v) : s.WriteU64(v); };
    auto bytes = [&](auto* p, std::uint32_t n) { reading ? s.Read(p, n) : s.Write(p, n); };
    // The type must already be set, which is why the decoder reads the header before the walk. A
    // type with no case here has no payload.
    switch (m.type) {
    case kRelayRequestInfo:
        u32(m.relayId);
        u64(m.gameId);
        bytes(m.userToken, 16);
        u8(m.usePlayerPrefs);
        u32(m.averagePing);
        break;
    case kRelayConnectionRejected:
        u8(m.reason);
        bytes(m.text, kRelayTextBytes);
        break;
    case kRelayResponseInfo:
        u8(m.room_size);
        u8(m.you);
        break;
    case kRelayPing:
    case kRelayPong:
        u64(m.time);
        break;
    case kRelayAck:
        u32(m.ackId);
        break;
    case kRelayStartGameRequest:
    case kRelayStartGame:
        u32(m.peers);
        u32(m.orderingId);
        break;
    case kRelayEndGame:
        bytes(m.text, kRelayTextBytes);
        break;
    case kRelayChecksumReport:
        u32(m.frame);
        u32(m.checksum);
        break;
    case kRelayChat:
        u32(m.src);
        u32(m.dest);
        u32(m.orderingId);
        bytes(m.content, kRelayChatBytes);
        break;
    case kRelayPlayerPrefs:
        u32(m.player);
        u32(m.orderingId);
        u32(m.length);
        // When reading, the length has only just come off the wire, so it is capped before it
        // bounds the copy into the fixed field.
        bytes(m.prefs, std::min<std::uint32_t>(m.length, kRelayPrefsBytes));
        break;
    default:
        break;
    }
}

}  // namespace

std::uint32_t RelayMsg_Encode(const UdpRelayMsg& msg, std::uint8_t* buffer, std::uint32_t size) {
    ByteStream s(buffer, size);
    // The walk takes a mutable message because its reading branch has to compile too, hence a copy
    // of the const input.
    UdpRelayMsg copy = msg;
    s.Write(copy.magic, 8);
    s.Write(copy.version, 3);
    s.WriteU8(copy.type);
    s.WriteU32(copy.message_id);
    WalkPayload(s, copy, false);
    // The position after the last field is the datagram size: an ack takes 8 + 3 + 1 + 4 + 4 = 20
    // bytes.
    return s.Position();
}

void RelayMsg_Decode(const std::uint8_t* bytes, std::uint32_t length, UdpRelayMsg* msg) {
    ByteStream s(const_cast<std::uint8_t*>(bytes), length);
    s.Read(msg->magic, 8);
    s.Read(msg->version, 3);
    s.ReadU8(&msg->type);
    s.ReadU32(&msg->message_id);
    WalkPayload(s, *msg, true);
    // A length beyond the field is cut to what the field holds.
    if (msg->type == kRelayPlayerPrefs) msg->length = std::min<std::uint32_t>(msg->length, kRelayPrefsBytes);
}

}  // namespace rollback

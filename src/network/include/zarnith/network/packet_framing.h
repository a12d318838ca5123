#pragma once
// What travels on a connection that is not raw: the 12-byte packet header, the debugger's
// packet header, the connection handshake, and the splitting of a byte stream into packets.

#include <cstdint>
#include <cstring>
#include <vector>

class qvSocket;

constexpr std::uint32_t kPacketMagic = 0xDEADC0DE;
constexpr std::uint32_t kPacketHeaderSize = 12;
constexpr std::uint32_t kDebugPacketMagic = 0xBE11C0DE;
constexpr std::uint32_t kDebugPacketHeaderWord = 44;
// Length words from peers above this close the connection (the splitter would wait for ever).
constexpr std::uint32_t kMaxPacketSize = 16u * 1024 * 1024;

// The server's hello (with its terminating NUL), and the four words that mark a peer as one of
// ours: the client's answer carries the two answer words, the server's reply the reply words.
constexpr char kHandshakeHello[18] = "ZN:Brisel-Connect";
constexpr int kHandshakeHelloSize = 18;
constexpr std::uint32_t kHandshakeAnswerWord1 = 0x5A4E4331;  // "1CNZ" on the wire
constexpr std::uint32_t kHandshakeAnswerWord2 = 0x0CA11AB1;
constexpr std::uint32_t kHandshakeReplyWord1 = 0x5A4E5331;   // "1SNZ" on the wire
constexpr std::uint32_t kHandshakeReplyWord2 = 0x0B1E55ED;
constexpr int kHandshakeAnswerSize = 16;
constexpr int kHandshakeReplySize = 12;
// What a full server sends a client it refuses (no terminating NUL).
constexpr char kRefusal[] = "ZN:BYE";
constexpr int kRefusalSize = 6;

inline std::uint32_t Packet_Word(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void Packet_PutWord(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

enum class eSplitResult {
    Done,       // every complete packet handed on; an incomplete rest kept pending
    Stopped,    // the packet handler asked to stop (its connection is gone)
    BadLength,  // a length word out of range: the connection must close
    Paused,     // the event budget ran out: pending starts with a complete packet that waits
};

// Called per complete packet; false stops the split.
using TPacketSink = bool (*)(void* user, const std::uint8_t* packet, long length);

// Splits the block (after the pending bytes) into packets: a framed header gives 12 + N bytes,
// a debugger header its length word, anything else is the whole rest. An incomplete framed or
// debugger packet (or the start of a header) stays pending for the next read. With a budget,
// each packet handed on takes one from it, and once it is spent the complete packets left wait
// in pending (Paused) for a later call with no new bytes.
eSplitResult Packet_Split(std::vector<std::uint8_t>& pending, const std::uint8_t* block, long length,
                          TPacketSink sink, void* user, long* budget = nullptr);

// The size the incomplete packet kept in pending needs whole: what its framed or debugger header
// claims, and never less than the bytes already there.
long Packet_Claim(const std::vector<std::uint8_t>& pending);
// The payload of one delivered packet: the N bytes behind a framed header, or the whole packet.
// False for a framed header that claims more than the packet carries.
bool Packet_Payload(const std::uint8_t* packet, long length, const std::uint8_t** payload, long* size);

// The "-networkdebug" dump: a title, then lines of 16 bytes in hex and as characters.
void Packet_Dump(const char* title, const std::uint8_t* data, long length);

// The Networking events (async subtype 68).
void Network_PostConnectEvent(int server, int client, int port, int otherPort, const char* address, bool connected);
// message type: 1 binary, 2 text, 0 for none.
void Network_PostDataEvent(int socket, int buffer, long size, int messageType);
void Network_PostConnectResult(int socket, bool succeeded);

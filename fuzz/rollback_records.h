// The rollback fuzzer's input: records one after another, each a kind byte, a length byte and
// that many bytes. The kind's low two bits say what the bytes are; bit 7 sends them as they are,
// without the header the fuzzer would otherwise put in front.
#pragma once

#include <cstdint>
#include <string>

namespace rollbackfuzz {

enum eRecordKind : std::uint8_t {
    // A peer datagram from the opponent (through the relay's address): the fuzzer writes the
    // 9 bytes up to the message type (the opponent's queue byte, its magic, a sequence number
    // the first byte moves past the last one seen), then the bytes from the type on.
    eRecord_Peer = 0,
    // A relay datagram: the fuzzer writes "tmsrelay" and the version, then the bytes from the
    // type on.
    eRecord_Relay = 1,
    // Play: the first byte is how many 5 ms rounds both games and the relay take (1-32).
    eRecord_Play = 2,
    eRecord_Raw = 0x80,
};

inline std::string Record(std::uint8_t kind, const std::string& bytes) {
    return std::string(1, static_cast<char>(kind)) + std::string(1, static_cast<char>(bytes.size() & 0xFF)) +
           bytes.substr(0, 255);
}

inline std::string U8(std::uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)) + U8(static_cast<std::uint8_t>(v >> 8)); }
inline std::string U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)) + U16(static_cast<std::uint16_t>(v >> 16)); }
inline std::string U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)) + U32(static_cast<std::uint32_t>(v >> 32)); }

// The clock the fuzzer's games start at (ms); relay time stamps are read against it.
constexpr std::uint32_t kStartTime = 100000;

}  // namespace rollbackfuzz

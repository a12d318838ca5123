// Writes the rollback fuzzer's seed files (records as rollback_records.h describes): play alone;
// the input datagram of a generation with no frame before it; inputs of a peer far ahead; a
// relay pong from the future, and a peer's quality reply from long ago; a chat flood past the
// ordering window; each relay message type.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rollback_records.h"

using namespace rollbackfuzz;

namespace {

std::string Play(int rounds) { return Record(eRecord_Play, U8(static_cast<std::uint8_t>(rounds - 1))); }

// A peer input message from the type on: generation, start frame, frames with no bit changed.
std::string Inputs(int generation, int startFrame, int frames) {
    std::string body = U8(3) + U16(1);  // type: input; the version word
    for (int i = 0; i < 4; ++i) body += U32(0) + U32(0);  // connect statuses
    body += U32(static_cast<std::uint32_t>(generation)) + U32(static_cast<std::uint32_t>(startFrame));
    body += U32(0) + U32(static_cast<std::uint32_t>(-1) << 1);  // acknowledged (0, -1)
    body += U16(static_cast<std::uint16_t>(frames)) + U8(1);  // bit count, input size
    body += std::string(static_cast<std::size_t>((frames + 7) / 8), '\0');
    return Record(eRecord_Peer, U8(1) + body);
}

std::string Relay(std::uint8_t type, std::uint32_t id, const std::string& payload) {
    return Record(eRecord_Relay, U8(type) + U32(id) + payload);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: rollback_seeds <folder>\n");
        return 2;
    }
    std::string flood;
    for (std::uint32_t order = 1; order <= 80; ++order)
        flood += Relay(11, 1000 + order, U32(0) + U32(0) + U32(order * 5) + "hi");
    std::string ahead;
    for (int f = 0; f < 20; ++f) ahead += Inputs(0, f * 8, 8) + Play(1);
    std::string types;
    for (std::uint8_t type = 0; type <= 13; ++type) types += Relay(type, 500 + type, std::string(24, '\x01'));
    const struct {
        const char* name;
        std::string bytes;
    } seeds[] = {
        {"play", Play(20) + Play(32)},
        {"input-new-generation", Inputs(1, 0, 3) + Play(4)},
        {"input-far-ahead", ahead},
        {"quality-reply-long-ago",
         Record(eRecord_Peer, U8(1) + U8(5) + U16(1) + U32(kStartTime - 0x7FFFFFF0u)) + Play(8)},
        {"pong-from-the-future", Relay(5, 0, U64(kStartTime + 3600000)) + Play(2) + Relay(5, 0, U64(0x80000000u)) + Play(2)},
        {"chat-flood", flood + Play(3)},
        {"relay-types", types + Play(3)},
    };
    for (const auto& s : seeds) {
        std::ofstream out(std::string(argv[1]) + "/" + s.name, std::ios::binary);
        out.write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
        if (!out) return 1;
    }
    return 0;
}

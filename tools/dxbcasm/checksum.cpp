// The container checksum: MD5's block function with the container format's own last blocks.
#include <cstring>

#include "zarnith/dxbcasm/assembler.h"
#include "zarnith/files/digest.h"

namespace dxbcasm {
namespace {

// Writes the low byte first whatever the host's byte order, so sums and counts come out
// little-endian.
void PutWord(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(v >> (8 * i));
}

}  // namespace

void Checksum(const std::uint8_t* data, std::size_t size, std::uint32_t out[4]) {
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const std::size_t whole = size / 64 * 64;
    for (std::size_t at = 0; at < whole; at += 64) MD5_Transform(state, data + at);
    const std::size_t left = size - whole;
    const auto bits = std::uint32_t(size * 8);
    std::uint8_t block[64] = {};
    // The short branch needs 4 + left + 1 bytes below the closing word at 60, so 55 is the most it
    // can take; longer tails get a block of their own.
    if (left >= 56) {
        std::memcpy(block, data + whole, left);
        block[left] = 0x80;
        MD5_Transform(state, block);
        std::memset(block, 0, sizeof block);
        PutWord(block, bits);
    } else {
        PutWord(block, bits);
        if (left) std::memcpy(block + 4, data + whole, left);
        block[4 + left] = 0x80;
    }
    // For 100 bytes, 36 are left: the block holds 800, the data at 4..39, 0x80 at 40 and 201 here.
    PutWord(block + 60, (bits >> 2) | 1);
    MD5_Transform(state, block);
    for (int i = 0; i < 4; ++i) out[i] = state[i];
}

void WriteChecksum(std::vector<std::uint8_t>& container) {
    if (container.size() < 20) return;
    std::uint32_t sum[4];
    // Summing starts past the field itself, so a repeated call gives the same result.
    Checksum(container.data() + 20, container.size() - 20, sum);
    for (int i = 0; i < 4; ++i) PutWord(container.data() + 4 + 4 * i, sum[i]);
}

}  // namespace dxbcasm

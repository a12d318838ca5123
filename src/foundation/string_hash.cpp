/*
 * Hashes byte ranges and C strings to 32-bit values with MurmurHash3. Whole four-byte blocks go
 * into the state first, then the one to three leftover bytes, then the length, and the closing
 * shifts and multiplications spread the bits of the result.
 */
#include "zarnith/foundation/string_hash.h"

#include <cstring>

namespace {
constexpr std::uint32_t kC1 = 0xCC9E2D51u;
constexpr std::uint32_t kC2 = 0x1B873593u;

std::uint32_t Rotl(std::uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

std::uint32_t Mix(std::uint32_t k) {
    k *= kC1;
    k = Rotl(k, 15);
    return k * kC2;
}
}  // namespace

std::uint32_t MurmurHash3_x86_32(const void* data, int length, std::uint32_t seed) {
    auto* bytes = static_cast<const unsigned char*>(data);
    const int blocks = length > 0 ? length / 4 : 0;
    std::uint32_t h = seed;
    for (int i = 0; i < blocks; ++i) {
        const unsigned char* b = bytes + i * 4;
        // Building the word from single bytes fixes little-endian order and needs no alignment, so
        // the hash does not depend on the host.
        const std::uint32_t k = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                                std::uint32_t{b[3]} << 24;
        h ^= Mix(k);
        h = Rotl(h, 13);
        h = h * 5 + 0xE6546B64u;
    }
    const unsigned char* tail = bytes + blocks * 4;
    std::uint32_t k = 0;
    // For length 7, blocks is 1 and the remainder 3, so the cases fall through and gather tail[2],
    // tail[1] and tail[0] before a single Mix.
    switch (length > 0 ? length & 3 : 0) {
    case 3:
        k ^= std::uint32_t{tail[2]} << 16;
        [[fallthrough]];
    case 2:
        k ^= std::uint32_t{tail[1]} << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        h ^= Mix(k);
    }
    h ^= static_cast<std::uint32_t>(length);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

std::uint32_t HashCString(const char* text) {
    if (!text) text = "";
    return MurmurHash3_x86_32(text, static_cast<int>(std::strlen(text)), 0);
}

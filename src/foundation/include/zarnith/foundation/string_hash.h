// The hash of every string-keyed hash map.
#pragma once

#include <cstdint>

// The published MurmurHash3 x86 32-bit function (4-byte blocks read little-endian).
std::uint32_t MurmurHash3_x86_32(const void* data, int length, std::uint32_t seed);
// MurmurHash3_x86_32 of the text's bytes without the terminator, seed 0. Null hashes as empty.
std::uint32_t HashCString(const char* text);

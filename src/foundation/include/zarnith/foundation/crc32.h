// The runtime's CRC-32: reflected, polynomial 0xEDB88320, start value 0xFFFFFFFF, and the
// result is NOT inverted at the end (so it is the complement of the usual CRC-32; "abc" gives
// 0xCADBBE3D). Map keys, buffers, packets and string hashes all depend on this exact value.
#pragma once

#include <cstdint>

// Kept for the start-up order; the table is built at compile time, so checksums taken before
// this call are already right.
void CRC32_InitTable();
// A length of 0 or less gives 0xFFFFFFFF.
std::uint32_t CRC32_Block(const void* bytes, std::int32_t length);
// Carries a checksum on over more bytes (start with 0xFFFFFFFF); a length of 0 or less leaves it.
std::uint32_t CRC32_Continue(std::uint32_t value, const void* bytes, std::int32_t length);
// The bytes before the terminator; null and empty texts give 0xFFFFFFFF.
std::uint32_t CRC32_String(const char* text);

/*
 * Computes the reflected CRC-32 from a table built at compile time. The functions start from all
 * ones and return the running value without the usual final inversion, so a result can go straight
 * into CRC32_Continue: "123456789" gives 0x340BC6D9, the complement of the usual 0xCBF43926.
 */
#include "zarnith/foundation/crc32.h"

#include <array>

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

std::uint32_t Update(std::uint32_t value, const unsigned char* p, const unsigned char* end) {
    for (; p != end; ++p) value = (value >> 8) ^ kTable[(value ^ *p) & 0xFFu];
    return value;
}

}  // namespace

void CRC32_InitTable() {}

std::uint32_t CRC32_Block(const void* bytes, std::int32_t length) {
    // Empty input yields the starting value, so a later CRC32_Continue still gives the right sum.
    if (length <= 0 || !bytes) return 0xFFFFFFFFu;
    auto* p = static_cast<const unsigned char*>(bytes);
    return Update(0xFFFFFFFFu, p, p + length);
}

std::uint32_t CRC32_Continue(std::uint32_t value, const void* bytes, std::int32_t length) {
    if (length <= 0 || !bytes) return value;
    auto* p = static_cast<const unsigned char*>(bytes);
    return Update(value, p, p + length);
}

std::uint32_t CRC32_String(const char* text) {
    std::uint32_t value = 0xFFFFFFFFu;
    if (!text) return value;
    // Stops before the terminator, which is not part of the sum.
    for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) value = (value >> 8) ^ kTable[(value ^ *p) & 0xFFu];
    return value;
}

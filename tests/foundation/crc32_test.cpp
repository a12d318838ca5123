/*
 * Pins the CRC-32 routines to known values, checks that the string and block forms agree, and
 * covers empty input and repeated table setup.
 */
#include "zarnith/foundation/crc32.h"

#include <gtest/gtest.h>

namespace {

TEST(Crc32, ReflectedWithoutFinalInversion) {
    CRC32_InitTable();
    EXPECT_EQ(0xCADBBE3Du, CRC32_String("abc"));
    EXPECT_EQ(0xCADBBE3Du, CRC32_Block("abc", 3));
    EXPECT_EQ(~0x352441C2u, CRC32_Block("abc", 3)) << "the complement of the usual CRC-32";
    const unsigned char one[] = {0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(0x66074786u, CRC32_Block(one, 4));
    EXPECT_EQ(~0xCBF43926u, CRC32_String("123456789"));
}

TEST(Crc32, EmptyInputsGiveTheStartValue) {
    EXPECT_EQ(0xFFFFFFFFu, CRC32_Block("abc", 0));
    // A negative length counts as empty: no byte is folded in and the start value comes back. A
    // null string is treated the same way.
    EXPECT_EQ(0xFFFFFFFFu, CRC32_Block("abc", -5));
    EXPECT_EQ(0xFFFFFFFFu, CRC32_String(""));
    EXPECT_EQ(0xFFFFFFFFu, CRC32_String(nullptr));
}

TEST(Crc32, InitTableTwiceChangesNothing) {
    const std::uint32_t before = CRC32_String("The quick brown fox");
    CRC32_InitTable();
    CRC32_InitTable();
    EXPECT_EQ(before, CRC32_String("The quick brown fox"));
}

}  // namespace

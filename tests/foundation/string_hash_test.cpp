/*
 * Pins MurmurHash3_x86_32 to fixed triples of input, seed and hash, then requires HashCString to
 * match it with seed zero over the bytes before the terminator.
 */
#include "zarnith/foundation/string_hash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(StringHash, MurmurHash3PublishedVectors) {
    struct Case {
        const char* text;
        // Given explicitly because strlen would return 0 for the input of four zero bytes.
        int length;
        std::uint32_t seed;
        std::uint32_t hash;
    };
    const Case cases[] = {
        {"", 0, 0, 0},
        {"", 0, 1, 0x514E28B7u},
        {"", 0, 0xFFFFFFFFu, 0x81F16F39u},
        {"\0\0\0\0", 4, 0, 0x2362F9DEu},
        {"a", 1, 0x9747B28Cu, 0x7FA09EA6u},
        {"aaaa", 4, 0x9747B28Cu, 0x5A97808Au},
        {"abc", 3, 0x9747B28Cu, 0xC84A62DDu},
        {"Hello, world!", 13, 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 43, 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.hash, MurmurHash3_x86_32(c.text, c.length, c.seed)) << '"' << c.text << "\" seed " << c.seed;
    }
}

TEST(StringHash, HashCStringIsMurmurOfTheTextWithSeedZero) {
    EXPECT_EQ(MurmurHash3_x86_32("", 0, 0), HashCString(""));
    // A null pointer hashes like empty text.
    EXPECT_EQ(MurmurHash3_x86_32("", 0, 0), HashCString(nullptr));
    // Lengths 1, 2, 3, 4, 5 and 12 cover whole four-byte blocks as well as tails of one to three
    // bytes.
    const char* texts[] = {"x", "ab", "abc", "abcd", "abcde", "sprite_index"};
    for (const char* t : texts) {
        EXPECT_EQ(MurmurHash3_x86_32(t, static_cast<int>(std::strlen(t)), 0), HashCString(t)) << t;
    }
}

}  // namespace

// The UTF-8 helpers: lead-byte decoding, encoding, length, comparisons and the backward scan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "zarnith/library/utf8_text.h"

namespace {

// A heap copy of exactly the text's bytes and terminator, so that a read past the terminator
// is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
    // The size comes from the string object and not from strlen, so a text holding a zero byte is
    // copied in full.
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.c_str(), bytes.size() + 1);
    return copy;
}

// The lead byte sets the length and the following bytes give six bits each, whatever their top
// bits are. For A9 41 42, the low four bits 9 give 0x9000, 0x41 adds 1 << 6 and 0x42 adds 2, which
// makes 0x9042.
TEST(Utf8Text, DecodesByTheLeadByteAlone) {
    const struct {
        std::string bytes;
        std::uint32_t code;
        int advance;
    } cases[] = {
        {"A", 0x41, 1}, {"\xC3\xA9", 0xE9, 2}, {"\xE2\x82\xAC", 0x20AC, 3}, {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // A stray continuation byte leads a three-byte (0xA0-0xBF) or two-byte (0x80-0x9F)
        // sequence; 0xF8-0xFF lead three bytes.
        {"\xA9\x41\x42", 0x9042, 3}, {"\x85\x41", 0x141, 2}, {"\xF8\x81\x81", 0x8041, 3},
        {"\xC0\x80", 0, 2},  // overlong forms decode without complaint
        {std::string(1, '\0'), 0, 1},
    };
    for (const auto& c : cases) {
        auto text = Exact(c.bytes);
        const char* cursor = text.get();
        // Peeking must agree with the read below while leaving the position alone.
        EXPECT_EQ(UTF8_PeekChar(text.get()), c.code) << c.bytes;
        EXPECT_EQ(UTF8_GetChar(&cursor), c.code) << c.bytes;
        // The terminator itself counts as a character one byte long, so a loop has to test for it
        // before reading or it would step past the end.
        EXPECT_EQ(cursor - text.get(), c.advance) << c.bytes;
    }
}

// A sequence that lacks bytes still counts as one character, but the cursor must stop on the
// terminator instead of taking the full length that the lead byte promises.
TEST(Utf8Text, CutShortSequencesEndAtTheTerminator) {
    for (const char* bytes : {"ab\xE2\x82", "\xF0\x9F", "x\xC3", "\xE2"}) {
        auto text = Exact(bytes);
        const char* cursor = text.get();
        std::uint32_t count = 0;
        while (*cursor) {
            UTF8_GetChar(&cursor);
            ++count;
        }
        EXPECT_EQ(cursor, text.get() + std::strlen(bytes)) << bytes;
        EXPECT_EQ(UTF8_Length(text.get()), count);
        // The limit of 9 is more than either text holds, so the comparison runs into the cut
        // sequence and has to find it different from the complete one.
        EXPECT_NE(UTF8_CompareN(text.get(), "ab\xE2\x82\xAC", 9), 0);
        // The result is not checked; the call is here so that the sanitizer watches the backward
        // scan over a cut sequence.
        UTF8_FindLastOf(text.get(), '/', '\\');
    }
    // The characters are a, b and the cut sequence. The temporary copy lives until the end of the
    // full expression, so the pointer is valid during the call.
    EXPECT_EQ(UTF8_Length(Exact("ab\xE2\x82").get()), 3u);
}

// The codes sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
// 0x10000.
TEST(Utf8Text, EncodesByRange) {
    const struct {
        std::uint32_t code;
        std::string bytes;
    } cases[] = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x1FFFFF, "\xF7\xBF\xBF\xBF"}, {0x2010FFFF, "\xF4\x8F\xBF\xBF"},  // bits above 20 are dropped
    };
    for (const auto& c : cases) {
        char out[8] = {};
        char* cursor = out;
        UTF8_PutChar(&cursor, c.code);
        // The length is taken from how far the cursor moved, so this does not depend on a
        // terminator being written.
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(cursor - out)), c.bytes) << std::hex << c.code;
        // The announced size must match the bytes written even when high bits are dropped:
        // 0x2010FFFF counts as four bytes, like 0x10FFFF.
        EXPECT_EQ(UTF8_CharSize(c.code), static_cast<int>(c.bytes.size())) << std::hex << c.code;
    }
}

TEST(Utf8Text, LengthCountsCharacters) {
    EXPECT_EQ(UTF8_Length(""), 0u);
    EXPECT_EQ(UTF8_Length("\xC3\xA9\x41"), 2u);
    EXPECT_EQ(UTF8_Length("a\xE2\x82\xAC\xF0\x9F\x98\x80z"), 4u);
}

TEST(Utf8Text, Comparisons) {
    // The limit counts characters, not bytes: the first three characters take four bytes, and the
    // difference at x and y lies just beyond them.
    EXPECT_EQ(UTF8_CompareN("ab\xC3\xA9x", "ab\xC3\xA9y", 3), 0);
    EXPECT_EQ(UTF8_CompareN("ab\xC3\xA9x", "ab\xC3\xA9y", 4), 'x' - 'y');
    EXPECT_LT(UTF8_CompareN("ab", "abc", 5), 0);
    EXPECT_GT(UTF8_CompareN("abc", "ab", 5), 0);
    EXPECT_EQ(UTF8_CompareN("ab", "ab", 5), 0);
    EXPECT_EQ(UTF8_CompareN("a", "b", 0), 0);
    // The result is the difference of the decoded code points, not of the lead bytes.
    EXPECT_EQ(UTF8_CompareN("\xE2\x82\xAC", "\xC3\xA9", 1), 0x20AC - 0xE9);

    EXPECT_EQ(UTF8_CompareNoCase("HeLLo World", "hello wORLD"), 0);
    EXPECT_NE(UTF8_CompareNoCase("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"), 0);  // only ASCII folds
    // Folding decides equality but not the result: 97 - 66 is 31, although the folded letters
    // would give -1.
    EXPECT_EQ(UTF8_CompareNoCase("a", "B"), 'a' - 'B');  // the sign follows the code points as they stand
    // The shorter text supplies its terminator as 0, so the result is 'c' itself.
    EXPECT_EQ(UTF8_CompareNoCase("abc", "AB"), 'c');
    EXPECT_EQ(UTF8_CompareNoCase("", ""), 0);
}

TEST(Utf8Text, FindLastOf) {
    // The two-byte characters put the second backslash at byte 13 and the dot at byte 18; the
    // results are byte positions, not character counts.
    const char* path = "dir\\sub/\xC3\xA9t\xC3\xA9\\file.txt";
    EXPECT_EQ(UTF8_FindLastOf(path, '\\', '/'), path + 13);
    EXPECT_EQ(UTF8_FindLastOf(path, '.', '.'), path + 18);
    EXPECT_EQ(UTF8_FindLastOf("no separators", '\\', '/'), nullptr);
    EXPECT_EQ(UTF8_FindLastOf("", '/', '/'), nullptr);
    // The match is the very first byte, so the scan must step back over the three-byte character
    // and still test the start before giving up.
    const char* leading = "/\xE2\x82\xAC";
    EXPECT_EQ(UTF8_FindLastOf(leading, '/', '/'), leading);
}

}  // namespace

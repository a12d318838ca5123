/*
 * Checks how doubles become text and text becomes doubles, and how single characters are
 * classified and decoded from UTF-8. Precision 0 asks for the fewest digits that read back as the
 * same double; a larger precision limits the significant digits. The writer returns a pointer to
 * the terminator, or null if the given size is too small, and neither direction may depend on the
 * process locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "zarnith/value/number_text.h"
#include "zarnith/value/unicode_tables.h"

namespace {

// The size passed on may be smaller than the real buffer, so the limits can be tested without risk
// to memory. The returned end must point at the terminator, and the string is built from that
// range.
std::string Shortest(double x, int precision = 0, std::size_t size = 256) {
    char buffer[256];
    char* end = Number_ToShortestText(buffer, &x, precision, size);
    if (!end) return "<null>";
    EXPECT_EQ(*end, '\0');
    return std::string(buffer, end);
}

// Plain digits are used from 0.000001 up to below 1e21; outside that range the text has an
// exponent with its sign, so 1e20 is written out and 1e21 becomes "1e+21". Negative zero keeps its
// sign.
TEST(NumberText, ShortestRoundTripLayouts) {
    struct Case { double x; const char* text; };
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100, "100"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.000001, "0.000001"},
        {0.0000001, "1e-7"},
        {123e-20, "1.23e-18"},
        {-0.0, "-0"},
        {0.0, "0"},
        {-2.5, "-2.5"},
        {1234.5678, "1234.5678"},
        {1.5e300, "1.5e+300"},
        {-1.5e-300, "-1.5e-300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
        {123456789012345680000.0, "123456789012345680000"},
    };
    for (const Case& c : cases) EXPECT_EQ(Shortest(c.x), c.text) << c.text;
}

TEST(NumberText, EveryShortestTextReadsBack) {
    const double values[] = {0.1, 0.2 + 0.1, 1.0 / 7.0, 9007199254740993.0, 2.2250738585072014e-308, 4.35, 1e-6 * 3};
    // The comparison is exact, without a tolerance. For example, 0.2 + 0.1 must come out as
    // 0.30000000000000004, because "0.3" reads back as a different double.
    for (double v : values) EXPECT_EQ(std::strtod(Shortest(v).c_str(), nullptr), v) << Shortest(v);
}

TEST(NumberText, FixedPrecisionDropsTrailingZeros) {
    EXPECT_EQ(Shortest(1.0 / 3.0, 3), "0.333");
    EXPECT_EQ(Shortest(2.5, 5), "2.5");
    // Precision counts significant digits, not decimals: two digits of 123456 are 12, and zeros
    // fill the remaining places.
    EXPECT_EQ(Shortest(123456.0, 2), "120000");
}

// Two limits apply: the size must be at least precision + 10 (so 14 is one short for precision 5),
// and the finished text must fit as well. For 1/3 that means 16 + 6 = 22 bytes, more than the 20
// given.
TEST(NumberText, SmallBuffersGiveNull) {
    EXPECT_EQ(Shortest(1.0, 0, 9), "<null>");        // below precision + 10
    EXPECT_EQ(Shortest(1.0, 5, 14), "<null>");
    EXPECT_EQ(Shortest(1.0, 0, 10), "1");
    EXPECT_EQ(Shortest(1e20, 0, 12), "<null>");      // 21 digits do not fit
    EXPECT_EQ(Shortest(1.0 / 3.0, 0, 20), "<null>");  // 16 digits need k + 6 bytes
}

TEST(NumberText, IgnoresProcessLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that old points to.
    std::string saved = old ? old : "C";
    // German writes a decimal comma, so a writer that followed the locale would give "1,5".
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
    EXPECT_EQ(Shortest(1.5), "1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberText, RadixDigitsAndNonFinite) {
    EXPECT_TRUE(Number_IsRadixDigit('f', 16));
    EXPECT_TRUE(Number_IsRadixDigit('F', 16));
    EXPECT_TRUE(Number_IsRadixDigit('9', 10));
    EXPECT_FALSE(Number_IsRadixDigit('g', 16));
    EXPECT_FALSE(Number_IsRadixDigit('a', 10));
    EXPECT_TRUE(Number_IsRadixDigit('z', 36));
    // The zero character is not a digit in any radix, so a scan over digits stops at the end of a
    // string.
    EXPECT_FALSE(Number_IsRadixDigit(0, 36));
    const double nan = std::nan(""), inf = INFINITY, big = 1e308;
    EXPECT_TRUE(Number_IsNonFinite(&nan));
    EXPECT_TRUE(Number_IsNonFinite(&inf));
    EXPECT_FALSE(Number_IsNonFinite(&big));
}

TEST(UnicodeTables, WhiteSpace) {
    struct Case { std::uint32_t c; bool space; };
    const Case cases[] = {
        {' ', true}, {'\t', true}, {'\r', true}, {0xA0, true}, {0x2028, true},
        {0x3000, true},   // Zs
        {0xFEFF, true},   // Cf
        {0x093E, true},   // Mc
        {0xE000, true},   // Co
        {0x2029, true},   // Zp
        {'A', false}, {'0', false},
        {0x85, false},    // Cc, but below 0xA1 and not listed
        {0x0378, false},  // unassigned
        {0x110000, false},
    };
    // The characters cover both ways to qualify, by being listed or by general category, and the
    // last one lies beyond 0x10FFFF, the end of Unicode.
    for (const Case& c : cases) EXPECT_EQ(Unicode_IsWhiteSpace(c.c), c.space) << std::hex << c.c;
}

TEST(UnicodeTables, DecodeStopsAtTerminator) {
    std::uint32_t c = 0;
    // One character of each UTF-8 length, from one to four bytes. For C3 A9, the low bits 3 and
    // 0x29 combine to 3 * 64 + 41 = 0xE9.
    const char text[] = "A\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80";
    const char* p = Unicode_DecodeUtf8(text, &c);
    EXPECT_EQ(c, 'A');
    p = Unicode_DecodeUtf8(p, &c);
    EXPECT_EQ(c, 0xE9u);
    p = Unicode_DecodeUtf8(p, &c);
    EXPECT_EQ(c, 0x3000u);
    p = Unicode_DecodeUtf8(p, &c);
    EXPECT_EQ(c, 0x1F600u);
    EXPECT_EQ(*p, '\0');
    EXPECT_EQ(Unicode_DecodeUtf8(p, &c), p);  // the terminator is never passed

    // The first byte announces four bytes but the string ends after two. The decoder must stop on
    // the terminator and not skip the full length.
    const char cut[] = "\xF0\x9F";
    p = Unicode_DecodeUtf8(cut, &c);
    EXPECT_EQ(p, cut + 2);
    EXPECT_EQ(*p, '\0');
}

}  // namespace

namespace {
TEST(NumberText, ParseDoubleUsesCLocale) {
    char* end = nullptr;
    const char text[] = "12.5abc";
    EXPECT_EQ(Number_ParseDouble(text, &end), 12.5);
    // The end pointer stops at the first character that is not part of the number, here after
    // "12.5". It may be null if the caller does not need it.
    EXPECT_EQ(end, text + 4);
    EXPECT_EQ(Number_ParseDouble("0x1A", nullptr), 26.0);
}
}  // namespace

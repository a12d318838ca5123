// The text builtins through the interpreter, by character position, with the edge cases of
// clamping, searching, replacing, case mapping and formatting.
#include <gtest/gtest.h>

#include <string>

#include "library_test_support.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Checks the text builtins through tables that pair a call expression with the number or text it
// must give; a mismatch prints the expression. Errors are checked singly after the tables.
// Positions count from 1, in characters for most builtins and in bytes for the byte ones. The
// inputs mix UTF-8 characters of one, two and three bytes so that the two ways of counting give
// different answers.
struct StringBuiltins : libtest::LibraryTest {
    // A call with text and number arguments given as they come.
    std::string C(const std::string& name, std::vector<std::string> args) { return Call(name, args); }
};

struct TextCase {
    std::string expression;
    std::string expected;
};

struct NumberCase {
    std::string expression;
    double expected;
};

// U+20AC takes three bytes, and U+00E9 below takes two, so a byte count taken for a character
// count shows up as a wrong number.
const char* const kEuro = "\xE2\x82\xAC";
const char* const kEAcute = "\xC3\xA9";

TEST_F(StringBuiltins, CharactersAndBytes) {
    // Five characters in six bytes: h, then C3 A9, then l, l, o. Character 2 is thus U+00E9, while
    // byte 3 is its second half, A9.
    const std::string heLlo = std::string("h") + kEAcute + "llo";
    // Positions below 1 are read as 1: -3 gives 'a' and byte 0 gives 97. Past the end the two
    // families part: string_ord_at answers -1, while string_byte_at falls back to the last byte,
    // 99, or to 0 for empty text.
    const NumberCase numbers[] = {
        {Call("ord", {Str(kEuro)}), 0x20AC}, {Call("ord", {Str("")}), 0},
        {Call("string_length", {Str(heLlo)}), 5}, {Call("string_byte_length", {Str(heLlo)}), 6},
        {Call("string_length", {Num(-2.5)}), 5},  // numbers are read as their text: -2.50
        {Call("string_ord_at", {Str("abc"), Num(4)}), -1}, {Call("string_ord_at", {Str(heLlo), Num(2)}), 0xE9},
        {Call("string_ord_at", {Str("abc"), Num(-3)}), 'a'},
        {Call("string_byte_at", {Str("abc"), Num(0)}), 97}, {Call("string_byte_at", {Str("abc"), Num(10)}), 99},
        {Call("string_byte_at", {Str(heLlo), Num(3)}), 0xA9}, {Call("string_byte_at", {Str(""), Num(1)}), 0},
    };
    for (const NumberCase& c : numbers) EXPECT_EQ(NumberOf(c.expression), c.expected) << c.expression;

    // Some values are cut to their low bits. ansi_char keeps one byte, so 0x141 becomes 0x41, "A",
    // and 256 becomes 0, which is empty text. string_set_byte_at does the same with 0x158, giving
    // 0x58, "X", and a zero byte written at position 2 ends the text there. For chr, -1 gives 0x7F
    // and -128 gives 0, as when seven bits are kept.
    const TextCase texts[] = {
        {Call("chr", {Num(0x20AC)}), kEuro}, {Call("chr", {Num(-1)}), "\x7F"}, {Call("chr", {Num(0)}), ""},
        {Call("chr", {Num(-128)}), ""}, {Call("chr", {Num(0x80)}), "\xC2\x80"}, {Call("chr", {Num(0x1F600)}), "\xF0\x9F\x98\x80"},
        {Call("ansi_char", {Num(0x141)}), "A"}, {Call("ansi_char", {Num(0xE9)}), "\xE9"}, {Call("ansi_char", {Num(256)}), ""},
        {Call("string_char_at", {Str("abc"), Num(0)}), "a"}, {Call("string_char_at", {Str("abc"), Num(-5)}), "a"},
        {Call("string_char_at", {Str("abc"), Num(4)}), ""}, {Call("string_char_at", {Str(heLlo), Num(2)}), kEAcute},
        {Call("string_set_byte_at", {Str("abc"), Num(2), Num(0)}), "a"},
        {Call("string_set_byte_at", {Str("abc"), Num(1), Num(0x158)}), "Xbc"},
    };
    for (const TextCase& c : texts) EXPECT_EQ(TextOf(c.expression), c.expected) << c.expression;

    // Writing does not clamp as reading does: positions 0 and 4 of a three-byte text both raise,
    // with the same message.
    EXPECT_EQ(ErrorOf(Call("string_set_byte_at", {Str("abc"), Num(4), Num(65)})),
              "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(ErrorOf(Call("string_set_byte_at", {Str("abc"), Num(0), Num(65)})),
              "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(ErrorOf(Call("string_length", {libtest::Undefined()})),
              "string_length argument 1 incorrect type (undefined) expecting a String (QVTS)");
    EXPECT_EQ(ErrorOf(Call("string_char_at", {Str("abc"), Str("x")})),
              "string_char_at argument 2 incorrect type (string) expecting a Number (QVTI32)");
    // A missing argument is reported as an undefined one.
    EXPECT_EQ(ErrorOf(Call("string_char_at", {Str("abc")})),
              "string_char_at argument 2 incorrect type (undefined) expecting a Number (QVTI32)");
}

TEST_F(StringBuiltins, CopyDeleteInsert) {
    const std::string heLlo = std::string("h") + kEAcute + "llo";
    // The three treat a bad position differently. string_copy reads a start of 0 as 1 and cuts a
    // long count at the end, while a start past the end or a negative count gives empty text.
    // string_delete leaves the text whole for a start of 0 or 6 in "hello". string_insert clamps
    // both ways, so 0 puts the text in front and 99 at the back.
    const TextCase cases[] = {
        {Call("string_copy", {Str("hello"), Num(0), Num(2)}), "he"},
        {Call("string_copy", {Str("hello"), Num(4), Num(100)}), "lo"},
        {Call("string_copy", {Str("hello"), Num(2), Num(-1)}), ""},
        {Call("string_copy", {Str("hello"), Num(9), Num(2)}), ""},
        {Call("string_copy", {Str(heLlo), Num(2), Num(3)}), std::string(kEAcute) + "ll"},
        {Call("string_delete", {Str("hello"), Num(0), Num(1)}), "hello"},
        {Call("string_delete", {Str("hello"), Num(6), Num(1)}), "hello"},
        {Call("string_delete", {Str("hello"), Num(2), Num(0)}), "hello"},
        {Call("string_delete", {Str("hello"), Num(4), Num(100)}), "hel"},
        {Call("string_delete", {Str(heLlo), Num(2), Num(1)}), "hllo"},
        {Call("string_delete", {Str(heLlo), Num(1), Num(1)}), std::string(kEAcute) + "llo"},
        {Call("string_insert", {Str("X"), Str("abc"), Num(0)}), "Xabc"},
        {Call("string_insert", {Str("X"), Str("abc"), Num(99)}), "abcX"},
        {Call("string_insert", {Str("X"), Str(std::string("a") + kEAcute), Num(2)}), std::string("aX") + kEAcute},
        {Call("string_insert", {Str(""), Str("abc"), Num(2)}), "abc"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(TextOf(c.expression), c.expected) << c.expression;
}

TEST_F(StringBuiltins, Search) {
    // The characters stand at 1, 2 and 3, but "a" is the third byte, so an answer of 2 shows that
    // characters are counted.
    const std::string eae = std::string(kEAcute) + "a" + kEAcute;
    // The start of string_pos_ext is the number of characters to skip: with 1, the search in
    // "abca" finds the "a" at 4. For string_last_pos_ext it is the last position where a match may
    // begin: 3 gives 1, 4 gives 4, and 10 is cut to the text. Negative starts answer 0 in both.
    // string_count moves on by one character after a match, so overlaps count and "aa" occurs 3
    // times in "aaaa"; an empty search text counts the characters.
    const NumberCase cases[] = {
        {Call("string_pos", {Str(""), Str("abc")}), 0}, {Call("string_pos", {Str("b"), Str("abc")}), 2},
        {Call("string_pos", {Str("c"), Str("")}), 0}, {Call("string_pos", {Str("abcd"), Str("abc")}), 0},
        {Call("string_pos", {Str("a"), Str(eae)}), 2}, {Call("string_pos", {Str("bc"), Str("abcbc")}), 2},
        {Call("string_pos_ext", {Str("a"), Str("abca"), Num(1)}), 4},
        {Call("string_pos_ext", {Str("a"), Str("abca"), Num(-1)}), 0},
        {Call("string_pos_ext", {Str("a"), Str("abca"), Num(0)}), 1},
        {Call("string_pos_ext", {Str(""), Str("abc"), Num(1)}), 2},
        {Call("string_pos_ext", {Str(""), Str("abc"), Num(3)}), 0},
        {Call("string_pos_ext", {Str(kEAcute), Str(eae), Num(1)}), 3},
        {Call("string_last_pos", {Str(""), Str("abc")}), 3}, {Call("string_last_pos", {Str("a"), Str("abca")}), 4},
        {Call("string_last_pos", {Str("x"), Str("")}), 0}, {Call("string_last_pos", {Str(kEAcute), Str(eae)}), 3},
        {Call("string_last_pos", {Str("abcd"), Str("abc")}), 0},
        {Call("string_last_pos_ext", {Str("a"), Str("abca"), Num(3)}), 1},
        {Call("string_last_pos_ext", {Str("a"), Str("abca"), Num(4)}), 4},
        {Call("string_last_pos_ext", {Str("a"), Str("abca"), Num(-1)}), 0},
        {Call("string_last_pos_ext", {Str("a"), Str("abca"), Num(0)}), 0},
        {Call("string_last_pos_ext", {Str("ca"), Str("abca"), Num(10)}), 3},
        {Call("string_last_pos_ext", {Str("abcde"), Str("abc"), Num(5)}), 0},
        {Call("string_count", {Str("aa"), Str("aaaa")}), 3}, {Call("string_count", {Str(kEAcute), Str(eae)}), 2},
        {Call("string_count", {Str(""), Str("abc")}), 3}, {Call("string_count", {Str("a"), Str("")}), 0},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(NumberOf(c.expression), c.expected) << c.expression;
}

TEST_F(StringBuiltins, Replace) {
    // The search goes on after the matched text, so matches do not overlap: "aaaa" holds two "aa"
    // here, where string_count finds three. An empty search text changes nothing.
    const TextCase cases[] = {
        {Call("string_replace", {Str("aXbXc"), Str("X"), Str("--")}), "a--bXc"},
        {Call("string_replace_all", {Str("aXbXc"), Str("X"), Str("--")}), "a--b--c"},
        {Call("string_replace_all", {Str("abc"), Str(""), Str("x")}), "abc"},
        {Call("string_replace_all", {Str("aaa"), Str("a"), Str("aa")}), "aaaaaa"},  // no recursion
        {Call("string_replace_all", {Str("aaaa"), Str("aa"), Str("b")}), "bb"},
        {Call("string_replace", {Str(std::string("h") + kEAcute + "llo"), Str(kEAcute), Str("e")}), "hello"},
        {Call("string_replace_all", {Str("abc"), Str("abcd"), Str("x")}), "abc"},
        {Call("string_replace_all", {Str("a.b.c"), Str("."), Str("")}), "abc"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(TextOf(c.expression), c.expected) << c.expression;
}

TEST_F(StringBuiltins, CaseMappingAndFilters) {
    // Literals are split after an escape such as \x80 because B and C are hex digits and would be
    // read as part of it. The filters keep ASCII only, so C3 A9 and the digit D9 A3 are dropped.
    // The growing case goes from U+023F in two bytes to U+2C7E in three.
    const TextCase cases[] = {
        {Call("string_lower", {Str("\xC3\x80" "BC \xCE\xA3\xCE\x91")}), "\xC3\xA0" "bc \xCF\x83\xCE\xB1"},
        {Call("string_upper", {Str("\xC3\xA0" "bc \xCF\x83\xCE\xB1 1!")}), "\xC3\x80" "BC \xCE\xA3\xCE\x91 1!"},
        // U+10400 has a lower-case form, but only the basic plane is mapped.
        {Call("string_lower", {Str("A\xF0\x90\x90\x80")}), "a\xF0\x90\x90\x80"},
        {Call("string_upper", {Str("\xC8\xBF")}), "\xE2\xB1\xBE"},  // the mapped text can grow
        {Call("string_letters", {Str("a1\xC3\xA9 B2!")}), "aB"},
        {Call("string_digits", {Str("a1\xC3\xA9 B2!\xD9\xA3")}), "12"},
        {Call("string_lettersdigits", {Str("a1\xC3\xA9 B2!")}), "a1B2"},
        {Call("string_repeat", {Str("ab"), Num(3)}), "ababab"},
        {Call("string_repeat", {Str("ab"), Num(0)}), ""},
        {Call("string_repeat", {Str("ab"), Num(-2)}), ""},
    };
    for (const TextCase& c : cases) EXPECT_EQ(TextOf(c.expression), c.expected) << c.expression;
}

TEST_F(StringBuiltins, HashToNewlineAndFormat) {
    // A hash becomes CR LF unless the character right before it is a backslash, and backslashes
    // stay in the text, even two in a row. In string_format the width counts the places before the
    // point: 5 and 2 make 5 + 1 + 2 = 8 characters, so "3.14" gets four spaces. A width that is
    // too small cuts nothing, and negative widths or decimals act as 0.
    const TextCase cases[] = {
        {Call("string_hash_to_newline", {Str("a#b\\#c")}), "a\r\nb\\#c"},
        {Call("string_hash_to_newline", {Str("\\\\#")}), "\\\\#"},
        {Call("string_hash_to_newline", {Str("##")}), "\r\n\r\n"},
        {Call("string_hash_to_newline", {Str("")}), ""},
        {Call("string_hash_to_newline", {Num(5)}), "5"},
        {Call("string_format", {Num(3.14159), Num(5), Num(2)}), "    3.14"},
        {Call("string_format", {Str("as is"), Num(5), Num(2)}), "as is"},
        {Call("string_format", {Num(-1), Num(0), Num(0)}), "-1"},
        {Call("string_format", {Num(1234.5), Num(2), Num(1)}), "1234.5"},
        {Call("string_format", {Num(2.7), Num(3), Num(-1)}), "  3"},
        {Call("string_format", {Num(-2.26), Num(-4), Num(1)}), "-2.3"},
        // Texts beyond 255 characters are made in full.
        {Call("string_format", {Num(1), Num(300), Num(0)}), std::string(299, ' ') + "1"},
        {Call("string_format", {Num(0.5), Num(0), Num(300)}), "0.5" + std::string(299, '0')},
    };
    for (const TextCase& c : cases) EXPECT_EQ(TextOf(c.expression), c.expected) << c.expression;
    // Text in place of the number passes through unchanged, but undefined raises.
    EXPECT_EQ(ErrorOf(Call("string_format", {libtest::Undefined(), Num(1), Num(1)})),
              "string_format argument 1 incorrect type (undefined) expecting a Number (QVTR)");
}

TEST_F(StringBuiltins, TextCutShortAtTheEnd) {
    // A lead byte promising three bytes with one left: every builtin stops at the terminator.
    const std::string cut = "ab\xE2\x82";
    // The lead byte and its one remaining byte count together as one character, after "a" and "b".
    EXPECT_EQ(NumberOf(Call("string_length", {Str(cut)})), 3);
    EXPECT_EQ(TextOf(Call("string_copy", {Str(cut), Num(3), Num(5)})), "\xE2\x82");
    // The first two bytes of the euro sign match the end of the text, but a partial match is no
    // match.
    EXPECT_EQ(NumberOf(Call("string_pos", {Str("\xE2\x82\xAC"), Str(cut)})), 0);
    EXPECT_EQ(NumberOf(Call("string_count", {Str("b"), Str(cut)})), 1);
    EXPECT_EQ(NumberOf(Call("string_ord_at", {Str(cut), Num(4)})), -1);
    // Only the intact start is compared; what becomes of the cut bytes is left open here and in
    // the next check.
    EXPECT_EQ(TextOf(Call("string_upper", {Str(cut)})).substr(0, 2), "AB");
    EXPECT_EQ(TextOf(Call("string_delete", {Str(cut), Num(1), Num(1)})).substr(0, 1), "b");
}

}  // namespace

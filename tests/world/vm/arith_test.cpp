// The arithmetic instructions: one table per instruction of (left, right) -> result slot and
// value, or the exact message. Operand and outcome notation: operator_harness.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "operator_harness.h"
#include "zarnith/value/rvalue.h"

namespace {

using Case = BinaryCase;

// SetUp runs on a new fixture before each test body, so the rows of one table share a single
// harness setup.
struct Arithmetic : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
    // Outcomes are compared as text; tests that need the stored bits or reference count call
    // RunBinary themselves and then read LastKept.
    void Check(const std::vector<Case>& cases) { CheckBinary(cases); }
};

// A double on either side makes the sum of two numbers a double: 9007199254740993 (2^53 + 1) turns
// into 2^53 on conversion, though only 0 is added. Integer sums wrap, so 2147483647 + 1 gives
// -2147483648.
TEST_F(Arithmetic, Add) {
    // A parsed string loses its fraction here, so 1.5 + "2.9" is 3.5, and next to an int only its
    // low 32 bits count: "4294967297" is 2^32 + 1 and adds 1. The variants differ on "1" and 2:
    // add/1 joins them to "12", add/2 sums them to 3.
    Check({
        {"add", "d:1.5", "d:2", "d:3.5"},
        {"add", "i:2", "d:0.5", "d:2.5"},
        {"add", "d:0.5", "i:2", "d:2.5"},
        {"add", "l:9007199254740993", "d:0", "d:9007199254740992"},
        {"add", "i:2147483647", "i:1", "i:-2147483648"},
        {"add", "i:-1", "l:9223372036854775807", "l:9223372036854775806"},
        {"add", "l:9223372036854775807", "l:1", "l:-9223372036854775808"},
        // A string on the right is parsed; on the left it is an error.
        {"add", "d:1.5", "s:2.9", "d:3.5"},
        {"add", "i:1", "s:4294967297", "i:2"},
        {"add", "l:1", "s:41", "l:42"},
        {"add", "s:ab", "s:cd", "s:abcd"},
        {"add", "s:", "s:cd", "s:cd"},
        {"add", "s:ab", "d:1", "!DoAdd :: Execution Error"},
        {"add", "s:ab", "i:1", "!DoAdd :: Execution Error"},
        {"add", "s:ab", "l:1", "!DoAdd :: Execution Error"},
        {"add", "d:1", "s:abc", "!unable to convert string \"abc\" to float"},
        {"add", "i:1", "s:x", "!unable to convert string \"x\" to int64"},
        // Values: the result is a value of the computed kind.
        {"add", "vi:2147483647", "vi:1", "vi:-2147483648"},
        {"add", "vb:1", "vd:1", "vd:2"},
        {"add", "vd:1.5", "i:2", "vd:3.5"},
        {"add", "i:2", "vd:1.5", "vd:3.5"},
        {"add", "vl:5", "vi:-7", "vl:-2"},
        {"add", "vl:5", "d:0.5", "vd:5.5"},
        {"add", "vs:ab", "vs:cd", "vs:abcd"},
        {"add", "s:ab", "vs:cd", "vs:abcd"},
        {"add", "vd:1.5", "vs:2.9", "vd:3.5"},
        {"add", "vs:1", "vd:2", "!DoAdd :: Execution Error"},
        // Refused kinds: ":1:" is the right operand, ":2:" the left.
        {"add", "vd:1", "vu", "!DoAdd :1: undefined value"},
        {"add", "vu", "vd:1", "!DoAdd :2: undefined value"},
        {"add", "va", "vd:1", "!DoAdd :2: illegal array use"},
        {"add", "vd:1", "vp", "!DoAdd :1: illegal pointer use"},
        {"add", "vd:1", "vn", "!DoAdd :1: Malformed variable"},
        {"add", "vd:1", "vx", "!DoAdd :1: Malformed variable"},
        {"add", "vo1", "vd:1", "!DoAdd :2: Malformed variable"},
        // Declared pairs without a result slot.
        {"add", "f:1", "d:1", "!DoAdd :: Execution Error"},
        {"add", "b:1", "i:1", "!DoAdd :: Execution Error"},
        {"add", "vd:1", "f:1", "!DoAdd :: Execution Error"},
        {"add", "b:1", "vd:1", "!DoAdd :: Execution Error"},
        // Dynamic (1) and numeric (2) variants.
        {"add/1", "vs:1", "vd:2", "vs:12"},
        {"add/2", "vs:1", "vd:2", "vd:3"},
        {"add/1", "vb:1", "vs:x", "vs:truex"},
        {"add/1", "s:a", "d:2", "vs:a2"},
        {"add/1", "i:2", "d:0.5", "vd:2.5"},
        {"add/1", "vu", "vd:1", "vd:1"},
        {"add/3", "i:2", "i:3", "i:5"},
        {"add/1", "vx", "vd:1", "!ReferenceError: could not find variable before '+' operator"},
        {"add/1", "vd:1", "vx", "!ReferenceError: could not find variable after '+' operator"},
        {"add/2", "vx", "vd:1", "!ReferenceError: could not find variable before '+'"},
        {"add/2", "vd:1", "vx", "!ReferenceError: could not find variable after '+'"},
        {"add/1", "vo2", "vd:1", "!Could not convert left-hand-side of add operator to a primitive"},
        {"add/1", "vd:1", "vo2", "!Could not convert right-hand-side of add operator to a primitive"},
        {"add/2", "vo2", "vd:1", "!Could not convert left-hand-side of add operator to a number # 2"},
        {"add/2", "vd:1", "vo2", "!Could not convert right-hand-side of add operator to a number # 2"},
    });
}

// Typed sub, unlike typed add, takes a string on the left, and it subtracts two strings instead of
// joining them: "10" and "4" give 6.
TEST_F(Arithmetic, Sub) {
    // Messages must match exactly: the general error reads "DoSub::" without the space found in
    // "DoAdd ::", so evening out the spacing would fail that row.
    Check({
        {"sub", "d:5", "d:1.5", "d:3.5"},
        {"sub", "i:-2147483648", "i:1", "i:2147483647"},
        {"sub", "l:1", "i:2", "l:-1"},
        {"sub", "i:1", "d:0.25", "d:0.75"},
        // Strings are parsed first, and count as doubles for the result slot.
        {"sub", "s:10", "d:2.5", "d:7.5"},
        {"sub", "s:10", "s:4", "d:6"},
        {"sub", "vs:10", "vd:1", "vd:9"},
        {"sub", "vs:10", "s:1", "vd:9"},
        {"sub", "d:1", "s:x", "!unable to convert string \"x\" to float"},
        {"sub", "vd:1", "vu", "!DoSub :1: undefined value"},
        {"sub", "va", "vd:1", "!DoSub :2: illegal array use"},
        {"sub", "vd:1", "vp", "!DoSub :1: illegal pointer use"},
        {"sub", "vo1", "vd:1", "!DoSub :2: Malformed variable"},
        {"sub", "f:1", "d:1", "!DoSub:: Execution Error"},
        {"sub/1", "vs:10", "vd:4", "vd:6"},
        {"sub/2", "i:7", "i:3", "i:4"},
        {"sub/1", "vx", "vd:1", "!ReferenceError: could not find variable before '-'"},
        {"sub/1", "vd:1", "vx", "!ReferenceError: could not find variable after '-'"},
        {"sub/1", "vo2", "vd:1", "!Could not convert left-hand-side of subtraction operator to a number"},
        {"sub/1", "vd:1", "vo2", "!Could not convert right-hand-side of subtraction operator to a number"},
    });
}

// Integer products keep the low bits of their width: 65536 * 65536 is 2^32, which leaves 0 in an
// int, and 2^32 squared leaves 0 in a long.
TEST_F(Arithmetic, Mul) {
    // To repeat, the count stands on the left and is cut to a whole number, 3.9 to 3; zero or less
    // gives an empty string. The limit rows sit just above 2147483647: 1073741824 * 2 is
    // 2147483648 and 715827883 * 3 is 2147483649. mul/1 parses the string instead, so "3" * 2 is
    // 6.
    Check({
        {"mul", "d:1.5", "d:2", "d:3"},
        {"mul", "i:65536", "i:65536", "i:0"},
        {"mul", "l:4294967296", "l:4294967296", "l:0"},
        {"mul", "i:3", "d:0.5", "d:1.5"},
        {"mul", "vi:-3", "l:3", "vl:-9"},
        // A number times a string repeats the string.
        {"mul", "vd:3", "vs:ab", "vs:ababab"},
        {"mul", "vd:3.9", "vs:ab", "vs:ababab"},
        {"mul", "vd:0", "vs:ab", "vs:"},
        {"mul", "vd:-2", "vs:ab", "vs:"},
        {"mul", "vi:2", "vs:ab", "vs:abab"},
        {"mul", "i:2", "vs:ab", "vs:abab"},
        {"mul", "vd:2", "s:ab", "vs:abab"},
        {"mul", "vs:ab", "vd:3", "!DoMul :: Execution Error"},
        {"mul", "s:ab", "s:cd", "!DoMul :: Execution Error"},
        {"mul", "vl:2", "vs:ab", "!DoMul :: Execution Error"},
        {"mul", "d:2", "s:ab", "!DoMul :: Execution Error"},
        // Results over 2^31-1 bytes are refused.
        {"mul", "vd:1073741824", "vs:ab", "!DoMul :: Execution Error"},
        {"mul", "vd:715827883", "vs:abc", "!DoMul :: Execution Error"},
        // The operand messages carry no instruction name, and an array on the left is malformed.
        {"mul", "va", "vd:1", "!Variable is malformed"},
        {"mul", "vd:1", "va", "!illegal array use"},
        {"mul", "vu", "vd:1", "!undefined value"},
        {"mul", "vd:1", "vp", "!illegal pointer use"},
        {"mul", "vd:1", "vn", "!Variable is malformed"},
        {"mul/1", "vs:3", "vd:2", "vd:6"},
        {"mul/1", "vx", "vd:1", "!ReferenceError: could not find lhs variable on multiply"},
        {"mul/1", "vd:1", "vx", "!ReferenceError: could not find lhs variable on multiply"},
        {"mul/1", "vo2", "vd:1", "!Could not convert left-hand-side of '*' operator to a number"},
    });
}

// Integer quotients are cut toward zero: -7 / 2 is -3, not -4. An integer divided by an integer
// zero raises, while a double zero follows floating point and gives inf or a NaN.
TEST_F(Arithmetic, Div) {
    // For the most negative value by -1 the true quotient, 2^31 or 2^63, does not fit, and C++
    // leaves that division undefined, so a plain / is not enough. A long divided by an int -1
    // needs the same care, since its result is a long.
    Check({
        {"div", "i:7", "i:2", "i:3"},
        {"div", "i:-7", "i:2", "i:-3"},
        {"div", "i:7", "d:2", "d:3.5"},
        {"div", "l:-9", "l:2", "l:-4"},
        {"div", "d:1", "d:0", "d:inf"},
        {"div", "d:0", "d:0", "d:-nan"},
        {"div", "i:1", "d:0", "d:inf"},
        {"div", "i:1", "i:0", "!DoDiv :: Divide by zero"},
        {"div", "l:7", "i:0", "!DoDiv :: Divide by zero"},
        {"div", "vi:7", "vi:0", "!DoDiv :: Divide by zero"},
        // The most negative integer divided by -1 wraps instead of trapping.
        {"div", "i:-2147483648", "i:-1", "i:-2147483648"},
        {"div", "l:-9223372036854775808", "l:-1", "l:-9223372036854775808"},
        {"div", "l:-9223372036854775808", "i:-1", "l:-9223372036854775808"},
        {"div", "s:7", "d:2", "d:3.5"},
        {"div", "vd:7", "vs:2", "vd:3.5"},
        {"div", "vd:1", "va", "!DoDiv :1: illegal array use"},
        {"div", "vu", "vd:1", "!DoDiv :2: undefined value"},
        {"div/1", "vd:1", "vd:0", "vd:inf"},
        {"div/1", "vs:9", "vd:2", "vd:4.5"},
        {"div/1", "vx", "vd:1", "!ReferenceError: could not find lhs variable on div"},
        {"div/1", "vo2", "vd:1", "!Could not convert left-hand-side of '*' operator to a number"},
    });
}

TEST_F(Arithmetic, Rem) {
    // A divisor strictly between -1 and 1, such as 0.5 or -0.9, is cut to 0 and so raises. Operand
    // order decides the result slot when a long meets a double: long by double gives a double,
    // double by long gives a long.
    Check({
        {"rem", "d:7.9", "d:2.5", "d:3"},
        {"rem", "d:7", "d:0.5", "!DoRem :: Divide by zero"},
        {"rem", "d:7", "d:-0.9", "!DoRem :: Divide by zero"},
        {"rem", "i:7", "i:2", "i:3"},
        {"rem", "i:7", "d:2.9", "d:3"},
        {"rem", "d:-7.5", "i:2", "d:-3"},
        {"rem", "l:7", "d:2.5", "d:3"},
        {"rem", "d:7.5", "l:2", "l:3"},
        {"rem", "i:7", "l:2", "l:3"},
        {"rem", "i:1", "i:0", "!DoRem :: Divide by zero"},
        {"rem", "i:1", "d:0.5", "!DoRem :: Divide by zero"},
        {"rem", "d:1", "l:0", "!DoRem :: Divide by zero"},
        {"rem", "i:-2147483648", "i:-1", "i:-2147483648"},
        {"rem", "d:-9223372036854775808", "d:-1", "d:-9.2233720368547758e+18"},
        {"rem", "vd:7", "vs:2", "vd:3"},
        // Every variant is typed.
        {"rem/1", "i:7", "i:2", "i:3"},
        {"rem/2", "d:7", "d:2", "d:3"},
        {"rem", "vd:1", "vp", "!DoRem :1: illegal pointer use"},
        {"rem", "vn", "vd:1", "!DoRem :2: Malformed variable"},
        {"rem", "va", "vd:1", "!DoRem :2: illegal array use"},
    });
}

// The result takes the sign of the left operand: -7 by 3 gives -1, 7 by -3 gives 1. A zero keeps
// that sign too, so -6 by 3 must be -0, which an integer remainder alone cannot hold.
TEST_F(Arithmetic, Mod) {
    // The rows around 2^53 have distinct answers: 2^53 by 7 leaves 4, and 2^53 - 2 leaves 2. Typed
    // mod raises for a double divisor as small as 1e-11 as well as for zero, while mod/1 turns a
    // zero divisor into nan.
    Check({
        {"mod", "d:-7", "d:3", "d:-1"},
        {"mod", "d:5.5", "i:2", "d:1.5"},
        {"mod", "i:-7", "i:3", "i:-1"},
        {"mod", "l:7", "i:4", "l:3"},
        // Whole numbers take an integer remainder: signs, negative zero and the 2^53 edge
        // (from there the library's remainder) must match fmod exactly.
        {"mod", "d:7", "d:-3", "d:1"},
        {"mod", "d:-6", "d:3", "d:-0"},
        {"mod", "d:-0", "i:3", "d:-0"},
        {"mod", "vd:-6", "i:4", "vd:-2"},
        {"mod", "d:9007199254740990", "i:7", "d:2"},
        {"mod", "d:9007199254740992", "i:7", "d:4"},
        {"mod", "d:-9007199254740992", "d:-7", "d:-4"},
        {"mod", "d:1e300", "d:2", "d:0"},
        {"mod", "d:5", "d:1e-11", "!DoMod :: Divide by zero"},
        {"mod", "d:5", "i:0", "!DoMod :: Divide by zero"},
        {"mod", "i:5", "i:0", "!DoMod :: Divide by zero"},
        {"mod", "l:5", "l:0", "!DoMod :: Divide by zero"},
        {"mod", "i:-2147483648", "i:-1", "i:0"},
        {"mod", "l:-9223372036854775808", "l:-1", "l:0"},
        {"mod", "vd:7", "s:4", "vd:3"},
        {"mod", "vd:1", "vu", "!DoMod :1: undefined value"},
        {"mod", "vo1", "vd:1", "!DoMod :2: Malformed variable"},
        // Dynamic: the script remainder.
        {"mod/1", "vd:5", "vd:inf", "vd:5"},
        {"mod/1", "vd:-0", "vd:3", "vd:-0"},
        {"mod/1", "vd:5", "vd:0", "vd:nan"},
        {"mod/1", "vd:inf", "vd:3", "vd:nan"},
        {"mod/1", "vd:-7", "vd:3", "vd:-1"},
        {"mod/1", "vx", "vd:1", "!ReferenceError: could not find lhs variable on mod"},
        {"mod/1", "vo2", "vd:1", "!Could not convert left-hand-side of '%' operator to a number"},
        {"mod/1", "vd:1", "vo2", "!Could not convert right-hand-side of '%' operator to a number"},
    });
}

// The text "nan" does not tell one NaN from another, so the stored bits are checked too: sign
// clear and the other 63 bits set. A quiet NaN like 0x7FF8000000000000 would fail.
TEST_F(Arithmetic, ScriptRemainderNaNIsTheCanonicalPattern) {
    // The NaN arises from the zero divisor in one pass and comes in as an operand in the other;
    // both must end in the same pattern.
    for (const char* divisor : {"vd:0", "vd:nan"}) {
        EXPECT_EQ(RunBinary("mod/1", "vd:5", divisor, "v"), "vd:nan");
        // LastKept gives the latest result, so it is read before the next RunBinary.
        EXPECT_EQ(static_cast<std::uint64_t>(LastKept().integer), 0x7FFFFFFFFFFFFFFFull) << divisor;
    }
}

// The result slot must be the one holder of the new string: a higher count would keep the record
// alive after the slot releases it.
TEST_F(Arithmetic, StringResultsAreNewRecordsHeldOnce) {
    EXPECT_EQ(RunBinary("add", "s:ab", "s:cd", "s"), "s:abcd");
    EXPECT_EQ(LastKept().refCount, 1);
    EXPECT_EQ(RunBinary("mul", "vd:2", "vs:ab", "v"), "vs:abab");
    EXPECT_EQ(LastKept().refCount, 1);
}

// After a failed parse whose error is silenced, sub, div, rem and mod report their own error;
// add goes on with the parse's 0.
TEST_F(Arithmetic, FailedParseWithTheErrorSilenced) {
    // Has to stand before the table: without it, adding "x" to the int 1 ends in the parse's own
    // message, as the Add test shows.
    QuietRaise quiet;
    // The position mark is part of the text: for a bad right-hand value div and rem write ":1:",
    // sub and mod write "::". Keep the add row with the int last, because the check below reads
    // the latest recorded text.
    Check({
        {"div", "vd:1", "vs:x", "!DoDiv :1: Execution Engine - Cannot operate on string type"},
        {"div", "vs:x", "vd:1", "!DoDiv :: Execution Engine - Cannot operate on string type"},
        {"div", "s:x", "d:1", "!DoDiv :: Execution Engine - Cannot operate on string type"},
        {"rem", "vd:1", "vs:x", "!DoRem :1: Execution Engine - Cannot operate on string type"},
        {"rem", "d:1", "s:x", "!DoRem :: Execution Engine - Cannot operate on string type"},
        {"sub", "vd:1", "vs:x", "!DoSub :: Execution Engine - Cannot operate on string type"},
        {"mod", "vd:1", "vs:x", "!DoMod :: Execution Engine - Cannot operate on string type"},
        {"add", "d:1.5", "s:x", "d:1.5"},
        {"add", "i:1", "s:x", "i:1"},
    });
    // A silenced error is still recorded. It names int64, not float, because the left operand of
    // the last row is an int.
    EXPECT_EQ(QuietRaiseTexts().back(), "unable to convert string \"x\" to int64");
}

}  // namespace

// "set": typed comparisons with the epsilon rule, the script relational and equality
// operators, strict equality and "in". Notation: operator_harness.h.
#include <gtest/gtest.h>

#include <vector>

#include "operator_harness.h"
#include "zarnith/vm/operators.h"

namespace {

using Case = BinaryCase;

// A case names the instruction with its kind, the left operand, the right operand and the expected
// result; an expectation starting with "!" is the text of the error raised.
struct Compare : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
    // The other tests depend on this value, so it is put back after each one: with 0.00001, 1 and
    // 1.00002 differ while 1 and 1.000005 count as equal.
    void TearDown() override { g_MathEpsilon = 0.00001; }
    void Check(const std::vector<Case>& cases) { CheckBinary(cases); }
};

// Kinds: 1 <, 2 <=, 3 ==, 4 !=, 5 >=, 6 >.
TEST_F(Compare, TypedNumbers) {
    // A difference within the epsilon makes the operands equal for the ordering kinds too: 1
    // against 1.000005 is not <, and 0.999995 against 1 is >=. Equal infinities need care, as inf
    // - inf is NaN. The int32 extremes order correctly, which a 32-bit difference would not give,
    // while for int64 the minimum less the maximum wraps to 1 and so counts as greater. For 0.5
    // against true, the difference -0.5 truncates to 0, hence equal. Kind 0 is no comparison and
    // yields false.
    Check({
        {"set/3", "d:0.30000000000000004", "d:0.3", "b:1"},
        {"set/3", "d:1", "d:1.00002", "b:0"},
        {"set/3", "d:1", "d:1.000005", "b:1"},
        {"set/1", "d:1", "d:1.000005", "b:0"},
        {"set/2", "d:1.000005", "d:1", "b:1"},
        {"set/6", "d:1.000005", "d:1", "b:0"},
        {"set/6", "d:1.00002", "d:1", "b:1"},
        {"set/5", "d:0.999995", "d:1", "b:1"},
        {"set/4", "d:1", "d:2", "b:1"},
        // NaN: every kind false, except both NaN, where !=, >= and > hold.
        {"set/1", "d:nan", "d:1", "b:0"},
        {"set/4", "d:nan", "d:1", "b:0"},
        {"set/4", "d:nan", "d:nan", "b:1"},
        {"set/3", "d:nan", "d:nan", "b:0"},
        {"set/5", "d:nan", "d:nan", "b:1"},
        {"set/6", "d:nan", "d:nan", "b:1"},
        {"set/2", "d:nan", "d:nan", "b:0"},
        {"set/3", "d:inf", "d:inf", "b:1"},
        {"set/1", "d:-inf", "d:inf", "b:1"},
        {"set/3", "i:5", "d:5", "b:1"},
        {"set/1", "i:-2147483648", "i:2147483647", "b:1"},
        {"set/3", "l:5", "i:5", "b:1"},
        {"set/6", "l:-9223372036854775808", "l:9223372036854775807", "b:1"},  // the difference wraps
        {"set/3", "b:1", "i:1", "b:1"},
        {"set/3", "vi:5", "i:5", "b:1"},
        {"set/3", "vb:1", "d:1", "b:1"},
        {"set/3", "vl:7", "vd:7", "b:1"},
        // A double against a bool: the difference truncated.
        {"set/3", "d:0.5", "b:1", "b:1"},
        {"set/1", "d:0.5", "b:1", "b:0"},
        // Pairs that match nothing: only != holds.
        {"set/3", "b:1", "l:1", "b:0"},
        {"set/4", "b:1", "l:1", "b:1"},
        {"set/3", "f:1.5", "f:1.5", "b:0"},
        {"set/3", "f:1.5", "d:1.5", "b:0"},
        {"set/0", "d:1", "d:1", "b:0"},
    });
}

// A number against a string parses the string. When that fails, == and != still answer, but the
// ordering kinds raise an error. Trailing text is accepted after an integer, so 5 equals "5xyz".
// In byte order "B" (0x42) comes before "a" (0x61).
TEST_F(Compare, TypedStringsAndReferences) {
    // Swapping the operands is not a safe rewrite: "vz" is > "abc" and "abc" is > "vz" as well.
    // The number in the malformed-variable message also depends on which side holds the bad
    // operand.
    Check({
        {"set/3", "d:5", "s:5.0", "b:1"},
        {"set/3", "s:5.0", "d:5", "b:1"},
        {"set/3", "d:5", "s:abc", "b:0"},
        {"set/4", "d:5", "s:abc", "b:1"},
        {"set/1", "d:5", "s:abc", "!unable to convert string \"abc\" to float"},
        {"set/3", "d:inf", "s:inf", "b:1"},
        {"set/3", "f:1.5", "s:1.5", "b:1"},
        {"set/3", "i:5", "s:5xyz", "b:1"},
        {"set/1", "l:5", "s:x", "!unable to convert string \"x\" to int64"},
        {"set/3", "b:1", "s:TRUE", "b:1"},
        {"set/3", "b:1", "s:0.9", "b:1"},
        {"set/1", "b:1", "s:yes", "!unable to convert string \"yes\" to bool"},
        // Strings compare by unsigned bytes, without the epsilon.
        {"set/1", "s:B", "s:a", "b:1"},
        {"set/1", "s:abc", "s:abd", "b:1"},
        {"set/3", "s:abc", "vs:abc", "b:1"},
        {"set/6", "s:b", "s:a", "b:1"},
        {"set/3", "vz", "s:", "b:1"},
        {"set/6", "vz", "s:abc", "b:1"},
        {"set/6", "s:abc", "vz", "b:1"},
        // References: the same object is equal; arrays only against arrays or undefined.
        {"set/3", "vo1", "vo1", "b:1"},
        {"set/3", "vo1", "vo2", "b:0"},
        {"set/3", "vo1", "vd:1", "b:0"},
        {"set/4", "vo1", "vd:1", "b:1"},
        {"set/3", "va", "va", "b:1"},
        {"set/3", "va", "vd:1", "b:0"},
        {"set/1", "va", "vd:1", "!illegal array use"},
        {"set/6", "vd:1", "va", "!illegal array use"},
        {"set/1", "va", "vu", "b:0"},
        {"set/3", "vu", "vu", "b:1"},
        {"set/3", "vu", "vd:0", "b:0"},
        {"set/4", "vu", "vd:0", "b:1"},
        {"set/3", "vd:1", "vn", "!DoSet :1: Malformed variable"},
        {"set/3", "vx", "vd:1", "!DoSet :2: Malformed variable"},
    });
}

// The limit itself counts as equal: with an epsilon of 1, the integers 1 and 2 match and 3 is not
// > 2. Strings ignore it, so "a" and "b" stay different although their bytes are 1 apart.
TEST_F(Compare, EpsilonIsRead) {
    g_MathEpsilon = 1;
    Check({
        {"set/3", "d:1", "d:1.9", "b:1"},
        {"set/3", "i:1", "i:2", "b:1"},
        {"set/6", "i:3", "i:2", "b:0"},
        {"set/3", "s:a", "s:b", "b:0"},
    });
}

// Kinds 7 to 10 are <, >, <= and >=, 11 is "in", 12 and 13 are == and !=, 14 and 15 are === and
// !==. For 1 against "abc" both <= and >= are false, so neither can be derived by negating an
// ordering. The string "1" equals the number 1 loosely but not strictly, whereas an int32 1 and a
// double 1 are strictly equal.
TEST_F(Compare, ScriptOperators) {
    Check({
        {"set/7", "vd:1", "vd:2", "b:1"},
        {"set/8", "vd:1", "vd:2", "b:0"},
        {"set/9", "vd:2", "vd:2", "b:1"},
        {"set/10", "vd:1", "vd:2", "b:0"},
        {"set/9", "vd:1", "vs:abc", "b:0"},
        {"set/10", "vd:1", "vs:abc", "b:0"},
        {"set/7", "vs:a", "vs:b", "b:1"},
        {"set/8", "i:3", "d:2", "b:1"},
        {"set/7", "vx", "vd:1", "!ReferenceError: could not find lhs variable on assignment"},
        {"set/9", "vd:1", "vx", "!ReferenceError: could not find lhs variable on assignment"},
        // "in": a member holding undefined is present.
        {"set/11", "vs:x", "vo1", "b:1"},
        {"set/11", "vs:y", "vo1", "b:0"},
        {"set/11", "vd:1", "vo1", "b:0"},
        {"set/11", "vs:x", "vd:1", "!right-hand side of in operator must be an object"},
        {"set/11", "vx", "vo1", "!ReferenceError: could not find variable before 'in'"},
        {"set/11", "vs:x", "vx", "!ReferenceError: could not find variable after 'in'"},
        {"set/11", "vo2", "vo1", "!could not convert left-hand side of in operator to a string"},
        {"set/12", "vs:1", "vd:1", "b:1"},
        {"set/13", "vs:1", "vd:1", "b:0"},
        {"set/12", "vu", "vn", "b:1"},
        {"set/12", "vx", "vd:1", "!ReferenceError: could not find variable before comparison"},
        {"set/13", "vd:1", "vx", "!ReferenceError: could not find variable after comparison"},
        {"set/14", "vs:1", "vd:1", "b:0"},
        {"set/15", "vs:1", "vd:1", "b:1"},
        {"set/14", "vi:1", "vd:1", "b:1"},
        {"set/14", "vx", "vd:1", "!ReferenceError: could not find variable before '==='/'!=='"},
        {"set/15", "vd:1", "vx", "!ReferenceError: could not find variable after '==='/'!=='"},
    });
}

// A failed parse whose error is silenced goes on with 0 for the ordering kinds.
TEST_F(Compare, FailedParseWithTheErrorSilenced) {
    // With 0 in place of the unparsed string, 5 < 0 is false and 5 > 0 is true; false against
    // "yes" becomes 0 >= 0, which holds.
    QuietRaise quiet;
    Check({
        {"set/1", "d:5", "s:abc", "b:0"},
        {"set/6", "d:5", "s:abc", "b:1"},
        {"set/5", "b:0", "s:yes", "b:1"},
    });
    // The last case's message is still recorded, which shows that the error was raised even though
    // the comparison went on to a result.
    EXPECT_EQ(QuietRaiseTexts().back(), "unable to convert string \"yes\" to bool");
}

}  // namespace

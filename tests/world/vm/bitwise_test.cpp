// The bitwise, shift and unary instructions: tables of operands -> result slot and value, or
// the exact message. Notation: operator_harness.h.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "operator_harness.h"

namespace {

using Case = BinaryCase;

// One row of a unary table. The expected text does two jobs: SlotOf reads from it which result
// slot to inspect, and it is then compared with what RunUnary returns. A row that expects "vd:-6"
// therefore fails if the instruction leaves the right number in an i slot. Text starting with "!"
// is an error message, matched in full.
struct UnaryCase {
    const char* instruction;
    const char* operand;
    const char* expected;
};

// The two Check overloads differ just in the row type, so each table spells out its vector type to
// pick one. SetUp runs before each test, which lets the tests run in any order.
struct Bitwise : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
    void Check(const std::vector<Case>& cases) { CheckBinary(cases); }
    void Check(const std::vector<UnaryCase>& cases) {
        // EXPECT rather than ASSERT lets the rest of the table run after a mismatch. The streamed
        // instruction and operand identify the failing row.
        for (const UnaryCase& c : cases)
            EXPECT_EQ(RunUnary(c.instruction, c.operand, SlotOf(c.expected)), c.expected)
                << c.instruction << " " << c.operand;
    }
};

// Real operands lose their fraction toward zero before the bits are combined: 6.9 and 3.2 become 6
// and 3, giving 2, and -1.5 becomes -1, which keeps all of 255. An i beside a d is widened with
// its sign, so -1 preserves bit 32 of 4294967296. The and/1 form works on 32 bits instead: -1 with
// 4294967295 gives -1. A raw bool pairs with another bool or a boxed value, but not with a raw d
// or i.
TEST_F(Bitwise, And) {
    Check(std::vector<Case>{
        {"and", "d:6.9", "d:3.2", "d:2"},
        {"and", "d:-1.5", "d:255", "d:255"},
        {"and", "i:12", "i:10", "i:8"},
        {"and", "l:-1", "i:7", "l:7"},
        {"and", "i:-1", "d:4294967296", "d:4294967296"},
        {"and", "b:1", "b:1", "b:1"},
        {"and", "b:1", "b:0", "b:0"},
        {"and", "b:2", "vd:3", "vd:2"},
        {"and", "vb:1", "vd:3", "vd:1"},
        {"and", "vs:12", "vd:10", "vd:8"},
        {"and", "s:12", "i:10", "d:8"},
        {"and", "vl:6", "vl:3", "vl:2"},
        {"and", "l:6", "vd:3", "vd:2"},
        {"and", "vd:1", "vu", "!DoAnd :1: undefined value"},
        {"and", "va", "vd:1", "!DoAnd :2: illegal array use"},
        {"and", "f:1", "d:1", "!DoAnd :: Execution Error"},
        {"and", "b:1", "d:1", "!DoAnd :: Execution Error"},
        {"and", "b:1", "i:1", "!DoAnd :: Execution Error"},
        {"and", "vs:x", "vd:1", "!unable to convert string \"x\" to float"},
        {"and/1", "vd:6.9", "vs:3", "vd:2"},
        {"and/1", "vd:-1", "vd:4294967295", "vd:-1"},
        {"and/1", "vx", "vd:1", "!ReferenceError: could not find variable before '&'"},
        {"and/1", "vd:1", "vx", "!ReferenceError: could not find variable after '&'"},
        {"and/1", "vo2", "vd:1", "!DoAdd - could not convert lhs expr to a number"},
        {"and/1", "vd:1", "vo2", "!DoAdd - could not convert rhs expr to a number"},
    });
}

// Two raw bools are combined by truth and give 0 or 1, so 0 or 5 is 1, and 2 xor 1 is 0 because
// both are true. Beside a boxed number the bool is reduced first, so 2 contributes nothing and 4
// stays 4. With or/1, 1.5 and 2.5 are cut to 1 and 2, giving 3.
TEST_F(Bitwise, OrAndXor) {
    Check(std::vector<Case>{
        // A bool counts 1 only when it holds exactly 1.
        {"or", "b:1", "vd:4", "vd:5"},
        {"or", "b:2", "vd:4", "vd:4"},
        {"or", "vd:4", "b:1", "vd:5"},
        {"or", "i:1", "i:2", "i:3"},
        {"or", "b:0", "b:0", "b:0"},
        {"or", "b:0", "b:5", "b:1"},
        {"or", "b:1", "vl:2", "!DoOr :: Execution Error"},
        {"or", "vd:1", "vp", "!DoOr :1: illegal pointer use"},
        {"or/1", "vd:1.5", "vd:2.5", "vd:3"},
        {"or/1", "vx", "vd:1", "!ReferenceError: could not find variable before '|'"},
        {"or/1", "vo2", "vd:1", "!DoOr - could not convert lhs expr to a number"},
        {"xor", "b:2", "b:1", "b:0"},
        {"xor", "b:0", "b:1", "b:1"},
        {"xor", "b:1", "vd:4", "!DoXor :: Execution Error"},
        {"xor", "i:5", "i:3", "i:6"},
        {"xor", "d:5", "d:3", "d:6"},
        {"xor", "vl:5", "l:3", "vl:6"},
        {"xor", "vn", "vd:1", "!DoXor :2: Malformed variable"},
        {"xor/1", "vd:5", "vd:3", "vd:6"},
        {"xor/1", "vd:1", "vx", "!ReferenceError: could not find variable after '^'"},
        {"xor/1", "vd:1", "vo2", "!DoXor - could not convert rhs expr to a number"},
    });
}

// The left operand sets the width, and an l on the right widens it too. With i on the left, a
// count of 33 wraps to 1 even when the count is a d; with l on the left, 33 is a real shift and 65
// wraps to 1. The logical form reads the same bits as unsigned: a 32-bit -8 is 4294967288, and
// half of that is 2147483644. The shr/1/u row with count 0 shows that this reading applies even
// when nothing moves, turning -1 into 4294967295.
TEST_F(Bitwise, Shifts) {
    Check(std::vector<Case>{
        // Counts are taken modulo the width of the shift.
        {"shl", "i:1", "i:33", "i:2"},
        {"shl", "l:1", "i:33", "l:8589934592"},
        {"shl", "i:1", "i:31", "i:-2147483648"},
        {"shl", "d:1", "d:40", "d:1099511627776"},
        {"shl", "i:1", "d:33", "d:2"},
        {"shl", "l:1", "d:65", "d:2"},
        {"shl", "i:1", "l:32", "l:4294967296"},
        {"shl", "vd:3", "vd:1", "vd:6"},
        {"shl", "b:1", "b:1", "!DoShl :: Execution Error"},
        {"shl", "vd:1", "l:1", "!DoShl :: Execution Error"},
        {"shl", "vd:1", "vu", "!DoShl :: undefined value"},
        {"shl", "vu", "vd:1", "!DoShl :2: undefined value"},
        {"shl", "vd:1", "va", "!DoShl :: illegal array use"},
        {"shl/1", "vd:1", "vd:33", "vd:2"},
        {"shl/1", "vd:1", "vd:31", "vd:-2147483648"},
        {"shl/1", "vx", "vd:1", "!ReferenceError: could not find variable before '<<'"},
        {"shl/1", "vo2", "vd:1", "!DoOr - could not convert lhs expr to a number"},
        // shr: arithmetic, or with bit 15 logical at the width of the shift.
        {"shr", "i:-8", "i:1", "i:-4"},
        {"shr/u", "i:-8", "i:1", "i:2147483644"},
        {"shr", "d:-8", "d:1", "d:-4"},
        {"shr/u", "d:-8", "d:1", "d:9.2233720368547758e+18"},
        {"shr/u", "i:-8", "d:1", "d:2147483644"},
        {"shr", "l:-8", "i:1", "l:-4"},
        {"shr/u", "l:-8", "i:1", "l:9223372036854775804"},
        {"shr", "vd:-8", "vd:1", "vd:-4"},
        {"shr", "vd:1", "vp", "!DoShr :1: illegal pointer use"},
        {"shr", "vo1", "vd:1", "!DoShr :2: Malformed variable"},
        {"shr/1/u", "vd:-1", "vd:0", "vd:4294967295"},
        {"shr/1", "vd:-1", "vd:0", "vd:-1"},
        {"shr/1", "vd:-8", "vd:1", "vd:-4"},
        {"shr/1", "vx", "vd:1", "!ReferenceError: could not find variable before '>>'"},
        {"shr/1/u", "vo2", "vd:1", "!DoOr - could not convert lhs expr to a number #1"},
        {"shr/1/u", "vd:1", "vo2", "!DoOr - could not convert rhs expr to a number #1"},
        {"shr/1", "vo2", "vd:1", "!DoOr - could not convert lhs expr to a number #2"},
        {"shr/1", "vd:1", "vo2", "!DoOr - could not convert rhs expr to a number #2"},
    });
}

// The lowest i and l values have no positive counterpart and come back unchanged, while real zero
// gains a sign. A string operand is parsed and the result is a boxed number, whatever slot it came
// from. The neg/1 form negates after conversion, and neg/2 converts and keeps the sign, so "7"
// gives 7.
TEST_F(Bitwise, Neg) {
    Check(std::vector<UnaryCase>{
        {"neg", "d:2.5", "d:-2.5"},
        {"neg", "d:0", "d:-0"},
        {"neg", "f:1.5", "f:-1.5"},
        {"neg", "i:5", "i:-5"},
        {"neg", "i:-2147483648", "i:-2147483648"},
        {"neg", "b:1", "i:-1"},  // the .b slot read back as an integer
        {"neg", "l:-9223372036854775808", "l:-9223372036854775808"},
        {"neg", "vd:2", "vd:-2"},
        {"neg", "vb:1", "vb:-1"},
        {"neg", "vi:5", "vi:-5"},
        {"neg", "vl:5", "vl:-5"},
        {"neg", "vs:2.5", "vd:-2.5"},
        {"neg", "s:2.5", "vd:-2.5"},  // the 8-byte slot becomes a 16-byte value
        {"neg", "vp", "!DoNeg :1: illegal pointer use"},
        {"neg", "vu", "!DoNeg :1: undefined value"},
        {"neg", "va", "!DoNeg :1: illegal array use"},
        {"neg", "vn", "!DoNeg :1: Malformed variable"},
        {"neg", "vs:x", "!unable to convert string \"x\" to float"},
        {"neg/3", "d:1", "d:-1"},
        {"neg/1", "vs:7", "vd:-7"},
        {"neg/1", "i:7", "vd:-7"},
        {"neg/2", "vs:7", "vd:7"},
        {"neg/1", "vx", "!ReferenceError: could not find lhs variable in unary-"},
        {"neg/2", "vx", "!ReferenceError: could not find lhs variable in unary - #2"},
        {"neg/1", "vo2", "!Unary - could not convert expr to a number"},
    });
    // NaN stands outside the table because its text is not enough: the bits of this very result
    // are checked next, so no other run may come between the two lines.
    EXPECT_EQ(RunUnary("neg/1", "vd:nan", "v"), "vd:nan");
    // Printed text hides the sign and payload of a NaN, so the raw 64 bits are compared: sign
    // clear, all other bits set.
    EXPECT_EQ(static_cast<std::uint64_t>(LastKept().integer), 0x7FFFFFFFFFFFFFFFull);
}

// Plain not depends on the slot. A raw bool is inverted logically, so 5 gives 0, while numbers are
// cut to an integer and complemented: 5.7 becomes 5, then -6. A boxed bool follows the number
// path, so 1 gives -2. The not/1 form is logical and answers with a raw bool, and not/2 is the
// complement with string conversion, so "7" gives -8.
TEST_F(Bitwise, Not) {
    Check(std::vector<UnaryCase>{
        {"not", "b:0", "b:1"},
        {"not", "b:5", "b:0"},
        {"not", "d:5.7", "d:-6"},
        {"not", "f:5.7", "f:-6"},
        {"not", "i:0", "i:-1"},
        {"not", "l:0", "l:-1"},
        {"not", "vd:5.7", "vd:-6"},
        {"not", "vb:1", "vb:-2"},
        {"not", "vi:0", "vi:-1"},
        {"not", "vl:1", "vl:-2"},
        {"not", "vs:5.7", "vd:-6"},
        {"not", "s:5.7", "vd:-6"},
        {"not", "vu", "!DoNot :: Malformed variable"},
        {"not", "vp", "!DoNot :: Malformed variable"},
        {"not", "va", "!DoNot :: illegal array use"},
        {"not/1", "vs:", "b:1"},
        {"not/1", "vd:2", "b:0"},
        {"not/1", "vx", "!ReferenceError: could not find lhs variable in logical not"},
        {"not/2", "vd:5", "vd:-6"},
        {"not/2", "vs:7", "vd:-8"},
        {"not/2", "vx", "!ReferenceError: could not find lhs variable in binary not"},
        {"not/2", "vo2", "!Unary ~ could not convert expr to a number"},
    });
}

// After a failed parse whose error is silenced, each instruction reports its own error.
TEST_F(Bitwise, FailedParseWithTheErrorSilenced) {
    // Must be alive before the first row runs and stay in scope through the last check, since both
    // tables and the recorded texts depend on the silenced raise.
    QuietRaise quiet;
    // The unparsable string sits on the left in some rows and on the right in others, because a
    // failure on either side has to end in the instruction's own message.
    Check(std::vector<Case>{
        {"and", "vd:1", "vs:x", "!DoAnd :: Execution Engine - Cannot operate on string type"},
        {"or", "s:x", "i:1", "!DoOr :: Execution Engine - Cannot operate on string type"},
        {"xor", "vs:x", "vd:1", "!DoXor :: Execution Engine - Cannot operate on string type"},
        {"shl", "vd:1", "vs:x", "!DoShl :: Execution Engine - Cannot operate on string type"},
        {"shr", "vd:1", "vs:x", "!DoShr :: Execution Engine - Cannot operate on string type"},
    });
    Check(std::vector<UnaryCase>{
        {"neg", "s:x", "!DoNeg :: Execution Engine - Cannot operate on string type"},
        {"not", "vs:x", "!DoNot :: Execution Engine - Cannot operate on string type"},
    });
    // The silenced parse error still has to be recorded. Without this check, an instruction that
    // rejected strings without trying to parse them would pass both tables.
    EXPECT_EQ(QuietRaiseTexts().back(), "unable to convert string \"x\" to float");
}

}  // namespace

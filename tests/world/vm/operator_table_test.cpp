// Every operator instruction on every pair of declared operand types, verified as the loader
// verifies a file's code and then run: a compiler may emit any of these, so each one must load,
// leave the item the verifier proved, and compute or raise its own error when it runs.
#include <gtest/gtest.h>

#include <string>

#include "operator_harness.h"

namespace {

// Declared types in table order, and an operand of each: 6 on the left, 3 on the right (a bool
// is 1, a ".v" a number).
constexpr const char* kTypes = "dfilbvs";
const char* const kLeft[] = {"d:6", "f:6", "i:6", "l:6", "b:1", "vd:6", "s:6"};
const char* const kRight[] = {"d:3", "f:3", "i:3", "l:3", "b:1", "vd:3", "s:3"};

// One instruction over the 7 x 7 declared pairs: row = left type, column = right type. A cell
// is the result slot holding `value` ("v": a number value), '!' the instruction's execution
// error, or a digit naming an entry of `other` (an outcome, or "slot|outcome" for an error of a
// pair that has a result slot all the same).
struct OperatorTable {
    const char* instruction;
    const char* value;
    const char* error;
    const char* rows[7];
    const char* other[3];
};

const OperatorTable kTables[] = {
    {"add", "9", "DoAdd :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vi", "d!ll!vl", "!!!!!!!", "v!vv!vv", "!!!!!!0"}, {"s:63"}},
    {"sub", "3", "DoSub:: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!!!!", "v!vv!vv", "d!dd!vd"}, {}},
    {"mul", "18", "DoMul :: Execution Error",
     {"d!dd!v!", "!!!!!!!", "d!il!v!", "d!ll!v!", "!!!!!!!", "v!vv!v0", "!!!!!!1"}, {"vs:333333", "s|!DoMul :: Execution Error"}},
    {"div", "2", "DoDiv :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!!!!", "v!vv!vv", "d!dd!vd"}, {}},
    {"rem", "2", "DoRem :: Execution Error",
     {"d!dl!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!!!!", "v!v0!vv", "d!dl!vd"}, {"vl:2"}},
    {"mod", "0", "DoMod :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!!!!", "v!vv!vv", "d!dd!vd"}, {}},
    {"and", "2", "DoAnd :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!01!", "v!vv2vv", "d!dd!vd"}, {"b:1", "vd:1", "vd:0"}},
    {"or", "7", "DoOr :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!01!", "v!vvvvv", "d!dd!vd"}, {"b:1", "vd:3"}},
    {"xor", "5", "DoXor :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!vd", "!!!!0!!", "v!vv!vv", "d!dd!vd"}, {"b:0"}},
    {"shl", "48", "DoShl :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!!d", "!!!!0!!", "v!v!!vv", "d!dd!vd"}, {"b|!DoShl :: Execution Error"}},
    {"shr", "0", "DoShr :: Execution Error",
     {"d!dd!vd", "!!!!!!!", "d!il!vd", "d!ll!!d", "!!!!0!!", "v!v!!vv", "d!dd!vd"}, {"b|!DoShr :: Execution Error"}},
    // Comparisons give a bool for every pair: here the truth of 6 >= 3 by the class pair (a
    // float against anything but a string, a bool against an int64: no match).
    {"set/5", nullptr, nullptr,
     {"1011111", "0000001", "1011111", "1011011", "0000101", "1011111", "1111111"}, {}},
};

std::string Expected(const OperatorTable& t, char cell) {
    if (!t.value) return std::string("b:") + cell;
    if (cell == '!') return std::string("!") + t.error;
    if (cell >= '0' && cell <= '2') return t.other[cell - '0'];
    if (cell == 'v') return std::string("vd:") + t.value;
    return std::string(1, cell) + ":" + t.value;
}

struct OperatorTypes : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
};

TEST_F(OperatorTypes, EveryBinaryInstructionOnEveryDeclaredPairLoadsAndRuns) {
    for (const OperatorTable& t : kTables) {
        for (int l = 0; l < 7; ++l) {
            for (int r = 0; r < 7; ++r) {
                std::string expected = Expected(t, t.rows[l][r]), slot = SlotOf(expected);
                if (expected[1] == '|') {
                    slot = expected.substr(0, 1);
                    expected = expected.substr(2);
                }
                EXPECT_EQ(RunBinary(t.instruction, kLeft[l], kRight[r], slot, true), expected)
                    << t.instruction << "." << kTypes[r] << "." << kTypes[l] << " (" << kLeft[l] << ", " << kRight[r] << ")";
            }
        }
    }
    // Kind 0 compares nothing.
    EXPECT_EQ(RunBinary("set", "d:6", "d:6", "b", true), "b:0");
}

TEST_F(OperatorTypes, EveryUnaryInstructionAndConversionLoadsAndRuns) {
    const char* const neg[] = {"d:-6", "f:-6", "i:-6", "l:-6", "i:-1", "vd:-6", "vd:-6"};  // a .b read back as an int32
    const char* const bitNot[] = {"d:-7", "f:-7", "i:-7", "l:-7", "b:0", "vd:-7", "vd:-7"};
    for (int t = 0; t < 7; ++t) {
        EXPECT_EQ(RunUnary("neg", kLeft[t], SlotOf(neg[t]), true), neg[t]) << kLeft[t];
        EXPECT_EQ(RunUnary("not", kLeft[t], SlotOf(bitNot[t]), true), bitNot[t]) << kLeft[t];
    }
    // Every (from, to) pair converts: 6 stays 6, a bool 1 becomes 1 or "true", anything
    // non-zero becomes the bool 1.
    for (int from = 0; from < 7; ++from) {
        const bool fromBool = kTypes[from] == 'b';
        for (int to = 0; to < 7; ++to) {
            const char t = kTypes[to];
            std::string expected;
            if (t == 'b') expected = "b:1";
            else if (t == 's') expected = fromBool ? "s:true" : "s:6";
            else if (t != 'v') expected = std::string(1, t) + (fromBool ? ":1" : ":6");
            else if (fromBool) expected = "vb:1";
            else if (kTypes[from] == 'l') expected = "vl:6";
            else if (kTypes[from] == 's') expected = "vs:6";
            else expected = "vd:6";
            EXPECT_EQ(RunConv(kLeft[from], std::string(1, t), 0, true), expected) << kLeft[from] << " to " << t;
        }
    }
}

}  // namespace

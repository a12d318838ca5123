// "conv" (typed table, to-bool and to-number variants, the conversion of refused values with
// errors silenced) and "dup" (duplicate and swap modes). Notation: operator_harness.h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "operator_harness.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "vm_test_support.h"

namespace {

struct Operators : ::testing::Test {
    void SetUp() override { OperatorTestSetUp(); }
    void TearDown() override { g_ErrorState = SErrorState{}; }
};

struct ConvCase {
    const char* operand;
    const char* to;
    int variant;
    const char* expected;
};

TEST_F(Operators, Conv) {
    const ConvCase cases[] = {
        {"d:2.7", "i", 0, "i:2"},
        {"d:-2.7", "i", 0, "i:-2"},
        {"d:0.5", "b", 0, "b:0"},
        {"d:0.51", "b", 0, "b:1"},
        {"d:nan", "b", 0, "b:0"},
        {"d:1234567", "s", 0, "s:1.23457e+06"},
        {"d:0.1", "s", 0, "s:0.1"},
        {"f:1.5", "d", 0, "d:1.5"},
        {"i:-3", "b", 0, "b:0"},
        {"i:7", "v", 0, "vd:7"},
        {"i:-3", "s", 0, "s:-3"},
        {"l:4294967297", "i", 0, "i:1"},
        {"l:5", "v", 0, "vl:5"},
        {"b:1", "s", 0, "s:true"},
        {"b:1", "v", 0, "vb:1"},
        {"s:abc", "d", 0, "!unable to convert string \"abc\" to float"},
        {"s:TRUE", "b", 0, "b:1"},
        {"s:0.7", "b", 0, "b:1"},
        {"s:yes", "b", 0, "!unable to convert string \"yes\" to bool"},
        {"s:ab", "v", 0, "vs:ab"},
        // Values convert by their kind.
        {"vu", "b", 0, "b:0"},
        {"vn", "b", 0, "b:0"},
        {"vu", "d", 0, "!DoConv :1: illegal undefined/null use"},
        {"vn", "s", 0, "!DoConv :1: illegal undefined/null use"},
        {"va", "d", 0, "!DoConv :1: illegal array use"},
        {"vx", "d", 0, "!DoConv :1: Could not find variable"},
        {"vp", "l", 0, "l:4660"},
        {"vi:7", "l", 0, "l:7"},
        {"vl:-5", "i", 0, "i:-5"},
        {"vb:1", "d", 0, "d:1"},
        {"vs:12", "i", 0, "i:12"},
        {"vs:ab", "s", 0, "s:ab"},
        // Variants: bit 0 to-bool (winning over bit 1), bit 1 to-number; bits 2-3 alone: typed.
        {"vd:0", "b", 1, "b:0"},
        {"vs:", "b", 1, "b:0"},
        {"vs:a", "b", 1, "b:1"},
        {"vd:0", "b", 3, "b:0"},
        {"i:2", "b", 1, "b:1"},
        {"vs:12", "v", 2, "vd:12"},
        {"vs:abc", "v", 2, "vd:nan"},
        {"d:2", "i", 4, "i:2"},
        {"vo2", "v", 2, "!DoConv - could not convert expr to a number"},
        {"vx", "b", 1, "!ReferenceError: could not find lhs variable on conv"},
        {"vx", "v", 2, "!ReferenceError: could not find lhs variable on conv"},
    };
    for (const ConvCase& c : cases)
        EXPECT_EQ(RunConv(c.operand, c.to, c.variant), c.expected) << c.operand << " to " << c.to << " variant " << c.variant;
    const std::string address = RunConv("vo1", "l");
    EXPECT_EQ(address.substr(0, 2), "l:");
    EXPECT_NE(address, "l:0");
}

// With errors silenced a refused value still converts (as a builtin argument would), and the
// code ends after the instruction.
TEST_F(Operators, ConvOfARefusedValueWithErrorsSilenced) {
    g_ErrorState.muted = true;
    TestCode t("push.d 7\ncall.i mk_undefined argc=0\nconv.v.d\npush.d 99\nconv.d.v\nret.v\n", "muted_conv");
    alignas(16) unsigned char result[16];
    VM_Exec(t.code, nullptr, nullptr, reinterpret_cast<RValue*>(result), nullptr, 0, nullptr);
    EXPECT_TRUE(g_ErrorState.occurred);
    double converted, below;
    std::memcpy(&converted, result, 8);
    std::memcpy(&below, result + 8, 8);
    EXPECT_EQ(converted, 0.0);  // an 8-byte double directly above the 7
    EXPECT_EQ(below, 7.0);
}

// A silenced instruction error pops the operands, pushes nothing and ends the code.
TEST_F(Operators, SilencedInstructionErrorsEndTheCode) {
    g_ErrorState.muted = true;
    const char* programs[] = {
        "push.i 1\npush.i 0\ndiv.i.i\npush.d 99\nconv.d.v\nret.v\n",
        "push.d 1\nconv.d.v\ncall.i mk_array argc=0\nadd.v.v\npush.d 99\nconv.d.v\nret.v\n",
        "call.i mk_unset argc=0\npush.d 1\nconv.d.v\nsub.v.v variant=1\npush.d 99\nconv.d.v\nret.v\n",
        "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\nset.v.v variant=11\npush.d 99\nconv.d.v\nret.v\n",
    };
    for (const char* source : programs) {
        g_ErrorState.occurred = false;
        TestCode t(source, "muted");
        alignas(16) unsigned char result[16];
        RValue* r = reinterpret_cast<RValue*>(result);
        *r = RValue_Number(-1);
        VM_Exec(t.code, nullptr, nullptr, r, nullptr, 0, nullptr);
        EXPECT_TRUE(g_ErrorState.occurred) << source;
        EXPECT_EQ(RValue_Kind(*r), eRValueKind_number) << source;
        EXPECT_EQ(r->val, -1) << source;
    }
}

TEST_F(Operators, DupDuplicates) {
    // Immediate 1: the two top values, in the same order.
    EXPECT_EQ(RunProgram("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ndup.v imm=1\ncall.i list argc=4\n", "v"), "vu");
    EXPECT_EQ(ListedValues(), (std::vector<std::string>{"vd:2", "vd:1", "vd:2", "vd:1"}));
    // A duplicated string value shares its record (the string table holds the constant's third
    // reference).
    EXPECT_EQ(RunProgram("push.s \"ab\"\nconv.s.v\ndup.v\ncall.i list argc=2\n", "v"), "vu");
    EXPECT_EQ(ListedValues(), (std::vector<std::string>{"vs:ab@3", "vs:ab@3"}));
    // A duplicated ".s" is a record of its own: the copy has one holder, the constant two (the
    // value and the string table).
    EXPECT_EQ(RunProgram("push.s \"ab\"\ndup.s\nconv.s.v\ncall.i list argc=1\npopz.v\nconv.s.v\n"
                         "call.i list argc=1\npopz.v\npush.i 0\nconv.i.v\n",
                         "v"),
              "vd:0");
    EXPECT_EQ(ListedValues(), (std::vector<std::string>{"vs:ab@1", "vs:ab@2"}));
    EXPECT_EQ(RunProgram("push.d 1.5\npush.i 3\ndup.i\nadd.i.i\nconv.i.d\nadd.d.d\n", "d"), "d:7.5");
    EXPECT_EQ(RunProgram("push.d 1.5\npush.d 2\ndup.d imm=1\nadd.d.d\nadd.d.d\nadd.d.d\n", "d"), "d:7");
    // A type byte above 6 leaves the stack as it is.
    EXPECT_EQ(RunProgram("push.d 1.5\ndup.d t2=.f\n", "d"), "d:1.5");
}

TEST_F(Operators, DupOfManyValuesGrowsTheStack) {
    std::string body;
    for (int i = 0; i < 100; ++i) body += "push.d " + std::to_string(i) + "\nconv.d.v\n";
    body += "dup.v imm=99\n";  // 1600 bytes
    body += "call.i list argc=100\npopz.v\n";
    for (int i = 0; i < 99; ++i) body += "popz.v\n";
    EXPECT_EQ(RunProgram(body, "v"), "vd:0");
    ASSERT_EQ(ListedValues().size(), 100u);
    EXPECT_EQ(ListedValues()[0], "vd:99");
    EXPECT_EQ(ListedValues()[99], "vd:0");
}

TEST_F(Operators, DupSwap) {
    // A (top), B, C with m = 1, k = 2 become B, C, A.
    EXPECT_EQ(RunProgram("push.d 3\nconv.d.v\npush.d 2\nconv.d.v\npush.d 1\nconv.d.v\n"
                         "dup.v imm=0x9001\ncall.i list argc=3\n",
                         "v"),
              "vu");
    EXPECT_EQ(ListedValues(), (std::vector<std::string>{"vd:2", "vd:3", "vd:1"}));
    EXPECT_EQ(RunProgram("push.i 1\npush.i 2\npush.i 3\ndup.i imm=0x8801\n"
                         "conv.i.v\ncall.i list argc=1\npopz.v\nconv.i.v\ncall.i list argc=1\npopz.v\n"
                         "conv.i.v\ncall.i list argc=1\n",
                         "v"),
              "vu");
    EXPECT_EQ(ListedValues(), (std::vector<std::string>{"vd:2", "vd:3", "vd:1"}));
    EXPECT_EQ(RunProgram("push.d 1\npush.d 2\ndup.d imm=0x8801\n", "d"),
              "!Argument type 0 currently unhandled by DoDup swap mode");
}

TEST_F(Operators, DupPastTheCodesOwnItemsIsAnError) {
    EXPECT_EQ(RunProgram("push.d 1\nconv.d.v\ndup.v imm=5\n", "v"), "!DoDup :: stack underflow");
    EXPECT_EQ(RunProgram("push.d 1\nconv.d.v\ndup.v imm=0x8803\n", "v"), "!DoDup :: stack underflow");
}

}  // namespace

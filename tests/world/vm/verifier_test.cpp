// The facts the verifier records for a block it accepts: what a handler may trust about the
// stack at each instruction (the refusals are tested on whole files, tests/shell).
#include <gtest/gtest.h>

#include "vm_test_support.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/verifier.h"

namespace {

TEST(Verifier, RecordsTheStackEachInstructionFinds) {
    vmasm::Program p = Assemble(
        "  push.e 1\n"            // 0
        "  push.d 2.5\n"          // 4
        "  push.e -1\n"           // 16
        "  pushenv end\n"         // 20
        "body:\n  push.e 3\n"     // 24
        "  popz.i\n"              // 28
        "end:\n  popenv body\n"   // 32
        "  popz.d\n"              // 36
        "  exit.i\n"              // 40
        "  push.e 9\n");          // 44: never reached
    const std::int32_t start = 0;
    SVerifyResult r;
    ASSERT_TRUE(VM_VerifyCode(p.words.data(), p.SizeBytes(), &start, 1, SVerifyLimits{}, &r)) << r.message;
    struct Expected {
        std::int32_t pc;
        bool reachable;
        std::int32_t bytes, items, withDepth;
        int top, second;
    } expected[] = {
        {0, true, 0, 0, 0, -1, -1},
        {4, true, 4, 1, 0, eVMType_Int, -1},
        {16, true, 12, 2, 0, eVMType_Double, eVMType_Int},
        {20, true, 16, 3, 0, eVMType_Int, eVMType_Double},
        {24, true, 0, 0, 1, -1, -1},  // inside the with-block: its frame is the floor
        {28, true, 4, 1, 1, eVMType_Int, -1},
        {32, true, 0, 0, 1, -1, -1},
        {36, true, 12, 2, 0, eVMType_Double, eVMType_Int},
        {40, true, 4, 1, 0, eVMType_Int, -1},
        {44, false, 0, 0, 0, -1, -1},
    };
    ASSERT_EQ(r.instructions.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const SVerifiedInstruction& f = r.instructions[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.pc);
        EXPECT_EQ(f.pc, e.pc);
        EXPECT_EQ(f.reachable, e.reachable);
        EXPECT_EQ(f.stackBytes, e.bytes);
        EXPECT_EQ(f.itemsAboveFrame, e.items);
        EXPECT_EQ(f.withDepth, e.withDepth);
        EXPECT_EQ(f.topType, e.top);
        EXPECT_EQ(f.secondType, e.second);
    }
}

}  // namespace

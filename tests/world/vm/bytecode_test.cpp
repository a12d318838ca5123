#include "zarnith/vm/bytecode.h"

#include <gtest/gtest.h>

TEST(Bytecode, InstructionLengthFollowsOperandBitAndFirstType) {
    struct Case {
        std::uint32_t word;
        int length;
    } cases[] = {
        {0xC0000000u, 12},  // push.d: 8-byte operand
        {0xC0030000u, 12},  // push.l
        {0xC0020000u, 8},   // push.i
        {0xC0050000u, 8},   // push.v: variable reference
        {0xC0070000u, 8},   // .ds counts 4 bytes for the interpreter
        {0xC00F0000u, 4},   // push.e: immediate only
        {0x80000000u, 4},   // the same type without bit 30: no operand
        {0x07520000u, 4},   // conv.i.v
        {0xD9020001u, 8},   // call.i
    };
    for (const Case& c : cases) EXPECT_EQ(VM_InstructionLength(c.word), c.length) << std::hex << c.word;
}

TEST(Bytecode, BranchOffsetIsSignedWordsFromBits0To22) {
    EXPECT_EQ(VM_WordBranchWords(0xB6000001u), 1);
    EXPECT_EQ(VM_WordBranchBytes(0xB6000001u), 4);
    EXPECT_EQ(VM_WordBranchWords(0xB6400000u), -4194304);
    EXPECT_EQ(VM_WordBranchWords(0xB67FFFFFu), -1);
    // Bit 23 (the single-value "pushenv") is not part of the offset.
    EXPECT_EQ(VM_WordBranchWords(0xBA800003u), 3);
}

TEST(Bytecode, OperandSizesForListingAndInterpreterDifferOnlyForDebuggerStrings) {
    for (int t = 0; t < 16; ++t) {
        if (t == 7) {
            EXPECT_EQ(Code_OperandSize(t), 0);
            EXPECT_EQ(g_VMOperandSize[t], 4);
        } else {
            EXPECT_EQ(Code_OperandSize(t), g_VMOperandSize[t]) << t;
        }
    }
}

TEST(Bytecode, WordFields) {
    const std::uint32_t w = VM_MakeWord(0x15, eVMType_Variable, eVMType_Int, 0x0300);
    EXPECT_EQ(VM_WordSlot(w), eVMSlot_Set);
    EXPECT_EQ(VM_WordType1(w), eVMType_Variable);
    EXPECT_EQ(VM_WordType2(w), eVMType_Int);
    EXPECT_EQ(VM_WordVariant(w), 3);
    EXPECT_EQ(VM_WordImm16(0x840FFFFFu), -1);
    EXPECT_EQ(VM_WordSlot(0xFFFF0000u), eVMSlot_Break);
}

// The encoding of compiled script code: instruction words, data types, operands, branch
// offsets, variable references, instance kinds and the sub-codes of the special instruction.
// Everything here is plain decoding; the interpreter and the listing both build on it.
#pragma once

#include <cstdint>

#include "zarnith/value/function_registry.h"

// Opcode bytes as the compiler emits them (bits 24-31 of the instruction word).
enum eVMOpcode : std::uint8_t {
    eVMOp_PopV = 0x05,
    eVMOp_Conv = 0x07,
    eVMOp_Mul = 0x08,
    eVMOp_Div = 0x09,
    eVMOp_Rem = 0x0A,
    eVMOp_Mod = 0x0B,
    eVMOp_Add = 0x0C,
    eVMOp_Sub = 0x0D,
    eVMOp_And = 0x0E,
    eVMOp_Or = 0x0F,
    eVMOp_Xor = 0x10,
    eVMOp_Neg = 0x11,
    eVMOp_Not = 0x12,
    eVMOp_Shl = 0x13,
    eVMOp_Shr = 0x14,
    eVMOp_Set = 0x15,
    eVMOp_Pop = 0x45,
    eVMOp_PushV = 0x80,
    eVMOp_PushI = 0x84,
    eVMOp_Dup = 0x86,
    eVMOp_CallV = 0x99,
    eVMOp_Ret = 0x9C,
    eVMOp_Exit = 0x9D,
    eVMOp_PopZ = 0x9E,
    eVMOp_B = 0xB6,
    eVMOp_Bt = 0xB7,
    eVMOp_Bf = 0xB8,
    eVMOp_PushEnv = 0xBA,
    eVMOp_PopEnv = 0xBB,
    eVMOp_Push = 0xC0,
    eVMOp_PushLoc = 0xC1,
    eVMOp_PushGlb = 0xC2,
    eVMOp_PushBltn = 0xC3,
    eVMOp_Call = 0xD9,
    eVMOp_Break = 0xFF,
};

// Handler slots: the low five bits of the opcode byte select the behaviour.
enum eVMSlot : int {
    eVMSlot_Push = 0,
    eVMSlot_PushLoc = 1,
    eVMSlot_PushGlb = 2,
    eVMSlot_PushBltn = 3,
    eVMSlot_PushI = 4,
    eVMSlot_Pop = 5,
    eVMSlot_Dup = 6,
    eVMSlot_Conv = 7,
    eVMSlot_Mul = 8,
    eVMSlot_Div = 9,
    eVMSlot_Rem = 10,
    eVMSlot_Mod = 11,
    eVMSlot_Add = 12,
    eVMSlot_Sub = 13,
    eVMSlot_And = 14,
    eVMSlot_Or = 15,
    eVMSlot_Xor = 16,
    eVMSlot_Neg = 17,
    eVMSlot_Not = 18,
    eVMSlot_Shl = 19,
    eVMSlot_Shr = 20,
    eVMSlot_Set = 21,
    eVMSlot_B = 22,
    eVMSlot_Bt = 23,
    eVMSlot_Bf = 24,
    eVMSlot_Call = 25,
    eVMSlot_PushEnv = 26,
    eVMSlot_PopEnv = 27,
    eVMSlot_Ret = 28,
    eVMSlot_Exit = 29,
    eVMSlot_PopZ = 30,
    eVMSlot_Break = 31,
    eVMSlot_Count = 32,
};

enum eVMDataType : int {
    eVMType_Double = 0,      // .d
    eVMType_Float = 1,       // .f
    eVMType_Int = 2,         // .i
    eVMType_Long = 3,        // .l
    eVMType_Bool = 4,        // .b
    eVMType_Variable = 5,    // .v
    eVMType_String = 6,      // .s
    eVMType_DebugString = 7, // .ds
    eVMType_Delete = 8,      // .~
    eVMType_Unset = 9,       // .u
    eVMType_Error = 15,      // .e
};

enum eVMInstanceKind : int {
    eVMInst_Self = -1,
    eVMInst_Other = -2,
    eVMInst_All = -3,
    eVMInst_Noone = -4,
    eVMInst_Global = -5,
    eVMInst_Builtin = -6,
    eVMInst_Local = -7,
    eVMInst_LocalOrSelf = -8,
    eVMInst_StackTop = -9,
    eVMInst_Computed = -10,
    eVMInst_GlobalScope = -11,
    eVMInst_LocalChain = -12,
    eVMInst_Argument = -13,
    eVMInst_NoTarget = -14,
    eVMInst_Arguments = -15,
    eVMInst_Static = -16,
};

enum eVMBreakKind : int {
    eVMBreak_Debugger = 0,
    eVMBreak_ChkIndex = -1,
    eVMBreak_PushAF = -2,
    eVMBreak_PopAF = -3,
    eVMBreak_PushAC = -4,
    eVMBreak_SetOwner = -5,
    eVMBreak_IsStaticOk = -6,
    eVMBreak_SetStatic = -7,
    eVMBreak_SaveARef = -8,
    eVMBreak_RestoreARef = -9,
    eVMBreak_IsNullish = -10,
};


// Variable-reference operand bits.
constexpr std::uint32_t kVarRefSlotMask = 0x07FFFFFF;
constexpr std::uint32_t kVarRefReference = 0x10000000;
constexpr std::uint32_t kVarRefKindInImmediate = 0x20000000;
constexpr std::uint32_t kVarRefInstanceId = 0x40000000;
constexpr std::uint32_t kVarRefNoIndex = 0x80000000;
// Instance targets: below this an object index, from it an instance id (what kVarRefInstanceId
// adds to the kind).
constexpr std::int32_t kInstanceIdBase = 100000;

constexpr std::uint32_t kOperandFollows = 0x40000000;

// Bytes a value (".v") takes on the VM stack: a whole RValue.
constexpr int kVMValueSize = 16;
// Bytes of the VM stack a value of each type occupies (0 for the types that push nothing).
extern const std::uint8_t g_VMTypeSlotSize[16];
// Operand bytes the interpreter steps over after a word with bit 30 set.
extern const std::uint8_t g_VMOperandSize[16];

inline std::uint32_t VM_WordOpcode(std::uint32_t w) { return w >> 24; }
inline int VM_WordSlot(std::uint32_t w) { return static_cast<int>((w >> 24) & 0x1F); }
inline int VM_WordType1(std::uint32_t w) { return static_cast<int>((w >> 16) & 0xF); }
inline int VM_WordType2(std::uint32_t w) { return static_cast<int>((w >> 20) & 0xF); }
inline bool VM_WordHasOperand(std::uint32_t w) { return (w & kOperandFollows) != 0; }
inline std::int32_t VM_WordImm16(std::uint32_t w) { return static_cast<std::int16_t>(w & 0xFFFF); }
inline int VM_WordVariant(std::uint32_t w) { return static_cast<int>((w >> 8) & 0xF); }

// Signed word distance of a branch, "pushenv" or "popenv" (bits 0-22, sign-extended).
inline std::int32_t VM_WordBranchWords(std::uint32_t w) {
    return static_cast<std::int32_t>(w << 9) >> 9;
}
inline std::int32_t VM_WordBranchBytes(std::uint32_t w) { return VM_WordBranchWords(w) * 4; }

// Byte length of the instruction at the given word, operand included, as the interpreter steps.
inline int VM_InstructionLength(std::uint32_t w) {
    return 4 + (VM_WordHasOperand(w) ? g_VMOperandSize[VM_WordType1(w)] : 0);
}

inline std::uint32_t VM_MakeWord(int opcode, int type1, int type2, std::uint32_t imm16) {
    return (static_cast<std::uint32_t>(opcode & 0xFF) << 24) | (static_cast<std::uint32_t>(type2 & 0xF) << 20) |
           (static_cast<std::uint32_t>(type1 & 0xF) << 16) | (imm16 & 0xFFFF);
}

// Operand size as the code listing and the chunk loader count it (".ds" counts 0 here).
int Code_OperandSize(int type);

// The bytecode verifier: proves, before a block first runs, that every path through it leaves
// the VM stack the way each instruction expects. Bytecode comes from the game-data file (outside
// input), and the handlers read their operands by the types the instruction word declares: a
// block that does not verify would make them read a number as a string pointer or walk off the
// items of the running code.
//
// What holds for a block that verifies:
//   - every instruction decodes inside the block (operand included), branch, with-block and try
//     targets and the start offsets land on instructions (or the end of the block);
//   - on every path into an instruction the stack holds the same items (type and width, with
//     with-block frames as opaque items), so its depth agrees;
//   - every operand an instruction declares is on the stack at that width and type (4-byte
//     plain, 8-byte plain, string pointer or value; references exactly), and nothing reads
//     below the running code's first item or into a with-block frame;
//   - "dup" copies whole string and value items (so each copy owns its reference), swaps and
//     the swap form of "pop" move whole 4-byte cells outside with-block frames;
//   - every type form of every instruction loads, as its handler treats it: forms that always
//     raise end their path (a special instruction whose sub-code no handler can take, outside
//     -10..0; a typed operator whose declared pair has no result slot; a store of a value the
//     store cannot take; a typed conversion or a call of another type; a dynamic operand of a
//     type read as unset), and forms that do nothing leave the stack as it is (a push of types
//     8 to 14, "dup" of a type byte above .s or a swap of a type other than .i and .v, a typed
//     "neg" or "not" of a type without a stack item); a constant push without its operand word
//     pushes 0;
//   - string indices are inside the string table, function indices name a builtin, an existing
//     script, the function-from-stack index or an extension function;
//   - try positions are constants that land on instructions; a throw resumes at the catch (or
//     the finally when there is none) with the stack the hook found below its arguments plus
//     the thrown value, so that instruction's stack must be exactly that.
// Two shapes depend on values only known when the code runs; the handlers check them there:
// an instance kind taken from the stack never names targets on the stack (-9, -10), and
// "pushenv" takes the value below its target only when the instruction before it pushed the
// constant -9 (see VM_PushEnvTakesValue).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the verifier checks indices against; -1 leaves a table unchecked.
struct SVerifyLimits {
    std::int32_t stringCount = -1;   // entries of the string table (".s" pushes)
    std::int32_t builtinCount = -1;  // registered builtins (call indices below 100000)
    std::int32_t scriptCount = -1;   // script slots (call indices 100000 + slot)
    std::int32_t tryHookIndex = -1;  // the builtin "@@try_hook@@", whose arguments are try positions
};

// Per-instruction facts of a verified block, in instruction order. A handler may trust them
// for any instruction whose `reachable` is set: the stack holds at least `itemsAboveFrame`
// items above the innermost with-block frame (or the code's own first item), of which the top
// two have the types given (eVMDataType values, -1 when fewer items are there).
struct SVerifiedInstruction {
    std::int32_t pc = 0;                // byte offset in the block
    bool reachable = false;             // some start offset or try position reaches it
    std::int32_t stackBytes = 0;        // bytes above the innermost with-block frame
    std::int32_t itemsAboveFrame = 0;   // items above the innermost with-block frame
    std::int32_t withDepth = 0;         // with-block frames under them
    std::int8_t topType = -1;           // type of the top item
    std::int8_t secondType = -1;        // type of the item below it
};

// The items the stack holds where a run of the block can end: at a "ret" (its value included, the
// undefined one a "ret.e" pushes too) or an "exit", or past the last instruction. Types bottom
// first (eVMDataType values, kVerifiedWithFrame for a with-block frame).
constexpr std::int8_t kVerifiedWithFrame = -1;
struct SVerifiedEnd {
    std::int32_t pc = 0;  // the ending instruction's; the block's size past the last one
    std::vector<std::int8_t> items;
    bool operator==(const SVerifiedEnd&) const = default;
};

struct SVerifyResult {
    bool ok = false;
    std::int32_t offset = -1;  // byte offset of the refused instruction
    std::string message;       // why it was refused
    std::vector<SVerifiedInstruction> instructions;
    std::vector<SVerifiedEnd> ends;  // each distinct one once
    // By instruction, in pc order: the items below those the instruction reads, moves or pops,
    // which its stack still holds when it raises an error that ends the run; only where they
    // hold a string or a value, and none where a with-block frame is among them.
    std::vector<SVerifiedEnd> errorEnds;
    // Asked for before the run (-1: not asked): the items the stack holds where the instruction
    // at this pc starts (types bottom first, kVerifiedWithFrame for a with-block frame) and how
    // many of them, from the bottom, the instruction leaves alone.
    std::int32_t itemsAtPc = -1;
    std::vector<std::int8_t> itemsAt;
    std::int32_t untouchedItemsAt = 0;
};

// Verifies the block (`size` bytes of instruction words) for the given start offsets (each
// code entry sharing the block brings its own; each starts with an empty stack).
bool VM_VerifyCode(const std::uint32_t* words, std::int32_t size, const std::int32_t* starts, int startCount,
                   const SVerifyLimits& limits, SVerifyResult* result);

// Whether a "pushenv" at byte offset pc of a block takes the value below its target when the
// target is -9: only when the instruction right before it pushed the constant -9, which is
// what the verifier proved the stack for. indexOfPc has one entry per word of the block,
// negative for words that start no instruction (the prepared code's map).
bool VM_PushEnvTakesValue(const std::uint32_t* words, std::int32_t pc, const std::int32_t* indexOfPc);

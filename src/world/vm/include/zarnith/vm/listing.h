// The code listing: one text line per instruction, with its bytes, mnemonic, type suffixes and
// operand. Used for tracing; our assembler reads the same text back.
#pragma once

#include <string>

struct tagIConsole;
class VMBuffer;

const char* VM_OpcodeName(unsigned opcode, unsigned word);
const char* VM_TypeSuffix(int type);

// Lists the instruction at byte position `position` of `block` through the console; returns
// the position after the instruction and its operand.
int VM_ListInstruction(const void* block, int position, tagIConsole* console);
void VM_ListCode(const VMBuffer* buffer, tagIConsole* console);

// Where a listing takes the texts that operands name. Null members fall back to the VM's own
// tables (game strings, debugger strings, variable names, builtin names).
struct SVMListingSources {
    void* user = nullptr;
    const char* (*stringText)(void* user, int index) = nullptr;
    const char* (*variableName)(void* user, int id) = nullptr;
};

// The line VM_ListInstruction prints, without the leading "[address] " column; the address
// column is the only part that depends on where the code lies in memory. Appends to `line`.
int VM_FormatInstruction(const void* block, int position, std::string* line,
                         const SVMListingSources* sources = nullptr);

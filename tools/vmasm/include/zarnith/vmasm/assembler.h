// Our bytecode assembler. It reads the text the code listing prints (mnemonics with their type
// suffixes, operands, branch targets) and writes the exact instruction words and operands.
//
// Source lines:
//   label:                       a branch target (may precede an instruction on the same line)
//   push.d     2.5               mnemonic with suffixes, then the operand as the listing prints it
//   b          loop              branch to a label, or to an absolute byte position (0x00000010)
//   call.i     show_message argc=1
//   .word      0x9D0F0000        raw instruction words
//   ; comment                    a ';' outside a string starts a comment
// Fields the listing does not print are written as annotations after the operand:
//   imm=N  argc=N  kind=N|self|other|all|noone|global|builtin|local|stacktop|globalscope|static
//   variant=N (bits 8-11)  t1=N|.x  t2=N|.x (unprinted types)  bit23=0|1  ref=0xA0000000 (bits
//   27-31 of a variable reference)  slot=N (slot id for $unknown$)
// A whole listing line ("[address] position : bytes  mnemonic operand") is accepted too: its
// bytes supply the unprinted fields, and the text must agree with them, so a listing assembles
// back into the code it was printed from.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vmasm {

// How names in operands become numbers and back.
class Names {
public:
    virtual ~Names() = default;
    // Slot id of a variable name, or -1 when the name cannot be given one.
    virtual int VariableId(const std::string& name) = 0;
    // Name of a slot id, or null.
    virtual const char* VariableName(int id) = 0;
    // Index of a builtin function, or -1. The default looks in the builtin table.
    virtual int BuiltinIndex(const std::string& name);
};

// Gives variable names the slot ids 100000 + i in order of first use.
class LocalNames : public Names {
public:
    int VariableId(const std::string& name) override;
    const char* VariableName(int id) override;
    const std::vector<std::string>& Variables() const { return m_names; }

private:
    std::vector<std::string> m_names;
};

// The runtime's variable-name table: names get their ids from Variable_FindOrAdd.
class CRuntimeNames : public Names {
public:
    int VariableId(const std::string& name) override;
    const char* VariableName(int id) override;
};

struct Program {
    std::vector<std::uint32_t> words;
    std::vector<std::string> strings;   // the string table that ".s" operands index
    std::map<std::string, int> labels;  // byte positions
    std::map<int, int> sourceLines;     // byte position of each instruction: its line in the source

    int SizeBytes() const { return static_cast<int>(words.size() * 4); }
    // The string table in the game-data layout: at blob + offsets[i] a u32 length, the text and
    // a zero byte.
    void BuildStringTable(std::vector<std::uint8_t>* blob, std::vector<std::uint32_t>* offsets) const;
};

struct Error {
    int line = 0;
    std::string message;
    std::string Text() const;  // "line N: message"
};

bool Assemble(std::string_view source, Program* out, Error* error, Names* names);

// The number of a kind= word (self -1 ... static -16); false for any other text.
bool KindByName(std::string_view name, int* kind);

// The listing of a program, one line per instruction, without the address column.
std::string List(const Program& program, Names* names);

}  // namespace vmasm

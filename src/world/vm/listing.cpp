/*
 * Turns VM instruction words into readable text, one line per instruction. VM_ListCode walks a
 * buffer and hands each position to VM_ListInstruction, which adds the address, has
 * VM_FormatInstruction decode the word and its operand, and prints the line. The position returned
 * by the formatter drives the walk. The formatter knows nothing of the buffer's size, so whoever
 * calls it must first make sure the whole instruction is there.
 */
#include "zarnith/vm/listing.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/vm_buffer.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/value/variable_names.h"

namespace {

// The attribute lets the compiler check the arguments, from parameter 3 on, against the format in
// parameter 2.
void AppendF(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendF(std::string* out, const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (n < 0) return;
    // n leaves out the terminator: 127 characters fit the small buffer, 128 do not and take the
    // slower path below.
    if (static_cast<std::size_t>(n) < sizeof(small)) {
        out->append(small, static_cast<std::size_t>(n));
        return;
    }
    std::size_t at = out->size();
    // vsnprintf also writes a terminator, so the string grows by one byte more than the text needs
    // and is cut back at the end.
    out->resize(at + static_cast<std::size_t>(n) + 1);
    // The first vsnprintf used up the argument list, so it has to be started again.
    va_start(args, format);
    std::vsnprintf(out->data() + at, static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    out->resize(at + static_cast<std::size_t>(n));
}

// Operands follow a 4-byte word, so an 8-byte value may sit on a 4-byte boundary; memcpy reads it
// without needing alignment.
template <typename T>
T ReadAt(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Width counts from start, not from the beginning of the string. Text already wider is left whole.
void PadTo(std::string* out, std::size_t start, std::size_t width) {
    std::size_t used = out->size() - start;
    if (used < width) out->append(width - used, ' ');
}

}  // namespace

// The word matters only for opcode 0xFF, whose low 16 bits hold a signed sub-code: 0xFFFE is -2,
// "pushaf". The result is never null, so callers can measure it directly.
const char* VM_OpcodeName(unsigned opcode, unsigned word) {
    switch (opcode & 0xFF) {
        case 0x05: return "popv";
        case 0x07: return "conv";
        case 0x08: return "mul";
        case 0x09: return "div";
        case 0x0A: return "rem";
        case 0x0B: return "mod";
        case 0x0C: return "add";
        case 0x0D: return "sub";
        case 0x0E: return "and";
        case 0x0F: return "or";
        case 0x10: return "xor";
        case 0x11: return "neg";
        case 0x12: return "not";
        case 0x13: return "shl";
        case 0x14: return "shr";
        case 0x15: return "set";
        case 0x45: return "pop";
        case 0x80: return "pushv";
        case 0x84: return "push.i";
        case 0x86: return "dup";
        case 0x99: return "call";
        case 0x9C: return "ret";
        case 0x9D: return "exit";
        case 0x9E: return "popz";
        case 0xB6: return "b";
        case 0xB7: return "bt";
        case 0xB8: return "bf";
        case 0xBA: return "pushenv";
        case 0xBB: return "popenv";
        case 0xC0: return "push";
        case 0xC1: return "push.l";
        case 0xC2: return "push.g";
        case 0xC3: return "push.b";
        case 0xD9: return "call";
        case 0xFF:
            switch (static_cast<std::int16_t>(word & 0xFFFF)) {
                case -1: return "chkindex";
                case -2: return "pushaf";
                case -3: return "popaf";
                case -4: return "pushac";
                case -5: return "setowner";
                case -6: return "isstaticok";
                case -7: return "setstatic";
                case -8: return "savearef";
                case -9: return "restorearef";
                default: return "break";
            }
        default: return "unknown";
    }
}

// The mask keeps any value inside the 16 entries: 18 becomes 2 and gives ".i". Types 10 to 14 have
// no suffix.
const char* VM_TypeSuffix(int type) {
    static const char* const kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                            ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return kSuffix[type & 15];
}

int VM_FormatInstruction(const void* block, int position, std::string* line, const SVMListingSources* sources) {
    const std::uint8_t* code = static_cast<const std::uint8_t*>(block);
    const std::uint8_t* at = code + position;
    // The opcode is the top byte, the types are two 4-bit fields below it, and the low half is an
    // immediate. 0x840F0005 splits into opcode 0x84, type1 15, type2 0 and immediate 5.
    const std::uint32_t w = ReadAt<std::uint32_t>(at);
    const unsigned opcode = w >> 24;
    const int type1 = (w >> 16) & 15;
    const int type2 = (w >> 20) & 15;
    // Bit 0x40 of the opcode says that an operand follows the word; without it the instruction is
    // just 4 bytes.
    const int length = 4 + ((opcode & 0x40) ? Code_OperandSize(type1) : 0);

    AppendF(line, "%08x : ", static_cast<unsigned>(position));
    std::size_t column = line->size();
    for (int i = 0; i < length; ++i) AppendF(line, "%02x", at[i]);
    // A word with an 8-byte operand takes 24 hex digits, so width 25 still leaves one space before
    // the mnemonic.
    PadTo(line, column, 25);

    const char* mnemonic = VM_OpcodeName(opcode, w);
    line->append(mnemonic);
    std::size_t field = std::strlen(mnemonic);
    // Bits 0x80 and 0x20 decide the suffixes: push (0xC0) shows one type, conv (0x07) shows two,
    // and branches (0xB6) show none.
    if ((opcode & 0xA0) == 0x80) {
        line->append(VM_TypeSuffix(type1));
        field += 2;
    } else if ((opcode & 0xA0) == 0) {
        line->append(VM_TypeSuffix(type1));
        line->append(VM_TypeSuffix(type2));
        field += 4;
    }
    // Operands line up 10 characters after the mnemonic starts: "push.i" with ".e" counts 8 and
    // gets two spaces.
    if (field < 10)
        line->append(10 - field, ' ');
    else if (opcode == 0xFF)
        line->push_back(' ');  // "isstaticok" and "restorearef" fill the column before their code

    const std::uint8_t* operand = at + 4;
    // Tested before the operand bit because this opcode lacks it: the value sits in the word's low
    // half and is signed, so 0xFFFF prints as -1.
    if (opcode == 0x84) {
        AppendF(line, "%d", static_cast<int>(static_cast<std::int16_t>(w & 0xFFFF)));
    } else if (opcode & 0x40) {
        switch (type1) {
            case eVMType_Double: AppendF(line, "%f", ReadAt<double>(operand)); break;
            case eVMType_Float: AppendF(line, "%f", static_cast<double>(ReadAt<float>(operand))); break;
            case eVMType_Int: {
                std::int32_t v = ReadAt<std::int32_t>(operand);
                // Only a call whose index lies in the builtin range is shown by name. Script
                // indices, and ints of other opcodes, stay numbers.
                const SBuiltinFunction* f = (opcode == 0xD9 && v >= 0 && v < kFunctionIndexScriptBase)
                                                ? Function_Entry(v)
                                                : nullptr;
                if (f)
                    line->append(f->name);
                else
                    AppendF(line, "%d", v);
                break;
            }
            case eVMType_Long:
                AppendF(line, "%lld", static_cast<long long>(ReadAt<std::int64_t>(operand)));
                break;
            // A bool takes a full 32-bit operand, and only exactly 1 prints as true.
            case eVMType_Bool: line->append(ReadAt<std::int32_t>(operand) == 1 ? "true" : "false"); break;
            case eVMType_Variable: {
                std::uint32_t ref = ReadAt<std::uint32_t>(operand);
                // The slot bits are looked up as a variable id only when this flag is set. A
                // caller's lookup, if given, replaces the global name table.
                if (ref & kVarRefKindInImmediate) {
                    int id = static_cast<int>(ref & kVarRefSlotMask);
                    const char* name = (sources && sources->variableName) ? sources->variableName(sources->user, id)
                                                                          : Variable_GetName(id);
                    AppendF(line, "$%s$", name ? name : "<unknown variable>");
                }
                else
                    line->append("$unknown$");
                break;
            }
            case eVMType_String: {
                std::int32_t index = ReadAt<std::int32_t>(operand);
                const char* text = (sources && sources->stringText) ? sources->stringText(sources->user, index)
                                                                    : VM_GetString(index);
                AppendF(line, "\"%s\"", text ? text : "");
                break;
            }
            case eVMType_DebugString: {
                const char* text = VM_GetDebuggerString(ReadAt<std::int32_t>(operand));
                AppendF(line, "\"%s\"", text ? text : "");
                break;
            }
            // The number comes from the word's low half, not from operand bytes; for opcode 0xFF
            // it is the sub-code.
            case eVMType_Error: AppendF(line, "%d", static_cast<int>(static_cast<std::int16_t>(w & 0xFFFF))); break;
            default: break;
        }
    } else if (opcode & 0x20) {
        // The distance counts from the branch's own position, so the sum is an offset that can be
        // matched with the first column of a formatted line.
        AppendF(line, "0x%08x", static_cast<unsigned>(position + VM_WordBranchBytes(w)));
    }
    line->append("\n");
    return position + length;
}

int VM_ListInstruction(const void* block, int position, tagIConsole* console) {
    std::string line;
    const std::uint8_t* at = static_cast<const std::uint8_t*>(block) + position;
    // Only the low 32 bits of the address are shown, which keeps the column at 8 digits.
    AppendF(&line, "[%08x] ", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(at) & 0xFFFFFFFFu));
    int next = VM_FormatInstruction(block, position, &line);
    // The line may hold script text with '%' in it, so it is never the format.
    if (console) console->Output("%s", line.c_str());
    // The next position is returned even without a console, so a walk still advances.
    return next;
}

void VM_ListCode(const VMBuffer* buffer, tagIConsole* console) {
    if (!buffer || !buffer->words) return;
    // Each instruction is at least 4 bytes long, so pos always moves on and the loop ends.
    for (int pos = 0; pos < buffer->size;) {
        // An instruction cut off by the end of the buffer is not read.
        const std::uint32_t w = buffer->words[pos / 4];
        // With size 16, a push of a double at 8 needs 12 bytes and would end at 20, so the listing
        // stops there.
        if (pos + 4 + (((w >> 24) & 0x40) ? Code_OperandSize(VM_WordType1(w)) : 0) > buffer->size) break;
        pos = VM_ListInstruction(buffer->words, pos, console);
    }
}

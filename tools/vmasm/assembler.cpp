/*
 * Assembles text into VM bytecode and lists bytecode back as text. Assemble works in two passes:
 * ParseLine turns each line into an SParsed and records labels, then Emit resolves branches and
 * strings and appends the words. A line may be plain assembly or a line of the listing with its
 * byte column; then the bytes supply what the text leaves out, and the result is listed again and
 * compared with the source. Errors travel as SFailure exceptions up to Assemble, which adds the
 * line number and empties the program.
 */
#include "zarnith/vmasm/assembler.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/listing.h"

namespace vmasm {

bool KindByName(std::string_view name, int* kind) {
    static const struct {
        const char* name;
        int kind;
    } kNames[] = {{"self", -1},   {"other", -2},    {"all", -3},          {"noone", -4},
                  {"global", -5}, {"builtin", -6},  {"local", -7},        {"stacktop", -9},
                  {"globalscope", -11}, {"static", -16}};
    for (const auto& k : kNames)
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    return false;
}

int Names::BuiltinIndex(const std::string& name) { return Function_FindBuiltin(name.c_str()); }

// Ids are handed out in order of first use: the first new name gets VARIABLE_ID_BASE, the second
// one more, and a repeated name gets its old id.
int LocalNames::VariableId(const std::string& name) {
    for (std::size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return VARIABLE_ID_BASE + static_cast<int>(i);
    m_names.push_back(name);
    return VARIABLE_ID_BASE + static_cast<int>(m_names.size() - 1);
}

// An id outside the range given out so far yields null.
const char* LocalNames::VariableName(int id) {
    int i = id - VARIABLE_ID_BASE;
    return (i >= 0 && i < static_cast<int>(m_names.size())) ? m_names[static_cast<std::size_t>(i)].c_str() : nullptr;
}

int CRuntimeNames::VariableId(const std::string& name) { return Variable_FindOrAdd(name.c_str()); }

// The registry answers an unknown id with a placeholder text; it is turned into null here so that
// both Names classes report a missing name alike.
const char* CRuntimeNames::VariableName(int id) {
    const char* name = Variable_GetName(id);
    return std::strcmp(name, "<unknown variable>") == 0 ? nullptr : name;
}

// An entry is a 4-byte length, the characters and a zero byte, and its offset points at the
// length. "ab" takes 7 bytes, so the next string starts at 7. The length does not count the zero.
void Program::BuildStringTable(std::vector<std::uint8_t>* blob, std::vector<std::uint32_t>* offsets) const {
    blob->clear();
    offsets->clear();
    for (const std::string& s : strings) {
        offsets->push_back(static_cast<std::uint32_t>(blob->size()));
        std::uint32_t n = static_cast<std::uint32_t>(s.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&n);
        blob->insert(blob->end(), p, p + 4);
        blob->insert(blob->end(), s.begin(), s.end());
        blob->push_back(0);
    }
}

std::string Error::Text() const { return "line " + std::to_string(line) + ": " + message; }

namespace {

// Carries only the message; the parsing code does not need to know which line it is on.
struct SFailure {
    std::string message;
};

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Messages longer than 511 characters are cut off, not refused. The format attribute above lets
// the compiler check the arguments.
[[noreturn]] void Fail(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    throw SFailure{text};
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Takes the next word off the front of rest. An empty result means that nothing is left, which the
// loops over tokens use as their end.
std::string_view NextToken(std::string_view* rest) {
    *rest = Trim(*rest);
    std::size_t n = 0;
    while (n < rest->size() && !IsSpace((*rest)[n])) ++n;
    std::string_view token = rest->substr(0, n);
    rest->remove_prefix(n);
    return token;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 010 is 8. The copy gives
// strtoll the terminator a string_view lacks. Overflow and trailing characters both count as "not
// an integer".
std::optional<long long> ParseInteger(std::string_view token) {
    if (token.empty()) return std::nullopt;
    std::string s(token);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != 0) return std::nullopt;
    return v;
}

long long IntegerIn(std::string_view token, long long lo, long long hi, const char* what) {
    auto v = ParseInteger(token);
    if (!v) Fail("%s '%.*s' is not an integer", what, static_cast<int>(token.size()), token.data());
    if (*v < lo || *v > hi)
        Fail("%s %lld is out of range (%lld to %lld)", what, *v, lo, hi);
    return *v;
}

// Suffixes in the order they must be tried (".ds" before ".d").
struct Suffix {
    const char* text;
    int type;
};
const Suffix kSuffixes[] = {{".ds", 7}, {".d", 0}, {".f", 1}, {".i", 2}, {".l", 3}, {".b", 4},
                            {".v", 5},  {".s", 6}, {".~", 8}, {".u", 9}, {".e", 15}};

// Accepts a suffix such as ".i" or the bare number of the type, which also reaches types without a
// suffix.
int ParseType(std::string_view token) {
    for (const Suffix& s : kSuffixes)
        if (token == s.text) return s.type;
    return static_cast<int>(IntegerIn(token, 0, 15, "type"));
}

// Bits 7 and 5 of the opcode tell how many types it carries: 0x84 has only bit 7 and takes one
// suffix, 0x0C has neither and takes two, 0xB6 has both and takes none.
int SuffixCount(unsigned opcode) {
    if ((opcode & 0xA0) == 0x80) return 1;
    if ((opcode & 0xA0) == 0) return 2;
    return 0;
}

// With hasImm set, the name itself fixes the low 16 bits of the word, as for the members of the
// 0xFF family.
struct SMnemonic {
    unsigned opcode;
    const char* name;
    bool hasImm;
    int imm;
};

// The names come from VM_OpcodeName, the source the listing's mnemonics have to match. The table
// is built once, on first use.
const std::vector<SMnemonic>& Mnemonics() {
    static const std::vector<SMnemonic> table = [] {
        std::vector<SMnemonic> t;
        const unsigned plain[] = {0x05, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
                                  0x13, 0x14, 0x15, 0x45, 0x80, 0x84, 0x86, 0x99, 0x9C, 0x9D, 0x9E, 0xB6, 0xB7,
                                  0xB8, 0xBA, 0xBB, 0xC0, 0xC1, 0xC2, 0xC3, 0xD9};
        for (unsigned op : plain) t.push_back({op, VM_OpcodeName(op, 0), false, 0});
        for (int code = -1; code >= -9; --code)
            t.push_back({0xFF, VM_OpcodeName(0xFF, static_cast<std::uint16_t>(code)), true, code});
        // The general form of 0xFF: its immediate comes from the operand text, not from the name.
        t.push_back({0xFF, "break", false, 0});
        return t;
    }();
    return table;
}

int ParseKind(std::string_view v) {
    if (int kind = 0; KindByName(v, &kind)) return kind;
    if (!ParseInteger(v))
        Fail("kind '%.*s' is neither a number nor one of self, other, all, noone, global, builtin, local, stacktop, "
             "globalscope, static",
             static_cast<int>(v.size()), v.data());
    // The range covers both the signed and the unsigned spelling of a 16-bit field: -1 and 65535
    // store the same bits.
    return static_cast<int>(IntegerIn(v, -32768, 65535, "kind"));
}

// One instruction as parsed from its line, before branch targets are resolved.
struct SParsed {
    int line = 0;
    // Byte offset from the start of the code, not an index of words.
    int position = 0;
    bool raw = false;  // ".word"
    std::vector<std::uint32_t> rawWords;

    std::uint32_t word = 0;
    // Marks the bits of word that the text determined. In a listing line only these are compared
    // with the bytes; the others are taken from the bytes.
    std::uint32_t wordMask = 0;
    std::uint64_t operand = 0;
    // Does the same for the operand; 0 means that the text gives nothing exact enough to compare.
    std::uint64_t operandMask = 0;
    int length = 4;

    bool isBranch = false;
    std::string targetLabel;
    // Used only when targetLabel is empty.
    long long targetPosition = -1;

    bool isString = false;
    std::string stringText;

    bool hasListing = false;
    std::vector<std::uint8_t> bytes;
    std::string listingText;  // from the position column on, for the final check
};

// Replaces the field and records its bits as known, so a later call for the same field wins.
// Masking after the shift cuts negative values to size: -1 in a 16-bit field becomes 0xFFFF.
void SetField(SParsed* p, std::uint32_t mask, int shift, std::uint32_t value) {
    p->word = (p->word & ~mask) | ((value << shift) & mask);
    p->wordMask |= mask;
}

// Accepts one, two or three whole words, the lengths an instruction can have.
void ParseBytes(std::string_view hex, std::vector<std::uint8_t>* out) {
    if (hex.empty() || hex.size() % 2 != 0) Fail("malformed byte column");
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (!IsHex(hex[i]) || !IsHex(hex[i + 1])) Fail("malformed byte column");
        out->push_back(static_cast<std::uint8_t>(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16)));
    }
    if (out->size() != 4 && out->size() != 8 && out->size() != 12) Fail("byte column of %zu bytes", out->size());
}

// The column shows bytes in memory order, so they are copied unchanged: on a little-endian machine
// 05 00 0F 84 reads as 0x840F0005.
std::uint32_t BytesWord(const std::vector<std::uint8_t>& b) {
    std::uint32_t w;
    std::memcpy(&w, b.data(), 4);
    return w;
}

// The operand is what follows the first word; an instruction of 4 bytes has none and gives 0.
std::uint64_t BytesOperand(const std::vector<std::uint8_t>& b) {
    std::uint64_t v = 0;
    if (b.size() > 4) std::memcpy(&v, b.data() + 4, b.size() - 4);
    return v;
}

// Parses the instruction part of a line: mnemonic, operand, annotations.
void ParseInstruction(std::string_view body, SParsed* p, Names* names) {
    std::string_view rest = body;
    std::string_view token = NextToken(&rest);

    // Choose the opcode: the mnemonic must be followed by exactly the suffixes the listing
    // prints for it; a listing line may omit suffixes of types that print as nothing.
    const SMnemonic* chosen = nullptr;
    // Here -1 stands for a suffix that was not written.
    int types[2] = {-1, -1};
    int suffixes = 0;
    const std::uint32_t listedOpcode = p->hasListing ? (BytesWord(p->bytes) >> 24) : 0;
    for (const SMnemonic& m : Mnemonics()) {
        std::size_t n = std::strlen(m.name);
        if (token.substr(0, n) != m.name) continue;
        std::string_view tail = token.substr(n);
        int found[2] = {-1, -1};
        int count = 0;
        bool ok = true;
        // Strips suffixes off the end of the token one by one. Unknown text, or a third suffix,
        // leaves ok false and rules this mnemonic out.
        while (!tail.empty() && ok) {
            ok = false;
            for (const Suffix& s : kSuffixes) {
                std::size_t k = std::strlen(s.text);
                if (tail.substr(0, k) == s.text && count < 2) {
                    found[count++] = s.type;
                    tail.remove_prefix(k);
                    ok = true;
                    break;
                }
            }
        }
        if (!ok || !tail.empty()) continue;
        int want = SuffixCount(m.opcode);
        // Plain assembly has to spell out every type. A listing line may have fewer suffixes,
        // because its bytes still hold the types.
        if (count > want || (count < want && !p->hasListing)) continue;
        if (p->hasListing && m.opcode != listedOpcode) continue;
        // Several names share opcode 0xFF, so in a listing line the immediate in the bytes has to
        // match the name as well.
        if (m.hasImm && p->hasListing && static_cast<std::int16_t>(BytesWord(p->bytes) & 0xFFFF) != m.imm) continue;
        // Of two names that both fit the token, the longer one is kept.
        if (chosen && std::strlen(m.name) < std::strlen(chosen->name)) continue;
        // "call" names two opcodes: with an index operand (".i") and with the callee on the stack.
        if (chosen && std::strlen(m.name) == std::strlen(chosen->name) && !p->hasListing &&
            (m.opcode == eVMOp_CallV) != (found[0] == eVMType_Variable))
            continue;
        chosen = &m;
        types[0] = found[0];
        types[1] = found[1];
        suffixes = count;
    }
    if (!chosen) {
        if (p->hasListing && token.substr(0, 7) == "unknown") {
            // An opcode without a mnemonic: the bytes are all there is.
            p->word = BytesWord(p->bytes);
            // Only the opcode byte is held against the bytes here; the comparison with the new
            // listing in Verify covers the rest of the line.
            p->wordMask = 0xFF000000;
            p->length = static_cast<int>(p->bytes.size());
            return;
        }
        Fail("unknown mnemonic '%.*s'", static_cast<int>(token.size()), token.data());
    }

    const unsigned opcode = chosen->opcode;
    SetField(p, 0xFF000000, 24, opcode);
    if (chosen->hasImm) SetField(p, 0xFFFF, 0, static_cast<std::uint16_t>(chosen->imm));
    // Bit 6 clear with bit 5 set marks a branch: 0xB6 qualifies, 0xFF does not because its bit 6
    // is set. Such words keep a distance where others keep types.
    const bool branchLike = !(opcode & 0x40) && (opcode & 0x20);
    if (suffixes >= 1) SetField(p, 0x000F0000, 16, static_cast<std::uint32_t>(types[0]));
    if (suffixes >= 2) SetField(p, 0x00F00000, 20, static_cast<std::uint32_t>(types[1]));
    // No suffix names this type in the text, so plain assembly has to set it here; a listing line
    // has it in its bytes.
    if (opcode == 0xFF && !p->hasListing) SetField(p, 0x000F0000, 16, eVMType_Error);

    // Operand text.
    rest = Trim(rest);
    std::string_view operandText;
    if (!rest.empty() && rest.front() == '"') {
        // The string runs to the last quote on the line, so quotes inside it need no escape: "a"b"
        // holds a"b.
        std::size_t close = rest.rfind('"');
        if (close == 0) Fail("unterminated string");
        operandText = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
    } else if (!rest.empty() && rest.front() == '$') {
        std::size_t close = rest.find('$', 1);
        if (close == std::string_view::npos) Fail("unterminated variable name");
        operandText = rest.substr(0, close + 1);
        rest.remove_prefix(close + 1);
    } else {
        std::string_view look = rest;
        std::string_view t = NextToken(&look);
        // A word with '=' is already an annotation, which means that the instruction has no
        // operand text.
        if (!t.empty() && t.find('=') == std::string_view::npos) {
            operandText = t;
            rest = look;
        }
    }

    // Annotations.
    std::optional<long long> slot, ref;
    // Annotations are applied after the suffixes and in the order written, so t1= replaces the
    // type a suffix gave.
    while (true) {
        std::string_view a = NextToken(&rest);
        if (a.empty()) break;
        std::size_t eq = a.find('=');
        if (eq == std::string_view::npos || eq == 0)
            Fail("unexpected '%.*s'", static_cast<int>(a.size()), a.data());
        std::string_view key = a.substr(0, eq), value = a.substr(eq + 1);
        if (key == "imm" || key == "argc") {
            SetField(p, 0xFFFF, 0, static_cast<std::uint32_t>(IntegerIn(value, -32768, 65535, "immediate")));
        } else if (key == "kind") {
            SetField(p, 0xFFFF, 0, static_cast<std::uint32_t>(ParseKind(value)));
        } else if (key == "variant") {
            // These four bits lie inside the 16-bit immediate, so an imm= or kind= written later
            // on the line replaces them.
            SetField(p, 0x0F00, 8, static_cast<std::uint32_t>(IntegerIn(value, 0, 15, "variant")));
        } else if (key == "t1" || key == "t2") {
            if (branchLike) Fail("branch words have no type fields");
            int shift = key == "t1" ? 16 : 20;
            SetField(p, 0xFu << shift, shift, static_cast<std::uint32_t>(ParseType(value)));
        } else if (key == "bit23") {
            if (!branchLike) Fail("bit23 belongs to branch words");
            SetField(p, 0x00800000, 23, static_cast<std::uint32_t>(IntegerIn(value, 0, 1, "bit23")));
        } else if (key == "slot") {
            slot = IntegerIn(value, 0, kVarRefSlotMask, "slot");
        } else if (key == "ref") {
            ref = IntegerIn(value, 0, 0xFFFFFFFFll, "ref");
            if (*ref & kVarRefSlotMask) Fail("ref holds bits 27-31 only");
        } else {
            Fail("unknown annotation '%.*s'", static_cast<int>(key.size()), key.data());
        }
    }

    const std::uint32_t listedWord = p->hasListing ? BytesWord(p->bytes) : 0;
    // When the text leaves out the first type, it is read from the listed bytes; without it the
    // operand size below could not be known.
    const int type1 = (p->wordMask & 0x000F0000) ? VM_WordType1(p->word) : VM_WordType1(listedWord);
    p->length = 4 + ((opcode & 0x40) ? Code_OperandSize(type1) : 0);
    // Covers the operand's width: 64 bits for an instruction of 12 bytes, otherwise 32.
    const std::uint64_t fullMask = p->length == 12 ? ~0ull : 0xFFFFFFFFull;
    auto needOperand = [&] {
        if (operandText.empty()) Fail("%s needs an operand", chosen->name);
    };
    auto noOperand = [&] {
        if (!operandText.empty())
            Fail("unexpected operand '%.*s'", static_cast<int>(operandText.size()), operandText.data());
    };
    // Puts the operand into the low 16 bits of the word. If the mnemonic or an annotation already
    // set any of them, both have to give the same value.
    auto immOperand = [&] {
        needOperand();
        std::uint32_t v = static_cast<std::uint16_t>(IntegerIn(operandText, -32768, 32767, "immediate"));
        if ((p->wordMask & 0xFFFF) && (p->word & 0xFFFF) != v) Fail("operand disagrees with the immediate");
        SetField(p, 0xFFFF, 0, v);
    };

    // This opcode has bit 6 clear, so no operand word follows; its value sits in the instruction
    // word itself.
    if (opcode == 0x84) {
        immOperand();
    } else if (opcode & 0x40) {
        switch (type1) {
            case eVMType_Double: {
                needOperand();
                std::string s(operandText);
                char* end = nullptr;
                double d = std::strtod(s.c_str(), &end);
                if (end == s.c_str() || *end) Fail("'%s' is not a number", s.c_str());
                // The listing rounds to six decimals: with bytes the check is the re-listing.
                std::memcpy(&p->operand, &d, 8);
                p->operandMask = p->hasListing ? 0 : fullMask;
                break;
            }
            case eVMType_Float: {
                needOperand();
                std::string s(operandText);
                char* end = nullptr;
                float f = std::strtof(s.c_str(), &end);
                if (end == s.c_str() || *end) Fail("'%s' is not a number", s.c_str());
                std::uint32_t bits;
                std::memcpy(&bits, &f, 4);
                p->operand = bits;
                p->operandMask = p->hasListing ? 0 : fullMask;
                break;
            }
            case eVMType_Int: {
                needOperand();
                auto v = ParseInteger(operandText);
                if (v) {
                    // Takes signed and unsigned spellings of 32 bits: -1 and 4294967295 give the
                    // same operand.
                    if (*v < INT32_MIN || *v > 0xFFFFFFFFll) Fail("operand %lld is out of range", *v);
                    p->operand = static_cast<std::uint32_t>(*v);
                    p->operandMask = fullMask;
                } else if (opcode == 0xD9) {
                    // A builtin may be written by name. If a listing line has a name the registry
                    // does not find, the operand mask stays 0 and the index comes from the bytes.
                    int index = names->BuiltinIndex(std::string(operandText));
                    if (index < 0 && !p->hasListing)
                        Fail("unknown builtin function '%.*s'", static_cast<int>(operandText.size()),
                             operandText.data());
                    if (index >= 0) {
                        p->operand = static_cast<std::uint32_t>(index);
                        p->operandMask = fullMask;
                    }
                } else {
                    Fail("'%.*s' is not an integer", static_cast<int>(operandText.size()), operandText.data());
                }
                break;
            }
            case eVMType_Long: {
                needOperand();
                auto v = ParseInteger(operandText);
                if (!v) Fail("'%.*s' is not an integer", static_cast<int>(operandText.size()), operandText.data());
                p->operand = static_cast<std::uint64_t>(*v);
                p->operandMask = fullMask;
                break;
            }
            case eVMType_Bool:
                needOperand();
                if (operandText == "true") {
                    p->operand = 1;
                    p->operandMask = fullMask;
                } else if (operandText == "false") {
                    p->operand = 0;  // the listing prints "false" for every value but 1
                    p->operandMask = p->hasListing ? 0 : fullMask;
                } else {
                    Fail("expected true or false");
                }
                break;
            case eVMType_Variable: {
                needOperand();
                if (operandText.size() < 2 || operandText.front() != '$' || operandText.back() != '$')
                    Fail("expected a variable as $name$");
                std::string name(operandText.substr(1, operandText.size() - 2));
                // Without ref=, bit 31 is set, and bit 29 as well for a named variable:
                // 0xA0000000, against 0x80000000 for $unknown$.
                std::uint32_t high = static_cast<std::uint32_t>(ref.value_or(name == "unknown" ? 0x80000000u : 0xA0000000u));
                bool named = name != "unknown";
                if (ref && named != ((high & kVarRefKindInImmediate) != 0))
                    Fail(named ? "a named variable needs bit 29 in ref" : "$unknown$ needs bit 29 clear in ref");
                if (!ref && p->hasListing) {
                    // The listing prints only whether bit 29 is set.
                    p->operandMask |= kVarRefKindInImmediate;
                } else {
                    // With ref= given, or in plain assembly, all the bits above the slot are
                    // settled by the text and can be compared.
                    p->operandMask |= ~std::uint64_t{kVarRefSlotMask} & 0xFFFFFFFFull;
                }
                p->operand = high;
                long long id = -1;
                if (slot) {
                    // An explicit slot wins over the name, which is then not looked up and gets no
                    // new id.
                    id = *slot;
                } else if (named) {
                    id = names->VariableId(name);
                    if (id < 0 && !p->hasListing) Fail("no slot id for variable '%s'", name.c_str());
                } else if (!p->hasListing) {
                    Fail("$unknown$ needs slot=N");
                }
                // With no id the slot bits stay unmarked, so a listing line takes them from its
                // bytes.
                if (id >= 0) {
                    p->operand |= static_cast<std::uint32_t>(id) & kVarRefSlotMask;
                    p->operandMask |= kVarRefSlotMask;
                }
                break;
            }
            case eVMType_String: {
                needOperand();
                if (operandText.size() < 2 || operandText.front() != '"') Fail("expected a quoted string");
                // The index is settled in Emit, so the operand mask stays 0 and only the text is
                // kept here.
                p->isString = true;
                p->stringText = std::string(operandText.substr(1, operandText.size() - 2));
                break;
            }
            case eVMType_DebugString:
                Fail("debugger strings cannot be assembled");
            case eVMType_Error:
                if (operandText.empty() && (p->wordMask & 0xFFFF)) break;  // given by the mnemonic
                immOperand();
                break;
            default:
                noOperand();
                break;
        }
    } else if (branchLike) {
        needOperand();
        // The distance has to wait for Emit, since a label may be defined further down. A target
        // that starts with a letter or underscore is a label; anything else is read as a byte
        // position.
        p->isBranch = true;
        if (IsIdentStart(operandText.front())) {
            p->targetLabel = std::string(operandText);
        } else {
            p->targetPosition = IntegerIn(operandText, 0, 0x7FFFFFFF, "branch target");
        }
    } else {
        noOperand();
    }
    if (slot && type1 != eVMType_Variable) Fail("slot= belongs to variable operands");
    if (ref && type1 != eVMType_Variable) Fail("ref= belongs to variable operands");
}

// Holds the state of both passes. ParseLine has to see all the lines before the first Emit, and
// Emit has to follow the same order, because each instruction's position was fixed while parsing
// and words are only appended.
class Assembler {
public:
    Assembler(Program* out, Names* names) : m_out(out), m_names(names) {}

    void ParseLine(int number, std::string_view raw) {
        // A ';' after the last quote (or anywhere without one) starts a comment.
        std::size_t lastQuote = raw.rfind('"');
        std::size_t semi = raw.find(';', lastQuote == std::string_view::npos ? 0 : lastQuote);
        if (semi != std::string_view::npos) raw = raw.substr(0, semi);
        std::string_view text = Trim(raw);
        if (text.empty()) return;

        SParsed p;
        p.line = number;
        p.position = m_position;

        // The listing's own columns: "[address] position : bytes".
        if (text.front() == '[') {
            std::size_t close = text.find(']');
            if (close == std::string_view::npos) Fail("unterminated address column");
            text = Trim(text.substr(close + 1));
            if (!(text.size() >= 11 && text.substr(8, 3) == " : ")) Fail("address column without a position column");
        }
        // Eight characters of position and three of separator, so the byte column starts at offset
        // 11. The address column, if there was one, is already gone and takes no part in the final
        // comparison.
        if (text.size() >= 11 && text.substr(8, 3) == " : " && IsHex(text[0])) {
            for (int i = 0; i < 8; ++i)
                if (!IsHex(text[static_cast<std::size_t>(i)])) Fail("malformed position column");
            p.hasListing = true;
            p.listingText = std::string(text);
            long long listed = std::strtoll(std::string(text.substr(0, 8)).c_str(), nullptr, 16);
            // A listing has to run without gaps from position 0; a missing or repeated line would
            // otherwise shift the code after it unnoticed.
            if (listed != m_position)
                Fail("position 0x%08llx does not follow the previous instruction (expected 0x%08x)", listed,
                     m_position);
            std::string_view rest = text.substr(11);
            ParseBytes(NextToken(&rest), &p.bytes);
            text = Trim(rest);
            if (text.empty()) Fail("listing line without an instruction");
        } else {
            // Labels.
            while (!text.empty() && IsIdentStart(text.front())) {
                // Several labels may stand before one instruction. A word without a colon right
                // after it is the mnemonic and ends the loop.
                std::size_t n = 0;
                while (n < text.size() && IsIdent(text[n])) ++n;
                if (n >= text.size() || text[n] != ':') break;
                std::string label(text.substr(0, n));
                // A label names the position of the next instruction, which may be on a later
                // line: a label alone on its line does not advance the position.
                if (!m_out->labels.emplace(label, m_position).second) Fail("duplicate label '%s'", label.c_str());
                text = Trim(text.substr(n + 1));
            }
            if (text.empty()) return;
        }

        if (text.substr(0, 5) == ".word" && (text.size() == 5 || IsSpace(text[5]))) {
            if (p.hasListing) Fail(".word in a listing line");
            std::string_view rest = text.substr(5);
            p.raw = true;
            for (std::string_view t = NextToken(&rest); !t.empty(); t = NextToken(&rest))
                p.rawWords.push_back(static_cast<std::uint32_t>(IntegerIn(t, INT32_MIN, 0xFFFFFFFFll, "word")));
            if (p.rawWords.empty()) Fail(".word needs a value");
            p.length = static_cast<int>(p.rawWords.size() * 4);
        } else {
            ParseInstruction(text, &p, m_names);
            // The two lengths have to agree before the position advances, or the positions of the
            // following lines would be wrong.
            if (p.hasListing && static_cast<int>(p.bytes.size()) != p.length)
                Fail("the byte column has %zu bytes, the instruction %d", p.bytes.size(), p.length);
        }
        m_position += p.length;
        m_parsed.push_back(std::move(p));
    }

    void Emit(SParsed& p) {
        m_out->sourceLines[p.position] = p.line;
        // Raw words are copied as they are, with no mask, string or listing check.
        if (p.raw) {
            m_out->words.insert(m_out->words.end(), p.rawWords.begin(), p.rawWords.end());
            return;
        }
        if (p.isBranch) {
            long long target = p.targetPosition;
            if (!p.targetLabel.empty()) {
                auto it = m_out->labels.find(p.targetLabel);
                if (it == m_out->labels.end()) Fail("undefined label '%s'", p.targetLabel.c_str());
                target = it->second;
            }
            if (target % 4) Fail("branch target 0x%08llx is not a multiple of 4", target);
            // The distance is counted in words from the branch itself: from position 16 to
            // position 4 it is -3, stored in 23 bits as 0x7FFFFD.
            long long words = (target - p.position) / 4;
            // The signed 23-bit field reaches from -4194304 to 4194303 words.
            if (words < -(1 << 22) || words >= (1 << 22)) Fail("branch target 0x%08llx is out of reach", target);
            SetField(&p, 0x007FFFFF, 0, static_cast<std::uint32_t>(words));
        }
        std::uint32_t word = p.word;
        std::uint64_t operand = p.operand;
        // The text only has to agree in the bits it determined; the emitted values are the listed
        // bytes. A branch distance was marked known just above, so it is compared too.
        if (p.hasListing) {
            std::uint32_t bw = BytesWord(p.bytes);
            std::uint64_t bo = BytesOperand(p.bytes);
            if ((bw & p.wordMask) != (p.word & p.wordMask))
                Fail("the bytes %08x disagree with the instruction text (%08x in the bits %08x)", bw,
                     p.word & p.wordMask, p.wordMask);
            if ((bo & p.operandMask) != (p.operand & p.operandMask)) Fail("the operand bytes disagree with the text");
            word = bw;
            operand = bo;
        }
        if (p.isString) {
            std::int32_t index;
            if (p.hasListing) {
                index = static_cast<std::int32_t>(operand);
                // The bound keeps a damaged operand from growing the table to billions of entries
                // in the resize below.
                if (index < 0 || index > 0xFFFFFF) Fail("string index %d is out of range", index);
                auto& table = m_out->strings;
                // Listed strings keep their own index, so the table may get empty entries in
                // between. m_stringSet tells those from entries whose text was given, and only the
                // latter can conflict.
                if (static_cast<std::size_t>(index) >= table.size()) table.resize(static_cast<std::size_t>(index) + 1);
                if (m_stringSet.size() < table.size()) m_stringSet.resize(table.size(), false);
                if (m_stringSet[static_cast<std::size_t>(index)] && table[static_cast<std::size_t>(index)] != p.stringText)
                    Fail("string %d was given another text before", index);
                table[static_cast<std::size_t>(index)] = p.stringText;
                m_stringSet[static_cast<std::size_t>(index)] = true;
            } else {
                index = Intern(p.stringText);
            }
            operand = static_cast<std::uint32_t>(index);
        }
        m_out->words.push_back(word);
        // The low half of the operand comes first, then the high half when the operand has 8
        // bytes.
        if (p.length >= 8) m_out->words.push_back(static_cast<std::uint32_t>(operand));
        if (p.length >= 12) m_out->words.push_back(static_cast<std::uint32_t>(operand >> 32));
        // Runs after the words are appended, since the listing is made from the program's own
        // words and string table.
        if (p.hasListing) Verify(p);
    }

    std::vector<SParsed>& Parsed_() { return m_parsed; }

private:
    // Equal texts share one index, found by a search through the whole table.
    std::int32_t Intern(const std::string& text) {
        auto& table = m_out->strings;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (table[i] == text) return static_cast<std::int32_t>(i);
        table.push_back(text);
        // Keeps the flags as long as the table; Emit indexes both with the same number.
        m_stringSet.push_back(true);
        return static_cast<std::int32_t>(table.size() - 1);
    }

    // The listing of the assembled instruction must be the line it came from.
    void Verify(const SParsed& p) {
        // The callbacks are plain function pointers and cannot capture, so the assembler reaches
        // them through user.
        SVMListingSources sources;
        sources.user = this;
        sources.stringText = [](void* user, int index) -> const char* {
            auto& t = static_cast<Assembler*>(user)->m_out->strings;
            return (index >= 0 && static_cast<std::size_t>(index) < t.size()) ? t[static_cast<std::size_t>(index)].c_str()
                                                                               : "";
        };
        sources.variableName = [](void* user, int id) { return static_cast<Assembler*>(user)->m_names->VariableName(id); };
        std::string line;
        VM_FormatInstruction(m_out->words.data(), p.position, &line, &sources);
        // This catches what the masks leave open: a rounded number, a name that did not resolve,
        // or a suffix the listing would print.
        if (Trim(line) != Trim(p.listingText))
            Fail("the instruction lists as '%s'", std::string(Trim(line)).c_str());
    }

    Program* m_out;
    Names* m_names;
    int m_position = 0;
    std::vector<SParsed> m_parsed;
    std::vector<bool> m_stringSet;
};

}  // namespace

// On failure the program is left empty, so a caller does not see a half-built one, and error holds
// the line and the reason.
bool Assemble(std::string_view source, Program* out, Error* error, Names* names) {
    *out = Program{};
    *error = Error{};
    LocalNames local;
    // Without a caller's table, names get ids local to this call, and the table ends with it.
    if (!names) names = &local;
    Assembler assembler(out, names);
    int number = 0;
    try {
        std::size_t at = 0;
        while (at <= source.size()) {
            std::size_t end = source.find('\n', at);
            if (end == std::string_view::npos) end = source.size();
            ++number;
            assembler.ParseLine(number, source.substr(at, end - at));
            at = end + 1;
        }
        for (SParsed& p : assembler.Parsed_()) {
            // Errors of the second pass then name the line the instruction came from, not the last
            // line read.
            number = p.line;
            assembler.Emit(p);
        }
    } catch (const SFailure& f) {
        error->line = number;
        error->message = f.message;
        *out = Program{};
        return false;
    }
    return true;
}

// Walks the words from position 0 and appends one listing entry per instruction. The length is
// worked out as in parsing: 4 bytes plus the operand that the first type asks for when bit 6 is
// set.
std::string List(const Program& program, Names* names) {
    struct SContext {
        const Program* program;
        Names* names;
    } context{&program, names};
    SVMListingSources sources;
    sources.user = &context;
    sources.stringText = [](void* user, int index) -> const char* {
        const auto& t = static_cast<SContext*>(user)->program->strings;
        return (index >= 0 && static_cast<std::size_t>(index) < t.size()) ? t[static_cast<std::size_t>(index)].c_str() : "";
    };
    if (names)
        sources.variableName = [](void* user, int id) { return static_cast<SContext*>(user)->names->VariableName(id); };
    std::string text;
    const int size = program.SizeBytes();
    for (int pos = 0; pos < size;) {
        std::uint32_t w = program.words[static_cast<std::size_t>(pos / 4)];
        int length = 4 + (((w >> 24) & 0x40) ? Code_OperandSize(VM_WordType1(w)) : 0);
        // An instruction cut short by the end of the code stops the listing, so its operand is not
        // read past the last word.
        if (pos + length > size) break;
        // The formatter returns the position of the next instruction, which drives the loop.
        pos = VM_FormatInstruction(program.words.data(), pos, &text, &sources);
    }
    return text;
}

}  // namespace vmasm

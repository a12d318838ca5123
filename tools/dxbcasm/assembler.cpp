// Assembly text to token words, then the container around them.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "zarnith/dxbcasm/assembler.h"

namespace dxbcasm {
namespace {

// Operand types of the token format.
enum eOperandType : std::uint32_t {
    // EmitOperand shifts these values to bit 12 of the operand token.
    kTemp = 0,
    kInput = 1,
    kOutput = 2,
    kImmediate32 = 4,
    kSampler = 6,
    kResource = 7,
    kConstantBuffer = 8,
    kNull = 13,
};

// How to encode one mnemonic. Operands past the destination count are read as sources, with
// swizzles and modifiers.
struct Opcode {
    std::uint32_t code;
    int destinations;  // leading operands written with a mask
    bool test;         // takes a _z / _nz suffix
};

// Built on the first call and shared from then on. Opcodes with two results, such as imul and
// udiv, count two destinations, so both get a mask.
const std::map<std::string, Opcode, std::less<>>& Opcodes() {
    static const std::map<std::string, Opcode, std::less<>> table = {
        {"add", {0, 1, false}},      {"and", {1, 1, false}},       {"break", {2, 0, false}},
        {"breakc", {3, 0, true}},    {"continue", {7, 0, false}},  {"continuec", {8, 0, true}},
        {"deriv_rtx", {11, 1, false}}, {"deriv_rty", {12, 1, false}}, {"discard", {13, 0, true}},
        {"div", {14, 1, false}},     {"dp2", {15, 1, false}},      {"dp3", {16, 1, false}},
        {"dp4", {17, 1, false}},     {"else", {18, 0, false}},     {"endif", {21, 0, false}},
        {"endloop", {22, 0, false}}, {"eq", {24, 1, false}},       {"exp", {25, 1, false}},
        {"frc", {26, 1, false}},     {"ftoi", {27, 1, false}},     {"ftou", {28, 1, false}},
        {"ge", {29, 1, false}},      {"iadd", {30, 1, false}},     {"if", {31, 0, true}},
        {"ieq", {32, 1, false}},     {"ige", {33, 1, false}},      {"ilt", {34, 1, false}},
        {"imad", {35, 1, false}},    {"imax", {36, 1, false}},     {"imin", {37, 1, false}},
        {"imul", {38, 2, false}},    {"ine", {39, 1, false}},      {"ineg", {40, 1, false}},
        {"ishl", {41, 1, false}},    {"ishr", {42, 1, false}},     {"itof", {43, 1, false}},
        {"log", {47, 1, false}},     {"loop", {48, 0, false}},     {"lt", {49, 1, false}},
        {"mad", {50, 1, false}},     {"min", {51, 1, false}},      {"max", {52, 1, false}},
        {"mov", {54, 1, false}},     {"movc", {55, 1, false}},     {"mul", {56, 1, false}},
        {"ne", {57, 1, false}},      {"nop", {58, 0, false}},      {"not", {59, 1, false}},
        {"or", {60, 1, false}},      {"ret", {62, 0, false}},      {"retc", {63, 0, true}},
        {"round_ne", {64, 1, false}}, {"round_ni", {65, 1, false}}, {"round_pi", {66, 1, false}},
        {"round_z", {67, 1, false}}, {"rsq", {68, 1, false}},      {"sample", {69, 1, false}},
        {"sample_l", {72, 1, false}}, {"sample_b", {74, 1, false}}, {"sqrt", {75, 1, false}},
        {"udiv", {78, 2, false}},    {"ult", {79, 1, false}},      {"uge", {80, 1, false}},
        {"umul", {81, 2, false}},    {"umax", {83, 1, false}},     {"umin", {84, 1, false}},
        {"ushr", {85, 1, false}},    {"utof", {86, 1, false}},     {"xor", {87, 1, false}},
    };
    return table;
}

// Declaration opcodes share the number space of the table above but stay out of it, because
// Statement parses each declaration with a syntax of its own.
constexpr std::uint32_t kDclResource = 88, kDclConstantBuffer = 89, kDclSampler = 90, kDclInput = 95,
                        kDclInputSgv = 96, kDclInputPs = 98, kDclInputPsSiv = 100, kDclOutput = 101,
                        kDclOutputSiv = 103, kDclTemps = 104, kDclGlobalFlags = 106;

// System values as the program's declarations and the signatures number them.
std::optional<std::uint32_t> SystemValue(std::string_view name) {
    // Matched exactly and in lower case, unlike the semantics in ParseSignature.
    static const std::pair<const char*, std::uint32_t> kNames[] = {
        {"position", 1}, {"clip_distance", 2}, {"cull_distance", 3}, {"vertex_id", 6},
        {"primitive_id", 7}, {"instance_id", 8}, {"is_front_face", 9}, {"sample_index", 10}};
    for (const auto& [text, value] : kNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Returns a view into the same characters, so the text behind it must outlive the result. Text of
// spaces alone comes back empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits at commas outside brackets and parentheses.
std::vector<std::string_view> SplitOperands(std::string_view s) {
    std::vector<std::string_view> parts;
    // The depth keeps the commas of an immediate together: "r0.x, l(1, 2, 3, 4)" splits into two
    // operands, not five.
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '(' || s[i] == '[') ++depth;
        if (s[i] == ')' || s[i] == ']') --depth;
        if (s[i] == ',' && depth == 0) {
            parts.push_back(Trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    // Blank text gives no operands. After a trailing comma an empty operand is kept, so
    // EmitOperand refuses it instead of it being silently dropped.
    if (!Trim(s.substr(start)).empty() || !parts.empty()) parts.push_back(Trim(s.substr(start)));
    return parts;
}

// Thrown by the parsing helpers at any depth and caught in Assemble, which adds the line number.
struct Fault {
    std::string message;
};

std::uint32_t Number(std::string_view text) {
    const std::string s(Trim(text));
    char* end = nullptr;
    // Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so "010" is 8. The end
    // check refuses leftovers such as "12x".
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end != 0) throw Fault{"not a number: '" + s + "'"};
    return std::uint32_t(v);
}

// ".xyzw" style: a mask (bit per component) or a swizzle (components in order).
std::vector<int> Components(std::string_view letters) {
    // Letters turn into component numbers in the order written, so "zx" gives 2, 0. The rgba names
    // mean the same four components.
    std::vector<int> out;
    for (char c : letters) {
        // strchr also finds the terminating zero of its string, so the tests below rule out a zero
        // character.
        const char* at = std::strchr("xyzw", c);
        const char* rgba = std::strchr("rgba", c);
        if (c != 0 && at) out.push_back(int(at - "xyzw"));
        else if (c != 0 && rgba) out.push_back(int(rgba - "rgba"));
        else throw Fault{"bad component letters '" + std::string(letters) + "'"};
    }
    // Repeated letters are allowed, since a swizzle like "xxxx" needs them. In a mask they set the
    // same bit again.
    if (out.empty() || out.size() > 4) throw Fault{"bad component letters '" + std::string(letters) + "'"};
    return out;
}

// Where an operand stands: it decides whether component letters form a mask or a swizzle, and only
// a source may carry a minus sign or absolute bars.
enum class Use { kDestination, kSource, kDeclaration };

// The spelling picks the type: "1" is the integer word 1, while "1.0" is the float pattern
// 0x3F800000.
std::uint32_t ImmediateWord(std::string_view text) {
    const std::string s(Trim(text));
    // Hexadecimal goes first because its digits may include E, which the test below would take for
    // an exponent. The word is used bit for bit.
    if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) return Number(s);
    const bool real = s.find_first_of(".eE") != std::string::npos || s == "inf" || s == "-inf";
    char* end = nullptr;
    if (real) {
        const float f = std::strtof(s.c_str(), &end);
        if (s.empty() || *end != 0) throw Fault{"not a number: '" + s + "'"};
        std::uint32_t bits;
        // Copies the float's bit pattern; a cast would convert the value instead.
        std::memcpy(&bits, &f, 4);
        return bits;
    }
    const long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end != 0) throw Fault{"not a number: '" + s + "'"};
    // Negative integers become two's complement words, so -1 is stored as 0xFFFFFFFF.
    return std::uint32_t(std::int32_t(v));
}

// One operand: its token, an optional modifier token, indices and immediate values.
void EmitOperand(std::string_view text, Use use, std::vector<std::uint32_t>& words) {
    // Peels the text from the outside in: sign, absolute bars, then either an immediate, null, or
    // a register with its number, optional bracket index and component letters. The words are
    // appended only once the parts they encode have been parsed.
    text = Trim(text);
    std::uint32_t modifier = 0;  // 1 negate, 2 absolute, 3 both
    // The sign is read before the bars, so "-|r0.x|" collects both modifiers and negates the
    // absolute value.
    if (use == Use::kSource && !text.empty() && text.front() == '-') {
        modifier |= 1;
        text = Trim(text.substr(1));
    }
    std::string suffix;
    if (use == Use::kSource && !text.empty() && text.front() == '|') {
        const std::size_t close = text.find('|', 1);
        if (close == std::string_view::npos) throw Fault{"unclosed '|'"};
        modifier |= 2;
        suffix = std::string(text.substr(close + 1));
        text = Trim(text.substr(1, close - 1));
        // Components belong inside the bars: "|r0.x|" is accepted and "|r0|.x" is not.
        if (!suffix.empty()) throw Fault{"write the swizzle inside |...|"};
    }
    if (text.rfind("l(", 0) == 0) {
        if (text.back() != ')') throw Fault{"unclosed immediate"};
        const auto values = SplitOperands(text.substr(2, text.size() - 3));
        if (values.size() != 1 && values.size() != 4) throw Fault{"an immediate has one or four values"};
        // The low bits tell one component (1) from four (2). A scalar starts with token 0x4001 and
        // a vector with 0x4002, followed by one or four value words.
        const std::uint32_t count = values.size() == 1 ? 1 : 2;
        words.push_back(count | (kImmediate32 << 12));
        for (std::string_view v : values) words.push_back(ImmediateWord(v));
        return;
    }
    if (text == "null") {
        // The token 0xD000 stands alone, with no components, indices or further words.
        words.push_back(kNull << 12);
        return;
    }
    std::size_t at = 0;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
    // The prefix ends at the first character that is not a letter, so "cb0[2].x" gives "cb", then
    // register 0 and index 2.
    const std::string prefix(text.substr(0, at));
    std::uint32_t type;
    bool fourComponents = true;
    if (prefix == "r") type = kTemp;
    else if (prefix == "v") type = kInput;
    else if (prefix == "o") type = kOutput;
    else if (prefix == "cb") type = kConstantBuffer;
    else if (prefix == "t") type = kResource;
    else if (prefix == "s") type = kSampler, fourComponents = false;
    else throw Fault{"unknown register '" + std::string(text) + "'"};
    std::size_t end = at;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == at) throw Fault{"register without a number: '" + std::string(text) + "'"};
    std::vector<std::uint32_t> indices{Number(text.substr(at, end - at))};
    std::string_view rest = text.substr(end);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) throw Fault{"unclosed '['"};
        // The bracket holds a literal number, so an index taken from a register, as in
        // "cb0[r0.x]", is refused by Number.
        indices.push_back(Number(rest.substr(1, close - 1)));
        rest = rest.substr(close + 1);
    }
    // This holds for declarations as well, where the second index is the buffer's size.
    if (type == kConstantBuffer && indices.size() != 2) throw Fault{"a constant buffer needs cb#[#]"};
    // A declared texture selects no components, but the same register used as a source takes a
    // swizzle.
    if (type == kResource && use == Use::kDeclaration) fourComponents = false;
    std::string letters;
    if (!rest.empty()) {
        if (rest.front() != '.') throw Fault{"unexpected '" + std::string(rest) + "'"};
        letters = std::string(rest.substr(1));
    }
    // The type starts at bit 12 and the number of indices at bit 20.
    std::uint32_t token = (type << 12) | (std::uint32_t(indices.size()) << 20);
    if (fourComponents) {
        token |= 2;
        // Mask mode is 0 in bits 2 and 3, with the mask itself from bit 4: the destination r0.xy
        // becomes 0x00100032. Constant buffer declarations go to the swizzle branch instead.
        if (use == Use::kDestination || (use == Use::kDeclaration && type != kConstantBuffer)) {
            std::uint32_t mask = 0;
            for (int c : Components(letters.empty() ? "xyzw" : letters)) mask |= 1u << c;
            token |= mask << 4;
        } else {
            // No letters means the identity swizzle: r0 as a source becomes 0x00100E46. Two or
            // three letters are filled up with the last one, so "xy" reads x, y, y, y.
            std::vector<int> swizzle = Components(letters.empty() ? "xyzw" : letters);
            if (swizzle.size() == 1) {
                // One letter uses select-one mode, with the component number in place of a
                // swizzle: the source r1.x becomes 0x0010000A.
                token |= (2u << 2) | (std::uint32_t(swizzle[0]) << 4);
            } else {
                while (swizzle.size() < 4) swizzle.push_back(swizzle.back());
                token |= 1u << 2;
                for (int i = 0; i < 4; ++i) token |= std::uint32_t(swizzle[i]) << (4 + 2 * i);
            }
        }
    } else if (!letters.empty()) {
        throw Fault{"'" + prefix + "' registers take no components"};
    }
    // The high bit tells the reader that a modifier token comes between this token and the
    // indices.
    if (modifier) token |= 0x80000000u;
    words.push_back(token);
    // Low bits of 1 mark the token as an operand modifier, with the modifier from bit 6: negate
    // gives 0x41, absolute 0x81 and both 0xC1.
    if (modifier) words.push_back(1u | (modifier << 6));
    for (std::uint32_t index : indices) words.push_back(index);
}

// One row of an input or output signature. Component types are 1 for unsigned, 2 for signed and 3
// for float.
struct SSignatureElement {
    std::string name;
    std::uint32_t index = 0;
    std::uint32_t systemValue = 0;
    std::uint32_t componentType = 3;
    std::uint32_t reg = 0;
    std::uint32_t mask = 0;
};

// Reads for example "TEXCOORD1 v2.xy" as name TEXCOORD, index 1, register 2, mask 3 and type
// float.
SSignatureElement ParseSignature(std::string_view rest, bool output) {
    std::vector<std::string> fields;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
        std::size_t j = i;
        while (j < rest.size() && !std::isspace(static_cast<unsigned char>(rest[j]))) ++j;
        if (j > i) fields.emplace_back(rest.substr(i, j - i));
        i = j;
    }
    if (fields.size() < 2 || fields.size() > 3) throw Fault{"expected: semantic register [type]"};
    SSignatureElement e;
    std::string semantic = fields[0];
    // Only digits at the end form the semantic index, and without any the index stays 0.
    std::size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    if (digits == 0) throw Fault{"semantic without a name"};
    e.name = semantic.substr(0, digits);
    if (digits < semantic.size()) e.index = Number(semantic.substr(digits));
    // The comparison ignores case, but the name is stored as written. Semantics outside the list
    // keep system value 0.
    const std::string lower = Lower(e.name);
    if (lower == "sv_position") e.systemValue = 1;
    else if (lower == "sv_vertexid") e.systemValue = 6;
    else if (lower == "sv_instanceid") e.systemValue = 8;
    else if (lower == "sv_isfrontface") e.systemValue = 9;
    else if (lower == "sv_target") e.systemValue = 64;
    else if (lower == "sv_depth") e.systemValue = 65;
    // Vertex and instance ids default to unsigned. A type given as the third field is read later
    // and so overrides this.
    if (e.systemValue == 6 || e.systemValue == 8) e.componentType = 1;
    const std::string& reg = fields[1];
    const char want = output ? 'o' : 'v';
    if (reg.empty() || reg[0] != want) throw Fault{std::string("signature register must be ") + want + "#"};
    const std::size_t dot = reg.find('.');
    e.reg = Number(reg.substr(1, dot == std::string::npos ? std::string::npos : dot - 1));
    // A register without letters covers all four components, mask 15.
    for (int c : Components(dot == std::string::npos ? "xyzw" : reg.substr(dot + 1))) e.mask |= 1u << c;
    if (fields.size() == 3) {
        if (fields[2] == "float") e.componentType = 3;
        else if (fields[2] == "uint") e.componentType = 1;
        else if (fields[2] == "int") e.componentType = 2;
        else throw Fault{"unknown component type '" + fields[2] + "'"};
    }
    return e;
}

// Stores words least significant byte first, which is the container's order on any host.
void Put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::vector<std::uint8_t> SignatureChunk(const std::vector<SSignatureElement>& elements, bool output) {
    std::vector<std::uint8_t> data;
    Put(data, std::uint32_t(elements.size()));
    // The offset of the first element record, just past these two words.
    Put(data, 8);
    // Names follow the 24-byte records, at offsets counted from the start of the chunk's data.
    // With two elements they begin at 56, and after "POSITION" and its zero byte the second name
    // lies at 65.
    std::uint32_t names = 8 + 24 * std::uint32_t(elements.size());
    std::vector<std::uint8_t> text;
    for (const SSignatureElement& e : elements) {
        Put(data, names + std::uint32_t(text.size()));
        text.insert(text.end(), e.name.begin(), e.name.end());
        text.push_back(0);
        Put(data, e.index);
        Put(data, e.systemValue);
        Put(data, e.componentType);
        Put(data, e.reg);
        data.push_back(std::uint8_t(e.mask));
        data.push_back(std::uint8_t(output ? 0 : e.mask));  // inputs read every declared component
        // Two zero bytes complete the record: five words, two mask bytes and these make the 24
        // bytes assumed above.
        data.push_back(0);
        data.push_back(0);
    }
    // The names go in after the last record, then filler bytes round the chunk up to whole words
    // so the next one starts aligned.
    data.insert(data.end(), text.begin(), text.end());
    while (data.size() % 4) data.push_back(0xAB);
    return data;
}

// Everything gathered while reading the source. The tokens leave out the version and length words,
// which Assemble puts in front once the total is known.
struct Program {
    std::uint32_t stage = 0;  // 0 pixel, 1 vertex
    std::uint32_t major = 0, minor = 0;
    // Set by the stage statement, which must come before any other.
    bool begun = false;
    std::vector<SSignatureElement> inputs, outputs;
    std::vector<std::uint32_t> tokens;
};

void Instruction(Program& p, std::uint32_t opcode, std::uint32_t controls, const std::vector<std::uint32_t>& body) {
    // The length counts words including the opcode token itself. It has seven bits, hence the
    // limit of 127. "mov r0.x, r1.x" has four body words, so its token is 0x05000036.
    const std::uint32_t length = std::uint32_t(body.size()) + 1;
    if (length > 127) throw Fault{"instruction too long"};
    // Controls start at bit 11, so bit n of the argument lands on bit 11 + n of the token.
    p.tokens.push_back(opcode | (controls << 11) | (length << 24));
    p.tokens.insert(p.tokens.end(), body.begin(), body.end());
}

std::uint32_t Interpolation(std::vector<std::string>& words) {
    // Leading words name the mode; the operand comes last.
    std::string mode;
    // Removes the mode words from the caller's list and leaves just the register there. Word order
    // counts: "linear noperspective" is known, the reverse is not.
    while (words.size() > 1) {
        mode += (mode.empty() ? "" : " ") + words.front();
        words.erase(words.begin());
    }
    if (mode == "constant") return 1;
    if (mode == "linear") return 2;
    if (mode == "linear centroid") return 3;
    if (mode == "linear noperspective") return 4;
    if (mode == "linear noperspective centroid") return 5;
    throw Fault{"unknown interpolation '" + mode + "'"};
}

// Handles one trimmed, non-empty line. The first must name the stage; later ones add a signature
// element or append one declaration or instruction, so tokens keep the order of the source.
void Statement(Program& p, std::string_view line) {
    std::size_t space = 0;
    while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space]))) ++space;
    const std::string word(line.substr(0, space));
    const std::string_view rest = Trim(line.substr(space));
    if (!p.begun) {
        const std::string lower = Lower(word);
        // The length is tested first, which keeps the character reads that follow in range. Vertex
        // and pixel stages of models 4 and 5 are accepted, with a one-digit minor version.
        if (lower.size() != 6 || (lower[0] != 'v' && lower[0] != 'p') || lower.substr(1, 2) != "s_" ||
            lower[4] != '_' || (lower[3] != '4' && lower[3] != '5') || !std::isdigit(static_cast<unsigned char>(lower[5])))
            throw Fault{"the first statement names the stage and model (vs_4_0, ps_5_0...)"};
        p.stage = lower[0] == 'v' ? 1 : 0;
        p.major = std::uint32_t(lower[3] - '0');
        p.minor = std::uint32_t(lower[5] - '0');
        p.begun = true;
        return;
    }
    // Signature lines produce no tokens. They may stand anywhere after the stage statement, and
    // their order becomes the order of the records.
    if (word == ".input" || word == ".output") {
        (word == ".input" ? p.inputs : p.outputs).push_back(ParseSignature(rest, word == ".output"));
        return;
    }
    std::vector<std::uint32_t> body;
    // Split up front for the forms with comma-separated operands; the declarations that have a
    // different shape read rest directly.
    auto operands = SplitOperands(rest);
    if (word == "dcl_globalFlags") {
        if (rest != "refactoringAllowed") throw Fault{"only refactoringAllowed is known"};
        Instruction(p, kDclGlobalFlags, 1, body);
    } else if (word == "dcl_temps") {
        // The register count goes in as a bare word, without an operand token.
        body.push_back(Number(rest));
        Instruction(p, kDclTemps, 0, body);
    } else if (word == "dcl_constantbuffer") {
        if (operands.size() != 2) throw Fault{"dcl_constantbuffer cb#[size], immediateIndexed|dynamicIndexed"};
        std::uint32_t access;
        if (operands[1] == "immediateIndexed") access = 0;
        else if (operands[1] == "dynamicIndexed") access = 1;
        else throw Fault{"unknown access '" + std::string(operands[1]) + "'"};
        // In cb0[4] the 4 is the declared size, encoded in the same place as the element index of
        // a use.
        EmitOperand(operands[0], Use::kDeclaration, body);
        Instruction(p, kDclConstantBuffer, access, body);
    } else if (word == "dcl_sampler") {
        if (operands.size() != 2 || operands[1] != "mode_default") throw Fault{"dcl_sampler s#, mode_default"};
        EmitOperand(operands[0], Use::kDeclaration, body);
        Instruction(p, kDclSampler, 0, body);
    } else if (word == "dcl_resource_texture2d") {
        // The bracketed types stand before the register with no comma between them, so this form
        // is cut at the closing parenthesis.
        const std::size_t close = rest.find(')');
        if (rest.empty() || rest.front() != '(' || close == std::string_view::npos)
            throw Fault{"dcl_resource_texture2d (float,float,float,float) t#"};
        const auto types = SplitOperands(rest.substr(1, close - 1));
        if (types.size() != 4) throw Fault{"four return types"};
        std::uint32_t returns = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint32_t t;
            if (types[i] == "unorm") t = 1;
            else if (types[i] == "snorm") t = 2;
            else if (types[i] == "sint") t = 3;
            else if (types[i] == "uint") t = 4;
            else if (types[i] == "float") t = 5;
            else throw Fault{"unknown return type '" + std::string(types[i]) + "'"};
            // Four bits per component, the first lowest, so four floats give 0x5555.
            returns |= t << (4 * i);
        }
        EmitOperand(rest.substr(close + 1), Use::kDeclaration, body);
        body.push_back(returns);
        Instruction(p, kDclResource, 3, body);  // 3: two-dimensional texture
    } else if (word == "dcl_input" || word == "dcl_output") {
        EmitOperand(rest, Use::kDeclaration, body);
        Instruction(p, word == "dcl_input" ? kDclInput : kDclOutput, 0, body);
    } else if (word == "dcl_input_sgv" || word == "dcl_output_siv") {
        if (operands.size() != 2) throw Fault{word + " register, system value"};
        const auto value = SystemValue(operands[1]);
        if (!value) throw Fault{"unknown system value '" + std::string(operands[1]) + "'"};
        EmitOperand(operands[0], Use::kDeclaration, body);
        // The system value is an extra word after the operand, and the instruction length counts
        // it.
        body.push_back(*value);
        Instruction(p, word == "dcl_input_sgv" ? kDclInputSgv : kDclOutputSiv, 0, body);
    } else if (word == "dcl_input_ps" || word == "dcl_input_ps_siv") {
        const bool siv = word == "dcl_input_ps_siv";
        if (operands.size() != (siv ? 2u : 1u)) throw Fault{word + " mode register" + (siv ? ", system value" : "")};
        std::vector<std::string> words;
        // No comma separates the mode from the register, so both arrive as one operand and are
        // split at spaces here.
        std::string_view first = operands[0];
        std::size_t i = 0;
        while (i < first.size()) {
            while (i < first.size() && std::isspace(static_cast<unsigned char>(first[i]))) ++i;
            std::size_t j = i;
            while (j < first.size() && !std::isspace(static_cast<unsigned char>(first[j]))) ++j;
            if (j > i) words.emplace_back(first.substr(i, j - i));
            i = j;
        }
        if (words.size() < 2) throw Fault{"an interpolation mode comes first"};
        const std::uint32_t mode = Interpolation(words);
        // Interpolation has removed the mode words by now, leaving the register as the last one.
        EmitOperand(words.back(), Use::kDeclaration, body);
        if (siv) {
            const auto value = SystemValue(operands[1]);
            if (!value) throw Fault{"unknown system value '" + std::string(operands[1]) + "'"};
            body.push_back(*value);
        }
        Instruction(p, siv ? kDclInputPsSiv : kDclInputPs, mode, body);
    } else {
        std::string name = word;
        std::uint32_t controls = 0;
        // Saturation is the outermost suffix, so it comes off before the tests below look at the
        // end of the name.
        if (name.size() > 4 && name.ends_with("_sat")) {
            controls |= 1u << 2;  // bit 13 of the opcode token
            name.resize(name.size() - 4);
        }
        bool tested = false;
        if (name.ends_with("_nz")) {
            controls |= 1u << 7;  // bit 18: true when not zero
            name.resize(name.size() - 3);
            tested = true;
        } else if (name.ends_with("_z")) {
            name.resize(name.size() - 2);
            tested = true;
        }
        const auto found = Opcodes().find(name);
        if (found == Opcodes().end()) throw Fault{"unknown instruction '" + word + "'"};
        const Opcode& op = found->second;
        // Both mismatches are refused: a bare "if" does not say which way it tests, and "mov_nz"
        // has no condition to apply.
        if (op.test != tested) throw Fault{op.test ? "'" + name + "' needs _z or _nz" : "'" + name + "' takes no _z/_nz"};
        // Position alone decides the role: "imul null, r0.x, r1.x, r2.x" writes the first two
        // operands and reads the last two.
        for (std::size_t i = 0; i < operands.size(); ++i)
            EmitOperand(operands[i], int(i) < op.destinations ? Use::kDestination : Use::kSource, body);
        Instruction(p, op.code, controls, body);
    }
}

void Append(std::vector<std::uint8_t>& out, const char* fourcc, const std::vector<std::uint8_t>& data) {
    out.insert(out.end(), fourcc, fourcc + 4);
    // The size covers the data alone, not the eight bytes of name and size before it.
    Put(out, std::uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

// Translates the source line by line, then builds the container. On a fault it fills *error, if
// given, and leaves *out untouched; on success the old contents of *out are replaced.
bool Assemble(std::string_view source, std::vector<std::uint8_t>* out, Error* error) {
    Program program;
    int lineNumber = 0;
    try {
        std::size_t start = 0;
        // The comparison includes the end so that a last line without a newline is read; the step
        // past it then ends the loop.
        while (start <= source.size()) {
            std::size_t end = source.find('\n', start);
            if (end == std::string_view::npos) end = source.size();
            std::string_view line = source.substr(start, end - start);
            ++lineNumber;
            // Both comment styles are cut off before parsing. Blank lines and lines of comments
            // alone still count towards the line number.
            if (const std::size_t c = line.find(';'); c != std::string_view::npos) line = line.substr(0, c);
            if (const std::size_t c = line.find("//"); c != std::string_view::npos) line = line.substr(0, c);
            line = Trim(line);
            if (!line.empty()) Statement(program, line);
            start = end + 1;
        }
        lineNumber = 0;
        if (!program.begun) throw Fault{"no stage statement"};
    } catch (const Fault& fault) {
        if (error) *error = {lineNumber, fault.message};
        return false;
    }
    std::vector<std::uint8_t> code;
    // The stage goes in the high half and the model below it: vs_4_0 gives 0x00010040 and ps_5_0
    // gives 0x00000050.
    Put(code, (program.stage << 16) | (program.major << 4) | program.minor);
    // The length is in words and includes the version word and itself, hence the 2.
    Put(code, std::uint32_t(program.tokens.size()) + 2);
    for (std::uint32_t t : program.tokens) Put(code, t);

    const auto isgn = SignatureChunk(program.inputs, false);
    const auto osgn = SignatureChunk(program.outputs, true);
    std::vector<std::uint8_t> chunks;
    // The fixed part is 32 bytes: 4 of magic, 16 of checksum, and three words for a constant 1,
    // the total size and the chunk count. Three offsets bring it to 44.
    const std::uint32_t header = 32 + 3 * 4;
    std::uint32_t offsets[3];
    offsets[0] = header;
    Append(chunks, "ISGN", isgn);
    // Each offset is taken just before its chunk is appended, so it points at the chunk's
    // four-letter name, counted from the start of the container.
    offsets[1] = header + std::uint32_t(chunks.size());
    Append(chunks, "OSGN", osgn);
    offsets[2] = header + std::uint32_t(chunks.size());
    // Model 5 programs go under a different chunk name than model 4 ones; the token layout built
    // here is the same.
    Append(chunks, program.major >= 5 ? "SHEX" : "SHDR", code);

    std::vector<std::uint8_t>& bytes = *out;
    // Reserves the magic and the 16 checksum bytes, so the words put next land at their final
    // positions.
    bytes.assign(20, 0);
    std::memcpy(bytes.data(), "DXBC", 4);
    Put(bytes, 1);
    Put(bytes, header + std::uint32_t(chunks.size()));
    Put(bytes, 3);
    for (std::uint32_t o : offsets) Put(bytes, o);
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    // Comes last because the checksum depends on the finished bytes; a change after this would
    // make it stale.
    WriteChecksum(bytes);
    return true;
}

}  // namespace dxbcasm

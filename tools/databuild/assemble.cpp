// Code from assembly text through the VM assembler. Names become provisional numbers while
// assembling; afterwards every variable operand and every "call" is turned back into a named
// reference, which Build chains as the loader links them.
#include "zarnith/databuild/databuild.h"
#include "zarnith/databuild/project_names.h"

#ifdef DATABUILD_HAVE_ASSEMBLER
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "zarnith/value/variable_names.h"
#include "zarnith/vm/verifier.h"
#include "zarnith/vmasm/assembler.h"

namespace databuild {
namespace {

// Hands out numbers in order of first use and remembers the names behind them. The first variable
// gets VARIABLE_ID_BASE, the next one more, and a repeated name gets its earlier number again;
// functions count from 0 in a list of their own.
class CRecordingNames : public vmasm::Names {
public:
    int VariableId(const std::string& name) override { return VARIABLE_ID_BASE + Index(m_variables, name); }
    const char* VariableName(int id) override {
        int i = id - VARIABLE_ID_BASE;
        // The pointer goes into the list's own string, so use it before another name is added.
        return i >= 0 && i < static_cast<int>(m_variables.size()) ? m_variables[static_cast<std::size_t>(i)].c_str()
                                                                  : nullptr;
    }
    int BuiltinIndex(const std::string& name) override { return Index(m_functions, name); }

    std::vector<std::string> m_variables, m_functions;

private:
    static int Index(std::vector<std::string>& list, const std::string& name) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == name) return static_cast<int>(i);
        list.push_back(name);
        return static_cast<int>(list.size() - 1);
    }
};

// The pushes of numbers, whose operand may be a name.
bool PushesANumber(const std::string& mnemonic) {
    for (const char* m : {"push.e", "push.i", "push.l", "push.d", "push.f", "push.i.e"})
        if (mnemonic == m) return true;
    return false;
}

// An object's name after "kind=" (outside the line's string and its comment) replaced by the
// object's number; the kind words (self, other...) stay what they are.
void ReplaceObjectKind(std::string* line, const TConstantLookup& object) {
    // Searching after the last quote keeps a "kind=" inside the string operand from being taken
    // for the real one.
    const std::size_t lastQuote = line->rfind('"');
    const std::size_t from = lastQuote == std::string::npos ? 0 : lastQuote + 1;
    const std::size_t comment = std::min(line->find(';', from), line->size());
    for (std::size_t at = line->find("kind=", from); at < comment; at = line->find("kind=", at + 1)) {
        // Only a "kind=" at the line's start or after white space counts, not the tail of a longer
        // word.
        if (at > 0 && !std::isspace(static_cast<unsigned char>((*line)[at - 1]))) continue;
        const std::size_t start = at + 5;
        const std::size_t stop = std::min(line->find_first_of(" \t;", start), line->size());
        const std::string name = line->substr(start, stop - start);
        int kind = 0;
        long long value = 0;
        // Numbers, kind words and names the lookup does not know stay in the line; an unknown name
        // is no error at this point.
        if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') ||
            vmasm::KindByName(name, &kind) || !object(name, &value))
            continue;
        line->replace(start, stop - start, std::to_string(value));
        return;
    }
}

// The text with every name written as a push operand replaced by its number; false with
// "line N: unknown constant 'NAME'" for a name the lookup does not know.
bool ReplaceConstants(const std::string& text, const TConstantLookup& constant, const TConstantLookup& object,
                      std::string* out, std::string* error) {
    // Each input line gives exactly one output line, so line numbers in the assembler's messages
    // still fit the source.
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    out->clear();
    while (std::getline(in, line)) {
        ++lineNo;
        // [label:] mnemonic operand ...
        std::size_t at = line.find_first_not_of(" \t");
        std::size_t end = at == std::string::npos ? at : line.find_first_of(" \t", at);
        // Steps over a label. In "body: push.e SPEED" the first word ends at 5 with a colon before
        // it, so at moves to 6 and end to 12, around "push.e".
        if (at != std::string::npos && end != std::string::npos && line[end - 1] == ':') {
            at = line.find_first_not_of(" \t", end);
            end = at == std::string::npos ? at : line.find_first_of(" \t", at);
        }
        // The kind follows the mnemonic, so at and end still hold after this replacement.
        if (object) ReplaceObjectKind(&line, object);
        if (constant && at != std::string::npos && end != std::string::npos &&
            PushesANumber(line.substr(at, end - at))) {
            const std::size_t start = line.find_first_not_of(" \t", end);
            // Only an operand that starts like a name is looked up; digits, signs and quotes go to
            // the assembler unchanged.
            if (start != std::string::npos &&
                (std::isalpha(static_cast<unsigned char>(line[start])) || line[start] == '_')) {
                std::size_t stop = line.find_first_of(" \t;", start);
                if (stop == std::string::npos) stop = line.size();
                const std::string name = line.substr(start, stop - start);
                char* parsedTo = nullptr;
                std::strtod(name.c_str(), &parsedTo);  // "inf" and "nan" are numbers already
                long long value = 0;
                // A word that strtod reads to its end is a number, and true and false are left to
                // the assembler. Anything else must be a known constant: with SPEED as 5, "push.e
                // SPEED" becomes "push.e 5".
                if (*parsedTo != '\0' && name != "true" && name != "false") {
                    if (!constant(name, &value)) {
                        *error = "line " + std::to_string(lineNo) + ": unknown constant '" + name + "'";
                        return false;
                    }
                    line.replace(start, stop - start, std::to_string(value));
                }
            }
        }
        *out += line;
        *out += '\n';
    }
    return true;
}

}  // namespace

// With an empty constant lookup, names in push operands are not replaced.
bool AssembleCode(const std::string& text, Code* code, std::string* error) {
    return AssembleCode(text, code, error, TConstantLookup{});
}

// Nothing is written to code until assembly has succeeded. Words and strings are then replaced,
// but variables and functions are appended to, so pass a fresh Code.
bool AssembleCode(const std::string& source, Code* code, std::string* error, const TConstantLookup& constant,
                  const TConstantLookup& object) {
    std::string text = source;
    if ((constant || object) && !ReplaceConstants(source, constant, object, &text, error)) return false;
    CRecordingNames names;
    vmasm::Program program;
    vmasm::Error failure;
    if (!vmasm::Assemble(text, &program, &failure, &names)) {
        *error = failure.Text();
        return false;
    }
    code->words = program.words;
    code->strings = program.strings;
    for (const auto& [position, line] : program.sourceLines) code->sourceLines[static_cast<std::uint32_t>(position)] = line;
    // Operand length in words, indexed by the type in bits 16 to 19 of an instruction.
    static const int kOperandWords[16] = {2, 1, 1, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Walks instruction by instruction, because an operand word could look like an instruction.
    // The step must match the operand's real length: type 0 with an operand moves on 3 words, type
    // 2 moves on 2, and an instruction without one moves on 1.
    for (std::size_t pc = 0; pc < code->words.size();) {
        std::uint32_t w = code->words[pc];
        int type = static_cast<int>((w >> 16) & 0xF);
        bool operand = (w >> 30) & 1u;
        // Checks that the operand word exists, so code cut off after an instruction is not read
        // past its end.
        if (operand && pc + 1 < code->words.size()) {
            std::uint32_t value = code->words[pc + 1];
            // References are kept as byte positions of the instruction: word 4 is position 16.
            auto position = static_cast<std::uint32_t>(pc * 4);
            if (type == 5) {
                // The low 27 bits hold the provisional id; the bits above are masked off before
                // the lookup. An id that was not handed out gives no name and adds no reference.
                const char* name = names.VariableName(static_cast<int>(value & 0x07FFFFFF));
                if (name) {
                    // The scope is the low half of the instruction as a signed number, so 0xFFFF
                    // becomes -1.
                    auto scope = static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF));
                    code->variables.push_back({position, name, scope, 0});
                }
            } else if ((w >> 24) == 0xD9 && value < names.m_functions.size()) {
                // The operand is still an index into m_functions, which turns it back into the
                // called name.
                code->functions.push_back({position, names.m_functions[value]});
            }
        }
        pc += 1 + (operand ? kOperandWords[type] : 0);
    }
    return true;
}

// Empty code is accepted without a run of the verifier. at and why are written only on refusal,
// and a negative offset from the verifier is reported as 0.
bool VerifyCode(const Code& code, const std::vector<std::uint32_t>& starts, std::uint32_t* at, std::string* why) {
    if (code.words.empty()) return true;
    // Names are not numbered yet: the call operands index the code's own list of called names,
    // so only the try hook's (its arguments are positions the verifier follows) is told.
    SVerifyLimits limits;
    limits.stringCount = static_cast<std::int32_t>(code.strings.size());
    // The hook's number differs from one Code to the next, so it is read from the operand word
    // after a call that names it. With no such call the limit keeps its default.
    for (const SFunctionRef& ref : code.functions)
        if (ref.name == "@@try_hook@@" && ref.position / 4 + 1 < code.words.size())
            limits.tryHookIndex = static_cast<std::int32_t>(code.words[ref.position / 4 + 1]);
    // The verifier takes signed offsets, so the starts are copied into a signed list.
    std::vector<std::int32_t> offsets(starts.begin(), starts.end());
    SVerifyResult result;
    if (VM_VerifyCode(code.words.data(), static_cast<std::int32_t>(code.words.size() * 4), offsets.data(),
                      static_cast<int>(offsets.size()), limits, &result))
        return true;
    *at = static_cast<std::uint32_t>(std::max(result.offset, 0));
    *why = result.message;
    return false;
}

}  // namespace databuild

#else

namespace databuild {

// Without the assembler each call fails with this message and code is left as it was.
bool AssembleCode(const std::string&, Code*, std::string* error, const TConstantLookup&, const TConstantLookup&) {
    *error = "assembly files need the VM assembler, which this build does not have";
    return false;
}

bool AssembleCode(const std::string& text, Code* code, std::string* error) {
    return AssembleCode(text, code, error, TConstantLookup{});
}

// Accepts the code without looking at it, and leaves at and why unset.
bool VerifyCode(const Code&, const std::vector<std::uint32_t>&, std::uint32_t*, std::string*) { return true; }

}  // namespace databuild

#endif

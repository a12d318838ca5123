// Code from assembly text through the VM assembler. Names become provisional numbers while
// assembling; afterwards every variable operand and every "call" is turned back into a named
// reference, which Build chains as the loader links them.
#include "zarnith/databuild/databuild.h"

#ifdef DATABUILD_HAVE_ASSEMBLER
#include "zarnith/value/variable_names.h"
#include "zarnith/vmasm/assembler.h"

namespace databuild {
namespace {

class RecordingNames : public vmasm::Names {
public:
    int VariableId(const std::string& name) override { return VARIABLE_ID_BASE + Index(m_variables, name); }
    const char* VariableName(int id) override {
        int i = id - VARIABLE_ID_BASE;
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

}  // namespace

bool AssembleCode(const std::string& text, Code* code, std::string* error) {
    RecordingNames names;
    vmasm::Program program;
    vmasm::Error failure;
    if (!vmasm::Assemble(text, &program, &failure, &names)) {
        *error = failure.Text();
        return false;
    }
    code->words = program.words;
    code->strings = program.strings;
    static const int kOperandWords[16] = {2, 1, 1, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::size_t pc = 0; pc < code->words.size();) {
        std::uint32_t w = code->words[pc];
        int type = static_cast<int>((w >> 16) & 0xF);
        bool operand = (w >> 30) & 1u;
        if (operand && pc + 1 < code->words.size()) {
            std::uint32_t value = code->words[pc + 1];
            auto position = static_cast<std::uint32_t>(pc * 4);
            if (type == 5) {
                const char* name = names.VariableName(static_cast<int>(value & 0x07FFFFFF));
                if (name) {
                    auto scope = static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF));
                    code->variables.push_back({position, name, scope, 0});
                }
            } else if ((w >> 24) == 0xD9 && value < names.m_functions.size()) {
                code->functions.push_back({position, names.m_functions[value]});
            }
        }
        pc += 1 + (operand ? kOperandWords[type] : 0);
    }
    return true;
}

}  // namespace databuild

#else

namespace databuild {

bool AssembleCode(const std::string&, Code*, std::string* error) {
    *error = "assembly files need the VM assembler, which this build does not have";
    return false;
}

}  // namespace databuild

#endif

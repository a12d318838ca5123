// dxbcasm: assembles shader-model 4/5 assembly into a Direct3D byte-code container.
//   dxbcasm [-o out.dxbc] input.asm      ("-" reads standard input; the default output is stdout)
#include <cstdio>
#include <cstring>
#include <string>

#include "zarnith/cli_input/input_text.h"
#include "zarnith/dxbcasm/assembler.h"

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    for (int i = 1; i < argc; ++i) {
        // A trailing "-o" without a file name fails this test and, not being a lone "-", ends in
        // the usage message.
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (!input && (argv[i][0] != '-' || argv[i][1] == 0)) {
            input = argv[i];
        } else {
            // Clearing the input here sends a bad argument to the usage exit even when a valid
            // input came before it.
            input = nullptr;
            break;
        }
    }
    if (!input) {
        std::fprintf(stderr, "usage: dxbcasm [-o out.dxbc] input.asm\n");
        return 2;
    }
    std::string text;
    if (!cli_input::ReadInputText("dxbcasm", input, &text)) return 1;
    std::vector<std::uint8_t> bytes;
    dxbcasm::Error error;
    // Assembly finishes before the output is opened, so a faulty source leaves an existing file
    // untouched. Faults exit with 1, wrong usage with 2.
    if (!dxbcasm::Assemble(text, &bytes, &error)) {
        std::fprintf(stderr, "%s:%d: %s\n", input, error.line, error.message.c_str());
        return 1;
    }
    std::FILE* file = output ? std::fopen(output, "wb") : stdout;
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::fprintf(stderr, "dxbcasm: cannot write %s\n", output ? output : "standard output");
        return 1;
    }
    if (output) std::fclose(file);
    return 0;
}

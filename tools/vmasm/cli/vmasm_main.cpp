// vmasm: assembles a code listing into the raw instruction words of one code block.
//   vmasm [-o out.bin] [--list] input.asm      ("-" reads standard input)
// Writes the words little-endian to out.bin; --list prints the listing of the result.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "zarnith/cli_input/input_text.h"
#include "zarnith/vmasm/assembler.h"

// Parses the arguments, loads the whole source into memory, assembles it, then emits the requested
// outputs from the resulting program. Each stage returns on failure, so a source that does not
// assemble leaves an existing output file untouched. Exit status is 2 for a bad command line and 1
// for a read, assembly or write failure.
int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (!input && (argv[i][0] != '-' || argv[i][1] == 0)) {
            // A lone "-" gets here because its second character is the terminating zero; a second
            // input name ends in the usage error.
            input = argv[i];
        } else {
            std::fprintf(stderr, "usage: vmasm [-o out.bin] [--list] input.asm\n");
            return 2;
        }
    }
    if (!input) {
        std::fprintf(stderr, "usage: vmasm [-o out.bin] [--list] input.asm\n");
        return 2;
    }
    std::string text;
    if (!cli_input::ReadInputText("vmasm", input, &text)) return 1;
    vmasm::Program program;
    vmasm::Error error;
    vmasm::LocalNames names;
    if (!vmasm::Assemble(text, &program, &error, &names)) {
        std::fprintf(stderr, "%s:%d: %s\n", input, error.line, error.message.c_str());
        return 1;
    }
    if (output) {
        std::ofstream out(output, std::ios::binary);
        for (std::uint32_t w : program.words) {
            // Shifting fixes the byte order on any host: 0x9D0F0000 is written as 00 00 0F 9D.
            unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                  static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
            out.write(reinterpret_cast<const char*>(b), 4);
        }
        if (!out) {
            std::fprintf(stderr, "vmasm: cannot write %s\n", output);
            return 1;
        }
    }
    // Needs the same names object that Assemble filled, since it maps slot ids from 100000 up back
    // to variable names.
    if (list) std::fputs(vmasm::List(program, &names).c_str(), stdout);
    return 0;
}

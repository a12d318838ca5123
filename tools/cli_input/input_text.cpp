/*
 * Reads a whole input into memory for a command-line tool, from standard input or a named file,
 * and leaves the caller's string untouched on failure.
 */
#include "zarnith/cli_input/input_text.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace cli_input {

bool ReadInputText(const char* tool, const char* path, std::string* text) {
    std::stringstream all;
    if (std::strcmp(path, "-") == 0) {
        all << std::cin.rdbuf();
    } else {
        // Binary mode keeps the file's line endings as they are.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", tool, path);
            return false;
        }
        all << in.rdbuf();
    }
    *text = all.str();
    return true;
}

}  // namespace cli_input

// The input of our command-line assemblers: a file's whole text, or standard input for "-".
#pragma once

#include <string>

namespace cli_input {

// False, after a line on standard error naming the tool and the file, when it cannot be read.
bool ReadInputText(const char* tool, const char* path, std::string* text);

}  // namespace cli_input

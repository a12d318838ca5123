// Calling builtins the way game code does and reading their results: each call runs a small
// assembled program (builtin_call_program.h) through the virtual machine.
#pragma once

#include <string>
#include <vector>

#include "builtin_call_program.h"
#include "zarnith/value/rvalue.h"

inline const std::string kArray = "call.i @@NewZELArray@@ argc=0";

// A value handed back by a builtin, read out and released.
struct Result {
    unsigned kind = eRValueKind_undefined;
    double number = 0;
    std::string text;
};

Result Call(const std::string& name, const std::vector<std::string>& args);
// The result as a number (checked to be one) or a string (checked likewise).
double Number(const std::string& name, const std::vector<std::string>& args);
std::string Text(const std::string& name, const std::vector<std::string>& args);
// The runtime error the call raises ("" when none).
std::string Fails(const std::string& name, const std::vector<std::string>& args);

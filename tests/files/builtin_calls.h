// Calling builtins the way game code does: each call is a small assembled program that pushes
// the arguments and calls the builtin by name through the virtual machine.
#pragma once

#include <string>
#include <vector>

#include "zarnith/value/rvalue.h"

// Argument texts for Call: the instructions that push one value.
std::string N(double v);
std::string S(const std::string& text);
extern const std::string kUndefined;
extern const std::string kArray;

std::string Program(const std::string& name, const std::vector<std::string>& args);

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

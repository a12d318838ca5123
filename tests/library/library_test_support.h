// Runs builtins of the library through the interpreter's call path. An expression is
// assembler text that leaves one value on the stack; calls nest, so a test can hand one
// builtin's result to another exactly as compiled scripts do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarnith/value/rvalue.h"

namespace libtest {

// Expressions for constant arguments. Numbers that the listing cannot print exactly, strings
// the assembler cannot quote, and values of any other kind travel through Value.
std::string Num(double d);
std::string Str(const std::string& text);
std::string Int64(long long n);
std::string Bool(bool b);
std::string Undefined();
// Any value, kept by the harness until the test ends (a copy; the caller keeps its own).
std::string Value(const RValue& v);
// A call of a builtin by name with arguments in order.
std::string Call(const std::string& builtin, const std::vector<std::string>& args = {});

// The fixture: a fresh interpreter with the test builtins and the maths group registered.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the expression and keeps its result until the next run (undefined and a test
    // failure when it raises an error).
    const RValue& Eval(const std::string& expression);
    // The error message the expression raises ("" and a test failure when it raises none).
    std::string ErrorOf(const std::string& expression);
    // The result as a number (a test failure for any other kind).
    double NumberOf(const std::string& expression);
    // The result's text (a test failure for any other kind).
    std::string TextOf(const std::string& expression);
    // "number 2", "string 'x'", "bool 1", "int64 5", "undefined", "struct", "method"...
    std::string Show(const std::string& expression);

private:
    RValue m_last = RValue_Undefined();
};

}  // namespace libtest

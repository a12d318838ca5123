// Runs builtins of the library through the interpreter's call path. An expression is
// assembler text that leaves one value on the stack; calls nest, so a test can hand one
// builtin's result to another exactly as compiled scripts do.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "zarnith/library/library_misc_builtins.h"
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

// Member access on an object value through the interpreter: a plain read or write, or one
// element of an array-valued member. Writes leave 0 as the expression's value.
inline std::string ReadMember(const RValue& object, const char* name) {
    return Value(object) + "\npush.v $" + name + "$ kind=stacktop";
}
inline std::string ReadElement(const RValue& object, const char* name, int index) {
    return Value(object) + "\npush.e " + std::to_string(index) + "\npush.v $" + name + "$ kind=stacktop ref=0x20000000";
}
inline std::string WriteMember(const RValue& object, const char* name, const std::string& value) {
    return value + "\n" + Value(object) + "\npop.v.v $" + name + "$ kind=stacktop\n" + Num(0);
}
inline std::string WriteElement(const RValue& object, const char* name, int index, const std::string& value) {
    return value + "\n" + Value(object) + "\npush.e " + std::to_string(index) + "\npop.v.v $" + name +
           "$ kind=stacktop ref=0x20000000\n" + Num(0);
}

// Argument expressions for values the interpreter makes: a new empty array, and the value last
// handed to SetTestValue (test_game.h).
inline const std::string kArray = "call.i @@NewZELArray@@ argc=0";
inline const std::string kTestValue = "call.i test_value argc=0";

// A call's result read out and released: its kind, the number of number-like kinds and the text
// of strings.
struct Result {
    unsigned kind = eRValueKind_undefined;
    double number = 0;
    std::string text;
    bool Undefined() const { return kind == eRValueKind_undefined; }
    // Holds this number (undefined and strings never do).
    bool operator==(double d) const;
};
std::ostream& operator<<(std::ostream& o, const Result& r);

// Calls of one builtin for fixtures of their own, which need not derive from LibraryTest (only
// Value needs its registration). A call that raises an error throws it, failing the test.
// Runs the call; value (when given) receives the raw result, which the caller then releases.
Result Invoke(const std::string& builtin, const std::vector<std::string>& args, RValue* value = nullptr);
// The result as a number: number, bool, int32 or int64 (a test failure for any other kind).
double Number(const std::string& builtin, const std::vector<std::string>& args);
// The result's text (a test failure for any other kind).
std::string Text(const std::string& builtin, const std::vector<std::string>& args);
// The error message the call raises ("" and a test failure when it raises none).
std::string Fails(const std::string& builtin, const std::vector<std::string>& args);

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

/*
 * Turns builtin calls into assembler text, runs them through the interpreter and reads the results
 * back. Expressions are built by joining strings, and a value that text cannot carry is parked in
 * a shared list and fetched by its index when the program runs. Programs are run either by Invoke,
 * for callers with fixtures of their own, or by LibraryTest::Eval, which holds on to the last
 * result. The fetching builtin must be registered before such a program runs, and TearDown empties
 * the list, so an expression must not be used after the test that built it.
 */
#include "library_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../world/vm/test_game.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"

namespace libtest {

namespace {

// The values handed to programs through "lib_value", released when the test ends.
std::vector<RValue>& HeldValues() {
    // Programs refer to entries by index, so the vector may grow and move its elements while
    // expressions are still being put together.
    static std::vector<RValue> values;
    return values;
}

// Gives the program its own copy, so releasing that copy leaves the held entry usable for another
// run. An index past the end leaves the result as it was.
ZARNITH_ROUTINE(F_LibValue) {
    const std::size_t index = argc > 0 ? static_cast<std::size_t>(args[0].val) : 0;
    if (index < HeldValues().size()) RValue_Copy(&result, &HeldValues()[index]);
}

// The message of the error the expression raises. A raise while no handler of the interpreter is
// installed arrives as a SRuntimeError.
std::string RaisedBy(const std::string& expression) {
    TestGame game(expression + "\nret.v\n", {{"event"}}, {});
    try {
        return ErrorMessageOf(game.MakeCode(0));
    } catch (const SRuntimeError& e) {
        return e.what();
    }
}

// Prints with the six decimals of %f and reads the text back: 0.25 survives as 0.250000, while
// 1e-7 prints as 0.000000 and is rejected.
bool PrintsExactly(double d) {
    // Needed for infinity, which would print as a word, read back as infinity and compare equal,
    // although the listing needs a numeral.
    if (!std::isfinite(d)) return false;
    // The largest double takes 309 digits, and a sign, the point, six decimals and the terminator
    // still fit.
    char text[512];
    std::snprintf(text, sizeof(text), "%f", d);
    return std::strtod(text, nullptr) == d;
}

}  // namespace

// The conv.d.v turns the raw double into the variant form that calls take as arguments. Numbers
// that fail the round trip are held instead.
std::string Num(double d) {
    if (!PrintsExactly(d)) return Value(RValue_Number(d));
    char text[512];
    std::snprintf(text, sizeof(text), "push.d %f\nconv.d.v", d);
    return text;
}

std::string Str(const std::string& text) {
    bool plain = true;
    // Quotes, control characters and DEL force the held route. The unsigned type matters: bytes
    // from 0x80 up would be negative in a signed char and fail the range test.
    for (unsigned char c : text) plain = plain && c >= 0x20 && c != '"' && c != 0x7F;
    if (!plain) {
        RValue v = RValue_Undefined();
        RValue_SetString(&v, text.c_str());
        std::string expression = Value(v);
        RValue_MakeUndefined(&v);
        return expression;
    }
    return "push.s \"" + text + "\"\nconv.s.v";
}

std::string Int64(long long n) { return Value(RValue_Int64(n)); }

std::string Bool(bool b) { return std::string("push.b ") + (b ? "true" : "false") + "\nconv.b.v"; }

std::string Undefined() { return "call.i undef argc=0"; }

// Appends an undefined entry first so that the copy has a valid target. The third value held in a
// test gives index 2, pushed as 2.000000.
std::string Value(const RValue& v) {
    HeldValues().push_back(RValue_Undefined());
    RValue_Copy(&HeldValues().back(), &v);
    return "push.d " + std::to_string(HeldValues().size() - 1) + ".000000\nconv.d.v\ncall.i lib_value argc=1";
}

std::string Call(const std::string& builtin, const std::vector<std::string>& args) {
    std::string text;
    // Arguments are pushed last to first, so the first one ends on top of the stack. For arguments
    // A and B the text is B, A, then the call with argc=2, which also means that nested calls run
    // from right to left.
    for (auto it = args.rbegin(); it != args.rend(); ++it) text += *it + "\n";
    return text + "call.i " + builtin + " argc=" + std::to_string(args.size());
}

bool Result::operator==(double d) const {
    return kind != eRValueKind_undefined && kind != eRValueKind_string && number == d;
}

std::ostream& operator<<(std::ostream& o, const Result& r) {
    return o << "kind " << r.kind << " number " << r.number << " text '" << r.text << "'";
}

Result Invoke(const std::string& builtin, const std::vector<std::string>& args, RValue* value) {
    TestGame game(Call(builtin, args) + "\nret.v\n", {{"event"}}, {});
    RValue v = RunCode(game.MakeCode(0));
    Result r;
    r.kind = RValue_Kind(v);
    if (r.kind == eRValueKind_string) {
        const char* text = RValue_GetString(&v);
        r.text = text ? text : "";
    } else if (r.kind != eRValueKind_undefined && r.kind != eRValueKind_array && r.kind != eRValueKind_ptr) {
        // Arrays and pointers are kept out of the conversion, so their number stays 0.
        r.number = RValue_ToReal(&v);
    }
    // Exactly one side releases the value: the caller when it passed a pointer, otherwise this
    // function. The text was already copied into the result, so it outlives the release.
    if (value)
        *value = v;
    else
        RValue_MakeUndefined(&v);
    return r;
}

double Number(const std::string& builtin, const std::vector<std::string>& args) {
    const Result r = Invoke(builtin, args);
    EXPECT_TRUE(r.kind == eRValueKind_number || r.kind == eRValueKind_bool || r.kind == eRValueKind_int32 ||
                r.kind == eRValueKind_int64)
        << builtin << " gave " << r;
    return r.number;
}

std::string Text(const std::string& builtin, const std::vector<std::string>& args) {
    const Result r = Invoke(builtin, args);
    EXPECT_EQ(r.kind, static_cast<unsigned>(eRValueKind_string)) << builtin << " gave " << r;
    return r.text;
}

std::string Fails(const std::string& builtin, const std::vector<std::string>& args) {
    return RaisedBy(Call(builtin, args));
}

void LibraryTest::SetUp() {
    ScriptTestSetUp();
    // The lookups keep a second SetUp from registering the same names again; is_bool stands for
    // the whole maths group.
    if (Function_FindBuiltin("lib_value") < 0) Function_Add("lib_value", F_LibValue, 1);
    if (Function_FindBuiltin("is_bool") < 0) Math_InitFunctions();
}

void LibraryTest::TearDown() {
    RValue_MakeUndefined(&m_last);
    // Clearing the vector alone would not release what the entries hold. Once it is empty, the
    // next test's indexes start at 0 again.
    for (RValue& v : HeldValues()) RValue_MakeUndefined(&v);
    HeldValues().clear();
}

const RValue& LibraryTest::Eval(const std::string& expression) {
    // Released before the run, so a raised error leaves undefined and not the previous result. The
    // returned reference is to this same member and changes with the next Eval.
    RValue_MakeUndefined(&m_last);
    TestGame game(expression + "\nret.v\n", {{"event"}}, {});
    try {
        m_last = RunCode(game.MakeCode(0));
    } catch (const QVZELException& e) {
        ADD_FAILURE() << "raised: " << ReadException(e.value).message << "\n" << expression;
    }
    return m_last;
}

std::string LibraryTest::ErrorOf(const std::string& expression) { return RaisedBy(expression); }

double LibraryTest::NumberOf(const std::string& expression) {
    const RValue& v = Eval(expression);
    // Stricter than libtest::Number: an int64 or a bool fails here.
    if (RValue_Kind(v) != eRValueKind_number) {
        ADD_FAILURE() << "not a number: " << Describe(v) << "\n" << expression;
        // NaN equals nothing, so an equality check by the caller fails as well.
        return NAN;
    }
    return v.val;
}

std::string LibraryTest::TextOf(const std::string& expression) {
    const RValue& v = Eval(expression);
    if (RValue_Kind(v) != eRValueKind_string) {
        ADD_FAILURE() << "not a string: " << Describe(v) << "\n" << expression;
        return {};
    }
    const char* text = RValue_GetString(&v);
    return text ? text : "";
}

std::string LibraryTest::Show(const std::string& expression) { return Describe(Eval(expression)); }

}  // namespace libtest

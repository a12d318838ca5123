/*
 * Runs one builtin in a small assembled game and copies the outcome into plain C++ values. Call
 * does the work, and Number and Text add a check of the kind. Fails runs the same program but
 * returns its error message.
 */
#include "builtin_calls.h"

#include <gtest/gtest.h>

#include "test_game.h"
#include "zarnith/value/conversions.h"

Result Call(const std::string& name, const std::vector<std::string>& args) {
    TestGame game(CallProgram(name, args), {{"event"}}, {});
    RValue v = RunCode(game.MakeCode(0));
    Result r;
    r.kind = RValue_Kind(v);
    if (r.kind == eRValueKind_string) r.text = Arg_GetString(&v, 0);
    else if (r.kind != eRValueKind_undefined && r.kind != eRValueKind_ptr) r.number = RValue_ToReal(&v);
    // Releases the value while its game still exists; r already holds a copy of the text.
    RValue_MakeUndefined(&v);
    return r;
}

double Number(const std::string& name, const std::vector<std::string>& args) {
    Result r = Call(name, args);
    EXPECT_TRUE(r.kind == eRValueKind_number || r.kind == eRValueKind_bool || r.kind == eRValueKind_int32)
        << name << " gave kind " << r.kind;
    return r.number;
}

std::string Text(const std::string& name, const std::vector<std::string>& args) {
    Result r = Call(name, args);
    EXPECT_EQ(r.kind, static_cast<unsigned>(eRValueKind_string)) << name;
    return r.text;
}

std::string Fails(const std::string& name, const std::vector<std::string>& args) {
    TestGame game(CallProgram(name, args), {{"event"}}, {});
    return ErrorMessageOf(game.MakeCode(0));
}

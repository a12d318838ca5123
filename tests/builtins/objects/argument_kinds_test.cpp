// Builtins that read a number with the argument getters refuse a text that is no number with the
// getters' own message, naming the builtin and the argument's position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../library/library_test_support.h"
#include "test_game.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/errors.h"

using namespace libtest;

namespace {

// Runs builtins with a text or undefined where a number is expected and compares the whole error
// message, then shows that digit strings are still accepted. Set-up turns layer mode on and
// registers the resource and buffer groups if the shared function table lacks them. Each case runs
// as its own program, and tear-down clears what the refused calls and the created curves leave
// behind.
class ArgumentKinds : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        if (Function_FindBuiltin("sequence_create") < 0) Resource_InitFunctions();
        if (Function_FindBuiltin("buffer_create") < 0) Buffer_InitFunctions();
    }
    // Undoes the global state in order: the error record of the refused calls, then sequences and
    // curves, then layer mode, with the base fixture last.
    void TearDown() override {
        g_ErrorState = SErrorState{};
        Sequence_ShutDown();
        Curves_FreeAll();
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
};

TEST_F(ArgumentKinds, TextsThatAreNoNumberAreRefusedByTheGetters) {
    // This holds the program text of the call, not a curve. Each program that embeds it creates
    // its own curve as argument 1, so that the getter gets as far as refusing argument 2.
    const std::string curve = Call("animcurve_create");
    // Positions in the messages count from 1. The method rows that fail at argument 2 pass
    // undefined first, which is accepted there.
    const struct {
        const char* builtin;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"method", {Str("x"), Num(100000)}, "method argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"method", {Undefined(), Str("x")}, "method argument 2 incorrect type (string) expecting a Number (QVTI32)"},
        {"method", {Undefined(), Undefined()}, "method argument 2 incorrect type (undefined) expecting a Number (QVTI32)"},
        {"buffer_exists", {Str("x")}, "buffer_exists argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"buffer_get_type", {Str("x")}, "buffer_get_type argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"buffer_get_alignment", {Str("x")},
         "buffer_get_alignment argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"sequence_exists", {Str("x")}, "sequence_exists argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"animcurve_exists", {Str("x")}, "animcurve_exists argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {"animcurve_get_channel", {curve, Undefined()},
         "animcurve_get_channel argument 2 incorrect type (undefined) expecting a Number (QVTI32)"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(Call(c.builtin, c.args)), c.message) << c.builtin;
    // Digit strings still read as numbers.
    EXPECT_EQ(Show(Call("buffer_exists", {Str("12")})), "bool 0");
    // The index of abs is passed as digits, and a method comes back, so the getter converted the
    // text.
    EXPECT_EQ(Show(Call("method", {Undefined(), Str(std::to_string(Function_FindBuiltin("abs")))})), "method");
}

}  // namespace

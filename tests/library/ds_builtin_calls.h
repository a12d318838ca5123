// Calls of data-structure builtins through the interpreter: an assembled program pushes the
// arguments and calls the builtin by name, as game code does.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../vm/builtin_call_program.h"
#include "../vm/test_game.h"
#include "ds_test_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/value/conversions.h"
#include "zarnith/vm/function_registry.h"

// The value given to SetTestValue.
inline const std::string kTestValue = "call.i test_value argc=0";

// A result read out and released.
struct DsResult {
    unsigned kind = eRValueKind_undefined;
    double number = 0;
    std::string text;
    bool operator==(double d) const { return kind != eRValueKind_undefined && kind != eRValueKind_string && number == d; }
    bool Undefined() const { return kind == eRValueKind_undefined; }
};
inline std::ostream& operator<<(std::ostream& o, const DsResult& r) {
    return o << "kind " << r.kind << " number " << r.number << " text '" << r.text << "'";
}

// Builtins registered, the tables empty, the debug console captured.
struct DsBuiltins : DsTest {
    static std::string& Printed() {
        static std::string text;
        return text;
    }
    void SetUp() override {
        DsTest::SetUp();
        ScriptTestSetUp();
        if (Function_FindBuiltin("ds_set_precision") < 0) DS_InitFunctions();
        DS_SetGridAccessChecks(true);
        Printed().clear();
        Console_SetDebugOutputFile("/dev/null");
        // The test game's own teardown notices are not the builtins' output.
        Console_SetDebuggerSink([](const char* text) {
            if (std::string_view(text).substr(0, 11) != "Script_Free") Printed() += text;
        });
        Console_SetDebuggerForwarding(true);
    }
    void TearDown() override {
        Console_SetDebuggerForwarding(false);
        Console_SetDebuggerSink(nullptr);
        Console_SetDebugOutputFile(nullptr);
        DS_SetGridAccessChecks(true);
        DsTest::TearDown();
    }
    // Runs the call; value (when given) receives the raw result, which the caller releases.
    DsResult Call(const std::string& name, const std::vector<std::string>& args, RValue* value = nullptr) {
        TestGame game(CallProgram(name, args), {{"event"}}, {});
        RValue v = RunCode(game.MakeCode(0));
        DsResult r;
        r.kind = RValue_Kind(v);
        if (r.kind == eRValueKind_string)
            r.text = RValue_GetString(&v);
        else if (r.kind != eRValueKind_undefined && r.kind != eRValueKind_array && r.kind != eRValueKind_ptr)
            r.number = RValue_ToReal(&v);
        if (value)
            *value = v;
        else
            RValue_MakeUndefined(&v);
        return r;
    }
    double Num(const std::string& name, const std::vector<std::string>& args) {
        DsResult r = Call(name, args);
        EXPECT_NE(r.kind, static_cast<unsigned>(eRValueKind_undefined)) << name;
        return r.number;
    }
    std::string Fails(const std::string& name, const std::vector<std::string>& args) {
        TestGame game(CallProgram(name, args), {{"event"}}, {});
        // Without the interpreter's raise handler the error arrives as a RuntimeError.
        try {
            return ErrorMessageOf(game.MakeCode(0));
        } catch (const RuntimeError& e) {
            return e.what();
        }
    }
};

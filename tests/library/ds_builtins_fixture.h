// The fixture of the data-structure builtin tests: the builtins registered, the tables empty and
// what the consoles forward captured (the debug-output console stays silent, so its lines are
// not). Calls go through the library harness.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../world/vm/builtin_call_program.h"
#include "../world/vm/test_game.h"
#include "../containers/ds_test_support.h"
#include "library_test_support.h"
#include "zarnith/foundation/console.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/value/function_registry.h"

using libtest::Fails;
using libtest::Invoke;
using libtest::Number;
using libtest::Result;
using libtest::kTestValue;

struct DsBuiltins : DsTest {
    static std::string& Printed() {
        static std::string text;
        return text;
    }
    void SetUp() override {
        DsTest::SetUp();
        ScriptTestSetUp();
        if (Function_FindBuiltin("ds_set_precision") < 0) DS_InitFunctions();
        if (Function_FindBuiltin("ds_priority_create") < 0) DSPriorityAndGrid_InitFunctions();
        DS_SetGridAccessChecks(true);
        Printed().clear();
        // The test game's own teardown notices are not the builtins' output.
        Console_SetDebuggerSink([](const char* text) {
            if (std::string_view(text).substr(0, 11) != "Script_Free") Printed() += text;
        });
        Console_SetDebuggerForwarding(true);
    }
    void TearDown() override {
        Console_SetDebuggerForwarding(false);
        Console_SetDebuggerSink(nullptr);
        DS_SetGridAccessChecks(true);
        DsTest::TearDown();
    }
};

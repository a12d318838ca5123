/*
 * Drives the VM debugger hook through short bytecode programs and checks where execution pauses
 * and that the result is unaffected. The fixture installs a pause callback on the global debugger
 * state that logs the program counter and returns at once, so each run carries on to its end.
 * Tests then request a pause, set a step position or patch trap words before running, and compare
 * the log with expected byte offsets.
 */
#include "zarnith/vm/debugger.h"

#include <gtest/gtest.h>

#include "vm_test_support.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"

namespace {
std::vector<int> g_stops;  // currentPc at each stop

struct Debugger : ::testing::Test {
    void SetUp() override {
        VM_Init();
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        g_stops.clear();
        g_VMDebugger.attached = true;
        g_VMDebugger.pause = [](VMExec* ctx) { g_stops.push_back(ctx->currentPc); };
    }
    // The debugger state is global, so whatever a test sets here would carry over into later tests
    // in the same process.
    void TearDown() override {
        g_VMDebugger.attached = false;
        g_VMDebugger.pause = nullptr;
        g_VMDebugger.stepMode = -1;
        g_VMDebugger.pauseRequested = false;
        VM_DebuggerReset();
    }
};

double RunTraced(TestCode& t) {
    // No test expects -1, so a run that never writes its result fails the comparison.
    RValue result = RValue_Number(-1);
    VM_Exec(t.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    return result.val;
}
}  // namespace

TEST_F(Debugger, PauseRequestStopsBeforeTheNextInstructionThenRunsIt) {
    TestCode t("push.e 4\nconv.i.v\nret.v\n", "paused");
    g_VMDebugger.pauseRequested = true;
    EXPECT_EQ(RunTraced(t), 4);
    EXPECT_EQ(g_stops, (std::vector<int>{0}));
    EXPECT_FALSE(g_VMDebugger.pauseRequested);
}

TEST_F(Debugger, SteppingStopsWhenTheLineChanges) {
    TestCode t("push.e 4\nconv.i.v\npush.e 1\npopz.i\nret.v\n", "stepped");
    static const char source[] = "a\nb\nc";
    std::vector<std::int32_t> lines = {0, 0, 8, 2, 16, 4};  // pc 0: line 1, pc 8: line 2, pc 16: line 3
    VMBuffer table;
    table.words = reinterpret_cast<std::uint32_t*>(lines.data());
    // The size is in bytes: six 32-bit values, forming three pairs of pc and source position.
    table.size = 24;
    t.code->lines = &table;
    t.code->sourceAgain = source;
    g_VMDebugger.stepMode = 0;
    g_VMDebugger.stepSource = source;
    g_VMDebugger.stepLine = 1;
    EXPECT_EQ(RunTraced(t), 4);
    EXPECT_EQ(g_stops, (std::vector<int>{8}));  // the first instruction of line 2; stepping ends
    // The table is declared after t and so is destroyed first; the code object must not keep
    // pointing at it.
    t.code->lines = nullptr;
}

TEST_F(Debugger, TrapWordsRunTheInstructionTheyReplace) {
    TestCode t("push.e 4\nconv.i.v\nret.v\n", "trapped");
    std::uint32_t* words = t.program.words.data();
    // The original word has to be saved before the trap overwrites it.
    g_VMDebugger.breakpoints[0] = SVMBreakpoint{&words[1], words[1], true};
    words[1] = 0xFFFF0000u;
    EXPECT_EQ(RunTraced(t), 4);
    EXPECT_EQ(g_stops, (std::vector<int>{4}));
    EXPECT_EQ(words[1], 0xFFFF0000u);  // armed again
    words[1] = g_VMDebugger.breakpoints[0].savedWord;
}

// Code the release loop has run with fused handlers still stops at a breakpoint inside one of
// its fused sequences once the debugger is attached: "x * 3 % 5", and "s = a + b" into a local.
TEST_F(Debugger, BreakpointsInsideFusedSequencesStop) {
    VM_SetMaxLocals(8);
    TestCode t(
        "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n"
        "push.v $x$ kind=local\npush.e 3\nmul.i.v\npush.e 5\nmod.i.v\n"     // words 4..9
        "push.v $x$ kind=local\nadd.v.v\npop.v.v $x$ kind=local\n"         // words 10..14
        "push.v $x$ kind=local\nret.v\n",
        "fused", 0, nullptr, 0);
    g_VMDebugger.attached = false;
    // With x = 7: 7 * 3 = 21, 21 % 5 = 1, and 1 + 7 = 8.
    EXPECT_EQ(RunTraced(t), 8);  // prepared and run fused
    g_VMDebugger.attached = true;
    std::uint32_t* words = t.program.words.data();
    // Confirms that word 8 is the push of 5 before it is patched, since variable instructions take
    // two words and shift the count.
    ASSERT_EQ(VM_WordImm16(words[8]), 5);
    g_VMDebugger.breakpoints[0] = SVMBreakpoint{&words[8], words[8], true};
    g_VMDebugger.breakpoints[1] = SVMBreakpoint{&words[13], words[13], true};
    words[8] = kVMBreakWord;
    words[13] = kVMBreakWord;
    EXPECT_EQ(RunTraced(t), 8);
    // Offsets are four times the word index: 8 gives 32 and 13 gives 52.
    EXPECT_EQ(g_stops, (std::vector<int>{32, 52}));
    words[8] = g_VMDebugger.breakpoints[0].savedWord;
    words[13] = g_VMDebugger.breakpoints[1].savedWord;
}

// Watches and breakpoint conditions: compiled code as the debugger sends it (names in place of
// ids, offsets of the references to patch), linked, verified and run with errors muted; and the
// hostile forms of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../world/vm/vm_test_support.h"
#include "debug_requests.h"
#include "zarnith/debugger/debug_replies.h"
#include "zarnith/debugger/debug_server.h"
#include "zarnith/debugger/debug_watches.h"
#include "zarnith/value/property.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// One watch of a request: id, source text, code.
std::string Watch(std::uint32_t id, const Compiled& code) { return Word(id) + Text("watched") + code.Bytes(); }

ReplyReader AskWatches(std::uint32_t n, const std::string& watches) {
    // One request: its evaluations share one budget.
    g_Debugger.requestLeft = g_Debugger.requestBudget;
    const std::string bytes = Request(eDebugCommand_Watches, Word(n) + watches);
    CDebugRequest request(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<long>(bytes.size()));
    CDebugReply reply(eDebugCommand_Watches);
    EXPECT_TRUE(Debug_ReadCommand(eDebugCommand_Watches, reply, request));
    const std::vector<std::uint8_t>& out = reply.Finish();
    return ReplyReader(std::string(out.begin(), out.end()), 12);
}

bool Condition(const Compiled& code) {
    const std::string bytes = Text("condition") + code.Bytes();
    return Debug_EvaluateCondition(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Code that fails: a watch of it answers "Unable to evaluate", a condition of it stops the game.
void ExpectFailure(const Compiled& code, const char* what) {
    ReplyReader r = AskWatches(1, Watch(9, code));
    EXPECT_EQ(r.U32(), 1u) << what;
    EXPECT_EQ(r.U32(), 9u) << what;
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string)) << what;
    EXPECT_EQ(r.String(), "Unable to evaluate") << what;
    EXPECT_TRUE(Condition(code)) << what;
}

// A builtin whose result is a new string: what a watch's stacks hold when it fails.
void HeldText(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_CreateString(&result, "held by a stack"); }

// A new struct, for a with-block to enter.
void HeldStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result.pObj = RValue_NewStruct();
    result.kind = eRValueKind_object;
}

// The script a watch calls as script 0.
CCode* g_script = nullptr;

class DebugWatchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartTestRuntime();
        g_Debugger.conditionsLeft = g_Debugger.requestBudget;
    }
};

TEST_F(DebugWatchesTest, WatchesAreAnsweredInOrderAndFailuresAreUnableToEvaluate) {
    // A constant; a debugger string whose push the link writes; a variable nobody set.
    const Compiled constant = FromSource("push.d 2.5\nconv.d.v\nret.v\n");
    Compiled text = FromSource("push.i 0\nconv.s.v\nret.v\n");
    text.strings = Word(1) + Text("from the debugger");
    text.stringRefs = Word(1) + Word(4);
    Compiled unknown = FromSource("push.v $w$ kind=self\nret.v\n");
    unknown.variables = Word(1) + Text("zz_never_set") + Word(1) + Word(0) + Word(0);

    ReplyReader r = AskWatches(3, Watch(11, constant) + Watch(12, text) + Watch(13, unknown));
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 11u);
    EXPECT_EQ(r.Number(), 2.5);
    EXPECT_EQ(r.U32(), 12u);
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string));
    EXPECT_EQ(r.String(), "from the debugger");
    EXPECT_EQ(r.U32(), 13u);
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string));
    EXPECT_EQ(r.String(), "Unable to evaluate");
    EXPECT_EQ(r.Left(), 0u);
    // Muting lasts for the evaluation only.
    EXPECT_FALSE(g_ErrorState.muted);
}

TEST_F(DebugWatchesTest, HostileCodeIsRefusedBeforeItRuns) {
    const Compiled good = FromSource("push.d 1\nconv.d.v\nret.v\n");
    struct Case {
        const char* what;
        Compiled code;
    };
    std::vector<Case> cases;
    Compiled c = good;
    c.variables = Word(1) + Text("x") + Word(1) + Word(0) + Word(static_cast<std::uint32_t>(good.words.size() * 4));
    cases.push_back({"variable patch past the code", c});
    c = good;
    c.functions = Word(1) + Text("abs") + Word(1) + Word(static_cast<std::uint32_t>(good.words.size() * 4));
    cases.push_back({"function patch past the code", c});
    c = good;
    c.stringRefs = Word(1) + Word(0);
    cases.push_back({"string reference before the code", c});
    c = good;
    c.strings = Word(0x10000000);
    cases.push_back({"string count past the bytes", c});
    c = good;
    c.variables = Word(0xFFFFFFFF);
    cases.push_back({"variable count past the bytes", c});
    c = good;
    c.stringRefs = Word(1) + Word(static_cast<std::uint32_t>(good.words.size() * 4));
    cases.push_back({"string reference past the code", c});
    // The debugger's push where the code needs a number: the verifier refuses it.
    c = FromSource("push.i 0\nconv.i.v\nret.v\n");
    c.stringRefs = Word(1) + Word(4);
    cases.push_back({"a string where the code converts a number", c});
    for (const Case& k : cases) {
        ReplyReader r = AskWatches(1, Watch(5, k.code));
        EXPECT_EQ(r.U32(), 1u) << k.what;
        EXPECT_EQ(r.U32(), 5u) << k.what;
        EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string)) << k.what;
        EXPECT_EQ(r.String(), "Unable to evaluate") << k.what;
        // A condition made of the same code stops the game.
        EXPECT_TRUE(Condition(k.code)) << k.what;
    }
    // A count far past the watches present: bounded by the smallest watch the bytes could hold,
    // the first unreadable one answered and the count patched to the answers.
    ReplyReader huge = AskWatches(0xFFFFFFFFu, Watch(1, good));
    EXPECT_EQ(huge.U32(), 2u);
    EXPECT_EQ(huge.U32(), 1u);
    EXPECT_EQ(huge.Number(), 1);
    huge.U32();
    huge.U32();
    EXPECT_EQ(huge.String(), "Unable to evaluate");
    EXPECT_EQ(huge.Left(), 0u);
    // A code size past the request's end.
    ReplyReader cut = AskWatches(1, Word(1) + Text("s") + Word(4000) + Word(0) + Word(0) + Word(0) + Word(0) + Word(0));
    EXPECT_EQ(cut.U32(), 1u);
    EXPECT_EQ(cut.U32(), 1u);
    cut.U32();
    EXPECT_EQ(cut.String(), "Unable to evaluate");
}

TEST_F(DebugWatchesTest, WhatTheCodeLeavesOnItsStackIsLetGo) {
    // Each code pushes the debugger's string "kept" (the string reference patches a push):
    // string items and string values left under the result, or as the result, are
    // let go (the sanitizer build's leak check finds any that are not).
    struct Case {
        const char* what;
        const char* source;
        std::uint32_t stringRef;  // the operand of the push that becomes the debugger's string
        const char* answer;       // "kept", or the number
    };
    const Case cases[] = {
        {"a string item under the result", "push.i 0\npush.d 2.5\nconv.d.v\nret.v\n", 4, "2.5"},
        {"a string value under the result", "push.i 0\nconv.s.v\npush.d 1\nconv.d.v\nret.v\n", 4, "1"},
        {"an exit with the string on top", "push.d 7\nconv.d.v\npush.i 0\nexit.i\n", 20, "kept"},
        {"the end run off with a number on top", "push.i 0\nconv.s.v\npush.d 3\n", 4, "3"},
        {"a return of a plain number", "push.i 0\npush.d 4\nret.d\n", 4, "4"},
        {"a return of the string item", "push.d 5\nconv.d.v\npush.i 0\nret.s\n", 20, "kept"},
    };
    for (const Case& c : cases) {
        Compiled code = FromSource(c.source);
        code.strings = Word(1) + Text("kept");
        code.stringRefs = Word(1) + Word(c.stringRef);
        ReplyReader r = AskWatches(1, Watch(9, code));
        EXPECT_EQ(r.U32(), 1u) << c.what;
        EXPECT_EQ(r.U32(), 9u) << c.what;
        if (std::string(c.answer) == "kept") {
            EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string)) << c.what;
            EXPECT_EQ(r.String(), "kept") << c.what;
        } else {
            EXPECT_EQ(r.Number(), std::stod(c.answer)) << c.what;
        }
    }
}

TEST_F(DebugWatchesTest, WhatAnErrorEndingTheCodeFindsOnItsStackIsLetGo) {
    // The debugger's string "kept" pushed (each reference patches a push), then an instruction
    // that fails: what lies under its operands is let go, the operands as the instruction does
    // (the sanitizer build's leak check finds any that are not).
    struct Case {
        const char* what;
        const char* source;
        std::string stringRefs;
        std::int32_t unsetRead;  // offset of the read of a variable nobody set, or -1
    };
    const Case cases[] = {
        {"a string item under an unset variable's read", "push.i 0\npush.v $w$ kind=self\nret.v\n", Word(1) + Word(4), 8},
        {"a string value under an unset variable's read", "push.i 0\nconv.s.v\npush.v $w$ kind=self\nret.v\n",
         Word(1) + Word(4), 12},
        {"a string value under a division by a string",
         "push.i 0\nconv.s.v\npush.d 2\nconv.d.v\npush.i 0\nconv.s.v\ndiv.v.v\nret.v\n", Word(2) + Word(4) + Word(32), -1},
    };
    for (const Case& c : cases) {
        Compiled code = FromSource(c.source);
        code.strings = Word(1) + Text("kept");
        code.stringRefs = c.stringRefs;
        if (c.unsetRead >= 0)
            code.variables = Word(1) + Text("zz_never_set") + Word(1) + Word(0) + Word(static_cast<std::uint32_t>(c.unsetRead));
        ExpectFailure(code, c.what);
    }
}

TEST_F(DebugWatchesTest, AWatchPastItsBudgetFailsAndTheNextOneRuns) {
    const std::int64_t budget = g_Debugger.evaluationBudget;
    g_Debugger.evaluationBudget = 100000;
    const Compiled spin = FromSource("top:\n  b top\n");
    const Compiled constant = FromSource("push.d 2.5\nconv.d.v\nret.v\n");
    ReplyReader r = AskWatches(2, Watch(1, spin) + Watch(2, constant));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string));
    EXPECT_EQ(r.String(), "Unable to evaluate");
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.Number(), 2.5);
    // A condition that never ends stops the game, as one that raises an error does.
    EXPECT_TRUE(Condition(spin));
    EXPECT_FALSE(Condition(FromSource("push.d 0.2\nconv.d.v\nret.v\n")));
    // The game's own code runs without a budget again, unmuted.
    EXPECT_EQ(g_VMDebugger.budget, -1);
    EXPECT_FALSE(g_ErrorState.muted);
    EXPECT_FALSE(g_ErrorState.occurred);
    g_Debugger.evaluationBudget = budget;
}

// A hundred endless watches in one request run the request's budget once, not a budget each.
TEST_F(DebugWatchesTest, TheWatchesOfOneRequestShareOneBudget) {
    const std::int64_t budget = g_Debugger.evaluationBudget, perRequest = g_Debugger.requestBudget;
    g_Debugger.evaluationBudget = 100000;
    g_Debugger.requestBudget = 250000;
    const Compiled spin = FromSource("top:\n  b top\n");
    std::string watches;
    for (std::uint32_t i = 0; i < 100; ++i) watches += Watch(i, spin);
    const std::int64_t before = g_Debugger.evaluationSpent;
    ReplyReader r = AskWatches(100, watches);
    EXPECT_LE(g_Debugger.evaluationSpent - before, 250000 + 10);
    EXPECT_EQ(r.U32(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(r.U32(), i);
        EXPECT_EQ(r.U32(), static_cast<std::uint32_t>(eRValueKind_string));
        EXPECT_EQ(r.String(), "Unable to evaluate");
    }
    // The next request has its budget again.
    r = AskWatches(1, Watch(7, FromSource("push.d 2.5\nconv.d.v\nret.v\n")));
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.Number(), 2.5);
    // Conditions between two updates share one budget too.
    g_Debugger.conditionsLeft = g_Debugger.requestBudget;
    const std::int64_t conditionsBefore = g_Debugger.evaluationSpent;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(Condition(spin));
    EXPECT_LE(g_Debugger.evaluationSpent - conditionsBefore, 250000 + 10);
    g_Debugger.evaluationBudget = budget;
    g_Debugger.requestBudget = perRequest;
}

TEST_F(DebugWatchesTest, WhatAnErrorInsideAWithBlockOrAScriptFindsOnTheStacksIsLetGo) {
    // Each case holds new strings on its stacks (several levels of them for a script, under and
    // inside a with-block frame) when an error ends it; the sanitizer build's leak check finds
    // any not let go. Script 0 is the case's script.
    EnsureBuiltin("zz_held_text", HeldText, 0);
    EnsureBuiltin("zz_held_struct", HeldStruct, 0);
    VM_SetScriptCodeLookup([](int index) { return index == 0 ? g_script : nullptr; });
    const std::string unsetRead = "  push.v $zz_never_set$ kind=self\n";
    struct Case {
        const char* what;
        std::string watch;
        std::string script;  // empty: none
    };
    const Case cases[] = {
        {"an error inside a with-block",
         "  call.i zz_held_text argc=0\n  push.i -1\n  pushenv end\nbody:\n  call.i zz_held_text argc=0\n" + unsetRead +
             "  popz.v\n  popz.v\n  popenv body\nend:\n  popz.v\n  push.d 1\n  conv.d.v\n  ret.v\n",
         ""},
        {"an error inside a with-block over a struct",
         "  call.i zz_held_text argc=0\n  call.i zz_held_struct argc=0\n  pushenv end bit23=1\nbody:\n"
         "  call.i zz_held_text argc=0\n" + unsetRead + "  popz.v\n  popz.v\n  popenv body\nend:\n  popz.v\n"
         "  push.d 1\n  conv.d.v\n  ret.v\n",
         ""},
        {"an error in a called script",
         "  call.i zz_held_text argc=0\n  call.i zz_held_text argc=0\n  call.i 100000 argc=1\n  popz.v\n  ret.v\n",
         "  call.i zz_held_text argc=0\n" + unsetRead + "  popz.v\n  popz.v\n"
         "  push.d 1\n  conv.d.v\n  ret.v\n"},
        {"a recursion that overflows the stack",
         "  call.i zz_held_text argc=0\n  call.i 100000 argc=0\n  popz.v\n  ret.v\n",
         "  call.i zz_held_text argc=0\n  call.i zz_held_text argc=0\n  call.i 100000 argc=1\n  popz.v\n"
         "  ret.v\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TestCode> script;
        if (!c.script.empty()) script = std::make_unique<TestCode>(c.script, "gml_Script_watched", 1);
        g_script = script ? script->code : nullptr;
        const Compiled code = FromSource(c.watch);
        ExpectFailure(code, c.what);
        EXPECT_EQ(g_pCurrentExec, nullptr) << c.what;
    }
    g_script = nullptr;
    VM_SetScriptCodeLookup(nullptr);
}

TEST_F(DebugWatchesTest, ConditionsStopAboveOneHalfOrOnAnError) {
    EXPECT_FALSE(Condition(FromSource("push.d 0.4\nconv.d.v\nret.v\n")));
    EXPECT_TRUE(Condition(FromSource("push.d 1\nconv.d.v\nret.v\n")));
    Compiled failing = FromSource("push.v $w$ kind=self\nret.v\n");
    failing.variables = Word(1) + Text("zz_never_set") + Word(1) + Word(0) + Word(0);
    EXPECT_TRUE(Condition(failing));
    EXPECT_FALSE(g_ErrorState.occurred);
    // Conditions take function references at offset + 4 (the call's operand after the 12-byte
    // push and the conversion).
    EnsureBuiltin("zz_magnitude", [](RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
        r = RValue_Number(argc > 0 && args[0].val < 0 ? -args[0].val : 0);
    }, 1);
    for (const auto& [source, stops] : {std::pair{"push.d -0.3\nconv.d.v\ncall.i 0 argc=1\nret.v\n", false},
                                        std::pair{"push.d -0.7\nconv.d.v\ncall.i 0 argc=1\nret.v\n", true}}) {
        Compiled call = FromSource(source);
        call.functions = Word(1) + Text("zz_magnitude") + Word(1) + Word(16);
        EXPECT_EQ(Condition(call), stops) << source;
    }
}

}  // namespace

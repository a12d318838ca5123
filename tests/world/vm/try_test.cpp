// try/catch/finally as the compiler emits it: "@@try_hook@@" (catch position, finally position)
// before the body, "@@try_unhook@@" when the body ends and first thing in a catch or finally
// block, "@@finish_catch@@" at the end of a catch, "@@finish_finally@@" at the end of a finally.
#include <gtest/gtest.h>

#include "test_game.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"

namespace {

struct Try : ::testing::Test {
    void SetUp() override { ScriptTestSetUp(); }
    void TearDown() override {
        EXPECT_FALSE(g_Unwinding);
        EXPECT_EQ(g_pCurrentExec, nullptr);
    }
};

using Strings = std::vector<std::string>;

// The records' first arguments, in order.
Strings Trail() {
    Strings out;
    for (const Recorded& r : Records()) out.push_back(r.args.empty() ? "-" : r.args[0]);
    return out;
}

std::string Hook(const char* catchLabel, const char* finallyLabel) {
    auto position = [](const char* label) { return label ? std::string("{") + label + "}" : std::string("-1"); };
    return "  push.i " + position(finallyLabel) + "\n  conv.i.v\n  push.i " + position(catchLabel) +
           "\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n  popz.v\n";
}

std::string Call(const char* name) { return std::string("  call.i ") + name + " argc=0\n  popz.v\n"; }

std::string Record(int n) { return "  push.e " + std::to_string(n) + "\n  conv.i.v\n  call.i rec argc=1\n  popz.v\n"; }

const std::string kThrowBoom = "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n  popz.v\n";

TEST_F(Try, CatchThenFinally) {
    // try { rec(1); throw "boom"; rec(99) } catch (e) { rec(e) } finally { rec(2) } rec(3)
    TestGame game(WithPositions(Hook("catch", "finally") + Record(1) + kThrowBoom + Record(99) +
                                Call("@@try_unhook@@") + "  b finally\n" +
                                "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") + "finally:\n" + Record(2) + Call("@@finish_finally@@") +
                                Record(3) + "  exit.i\n"),
                  {{"event"}}, {});
    RunCode(game.MakeCode(0));
    EXPECT_EQ(Trail(), (Strings{"number 1", "string 'boom'", "number 2", "number 3"}));
    EXPECT_FALSE(g_ExceptionPending);
}

TEST_F(Try, FinallyAloneRethrowsToTheOuterCatch) {
    // try { try { throw "boom" } finally { rec(2) } } catch (e) { rec(e) } rec(3)
    // The finally block is entered from the body too (had the throw returned): both ways with
    // one value above the hook's stack, here the throw's result, which the block drops.
    TestGame game(WithPositions(Hook("outer_catch", nullptr) + Hook(nullptr, "inner_finally") +
                                "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n" +
                                "inner_finally:\n  popz.v\n" + Call("@@try_unhook@@") +
                                Record(2) + Call("@@finish_finally@@") + Call("@@try_unhook@@") + "  b end\n" +
                                "outer_catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") + "end:\n" + Record(3) + "  exit.i\n"),
                  {{"event"}}, {});
    RunCode(game.MakeCode(0));
    EXPECT_EQ(Trail(), (Strings{"number 2", "string 'boom'", "number 3"}));
}

TEST_F(Try, UncaughtThrowsRaiseTheirText) {
    struct Case {
        std::string source;
        const char* message;
    } cases[] = {
        {kThrowBoom + "  exit.i\n", "Unable to find a handler for exception boom\n"},
        // Rethrown from a catch with no try around it (the throw's result stands where the
        // thrown value does on the way into the catch).
        {WithPositions(Hook("catch", nullptr) + "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n" +
                       "catch:\n" + Call("@@try_unhook@@") +
                       "  call.i @@throw@@ argc=1\n  popz.v\n  exit.i\n"),
         "Unable to find a handler for exception boom\n"},
        // A struct has no text form of its own here: it is named by its kind.
        {"  call.i new_struct argc=0\n  call.i @@throw@@ argc=1\n  exit.i\n",
         "Unable to find a handler for exception struct\n"},
        // A runtime error caught as an exception object and rethrown keeps its own message.
        {WithPositions(Hook("catch", nullptr) + "  break -11\ncatch:\n" + Call("@@try_unhook@@") +
                       "  call.i @@throw@@ argc=1\n  popz.v\n  exit.i\n"),
         "Unhandled break instruction 0000fff5"},
    };
    for (const Case& c : cases) {
        TestGame game(c.source, {{"gml_Object_o_Step_0"}}, {});
        EXPECT_EQ(ErrorMessageOf(game.MakeCode(0)), c.message) << c.source;
        EXPECT_FALSE(g_ExceptionPending);
    }
}

TEST_F(Try, AScriptReturningInsideItsTryTakesItsHookWithIt) {
    // scr(a) { try { return 7 } catch { rec(99) } }, entered with a number; the event then throws
    // with no try of its own: the script's hook went with its frame, so nothing catches it.
    TestGame game(WithPositions("event:\n  push.e 3\n  conv.i.v\n  call.i 100000 argc=1\n  call.i rec argc=1\n"
                                "  popz.v\n" + kThrowBoom + "  exit.i\n"
                                "script:\n" + Hook("catch", nullptr) + "  push.e 7\n  conv.i.v\n  ret.v\n"
                                "catch:\n" + Call("@@try_unhook@@") + Record(99) + "  push.e 0\n  conv.i.v\n  ret.v\n"),
                  {{"gml_Script_scr", "script", 1, kCodeFlagNoLocals}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
    EXPECT_EQ(ErrorMessageOf(game.MakeCode(1)), "Unable to find a handler for exception boom\n");
    EXPECT_EQ(Trail(), (Strings{"number 7"}));
}

TEST_F(Try, RuntimeErrorsAreCaughtAsExceptionObjects) {
    TestGame game(WithPositions(Hook("catch", nullptr) + "  break -11\n  exit.i\ncatch:\n" +
                                "  push.s \"message\"\n  conv.s.v\n  call.i member argc=2\n"
                                "  call.i rec argc=1\n  popz.v\n" +
                                Call("@@try_unhook@@") + Call("@@finish_catch@@") + "  exit.i\n"),
                  {{"gml_Object_o_Step_0"}}, {});
    RunCode(game.MakeCode(0));
    EXPECT_EQ(Trail(), (Strings{"string 'Unhandled break instruction 0000fff5'"}));
}

TEST_F(Try, ThrowInACalledScriptPopsItsFrame) {
    // The event enters a struct (self changes), calls scr_throw, which throws without a try of
    // its own; the catch runs in the event with the struct still self until the unhook.
    QVObjectBase* entered = NewStruct();
    QVObjectBase* self = NewStruct();
    SetTestStruct(entered);
    TestGame game(WithPositions("event:\n" + Hook("catch", nullptr) +
                                "  call.i test_struct argc=0\n  pushenv end bit23=1\n"
                                "  call.i 100000 argc=0\n  popz.v\n"
                                "end:\n  popenv end\n" +
                                Call("@@try_unhook@@") + "  exit.i\n" +
                                "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") + "  call.i undef argc=0\n  call.i rec argc=1\n"
                                "  popz.v\n  exit.i\n"
                                "script:\n" + kThrowBoom + "  exit.i\n"),
                  {{"gml_Script_scr_throw", "script"}, {"gml_Object_o_Step_0", "event"}}, {{"scr_throw", 0}});
    RunCode(game.MakeCode(1), AsInstance(self), AsInstance(self));
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].args, (Strings{"string 'boom'"}));
    EXPECT_EQ(Records()[0].self, AsInstance(entered));
    EXPECT_EQ(Records()[0].stack, (Strings{"gml_Object_o_Step_0"}));
    EXPECT_EQ(Records()[1].self, AsInstance(self));
}

TEST_F(Try, AMethodCalledThroughALocalThrowsToItsCaller) {
    // p = {}; p.m = method(undefined, scr_throw); try { p.m(1); rec(99) } catch (e) { rec(e) }
    // then rec(p, self): the catch runs with the caller's self, its locals as they were.
    QVObjectBase* self = NewStruct();
    TestGame game(WithPositions("event:\n  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n"
                                "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
                                "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n" +
                                Hook("catch", nullptr) +
                                "  push.e 1\n  conv.i.v\n  push.v $p$ kind=local\n  push.v $p$ kind=local\n"
                                "  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n" +
                                Record(99) + Call("@@try_unhook@@") + "  b end\n"
                                "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") +
                                "end:\n  push.v $p$ kind=local\n  call.i rec argc=1\n  popz.v\n  exit.i\n"
                                "script:\n" + kThrowBoom + "  exit.i\n"),
                  {{"gml_Script_scr_throw", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr_throw", 0}});
    RunCode(game.MakeCode(1), AsInstance(self), AsInstance(self));
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].args, (Strings{"string 'boom'"}));
    EXPECT_EQ(Records()[0].self, AsInstance(self));
    EXPECT_EQ(Records()[0].stack, (Strings{"gml_Object_o_Step_0"}));
    EXPECT_EQ(Records()[1].args, (Strings{"struct"}));
    EXPECT_EQ(Records()[1].self, AsInstance(self));
}

TEST_F(Try, ThrowInANestedContextResumesInTheOuterOne) {
    // The event calls a builtin that performs scr_throw in a context of its own.
    TestGame game(WithPositions("event:\n" + Hook("catch", nullptr) + Call("perform_first_script") + Record(99) +
                                "  exit.i\ncatch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") + Record(3) + "  exit.i\n"
                                "script:\n" + kThrowBoom + Record(98) + "  exit.i\n"),
                  {{"gml_Script_scr_throw", "script"}, {"gml_Object_o_Step_0", "event"}}, {{"scr_throw", 0}});
    RunCode(game.MakeCode(1));
    EXPECT_EQ(Trail(), (Strings{"string 'boom'", "number 3"}));
}

TEST_F(Try, ThrowsThroughFramesLeaveTheCatchingFramesLocals) {
    // The event's locals x = 7, s = "keep"; scr_throw sets its own x and s, then throws, called
    // directly, from a context of its own, and from there under scr_via (a frame with a local of
    // its own in the event's context). The catch reads the event's locals as they were.
    for (const char* call : {"100000", "perform_first_script", "100001"}) {
        Records().clear();
        TestGame game(WithPositions("event:\n  push.e 7\n  conv.i.v\n  pop.v.v $x$ kind=local\n"
                                    "  push.s \"keep\"\n  conv.s.v\n  pop.v.v $s$ kind=local\n" +
                                    Hook("catch", nullptr) + Call(call) + Record(99) + "  exit.i\n"
                                    "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                    Call("@@finish_catch@@") +
                                    "  push.v $x$ kind=local\n  call.i rec argc=1\n  popz.v\n"
                                    "  push.v $s$ kind=local\n  call.i rec argc=1\n  popz.v\n  exit.i\n"
                                    "script:\n  push.e 99\n  conv.i.v\n  pop.v.v $x$ kind=local\n"
                                    "  push.s \"gone\"\n  conv.s.v\n  pop.v.v $s$ kind=local\n" +
                                    kThrowBoom + "  exit.i\n"
                                    "via:\n  push.e 3\n  conv.i.v\n  pop.v.v $v$ kind=local\n" +
                                    Call("perform_first_script") + "  exit.i\n"),
                      {{"gml_Script_scr_throw", "script"}, {"gml_Script_scr_via", "via"}, {"gml_Object_o_Step_0", "event"}},
                      {{"scr_throw", 0}, {"scr_via", 1}});
        RunCode(game.MakeCode(2));
        EXPECT_EQ(Trail(), (Strings{"string 'boom'", "number 7", "string 'keep'"})) << call;
    }
}

TEST_F(Try, CatchAfterTheStackHasGrown) {
    // scr_deep recurses while ticks last, then throws from the bottom; the event's try was set
    // before the stack grew.
    TestGame game(WithPositions("event:\n" + Hook("catch", nullptr) + Call("100000") + "  exit.i\n" +
                                "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                Call("@@finish_catch@@") + Record(3) + "  exit.i\n"
                                "script:\n  call.i ticks_left argc=0\n  conv.v.b\n  bf bottom\n" + Call("100000") +
                                "  exit.i\nbottom:\n" + kThrowBoom + "  exit.i\n"),
                  {{"gml_Script_scr_deep", "script"}, {"gml_Object_o_Step_0", "event"}}, {{"scr_deep", 0}});
    g_TestTicks = 3000;
    RunCode(game.MakeCode(1));
    EXPECT_EQ(Trail(), (Strings{"string 'boom'", "number 3"}));
}

TEST_F(Try, ThrowsAndErrorsInEntriesRunStraightFromACallOrReturnReachTheCallersTry) {
    // event: x = 7; try { <body> rec(99) } catch (e) { rec(e) } rec(ok(3)); return x. Each body
    // raises in an entry run straight from a call or a return (a callee's first entry, the
    // caller's entry after a return, the bottom of a recursion past the limit on running entries
    // that way): the catch runs in the event's frame, with its locals, and calls made after it
    // run as usual, the first run and the next.
    const std::string arg = "  .word 0xC005FFF3 0xA0000000\n";
    const struct {
        const char* what;
        std::string body;
        const char* caught;
    } cases[] = {
        {"a throw first in the callee", "  push.s \"boom\"\n  conv.s.v\n  call.i 100000 argc=1\n  popz.v\n", "string 'boom'"},
        {"an error first in the callee", "  call.i 100004 argc=0\n  popz.v\n", "struct"},
        {"a throw first in the callee's callee", "  push.s \"boom\"\n  conv.s.v\n  call.i 100002 argc=1\n  popz.v\n",
         "string 'boom'"},
        {"an error right after a return", "  push.e 1\n  conv.i.v\n  call.i 100001 argc=1\n  popz.v\n  break -11\n", "struct"},
        {"a throw 200 calls deep", "  push.e 200\n  conv.i.v\n  call.i 100003 argc=1\n  popz.v\n", "string 'bottom'"},
        {"an error in the sum a return takes", "  push.e 0\n  conv.i.v\n  call.i 100005 argc=1\n  popz.v\n", "struct"},
        {"an error in the sum a call takes", "  push.e 1\n  conv.i.v\n  call.i 100005 argc=1\n  popz.v\n", "struct"},
    };
    for (const auto& c : cases) {
        TestGame game(AssembleMalformed(WithPositions("event:\n  push.e 7\n  conv.i.v\n  pop.v.v $x$ kind=local\n" + Hook("catch", nullptr) +
                                    c.body + Record(99) + Call("@@try_unhook@@") + "  b end\n"
                                    "catch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                    Call("@@finish_catch@@") +
                                    "end:\n  push.e 3\n  conv.i.v\n  call.i 100001 argc=1\n  call.i rec argc=1\n"
                                    "  popz.v\n  push.v $x$ kind=local\n  ret.v\n"
                                    "thrower:\n" + arg + "  call.i @@throw@@ argc=1\n  popz.v\n  exit.i\n"
                                    "ok:\n" + arg + "  push.e 1\n  add.i.v\n  ret.v\n"
                                    "via:\n" + arg + "  call.i 100000 argc=1\n  ret.v\n"
                                    "deep:\n" + arg + "  push.e 1\n  set.i.v variant=1\n  bf more\n"
                                    "  push.s \"bottom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n  popz.v\n  exit.i\n"
                                    "more:\n" + arg + "  push.e 1\n  sub.i.v\n  call.i 100003 argc=1\n  ret.v\n"
                                    "breaker:\n  break -11\n  exit.i\n"
                                    // return struct + 1, or ok(struct + 1) when its argument is 1
                                    "adder:\n" + arg + "  push.e 1\n  set.i.v variant=3\n  bt call\n"
                                    "  call.i new_struct argc=0\n  push.e 1\n  conv.i.v\n  add.v.v\n  ret.v\n"
                                    "call:\n  call.i new_struct argc=0\n  push.e 1\n  conv.i.v\n  add.v.v\n"
                                    "  call.i 100001 argc=1\n  ret.v\n")),
                      {{"gml_Script_thrower", "thrower", 1}, {"gml_Script_ok", "ok", 1}, {"gml_Script_via", "via", 1},
                       {"gml_Script_deep", "deep", 1}, {"gml_Script_breaker", "breaker"},
                       {"gml_Script_adder", "adder", 1}, {"gml_Object_o_Step_0", "event"}},
                      {{"thrower", 0}, {"ok", 1}, {"via", 2}, {"deep", 3}, {"breaker", 4}, {"adder", 5}});
        ASSERT_TRUE(game.prepared) << c.what;
        for (int run = 0; run < 2; ++run) {
            Records().clear();
            EXPECT_EQ(Describe(RunCode(game.MakeCode(6))), "number 7") << c.what << ", run " << run;
            EXPECT_EQ(Trail(), (Strings{c.caught, "number 4"})) << c.what << ", run " << run;
            for (const Recorded& r : Records()) EXPECT_EQ(r.stack, (Strings{"gml_Object_o_Step_0"})) << c.what;
        }
    }
}

TEST_F(Try, ACallersArgumentsStandAfterWhatItsCalleeDid) {
    // The event calls scr_mid(5, 6), which runs `middle` under a try of its own and then records
    // its arguments whichever way it came back: a return, a return through a stack grown below
    // it, a throw it catches, a context of its own (perform_first_script runs script 0) returning
    // or throwing, script 0 run as an event with scr_mid's arguments (which it records), a callee
    // that entered a struct of its own on the way. Its self is its own again in every case
    // (recorded before the unhook, which restores it too). The arguments are read every way code
    // reads them: by kind -13, by the builtin variables argument_count and argument1, and as the
    // variable argument0 (kind -15).
    struct BuiltinVariables {
        BuiltinVariables() { BuiltIn_Init(); }
        ~BuiltinVariables() { BuiltIn_Free(); }
    } builtinVariables;
    const std::string plain = "  push.e 1\n  conv.i.v\n  ret.v\n";
    const std::string recordArguments = "  push.v $argument_count$ kind=builtin\n  .word 0xC005FFF3 0xA0000000\n"
                                        "  call.i rec argc=2\n  popz.v\n";
    const std::string deep = "  call.i ticks_left argc=0\n  conv.v.b\n  bf bottom\n  push.e 1\n  conv.i.v\n"
                             "  call.i 100000 argc=1\n  ret.v\nbottom:\n";
    struct Case {
        const char* what;
        std::string first;  // script 0
        std::string middle;
        int ticks;
        Strings trail;  // the records' first arguments
    } cases[] = {
        {"a return", plain, Call("100000"), 0, {"-", "number 5"}},
        {"a grown stack", deep + plain, Call("100000"), 3000, {"-", "number 5"}},
        // The nested context takes the stack chunk the grown stack left: frames still naming it
        // would find its values.
        {"a grown stack, then a context of its own", deep + plain, Call("100000") + Call("perform_first_script"), 3000,
         {"-", "number 5"}},
        {"a throw", kThrowBoom + "  exit.i\n", Call("100000"), 0, {"string 'boom'", "number 5"}},
        {"a grown stack and a throw", deep + kThrowBoom + "  exit.i\n", Call("100000"), 3000,
         {"string 'boom'", "number 5"}},
        {"a context of its own", plain, Call("perform_first_script"), 0, {"-", "number 5"}},
        {"a with-block in the callee", "  call.i test_struct argc=0\n  pushenv wend bit23=1\nwend:\n  popenv wend\n" + plain,
         Call("100000"), 0, {"-", "number 5"}},
        {"a return from inside a with-block", "  call.i test_struct argc=0\n  pushenv wend bit23=1\n" + plain +
         "wend:\n  popenv wend\n" + plain, Call("100000"), 0, {"-", "number 5"}},
        {"a throw from a context of its own", kThrowBoom + "  exit.i\n", Call("perform_first_script"), 0,
         {"string 'boom'", "number 5"}},
        {"an event run with its arguments", recordArguments + plain, Call("run_first_as_event"), 0,
         {"number 5", "-", "number 5"}},
        {"a grown stack, then an event run with its arguments", deep + recordArguments + plain,
         Call("100000") + Call("run_first_as_event"), 3000, {"number 1", "number 5", "-", "number 5"}},
        {"a throw from an event run with its arguments", recordArguments + kThrowBoom + "  exit.i\n",
         Call("run_first_as_event"), 0, {"number 5", "string 'boom'", "number 5"}},
    };
    QVObjectBase* self = NewStruct();
    SetTestStruct(NewStruct());
    for (const Case& c : cases) {
        Records().clear();
        g_TestTicks = c.ticks;
        // Kind -13 names argument n by the slot field: written as raw words.
        TestGame game(AssembleMalformed(WithPositions("first:\n" + c.first +
                                    "event:\n  push.e 6\n  conv.i.v\n  push.e 5\n  conv.i.v\n"
                                    "  call.i 100001 argc=2\n  popz.v\n  exit.i\n"
                                    "mid:\n" + Hook("catch", nullptr) + c.middle + "  call.i rec argc=0\n  popz.v\n" +
                                    Call("@@try_unhook@@") +
                                    "  b read\ncatch:\n  call.i rec argc=1\n  popz.v\n" + Call("@@try_unhook@@") +
                                    Call("@@finish_catch@@") +
                                    "read:\n  push.v $argument0$ kind=-15\n  push.v $argument1$ kind=builtin\n"
                                    "  push.v $argument_count$ kind=builtin\n"
                                    "  .word 0xC005FFF3 0xA0000001\n  .word 0xC005FFF3 0xA0000000\n"
                                    "  call.i rec argc=5\n  popz.v\n  exit.i\n")),
                      {{"gml_Script_scr_first", "first", 1}, {"gml_Script_scr_mid", "mid", 2}, {"gml_Object_o_Step_0", "event"}},
                      {{"scr_first", 0}, {"scr_mid", 1}});
        ASSERT_TRUE(game.prepared) << c.what;
        RunCode(game.MakeCode(2), AsInstance(self), AsInstance(self));
        EXPECT_EQ(Trail(), c.trail) << c.what;
        ASSERT_FALSE(Records().empty()) << c.what;
        EXPECT_EQ(Records().back().args, (Strings{"number 5", "number 6", "number 2", "number 6", "number 5"})) << c.what;
        EXPECT_EQ(Records().back().stack, (Strings{"gml_Script_scr_mid", "gml_Object_o_Step_0"})) << c.what;
        for (const Recorded& r : Records()) EXPECT_EQ(r.self, AsInstance(self)) << c.what;
    }
}

TEST_F(Try, UnhandledExceptionHandlerReturnsThePreviousOne) {
    RValue_MakeUndefined(&g_UnhandledExceptionHandler);
    const std::string rec = std::to_string(Function_FindBuiltin("rec"));
    TestGame game("  push.d " + rec + "\n  conv.d.v\n  call.i exception_unhandled_handler argc=1\n"
                  "  call.i rec argc=1\n  popz.v\n"
                  "  call.i undef argc=0\n  call.i exception_unhandled_handler argc=1\n"
                  "  call.i rec argc=1\n  popz.v\n  exit.i\n",
                  {{"event"}}, {});
    RunCode(game.MakeCode(0));
    EXPECT_EQ(Trail(), (Strings{"undefined", "method"}));
    EXPECT_EQ(Describe(g_UnhandledExceptionHandler), "undefined");

    TestGame bad("  push.s \"x\"\n  conv.s.v\n  call.i exception_unhandled_handler argc=1\n  exit.i\n", {{"event"}}, {});
    EXPECT_EQ(ErrorMessageOf(bad.MakeCode(0)), "argument needs to be callable");
    TestGame index("  push.d 99999\n  conv.d.v\n  call.i exception_unhandled_handler argc=1\n  exit.i\n", {{"event"}},
                   {});
    EXPECT_EQ(ErrorMessageOf(index.MakeCode(0)), "attempting to call invalid function with script index 99999");
}

}  // namespace

// Scripts (table, calls, native performs, global initialisers), calls by index and of values.
#include <gtest/gtest.h>

#include <span>

#include "test_game.h"
#include "zarnith/value/array.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/function_call.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"
#include "zarnith/vm/variable_access.h"

namespace {

struct Calls : ::testing::Test {
    void SetUp() override { ScriptTestSetUp(); }
};

using Strings = std::vector<std::string>;

RValue Object(QVObjectBase* o) {
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = eRValueKind_object;
    return v;
}

// call_value(index, arguments...): a builtin calling the builtin of that index through a method
// made of it, as builtins that take a function run it.
ZARNITH_ROUTINE(CallValue) {
    RValue scope = RValue_Undefined();
    RValue method = RValue_Undefined();
    VM_MakeMethod(&method, self, self, &scope, &args[0]);
    JS_CallValue(AsObject(self), &result, &method, argc - 1, args + 1);
}

TEST_F(Calls, ScriptTableLookups) {
    TestGame game("exit.i\n", {{"gml_Script_a", "", 0, 0}},
                  {{"scr_a", 0}, {"unused", -1}, {"zel_Script_scr_b", 0}, {"scr_a", 0}, {"zel_Script_", 0}});
    ASSERT_TRUE(game.loaded);
    ASSERT_TRUE(game.prepared);
    EXPECT_EQ(Script_Count(), 5);
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_FALSE(Script_Exists(100001));
    EXPECT_TRUE(Script_Exists(100002));
    EXPECT_EQ(std::string(Script_GetName(1)), "<undefined>");
    EXPECT_EQ(std::string(Script_GetName(99)), "<undefined>");
    EXPECT_EQ(std::string(Script_GetName(2)), "scr_b");
    EXPECT_EQ(std::string(Script_GetName(100002)), "scr_b");
    EXPECT_EQ(std::string(Script_GetName(4)), "");
    // The last of two scripts of one name wins; a bare name finds the prefixed one too.
    EXPECT_EQ(Script_Find("scr_a"), 3);
    EXPECT_EQ(Script_Find("unused"), -1);
    EXPECT_EQ(Script_Find("scr_b"), -1);
    EXPECT_EQ(Script_FindIndex("scr_b"), 100002);
    EXPECT_EQ(Script_FindIndex("scr_a"), 100003);
    EXPECT_EQ(Script_FindIndex("missing"), -1);
    EXPECT_EQ(Script_FindByCodeId(0), Script_Get(0));
    EXPECT_EQ(Script_FindByCodeId(7), nullptr);
    // The function registry finds scripts by their table names.
    int index = -1;
    EXPECT_TRUE(Function_Find("zel_Script_scr_b", &index));
    EXPECT_EQ(index, 100002);
}

TEST_F(Calls, CorruptScriptChunksAreRefused) {
    TestGame game("exit.i\n", {{"gml_Script_a", "", 0, 0}}, {{"scr_a", 0}}, {}, false);
    ASSERT_TRUE(game.loaded);
    std::vector<std::uint8_t> file = game.file;
    const std::uint32_t at = game.scptOffset;
    auto patch = [&](std::uint32_t offset, std::uint32_t value) {
        std::vector<std::uint8_t> copy = file;
        std::memcpy(copy.data() + offset, &value, 4);
        return copy;
    };
    std::uint32_t entry;
    std::memcpy(&entry, file.data() + at + 4, 4);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::uint32_t size;
    } cases[] = {
        {"count past the chunk", patch(at, 1000), game.scptSize},
        {"entry past the file", patch(at + 4, static_cast<std::uint32_t>(file.size()) - 4), game.scptSize},
        {"name past the file", patch(entry, static_cast<std::uint32_t>(file.size()) + 10), game.scptSize},
        {"chunk shorter than its count", file, 3},
    };
    for (Case& c : cases) {
        EXPECT_FALSE(SCPT_Load(c.image.data() + at, c.size, c.image.data(), c.image.size())) << c.what;
        EXPECT_EQ(Script_Count(), 0) << c.what;
    }
    // A name that runs to the end of the file without its terminator.
    std::vector<std::uint8_t> cut(file.begin(), file.end());
    std::uint32_t nameOffset;
    std::memcpy(&nameOffset, file.data() + entry, 4);
    for (std::size_t i = nameOffset; i < cut.size(); ++i) cut[i] = 'x';
    EXPECT_FALSE(SCPT_Load(file.data() + at, game.scptSize, cut.data(), nameOffset + 3));
}

TEST_F(Calls, ScriptCallsScriptCallsBuiltin) {
    // event: return scr_outer(2); scr_outer(x): return scr_inner(x, 5);
    // scr_inner(a, b, c) (three declared): rec(a, b, c, argument_count) and return a + b.
    TestGame game(
        "event:\n"
        "  push.d 2\n  conv.d.v\n"
        "  call.i 100000 argc=1\n"
        "  ret.v\n"
        "outer:\n"
        "  push.d 5\n  conv.d.v\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i 100001 argc=2\n"
        "  ret.v\n"
        "inner:\n"
        "  call.i argc argc=0\n"
        "  push.e 2\n  conv.i.v\n  call.i arg argc=1\n"
        "  push.e 1\n  conv.i.v\n  call.i arg argc=1\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i rec argc=4\n"
        "  popz.v\n"
        "  push.e 1\n  conv.i.v\n  call.i arg argc=1\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i add_all argc=2\n"
        "  ret.v\n",
        {{"gml_Script_scr_outer", "outer", 1}, {"gml_Script_scr_inner", "inner", 3}, {"gml_Object_o_Step_0", "event"}},
        {{"zel_Script_scr_outer", 0}, {"zel_Script_scr_inner", 1}});
    ASSERT_TRUE(game.prepared);
    RValue result = RunCode(game.MakeCode(2));
    EXPECT_EQ(Describe(result), "number 7");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (Strings{"number 2", "number 5", "undefined", "number 3"}));
    EXPECT_EQ(Records()[0].stack, (Strings{"gml_Script_scr_inner", "gml_Script_scr_outer", "gml_Object_o_Step_0"}));
}

TEST_F(Calls, ParametersOfTheRunningFunction) {
    // scr(a, b, c) called with one string reads c (past the count: undefined) and a: kind -13
    // names argument n by the slot field (written as raw words: the slot is no variable name).
    TestGame game(AssembleMalformed(
                      "event:\n  push.s \"given\"\n  conv.s.v\n  call.i 100000 argc=1\n  ret.v\n"
                      "script:\n  .word 0xC005FFF3 0xA0000002\n  .word 0xC005FFF3 0xA0000000\n"
                      "  call.i rec argc=2\n  ret.v\n"),
                  {{"gml_Script_scr", "script", 1}, {"event", "event"}}, {{"scr", 0}});
    RValue result = RunCode(game.MakeCode(1));
    EXPECT_EQ(Describe(result), "string 'given'");
    RValue_MakeUndefined(&result);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (Strings{"string 'given'", "undefined"}));
}

TEST_F(Calls, EachFrameKeepsItsOwnLocals) {
    // event: e = 5; return scr(3) + e; scr(n): x = n; y = n < 1 ? 0 : scr(n - 1); return x * 10 + y
    // (60). A frame that reads a local by "push.l" has its locals made into an object there:
    // in the event, in every script frame, in both or in neither, the result is the same.
    const std::string materialise = "  push.l.v $e$\n  popz.v\n";
    const std::string scriptMaterialise = "  push.l.v $x$\n  popz.v\n";
    for (int mode = 0; mode < 4; ++mode) {
        TestGame game("event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=local\n" +
                          std::string(mode & 1 ? materialise : "") +
                          "  push.e 3\n  conv.i.v\n  call.i 100000 argc=1\n"
                          "  push.v $e$ kind=local\n  add.v.v\n  ret.v\n"
                          "script:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $x$ kind=local\n" +
                          std::string(mode & 2 ? scriptMaterialise : "") +
                          "  push.v $x$ kind=local\n  push.i 1\n  set.i.v variant=1\n  bt base\n"
                          "  push.v $x$ kind=local\n  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n"
                          "  pop.v.v $y$ kind=local\n  b done\n"
                          "base:\n  push.e 0\n  conv.i.v\n  pop.v.v $y$ kind=local\n"
                          "done:\n  push.v $x$ kind=local\n  push.e 10\n  mul.i.v\n"
                          "  push.v $y$ kind=local\n  add.v.v\n  ret.v\n",
                      {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared);
        EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 65") << "mode " << mode;
    }
}

TEST_F(Calls, ScriptCalledWithMoreArgumentsKeepsThemAll) {
    TestGame game(
        "event:\n"
        "  push.e 4\n  conv.i.v\n  push.e 3\n  conv.i.v\n  push.e 2\n  conv.i.v\n"
        "  call.i 100000 argc=3\n"
        "  ret.v\n"
        "script:\n"
        "  call.i argc argc=0\n"
        "  ret.v\n",
        {{"gml_Script_one", "script", 1}, {"event", "event"}}, {{"one", 0}});
    EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 3");
}

TEST_F(Calls, CallIndexFromTheStackAndExtensionIndices) {
    // 499999 takes the script index from the top of the stack; 500000 is extension function 0,
    // which no package declares here: each call releases its argument and yields undefined.
    TestGame game(
        "event:\n"
        "  push.e 9\n  conv.i.v\n"
        "  push.d 100000\n  conv.d.v\n"
        "  call.i 499999 argc=2\n"
        "  popz.v\n"
        "  push.e 1\n  conv.i.v\n"
        "  call.i 500000 argc=1\n"
        "  popz.v\n"
        "  push.e 2\n  conv.i.v\n"
        "  call.i 500001 argc=1\n"
        "  popz.v\n"
        "  push.e 3\n  conv.i.v\n"
        "  call.i 500002 argc=1\n"  // not callable: undefined
        "  ret.v\n"
        "script:\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i rec argc=1\n"
        "  ret.v\n",
        {{"gml_Script_s", "script", 1}, {"event", "event"}}, {{"s", 0}});
    RValue result = RunCode(game.MakeCode(1));
    EXPECT_EQ(Describe(result), "undefined");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (Strings{"number 9"}));

    TestGame missing("push.d 100005\nconv.d.v\ncall.i 499999 argc=1\nret.v\n", {{"event"}}, {});
    EXPECT_EQ(ErrorMessageOf(missing.MakeCode(0)), "call to non-existent script\n");
}

TEST_F(Calls, TracedScriptCallsNameTheScriptNotItsCode) {
    // Script "show" runs code "gml_Script_show": a constant index, an index from the stack and a
    // function index called as a value each trace the script's own name.
    TestGame game("event:\n"
                  "  call.i 100000 argc=0\n  popz.v\n"
                  "  push.d 100000\n  conv.d.v\n  call.i 499999 argc=1\n  popz.v\n"
                  "  push.i -1\n  conv.i.v\n  push.d 100000\n  conv.d.v\n  call.v argc=0\n  popz.v\n"
                  "  exit.i\n"
                  "script:\n  push.e 0\n  conv.i.v\n  ret.v\n",
                  {{"gml_Script_show", "script", 0}, {"event", "event"}}, {{"show", 0}});
    ASSERT_TRUE(game.prepared);
    VM_SetTraceScripts(true);
    testing::internal::CaptureStdout();
    RValue result = RunCode(game.MakeCode(1), AsInstance(NewStruct()));
    const std::string shown = testing::internal::GetCapturedStdout();
    VM_SetTraceScripts(false);
    RValue_MakeUndefined(&result);
    EXPECT_EQ(shown, "script = event\nscript call = show\nscript call = show\nscript call = show\n");
}

// callv: the callee on top, its self below, the arguments below those. The script "show"
// records its self, other and arguments and returns argument 0.
const char* kShow =
    "show:\n"
    "  call.i argc argc=0\n"
    "  push.e 1\n  conv.i.v\n  call.i arg argc=1\n"
    "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
    "  call.i rec argc=3\n"
    "  ret.v\n";

TEST_F(Calls, CallvChoosesSelfAndPadsToTheDeclaredLength) {
    QVObjectBase* bound = NewStruct();
    QVObjectBase* caller = NewStruct();
    QVObjectBase* callerOther = NewStruct();
    SetTestStruct(bound);
    struct Case {
        const char* what;
        const char* callee;     // pushes the function value
        const char* selfValue;  // pushes the self callv is given
        CInstance* self;
        Strings args;
    } cases[] = {
        // A bound method runs with its struct whatever self it is given; other stays.
        {"bound", "push.d 100000\nconv.d.v\ncall.i test_struct argc=0\ncall.i bind argc=2\n",
         "call.i new_struct argc=0\n", AsInstance(bound), {"number 7", "undefined", "number 1"}},
        // Unbound: the given struct, or the instance an id names (-1: the running self).
        {"unbound struct", "push.d 100000\nconv.d.v\ncall.i undef argc=0\ncall.i bind argc=2\n",
         "call.i test_struct argc=0\n", AsInstance(bound), {"number 7", "undefined", "number 1"}},
        {"unbound id", "push.d 100000\nconv.d.v\ncall.i undef argc=0\ncall.i bind argc=2\n",
         "push.i -1\nconv.i.v\n", AsInstance(caller), {"number 7", "undefined", "number 1"}},
        // A function index becomes a method on the way.
        {"index", "push.d 100000\nconv.d.v\n", "push.i -1\nconv.i.v\n", AsInstance(caller),
         {"number 7", "undefined", "number 1"}},
        // "length" 3 pads the call to three arguments.
        {"length", "push.e 3\nconv.i.v\npush.d 100000\nconv.d.v\ncall.i undef argc=0\ncall.i bind argc=2\n"
                   "call.i with_length argc=2\n",
         "push.i -1\nconv.i.v\n", AsInstance(caller), {"number 7", "undefined", "number 3"}},
    };
    for (const Case& c : cases) {
        Records().clear();
        TestGame game(std::string("event:\n  push.e 7\n  conv.i.v\n") + c.selfValue + c.callee +
                          "  call.v argc=1\n  ret.v\n" + kShow,
                      {{"gml_Script_show", "show", 0}, {"event", "event"}}, {{"show", 0}});
        RValue result = RValue_Undefined();
        VM_Exec(game.MakeCode(1), AsInstance(caller), AsInstance(callerOther), &result, nullptr, 0, nullptr);
        EXPECT_EQ(Describe(result), "number 7") << c.what;
        ASSERT_EQ(Records().size(), 1u) << c.what;
        EXPECT_EQ(Records()[0].self, c.self) << c.what;
        EXPECT_EQ(Records()[0].other, AsInstance(callerOther)) << c.what;
        EXPECT_EQ(Records()[0].args, c.args) << c.what;
    }
}

TEST_F(Calls, CallvReadsTheDeclaredLengthOfTheFunctionItCalls) {
    // f = method(undefined, show), called on self four times: as made, with "length" 3, then
    // a new function value, then f with "length" 1. Each call is padded by its own callee's
    // length as it stands at that call.
    const std::string call = "  push.e 7\n  conv.i.v\n  push.i -1\n  conv.i.v\n  push.v $f$ kind=local\n"
                             "  call.v argc=1\n  popz.v\n";
    const std::string length = "  conv.i.v\n  push.v $f$ kind=local\n  call.i with_length argc=2\n  popz.v\n";
    const std::string made = "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n";
    TestGame game("event:\n" + made + "  pop.v.v $f$ kind=local\n" + call + "  push.e 3\n" + length + call +
                      "  push.e 7\n  conv.i.v\n  push.i -1\n  conv.i.v\n" + made + "  call.v argc=1\n  popz.v\n" +
                      "  push.e 1\n" + length + call + "  push.e 0\n  conv.i.v\n  ret.v\n" + kShow,
                  {{"gml_Script_show", "show", 0}, {"event", "event"}}, {{"show", 0}});
    ASSERT_TRUE(game.prepared);
    QVObjectBase* self = NewStruct();
    EXPECT_EQ(Describe(RunCode(game.MakeCode(1), AsInstance(self))), "number 0");
    Strings counts;
    for (const Recorded& r : Records()) counts.push_back(r.args.at(2));
    EXPECT_EQ(counts, (Strings{"number 1", "number 3", "number 1", "number 1"}));
}

TEST_F(Calls, ABoundMethodWritesItsStruct) {
    // method(the struct, scr_set)(5) where scr_set(v) { hp = v; }
    QVObjectBase* bound = NewStruct();
    SetTestStruct(bound);
    TestGame game(
        "event:\n  push.e 5\n  conv.i.v\n  push.i -1\n  conv.i.v\n"
        "  push.d 100000\n  conv.d.v\n  call.i test_struct argc=0\n  call.i bind argc=2\n"
        "  call.v argc=1\n  popz.v\n  exit.i\n"
        "set:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $hp$ kind=self\n  exit.i\n",
        {{"gml_Script_scr_set", "set", 1}, {"event", "event"}}, {{"scr_set", 0}});
    QVObjectBase* caller = NewStruct();
    RunCode(game.MakeCode(1), AsInstance(caller), AsInstance(caller));
    RValue boundValue = Object(bound), hp = RValue_Undefined();
    EXPECT_TRUE(JS_GetMember(&boundValue, "hp", &hp));
    EXPECT_EQ(Describe(hp), "number 5");
    RValue callerValue = Object(caller);
    EXPECT_FALSE(JS_GetMember(&callerValue, "hp", &hp) && RValue_Kind(hp) != eRValueKind_unset);
}

TEST_F(Calls, CallvPutsBoundArgumentsFirst) {
    QVObjectBase* bound = NewStruct();
    for (int k : {1, 2, 3}) {
        Records().clear();
        TestGame game(std::string("event:\n  push.e 7\n  conv.i.v\n  push.i -1\n  conv.i.v\n"
                                  "  call.i test_value argc=0\n  call.v argc=1\n  ret.v\n") +
                          "show:\n  call.i argc argc=0\n"
                          "  push.e 3\n  conv.i.v\n  call.i arg argc=1\n"
                          "  push.e 2\n  conv.i.v\n  call.i arg argc=1\n"
                          "  push.e 1\n  conv.i.v\n  call.i arg argc=1\n"
                          "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
                          "  call.i rec argc=5\n  ret.v\n",
                      {{"gml_Script_show", "show", 0}, {"event", "event"}}, {{"show", 0}});
        RValue method = RValue_Undefined(), scope = Object(bound), index = RValue_Number(100000);
        VM_MakeMethod(&method, nullptr, nullptr, &scope, &index);
        // "[[BoundArgs]]": an object whose member 1 holds the values, 10, 20, ...
        QVObjectBase* holder = NewStruct();
        RValue values = RValue_Undefined();
        RValue_CreateArray(&values);
        for (int i = 0; i < k; ++i) {
            RValue v = RValue_Number(10 * (i + 1));
            Array_SetElement(&values, &v, holder, i);
        }
        RValue* cell = holder->GetOrCreateMapSlot(1);
        *cell = values;
        method.pObj->AddObject("[[BoundArgs]]", holder, 0);
        SetTestValue(method);
        RValue result = RunCode(game.MakeCode(1), AsInstance(NewStruct()));
        ASSERT_EQ(Records().size(), 1u) << k;
        Strings expected;
        for (int i = 0; i < k; ++i) expected.push_back("number " + std::to_string(10 * (i + 1)));
        expected.push_back("number 7");
        while (expected.size() < 4) expected.push_back("undefined");
        expected.resize(4);
        expected.push_back("number " + std::to_string(k + 1));
        EXPECT_EQ(Records()[0].args, expected) << k;
        EXPECT_EQ(Records()[0].self, AsInstance(bound)) << k;
        EXPECT_EQ(Describe(result), "number 10") << k;
        RValue_MakeUndefined(&result);
    }
    SetTestValue(RValue_Undefined());
}

TEST_F(Calls, MethodCallsOnAStructRunWithItAndGiveTheCallerBackItsSelf) {
    // test_struct.show(7), then rec(result) in the caller: the method sees the struct as self,
    // the caller's other and its arguments (padded to the code's declared count); the caller
    // goes on with its own self, arguments and call stack.
    QVObjectBase* target = NewStruct();
    QVObjectBase* caller = NewStruct();
    QVObjectBase* callerOther = NewStruct();
    SetTestStruct(target);
    struct Case {
        const char* what;
        int argCount;  // declared by the method's code
        int flags;     // its code flags
        Strings args;  // what show records: argument_count, argument1, argument0
    } cases[] = {
        {"locals on first use", 1, 0, {"number 7", "undefined", "number 1"}},
        {"no locals", 1, kCodeFlagNoLocals, {"number 7", "undefined", "number 1"}},
        {"locals kept past the call", 1, kCodeFlagKeepLocals, {"number 7", "undefined", "number 1"}},
        {"padded", 3, 0, {"number 7", "undefined", "number 3"}},
    };
    for (const Case& c : cases) {
        Records().clear();
        TestGame game(std::string("event:\n  push.e 7\n  conv.i.v\n  call.i test_struct argc=0\n"
                                  "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
                                  "  call.v argc=1\n  call.i rec argc=1\n  ret.v\n") +
                          kShow,
                      {{"gml_Script_show", "show", c.argCount, c.flags}, {"event", "event"}}, {{"show", 0}});
        RValue result = RValue_Undefined();
        VM_Exec(game.MakeCode(1), AsInstance(caller), AsInstance(callerOther), &result, nullptr, 0, nullptr);
        EXPECT_EQ(Describe(result), "number 7") << c.what;
        ASSERT_EQ(Records().size(), 2u) << c.what;
        EXPECT_EQ(Records()[0].self, AsInstance(target)) << c.what;
        EXPECT_EQ(Records()[0].other, AsInstance(callerOther)) << c.what;
        EXPECT_EQ(Records()[0].args, c.args) << c.what;
        EXPECT_EQ(Records()[0].stack, (Strings{"gml_Script_show", "event"})) << c.what;
        EXPECT_EQ(Records()[1].self, AsInstance(caller)) << c.what;
        EXPECT_EQ(Records()[1].other, AsInstance(callerOther)) << c.what;
        EXPECT_EQ(Records()[1].args, (Strings{"number 7"})) << c.what;
        EXPECT_EQ(Records()[1].stack, (Strings{"event"})) << c.what;
    }
}

// p.m(...) as compiled, "push.v p kind=local; push.v p kind=local; push.v m kind=stacktop;
// call.v", runs as one handler while p holds a struct whose m is an unbound script function (once
// the member read's site knows m's cell: each program calls twice at its site). Every case gives
// what the same instructions give with a branch between the two reads of p (nothing joins
// them), and what it is written to give. "setx" sets self.x to its argument 0 and returns it;
// "twice" sets self.x to twice its argument 0; both record what they were given.
TEST_F(Calls, MethodCallsThroughALocalGiveWhatTheInstructionsApartGive) {
    int recIndex = -1;
    ASSERT_TRUE(Function_Find("rec", &recIndex));
    const std::string rec = std::to_string(recIndex);
    const std::string scripts =
        "setx:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $x$ kind=self\n"
        "  call.i argc argc=0\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  call.i rec argc=2\n  ret.v\n"
        "twice:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  push.e 2\n  mul.i.v\n  pop.v.v $x$ kind=self\n"
        "  call.i argc argc=0\n  call.i rec argc=1\n  popz.v\n  exit.i\n";
    const std::string newP = "  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n";
    auto member = [](const std::string& value) {
        return value + "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n";
    };
    auto function = [](const char* scope, const std::string& index) {
        return std::string("  push.d ") + index + "\n  conv.d.v\n  call.i " + scope + " argc=0\n  call.i bind argc=2\n";
    };
    const std::string setx = function("undef", "100000");
    // Argument 0 is 7 at the first call and 8 at the second (7 + the loop's count).
    const std::string seven = "  push.v $k$ kind=local\n  push.e 7\n  add.i.v\n";
    // After the calls: the last result kept (and p.x added to it), or dropped and p.x read, or
    // returned as it is.
    const std::string keep = "  pop.v.v $r$ kind=local\n", drop = "  popz.v\n";
    const std::string kept = "  push.v $r$ kind=local\n  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n"
                             "  add.v.v\n  ret.v\n";
    const std::string dropped = "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n";
    const std::string returned = "  push.v $r$ kind=local\n  ret.v\n";
    struct Case {
        const char* what;
        std::string setUp;  // leaves p (and its m) set
        std::string args;   // pushes the arguments
        int argc;
        std::string after, end;  // what follows each call, and the calls
        std::string outcome;     // the result, or "error: ", the message and where it was raised
        Strings recorded;        // what the callee's rec saw, call by call
    } cases[] = {
        {"result kept", newP + member(setx), seven, 1, keep, kept, "number 16",
         {"number 7 number 1", "number 8 number 1"}},
        {"result dropped", newP + member(setx), seven, 1, drop, dropped, "number 8",
         {"number 7 number 1", "number 8 number 1"}},
        {"short: padded to the declared count", newP + member(setx), "", 0, drop, dropped, "undefined",
         {"undefined number 1", "undefined number 1"}},
        {"long: every argument kept", newP + member(setx), "  push.e 9\n  conv.i.v\n" + seven, 2, drop, dropped,
         "number 8", {"number 7 number 2", "number 8 number 2"}},
        {"a constant argument", newP + member(setx), "  push.e 9\n  conv.i.v\n", 1, drop, dropped, "number 9",
         {"number 9 number 1", "number 9 number 1"}},
        {"long, a constant last", newP + member(setx), seven + "  push.e 9\n  conv.i.v\n", 2, drop, dropped,
         "number 9", {"number 9 number 2", "number 9 number 2"}},
        {"short, a constant pushed before", newP + member(setx), "  push.e 9\n  conv.i.v\n", 0, drop + drop, dropped,
         "undefined", {"undefined number 1", "undefined number 1"}},
        {"its \"length\" pads the call", newP + member("  push.e 3\n  conv.i.v\n" + setx + "  call.i with_length argc=2\n"),
         seven, 1, drop, dropped, "number 8", {"number 7 number 3", "number 8 number 3"}},
        {"a method bound to another struct", newP + member(function("test_struct", "100000")), seven, 1, keep,
         returned, "number 8", {"number 7 number 1", "number 8 number 1"}},
        {"a builtin function value", newP + member(function("undef", rec)), seven, 1, keep, returned, "number 8",
         {"number 7", "number 8"}},
        {"a script index", newP + member("  push.d 100001\n  conv.d.v\n"), seven, 1, keep, returned, "undefined",
         {"number 1", "number 1"}},
        {"m missing", newP, seven, 1, keep, returned,
         "error: Variable <unknown_object>.m(id, -2147483648) not set before reading it. in event line -1", {}},
        {"m a string", newP + member("  push.s \"text\"\n  conv.s.v\n"), seven, 1, keep, returned,
         "error: Invalid callv target #2 in event line -1", {}},
        {"p a number", "  push.e 5\n  conv.i.v\n  pop.v.v $p$ kind=local\n", seven, 1, keep, returned,
         "error: Unable to find instance for object index 5 in event line -1", {}},
        {"p a number, a constant argument", "  push.e 5\n  conv.i.v\n  pop.v.v $p$ kind=local\n",
         "  push.e 9\n  conv.i.v\n", 1, keep, returned, "error: Unable to find instance for object index 5 in event line -1",
         {}},
        {"p undefined", "  call.i undef argc=0\n  pop.v.v $p$ kind=local\n", seven, 1, keep, returned,
         "error: Variable <unknown_object>.m(id, -2147483648) cannot be resolved. in event line -1", {}},
    };
    for (const Case& c : cases) {
        std::string outcome[2];
        Strings recorded[2];
        for (int apart : {0, 1}) {
            Records().clear();
            SetTestStruct(NewStruct());
            TestGame game("event:\n" + c.setUp + "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\ntop:\n" + c.args +
                              "  push.v $p$ kind=local\n" + (apart ? "  b apart\napart:\n" : "") +
                              "  push.v $p$ kind=local\n  push.v $m$ kind=stacktop\n  call.v argc=" +
                              std::to_string(c.argc) + "\n" + c.after +
                              "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
                              "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=1\n  bt top\n" +
                              c.end + scripts,
                          {{"gml_Script_setx", "setx", 1}, {"gml_Script_twice", "twice", 1}, {"event", "event"}},
                          {{"setx", 0}, {"twice", 1}});
            ASSERT_TRUE(game.prepared) << c.what;
            QVObjectBase* self = NewStruct();
            try {
                RValue result = RunCode(game.MakeCode(2), AsInstance(self));
                outcome[apart] = Describe(result);
                RValue_MakeUndefined(&result);
            } catch (const QVZELException& e) {
                RecordedException error = ReadException(e.value);
                // The name's id depends on the names earlier tests made.
                const std::size_t id = error.message.find(".m(");
                if (id != std::string::npos)
                    error.message.replace(id + 3, error.message.find(',', id) - id - 3, "id");
                outcome[apart] = "error: " + error.message + " in " + error.script + " line " +
                                 std::to_string(error.line);
            }
            for (const Recorded& r : Records()) {
                std::string line;
                for (const std::string& a : r.args) line += (line.empty() ? "" : " ") + a;
                recorded[apart].push_back(line);
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]) << c.what;
        EXPECT_EQ(recorded[0], recorded[1]) << c.what;
        EXPECT_EQ(outcome[0], c.outcome) << c.what;
        EXPECT_EQ(recorded[0], c.recorded) << c.what;
    }
}

TEST_F(Calls, AMethodCallSiteReadsItsFunctionsLengthAtEachCall) {
    // Four turns call p.m(k + 7) at one site, then set m's "length" to k + 1: the calls are
    // padded to 1, 1, 2 and 3 arguments as the length stands at each.
    TestGame game("event:\n  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n"
                  "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
                  "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n"
                  "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\n"
                  "top:\n  push.v $k$ kind=local\n  push.e 7\n  add.i.v\n  push.v $p$ kind=local\n"
                  "  push.v $p$ kind=local\n  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n"
                  "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  push.v $p$ kind=local\n"
                  "  push.v $m$ kind=stacktop\n  call.i with_length argc=2\n  popz.v\n"
                  "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
                  "  push.v $k$ kind=local\n  push.i 4\n  set.i.v variant=1\n  bt top\n"
                  "  push.e 0\n  conv.i.v\n  ret.v\n"
                  "show:\n  call.i argc argc=0\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
                  "  call.i rec argc=2\n  ret.v\n",
                  {{"gml_Script_show", "show", 1}, {"event", "event"}}, {{"show", 0}});
    ASSERT_TRUE(game.prepared);
    EXPECT_EQ(Describe(RunCode(game.MakeCode(1), AsInstance(NewStruct()))), "number 0");
    Strings calls;
    for (const Recorded& r : Records()) calls.push_back(r.args.at(0) + " " + r.args.at(1));
    EXPECT_EQ(calls, (Strings{"number 7 number 1", "number 8 number 1", "number 9 number 2", "number 10 number 3"}));
}

TEST_F(Calls, DroppingAnUnsetValueRaises) {
    TestGame game("event:\n  call.i unset_value argc=0\n  popz.v\n  push.e 1\n  conv.i.v\n  ret.v\n", {{"event", "event"}},
                  {});
    EXPECT_EQ(ErrorMessageOf(game.MakeCode(0)),
              "Unable to find a handler for exception ReferenceError: DoPopNull : Could not find variable\n");
}

TEST_F(Calls, AMethodCallSiteFollowsItsStructAndItsMember) {
    // Two turns of a loop call p.m(7) at one call site: m is setx the first time and twice the
    // second (the member replaced between the calls); each of three runs makes p anew, with a
    // collection between the runs (the struct the site saw is freed, its memory maybe reused).
    TestGame game("event:\n  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n"
                  "  push.d 100000\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
                  "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n"
                  "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\n"
                  "top:\n  push.e 7\n  conv.i.v\n  push.v $p$ kind=local\n  push.v $p$ kind=local\n"
                  "  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n"
                  "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  call.i rec argc=1\n  popz.v\n"
                  "  push.d 100001\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n"
                  "  push.v $p$ kind=local\n  pop.v.v $m$ kind=stacktop\n"
                  "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
                  "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=1\n  bt top\n"
                  "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n"
                  "setx:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $x$ kind=self\n  exit.i\n"
                  "twice:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  push.e 2\n  mul.i.v\n"
                  "  pop.v.v $x$ kind=self\n  exit.i\n",
                  {{"gml_Script_setx", "setx", 1}, {"gml_Script_twice", "twice", 1}, {"event", "event"}},
                  {{"setx", 0}, {"twice", 1}});
    ASSERT_TRUE(game.prepared);
    for (int run = 0; run < 3; ++run) {
        Records().clear();
        RValue result = RunCode(game.MakeCode(2), AsInstance(NewStruct()));
        EXPECT_EQ(Describe(result), "number 14") << run;
        Strings trail;
        for (const Recorded& r : Records()) trail.push_back(r.args.at(0));
        EXPECT_EQ(trail, (Strings{"number 7", "number 14"})) << run;
        GC_CollectAll();
    }
}

// The scripts the method call site tests bind: setx sets self.x to its argument 0, twice to
// twice that.
const char* const kSetxAndTwice =
    "setx:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  pop.v.v $x$ kind=self\n  exit.i\n"
    "twice:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  push.e 2\n  mul.i.v\n"
    "  pop.v.v $x$ kind=self\n  exit.i\n";

// Binds script `index` as member `name` of the struct in local `local`.
std::string BindMember(const char* local, const char* name, int index) {
    return "  push.d " + std::to_string(index) + "\n  conv.d.v\n  call.i undef argc=0\n  call.i bind argc=2\n" +
           "  push.v $" + local + "$ kind=local\n  pop.v.v $" + name + "$ kind=stacktop\n";
}

// Calls p.<name>(7), then records p.x.
std::string CallSevenAndRecord(const char* name) {
    return std::string("  push.e 7\n  conv.i.v\n  push.v $p$ kind=local\n  push.v $p$ kind=local\n  push.v $") +
           name + "$ kind=stacktop\n  call.v argc=1\n  popz.v\n"
                  "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  call.i rec argc=1\n  popz.v\n";
}

// Runs `event` (which ends returning p.x) with setx and twice, and gives the result and what rec saw.
std::pair<std::string, Strings> RunSetxAndTwice(const std::string& event) {
    Records().clear();
    TestGame game("event:\n" + event + kSetxAndTwice,
                  {{"gml_Script_setx", "setx", 1}, {"gml_Script_twice", "twice", 1}, {"event", "event"}},
                  {{"setx", 0}, {"twice", 1}});
    if (!game.prepared) return {"not prepared", {}};
    RValue result = RunCode(game.MakeCode(2), AsInstance(NewStruct()));
    const std::string described = Describe(result);
    RValue_MakeUndefined(&result);
    Strings trail;
    for (const Recorded& r : Records()) trail.push_back(r.args.at(0));
    return {described, trail};
}

const std::string kTwoTurns = "  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
                              "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=1\n  bt top\n"
                              "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n";

TEST_F(Calls, MethodCallSitesSharingARememberedSlotCallTheirOwnMembers) {
    // Two call sites on one struct, p.m(7) (setx) then p.n(7) (twice), twice over. Call sites
    // share what they remember by their position: one of the 64 gaps of 0 to 63 words between
    // the two sites puts both in one place.
    const std::string setUp = "  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n" + BindMember("p", "m", 100000) +
                              BindMember("p", "n", 100001) + "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\n";
    for (int gap = 0; gap < 64; ++gap) {
        std::string filler;
        for (int i = 0; i < gap; ++i) filler += "  b f" + std::to_string(i) + "\nf" + std::to_string(i) + ":\n";
        const auto [result, trail] = RunSetxAndTwice(setUp + "top:\n" + CallSevenAndRecord("m") + filler +
                                                     CallSevenAndRecord("n") + kTwoTurns);
        EXPECT_EQ(result, "number 14") << gap;
        EXPECT_EQ(trail, (Strings{"number 7", "number 14", "number 7", "number 14"})) << gap;
    }
}

TEST_F(Calls, AMethodCallSiteCallsEachStructsOwnMember) {
    // One call site, p.m(7), six turns, p and q swapped after the third: p.m is setx, q.m is
    // twice, each its struct's own function value.
    const std::string event =
        "  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n  call.i new_struct argc=0\n  pop.v.v $q$ kind=local\n" +
        BindMember("p", "m", 100000) + BindMember("q", "m", 100001) +
        "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\ntop:\n" + CallSevenAndRecord("m") +
        "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=3\n  bf kept\n"
        "  push.v $p$ kind=local\n  pop.v.v $t$ kind=local\n  push.v $q$ kind=local\n  pop.v.v $p$ kind=local\n"
        "  push.v $t$ kind=local\n  pop.v.v $q$ kind=local\n"
        "kept:\n  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
        "  push.v $k$ kind=local\n  push.i 6\n  set.i.v variant=1\n  bt top\n"
        "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n";
    const auto [result, trail] = RunSetxAndTwice(event);
    EXPECT_EQ(result, "number 14");
    EXPECT_EQ(trail, (Strings{"number 7", "number 7", "number 7", "number 14", "number 14", "number 14"}));
}

TEST_F(Calls, AMethodCallSiteCheckedBeforeTheTraceTurnsOnNamesItsNextCall) {
    // One call site, p.m(7) (setx) in four turns, the trace turned on after the third call (by
    // then the site knows p, its member and the function): the last call is named, as the
    // instructions apart (a branch between the reads of p) name it.
    EnsureTraceOnBuiltin();
    std::string shown[2];
    for (const bool apart : {false, true}) {
        const std::string call = std::string("  push.e 7\n  conv.i.v\n  push.v $p$ kind=local\n") +
                                 (apart ? "  b apart\napart:\n" : "") +
                                 "  push.v $p$ kind=local\n  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n";
        testing::internal::CaptureStdout();
        const auto [result, trail] = RunSetxAndTwice(
            "  call.i new_struct argc=0\n  pop.v.v $p$ kind=local\n" + BindMember("p", "m", 100000) +
            "  push.e 0\n  conv.i.v\n  pop.v.v $k$ kind=local\ntop:\n" + call +
            "  push.v $k$ kind=local\n  push.i 2\n  set.i.v variant=3\n  bf later\n  call.i trace_on argc=0\n"
            "  popz.v\nlater:\n  push.v $k$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $k$ kind=local\n"
            "  push.v $k$ kind=local\n  push.i 4\n  set.i.v variant=1\n  bt top\n"
            "  push.v $p$ kind=local\n  push.v $x$ kind=stacktop\n  ret.v\n");
        shown[apart] = testing::internal::GetCapturedStdout();
        VM_SetTraceScripts(false);
        EXPECT_EQ(result, "number 7") << apart;
        EXPECT_TRUE(trail.empty()) << apart;
    }
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_NE(shown[0].find("script call = setx\n"), std::string::npos) << shown[0];
}

TEST_F(Calls, ReturnedValuesReachTheCallerWithTheirOwnReferences) {
    // The script returns its argument 0 and drops a string argument 1; the caller records the
    // result. Strings, arrays and structs keep exactly the references they hold (the sanitizer
    // build reports a leak or a double free).
    struct Case {
        const char* push;  // argument 0
        const char* described;
    } cases[] = {
        {"push.e 3\n  conv.i.v\n", "number 3"},
        {"push.s \"text\"\n  conv.s.v\n", "string 'text'"},
        {"call.i new_struct argc=0\n", "struct"},
        {"call.i undef argc=0\n", "undefined"},
        {"push.e 2\n  conv.i.v\n  push.e 1\n  conv.i.v\n  call.i @@NewZELArray@@ argc=2\n", "array 2"},
    };
    for (const Case& c : cases) {
        Records().clear();
        TestGame game(std::string("event:\n  push.s \"dropped\"\n  conv.s.v\n  ") + c.push +
                          "  call.i 100000 argc=2\n  call.i rec argc=1\n  ret.v\n"
                          "script:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  ret.v\n",
                      {{"gml_Script_give", "script", 2}, {"event", "event"}}, {{"give", 0}});
        RValue result = RunCode(game.MakeCode(1));
        EXPECT_EQ(Describe(result), c.described) << c.push;
        RValue_MakeUndefined(&result);
        ASSERT_EQ(Records().size(), 1u) << c.push;
        EXPECT_EQ(Records()[0].args, (Strings{c.described})) << c.push;
    }
}

TEST_F(Calls, ParameterReadsRunWhateverFollowsThem) {
    // scr(a, b) reads its parameters by kind -13 ("$x$" stands for argument 0, "$y$" for 1); each read
    // runs the instruction after it itself. The event passes a (first push) and b; the result
    // and the arguments "rec" saw are compared whole.
    struct Case {
        const char* body;   // the script
        const char* a;      // argument 0
        const char* b;      // argument 1, or null: one argument passed
        const char* result;
        const char* recorded;  // what "rec" saw, or null: not called
    } cases[] = {
        // Then a return, for every kind an argument holds (references take the general read).
        {"push.v $x$ kind=-13\n  ret.v\n", "push.e 3\n  conv.i.v\n", nullptr, "number 3", nullptr},
        {"push.v $x$ kind=-13\n  ret.v\n", "push.s \"text\"\n  conv.s.v\n", nullptr, "string 'text'", nullptr},
        {"push.v $x$ kind=-13\n  ret.v\n", "call.i new_struct argc=0\n", nullptr, "struct", nullptr},
        {"push.v $x$ kind=-13\n  ret.v\n",
         "push.e 2\n  conv.i.v\n  push.e 1\n  conv.i.v\n  call.i @@NewZELArray@@ argc=2\n", nullptr, "array 2", nullptr},
        {"push.v $x$ kind=-13\n  ret.v\n", "call.i undef argc=0\n", nullptr, "undefined", nullptr},
        {"push.v $x$ kind=-13\n  ret.v\n", "push.e 1\n  conv.b.v\n", nullptr, "bool 1", nullptr},
        // Not passed: undefined, also right after a passed one.
        {"push.v $y$ kind=-13\n  ret.v\n", "push.e 3\n  conv.i.v\n", nullptr, "undefined", nullptr},
        {"push.v $x$ kind=-13\n  push.v $y$ kind=-13\n  call.i rec argc=2\n  ret.v\n", "push.e 3\n  conv.i.v\n",
         nullptr, "undefined", "undefined|number 3"},
        // A run of reads, then arithmetic; a comparison and its branch; a constant and its operation.
        {"push.v $y$ kind=-13\n  push.v $x$ kind=-13\n  add.v.v\n  ret.v\n", "push.e 3\n  conv.i.v\n",
         "push.e 4\n  conv.i.v\n", "number 7", nullptr},
        {"push.v $y$ kind=-13\n  push.v $x$ kind=-13\n  add.v.v\n  ret.v\n", "push.s \"a\"\n  conv.s.v\n",
         "push.s \"b\"\n  conv.s.v\n", "string 'ba'", nullptr},
        {"push.v $y$ kind=-13\n  push.v $x$ kind=-13\n  sub.v.v\n  ret.v\n", "push.e 1\n  conv.b.v\n",
         "push.e 5\n  conv.i.v\n", "number 4", nullptr},
        {"push.v $x$ kind=-13\n  push.e 2\n  set.i.v variant=1\n  bf big\n  push.e 0\n  conv.i.v\n  ret.v\n"
         "big:\n  push.e 1\n  conv.i.v\n  ret.v\n",
         "push.e 5\n  conv.i.v\n", nullptr, "number 1", nullptr},
        {"push.v $x$ kind=-13\n  push.e 2\n  set.i.v variant=1\n  bf big\n  push.e 0\n  conv.i.v\n  ret.v\n"
         "big:\n  push.e 1\n  conv.i.v\n  ret.v\n",
         "push.e 1\n  conv.i.v\n", nullptr, "number 0", nullptr},
        {"push.v $x$ kind=-13\n  push.e 1\n  sub.i.v\n  ret.v\n", "push.d 2.5\n  conv.d.v\n", nullptr, "number 1.5",
         nullptr},
        // Then a call, whose callee reads its own parameters.
        {"push.v $x$ kind=-13\n  call.i rec argc=1\n  ret.v\n", "push.e 9\n  conv.i.v\n", nullptr, "number 9",
         "number 9"},
        {"push.v $y$ kind=-13\n  push.v $x$ kind=-13\n  call.i rec argc=2\n  ret.v\n", "push.s \"s\"\n  conv.s.v\n",
         "push.e 2\n  conv.i.v\n", "string 's'", "string 's'|number 2"},
        // The instruction after a read is also reached by a branch: both ways run it.
        {"push.v $y$ kind=-13\n  push.e 0\n  set.i.v variant=3\n  bt useA\n  push.e 7\n  conv.i.v\n  b out\n"
         "useA:\n  push.v $x$ kind=-13\nout:\n  ret.v\n",
         "push.e 3\n  conv.i.v\n", "push.e 0\n  conv.i.v\n", "number 3", nullptr},
        {"push.v $y$ kind=-13\n  push.e 0\n  set.i.v variant=3\n  bt useA\n  push.e 7\n  conv.i.v\n  b out\n"
         "useA:\n  push.v $x$ kind=-13\nout:\n  ret.v\n",
         "push.e 3\n  conv.i.v\n", "push.e 1\n  conv.i.v\n", "number 7", nullptr},
        // Recursion: sum(n) = n < 1 ? 0 : n + sum(n - 1), the call taking the difference and the
        // return the sum in the handlers that make them.
        {"push.v $x$ kind=-13\n  push.e 1\n  set.i.v variant=1\n  bf more\n  push.e 0\n  conv.i.v\n  ret.v\n"
         "more:\n  push.v $x$ kind=-13\n  push.v $x$ kind=-13\n  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n"
         "  add.v.v\n  ret.v\n",
         "push.e 4\n  conv.i.v\n", nullptr, "number 10", nullptr},
        {"push.v $x$ kind=-13\n  push.e 1\n  set.i.v variant=1\n  bf more\n  push.e 0\n  conv.i.v\n  ret.v\n"
         "more:\n  push.v $x$ kind=-13\n  push.v $x$ kind=-13\n  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n"
         "  add.v.v\n  ret.v\n",
         "push.d 2.5\n  conv.d.v\n", nullptr, "number 4", nullptr},
        // The last instruction of the block: the script runs off its end (0), the read dropped.
        {"push.v $x$ kind=-13\n", "push.e 3\n  conv.i.v\n", nullptr, "number 0", nullptr},
    };
    for (const Case& c : cases) {
        Records().clear();
        const std::string passed = c.b ? std::string(c.b) + "  " + c.a : c.a;
        // Kind -13 names argument n by the slot field: written as raw words.
        std::string body = c.body;
        for (const auto& [read, words] : {std::pair<std::string, std::string>{"push.v $x$ kind=-13", ".word 0xC005FFF3 0xA0000000"},
                                          {"push.v $y$ kind=-13", ".word 0xC005FFF3 0xA0000001"}})
            for (std::size_t at; (at = body.find(read)) != std::string::npos;) body.replace(at, read.size(), words);
        TestGame game(AssembleMalformed("event:\n  " + passed + "  call.i 100000 argc=" + (c.b ? "2" : "1") +
                                        "\n  ret.v\n" + "script:\n  " + body),
                      {{"gml_Script_scr", "script", c.b ? 2 : 1}, {"event", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared) << c.body;
        RValue result = RunCode(game.MakeCode(1));
        EXPECT_EQ(Describe(result), c.result) << c.body << c.a;
        RValue_MakeUndefined(&result);
        if (!c.recorded) {
            EXPECT_TRUE(Records().empty()) << c.body;
            continue;
        }
        ASSERT_EQ(Records().size(), 1u) << c.body;
        std::string seen;
        for (const std::string& a : Records()[0].args) seen += (seen.empty() ? "" : "|") + a;
        EXPECT_EQ(seen, c.recorded) << c.body;
        EXPECT_EQ(Records()[0].stack, (Strings{"gml_Script_scr", "event"})) << c.body;
    }
}

int g_parameterPumps = 0;

TEST_F(Calls, FusedParameterSequencesGiveWhatTheirInstructionsGive) {
    // A parameter read joined to what follows runs as one handler: the read against a constant and
    // the branch on it (going on into the entry after it, or taken into the call or return at its
    // target), the read's sum, difference, product or quotient with a constant and the call or
    // return that takes it, and the read returned. Each script must give what it gives with the
    // parts kept apart ("|": a push and pop of nothing between them), with the same host turns,
    // for every kind an argument holds, passed or not. "$x$" reads argument 0, "$y$" argument 1.
    const struct {
        const char* what;
        std::string body;
        const char* ten;  // the result for 10, or null: the two runs only agree
    } shapes[] = {
        {"fib",
         "push.v $x$ kind=-13\n|push.e 2\n|set.i.v variant=1\n|bf recurse\n|push.v $x$ kind=-13\n|ret.v\n"
         "recurse:\npush.v $x$ kind=-13\n|push.e 1\n|sub.i.v\n|call.i 100000 argc=1\n"
         "push.v $x$ kind=-13\n|push.e 2\n|sub.i.v\n|call.i 100000 argc=1\nadd.v.v\nret.v\n",
         "number 55"},
        // The same with the calls ahead of the test: the branch's target found through the block.
        {"fib, calls first",
         "b test\nrecurse:\npush.v $x$ kind=-13\n|push.e 1\n|sub.i.v\n|call.i 100000 argc=1\n"
         "push.v $x$ kind=-13\n|push.e 2\n|sub.i.v\n|call.i 100000 argc=1\nadd.v.v\nret.v\n"
         "test:\npush.v $x$ kind=-13\n|push.e 2\n|set.i.v variant=1\n|bf recurse\n|push.v $x$ kind=-13\n|ret.v\n",
         "number 55"},
        // The branch goes to a read that runs the entry after it; a 32-bit constant.
        {"sum",
         "push.v $x$ kind=-13\n|push.i 0\n|set.i.v variant=2\n|bf more\n|push.e 0\nconv.i.v\nret.v\n"
         "more:\npush.v $x$ kind=-13\npush.v $x$ kind=-13\n|push.e -1\n|add.i.v\n|call.i 100000 argc=1\n"
         "add.v.v\nret.v\n",
         "number 55"},
        // bt to a returned read; not taken, a product or quotient returned, or one kept.
        {"pick", "push.v $x$ kind=-13\n|push.e 5\n|set.i.v variant=6\n|bt big\n|push.v $x$ kind=-13\n|push.i 70000\n"
                 "|mul.i.v\n|ret.v\nbig:\npush.v $x$ kind=-13\n|ret.v\n",
         "number 10"},
        {"quotient", "push.v $x$ kind=-13\n|push.e 10\n|set.i.v variant=5\n|bt big\n|push.v $x$ kind=-13\n|push.e 4\n"
                     "|div.i.v\n|ret.v\nbig:\npush.v $x$ kind=-13\n|push.e 4\n|div.i.v\n|push.e 1\nconv.i.v\nadd.v.v\nret.v\n",
         "number 3.5"},
        {"equal", "push.v $x$ kind=-13\n|push.e 10\n|set.i.v variant=3\n|bt same\n|push.e 0\nconv.i.v\nret.v\n"
                  "same:\npush.v $x$ kind=-13\n|push.e 0\n|set.i.v variant=4\n|bf zero\n|push.e 1\nconv.i.v\nret.v\n"
                  "zero:\npush.e 2\nconv.i.v\nret.v\n",
         "number 1"},
        // Not taken, the other argument returned (the test's own is returned by the fib shape).
        {"other", "push.v $x$ kind=-13\n|push.e 5\n|set.i.v variant=1\n|bf big\n|push.v $y$ kind=-13\n|ret.v\n"
                  "big:\npush.v $x$ kind=-13\n|ret.v\n",
         "number 10"},
        // Taken into the call of the other argument's difference.
        {"other call", "push.v $x$ kind=-13\n|push.e 0\n|set.i.v variant=6\n|bt down\n|push.e 0\nconv.i.v\nret.v\n"
                       "down:\npush.v $y$ kind=-13\n|push.e 1\n|sub.i.v\n|call.i 100000 argc=1\nret.v\n",
         nullptr},
        // Argument 1, never passed: past the arguments there are.
        {"unpassed", "push.v $y$ kind=-13\n|push.e 1\n|set.i.v variant=1\n|bf big\n|push.e 0\nconv.i.v\nret.v\n"
                     "big:\npush.v $y$ kind=-13\n|push.e 1\n|add.i.v\n|ret.v\n",
         nullptr},
    };
    const struct {
        const char* push;  // argument 0, or null: none passed (the declared one comes padded)
        bool numberTen;    // the push gives 10
        const char* only = nullptr;  // the one shape it runs, or null: all of them
    } arguments[] = {
        {"push.e 10\n  conv.i.v\n", true},
        {"push.d 2.5\n  conv.d.v\n", false},
        // Within the epsilon of the constants: equal, and neither less nor greater.
        {"push.d 2.000001\n  conv.d.v\n", false},
        {"push.d 4.9999999\n  conv.d.v\n", false},
        {"push.d 18\n  conv.d.v\n", false},  // 4,000 branches and more: the host gets its turns
        {"push.e 1\n  conv.i.b\n  conv.b.v\n", false},
        {"push.e 5\n  conv.i.l\n  conv.l.v\n", false},
        // A string only where no error ends the run: an error leaving the run keeps the string the
        // frame's arguments hold, fused or not (the errors' places are tested with the errors).
        {"push.s \"7\"\n  conv.s.v\n", false, "equal"},
        {"call.i undef argc=0\n", false},
        {"call.i new_struct argc=0\n", false},
        {nullptr, false},
    };
    VM_SetProcessMessages([] { ++g_parameterPumps; });
    for (const auto& shape : shapes) {
        for (const auto& a : arguments) {
            if (a.only && std::string(a.only) != shape.what) continue;
            std::string outcome[2];
            for (const bool apart : {false, true}) {
                std::string body = shape.body;
                for (std::size_t at; (at = body.find('|')) != std::string::npos;)
                    body.replace(at, 1, apart ? "push.e 0\npopz.i\n" : "");
                for (const auto& [read, words] :
                     {std::pair<std::string, std::string>{"push.v $x$ kind=-13", ".word 0xC005FFF3 0xA0000000"},
                      {"push.v $y$ kind=-13", ".word 0xC005FFF3 0xA0000001"}})
                    for (std::size_t at; (at = body.find(read)) != std::string::npos;) body.replace(at, read.size(), words);
                TestGame game(AssembleMalformed(std::string("event:\n  ") + (a.push ? a.push : "") + "  call.i 100000 argc=" +
                                                (a.push ? "1" : "0") + "\n  ret.v\nscript:\n" + body),
                              {{"gml_Script_scr", "script", 1}, {"event", "event"}}, {{"scr", 0}});
                ASSERT_TRUE(game.prepared) << shape.what;
                g_VMState.branchCount = 0;
                g_parameterPumps = 0;
                RValue result = RValue_Undefined();
                const std::string error = RaisedMessage([&] { result = RunCode(game.MakeCode(1)); });
                char exact[40] = "";
                if (RValue_Kind(result) == eRValueKind_number) std::snprintf(exact, sizeof(exact), " (%.17g)", result.val);
                outcome[apart] = (error.empty() ? Describe(result) + exact : error) + ", turns " + std::to_string(g_parameterPumps);
                RValue_MakeUndefined(&result);
            }
            const char* pushed = a.push ? a.push : "nothing";
            EXPECT_EQ(outcome[0], outcome[1]) << shape.what << " of " << pushed;
            if (a.numberTen && shape.ten) {
                EXPECT_EQ(outcome[0].substr(0, outcome[0].find(" (")), shape.ten) << shape.what;
            }
        }
    }
    VM_SetProcessMessages(nullptr);
}

// A script ending in an update of self's member or a local ("x += argument0; exit", the shape
// of a short method) runs its "exit" or "ret" from the update, and gives what the instructions
// apart give ("|": a push and pop of nothing between them), for numbers, a bool, an unset member
// and a string argument, at the first call and at a second one.
TEST_F(Calls, AnUpdateEndingAScriptGivesWhatItsInstructionsApartGive) {
    // Each shape with the number 3 in x and 4 passed twice: x, and what the second call returned.
    const struct {
        const char* body;
        const char* numbers;
    } shapes[] = {
        {"push.v $x$ kind=self\n|push.v $a$ kind=-13\n|add.v.v\n|pop.v.v $x$ kind=self\n|exit.i\n",
         "number 11 undefined"},
        {"push.e 5\nconv.i.v\npush.v $x$ kind=self\n|push.e 2\n|sub.i.v\n|pop.v.v $x$ kind=self\n|ret.v\n",
         "number -1 number 5"},
        {"push.v $x$ kind=self\npop.v.v $n$ kind=local\npush.v $n$ kind=local\npush.v $n$ kind=local\n"
         "|push.v $a$ kind=-13\n|sub.v.v\n|pop.v.v $n$ kind=local\n|ret.v\n",
         "number 3 number 3"},  // n as it was before the update
    };
    const char* xs[] = {"push.e 3\n  conv.i.v\n", "push.e 1\n  conv.i.b\n  conv.b.v\n", nullptr};
    const char* args[] = {"push.e 4\n  conv.i.v\n", "push.s \"s\"\n  conv.s.v\n"};
    for (const auto& shape : shapes) {
        for (const char* x : xs) {
            for (const char* arg : args) {
                std::string outcome[2];
                for (const bool apart : {false, true}) {
                    std::string body = shape.body;
                    for (std::size_t at; (at = body.find('|')) != std::string::npos;)
                        body.replace(at, 1, apart ? "push.e 0\npopz.i\n" : "");
                    const std::string read = "push.v $a$ kind=-13";
                    for (std::size_t at; (at = body.find(read)) != std::string::npos;)
                        body.replace(at, read.size(), ".word 0xC005FFF3 0xA0000000");
                    const std::string call = std::string("  ") + arg + "  call.i 100000 argc=1\n";
                    TestGame game(AssembleMalformed(
                                      "event:\n" + (x ? std::string("  ") + x + "  pop.v.v $x$ kind=self\n" : "") + call +
                                      "  popz.v\n" + call + "  pop.v.v $r$ kind=local\n  push.v $r$ kind=local\n"
                                      "  call.i rec argc=1\n  popz.v\n  push.v $x$ kind=self\n  ret.v\nscript:\n" + body),
                                  {{"gml_Script_scr", "script", 1}, {"event", "event"}}, {{"scr", 0}});
                    ASSERT_TRUE(game.prepared) << shape.body;
                    Records().clear();
                    RValue result = RValue_Undefined();
                    const std::string error =
                        RaisedMessage([&] { result = RunCode(game.MakeCode(1), AsInstance(NewStruct())); });
                    outcome[apart] = error.empty() ? Describe(result) : "error: " + error;
                    for (const Recorded& r : Records()) outcome[apart] += " " + r.args.at(0);
                    RValue_MakeUndefined(&result);
                }
                EXPECT_EQ(outcome[0], outcome[1]) << shape.body << " with " << (x ? x : "x unset") << " and " << arg;
                if (x == xs[0] && arg == args[0]) {
                    EXPECT_EQ(outcome[0], shape.numbers) << shape.body;
                }
            }
        }
    }
}

// One method, "x += argument0; exit", called through one site on structs in turn: each update
// reaches its own struct's x, whether the structs keep x where the last one did (made alike), or
// elsewhere (a member set before it), or hold something else there than a number, and whichever
// struct comes after which.
TEST_F(Calls, AMethodsUpdateOfSelfReachesEachStructItIsCalledOn) {
    // Struct i's member set before x (none: x first), what x starts with, and the order of calls
    // by struct (0, 1, 2 for p, q, r), with what each x then holds.
    const struct {
        const char* before[3];
        const char* x[3];
        const char* order;
        const char* xs;
    } cases[] = {
        {{nullptr, nullptr, nullptr}, {"push.e 0\n  conv.i.v", "push.e 10\n  conv.i.v", "push.e 20\n  conv.i.v"},
         "012012", "number 2 number 12 number 22"},
        {{nullptr, nullptr, nullptr}, {"push.e 0\n  conv.i.v", "push.e 10\n  conv.i.v", "push.e 20\n  conv.i.v"},
         "001112", "number 2 number 13 number 21"},
        {{nullptr, "y", "z"}, {"push.e 0\n  conv.i.v", "push.e 10\n  conv.i.v", "push.e 20\n  conv.i.v"},
         "012210", "number 2 number 12 number 22"},
        {{nullptr, nullptr, nullptr}, {"push.e 0\n  conv.i.v", "push.e 1\n  conv.i.b\n  conv.b.v", "push.e 20\n  conv.i.v"},
         "0101221", "number 2 number 4 number 22"},
    };
    const char* const names[3] = {"p", "q", "r"};
    for (const auto& c : cases) {
        std::string event;
        for (int i = 0; i < 3; ++i) {
            const std::string self = std::string("  push.v $") + names[i] + "$ kind=local\n";
            event += std::string("  call.i new_struct argc=0\n  pop.v.v $") + names[i] + "$ kind=local\n";
            if (c.before[i]) event += std::string("  push.e 0\n  conv.i.v\n") + self + "  pop.v.v $" + c.before[i] + "$ kind=stacktop\n";
            event += std::string("  ") + c.x[i] + "\n" + self + "  pop.v.v $x$ kind=stacktop\n" + BindMember(names[i], "m", 100000);
        }
        // Each call through local s, which is given the struct first.
        for (const char* at = c.order; *at; ++at)
            event += std::string("  push.v $") + names[*at - '0'] + "$ kind=local\n  pop.v.v $s$ kind=local\n"
                     "  push.e 1\n  conv.i.v\n  push.v $s$ kind=local\n  push.v $s$ kind=local\n"
                     "  push.v $m$ kind=stacktop\n  call.v argc=1\n  popz.v\n";
        for (const char* name : names)
            event += std::string("  push.v $") + name + "$ kind=local\n  push.v $x$ kind=stacktop\n  call.i rec argc=1\n  popz.v\n";
        event += "  push.e 0\n  conv.i.v\n  ret.v\n";
        TestGame game(AssembleMalformed("event:\n" + event +
                                        "add:\n  push.v $x$ kind=self\n  .word 0xC005FFF3 0xA0000000\n  add.v.v\n"
                                        "  pop.v.v $x$ kind=self\n  exit.i\n"),
                      {{"gml_Script_add", "add", 1}, {"event", "event"}}, {{"add", 0}});
        ASSERT_TRUE(game.prepared) << c.order;
        for (int run = 0; run < 2; ++run) {
            Records().clear();
            const std::string error = RaisedMessage([&] {
                RValue result = RunCode(game.MakeCode(1));
                RValue_MakeUndefined(&result);
            });
            std::string xs;
            for (const Recorded& r : Records()) xs += (xs.empty() ? "" : " ") + r.args.at(0);
            EXPECT_EQ(error, "") << c.order;
            EXPECT_EQ(xs, c.xs) << c.order << " run " << run;
        }
    }
}

// f(n) = n < 1 ? 0 : (40 values of 1 summed) + f(n - 1), 200 deep, the values constants or
// reads of a local: most of each frame's stack is those values, so the stack mostly meets its
// limit in a push that runs the entry after it itself; the loop grows the stack and runs that entry.
TEST_F(Calls, ConstantsPushedAsTheStackMeetsItsLimitKeepEveryValue) {
    for (const char* value : {"  push.e 1\n  conv.i.v\n", "  push.v $x$ kind=local\n"}) {
        std::string body = "recurse:\n  push.e 1\n  conv.i.v\n  pop.v.v $x$ kind=local\n";
        for (int n = 0; n < 40; ++n) body += value;
        for (int n = 1; n < 40; ++n) body += "  add.v.v\n";
        const std::string arg = "  .word 0xC005FFF3 0xA0000000\n";
        TestGame game(AssembleMalformed("event:\n  push.e 200\n  conv.i.v\n  call.i 100000 argc=1\n  ret.v\nscript:\n" +
                                        arg + "  push.e 1\n  set.i.v variant=1\n  bf recurse\n  push.e 0\n  conv.i.v\n  ret.v\n" +
                                        body + arg + "  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n  add.v.v\n  ret.v\n"),
                      {{"gml_Script_f", "script", 1}, {"event", "event"}}, {{"f", 0}});
        ASSERT_TRUE(game.prepared) << value;
        for (int run = 0; run < 2; ++run) EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 8000") << value << run;
    }
}

// A counted loop whose body starts with a call (its step and test one handler running the body's
// first entry, the call's return running the entries after it), one whose result is dropped, and
// one whose body does not call,
// for more turns than a chain may take in a row and past the host's turns (every 4096 branches),
// the counter a number or at first a bool (the step as it stands): each gives what the loop gives
// apart (a push and pop of nothing between the step and its branch), at the first run and a later one.
TEST_F(Calls, ALoopGoesOnIntoABodyThatCallsAsItsInstructionsDo) {
    const struct {
        const char* body;
        int perTurn;
    } bodies[] = {
        {"  call.i 100000 argc=0\n  push.v $s$ kind=local\n  add.v.v\n  pop.v.v $s$ kind=local\n", 3},
        {"  push.v $s$ kind=local\n  push.e 2\n  add.i.v\n  pop.v.v $s$ kind=local\n", 2},
        // A call for what it does, s on the stack under it: its "exit" goes on past the pop of its result.
        {"  push.v $s$ kind=local\n  call.i 100001 argc=0\n  popz.v\n  push.e 3\n  add.i.v\n  pop.v.v $s$ kind=local\n", 3},
    };
    const char* starts[] = {"  push.e 0\n  conv.i.v\n", "  push.e 0\n  conv.i.b\n  conv.b.v\n"};
    for (const auto& b : bodies) {
        for (const int turns : {300, 5000}) {
            for (const char* start : starts) {
                for (const bool apart : {false, true}) {
                    const std::string event = std::string("event:\n  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n") +
                                              start + "  pop.v.v $i$ kind=local\n"
                                              "top:\n  push.v $i$ kind=local\n  push.i " + std::to_string(turns) +
                                              "\n  set.i.v variant=1\n  bf end\n" + b.body +
                                              "  push.v $i$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $i$ kind=local\n" +
                                              (apart ? "  push.e 0\n  popz.i\n" : "") +
                                              "  b top\nend:\n  push.v $s$ kind=local\n  ret.v\n";
                    TestGame game(event + "script:\n  push.e 3\n  conv.i.v\n  ret.v\nnone:\n  exit.i\n",
                                  {{"gml_Script_scr", "script"}, {"gml_Object_o_Step_0", "event"}, {"gml_Script_none", "none"}},
                                  {{"scr", 0}, {"none", 2}});
                    ASSERT_TRUE(game.prepared) << b.body;
                    const std::string expected = "number " + std::to_string(b.perTurn * turns);
                    for (int run = 0; run < 2; ++run)
                        EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), expected)
                            << b.body << turns << start << (apart ? " apart" : "") << run;
                }
            }
        }
    }
}

TEST_F(Calls, EntriesRunStraightFromACallOrReturnGoOnWhereTheLoopWould) {
    // event: s = 0; three times s = s * 10 + scr(k); return s. A call runs the callee's first
    // entry and a return the caller's next itself: one that does not move the run (a fused
    // sequence here) has the loop go on past all it covers, the first time and every later run
    // (when the loop runs it itself). scr(n) returns n + 1 through each shape.
    const struct {
        const char* what;
        const char* body;
    } shapes[] = {
        {"a fused sum first", "  $x$\n  push.e 1\n  add.i.v\n  pop.v.v $t$ kind=local\n  push.v $t$ kind=local\n  ret.v\n"},
        {"a constant first", "  push.e 1\n  conv.i.v\n  $x$\n  add.v.v\n  ret.v\n"},
        {"the sum returned", "  $x$\n  push.e 1\n  add.i.v\n  ret.v\n"},
        {"a branch first", "  $x$\n  push.e 0\n  set.i.v variant=1\n  bt neg\n  $x$\n  push.e 1\n  add.i.v\n  ret.v\n"
                           "neg:\n  push.e 0\n  conv.i.v\n  ret.v\n"},
        {"exit", "  $x$\n  push.e 1\n  add.i.v\n  pop.v.v $t$ kind=local\n  exit.i\n"},
    };
    // What the caller does with the result: keep it in a local, add it at once, or drop it.
    const struct {
        const char* use;
        const char* expected;
        const char* afterExit;  // for "exit", whose result is undefined
    } uses[] = {
        {"  pop.v.v $r$ kind=local\n  push.v $s$ kind=local\n  push.e 10\n  mul.i.v\n  push.v $r$ kind=local\n"
         "  add.v.v\n  pop.v.v $s$ kind=local\n",
         "number 234", nullptr},
        {"  push.v $s$ kind=local\n  push.e 10\n  mul.i.v\n  add.v.v\n  pop.v.v $s$ kind=local\n", "number 234",
         nullptr},
        {"  popz.v\n  push.v $s$ kind=local\n  push.e 10\n  mul.i.v\n  push.e 1\n  add.i.v\n  pop.v.v $s$ kind=local\n",
         "number 111", "number 111"},
    };
    for (const auto& shape : shapes) {
        for (const auto& use : uses) {
            const bool exits = std::string(shape.what) == "exit";
            if (exits && !use.afterExit) continue;
            std::string event = "event:\n  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n";
            for (int k = 1; k <= 3; ++k)
                event += "  push.e " + std::to_string(k) + "\n  conv.i.v\n  call.i 100000 argc=1\n" + use.use;
            event += "  push.v $s$ kind=local\n  ret.v\n";
            std::string body = shape.body;
            for (std::size_t at; (at = body.find("$x$")) != std::string::npos;) body.replace(at, 3, ".word 0xC005FFF3 0xA0000000");
            TestGame game(AssembleMalformed(event + "script:\n" + body),
                          {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
            ASSERT_TRUE(game.prepared) << shape.what;
            for (int run = 0; run < 2; ++run)
                EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), exits ? use.afterExit : use.expected)
                    << shape.what << ", " << use.use << ", run " << run;
        }
    }
}

TEST_F(Calls, DeepRecursionsRunPastEveryLimitOnRunningEntriesStraight) {
    // sum(n) = n < 1 ? 0 : n + sum(n - 1), 4,000 deep: far more calls and returns in a row than
    // run straight from one another before the loop's turn, and a stack that grows on the way.
    TestGame game(AssembleMalformed("event:\n  push.i 4000\n  conv.i.v\n  call.i 100000 argc=1\n  ret.v\n"
                                    "script:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  set.i.v variant=1\n"
                                    "  bf more\n  push.e 0\n  conv.i.v\n  ret.v\n"
                                    "more:\n  .word 0xC005FFF3 0xA0000000\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n"
                                    "  sub.i.v\n  call.i 100000 argc=1\n  add.v.v\n  ret.v\n"),
                  {{"gml_Script_sum", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"sum", 0}});
    ASSERT_TRUE(game.prepared);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 8.002e+06") << run;
}

TEST_F(Calls, AnEntryRunStraightFromAReturnMayGrowTheStackAndStillGoOnAfterIt) {
    // event: 1,024 copies of 1 on the stack (16 KB of a 32 KB stack), then t(); the return runs
    // the "popz" after the call at once, and with it the "dup" after that, which copies all
    // 1,024 again and so grows the stack without moving the run: the event must go on after it
    // (and return 7), not where the loop stood before the call.
    std::string event = "event:\n  push.e 1\n  conv.i.v\n";
    for (int n = 1; n <= 512; n *= 2) event += "  dup.v imm=" + std::to_string(n - 1) + "\n";
    event += "  call.i 100000 argc=0\n  popz.v\n  dup.v imm=1023\n  push.e 7\n  conv.i.v\n  ret.v\n";
    TestGame game(AssembleMalformed(event + "script:\n  push.e 2\n  conv.i.v\n  ret.v\n"),
                  {{"gml_Script_t", "script"}, {"gml_Object_o_Step_0", "event"}}, {{"t", 0}});
    ASSERT_TRUE(game.prepared);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 7") << run;
}

TEST_F(Calls, EntriesRunStraightFromACallOrReturnSeeTheSelfAndPlaceOfTheirFrame) {
    // event (self S): with (T) { rec(scr(4)) } rec(self_of()); return 5. scr's first entry runs
    // straight from the call, the event's "rec" straight from the return: each must see its own
    // frame's self and place, inside the with-block and after it, the first run and the next.
    // inner (script 0) records its self and returns 40; scr is script 1.
    const struct {
        const char* what;
        const char* body;
        std::vector<std::string> seen;  // the records: self, arguments, call stack
    } shapes[] = {
        {"a builtin first", "  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n  .word 0xC005FFF3 0xA0000000\n  ret.v\n",
         {"T struct @scr,o", "T number 4 @o", "S struct @o"}},
        {"the argument returned first", "  .word 0xC005FFF3 0xA0000000\n  ret.v\n", {"T number 4 @o", "S struct @o"}},
        {"a nested run first", "  call.i perform_first_script argc=0\n  ret.v\n",
         {"T struct @inner,scr,o", "T number 40 @o", "S struct @o"}},
        {"a script call first", "  call.i 100000 argc=0\n  ret.v\n", {"T struct @inner,scr,o", "T number 40 @o", "S struct @o"}},
        {"running off its end", "  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n",
         {"T struct @scr,o", "T number 0 @o", "S struct @o"}},
        {"a script call last", "  call.i 100000 argc=0\n", {"T struct @inner,scr,o", "T number 0 @o", "S struct @o"}},
        {"no instructions", "", {"T number 0 @o", "S struct @o"}},
    };
    QVObjectBase* s = NewStruct();
    QVObjectBase* t = NewStruct();
    SetTestStruct(t);
    auto describe = [&](const Recorded& r) {
        std::string out = r.self == AsInstance(s) ? "S" : r.self == AsInstance(t) ? "T" : "?";
        for (const std::string& a : r.args) out += " " + a;
        out += " @";
        for (std::size_t i = 0; i < r.stack.size(); ++i)
            out += (i ? "," : "") + (r.stack[i].rfind("gml_Script_", 0) == 0 ? r.stack[i].substr(11) : "o");
        return out;
    };
    for (const auto& shape : shapes) {
        TestGame game(AssembleMalformed(std::string("event:\n  call.i test_struct argc=0\n  pushenv end bit23=1\n"
                                                    "  push.e 4\n  conv.i.v\n  call.i 100001 argc=1\n"
                                                    "  call.i rec argc=1\n  popz.v\n"
                                                    "end:\n  popenv end\n  call.i self_of argc=0\n  call.i rec argc=1\n"
                                                    "  popz.v\n  push.e 5\n  conv.i.v\n  ret.v\n"
                                                    "inner:\n  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n"
                                                    "  push.e 40\n  conv.i.v\n  ret.v\n"
                                                    "script:\n") + shape.body),
                      {{"gml_Script_inner", "inner"}, {"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}},
                      {{"inner", 0}, {"scr", 1}});
        ASSERT_TRUE(game.prepared) << shape.what;
        for (int run = 0; run < 2; ++run) {
            Records().clear();
            EXPECT_EQ(Describe(RunCode(game.MakeCode(2), AsInstance(s), AsInstance(s))), "number 5") << shape.what;
            std::vector<std::string> seen;
            for (const Recorded& r : Records()) seen.push_back(describe(r));
            EXPECT_EQ(seen, shape.seen) << shape.what << ", run " << run;
        }
    }
}

TEST_F(Calls, AReturnIntoTheEndOfItsCallersBlockEndsTheCallerThere) {
    // A call as the last instruction of the block: the return goes straight on into the end
    // marker, which ends the event (depth 0: the call's result is what is left) or has a script
    // run off its end (0), the first run and the next.
    const struct {
        const char* what;
        const char* source;
        const char* result;
    } cases[] = {
        {"the event", "script:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  add.i.v\n  ret.v\n"
                      "last:\n  .word 0xC005FFF3 0xA0000000\n  ret.v\n"
                      "event:\n  push.e 4\n  conv.i.v\n  call.i 100000 argc=1\n",
         "number 5"},
        {"a script", "event:\n  push.e 4\n  conv.i.v\n  call.i 100001 argc=1\n  push.e 10\n  conv.i.v\n  add.v.v\n  ret.v\n"
                     "script:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  add.i.v\n  ret.v\n"
                     "last:\n  .word 0xC005FFF3 0xA0000000\n  call.i 100000 argc=1\n",
         "number 10"},
    };
    for (const auto& c : cases) {
        TestGame game(AssembleMalformed(c.source),
                      {{"gml_Script_scr", "script", 1}, {"gml_Script_last", "last", 1}, {"gml_Object_o_Step_0", "event"}},
                      {{"scr", 0}, {"last", 1}});
        ASSERT_TRUE(game.prepared) << c.what;
        for (int run = 0; run < 2; ++run) EXPECT_EQ(Describe(RunCode(game.MakeCode(2))), c.result) << c.what << ", " << run;
    }
}

// An array the test holds, handed out by "held_array" with a reference of its own.
RValue g_heldArray = RValue_Undefined();
void HeldArray(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_heldArray); }

// A script called with its arguments laid out one way, and what the test looks for.
struct ArgumentsCase {
    const char* what;
    const char* below;     // pushed before the arguments and left there
    const char* args;      // the arguments, pushed last first
    int argc;
    int declared;          // the script's declared argument count
    int flags;             // its code flags
    const char* body;      // the script's start, before what the test has it do with argument 0
    const char* expected;  // what the script recorded, or the event's result
};

TEST_F(Calls, ScriptsEndingInExitGiveUndefinedAndTheCallerItsOwnState) {
    // event: e = 5; rec(e, scr(arguments...)). scr records what it was given and ends by "exit".
    // Plain arguments, arguments holding references (released on the way out), a callee with
    // local cells or a locals object, a missing argument and arguments lying 4 bytes off their
    // usual alignment all leave the caller its cells, its stack and its place.
    const ArgumentsCase cases[] = {
        {"a number", "", "push.e 3\n  conv.i.v\n", 1, 1, kCodeFlagNoLocals, "", "number 3"},
        {"a string", "", "push.s \"text\"\n  conv.s.v\n", 1, 1, kCodeFlagNoLocals, "", "string 'text'"},
        {"a struct", "", "call.i new_struct argc=0\n", 1, 1, kCodeFlagNoLocals, "", "struct"},
        {"an array", "", "push.e 2\n  conv.i.v\n  push.e 1\n  conv.i.v\n  call.i @@NewZELArray@@ argc=2\n", 1, 1,
         kCodeFlagNoLocals, "", "array 2"},
        {"an array the test holds", "", "call.i held_array argc=0\n", 1, 1, kCodeFlagNoLocals, "", "array 0"},
        {"a number after a string", "", "push.s \"b\"\n  conv.s.v\n  push.e 4\n  conv.i.v\n", 2, 2, kCodeFlagNoLocals,
         "", "number 4"},
        {"not aligned", "push.i 1\n  ", "push.e 3\n  conv.i.v\n", 1, 1, kCodeFlagNoLocals, "", "number 3"},
        {"padded", "", "push.e 3\n  conv.i.v\n", 1, 3, kCodeFlagNoLocals, "", "number 3"},
        {"local cells", "", "push.e 3\n  conv.i.v\n", 1, 1, 0, "push.e 8\n  conv.i.v\n  pop.v.v $t$ kind=local\n  ",
         "number 3"},
        {"a locals object", "", "push.e 3\n  conv.i.v\n", 1, 1, 0,
         "push.e 8\n  conv.i.v\n  pop.v.v $t$ kind=local\n  push.l.v $t$\n  popz.v\n  ", "number 3"},
    };
    EnsureBuiltin("held_array", HeldArray, 0);
    RValue_CreateArray(&g_heldArray);
    for (const ArgumentsCase& c : cases) {
        Records().clear();
        TestGame game(AssembleMalformed(std::string("event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=local\n  ") +
                                        c.below + c.args + "  call.i 100000 argc=" + std::to_string(c.argc) +
                                        "\n  push.v $e$ kind=local\n  call.i rec argc=2\n  ret.v\n"
                                        "script:\n  " + c.body +
                                        ".word 0xC005FFF3 0xA0000000\n  call.i rec argc=1\n  popz.v\n  exit.i\n"),
                      {{"gml_Script_scr", "script", c.declared, c.flags}, {"event", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared) << c.what;
        RValue result = RunCode(game.MakeCode(1));
        EXPECT_EQ(Describe(result), "number 5") << c.what;
        RValue_MakeUndefined(&result);
        ASSERT_EQ(Records().size(), 2u) << c.what;
        EXPECT_EQ(Records()[0].args, (Strings{c.expected})) << c.what;
        EXPECT_EQ(Records()[0].stack, (Strings{"gml_Script_scr", "event"})) << c.what;
        EXPECT_EQ(Records()[1].args, (Strings{"number 5", "undefined"})) << c.what;
        EXPECT_EQ(Records()[1].stack, (Strings{"event"})) << c.what;
        EXPECT_EQ(g_heldArray.pArray->m_refCount, 1) << c.what;  // the callee's copy let go
    }
    RValue_MakeUndefined(&g_heldArray);
}

TEST_F(Calls, AScriptReturningItsArgumentGivesItBackWhereverItLies) {
    // event: e = 5; return e * 10 + scr(arguments...). scr returns its argument 0 at once
    // ("push.v a; ret.v") or from its end test ("if (a < 9) return a; return -1"), both of which
    // hand the return the argument where it lies: lowered by 4 bytes, it overlaps the result's
    // slot. A string beside it or local cells take the general return, which pushes it first.
    const ArgumentsCase cases[] = {
        {"a number", "", "push.e 3\n  conv.i.v\n", 1, 1, kCodeFlagNoLocals, "", "number 53"},
        {"not aligned", "push.i 1\n  ", "push.e 3\n  conv.i.v\n", 1, 1, kCodeFlagNoLocals, "", "number 53"},
        {"padded", "", "push.e 3\n  conv.i.v\n", 1, 3, kCodeFlagNoLocals, "", "number 53"},
        {"two numbers", "", "push.e 7\n  conv.i.v\n  push.e 4\n  conv.i.v\n", 2, 2, kCodeFlagNoLocals, "",
         "number 54"},
        {"a number after a string", "", "push.s \"b\"\n  conv.s.v\n  push.e 4\n  conv.i.v\n", 2, 2,
         kCodeFlagNoLocals, "", "number 54"},
        {"local cells", "", "push.e 3\n  conv.i.v\n", 1, 1, 0, "push.e 8\n  conv.i.v\n  pop.v.v $t$ kind=local\n  ",
         "number 53"},
    };
    const std::string argument = ".word 0xC005FFF3 0xA0000000\n";
    const std::string returns[] = {
        "  " + argument + "  ret.v\n",
        "  " + argument + "  push.e 9\n  set.i.v variant=1\n  bf other\n  " + argument +
            "  ret.v\nother:\n  push.e -1\n  conv.i.v\n  ret.v\n",
    };
    for (const ArgumentsCase& c : cases) {
        for (const std::string& ret : returns) {
            const std::string what = std::string(c.what) + (&ret == returns ? ", at once" : ", from its test");
            TestGame game(AssembleMalformed(std::string("event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=local\n  ") +
                                            c.below + c.args + "  call.i 100000 argc=" + std::to_string(c.argc) +
                                            "\n  push.v $e$ kind=local\n  push.e 10\n  mul.i.v\n  add.v.v\n  ret.v\n"
                                            "script:\n  " + c.body + ret),
                          {{"gml_Script_scr", "script", c.declared, c.flags}, {"event", "event"}}, {{"scr", 0}});
            ASSERT_TRUE(game.prepared) << what;
            for (int run = 0; run < 2; ++run)
                EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), c.expected) << what << ", run " << run;
        }
    }
}

// The layout of the argument-writing tests: an event calling scr(3) directly ("100000") or
// through relay(a) = scr(a - 1) ("100001"), then `script` (scr's body, from its label on) and
// `more` (other code). scr and relay keep no locals (`scriptFlags` for scr).
TestGame RelayedGame(const char* callee, const std::string& script, const std::string& more = "",
                     int scriptFlags = kCodeFlagNoLocals) {
    std::vector<TestCodeEntry> codes = {{"gml_Script_scr", "script", 1, scriptFlags},
                                        {"gml_Script_relay", "relay", 1, kCodeFlagNoLocals},
                                        {"event", "event"}};
    if (!more.empty()) codes.push_back({"nested", "nested"});
    return TestGame(AssembleMalformed(std::string("event:\n  push.e 3\n  conv.i.v\n  call.i ") + callee +
                                      " argc=1\n  ret.v\n" + script +
                                      "relay:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  sub.i.v\n"
                                      "  call.i 100000 argc=1\n  ret.v\n" + more),
                    std::move(codes), {{"scr", 0}, {"relay", 1}});
}
const char* const kCallees[] = {"100000", "100001"};

// The ways a script writes its argument 0 (kind -13, slot 0); the first two go through the
// parameter itself, the rest through builtins and builtin variables.
struct ArgumentWrite {
    const char* what;
    const char* write;
};
const ArgumentWrite kArgumentWrites[] = {
    {"a parameter store", ".word 0x4555FFF3 0xA0000000\n"},
    {"an element of the parameter", "push.e 1\n  .word 0x4555FFF3 0x20000000\n"},
    {"a builtin", "push.e 0\n  conv.i.v\n  call.i set_arg argc=2\n  popz.v\n"},
    {"the variable argument0", "pop.v.v $argument0$ kind=-15\n"},
    {"the builtin variable argument0", "pop.v.v $argument0$ kind=builtin\n"},
    {"the builtin variable argument[0]", "push.e 0\n  pop.v.v $argument$ kind=builtin ref=0x20000000\n"},
};
constexpr std::size_t kParameterWrites = 2;
std::string CalleeText(const char* callee) { return callee[5] == '0' ? "called" : "relayed"; }

// Runs the event twice, each giving "number 7", while "test_value" gives a fresh array: afterwards
// the test holds the array alone again.
void ExpectSevenAndTheArrayLetGo(TestGame& game, const std::string& what) {
    RValue held = RValue_Undefined();
    RValue_CreateArray(&held);
    SetTestValue(held);
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(Describe(RunCode(game.MakeCode(2))), "number 7") << what << ", run " << run;
    SetTestValue(RValue_Undefined());
    EXPECT_EQ(held.pArray->m_refCount, 1) << what;
    RValue_MakeUndefined(&held);
}

TEST_F(Calls, AScriptWritingItsArgumentLetsGoOfWhatItWrote) {
    // scr(a) writes the array "test_value" gives into its argument 0, one way per case, and
    // returns 7; it is entered with a number, by a plain call and by relay(a) = scr(a - 1). The
    // return after such a write lets the array go: the test holds it alone again.
    // The builtin variables argument0 and argument[] are registered for this test alone.
    struct BuiltinVariables {
        BuiltinVariables() { BuiltIn_Init(); }
        ~BuiltinVariables() { BuiltIn_Free(); }
    } builtinVariables;
    for (const ArgumentWrite& c : kArgumentWrites) {
        for (const char* callee : kCallees) {
            const std::string what = std::string(c.what) + ", " + CalleeText(callee);
            TestGame game = RelayedGame(callee, std::string("script:\n  call.i test_value argc=0\n  ") + c.write +
                                                    "  push.e 7\n  conv.i.v\n  ret.v\n");
            ASSERT_TRUE(game.prepared) << what;
            ExpectSevenAndTheArrayLetGo(game, what);
        }
    }
}

// run_nested(): runs g_nestedCode as an event a builtin performs runs, with the running
// script's arguments, which its writes reach.
CCode* g_nestedCode = nullptr;
void RunNested(RValue&, CInstance* self, CInstance* other, int, RValue*) {
    RValue scratch = RValue_Undefined();
    Code_Execute(self, other, g_nestedCode, &scratch, 0);
    RValue_MakeUndefined(&scratch);
}

TEST_F(Calls, ACodeRunFromAScriptHandsTheArgumentsItWroteBackForTheScriptToLetGo) {
    // scr(a) runs "nested" from a builtin; nested writes into argument 0 what its case gives and
    // ends; scr returns 7. scr is entered with a number, by a plain call and by relay(a) =
    // scr(a - 1), and its return lets go of what came back: the test holds the array alone again.
    EnsureBuiltin("run_nested", RunNested, 0);
    for (const ArgumentWrite& c : std::span(kArgumentWrites, kParameterWrites)) {
        for (const char* callee : kCallees) {
            const std::string what = std::string(c.what) + ", " + CalleeText(callee);
            TestGame game = RelayedGame(callee,
                                        "script:\n  call.i run_nested argc=0\n  popz.v\n  push.e 7\n  conv.i.v\n  ret.v\n",
                                        std::string("nested:\n  call.i test_value argc=0\n  ") + c.write + "  exit.i\n");
            ASSERT_TRUE(game.prepared) << what;
            g_nestedCode = game.MakeCode(3);
            ExpectSevenAndTheArrayLetGo(game, what);
            g_nestedCode = nullptr;
        }
    }
}

TEST_F(Calls, AScriptThatMakesItsLocalsObjectLetsItGoOnReturn) {
    // scr(a) names no local variable, so it keeps no cells, yet reads e as a local or a member of
    // self, which looks for the local first and so makes its locals object; it returns e + a and
    // is entered with a number, by a plain call and by relay(a) = scr(a - 1). Its return lets the
    // object go (the leak check sees it).
    for (const char* callee : {"100000", "100001"}) {
        const std::string what = callee[5] == '0' ? "called" : "relayed";
        TestGame game(AssembleMalformed(std::string("event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=self\n"
                                                    "  push.e 3\n  conv.i.v\n  call.i ") + callee +
                                        " argc=1\n  ret.v\n"
                                        "script:\n  push.v $e$ kind=-8\n  .word 0xC005FFF3 0xA0000000\n  add.v.v\n"
                                        "  ret.v\n"
                                        "relay:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  sub.i.v\n"
                                        "  call.i 100000 argc=1\n  ret.v\n"),
                      {{"gml_Script_scr", "script", 1},
                       {"gml_Script_relay", "relay", 1, kCodeFlagNoLocals},
                       {"event", "event"}},
                      {{"scr", 0}, {"relay", 1}});
        ASSERT_TRUE(game.prepared) << what;
        const char* expected = callee[5] == '0' ? "number 8" : "number 7";
        for (int run = 0; run < 2; ++run)
            EXPECT_EQ(Describe(RunCode(game.MakeCode(2), AsInstance(NewStruct()))), expected) << what << ", run " << run;
    }
}

TEST_F(Calls, ACodeRunFromAScriptHandsBackWhatItWroteHoweverItEnds) {
    // scr(a), given an array, runs "nested" from a builtin; nested stores 5 into argument 0 (which
    // lets the array go) and then fails: by an error nothing catches, or by a throw a try in scr
    // catches (scr then returns 8). Either way the 5 reaches scr's frame: the test holds the array
    // alone again, once.
    EnsureBuiltin("run_nested", RunNested, 0);
    const std::string hook = "  push.i -1\n  conv.i.v\n  push.i {catch}\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n"
                             "  popz.v\n";
    const struct {
        const char* what;
        bool guarded;  // scr runs nested inside a try
        const char* fail;
        const char* outcome;
    } cases[] = {
        {"an error", false, "  break -11\n", "Unhandled break instruction 0000fff5"},
        {"a throw the script catches", true, "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n  popz.v\n",
         "number 8"},
    };
    for (const auto& c : cases) {
        const std::string source = "event:\n  call.i test_value argc=0\n  call.i 100000 argc=1\n  ret.v\n"
                                   "script:\n" + (c.guarded ? hook : std::string()) +
                                   "  call.i run_nested argc=0\n  popz.v\n  push.e 7\n  conv.i.v\n  ret.v\n"
                                   "catch:\n  popz.v\n  call.i @@try_unhook@@ argc=0\n  popz.v\n"
                                   "  call.i @@finish_catch@@ argc=0\n  popz.v\n  push.e 8\n  conv.i.v\n  ret.v\n"
                                   "nested:\n  push.e 5\n  conv.i.v\n  .word 0x4555FFF3 0xA0000000\n" + c.fail +
                                   "  exit.i\n";
        TestGame game(AssembleMalformed(WithPositions(source)),
                      {{"gml_Script_scr", "script", 1, kCodeFlagNoLocals}, {"event", "event"}, {"nested", "nested"}},
                      {{"scr", 0}});
        ASSERT_TRUE(game.prepared) << c.what;
        g_nestedCode = game.MakeCode(2);
        RValue held = RValue_Undefined();
        RValue_CreateArray(&held);
        SetTestValue(held);
        if (c.guarded) {
            EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), c.outcome) << c.what;
        } else {
            const std::string message = ErrorMessageOf(game.MakeCode(1));
            EXPECT_EQ(message.rfind(c.outcome, 0), 0u) << c.what << ": " << message;
        }
        SetTestValue(RValue_Undefined());
        EXPECT_EQ(held.pArray->m_refCount, 1) << c.what;
        RValue_MakeUndefined(&held);
        g_nestedCode = nullptr;
    }
}

TEST_F(Calls, ACallerGetsItsOwnLocalsBackFromACalleeWithout) {
    // event: e = 5; r = scr(3); return e * 10 + r; scr(n) has no locals: return n + 1 (54). The
    // event keeps its locals in cells, or in an object ("push.l" makes it) before or after the call.
    const std::string materialise = "  push.l.v $e$\n  popz.v\n";
    for (int mode = 0; mode < 3; ++mode) {
        TestGame game(AssembleMalformed(
                          "event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=local\n" +
                          std::string(mode == 1 ? materialise : "") +
                          "  push.e 3\n  conv.i.v\n  call.i 100000 argc=1\n  pop.v.v $r$ kind=local\n" +
                          std::string(mode == 2 ? materialise : "") +
                          "  push.v $e$ kind=local\n  push.e 10\n  mul.i.v\n  push.v $r$ kind=local\n  add.v.v\n"
                          "  ret.v\n"
                          "script:\n  .word 0xC005FFF3 0xA0000000\n  push.e 1\n  add.i.v\n  ret.v\n"),
                      {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared);
        EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), "number 54") << "mode " << mode;
    }
}

TEST_F(Calls, ACallerGetsItsOwnLocalsBackFromACalleeWithoutArguments) {
    // event: e = 5; <use of scr()>; return e * 10 (+ r). scr() takes no arguments, so its result
    // slot lies where its frame record ends: the caller's cells must be read back before it is
    // written.
    struct Case {
        const char* script;
        const char* use;
        const char* expected;
    } cases[] = {
        {"  push.e 7\n  conv.i.v\n  ret.v\n", "  pop.v.v $r$ kind=local\n", "number 57"},
        {"  push.e 7\n  conv.i.v\n  ret.v\n", "  popz.v\n", "number 50"},
        {"  exit.i\n", "  popz.v\n", "number 50"},
    };
    for (const Case& c : cases) {
        const bool keeps = std::string(c.use).find("$r$") != std::string::npos;
        TestGame game(AssembleMalformed(std::string("event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=local\n"
                                                    "  call.i 100000 argc=0\n") +
                                        c.use + "  push.v $e$ kind=local\n  push.e 10\n  mul.i.v\n" +
                                        (keeps ? "  push.v $r$ kind=local\n  add.v.v\n" : "") + "  ret.v\n" +
                                        "script:\n" + c.script),
                      {{"gml_Script_scr", "script", 0, kCodeFlagNoLocals}, {"gml_Object_o_Step_0", "event"}},
                      {{"scr", 0}});
        ASSERT_TRUE(game.prepared);
        EXPECT_EQ(Describe(RunCode(game.MakeCode(1))), c.expected) << c.script << c.use;
    }
}

// "plain_frames": counts the running frames that keep none of their caller's state (made for a
// call by index from a frame whose state the callee starts with), for the test to see they are
// in play.
int g_plainFrames = 0;
void CountPlainFrame(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (g_pCurrentExec && g_pCurrentExec->frame && g_pCurrentExec->frame->marker == kVMPlainFrameMarker) ++g_plainFrames;
    RValue_MakeUndefined(&result);
}

TEST_F(Calls, FramesThatKeepNoCallerStateGiveEachCallerItsOwnBack) {
    // event (self S): S.e = 5; try { rec(scr(3)) } catch (e) { rec(e) } rec(self_of()); return S.e.
    // scr(n) = n < 1 ? <bottom> : scr(n - 1) + n, each level recording its self after the call.
    // No code of the block names a local variable, so the frames scr makes for itself keep nothing
    // of their caller; the bottom one then changes that state (its locals object, a with-block it
    // returns from inside, its argument, a try of its own) or throws past them all: each caller
    // still runs with its own self and locals (the leak check sees a locals object let go of
    // twice or not at all), the first run and the next.
    EnsureBuiltin("plain_frames", CountPlainFrame, 0);
    const std::string arg = "  .word 0xC005FFF3 0xA0000000\n";
    const std::string zero = "  push.e 0\n  conv.i.v\n  ret.v\n";
    const Strings levels = {"S", "S", "S", "S number 6", "S"};
    const struct {
        const char* what;
        std::string bottom;
        Strings seen;  // each record: its self (S, T), then its argument when it is no struct
    } cases[] = {
        {"returning at once", zero, levels},
        {"making its locals object", "  push.v $e$ kind=-8\n  popz.v\n" + zero, levels},
        {"returning inside a with-block",
         "  call.i test_struct argc=0\n  pushenv end bit23=1\n  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n" +
             zero + "end:\n  popenv end\n" + zero,
         {"T", "S", "S", "S", "S number 6", "S"}},
        {"writing its argument", "  push.e 9\n  conv.i.v\n  .word 0x4555FFF3 0xA0000000\n" + zero, levels},
        {"catching its own throw",
         "  push.i -1\n  conv.i.v\n  push.i {own}\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n  popz.v\n"
         "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n  popz.v\n" + zero +
             "own:\n  popz.v\n  call.i @@try_unhook@@ argc=0\n  popz.v\n  call.i @@finish_catch@@ argc=0\n  popz.v\n" + zero,
         levels},
        {"throwing to the event", "  push.s \"boom\"\n  conv.s.v\n  call.i @@throw@@ argc=1\n  popz.v\n" + zero,
         {"S string 'boom'", "S"}},
    };
    QVObjectBase* s = NewStruct();
    SetTestStruct(NewStruct());
    for (const auto& c : cases) {
        const std::string source =
            "event:\n  push.e 5\n  conv.i.v\n  pop.v.v $e$ kind=self\n"
            "  push.i -1\n  conv.i.v\n  push.i {catch}\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n  popz.v\n"
            "  push.e 3\n  conv.i.v\n  call.i 100000 argc=1\n  call.i rec argc=1\n  popz.v\n"
            "  call.i @@try_unhook@@ argc=0\n  popz.v\n  b after\n"
            "catch:\n  call.i rec argc=1\n  popz.v\n  call.i @@try_unhook@@ argc=0\n  popz.v\n"
            "  call.i @@finish_catch@@ argc=0\n  popz.v\n"
            "after:\n  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n  push.v $e$ kind=self\n  ret.v\n"
            "script:\n  call.i plain_frames argc=0\n  popz.v\n" + arg + "  push.e 1\n  set.i.v variant=1\n  bt bottom\n" +
            arg + "  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n"
            "  call.i self_of argc=0\n  call.i rec argc=1\n  popz.v\n" + arg + "  add.v.v\n  ret.v\n"
            "bottom:\n" + c.bottom;
        TestGame game(AssembleMalformed(WithPositions(source)),
                      {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared) << c.what;
        for (int run = 0; run < 2; ++run) {
            Records().clear();
            g_plainFrames = 0;
            EXPECT_EQ(Describe(RunCode(game.MakeCode(1), AsInstance(s))), "number 5") << c.what << ", run " << run;
            Strings seen;
            for (const Recorded& r : Records()) {
                std::string line = r.self == AsInstance(s) ? "S" : "T";
                if (!r.args.empty() && r.args[0] != "struct") line += " " + r.args[0];
                seen.push_back(line);
            }
            EXPECT_EQ(seen, c.seen) << c.what << ", run " << run;
            EXPECT_GT(g_plainFrames, 0) << c.what << ", run " << run;
        }
    }
}

// "owner_is_self": 1 while the current array owner is the caller's self, else 0.
void OwnerIsSelf(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = RValue_Number(g_CurrentArrayOwner == reinterpret_cast<std::int64_t>(self) ? 1 : 0);
}

TEST_F(Calls, EachCallerRunsUnderItsOwnArrayOwnerAfterACall) {
    // event (self S): return scr(3) + owner_is_self(); scr(n) = n < 1 ? <bottom> : scr(n - 1) +
    // owner_is_self(). The frames scr makes for itself keep nothing of their caller; whatever
    // array owner the bottom one leaves, each caller's is its self again once the call returns.
    EnsureBuiltin("plain_frames", CountPlainFrame, 0);
    EnsureBuiltin("owner_is_self", OwnerIsSelf, 0);
    const std::string arg = "  .word 0xC005FFF3 0xA0000000\n";
    const std::string zero = "  push.e 0\n  conv.i.v\n  ret.v\n";
    const struct {
        const char* what;
        std::string bottom;
    } cases[] = {
        {"returning at once", zero},
        {"setting the owner", "  push.i 7\n  setowner\n" + zero},
        {"calling from a with-block", "  call.i test_struct argc=0\n  pushenv end bit23=1\nbody:\n"
                                      "  call.i plain_frames argc=0\n  popz.v\nend:\n  popenv body\n" + zero},
    };
    SetTestStruct(NewStruct());
    for (const auto& c : cases) {
        const std::string source =
            "event:\n  push.e 3\n  conv.i.v\n  call.i 100000 argc=1\n  call.i owner_is_self argc=0\n  add.v.v\n"
            "  ret.v\n"
            "script:\n  call.i plain_frames argc=0\n  popz.v\n" + arg + "  push.e 1\n  set.i.v variant=1\n  bt bottom\n" +
            arg + "  push.e 1\n  sub.i.v\n  call.i 100000 argc=1\n  call.i owner_is_self argc=0\n  add.v.v\n  ret.v\n"
            "bottom:\n" + c.bottom;
        TestGame game(AssembleMalformed(WithPositions(source)),
                      {{"gml_Script_scr", "script", 1}, {"gml_Object_o_Step_0", "event"}}, {{"scr", 0}});
        ASSERT_TRUE(game.prepared) << c.what;
        g_plainFrames = 0;
        EXPECT_EQ(Describe(RunCode(game.MakeCode(1), AsInstance(NewStruct()))), "number 4") << c.what;
        EXPECT_GT(g_plainFrames, 0) << c.what;
    }
}

TEST_F(Calls, CallvOfNativeFunctionsAndBadTargets) {
    const std::string addAll = std::to_string(Function_FindBuiltin("add_all"));
    TestGame native("push.e 2\nconv.i.v\npush.e 3\nconv.i.v\npush.i -1\nconv.i.v\npush.d " + addAll +
                        "\nconv.d.v\ncall.v argc=2\nret.v\n",
                    {{"event"}}, {});
    EXPECT_EQ(Describe(RunCode(native.MakeCode(0), AsInstance(NewStruct()))), "number 5");
    // A native function needs the instance the self value names.
    EXPECT_EQ(ErrorMessageOf(native.MakeCode(0)), "Unable to get object for index -1\n");

    // A builtin called through a function value names itself in its argument errors, as a
    // direct call does.
    const std::string setArg = std::to_string(Function_FindBuiltin("set_arg"));
    const std::string badArgs = "push.e 1\nconv.i.v\npush.s \"text\"\nconv.s.v\n";
    QVObjectBase* self = NewStruct();
    std::string directMessage;
    {
        // One loaded game at a time: the latest one is the one that runs.
        TestGame direct(badArgs + "call.i set_arg argc=2\nret.v\n", {{"event"}}, {});
        directMessage = ErrorMessageOf(direct.MakeCode(0), AsInstance(self));
    }
    EXPECT_EQ(directMessage.rfind("set_arg argument 1 incorrect type (string)", 0), 0u) << directMessage;
    TestGame throughValue(badArgs + "push.i -1\nconv.i.v\npush.d " + setArg + "\nconv.d.v\ncall.v argc=2\nret.v\n",
                          {{"event"}}, {});
    EXPECT_EQ(ErrorMessageOf(throughValue.MakeCode(0), AsInstance(self)), directMessage);
    // So does one that another builtin runs through a function value.
    EnsureBuiltin("call_value", CallValue, -1);
    TestGame fromBuiltin(badArgs + "push.d " + setArg + "\nconv.d.v\ncall.i call_value argc=3\nret.v\n", {{"event"}},
                         {});
    EXPECT_EQ(ErrorMessageOf(fromBuiltin.MakeCode(0), AsInstance(self)), directMessage);

    struct Bad {
        const char* callee;
        const char* message;
    } bad[] = {
        {"push.s \"text\"\nconv.s.v\n", "Invalid callv target #2"},
        {"push.d 99999\nconv.d.v\n", "attempting to call invalid function with script index 99999"},
        {"call.i unset_value argc=0\n", "Unable to find a handler for exception ReferenceError: Invalid callv target\n"},
    };
    for (const Bad& b : bad) {
        TestGame game(std::string("push.i -1\nconv.i.v\n") + b.callee + "call.v argc=0\nret.v\n", {{"event"}}, {});
        EXPECT_EQ(ErrorMessageOf(game.MakeCode(0)), b.message) << b.callee;
    }
    // With bad references ignored, a value that is no function calls nothing and gives undefined.
    g_VMBadRefsIgnore = true;
    TestGame ignored("push.e 5\nconv.i.v\npush.i -1\nconv.i.v\npush.s \"text\"\nconv.s.v\ncall.v argc=1\nret.v\n",
                     {{"event"}}, {});
    EXPECT_EQ(Describe(RunCode(ignored.MakeCode(0))), "undefined");
    g_VMBadRefsIgnore = false;
}

TEST_F(Calls, FunctionValuesFromNativeCodePadAndReturnTheirArguments) {
    // scr(a, b, c): a = "new", c = "pad"; returns argument_count.
    TestGame game(
        "  push.s \"new\"\n  conv.s.v\n  push.e 0\n  conv.i.v\n  call.i set_arg argc=2\n  popz.v\n"
        "  push.s \"pad\"\n  conv.s.v\n  push.e 2\n  conv.i.v\n  call.i set_arg argc=2\n  popz.v\n"
        "  call.i argc argc=0\n"
        "  ret.v\n",
        {{"gml_Script_scr", "", 0}}, {{"scr", 0}});
    RValue method = RValue_Undefined();
    RValue scope = RValue_Undefined();
    RValue index = RValue_Number(100000);
    VM_MakeMethod(&method, nullptr, nullptr, &scope, &index);
    ASSERT_EQ(Describe(method), "method");
    method.pObj->AddReal("length", 3, 0);
    RValue args[1];
    RValue_CreateString(&args[0], "old");
    RValue result = RValue_Undefined();
    EXPECT_EQ(JS_CallValue(nullptr, &result, &method, 1, args), eCall_Ok);
    EXPECT_EQ(Describe(result), "number 3");
    EXPECT_EQ(Describe(args[0]), "string 'new'");
    RValue_MakeUndefined(&args[0]);
    RValue_MakeUndefined(&result);
    // A run that writes its argument and then fails hands the written value back all the same:
    // the caller's old one was let go by the write.
    TestGame failing(
        "  push.s \"new\"\n  conv.s.v\n  push.e 0\n  conv.i.v\n  call.i set_arg argc=2\n  popz.v\n  break -11\n"
        "  exit.i\n",
        {{"gml_Script_scr", "", 0}}, {{"scr", 0}});
    RValue_MakeUndefined(&method);
    VM_MakeMethod(&method, nullptr, nullptr, &scope, &index);
    method.pObj->AddReal("length", 3, 0);
    RValue_CreateString(&args[0], "old");
    EXPECT_THROW(JS_CallValue(nullptr, &result, &method, 1, args), QVZELException);
    EXPECT_EQ(Describe(args[0]), "string 'new'");
    RValue_MakeUndefined(&args[0]);
    RValue_MakeUndefined(&result);
    // A number is no function value: nothing runs.
    RValue number = RValue_Number(100000);
    EXPECT_EQ(JS_CallValue(nullptr, &result, &number, 0, nullptr), eCall_Failed);
    EXPECT_EQ(Describe(result), "undefined");
}

TEST_F(Calls, ScriptPerformReleasesTheArgumentsItWasGiven) {
    TestGame game(
        "script:\n"
        "  push.e 0\n  conv.i.v\n  call.i arg argc=1\n"
        "  call.i rec argc=1\n"
        "  ret.v\n",
        {{"gml_Script_s", "script", 1}}, {{"s", 0}});
    RValue values[2];
    RValue_CreateString(&values[0], "given");
    values[1] = RValue_Number(4);
    SScriptArguments block{2, values};
    RValue result = RValue_Undefined();
    EXPECT_TRUE(Script_Perform(100000, nullptr, nullptr, 1, &result, &block));
    EXPECT_EQ(Describe(result), "string 'given'");
    EXPECT_EQ(Describe(values[0]), "undefined");  // released by the perform
    EXPECT_EQ(Describe(values[1]), "number 4");   // beyond argc: untouched
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].args, (Strings{"string 'given'"}));
    RValue_MakeUndefined(&result);
    EXPECT_FALSE(Script_Perform(5, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_FALSE(Script_Perform(-1, nullptr, nullptr, 0, &result, nullptr));
}

TEST_F(Calls, GlobalInitialisersRunInOrderUntilTheGameEnds) {
    SScriptPrepareHooks hooks;
    hooks.gameEnding = [] { return Records().size() >= 2; };
    Script_SetPrepareHooks(hooks);
    TestGame game(
        "first:\n  push.e 1\n  conv.i.v\n  call.i rec argc=1\n  popz.v\n  exit.i\n"
        "second:\n  push.e 2\n  conv.i.v\n  call.i rec argc=1\n  popz.v\n  exit.i\n",
        {{"gml_GlobalScript_first", "first"}, {"gml_GlobalScript_second", "second"}}, {}, {0, 1, 0, 1});
    Script_SetPrepareHooks({});
    ASSERT_TRUE(game.prepared);
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].args, (Strings{"number 1"}));
    EXPECT_EQ(Records()[1].args, (Strings{"number 2"}));
    EXPECT_EQ(Records()[0].self, AsInstance(g_pGlobal));
    EXPECT_NE(Script_GlobalInitCode(1), nullptr);
    EXPECT_EQ(Script_GlobalInitCode(2), nullptr);
}

}  // namespace

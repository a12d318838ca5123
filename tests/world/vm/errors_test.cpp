#include <gtest/gtest.h>

#include <map>

#include "vm_test_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"

namespace {

std::map<int, CCode*> g_scripts;
RValue g_kept = RValue_Undefined();

void Fail(RValue&, CInstance*, CInstance*, int, RValue*) { Error_Raise("%s", "custom failure"); }

// Keeps the array debug_get_callstack returns (called from script code as a builtin).
void KeepCallstack(RValue& result, CInstance* self, CInstance* other, int, RValue*) {
    const SBuiltinFunction* f = Function_Entry(Function_FindBuiltin("debug_get_callstack"));
    RValue_MakeUndefined(&g_kept);
    f->function(g_kept, self, other, 0, nullptr);
    result = RValue_Undefined();
}

struct Errors : ::testing::Test {
    void SetUp() override {
        VM_Init();
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        if (Function_FindBuiltin("debug_get_callstack") < 0) VMError_InitFunctions();
        EnsureBuiltin("fail", Fail, 0);
        EnsureBuiltin("keep_callstack", KeepCallstack, 0);
        VM_SetScriptCodeLookup([](int index) -> CCode* {
            auto it = g_scripts.find(index);
            return it == g_scripts.end() ? nullptr : it->second;
        });
        g_ErrorState = SErrorState{};
        Error_SetContextSource({});
    }
    void TearDown() override {
        g_scripts.clear();
        RValue_MakeUndefined(&g_kept);
    }
};

RecordedException Raise(TestCode& t, RValue* args = nullptr) {
    try {
        VM_Exec(t.code, nullptr, nullptr, nullptr, nullptr, args ? 1 : 0, args);
    } catch (const QVZELException& e) {
        return ReadException(e.value);
    }
    ADD_FAILURE() << "no error";
    return {};
}

// Two code objects in one block: an event calling a script that fails; with line tables the
// positions carry lines and the caller's source line.
struct FailingScript {
    TestCode event;
    TestCode script;
    std::vector<std::int32_t> eventLines{0, 0, 4, 10};   // pc 0 -> "a();" (line 1), pc 4 -> line 2
    std::vector<std::int32_t> scriptLines{12, 0};        // the script's only line
    VMBuffer eventTable, scriptTable;
    FailingScript()
        : event("call.i 100000 argc=0\npopz.v\nexit.i\nscript:\ncall.i fail argc=0\nexit.i\n", "gml_Object_obj_a_Step_0"),
          script(event, "gml_Script_scr_fail", 0, "script") {
        g_scripts[0] = script.code;
    }
    void WithLines() {
        static const char eventSource[] = "scr_fail();\nx = 1;\n";
        static const char scriptSource[] = "fail();";
        eventTable.words = reinterpret_cast<std::uint32_t*>(eventLines.data());
        eventTable.size = 16;
        scriptTable.words = reinterpret_cast<std::uint32_t*>(scriptLines.data());
        scriptTable.size = 8;
        event.code->lines = &eventTable;
        event.code->sourceAgain = eventSource;
        script.code->lines = &scriptTable;
        script.code->sourceAgain = scriptSource;
    }
    ~FailingScript() {
        event.code->lines = nullptr;
        if (script.code) script.code->lines = nullptr;
    }
};

}  // namespace

TEST_F(Errors, ExceptionObjectOfARaisedError) {
    FailingScript f;
    RecordedException e = Raise(f.event);
    EXPECT_EQ(e.message, "custom failure");
    EXPECT_EQ(e.script, "gml_Script_scr_fail");
    EXPECT_EQ(e.line, -1);
    EXPECT_EQ(e.stack, (std::vector<std::string>{"gml_Script_scr_fail (line -1)", "gml_Object_obj_a_Step_0"}));
    EXPECT_EQ(e.longMessage.substr(e.longMessage.size() - 38), "custom failure\nat gml_Script_scr_fail\n");
}

TEST_F(Errors, PositionsWithLineTables) {
    FailingScript f;
    f.WithLines();
    RecordedException e = Raise(f.event);
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.stack,
              (std::vector<std::string>{"gml_Script_scr_fail (line 1)", "gml_Object_obj_a_Step_0 (line 1) - scr_fail();"}));
    EXPECT_NE(e.longMessage.find("custom failure\n at gml_Script_scr_fail (line 1) - fail();\n"), std::string::npos)
        << e.longMessage;
}

// The event's entry after a call runs straight from the script's return: an error there is the
// event's own, at its own line, with the script gone from the call stack, the first run and the
// next.
TEST_F(Errors, AnErrorRightAfterAReturnIsPlacedInTheCaller) {
    static const char source[] = "scr_ok();\nx;\nfail();\n";
    std::vector<std::int32_t> lines{0, 0, 8, 10, 12, 13};  // pc 0 -> line 1, pc 8 -> 2, pc 12 -> 3
    const struct {
        const char* after;
        int line;
    } cases[] = {{"popz.v\ncall.i fail argc=0\n", 3}, {"call.i fail argc=0\n", 2}};
    for (const auto& c : cases) {
        TestCode event(std::string("call.i 100000 argc=0\n") + c.after + "exit.i\nscript:\npush.e 1\nconv.i.v\nret.v\n",
                       "gml_Object_obj_a_Step_0");
        TestCode script(event, "gml_Script_scr_ok", 0, "script");
        VMBuffer table;
        table.words = reinterpret_cast<std::uint32_t*>(lines.data());
        table.size = static_cast<std::int32_t>(lines.size() * 4);
        event.code->lines = &table;
        event.code->sourceAgain = source;
        g_scripts[0] = script.code;
        for (int run = 0; run < 2; ++run) {
            RecordedException e = Raise(event);
            EXPECT_EQ(e.message, "custom failure") << c.after;
            EXPECT_EQ(e.script, "gml_Object_obj_a_Step_0") << c.after;
            EXPECT_EQ(e.line, c.line) << c.after;
            EXPECT_EQ(e.stack.size(), 1u) << c.after;
        }
        event.code->lines = nullptr;
        g_scripts.clear();
    }
}

TEST_F(Errors, DebugGetCallstackFromAScriptCalledFromAnEvent) {
    TestCode event("call.i 100000 argc=0\npopz.v\nexit.i\nscript:\ncall.i keep_callstack argc=0\npopz.v\nexit.i\n",
                   "gml_Object_obj_a_Create_0");
    TestCode script(event, "gml_Script_where", 0, "script");
    g_scripts[0] = script.code;
    VM_Exec(event.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(RValue_Kind(g_kept), eRValueKind_array);
    RefDynamicArrayOfRValue* a = g_kept.pArray;
    ASSERT_EQ(a->m_length, 3);
    EXPECT_STREQ(RValue_GetString(&a->m_elements[0]), "gml_Script_where");
    EXPECT_STREQ(RValue_GetString(&a->m_elements[1]), "gml_Object_obj_a_Create_0");
    EXPECT_EQ(RValue_Kind(a->m_elements[2]), eRValueKind_number);
    EXPECT_EQ(a->m_elements[2].val, 0);

    char* text = VM_GetCallStack();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MEM_FREE(text);
}

TEST_F(Errors, MutedRaiseOnlyRecords) {
    g_ErrorState.muted = true;
    Error_Raise("quiet %d", 1);
    EXPECT_TRUE(g_ErrorState.occurred);
    EXPECT_FALSE(g_ErrorState.shown);
}

TEST_F(Errors, ShownErrorsBeforeTheNamesAreLoadedAreNotThrown) {
    // Error_Show: the text goes to the console and becomes the last error; abort ends the game.
    bool ended = false;
    static bool* endedFlag;
    endedFlag = &ended;
    SErrorContextSource source;
    source.endGame = [] { *endedFlag = true; };
    Error_SetContextSource(source);
    Error_RaiseMessage("boom", true, true);
    EXPECT_TRUE(g_ErrorState.shown);
    EXPECT_TRUE(g_ErrorState.aborting);
    EXPECT_TRUE(ended);
    EXPECT_EQ(g_ErrorState.lastText, "ERROR in\naction number 1\nof <undefined>\nfor object <undefined>:\n\n\nboom\n");
    ended = false;
    Error_Show("later", true);  // aborting already: nothing more
    EXPECT_FALSE(ended);
}

namespace {
void ReturnThree(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_Number(3); }
}  // namespace

TEST_F(Errors, UncaughtExceptionWithAHandlerExitsWithItsResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FailingScript f;
    EXPECT_EXIT(
        {
            g_UnhandledExceptionHandler.pObj = JS_CreateBuiltinFunction(ReturnThree, 1, false);
            g_UnhandledExceptionHandler.kind = eRValueKind_object;
            try {
                VM_Exec(f.event.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
            } catch (const QVZELException& e) {
                Exception_HandleUncaught(&e.value);
            }
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(Errors, UncaughtExceptionWithoutAHandlerShowsTheErrorAndExits1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FailingScript f;
    EXPECT_EXIT(
        {
            try {
                VM_Exec(f.event.code, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
            } catch (const QVZELException& e) {
                Exception_HandleUncaught(&e.value);
            }
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(Errors, MethodCallOfAFunctionIndex) {
    RValue result = RValue_Undefined();
    RValue index = RValue_Number(Function_FindBuiltin("fail"));
    try {
        Method_Call(nullptr, nullptr, &result, 0, &index, nullptr);
        ADD_FAILURE() << "the builtin did not run";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message, "custom failure");
    }
    RValue bad = RValue_Number(77777);
    try {
        Method_Call(nullptr, nullptr, &result, 0, &bad, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message, "attempting to call invalid function with script index 77777");
    }
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "not callable");
    try {
        Method_Call(nullptr, nullptr, &result, 0, &text, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const QVZELException& e) {
        EXPECT_EQ(ReadException(e.value).message, "argument is not a method, unable to call");
    }
    RValue_MakeUndefined(&text);
}

// An error raised by the operation of a fused constant-and-operation pair is placed at the
// operation, not at the constant that starts the pair.
TEST_F(Errors, AnErrorInAFusedSequenceIsPlacedAtItsOwnInstruction) {
    TestCode t("push.e 7\npush.e 0\nrem.i.i\nconv.i.v\nret.v\n", "gml_Object_obj_a_Step_0");
    static const char source[] = "scr_fail();\nx = 1;\n";
    std::vector<std::int32_t> lines{0, 0, 8, 12};  // pc 8 (the "rem") -> line 2, "x = 1;"
    VMBuffer table;
    table.words = reinterpret_cast<std::uint32_t*>(lines.data());
    table.size = 16;
    t.code->lines = &table;
    t.code->sourceAgain = source;
    RecordedException e = Raise(t);
    t.code->lines = nullptr;
    EXPECT_EQ(e.message, "DoRem :: Divide by zero");
    EXPECT_EQ(e.line, 2);
}

// A script's parameter read joined to what follows runs as one handler; an error of the
// comparison or the subtraction is placed at that instruction, and a failing callee names the
// instruction after the call as its caller's place, as for any call.
TEST_F(Errors, AnErrorInAFusedParameterSequenceIsPlacedAtItsOwnInstruction) {
    // x == 2 (or x < 2) ? x : fail_scr(x - 1), x argument 0.
    auto program = [](int variant) {
        return ".word 0xC005FFF3 0xA0000000\npush.e 2\nset.i.v variant=" + std::to_string(variant) +
               "\nbt small\n.word 0xC005FFF3 0xA0000000\npush.e 1\nsub.i.v\ncall.i 100000 argc=1\nret.v\n"
               "small:\n.word 0xC005FFF3 0xA0000000\nret.v\n";
    };
    static const char source[] = "read;\nk;\nset;\nbt;\nread;\nk;\nsub;\ncall;\nret;\nread;\nret;\n";
    std::vector<std::int32_t> lines{0, 0, 8, 6, 12, 9, 16, 14, 20, 18, 28, 24, 32, 27, 36, 32, 44, 38, 48, 43, 56, 49};
    TestCode script("call.i fail argc=0\nexit.i\n", "gml_Script_scr_fail");
    g_scripts[0] = script.code;
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "p");
    const struct {
        int variant;
        RValue argument;
        const char* message;
        int line;
        const char* caller;  // the caller's place in the stack, or null: the error is the caller's own
    } cases[] = {
        {1, text, "unable to convert string \"p\" to int64", 3, nullptr},
        {3, text, "unable to convert string \"p\" to float", 7, nullptr},
        {3, RValue_Number(5), "custom failure", -1, "gml_Object_obj_a_Step_0 (line 9) - ret;"},
    };
    for (const auto& c : cases) {
        TestCode t(AssembleMalformed(program(c.variant)), "gml_Object_obj_a_Step_0");
        VMBuffer table;
        table.words = reinterpret_cast<std::uint32_t*>(lines.data());
        table.size = static_cast<std::int32_t>(lines.size() * 4);
        t.code->lines = &table;
        t.code->sourceAgain = source;
        RValue args[1] = {c.argument};
        RecordedException e;
        try {
            VM_Exec(t.code, nullptr, nullptr, nullptr, nullptr, 1, args);
            ADD_FAILURE() << "no error";
        } catch (const QVZELException& raised) {
            e = ReadException(raised.value);
        }
        t.code->lines = nullptr;
        EXPECT_EQ(e.message, c.message) << c.variant;
        EXPECT_EQ(e.line, c.line) << e.message;
        if (c.caller) {
            ASSERT_EQ(e.stack.size(), 2u) << e.message;
            EXPECT_EQ(e.stack[1], c.caller);
        }
    }
    RValue_MakeUndefined(&text);
}

// A fused parameter test, taken, makes the call its branch goes to (f(x - 1) itself, f(x + -1)
// through that call's own handler); a script whose code object has no instructions gives undefined
// without moving the run, and the code goes on after the call.
TEST_F(Errors, ACallMadeByAFusedParameterTestThatDoesNotMoveGoesOnAfterIt) {
    CCode empty(0x7FFFFFFF, 0);
    g_scripts[0] = &empty;
    for (const char* argument : {"push.e 1\nsub.i.v\n", "push.e -1\nadd.i.v\n"}) {
        // x > 0 ? (f(<argument>), 9) : 7, x argument 0.
        TestCode t(AssembleMalformed(std::string(".word 0xC005FFF3 0xA0000000\npush.e 0\nset.i.v variant=6\nbt down\n"
                                                 "push.e 7\nconv.i.v\nret.v\ndown:\n.word 0xC005FFF3 0xA0000000\n") +
                                     argument + "call.i 100000 argc=1\npopz.v\npush.e 9\nconv.i.v\nret.v\n"),
                   "gml_Object_obj_a_Step_0");
        RValue args[1] = {RValue_Number(3)};
        RValue result = RValue_Undefined();
        VM_Exec(t.code, nullptr, nullptr, &result, nullptr, 1, args);
        EXPECT_EQ(RValue_Kind(result), eRValueKind_number) << argument;
        EXPECT_EQ(result.val, 9) << argument;
    }
    g_scripts.clear();
}

namespace {
RValue g_caseValues[3];  // what get_s, get_i and get_a give the cases below
void GetS(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_caseValues[0]); }
void GetI(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_caseValues[1]); }
void GetA(RValue& result, CInstance*, CInstance*, int, RValue*) { RValue_Copy(&result, &g_caseValues[2]); }

struct LocalsCase {
    RValue s, i, a;  // the locals' values
    int line;        // where the error is placed
};
// Runs `program` after setting locals s, i and a from each case, with a line table giving the
// setup line 1 and then one line per instruction (`lines`: pc -> offset in `source`), and
// checks where each case's error is placed.
void ExpectErrorLines(const char* program, const char* source, std::vector<std::int32_t> lines,
                      const std::vector<LocalsCase>& cases) {
    EnsureBuiltin("get_s", GetS, 0);
    EnsureBuiltin("get_i", GetI, 0);
    EnsureBuiltin("get_a", GetA, 0);
    VM_SetMaxLocals(8);
    TestCode t(std::string("call.i get_s argc=0\npop.v.v $s$ kind=local\ncall.i get_i argc=0\npop.v.v $i$ kind=local\n"
                           "call.i get_a argc=0\npop.v.v $a$ kind=local\n") +
                   program,
               "gml_Object_obj_a_Step_0", 0, nullptr, 0);
    VMBuffer table;
    table.words = reinterpret_cast<std::uint32_t*>(lines.data());
    table.size = static_cast<std::int32_t>(lines.size() * 4);
    t.code->lines = &table;
    t.code->sourceAgain = source;
    for (const LocalsCase& c : cases) {
        g_caseValues[0] = c.s;
        g_caseValues[1] = c.i;
        g_caseValues[2] = c.a;
        RecordedException e = Raise(t);
        EXPECT_EQ(e.line, c.line) << e.message;
    }
    for (RValue& v : g_caseValues) v = RValue_Undefined();
    t.code->lines = nullptr;
}
}  // namespace

// "s += a[i]" with locals runs as one handler; an error of any of its six instructions is
// placed at that instruction, as it is when they run one by one.
TEST_F(Errors, AnErrorInAFusedElementSequenceIsPlacedAtItsOwnInstruction) {
    RValue numbers = RValue_Undefined();
    RValue_CreateArray(&numbers);
    RValue one = RValue_Number(1);
    Array_SetElement(&numbers, &one, nullptr, 0);
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "p");
    ExpectErrorLines("push.v $s$ kind=local\npush.v $i$ kind=local\nconv.v.i\npush.v $a$ kind=local ref=0x20000000\n"
                     "add.v.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v\n",
                     "setup;\ns;\ni;\nconv;\na[i];\nadd;\npop;\nret;\n",
                     {0, 0, 48, 7, 56, 10, 64, 13, 68, 19, 76, 25, 80, 30, 88, 35},
                     {
                         {RValue_Number(1), RValue_Undefined(), numbers, 4},         // the index conversion
                         {RValue_Number(1), RValue_Number(1), numbers, 5},           // the element read, out of range
                         {RValue_Number(1), RValue_Number(0), RValue_Number(3), 5},  // the element read, no array
                         {text, RValue_Number(0), numbers, 6},                       // the addition
                     });
    RValue_MakeUndefined(&numbers);
    RValue_MakeUndefined(&text);
}

// "a[i] = s - k" with locals runs as one handler; an error of the operation or of the index
// conversion is placed at that instruction.
TEST_F(Errors, AnErrorInAFusedElementStoreOfAValueIsPlacedAtItsOwnInstruction) {
    RValue numbers = RValue_Undefined();
    RValue_CreateArray(&numbers);
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "p");
    ExpectErrorLines("push.v $s$ kind=local\npush.e 2\nsub.i.v\npush.v $i$ kind=local\nconv.v.i\n"
                     "pop.v.v $a$ kind=local ref=0x20000000\npush.v $s$ kind=local\nret.v\n",
                     "setup;\ns;\nk;\nsub;\ni;\nconv;\na[i];\ns;\nret;\n",
                     {0, 0, 48, 7, 56, 10, 60, 13, 64, 18, 72, 21, 76, 27, 84, 33, 92, 36},
                     {
                         {text, RValue_Number(0), numbers, 4},                // the subtraction
                         {RValue_Number(1), RValue_Undefined(), numbers, 6},  // the index conversion
                     });
    RValue_MakeUndefined(&numbers);
    RValue_MakeUndefined(&text);
}

// A parameter read of argument 0.
#define kArg0 ".word 0xC005FFF3 0xA0000000"

// An error no try catches ends the run: the frames it leaves let their arguments go as a return
// would, so an array passed down to the failing script is held by the test alone again. Alike
// from one frame down and from two, and through a script that keeps locals.
TEST_F(Errors, AnUncaughtErrorLetsGoOfTheArgumentsOfTheFramesItLeaves) {
    struct Case {
        const char* what;
        const char* source;
        int flags;  // the scripts' code flags
    } cases[] = {
        {"one frame down", kArg0 "\ncall.i 100000 argc=1\nret.v\n"
                           "fails:\ncall.i fail argc=0\nexit.i\n"
                           "relay:\nexit.i\n", 4},
        {"two frames down", kArg0 "\ncall.i 100001 argc=1\nret.v\n"
                            "fails:\ncall.i fail argc=0\nexit.i\n"
                            "relay:\n" kArg0 "\ncall.i 100000 argc=1\nret.v\n", 4},
        {"a script with locals", kArg0 "\ncall.i 100001 argc=1\nret.v\n"
                                 "fails:\ncall.i fail argc=0\nexit.i\n"
                                 "relay:\n" kArg0 "\npop.v.v $t$ kind=local\n"
                                 "push.v $t$ kind=local\ncall.i 100000 argc=1\nret.v\n", 0},
    };
    for (const Case& c : cases) {
        TestCode event(AssembleMalformed(c.source), "gml_Object_obj_a_Step_0");
        TestCode fails(event, "gml_Script_scr_fails", 1, "fails", c.flags);
        TestCode relay(event, "gml_Script_scr_relay", 1, "relay", c.flags);
        relay.code->localsCount = 1;  // as a compiled script declares its local t
        g_scripts[0] = fails.code;
        g_scripts[1] = relay.code;
        RValue held = RValue_Undefined();
        RValue_CreateArray(&held);
        RValue args[1] = {held};
        EXPECT_EQ(Raise(event, args).message, "custom failure") << c.what;
        EXPECT_EQ(held.pArray->m_refCount, 1) << c.what;
        RValue_MakeUndefined(&held);
        g_scripts.clear();
    }
}

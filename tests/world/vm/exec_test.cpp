#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <pthread.h>
#include <vector>

#include "vm_test_support.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/bytecode.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/debugger.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/string_table.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/profiler.h"

namespace {

RValue* At(RValue* values, int i) { return reinterpret_cast<RValue*>(reinterpret_cast<char*>(values) + 16 * i); }

int g_ticks = 0;
// Returns true while the tick budget lasts.
void Tick(RValue& result, CInstance*, CInstance*, int, RValue*) { SetBool(&result, g_ticks-- > 0); }

struct CallRecord {
    int argc = -1;
    std::vector<double> args;
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    std::string builtinName;
    std::vector<std::string> callStack;
} g_call;

// Adds its numeric arguments; records how it was called.
ZARNITH_ROUTINE(Sum) {
    g_call = CallRecord{};
    g_call.argc = argc;
    g_call.self = self;
    g_call.other = other;
    g_call.builtinName = g_CurrentBuiltinName ? g_CurrentBuiltinName : "";
    double total = 0;
    for (int i = 0; i < argc; ++i) {
        g_call.args.push_back(NumberOf(At(args, i)));
        total += NumberOf(At(args, i));
    }
    SetNumber(&result, total);
}

void Where(RValue& result, CInstance*, CInstance*, int, RValue*) {
    g_call.callStack = VM_CallStackPositions(100);
    SetUndefined(&result);
}

void ReadArg0(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const SVMArguments running = VM_RunningArguments();
    g_call.args = {running.argc > 0 ? NumberOf(At(running.values, 0)) : -1.0, static_cast<double>(running.argc)};
    g_call.argc = running.argc > 1 ? static_cast<int>(KindOf(At(running.values, 1))) : -1;
    SetUndefined(&result);
}

void SetArg0(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetNumber(At(VM_RunningArguments().values, 0), 99);
    SetUndefined(&result);
}

std::map<int, CCode*> g_scripts;

struct Exec : ::testing::Test {
    void SetUp() override {
        VM_Init();
        // Errors become script exceptions once the game's names are loaded.
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        EnsureBuiltin("tick", Tick, 0);
        EnsureBuiltin("sum", Sum, -1);
        EnsureBuiltin("where", Where, 0);
        EnsureBuiltin("read_arg0", ReadArg0, 0);
        EnsureBuiltin("set_arg0", SetArg0, 0);
        VM_SetScriptCodeLookup([](int index) -> CCode* {
            auto it = g_scripts.find(index);
            return it == g_scripts.end() ? nullptr : it->second;
        });
        g_scripts.clear();
        g_ticks = 0;
        g_ErrorState = SErrorState{};
        Error_SetContextSource({});
    }
    void TearDown() override { g_scripts.clear(); }
};

double RunCode(TestCode& t, int argc = 0, RValue* args = nullptr) {
    alignas(16) unsigned char result[16];
    SetNumber(reinterpret_cast<RValue*>(result), -12345);
    VM_Exec(t.code, nullptr, nullptr, reinterpret_cast<RValue*>(result), nullptr, argc, args);
    return NumberOf(reinterpret_cast<RValue*>(result));
}

// Runs code that must raise a runtime error; returns its message.
std::string ErrorOf(TestCode& t) {
    LastException() = RecordedException{};
    try {
        RunCode(t);
    } catch (const QVZELException& e) {
        LastException() = ReadException(e.value);
        return LastException().message;
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST_F(Exec, PushConvRet) {
    struct Case {
        const char* source;
        double result;
        unsigned kind;
    } cases[] = {
        {"push.d 2.5\nconv.d.v\nret.v", 2.5, 0},
        {"push.e 7\nconv.i.v\nret.v", 7, 0},
        {"push.i.e -3\nconv.i.v\nret.v", -3, 0},
        {"push.d 2.7\nconv.d.i\nconv.i.v\nret.v", 2, 0},
        {"push.d -2.7\nconv.d.i\nconv.i.v\nret.v", -2, 0},
        {"push.d 0.5\nconv.d.b\nconv.b.v\nret.v", 0, 13},
        {"push.d 0.51\nconv.d.b\nconv.b.v\nret.v", 1, 13},
        {"push.e -3\nconv.i.b\nconv.b.v\nret.v", 0, 13},
        {"push.l 4294967297\nconv.l.i\nconv.i.v\nret.v", 1, 0},
        {"push.l 12\nconv.l.d\nconv.d.v\nret.v", 12, 0},
        {"push.f 1.5\nconv.f.d\nconv.d.v\nret.v", 1.5, 0},
        {"push.b true\nconv.b.d\nconv.d.v\nret.v", 1, 0},
        {"push.d 1e300\nconv.d.i\nconv.i.v\nret.v", -2147483648.0, 0},
        {"push.e 9\nconv.i.v\nconv.v.d\nconv.d.v\nret.v", 9, 0},
        {"push.e 0\nconv.i.v\nconv.v.b\nconv.b.v\nret.v", 0, 13},
    };
    for (const Case& c : cases) {
        TestCode t(c.source, "gml_Object_test_Step_0");
        alignas(16) unsigned char result[16];
        VM_Exec(t.code, nullptr, nullptr, reinterpret_cast<RValue*>(result), nullptr, 0, nullptr);
        EXPECT_EQ(NumberOf(reinterpret_cast<RValue*>(result)), c.result) << c.source;
        EXPECT_EQ(KindOf(reinterpret_cast<RValue*>(result)), c.kind) << c.source;
    }
}

namespace {
std::string g_text;
unsigned g_kind = 0;
// Keeps the text of a string argument.
ZARNITH_ROUTINE(Keep) {
    g_kind = argc > 0 ? RValue_Kind(args[0]) : 0;
    const char* text = argc > 0 ? RValue_GetString(&args[0]) : nullptr;
    g_text = text ? text : "<none>";
    SetUndefined(&result);
}
}  // namespace

TEST_F(Exec, StringConversions) {
    EnsureBuiltin("keep", Keep, 1);
    struct Case {
        const char* source;
        const char* text;
    } cases[] = {
        {"push.b true\nconv.b.s", "true"},
        {"push.d 0.1\nconv.d.s", "0.1"},
        {"push.d 1234567\nconv.d.s", "1.23457e+06"},
        {"push.e -12\nconv.i.s", "-12"},
        {"push.l -9000000000\nconv.l.s", "-9000000000"},
        {"push.s \"2.5xyz\"\nconv.s.d\nconv.d.s", "2.5"},
        {"push.s \"4294967297\"\nconv.s.i\nconv.i.s", "1"},
        {"push.s \"TRUE\"\nconv.s.b\nconv.b.s", "true"},
        {"push.s \"0.7\"\nconv.s.b\nconv.b.s", "true"},
        {"push.s \"0.2\"\nconv.s.b\nconv.b.s", "false"},
        {"push.s \"abc\"\nconv.s.v\nconv.v.s", "abc"},
    };
    for (const Case& c : cases) {
        TestCode t(std::string(c.source) + "\nconv.s.v\ncall.i keep argc=1\npopz.v\nexit.i", "conv");
        t.InstallStrings();
        RunCode(t);
        EXPECT_EQ(g_text, c.text) << c.source;
        EXPECT_EQ(g_kind, eRValueKind_string) << c.source;
    }
    struct Bad {
        const char* source;
        const char* message;
    } bad[] = {
        {"push.s \"abc\"\nconv.s.d", "unable to convert string \"abc\" to float"},
        {"push.s \"x1\"\nconv.s.l", "unable to convert string \"x1\" to int64"},
        {"push.s \"yes\"\nconv.s.b", "unable to convert string \"yes\" to bool"},
    };
    for (const Bad& b : bad) {
        TestCode t(std::string(b.source) + "\nexit.i", "conv");
        t.InstallStrings();
        EXPECT_EQ(ErrorOf(t), b.message);
    }
}

TEST_F(Exec, ConvOfAnUndefinedValue) {
    TestCode toBool("call.i where argc=0\nconv.v.b\nconv.b.v\nret.v", "undefined_to_bool");
    EXPECT_EQ(RunCode(toBool), 0);
    TestCode toDouble("call.i where argc=0\nconv.v.d\nret.d", "undefined_to_double");
    EXPECT_EQ(ErrorOf(toDouble), "DoConv :1: illegal undefined/null use");
}

TEST_F(Exec, EmptyStackLeavesTheResultUntouched) {
    TestCode t("push.e 1\npopz.i\nexit.i", "event");
    EXPECT_EQ(RunCode(t), -12345);
    TestCode empty("", "empty");
    EXPECT_EQ(RunCode(empty), -12345);
}

TEST_F(Exec, BranchLoopRunsUntilTheConditionFails) {
    // The loop keeps its count in the builtin: tick 1000 times, then fall through.
    TestCode loop(
        "loop:\n"
        "  call.i tick argc=0\n"
        "  conv.v.b\n"
        "  bt loop\n"
        "  push.e 1\n"
        "  bf never\n"
        "  push.e 42\n"
        "  conv.i.v\n"
        "  ret.v\n"
        "never:\n"
        "  push.e 13\n"
        "  conv.i.v\n"
        "  ret.v\n",
        "loop");
    g_ticks = 1000;
    EXPECT_EQ(RunCode(loop), 42);
    EXPECT_EQ(g_ticks, -1);
}

TEST_F(Exec, BuiltinCalledThroughTheRegistry) {
    // Arguments are pushed last first: argument 0 is on top. An int pushed before the
    // arguments leaves them 4-byte aligned only; the builtin still gets an aligned array.
    TestCode t(
        "push.e 77\n"
        "push.e 3\nconv.i.v\n"
        "push.e 2\nconv.i.v\n"
        "push.d 0.5\nconv.d.v\n"
        "call.i sum argc=3\n"
        "ret.v\n",
        "caller");
    alignas(16) unsigned char result[16];
    auto* self = reinterpret_cast<CInstance*>(0x1000);
    auto* other = reinterpret_cast<CInstance*>(0x2000);
    VM_Exec(t.code, self, other, reinterpret_cast<RValue*>(result), nullptr, 0, nullptr);
    EXPECT_EQ(NumberOf(reinterpret_cast<RValue*>(result)), 5.5);
    EXPECT_EQ(g_call.argc, 3);
    EXPECT_EQ(g_call.args, (std::vector<double>{0.5, 2, 3}));
    EXPECT_EQ(g_call.self, self);
    EXPECT_EQ(g_call.other, other);
    EXPECT_EQ(g_call.builtinName, "sum");
    EXPECT_EQ(g_CurrentBuiltinName, nullptr);

    TestCode none("call.i sum argc=0\nret.v", "no_args");
    EXPECT_EQ(RunCode(none), 0);
    EXPECT_EQ(g_call.argc, 0);
}

TEST_F(Exec, UnhandledBreakInstruction) {
    TestCode t("break -11", "gml_Object_obj_player_Step_0");
    EXPECT_EQ(ErrorOf(t), "Unhandled break instruction 0000fff5");
    TestCode u("break 3", "x");
    EXPECT_EQ(ErrorOf(u), "Unhandled break instruction 00000003");
}

TEST_F(Exec, ErrorHeaderNamesTheEventAndTheObject) {
    SErrorContextSource source;
    source.eventContext = [](int* type, int* number, int* object, int* action) {
        *type = 3;
        *number = 0;
        *object = 4;
        *action = 0;
    };
    source.eventName = [](int type, int) -> const char* { return type == 3 ? "Step Event" : "?"; };
    source.objectName = [](int index) -> const char* { return index == 4 ? "obj_player" : "?"; };
    Error_SetContextSource(source);
    TestCode t("break -11", "gml_Object_obj_player_Step_0");
    EXPECT_EQ(ErrorOf(t), "Unhandled break instruction 0000fff5");
    EXPECT_EQ(LastException().longMessage,
              "ERROR in\naction number 1\nof Step Event\nfor object obj_player:\n\n\nUnhandled break instruction "
              "0000fff5\nat gml_Object_obj_player_Step_0\n");
    EXPECT_EQ(LastException().script, "gml_Object_obj_player_Step_0");
    EXPECT_EQ(LastException().line, -1);
    EXPECT_EQ(LastException().stack, (std::vector<std::string>{"gml_Object_obj_player_Step_0 (line -1)"}));

    source.eventContext = [](int* type, int* number, int* object, int* action) {
        *type = -2;
        *number = 0;
        *object = -1;
        *action = 0;
    };
    source.roomName = []() -> const char* { return "rm_start"; };
    Error_SetContextSource(source);
    ErrorOf(t);
    EXPECT_EQ(LastException().longMessage,
              "FATAL ERROR in Room Creation Code for room rm_start\n\n\nUnhandled break instruction 0000fff5\n\n"
              "at gml_Object_obj_player_Step_0\n");

    source.eventContext = [](int* type, int* number, int* object, int* action) {
        *type = 100000;
        *number = 30;
        *object = 2;
        *action = 1;
    };
    source.timeLineName = [](int) -> const char* { return "tl_intro"; };
    Error_SetContextSource(source);
    ErrorOf(t);
    EXPECT_EQ(LastException().longMessage,
              "ERROR in\naction number 2\nat time step30\nof time line tl_intro:\n\n\nUnhandled break instruction "
              "0000fff5\nat gml_Object_obj_player_Step_0\n");
}

TEST_F(Exec, ScriptFramesPaddingResultsAndCallStacks) {
    // One block holding an event and a script declared with 3 arguments.
    TestCode event(
        "  push.e 5\n"
        "  conv.i.v\n"
        "  call.i 100000 argc=1\n"
        "  ret.v\n"
        "script:\n"
        "  call.i read_arg0 argc=0\n"
        "  popz.v\n"
        "  call.i where argc=0\n"
        "  popz.v\n",  // runs off its end: returns 0
        "gml_Object_obj_a_Create_0");
    TestCode script(event, "gml_Script_scr_three", 3, "script");
    g_scripts[0] = script.code;
    EXPECT_EQ(RunCode(event), 0);
    EXPECT_EQ(g_call.args, (std::vector<double>{5, 3}));  // argument0 and the padded count
    EXPECT_EQ(g_call.argc, 5);                             // argument1 is undefined
    EXPECT_EQ(g_call.callStack, (std::vector<std::string>{"gml_Script_scr_three", "gml_Object_obj_a_Create_0"}));
}

TEST_F(Exec, ArgumentsTheCodeAssignedReachTheCaller) {
    TestCode t("call.i set_arg0 argc=0\npopz.v\nexit.i", "assigns", 3);
    alignas(16) unsigned char args[16];
    SetNumber(reinterpret_cast<RValue*>(args), 1);
    RunCode(t, 1, reinterpret_cast<RValue*>(args));
    EXPECT_EQ(NumberOf(reinterpret_cast<RValue*>(args)), 99);
}

TEST_F(Exec, NestedScriptReturnsAndExits) {
    TestCode main(
        "  call.i 100000 argc=0\n"  // returns 8 through ret
        "  conv.v.d\n"
        "  call.i 100001 argc=0\n"  // exits: undefined
        "  popz.v\n"
        "  conv.d.v\n"
        "  ret.v\n"
        "ret8:\n"
        "  push.e 8\n"
        "  conv.i.v\n"
        "  ret.v\n"
        "quit:\n"
        "  push.e 1\n"
        "  exit.i\n",
        "main");
    TestCode ret8(main, "ret8", 0, "ret8");
    TestCode quit(main, "quit", 0, "quit");
    g_scripts[0] = ret8.code;
    g_scripts[1] = quit.code;
    EXPECT_EQ(RunCode(main), 8);
}

TEST_F(Exec, DeepScriptRecursionGrowsTheStackAndKeepsFrames) {
    // Recurses while ticks last, passing its argument down; the innermost call reports it.
    TestCode rec(
        "  call.i tick argc=0\n"
        "  conv.v.b\n"
        "  bf base\n"
        "  push.e 5\n"
        "  conv.i.v\n"
        "  call.i 100000 argc=1\n"
        "  ret.v\n"
        "base:\n"
        "  call.i read_arg0 argc=0\n"
        "  popz.v\n"
        "  push.e 42\n"
        "  conv.i.v\n"
        "  ret.v\n",
        "gml_Script_rec", 1);
    g_scripts[0] = rec.code;
    g_ticks = 3000;  // ~3000 frames: several 16 KB steps
    EXPECT_EQ(RunCode(rec), 42);
    EXPECT_EQ(g_call.args[0], 5);
}

TEST_F(Exec, ScriptCallsByIndexFindWhatTheLookupGivesAtEachRun) {
    // A run remembers the code each script index gave it: scripts 0 and 64 share a place in that
    // memory, a change of the lookup's answer between runs reaches the next run, and an index
    // without a script raises as it always did.
    TestCode one("push.e 1\nconv.i.v\nret.v", "gml_Script_one");
    TestCode two("push.e 20\nconv.i.v\nret.v", "gml_Script_two");
    TestCode caller("call.i 100000 argc=0\ncall.i 100064 argc=0\nadd.v.v\ncall.i 100000 argc=0\nadd.v.v\nret.v",
                    "caller");
    g_scripts[0] = one.code;
    g_scripts[64] = two.code;
    EXPECT_EQ(RunCode(caller), 22);
    g_scripts[0] = two.code;
    EXPECT_EQ(RunCode(caller), 60);
    g_scripts.erase(64);
    EXPECT_NE(ErrorOf(caller).find("call to non-existent script"), std::string::npos);
}

TEST_F(Exec, ScriptCallsRememberedBeforeTheTraceTurnsOnAreNamed) {
    // The first call of script 0 is remembered untraced; the trace, turned on mid-run, names
    // the second.
    EnsureTraceOnBuiltin();
    TestCode one("push.e 1\nconv.i.v\nret.v", "gml_Script_one");
    TestCode caller("call.i 100000 argc=0\npopz.v\ncall.i trace_on argc=0\npopz.v\ncall.i 100000 argc=0\nret.v",
                    "caller");
    g_scripts[0] = one.code;
    testing::internal::CaptureStdout();
    const double result = RunCode(caller);
    const std::string shown = testing::internal::GetCapturedStdout();
    VM_SetTraceScripts(false);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(shown, "script call = gml_Script_one\n");
}

TEST_F(Exec, AConstructorCalledByIndexLeavesThroughItsOwnExit) {
    // A constructor's frame gives self its prototype back on return, which the usual return does
    // not do; an error inside it walks its frame as any other.
    QVObjectBase* prototype = RValue_NewStruct();
    QVObjectBase* self = RValue_NewStruct();
    self->SetPrototype(prototype);
    const int constructor = 4 | kCodeFlagConstructor;
    TestCode made("push.e 7\nconv.i.v\nret.v", "gml_Script_made", 0, nullptr, constructor);
    TestCode failing("call.i 100001 argc=0\nret.v", "gml_Script_failing", 0, nullptr, constructor);
    TestCode caller("call.i 100000 argc=0\nret.v", "caller");
    g_scripts[0] = made.code;
    alignas(16) unsigned char result[16];
    SetNumber(reinterpret_cast<RValue*>(result), -12345);
    VM_Exec(caller.code, AsInstance(self), AsInstance(self), reinterpret_cast<RValue*>(result), nullptr, 0, nullptr);
    EXPECT_EQ(NumberOf(reinterpret_cast<RValue*>(result)), 7);
    EXPECT_EQ(self->m_prototype, prototype);
    g_scripts[0] = failing.code;
    EXPECT_NE(ErrorOf(caller).find("call to non-existent script"), std::string::npos);
}

TEST_F(Exec, EndlessRecursionRaisesTheRuntimeError) {
    TestCode rec("call.i 100000 argc=0\nret.v", "gml_Script_forever");
    g_scripts[0] = rec.code;
    EXPECT_EQ(ErrorOf(rec), "Stack overflow detected - gml_Script_forever");
}

namespace {
CCode* g_reenter = nullptr;
int g_depth = 0;
// Runs code from inside a builtin: native recursion through nested contexts.
void Reenter(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ++g_depth;
    VM_Exec(g_reenter, nullptr, nullptr, &result, nullptr, 0, nullptr);
}
}  // namespace

TEST_F(Exec, EndlessNativeRecursionRaisesTheRuntimeError) {
    EnsureBuiltin("reenter", Reenter, 0);
    TestCode t("call.i reenter argc=0\nret.v", "gml_Script_reenter");
    g_reenter = t.code;
    g_depth = 0;
    // On a thread with a small stack, so the recursion ends sooner than on the main stack.
    static TestCode* code;
    static std::string message;
    code = &t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, [](void*) -> void* {
        message = ErrorOf(*code);
        return nullptr;
    }, nullptr), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(message, "Stack overflow detected - gml_Script_reenter");
    EXPECT_GT(g_depth, 100);
    EXPECT_EQ(g_pCurrentExec, nullptr);  // every context unlinked on the way out
}

TEST_F(Exec, MutedErrorsEndTheRunningCode) {
    g_ErrorState.muted = true;
    TestCode t("break -11\npush.e 1\nconv.i.v\nret.v", "muted");
    EXPECT_EQ(RunCode(t), -12345);
    EXPECT_TRUE(g_ErrorState.occurred);
    g_ErrorState.muted = false;
}

TEST_F(Exec, CodeBuiltInMemoryIsVerifiedBeforeItRuns) {
    // Nothing of a refused block runs: the record before the fault never happens.
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"call.i sum argc=0\npopz.v\nb 0x00000100", "Code bad is refused at offset 12: branch target 256 is not an instruction"},
        {"b 0x00000008\npush.i 0x07520000",
         "Code bad is refused at offset 0: branch target 8 is not an instruction"},
        // A comparison whose type bits say string where the stack holds integers.
        {"push.e 1\npush.e 2\n.word 0x15660300\npopz.b",
         "Code bad is refused at offset 8: the instruction expects a .s item where the stack holds .i"},
    };
    for (const Case& c : cases) {
        g_call = {};
        TestCode t(c.source, "bad");
        EXPECT_EQ(ErrorOf(t), c.message) << c.source;
        EXPECT_EQ(g_call.argc, -1) << c.source;
    }
    // The debug loop takes its handlers from the dispatch table: it refuses the block too.
    g_VMDebugger.attached = true;
    TestCode traced(cases[0].source, "bad");
    EXPECT_EQ(ErrorOf(traced), cases[0].message);
    g_VMDebugger.attached = false;
    TestCode cut(AssembleMalformed(".word 0xC0000000 0"), "cut");  // push.d whose operand runs past the end
    EXPECT_EQ(ErrorOf(cut), "Code cut is refused at offset 0: instruction c0000000 runs past the end of the code");

    // Functions sharing a block: one start that does not verify leaves the other running.
    TestCode good("f1:\npush.e 1\nconv.i.v\nret.v\nf2:\npopz.v\npush.e 2\nconv.i.v\nret.v\n", "f1");
    TestCode bad(good, "f2", 0, "f2");
    EXPECT_EQ(ErrorOf(bad), "Code f2 is refused at offset 12: the instruction reads below the code's first stack item");
    EXPECT_EQ(RunCode(good), 1);
}

TEST_F(Exec, FunctionsOfOneScriptShareTheirPreparedHandlers) {
    const int before = VM_PreparedBlockCount();
    {
        TestCode first("f1:\npush.e 1\nconv.i.v\nret.v\nf2:\npush.e 2\nconv.i.v\nret.v\n", "f1");
        TestCode second(first, "f2", 0, "f2");
        first.code->buffer->PrepareHandlers();
        second.code->buffer->PrepareHandlers();
        EXPECT_EQ(first.code->buffer->handlers, second.code->buffer->handlers);
        EXPECT_EQ(VM_PreparedBlockCount(), before + 1);
        // The first owner goes; the second still runs on the shared handlers.
        delete first.code;
        first.code = nullptr;
        EXPECT_EQ(VM_PreparedBlockCount(), before + 1);
        EXPECT_EQ(RunCode(second), 2);
    }
    EXPECT_EQ(VM_PreparedBlockCount(), before);
}

TEST_F(Exec, ScriptArgumentsBelowAFourByteItemKeepTheStackInOrder) {
    // The 4-byte 77 leaves the argument unaligned; the call lowers it to align the frame and
    // the result still lands in the argument's slot, so the 77 is found again after the popz.
    TestCode main(
        "  push.e 77\n"
        "  push.e 5\n"
        "  conv.i.v\n"
        "  call.i 100000 argc=1\n"
        "  popz.v\n"
        "  conv.i.v\n"
        "  ret.v\n"
        "script:\n"
        "  call.i read_arg0 argc=0\n"
        "  ret.v\n",
        "main");
    TestCode script(main, "script", 1, "script");
    g_scripts[0] = script.code;
    EXPECT_EQ(RunCode(main), 77);
    EXPECT_EQ(g_call.args[0], 5);
}

namespace {
int g_pumps = 0;
}

TEST_F(Exec, BranchesPumpTheWindowMessagesEvery4096Branches) {
    VM_SetProcessMessages([] { ++g_pumps; });
    // 3 * 4096 turns of one conditional branch, then of a conditional and a plain one.
    const struct {
        const char* source;
        int least, most;
    } cases[] = {
        {"loop:\ncall.i tick argc=0\nconv.v.b\nbt loop\nexit.i\n", 3, 4},
        {"loop:\ncall.i tick argc=0\nconv.v.b\nbf done\nb loop\ndone:\nexit.i\n", 6, 7},
    };
    for (const auto& c : cases) {
        TestCode loop(c.source, "pump");
        g_pumps = 0;
        g_ticks = 3 * 4096;
        RunCode(loop);
        EXPECT_GE(g_pumps, c.least) << c.source;
        EXPECT_LE(g_pumps, c.most) << c.source;
    }
    VM_SetProcessMessages(nullptr);
}

namespace {
CCode* g_inner = nullptr;
int g_catchPc = 0;

// A try hook on the running frame, as the try machinery records one: the throw resumes at it.
void InstallTry(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VMExec* ctx = g_pCurrentExec;
    auto* hook = static_cast<STryHook*>(MEM_ALLOC(sizeof(STryHook)));
    std::uint8_t* const top = ctx->stack + ctx->stackSize;
    hook->next = nullptr;
    hook->stackPosition = static_cast<std::int32_t>(top - g_VMBuiltinStackArgs);
    hook->catchPosition = g_catchPc;
    hook->finallyPosition = -1;
    ctx->frame->tryHooks = hook;
    SetUndefined(&result);
}

void DropTry(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VMCallFrame* frame = g_pCurrentExec->frame;
    if (auto* hook = static_cast<STryHook*>(frame->tryHooks)) {
        frame->tryHooks = hook->next;
        MEM_FREE(hook);
    }
    SetUndefined(&result);
}

void RunInner(RValue& result, CInstance*, CInstance*, int, RValue*) {
    VM_Exec(g_inner, nullptr, nullptr, &result, nullptr, 0, nullptr);
}
}  // namespace

TEST_F(Exec, ErrorInANestedContextResumesAtTheOuterCatch) {
    EnsureBuiltin("install_try", InstallTry, 0);
    EnsureBuiltin("run_inner", RunInner, 0);
    EnsureBuiltin("drop_try", DropTry, 0);
    TestCode outer(
        "  push.e 3\n"  // below the try: found again at the catch
        "  call.i install_try argc=0\n"
        "  popz.v\n"
        "  push.e 5\n"  // inside the try: dropped by the catch
        "  call.i run_inner argc=0\n"
        "  popz.v\n"
        "  push.e 1\n"
        "  conv.i.v\n"
        "  ret.v\n"
        "catch:\n"
        "  popz.v\n"  // the thrown exception object
        "  call.i drop_try argc=0\n"  // the hook is the catch code's to drop
        "  popz.v\n"
        "  conv.i.v\n"
        "  ret.v\n",
        "gml_Object_outer_Step_0");
    TestCode inner("break -11\n", "gml_Script_inner");
    g_inner = inner.code;
    g_catchPc = outer.program.labels.at("catch");
    EXPECT_EQ(RunCode(outer), 3);
    EXPECT_FALSE(g_Unwinding);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    RValue_MakeUndefined(&g_ThrownValue);
}

namespace {
// Runs `caller` inside one profiled frame; returns its result.
double RunProfiled(TestCode& caller) {
    Profiler::Init("profile.txt", 0, false);
    Profiler::BeginFrame();
    const double got = RunCode(caller);
    EXPECT_TRUE(g_Profiler.zones.empty());  // every zone the run opened was closed
    Profiler::EndFrame();
    return got;
}
// The children of entry `parent` with `key`, and the calls of them all, summed down the tree
// through entries of that key (a recursion's levels).
std::uint64_t CallsDown(std::int32_t parent, std::uint32_t key) {
    std::uint64_t calls = 0;
    const auto& e = g_Profiler.entries;
    for (std::int32_t c = e[std::size_t(parent)].firstChild; c >= 0; c = e[std::size_t(c)].nextSibling)
        if (e[std::size_t(c)].key == key) calls += e[std::size_t(c)].calls + CallsDown(c, key);
    return calls;
}
std::int32_t ChildOf(std::int32_t parent, std::uint32_t key) {
    const auto& e = g_Profiler.entries;
    for (std::int32_t c = e[std::size_t(parent)].firstChild; c >= 0; c = e[std::size_t(c)].nextSibling)
        if (e[std::size_t(c)].key == key) return c;
    return -1;
}
}  // namespace

// While profiling is on, a script function called from script code is a zone of its own below
// its caller's, through the call by index (a recursion: one entry per level), and the builtins
// it calls are below it; a throw that leaves frames of two runs leaves no zone open. Off again,
// the same code takes the usual calls.
TEST_F(Exec, ScriptCallsFromScriptCodeAreProfilerZones) {
    // Calls itself twice while the ticks last, else calls a builtin and returns 1: 20 ticks make
    // 41 calls and 21 leaves.
    TestCode tree(
        "  call.i tick argc=0\n  conv.v.b\n  bf leaf\n"
        "  call.i 100000 argc=0\n  call.i 100000 argc=0\n  add.v.v\n  ret.v\n"
        "leaf:\n  call.i sum argc=0\n  popz.v\n  push.e 1\n  conv.i.v\n  ret.v\n",
        "gml_Script_tree");
    TestCode caller("call.i 100000 argc=0\nret.v\n", "caller");
    tree.code->index = 5;
    caller.code->index = 6;
    g_scripts[0] = tree.code;
    const std::uint32_t treeKey = Profiler_Key(PROFILE_CODE, 5);
    g_ticks = 20;
    EXPECT_EQ(RunProfiled(caller), 21);
    const std::int32_t top = ChildOf(0, Profiler_Key(PROFILE_CODE, 6));
    ASSERT_GE(top, 0);
    EXPECT_EQ(CallsDown(top, treeKey), 41u);
    // The leaves' builtin below a level of the script.
    const std::uint32_t sumKey = Profiler_Key(PROFILE_BUILTIN, std::uint32_t(Function_FindBuiltin("sum")));
    bool underScript = false;
    for (std::size_t i = 0; i < g_Profiler.entries.size(); ++i)
        if (g_Profiler.entries[i].key == treeKey && ChildOf(std::int32_t(i), sumKey) >= 0) underScript = true;
    EXPECT_TRUE(underScript);
    Profiler::Shutdown();
    g_ticks = 20;
    EXPECT_EQ(RunCode(caller), 21);

    // The try's frame calls a script by index that runs code (through a builtin) which throws.
    EnsureBuiltin("install_try", InstallTry, 0);
    EnsureBuiltin("run_inner", RunInner, 0);
    EnsureBuiltin("drop_try", DropTry, 0);
    TestCode outer(
        "  push.e 3\n  call.i install_try argc=0\n  popz.v\n"
        "  call.i 100001 argc=0\n  popz.v\n"
        "  push.e 1\n  conv.i.v\n  ret.v\n"
        "catch:\n  popz.v\n  call.i drop_try argc=0\n  popz.v\n  conv.i.v\n  ret.v\n"
        "middle:\n  call.i run_inner argc=0\n  ret.v\n",
        "gml_Object_outer_Step_0");
    TestCode middle(outer, "gml_Script_middle", 0, "middle");
    TestCode inner("break -11\n", "gml_Script_inner");
    middle.code->index = 7;
    g_scripts[1] = middle.code;
    g_inner = inner.code;
    g_catchPc = outer.program.labels.at("catch");
    EXPECT_EQ(RunProfiled(outer), 3);
    EXPECT_EQ(CallsDown(0, Profiler_Key(PROFILE_CODE, 7)), 0u);  // not at the top level
    Profiler::Shutdown();
    RValue_MakeUndefined(&g_ThrownValue);
}

namespace {
// The string values "held" was given, each kept with its own reference.
std::vector<RValue> g_held;
ZARNITH_ROUTINE(Held) {
    if (argc > 0) {
        RValue copy = RValue_Undefined();
        RValue_Copy(&copy, &args[0]);
        g_held.push_back(copy);
    }
    SetUndefined(&result);
}
std::string TextOf(const RValue& v) {
    const char* text = RValue_GetString(&v);
    return text ? text : "<none>";
}
void ReleaseHeld() {
    for (RValue& v : g_held) RValue_Free(&v);
    g_held.clear();
}
}  // namespace

// A string constant is made once per string table and shared by every push of it; nothing that
// is done with a pushed copy reaches the constant, and installing another table lets it go.
TEST_F(Exec, StringConstantsAreMadeOncePerTable) {
    EnsureBuiltin("held", Held, 1);
    const char* source =
        "  push.s \"ab\"\n  conv.s.v\n  call.i held argc=1\n  popz.v\n"
        // Appending to the pushed value leaves the constant as it was.
        "  push.s \"ab\"\n  conv.s.v\n  push.s \"c\"\n  conv.s.v\n  add.v.v\n  call.i held argc=1\n  popz.v\n"
        "  push.s \"ab\"\n  conv.s.v\n  call.i held argc=1\n  popz.v\n"
        "  exit.i\n";
    {
        TestCode t(source, "constants");
        t.InstallStrings();
        RunCode(t);
        RunCode(t);
        ASSERT_EQ(g_held.size(), 6u);
        const char* expected[] = {"ab", "abc", "ab", "ab", "abc", "ab"};
        for (std::size_t i = 0; i < g_held.size(); ++i) EXPECT_EQ(TextOf(g_held[i]), expected[i]) << i;
        // Every push of "ab", in both runs, gave the one record.
        for (std::size_t i : {2u, 3u, 5u}) EXPECT_EQ(g_held[i].pString, g_held[0].pString) << i;
        EXPECT_NE(g_held[1].pString, g_held[4].pString);
    }
    // Another table at the same indices: its own texts; the values made from the first stay whole.
    TestCode other("push.s \"xy\"\nconv.s.v\ncall.i held argc=1\npopz.v\nexit.i\n", "other");
    other.InstallStrings();
    RunCode(other);
    ASSERT_EQ(g_held.size(), 7u);
    EXPECT_EQ(TextOf(g_held[6]), "xy");
    EXPECT_EQ(TextOf(g_held[0]), "ab");
    EXPECT_NE(g_held[6].pString, g_held[0].pString);
    ReleaseHeld();
    // An index outside the table still gives the empty string.
    EXPECT_EQ(VM_GetStringCount(), 1);
    RefCountedString* outside = VM_StringConstant(5);
    ASSERT_NE(outside, nullptr);
    EXPECT_STREQ(outside->Get(), "");
    outside->Release();
    VM_SetStringTable(nullptr, nullptr, 0);
}

namespace {
TVMHandler g_tableExit = nullptr;
int g_swappedExits = 0;
std::uint8_t* CountedExit(std::uint32_t w, std::uint8_t* sp, const std::uint32_t* operand, VMExec* ctx) {
    ++g_swappedExits;
    return g_tableExit(w, sp, operand, ctx);
}
}  // namespace

// Every slot has its handler after VM_Init, and the table is filled once: a handler set
// afterwards stays through another VM_Init and every run.
TEST_F(Exec, TheInstructionTableIsFilledOnce) {
    const TVMHandler unknown = VM_GetSlotHandler(-1);
    for (int slot = 0; slot < eVMSlot_Count; ++slot) EXPECT_NE(VM_GetSlotHandler(slot), unknown) << slot;
    g_tableExit = VM_GetSlotHandler(eVMSlot_Exit);
    g_swappedExits = 0;
    VM_SetSlotHandler(eVMSlot_Exit, CountedExit);
    VM_Init();
    {
        TestCode t("exit.i\n", "swapped");
        RunCode(t);
        RunCode(t);
    }
    VM_SetSlotHandler(eVMSlot_Exit, g_tableExit);
    EXPECT_EQ(g_swappedExits, 2);
}

// A constant and the operation on it, and a comparison with its branch, run as one handler;
// each must give what its instructions give one by one. "set" variants: 1 <, 2 <=, 3 ==, 4 !=,
// 5 >=, 6 >.
TEST_F(Exec, FusedSequencesGiveTheResultsOfTheirInstructions) {
    VM_SetMaxLocals(8);
    const std::string value7 = "push.e 7\nconv.i.v\n";
    // A comparison's result as a number: the branch skips "push.e 0".
    auto decided = [](const std::string& test, const char* branch) {
        return test + branch + " no\npush.e 1\nconv.i.v\nret.v\nno:\npush.e 0\nconv.i.v\nret.v\n";
    };
    const struct {
        std::string source;
        double expected;
        const char* error = "";  // raised by the operation's general rule
        int flags = 4;           // the code's flags: 0 where it has locals
    } cases[] = {
        {value7 + "push.e 3\nmul.i.v\nret.v", 21},
        {value7 + "push.e 3\nmul.i.v\n", 21},  // the block ends with the pair
        {value7 + "push.e 2\nsub.i.v\nret.v", 5},
        {value7 + "push.e 2\ndiv.i.v\nret.v", 3.5},
        {value7 + "push.e 2\nrem.i.v\nret.v", 3},
        {value7 + "push.e -3\nmod.i.v\nret.v", 1},
        {value7 + "push.i 100000\nadd.i.v\nret.v", 100007},
        {"push.e 7\npush.e -2\nmod.i.i\nconv.i.v\nret.v", 1},
        {"push.e 7\npush.e 0\nrem.i.i\nconv.i.v\nret.v", -12345, "DoRem :: Divide by zero"},
        {"push.d 1.5\npush.i 4\nmul.i.d\nconv.d.v\nret.v", 6},
        {decided(value7 + "push.e 8\nset.i.v variant=1\n", "bf"), 1},
        {decided(value7 + "push.e 7\nset.i.v variant=1\n", "bf"), 0},
        {decided(value7 + "push.i 7\nset.i.v variant=2\n", "bf"), 1},
        {decided(value7 + "push.e 7\nset.i.v variant=3\n", "bt"), 0},
        {decided(value7 + "push.e 7\nset.i.v variant=4\n", "bt"), 1},
        {decided(value7 + "push.d 7.5\nset.d.v variant=5\n", "bf"), 0},
        {decided("push.e 9\npush.e 8\nset.i.i variant=6\n", "bf"), 1},
        {decided(value7 + "push.e 9\nconv.i.v\nset.v.v variant=6\n", "bt"), 1},
        // A comparison whose result is kept: no branch follows.
        {value7 + "push.e 3\nset.i.v variant=6\nconv.b.v\nret.v", 1},
        // The branch is the block's last instruction, taken or not.
        {"push.e 5\nconv.i.v\n" + value7 + "push.e 8\nset.i.v variant=1\nbf done\ndone:\n", 5},
        {"push.e 5\nconv.i.v\n" + value7 + "push.e 8\nset.i.v variant=1\nbt done\ndone:\n", 5},
        // A constant made a value: negative, ending the block, and entered at its conversion.
        {"push.e -3\nconv.i.v\nret.v", -3},
        {"push.e -32768\nconv.i.v\n", -32768},
        {"push.e 4\nb mid\npush.e 5\nmid:\nconv.i.v\nret.v", 4},
        // A dropped value, and the entry after it (plain, fused, a branch) run on at once.
        {"push.e 5\nconv.i.v\npush.e 6\nconv.i.v\npopz.v\nret.v", 5},
        {value7 + "push.e 6\nconv.i.v\npopz.v\npush.e 3\nmul.i.v\nret.v", 21},
        {value7 + "push.e 6\nconv.i.v\npopz.v\nb done\npopz.v\ndone:\nret.v", 7},
        // A sum, difference or product stored into a local: of two values, of a value and a
        // constant, and of an int64 (the general rule's way).
        {value7 + "push.e 3\nconv.i.v\nadd.v.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v", 10, "", 0},
        {value7 + "push.e 3\nconv.i.v\nsub.v.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v", 4, "", 0},
        {value7 + "push.e 3\nconv.i.v\nmul.v.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v", 21, "", 0},
        {value7 + "push.e 3\nadd.i.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v", 10, "", 0},
        {"push.e 5\nconv.i.l\nconv.l.v\n" + value7 + "add.v.v\npop.v.v $s$ kind=local\npush.v $s$ kind=local\nret.v", 12, "", 0},
    };
    for (const auto& c : cases) {
        TestCode t(c.source, "fused", 0, nullptr, c.flags);
        double got = -12345;
        EXPECT_EQ(RaisedMessage([&] { got = RunCode(t); }), c.error) << c.source;
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

// A constant pushed runs the entry after it itself: 300 of them in a row pass the chain's
// budget and still give every value once.
TEST_F(Exec, ARunOfConstantsKeepsEveryValue) {
    std::string source;
    double sum = 0;
    for (int n = 0; n < 300; ++n) {
        source += "push.e " + std::to_string(n % 100) + "\nconv.i.v\n";
        sum += n % 100;
    }
    for (int n = 1; n < 300; ++n) source += "add.v.v\n";
    TestCode t(source + "ret.v", "constants");
    for (int run = 0; run < 2; ++run) EXPECT_EQ(RunCode(t), sum) << run;
}

// A loop test not taken runs the body's first instruction itself, whatever that is, once.
TEST_F(Exec, LoopTestsGoOnIntoTheirBody) {
    VM_SetMaxLocals(8);
    // n counts 0..4 (bf: while n < 5; bt: until n >= 5); the body counts its turns in c (x += 1,
    // one fused entry) and sums n in s; the result is c * 100 + s.
    const std::string start = "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=local\n"
                              "  push.e 0\n  conv.i.v\n  pop.v.v $c$ kind=local\n"
                              "  push.e 0\n  conv.i.v\n  pop.v.v $s$ kind=local\n";
    const std::string step = "  push.v $n$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=local\n  b top\n";
    const std::string add = "  push.v $c$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $c$ kind=local\n"
                            "  push.v $s$ kind=local\n  push.v $n$ kind=local\n  add.v.v\n  pop.v.v $s$ kind=local\n";
    const std::string result =
        "done:\n  push.v $c$ kind=local\n  push.e 100\n  mul.i.v\n  push.v $s$ kind=local\n  add.v.v\n  ret.v\n";
    const struct {
        std::string source;
        double expected;
    } cases[] = {
        {start + "top:\n  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bf done\n" + add + step + result, 510},
        {start + "top:\n  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=5\n  bt done\n" + add + step + result, 510},
        // The body starts with a plain branch (to the rest of it) or with another loop test.
        {start + "top:\n  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bf done\n  b body\n  popz.v\n"
                 "body:\n" + add + step + result, 510},
        {start + "top:\n  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bf done\n"
                 "  push.v $n$ kind=local\n  push.e 2\n  set.i.v variant=1\n  bt skip\n" + add +
                 "skip:\n" + step + result, 309},
    };
    for (const auto& c : cases) {
        TestCode t(c.source, "loop", 0, nullptr, 0);
        double got = -12345;
        EXPECT_EQ(RaisedMessage([&] { got = RunCode(t); }), "") << c.source;
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

// A branch into the middle of a fused sequence runs the instructions from there on.
TEST_F(Exec, BranchesIntoAFusedSequenceRunFromTheirTarget) {
    TestCode t(
        "  push.e 7\n  conv.i.v\n  push.e 2\n  b mid\n"
        "  push.e 3\n"
        "mid:\n  mul.i.v\n  ret.v\n",
        "middle");
    double got = 0;
    EXPECT_EQ(RaisedMessage([&] { got = RunCode(t); }), "");
    EXPECT_EQ(got, 14);
    // Entered at its comparison first, then from its constant on each turn.
    VM_SetMaxLocals(8);
    TestCode loop(
        "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=local\n  push.v $n$ kind=local\n  push.e 5\n  b test\n"
        "body:\n  push.v $n$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=local\n"
        "  push.v $n$ kind=local\n  push.e 5\n"
        "test:\n  set.i.v variant=1\n  bt body\n"
        "  push.v $n$ kind=local\n  ret.v\n",
        "loop", 0, nullptr, 0);
    EXPECT_EQ(RaisedMessage([&] { got = RunCode(loop); }), "");
    EXPECT_EQ(got, 5);
    // A plain branch to the block's end ends the code there.
    TestCode toEnd("push.e 5\nconv.i.v\nb done\npopz.v\npush.e 6\nconv.i.v\ndone:\n", "to_end");
    EXPECT_EQ(RunCode(toEnd), 5);
}

// "x < k" and the branch on it, x a local, run as one handler while x holds a number; each
// program gives what it gives with a branch between the read and the constant (nothing fused
// but the comparison and its branch).
// What a program run on its own gives: its number as text, or the message of the error it raised.
std::string OutcomeOf(const std::string& source, const char* name) {
    TestCode t(source, name, 0, nullptr, 0);
    t.InstallStrings();
    double got = -1;
    const std::string error = RaisedMessage([&] { got = RunCode(t); });
    return error.empty() ? std::to_string(got) : error;
}

TEST_F(Exec, ALocalComparedWithAConstantBranchesAsItsInstructionsDo) {
    VM_SetMaxLocals(8);
    auto program = [](const std::string& setX, const char* push, int variant, const char* branch, bool fused) {
        return setX + "push.v $x$ kind=local\n" + (fused ? "" : "b apart\napart:\n") + push + "\nset.i.v variant=" +
               std::to_string(variant) + "\n" + branch + " no\npush.e 1\nconv.i.v\nret.v\nno:\npush.e 0\nconv.i.v\nret.v\n";
    };
    const std::string x7 = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    const struct {
        std::string setX;
        const char* push;
        int variant;
        const char* branch;
        double expected;  // 1: the branch was not taken
    } cases[] = {
        {x7, "push.e 8", 1, "bf", 1},
        {x7, "push.e 7", 1, "bf", 0},
        {x7, "push.i 7", 2, "bf", 1},
        {x7, "push.i 100000", 2, "bt", 0},
        {x7, "push.e 7", 3, "bt", 0},
        {x7, "push.e 7", 4, "bt", 1},
        {x7, "push.e 6", 5, "bf", 1},
        {x7, "push.e 7", 6, "bt", 1},
        {x7, "push.e -3", 6, "bt", 0},
        // Within the epsilon of the constant: equal, and neither less nor greater.
        {"push.d 7.000001\nconv.d.v\npop.v.v $x$ kind=local\n", "push.e 7", 3, "bt", 0},
        {"push.d 6.999999\nconv.d.v\npop.v.v $x$ kind=local\n", "push.e 7", 1, "bt", 1},
        // Not numbers: a bool, an int64, a string, and x never set.
        {"push.e 1\nconv.i.b\nconv.b.v\npop.v.v $x$ kind=local\n", "push.e 1", 3, "bt", 0},
        {"push.e 5\nconv.i.l\nconv.l.v\npop.v.v $x$ kind=local\n", "push.e 8", 1, "bf", 1},
        {"push.s \"7\"\nconv.s.v\npop.v.v $x$ kind=local\n", "push.e 7", 4, "bt", -1},
        {"", "push.e 7", 1, "bf", -1},
    };
    for (const auto& c : cases) {
        std::string outcome[2];
        for (bool fused : {true, false}) {
            outcome[fused] = OutcomeOf(program(c.setX, c.push, c.variant, c.branch, fused), "local_test");
        }
        EXPECT_EQ(outcome[1], outcome[0]) << c.setX << c.push;
        if (c.expected >= 0) {
            EXPECT_EQ(outcome[1], std::to_string(c.expected)) << c.setX << c.push;
        }
    }
}

// The fused loop test and loop end count their branches as the instructions do: the host's
// messages are pumped as often either way.
TEST_F(Exec, FusedLoopsGiveTheHostItsTurnsAsTheirInstructionsDo) {
    VM_SetMaxLocals(8);
    VM_SetProcessMessages([] { ++g_pumps; });
    int pumps[2];
    for (bool fused : {true, false}) {
        const std::string apart = fused ? "" : "push.e 0\npopz.i\n";  // keeps the parts apart, branches alike
        TestCode t("push.e 0\nconv.i.v\npop.v.v $x$ kind=local\ntop:\npush.v $x$ kind=local\n" + apart +
                       "push.i 20000\nset.i.v variant=1\nbf done\npush.v $x$ kind=local\npush.e 1\nadd.i.v\n"
                       "pop.v.v $x$ kind=local\n" + apart + "b top\ndone:\npush.v $x$ kind=local\nret.v\n",
                   "pumps", 0, nullptr, 0);
        g_VMState.branchCount = 0;
        g_pumps = 0;
        EXPECT_EQ(RunCode(t), 20000);
        pumps[fused] = g_pumps;
    }
    VM_SetProcessMessages(nullptr);
    EXPECT_EQ(pumps[1], pumps[0]);
    EXPECT_GE(pumps[1], 9);  // 40,001 branches at least, one pump each 4,096
}

// "x * k" (+, -, /), x a local, runs as one handler while x holds a number; each program gives
// what it gives with a branch between the read and the constant.
TEST_F(Exec, ALocalAndAConstantGiveWhatTheirInstructionsGive) {
    VM_SetMaxLocals(8);
    auto program = [](const std::string& setX, const char* push, const char* op, bool fused) {
        return setX + "push.v $x$ kind=local\n" + (fused ? "" : "b apart\napart:\n") + push + "\n" + op + "\nret.v\n";
    };
    const std::string x7 = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    const struct {
        std::string setX;
        const char* push;
        const char* op;
        const char* expected;  // null: the two runs only agree
    } cases[] = {
        {x7, "push.e 2", "mul.i.v", "14.000000"},
        {x7, "push.e -3", "add.i.v", "4.000000"},
        {x7, "push.i 100000", "sub.i.v", "-99993.000000"},
        {x7, "push.e 2", "div.i.v", "3.500000"},
        {x7, "push.e 0", "div.i.v", "inf"},
        {x7, "push.e 0", "rem.i.v", nullptr},  // not fused: its own errors
        {"push.e 1\nconv.i.b\nconv.b.v\npop.v.v $x$ kind=local\n", "push.e 2", "add.i.v", "3.000000"},
        {"push.e 5\nconv.i.l\nconv.l.v\npop.v.v $x$ kind=local\n", "push.e 2", "mul.i.v", nullptr},
        {"push.s \"a\"\nconv.s.v\npop.v.v $x$ kind=local\n", "push.e 2", "mul.i.v", nullptr},
        {"push.s \"a\"\nconv.s.v\npop.v.v $x$ kind=local\n", "push.e 2", "sub.i.v", "unable to convert string \"a\" to float"},
        {"", "push.e 2", "mul.i.v", nullptr},
    };
    for (const auto& c : cases) {
        std::string outcome[2];
        for (bool fused : {true, false}) {
            outcome[fused] = OutcomeOf(program(c.setX, c.push, c.op, fused), "local_arith");
        }
        EXPECT_EQ(outcome[1], outcome[0]) << c.setX << c.push << c.op;
        if (c.expected) {
            EXPECT_EQ(outcome[1], c.expected) << c.setX << c.push << c.op;
        }
    }
}

// "x += k" on a local runs as one handler while x holds a number; otherwise its four
// instructions run as they stand, with their results and errors.
TEST_F(Exec, LocalUpdatesByAConstantGiveWhatTheirInstructionsGive) {
    VM_SetMaxLocals(8);
    const std::string set7 = "push.e 7\nconv.i.v\npop.v.v $x$ kind=local\n";
    const std::string setText = "push.s \"a\"\nconv.s.v\npop.v.v $x$ kind=local\n";
    const std::string result = "push.v $x$ kind=local\nret.v\n";
    auto update = [](const char* constant, const char* op) {
        return std::string("push.v $x$ kind=local\n") + constant + "\n" + op + "\npop.v.v $x$ kind=local\n";
    };
    const struct {
        std::string source;
        double expected;
        const char* error;
    } cases[] = {
        {set7 + update("push.e 1", "add.i.v") + result, 8, ""},
        {set7 + update("push.e 3", "sub.i.v") + result, 4, ""},
        {set7 + update("push.i 100000", "add.i.v") + result, 100007, ""},
        {set7 + update("push.e -2", "add.i.v") + update("push.e 1", "add.i.v") + result, 6, ""},
        // Not a number: the instructions' own rules.
        {"push.e 1\nconv.i.v\nconv.v.b\nconv.b.v\npop.v.v $x$ kind=local\n" + update("push.e 1", "add.i.v") + result, 2,
         ""},
        {update("push.e 1", "add.i.v") + result, -12345, "unset"},
        {setText + update("push.e 1", "sub.i.v") + result, -12345, "unable to convert string \"a\" to float"},
        // Followed by a plain branch (a loop's end, a jump forward): both run as one handler.
        {"push.e 0\nconv.i.v\npop.v.v $x$ kind=local\ntop:\npush.v $x$ kind=local\npush.e 5\nset.i.v variant=1\n"
         "bf done\n" + update("push.e 1", "add.i.v") + "b top\ndone:\n" + result, 5, ""},
        {"push.e 1\nconv.i.v\nconv.v.b\nconv.b.v\npop.v.v $x$ kind=local\ntop:\npush.v $x$ kind=local\npush.e 5\n"
         "set.i.v variant=1\nbf done\n" + update("push.e 1", "add.i.v") + "b top\ndone:\n" + result, 5, ""},
        {set7 + update("push.i 2", "sub.i.v") + "b skip\n" + update("push.e 100", "add.i.v") + "skip:\n" + result, 5, ""},
        {setText + update("push.e 1", "sub.i.v") + "b skip\nskip:\n" + result, -12345,
         "unable to convert string \"a\" to float"},
    };
    for (const auto& c : cases) {
        TestCode t(c.source, "update", 0, nullptr, 0);
        t.InstallStrings();
        const std::string expected =
            std::string(c.error) == "unset"
                ? "Variable <unknown_object>.x(" + std::to_string(Variable_FindExisting("x")) +
                      ", -2147483648) not set before reading it."
                : c.error;
        double got = -12345;
        EXPECT_EQ(RaisedMessage([&] { got = RunCode(t); }), expected) << c.source;
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

// A loop's step "x += k" on a local and its test of x at the top run as one handler; each loop
// gives what it gives with the parts kept apart (nothing joins the step to the test).
TEST_F(Exec, ALoopsStepAndItsTestGiveWhatTheirInstructionsGive) {
    VM_SetMaxLocals(8);
    auto loop = [](const std::string& setX, const char* test, const char* step, const std::string& body,
                   const std::string& stepped, bool apart) {
        return setX + "push.e 0\nconv.i.v\npop.v.v $n$ kind=local\ntop:\n" + (apart ? "push.e 0\npopz.i\n" : "") +
               "push.v $x$ kind=local\n" + test + " done\n" + body + "push.v $" + stepped + "$ kind=local\n" + step +
               "\npop.v.v $" + stepped + "$ kind=local\nb top\ndone:\npush.v $n$ kind=local\npush.e 100\nmul.i.v\n"
               "push.v $x$ kind=local\nadd.v.v\nret.v\n";
    };
    const std::string count = "push.v $n$ kind=local\npush.e 1\nadd.i.v\npop.v.v $n$ kind=local\n";
    auto setX = [](const char* value) { return std::string(value) + "\npop.v.v $x$ kind=local\n"; };
    const std::string x0 = setX("push.e 0\nconv.i.v");
    const struct {
        std::string setX;
        const char* test;
        const char* step;
        std::string body;
        const char* expected;
        std::string stepped = "x";  // n * 100 + x at the end; null: the two runs only agree
    } cases[] = {
        {x0, "push.e 5\nset.i.v variant=1\nbf", "push.e 1\nadd.i.v", count, "505.000000"},
        {x0, "push.i 70000\nset.i.v variant=1\nbf", "push.e 3\nadd.i.v", "", "70002.000000"},
        {setX("push.e 9\nconv.i.v"), "push.e 0\nset.i.v variant=6\nbf", "push.e 2\nsub.i.v", count, "499.000000"},
        {setX("push.e 9\nconv.i.v"), "push.e 0\nset.i.v variant=1\nbt", "push.e 4\nsub.i.v", count, "297.000000"},
        {x0, "push.e 6\nset.i.v variant=4\nbf", "push.e 2\nadd.i.v", count, "306.000000"},
        {x0, "push.e 4\nset.i.v variant=2\nbf", "push.e 1\nadd.i.v", count, "505.000000"},
        {x0, "push.e 3\nset.i.v variant=3\nbt", "push.e 1\nadd.i.v", count, "303.000000"},
        // Leaves at once; and the step taken after a body that changed x.
        {setX("push.e 8\nconv.i.v"), "push.e 5\nset.i.v variant=1\nbf", "push.e 1\nadd.i.v", count, "8.000000"},
        {x0, "push.e 50\nset.i.v variant=1\nbf",
         "push.e 1\nadd.i.v", "push.v $x$ kind=local\npush.e 2\nmul.i.v\npop.v.v $x$ kind=local\n" + count,
         "663.000000"},
        // Within the epsilon of the bound: equal, so not less.
        {setX("push.d 0.0000001\nconv.d.v"), "push.e 5\nset.i.v variant=1\nbf", "push.e 1\nadd.i.v", count, nullptr},
        // Not a number in x: the step's own rules (a bool counts on, a string fails).
        {setX("push.e 1\nconv.i.b\nconv.b.v"), "push.e 4\nset.i.v variant=1\nbf", "push.e 1\nadd.i.v", count,
         "304.000000"},
        {x0, "push.e 4\nset.i.v variant=1\nbf", "push.e 1\nsub.i.v",
         setX("push.s \"a\"\nconv.s.v") + count, "unable to convert string \"a\" to float"},
        // The test reads another local than the step updates.
        {x0 + "push.e 0\nconv.i.v\npop.v.v $y$ kind=local\n", "push.e 5\nset.i.v variant=1\nbf", "push.e 1\nadd.i.v",
         count + "push.v $n$ kind=local\npop.v.v $x$ kind=local\n", "505.000000", "y"},
    };
    for (const auto& c : cases) {
        std::string outcome[2];
        for (bool apart : {false, true}) {
            outcome[apart] = OutcomeOf(loop(c.setX, c.test, c.step, c.body, c.stepped, apart), "step_test");
        }
        EXPECT_EQ(outcome[0], outcome[1]) << c.setX << c.test << c.step;
        if (c.expected) {
            EXPECT_EQ(outcome[0], c.expected) << c.setX << c.test << c.step;
        }
    }
}

// However a block reaches its end (running off its last instruction, a branch taken or not,
// a fused sequence or loop test that is its last entry), a called script returns 0 there and
// its caller goes on; the same block run on its own ends without a result.
TEST_F(Exec, EveryWayToTheEndOfABlockEndsIt) {
    VM_SetMaxLocals(8);
    const std::string body = "  push.e 0\n  conv.i.v\n  pop.v.v $n$ kind=local\n"
                             "  push.e 3\n  conv.i.v\n  call.i sum argc=1\n  popz.v\n";
    const std::string bumpN = "  push.v $n$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=local\n";
    const std::string endings[] = {
        "",
        "  b end\n  push.e 9\n  conv.i.v\n  call.i sum argc=1\n  popz.v\nend:\n",
        "  push.e 1\n  bt end\n  push.e 9\n  conv.i.v\n  call.i sum argc=1\n  popz.v\nend:\n",
        "  push.e 0\n  bt end\n  push.e 1\n  popz.i\nend:\n",
        // x += 1 on a local, one fused entry, is the last.
        bumpN,
        // A local's comparison with a constant and its branch, to the end or running off it.
        "  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bf end\nend:\n",
        "  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bt end\nend:\n",
        // A loop whose test, not taken, is the last entry.
        "top:\n  push.v $n$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=local\n"
        "  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bt top\n",
        // A loop whose x += 1 and branch back are one entry and whose test exits to the end.
        "top:\n  push.v $n$ kind=local\n  push.e 5\n  set.i.v variant=1\n  bf end\n"
        "  push.v $n$ kind=local\n  push.e 1\n  add.i.v\n  pop.v.v $n$ kind=local\n  b top\nend:\n",
    };
    for (const std::string& ending : endings) {
        TestCode callee(body + ending, "gml_Script_callee", 0, nullptr, 0);
        callee.code->localsCount = 1;  // as a compiled script declares its local n
        g_scripts[0] = callee.code;
        TestCode caller("call.i 100000 argc=0\npush.e 7\nconv.i.v\nadd.v.v\nret.v\n", "caller");
        g_call = CallRecord{};
        double got = -1;
        EXPECT_EQ(RaisedMessage([&] { got = RunCode(caller); }), "") << ending;
        EXPECT_EQ(got, 7) << ending;
        EXPECT_EQ(g_call.args, std::vector<double>{3}) << ending;
        g_call = CallRecord{};
        EXPECT_EQ(RaisedMessage([&] { got = RunCode(callee); }), "") << ending;
        EXPECT_EQ(got, -12345) << ending;
        EXPECT_EQ(g_call.args, std::vector<double>{3}) << ending;
    }
}

// A block that pushes far more than the stack holds at first, with no branch or call among
// the pushes, grows the stack as it goes: run on its own and called with frames below.
TEST_F(Exec, LongStraightExpressionsGrowTheStack) {
    constexpr int kValues = 2200;  // 35 KB of values, past the first 32 KB (the verifier's limit is 64)
    std::string source;
    for (int i = 0; i < kValues; ++i) source += "  push.e 1\n  conv.i.v\n";
    for (int i = 1; i < kValues; ++i) source += "  add.v.v\n";
    source += "  ret.v\n";
    TestCode deep(source, "gml_Script_deep");
    double got = 0;
    EXPECT_EQ(RaisedMessage([&] { got = RunCode(deep); }), "");
    EXPECT_EQ(got, kValues);
    g_scripts[0] = deep.code;
    TestCode caller("call.i 100000 argc=0\ncall.i 100000 argc=0\nadd.v.v\nret.v\n", "caller");
    EXPECT_EQ(RaisedMessage([&] { got = RunCode(caller); }), "");
    EXPECT_EQ(got, 2 * kValues);
}

// The internal builtins (literals, new, typeof, instanceof, statics, the test-harness texts)
// and the special instructions.
#include <gtest/gtest.h>

#include "test_game.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/code.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/script.h"
#include "zarnith/vm/try_machinery.h"

namespace {

// Several tests compare the size of Records() with an exact count, so they depend on starting with
// an empty record list. Builtins are reached in two ways: through assembled programs run by
// RunCode, where the last argument is pushed first, and through CallBuiltin, where arguments stand
// in plain order.
struct Builtins : ::testing::Test {
    void SetUp() override { ScriptTestSetUp(); }
};

using Strings = std::vector<std::string>;

// Calls a registered builtin from native code; returns the error message it raised, or "".
std::string CallBuiltin(const char* name, RValue* result, std::vector<RValue> args, CInstance* self = nullptr) {
    const SBuiltinFunction* entry = Function_Entry(Function_FindBuiltin(name));
    // A distinct text instead of a crash: a builtin that is not registered then shows up as an
    // ordinary mismatch in the caller's comparison.
    if (!entry) return "<no builtin>";
    try {
        // The same instance is passed as self and as other. A test that must tell the two apart
        // has to call the entry's function directly.
        entry->function(*result, self, self, static_cast<int>(args.size()), args.data());
    } catch (const QVZELException& e) {
        return ReadException(e.value).message;
    }
    // The arguments are cleared just on the success path. After an error they remain the caller's
    // to clear, which is why the loop over the failing harness builtins does so itself.
    for (RValue& a : args) RValue_MakeUndefined(&a);
    return "";
}

// Sets the pointer and the kind without looking at the object, so a null pointer yields a value of
// object kind that points nowhere. The instanceof table uses exactly that as one of its rows.
RValue Object(QVObjectBase* o) {
    RValue v = RValue_Undefined();
    v.pObj = o;
    v.kind = eRValueKind_object;
    return v;
}

TEST_F(Builtins, TypeOf) {
    // The number a builtin gets depends on registration, so it is looked up here and written into
    // the program text. In the row that binds it, the number is pushed before undefined, which
    // makes undefined the first argument of bind and the number the second.
    const std::string addAll = std::to_string(Function_FindBuiltin("add_all"));
    struct Case {
        std::string value;
        const char* type;
    } cases[] = {
        {"push.d 1\nconv.d.v", "number"},
        {"push.l 5\nconv.l.v", "number"},
        {"push.s \"a\"\nconv.s.v", "string"},
        {"push.b true\nconv.b.v", "boolean"},
        {"call.i undef argc=0", "undefined"},
        {"call.i unset_value argc=0", "undefined"},
        {"call.i @@Null@@ argc=0", "object"},
        {"call.i @@NullObject@@ argc=0", "object"},
        {"call.i new_struct argc=0", "object"},
        {"push.d " + addAll + "\nconv.d.v\ncall.i undef argc=0\ncall.i bind argc=2", "function"},
        {"call.i @@NewZELArray@@ argc=0", "[[unknown]]"},
    };
    for (const Case& c : cases) {
        // Each value snippet must leave exactly one value on the stack, because the typeof call
        // appended after it takes one argument.
        TestGame game(c.value + "\ncall.i @@typeof@@ argc=1\nret.v\n", {{"event"}}, {});
        RValue result = RunCode(game.MakeCode(0));
        EXPECT_EQ(Describe(result), std::string("string '") + c.type + "'") << c.value;
        RValue_MakeUndefined(&result);
    }
}

// In these programs a script is named by 100000 plus its index, so 100000 is scr_point and 100001
// is scr_plain. Both scripts share the same body and differ in the constructor flag. The event
// pushes 4 first and the script number last, which puts the number in front as the thing to
// construct.
TEST_F(Builtins, NewOfAScriptConstructor) {
    // scr_point(x) constructor: rec(x) with the new struct as self.
    TestGame game(
        "ctor:\n  push.e 0\n  conv.i.v\n  call.i arg argc=1\n  call.i rec argc=1\n  popz.v\n  exit.i\n"
        "event:\n  push.e 4\n  conv.i.v\n  push.d 100000\n  conv.d.v\n  call.i @@NewZELObject@@ argc=2\n  ret.v\n"
        "plain:\n  push.d 100001\n  conv.d.v\n  call.i @@NewZELObject@@ argc=1\n  ret.v\n",
        {{"gml_Script_scr_point", "ctor", 1}, {"event", "event"}, {"plain", "plain"}},
        {{"zel_Script_scr_point", 0, true}, {"zel_Script_scr_plain", 0}});
    // Code 1 is the event that performs the new. Code 0 is the constructor body, which runs as a
    // consequence and leaves the record checked below.
    RValue first = RunCode(game.MakeCode(1));
    ASSERT_EQ(Describe(first), "struct");
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_EQ(Records()[0].self, AsInstance(first.pObj));
    // The constructor sees 4 as its first argument: the script number that led the argument list
    // of the new call has been taken off before the body runs.
    EXPECT_EQ(Records()[0].args, (Strings{"number 4"}));
    // The class name keeps the full script name with its prefix, whereas the global created for
    // the constructor is found under the short name.
    EXPECT_STREQ(first.pObj->m_className, "zel_Script_scr_point");
    // The global "scr_point" was made once and serves the next new as well.
    RValue global = RValue_Undefined();
    RValue globalObject = Object(g_pGlobal);
    ASSERT_TRUE(JS_GetMember(&globalObject, "scr_point", &global));
    ASSERT_EQ(Describe(global), "method");
    // Every struct made by this constructor hangs off the prototype stored in the global method.
    // Were it made afresh for each new, two points would not share a prototype.
    EXPECT_EQ(first.pObj->m_prototype, static_cast<CScriptRef*>(global.pObj)->m_newPrototype);
    // Running the same event again must give a different struct but reuse both the global method
    // and the prototype, so the checks compare pointers rather than descriptions.
    RValue second = RunCode(game.MakeCode(1));
    RValue again = RValue_Undefined();
    JS_GetMember(&globalObject, "scr_point", &again);
    EXPECT_EQ(again.pObj, global.pObj);
    EXPECT_NE(second.pObj, first.pObj);
    EXPECT_EQ(second.pObj->m_prototype, first.pObj->m_prototype);

    // Code 2 constructs scr_plain, whose body is the same as that of scr_point, so the refusal can
    // come just from the missing constructor flag.
    EXPECT_EQ(ErrorMessageOf(game.MakeCode(2)), "target function for 'new' must be a constructor");

    // Both builtins reject the same kinds of target, but their wording differs: the number 5
    // "isn't a function" for one and "isn't an object" for the other. An unset value is reported
    // as a ReferenceError before its type matters. The last row is a real function made without a
    // construct hook.
    struct Bad {
        std::vector<RValue> args;
        const char* builtin;
        const char* message;
    } bad[] = {
        {{RValue_Unset()}, "@@NewZELObject@@",
         "Unable to find a handler for exception ReferenceError: Trying to find a constructor which does not exist\n"},
        {{RValue_Number(5)}, "@@NewZELObject@@", "Trying to construct something that isn't a function"},
        {{Object(NewStruct())}, "@@NewZELObject@@", "Trying to construct something that isn't a function"},
        {{RValue_Number(5)}, "@@new@@", "Trying to construct something which isn't an object"},
        {{RValue_Unset()}, "@@new@@",
         "Unable to find a handler for exception ReferenceError: Trying to find a constructor which does not exist\n"},
        {{Object(NewStruct())}, "@@new@@", "Trying to construct something that isn't a function"},
        {{Object(JS_CreateBuiltinFunction(nullptr, 0, false))}, "@@new@@",
         "Trying to construct something that does not have a constructor"},
    };
    for (Bad& b : bad) {
        RValue result = RValue_Undefined();
        EXPECT_EQ(CallBuiltin(b.builtin, &result, b.args), b.message) << b.builtin;
        RValue_MakeUndefined(&result);
    }
    // A builtin constructor's construct hook makes the object.
    RValue made = RValue_Undefined();
    // The final true gives the function its construct hook, the one difference from the last
    // failing row, and an empty error text means that nothing was raised.
    EXPECT_EQ(CallBuiltin("@@new@@", &made, {Object(JS_CreateBuiltinFunction(nullptr, 0, true))}), "");
    EXPECT_EQ(Describe(made), "struct");
}

// An instance matches when the prototype held by the function is found as the instance's own
// prototype. Here instance is linked to prototype, and a fresh struct without that link must
// answer 0.
TEST_F(Builtins, InstanceOf) {
    QVObjectBase* prototype = NewStruct();
    QVObjectBase* instance = NewStruct();
    instance->SetPrototype(prototype);
    CScriptRef* function = JS_CreateBuiltinFunction(nullptr, 0, true);
    ObjectContainer_Add(function);
    // Slot 0 is where instanceof looks for the function's prototype. The function named
    // noPrototype leaves it unfilled and so gets an error instead of a plain 0.
    RValue* slot = function->GetOrCreateMapSlot(0);
    *slot = Object(prototype);
    CScriptRef* noPrototype = JS_CreateBuiltinFunction(nullptr, 0, true);
    CScriptRef* noHook = JS_CreateBuiltinFunction(nullptr, 0, true);
    // Created exactly like the others and then stripped of its hook, so that the error ending in
    // (1) is reached by a function, while a plain struct gets the one ending in (2).
    noHook->m_hasInstance = nullptr;
    // A wrong value on the left, such as the number 3, answers 0, while a wrong function raises.
    // The exception is a function value holding a null object, which also answers 0.
    struct Case {
        RValue function, value;
        const char* answer;  // "bool 1", "bool 0", or the error message
    } cases[] = {
        {Object(function), Object(instance), "bool 1"},
        {Object(function), Object(NewStruct()), "bool 0"},
        {Object(function), RValue_Number(3), "bool 0"},
        {Object(nullptr), Object(instance), "bool 0"},
        {Object(noPrototype), Object(instance), "Left-hand side of instanceof is not an object"},
        {Object(noHook), Object(instance), "Trying to find instances of something which isn't a function (1)"},
        {Object(NewStruct()), Object(instance), "Trying to find instances of something which isn't a function (2)"},
        {RValue_Number(1), Object(instance), "Trying to look for instances of something which isn't an object"},
        {Object(function), RValue_Unset(),
         "Unable to find a handler for exception ReferenceError: lhs of instanceof does not exist\n"},
        {RValue_Unset(), Object(instance),
         "Unable to find a handler for exception ReferenceError: rhs of instanceof does not exist\n"},
    };
    for (Case& c : cases) {
        RValue result = RValue_Undefined();
        // The function comes first and the tested value second, the reverse of how the operator is
        // written. An unset second argument is therefore reported as the lhs.
        const std::string error = CallBuiltin("@@instanceof@@", &result, {c.function, c.value});
        EXPECT_EQ(error.empty() ? Describe(result) : error, c.answer);
    }
}

// The program asks isstaticok whether its statics are done and, if so, jumps over the initialiser.
// The initialiser calls rec and ends with setstatic, so the number of records equals the number of
// times it ran.
TEST_F(Builtins, StaticsAreInitialisedOnce) {
    TestGame game(
        "  isstaticok\n  bt done\n  push.e 1\n  conv.i.v\n  call.i rec argc=1\n  popz.v\n  setstatic\n"
        "done:\n  exit.i\n",
        {{"gml_Script_a"}, {"gml_Script_b"}}, {});
    CCode* a = game.MakeCode(0);
    CCode* b = game.MakeCode(1);
    RunCode(a);
    // This second run of the same code has to take the branch, leaving one record. Without the
    // mark made by setstatic there would be two.
    RunCode(a);
    EXPECT_EQ(Records().size(), 1u);
    RunCode(b);  // statics belong to each code object
    EXPECT_EQ(Records().size(), 2u);
    ASSERT_NE(a->statics, nullptr);
    EXPECT_STREQ(a->statics->m_className, "[[Method]]");
}

TEST_F(Builtins, StaticVariablesKeepTheirValueBetweenRuns) {
    // static count = 0; count += 1; return count;
    TestGame game(
        "  isstaticok\n  bt done\n  push.e 0\n  conv.i.v\n  pop.v.v $count$ kind=static\n  setstatic\n"
        "done:\n  push.v $count$ kind=static\n  push.e 1\n  add.i.v\n  pop.v.v $count$ kind=static\n"
        "  push.v $count$ kind=static\n  ret.v\n",
        {{"gml_Script_counter"}}, {});
    // One code object must serve all three runs, because the count lives in its statics. Another
    // code object built from the same source would start again at 0.
    CCode* code = game.MakeCode(0);
    // The first run sets 0 and returns 1, and later runs skip the initialiser and return 2 and 3.
    // If the initialiser ran each time, every run would return 1.
    for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(Describe(RunCode(code)), "number " + std::to_string(expected));
}

TEST_F(Builtins, CopyStaticFillsThePrototypeOnce) {
    TestGame game("exit.i\n", {{"gml_Script_ctor"}}, {{"ctor", 0, true}});
    // The statics are built by hand instead of by running the script, so the test controls exactly
    // what there is to copy.
    QVObjectBase* statics = Code_MakeStaticObject(Script_Get(0)->code);
    statics->AddReal("count", 5, eRValueFlag_Default);
    QVObjectBase* self = NewStruct();
    QVObjectBase* prototype = NewStruct();
    // The prototype of self is where the copied members land, so it has to be attached before the
    // builtin is called.
    self->SetPrototype(prototype);
    RValue result = RValue_Undefined();
    // The number 100000 stands for script 0, the same script whose statics were filled above.
    EXPECT_EQ(CallBuiltin("@@CopyStatic@@", &result, {RValue_Number(100000)}, AsInstance(self)), "");
    RValue protoValue = Object(prototype), count = RValue_Undefined();
    ASSERT_TRUE(JS_GetMember(&protoValue, "count", &count));
    EXPECT_EQ(Describe(count), "number 5");
    // Once the prototype is marked initialised, nothing more is copied.
    prototype->GetOrCreateMapSlot(kStaticsInitialisedMember)->val = 1;
    prototype->GetOrCreateMapSlot(kStaticsInitialisedMember)->kind = eRValueKind_number;
    // The source changes to 9 so that a second copy would be visible. With the old value 5 still
    // in place, the last check could not tell a skipped copy from a repeated one.
    statics->AddReal("count", 9, eRValueFlag_Default);
    EXPECT_EQ(CallBuiltin("@@CopyStatic@@", &result, {RValue_Number(0)}, AsInstance(self)), "");
    JS_GetMember(&protoValue, "count", &count);
    EXPECT_EQ(Describe(count), "number 5");
}

TEST_F(Builtins, LiteralsAndScopeValues) {
    QVObjectBase* self = NewStruct();
    QVObjectBase* other = NewStruct();
    RValue array = RValue_Undefined();
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "x");
    // Called natively, the elements are given in array order, unlike the assembled programs, which
    // push the last one first.
    EXPECT_EQ(CallBuiltin("@@NewZELArray@@", &array, {RValue_Number(1), text, RValue_Number(3)}), "");
    ASSERT_EQ(Describe(array), "array 3");
    EXPECT_EQ(Describe(array.pArray->m_elements[0]), "number 1");
    EXPECT_EQ(Describe(array.pArray->m_elements[1]), "string 'x'");
    EXPECT_EQ(Describe(array.pArray->m_elements[2]), "number 3");
    EXPECT_EQ(array.pArray->m_owner, 0);
    RValue_MakeUndefined(&array);

    RValue object = RValue_Undefined();
    RValue name = RValue_Undefined(), value = RValue_Undefined();
    RValue_CreateString(&name, "health");
    RValue_CreateString(&value, "full");
    // Arguments are read as pairs, a member name followed by its value.
    EXPECT_EQ(CallBuiltin("@@NewObject@@", &object, {name, value}), "");
    RValue member = RValue_Undefined();
    ASSERT_TRUE(JS_GetMember(&object, "health", &member));
    EXPECT_EQ(Describe(member), "string 'full'");
    EXPECT_EQ(QVObjectBase_FindByName(object.pObj, "health")->flags, eRValueFlag_Default);
    RValue_MakeUndefined(&member);

    // Self and other must be different objects here, or an answer of self would pass for other.
    // CallBuiltin passes one instance for both, so the function is called through its entry.
    const SBuiltinFunction* entry = Function_Entry(Function_FindBuiltin("@@Other@@"));
    RValue got = RValue_Undefined();
    entry->function(got, AsInstance(self), AsInstance(other), 0, nullptr);
    EXPECT_EQ(got.pObj, other);
    for (const char* n : {"@@This@@", "@@Global@@", "@@GlobalScope@@", "@@Null@@", "@@NullObject@@"}) {
        got = RValue_Undefined();
        Function_Entry(Function_FindBuiltin(n))->function(got, AsInstance(self), AsInstance(other), 0, nullptr);
        // The two names for the global scope fall through to the last branch: both must give the
        // same global object.
        const std::string expected = std::string(n) == "@@This@@"       ? "struct self"
                                     : std::string(n) == "@@Null@@"     ? "null"
                                     : std::string(n) == "@@NullObject@@" ? "null object"
                                                                          : "struct global";
        // Describe says just "struct" for self and for the global object alike, so those two are
        // recognised by pointer. The kind is tested first because pObj has meaning just for an
        // object value.
        const std::string seen = RValue_Kind(got) == eRValueKind_object && got.pObj == self       ? "struct self"
                                 : RValue_Kind(got) == eRValueKind_object && got.pObj == g_pGlobal ? "struct global"
                                                                                                   : Describe(got);
        EXPECT_EQ(seen, expected) << n;
    }

    // "@@delete@@" releases its argument.
    RValue doomed = RValue_Undefined();
    RValue_CreateString(&doomed, "gone");
    RValue args[1] = {doomed};
    // The builtin is given a local array so that its effect on the argument slot can be seen
    // afterwards; with CallBuiltin the caller could not look at the slot.
    Function_Entry(Function_FindBuiltin("@@delete@@"))->function(got, nullptr, nullptr, 1, args);
    EXPECT_EQ(Describe(args[0]), "undefined");
}

// The texts are full of conversion marks such as %s and %n. Used as a format, they would read
// arguments nobody passed, and %n would write to memory, so they have to come out character for
// character.
TEST_F(Builtins, HarnessTextsAreNeverAFormat) {
    RValue result = RValue_Undefined();
    RValue text = RValue_Undefined();
    RValue_CreateString(&text, "100%s %d %n done");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CallBuiltin("$PRINT", &result, {text}), "");
    const std::string printed = testing::internal::GetCapturedStdout();
    // Searching instead of comparing the whole output allows the builtin to print something around
    // the text, such as a line end.
    EXPECT_NE(printed.find("100%s %d %n done"), std::string::npos) << printed;
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"}) {
        // A new string is made for each name because the previous round cleared the last one after
        // its error.
        RValue_CreateString(&text, "failed at %s%s%n");
        EXPECT_EQ(CallBuiltin(name, &result, {text}), "failed at %s%s%n") << name;
        RValue_MakeUndefined(&text);
    }
}

TEST_F(Builtins, SpecialInstructions) {
    // The chkindex rows sit on both edges: 0 and 31999 pass through unchanged, while -1 and 32000
    // raise. The break -10 rows answer 1 for undefined and 0 for both zero and null. For pushaf
    // the elements are pushed as 30, 20, 10 to build [10, 20, 30], so index 1 gives 20.
    struct Case {
        const char* source;
        const char* result;  // Describe() of the result, or the error message
    } cases[] = {
        {"push.i 31999\nchkindex\nconv.i.v\nret.v", "number 31999"},
        {"push.i 0\nchkindex\nconv.i.v\nret.v", "number 0"},
        {"push.d 32000\nconv.d.i\nchkindex\nconv.i.v\nret.v", "Array index must be < 32000"},
        {"push.i -1\nchkindex\nconv.i.v\nret.v", "Array index must be positive"},
        {"call.i undef argc=0\nbreak -10\nconv.i.v\nret.v", "number 1"},
        {"push.e 0\nconv.i.v\nbreak -10\nconv.i.v\nret.v", "number 0"},
        {"call.i @@Null@@ argc=0\nbreak -10\nconv.i.v\nret.v", "number 0"},
        // [10, 20, 30][1]
        {"push.e 30\nconv.i.v\npush.e 20\nconv.i.v\npush.e 10\nconv.i.v\ncall.i @@NewZELArray@@ argc=3\n"
         "push.i 1\npushaf\nret.v",
         "number 20"},
        {"push.e 10\nconv.i.v\ncall.i @@NewZELArray@@ argc=1\npush.i 4\npushaf\nret.v",
         "Variable Index [4] out of range [1]"},
        {"push.e 10\nconv.i.v\npush.i 0\npushac\nret.v", "variable is not an array"},
        // setowner then an array literal keeps no owner while the owner register holds 7.
        {"push.i 7\nsetowner\npush.e 1\nconv.i.v\ncall.i @@NewZELArray@@ argc=1\nret.v", "array 1"},
    };
    for (const Case& c : cases) {
        TestGame game(c.source, {{"event"}}, {});
        std::string seen;
        try {
            RValue r = RunCode(game.MakeCode(0));
            seen = Describe(r);
            RValue_MakeUndefined(&r);
        } catch (const QVZELException& e) {
            // A raised error and a normal result end up in the same string, so a row that should
            // fail but returns a value is reported as a mismatch too.
            seen = ReadException(e.value).message;
        }
        EXPECT_EQ(seen, c.result) << c.source;
    }
}

TEST_F(Builtins, ArrayReferencesWriteIntoNestedArrays) {
    // a = [[1, 2]]; a[0][1] = 9 through pushac (element reference) and popaf (store), then
    // a[0][1] is read back with pushaf twice.
    static RValue kept;
    // The array has to be reachable again after the program has stored into it, so it is parked in
    // a static variable. A static needs no capture, which keeps both lambdas usable as plain
    // functions.
    EnsureBuiltin("keep_value", [](RValue& result, CInstance*, CInstance*, int, RValue* args) {
        RValue_Copy(&kept, &args[0]);
        RValue_Copy(&result, &args[0]);
    }, 1);
    EnsureBuiltin("kept_value", [](RValue& result, CInstance*, CInstance*, int, RValue*) {
        RValue_Copy(&result, &kept);
    }, 0);
    // The value 9 goes on the stack before the reference and index that popaf consumes. Pushac
    // yields a reference to the inner array, so the store must reach the array held in kept. The
    // final read fetches the outer array afresh: if pushac had handed out a detached copy, it
    // would give 2 instead of 9.
    TestGame game(
        "  push.e 2\n  conv.i.v\n  push.e 1\n  conv.i.v\n  call.i @@NewZELArray@@ argc=2\n"
        "  call.i @@NewZELArray@@ argc=1\n"
        "  call.i keep_value argc=1\n"
        "  popz.v\n"
        "  push.e 9\n  conv.i.v\n"                  // the value
        "  call.i kept_value argc=0\n"
        "  push.i 0\n  pushac\n"                     // reference to a[0]
        "  push.i 1\n  popaf\n"                      // a[0][1] = 9
        "  call.i kept_value argc=0\n"
        "  push.i 0\n  pushaf\n  push.i 1\n  pushaf\n"
        "  ret.v\n",
        {{"event"}}, {});
    // The static outlives one run of the test, so it is reset here and cleared at the end, when
    // the array is no longer needed.
    kept = RValue_Undefined();
    RValue r = RunCode(game.MakeCode(0));
    EXPECT_EQ(Describe(r), "number 9");
    RValue_MakeUndefined(&kept);
}

}  // namespace

namespace {

ZARNITH_ROUTINE(F_TableSum) {
    // Each argument leaves its own trace in the sum, so a wrong default shows in the result. An
    // absent text counts as no text and adds nothing: 5 alone gives 5, 5 and 2 give 7, and a text
    // on top gives 107.
    SetNumber(result, ArgInt(argc, args, 0) + ArgReal(argc, args, 1) + (ArgText(argc, args, 2) ? 100 : 0));
}
ZARNITH_ROUTINE(F_TableNext) { SetNumber(result, ArgReal(argc, args, 0) + ArgReal(argc, args, 1)); }

// A group registers through its table, row by row in its order with its counts. A call through
// the VM with fewer arguments than the registered count reads those it was not given as their
// defaults.
TEST_F(Builtins, TableRowsInOrderAndShortCalls) {
    // Registration lasts beyond a single test run, so the table is added just when its first name
    // is not yet known. This keeps a repeated run from adding the rows twice.
    if (Function_FindBuiltin("table_sum") < 0) {
        const SFunctionRow rows[] = {{"table_sum", F_TableSum, 3}, {"table_next", F_TableNext, 2}};
        Function_AddTable(rows);
    }
    const int index = Function_FindBuiltin("table_sum");
    // The checks below use this index and the one after it, so the test stops here if the name was
    // not found.
    ASSERT_GE(index, 0);
    EXPECT_EQ(Function_FindBuiltin("table_next"), index + 1);
    EXPECT_EQ(Function_GetArgCount(index), 3);
    EXPECT_EQ(Function_GetArgCount(index + 1), 2);
    // The last argument is pushed first: in the third row 2 goes on the stack before 5, so 5 is
    // argument 0 and 2 is argument 1. The rows go from no arguments up to the registered three.
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {
        {"call.i table_sum argc=0", "number 0"},
        {"push.d 5\nconv.d.v\ncall.i table_sum argc=1", "number 5"},
        {"push.d 2\nconv.d.v\npush.d 5\nconv.d.v\ncall.i table_sum argc=2", "number 7"},
        {"push.s \"t\"\nconv.s.v\npush.d 2\nconv.d.v\npush.d 5\nconv.d.v\ncall.i table_sum argc=3", "number 107"},
    };
    for (const auto& c : cases) {
        TestGame game(std::string(c.code) + "\nret.v\n", {{"event"}}, {});
        RValue result = RunCode(game.MakeCode(0));
        EXPECT_EQ(Describe(result), c.expected) << c.code;
        RValue_MakeUndefined(&result);
    }
    // The second row is called with its full count, so no default is involved: 2 is the first
    // argument, 1 the second, and the sum is 3.
    TestGame game("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i table_next argc=2\nret.v\n", {{"event"}}, {});
    RValue result = RunCode(game.MakeCode(0));
    EXPECT_EQ(Describe(result), "number 3");
    RValue_MakeUndefined(&result);
}

}  // namespace

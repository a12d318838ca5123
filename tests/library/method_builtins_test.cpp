// Methods taken apart and weak references, through the interpreter.
#include <gtest/gtest.h>

#include "../world/vm/test_game.h"
#include "library_test_support.h"
#include "zarnith/library/math_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/weak_ref.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Undefined;

// Builds builtin calls as expression text with Call, nests them freely, and evaluates them to
// shown text, an error or a kept value. Calls on builtins go straight through Show and ErrorOf,
// while those that need a script run in a TestGame that RunWithScript makes for that one
// evaluation. Since an expression is only text until evaluated, a saved one such as absMethod,
// unbound or ref runs afresh at each use. Structs made in C++ enter the text through StructValue.
struct MethodBuiltins : libtest::LibraryTest {};

// Fills in both the pointer and the kind by hand, then has Value render the result as expression
// text. A test can so pass an object it holds in C++ to a builtin and later compare pointers.
std::string StructValue(QVObjectBase* object) {
    RValue v = RValue_Undefined();
    v.pObj = object;
    v.kind = eRValueKind_object;
    return libtest::Value(v);
}

TEST_F(MethodBuiltins, BuiltinFunctionObjectsAndIndices) {
    // Looked up instead of written out, so the expected index does not depend on the order of
    // registration.
    const int abs = Function_FindBuiltin("abs");
    // A builtin's index gives its function object whatever the scope, bound to nothing.
    const std::string absMethod = Call("method", {Num(-16), Num(abs)});
    EXPECT_EQ(Show(absMethod), "method");
    EXPECT_EQ(Show(Call("method_get_index", {absMethod})), "number " + std::to_string(abs));
    EXPECT_EQ(Show(Call("method_get_self", {absMethod})), "undefined");
    // An index that names no function, negative or far too large, answers undefined without
    // raising.
    EXPECT_EQ(Show(Call("method", {Undefined(), Num(-1)})), "undefined");
    EXPECT_EQ(Show(Call("method", {Undefined(), Num(0x1000000 + 200000)})), "undefined");
    // A positive scope is looked up as an instance id, and a missing instance raises before any
    // method is made.
    EXPECT_EQ(ErrorOf(Call("method", {Num(123456), Num(100000)})), "Unable to find instance for id 123456");
    EXPECT_EQ(Show(Call("method_get_index", {Num(3)})), "undefined");
    EXPECT_EQ(ErrorOf(Call("method_get_index", {Call("@@NewZELArray@@")})), "unhandled type for JS_IsCallable 2");
}

// Runs the expression in a game whose script 0 is "scr"; the result is kept by the caller.
RValue RunWithScript(const std::string& expression) {
    // Code entry 0 is the expression followed by ret.v, which hands its value back; the script's
    // body is entry 1, as the last list says.
    TestGame game("event:\n" + expression + "\nret.v\nscript:\nret.v\n",
                  {{"event", "event"}, {"gml_Script_scr", "script"}}, {{"scr", 1}});
    return RunCode(game.MakeCode(0));
}

// The text must be taken before RValue_MakeUndefined lets the value go.
std::string ShowWithScript(const std::string& expression) {
    RValue v = RunWithScript(expression);
    std::string shown = Describe(v);
    RValue_MakeUndefined(&v);
    return shown;
}

TEST_F(MethodBuiltins, ScriptMethodsBindTheirScope) {
    QVObjectBase* scope = NewStruct();
    // In this game 100000 refers to script 0, scr.
    const std::string unbound = Call("method", {Undefined(), Num(100000)});
    EXPECT_EQ(ShowWithScript(unbound), "method");
    EXPECT_EQ(ShowWithScript(Call("method_get_index", {unbound})), "number 100000");
    EXPECT_EQ(ShowWithScript(Call("method_get_self", {unbound})), "undefined");
    EXPECT_EQ(ShowWithScript(Call("method", {Num(-16), Num(100000)})), "method");
    // Rebinding an existing method keeps its script.
    const std::string bound = Call("method", {StructValue(scope), unbound});
    // Kept as a value because the check is on identity: the bound self has to be the very struct
    // passed in. Its kind is asserted first, as pObj means something only for an object.
    RValue self = RunWithScript(Call("method_get_self", {bound}));
    ASSERT_EQ(RValue_Kind(self), eRValueKind_object);
    EXPECT_EQ(self.pObj, scope);
    RValue_MakeUndefined(&self);
    EXPECT_EQ(ShowWithScript(Call("method_get_index", {bound})), "number 100000");
}

TEST_F(MethodBuiltins, WeakReferences) {
    QVObjectBase* target = NewStruct();
    const std::string ref = Call("weak_ref_create", {StructValue(target)});
    EXPECT_EQ(Show(Call("weak_ref_alive", {ref})), "bool 1");
    // A struct that is no weak reference answers undefined, not false.
    EXPECT_EQ(Show(Call("weak_ref_alive", {StructValue(target)})), "undefined");
    EXPECT_EQ(ErrorOf(Call("weak_ref_create", {Num(1)})), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(ErrorOf(Call("weak_ref_create")), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(ErrorOf(Call("weak_ref_alive")), "incorrect number of arguments to weak_ref_alive");

    // A reference whose target has gone reads as dead.
    const std::string dead = StructValue(new CWeakRef());
    EXPECT_EQ(Show(Call("weak_ref_alive", {dead})), "bool 0");
    // The optional arguments are a start index and a length. From -1 a length of 2 covers -1 and
    // 0, so the living reference at 0 gives bool 1; a length of 1 covers nothing in the array and
    // gives undefined, as does a start of 5 among three elements. An element that is no weak
    // reference makes the answer undefined even after a living one.
    const struct {
        std::string expression;
        const char* shown;
    } anyAlive[] = {
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {dead, ref})}), "bool 1"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {dead, dead})}), "bool 0"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {ref, Num(1)})}), "undefined"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {dead, ref, dead}), Num(5)}), "undefined"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {dead, ref, dead}), Num(2)}), "bool 0"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {ref, dead, dead}), Num(-1), Num(2)}), "bool 1"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {ref, dead, dead}), Num(-1), Num(1)}), "undefined"},
        {Call("weak_ref_any_alive", {Call("@@NewZELArray@@", {dead, ref}), Num(0), Num(1)}), "bool 0"},
    };
    for (const auto& c : anyAlive) EXPECT_EQ(Show(c.expression), c.shown) << c.expression;
    EXPECT_EQ(ErrorOf(Call("weak_ref_any_alive", {Num(1)})), "first argument to weak_ref_any_alive is not an array");
    // An empty array raises instead of answering false.
    EXPECT_EQ(ErrorOf(Call("weak_ref_any_alive", {Call("@@NewZELArray@@")})),
              "array passed to weak_ref_any_alive is invalid");
    EXPECT_EQ(ErrorOf(Call("weak_ref_any_alive")), "incorrect number of arguments to weak_ref_any_alive");
}

}  // namespace

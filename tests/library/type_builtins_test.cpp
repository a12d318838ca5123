// Type tests, kind names, class names and conversions through the interpreter.
#include <gtest/gtest.h>

#include <cmath>

#include "../world/vm/test_game.h"
#include "library_test_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/errors.h"

namespace {

using libtest::Bool;
using libtest::Call;
using libtest::Int64;
using libtest::Num;
using libtest::Str;
using libtest::Undefined;

// Takes the whole kind word, not just the kind, so a test can pass extra high bits such as
// eRValueKind_number | 0x80000000u.
RValue Raw(std::uint32_t kind, std::int64_t payload = 0) {
    RValue v;
    RValue_SetRaw(v, kind, payload);
    return v;
}

// Stores the pointer as given and counts no reference here, so the object must outlive every use
// of the value.
RValue ObjectValue(QVObjectBase* object) {
    RValue v = Raw(eRValueKind_object);
    v.pObj = object;
    return v;
}

// Yields expression text rather than a value: Call nests such strings as arguments, and NumberOf,
// TextOf, Show or ErrorOf later runs the finished expression.
std::string Kind(std::uint32_t kind, std::int64_t payload = 0) { return libtest::Value(Raw(kind, payload)); }

std::string ArrayOf(const std::vector<std::string>& elements) { return Call("@@NewZELArray@@", elements); }

// Repeats the expression for 1, so the length is the one thing that varies between the is_matrix
// rows: 15 and 17 elements fail where 16 pass.
std::vector<std::string> Numbers(int count) { return std::vector<std::string>(static_cast<std::size_t>(count), Num(1)); }

// A method bound to nothing, made by the test builtins as compiled code does.
std::string AMethod() {
    // The function is looked up by name when the expression is built, so the number passed to bind
    // follows the registry instead of being fixed here.
    return Call("bind", {Undefined(), Num(Function_FindBuiltin("add_all"))});
}

struct TypeBuiltins : libtest::LibraryTest {};

// The rows separate three strictnesses: is_real wants the exact number kind, is_numeric also takes
// int32, int64, bool and ref, and neither parses text, so the string "5" is not numeric.
TEST_F(TypeBuiltins, KindTests) {
    // A struct that is not callable. It must pass is_struct and fail is_method, whereas a method
    // passes both.
    QVObjectBase* plain = NewStruct();
    const struct {
        const char* test;
        std::string value;
        double expected;
    } cases[] = {
        {"is_real", Num(1), 1}, {"is_real", Kind(eRValueKind_int32, 1), 0}, {"is_numeric", Kind(eRValueKind_int32, 1), 1},
        {"is_numeric", Bool(true), 1}, {"is_numeric", Str("5"), 0}, {"is_numeric", Kind(eRValueKind_ref, 1), 1},
        {"is_numeric", Int64(5), 1}, {"is_numeric", Undefined(), 0},
        {"is_bool", Bool(false), 1}, {"is_bool", Num(0), 0}, {"is_string", Str(""), 1}, {"is_string", Num(1), 0},
        {"is_array", ArrayOf({}), 1}, {"is_undefined", Undefined(), 1}, {"is_undefined", Call("@@Null@@"), 0},
        {"is_int32", Kind(eRValueKind_int32), 1}, {"is_int64", Int64(1), 1}, {"is_int64", Num(1), 0},
        {"is_ptr", Kind(eRValueKind_ptr), 1}, {"is_vec3", Kind(eRValueKind_vec3), 1}, {"is_vec4", Kind(eRValueKind_vec4), 1},
        // A value marked inside a data structure has another kind word.
        {"is_real", Kind(eRValueKind_number | 0x80000000u), 0}, {"is_numeric", Kind(eRValueKind_number | 0x80000000u), 1},
        {"is_matrix", Kind(eRValueKind_vec44), 1}, {"is_matrix", ArrayOf(Numbers(16)), 1},
        {"is_matrix", ArrayOf(Numbers(15)), 0}, {"is_matrix", ArrayOf(Numbers(17)), 0},
        {"is_struct", libtest::Value(ObjectValue(plain)), 1}, {"is_struct", AMethod(), 1},
        {"is_struct", Call("@@NullObject@@"), 0}, {"is_struct", Num(1), 0},
        {"is_method", AMethod(), 1}, {"is_method", libtest::Value(ObjectValue(plain)), 0}, {"is_method", Num(3), 0},
        {"is_nan", Num(NAN), 1}, {"is_nan", Num(1), 0}, {"is_nan", Str("abc"), 0}, {"is_nan", ArrayOf({}), 0},
        {"is_infinity", Num(INFINITY), 1}, {"is_infinity", Num(-INFINITY), 1}, {"is_infinity", Num(1e308), 0},
        {"is_infinity", Str("x"), 0},
    };
    // The builtin's name and the argument text are streamed because all rows share this one
    // assertion and a failure would not otherwise tell which row it was.
    for (const auto& c : cases) EXPECT_EQ(NumberOf(Call(c.test, {c.value})), c.expected) << c.test << "\n" << c.value;

    // The element kinds matter as well as the length. Sixteen elements with one string among them
    // are refused although the text is a digit, while an int64 in the same place is accepted.
    std::vector<std::string> withText = Numbers(16);
    withText[7] = Str("1");
    EXPECT_EQ(NumberOf(Call("is_matrix", {ArrayOf(withText)})), 0);
    withText[7] = Int64(1);
    EXPECT_EQ(NumberOf(Call("is_matrix", {ArrayOf(withText)})), 1);
}

// An instance travels in a value of the same object kind as a struct, so the builtins have to look
// at the object itself to tell them apart.
TEST_F(TypeBuiltins, IsStructRefusesInstances) {
    TestWorld world;
    // Type 0 is set up before Make is given the same 0.
    world.Type(0, "obj_player");
    CInstance* player = world.Make(0, 100001);
    EXPECT_EQ(NumberOf(Call("is_struct", {libtest::Value(ObjectValue(player))})), 0);
    EXPECT_EQ(TextOf(Call("instanceof", {libtest::Value(ObjectValue(player))})), "instance");
}

// Asking whether "abc" is NaN has to read it as a number, which fails. The test checks that the
// failure becomes a plain 0 and leaves no error behind.
TEST_F(TypeBuiltins, NumberReadsOfTheNaNTestsRaiseNothing) {
    // The error state is global, so it is cleared first; otherwise an error left by an earlier
    // test would fail the check below.
    g_ErrorState.occurred = false;
    EXPECT_EQ(NumberOf(Call("is_nan", {Str("abc")})), 0);
    EXPECT_FALSE(g_ErrorState.occurred);
    // The mute must be down again after the call, or it would carry over into later code that
    // shares this state.
    EXPECT_FALSE(g_ErrorState.muted);
}

// typeof ignores the high bit in the last row and still says "bool", unlike is_real, which refuses
// a number with an extra bit. Kind 16 has no name and gives "unknown", and undefined and null stay
// distinct.
TEST_F(TypeBuiltins, KindNames) {
    const struct {
        std::string value;
        const char* name;
    } cases[] = {
        {Num(1), "number"}, {Str("a"), "string"}, {ArrayOf({}), "array"}, {Kind(eRValueKind_ptr), "ptr"},
        {Kind(eRValueKind_vec3), "vec3"}, {Undefined(), "undefined"}, {Call("new_struct"), "struct"},
        {AMethod(), "method"}, {Kind(eRValueKind_int32), "int32"}, {Kind(eRValueKind_vec4), "vec4"},
        {Kind(eRValueKind_vec44), "vec44"}, {Int64(2), "int64"}, {Kind(eRValueKind_accessor), "accessor"},
        {Call("@@Null@@"), "null"}, {Bool(true), "bool"}, {Kind(eRValueKind_iterator), "iterator"},
        {Kind(eRValueKind_ref), "ref"}, {Kind(16), "unknown"}, {Kind(eRValueKind_bool | 0x40000000u), "bool"},
    };
    for (const auto& c : cases) EXPECT_EQ(TextOf(Call("typeof", {c.value})), c.name) << c.value;
    // An unset value is an error, not one more kind name.
    EXPECT_EQ(ErrorOf(Call("typeof", {Call("unset_value")})), "typeof : argument is unset");
}

// The prefix "zel_Script_" is cut from a class name, so "zel_Script_Point" gives "Point". What
// remains of the anonymous struct's name, "___struct___12", is reported as plain "struct", and a
// name without the prefix, such as "Vector", comes back unchanged.
TEST_F(TypeBuiltins, ClassNames) {
    QVObjectBase* anonymous = NewStruct();
    anonymous->m_className = "zel_Script____struct___12";
    QVObjectBase* point = NewStruct();
    point->m_className = "zel_Script_Point";
    QVObjectBase* native = NewStruct();
    native->m_className = "Vector";
    QVObjectBase* nameless = NewStruct();
    // With no class name an ordinary object gives "<unknown>", while the global object in the same
    // state gives "global".
    nameless->m_className = nullptr;
    // The game's global object is made without a class name.
    const char* globalName = g_pGlobal->m_className;
    // This changes an object shared with other tests, so the old pointer is saved above and put
    // back at the end. EXPECT checks do not leave the function when they fail, so the restore is
    // still reached.
    g_pGlobal->m_className = nullptr;
    const struct {
        std::string value;
        const char* name;  // null: undefined
    } cases[] = {
        {libtest::Value(ObjectValue(anonymous)), "struct"}, {libtest::Value(ObjectValue(point)), "Point"},
        {libtest::Value(ObjectValue(native)), "Vector"}, {libtest::Value(ObjectValue(nameless)), "<unknown>"},
        {Call("@@Global@@"), "global"}, {AMethod(), "function"}, {Num(3), nullptr}, {Call("@@NullObject@@"), nullptr},
        {Str("Point"), nullptr},
    };
    for (const auto& c : cases) {
        // A value that is no object gives undefined rather than a string, so it is compared
        // through Show instead of TextOf.
        if (c.name)
            EXPECT_EQ(TextOf(Call("instanceof", {c.value})), c.name) << c.value;
        else
            EXPECT_EQ(Show(Call("instanceof", {c.value})), "undefined") << c.value;
    }
    EXPECT_EQ(ErrorOf(Call("instanceof", {Num(1), Num(2)})), "too many arguments to instanceof");
    // A call without arguments gets the same message as one with two, because the wording covers
    // any count other than one.
    EXPECT_EQ(ErrorOf(Call("instanceof")), "too many arguments to instanceof");
    g_pGlobal->m_className = globalName;
}

TEST_F(TypeBuiltins, Conversions) {
    const struct {
        std::string expression;
        const char* shown;
    } cases[] = {
        {Call("real", {Str("12abc")}), "number 12"}, {Call("real", {Str("  -2.5e1x")}), "number -25"},
        {Call("real", {Int64(5)}), "number 5"}, {Call("real", {Bool(true)}), "number 1"},
        {Call("real", {Kind(eRValueKind_string)}), "number 0"},
        {Call("bool", {Str("TRUE")}), "bool 1"}, {Call("bool", {Str("0.7")}), "bool 1"}, {Call("bool", {Num(0.5)}), "bool 0"},
        {Call("bool", {Undefined()}), "bool 0"}, {Call("bool", {Int64(-1)}), "bool 0"},
        {Call("int64", {Num(3.9)}), "int64 3"}, {Call("int64", {Num(-3.9)}), "int64 -3"}, {Call("int64", {Str("42abc")}), "int64 42"},
        {Call("string", {Num(5)}), "string '5'"}, {Call("string", {Num(2.5)}), "string '2.50'"},
        {Call("string", {Num(1e20)}), "string '100000000000000000000.00'"}, {Call("string", {Undefined()}), "string 'undefined'"},
        {Call("string", {Int64(-7)}), "string '-7'"}, {Call("string", {Num(NAN)}), "string 'NaN'"},
        {Call("string", {Num(-INFINITY)}), "string '-inf'"},
        {Call("string", {ArrayOf({Num(1), Str("a")})}), "string '[ 1,\"a\" ]'"},
        {Call("qvAsm", {Str("anything")}), "undefined"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.expression), c.shown) << c.expression;

    // Text is read as hexadecimal without needing a prefix, so "ff" is 255.
    const RValue& pointer = Eval(Call("ptr", {Str("ff")}));
    EXPECT_EQ(RValue_Kind(pointer), eRValueKind_ptr);
    EXPECT_EQ(pointer.v64, 255);
    // A number is cut toward zero as well, so -1.5 gives -1 and not -2.
    EXPECT_EQ(Eval(Call("ptr", {Num(-1.5)})).v64, -1);

    // Messages are compared whole, including the differing prefixes REAL, bool, I64 and PTR.
    // Undefined is an error for real, int64 and ptr, although bool turns it into false.
    const struct {
        std::string expression;
        const char* message;
    } errors[] = {
        {Call("real", {Str("abc")}), "unable to convert string \"abc\" to number"},
        {Call("real", {Call("unset_value")}), "REAL argument is unset"},
        {Call("real", {Undefined()}), "REAL argument incorrect type undefined"},
        {Call("bool", {Str("maybe")}), "unable to convert string \"maybe\" to bool"},
        {Call("bool", {ArrayOf({})}), "bool argument is array"},
        {Call("int64", {Str("x")}), "unable to convert string \"x\" to int64"},
        {Call("int64", {Undefined()}), "I64 argument is undefined"},
        {Call("ptr", {Undefined()}), "PTR argument is undefined"},
    };
    for (const auto& c : errors) EXPECT_EQ(ErrorOf(c.expression), c.message) << c.expression;
}

}  // namespace

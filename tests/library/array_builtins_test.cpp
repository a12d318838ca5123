// The array builtins through the interpreter: creation, accessors and their range errors,
// comparison, copying, resizing, insertion, deletion and sorting with hostile comparators.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../world/vm/vm_test_support.h"
#include "library_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/value_depth.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/errors.h"

namespace {

using libtest::Bool;
using libtest::Call;
using libtest::Num;
using libtest::Str;

// Builds script expressions as strings, has the interpreter evaluate them, and compares the
// printed result or the error text with what is expected. Arrays that a test wants to inspect
// afterwards live in a C++ holder whose value is passed into the expressions, so one call's
// changes are there for the next. Expectations within a test therefore build on each other and
// their order matters. The last test calls the registered functions directly, because it checks a
// global that the interpreter resets.
std::string ArrayOf(const std::vector<std::string>& elements) { return Call("@@NewZELArray@@", elements); }
std::string Text(const std::string& expression) { return Call("string", {expression}); }

// An array made in C++ and handed to programs by reference, so that in-place changes show here.
struct HeldArray {
    // Writing at index i while the length is i grows the array by one, so the numbers are appended
    // in order. An empty list leaves an empty array, not an undefined value.
    HeldArray(std::initializer_list<double> numbers) {
        RValue_CreateArray(&value);
        std::int32_t i = 0;
        for (double d : numbers) {
            const RValue n = RValue_Number(d);
            Array_SetElement(&value, &n, nullptr, i++);
        }
    }
    // Releases whatever value holds at the end, which may be a different array from the one
    // created, as in the deep nesting test.
    ~HeldArray() { RValue_MakeUndefined(&value); }
    std::string Arg() const { return libtest::Value(value); }
    // Gives direct access to length, flags and elements. It reads pArray without a check, so value
    // must hold an array at that moment.
    RefDynamicArrayOfRValue* operator->() const { return value.pArray; }
    RValue value = RValue_Undefined();
};

struct ArrayBuiltins : libtest::LibraryTest {
    // Prints through the script function string, so the text has its format: strings inside an
    // array are quoted and an empty array is "[  ]" with two spaces.
    std::string Shown(const HeldArray& array) {
        return TextOf(Text(libtest::Value(array.value)));
    }
};

TEST_F(ArrayBuiltins, CreateAndLengths) {
    // Wrong arguments give quiet results here, not errors. A negative size makes an empty array;
    // the length of a number is undefined, but its height is 0. The 2D length looks at the element
    // named by the index: in [1,[1,2,3]] index 1 gives 3, while an element that is no array, or
    // index -1, gives 0.
    const struct {
        std::string expression;
        std::string shown;
    } cases[] = {
        {Text(Call("array_create", {Num(3)})), "string '[ 0,0,0 ]'"},
        {Text(Call("array_create", {Num(3), Str("ab")})), "string '[ \"ab\",\"ab\",\"ab\" ]'"},
        {Text(Call("array_create", {Num(0)})), "string '[  ]'"},
        {Text(Call("array_create", {Num(-2), Num(1)})), "string '[  ]'"},
        {Call("array_length", {Num(4)}), "undefined"},
        {Call("array_length", {ArrayOf({Num(1), Num(2)})}), "number 2"},
        {Call("array_length_1d", {ArrayOf({Num(1)})}), "number 1"},
        {Call("array_height_2d", {Num(4)}), "number 0"},
        {Call("array_height_2d", {ArrayOf({Num(1), Num(2)})}), "number 2"},
        {Call("array_length_2d", {ArrayOf({Num(1), ArrayOf({Num(1), Num(2), Num(3)})}), Num(1)}), "number 3"},
        {Call("array_length_2d", {ArrayOf({Num(1), ArrayOf({Num(1)})}), Num(0)}), "number 0"},
        {Call("array_length_2d", {ArrayOf({Num(1)}), Num(-1)}), "number 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(c.expression), c.shown) << c.expression;
}

TEST_F(ArrayBuiltins, AccessorsAndTheirRangeErrors) {
    HeldArray array{1, 2, 3};
    EXPECT_EQ(Show(Call("array_get", {array.Arg(), Num(2)})), "number 3");
    EXPECT_EQ(ErrorOf(Call("array_get", {array.Arg(), Num(5)})), "array_get :: Index [5] out of range [3]");
    EXPECT_EQ(ErrorOf(Call("array_get", {Num(1), Num(0)})), "array_get :: argument 0 is not an array 0(00000000)");

    // The post form reads first: past the end it reports and changes nothing.
    EXPECT_EQ(ErrorOf(Call("array_set_post", {array.Arg(), Num(3), Num(9)})),
              "array_set_post :: variable Index [3] out of range [3]");
    // Index 3 equals the length, where array_set would append. The post form must return an old
    // value first, and there is none.
    EXPECT_EQ(array->m_length, 3);
    // The post form returns the value it replaced, 1, and stores 7. The pre form on the next line
    // returns the value it has just stored, 8.
    EXPECT_EQ(Show(Call("array_set_post", {array.Arg(), Num(0), Num(7)})), "number 1");
    EXPECT_EQ(Show(Call("array_set_pre", {array.Arg(), Num(1), Num(8)})), "number 8");
    // Writing at the length appends, so the array now has four elements and the next range error
    // names [4].
    EXPECT_EQ(Show(Call("array_set", {array.Arg(), Num(3), Num(4)})), "undefined");
    EXPECT_EQ(Shown(array), "[ 7,8,3,4 ]");
    // A negative index is refused even by the form that can grow the array.
    EXPECT_EQ(ErrorOf(Call("array_set", {array.Arg(), Num(-1), Num(4)})),
              "array_set :: variable Index [-1] out of range [4]");
    EXPECT_EQ(ErrorOf(Call("array_set", {array.Arg(), Num(1)})), "array_set :: takes 3 arguments");
    EXPECT_EQ(ErrorOf(Call("array_set_pre", {Num(1), Num(1), Num(1)})), "array_set_pre :: argument 0 is not an array");
    // A reference to an array slot, called short: set judges argument 0 itself, set_pre what it names.
    RValue reference = RValue_Undefined();
    // The value points at the holder's own slot and owns nothing, so it needs no release, but it
    // must not outlive array.
    reference.kind = eRValueKind_ptr;
    reference.ptr = &array.value;
    // Both calls lack an argument, and the error shows which check comes first. array_set sees a
    // pointer and rejects it as no array; array_set_pre follows the pointer, finds the array and
    // then misses the third argument.
    EXPECT_EQ(ErrorOf(Call("array_set", {libtest::Value(reference), Num(1)})), "array_set :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(Call("array_set_pre", {libtest::Value(reference), Num(1)})), "array_set_pre :: takes 3 arguments");
}

TEST_F(ArrayBuiltins, TwoDimensionalForms) {
    HeldArray grid{5};
    // Writing row 2 makes it an array and grows the outer array.
    Eval(Call("array_set_2D", {grid.Arg(), Num(2), Num(1), Num(6)}));
    // The outer array had one element, so index 1 is filled with 0 and index 2 becomes a new
    // array. In that row, column 0 is filled with 0 before the 6 at column 1.
    EXPECT_EQ(Shown(grid), "[ 5,0,[ 0,6 ] ]");
    EXPECT_EQ(Show(Call("array_get_2D", {grid.Arg(), Num(2), Num(1)})), "number 6");
    EXPECT_EQ(Show(Call("array_set_2D_pre", {grid.Arg(), Num(2), Num(0), Num(3)})), "number 3");
    // The 3 returned is the value written by the line before; the slot now holds 4.
    EXPECT_EQ(Show(Call("array_set_2D_post", {grid.Arg(), Num(2), Num(0), Num(4)})), "number 3");
    EXPECT_EQ(Shown(grid), "[ 5,0,[ 4,6 ] ]");
    // The messages are compared exactly, and the function name in them is spelled 2D in some and
    // 2d in others, so both spellings have to be kept. Row 0 holds the number 5, which is why
    // reading a column of it fails.
    const struct {
        std::string expression;
        const char* error;
    } errors[] = {
        {Call("array_get_2D", {grid.Arg(), Num(0), Num(0)}), "array_get_2D :: first referenced entry is not an array"},
        {Call("array_get_2D", {grid.Arg(), Num(2), Num(7)}), "array_get_2d :: variable Index [7] out of range [2]"},
        {Call("array_get_2D", {grid.Arg(), Num(2)}), "array_get_2D :: takes 3 arguments"},
        {Call("array_get_2D", {Num(1), Num(2), Num(1)}), "array_get_2D :: argument 0 is not an array"},
        {Call("array_set_2D", {grid.Arg(), Num(2), Num(1)}), "array_set_2d :: takes 4 arguments"},
        {Call("array_set_2D", {Num(1), Num(2), Num(1), Num(1)}), "array_set_2d :: argument 0 is not an array"},
        {Call("array_set_2D", {grid.Arg(), Num(2), Num(-1), Num(1)}), "array_set_2d :: variable Index [-1] out of range [2]"},
        {Call("array_set_2D_pre", {Num(1), Num(2), Num(1), Num(1)}), "array_set_2d_pre :: argument 0 is not an array"},
        {Call("array_set_2D_post", {grid.Arg(), Num(2), Num(1)}), "array_set_2d_post :: takes 4 arguments"},
    };
    for (const auto& e : errors) EXPECT_EQ(ErrorOf(e.expression), e.error) << e.expression;
    // The post form has written before it reports a range error.
    EXPECT_EQ(ErrorOf(Call("array_set_2D_post", {grid.Arg(), Num(2), Num(3), Num(9)})),
              "array_set_2d_post :: variable Index [3] out of range [2]");
    // The error named the old length 2, yet the row has grown to four: 0 at index 2 and 9 at index
    // 3. The one-dimensional post form leaves its array alone in the same situation.
    EXPECT_EQ(Shown(grid), "[ 5,0,[ 4,6,0,9 ] ]");
}

TEST_F(ArrayBuiltins, Equals) {
    // The two expressions build separate arrays with the same contents, so a true result means
    // that elements were compared, nested ones included, and not just identity.
    const std::string a = ArrayOf({Num(1), Str("x"), ArrayOf({Num(2)})});
    const std::string b = ArrayOf({Num(1), Str("x"), ArrayOf({Num(2)})});
    EXPECT_EQ(Show(Call("array_equals", {a, b})), "bool 1");
    EXPECT_EQ(Show(Call("array_equals", {a, ArrayOf({Num(1), Str("x")})})), "bool 0");
    EXPECT_EQ(Show(Call("array_equals", {a, ArrayOf({Num(1), Str("y"), ArrayOf({Num(2)})})})), "bool 0");
    EXPECT_EQ(ErrorOf(Call("array_equals", {a, Num(1)})), "array_equals :: argument 1 is not an array");
    EXPECT_EQ(ErrorOf(Call("array_equals", {Num(1), a})), "array_equals :: argument 0 is not an array");
    EXPECT_EQ(ErrorOf(Call("array_equals", {a})), "array_equals :: takes 2 arguments");
    // Two arrays that hold each other end the comparison instead of the stack.
    HeldArray first{1}, second{1};
    // first becomes [1, second] and second becomes [1, first], so following the elements would go
    // round without end.
    Array_SetElement(&first.value, &second.value, nullptr, 1);
    Array_SetElement(&second.value, &first.value, nullptr, 1);
    EXPECT_EQ(Show(Call("array_equals", {first.Arg(), second.Arg()})), "bool 0");
    // Compared with itself, the same cyclic array is equal.
    EXPECT_EQ(Show(Call("array_equals", {first.Arg(), first.Arg()})), "bool 1");
}

// Two arrays nested as deep as the walks go compare equal, and unequal at the innermost
// element; one level deeper raises the depth error instead of ending the process.
TEST_F(ArrayBuiltins, EqualsDeepNesting) {
    // a and b hold the same innermost number and c a different one, so after wrapping the answer
    // depends on the deepest level.
    HeldArray a{1}, b{1}, c{2};
    // Puts the held array inside a new one. The element must be set before the old value is
    // released, since from then on the outer array is what keeps the inner one alive. The plain
    // assignment hands outer over to the holder, so outer is not released here.
    auto wrap = [](HeldArray& held) {
        RValue outer = RValue_Undefined();
        RValue_CreateArray(&outer);
        Array_SetElement(&outer, &held.value, nullptr, 0);
        RValue_MakeUndefined(&held.value);
        held.value = outer;
    };
    // Starts at 1 because the holder's array is already one level; the loop ends with exactly
    // VALUE_MAX_DEPTH levels, the deepest nesting that still compares.
    for (int depth = 1; depth < VALUE_MAX_DEPTH; ++depth)
        for (HeldArray* held : {&a, &b, &c}) wrap(*held);
    EXPECT_EQ(Show(Call("array_equals", {a.Arg(), b.Arg()})), "bool 1");
    EXPECT_EQ(Show(Call("array_equals", {a.Arg(), c.Arg()})), "bool 0");
    wrap(a);
    wrap(b);
    EXPECT_EQ(ErrorOf(Call("array_equals", {a.Arg(), b.Arg()})), "Value nested deeper than 100000 levels");
}

TEST_F(ArrayBuiltins, CopyResizeInsertDeletePushPop) {
    // HeldArray has no default constructor, so the empty braces pick the list constructor and
    // destination is an empty array.
    HeldArray source{1, 2, 3}, destination{};
    Eval(Call("array_copy", {destination.Arg(), Num(5), source.Arg(), Num(0), Num(3)}));
    // The copy starts at index 5 of an empty array, so indices 0 to 4 are filled with 0 before 1,
    // 2 and 3 land at 5 to 7.
    EXPECT_EQ(Shown(destination), "[ 0,0,0,0,0,1,2,3 ]");
    // Positions outside the source are skipped; copying within one array keeps its values.
    Eval(Call("array_copy", {source.Arg(), Num(1), source.Arg(), Num(0), Num(4)}));
    // Indices 1 to 3 receive the old values 1, 2 and 3; the fourth source position is past the
    // end. Copying forward in place without care would spread the first 1 over the rest.
    EXPECT_EQ(Shown(source), "[ 1,1,2,3 ]");
    // Any count below 1 copies nothing, the most negative one too.
    Eval(Call("array_copy", {destination.Arg(), Num(0), source.Arg(), Num(0), Num(-2147483648.0)}));
    EXPECT_EQ(Shown(destination), "[ 0,0,0,0,0,1,2,3 ]");
    EXPECT_EQ(ErrorOf(Call("array_copy", {source.Arg(), Num(0), Num(1), Num(0), Num(1)})),
              "array_copy :: argument 2 is not an array");

    HeldArray resized{1, 2, 3, 4, 5};
    Eval(Call("array_resize", {resized.Arg(), Num(2)}));
    EXPECT_EQ(Shown(resized), "[ 1,2 ]");
    Eval(Call("array_resize", {resized.Arg(), Num(4)}));
    // Growing again does not bring back the 3 and 4 that were cut off; new places hold 0.
    EXPECT_EQ(Shown(resized), "[ 1,2,0,0 ]");
    Eval(Call("array_resize", {resized.Arg(), Num(-3)}));
    // A negative size is taken as 0.
    EXPECT_EQ(resized->m_length, 0);
    EXPECT_EQ(ErrorOf(Call("array_resize", {Num(1), Num(2)})), "array_resize :: argument 0 is not an array");

    HeldArray list{1, 2};
    Eval(Call("array_insert", {list.Arg(), Num(1), Num(7), Num(8)}));
    EXPECT_EQ(Shown(list), "[ 1,7,8,2 ]");
    Eval(Call("array_insert", {list.Arg(), Num(6), Num(9)}));
    // The list had four elements, so inserting at 6 first fills indices 4 and 5 with 0.
    EXPECT_EQ(Shown(list), "[ 1,7,8,2,0,0,9 ]");
    EXPECT_EQ(ErrorOf(Call("array_insert", {list.Arg(), Num(-1), Num(9)})), "array_insert :: base index cannot be negative");

    Eval(Call("array_delete", {list.Arg(), Num(1), Num(2)}));
    EXPECT_EQ(Shown(list), "[ 1,2,0,0,9 ]");
    // An index equal to the length is accepted and deletes nothing; the error table below shows
    // that one further is refused.
    Eval(Call("array_delete", {list.Arg(), Num(5), Num(1)}));
    EXPECT_EQ(list->m_length, 5);
    Eval(Call("array_delete", {list.Arg(), Num(1), Num(10)}));
    // The count of 10 reaches past the end and is cut to the four elements that follow index 1.
    EXPECT_EQ(Shown(list), "[ 1 ]");
    const struct {
        std::string expression;
        const char* error;
    } errors[] = {
        {Call("array_delete", {list.Arg(), Num(2), Num(1)}), "array_delete :: index is not within the array bounds"},
        {Call("array_delete", {list.Arg(), Num(-1), Num(1)}), "array_delete :: base index cannot be negative"},
        {Call("array_delete", {list.Arg(), Num(0), Num(-1)}), "array_delete :: count delete cannot be negative"},
        {Call("array_delete", {Num(0), Num(0), Num(1)}), "array_delete :: argument 0 is not an array"},
        {Call("array_push", {Num(0), Num(0)}), "array_push :: argument 0 is not an array"},
        {Call("array_pop", {Num(0)}), "array_pop :: argument 0 is not an array"},
    };
    for (const auto& e : errors) EXPECT_EQ(ErrorOf(e.expression), e.error) << e.expression;

    Eval(Call("array_push", {list.Arg(), Str("a"), Str("b")}));
    // The list is still [1] after the refused calls, and one push appends both values in argument
    // order.
    EXPECT_EQ(Shown(list), "[ 1,\"a\",\"b\" ]");
    EXPECT_EQ(Show(Call("array_pop", {list.Arg()})), "string 'b'");
    EXPECT_EQ(list->m_length, 2);
    HeldArray empty{};
    // Popping an empty array gives undefined, not an error.
    EXPECT_EQ(Show(Call("array_pop", {empty.Arg()})), "undefined");
}

TEST_F(ArrayBuiltins, ImmutableArraysRefuseChanges) {
    HeldArray frozen{3, 1, 2};
    // The flag is set straight on the array, after the constructor has filled it, since writes are
    // refused from here on.
    frozen->m_arrayFlags |= eArrayFlag_Immutable;
    // Sorting would keep the length, yet it is refused with the same resize message as the other
    // three. Writing an element has its own message.
    for (const std::string& e : {Call("array_sort", {frozen.Arg(), Bool(true)}), Call("array_resize", {frozen.Arg(), Num(1)}),
                                 Call("array_insert", {frozen.Arg(), Num(0), Num(1)}),
                                 Call("array_delete", {frozen.Arg(), Num(0), Num(1)})})
        EXPECT_EQ(ErrorOf(e), "Unable to resize an immutable array") << e;
    EXPECT_EQ(ErrorOf(Call("array_set", {frozen.Arg(), Num(0), Num(1)})), "Unable to write to immutable array");
    EXPECT_EQ(Shown(frozen), "[ 3,1,2 ]");
}

// A refused call changes nothing also where the error does not end it (errors muted, as while
// the debugger evaluates a watch).
TEST_F(ArrayBuiltins, RefusalsHoldWhileErrorsAreMuted) {
    HeldArray frozen{3, 1, 2};
    frozen->m_arrayFlags |= eArrayFlag_Immutable;
    HeldArray open{1, 2, 3};
    const std::string calls[] = {
        Call("array_sort", {frozen.Arg(), Bool(true)}),          Call("array_resize", {frozen.Arg(), Num(1)}),
        Call("array_insert", {frozen.Arg(), Num(0), Num(1)}),   Call("array_delete", {frozen.Arg(), Num(0), Num(1)}),
        Call("array_set_post", {open.Arg(), Num(3), Num(9)}),   Call("array_set_post", {open.Arg(), Num(-1), Num(9)}),
    };
    // With errors muted a report returns to the builtin, so the builtin itself has to stop there
    // instead of going on to change the array.
    g_ErrorState.muted = true;
    for (const std::string& call : calls) Eval(call);
    g_ErrorState.muted = false;
    // Both fields are global, so they are put back before the arrays are printed and before other
    // tests run.
    g_ErrorState.occurred = false;
    EXPECT_EQ(Shown(frozen), "[ 3,1,2 ]");
    EXPECT_EQ(Shown(open), "[ 1,2,3 ]");
}

// Comparators handed to "array_sort" as builtin indices, as a script passes a function.
RValue* g_sorted = nullptr;  // the array the resizing comparator shrinks
// Positive when the second value is larger, which sorts it first: for 2 and 5 the result is 3, so
// 5 comes before 2.
void F_Descending(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    result = RValue_Number(RValue_ToReal(&args[1]) - RValue_ToReal(&args[0]));
}
// Returns -1, 0 or 1 without looking at its arguments, so its answers may contradict each other
// and give no usable order.
void F_Liar(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_Number((std::rand() % 3) - 1);
}
// Drops the array's last element on each call until one is left, then answers with an ordinary
// ascending comparison. It reaches the array through g_sorted, because its arguments are just the
// two values compared.
void F_Shrinker(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    RefDynamicArrayOfRValue* array = g_sorted->pArray;
    if (array->m_length > 1) {
        RValue_MakeUndefined(&array->m_elements[array->m_length - 1]);
        array->SetLength(array->m_length - 1);
    }
    result = RValue_Number(RValue_ToReal(&args[0]) - RValue_ToReal(&args[1]));
}

TEST_F(ArrayBuiltins, SortOrdersAndHostileComparators) {
    HeldArray numbers{3, 1, 2, 5, 4};
    Eval(Call("array_sort", {numbers.Arg(), Bool(true)}));
    EXPECT_EQ(Shown(numbers), "[ 1,2,3,4,5 ]");
    Eval(Call("array_sort", {numbers.Arg(), Bool(false)}));
    EXPECT_EQ(Shown(numbers), "[ 5,4,3,2,1 ]");
    EnsureBuiltin("test_descending", F_Descending, 2);
    EnsureBuiltin("test_liar", F_Liar, 2);
    EnsureBuiltin("test_shrinker", F_Shrinker, 2);
    // Sorted ascending first, so that the descending order afterwards must come from the
    // comparator and not from the earlier sort.
    Eval(Call("array_sort", {numbers.Arg(), Bool(true)}));
    // The kind of the second argument decides: a bool picks the direction, a number names the
    // builtin to call as comparator.
    Eval(Call("array_sort", {numbers.Arg(), Num(Function_FindBuiltin("test_descending"))}));
    EXPECT_EQ(Shown(numbers), "[ 5,4,3,2,1 ]");

    // A comparator that answers at random still leaves a permutation of the elements.
    HeldArray many{};
    for (int i = 0; i < 200; ++i) {
        const RValue n = RValue_Number(i);
        Array_SetElement(&many.value, &n, nullptr, i);
    }
    Eval(Call("array_sort", {many.Arg(), Num(Function_FindBuiltin("test_liar"))}));
    // Has to stop the test on failure, since the loop below reads 200 elements.
    ASSERT_EQ(many->m_length, 200);
    std::vector<bool> seen(200);
    for (int i = 0; i < 200; ++i) seen[static_cast<std::size_t>(many->m_elements[i].val)] = true;
    // The values were 0 to 199 and there are 200 places, so a duplicate would leave some number
    // unmarked. Full marks mean that nothing was lost or doubled.
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen[static_cast<std::size_t>(i)]) << i;

    // One that shrinks the array while it is sorted: the sorted snapshot is written back whole.
    HeldArray shrinking{4, 2, 3, 1};
    // Must be set before the sort, since the comparator reads through it, and is cleared
    // afterwards because it points at a local.
    g_sorted = &shrinking.value;
    Eval(Call("array_sort", {shrinking.Arg(), Num(Function_FindBuiltin("test_shrinker"))}));
    g_sorted = nullptr;
    // The comparator cut the array down during the sort, but the length is back to four and the
    // values are in order.
    EXPECT_EQ(Shown(shrinking), "[ 1,2,3,4 ]");
}

TEST_F(ArrayBuiltins, OwnerTagIsSetAndNewArraysCarryIt) {
    // The interpreter restores the owner after every builtin, so the tag is seen from here.
    RValue tag = RValue_Number(77), result = RValue_Undefined();
    Function_Entry(Function_FindBuiltin("@@array_set_owner@@"))->function(result, nullptr, nullptr, 1, &tag);
    EXPECT_EQ(g_CurrentArrayOwner, 77);
    RValue size = RValue_Number(2);
    // Called without the interpreter in between, so the owner 77 is still current when the array
    // is made.
    Function_Entry(Function_FindBuiltin("array_create"))->function(result, nullptr, nullptr, 1, &size);
    ASSERT_EQ(RValue_Kind(result), eRValueKind_array);
    EXPECT_EQ(result.pArray->m_owner, 77);
    // No interpreter cleans up after a direct call, so the array is released by hand.
    RValue_MakeUndefined(&result);
    // The owner is global; left at 77 it would tag arrays made by later tests.
    g_CurrentArrayOwner = 0;
}

}  // namespace

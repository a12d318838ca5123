/*
 * Tests arrays held in script values: growth, range errors, sharing and copy-on-write, nested
 * stores, immutability and release. Writes depend on two globals, the current owner and the
 * copy-on-write switch, and out-of-range accesses leave their details in a third, so the fixture
 * puts all three in a known state before each test. Long-lived values come from the fixture and
 * are released at teardown, while tests release most temporaries themselves. An array carries the
 * owner it belongs to, and a write compares that with the current owner to decide between changing
 * it in place and copying it.
 */
#include <gtest/gtest.h>

#include <deque>

#include "value_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"

namespace {

// Starts each test with owner 1, copy-on-write on and no range error recorded. The base is set up
// first and torn down last, so the variables are released while the base fixture is still in
// place.
class ArrayTest : public ValueTest {
protected:
    void SetUp() override {
        ValueTest::SetUp();
        g_CurrentArrayOwner = 1;
        g_ArrayCopyOnWrite = true;
        g_ArrayRangeError = SArrayRangeError{};
    }
    void TearDown() override {
        for (RValue& v : m_values) RValue_MakeUndefined(&v);
        g_CurrentArrayOwner = 0;
        g_ArrayCopyOnWrite = true;
        ValueTest::TearDown();
    }
    // A variable that is released at the end of the test.
    RValue* Variable() {
        m_values.push_back(RValue_Undefined());
        return &m_values.back();
    }
    // A deque keeps its elements in place on push_back, so pointers handed out earlier by
    // Variable() stay valid. A vector could move them.
    std::deque<RValue> m_values;
};

// Reads the payload without checking kind or bounds, so callers must know that the slot exists and
// holds a number.
double Element(const RValue* v, std::int32_t i) { return v->pArray->m_elements[i].val; }

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros) {
    RValue* arr = Variable();
    RValue_CreateArray(arr);
    RValue seven = RValue_Number(7);
    // Index 5 on an empty array makes the length 6: slots 0 to 4 are filled with the number 0 and
    // slot 5 takes the value.
    Array_AssignElement(arr, &seven, nullptr, 5);
    ASSERT_EQ(arr->pArray->m_length, 6);
    for (int i = 0; i < 5; ++i) {
        const RValue& e = arr->pArray->m_elements[i];
        EXPECT_EQ(e.kind, eRValueKind_number);
        EXPECT_EQ(e.val, 0.0);
        EXPECT_EQ(e.flags, 0u);
    }
    EXPECT_EQ(Element(arr, 5), 7.0);
    EXPECT_EQ(arr->pArray->m_owner, 1);

    // A negative index writes nothing and records the range error.
    Array_AssignElement(arr, &seven, nullptr, -1);
    EXPECT_EQ(arr->pArray->m_length, 6);
    EXPECT_TRUE(g_ArrayRangeError.m_set);
    EXPECT_EQ(g_ArrayRangeError.m_index, -1);
    EXPECT_EQ(g_ArrayRangeError.m_length, 6);

    // Reading out of range yields the number 0 and false.
    g_ArrayRangeError = SArrayRangeError{};
    // Starts out as a string so that a failed read which left the output untouched would not pass
    // the kind check.
    RValue out = StringValue("stale");
    EXPECT_FALSE(Array_AccessElement(&out, arr, nullptr, 9, false, false));
    EXPECT_EQ(out.kind, eRValueKind_number);
    EXPECT_EQ(out.val, 0.0);
    EXPECT_EQ(g_ArrayRangeError.m_index, 9);
    EXPECT_EQ(g_ArrayRangeError.m_length, 6);
}

// Growth one element at a time reuses spare storage; what a shrink leaves behind must not
// reappear when the array grows again.
TEST_F(ArrayTest, AscendingFillThenShrinkAndRegrowKeepsZeros) {
    RValue* arr = Variable();
    RValue_CreateArray(arr);
    const int n = 5000;
    for (int i = 0; i < n; ++i) {
        // Values start at 1, so a leftover element can never be mistaken for a zero fill.
        RValue v = RValue_Number(i + 1);
        Array_AssignElement(arr, &v, nullptr, i);
    }
    ASSERT_EQ(arr->pArray->m_length, n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(Element(arr, i), i + 1.0);

    // Lengths must descend so that the elements below each one still hold the first fill. For 9,
    // the write at index 29 makes the length 30, and slots 9 to 28, which once held 10 to 29, must
    // now read 0.
    for (int shrinkTo : {4000, 9, 3}) {
        arr->pArray->SetLength(shrinkTo);
        RValue last = RValue_Number(-1);
        Array_AssignElement(arr, &last, nullptr, shrinkTo + 20);
        ASSERT_EQ(arr->pArray->m_length, shrinkTo + 21);
        for (int i = 0; i < shrinkTo; ++i) ASSERT_EQ(Element(arr, i), i + 1.0);
        for (int i = shrinkTo; i < shrinkTo + 20; ++i) ASSERT_EQ(Element(arr, i), 0.0) << i;
        EXPECT_EQ(Element(arr, shrinkTo + 20), -1.0);
        arr->pArray->SetLength(shrinkTo);
    }
}

// The interpreter appends in place while the storage has room: that must agree with the
// storage SetLength gives every length, or an append writes past the block.
TEST_F(ArrayTest, SpareStorageAgreesWithTheStorageSteps) {
    RValue* arr = Variable();
    RValue_CreateArray(arr);
    RefDynamicArrayOfRValue* array = arr->pArray;
    bool agree = true;
    // Stops at the first disagreement, so a mismatch reports one length instead of thousands.
    for (std::int32_t length = 0; length <= 70000 && agree; ++length) {
        array->m_length = length;  // no elements are touched
        // An append fits in place exactly when one more element needs the same storage as the
        // present length.
        agree = array->HasSpareStorage() == (Array_StorageFor(length + 1) == Array_StorageFor(length));
        EXPECT_TRUE(agree) << length;
    }
    // The lengths above had no elements behind them, so the true length must be restored before
    // teardown releases the array.
    array->m_length = 0;
}

TEST_F(ArrayTest, CopyOnWriteAcrossOwners) {
    // A write copies the array when copy-on-write is on and the writer is not its owner. With
    // owner 1, writer 2 gets a copy in the first row, while the same owner or a disabled switch
    // keeps the write shared.
    struct Case {
        bool copyOnWrite;
        std::int64_t writer;
        bool shared;  // both variables see the write
    } cases[] = {{true, 2, false}, {true, 1, true}, {false, 2, true}};
    for (const Case& c : cases) {
        g_CurrentArrayOwner = 1;
        g_ArrayCopyOnWrite = c.copyOnWrite;
        RValue* first = Variable();
        RValue one = RValue_Number(1);
        Array_AssignElement(first, &one, nullptr, 0);  // owner 1 makes it
        RValue* second = Variable();
        RValue_Copy(second, first);
        // Copying the value shares the array and adds a reference; no elements are duplicated yet.
        EXPECT_EQ(first->pArray->m_refCount, 2);

        g_CurrentArrayOwner = c.writer;
        RValue nine = RValue_Number(9);
        Array_AssignElement(second, &nine, nullptr, 0);
        EXPECT_EQ(Element(second, 0), 9.0);
        EXPECT_EQ(Element(first, 0), c.shared ? 9.0 : 1.0) << c.copyOnWrite << " " << c.writer;
        EXPECT_EQ(first->pArray == second->pArray, c.shared);
        if (!c.shared) {
            EXPECT_EQ(second->pArray->m_owner, c.writer);
            // The second variable gave up its reference when it moved to its own copy.
            EXPECT_EQ(first->pArray->m_refCount, 1);
            // The copy now belongs to the writer: later writes go in place.
            RefDynamicArrayOfRValue* copy = second->pArray;
            Array_AssignElement(second, &one, nullptr, 1);
            EXPECT_EQ(second->pArray, copy);
        }
    }
}

TEST_F(ArrayTest, ArrayLiteralBelongsToTheOwnerThatStoresIt) {
    // With no current owner, the new array is stamped 0 and stays so until a variable takes it.
    g_CurrentArrayOwner = 0;
    RValue literal = RValue_Undefined();
    RValue_CreateArray(&literal);
    RValue two = RValue_Number(2);
    Array_SetElement(&literal, &two, nullptr, 0);
    EXPECT_EQ(literal.pArray->m_owner, 0);

    g_CurrentArrayOwner = 3;
    RValue* variable = Variable();
    // Without an index the literal itself is stored, and owner 3 adopts the array. The write at
    // index 1 below therefore stays in the same array.
    Array_AssignElement(variable, &literal, nullptr, ARRAY_INDEX_NONE);
    RValue_MakeUndefined(&literal);
    RefDynamicArrayOfRValue* array = variable->pArray;
    EXPECT_EQ(array->m_owner, 3);
    Array_AssignElement(variable, &two, nullptr, 1);
    EXPECT_EQ(variable->pArray, array);

    // No index on a slot holding an array replaces the whole value.
    RValue five = RValue_Number(5);
    Array_AssignElement(variable, &five, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(variable->kind, eRValueKind_number);
    EXPECT_EQ(variable->val, 5.0);

    // An index on a slot holding a number turns it into an array.
    Array_AssignElement(variable, &five, nullptr, 3);
    ASSERT_EQ(variable->kind, eRValueKind_array);
    EXPECT_EQ(variable->pArray->m_length, 4);
    EXPECT_EQ(Element(variable, 3), 5.0);
}

TEST_F(ArrayTest, WriteAccessWithGrowBuildsNestedArrays) {
    RValue* variable = Variable();
    RValue ref = RValue_Undefined();
    // Asking for index 2 of an undefined variable turns it into an array of length 3, puts a
    // nested array in slot 2 and returns a pointer to that slot.
    ASSERT_TRUE(Array_AccessElement(&ref, variable, nullptr, 2, true, true));
    ASSERT_EQ(variable->kind, eRValueKind_array);
    RefDynamicArrayOfRValue* outer = variable->pArray;
    ASSERT_EQ(outer->m_length, 3);
    EXPECT_EQ(outer->m_elements[0].kind, eRValueKind_number);
    EXPECT_EQ(outer->m_elements[1].kind, eRValueKind_number);
    EXPECT_EQ(outer->m_elements[2].kind, eRValueKind_array);
    EXPECT_EQ(ref.kind, eRValueKind_ptr);
    // This points into the outer array's own storage, so it must be used before the outer array
    // grows or is released.
    EXPECT_EQ(ref.ptr, &outer->m_elements[2]);
    EXPECT_EQ(g_CurrentArrayReference, outer);

    // The final write of a two-dimensional store goes through the element reference.
    RValue value = StringValue("deep");
    Array_AssignElement(static_cast<RValue*>(ref.ptr), &value, nullptr, 1);
    RValue_MakeUndefined(&value);
    RValue read = RValue_Undefined();
    // Reading back takes one access per dimension: index 2 gives the nested array and index 1 of
    // that gives the text.
    RValue inner = RValue_Undefined();
    ASSERT_TRUE(Array_AccessElement(&inner, variable, nullptr, 2, false, false));
    ASSERT_TRUE(Array_AccessElement(&read, &inner, nullptr, 1, false, false));
    EXPECT_STREQ(RValue_GetString(&read), "deep");
    RValue_MakeUndefined(&read);
    RValue_MakeUndefined(&inner);
}

TEST_F(ArrayTest, ElementFromTheSameArraySurvivesGrowth) {
    RValue* arr = Variable();
    RValue text = StringValue("kept");
    Array_AssignElement(arr, &text, nullptr, 0);
    RValue_MakeUndefined(&text);
    // The value passed in lives in the array being grown. Going from length 1 to 41 can move the
    // storage, so the value has to be secured before the old block goes away.
    Array_SetElement(arr, &arr->pArray->m_elements[0], nullptr, 40);
    EXPECT_STREQ(RValue_GetString(&arr->pArray->m_elements[40]), "kept");
    // Slots 0 and 40 share one string. The count is 2 because the temporary was released before
    // the copy.
    EXPECT_EQ(arr->pArray->m_elements[0].pString->m_count, 2);
}

TEST_F(ArrayTest, Errors) {
    RValue* arr = Variable();
    RValue one = RValue_Number(1);
    Array_AssignElement(arr, &one, nullptr, 0);
    // Set after the first write, so the identical write that just succeeded is now refused.
    arr->pArray->m_arrayFlags |= eArrayFlag_Immutable;
    EXPECT_EQ(RaisedText([&] { Array_AssignElement(arr, &one, nullptr, 0); }), "Unable to write to immutable array");

    RValue number = RValue_Number(3);
    RValue out = RValue_Undefined();
    EXPECT_EQ(RaisedText([&] { Array_AccessElement(&out, &number, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");
    RValue unset = RValue_Unset();
    EXPECT_EQ(RaisedText([&] { Array_GetElementPtr(&unset, 0); }), "ARRAY argument is unset");
    // The length is 1, so index 1 is just past the end and yields null without a raise being
    // expected.
    EXPECT_EQ(Array_GetElementPtr(arr, 1), nullptr);
    EXPECT_EQ(Array_GetElementPtr(arr, 0), &arr->pArray->m_elements[0]);
}

TEST_F(ArrayTest, ReleasingAnOwnerlessArrayGivesItTheCurrentOwner) {
    g_CurrentArrayOwner = 0;
    RValue v = RValue_Undefined();
    RValue_CreateArray(&v);
    // The array is kept so that its fields can still be read once the release below has dropped
    // the count to 0.
    RefDynamicArrayOfRValue* array = Keep(v.pArray);
    // The owner changes between creation and release, so the 7 found afterwards can only have been
    // stamped by RValue_Free.
    g_CurrentArrayOwner = 7;
    RValue_Free(&v);
    EXPECT_EQ(array->m_refCount, 0);
    EXPECT_EQ(array->m_owner, 7);
}

}  // namespace

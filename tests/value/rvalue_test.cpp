/*
 * Checks the value cell itself: its memory layout, kind names, string reference counts, pointer
 * ownership and hash. Strings made here are released by hand, and the counts are read from the
 * shared string record between steps, so the order of copies and releases is part of what is
 * checked. Only the kind name test uses the fixture, because it alone makes objects that must go
 * back to the pool.
 */
#include <gtest/gtest.h>

#include "value_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/value/script_ref.h"

namespace {

TEST(RValue, LayoutAndReferenceMask) {
    // Flags and kind fill bytes 8 to 15, which leaves the first eight bytes for the payload, be it
    // a double, a 64-bit integer or a pointer.
    EXPECT_EQ(sizeof(RValue), 16u);
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);
    for (std::uint32_t kind = 0; kind < 16; ++kind) {
        bool expected = kind == eRValueKind_string || kind == eRValueKind_array || kind == eRValueKind_object;
        EXPECT_EQ(RValue_KindHoldsReference(kind), expected) << kind;
    }
    EXPECT_FALSE(RValue_KindHoldsReference(eRValueKind_unset));
}

TEST_F(ValueTest, KindNames) {
    // Objects are absent from the table because their name depends on what the object is: below, a
    // plain struct gives "struct" and a script ref gives "method".
    struct Case {
        std::uint32_t kind;
        const char* name;
    } cases[] = {{0, "number"},  {1, "string"},     {2, "array"},  {3, "ptr"},      {4, "vec3"},
                 {5, "undefined"}, {7, "int32"},   {8, "vec4"},   {9, "vec44"},    {10, "int64"},
                 {11, "accessor"}, {12, "null"},    {13, "bool"},  {14, "iterator"}, {15, "ref"},
                 {16, "unknown"},  {eRValueKind_unset, "unknown"}};
    for (const Case& c : cases) {
        RValue v;
        RValue_SetRaw(v, c.kind, 0);
        EXPECT_STREQ(RValue_GetKindName(&v), c.name) << c.kind;
    }
    // The top 8 bits of the kind word are not part of the kind.
    RValue high;
    // Here the kind word is 0x01000007; without its top byte it is 7, which the table names
    // "int32".
    RValue_SetRaw(high, 0x01000000u | eRValueKind_int32, 0);
    EXPECT_STREQ(RValue_GetKindName(&high), "int32");

    // An object value may hold a null pointer, so the name lookup has to test the pointer before
    // asking the object what it is.
    RValue nullObject = ObjectValue(nullptr);
    EXPECT_STREQ(RValue_GetKindName(&nullObject), "struct");
    RValue structValue = ObjectValue(Keep(RValue_NewStruct()));
    EXPECT_STREQ(RValue_GetKindName(&structValue), "struct");
    RValue method = ObjectValue(Keep(RValue_NewScriptRef()));
    EXPECT_STREQ(RValue_GetKindName(&method), "method");
}

TEST(RValue, StringCountsFollowCopiesAndReleases) {
    RValue a = StringValue("hello");
    RefCountedString* record = a.pString;
    EXPECT_EQ(record->m_count, 1);
    EXPECT_EQ(record->m_size, 5);

    // The target starts as undefined because RValue_Copy first releases what the target held, so
    // it needs a valid value to look at.
    RValue b = RValue_Undefined();
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.pString, record);
    EXPECT_EQ(record->m_count, 2);

    // Assigning a value onto itself changes nothing, even for the only reference.
    RValue_Assign(&b, &b, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(record->m_count, 2);
    // Now b holds the last reference. An assign that released its target before taking the source
    // would free the text at this point.
    RValue_MakeUndefined(&a);
    RValue_Assign(&b, &b, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(record->m_count, 1);
    EXPECT_STREQ(RValue_GetString(&b), "hello");

    // Copying over a string releases it first.
    RValue number = RValue_Number(2);
    RValue c = StringValue("other");
    RValue_Copy(&c, &b);
    EXPECT_EQ(record->m_count, 2);
    RValue_Copy(&c, &number);
    EXPECT_EQ(record->m_count, 1);
    EXPECT_EQ(RValue_Kind(c), eRValueKind_number);
    RValue_MakeUndefined(&b);
}

// Three states must stay distinct: no record at all, a record whose text pointer is null, and a
// record with a real but empty text. Copying the first must not touch a reference count, since
// there is none.
TEST(RValue, NullAndEmptyStrings) {
    RValue none;
    RValue_CreateString(&none, nullptr);
    ASSERT_NE(none.pString, nullptr);
    EXPECT_EQ(none.pString->m_text, nullptr);
    EXPECT_EQ(none.pString->m_size, 0);
    RValue_MakeUndefined(&none);

    RValue nullRecord;
    RValue_SetRaw(nullRecord, eRValueKind_string, 0);
    RValue copy = RValue_Undefined();
    RValue_Copy(&copy, &nullRecord);
    EXPECT_EQ(copy.pString, nullptr);
    EXPECT_STREQ(RValue_GetKindName(&copy), "string");
    RValue_Free(&copy);

    RValue empty = StringValue("");
    ASSERT_NE(empty.pString->m_text, nullptr);
    EXPECT_EQ(empty.pString->m_text[0], 0);
    RValue_MakeUndefined(&empty);  // frees text and record (checked by the sanitizer build)
    EXPECT_EQ(RValue_Kind(empty), eRValueKind_undefined);
}

// Adds one to the caller's counter on destruction, so the counter must outlive the object; a
// result of 2 would reveal a double destroy.
struct Counted : IRValueOwned {
    explicit Counted(int* deaths) : m_deaths(deaths) {}
    ~Counted() override { ++*m_deaths; }
    int* m_deaths;
};

TEST(RValue, OwnedPointerIsDestroyedOnceAndCopiesBorrow) {
    int deaths = 0;
    RValue owner = RValue_Ptr(new Counted(&deaths));
    // The default bits are set beside the ownership bit to show that a copy drops ownership and
    // keeps the rest.
    owner.flags = eRValueFlag_OwnsPtr | eRValueFlag_Default;

    RValue borrowed = RValue_Undefined();
    RValue_Copy(&borrowed, &owner);
    EXPECT_EQ(borrowed.ptr, owner.ptr);
    EXPECT_EQ(borrowed.flags, static_cast<std::uint32_t>(eRValueFlag_Default));
    RValue assigned = RValue_Undefined();
    RValue_Assign(&assigned, &owner, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(assigned.flags & eRValueFlag_OwnsPtr, 0u);

    // The borrowing copies are freed first. Had either kept the ownership bit, the count would
    // already be 1 here and the owner would be left with a dead pointer.
    RValue_Free(&borrowed);
    RValue_Free(&assigned);
    EXPECT_EQ(deaths, 0);
    RValue_Free(&owner);
    EXPECT_EQ(deaths, 1);

    RValue plain = RValue_Ptr(&deaths);
    RValue_Free(&plain);  // not owned: never destroyed
    EXPECT_EQ(deaths, 1);
}

}  // namespace

namespace {

TEST(RValue, Hash) {
    RValue undefined = RValue_Undefined();
    EXPECT_EQ(RValue_Hash(&undefined), 1u);
    // Numbers are truncated toward zero and taken as 32 bits: 3.9 gives 3, and -1.5 gives -1,
    // which is all bits set.
    RValue a = RValue_Number(3.9), b = RValue_Number(-1.5);
    EXPECT_EQ(RValue_Hash(&a), 3u);
    EXPECT_EQ(RValue_Hash(&b), 0xFFFFFFFFu);
    RValue abc = StringValue("abc");
    EXPECT_EQ(RValue_Hash(&abc), 0xCADBBE3Du);
    RValue_MakeUndefined(&abc);
    RValue nullString;
    RValue_SetRaw(nullString, eRValueKind_string, 0);
    EXPECT_EQ(RValue_Hash(&nullString), 0u);
    // Only the low 32 bits count, so the upper half 0x12345678 is lost and integers that differ
    // only there share a hash.
    RValue i64 = RValue_Int64(0x123456789ABCDEF0ll);
    EXPECT_EQ(RValue_Hash(&i64), 0x9ABCDEF0u);
    RValue unset = RValue_Unset();
    EXPECT_EQ(RaisedText([&] { RValue_Hash(&unset); }), "HASH argument is unset");
}

}  // namespace

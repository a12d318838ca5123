/*
 * Checks that script values survive being written to a byte buffer and read back, and that the
 * reader and writer refuse what they cannot represent. Round trips write into a growing buffer,
 * seek back to the start and decode from there; damaged input is assembled byte by byte and placed
 * in a fixed buffer of exactly that size. Nesting is tried both at the depth limit and one level
 * past it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../value/conversion_test_support.h"
#include "zarnith/files/buffer.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/files/value_codec/value_buffer.h"

namespace {

// Elements go to indices 0, 1, 2 and so on in list order. The caller releases the returned array
// with RValue_MakeUndefined.
RValue MakeArray(std::initializer_list<RValue> elements) {
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    std::int32_t i = 0;
    for (const RValue& e : elements) Array_SetElement(&array, &e, nullptr, i++);
    return array;
}

// A fixed buffer holding exactly the given bytes.
struct RawBuffer {
    explicit RawBuffer(const std::vector<unsigned char>& bytes)
        : buffer(static_cast<std::int32_t>(bytes.size()), buffer_fixed, 1) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(buffer.Data(), bytes.data(), bytes.size());
    }
    Buffer_Standard buffer;
};

// Appends the lowest byte first: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

TEST(ValueBuffer, NestedRoundTrip) {
    RValue text = MakeString("h\xC3\xA9llo");
    RValue owned = RValue_Ptr(reinterpret_cast<void*>(0x1234));
    RValue inner = MakeArray({RValue_Number(-0.5), MakeInt32(-7), RValue_Int64(1LL << 50), text});
    RValue outer = MakeArray({RValue_Number(3), inner, MakeBool(1), RValue_Undefined(),
                              MakeKind(eRValueKind_ref, 42), MakeKind(eRValueKind_null), owned,
                              MakeKind(eRValueKind_array) /* null array */, RValue_Unset()});
    Buffer_Standard buffer(16, buffer_grow, 1);
    ASSERT_TRUE(RValue_WriteToBuffer(&outer, &buffer));
    buffer.Seek(buffer_seek_start, 0);

    RValue decoded = RValue_Number(0);
    // The target starts with flags of its own so that the check below can tell which bits a read
    // keeps: 7 stays and the ownership bit goes.
    decoded.flags = 7 | eRValueFlag_OwnsPtr;
    ASSERT_TRUE(RValue_ReadFromBuffer(&decoded, &buffer));
    EXPECT_EQ(decoded.flags, 7u);  // kept, without ownership
    ASSERT_EQ(RValue_Kind(decoded), eRValueKind_array);
    RefDynamicArrayOfRValue* a = decoded.pArray;
    ASSERT_EQ(a->m_length, 9);
    EXPECT_EQ(a->m_elements[0].val, 3.0);
    ASSERT_EQ(RValue_Kind(a->m_elements[1]), eRValueKind_array);
    RefDynamicArrayOfRValue* b = a->m_elements[1].pArray;
    ASSERT_EQ(b->m_length, 4);
    EXPECT_EQ(b->m_elements[0].val, -0.5);
    EXPECT_EQ(RValue_Kind(b->m_elements[1]), eRValueKind_int32);
    EXPECT_EQ(b->m_elements[1].v32, -7);
    EXPECT_EQ(RValue_Kind(b->m_elements[2]), eRValueKind_int64);
    EXPECT_EQ(b->m_elements[2].v64, 1LL << 50);
    EXPECT_STREQ(RValue_GetString(&b->m_elements[3]), "h\xC3\xA9llo");
    EXPECT_EQ(RValue_Kind(a->m_elements[2]), eRValueKind_bool);
    EXPECT_EQ(RValue_Kind(a->m_elements[3]), eRValueKind_undefined);
    EXPECT_EQ(RValue_Kind(a->m_elements[4]), eRValueKind_ref);
    EXPECT_EQ(a->m_elements[4].v32, 42);
    EXPECT_EQ(RValue_Kind(a->m_elements[5]), eRValueKind_null);
    EXPECT_EQ(RValue_Kind(a->m_elements[6]), eRValueKind_ptr);
    EXPECT_EQ(a->m_elements[6].ptr, nullptr);  // addresses of another run are not restored
    ASSERT_EQ(RValue_Kind(a->m_elements[7]), eRValueKind_array);
    EXPECT_EQ(a->m_elements[7].pArray->m_length, 0);
    EXPECT_EQ(RValue_Kind(a->m_elements[8]), eRValueKind_unset);
    // The reader must stop exactly where the writer did; a kind decoded with the wrong payload
    // size would leave the two apart.
    EXPECT_EQ(buffer.Position(), buffer.UsedSize());

    RValue_MakeUndefined(&decoded);
    for (RValue* v : {&text, &inner, &outer}) RValue_MakeUndefined(v);
}

TEST(ValueBuffer, StructDecodesAsNullObject) {
    RValue s = RValue_Undefined();
    JS_NewObject(&s);
    Buffer_Standard buffer(16, buffer_grow, 1);
    ASSERT_TRUE(RValue_WriteToBuffer(&s, &buffer));
    // Four bytes is the kind word alone: no members are written, which is why only a null object
    // can come back.
    EXPECT_EQ(buffer.UsedSize(), 4);
    buffer.Seek(buffer_seek_start, 0);
    RValue decoded = RValue_Undefined();
    ASSERT_TRUE(RValue_ReadFromBuffer(&decoded, &buffer));
    EXPECT_EQ(RValue_Kind(decoded), eRValueKind_object);
    EXPECT_EQ(decoded.pObj, nullptr);
}

TEST(ValueBuffer, CorruptInputFailsCleanly) {
    // One array header more than the limit, each announcing a single element, around a final
    // undefined. Every header is well formed, so only the depth can make this fail.
    std::vector<unsigned char> deep;
    for (int i = 0; i <= VALUE_BUFFER_MAX_DEPTH; ++i) {
        Put32(deep, eRValueKind_array);
        Put32(deep, 1);
    }
    Put32(deep, eRValueKind_undefined);

    std::vector<unsigned char> badKind, negative, huge, truncatedNumber, truncatedArray, unterminated, empty, shortKind;
    Put32(badKind, 16);
    Put32(negative, eRValueKind_array);
    Put32(negative, static_cast<std::uint32_t>(-1));
    Put32(huge, eRValueKind_array);
    // The largest positive 32-bit count with no elements behind it, so the reader cannot rely on
    // the count being merely non-negative.
    Put32(huge, 0x7FFFFFFF);
    Put32(truncatedNumber, eRValueKind_number);
    truncatedNumber.insert(truncatedNumber.end(), {0, 0, 0, 0});
    // Announces three elements but supplies one, the int32 5, so the failure comes after part of
    // the array has been decoded.
    Put32(truncatedArray, eRValueKind_array);
    Put32(truncatedArray, 3);
    Put32(truncatedArray, eRValueKind_int32);
    Put32(truncatedArray, 5);
    Put32(unterminated, eRValueKind_string);
    unterminated.insert(unterminated.end(), {'a', 'b', 'c'});
    // Two bytes, half of a kind word.
    shortKind.insert(shortKind.end(), {1, 0});

    struct Case { const char* name; const std::vector<unsigned char>* bytes; };
    const Case cases[] = {
        {"bad kind", &badKind}, {"negative count", &negative}, {"huge count", &huge},
        {"deep nesting", &deep}, {"truncated number", &truncatedNumber},
        {"truncated array", &truncatedArray}, {"unterminated string", &unterminated},
        {"empty", &empty}, {"short kind word", &shortKind},
    };
    for (const Case& c : cases) {
        RawBuffer raw(*c.bytes);
        // Starting from a string shows that a failed read also replaces the earlier value, leaving
        // undefined and not a stale or half-built result.
        RValue decoded = MakeString("previous");
        EXPECT_FALSE(RValue_ReadFromBuffer(&decoded, &raw.buffer)) << c.name;
        EXPECT_EQ(RValue_Kind(decoded), eRValueKind_undefined) << c.name;
    }
}

TEST(ValueBuffer, NestingAtTheLimitStillRoundTrips) {
    RValue value = RValue_Number(1);
    for (int i = 0; i < VALUE_BUFFER_MAX_DEPTH; ++i) {
        // The new array has to keep its own hold on the element, since value is released on the
        // next line and then reused for the wrapper. After the loop the number sits inside exactly
        // VALUE_BUFFER_MAX_DEPTH arrays.
        RValue wrapped = MakeArray({value});
        RValue_MakeUndefined(&value);
        value = wrapped;
    }
    Buffer_Standard buffer(16, buffer_grow, 1);
    ASSERT_TRUE(RValue_WriteToBuffer(&value, &buffer));
    buffer.Seek(buffer_seek_start, 0);
    RValue decoded = RValue_Undefined();
    EXPECT_TRUE(RValue_ReadFromBuffer(&decoded, &buffer));

    // One more array around the value that was just accepted puts it a single level over the
    // limit.
    RValue deeper = MakeArray({value});
    Buffer_Standard refused(16, buffer_grow, 1);
    EXPECT_FALSE(RValue_WriteToBuffer(&deeper, &refused));

    RValue self = MakeArray({RValue_Number(1)});
    // The array becomes its own second element, so it has no finite encoding and the writer must
    // give up instead of recursing without end.
    Array_SetElement(&self, &self, nullptr, 1);
    Buffer_Standard cyclic(16, buffer_grow, 1);
    EXPECT_FALSE(RValue_WriteToBuffer(&self, &cyclic));
    for (RValue* v : {&value, &decoded, &deeper, &self}) RValue_MakeUndefined(v);
}

}  // namespace

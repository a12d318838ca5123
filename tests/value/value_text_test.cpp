/*
 * Checks how values become text and JSON, from plain numbers to containers nested to the depth
 * limit. The Text helper does the printing, and RecordRaises lets a test read the error message
 * after the failing call has returned. Strings are bare on their own and quoted inside containers,
 * with g_TextQuoteDepth as shared state that must be back at 0 after a print, even one that was
 * cut short.
 */
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cmath>
#include <string>

#include "conversion_test_support.h"
#include "zarnith/value/array.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_depth.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/variable_names.h"

namespace {

// The buffer starts zeroed and m_start stays null when nothing is appended, so such a value gives
// the empty string. The text is copied out before the buffer is freed.
std::string Text(const RValue& v) {
    SValueText text{};
    RValue_AppendAsString(&text, &v);
    std::string s = text.m_start ? text.m_start : "";
    ValueText_Free(&text);
    return s;
}

// Fills indices from 0 upward; an empty list leaves a valid array of length zero. The caller still
// has to release its own element values as well as the array.
RValue MakeArray(std::initializer_list<RValue> elements) {
    RValue array = RValue_Undefined();
    RValue_CreateArray(&array);
    std::int32_t i = 0;
    for (const RValue& e : elements) Array_SetElement(&array, &e, nullptr, i++);
    return array;
}

TEST(ValueText, Numbers) {
    struct Case { double x; const char* text; };
    // Whole numbers print without decimals, others with two. -2.125 is exact in binary, so it is a
    // true tie and rounds to the even digit, -2.12. The last input, 2^53 + 1, has no double of its
    // own and is already ...992 before printing.
    const Case cases[] = {
        {-0.0, "0"}, {2.0, "2"}, {0.5, "0.50"}, {1.0 / 3.0, "0.33"}, {-2.125, "-2.12"},
        {NAN, "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {123456789.0, "123456789"},
        {1e20, "100000000000000000000.00"},  // beyond 2^63: never equal to its truncation
        {9007199254740993.0, "9007199254740992"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(RValue_Number(c.x)), c.text) << c.x;
    const std::string huge = Text(RValue_Number(1e300));
    // 1e300 has 301 digits before the point, and ".00" adds three, so number text cannot be
    // assumed to fit a small fixed buffer.
    EXPECT_EQ(huge.size(), 301u + 3u);
    EXPECT_EQ(huge.substr(0, 4), "1000");
    EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

TEST(ValueText, OtherKinds) {
    EXPECT_EQ(Text(MakeBool(1)), "1");
    EXPECT_EQ(Text(MakeBool(NAN)), "1");
    EXPECT_EQ(Text(MakeBool(0)), "0");
    EXPECT_EQ(Text(RValue_Int64(-5000000000LL)), "-5000000000");
    EXPECT_EQ(Text(MakeInt32(-3)), "-3");
    EXPECT_EQ(Text(MakeKind(eRValueKind_ref, 17)), "ref 17");
    EXPECT_EQ(Text(RValue_Undefined()), "undefined");
    EXPECT_EQ(Text(RValue_Ptr(nullptr)), "null");
    // A null object pointer prints "null", while the null kind and a string without a record print
    // nothing.
    EXPECT_EQ(Text(MakeKind(eRValueKind_object)), "null");
    EXPECT_EQ(Text(MakeKind(eRValueKind_null)), "");
    EXPECT_EQ(Text(MakeKind(eRValueKind_string)), "");
    // The recorder must exist before the unset value is printed: the raise is noted, the call
    // returns, and nothing has been appended.
    RecordRaises raises;
    EXPECT_EQ(Text(RValue_Unset()), "");
    EXPECT_EQ(raises.Last(), "STRING argument is unset");
}

TEST(ValueText, ArraysQuoteStringsAndCatchCycles) {
    RValue a = MakeString("a");
    RValue array = MakeArray({RValue_Number(1), RValue_Number(2.5), a});
    EXPECT_EQ(Text(array), "[ 1,2.50,\"a\" ]");
    EXPECT_EQ(Text(a), "a");

    RValue nested = MakeArray({array, MakeArray({})});
    EXPECT_EQ(Text(nested), "[ [ 1,2.50,\"a\" ],[  ] ]");

    RValue self = MakeArray({RValue_Number(1)});
    // The array becomes its own second element, so printing meets it again while still inside it
    // and writes the warning in place of that element.
    Array_SetElement(&self, &self, nullptr, 1);
    EXPECT_EQ(Text(self), "[ 1,\"Warning: recursive array found\" ]");
    EXPECT_EQ(Text(MakeKind(eRValueKind_array)), "\"Warning: recursive array found\"");
    // The depth is shared by later prints, so a leftover count would carry over into them.
    EXPECT_EQ(g_TextQuoteDepth, 0);
    for (RValue* v : {&a, &array, &nested, &self}) RValue_MakeUndefined(v);
}

class StructText : public ::testing::Test {
protected:
    void SetUp() override { Variable_InitNames(0, 64, 0); }
    // A struct as a literal makes it: its toString comes from the shared struct prototype.
    RValue MakeStruct() {
        QVObjectBase* object = RValue_NewStruct();
        Object_InitPlainStruct(object);
        RValue s = MakeKind(eRValueKind_object);
        s.pObj = object;
        return s;
    }
};

TEST_F(StructText, StringOfStructQuotesMembers) {
    RValue s = MakeStruct();
    s.pObj->AddReal("x", 1, 7);
    s.pObj->AddString("s", "a", 7);
    const std::string text = Text(s);
    // Member order is the member map's: accept either.
    EXPECT_TRUE(text == "{ x : 1, s : \"a\" }" || text == "{ s : \"a\", x : 1 }") << text;

    // Called directly, the struct's toString leaves its string member bare, s : a, whereas the
    // same struct printed through Text shows it in quotes.
    RValue direct = RValue_Undefined();
    JS_StructToString(direct, AsInstance(s.pObj), nullptr, 0, nullptr);
    const std::string own = RValue_GetString(&direct);
    EXPECT_TRUE(own == "{ x : 1, s : a }" || own == "{ s : a, x : 1 }") << own;
    RValue_MakeUndefined(&direct);
}

TEST_F(StructText, RecursiveStructAndEmptyStruct) {
    RValue s = MakeStruct();
    s.pObj->AddObject("me", s.pObj, 7);
    EXPECT_EQ(Text(s), "{ me : \"Warning: recursive struct found\" }");
    RValue empty = MakeStruct();
    EXPECT_EQ(Text(empty), "{  }");
    RValue plain = RValue_Undefined();
    JS_NewObject(&plain);
    EXPECT_EQ(Text(plain), "");  // no toString anywhere: nothing is appended
}

TEST_F(StructText, JsonObjectSkipsUnsetAndMethods) {
    RValue s = MakeStruct();
    s.pObj->AddObject("method", JS_CreateBuiltinFunction(JS_StructToString, 0, false), 7);  // skipped
    s.pObj->AddReal("x", 1.5, 7);
    s.pObj->AddString("name", "zed", 7);
    RValue inner = RValue_Undefined();
    JS_NewObject(&inner);
    inner.pObj->AddInt("n", 3, 7);
    s.pObj->AddObject("inner", inner.pObj, 7);
    // Creates the name without giving it a value, so the member exists but is unset.
    QVObjectBase_GetOrCreateByName(s.pObj, "never");  // unset member

    json_object* json = Struct_ToJsonObject(s.pObj);
    ASSERT_NE(json, nullptr);
    // Of the six members, x, name and inner are converted; the function and the unset member are
    // left out, as checked below.
    EXPECT_EQ(json_object_object_length(json), 3);
    json_object* member = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "x", &member));
    EXPECT_EQ(json_object_get_double(member), 1.5);
    ASSERT_TRUE(json_object_object_get_ex(json, "name", &member));
    EXPECT_STREQ(json_object_get_string(member), "zed");
    ASSERT_TRUE(json_object_object_get_ex(json, "inner", &member));
    json_object* n = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(member, "n", &n));
    EXPECT_EQ(json_object_get_int(n), 3);
    // json-c accepts a null output pointer, which turns the lookup into a plain test for presence.
    EXPECT_FALSE(json_object_object_get_ex(json, "method", nullptr));
    EXPECT_FALSE(json_object_object_get_ex(json, "never", nullptr));
    // The lookups above only lend their results, so this single release of the root covers the
    // whole tree.
    json_object_put(json);
}

// A linked list of structs, or arrays each holding the next, depth containers deep (the
// innermost empty): walked on the heap, it prints and converts to the documented depth, and one
// level more raises the depth error instead of ending the process.
TEST_F(StructText, DeepNestingWalksToTheLimitAndRaisesPast) {
    for (const bool structs : {true, false}) {
        SCOPED_TRACE(structs ? "structs" : "arrays");
        RValue chain = structs ? MakeStruct() : MakeArray({});
        // Puts the current chain inside one new container. The new array takes its own reference
        // to the old chain, so the local one is released; the struct branch stores the object
        // pointer and has nothing to release.
        auto wrap = [&] {
            RValue outer = structs ? MakeStruct() : MakeArray({chain});
            if (structs) outer.pObj->AddObject("next", chain.pObj, 7);
            else RValue_MakeUndefined(&chain);
            chain = outer;
        };
        // The chain already has one container, so starting at 1 ends with exactly VALUE_MAX_DEPTH
        // of them.
        for (int depth = 1; depth < VALUE_MAX_DEPTH; ++depth) wrap();
        // Each outer struct adds "{ next : " and " }", 11 characters, around an innermost "{  }"
        // of 4; two levels give 15. Each array adds 4 characters including the innermost "[  ]",
        // so two levels give 8.
        const std::size_t length = structs ? 11u * (VALUE_MAX_DEPTH - 1) + 4 : 4u * VALUE_MAX_DEPTH;
        {
            RecordRaises raises;
            EXPECT_EQ(Text(chain).size(), length);
            json_object* json = Value_ToJsonObject(&chain);
            EXPECT_NE(json, nullptr);
            Value_FreeJson(json);
            EXPECT_EQ(raises.Count(), 0u);
            EXPECT_EQ(g_TextQuoteDepth, 0);
        }
        // One more container takes the chain just past the limit, so both conversions must now
        // raise.
        wrap();
        RecordRaises raises;
        Text(chain);
        EXPECT_EQ(raises.Last(), "Value nested deeper than 100000 levels");
        // The print was abandoned deep inside the chain, yet the shared depth must still have been
        // unwound to 0.
        EXPECT_EQ(g_TextQuoteDepth, 0);
        // Cleared so that the next message can only come from the JSON conversion, not from the
        // text print before it.
        raises.Clear();
        EXPECT_EQ(Value_ToJsonObject(&chain), nullptr);
        EXPECT_EQ(raises.Last(), "Value nested deeper than 100000 levels");
        RValue_MakeUndefined(&chain);
    }
}

}  // namespace

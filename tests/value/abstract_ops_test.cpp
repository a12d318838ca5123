/*
 * Checks the script value conversions and comparisons: to number, text, int32, uint32 and boolean,
 * loose and strict equality, ordering, callability and reduction to a primitive. Most tests walk a
 * table of inputs, pass each RValue by pointer and check the kind of the result as well as its
 * payload where both matter. Operations that can fail answer with a call status, and tests that
 * create a RecordRaises also compare the last raised message. The final test hangs builtin
 * functions on structs, so the same conversions run through script-visible methods.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "conversion_test_support.h"
#include "zarnith/value/abstract_ops.h"
#include "zarnith/value/array.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"

namespace {

// Copies the text into a std::string before the RValue that holds it is released, so the returned
// text stays valid. A null string pointer becomes "<null>", because building a std::string from
// null is undefined behaviour.
std::string ToText(const RValue& v) {
    RValue out = RValue_Undefined();
    EXPECT_EQ(JS_ToString(&out, &v), eCall_Ok);
    std::string text = RValue_GetString(&out) ? RValue_GetString(&out) : "<null>";
    RValue_MakeUndefined(&out);
    return text;
}

TEST(AbstractOps, StringToNumber) {
    struct Case { const char* text; double number; };
    // Blank text counts as 0, while text with anything left over after the number is NaN: "12px"
    // does not yield 12. Hex needs at least one digit, so "0x" is NaN, and " 0x1F " gives 1 * 16 +
    // 15 = 31 once the blanks are trimmed.
    const Case cases[] = {
        {" 0x1F ", 31}, {"0x", NAN}, {"12px", NAN}, {" ", 0}, {"", 0}, {"-Infinity", -INFINITY},
        {"+Infinity", INFINITY}, {"Infinity", INFINITY}, {"1e3", 1000}, {"5X1", NAN}, {"abc", NAN},
        {"\xE3\x80\x80" "42\xEF\xBB\xBF", 42},  // U+3000 before, U+FEFF after
        {"\t-2.5\n", -2.5}, {".5", 0.5}, {"-", NAN}, {"0x1g", NAN},
    };
    for (const Case& c : cases) {
        RValue text = MakeString(c.text), out = RValue_Undefined();
        ASSERT_EQ(JS_ToNumber(&out, &text, false), eCall_Ok);
        ASSERT_EQ(RValue_Kind(out), eRValueKind_number) << c.text;
        // NaN is unequal to itself, so a plain equality check would fail even on the right answer.
        if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(out.val)) << c.text;
        else EXPECT_EQ(out.val, c.number) << c.text;
        RValue_Free(&text);
    }
    // 4294967295 lies above the int32 maximum of 2147483647, and such hex text comes back as an
    // int64 even with the last argument false. The smaller 0x1F in the table stayed a number under
    // the same setting.
    RValue wide = MakeString("0xFFFFFFFF"), out = RValue_Undefined();
    JS_ToNumber(&out, &wide, false);
    EXPECT_EQ(RValue_Kind(out), eRValueKind_int64);
    EXPECT_EQ(out.v64, 4294967295LL);
    RValue small = MakeString("0x10");
    JS_ToNumber(&out, &small, true);
    EXPECT_EQ(RValue_Kind(out), eRValueKind_int64);  // int64 mode keeps every hex text whole
    RValue_Free(&wide);
    RValue_Free(&small);
}

TEST(AbstractOps, OtherKindsToNumber) {
    RValue out = RValue_Undefined();
    // Both undefined and null convert to 0 here, whereas ECMAScript gives NaN for undefined.
    RValue undefinedValue = RValue_Undefined(), nullValue = MakeKind(eRValueKind_null);
    JS_ToNumber(&out, &undefinedValue, false);
    EXPECT_EQ(out.val, 0.0);
    JS_ToNumber(&out, &nullValue, false);
    EXPECT_EQ(out.val, 0.0);
    RValue arrayKind = MakeKind(eRValueKind_array);
    // The preset 7 makes a silent no-op visible: the call reports eCall_Ok for an array, yet
    // writes nothing.
    out = RValue_Number(7);
    EXPECT_EQ(JS_ToNumber(&out, &arrayKind, false), eCall_Ok);
    EXPECT_EQ(out.val, 7.0);  // left as the caller set it
}

TEST(AbstractOps, ToStringTexts) {
    EXPECT_EQ(ToText(MakeInt32(5)), "5");
    // The sign of negative zero is lost in the text.
    EXPECT_EQ(ToText(RValue_Number(-0.0)), "0");
    EXPECT_EQ(ToText(RValue_Number(0.1)), "0.1");
    EXPECT_EQ(ToText(RValue_Number(1e21)), "1e+21");
    EXPECT_EQ(ToText(RValue_Number(NAN)), "NaN");
    EXPECT_EQ(ToText(RValue_Number(-INFINITY)), "-Infinity");
    // An array kind gets a placeholder text, and the call still succeeds, as ToText expects
    // eCall_Ok.
    EXPECT_EQ(ToText(MakeKind(eRValueKind_array)), "[[unknown]]");
    EXPECT_EQ(ToText(MakeBool(1)), "true");
    // NaN held in a bool reads as true, although NaN held in a number is false in the ToBoolean
    // test below.
    EXPECT_EQ(ToText(MakeBool(NAN)), "true");
    EXPECT_EQ(ToText(MakeBool(0)), "false");
    EXPECT_EQ(ToText(RValue_Undefined()), "undefined");
    EXPECT_EQ(ToText(MakeKind(eRValueKind_null)), "null");
    EXPECT_EQ(ToText(RValue_Int64(-12)), "-12");
}

TEST(AbstractOps, ToInt32AndUint32) {
    struct Case { double in; double i32; double u32; };
    // The fraction is dropped first, then the value wraps modulo 2^32. So -1.5 becomes -1, which
    // is 4294967295 unsigned, and 2147483648 wraps to -2147483648 when signed. 2^64 is a multiple
    // of 2^32 and gives 0, as do NaN and infinity.
    const Case cases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0},
        {4294967295.0, -1, 4294967295.0},
        {-1.5, -1, 4294967295.0},
        {18446744073709551616.0, 0, 0},
        {NAN, 0, 0},
        {-INFINITY, 0, 0},
        {123.9, 123, 123},
    };
    for (const Case& c : cases) {
        RValue in = RValue_Number(c.in), out = RValue_Undefined();
        ASSERT_EQ(JS_ToInt32(&out, &in), eCall_Ok);
        EXPECT_EQ(out.val, c.i32) << c.in;
        ASSERT_EQ(JS_ToUint32(&out, &in), eCall_Ok);
        EXPECT_EQ(out.val, c.u32) << c.in;
    }
}

TEST(AbstractOps, ToBoolean) {
    RValue zeroText = MakeString("0"), empty = MakeString("");
    // Text is judged by being empty or not, without numeric conversion, so "0" is true.
    EXPECT_TRUE(JS_ToBoolean(&zeroText));
    EXPECT_FALSE(JS_ToBoolean(&empty));
    RValue minusOne = RValue_Int64(-1), nan = RValue_Number(NAN), nanBool = MakeBool(NAN);
    EXPECT_TRUE(JS_ToBoolean(&minusOne));
    EXPECT_FALSE(JS_ToBoolean(&nan));
    EXPECT_TRUE(JS_ToBoolean(&nanBool));
    // Must exist before the pointer is tested, since that call raises a message besides returning
    // false.
    RecordRaises raises;
    RValue ptr = RValue_Ptr(nullptr);
    EXPECT_FALSE(JS_ToBoolean(&ptr));
    EXPECT_EQ(raises.Last(), "unhandled type (3) for JS_ToBoolean");
    RValue_Free(&zeroText);
    RValue_Free(&empty);
}

TEST(AbstractOps, Equality) {
    RValue one = MakeString("1"), number = RValue_Number(1), undefinedValue = RValue_Undefined();
    RValue nullValue = MakeKind(eRValueKind_null), truth = MakeBool(1), nan = RValue_Number(NAN);
    RValue a = RValue_Undefined(), b = RValue_Undefined();
    JS_NewObject(&a);
    JS_NewObject(&b);
    // Neither outcome is -1, so a call that leaves the result unwritten cannot pass the first row.
    double out = -1;
    struct Case { const RValue* x; const RValue* y; double loose; bool strict; };
    // Loose equality converts between kinds, so "1" equals 1, but two separate empty structs
    // differ because objects compare by identity. Strict equality treats a bool and a number as
    // the same type, unlike ECMAScript. NaN differs from itself even when both pointers are the
    // same.
    const Case cases[] = {
        {&one, &number, 1.0, false},
        {&number, &one, 1.0, false},
        {&undefinedValue, &nullValue, 1.0, false},
        {&a, &b, 0.0, false},
        {&a, &a, 1.0, true},
        {&truth, &number, 1.0, true},
        {&truth, &one, 1.0, false},
        {&nan, &nan, 0.0, false},
        {&one, &one, 1.0, true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(JS_Equals(&out, c.x, c.y), eCall_Ok);
        // The pointer difference prints the index of the failing row.
        EXPECT_EQ(out, c.loose) << (&c - cases);
        EXPECT_EQ(JS_StrictEquals(c.x, c.y), c.strict) << (&c - cases);
    }
    // Strict equality looks at the numeric value across int32, int64 and double, not at the
    // storage kind.
    RValue i32 = MakeInt32(5), i64 = RValue_Int64(5), five = RValue_Number(5);
    EXPECT_TRUE(JS_StrictEquals(&five, &i32));
    EXPECT_TRUE(JS_StrictEquals(&i32, &i64));
    EXPECT_TRUE(JS_StrictEquals(&i32, &five));
    RValue_Free(&one);
}

TEST(AbstractOps, LessThan) {
    RValue ab = MakeString("ab"), abc = MakeString("abc"), a = MakeString("a"), b = MakeString("b");
    RValue accented = MakeString("\xC3\xA9"), z = MakeString("z");
    RValue nan = RValue_Number(NAN), one = RValue_Number(1), inf = RValue_Number(INFINITY);
    RValue out = RValue_Undefined();
    struct Case { const RValue* x; const RValue* y; int expected; };  // -1: undefined
    // A prefix sorts first, so "ab" is less than "abc". "z" is byte 0x7A and sorts before the
    // accented letter, whose UTF-8 form starts with 0xC3.
    const Case cases[] = {
        {&ab, &abc, 1}, {&abc, &ab, 0}, {&ab, &ab, 0}, {&b, &a, 0}, {&a, &b, 1},
        {&z, &accented, 1},
        {&nan, &one, -1}, {&one, &inf, 1}, {&inf, &inf, 0}, {&one, &one, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(JS_LessThan(&out, c.x, c.y, true), eCall_Ok);
        // A comparison with NaN has no order and yields undefined instead of 0, so the kind has to
        // be checked before the number.
        if (c.expected < 0) {
            EXPECT_EQ(RValue_Kind(out), eRValueKind_undefined) << (&c - cases);
        } else {
            EXPECT_EQ(RValue_Kind(out), eRValueKind_number);
            EXPECT_EQ(out.val, c.expected) << (&c - cases);
        }
    }
    for (RValue* v : {&ab, &abc, &a, &b, &accented, &z}) RValue_Free(v);
}

TEST(AbstractOps, CallableAndPrimitive) {
    RecordRaises raises;
    RValue number = RValue_Number(1), arrayKind = MakeKind(eRValueKind_array), object = RValue_Undefined();
    JS_NewObject(&object);
    EXPECT_FALSE(JS_IsCallable(&number));
    EXPECT_FALSE(JS_IsCallable(&object));
    EXPECT_FALSE(JS_IsCallable(&arrayKind));
    // The array is tested last so that the last recorded message is its own.
    EXPECT_EQ(raises.Last(), "unhandled type for JS_IsCallable 2");

    RValue out = RValue_Undefined();
    EXPECT_EQ(F_JS_ToPrimitive(&out, &arrayKind, JS_HINT_NUMBER), eCall_Failed);
    EXPECT_EQ(raises.Last(), "unhandled type for F_JS_ToPrimitive (2)");
    RValue nullObject = MakeKind(eRValueKind_object);
    EXPECT_EQ(F_JS_ToPrimitive(&out, &nullObject, JS_HINT_NUMBER), eCall_Failed);
    // A plain struct has no valueOf or toString of its own.
    EXPECT_EQ(F_JS_ToPrimitive(&out, &object, JS_HINT_STRING), eCall_Failed);
}

}  // namespace

namespace {

// Answers with a primitive, which a conversion can accept as the final value.
void ReturnsFortyTwo(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) { result = RValue_Number(42); }
void ReturnsArray(RValue& result, CInstance*, CInstance*, std::int32_t, RValue*) { RValue_CreateArray(&result); }

// Builds a struct and, when a name is given, stores the routine in it as a function member of that
// name, where conversions look for valueOf or toString.
RValue StructWith(const char* name, TRoutine routine) {
    RValue s = RValue_Undefined();
    JS_NewObject(&s);
    if (name) s.pObj->AddObject(name, JS_CreateBuiltinFunction(routine, 0, false), 6);
    return s;
}

TEST(AbstractOps, ObjectsConvertThroughTheirMethods) {
    // This one method feeds the numeric conversions, the loose comparison with 42 and, through
    // ToText, the text "42".
    RValue s = StructWith("valueOf", ReturnsFortyTwo);
    RValue out = RValue_Undefined();
    ASSERT_EQ(JS_ToNumber(&out, &s, false), eCall_Ok);
    EXPECT_EQ(out.val, 42.0);
    EXPECT_EQ(Arg_GetReal(&s, 0), 42.0);
    EXPECT_EQ(Arg_GetInt32(&s, 0), 42);
    EXPECT_STREQ(Arg_GetString(&s, 0), "");  // no toString: string() appends nothing
    RValue number = RValue_Number(42);
    double equal = 0;
    ASSERT_EQ(JS_Equals(&equal, &s, &number), eCall_Ok);
    EXPECT_EQ(equal, 1.0);
    EXPECT_EQ(ToText(s), "42");  // toString missing, valueOf answers

    RValue bad = StructWith("valueOf", ReturnsArray);  // not a primitive: the next name is tried
    RecordRaises raises;
    // The raised message starts with this name and counts arguments from 1, so index 0 appears as
    // "argument 1". It is cleared afterwards so that later messages do not carry it.
    g_CurrentBuiltinName = "f";
    EXPECT_EQ(Arg_GetReal(&bad, 0), 0.0);
    EXPECT_EQ(raises.Last(), "f argument 1 incorrect type (struct) expecting a Number (QVTR)");
    g_CurrentBuiltinName = nullptr;
    // With valueOf giving an array and no toString present, no primitive is left to compare, so
    // the call fails instead of answering unequal.
    ASSERT_EQ(JS_Equals(&equal, &bad, &number), eCall_Failed);
    EXPECT_EQ(raises.Last(), "Failed to convert left-hand-side of == to a primitive.");
    RValue less = RValue_Undefined();
    EXPECT_EQ(JS_LessThan(&less, &number, &bad, true), eCall_Failed);
    EXPECT_EQ(raises.Last(), "Comparison failed to convert left argument to primitive value.");
}

}  // namespace

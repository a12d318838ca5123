/*
 * Feeds values of many kinds to two families of conversions and compares both the result and the
 * recorded error text. The Arg_Get functions take an argument array and an index, and name the
 * running builtin in their messages; the RValue_To functions take one value and also accept text
 * that merely starts with a number. Raising returns here instead of throwing, so a refused
 * conversion carries on and hands back its fallback, which is checked next to the message. The
 * fixture sets the builtin name before a test, and afterwards clears it and resets the scratch
 * buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "conversion_test_support.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/scratch_buffer.h"

namespace {

// The recorder is a member, so it is installed before SetUp runs and removed after TearDown, and
// each test starts with no recorded texts.
class Conversions : public ::testing::Test {
protected:
    // The getters put this name at the front of their messages, which is why the expected texts
    // begin with test_fn.
    void SetUp() override { g_CurrentBuiltinName = "test_fn"; }
    void TearDown() override {
        g_CurrentBuiltinName = nullptr;
        ScratchBuffer_Reset();
    }
    RecordRaises raises;
};

TEST_F(Conversions, NumericGettersAcceptDigitStringsOnly) {
    RValue twelve = MakeString("12"), hex = MakeString("0x1A"), abc = MakeString("abc"), spaced = MakeString(" 12");
    RValue negative = MakeString("-3.5"), big = MakeString("0xFFFFFFFFFF"), trailing = MakeString("12abc");
    EXPECT_EQ(Arg_GetReal(&twelve, 0), 12.0);
    EXPECT_EQ(Arg_GetReal(&hex, 0), 26.0);
    // The getter accepts the text by its leading digit, then fails to read it whole: the result is
    // NaN and nothing is raised, unlike "abc", which is refused with 0 and an error.
    EXPECT_TRUE(std::isnan(Arg_GetReal(&trailing, 0)));  // a digit string, but not a number
    EXPECT_EQ(Arg_GetFloat(&negative, 0), -3.5f);
    // Ten hex F digits are 2^40 - 1 = 1099511627775, which shows that the 64-bit getter does not
    // pass through 32 bits.
    EXPECT_EQ(Arg_GetInt64(&big, 0), 1099511627775LL);
    EXPECT_EQ(raises.Count(), 0u);

    EXPECT_EQ(Arg_GetReal(&abc, 0), 0.0);
    EXPECT_EQ(raises.Last(), "test_fn argument 1 incorrect type (string) expecting a Number (QVTR)");
    // Index 2 is reported as argument 3, since messages count from one. The leading space alone
    // makes this text unacceptable.
    RValue args[3] = {RValue_Number(1), RValue_Number(2), spaced};
    EXPECT_EQ(Arg_GetReal(args, 2), 0.0);
    EXPECT_EQ(raises.Last(), "test_fn argument 3 incorrect type (string) expecting a Number (QVTR)");
    // The same "-3.5" that the float getter read above is refused here, because the real getter
    // wants a digit first and a minus sign is not one.
    EXPECT_EQ(Arg_GetReal(&negative, 0), 0.0);
    EXPECT_EQ(raises.Last(), "test_fn argument 1 incorrect type (string) expecting a Number (QVTR)");
    for (RValue* v : {&twelve, &hex, &abc, &spaced, &negative, &big, &trailing}) RValue_Free(v);
}

// Fractions are cut toward zero and the low 32 bits are kept, so 3000000000 becomes 3000000000 -
// 4294967296 = -1294967296 when signed and stays as it is when unsigned. 1e30 and NaN give 0, and
// none of these inputs raises an error.
TEST_F(Conversions, IntegerGetterTruncation) {
    struct Case { double in; std::int32_t i32; std::uint32_t u32; };
    const Case cases[] = {
        {2147483648.0, -2147483647 - 1, 2147483648u},
        {-1.9, -1, 4294967295u},
        {3000000000.0, -1294967296, 3000000000u},
        {4294967296.0, 0, 0u},
        {-1.0, -1, 4294967295u},
        {1e30, 0, 0u},
        {NAN, 0, 0u},
    };
    for (const Case& c : cases) {
        RValue v = RValue_Number(c.in);
        EXPECT_EQ(Arg_GetInt32(&v, 0), c.i32) << c.in;
        EXPECT_EQ(Arg_GetUInt32(&v, 0), c.u32) << c.in;
    }
    // An int64 loses its upper half the same way: 0x1234567890 keeps 0x34567890.
    RValue i64 = RValue_Int64(0x1234567890LL);
    EXPECT_EQ(Arg_GetInt32(&i64, 0), 0x34567890);
    EXPECT_EQ(raises.Count(), 0u);
}

TEST_F(Conversions, RefusalsGiveTheMessageAndFallback) {
    RValue undefinedValue = RValue_Undefined(), truth = MakeString("true"), boolean = MakeBool(1);
    RValue number = RValue_Number(1), unset = RValue_Unset(), arrayKind = MakeKind(eRValueKind_array);
    // Each run calls one getter and reports whether it returned its fallback, which is -1 for the
    // pointer-or-integer getter and a zero, null, false or empty value for the others.
    struct Case { std::function<bool()> run; const char* message; };
    const Case cases[] = {
        {[&] { return Arg_GetBool(&truth, 0) == false; }, "test_fn argument 1 incorrect type (string) expecting a Boolean (QVTB)"},
        {[&] { return Arg_GetPtrOrInt64(&boolean, 0) == -1; }, "test_fn argument 1 incorrect type (bool) expecting a Number or Pointer"},
        {[&] { return Arg_GetPtr(&number, 0) == nullptr; }, "test_fn argument 1 incorrect type (number) expecting a Pointer"},
        {[&] { return std::strcmp(Arg_GetString(&undefinedValue, 0), "") == 0; }, "test_fn argument 1 incorrect type (undefined) expecting a String (QVTS)"},
        {[&] { return Arg_GetInt32(&unset, 0) == 0; }, "test_fn argument 1 incorrect type (unknown) expecting a Number (QVTI32)"},
        {[&] { return Arg_GetUInt32(&arrayKind, 0) == 0; }, "test_fn argument 1 incorrect type (array) expecting a Number (QVTU32)"},
        {[&] { return Arg_GetFloat(&undefinedValue, 0) == 0.0f; }, "test_fn argument 1 incorrect type (undefined) expecting a Number (QVTF)"},
        {[&] { return Arg_GetInt64(&undefinedValue, 0) == 0; }, "test_fn argument 1 incorrect type (undefined) expecting a Number"},
    };
    for (const Case& c : cases) {
        // Without this, a getter that stayed silent could pass on the text left by the case before
        // it.
        raises.Clear();
        EXPECT_TRUE(c.run()) << c.message;
        EXPECT_EQ(raises.Last(), c.message);
    }
    raises.Clear();
    EXPECT_FALSE(Arg_GetBool(&undefinedValue, 0));  // silently
    // NaN compares false with everything, so a check such as payload > 0.5 would give false here;
    // the getter has to answer true.
    RValue nanBool = MakeBool(NAN);
    EXPECT_TRUE(Arg_GetBool(&nanBool, 0));
    EXPECT_EQ(raises.Count(), 0u);
    RValue_Free(&truth);
}

TEST_F(Conversions, StringGetterTextsLiveUntilReset) {
    // All five texts are fetched before the first comparison, so a getter that reused a single
    // static buffer would fail. A fraction is printed with two decimals (1.5 gives "1.50") and a
    // whole number with none.
    RValue a = RValue_Number(1.5), b = RValue_Number(3), c = MakeBool(1), d = MakeInt32(-7), e = RValue_Int64(1LL << 40);
    const char* ta = Arg_GetString(&a, 0);
    const char* tb = Arg_GetString(&b, 0);
    const char* tc = Arg_GetString(&c, 0);
    const char* td = Arg_GetString(&d, 0);
    const char* te = Arg_GetString(&e, 0);
    EXPECT_STREQ(ta, "1.50");
    EXPECT_STREQ(tb, "3");
    EXPECT_STREQ(tc, "1");
    EXPECT_STREQ(td, "-7");
    EXPECT_STREQ(te, "1099511627776");
    RValue s = MakeString("own text");
    // The pointers are equal: a string argument hands out its own text rather than a copy, so the
    // result must not be used after the value is freed.
    EXPECT_EQ(Arg_GetString(&s, 0), RValue_GetString(&s));
    // A string value with a zero payload has no text behind it, and the getter must still return a
    // readable empty string.
    RValue missing = MakeKind(eRValueKind_string);
    EXPECT_STREQ(Arg_GetString(&missing, 0), "");
    RValue_Free(&s);
}

// Text is read up to the first character that does not fit, so "12abc" gives 12 without an error;
// an error needs text with no usable start. For bool, the words are matched without regard to
// case, and numeric text is compared with a threshold between 0.2 and 0.7.
TEST_F(Conversions, LenientConversions) {
    RValue partial = MakeString("12abc"), abc = MakeString("abc"), upper = MakeString("TRUE"), high = MakeString("0.7");
    RValue low = MakeString("0.2"), maybe = MakeString("maybe"), hex = MakeString("0x10"), i64text = MakeString("123x");
    EXPECT_EQ(RValue_ToReal(&partial), 12.0);
    EXPECT_EQ(RValue_ToInt32(&partial), 12);
    EXPECT_EQ(RValue_ToInt64(&i64text), 123);
    EXPECT_EQ(RValue_ToPtr(&hex), reinterpret_cast<void*>(16));
    EXPECT_TRUE(RValue_ToBool(&upper));
    EXPECT_TRUE(RValue_ToBool(&high));
    EXPECT_FALSE(RValue_ToBool(&low));
    EXPECT_EQ(raises.Count(), 0u);

    RValue big = RValue_Number(3e9), undefinedValue = RValue_Undefined(), unset = RValue_Unset();
    RValue arrayKind = MakeKind(eRValueKind_array), nullKind = MakeKind(eRValueKind_null), ptr = RValue_Ptr(nullptr);
    // A number out of range gives the lowest int32 here, whereas Arg_GetInt32 wraps 3e9 to
    // -1294967296 and the text "3000000000" below stops at the highest int32.
    EXPECT_EQ(RValue_ToInt32(&big), -2147483647 - 1);
    // Digit texts beyond 32 bits saturate instead of wrapping.
    struct Saturation { const char* text; std::int32_t expected; };
    // The two exact limits must pass unchanged, and the twenty-digit text, which exceeds even 64
    // bits, must still stop at the 32-bit limit despite its trailing letter.
    for (const Saturation& c : {Saturation{"3000000000", 2147483647}, Saturation{"-3000000000", -2147483647 - 1},
                                Saturation{"2147483647", 2147483647}, Saturation{"99999999999999999999x", 2147483647},
                                Saturation{"-2147483648", -2147483647 - 1}}) {
        RValue text = MakeString(c.text);
        EXPECT_EQ(RValue_ToInt32(&text), c.expected) << c.text;
        RValue_Free(&text);
    }

    // The wording differs from one conversion and kind to the next, and the null kind is reported
    // by its number, 12, so these texts have to be matched exactly.
    struct Case { std::function<void()> run; const char* message; };
    const Case cases[] = {
        {[&] { EXPECT_EQ(RValue_ToReal(&abc), 0.0); }, "unable to convert string \"abc\" to number"},
        {[&] { RValue_ToInt32(&abc); }, "unable to convert string \"abc\" to integer"},
        {[&] { RValue_ToInt64(&abc); }, "unable to convert string \"abc\" to int64"},
        {[&] { EXPECT_FALSE(RValue_ToBool(&maybe)); }, "unable to convert string \"maybe\" to bool"},
        {[&] { RValue_ToReal(&ptr); }, "REAL argument incorrect type ptr"},
        {[&] { RValue_ToReal(&unset); }, "REAL argument is unset"},
        {[&] { RValue_ToReal(&undefinedValue); }, "REAL argument incorrect type undefined"},
        {[&] { RValue_ToInt32(&undefinedValue); }, "I32 argument is undefined"},
        {[&] { RValue_ToInt32(&arrayKind); }, "I32 argument is array"},
        {[&] { RValue_ToInt32(&nullKind); }, "I32 argument incorrect type 12"},
        {[&] { RValue_ToInt64(&arrayKind); }, "INT64 argument is array"},
        {[&] { RValue_ToInt64(&unset); }, "I64 argument is unset"},
        {[&] { RValue_ToPtr(&undefinedValue); }, "PTR argument is undefined"},
        {[&] { RValue_ToBool(&arrayKind); }, "bool argument is array"},
        {[&] { RValue_ToBool(&unset); }, "bool argument is unset"},
    };
    for (const Case& c : cases) {
        raises.Clear();
        c.run();
        EXPECT_EQ(raises.Last(), c.message);
    }
    // The last case left its text behind. Undefined converts to false without an error, unlike in
    // the number and pointer conversions above.
    raises.Clear();
    EXPECT_FALSE(RValue_ToBool(&undefinedValue));
    EXPECT_EQ(raises.Count(), 0u);
    for (RValue* v : {&partial, &abc, &upper, &high, &low, &maybe, &hex, &i64text}) RValue_Free(v);
}

}  // namespace

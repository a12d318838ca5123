// The setters every builtin answers through release what the result held, and the readers touch
// only the arguments that were passed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/ref_string.h"

namespace {

RValue Text(const char* text) {
    RValue v = RValue_Undefined();
    RValue_SetString(&v, text);
    return v;
}

char* NewText(const char* text) {
    const std::size_t size = std::char_traits<char>::length(text) + 1;
    auto* copy = static_cast<char*>(MEM_ALLOC(size));
    std::char_traits<char>::copy(copy, text, size);
    return copy;
}

TEST(BuiltinResult, SettersReleaseTheOldStringAndLeaveThePlainValue) {
    struct Case {
        const char* name;
        std::function<void(RValue&)> set;
        unsigned kind;
        double number;
        const char* text;  // null: not a string
    };
    const RValue marked = [] {
        RValue v = RValue_Number(4);
        v.kind |= 0x80000000u;  // a mark above the kind, as a data structure puts on what it holds
        return v;
    }();
    const std::vector<Case> cases = {
        {"number", [](RValue& r) { SetNumber(r, 2.5); }, eRValueKind_number, 2.5, nullptr},
        {"bool", [](RValue& r) { SetBool(r, true); }, eRValueKind_bool, 1, nullptr},
        {"truth", [](RValue& r) { SetTruth(r, true); }, eRValueKind_number, 1, nullptr},
        {"undefined", [](RValue& r) { SetUndefined(r); }, eRValueKind_undefined, 0, nullptr},
        {"text", [](RValue& r) { SetText(r, "new"); }, eRValueKind_string, 0, "new"},
        {"null text", [](RValue& r) { SetText(r, static_cast<const char*>(nullptr)); }, eRValueKind_string, 0, ""},
        {"string", [](RValue& r) { SetText(r, std::string("str")); }, eRValueKind_string, 0, "str"},
        {"new text", [](RValue& r) { SetNewText(r, NewText("owned")); }, eRValueKind_string, 0, "owned"},
        {"copy", [&](RValue& r) { SetCopy(r, &marked); }, eRValueKind_number, 4, nullptr},
        {"no copy", [](RValue& r) { SetCopy(r, nullptr); }, eRValueKind_undefined, 0, nullptr},
    };
    for (const Case& c : cases) {
        RValue kept = Text("old");
        RValue result = kept;
        kept.pString->AddRef();  // the result shares it, as a builtin's reused result would
        c.set(result);
        EXPECT_EQ(kept.pString->m_count, 1) << c.name;
        EXPECT_EQ(result.kind, c.kind) << c.name;
        if (c.text) {
            ASSERT_NE(RValue_GetString(&result), nullptr) << c.name;
            EXPECT_STREQ(RValue_GetString(&result), c.text) << c.name;
        } else if (c.kind != eRValueKind_undefined) {
            EXPECT_EQ(result.val, c.number) << c.name;
        }
        RValue_MakeUndefined(&result);
        RValue_MakeUndefined(&kept);
    }
}

TEST(BuiltinResult, ReadersGiveDefaultsForArgumentsNotPassed) {
    RValue args[2] = {RValue_Number(7.75), Text("abc")};
    EXPECT_EQ(ArgInt(1, args, 0), 7);
    EXPECT_EQ(ArgReal(1, args, 0), 7.75);
    EXPECT_EQ(ArgFloat(1, args, 0), 7.75f);
    EXPECT_TRUE(ArgBool(1, args, 0));
    EXPECT_STREQ(ArgText(2, args, 1), "abc");
    EXPECT_EQ(&ArgValue(2, args, 1), &args[1]);
    // Only one argument passed: the second is never read, even though the array holds it.
    EXPECT_EQ(ArgInt(1, args, 1), 0);
    EXPECT_EQ(ArgReal(0, args, 0), 0.0);
    EXPECT_EQ(ArgFloat(0, args, 0), 0.0f);
    EXPECT_FALSE(ArgBool(0, args, 0));
    EXPECT_EQ(ArgText(1, args, 1), nullptr);
    EXPECT_EQ(RValue_Kind(ArgValue(1, args, 1)), static_cast<unsigned>(eRValueKind_undefined));
    RValue_MakeUndefined(&args[1]);
}

// The readers take a plain number on their own: at and around every edge of the integer ranges
// (and for NaN and the infinities) they answer what the getters answer.
TEST(BuiltinResult, ReadersOfNumbersAnswerAsTheGetters) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 0.5, 0.49, 0.51, -0.5, 7.75, -7.75, 2147483647.0, 2147483647.9,
                             2147483648.0, 2147483648.5, -2147483648.0, -2147483648.9, -2147483649.0,
                             -2147483649.5, 4294967295.0, 4294967295.9, 4294967296.0, 4294967297.0, -4294967296.0,
                             9007199254740993.0, 9223372036854774784.0, 9223372036854775808.0,
                             -9223372036854775808.0, -9223372036854777856.0, 1e300, -1e300, inf, -inf, nan};
    for (const double value : values) {
        const RValue args[2] = {RValue_Undefined(), RValue_Number(value)};
        EXPECT_EQ(ArgInt(2, args, 1), Arg_GetInt32(args, 1)) << value;
        EXPECT_EQ(ArgUInt(2, args, 1), Arg_GetUInt32(args, 1)) << value;
        EXPECT_EQ(ArgInt64(2, args, 1), Arg_GetInt64(args, 1)) << value;
        EXPECT_EQ(ArgBool(2, args, 1), Arg_GetBool(args, 1)) << value;
        const double real = ArgReal(2, args, 1);
        const float single = ArgFloat(2, args, 1);
        EXPECT_EQ(std::memcmp(&real, &value, sizeof real), 0) << value;
        const float expected = Arg_GetFloat(args, 1);
        EXPECT_EQ(std::memcmp(&single, &expected, sizeof single), 0) << value;
    }
}

}  // namespace

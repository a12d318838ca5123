// Typed buffer operations on dynamic values: conversions in, result kinds out, and the type
// errors of the argument readers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/scratch_buffer.h"

namespace {

// Passes dynamic values through Write, Poke and Fill, reads them back with Read and Peek, and
// checks the stored bytes, the kind that comes out and the text of conversion errors. Describe
// flattens a value to text so that one comparison covers kind and payload. The fixture makes
// raised errors throw, and Raised turns the exception back into its message. Messages begin with
// the global g_CurrentBuiltinName, which the tests set themselves because no builtin is running.
// Strings need releasing, so most are handed to the fixture's Values object.
RValue Str(const char* text) {
    RValue v = RValue_Undefined();
    RValue_CreateString(&v, text);
    return v;
}
RValue Int32(std::int32_t i) {
    RValue v = RValue_Undefined();
    v.v32 = i;
    v.kind = eRValueKind_int32;
    return v;
}
// A bool carries its payload as a real, so the value is built as a number and only its kind is
// changed.
RValue Bool(bool b) {
    RValue v = RValue_Number(b ? 1.0 : 0.0);
    v.kind = eRValueKind_bool;
    return v;
}

// Owns the values a test makes, so that every string is released; references stay valid.
struct Values {
    // A deque keeps references to its elements valid when more are added at the end; a vector
    // could move them.
    std::deque<RValue> held;
    ~Values() {
        for (RValue& v : held) RValue_Free(&v);
    }
    // The stored copy takes over the string, so the caller must not free the value it passed in.
    const RValue& operator()(RValue v) {
        held.push_back(v);
        return held.back();
    }
};

// Nothing checks the range, so callers must keep from + count within the buffer's size.
std::vector<int> Bytes(const IBuffer& b, int from, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(b.Data()[from + i]);
    return out;
}

// The message an operation raised, or "" when it raised none.
std::string Raised(const std::function<void()>& op) {
    // Only SRuntimeError is turned into text; another exception type would escape and fail the
    // test.
    try {
        op();
    } catch (const SRuntimeError& e) {
        return e.what();
    }
    return "";
}

class BufferRValue : public ::testing::Test {
protected:
    void SetUp() override {
        // Supplies the first word of the expected argument errors, for Poke as well as Write.
        g_CurrentBuiltinName = "buffer_write";
        // Thrown as the virtual machine throws, without the console line.
        Error_SetRaiseHandler([](const char* text) { throw SRuntimeError(text); });
    }
    // The handler and the name are globals, so both are cleared to keep them from leaking into
    // other tests.
    void TearDown() override {
        Error_SetRaiseHandler(nullptr);
        g_CurrentBuiltinName = nullptr;
        ScratchBuffer_Reset();
    }
    // Destroyed with the fixture, after TearDown, so references handed out stay usable for the
    // whole test body.
    Values values;
};

// The value's kind and its payload as text, for one comparison per case.
std::string Describe(const RValue& v) {
    switch (RValue_Kind(v)) {
        case eRValueKind_number: return "real " + std::to_string(v.val);
        case eRValueKind_int32: return "int32 " + std::to_string(v.v32);
        case eRValueKind_int64: return "int64 " + std::to_string(v.v64);
        // The added quotes keep an empty string visible and tell the string "7" from a number.
        case eRValueKind_string: return std::string("string \"") + RValue_GetString(&v) + "\"";
        default: return "kind " + std::to_string(RValue_Kind(v));
    }
}

}  // namespace

TEST_F(BufferRValue, EveryElementTypeInBytesAndOut) {
    struct Case {
        int type;
        RValue in;
        std::vector<int> bytes;
        std::string out;
    };
    // Integers keep only their low bits: 300 - 256 = 44, 200 - 256 = -56, and 0x12345 becomes
    // 0x2345, which is 9029. Bytes are listed lowest first. The buffer_u32 maximum does not fit an
    // int32, so it comes back as an int64. A real written as a string is formatted with two
    // decimals, and only buffer_string adds a zero byte.
    const std::vector<Case> cases = {
        {buffer_u8, RValue_Number(300), {44}, "int32 44"},
        {buffer_s8, Int32(200), {200}, "int32 -56"},
        {buffer_u16, RValue_Number(-1), {0xFF, 0xFF}, "int32 65535"},
        {buffer_s16, RValue_Int64(0x12345), {0x45, 0x23}, "int32 9029"},
        {buffer_u32, RValue_Number(4294967295.0), {0xFF, 0xFF, 0xFF, 0xFF}, "int64 4294967295"},
        {buffer_s32, Bool(true), {1, 0, 0, 0}, "int32 1"},
        {buffer_f16, RValue_Number(1.0), {0x00, 0x3C}, "real 1.000000"},
        {buffer_f32, values(Str("0.5")), {0, 0, 0, 0x3F}, "real 0.500000"},
        {buffer_f64, Int32(3), {0, 0, 0, 0, 0, 0, 0x08, 0x40}, "real 3.000000"},
        {buffer_bool, RValue_Number(0.7), {1}, "int32 1"},
        {buffer_u64, values(Str("-2")), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "int64 -2"},
        {buffer_string, values(Str("hi")), {'h', 'i', 0}, "string \"hi\""},
        {buffer_string, RValue_Number(2.5), {'2', '.', '5', '0', 0}, "string \"2.50\""},
        {buffer_text, Int32(7), {'7'}, "string \"7\""},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(16, buffer_fixed, 1);
        ASSERT_EQ(b.Write(c.type, c.in), 0) << c.type;
        EXPECT_EQ(Bytes(b, 0, static_cast<int>(c.bytes.size())), c.bytes) << c.type;
        EXPECT_EQ(b.UsedSize(), static_cast<int>(c.bytes.size())) << c.type;

        // One result starts as a string and the other as undefined, so both replacing a held
        // string and filling an empty value are tried.
        RValue read = Str("old"), peeked = RValue_Undefined();
        // Write moved the position past the value. Read starts from the position and needs the
        // rewind, while Peek takes its own offset.
        b.Seek(buffer_seek_start, 0);
        ASSERT_EQ(b.Read(c.type, &read), 0) << c.type;
        b.Peek(0, c.type, &peeked);
        EXPECT_EQ(Describe(read), c.out) << c.type;
        EXPECT_EQ(Describe(peeked), c.out) << c.type;
        RValue_Free(&read);
        RValue_Free(&peeked);
    }

    // Poke takes the same conversions; the fast kind reads bytes back as reals.
    Buffer_Fast fast(4, buffer_fast, 1);
    RValue out = RValue_Undefined();  // reals hold nothing to release
    // The string converts to 258, of which the low byte 2 is kept.
    fast.Poke(1, buffer_u8, values(Str("258")));
    // The poke at offset 1 did not move the position, so this write goes to offset 0 and stores -1
    // as 255.
    EXPECT_EQ(fast.Write(buffer_u8, RValue_Number(-1)), 0);
    EXPECT_EQ(Bytes(fast, 0, 2), (std::vector<int>{255, 2}));
    fast.Seek(buffer_seek_start, 1);
    EXPECT_EQ(fast.Read(buffer_u8, &out), 0);
    EXPECT_EQ(Describe(out), "real 2.000000");
}

TEST_F(BufferRValue, WrongKindsRaiseTheReadersErrors) {
    const RValue undefined = RValue_Undefined();
    const RValue& word = values(Str("abc"));
    struct Case {
        int type;
        // A pointer is enough because both input values outlive the table.
        const RValue* in;
        const char* message;
    } cases[] = {
        {buffer_u8, &word, "buffer_write argument 1 incorrect type (string) expecting a Number (QVTI32)"},
        {buffer_s32, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a Number (QVTI32)"},
        {buffer_u16, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a Number (QVTU32)"},
        {buffer_u32, &word, "buffer_write argument 1 incorrect type (string) expecting a Number (QVTU32)"},
        {buffer_f32, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a Number (QVTF)"},
        {buffer_f64, &word, "buffer_write argument 1 incorrect type (string) expecting a Number (QVTR)"},
        {buffer_f16, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a Number (QVTR)"},
        {buffer_bool, &word, "buffer_write argument 1 incorrect type (string) expecting a Boolean (QVTB)"},
        {buffer_string, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a String (QVTS)"},
        {buffer_text, &undefined, "buffer_write argument 1 incorrect type (undefined) expecting a String (QVTS)"},
        {buffer_u64, &undefined, "I64 argument is undefined"},
        {buffer_u64, &word, "unable to convert string \"abc\" to int64"},
    };
    for (const Case& c : cases) {
        Buffer_Standard b(8, buffer_grow, 1);
        EXPECT_EQ(Raised([&] { b.Write(c.type, *c.in); }), c.message) << c.type;
        // Poke gives the same message as Write, with the same builtin name, since that comes from
        // the global and not from the method called.
        EXPECT_EQ(Raised([&] { b.Poke(0, c.type, *c.in); }), c.message) << c.type;
        // The conversion fails before a byte is stored, so the used size remains 0.
        EXPECT_EQ(b.UsedSize(), 0) << c.type;
        EXPECT_EQ(b.Size(), 8) << c.type;
    }

    // Fills read buffer_u16 and buffer_u32 with the int32 reader.
    g_CurrentBuiltinName = "buffer_fill";
    Buffer_Standard b(8, buffer_fixed, 1);
    EXPECT_EQ(Raised([&] { b.Fill(0, -1, buffer_u32, undefined, -1, true); }),
              "buffer_fill argument 1 incorrect type (undefined) expecting a Number (QVTI32)");
    EXPECT_EQ(b.UsedSize(), 0);
}

TEST_F(BufferRValue, RefusalsBeforeTheConversionRaiseNothing) {
    const RValue undefined = RValue_Undefined();
    Buffer_Standard full(4, buffer_fixed, 1);
    // Position 4 is the end of a fixed 4-byte buffer, so no byte can be written there.
    full.Seek(buffer_seek_start, 4);
    Buffer_Fast fast(4, buffer_fast, 1);
    Buffer_Standard wrapless(0, buffer_wrap, 1);
    // A starting value that no expectation uses, so a result left unassigned would show.
    int result = 99;
    // An undefined value would raise if it reached the conversion, so the empty message proves
    // that the refusal came first.
    EXPECT_EQ(Raised([&] { result = full.Write(buffer_u8, undefined); }), "");
    EXPECT_EQ(result, -2);
    EXPECT_EQ(Raised([&] { result = full.Write(14, undefined); }), "");
    EXPECT_EQ(result, -2);  // the position check comes before the type check
    full.Seek(buffer_seek_start, 0);
    // With room available again, the unknown type is what gets refused, now with -1.
    EXPECT_EQ(Raised([&] { result = full.Write(0, undefined); }), "");
    EXPECT_EQ(result, -1);
    // The fast kind refuses a two-byte type with its own code, -4.
    EXPECT_EQ(Raised([&] { result = fast.Write(buffer_s16, undefined); }), "");
    EXPECT_EQ(result, -4);
    // A wrap buffer of size 0 has no offset to wrap to, so it reports -2 as a full fixed buffer
    // does.
    EXPECT_EQ(Raised([&] { result = wrapless.Write(buffer_u8, undefined); }), "");
    EXPECT_EQ(result, -2);
    // These calls have no result to check. They cover a negative offset, an unknown type, an
    // offset equal to the size and an unknown fill type; each must leave the used size alone.
    EXPECT_EQ(Raised([&] {
                  full.Poke(-1, buffer_u8, undefined);
                  full.Poke(0, 0, undefined);
                  fast.Poke(4, buffer_u8, undefined);
                  full.Fill(0, -1, 99, undefined, -1, true);
              }),
              "");
    EXPECT_EQ(full.UsedSize() + fast.UsedSize(), 0);
}

TEST_F(BufferRValue, StringsAndResultsReplacingOldValues) {
    // "ab" with its zero byte, then "cd" running to the end without one.
    Buffer_Standard b(5, buffer_fixed, 1);
    // Takes three bytes with its zero byte, so the two bytes of "cd" exactly fill the buffer.
    ASSERT_EQ(b.Write(buffer_string, values(Str("ab"))), 0);
    ASSERT_EQ(b.Write(buffer_text, values(Str("cd"))), 0);
    RValue out = Str("previous");
    b.Seek(buffer_seek_start, 0);
    ASSERT_EQ(b.Read(buffer_string, &out), 0);
    EXPECT_EQ(Describe(out), "string \"ab\"");
    ASSERT_EQ(b.Read(buffer_string, &out), 0);
    EXPECT_EQ(Describe(out), "string \"cd\"");
    // Reading a string steps over a closing zero byte even when the buffer ended first: 3 + 2 + 1
    // = 6, one past the size of 5. The next read therefore starts out of range.
    EXPECT_EQ(b.Position(), 6);

    // Past the end: the number -3 replaces the string.
    EXPECT_EQ(b.Read(buffer_text, &out), -1);
    EXPECT_EQ(Describe(out), "real -3.000000");

    // An empty text, and a peek out of range leaving the result as it was.
    Buffer_Standard zeros(2, buffer_fixed, 1);
    RValue_SetString(&out, "kept");
    // Offset 2 equals the size and is already out of range. Unlike Read, Peek then leaves the old
    // result in place.
    zeros.Peek(2, buffer_u16, &out);
    zeros.Peek(-1, buffer_string, &out);
    EXPECT_EQ(Describe(out), "string \"kept\"");
    // The byte at offset 1 is zero, so the string ends at once and an empty string replaces
    // "kept".
    zeros.Peek(1, buffer_string, &out);
    EXPECT_EQ(Describe(out), "string \"\"");
    // Hands the last string over for release, so out must not be freed or changed after this.
    values.held.push_back(out);

    // The scratch value starts as the number 0 and is released with the buffer.
    auto* owned = new Buffer_Standard(4, buffer_grow, 1);
    EXPECT_EQ(Describe(*owned->ScratchValue()), "real 0.000000");
    RValue_SetString(owned->ScratchValue(), "temporary");
    delete owned;
}

TEST_F(BufferRValue, FillRepeatsAConvertedValueAcrossARange) {
    Buffer_Standard b(10, buffer_fixed, 1);
    // -2 is stored as 0xFE, 0xFF. Four copies cover offsets 1 to 8, which puts the used size at 9
    // and leaves both end bytes zero.
    b.Fill(1, 8, buffer_u16, RValue_Number(-2), -1, true);
    EXPECT_EQ(Bytes(b, 0, 10), (std::vector<int>{0, 0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0xFE, 0xFF, 0}));
    EXPECT_EQ(b.UsedSize(), 9);

    // Text has no zero byte, so three copies take nine bytes, and the tenth is zeroed because a
    // whole "abc" no longer fits.
    b.Fill(0, -1, buffer_text, values(Str("abc")), -1, true);
    // The explicit length of 10 keeps the final zero byte in the comparison; without it the
    // expected string would stop at nine characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.Data()), 10), std::string("abcabcabc\0", 10));

    // Alignment 4: the value on every boundary, zeros between.
    Buffer_Standard aligned(12, buffer_wrap, 4);
    // Eight bytes from offset 8 of a 12-byte ring cover 8 to 11 and then 0 to 3. The boundaries at
    // 8 and 0 receive the low byte of 0x1FF, and offsets 4 to 7 lie outside the range.
    aligned.Fill(8, 8, buffer_u8, Int32(0x1FF), -1, true);
    EXPECT_EQ(Bytes(aligned, 0, 12), (std::vector<int>{0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0}));
    EXPECT_EQ(aligned.UsedSize(), 12);
}

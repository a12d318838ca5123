// The memory stream: growth, little-endian fields, untrusted lengths and positions, hex text,
// and inflation of length-framed zlib data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zlib_of_zeros.h"
#include "zarnith/files/stream.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

std::string Hex(const CStream& s) {
    char* text = s.ToHexString();
    std::string out = text != nullptr ? text : "<null>";
    MEM_FREE(text);
    return out;
}

std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "<null>";
    MEM_FREE(text);
    return out;
}

}  // namespace

TEST(Stream, WritesGrowByDoubling) {
    CStream s(0);
    std::int64_t sizes[3];
    for (auto& size : sizes) {
        s.WriteInteger(1);
        size = s.GetSize();
    }
    EXPECT_EQ(sizes[0], 4);
    EXPECT_EQ(sizes[1], 8);
    EXPECT_EQ(sizes[2], 16);
    EXPECT_EQ(s.GetPosition(), 12);
    EXPECT_EQ(Hex(s), "010000000100000001000000");
}

TEST(Stream, FieldsRoundTripLittleEndian) {
    CStream s(3);  // too small for the first field: growth keeps the written bytes
    s.WriteInteger(-2);
    s.WriteInt64(0x0102030405060708LL);
    s.WriteReal(1.5);
    s.WriteString("hi");
    s.WriteString(nullptr);
    const unsigned char raw[] = {0xAB, 0xCD};
    EXPECT_EQ(s.WriteBytes(raw, 2), 2);
    EXPECT_EQ(s.WriteBytes(nullptr, 2), 0);
    EXPECT_EQ(s.WriteBytes(raw, -1), 0);
    EXPECT_EQ(Hex(s), "FEFFFFFF" "0807060504030201" "000000000000F83F" "020000006869" "00000000" "ABCD");

    EXPECT_EQ(s.Seek(0, 0), 0);
    EXPECT_EQ(s.ReadInteger(), -2);
    EXPECT_EQ(s.ReadInt64(), 0x0102030405060708LL);
    EXPECT_EQ(s.ReadReal(), 1.5);
    EXPECT_EQ(TakeText(s.ReadString()), "hi");
    EXPECT_EQ(s.ReadString(), nullptr);  // the null text came back as length 0
    unsigned char back[4] = {};
    EXPECT_EQ(s.ReadBytes(back, 2), 2);
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xCD);
}

TEST(Stream, ReadsStayWithinTheData) {
    // Three bytes: every fixed field straddles the end and reads as 0 without moving.
    CStream s(0);
    const unsigned char three[] = {1, 2, 3};
    s.WriteBytes(three, 3);
    CStream view(s.Data(), 3);
    EXPECT_EQ(view.ReadInteger(), 0);
    EXPECT_EQ(view.ReadInt64(), 0);
    EXPECT_EQ(view.ReadReal(), 0.0);
    EXPECT_EQ(view.GetPosition(), 0);
    unsigned char out[8] = {};
    EXPECT_EQ(view.ReadBytes(out, 8), 3);
    EXPECT_EQ(view.ReadBytes(out, 8), 0);
    EXPECT_EQ(view.ReadBytes(nullptr, 8), 0);
}

TEST(Stream, StringLengthsAreNotTrusted) {
    struct Case {
        const char* hex;       // the stream's bytes
        const char* expected;  // the text read, or "<null>"
    } cases[] = {
        {"FFFFFFFF41", "<null>"},             // negative length
        {"0000008041", "<null>"},             // most negative length
        {"FFFFFF7F4142", "AB"},               // huge length: cut to the bytes left
        {"0500000041", "A"},                  // longer than what follows
        {"03", ""},                           // the length itself cut short: 3, and nothing follows
        {"000000", "<null>"},                 // a short zero length
        {"00000000", "<null>"},
    };
    for (const Case& c : cases) {
        CStream s(0);
        s.FromHexString(c.hex);
        EXPECT_EQ(TakeText(s.ReadString()), c.expected) << c.hex;
        EXPECT_LE(s.GetPosition(), s.GetSize()) << c.hex;
    }
}

TEST(Stream, SeekKeepsThePositionInRange) {
    CStream s(0);
    s.FromHexString("0102030405060708");
    struct Case {
        std::int64_t offset;
        int base;
        std::int64_t expected;
    } cases[] = {
        {3, 0, 3},   {2, 1, 5},    {-1, 2, 7},  {-100, 0, 0}, {-100, 1, 0},
        {100, 1, 8}, {100, 2, 8},  {INT64_MIN, 1, 0}, {INT64_MAX, 2, 8}, {4, 0, 4},
        {1, 7, 4},  // an unknown base leaves the position
    };
    for (const Case& c : cases) EXPECT_EQ(s.Seek(c.offset, c.base), c.expected) << c.offset << "," << c.base;
    s.Seek(-3, 2);
    EXPECT_EQ(s.ReadInteger(), 0);  // straddles the end
    EXPECT_EQ(s.GetPosition(), 5);
}

TEST(Stream, HexText) {
    struct Case {
        const char* text;
        std::vector<int> bytes;
    } cases[] = {
        {"0aFf9", {0x0A, 0xFF}},  // the lone last digit is dropped
        {"12zz34", {0x12}},       // stops at the first pair that is not hexadecimal
        {"1z", {}},
        {"deadBEEF", {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const Case& c : cases) {
        CStream s(16);
        s.WriteInteger(7);
        s.FromHexString(c.text);
        EXPECT_EQ(s.GetSize(), static_cast<std::int64_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(s.GetPosition(), 0) << c.text;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(s.Data()[i], c.bytes[i]) << c.text;
    }
    CStream unchanged(0);
    unchanged.WriteInteger(1);
    unchanged.FromHexString("");
    EXPECT_EQ(Hex(unchanged), "01000000");
    EXPECT_EQ(Hex(CStream(8)), "<null>");  // nothing before the position
}

TEST(Stream, WritingToAViewCopiesInsteadOfTouchingTheOwner) {
    unsigned char owner[4] = {1, 2, 3, 4};
    CStream view(owner, 4);
    view.Seek(0, 2);
    view.WriteInteger(0x05060708);
    view.Seek(0, 0);
    view.WriteInteger(0);  // into the stream's own copy now
    EXPECT_EQ(owner[0], 1);
    EXPECT_EQ(Hex(view), "00000000");
    view.Seek(0, 2);
    EXPECT_EQ(Hex(view), "0000000008070605");
}

namespace {

std::vector<unsigned char> Deflate(const std::string& text) {
    uLongf length = compressBound(text.size());
    std::vector<unsigned char> out(length);
    compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(length);
    return out;
}

// zlib data of count zero bytes, cheap to make at any size: a megabyte deflated once after a
// full flush is a block that stands alone, repeated; the trailer is the zeros' Adler-32.
std::string Contents(CStream* s, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(s->Data()), length);
}

}  // namespace

TEST(Stream, InflatesLengthFramedData) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";  // over several chunks
    std::vector<unsigned char> z = Deflate(text);

    CStream framed(0);
    framed.WriteInteger(static_cast<std::int32_t>(z.size()));
    framed.WriteBytes(z.data(), static_cast<std::int64_t>(z.size()));
    framed.WriteInteger(99);  // what follows the frame stays readable
    framed.Seek(0, 0);
    std::unique_ptr<CStream> out(ZDecompressStream(&framed));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetPosition(), 0);
    ASSERT_GE(out->GetSize(), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(Contents(out.get(), text.size()), text);
    EXPECT_EQ(framed.ReadInteger(), 99);

    // A zero length: the whole source from its start is the zlib data.
    CStream bare(0);
    bare.WriteBytes(z.data(), static_cast<std::int64_t>(z.size()));
    std::unique_ptr<CStream> whole(ZDecompressStream(&bare));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(Contents(whole.get(), text.size()), text);
    EXPECT_EQ(bare.GetPosition(), bare.GetSize());
}

// A small input that inflates past the limit (docs/limits.md) is refused as it inflates.
TEST(Stream, InflationStopsAtItsLimit) {
    const std::string z = ZlibOfZeros((std::int64_t{256} << 20) + 1);
    ASSERT_LT(z.size(), 2u << 20);
    CStream s(0);
    s.WriteInteger(static_cast<std::int32_t>(z.size()));
    s.WriteBytes(z.data(), static_cast<std::int64_t>(z.size()));
    s.Seek(0, 0);
    testing::internal::CaptureStdout();
    std::unique_ptr<CStream> out(ZDecompressStream(&s));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(printed.find("ZDecompressStream refused: the data inflates to more than 268435456 bytes"), std::string::npos) << printed;
}

TEST(Stream, BadZlibDataGivesNull) {
    std::vector<unsigned char> z = Deflate("some text that compresses a little, some text");
    std::vector<unsigned char> corrupt = z;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt.back() ^= 0x01;  // the Adler-32 trailer no longer matches
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        std::int32_t frame;  // the stored length
    } cases[] = {
        {"not zlib", {1, 2, 3, 4, 5, 6}, 6},
        {"corrupt", corrupt, static_cast<std::int32_t>(corrupt.size())},
        {"truncated", std::vector<unsigned char>(z.begin(), z.end() - 6), static_cast<std::int32_t>(z.size() - 6)},
        {"length beyond the data", std::vector<unsigned char>(z.begin(), z.end() - 6), 1 << 30},
        {"negative length", z, -5},
    };
    for (const Case& c : cases) {
        CStream s(0);
        s.WriteInteger(c.frame);
        s.WriteBytes(c.data.data(), static_cast<std::int64_t>(c.data.size()));
        s.Seek(0, 0);
        EXPECT_EQ(ZDecompressStream(&s), nullptr) << c.name;
        EXPECT_LE(s.GetPosition(), s.GetSize()) << c.name;
    }
}

TEST(Stream, InflatingPastTheLimitIsRefused) {
    struct Case {
        const char* name;
        std::int64_t zeros, limit;
        bool inflated;
    } cases[] = {
        {"at the limit", 100000, 100000, true},
        {"a byte past the limit", 100001, 100000, false},
        {"a gigabyte from a megabyte", std::int64_t{1} << 30, 100000, false},
    };
    for (const Case& c : cases) {
        const std::string z = ZlibOfZeros(c.zeros);
        CStream s(0);
        s.WriteInteger(static_cast<std::int32_t>(z.size()));
        s.WriteBytes(z.data(), static_cast<std::int64_t>(z.size()));
        s.Seek(0, 0);
        std::unique_ptr<CStream> out(ZDecompressStream(&s, c.limit));
        EXPECT_EQ(out != nullptr, c.inflated) << c.name;
        if (out) {
            EXPECT_GE(out->GetSize(), c.zeros) << c.name;
        }
        EXPECT_EQ(s.GetPosition(), s.GetSize()) << c.name;
    }
}

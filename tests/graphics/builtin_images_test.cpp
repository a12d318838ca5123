/*
 * Checks the table of images built into the program: its index, the raw and PNG entries it leads
 * to, and the glyph cells on the debug font's sheet. Lookups work on the table set last, so the
 * fixture sets the program's table before a test and clears it afterwards. Images 0 to 15 are raw
 * pixels behind a 16-byte header, with 15 as the font sheet; 16 and 17 are PNG data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/image_codec.h"

namespace {

// Copies the bytes, since a byte pointer need not be aligned for a 32-bit read.
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

class BuiltinImages : public ::testing::Test {
protected:
    void SetUp() override { BuiltinImage_SetTable(BuiltinImage_GetProgramTable()); }
    void TearDown() override { BuiltinImage_SetTable(nullptr); }
};

TEST_F(BuiltinImages, TableLayout) {
    const auto* table = static_cast<const std::uint8_t*>(BuiltinImage_GetProgramTable());
    ASSERT_EQ(U32(table), 18u);
    std::uint32_t previousEnd = 256;
    for (int i = 0; i < kBuiltinImageCount; ++i) {
        SCOPED_TRACE(i);
        // After the 4-byte count, each image has a size and an offset from the table's start.
        // Eighteen entries end at 4 + 8 * 18 = 148, before the first image at 256.
        std::uint32_t size = U32(table + 4 + 8 * i), offset = U32(table + 8 + 8 * i);
        if (i == 0) {
            EXPECT_EQ(offset, 256u);
        }
        EXPECT_GE(offset, previousEnd);  // in index order, never overlapping
        previousEnd = offset + size;
        int byteSize = 0;
        EXPECT_EQ(BuiltinImage_GetData(i, &byteSize), table + offset);
        EXPECT_EQ(byteSize, static_cast<int>(size));
        EXPECT_TRUE(BuiltinImage_Contains(table + offset));
        EXPECT_TRUE(BuiltinImage_Contains(table + offset + size - 1));
    }
    EXPECT_EQ(BuiltinImage_GetData(18, nullptr), nullptr);
    EXPECT_EQ(BuiltinImage_GetData(-1, nullptr), nullptr);
    std::vector<std::uint8_t> elsewhere(16);
    EXPECT_FALSE(BuiltinImage_Contains(elsewhere.data()));
    EXPECT_FALSE(BuiltinImage_Contains(table - 1));
    // previousEnd is now the end of the last image, so this is the first byte outside.
    EXPECT_FALSE(BuiltinImage_Contains(table + previousEnd));
}

TEST_F(BuiltinImages, RawImagesAreWhiteWithShapesInAlpha) {
    for (int i = 0; i <= 15; ++i) {
        SCOPED_TRACE(i);
        int size = 0;
        const std::uint8_t* data = BuiltinImage_GetData(i, &size);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(std::memcmp(data, "RAW ", 4), 0);
        const int w = static_cast<int>(U32(data + 4)), h = static_cast<int>(U32(data + 8));
        EXPECT_EQ(U32(data + 12), 0u);
        EXPECT_EQ(w, i == 15 ? 256 : 64);
        EXPECT_EQ(h, i == 15 ? 128 : 64);
        // For a 64 x 64 image this is 16 + 16384 = 16400 bytes.
        EXPECT_EQ(size, 16 + w * h * 4);
        int opaque = 0, clear = 0, peak = 0;
        for (int p = 0; p < w * h; ++p) {
            const std::uint8_t* px = data + 16 + p * 4;
            // The AND is 255 only if all three channels are.
            ASSERT_EQ(px[0] & px[1] & px[2], 255) << "pixel " << p;
            opaque += px[3] == 255;
            clear += px[3] == 0;
            peak = std::max(peak, static_cast<int>(px[3]));
        }
        if (i == 0 || i == 3) {
            EXPECT_EQ(opaque, w * h);  // the white square and the square shape
        } else {
            EXPECT_GE(peak, 128);  // soft shapes need not reach full alpha
            EXPECT_GT(clear, 0);
        }
    }
}

TEST_F(BuiltinImages, PNGEntriesDecode) {
    int size = 0, w = 0, h = 0;
    const std::uint8_t* glow = BuiltinImage_GetData(16, &size);
    ASSERT_NE(ReadPNG(glow, size, &w, &h, false), nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    ReadPNG_Release();

    const std::uint8_t* splash = BuiltinImage_GetData(17, &size);
    // The pixels must be read before ReadPNG_Release, which ends their use; the test does not free
    // them itself.
    const std::uint8_t* pixels = ReadPNG(splash, size, &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    bool allOpaque = true;
    // Gathered into one flag so that a bad image gives one failure, not up to 2,073,600.
    for (int p = 0; p < w * h; ++p) allOpaque = allOpaque && pixels[p * 4 + 3] == 255;
    EXPECT_TRUE(allOpaque);
    ReadPNG_Release();
}

TEST_F(BuiltinImages, DebugGlyphsMatchTheSheet) {
    const SDebugGlyph* glyphs = BuiltinImage_GetDebugGlyphs();
    EXPECT_EQ(glyphs[' '].h + 2, 15);  // the overlay's line height
    int size = 0;
    // Skips the 16-byte header, so that index 0 is the first pixel.
    const std::uint8_t* sheet = BuiltinImage_GetData(15, &size) + 16;
    // Counts the cell's pixels with any alpha. The sheet is white throughout, so only alpha tells
    // a glyph from its background.
    auto ink = [&](const SDebugGlyph& g) {
        int n = 0;
        for (int y = g.y; y < g.y + g.h; ++y)
            for (int x = g.x; x < g.x + g.w; ++x) n += sheet[(y * 256 + x) * 4 + 3] != 0;
        return n;
    };
    for (int c = 0; c < kDebugGlyphCount; ++c) {
        const SDebugGlyph& g = glyphs[c];
        // These stop the test on failure because ink would otherwise read outside the 256 x 128
        // sheet.
        ASSERT_LE(g.x + g.w, 256) << c;
        ASSERT_LE(g.y + g.h, 128) << c;
        if (c > ' ' && c < 127) {
            EXPECT_GT(ink(g), 0) << c;
        }
    }
    EXPECT_EQ(ink(glyphs[' ']), 0);
    EXPECT_NE(ink(glyphs['A']), ink(glyphs['B']));
}

// Uses no fixture, as that would set the table. With none set, even an address inside the
// program's own table is not recognised.
TEST(BuiltinImagesUnset, NothingBeforeTheTableIsSet) {
    BuiltinImage_SetTable(nullptr);
    EXPECT_EQ(BuiltinImage_GetData(0, nullptr), nullptr);
    EXPECT_FALSE(BuiltinImage_Contains(BuiltinImage_GetProgramTable()));
}

}  // namespace

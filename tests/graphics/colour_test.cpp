// Colour blending and packing, and the PNG output callbacks driven through libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "zarnith/files/buffered_file.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/image_codec.h"

namespace {

// Exact halves go to the even neighbour, so 127.5 rises and 126.5 falls; adding 0.5 and truncating
// would turn the second into 127. The result's top byte is zero whatever the inputs carry there.
TEST(Colour, MergeRoundsHalvesToEvenPerChannelAndIgnoresAlpha) {
    struct Case {
        std::uint32_t a, b;
        float t;
        std::uint32_t want;
    };
    const Case cases[] = {
        {0x000000, 0x0000FF, 0.5f, 0x000080},        // 127.5 -> 128
        {0x000000, 0x0000FD, 0.5f, 0x00007E},        // 126.5 -> 126
        {0x00FD00, 0xFF0000, 0.5f, 0x807E00},        // each channel on its own
        {0xFF0000FF, 0x00000000, 0.0f, 0x0000FF},    // t = 0: a without its alpha byte
        {0x12345678, 0xAB9ABCDE, 1.0f, 0x9ABCDE},    // t = 1: b without its alpha byte
        {0x000000, 0x000064, 0.25f, 0x000019},       // 25
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_Merge(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b << " " << c.t;
}

// The alpha replaces the colour's top byte rather than mixing with it. Shifted up by 24 bits,
// 0x180 loses its ninth bit and acts as 0x80.
TEST(Colour, WithAlphaKeepsTheAlphasLowByteOnly) {
    EXPECT_EQ(Colour_WithAlpha(0xFF123456, 0x80), 0x80123456u);
    EXPECT_EQ(Colour_WithAlpha(0x00123456, 0x180), Colour_WithAlpha(0x00123456, 0x80));
    EXPECT_EQ(Colour_WithAlpha(0xABCDEF, 0), 0x00ABCDEFu);
}

// Encodes a 2 x 1 image with the file callbacks into `file` (may be null); false when libpng
// reported an error.
bool EncodeInto(CBufferedFile* file, const std::uint8_t* rgba) {
    // With no error handlers given, libpng uses its own, which jumps to the point set by setjmp
    // below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // An error in a later call returns here with a nonzero value and skips to the cleanup, so both
    // outcomes free the structs.
    if (!setjmp(png_jmpbuf(png))) {
        png_set_write_fn(png, file, PngFile_WriteCallback, PngFile_FlushCallback);
        png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // libpng wants a non-const row pointer but does not change the row when writing.
        png_bytep row = const_cast<png_bytep>(rgba);
        png_write_rows(png, &row, 1);
        png_write_end(png, nullptr);
        // Set after the last call that can jump, so an error leaves it false.
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

TEST(PngFileCallbacks, WriteTheWholeImageAndNothingWithoutAFile) {
    const std::uint8_t rgba[8] = {1, 2, 3, 255, 250, 128, 0, 64};
    // Without a file the callback must drop the bytes and raise no error, so encoding still
    // succeeds.
    EXPECT_TRUE(EncodeInto(nullptr, rgba));

    CBufferedFile* file = CBufferedFile::FromBytes("", 0);
    ASSERT_TRUE(EncodeInto(file, rgba));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->Length()));
    // Writing left the position at the end, so Read needs it moved back to the start.
    file->Seek(0, 0);
    ASSERT_EQ(file->Read(bytes.data(), 1, static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
    CBufferedFile::Close(file);
    int w = 0, h = 0;
    std::uint8_t* pixels = ReadPNG(bytes.data(), static_cast<int>(bytes.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    // The second pixel has alpha 64, so this also shows that colours are not multiplied by alpha
    // on the way.
    EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + 8), std::vector<std::uint8_t>(rgba, rgba + 8));
    ReadPNG_Release();
}

}  // namespace

/*
 * Checks TBitmap, whose pixel block is allocated by its first Lock, and BitmapLoader, which makes
 * such bitmaps from RGBA bytes. Setting the format, width or height settles the pitch and size
 * that Lock then allocates for, so the tests set them first. The block holds a 52-byte header
 * followed by zeroed pixels. Bitmaps made by CopyFrom or by the loader have pixels of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zarnith/graphics/bitmap.h"

namespace {

TEST(TBitmap, NewBitmapIsEmptyFormat7) {
    std::unique_ptr<TBitmap> b(TBitmap::Create());
    EXPECT_EQ(b->GetFormat(), kBitmapFormat32);
    EXPECT_EQ(b->GetWidth(), 0);
    EXPECT_EQ(b->GetHeight(), 0);
    EXPECT_EQ(b->GetPitch(), 0);
    EXPECT_EQ(b->GetChangeCount(), -1);
    EXPECT_EQ(b->GetBlock(), nullptr);
    EXPECT_EQ(b->GetPalette(), nullptr);
}

TEST(TBitmap, PitchFollowsFormatAndWidth) {
    struct Case { int format, width, pitch; };
    // Formats 1 and 2 pack eight and two pixels into a byte and round down: 10 / 8 = 1 and 7 / 2 =
    // 3. Format 42, outside 1 to 7, gets four bytes a pixel as 7 does.
    const Case cases[] = {{1, 10, 1}, {2, 10, 5}, {2, 7, 3}, {3, 10, 10}, {4, 10, 20},
                          {5, 10, 20}, {6, 10, 30}, {7, 10, 40}, {42, 10, 40}};
    for (const Case& c : cases) {
        TBitmap b;
        b.SetFormat(c.format);
        EXPECT_EQ(b.SetWidth(c.width), c.pitch) << "format " << c.format;
        EXPECT_EQ(b.GetPitch(), c.pitch);
    }
}

TEST(TBitmap, EveryChangeCounts) {
    TBitmap b;
    b.SetWidth(4);
    b.SetHeight(2);
    b.SetFormat(7);
    // The count starts at -1, so three setter calls bring it to 2.
    EXPECT_EQ(b.GetChangeCount(), 2);
    b.Lock(0, nullptr, nullptr);
    EXPECT_EQ(b.GetChangeCount(), 3);
    b.FreePixels();
    EXPECT_EQ(b.GetChangeCount(), 4);
}

TEST(TBitmap, LockAllocatesZeroedBlockWithHeader) {
    TBitmap b;
    b.SetWidth(3);
    b.SetHeight(2);
    std::uint8_t* row = nullptr;
    int pitch = 0;
    std::uint8_t* pixels = b.Lock(1, &row, &pitch);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pitch, 12);
    // Row 1 starts one pitch, 3 x 4 = 12 bytes, after the pixels. The return value stays at row 0
    // whichever row is asked for.
    EXPECT_EQ(row, pixels + 12);
    EXPECT_EQ(pixels, b.GetBlock() + 52);
    std::uint32_t offset;
    std::memcpy(&offset, b.GetBlock() + 8, 4);
    // Bytes 8 to 11 of the header hold the distance from the block's start to its pixels.
    EXPECT_EQ(offset, 52u);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], 0);
    // A second lock keeps the block.
    EXPECT_EQ(b.Lock(0, nullptr, nullptr), pixels);
}

TEST(TBitmap, LockWithNegativeSizeHasNoRows) {
    TBitmap b;
    b.SetWidth(-5);
    b.SetHeight(3);
    EXPECT_NE(b.Lock(0, nullptr, nullptr), nullptr);
    // The block is the header alone, so the non-null pointer from Lock points at its end and must
    // not be written through.
    EXPECT_EQ(b.GetBlockSize(), 52);
}

TEST(TBitmap, CopyFromTakesPixelsAndHeader) {
    TBitmap source;
    source.SetWidth(2);
    source.SetHeight(2);
    std::uint8_t* p = source.Lock(0, nullptr, nullptr);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<std::uint8_t>(i + 1);
    TBitmap copy;
    // A width that the copy must overwrite with the source's 2.
    copy.SetWidth(9);
    copy.CopyFrom(&source);
    EXPECT_EQ(copy.GetWidth(), 2);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetFormat(), kBitmapFormat32);
    EXPECT_EQ(copy.GetPitch(), 8);
    std::uint8_t* q = copy.Lock(0, nullptr, nullptr);
    ASSERT_NE(q, p);
    EXPECT_EQ(std::memcmp(p, q, 16), 0);

    TBitmap empty;
    empty.SetWidth(3);
    // The source was never locked and has no block, so the copy must give up its own block and
    // still take the width.
    copy.CopyFrom(&empty);
    EXPECT_EQ(copy.GetBlock(), nullptr);
    EXPECT_EQ(copy.GetWidth(), 3);
}

TEST(BitmapLoader, HandsOutCopiesOfTheImage) {
    const std::uint8_t rgba[2 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::unique_ptr<BitmapLoader> loader(BitmapLoader::CreateFromRGBA(rgba, 2, 2));
    EXPECT_FALSE(loader->IsMultiFrame());
    EXPECT_EQ(loader->GetFrameCount(), 1);
    EXPECT_EQ(loader->CreateBitmap(1), nullptr);
    EXPECT_EQ(loader->CreateBitmap(-1), nullptr);
    // Each call makes a new bitmap that the caller owns, so writing to one leaves the other and
    // the loader's image alone.
    std::unique_ptr<IBitmap> a(loader->CreateBitmap(0));
    std::unique_ptr<IBitmap> b(loader->CreateBitmap(0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 2);
    EXPECT_EQ(a->GetFormat(), kBitmapFormat32);
    int pitch = 0;
    std::uint8_t* pa = a->Lock(0, nullptr, &pitch);
    std::uint8_t* pb = b->Lock(0, nullptr, nullptr);
    EXPECT_EQ(pitch, 8);
    EXPECT_NE(pa, pb);
    EXPECT_EQ(std::memcmp(pa, rgba, sizeof(rgba)), 0);
    EXPECT_EQ(std::memcmp(pb, rgba, sizeof(rgba)), 0);

    BitmapLoader empty;
    EXPECT_EQ(empty.GetFrameCount(), 0);
    EXPECT_EQ(empty.CreateBitmap(0), nullptr);
}

}  // namespace

/*
 * Checks CBitmap32, a 32-bit image built from a TBitmap, a crop, a copy or a fill colour, and the
 * operations that then change it in place. MakeTBitmap writes known words into a source bitmap, an
 * Init call converts them, and Pixels or Alphas reads the result back as a vector to compare
 * whole. The sources are a few pixels large, so that an expected word can be worked out by hand. A
 * conversion or crop that is refused must leave the image invalid, and the same object can be
 * initialised again afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/bitmap32.h"

namespace {

// Pixel word from bytes R, G, B, A.
constexpr std::uint32_t Px(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
    // Red sits in the lowest byte, so in little-endian memory the bytes lie as R, G, B, A: Px(1,
    // 2, 3) is 0xFF030201.
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Relies on a new bitmap being 32-bit with unpadded rows, so that the words go in as one block.
// There must be no more than width x height of them, or the copy runs past the pixels.
std::unique_ptr<TBitmap> MakeTBitmap(int width, int height, const std::vector<std::uint32_t>& words) {
    std::unique_ptr<TBitmap> b(TBitmap::Create());
    b->SetWidth(width);
    b->SetHeight(height);
    // Lock comes after both sizes because it allocates the block from them.
    std::uint8_t* p = b->Lock(0, nullptr, nullptr);
    std::memcpy(p, words.data(), words.size() * 4);
    return b;
}

// Copies the pixels out, so the vector stays valid when the image changes later. The buffer's size
// is in bytes, hence the division by four.
std::vector<std::uint32_t> Pixels(const CBitmap32& b) {
    const SBitmap32Pixels* buf = b.GetPixelBuffer();
    return std::vector<std::uint32_t>(buf->pixels, buf->pixels + buf->size / 4);
}

std::vector<std::uint32_t> Alphas(const CBitmap32& b) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t p : Pixels(b)) out.push_back(p >> 24);
    return out;
}

// Sizes below one become one, so 0 x -5 gives a single pixel of four bytes. The colour 0xFF0000FF
// has 0xFF in its lowest byte but is stored as 0, 0, 0xFF, 0xFF: the first and third channels
// change places and alpha stays on top.
TEST(CBitmap32, FilledConstructorClampsSizeAndSwapsColour) {
    CBitmap32 b(0, -5, 0xFF0000FF);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(b.GetPixelBuffer()->pixels);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(b.GetPixelBuffer()->size, 4);
}

TEST(CBitmap32, ConversionsFromTBitmap) {
    auto t = MakeTBitmap(2, 1, {Px(1, 2, 3, 0x80), Px(4, 5, 6, 0x80)});
    CBitmap32 opaque, kept, chosen;
    opaque.InitFromTBitmap(t.get(), false, false);
    kept.InitFromTBitmapKeepAlpha(t.get(), false, false);
    // The last argument chooses whether alpha is kept; with true the result must equal the second
    // image, not the opaque one.
    chosen.InitFromTBitmapChoice(t.get(), false, false, true);
    EXPECT_EQ(Pixels(opaque), (std::vector<std::uint32_t>{Px(1, 2, 3), Px(4, 5, 6)}));
    EXPECT_EQ(Pixels(kept), (std::vector<std::uint32_t>{Px(1, 2, 3, 0x80), Px(4, 5, 6, 0x80)}));
    EXPECT_EQ(Pixels(chosen), Pixels(kept));

    // 24-bit rows: three bytes a pixel, rows advance by the pitch.
    std::unique_ptr<TBitmap> rgb(TBitmap::Create());
    rgb->SetFormat(kBitmapFormat24);
    rgb->SetWidth(2);
    rgb->SetHeight(2);
    std::uint8_t* p = rgb->Lock(0, nullptr, nullptr);
    // Two 3-byte pixels make a pitch of six, so twelve bytes fill both rows without padding.
    const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    std::memcpy(p, bytes, sizeof(bytes));
    CBitmap32 fromRgb;
    fromRgb.InitFromTBitmap(rgb.get(), false, false);
    EXPECT_EQ(Pixels(fromRgb), (std::vector<std::uint32_t>{Px(1, 2, 3), Px(4, 5, 6), Px(7, 8, 9), Px(10, 11, 12)}));

    // Keeping alpha needs 32-bit pixels; other formats give an empty image.
    CBitmap32 none;
    none.InitFromTBitmapKeepAlpha(rgb.get(), false, false);
    EXPECT_FALSE(none.IsValid());
    std::unique_ptr<TBitmap> grey(TBitmap::Create());
    grey->SetFormat(kBitmapFormat8);
    grey->SetWidth(2);
    grey->SetHeight(2);
    // The opaque conversion takes 24-bit pixels but not 8-bit ones. A null source is also refused
    // without a crash, whatever the two flags say.
    none.InitFromTBitmap(grey.get(), false, false);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetWidth(), 0);
    none.InitFromTBitmap(nullptr, true, true);
    EXPECT_FALSE(none.IsValid());
}

TEST(CBitmap32, RemoveBackgroundKeysAndBleeds) {
    const std::uint32_t M = Px(255, 0, 255), R = Px(255, 0, 0), G = Px(0, 255, 0), B = Px(0, 0, 255),
                        W = Px(255, 255, 255);
    // The centre has four opaque neighbours and takes green from its left. The top-left corner has
    // nothing on its left, so it takes red from its right rather than green from below.
    auto t = MakeTBitmap(3, 3, {M, R, M, G, M, B, M, W, M});
    CBitmap32 b;
    b.InitFromTBitmap(t.get(), true, false);
    const std::uint32_t kColour = 0x00FFFFFF;
    // Keyed pixels are transparent and carry the colour of their first opaque neighbour in
    // the order left, right, above, below.
    EXPECT_EQ(Pixels(b), (std::vector<std::uint32_t>{R & kColour, R, R & kColour, G, G & kColour, B, W & kColour, W,
                                                      W & kColour}));

    // Without removal, smoothing does nothing.
    CBitmap32 plain;
    plain.InitFromTBitmap(t.get(), false, true);
    // The magenta pixels stay opaque too, since no key is applied.
    EXPECT_EQ(Alphas(plain), (std::vector<std::uint32_t>(9, 255)));
}

TEST(CBitmap32, SmoothEdgesWorksInPlace) {
    const std::uint32_t M = Px(255, 0, 255);
    // Bottom-left (and only row) starts with the key. The 32-alpha pixel next to it drops to 0
    // and then softens its own right-hand neighbour.
    auto t = MakeTBitmap(3, 1, {M, Px(10, 10, 10, 32), Px(20, 20, 20, 255)});
    CBitmap32 b;
    b.InitFromTBitmapKeepAlpha(t.get(), true, true);
    // Keying gives alphas 0, 32, 255. The middle pixel loses 32 and becomes 0, and the last one
    // then counts it as transparent: 255 - 32 = 223. Reading from an untouched copy would leave
    // the last at 255.
    EXPECT_EQ(Alphas(b), (std::vector<std::uint32_t>{0, 0, 223}));

    // A pixel next to k transparent pixels loses 32 x k.
    auto u = MakeTBitmap(3, 2, {M, Px(1, 1, 1), M, M, Px(1, 1, 1), Px(1, 1, 1)});
    CBitmap32 c;
    c.InitFromTBitmap(u.get(), true, true);
    // Diagonal neighbours count. The top middle pixel touches transparent ones on its left, right
    // and lower left, so it loses 96; the bottom right one touches only the one above it and loses
    // 32.
    EXPECT_EQ(Alphas(c), (std::vector<std::uint32_t>{0, 255 - 96, 0, 0, 255 - 96, 255 - 32}));
}

TEST(CBitmap32, CropChecksEverySide) {
    std::vector<std::uint32_t> words;
    // Red holds the pixel's index, so the crop at (1, 1) must give 5, 6, 7 from the second row and
    // 9, 10, 11 from the third.
    for (std::uint32_t i = 0; i < 12; ++i) words.push_back(Px(i, 0, 0));
    auto t = MakeTBitmap(4, 3, words);
    CBitmap32 source;
    source.InitFromTBitmap(t.get(), false, false);

    CBitmap32 crop;
    crop.InitCrop(source, 1, 1, 3, 2);  // x + width equals the source width
    ASSERT_TRUE(crop.IsValid());
    EXPECT_EQ(crop.GetWidth(), 3);
    EXPECT_EQ(crop.GetHeight(), 2);
    EXPECT_EQ(Pixels(crop), (std::vector<std::uint32_t>{Px(5, 0, 0), Px(6, 0, 0), Px(7, 0, 0), Px(9, 0, 0),
                                                         Px(10, 0, 0), Px(11, 0, 0)}));

    struct Bad { int x, y, w, h; };
    // In order: past the right edge (1 + 4 > 4), past the bottom (1 + 3 > 3), negative x, y and
    // width, and a width that makes x + width overflow an int, which a plain sum compared with the
    // source width could let through.
    const Bad bad[] = {{1, 1, 4, 2}, {0, 1, 4, 3}, {-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, -1, 2}, {2, 0, 0x7FFFFFFF, 1}};
    for (const Bad& c : bad) {
        // On the first pass crop still holds the good image, so a refused crop must also drop the
        // earlier content.
        crop.InitCrop(source, c.x, c.y, c.w, c.h);
        EXPECT_FALSE(crop.IsValid()) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(crop.GetWidth(), 0);
        EXPECT_EQ(crop.GetHeight(), 0);
    }
    CBitmap32 empty;
    crop.InitCrop(empty, 0, 0, 0, 0);
    EXPECT_FALSE(crop.IsValid());
}

TEST(CBitmap32, ResizeIsNearestNeighbour) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < 16; ++i) words.push_back(Px(i, 0, 0));
    auto t = MakeTBitmap(4, 4, words);
    CBitmap32 b;
    b.InitFromTBitmap(t.get(), false, false);
    b.Resize(2, 2);
    EXPECT_EQ(b.GetWidth(), 2);
    EXPECT_EQ(b.GetPixelBuffer()->size, 16);
    // Source positions are x * 4 / 2, so columns and rows 0 and 2 survive: indices 0, 2, 8, 10.
    EXPECT_EQ(Pixels(b), (std::vector<std::uint32_t>{Px(0, 0, 0), Px(2, 0, 0), Px(8, 0, 0), Px(10, 0, 0)}));
    b.Resize(3, 1);
    // This starts from the reduced image, not the first one. Columns 0, 2/3 and 4/3 round down to
    // 0, 0, 1, which hold 0, 0, 2.
    EXPECT_EQ(Pixels(b), (std::vector<std::uint32_t>{Px(0, 0, 0), Px(0, 0, 0), Px(2, 0, 0)}));
    b.Resize(0, 5);  // refused
    EXPECT_EQ(b.GetWidth(), 3);
}

TEST(CBitmap32, OpaqueBounds) {
    std::vector<std::uint32_t> words(12, Px(9, 9, 9, 0));
    // Column 2 of row 1. An alpha of 1 is enough to count, and the bounds are inclusive, so a
    // single pixel has equal minimum and maximum.
    words[1 * 4 + 2] = Px(9, 9, 9, 1);
    auto t = MakeTBitmap(4, 3, words);
    CBitmap32 b;
    b.InitFromTBitmapKeepAlpha(t.get(), false, false);
    // The caller owns the returned struct and releases it with MemoryManager::Free, even when the
    // image is empty.
    SOpaqueBounds* r = b.GetOpaqueBounds();
    EXPECT_EQ(r->minX, 2);
    EXPECT_EQ(r->minY, 1);
    EXPECT_EQ(r->maxX, 2);
    EXPECT_EQ(r->maxY, 1);
    MemoryManager::Free(r);

    auto clear = MakeTBitmap(4, 3, std::vector<std::uint32_t>(12, Px(9, 9, 9, 0)));
    b.InitFromTBitmapKeepAlpha(clear.get(), false, false);
    r = b.GetOpaqueBounds();
    // With nothing opaque the minimums are width - 1 and height - 1 and the maximums 0, so here
    // minX > maxX tells that no pixel was found.
    EXPECT_EQ(r->minX, 3);
    EXPECT_EQ(r->minY, 2);
    EXPECT_EQ(r->maxX, 0);
    EXPECT_EQ(r->maxY, 0);
    MemoryManager::Free(r);

    CBitmap32 empty;
    r = empty.GetOpaqueBounds();
    EXPECT_EQ(r->minX + r->minY + r->maxX + r->maxY, 0);
    MemoryManager::Free(r);
}

// The mask works through the mean of its colour channels, not its alpha. The result is the lower
// of that mean and the old alpha, not their product, which would be 200 * 60 / 255 = 47. The mask
// is 2 x 1, so the other four pixels keep 200.
TEST(CBitmap32, AlphaMaskCoversOnlyTheOverlap) {
    auto t = MakeTBitmap(3, 2, std::vector<std::uint32_t>(6, Px(50, 60, 70, 200)));
    CBitmap32 b;
    b.InitFromTBitmapKeepAlpha(t.get(), false, false);
    auto m = MakeTBitmap(2, 1, {Px(30, 60, 91, 0), Px(255, 255, 255, 0)});
    CBitmap32 mask;
    mask.InitFromTBitmap(m.get(), false, false);
    b.ApplyAlphaMask(&mask);
    // (30 + 60 + 91) / 3 = 60; white leaves 200.
    EXPECT_EQ(Alphas(b), (std::vector<std::uint32_t>{60, 200, 200, 200, 200, 200}));
    EXPECT_EQ(Pixels(b)[0] & 0xFFFFFF, Px(50, 60, 70) & 0xFFFFFF);
    b.ApplyAlphaMask(nullptr);
    CBitmap32 empty;
    b.ApplyAlphaMask(&empty);
    EXPECT_EQ(Alphas(b)[0], 60u);
}

TEST(CBitmap32, CopiesAndBackToTBitmap) {
    auto t = MakeTBitmap(2, 2, {Px(1, 2, 3, 4), Px(5, 6, 7, 8), Px(9, 10, 11, 12), Px(13, 14, 15, 16)});
    CBitmap32 a;
    a.InitFromTBitmapKeepAlpha(t.get(), false, false);
    // One target is new and the other already holds a 7 x 7 image, which Assign must replace along
    // with its size.
    CBitmap32 copy, assigned(7, 7, 0);
    copy.InitCopy(a);
    assigned.Assign(a);
    EXPECT_EQ(Pixels(copy), Pixels(a));
    EXPECT_EQ(Pixels(assigned), Pixels(a));
    EXPECT_EQ(assigned.GetWidth(), 2);
    // Separate buffers, so an in-place change to one image cannot reach the other.
    EXPECT_NE(copy.GetPixelBuffer()->pixels, a.GetPixelBuffer()->pixels);

    // The caller owns the new bitmap, and an empty image gives null instead.
    std::unique_ptr<TBitmap> back(a.ToTBitmap());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetFormat(), kBitmapFormat32);
    EXPECT_EQ(back->GetWidth(), 2);
    EXPECT_EQ(back->GetHeight(), 2);
    std::uint8_t* p = back->Lock(0, nullptr, nullptr);
    EXPECT_EQ(std::memcmp(p, a.GetPixelBuffer()->pixels, 16), 0);

    CBitmap32 empty;
    EXPECT_EQ(empty.ToTBitmap(), nullptr);
    assigned.Assign(empty);
    EXPECT_FALSE(assigned.IsValid());
    EXPECT_EQ(assigned.GetPixelBuffer()->pixels, nullptr);
}

}  // namespace

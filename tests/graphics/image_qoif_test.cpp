// The compact texture form, over streams from our encoder and hand-made op streams.
#include <gtest/gtest.h>

#include <bzlib.h>

#include <cstring>

#include "image_test_util.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/image_codec.h"

namespace {

using imagefix::SQOIFOps;

// Returns an empty vector when decoding fails, so w and h mean something only when the result is
// non-empty. The pixels are copied out and the decoder's block is released here, so callers own
// nothing but the vector.
Bytes Decode(const Bytes& file, int* w, int* h) {
    std::uint8_t* pixels = QOIF_Decode(file.data(), static_cast<std::uint32_t>(file.size()), w, h, false);
    if (!pixels) return {};
    // Widening the width first makes the whole product std::size_t, so a large image can't
    // overflow int before the pointer is advanced.
    Bytes out(pixels, pixels + static_cast<std::size_t>(*w) * *h * 4);
    Image_FreePixels(pixels);
    return out;
}

// The unit is the whole pixel, so Repeat({7, 7, 7, 7}, 4) yields 16 bytes. A count of zero or less
// yields an empty vector.
Bytes Repeat(std::initializer_list<std::uint8_t> pixel, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pixel);
    return out;
}

// Pixels that exercise every op kind: runs, repeats through the index, small, medium and
// large steps, alpha changes and full colour changes.
Bytes Varied(int w, int h) {
    // The pattern follows the row number modulo 4, so an image needs at least four rows to show
    // every pattern. The 1x1 and 3x1 images hold just the flat colour.
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int i = y * w + x;
            std::uint8_t p[4];
            if (y % 4 == 0) {          // long flat stretches
                p[0] = 10; p[1] = 20; p[2] = 30; p[3] = 255;
            } else if (y % 4 == 1) {   // gentle gradient
                // The casts keep the low eight bits, so wide rows wrap: 200 - x gives 0 at x = 200
                // and 255 at x = 201.
                p[0] = static_cast<std::uint8_t>(x); p[1] = static_cast<std::uint8_t>(x / 2); p[2] = static_cast<std::uint8_t>(200 - x); p[3] = 255;
            } else if (y % 4 == 2) {   // alpha ramps and bigger steps
                // Steps of 9, 5 and 3 give the channels different differences between neighbours.
                // Red wraps first: x = 29 gives 261, stored as 5.
                p[0] = static_cast<std::uint8_t>(x * 9); p[1] = static_cast<std::uint8_t>(x * 5); p[2] = static_cast<std::uint8_t>(x * 3);
                p[3] = static_cast<std::uint8_t>(255 - x * 7);
            } else {                   // noise, with a palette that repeats
                // The product is unsigned, so it wraps modulo 2^32 with a defined result, and its
                // top byte becomes v. In a 16-wide image the pixel at x = 0, y = 3 has i = 48,
                // which gives v = 170 and the colour (200, 0, 170, 128).
                unsigned v = static_cast<unsigned>(i * 2654435761u) >> 24;
                p[0] = static_cast<std::uint8_t>(v % 3 * 100); p[1] = static_cast<std::uint8_t>(v % 5 * 50);
                p[2] = static_cast<std::uint8_t>(v); p[3] = static_cast<std::uint8_t>(v % 2 ? 255 : 128);
            }
            out.insert(out.end(), p, p + 4);
        }
    return out;
}

// Each case pairs raw op bytes with the exact pixels they must give, so the format is pinned
// without relying on the encoder. Decoding starts from the pixel (0, 0, 0, 255), which is why a
// run or a difference may come first.
TEST(QOIF, HandMadeStreams) {
    struct Case {
        const char* name;
        int w, h;
        Bytes ops;
        Bytes expected;
    };
    // Small differences are signed two-bit fields: 0x1B is 01 10 11, or +1, -2, -1, taking (0, 0,
    // 0) to (1, 254, 255) modulo 256. A short run holds its length less one, so 0x43 covers 4
    // pixels. A long run adds 33 to its 13-bit value: 0x60 0x00 is 33 and 0x7F 0xFF is 8191 + 33 =
    // 8224. In Colour(), -1 marks a channel that keeps its previous value.
    const Case cases[] = {
        // The colour op stores its pixel at index (0x10 ^ 0x20 ^ 0x30 ^ 0xFF) & 63 = 63.
        {"colour_run_index", 3, 1, {0xFE, 0x10, 0x20, 0x30, 0x40, 0x3F}, Repeat({0x10, 0x20, 0x30, 0xFF}, 3)},
        {"small_difference_wraps", 1, 1, {0x80 | 0x30}, {255, 0, 0, 255}},
        {"small_difference_all", 2, 1, {0x80 | 0x1B, 0x80 | 0x2A}, {1, 254, 255, 255, 255, 252, 253, 255}},
        {"long_run_33", 33, 1, {0x60, 0x00}, Repeat({0, 0, 0, 255}, 33)},
        {"long_run_max", 8224, 1, {0x7F, 0xFF}, Repeat({0, 0, 0, 255}, 8224)},
        {"run_at_start", 2, 2, {0x43}, Repeat({0, 0, 0, 255}, 4)},
        {"medium", 1, 1, SQOIFOps().Medium(-16, 7, -8).bytes, {240, 7, 248, 255}},
        {"large", 1, 1, SQOIFOps().Large(15, -16, 1, -1).bytes, {15, 240, 1, 254}},
        {"colour_some_channels", 2, 1, SQOIFOps().Colour(-1, 9, -1, 3).Colour(1, -1, -1, -1).bytes, {0, 9, 0, 3, 1, 9, 0, 3}},
        {"colour_no_channels", 1, 1, {0xF0}, {0, 0, 0, 255}},
        // Index ops read the table as it stands; an untouched slot is all zero.
        {"index_untouched", 1, 1, {0x05}, {0, 0, 0, 0}},
        // A run past the last pixel is cut at the image's end.
        {"run_past_end", 2, 2, SQOIFOps().Colour(7, 7, 7, 7).Run(8224).bytes, Repeat({7, 7, 7, 7}, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int w = 0, h = 0;
        // A failed decode returns an empty vector, which can't equal any expected value in the
        // table.
        Bytes out = Decode(imagefix::MakeQOIF(c.w, c.h, c.ops), &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(QOIF, EncoderRoundTripsBothForms) {
    // The 300-wide image has exactly four rows, one of each pattern, and is wide enough for x
    // itself to wrap past 255. The 37x9 one has sides that are not powers of two.
    const int sizes[][2] = {{1, 1}, {3, 1}, {37, 9}, {64, 64}, {300, 4}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
        Bytes rgba = Varied(s[0], s[1]);
        Bytes plain = imagefix::EncodeQOIF(rgba.data(), s[0], s[1]);
        Bytes packed = imagefix::CompressQOIF(plain);
        // Both forms must give the same pixels and report the same size, so a caller needn't know
        // which one it holds.
        for (const Bytes* file : {&plain, &packed}) {
            int w = 0, h = 0;
            Bytes out = Decode(*file, &w, &h);
            EXPECT_EQ(w, s[0]);
            EXPECT_EQ(h, s[1]);
            // If decoding fails, out is empty and HexDiff returns a message rather than an empty
            // string, so this check fails too.
            EXPECT_EQ(HexDiff(rgba, out.data(), out.size()), "");
            EXPECT_TRUE(QOIF_GetSize(file->data(), static_cast<int>(file->size()), &w, &h));
            EXPECT_EQ(w, s[0]);
            EXPECT_EQ(h, s[1]);
        }
    }
}

TEST(QOIF, GetSizeReadsTheHeaderFields) {
    // 65535 would come back as -1 if read as a signed 16-bit value. 513 is 0x0201, so swapped
    // bytes would read as 258. The op list is empty, which shows that the size is available
    // without any pixel data.
    Bytes file = imagefix::MakeQOIF(65535, 513, {});
    int w = 0, h = 0;
    EXPECT_TRUE(QOIF_GetSize(file.data(), static_cast<int>(file.size()), &w, &h));
    EXPECT_EQ(w, 65535);
    EXPECT_EQ(h, 513);
    EXPECT_FALSE(QOIF_GetSize(file.data(), 7, &w, &h));
}

// A "2zoq" wrapper around arbitrary inner bytes, with the stated size given.
Bytes Wrap(int w, int h, const Bytes& inner, std::uint32_t stated) {
    // The outer width and height come from the arguments, not from the inner image, so a test can
    // make the two disagree. The stated size is likewise written as given, whatever inner.size()
    // is.
    Bytes header = imagefix::MakeQOIF(w, h, {});
    std::memcpy(header.data(), "2zoq", 4);
    std::memcpy(header.data() + 8, &stated, 4);
    // One percent plus 600 bytes is the room bzip2 asks for so that incompressible input still
    // fits.
    unsigned int capacity = static_cast<unsigned int>(inner.size() + inner.size() / 100 + 600);
    Bytes out(12 + capacity);
    std::memcpy(out.data(), header.data(), 12);
    // The capacity goes in as the room available and comes back as the compressed length, which
    // the resize below relies on. ASSERT_EQ can't be used here because it needs a function
    // returning void.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &capacity,
                                       const_cast<char*>(reinterpret_cast<const char*>(inner.data())),
                                       static_cast<unsigned int>(inner.size()), 9, 0, 0),
              BZ_OK);
    out.resize(12 + capacity);
    return out;
}

TEST(QOIF, MalformedImagesFailCleanly) {
    Bytes rgba = Varied(16, 8);
    const Bytes plain = imagefix::EncodeQOIF(rgba.data(), 16, 8);
    const Bytes packed = imagefix::CompressQOIF(plain);
    // This reads the first 32 pixels of the 16x8 data as an 8x4 image. What they look like doesn't
    // matter; the file is a well-formed image of another size.
    const Bytes small = imagefix::EncodeQOIF(rgba.data(), 8, 4);
    Bytes wrongMagic = plain;
    wrongMagic[0] = 'x';
    Bytes zeroWidth = imagefix::MakeQOIF(0, 4, {0x40});
    // The inner image carries the compressed form's own magic, so this case checks that a wrapper
    // inside a wrapper is refused.
    Bytes innerNotPlain = plain;
    std::memcpy(innerNotPlain.data(), "2zoq", 4);
    const std::uint32_t plainSize = static_cast<std::uint32_t>(plain.size());
    struct Case {
        const char* name;
        Bytes file;
    };
    // Each file breaks one rule. A pixel takes at most 5 op bytes, an op and four channels, so a
    // 16x8 image can't exceed 12 + 640 = 652 bytes and a stated 653 is refused. A stated 11 is
    // less than the 12-byte header. In the last case byte 12 is where the bzip2 data begins.
    const Case cases[] = {
        {"wrong_magic", wrongMagic},
        {"short", Bytes(plain.begin(), plain.begin() + 11)},
        {"zero_width", zeroWidth},
        {"ops_end_early", imagefix::MakeQOIF(4, 4, {0x40})},
        {"long_run_missing_byte", imagefix::MakeQOIF(40, 1, {0x60})},
        {"colour_missing_bytes", imagefix::MakeQOIF(1, 1, {0xFF, 1, 2})},
        {"inner_larger_than_outer", Wrap(8, 4, plain, plainSize)},
        {"inner_smaller_than_outer", Wrap(16, 8, small, static_cast<std::uint32_t>(small.size()))},
        {"inner_wrong_magic", Wrap(16, 8, innerNotPlain, plainSize)},
        {"stated_size_too_small", Wrap(16, 8, plain, plainSize - 1)},
        {"stated_size_beyond_any_image", Wrap(16, 8, plain, 12 + 16 * 8 * 5 + 1)},
        {"stated_size_below_header", Wrap(16, 8, plain, 11)},
        {"not_bzip2", [&] { Bytes b = packed; b[12] ^= 0xFF; return b; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -7 is not a possible size, so any write to w or h on a failing path shows up.
        int w = -7, h = -7;
        EXPECT_EQ(QOIF_Decode(c.file.data(), static_cast<std::uint32_t>(c.file.size()), &w, &h, false), nullptr);
        EXPECT_EQ(w, -7);  // untouched on failure
        EXPECT_EQ(h, -7);
    }
    // Every cut of either form loses pixels.
    for (const Bytes* file : {&plain, &packed}) {
        // The loop stops before the full length, which would decode. A cut of 0 passes a size of
        // zero, and data() may then be null.
        for (std::size_t cut = 0; cut < file->size(); ++cut) {
            Bytes part(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(cut));
            int w = 0, h = 0;
            EXPECT_EQ(QOIF_Decode(part.data(), static_cast<std::uint32_t>(part.size()), &w, &h, false), nullptr)
                << "cut " << cut;
        }
        for (std::size_t at = 0; at < file->size(); ++at) {
            Bytes bad = *file;
            // XOR with a non-zero value changes every byte it is applied to. The damaged file may
            // still decode, for example when just a colour value changed, so the test accepts
            // either outcome and requires a positive size whenever pixels come back.
            bad[at] ^= 0x96;
            int w = 0, h = 0;
            std::uint8_t* pixels = QOIF_Decode(bad.data(), static_cast<std::uint32_t>(bad.size()), &w, &h, false);
            if (pixels) {
                EXPECT_GT(w * h, 0);
            }
            Image_FreePixels(pixels);
        }
    }
}

TEST(QOIF, AsyncDecodeHandsOverTheBlock) {
    Bytes rgba = Varied(20, 6);
    Bytes packed = imagefix::CompressQOIF(imagefix::EncodeQOIF(rgba.data(), 20, 6));
    Bytes broken = imagefix::MakeQOIF(4, 4, {0x40});
    // Reset the table before any job is queued, because the workers write to it under a lock that
    // this line doesn't take.
    AsyncResults().assign(2, AsyncResult{});
    {
        // The inner scope destroys the pool before the results are read. The input buffers are
        // declared outside it and so outlive the workers.
        TestJobPool pool;
        ASSERT_TRUE(QOIF_DecodeAsync(packed.data(), static_cast<int>(packed.size()), CaptureDecoded, 0, true));
        ASSERT_TRUE(QOIF_DecodeAsync(broken.data(), static_cast<int>(broken.size()), CaptureDecoded, 1, false));
        // Empty input, a negative size and a missing callback are refused by the return value, so
        // the wait below counts just the two accepted jobs.
        EXPECT_FALSE(QOIF_DecodeAsync(packed.data(), 0, CaptureDecoded, 1, false));
        EXPECT_FALSE(QOIF_DecodeAsync(packed.data(), -5, CaptureDecoded, 1, false));
        EXPECT_FALSE(QOIF_DecodeAsync(packed.data(), 10, nullptr, 1, false));
        ASSERT_TRUE(pool.WaitForCallbacks(2));
    }
    // Never halved.
    EXPECT_EQ(AsyncResults()[0].width, 20);
    EXPECT_EQ(AsyncResults()[0].height, 6);
    EXPECT_EQ(AsyncResults()[0].pixels, rgba);
    EXPECT_TRUE(AsyncResults()[1].gotNull);
    // The asynchronous form reports failure as null pixels with a size of -1 by -1, unlike
    // QOIF_Decode, which leaves the caller's values alone.
    EXPECT_EQ(AsyncResults()[1].width, -1);
    EXPECT_EQ(AsyncResults()[1].height, -1);
}

}  // namespace

// PNG, JPEG and GIF readers over fixtures made with the libraries themselves.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include <jpeglib.h>
#include <zlib.h>

#include "image_test_util.h"
#include "imagefix/codec_writers.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/image_codec.h"

namespace {

using imagefix::SGIFDescription;
using imagefix::SGIFFrame;
using imagefix::SPNGDescription;
using imagefix::TRgb;

// ---------------------------------------------------------------- PNG

struct PNGCase {
    std::string name;
    SPNGDescription png;
    Bytes expected;  // RGBA
};

// A deterministic sample value for pixel i, channel c.
std::uint8_t Sample(int i, int c) { return static_cast<std::uint8_t>(i * 37 + c * 71 + 13); }

// The fill lambdas write each pixel twice: packed as the PNG stores it into png.rows, and as RGBA
// bytes into expected. Other tests pick entries by position (0 is rgba8, 2 is grey8, 9 is grey16),
// so a new case belongs at the end.
std::vector<PNGCase> PNGCases() {
    std::vector<PNGCase> cases;
    const int w = 5, h = 3, n = w * h;
    // The 5 x 3 size and the format are set before fill runs, so fill only has to supply rows,
    // palette, key and expected pixels.
    auto add = [&](std::string name, int type, int depth, std::function<void(PNGCase&)> fill) {
        PNGCase c;
        c.name = std::move(name);
        c.png.width = w;
        c.png.height = h;
        c.png.colourType = type;
        c.png.bitDepth = depth;
        fill(c);
        cases.push_back(std::move(c));
    };
    add("rgba8", 6, 8, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) c.png.rows.push_back(Sample(i, k)), c.expected.push_back(Sample(i, k));
    });
    add("rgb8", 2, 8, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) c.png.rows.push_back(Sample(i, k)), c.expected.push_back(Sample(i, k));
            c.expected.push_back(255);
        }
    });
    add("grey8", 0, 8, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i) {
            c.png.rows.push_back(Sample(i, 0));
            c.expected.insert(c.expected.end(), {Sample(i, 0), Sample(i, 0), Sample(i, 0), 255});
        }
    });
    add("grey_alpha8", 4, 8, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i) {
            c.png.rows.insert(c.png.rows.end(), {Sample(i, 0), Sample(i, 1)});
            c.expected.insert(c.expected.end(), {Sample(i, 0), Sample(i, 0), Sample(i, 0), Sample(i, 1)});
        }
    });
    // Entry e takes the first three sample channels, so entry 1 is (50, 121, 192) and the expected
    // colour can be worked out from the index alone.
    auto palette = [](PNGCase& c, int entries) {
        for (int e = 0; e < entries; ++e) c.png.palette.push_back(TRgb{Sample(e, 0), Sample(e, 1), Sample(e, 2)});
    };
    add("palette8", 3, 8, [&](PNGCase& c) {
        palette(c, 16);
        for (int i = 0; i < n; ++i) {
            // 7 shares no factor with 16, so the 15 pixels name 15 different entries.
            int e = (i * 7) % 16;
            c.png.rows.push_back(static_cast<std::uint8_t>(e));
            c.expected.insert(c.expected.end(), {Sample(e, 0), Sample(e, 1), Sample(e, 2), 255});
        }
    });
    add("palette8_trns", 3, 8, [&](PNGCase& c) {
        palette(c, 16);
        c.png.paletteAlpha = {0, 128, 255, 7};  // entries past the chunk stay opaque
        for (int i = 0; i < n; ++i) {
            // Indices 0 to 5 go two past the four alpha values, so both the listed and the missing
            // alphas are drawn.
            int e = i % 6;
            c.png.rows.push_back(static_cast<std::uint8_t>(e));
            std::uint8_t a = e < 4 ? c.png.paletteAlpha[e] : 255;
            c.expected.insert(c.expected.end(), {Sample(e, 0), Sample(e, 1), Sample(e, 2), a});
        }
    });
    add("palette2_trns", 3, 2, [&](PNGCase& c) {
        palette(c, 4);
        c.png.paletteAlpha = {40};
        for (int y = 0; y < h; ++y) {
            // Five pixels of 2 bits take 10 bits, so a row fills two bytes and its last 6 bits are
            // padding.
            std::uint8_t packed[2] = {0, 0};
            for (int x = 0; x < w; ++x) {
                int e = (x + y) % 4;
                // The leftmost pixel sits in the highest bits. Row 1 holds entries 1, 2, 3, 0, 1,
                // which packs to 0x6C, 0x40.
                packed[x / 4] |= static_cast<std::uint8_t>(e << (6 - 2 * (x % 4)));
                c.expected.insert(c.expected.end(), {Sample(e, 0), Sample(e, 1), Sample(e, 2), e == 0 ? std::uint8_t{40} : std::uint8_t{255}});
            }
            c.png.rows.insert(c.png.rows.end(), packed, packed + 2);
        }
    });
    add("rgba16", 6, 16, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 4; ++k) {
                // PNG stores 16-bit samples high byte first. The low byte is always 28 more than
                // the high one (modulo 256), so a reader keeping the wrong half fails the
                // comparison.
                c.png.rows.insert(c.png.rows.end(), {Sample(i, k), Sample(i, k + 4)});
                c.expected.push_back(Sample(i, k));  // the high byte
            }
    });
    add("rgb16", 2, 16, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                c.png.rows.insert(c.png.rows.end(), {Sample(i, k), Sample(i, k + 4)});
                c.expected.push_back(Sample(i, k));
            }
            c.expected.push_back(255);
        }
    });
    add("grey16", 0, 16, [&](PNGCase& c) {
        for (int i = 0; i < n; ++i) {
            c.png.rows.insert(c.png.rows.end(), {Sample(i, 0), Sample(i, 1)});
            c.expected.insert(c.expected.end(), {Sample(i, 0), Sample(i, 0), Sample(i, 0), 255});
        }
    });
    add("grey1", 0, 1, [&](PNGCase& c) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t packed = 0;
            for (int x = 0; x < w; ++x) {
                int bit = (x * 3 + y) & 1;
                // One byte holds the row only because w is at most 8. Row 0 has bits 0, 1, 0, 1, 0
                // and packs to 0x50.
                packed |= static_cast<std::uint8_t>(bit << (7 - x));
                std::uint8_t v = bit ? 255 : 0;
                c.expected.insert(c.expected.end(), {v, v, v, 255});
            }
            c.png.rows.push_back(packed);
        }
    });
    add("grey4", 0, 4, [&](PNGCase& c) {
        for (int y = 0; y < h; ++y) {
            std::uint8_t packed[3] = {0, 0, 0};
            for (int x = 0; x < w; ++x) {
                int v = (x * 5 + y * 3) & 15;
                // Even columns go in the high half of the byte. The fifth pixel leaves the low
                // half of the third byte as padding.
                packed[x / 2] |= static_cast<std::uint8_t>(v << (x % 2 ? 0 : 4));
                // Multiplying by 17 spreads 0..15 evenly over 0..255: 5 becomes 85 and 15 becomes
                // 255.
                auto g = static_cast<std::uint8_t>(v * 17);
                c.expected.insert(c.expected.end(), {g, g, g, 255});
            }
            c.png.rows.insert(c.png.rows.end(), packed, packed + 3);
        }
    });
    // A colour key on a grey or TRgb image is not turned into alpha.
    add("rgb8_key", 2, 8, [&](PNGCase& c) {
        // The key equals the colour of pixel 0, so a reader that honoured it would make at least
        // that pixel transparent, while expected keeps its alpha at 255.
        c.png.hasKeyColour = true;
        c.png.keyColour[0] = Sample(0, 0);
        c.png.keyColour[1] = Sample(0, 1);
        c.png.keyColour[2] = Sample(0, 2);
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) c.png.rows.push_back(Sample(i, k)), c.expected.push_back(Sample(i, k));
            c.expected.push_back(255);
        }
    });
    // Interlaced, large enough for every pass to carry pixels.
    PNGCase inter;
    inter.name = "rgba8_interlaced";
    // Colour type and bit depth are not set here, so the four bytes per pixel pushed below rely on
    // the defaults of SPNGDescription.
    inter.png.width = 11;
    inter.png.height = 9;
    inter.png.interlaced = true;
    for (int i = 0; i < 11 * 9; ++i)
        for (int k = 0; k < 4; ++k) inter.png.rows.push_back(Sample(i, k)), inter.expected.push_back(Sample(i, k));
    cases.push_back(inter);
    // Index 9 is grey16. The rows and the expected pixels are copied unchanged, since interlacing
    // alters only the order in the file and not the decoded image.
    PNGCase grey16i = cases[9];
    grey16i.name = "grey16_interlaced";
    grey16i.png.interlaced = true;
    cases.push_back(grey16i);
    return cases;
}

TEST(ReadPNG, DecodesEveryKindToRGBA) {
    for (const PNGCase& c : PNGCases()) {
        SCOPED_TRACE(c.name);
        Bytes file = imagefix::EncodePNG(c.png);
        int w = 0, h = 0;
        std::uint8_t* pixels = ReadPNG(file.data(), static_cast<int>(file.size()), &w, &h, false);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, c.png.width);
        EXPECT_EQ(h, c.png.height);
        // The pixels are compared before ReadPNG_Release, because the reader holds the decoded
        // block and the pointer must not be used after that call.
        EXPECT_EQ(HexDiff(c.expected, pixels, static_cast<std::size_t>(w) * h * 4), "");
        ReadPNG_Release();

        EXPECT_TRUE(PNG_GetSize(file.data(), static_cast<int>(file.size()), &w, &h));
        EXPECT_EQ(w, c.png.width);
        EXPECT_EQ(h, c.png.height);
    }
}

TEST(ReadPNG, AsyncJobsDecodeIntoTheirOwnBlocks) {
    std::vector<PNGCase> cases = PNGCases();
    std::vector<Bytes> files;
    for (const PNGCase& c : cases) files.push_back(imagefix::EncodePNG(c.png));
    // One slot for each case and a last one for the junk data. The slot number travels as the user
    // value of the job, and assigning fresh results drops what an earlier test left.
    AsyncResults().assign(cases.size() + 1, AsyncResult{});
    {
        // The pool lives in its own block, so it is gone before the results are read. The encoded
        // files are declared outside and stay valid for as long as it runs.
        TestJobPool pool;
        for (std::size_t i = 0; i < cases.size(); ++i)
            ASSERT_TRUE(ReadPNG_Async(files[i].data(), static_cast<int>(files[i].size()), CaptureDecoded,
                                      static_cast<std::int64_t>(i), false));
        // Only the first four of the eight signature bytes are right. The job is still accepted,
        // and the failure arrives through the callback as a null image with both sizes -1.
        const std::uint8_t junk[16] = {0x89, 'P', 'N', 'G'};
        ASSERT_TRUE(ReadPNG_Async(junk, sizeof(junk), CaptureDecoded, static_cast<std::int64_t>(cases.size()), false));
        // Null data, a zero size and a null callback are refused at once. The first two pass slot
        // 0, so a stray callback from them would break the check that slot 0 was called exactly
        // once.
        EXPECT_FALSE(ReadPNG_Async(nullptr, 10, CaptureDecoded, 0, false));
        EXPECT_FALSE(ReadPNG_Async(junk, 0, CaptureDecoded, 0, false));
        EXPECT_FALSE(ReadPNG_Async(junk, sizeof(junk), nullptr, 0, false));
        // The refused calls add nothing to the count: one callback is due for each case and one
        // for the junk.
        ASSERT_TRUE(pool.WaitForCallbacks(static_cast<int>(cases.size()) + 1));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AsyncResult& r = AsyncResults()[i];
        EXPECT_EQ(r.calls, 1);
        EXPECT_EQ(r.width, cases[i].png.width);
        EXPECT_EQ(r.height, cases[i].png.height);
        EXPECT_EQ(HexDiff(cases[i].expected, r.pixels.data(), r.pixels.size()), "");
    }
    const AsyncResult& bad = AsyncResults()[cases.size()];
    EXPECT_EQ(bad.calls, 1);
    EXPECT_TRUE(bad.gotNull);
    EXPECT_EQ(bad.width, -1);
    EXPECT_EQ(bad.height, -1);
}

TEST(ReadPNG, WithoutJobWorkersNothingIsQueued) {
    // No TestJobPool is alive in this test, so the call has to return false although its arguments
    // are valid.
    Bytes file = imagefix::EncodePNG(PNGCases()[0].png);
    EXPECT_FALSE(ReadPNG_Async(file.data(), static_cast<int>(file.size()), CaptureDecoded, 0, false));
}

TEST(ReadPNG, EachCallDecodesItsOwnData) {
    std::vector<PNGCase> cases = PNGCases();
    Bytes first = imagefix::EncodePNG(cases[0].png), second = imagefix::EncodePNG(cases[2].png);
    int w = 0, h = 0;
    // The first image is deliberately left unreleased, so the second decode starts while the slot
    // is still occupied and must not return the old pixels.
    ASSERT_NE(ReadPNG(first.data(), static_cast<int>(first.size()), &w, &h, false), nullptr);
    std::uint8_t* pixels = ReadPNG(second.data(), static_cast<int>(second.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(HexDiff(cases[2].expected, pixels, static_cast<std::size_t>(w) * h * 4), "");
    ReadPNG_Release();
    ReadPNG_Release();  // an empty slot is fine
}

// Rewrites the IHDR size of a PNG and fixes its CRC.
Bytes WithHeaderSize(Bytes file, std::uint32_t width, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        // After the 8-byte signature, the chunk length and the chunk type, the width starts at
        // byte 16 and the height at byte 20, highest byte first: 100000 is written as 00 01 86 A0.
        file[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        file[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The checksum covers the 4-byte chunk type and the 13 header bytes, 17 from byte 12, and is
    // stored right after them at byte 29. With a stale one the file could be refused for its
    // checksum, and the size would not be what is tested.
    uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return file;
}

TEST(ReadPNG, TruncatedCorruptAndOversizedDataFailCleanly) {
    for (const PNGCase& c : PNGCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = imagefix::EncodePNG(c.png);
        // Every cut before the closing IEND chunk loses pixel data or the header.
        const std::size_t end = file.size() - 12;
        // The step grows with the position: every length up to 16 is tried, then every second one,
        // and so on. The header is covered closely without decoding each length of the pixel data.
        for (std::size_t cut = 0; cut < end; cut += 1 + cut / 16) {
            Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            int w = 0, h = 0;
            EXPECT_EQ(ReadPNG(part.data(), static_cast<int>(part.size()), &w, &h, false), nullptr) << "cut " << cut;
            EXPECT_EQ(w, -1);
            EXPECT_EQ(h, -1);
        }
        for (std::size_t at = 0; at < file.size(); at += 3) {
            Bytes bad = file;
            bad[at] ^= 0x5A;
            int w = 0, h = 0;
            std::uint8_t* pixels = ReadPNG(bad.data(), static_cast<int>(bad.size()), &w, &h, false);
            // Some flips do no harm to the image, so both null and a picture are accepted. A
            // picture must still have the original size, as the header is protected by its
            // checksum.
            if (pixels) {
                EXPECT_EQ(w, c.png.width) << "flip at " << at;
                EXPECT_EQ(h, c.png.height);
            }
            // This also runs after a failed decode, when there may be nothing to release.
            ReadPNG_Release();
        }
    }
    const Bytes file = imagefix::EncodePNG(PNGCases()[0].png);
    const Bytes huge = WithHeaderSize(file, 100000, 100000);
    int w = 0, h = 0;
    // At four bytes a pixel this size needs 40 billion bytes, far beyond a 32-bit int, so it must
    // be refused. PNG_GetSize has to apply a limit too, though it returns no pixels.
    EXPECT_EQ(ReadPNG(huge.data(), static_cast<int>(huge.size()), &w, &h, false), nullptr);
    EXPECT_FALSE(PNG_GetSize(huge.data(), static_cast<int>(huge.size()), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(ReadPNG(nullptr, 0, &w, &h, false), nullptr);
    // Claims more rows than its data holds.
    const Bytes tall = WithHeaderSize(file, 5, 300);
    // The size itself is acceptable, but the data ends after 3 of the 300 rows. The result must be
    // null and not a partly filled image.
    EXPECT_EQ(ReadPNG(tall.data(), static_cast<int>(tall.size()), &w, &h, false), nullptr);
}

// ---------------------------------------------------------------- Halving

Bytes Gradient(int w, int h) {
    Bytes out;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>((i * (k + 3)) & 0xFF));
    return out;
}

TEST(HalfTextureRGBA, AveragesTwoByTwoBoxes) {
    // A 5-wide row halves to 2, sampling columns 0 and 2 with their right-hand neighbours.
    Bytes src = {
        0, 0, 0, 0,     4, 8, 12, 16,   100, 0, 0, 0,   200, 3, 0, 255,   9, 9, 9, 9,
        2, 0, 0, 0,     6, 8, 12, 16,   102, 0, 0, 0,   202, 5, 0, 255,   9, 9, 9, 9,
    };
    Bytes dst(2 * 1 * 4);
    HalfTextureRGBA(2, 1, dst.data(), 5, 2, src.data());
    // Each channel is the sum of four samples shifted right by 2, so fractions are dropped: alpha
    // 255 + 255 + 0 + 0 gives 127, not 128. The odd last column of nines has no partner and does
    // not take part.
    EXPECT_EQ(dst, (Bytes{(0 + 4 + 2 + 6) >> 2, (8 + 8) >> 2, (12 + 12) >> 2, (16 + 16) >> 2,
                          (100 + 200 + 102 + 202) >> 2, (3 + 5) >> 2, 0, (255 * 2) >> 2}));
}

TEST(ReadPNG, HalvesByTheTextureGlobalScale) {
    struct Case { int w, h, scale; bool halve; int outW, outH; };
    // 3 x 3 at scale 4 halves once to 1 x 1 and stops there; 1 x 9 is never halved, because one
    // side is already below 2.
    const Case cases[] = {{256, 128, 4, true, 64, 32}, {3, 3, 4, true, 1, 1}, {256, 128, 4, false, 256, 128},
                          {8, 8, 2, true, 4, 4}, {8, 8, 1, true, 8, 8}, {1, 9, 8, true, 1, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " scale " + std::to_string(c.scale));
        Bytes rgba = Gradient(c.w, c.h);
        Bytes file = imagefix::EncodePNGRGBA(rgba.data(), c.w, c.h);
        // The expected image: the same halving steps on the plain pixels.
        Bytes expected = rgba;
        int ew = c.w, eh = c.h;
        // Scale 4 gives two rounds (s = 4, then 2), so 256 x 128 becomes 128 x 64 and then 64 x
        // 32. Without halve, s starts at 1 and the loop does not run.
        for (int s = c.halve ? c.scale : 1; s > 1 && ew >= 2 && eh >= 2; s /= 2) {
            // Source and destination are the same buffer, so HalfTextureRGBA has to work in place.
            HalfTextureRGBA(ew / 2, eh / 2, expected.data(), ew, eh, expected.data());
            ew /= 2;
            eh /= 2;
        }
        // The halving leaves old pixels behind the small image. They are cut off because the
        // asynchronous result is compared as a whole vector, size included.
        expected.resize(static_cast<std::size_t>(ew) * eh * 4);
        Texture_SetGlobalScale(c.scale);
        int w = 0, h = 0;
        std::uint8_t* pixels = ReadPNG(file.data(), static_cast<int>(file.size()), &w, &h, c.halve);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, c.outW);
        EXPECT_EQ(h, c.outH);
        EXPECT_EQ(HexDiff(expected, pixels, static_cast<std::size_t>(w) * h * 4), "");
        ReadPNG_Release();

        AsyncResults().assign(1, AsyncResult{});
        {
            TestJobPool pool;
            ASSERT_TRUE(ReadPNG_Async(file.data(), static_cast<int>(file.size()), CaptureDecoded, 0, c.halve));
            ASSERT_TRUE(pool.WaitForCallbacks(1));
        }
        EXPECT_EQ(AsyncResults()[0].width, c.outW);
        EXPECT_EQ(AsyncResults()[0].height, c.outH);
        EXPECT_EQ(AsyncResults()[0].pixels, expected);
    }
    // The scale is global state that outlives the test, so it goes back to 1 for the tests that
    // follow.
    Texture_SetGlobalScale(1);
}

// ---------------------------------------------------------------- JPEG

// Decodes with the library's own memory source, as an independent reference.
Bytes ReferenceJPEG(const Bytes& file, int* w, int* h, int* components) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, so only whole, valid files may
    // be passed to this function.
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    *w = static_cast<int>(info.output_width);
    *h = static_cast<int>(info.output_height);
    *components = info.output_components;
    // The output size and component count are read only after jpeg_start_decompress, which settles
    // them.
    Bytes samples(static_cast<std::size_t>(*w) * *h * *components);
    while (info.output_scanline < info.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out anew on
        // each pass and the loop ends by itself.
        JSAMPROW row = samples.data() + static_cast<std::size_t>(info.output_scanline) * *w * *components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

struct JPEGCase {
    const char* name;
    int components;
    bool progressive;
};
const JPEGCase kJPEGCases[] = {
    {"baseline_rgb", 3, false}, {"progressive_rgb", 3, true}, {"grey", 1, false}, {"cmyk", 4, false}, {"progressive_grey", 1, true}};

// The default 19 x 13 is no multiple of the 8-pixel JPEG block in either direction, so the blocks
// at the right and bottom edges are only partly used.
Bytes MakeJPEG(const JPEGCase& c, int w = 19, int h = 13) {
    Bytes samples;
    for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < c.components; ++k) samples.push_back(Sample(i, k));
    return imagefix::EncodeJPEG(samples.data(), w, h, c.components, 90, c.progressive);
}

TEST(ReadJPEG, DecodesBaselineProgressiveGreyAndCMYK) {
    for (const JPEGCase& c : kJPEGCases) {
        SCOPED_TRACE(c.name);
        Bytes file = MakeJPEG(c);
        int rw = 0, rh = 0, components = 0;
        // JPEG loses detail, so the samples that went into the encoder cannot serve as the
        // expected image. The library's own decode of the same file does.
        Bytes reference = ReferenceJPEG(file, &rw, &rh, &components);
        ASSERT_EQ(components, c.components);
        Bytes expected;
        for (int i = 0; i < rw * rh; ++i) {
            const std::uint8_t* s = reference.data() + i * components;
            if (components == 1) expected.insert(expected.end(), {s[0], s[0], s[0], 255});
            if (components == 3) expected.insert(expected.end(), {s[0], s[1], s[2], 255});
            if (components == 4) expected.insert(expected.end(), s, s + 4);  // copied as they are
        }
        int w = 0, h = 0;
        std::uint8_t* pixels = ReadJPEG(file.data(), static_cast<int>(file.size()), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, 19);
        EXPECT_EQ(h, 13);
        EXPECT_EQ(HexDiff(expected, pixels, static_cast<std::size_t>(w) * h * 4), "");
        // Unlike ReadPNG's pixels, these belong to the caller and are given back through
        // Image_FreePixels.
        Image_FreePixels(pixels);
    }
}

// Runs ReadJPEG; true when it raised its runtime error. A returned image must have the
// file's size.
bool ReadJPEGRaises(const Bytes& data, int w0, int h0) {
    int w = 0, h = 0;
    try {
        std::uint8_t* pixels = ReadJPEG(data.data(), static_cast<int>(data.size()), &w, &h);
        if (pixels) {
            EXPECT_EQ(w, w0);
            EXPECT_EQ(h, h0);
        }
        // The pointer may be null here. When ReadJPEG throws, no pixels were handed over and this
        // line is skipped.
        Image_FreePixels(pixels);
        return false;
    } catch (const SRuntimeError&) {
        return true;
    }
}

TEST(ReadJPEG, TruncatedAndCorruptDataEndsCleanly) {
    for (const JPEGCase& c : kJPEGCases) {
        SCOPED_TRACE(c.name);
        const Bytes file = MakeJPEG(c);
        // Cuts inside the headers raise; cuts inside the scans end at a supplied end marker.
        int w = 0, h = 0;
        EXPECT_THROW(ReadJPEG(file.data(), 0, &w, &h), SRuntimeError);
        // Two bytes hold just the start marker, so there is no header to read a size from.
        EXPECT_TRUE(ReadJPEGRaises(Bytes(file.begin(), file.begin() + 2), 0, 0));
        // The result is ignored, since a cut may either raise or give a picture. ReadJPEGRaises
        // itself checks that such a picture is 19 x 13.
        for (std::size_t cut = 3; cut < file.size(); cut += 1 + cut / 12)
            ReadJPEGRaises(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)), 19, 13);
        // A flipped byte may change the stated size, so only a clean end is asked for.
        for (std::size_t at = 0; at < file.size(); at += 5) {
            Bytes bad = file;
            bad[at] ^= 0xA5;
            try {
                Image_FreePixels(ReadJPEG(bad.data(), static_cast<int>(bad.size()), &w, &h));
            } catch (const SRuntimeError&) {
            }
        }
    }
    // A marker segment whose length runs far past the data: the skip stops at the end.
    const Bytes skip = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0, 1, 2, 3};
    // FF F0 states a segment of 65520 bytes while three follow its length. No image header comes
    // after it, so the error must be raised.
    EXPECT_TRUE(ReadJPEGRaises(skip, 0, 0));
}

// The handler is a plain function pointer and can capture nothing, so the message is passed out
// through a global.
std::string g_mutedMessage;
void MutedHandler(const char* text) { g_mutedMessage = text; }

TEST(ReadJPEG, MutedErrorYieldsNull) {
    // This handler returns instead of throwing, which makes ReadJPEG carry on to its null return.
    // It is removed again before the checks so that later tests get the exception.
    Error_SetRaiseHandler(MutedHandler);
    const std::uint8_t notJpeg[8] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    int w = 7, h = 7;
    EXPECT_EQ(ReadJPEG(notJpeg, sizeof(notJpeg), &w, &h), nullptr);
    Error_SetRaiseHandler(nullptr);
    EXPECT_NE(g_mutedMessage.find("JPEG"), std::string::npos) << g_mutedMessage;
    // A failed ReadJPEG leaves the caller's size as it was, where ReadPNG sets it to -1.
    EXPECT_EQ(w, 7);
}

// ---------------------------------------------------------------- GIF

struct GIFCase {
    std::string name;
    SGIFDescription gif;
    Bytes expected;
    int globalEntries = -1;  // >= 0: the written file's global table is cut to this many entries
};

// giflib writes no index past its table and no image without a table; such files are made by
// cutting the global table of a written file (0 entries removes it).
Bytes CutGlobalTable(Bytes file, int entries) {
    // Byte 10 of a GIF holds the table flags, and its low three bits n stand for 2 << n entries.
    // The table starts at byte 13, so n = 3 means 16 entries in 48 bytes.
    const int bits = file[10] & 7;
    const std::size_t stored = std::size_t{3} << (bits + 1);
    const std::size_t keep = entries > 0 ? std::size_t{3} * entries : 0;
    file.erase(file.begin() + 13 + static_cast<std::ptrdiff_t>(keep), file.begin() + 13 + static_cast<std::ptrdiff_t>(stored));
    if (entries > 0) {
        // Finds the smallest size code that covers entries: 4 gives 1, as 2 << 1 is 4. The count
        // should be a power of two, or the header would state more entries than were kept.
        int newBits = 0;
        while ((2 << newBits) < entries) ++newBits;
        file[10] = static_cast<std::uint8_t>((file[10] & ~7) | newBits);
    } else {
        // Clears the flag for a global table along with the sort and size bits, and keeps only the
        // colour resolution in bits 4 to 6.
        file[10] = static_cast<std::uint8_t>(file[10] & 0x70);
    }
    return file;
}

Bytes EncodeCase(const GIFCase& c) {
    Bytes file = imagefix::EncodeGIF(c.gif);
    return c.globalEntries >= 0 ? CutGlobalTable(file, c.globalEntries) : file;
}

std::vector<TRgb> Palette(int n, int seed) {
    std::vector<TRgb> out;
    for (int e = 0; e < n; ++e) out.push_back(TRgb{Sample(e + seed, 0), Sample(e + seed, 1), Sample(e + seed, 2)});
    return out;
}

// Expected screen: the frame's pixels at its place, the rest transparent black.
Bytes Compose(const SGIFDescription& g, int transparent) {
    Bytes out(static_cast<std::size_t>(g.screenWidth) * g.screenHeight * 4, 0);
    const SGIFFrame& f = g.frames[0];
    // A local table replaces the global one completely; the two are not merged.
    const std::vector<TRgb>& map = f.localColours.empty() ? g.globalColours : f.localColours;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            int sx = f.left + x, sy = f.top + y;
            if (sx >= g.screenWidth || sy >= g.screenHeight) continue;
            int v = f.indices[static_cast<std::size_t>(y) * f.width + x];
            // An index past the table draws nothing, so the pixel stays transparent black.
            if (v >= static_cast<int>(map.size())) continue;
            std::uint8_t* p = out.data() + (static_cast<std::size_t>(sy) * g.screenWidth + sx) * 4;
            p[0] = map[v][0];
            p[1] = map[v][1];
            p[2] = map[v][2];
            // A transparent pixel keeps its palette colour and only its alpha is 0, unlike the
            // untouched screen around the frame.
            p[3] = v == transparent ? 0 : 255;
        }
    return out;
}

std::vector<GIFCase> GIFCases() {
    std::vector<GIFCase> cases;
    auto frame = [](int left, int top, int w, int h, int colours) {
        SGIFFrame f;
        f.left = left;
        f.top = top;
        f.width = w;
        f.height = h;
        for (int i = 0; i < w * h; ++i) f.indices.push_back(static_cast<std::uint8_t>((i * 5) % colours));
        return f;
    };
    auto add = [&](std::string name, SGIFDescription g, int transparent, int globalEntries = -1) {
        GIFCase c;
        c.name = std::move(name);
        c.globalEntries = globalEntries;
        SGIFDescription shown = g;
        // Only the copy used for the expected image gets the short table. c.gif keeps the full
        // one, because the encoder needs it and EncodeCase cuts the written bytes afterwards.
        if (globalEntries >= 0) shown.globalColours.resize(static_cast<std::size_t>(globalEntries));
        c.expected = Compose(shown, transparent);
        c.gif = std::move(g);
        cases.push_back(std::move(c));
    };
    SGIFDescription plain;
    plain.screenWidth = 7;
    plain.screenHeight = 5;
    plain.globalColours = Palette(16, 0);
    plain.frames.push_back(frame(0, 0, 7, 5, 16));
    add("global_palette", plain, -1);

    SGIFDescription trans = plain;
    trans.frames[0].hasControl = true;
    trans.frames[0].controlFlags = 1;
    trans.frames[0].transparentIndex = 5;
    add("transparent_index", trans, 5);

    SGIFDescription off = trans;
    off.frames[0].controlFlags = 0;  // bit 0 clear: the named index is not transparent
    add("control_without_transparency", off, -1);

    SGIFDescription small = plain;
    // The indices are 0, 5, 10, 15, 4, 9, so just the frame's top left pixel, at (2, 1) on the
    // screen, is the transparent one.
    small.frames[0] = frame(2, 1, 3, 2, 16);
    small.frames[0].hasControl = true;
    small.frames[0].controlFlags = 1;
    small.frames[0].transparentIndex = 0;
    add("small_frame_at_offset", small, 0);

    SGIFDescription local = plain;
    local.frames[0].localColours = Palette(16, 40);
    add("local_palette", local, -1);

    SGIFDescription past = plain;
    past.frames[0] = frame(0, 0, 7, 5, 9);  // indices up to 8 in a 4-entry table
    add("index_past_table", past, -1, 4);

    SGIFDescription noTable = plain;  // neither a global nor a local table: a blank image
    add("no_colour_table", noTable, -1, 0);

    SGIFDescription inter = plain;
    inter.screenHeight = 11;
    inter.frames[0] = frame(0, 0, 7, 11, 16);
    // The indices stay in top-to-bottom order, as does the expected image. Eleven rows give each
    // of the four GIF passes something to carry: the second has only row 4.
    inter.frames[0].interlaced = true;
    add("interlaced", inter, -1);

    SGIFDescription overhang = plain;
    // The frame spans columns 5 to 8 and rows 3 to 6 on a 7 x 5 screen, so only its top left 2 x 2
    // pixels are visible.
    overhang.frames[0] = frame(5, 3, 4, 4, 16);  // reaches past the screen's right and bottom
    add("frame_past_screen", overhang, -1);

    SGIFDescription two = plain;
    two.frames.push_back(frame(0, 0, 7, 5, 3));  // only the first frame is read
    add("two_frames", two, -1);
    return cases;
}

TEST(ReadGIF, DecodesTheFirstFrameOnTheScreen) {
    for (const GIFCase& c : GIFCases()) {
        SCOPED_TRACE(c.name);
        Bytes file = EncodeCase(c);
        int w = 0, h = 0;
        std::uint8_t* pixels = ReadGIF(file.data(), static_cast<int>(file.size()), &w, &h);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, c.gif.screenWidth);
        EXPECT_EQ(h, c.gif.screenHeight);
        EXPECT_EQ(HexDiff(c.expected, pixels, static_cast<std::size_t>(w) * h * 4), "");
        Image_FreePixels(pixels);
    }
}

TEST(ReadGIF, TruncatedAndCorruptDataFailCleanly) {
    for (const GIFCase& c : GIFCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeCase(c);
        // Every length is tried, up to the whole file less one byte. Even a file that lacks only
        // its end byte must give null, which is stricter than the PNG test.
        for (std::size_t cut = 0; cut < file.size(); ++cut) {
            int w = 0, h = 0;
            Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
            std::uint8_t* pixels = ReadGIF(part.data(), static_cast<int>(part.size()), &w, &h);
            EXPECT_EQ(pixels, nullptr) << "cut " << cut;
            Image_FreePixels(pixels);
        }
        for (std::size_t at = 0; at < file.size(); ++at) {
            Bytes bad = file;
            bad[at] ^= 0xC3;
            int w = 0, h = 0;
            std::uint8_t* pixels = ReadGIF(bad.data(), static_cast<int>(bad.size()), &w, &h);
            if (pixels) {
                // GIF sides are 16-bit, so 65535 x 65535 is the largest screen a damaged header
                // can state. The product does not fit in a 32-bit int, hence the 64-bit
                // arithmetic.
                EXPECT_LE(static_cast<std::int64_t>(w) * h, 65535LL * 65535);
            }
            Image_FreePixels(pixels);
        }
    }
}

}  // namespace

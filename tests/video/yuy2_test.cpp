// The YUY2-to-RGBA conversion of decoded frames: the formula with its clamps, padded H.264 rows,
// and short samples.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "zarnith/video/yuy2.h"

namespace {

using Pixel = std::array<int, 4>;

Pixel At(const std::vector<std::uint8_t>& rgba, std::size_t pixel) {
    return {rgba[pixel * 4], rgba[pixel * 4 + 1], rgba[pixel * 4 + 2], rgba[pixel * 4 + 3]};
}

TEST(Yuy2, FormulaGivesKnownColoursWithItsClamps) {
    const struct {
        int y, u, v;
        Pixel rgba;
    } cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},        // black
        {235, 128, 128, {255, 255, 255, 255}}, // white
        {128, 128, 128, {130, 130, 130, 255}}, // grey
        {81, 90, 240, {255, 0, 0, 255}},       // red: blue's sum is negative
        {255, 255, 255, {255, 125, 255, 255}}, // red and blue clamp high
        {0, 0, 0, {0, 135, 0, 255}},           // red and blue clamp low
    };
    for (const auto& c : cases) {
        const std::uint8_t y = std::uint8_t(c.y), u = std::uint8_t(c.u), v = std::uint8_t(c.v);
        const std::vector<std::uint8_t> yuy2 = {y, u, y, v};
        std::vector<std::uint8_t> rgba(8, 7);
        Video_ConvertYUY2(yuy2.data(), yuy2.size(), 2, 1, 4, rgba.data(), rgba.size());
        EXPECT_EQ(At(rgba, 0), c.rgba) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(At(rgba, 1), c.rgba) << c.y << " " << c.u << " " << c.v;
    }
}

TEST(Yuy2, H264RowsArePaddedTo16PixelsAndDeliveredAtTheirWidth) {
    EXPECT_EQ(Video_SourceStride(1366, true), 2752);
    EXPECT_EQ(Video_SourceStride(1366, false), 2732);
    EXPECT_EQ(Video_SourceStride(1920, true), 3840);
    // Row 0 white with black padding, row 1 red.
    const int width = 1366, stride = 2752;
    std::vector<std::uint8_t> yuy2(std::size_t(stride) * 2);
    for (int x = 0; x < stride; x += 4) {
        const bool padding = x >= width * 2;
        yuy2[x] = yuy2[x + 2] = padding ? 16 : 235;
        yuy2[x + 1] = yuy2[x + 3] = 128;
        yuy2[stride + x] = yuy2[stride + x + 2] = 81;
        yuy2[stride + x + 1] = 90;
        yuy2[stride + x + 3] = 240;
    }
    std::vector<std::uint8_t> rgba(std::size_t(width) * 2 * 4, 7);
    Video_ConvertYUY2(yuy2.data(), yuy2.size(), width, 2, stride, rgba.data(), rgba.size());
    EXPECT_EQ(At(rgba, 0), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(At(rgba, width - 1), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(At(rgba, width), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(rgba, 2 * width - 1), (Pixel{255, 0, 0, 255}));
}

TEST(Yuy2, ShortSampleStopsWhereItEndsAndKeepsThePreviousPixels) {
    // 4 x 2 pixels at stride 8: the second row's first pair only has its bytes in 12 of 16.
    std::vector<std::uint8_t> yuy2(16);
    for (int i = 0; i < 16; i += 4) yuy2[i] = yuy2[i + 2] = 235, yuy2[i + 1] = yuy2[i + 3] = 128;
    for (std::size_t length : {std::size_t(10), std::size_t(12), std::size_t(15)}) {
        std::vector<std::uint8_t> rgba(4 * 2 * 4, 7);
        Video_ConvertYUY2(yuy2.data(), length, 4, 2, 8, rgba.data(), rgba.size());
        EXPECT_EQ(At(rgba, 3), (Pixel{255, 255, 255, 255})) << length;
        EXPECT_EQ(At(rgba, 5), length >= 12 ? (Pixel{255, 255, 255, 255}) : (Pixel{7, 7, 7, 7})) << length;
        EXPECT_EQ(At(rgba, 6), (Pixel{7, 7, 7, 7})) << length;
    }
    // A destination smaller than the frame is never written past.
    std::vector<std::uint8_t> small(4 * 4 + 4, 7);
    Video_ConvertYUY2(yuy2.data(), yuy2.size(), 4, 2, 8, small.data(), 4 * 4 + 4);
    EXPECT_EQ(At(small, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(At(small, 4), (Pixel{7, 7, 7, 7}));
}

}  // namespace

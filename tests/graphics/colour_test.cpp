// Colour words: channel conversions, HSV both ways, merging and the corner colours of quads.
#include <gtest/gtest.h>

#include "zarnith/graphics/colour.h"

namespace {

TEST(Colour, HsvOfKnownColours) {
    struct Case {
        std::uint32_t colour;
        float hue, saturation, value;
    };
    const Case cases[] = {
        {0x00FF00, 85.0f, 255.0f, 255.0f},  // 120 degrees of 360 on a 255 scale, exactly
        {0x0000FF, 0.0f, 255.0f, 255.0f},
        {0xFF0000, 170.0f, 255.0f, 255.0f},
        {0xFFFFFF, 0.0f, 0.0f, 255.0f},
        {0x000000, 0.0f, 0.0f, 0.0f},
        {0x808080, 0.0f, 0.0f, 128.0f},
        {0xFF00FF, 212.5f, 255.0f, 255.0f},  // magenta: the hue wraps from negative
    };
    for (const Case& c : cases) {
        const SColourHSV hsv = Colour_ToHSV(c.colour);
        EXPECT_FLOAT_EQ(hsv.hue, c.hue) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.saturation, c.saturation) << std::hex << c.colour;
        EXPECT_FLOAT_EQ(hsv.value, c.value) << std::hex << c.colour;
    }
}

TEST(Colour, HsvToRgbClampsAndWrapsTheHue) {
    struct Case {
        float hue, saturation, value;
        std::uint32_t colour;
    };
    const Case cases[] = {
        {0, 0, 255, 0xFFFFFF},    {255, 255, 255, 0x0000FF},  // hue 360 is red again
        {85, 255, 255, 0x00FF00}, {170, 255, 255, 0xFF0000},
        {400, 300, 300, 0x0000FF}, {-5, 255, -1, 0x000000},   // outside 0..255 clamps
        {0, 0, 128, 0x808080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColourHSV_ToRGB(ColourHSV_Set(c.hue, c.saturation, c.value)), c.colour)
            << c.hue << " " << c.saturation << " " << c.value;
    }
}

TEST(Colour, MergeRoundsToEvenAndWrapsOutsideTheRange) {
    EXPECT_EQ(Colour_Merge(0x000000, 0xFFFFFF, 0.5f), 8421504u);  // 127.5 rounds to 128
    EXPECT_EQ(Colour_Merge(0x000001, 0x000002, 0.5f), 0x000002u);  // 1.5 to 2
    EXPECT_EQ(Colour_Merge(0x000003, 0x000002, 0.5f), 0x000002u);  // 2.5 to 2
    EXPECT_EQ(Colour_Merge(0x000000, 0x0000FF, 2.0f), 0x0000FEu);  // 510 wraps
    EXPECT_EQ(Colour_Merge(0x000010, 0x000000, -1.0f), 0x000020u);
    EXPECT_EQ(Colour_Merge(0xFF123456, 0xFF123456, 0.0f) >> 24, 0u);  // no alpha in the result
}

TEST(Colour, WordHelpers) {
    EXPECT_EQ(Colour_WithAlpha(0xAA123456, 0x80), 0x80123456u);
    EXPECT_EQ(Colour_UnitToByte(0.5f), 127);
    EXPECT_EQ(Colour_UnitToByte(2.0f), 255);
    EXPECT_EQ(Colour_UnitToByte(-1.0f), 0);
    EXPECT_EQ(Colour_PackBytes(0x112, 0x34, 0x56, 0x78), 0x78123456u);
    EXPECT_EQ(Colour_Make(0x1FF, 0x02, 0x03), 0x0302FFu);
    const SColourRGB rgb = ColourRGB_Set(1, 2, 3);
    EXPECT_EQ(rgb.blue, 3);
    EXPECT_EQ(ColourRGB_ToInt(rgb), 0x030201u);
}

TEST(Colour, QuadCornersCacheWhiteAndTagCorners) {
    g_ColourQuads = SColourQuadCache();
    const std::uint32_t* white = Colour_QuadCorners(0xFFFFFF, 0.5f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(white[i], 0x7FFFFFFFu);
    // A change within the tolerance keeps the cached quad.
    EXPECT_EQ(Colour_QuadCorners(0xFFFFFF, 0.50005f)[0], 0x7FFFFFFFu);
    EXPECT_EQ(Colour_QuadCorners(0x123456, 2.0f)[3], 0xFF123456u);

    g_ColourQuads.cornerIds = true;
    const std::uint32_t* tagged = Colour_QuadCorners(0x123456, 1.0f);
    const std::uint32_t expected[4] = {0xFF123456u, 0xFF123457u, 0xFF133456u, 0xFF133457u};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tagged[i], expected[i]) << i;
    const std::uint32_t* whiteIds = Colour_QuadCorners(0xFFFFFF, 1.0f);
    const std::uint32_t expectedWhite[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(whiteIds[i], expectedWhite[i]) << i;
    g_ColourQuads = SColourQuadCache();
}

}  // namespace

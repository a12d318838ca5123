// A sprite sheet on a compact ("fioq") page and a few shapes, drawn headless by the real back end
// and compared with stored images (tolerance 2).
#include <cstring>
#include <numbers>

#include "../../render_backend/backend_test_util.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/graphics/texture_table.h"

namespace {

using backendtest::ResetBackEnd;
using namespace gputest;

constexpr int kSize = 64;

class DrawPixels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    }
    void TearDown() override {
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        g_DrawState = SDrawState();
    }
    Image Drawn() {
        return backendtest::GrabFrame(kSize, kSize);
    }
    ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_GRAPHICS_EXPECTED_DIR);
    }
};

// A 32 x 16 sheet of two 16 x 16 frames: a red square with a yellow corner, and a blue arrow-like
// wedge on transparency that the sheet builder trimmed to its 8 x 12 box at (4, 2).
std::vector<std::uint8_t> SheetPixels() {
    std::vector<std::uint8_t> rgba(32 * 16 * 4, 0);
    auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        std::uint8_t* p = &rgba[(std::size_t(y) * 32 + x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            if (x < 6 && y < 6) put(x, y, 255, 255, 0, 255);
            else put(x, y, 220, 30, 30, 255);
        }
    }
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x <= y * 8 / 12; ++x) put(16 + x, y, 40, 80, 255, 255);
    }
    return rgba;
}

TEST_F(DrawPixels, SpriteSheetFromACompactPage) {
    const std::vector<std::uint8_t> sheet = SheetPixels();
    const std::vector<std::uint8_t> blob = imagefix::EncodeQOIF(sheet.data(), 32, 16);
    const int id = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
    ASSERT_GE(id, 0);
    STexturePageEntry square{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(id)};
    STexturePageEntry wedge{16, 0, 8, 12, 4, 2, 8, 12, 16, 16, std::int16_t(id)};

    EXPECT_TRUE(TPE_Draw(&square, 0, 0, 2, 2, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(TPE_Draw(&square, 8, 8, 44, 12, 1.5f, 1.5f, std::numbers::pi_v<float> / 2, 0xFFFFFF, 1));  // turned about its centre
    EXPECT_TRUE(TPE_Draw(&wedge, 0, 0, 2, 24, 2, 2, 0, 0xFFFFFF, 1));                       // trimmed, scaled
    EXPECT_TRUE(TPE_Draw(&wedge, 0, 0, 40, 30, 1, 1, 0, 0x00FF00, 0.5f));                   // tinted, half alpha
    EXPECT_TRUE(TPE_DrawPart(&square, 4, 4, 8, 8, 40, 50, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(Texture_DrawTiled(id, 0, 0, 0, 56, 0.25f, 0.25f, true, false, 0, 56, 36, 8, 0xFFFFFF, 1));
    EXPECT_TRUE(Matches(Drawn(), "sprite_sheet"));
}

TEST_F(DrawPixels, Shapes) {
    GR_SetColour(0x00FFFF);
    GR_DrawRect(2, 2, 20, 12, true);
    GR_DrawCircleColour(44, 12, 9, 0xFFFFFF, 0xFF0000, false);
    GR_SetAlpha(0.5f);
    GR_DrawTriangleColour(2, 30, 30, 30, 16, 50, 0x0000FF, 0x00FF00, 0xFF0000, false);
    GR_SetAlpha(1.0f);
    GR_DrawRoundRect(36, 30, 60, 50, 12, 12, false);
    GR_DrawLineWidthColour(4, 58, 60, 58, 3, 0xFFFFFF, 0x000000);
    GR_DrawHealthbar(36, 52, 60, 55, 60, 0x202020, 0x0000FF, 0x00FFFF, 0x00FF00, 0, true, false);
    EXPECT_TRUE(Matches(Drawn(), "shapes"));
}

}  // namespace

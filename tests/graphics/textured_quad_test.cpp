// Textured quads of pages and page entries as the recording back end's batch receives them:
// corners, texture coordinates, colours, clipping and the tile counts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdio>
#include <string>

#include "draw_test_util.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;

class TexturedQuads : public ::testing::Test {
protected:
    void SetUp() override {
        g_Recording.Clear();
        g_DrawState = SDrawState();
        g_ColourQuads = SColourQuadCache();
        // A 64 x 32 page; the entry's image is 32 x 16 at (16, 8), trimmed by 4 and 2 in a 40 x 20 frame.
        std::vector<std::uint8_t> pixels(64 * 32 * 4, 0xFF);
        id = Texture_CreateFromImageData(64, 32, pixels.data(), int(pixels.size()));
        entry = STexturePageEntry{16, 8, 32, 16, 4, 2, 32, 16, 40, 20, std::int16_t(id)};
    }
    void TearDown() override {
        Texture_FreeAll();
        g_GraphicsFrame = SGraphicsFrame();
    }
    std::vector<SVertex24> Quad() {
        const std::vector<SRecordedDraw> draws = TakeDraws();
        EXPECT_EQ(draws.size(), 1u);
        if (draws.empty()) return {};
        EXPECT_EQ(draws[0].texture, Texture_GetBackend(id));
        return Vertices<SVertex24>(draws[0]);
    }
    int id = -1;
    STexturePageEntry entry{};
};

// Corners top-left, top-right, bottom-right, bottom-left of a six-vertex quad.
void ExpectCorners(const std::vector<SVertex24>& v, const float (&xy)[4][2], float tolerance = 1e-4f) {
    ASSERT_EQ(v.size(), 6u);
    const int at[4] = {0, 1, 2, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v[at[i]].x, xy[i][0], tolerance) << "corner " << i;
        EXPECT_NEAR(v[at[i]].y, xy[i][1], tolerance) << "corner " << i;
    }
    EXPECT_EQ(v[3].x, v[2].x);
    EXPECT_EQ(v[5].y, v[0].y);
}

TEST_F(TexturedQuads, EntriesDrawTheirTrimmedRectangleAboutTheOrigin) {
    EXPECT_TRUE(TPE_Draw(&entry, 10, 5, 100, 50, 2, 1, 0, 0x0000FF, 0.5f));
    const auto v = Quad();
    // left = (4 - 10) x 2, top = (2 - 5) x 1.
    ExpectCorners(v, {{88, 47}, {152, 47}, {152, 63}, {88, 63}});
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[0].v, 0.25f);
    EXPECT_FLOAT_EQ(v[2].u, 0.75f);
    EXPECT_FLOAT_EQ(v[2].v, 0.75f);
    EXPECT_EQ(v[0].colour, 0x7F0000FFu);

    // A quarter turn counter-clockwise on screen: right of the anchor goes up.
    EXPECT_TRUE(TPE_Draw(&entry, 0, 0, 0, 0, 1, 1, std::numbers::pi_v<float> / 2, 0xFFFFFF, 1));
    ExpectCorners(Quad(), {{2, -4}, {2, -36}, {18, -36}, {18, -4}});

    EXPECT_FALSE(TPE_Draw(nullptr, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    STexturePageEntry missing = entry;
    missing.texture = 99;
    EXPECT_FALSE(TPE_Draw(&missing, 0, 0, 0, 0, 1, 1, 0, 0, 1));

    STexturePageEntry flat = entry;
    flat.tw = 0;
    EXPECT_TRUE(TPE_Draw(&flat, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(flat.tw, 1);
    ExpectCorners(Quad(), {{4, 2}, {5, 2}, {5, 18}, {4, 18}});
}

TEST_F(TexturedQuads, SmallAnglesAreIgnoredByThePlainFormsOnly) {
    EXPECT_TRUE(Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0.0005f, 0xFFFFFF, 1));
    ExpectCorners(Quad(), {{0, 0}, {64, 0}, {64, 32}, {0, 32}}, 0.0f);
    EXPECT_TRUE(Texture_DrawGeneral(id, 0, 0, 64, 32, 0, 0, 1, 1, 0.0005f, 1, 2, 3, 4, 1));
    const auto v = Quad();
    EXPECT_NEAR(v[1].y, -64 * std::sin(0.0005f), 1e-6);
    EXPECT_NE(v[1].y, 0.0f);
    EXPECT_EQ(v[4].colour, 0xFF000004u);
}

TEST_F(TexturedQuads, PagesWithoutSizeBecomeEightByEight) {
    STexturePage* page = Texture_Find(id);
    page->width = 0;
    EXPECT_TRUE(Texture_Draw(id, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_EQ(page->width, 8);
    EXPECT_EQ(page->height, 8);
    const auto v = Quad();
    ExpectCorners(v, {{0, 0}, {8, 0}, {8, 8}, {0, 8}});
    EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    EXPECT_FALSE(Texture_Draw(99, 0, 0, 0, 0, 1, 1, 0, 0, 1));
}

TEST_F(TexturedQuads, PartsAreClippedToTheTrimmedImage) {
    // Entirely inside the transparent border: nothing, but drawn as asked.
    EXPECT_TRUE(TPE_DrawPart(&entry, 0, 0, 4, 10, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_TRUE(TakeDraws().empty());

    // Starting in the border: the anchor moves by what was cut off.
    EXPECT_TRUE(TPE_DrawPart(&entry, 2, 0, 10, 10, 100, 100, 2, 1, 0, 0xFFFFFF, 1));
    auto v = Quad();
    ExpectCorners(v, {{104, 102}, {120, 102}, {120, 110}, {104, 110}});
    EXPECT_FLOAT_EQ(v[0].u, 16.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 24.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 16.0f / 32);

    // A part running past the image is cut at its far edge.
    EXPECT_TRUE(TPE_DrawPart(&entry, 30, 10, 100, 100, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    ExpectCorners(Quad(), {{0, 0}, {6, 0}, {6, 8}, {0, 8}});

    // A source 64 wide packed into a 32-wide target: 16 drawn pixels read 32 source pixels.
    STexturePageEntry scaled{0, 0, 64, 32, 0, 0, 32, 16, 32, 16, std::int16_t(id)};
    EXPECT_TRUE(TPE_DrawPart(&scaled, 8, 0, 16, 16, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    v = Quad();
    EXPECT_FLOAT_EQ(v[0].u, 16.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 48.0f / 64);
    EXPECT_EQ(v[2].x, 16.0f);

    // The general form reads page pixels directly and tags corners in corner-id mode.
    g_ColourQuads.cornerIds = true;
    EXPECT_TRUE(TPE_DrawGeneral(&scaled, 8, 0, 16, 16, 0, 0, 1, 1, 0, 0x000000, 0x000000, 0x000000, 0x000000, 0.5f));
    v = Quad();
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(v[2].u, 24.0f / 64);
    EXPECT_EQ(v[0].colour, 0x80000000u);  // rounded alpha
    EXPECT_EQ(v[1].colour, 0x80000001u);
    EXPECT_EQ(v[2].colour, 0x80010000u);
    EXPECT_EQ(v[4].colour, 0x80010001u);
}

TEST_F(TexturedQuads, PositionsAndSimpleForms) {
    EXPECT_TRUE(TPE_DrawPos(&entry, 0, 0, 10, 1, 11, 12, 1, 10, 0xFFFFFF, 1));
    auto v = Quad();
    ExpectCorners(v, {{0, 0}, {10, 1}, {11, 12}, {1, 10}});
    EXPECT_FLOAT_EQ(v[4].v, 0.75f);

    GR_SetAlpha(0.5f);
    EXPECT_TRUE(TPE_DrawSimple(&entry, 10, 20));
    v = Quad();
    ExpectCorners(v, {{14, 22}, {46, 22}, {46, 38}, {14, 38}});
    EXPECT_EQ(v[0].colour, 0x7FFFFFFFu);
    EXPECT_TRUE(Texture_DrawSimple(id, 1, 2));
    ExpectCorners(Quad(), {{1, 2}, {65, 2}, {65, 34}, {1, 34}});
}

// A page whose own image is not in: the page forms draw nothing, the entry forms draw the lent
// fallback in its place.
int g_fallbackPage = -1;
TEST_F(TexturedQuads, PagesWithoutTheirImageDrawOnlyThroughEntries) {
    const bool made = g_pTextureLoadManager == nullptr;
    TextureLoadManager_Create();
    TextureLoadManager& m = *g_pTextureLoadManager;
    const auto savedImplicit = m.implicitLoading;
    const auto savedSprite = m.fallbackSprite;
    const auto savedTexture = m.fallbackSpriteTexture;
    m.implicitLoading = 0;
    m.fallbackSprite = 0;
    g_fallbackPage = id;
    m.fallbackSpriteTexture = [](int) { return g_fallbackPage; };
    const int waiting = Texture_CreateFromTXTR(nullptr, 0, false);
    EXPECT_FALSE(Texture_DrawSimple(waiting, 1, 2));
    EXPECT_FALSE(Texture_Draw(waiting, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(Texture_DrawPart(waiting, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    EXPECT_FALSE(Texture_DrawGeneral(waiting, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 2, 3, 4, 1));
    EXPECT_FALSE(Texture_DrawTiled(waiting, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 10, 10, 0xFFFFFF, 1));
    EXPECT_TRUE(TakeDraws().empty());
    STexturePageEntry lent = entry;
    lent.texture = std::int16_t(waiting);
    EXPECT_TRUE(TPE_DrawSimple(&lent, 0, 0));
    Quad();  // drawn with the fallback page's texture
    m.implicitLoading = savedImplicit;
    m.fallbackSprite = savedSprite;
    m.fallbackSpriteTexture = savedTexture;
    if (made) TextureLoadManager_Destroy();
}

TEST_F(TexturedQuads, TiledPagesCoverTheRectangle) {
    struct Case {
        float x, y, xScale;
        bool tileX, tileY;
        int tiles;
        float firstX, firstY;  // top-left of the first tile
    };
    // The page is 64 x 32; the rectangle (0, 0) to (150, 70).
    const Case cases[] = {
        {10, 5, 1, true, true, 4 * 4, -54, -27},  // columns -54, 10, 74, 138; rows -27, 5, 37, 69
        {10, 5, 1, false, true, 4, 10, -27},
        {10, 5, 1, false, false, 1, 10, 5},
        {200, 5, 1, false, false, 0, 0, 0},        // starts past the right edge
        {0, 0, 0.5f, true, false, 5, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Texture_DrawTiled(id, 0, 0, c.x, c.y, c.xScale, 1, c.tileX, c.tileY, 0, 0, 150, 70, 0x00FF00, 0.5f));
        const std::vector<SRecordedDraw> draws = TakeDraws();
        int tiles = 0;
        for (const SRecordedDraw& d : draws) {
            EXPECT_EQ(d.type, kPrimTriangleFan);
            tiles += d.count / 4;
        }
        EXPECT_EQ(tiles, c.tiles) << c.x << " " << c.tileX << c.tileY;
        if (tiles == 0) continue;
        const auto v = Vertices<SVertex24>(draws[0]);
        EXPECT_EQ(v[0].x, c.firstX);
        EXPECT_EQ(v[0].y, c.firstY);
        EXPECT_EQ(v[0].colour, 0x8000FF00u);
        EXPECT_FLOAT_EQ(v[2].u, 1.0f);
    }
    EXPECT_FALSE(Texture_DrawTiled(id, 0, 0, 0, 0, -1, 1, true, true, 0, 0, 150, 70, 0, 1));
    EXPECT_TRUE(TakeDraws().empty());
}

TEST_F(TexturedQuads, TiledEntriesCoverTheView) {
    float* bounds = g_GraphicsFrame.viewBounds;
    bounds[0] = 0, bounds[1] = 0, bounds[2] = 100, bounds[3] = 50;
    STexturePageEntry tile{16, 8, 30, 10, 0, 0, 30, 10, 30, 10, std::int16_t(id)};
    // Across only, a view 100 wide and tiles 30 wide: one row of (int)((100 + 29) / 30 + 2) columns.
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 40, 7, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].type, kPrimTriangleList);
    auto v = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(v.size(), 6u * 6);
    EXPECT_EQ(v[1].x, -20.0f);  // fmod(40, 30) - 30
    EXPECT_EQ(v[1].y, 7.0f);
    EXPECT_EQ(v[0].y, 17.0f);   // each quad starts at its bottom-left corner
    EXPECT_EQ(v[6 * 5 + 1].x, 130.0f);

    // Both ways, with a negative scale mirroring each tile inside its cell.
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 0, 0, -1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    draws = TakeDraws();
    int quads = 0;
    for (const SRecordedDraw& d : draws) quads += d.count / 6;
    EXPECT_EQ(quads, 6 * 7);  // rows: (int)((50 + 9) / 10 + 2)

    EXPECT_FALSE(TPE_DrawTiled(&tile, 0, 0, 0, 0, 0, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    STexturePageEntry empty = tile;
    empty.ow = 0;
    EXPECT_FALSE(TPE_DrawTiled(&empty, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    // No tiling at all is one plain draw.
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 5, 6, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    ExpectCorners(Quad(), {{5, 6}, {35, 6}, {35, 16}, {5, 16}});
    EXPECT_TRUE(TakeDraws().empty());
    // So is tiling seen through a camera that is not 2D, and only in a game with cameras.
    const SCameraHooks saved = g_CameraHooks;
    g_CameraHooks.activeCameraIsPerspective = [] { return true; };
    g_CameraHooks.useCameras = [] { return true; };
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 5, 6, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    ExpectCorners(Quad(), {{5, 6}, {35, 6}, {35, 16}, {5, 16}});
    EXPECT_TRUE(TakeDraws().empty());
    g_CameraHooks.useCameras = [] { return false; };
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 5, 6, 1, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_EQ(TakeDraws().at(0).count, 6 * 6);
    g_CameraHooks = saved;
}

TEST_F(TexturedQuads, LargeTiledRunsAreReservedInWholeQuadChunks) {
    float* bounds = g_GraphicsFrame.viewBounds;
    bounds[0] = 0, bounds[1] = 0, bounds[2] = 200, bounds[3] = 100;
    STexturePageEntry tile{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, std::int16_t(id)};
    g_Recording.calls.clear();
    EXPECT_TRUE(TPE_DrawTiled(&tile, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::int64_t vertices = 0;
    int reservations = 0;
    for (const std::string& call : g_Recording.calls) {
        int type = 0, n = 0;
        unsigned kind = 0;
        if (std::sscanf(call.c_str(), "AllocVerts %d %u %d", &type, &kind, &n) != 3) continue;
        EXPECT_EQ(n % 6, 0);
        EXPECT_LE(n, kMaxBatchVerts);
        vertices += n;
        ++reservations;
    }
    EXPECT_EQ(vertices, std::int64_t(202) * 102 * 6);  // (int)(200 / 1 + 2) columns, 102 rows
    EXPECT_EQ(reservations, 8);                          // 16380 at a time
    TakeDraws();
}

}  // namespace

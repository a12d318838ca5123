// Nine-slice panels through the draw builtins over the recording back end: the grid of the
// all-stretch path (54 vertices), the tiled mesh and its cache, and the bounded mesh.
#include <cmath>

#include "../../library/library_test_support.h"
#include "draw_test_util.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/nine_slice.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/builtins/sprites/sprite_draw_builtins.h"
#include "zarnith/value/function_registry.h"

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;
using libtest::Call;
using libtest::Num;

constexpr float kPage = 128.0f;

class NineSliceDraw : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("draw_self") < 0) SpriteDraw_InitFunctions();
        g_Recording.Clear();
        g_DrawState = SDrawState();
        std::vector<std::uint8_t> pixels(128 * 128 * 4, 0xFF);
        page = Texture_CreateFromImageData(128, 128, pixels.data(), int(pixels.size()));
        entry = STexturePageEntry{0, 0, 100, 100, 0, 0, 100, 100, 100, 100, std::int16_t(page)};
        sprite = Sprite_Data(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 100;
        sprite->m_numFrames = 1;
        sprite->m_tpe = new STexturePageEntry*[1]{&entry};
        sprite->ComputeBoundingRadius();
        nine = new CNineSliceData();
        nine->m_left = nine->m_top = nine->m_right = nine->m_bottom = 10;
        nine->m_enabled = true;
        sprite->SetNineSlice(nine);
        g_GraphicsFrame.cullBounds[0] = -2000;
        g_GraphicsFrame.cullBounds[1] = -2000;
        g_GraphicsFrame.cullBounds[2] = 2000;
        g_GraphicsFrame.cullBounds[3] = 2000;
        g_MatricesDirty = false;
    }
    void TearDown() override {
        Sprite_ClearAll();
        Texture_FreeAll();
        g_GraphicsFrame = SGraphicsFrame();
        LibraryTest::TearDown();
    }
    // Every vertex the program drew (one draw expected).
    std::vector<SVertex24> Drawn(const std::string& program) {
        Eval(program);
        const std::vector<SRecordedDraw> draws = TakeDraws();
        std::vector<SVertex24> out;
        for (const SRecordedDraw& d : draws) {
            const std::vector<SVertex24> v = Vertices<SVertex24>(d);
            out.insert(out.end(), v.begin(), v.end());
        }
        return out;
    }
    std::string Ext(double xscale, double yscale, double x = 0, double y = 0, double angle = 0) {
        return Call("draw_sprite_ext", {Num(0), Num(0), Num(x), Num(y), Num(xscale), Num(yscale), Num(angle),
                                        Num(0xFFFFFF), Num(1)});
    }
    std::string Stretched(double w, double h, double x = 0, double y = 0) {
        return Call("draw_sprite_stretched", {Num(0), Num(0), Num(x), Num(y), Num(w), Num(h)});
    }
    int page = -1;
    STexturePageEntry entry{};
    CSprite* sprite = nullptr;
    CNineSliceData* nine = nullptr;
};

// The grid of the direct path: column edges from the top row's cells, row edges from the left
// column's, and the texture edges with them.
struct SGrid {
    float x[4], y[4], u[4], v[4];
};
SGrid GridOf(const std::vector<SVertex24>& v, bool reversed) {
    SGrid g{};
    // First winding: P(i,j) at 0, P(i+1,j) at 1, P(i+1,j+1) at 5; reversed: P(i,j) at 2.
    const int origin = reversed ? 2 : 0;
    for (int i = 0; i < 3; ++i) {
        g.x[i] = v[i * 6 + origin].x, g.u[i] = v[i * 6 + origin].u;
        g.y[i] = v[i * 18 + origin].y, g.v[i] = v[i * 18 + origin].v;
    }
    g.x[3] = v[2 * 6 + 1].x, g.u[3] = v[2 * 6 + 1].u;
    g.y[3] = v[2 * 18 + 5].y, g.v[3] = v[2 * 18 + 5].v;
    return g;
}

TEST_F(NineSliceDraw, TheDirectPathEmitsNineCellsOnTheirGrid) {
    struct Case {
        const char* what;
        int borders[4];         // left, top, right, bottom
        bool trimmed;           // the frame's drawn rectangle is 90 x 90 at (5, 5)
        double w, h;            // destination size
        float x[4], y[4];       // column and row edges
        float u[4];             // column texture edges, in texels
        bool reversed;          // second winding
    } cases[] = {
        {"300 x 50", {10, 10, 10, 10}, false, 300, 50, {0, 10, 290, 300}, {0, 10, 40, 50}, {0, 10, 90, 100}, false},
        // The centre is squeezed out; the right column shows the first 5 pixels of its border.
        {"width 15", {10, 10, 10, 10}, false, 15, 100, {0, 10, 10, 15}, {0, 10, 90, 100}, {0, 10, 90, 95}, false},
        {"width 5", {10, 10, 10, 10}, false, 5, 100, {0, 5, 5, 5}, {0, 10, 90, 100}, {0, 5, 85, 85}, false},
        {"negative width", {10, 10, 10, 10}, false, -300, 50, {0, -10, -290, -300}, {0, 10, 40, 50},
         {0, 10, 90, 100}, true},
        {"both negative", {10, 10, 10, 10}, false, -300, -50, {0, -10, -290, -300}, {0, -10, -40, -50},
         {0, 10, 90, 100}, false},
        {"trimmed", {10, 10, 10, 10}, true, 300, 50, {5, 10, 290, 295}, {5, 10, 40, 45}, {0, 5, 85, 90}, false},
        // Borders that cover the frame: the centre takes what is left, nothing is NaN.
        {"zero centre", {50, 10, 50, 10}, false, 300, 50, {0, 50, 250, 300}, {0, 10, 40, 50}, {0, 50, 50, 100},
         false},
    };
    for (const Case& c : cases) {
        nine->m_left = c.borders[0], nine->m_top = c.borders[1], nine->m_right = c.borders[2];
        nine->m_bottom = c.borders[3];
        entry = c.trimmed ? STexturePageEntry{0, 0, 90, 90, 5, 5, 90, 90, 100, 100, std::int16_t(page)}
                          : STexturePageEntry{0, 0, 100, 100, 0, 0, 100, 100, 100, 100, std::int16_t(page)};
        const std::vector<SVertex24> v = Drawn(Ext(c.w / 100, c.h / 100));
        ASSERT_EQ(v.size(), 54u) << c.what;
        for (const SVertex24& p : v) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.what;
        const SGrid g = GridOf(v, c.reversed);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(g.x[i], c.x[i], 1e-3) << c.what << " column " << i;
            EXPECT_NEAR(g.y[i], c.y[i], 1e-3) << c.what << " row " << i;
            EXPECT_NEAR(g.u[i] * kPage, c.u[i], 1e-3) << c.what << " u " << i;
        }
        EXPECT_EQ(v[0].colour, 0xFFFFFFFFu) << c.what;
    }
}

TEST_F(NineSliceDraw, TheOriginAndTheStretchedFormPlaceThePanel) {
    sprite->m_xOrigin = 50;
    sprite->m_yOrigin = 20;
    // Origin scaled with the panel: 50 x 300 / 100 and 20 x 50 / 100.
    std::vector<SVertex24> v = Drawn(Ext(3, 0.5, 400, 300));
    ASSERT_EQ(v.size(), 54u);
    EXPECT_NEAR(v[0].x, 250, 1e-3);
    EXPECT_NEAR(v[0].y, 290, 1e-3);
    // The stretched form starts at (x, y) whatever the origin.
    v = Drawn(Stretched(300, 50, 400, 300));
    ASSERT_EQ(v.size(), 54u);
    EXPECT_NEAR(v[0].x, 400, 1e-3);
    EXPECT_NEAR(v[0].y, 300, 1e-3);
    // draw_sprite draws the frame at its own size, opaque.
    g_DrawState.alpha = 128;
    v = Drawn(Call("draw_sprite", {Num(0), Num(0), Num(400), Num(300)}));
    ASSERT_EQ(v.size(), 54u);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
    EXPECT_NEAR(v[0].x, 350, 1e-3);
}

// A 50 x 50 frame with borders 10: its centre is 30 source pixels; drawn 120 x 50, the centre
// area is 100 x 30.
class NineSliceMesh : public NineSliceDraw {
protected:
    void SetUp() override {
        NineSliceDraw::SetUp();
        sprite->m_width = sprite->m_height = 50;
        entry = STexturePageEntry{0, 0, 50, 50, 0, 0, 50, 50, 50, 50, std::int16_t(page)};
    }
};

struct SQuad {
    float x0, y0, x1, y1, u0, v0, u1, v1;  // corners P(0,0) and P(1,1), texture in texels
};
std::vector<SQuad> QuadsOf(const std::vector<SVertex24>& v) {
    std::vector<SQuad> out;
    for (std::size_t i = 0; i + 6 <= v.size(); i += 6)
        out.push_back({v[i].x, v[i].y, v[i + 5].x, v[i + 5].y, v[i].u * kPage, v[i].v * kPage, v[i + 5].u * kPage,
                       v[i + 5].v * kPage});
    return out;
}

TEST_F(NineSliceMesh, TiledModesBuildTheirQuads) {
    struct Case {
        const char* what;
        int centre;             // centre tile mode
        std::size_t quads;      // in the mesh
        std::size_t at;         // the quad checked
        SQuad expected;
    } cases[] = {
        // Four columns; the last is cut to 10 pixels and its texture at a third of the tile.
        {"repeat", eNineSliceTile_Repeat, 12, 7, {100, 10, 110, 40, 10, 10, 20, 40}},
        // Every second tile samples right to left.
        {"mirror", eNineSliceTile_Mirror, 12, 5, {40, 10, 70, 40, 40, 10, 10, 40}},
        // One unscaled tile at the area's top-left.
        {"single", eNineSliceTile_Single, 9, 4, {10, 10, 40, 40, 10, 10, 40, 40}},
        // Hidden: the ring alone.
        {"hidden", eNineSliceTile_Hidden, 8, 4, {110, 10, 120, 40, 40, 10, 50, 40}},
    };
    for (const Case& c : cases) {
        nine->m_tileModes[4] = c.centre;
        nine->m_mesh.dirty = true;
        const std::vector<SQuad> q = QuadsOf(Drawn(Stretched(120, 50)));
        ASSERT_EQ(q.size(), c.quads) << c.what;
        const SQuad& a = q[c.at];
        const float got[8] = {a.x0, a.y0, a.x1, a.y1, a.u0, a.v0, a.u1, a.v1};
        const float want[8] = {c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1,
                               c.expected.u0, c.expected.v0, c.expected.u1, c.expected.v1};
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << c.what << " value " << i;
    }
}

TEST_F(NineSliceMesh, MirrorFlipsEverySecondRowToo) {
    nine->m_tileModes[0] = eNineSliceTile_Mirror;  // left edge: 10 x 30 tiles down 100 rows
    const std::vector<SQuad> q = QuadsOf(Drawn(Stretched(50, 120)));
    // Top row 3, then the left edge's 4 tiles, the centre and the right edge, then the bottom row.
    ASSERT_EQ(q.size(), 3u + 4 + 2 + 3);
    EXPECT_NEAR(q[3].v0, 10, 1e-3);
    EXPECT_NEAR(q[4].v0, 40, 1e-3);  // second row: bottom to top
    EXPECT_NEAR(q[4].v1, 10, 1e-3);
    EXPECT_NEAR(q[6].y1, 110, 1e-3);  // last row cut at the area's bottom
}

TEST_F(NineSliceMesh, ATrimmedFrameKeepsItsMarginOutOfTheMesh) {
    // Drawn 40 x 40 at (5, 5) of the 50 x 50 frame.
    entry = STexturePageEntry{0, 0, 40, 40, 5, 5, 40, 40, 50, 50, std::int16_t(page)};
    nine->m_tileModes[4] = eNineSliceTile_Hidden;
    const std::vector<SQuad> q = QuadsOf(Drawn(Stretched(100, 100)));
    ASSERT_EQ(q.size(), 8u);
    // The top-left corner starts at the drawn rectangle: a 5-pixel margin, source from the page's 0.
    EXPECT_NEAR(q[0].x0, 5, 1e-3);
    EXPECT_NEAR(q[0].y0, 5, 1e-3);
    EXPECT_NEAR(q[0].u0, 0, 1e-3);
    EXPECT_NEAR(q[0].x1, 10, 1e-3);
    // The right column ends where the drawn rectangle does, the same share of it cut away.
    EXPECT_NEAR(q[2].x1, 95, 1e-3);
    EXPECT_NEAR(q[2].u1, 40, 1e-3);
}

TEST_F(NineSliceMesh, ATrimmedTileStartsExactlyWhereTheDrawnRectangleDoes) {
    // A 13-pixel repeated left edge of which the first 7 are trimmed away: 7 / 13 x 13 is not 7 in
    // floats, the cut itself is.
    entry = STexturePageEntry{0, 0, 43, 50, 7, 0, 43, 50, 50, 50, std::int16_t(page)};
    nine->m_left = 13;
    nine->m_tileModes[0] = eNineSliceTile_Repeat;
    const std::vector<SQuad> q = QuadsOf(Drawn(Stretched(50, 50)));
    ASSERT_EQ(q.size(), 9u);
    EXPECT_EQ(q[3].x0, 7.0f);
    EXPECT_EQ(q[3].x1, 13.0f);
    EXPECT_NEAR(q[3].u0, 0, 1e-3);
}

TEST_F(NineSliceMesh, TheMeshIsKeptUntilItsKeyChanges) {
    nine->m_tileModes[4] = eNineSliceTile_Repeat;
    ASSERT_EQ(Drawn(Stretched(120, 50)).size(), 72u);
    nine->m_mesh.positions[0] = 1234;  // marks the cached mesh
    EXPECT_EQ(Drawn(Stretched(120, 50))[0].x, 1234);
    nine->m_enabled = true;  // not a change of the mesh
    EXPECT_EQ(Drawn(Stretched(120, 50))[0].x, 1234);
    EXPECT_EQ(Drawn(Stretched(120, 50.5))[0].x, 0);
    nine->m_mesh.positions[0] = 1234;
    nine->m_mesh.dirty = true;  // as the settings' setters leave it
    EXPECT_EQ(Drawn(Stretched(120, 50.5))[0].x, 0);
}

TEST_F(NineSliceMesh, AHugeTiledAreaStopsAtTheVertexCap) {
    sprite->m_width = sprite->m_height = 3;
    entry = STexturePageEntry{0, 0, 3, 3, 0, 0, 3, 3, 3, 3, std::int16_t(page)};
    nine->m_left = nine->m_top = nine->m_right = nine->m_bottom = 1;
    nine->m_tileModes[4] = eNineSliceTile_Repeat;
    testing::internal::CaptureStdout();
    nine->BuildMesh(1e6f, 1e6f, 0, sprite);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_LE(nine->m_mesh.Count(), kNineSliceMeshMaxVerts);
    EXPECT_GT(nine->m_mesh.Count(), kNineSliceMeshMaxVerts - 6);
    EXPECT_EQ(out, "Nine-slice mesh of sprite __newsprite0 stopped at 3999996 vertices\n");
}

}  // namespace

// Shapes and script vertex lists as the recording back end's batch receives them, checked
// against the shapes' formulas.
#include <gtest/gtest.h>

#include <cmath>

#include "draw_test_util.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_table.h"

namespace {

using drawtest::TakeDraws;
using drawtest::Vertices;

class Shapes : public ::testing::Test {
protected:
    void SetUp() override {
        g_Recording.Clear();
        g_DrawState = SDrawState();
        GR_InitCircleTable();
        g_DrawDepth = 5.0f;
    }
    void TearDown() override {
        g_DrawState = SDrawState();
        g_DrawDepth = 0.0f;
        Texture_FreeAll();
    }
    // The one draw a shape made.
    static SRecordedDraw One() {
        std::vector<SRecordedDraw> draws = TakeDraws();
        EXPECT_EQ(draws.size(), 1u);
        return draws.empty() ? SRecordedDraw() : draws[0];
    }
};

struct XY {
    float x, y;
};
template <typename V>
void ExpectPositions(const std::vector<V>& v, const std::vector<XY>& expected) {
    ASSERT_EQ(v.size(), expected.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i].x, expected[i].x, 1e-4) << "vertex " << i;
        EXPECT_NEAR(v[i].y, expected[i].y, 1e-4) << "vertex " << i;
        EXPECT_EQ(v[i].z, 5.0f) << "vertex " << i;
    }
}

TEST_F(Shapes, DrawColourAndAlphaShareOneWord) {
    GR_SetAlpha(0.5f);
    EXPECT_EQ(GR_GetColour(), 0x7F000000u);
    GR_SetColour(0xAA123456);  // keeps the alpha, drops the colour's own
    EXPECT_EQ(GR_GetColour(), 0x7F123456u);
    EXPECT_FLOAT_EQ(GR_GetAlpha(), 127.0f / 255.0f);
    GR_SetAlpha(3.0f);
    EXPECT_EQ(GR_GetColour(), 0xFF123456u);
    GR_SetAlpha(-1.0f);
    EXPECT_EQ(GR_GetColour(), 0x00123456u);
}

TEST_F(Shapes, CirclePrecisionClampsToMultiplesOfFour) {
    EXPECT_EQ(GR_GetCirclePrecision(), 24);
    const int cases[][2] = {{3, 4}, {65, 64}, {30, 28}, {-10, 4}, {64, 64}, {8, 8}};
    for (const auto& c : cases) {
        GR_SetCirclePrecision(c[0]);
        EXPECT_EQ(GR_GetCirclePrecision(), c[1]) << c[0];
        EXPECT_NEAR(g_DrawState.circleCos[c[1]], 1.0f, 1e-6);
        EXPECT_NEAR(g_DrawState.circleSin[c[1] / 4], 1.0f, 1e-6);
    }
}

TEST_F(Shapes, EllipsesFollowThePrecision) {
    GR_SetColour(0x0000FF);
    // Precision 4: a diamond, outlined as a closed strip of five vertices.
    GR_SetCirclePrecision(4);
    GR_DrawCircle(10, 20, 5, true);
    SRecordedDraw d = One();
    EXPECT_EQ(d.type, kPrimLineStrip);
    EXPECT_EQ(d.kind, 16u);
    auto v = Vertices<SVertex16>(d);
    ExpectPositions(v, {{16, 21}, {11, 26}, {6, 21}, {11, 16}, {16, 21}});
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);

    // Filled: a triangle per segment from the centre, centre and rim colours at the draw alpha.
    GR_SetCirclePrecision(24);
    GR_SetAlpha(0.5f);
    GR_DrawEllipseColour(0, 0, 20, 10, 0x00FF00, 0xFF0000, false);
    d = One();
    EXPECT_EQ(d.type, kPrimTriangleList);
    v = Vertices<SVertex16>(d);
    ASSERT_EQ(v.size(), 72u);
    for (int i = 0; i < 24; ++i) {
        const float a0 = 2.0f * 3.1415927f * float(i) / 24.0f, a1 = 2.0f * 3.1415927f * float(i + 1) / 24.0f;
        ExpectPositions(std::vector<SVertex16>(v.begin() + 3 * i, v.begin() + 3 * i + 3),
                        {{11, 6}, {11 + 10 * std::cos(a0), 6 + 5 * std::sin(a0)}, {11 + 10 * std::cos(a1), 6 + 5 * std::sin(a1)}});
        EXPECT_EQ(v[3 * i].colour, 0x7F00FF00u);
        EXPECT_EQ(v[3 * i + 2].colour, 0x7FFF0000u);
    }
}

TEST_F(Shapes, RectanglesOffsetOnlyTheFarCornerBeforeOrdering) {
    struct Case {
        float x1, y1, x2, y2;
        float left, top, right, bottom;
    };
    const Case cases[] = {
        {0, 0, 10, 10, 0, 0, 11.01f, 11.01f},
        {10, 10, 0, 0, 1, 1, 10.01f, 10.01f},    // the offset corner is the near one once ordered
        {0.5f, 0, 10.5f, 4, 0.5f, 0, 11.5f, 5.01f},  // a fractional edge is left as it is
    };
    for (const Case& c : cases) {
        GR_DrawRect(c.x1, c.y1, c.x2, c.y2, false);
        const SRecordedDraw d = One();
        EXPECT_EQ(d.type, kPrimTriangleFan);
        const auto v = Vertices<SVertex24>(d);
        ExpectPositions(v, {{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.left, c.bottom}, {c.left, c.top}});
    }

    // Outlines add the four corners as points; corner colours carry the draw alpha.
    GR_SetAlpha(0.5f);
    GR_DrawRectangle(0, 0, 10, 10, 1, 2, 3, 4, true);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].type, kPrimLineStrip);
    EXPECT_EQ(draws[1].type, kPrimPointList);
    const auto strip = Vertices<SVertex24>(draws[0]);
    const auto points = Vertices<SVertex24>(draws[1]);
    ASSERT_EQ(points.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(strip[i].colour, 0x7F000000u | std::uint32_t(i + 1));
        EXPECT_EQ(points[i].colour, strip[i].colour);
        EXPECT_EQ(points[i].x, strip[i].x);
    }
    EXPECT_EQ(strip[4].colour, strip[0].colour);
}

TEST_F(Shapes, LinesPointsAndArrows) {
    GR_SetColour(0x112233);
    GR_DrawPoint(3, 4);
    GR_DrawLineColour(0, 0, 5, 6, 0xFF0000AA, 0xFF0000BB);
    std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    ExpectPositions(Vertices<SVertex16>(draws[0]), {{4, 5}});
    const auto line = Vertices<SVertex16>(draws[1]);
    ExpectPositions(line, {{1, 1}, {6, 7}});
    EXPECT_EQ(line[1].colour, 0xFF0000BBu);

    // A thick line is a fan half the width to each side; a zero-length one draws nothing.
    GR_DrawLineWidthColour(0, 0, 10, 0, 4, 0xA, 0xB);
    const auto thick = Vertices<SVertex16>(One());
    ExpectPositions(thick, {{1, 3}, {11, 3}, {11, -1}, {1, -1}});
    EXPECT_EQ(thick[0].colour, 0xAu);
    EXPECT_EQ(thick[1].colour, 0xBu);
    GR_DrawLineWidth(5, 5, 5, 5, 3);
    GR_DrawArrow(5, 5, 5, 5, 3);
    EXPECT_TRUE(TakeDraws().empty());

    // The arrow head is no longer than the shaft.
    GR_DrawArrow(0, 0, 10, 0, 30);
    draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);
    ExpectPositions(Vertices<SVertex16>(draws[0]), {{1, 1}, {11, 1}});
    EXPECT_EQ(draws[1].type, kPrimTriangleList);
    ExpectPositions(Vertices<SVertex24>(draws[1]), {{1, 1 + 10.0f / 3}, {11, 1}, {1, 1 - 10.0f / 3}});
}

TEST_F(Shapes, RoundRectanglesPlaceAQuarterOnEachCorner) {
    GR_SetCirclePrecision(4);
    // Radii 0: each quarter collapses onto its corner.
    GR_DrawRoundRect(0, 0, 10, 20, 0, 0, false);
    SRecordedDraw d = One();
    EXPECT_EQ(d.type, kPrimTriangleFan);
    auto v = Vertices<SVertex24>(d);
    const float r = 11.01f, b = 21.01f;
    ExpectPositions(v, {{(1 + r) / 2, (1 + b) / 2},
                        {r, b}, {r, b}, {1, b}, {1, b}, {1, 1}, {1, 1}, {r, 1}, {r, 1}, {r, b}});
    // Radii larger than the box are capped: the rim becomes an ellipse touching its sides.
    GR_DrawRoundRect(0, 0, 10, 20, 100, 100, true);
    d = One();
    EXPECT_EQ(d.type, kPrimLineStrip);
    v = Vertices<SVertex24>(d);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_NEAR(v[1].x, r, 1e-4);  // rightmost point of the ellipse at mid height
    EXPECT_NEAR(v[1].y, (1 + b) / 2, 1e-4);
    EXPECT_EQ(v[0].x, v[1].x);  // an outline starts on the rim
    EXPECT_EQ(v[9].y, v[1].y);
}

TEST_F(Shapes, TrianglesAndButtons) {
    GR_DrawTriangleColour(0, 0, 10, 0, 0, 10, 1, 2, 3, true);
    auto v = Vertices<SVertex24>(One());
    ExpectPositions(v, {{1, 1}, {11, 1}, {1, 11}, {1, 1}});
    EXPECT_EQ(v[3].colour, 0xFF000001u);

    GR_SetColour(0x00FF00);
    GR_DrawButton(0, 0, 20, 10, false);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 2u);  // the two bevels join in one triangle list
    const auto bevels = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(bevels.size(), 6u);
    EXPECT_EQ(bevels[0].colour, 0xFF808080u);  // pressed: the dark bevel at the top left
    EXPECT_EQ(bevels[3].colour, 0xFFFFFFFFu);
    ExpectPositions(Vertices<SVertex24>(draws[1]), {{2, 2}, {19.01f, 2}, {19.01f, 9.01f}, {2, 9.01f}, {2, 2}});
}

TEST_F(Shapes, HealthbarAmountsAndDirections) {
    struct Case {
        float amount;
        int direction;
        float left, top, right, bottom;  // of the bar, before the rectangle's own offset
        std::uint32_t colour;
    };
    const std::uint32_t minC = 0x0000FF, midC = 0x00FFFF, maxC = 0x00FF00;
    const Case cases[] = {
        {150, 0, 0, 0, 100, 10, maxC},   // clamped to 100: the whole bar in the max colour
        {50, 7, 0, 0, 50, 10, midC},     // any other direction grows from the left
        {25, 1, 75, 0, 100, 10, 0x0080FF},  // from the right, halfway from min to mid
        {50, 2, 0, 0, 100, 5, midC},
        {50, 3, 0, 5, 100, 10, midC},
    };
    for (const Case& c : cases) {
        GR_DrawHealthbar(0, 0, 100, 10, c.amount, 0x333333, minC, midC, maxC, c.direction, false, false);
        const auto v = Vertices<SVertex24>(One());
        ASSERT_EQ(v.size(), 5u);
        EXPECT_NEAR(v[0].x, c.left, 1e-4) << c.amount << " " << c.direction;
        EXPECT_NEAR(v[0].y, c.top, 1e-4) << c.amount << " " << c.direction;
        EXPECT_NEAR(v[2].x, c.right + 1.01f, 1e-4) << c.amount << " " << c.direction;
        EXPECT_NEAR(v[2].y, c.bottom + 1.01f, 1e-4) << c.amount << " " << c.direction;
        EXPECT_EQ(v[0].colour, 0xFF000000u | c.colour) << c.amount << " " << c.direction;
    }
    // Amount 0: only the back and its black border.
    GR_DrawHealthbar(0, 0, 100, 10, 0, 0x333333, minC, midC, maxC, 0, true, true);
    const std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(Vertices<SVertex24>(draws[0])[0].colour, 0xFF333333u);
    EXPECT_EQ(draws[1].type, kPrimLineStrip);
    EXPECT_EQ(Vertices<SVertex24>(draws[1])[0].colour, 0xFF000000u);
}

TEST_F(Shapes, ClearFlushesThenClearsEverything) {
    GR_DrawPoint(0, 0);
    g_Recording.calls.clear();
    GR_ClearAlpha(0x123456, 0.5f);
    EXPECT_EQ(g_Recording.draws.size(), 1u);
    ASSERT_FALSE(g_Recording.calls.empty());
    EXPECT_EQ(g_Recording.calls.back(), "Clear 7 " + std::to_string(0x7F123456u) + " 1 0");
}

// ---- vertex lists ---------------------------------------------------------------------------

TEST_F(Shapes, PrimitiveListsSubmitEveryVertexWhenOnePrimitiveIsWhole) {
    struct Case {
        int kind, vertices;
        int submitted;  // 0: nothing drawn
    };
    const Case cases[] = {{kPrimTriangleList, 2, 0}, {kPrimTriangleList, 4, 4}, {kPrimLineList, 1, 0},
                          {kPrimLineStrip, 2, 2},     {kPrimTriangleFan, 2, 0},  {kPrimPointList, 1, 1},
                          {7, 6, 0},                  {0, 6, 0}};
    for (const Case& c : cases) {
        GR_PrimitiveBegin(c.kind, -1);
        for (int i = 0; i < c.vertices; ++i) GR_PrimitiveVertex(float(i), float(2 * i));
        GR_PrimitiveEnd();
        const std::vector<SRecordedDraw> draws = TakeDraws();
        if (c.submitted == 0) {
            EXPECT_TRUE(draws.empty()) << c.kind << " " << c.vertices;
            continue;
        }
        ASSERT_EQ(draws.size(), 1u) << c.kind;
        EXPECT_EQ(draws[0].type, c.kind);
        EXPECT_EQ(draws[0].count, c.submitted);
        EXPECT_EQ(draws[0].kind, 24u);
    }
}

TEST_F(Shapes, PrimitiveListsKeepTheirVerticesAndCapAtTheArray) {
    GR_SetColour(0x0000FF);
    GR_PrimitiveBegin(kPrimPointList, -1);
    for (int i = 0; i < 1002; ++i) GR_PrimitiveVertex(float(i), 0.5f);  // the last is dropped
    GR_PrimitiveVertexColour(7, 8, 0x00FF00, 0.5f);                     // and so is this
    EXPECT_EQ(g_PrimitiveList.count, kPrimitiveListVerts);

    GR_PrimitiveBegin(kPrimLineList, -1);
    GR_PrimitiveVertex(1, 2);
    GR_PrimitiveVertexColour(3, 4, 0xAA00FF00, 0.5f);
    GR_PrimitiveEnd();
    GR_PrimitiveEnd();  // the same list again
    std::vector<SRecordedDraw> draws = TakeDraws();
    ASSERT_EQ(draws.size(), 1u);  // two line lists join in one draw
    const auto v = Vertices<SVertex24>(draws[0]);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].x, 1.0f);  // positions exactly as given: no pixel offset
    EXPECT_EQ(v[0].z, 5.0f);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[1].colour, 0x7F00FF00u);
    EXPECT_EQ(v[3].y, 4.0f);
}

TEST_F(Shapes, TexturedListsMapUnitCoordinatesOntoAnEntry) {
    std::vector<std::uint8_t> pixels(64 * 32 * 4, 0xFF);
    const int id = Texture_CreateFromImageData(64, 32, pixels.data(), int(pixels.size()));
    ASSERT_GE(id, 0);
    STexturePageEntry entry{16, 8, 32, 16, 0, 0, 32, 16, 32, 16, std::int16_t(id)};
    Texture_RegisterEntry(&entry);

    GR_PrimitiveBegin(kPrimTriangleStrip, reinterpret_cast<std::intptr_t>(&entry));
    EXPECT_EQ(g_PrimitiveList.texture, id);
    GR_PrimitiveVertexTexture(0, 0, 0, 0);
    GR_PrimitiveVertexTexture(10, 0, 1, 0);
    GR_PrimitiveVertexTextureColour(10, 10, 1, 1, 0x123456, 1.0f);
    GR_PrimitiveEnd();
    SRecordedDraw d = One();
    EXPECT_EQ(d.texture, Texture_GetBackend(id));
    auto v = Vertices<SVertex24>(d);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v[0].v, 0.25f);
    EXPECT_FLOAT_EQ(v[1].u, 0.75f);
    EXPECT_FLOAT_EQ(v[2].v, 0.75f);
    EXPECT_EQ(v[2].colour, 0xFF123456u);

    // By texture id the coordinates pass unchanged.
    GR_PrimitiveBegin(kPrimPointList, id);
    GR_PrimitiveVertexTexture(0, 0, 0.5f, 2.0f);
    GR_PrimitiveEnd();
    d = One();
    v = Vertices<SVertex24>(d);
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[0].v, 2.0f);
    EXPECT_EQ(d.texture, Texture_GetBackend(id));
}

}  // namespace

// Per-pixel collision of placed sprites: pairs in both variants, and masks against points,
// rectangles, lines and ellipses.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>

#include "zarnith/sprites/sprite.h"
#include "zarnith/vm/operators.h"

namespace {

// A width x height precise sprite, origin (0, 0), whose one mask holds the listed pixels
// (no mask at all for an empty list when maskless).
CSprite* MaskSprite(int width, int height, std::initializer_list<std::pair<int, int>> solid, bool maskless = false) {
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = width;
    s->m_height = height;
    s->m_numFrames = 1;
    s->m_bbox = {0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1)};
    if (maskless) return s;
    s->m_masks = new SSpriteMask[1];
    s->m_numMasks = 1;
    s->m_ownsMasks = true;
    s->m_masks[0].m_size = s->MaskRowBytes() * height;
    s->m_masks[0].m_bits = new std::uint8_t[static_cast<std::size_t>(s->m_masks[0].m_size)]();
    for (auto [x, y] : solid) s->m_masks[0].m_bits[y * s->MaskRowBytes() + x / 8] |= std::uint8_t(0x80u >> (x % 8));
    return s;
}

SInstanceBBox BoxAt(const CSprite* s, float x, float y) {
    return {x, y, x + static_cast<float>(s->m_width), y + static_cast<float>(s->m_height)};
}

class PreciseCollision : public ::testing::Test {
protected:
    void TearDown() override { Sprite_ClearAll(); }
};

TEST_F(PreciseCollision, SpritePairs) {
    CSprite* corner = MaskSprite(4, 4, {{0, 0}});
    CSprite* opposite = MaskSprite(4, 4, {{3, 3}});
    CSprite* maskless = MaskSprite(4, 4, {}, true);
    CSprite* bar = MaskSprite(4, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    CSprite* dot = MaskSprite(1, 1, {{0, 0}});
    struct Case {
        const char* what;
        CSprite* a;
        float ax, ay, asx, angle;
        SInstanceBBox abox;
        CSprite* b;
        float bx, by;
        bool hit;
    } cases[] = {
        {"boxes overlap, pixels apart", corner, 10, 10, 1, 0, BoxAt(corner, 10, 10), opposite, 10, 10, false},
        {"solid pixels meet", corner, 10, 10, 1, 0, BoxAt(corner, 10, 10), opposite, 7, 7, true},
        {"a sprite without a mask is solid", corner, 10, 10, 1, 0, BoxAt(corner, 10, 10), maskless, 10, 10, true},
        {"scale 0 never collides", corner, 10, 10, 0, 0, BoxAt(corner, 10, 10), opposite, 7, 7, false},
        {"a quarter turn stands the bar up", bar, 10, 10, 1, 90, {10, 6, 11, 10}, dot, 10, 8, true},
        {"turned bar, dot beside it", bar, 10, 10, 1, 90, {10, 6, 11, 10}, dot, 12, 8, false},
    };
    for (const Case& c : cases) {
        const CSprite* b = c.b;
        EXPECT_EQ(c.a->PreciseCollideSprite(0, c.abox, c.ax, c.ay, c.asx, 1, c.angle, b, 0, BoxAt(b, c.bx, c.by), c.bx,
                                            c.by, 1, 1, 0),
                  c.hit)
            << c.what;
    }
}

// An unmasked sprite skips its row range only while neither sprite turns; an angle turns a
// sprite when it lies beyond the maths tolerance of "math_set_epsilon", not a fixed one.
TEST_F(PreciseCollision, PairsTurnBeyondTheMathsTolerance) {
    CSprite* plain = MaskSprite(4, 4, {}, true);
    CSprite* low = MaskSprite(4, 10, {{0, 5}, {1, 5}, {2, 5}, {3, 5}});  // solid on row 5 only
    const SInstanceBBox tall{10, 10, 14, 20};
    const double saved = g_MathEpsilon;
    struct Case {
        double epsilon;
        bool hit;  // unturned: plain's rows are not tested and row 5 of low counts
    } cases[] = {{0.00001, false}, {0.0001, true}};
    for (const Case& c : cases) {
        g_MathEpsilon = c.epsilon;
        EXPECT_EQ(plain->PreciseCollideSprite(0, tall, 10, 10, 1, 1, 0.00005f, low, 0, tall, 10, 10, 1, 1, 0), c.hit)
            << "epsilon " << c.epsilon;
    }
    g_MathEpsilon = saved;
}

// A sprite that is not precise keeps the box its game data gave, which may reach past its frame:
// its mask covers the frame only, and bytes after it are not read as mask bits.
TEST_F(PreciseCollision, MasksEndAtTheFrame) {
    static const std::uint8_t stored[] = {0x00, 0xFF, 0xFF};  // one 8 x 1 mask, then other data
    CSprite* wide = MaskSprite(8, 1, {}, true);
    wide->m_precise = false;
    wide->m_bbox = {0, 0, 15, 0};
    wide->m_storedMasks = stored;
    wide->m_numStoredMasks = 1;
    CSprite* dot = MaskSprite(4, 1, {}, true);
    EXPECT_FALSE(wide->PreciseCollideSprite(0, {10, 0, 26, 1}, 10, 0, 1, 1, 0, dot, 0, BoxAt(dot, 18, 0), 18, 0, 1, 1,
                                            0));
}

TEST_F(PreciseCollision, LegacyPairsRoundPositionsTiesToEven) {
    CSprite* right = MaskSprite(2, 1, {{1, 0}});
    CSprite* left = MaskSprite(2, 1, {{0, 0}});
    const SInstanceBBox box{8, 0, 16, 0};
    // 10.5 rounds to 10 (solid column 11) and 11.5 to 12 (solid column 12): apart.
    EXPECT_FALSE(right->PreciseCollideSpriteLegacy(0, box, 10.5f, 0, 1, 1, 0, left, 0, box, 11.5f, 0, 1, 1, 0));
    EXPECT_TRUE(right->PreciseCollideSpriteLegacy(0, box, 11, 0, 1, 1, 0, left, 0, box, 11.5f, 0, 1, 1, 0));
    // Scaled: positions are not rounded; each frame pixel covers two columns.
    EXPECT_TRUE(right->PreciseCollideSpriteLegacy(0, box, 10, 0, 2, 1, 0, left, 0, box, 12, 0, 1, 1, 0));
    EXPECT_FALSE(right->PreciseCollideSpriteLegacy(0, box, 10, 0, 0, 1, 0, left, 0, box, 12, 0, 1, 1, 0));
}

TEST_F(PreciseCollision, MaskAgainstFigures) {
    CSprite* corner = MaskSprite(4, 4, {{0, 0}});
    CSprite* maskless = MaskSprite(4, 4, {}, true);
    const SInstanceBBox box{10, 10, 13, 13};
    struct Point {
        const CSprite* s;
        int px, py;
        float angle;
        bool hit;
    } points[] = {
        {corner, 10, 10, 0, true},      {corner, 11, 10, 0, false},     {corner, 10, 10, 0.00005f, true},
        {maskless, 13, 13, 0, true},    {maskless, 14, 10, 0, false},
    };
    for (const Point& p : points)
        EXPECT_EQ(p.s->MaskCollidesWithPoint(0, box, 10, 10, 1, 1, p.angle, p.px, p.py), p.hit)
            << p.px << "," << p.py << " angle " << p.angle;
    EXPECT_TRUE(corner->MaskCollidesWithRect(0, box, 10, 10, 1, 1, 0, {10, 10, 10, 10}));
    EXPECT_FALSE(corner->MaskCollidesWithRect(0, box, 10, 10, 1, 1, 0, {11, 11, 13, 13}));
    EXPECT_TRUE(corner->MaskCollidesWithRect(0, {10, 10, 17, 17}, 10, 10, 2, 2, 0, {11, 11, 11, 11}));
    EXPECT_TRUE(maskless->MaskCollidesWithRect(0, box, 10, 10, 1, 1, 0, {12, 12, 12, 12}));
    EXPECT_TRUE(corner->MaskCollidesWithLine(0, box, 10, 10, 1, 1, 0, 8, 10, 12, 10));   // horizontal
    EXPECT_TRUE(corner->MaskCollidesWithLine(0, box, 10, 10, 1, 1, 0, 8, 8, 12, 12));    // diagonal
    EXPECT_FALSE(corner->MaskCollidesWithLine(0, box, 10, 10, 1, 1, 0, 8, 12, 12, 16));
    EXPECT_TRUE(corner->MaskCollidesWithLine(0, box, 10, 10, 1, 1, 0, 9, 8, 11, 13));    // steep
    EXPECT_TRUE(corner->MaskCollidesWithEllipse(0, box, 10, 10, 1, 1, 0, {9, 9, 11, 11}));
    EXPECT_FALSE(corner->MaskCollidesWithEllipse(0, box, 10, 10, 1, 1, 0, {11, 11, 13, 13}));
}

}  // namespace

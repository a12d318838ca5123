// Boxes and collision masks of sprites, the box at a scale, and the sprite table's lookups.
#include <gtest/gtest.h>

#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/sprites/sprite.h"

namespace {

// A run-time sprite of `frames` transparent width x height frames.
CSprite* RuntimeSprite(int width, int height, int frames) {
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = width;
    s->m_height = height;
    s->m_numFrames = s->m_numBitmaps = frames;
    s->m_bitmaps = new CBitmap32*[static_cast<std::size_t>(frames)];
    for (int f = 0; f < frames; ++f) {
        s->m_bitmaps[f] = new CBitmap32(width, height, 0);
        SBitmap32Pixels* px = s->m_bitmaps[f]->GetPixelBuffer();
        for (int i = 0; i < width * height; ++i) px->pixels[i] = 0;
    }
    return s;
}

void SetPixel(CSprite* s, int frame, int x, int y, std::uint32_t alpha) {
    s->m_bitmaps[frame]->GetPixelBuffer()->pixels[y * s->m_width + x] = (alpha << 24) | 0xFFFFFFu;
}

bool MaskBit(const CSprite* s, int frame, int x, int y) {
    const std::uint8_t* bits = s->GetMaskForFrame(frame);
    return bits && s->MaskHasPixel(x, y, bits);
}

void ExpectBox(const SInstanceBBox& b, float l, float t, float r, float bottom) {
    EXPECT_FLOAT_EQ(b.left, l);
    EXPECT_FLOAT_EQ(b.top, t);
    EXPECT_FLOAT_EQ(b.right, r);
    EXPECT_FLOAT_EQ(b.bottom, bottom);
}

class SpriteMasks : public ::testing::Test {
protected:
    void TearDown() override {
        Sprite_ClearAll();
        g_InstanceSettings = SInstanceSettings{};
    }
};

TEST_F(SpriteMasks, PreciseMasksAndTheBoxByTolerance) {
    CSprite* s = RuntimeSprite(10, 4, 3);
    SetPixel(s, 0, 1, 1, 0xFF);
    SetPixel(s, 1, 5, 2, 0xFF);
    SetPixel(s, 2, 8, 3, 0x40);
    // Shared masks: each later mask is OR-ed with the first.
    s->SetCollisionMask(false, 0, {}, 0, 0x80u << 24);
    EXPECT_TRUE(MaskBit(s, 2, 8, 3));   // alpha 0x40 is solid for a mask
    EXPECT_TRUE(MaskBit(s, 2, 1, 1));   // from frame 0
    EXPECT_FALSE(MaskBit(s, 2, 5, 2));  // frame 1 is not in frame 2's mask
    EXPECT_FALSE(MaskBit(s, 0, 8, 3));
    ExpectBox(s->m_bbox, 1, 1, 5, 2);   // tolerance 0x80 leaves frame 2's pixel out

    s->SetCollisionMask(true, 0, {}, 0, 0);
    EXPECT_FALSE(MaskBit(s, 2, 1, 1));  // separate masks
    ExpectBox(s->m_bbox, 1, 1, 8, 3);
    s->SetCollisionMask(true, 0, {}, 0, 255u << 24);
    ExpectBox(s->m_bbox, 0, 0, 0, 0);  // no pixel counts
    EXPECT_TRUE(MaskBit(s, 1, 5, 2));

    s->SetCollisionMask(true, 2, {-5, -5, 1000, 1000}, 1, 0);
    ExpectBox(s->m_bbox, 0, 0, 9, 3);
    EXPECT_EQ(s->GetMaskForFrame(0), nullptr);  // rectangle: no mask
    s->SetManualBBox(1, 1, 2, 2);
    ExpectBox(s->m_bbox, 1, 1, 2, 2);
    s->SetBBoxMode(1);
    ExpectBox(s->m_bbox, 0, 0, 9, 3);
    s->SetManualBBox(1, 1, 2, 2);  // not manual any more: no change
    ExpectBox(s->m_bbox, 0, 0, 9, 3);
}

TEST_F(SpriteMasks, AllTransparentFrames) {
    CSprite* s = RuntimeSprite(6, 5, 1);
    s->ComputeBoundingBox();
    ExpectBox(s->m_bbox, 5, 4, 0, 0);
    s->SetCollisionMask(false, 0, {}, 0, 0);
    ExpectBox(s->m_bbox, 0, 0, 0, 0);
}

TEST_F(SpriteMasks, EllipseAndDiamondMasksFillTheBox) {
    CSprite* s = RuntimeSprite(9, 9, 1);
    s->SetCollisionMask(true, 2, {4, 4, 4, 4}, 2, 0);  // a 1 x 1 box: the single pixel
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(MaskBit(s, 0, x, y), x == 4 && y == 4) << x << "," << y;
    s->SetCollisionMask(true, 2, {0, 0, 8, 8}, 3, 0);  // diamond of radius 4.5
    EXPECT_TRUE(MaskBit(s, 0, 4, 0));
    EXPECT_TRUE(MaskBit(s, 0, 2, 2));
    EXPECT_FALSE(MaskBit(s, 0, 1, 1));
    EXPECT_FALSE(MaskBit(s, 0, 0, 0));
    s->SetCollisionMask(true, 2, {0, 0, 8, 8}, 2, 0);  // circle of radius 4.5
    EXPECT_TRUE(MaskBit(s, 0, 1, 1));
    EXPECT_FALSE(MaskBit(s, 0, 0, 0));
}

TEST_F(SpriteMasks, SpritesOfTheGameDataKeepTheirBox) {
    CSprite* s = RuntimeSprite(4, 4, 1);
    STexturePageEntry entry{};
    s->m_tpe = new STexturePageEntry*[1]{&entry};
    s->m_bbox = {1, 1, 2, 2};
    s->SetCollisionMask(true, 1, {}, 0, 0);
    ExpectBox(s->m_bbox, 1, 1, 2, 2);
    EXPECT_EQ(s->GetMaskForFrame(0), nullptr);
}

TEST_F(SpriteMasks, BoxForScale) {
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = s->m_height = 10;
    s->m_xOrigin = s->m_yOrigin = 5;
    s->m_bbox = {0, 0, 9, 9};
    struct Case {
        float sx, sy;
        bool legacy;
        float l, t, r, b;
    } cases[] = {
        {1, 1, false, -5, -5, 5, 5},
        {-2, 1, false, -10, -5, 10, 5},
        {2, -0.5f, false, -10, -2.5f, 10, 2.5f},
        {1, 1, true, -5, -5, 4, 4},
    };
    for (const Case& c : cases) {
        g_InstanceSettings.integerCollisions = c.legacy;
        SCOPED_TRACE(testing::Message() << c.sx << " x " << c.sy << (c.legacy ? " legacy" : ""));
        ExpectBox(s->GetBBoxForScale(c.sx, c.sy), c.l, c.t, c.r, c.b);
    }
    g_InstanceSettings.integerCollisions = false;
    // Nine-slice: borders of 2 keep their size, the centre stretches.
    auto* nine = new CNineSliceData();
    nine->m_left = nine->m_top = nine->m_right = nine->m_bottom = 2;
    nine->m_enabled = true;
    s->SetNineSlice(nine);
    ExpectBox(s->GetBBoxForScale(3, 1), -15, -5, 15, 5);  // the full frame box stretches whole
    s->m_bbox = {1, 1, 8, 8};
    // Width 30: left part 2, centre 26. x = 1 stays; 9 is past 10 - 2: 9 - 8 + 26 + 2 = 29.
    ExpectBox(s->GetBBoxForScale(3, 1), 1 - 15, 1 - 5, 29 - 15, 9 - 5);
    nine->m_enabled = false;
    ExpectBox(s->GetBBoxForScale(3, 1), -12, -4, 12, 4);
}

TEST_F(SpriteMasks, TableLookups) {
    const int a = Sprite_AddEmpty(), b = Sprite_AddEmpty();
    EXPECT_EQ(Sprite_Find("__newsprite0"), a);
    EXPECT_EQ(Sprite_Find("__newsprite1"), b);
    EXPECT_EQ(Sprite_Find("__newsprite"), -1);
    EXPECT_STREQ(Sprite_GetName(b), "__newsprite1");
    EXPECT_STREQ(Sprite_GetName(7), "<undefined>");
    EXPECT_EQ(Sprite_Count(), 2);
    EXPECT_FLOAT_EQ(PositiveFmod(-1, 4), 3);
    EXPECT_FLOAT_EQ(PositiveFmod(5, 0), 5);
    EXPECT_FLOAT_EQ(PositiveFmod(9.5f, 4), 1.5f);
}

}  // namespace

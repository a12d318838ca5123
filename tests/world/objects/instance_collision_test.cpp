// Bounding boxes in float and integer mode, the quad tests and the instance collision tests.
#include "sprite_fixture.h"
#include "zarnith/objects/geometry.h"

namespace {

using Boxes = SpriteWorld;

TEST_F(Boxes, BoundingBoxTable) {
    struct Case {
        float xscale, angle;
        bool integer;
        SInstanceBBox box;
    };
    const Case cases[] = {
        {1, 0, false, {84, 84, 116, 116}},
        {1, 0, true, {84, 84, 115, 115}},
        {-1, 0, false, {84, 84, 116, 116}},  // left and right swapped into order
        {2, 0, false, {68, 84, 132, 116}},
        {1, 90, false, {84, 84, 116, 116}},
        {1, 90, true, {84, 84, 115, 115}},
        {1, 45, false, {77.372581f, 77.372581f, 122.627419f, 122.627419f}},
    };
    Type(10, 1, 0);
    for (const Case& c : cases) {
        g_InstanceSettings.integerCollisions = c.integer;
        CInstance* i = Make(10, 100, 100);
        i->i_imagescalex = c.xscale;
        i->i_imageangle = c.angle;
        i->ComputeBoundingBox(false);
        SCOPED_TRACE(testing::Message() << c.xscale << " " << c.angle << " " << c.integer);
        EXPECT_NEAR(i->i_bbox.left, c.box.left, 1e-4);
        EXPECT_NEAR(i->i_bbox.top, c.box.top, 1e-4);
        EXPECT_NEAR(i->i_bbox.right, c.box.right, 1e-4);
        EXPECT_NEAR(i->i_bbox.bottom, c.box.bottom, 1e-4);
        EXPECT_FALSE(i->m_Instflags & eInstanceFlag_BBoxDirty);
    }
}

TEST_F(Boxes, IntegerModeRoundsTiesToEven) {
    // Origin 0, box 0..2 at x = 0.5: left 0.5 rounds to 0, right 3.5 to 4, less 1.
    Sprite(2, 3, 0, 0, 2, eSpriteCollision_Rectangle);
    Type(10, 2, 0);
    g_InstanceSettings.integerCollisions = true;
    CInstance* i = Make(10, 0.5f, 1.5f);
    i->ComputeBoundingBox(false);
    EXPECT_EQ(i->i_bbox.left, 0);
    EXPECT_EQ(i->i_bbox.right, 3);
    EXPECT_EQ(i->i_bbox.top, 2);
    EXPECT_EQ(i->i_bbox.bottom, 3);
}

TEST_F(Boxes, NoSpriteIsAPointThatCollidesWithNothing) {
    Type(10, 99, 0);
    CInstance* i = Make(10, 40, 50);
    i->ComputeBoundingBox(false);
    EXPECT_EQ(i->i_bbox.left, 40);
    EXPECT_EQ(i->i_bbox.bottom, 50);
    EXPECT_FALSE(i->CollidePoint(40, 50, false));
    EXPECT_FALSE(i->CollideRectangle(0, 0, 100, 100, false));
    // An emptied slot is a missing sprite.
    Sprite_ClearAll();
    Type(11, 1, 0);
    CInstance* j = Make(11, 10, 10);
    EXPECT_FALSE(j->CollidePoint(10, 10, false));
}

TEST_F(Boxes, PointAndRectangleEdges) {
    Type(10, 1, 0);
    CInstance* i = Make(10, 100, 100);  // box 84..116
    struct Case {
        bool integer;
        float px;
        bool point;
    };
    // The right edge is 116 in float mode (outside) and 115 in integer mode (inside).
    for (const Case& c : {Case{false, 116, false}, Case{false, 115.99f, true}, Case{true, 115, true},
                          Case{true, 116, false}, Case{false, 84, true}, Case{false, 83.99f, false}}) {
        g_InstanceSettings.integerCollisions = c.integer;
        i->m_Instflags |= eInstanceFlag_BBoxDirty;
        EXPECT_EQ(i->CollidePoint(c.px, 100, false), c.point) << c.px << " " << c.integer;
    }
    // 0.3 pixels of overlap that round to the same pixel edge.
    g_InstanceSettings.integerCollisions = false;
    i->m_Instflags |= eInstanceFlag_BBoxDirty;
    EXPECT_FALSE(i->CollideRectangle(115.7f, 90, 130, 95, false));
    EXPECT_TRUE(i->CollideRectangle(114.7f, 90, 130, 95, false));
    g_InstanceSettings.integerCollisions = true;
    i->m_Instflags |= eInstanceFlag_BBoxDirty;
    EXPECT_TRUE(i->CollideRectangle(114.7f, 90, 130, 95, false));  // box right is 115 here
    EXPECT_FALSE(i->CollideRectangle(116.5f, 90, 130, 95, false));
}

TEST_F(Boxes, DestroyedCollidesWithNothing) {
    Type(10, 1, 0);
    CInstance* a = Make(10, 100, 100);
    CInstance* b = Make(10, 110, 110);
    EXPECT_TRUE(a->CollideInstance(b, true));
    EXPECT_FALSE(a->CollideInstance(a, true));
    for (std::uint32_t flag : {eInstanceFlag_Destroyed, eInstanceFlag_RollbackDestroyPending}) {
        b->m_Instflags |= flag;
        EXPECT_FALSE(a->CollideInstance(b, true));
        EXPECT_FALSE(b->CollidePoint(110, 110, false));
        EXPECT_FALSE(b->CollideLine(0, 110, 200, 110, false));
        EXPECT_FALSE(b->CollideEllipse(100, 100, 120, 120, false));
        b->m_Instflags &= ~flag;
    }
}

TEST_F(Boxes, InstancePairsTouchingAreApart) {
    Type(10, 1, 0);
    CInstance* a = Make(10, 100, 100);  // 84..116
    CInstance* b = Make(10, 132, 100);  // 116..148
    EXPECT_FALSE(a->CollideInstance(b, true));
    b->i_x = 131.7f;  // 0.3 of overlap, same rounded pixel
    b->m_Instflags |= eInstanceFlag_BBoxDirty;
    EXPECT_FALSE(a->CollideInstance(b, true));
    b->i_x = 131;
    b->m_Instflags |= eInstanceFlag_BBoxDirty;
    EXPECT_TRUE(a->CollideInstance(b, true));
}

TEST_F(Boxes, PreciseMasksDecideOnlyWhenAsked) {
    Sprite(3, 32, 16, 0, 31, eSpriteCollision_Precise);
    Type(10, 3, 0);
    CInstance* i = Make(10, 100, 100);
    SetTestMasks(false);
    EXPECT_TRUE(i->CollidePoint(100, 100, false));
    EXPECT_FALSE(i->CollidePoint(100, 100, true));
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_PreciseCollision);
    EXPECT_FALSE(i->CollideRectangle(90, 90, 95, 95, true));
    SetTestMasks(true);
    EXPECT_TRUE(i->CollideRectangle(90, 90, 95, 95, true));
}

TEST_F(Boxes, LineClippingAndEllipses) {
    Type(10, 1, 0);
    CInstance* i = Make(10, 100, 100);  // 84..116
    struct Case {
        float x1, y1, x2, y2;
        bool line;
    };
    const Case lines[] = {
        {0, 100, 200, 100, true},   // straight through
        {200, 100, 0, 100, true},   // reversed end points
        {0, 0, 200, 60, false},     // passes above the box: clipped ends both above
        {0, 0, 200, 200, true},     // diagonal through
        {0, 200, 60, 120, false},   // ends left of the box
        {120, 0, 120, 200, false},  // right of the box
        {100, 0, 100, 200, true},   // vertical through
    };
    for (const Case& c : lines) EXPECT_EQ(i->CollideLine(c.x1, c.y1, c.x2, c.y2, false), c.line) << c.x1 << "," << c.y1;

    const Case ellipses[] = {
        {60, 60, 90, 90, true},        // contains the top-left corner of the box
        {60, 60, 86, 86, false},       // its bounding square touches, the ellipse misses the corner
        {90, 90, 110, 110, true},      // inside
        {100, 50, 100.2f, 200, false},  // degenerate: a rectangle under one pixel wide
        {0, 0, 10, 10, false},
    };
    for (const Case& c : ellipses)
        EXPECT_EQ(i->CollideEllipse(c.x1, c.y1, c.x2, c.y2, false), c.line) << c.x1 << "," << c.y1;
}

TEST_F(Boxes, RotatedRectangleUsesTheOutline) {
    Sprite(4, 32, 16, 0, 31, eSpriteCollision_RotatedRectangle);
    Type(10, 4, 0);
    CInstance* i = Make(10, 100, 100);
    i->i_imageangle = 45;
    // The box corner at (79, 79) is outside the diamond.
    EXPECT_FALSE(i->CollidePoint(80, 80, false));
    EXPECT_TRUE(i->CollidePoint(100, 100, false));
    EXPECT_TRUE(i->CollidePoint(78, 100, false));
    EXPECT_FALSE(i->CollideRectangle(77, 77, 82, 82, false));
    EXPECT_TRUE(i->CollideRectangle(77, 97, 82, 102, false));
    EXPECT_FALSE(i->CollideLine(78, 85, 85, 78, false));
}

TEST_F(Boxes, QuadSeparatingAxes) {
    auto square = [](float x, float y, float size) {
        return SQuad{{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}}};
    };
    const SQuad diamond{{{10, 0}, {20, 10}, {10, 20}, {0, 10}}};
    struct Case {
        SQuad a, b;
        bool overlap;
    };
    const Case cases[] = {
        {square(0, 0, 10), square(10, 0, 10), false},  // edge to edge
        {square(0, 0, 10), square(9.5f, 0, 10), true},
        {square(0, 0, 10), square(0, 10, 10), false},
        {diamond, square(15, 15, 5), false},  // a corner on the diagonal edge
        {diamond, square(13, 13, 5), true},
        {diamond, square(20, 0, 5), false},   // touches the vertex (20, 10) only from above
        {diamond, square(4, 4, 12), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.Overlaps(c.b), c.overlap);
        EXPECT_EQ(c.b.Overlaps(c.a), c.overlap);
    }
    EXPECT_TRUE(diamond.ContainsPoint({10, 10}));
    EXPECT_FALSE(diamond.ContainsPoint({20, 10}));  // on the outline: not strictly inside
    EXPECT_FALSE(diamond.ContainsPoint({2, 2}));
    EXPECT_TRUE(diamond.OverlapsSegment({0, 0}, {20, 20}));
    EXPECT_FALSE(diamond.OverlapsSegment({15, 0}, {20, 5}));
    EXPECT_FALSE(diamond.OverlapsSegment({0, 0}, {10, 0}));  // touches the top vertex
    EXPECT_TRUE(diamond.OverlapsEllipse({25, 10}, 6, 2));
    EXPECT_FALSE(diamond.OverlapsEllipse({30, 10}, 6, 2));
    EXPECT_FALSE(diamond.OverlapsEllipse({10, 28}, 2, 4));
}

}  // namespace

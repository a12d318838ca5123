// Point and rectangle tests against rectangles, circles and triangles.
#include <gtest/gtest.h>

#include "zarnith/objects/geometry.h"

namespace {

TEST(Geometry, PointTests) {
    EXPECT_FALSE(Geometry_PointInRectangle(5, 5, 10, 10, 0, 0));  // corners taken as given
    EXPECT_TRUE(Geometry_PointInRectangle(10, 0, 0, 0, 10, 10));
    EXPECT_TRUE(Geometry_PointInCircle(3, 4, 0, 0, 5));  // on the circle
    EXPECT_FALSE(Geometry_PointInCircle(3, 4.001f, 0, 0, 5));

    struct Case {
        float px, py;
        bool inside;
    };
    // Triangle (0, 0), (10, 0), (0, 10): the edges through the first corner are inside, the
    // opposite edge outside.
    const Case cases[] = {{0, 0, true}, {5, 0, true}, {0, 5, true}, {5, 5, false}, {2, 2, true}, {-0.1f, 2, false}};
    for (const Case& c : cases) EXPECT_EQ(Point_InTriangle(c.px, c.py, 0, 0, 10, 0, 0, 10), c.inside) << c.px << "," << c.py;
    EXPECT_FALSE(Point_InTriangle(1, 1, 0, 0, 5, 5, 10, 10));  // degenerate
}

TEST(Geometry, RectangleTests) {
    struct Case {
        float s[4], d[4];
        int expected;
    };
    const Case rects[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1},      // itself
        {{10, 10, 0, 0}, {-5, -5, 20, 20}, 1},    // reordered corners, inside
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 2},     // sharing an edge
        {{0, 4, 20, 6}, {8, -5, 12, 15}, 2},      // a plus sign
        {{8, -5, 12, 15}, {0, 4, 20, 6}, 2},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, 0},
        {{-5, -5, 20, 20}, {0, 0, 10, 10}, 2},    // destination inside the source
    };
    for (const Case& c : rects)
        EXPECT_EQ(Geometry_RectangleInRectangle(c.s[0], c.s[1], c.s[2], c.s[3], c.d[0], c.d[1], c.d[2], c.d[3]),
                  c.expected);

    EXPECT_EQ(Geometry_RectangleInCircle(-1, -1, 1, 1, 0, 0, 5), 1);
    EXPECT_EQ(Geometry_RectangleInCircle(-10, -10, 10, 10, 0, 0, 5), 2);  // circle inside the rectangle
    EXPECT_EQ(Geometry_RectangleInCircle(6, 6, 10, 10, 0, 0, 5), 0);
    EXPECT_EQ(Geometry_RectangleInCircle(3, -1, 10, 1, 0, 0, 5), 2);

    // Triangle (0, 0), (10, 0), (0, 10).
    EXPECT_EQ(Geometry_RectangleInTriangle(1, 1, 2, 2, 0, 0, 10, 0, 0, 10), 1);
    EXPECT_EQ(Geometry_RectangleInTriangle(4, 4, 8, 8, 0, 0, 10, 0, 0, 10), 2);
    EXPECT_EQ(Geometry_RectangleInTriangle(-5, -5, 20, 20, 0, 0, 10, 0, 0, 10), 2);  // encloses it
    EXPECT_EQ(Geometry_RectangleInTriangle(5, 5, 9, 9, 0, 0, 10, 0, 0, 10), 0);      // touches the edge
    EXPECT_EQ(Geometry_RectangleInTriangle(10, -3, 12, -1, 0, 0, 10, 0, 0, 10), 0);
}

}  // namespace

// Paths: the computed polyline (straight and smooth, open and closed, subdivision bounded by
// the precision and by leg length), positions at a fraction, the edits, drawing, and the table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "zarnith/objects/path.h"

namespace {

// For the tests that use the global path table or the drawing hooks. Tests that just build a CPath
// of their own do without it.
struct PathTable : ::testing::Test {
    void SetUp() override { Path_InitModule(); }
    void TearDown() override {
        Path_FreeAll();
        // Puts back empty hooks, so that no later test draws into this one's buffer.
        g_PathDrawServices = SPathDrawServices{};
    }
};

// Builds a path in one go; its polyline is ready on return, with no edit needed to trigger the
// computation. Kind 0 is straight, 1 is smooth.
CPath Make(std::int32_t kind, bool closed, std::int32_t precision, const std::vector<SPathPoint>& points) {
    CPath p;
    p.LoadFromChunk(kind, closed, precision, points);
    return p;
}

TEST(Path, ComputedPointCounts) {
    struct Case {
        const char* what;
        std::int32_t kind;
        bool closed;
        std::int32_t precision;
        std::vector<SPathPoint> points;
        // Counts the ends too. A closed straight path repeats its first point, so the square has
        // 5; an open smooth one puts its first and last control points around the curve, so 15
        // inner points make 17.
        std::size_t computed;
        float length;  // < 0: not checked
    } cases[] = {
        {"empty", 0, true, 4, {}, 0, 0},
        {"closed straight, one point", 0, true, 4, {{7, 9, 100}}, 2, 0},
        {"open straight", 0, false, 4, {{0, 0, 100}, {30, 40, 100}}, 2, 50},
        {"closed straight square", 0, true, 4, {{0, 0, 100}, {40, 0, 100}, {40, 40, 100}, {0, 40, 100}}, 5, 160},
        {"open smooth, one point", 1, false, 4, {{5, 5, 100}}, 2, 0},
        {"open smooth, two points", 1, false, 4, {{0, 0, 100}, {30, 40, 100}}, 2, 50},
        // Legs of 2 units: only the middle of the curve.
        {"open smooth, short legs", 1, false, 8, {{0, 0, 100}, {4, 0, 100}, {4, 4, 100}}, 3, -1},
        // Legs of 50: four full levels at precision 4 (15 points) ...
        {"open smooth, precision 4", 1, false, 4, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}, 17, -1},
        // ... and at precision 8 the fifth level's legs (3.125) stop the recursion: 31 points.
        {"open smooth, precision 8", 1, false, 8, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}, 33, -1},
        {"closed smooth, precision 0", 1, true, 0, {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}}, 0, 0},
    };
    for (const Case& c : cases) {
        CPath p = Make(c.kind, c.closed, c.precision, c.points);
        EXPECT_EQ(p.Computed().size(), c.computed) << c.what;
        if (c.length >= 0) {
            EXPECT_FLOAT_EQ(p.GetLength(), c.length) << c.what;
        }
        // back() is undefined on an empty polyline. Otherwise the last point's running length is
        // the length of the whole path.
        if (!p.Computed().empty()) {
            EXPECT_FLOAT_EQ(p.GetLength(), p.Computed().back().length) << c.what;
        }
    }
}

TEST(Path, OpenSmoothPathRunsFromFirstToLastPointThroughTheCurve) {
    CPath p = Make(1, false, 4, {{0, 0, 100}, {100, 0, 50}, {100, 100, 0}});
    const auto& c = p.Computed();
    // Must hold before c[8] is read: with two ends and 15 curve points, index 8 is the curve's
    // middle.
    ASSERT_EQ(c.size(), 17u);
    EXPECT_EQ(c.front().x, 0);
    EXPECT_EQ(c.front().y, 0);
    EXPECT_EQ(c.back().x, 100);
    EXPECT_EQ(c.back().y, 100);
    // The middle of the piece from (50,0) over (100,0) to (100,50), speed averaged alike.
    EXPECT_EQ(c[8].x, 87.5f);
    // Halving the piece twice weights its points 1, 2, 1: x is (50 + 2 * 100 + 100) / 4 = 87.5 and
    // y is (0 + 0 + 50) / 4 = 12.5. The speeds 75, 50 and 25 give 50 in the same way.
    EXPECT_EQ(c[8].y, 12.5f);
    EXPECT_EQ(c[8].speed, 50.0f);
    // Strictly greater, so no two neighbouring points coincide.
    for (std::size_t k = 1; k < c.size(); ++k) EXPECT_GT(c[k].length, c[k - 1].length) << k;
}

// The fraction is one of length, not of points. The path is 200 long, so 0.25 is 50 units in,
// halfway along the first leg, where the speed is the mean of 100 and 50. Fractions outside 0 to 1
// give the nearest end.
TEST(Path, PositionAtAFraction) {
    CPath p = Make(0, false, 4, {{0, 0, 100}, {100, 0, 50}, {100, 100, 0}});
    struct Case {
        float t, x, y, speed;
    } cases[] = {
        {0, 0, 0, 100},     {0.25f, 50, 0, 75},  {0.5f, 100, 0, 50}, {0.75f, 100, 50, 25},
        {1, 100, 100, 0},   {-0.5f, 0, 0, 100},  {1.5f, 100, 100, 0},
    };
    for (const Case& c : cases) {
        float x, y, s;
        p.GetPosition(c.t, &x, &y, &s);
        EXPECT_EQ(x, c.x) << c.t;
        EXPECT_EQ(y, c.y) << c.t;
        EXPECT_EQ(s, c.speed) << c.t;
    }
    // Without points the answer is the origin at speed 100, so callers always get defined values.
    CPath none;
    float x, y, s;
    none.GetPosition(0.5f, &x, &y, &s);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(s, 100);
    // A single point has length 0, yet any fraction must give that point and its speed rather than
    // divide by the length.
    CPath single = Make(0, true, 4, {{7, 9, 30}});
    EXPECT_EQ(single.GetX(0.7f), 7);
    EXPECT_EQ(single.GetY(0.7f), 9);
    EXPECT_EQ(single.GetSpeed(0.7f), 30);
}

TEST(Path, EditsRecomputeAndClampTheirArguments) {
    CPath p;
    EXPECT_EQ(p.GetKind(), 0);
    EXPECT_TRUE(p.IsClosed());
    EXPECT_EQ(p.GetPrecision(), 4);
    // A new path is closed, and the way back would count too: the two points below would measure
    // 20 instead of 10.
    p.SetClosed(false);
    EXPECT_EQ(p.AddPoint(0, 0, 100), 0);
    EXPECT_EQ(p.AddPoint(10, 0, 100), 1);
    EXPECT_FLOAT_EQ(p.GetLength(), 10);
    // Inserting at 1 puts the point before the old point 1. The legs are then 10 and the diagonal
    // of a 10 by 10 square.
    p.InsertPoint(1, 0, 10, 100);  // (0,0) (0,10) (10,0)
    EXPECT_FLOAT_EQ(p.GetLength(), 10 + std::sqrt(200.0f));
    p.InsertPoint(5, 1, 1, 1);     // outside: nothing
    p.ChangePoint(-1, 1, 1, 1);
    p.DeletePoint(3);
    EXPECT_EQ(p.GetPointCount(), 3);
    p.DeletePoint(1);
    EXPECT_FLOAT_EQ(p.GetLength(), 10);
    // An index out of range reads as the origin with speed 1, unlike the 100 of a position on an
    // empty path.
    const SPathPoint outside = p.GetPoint(9);
    EXPECT_EQ(outside.x, 0);
    EXPECT_EQ(outside.y, 0);
    EXPECT_EQ(outside.speed, 1);

    // Precision is clamped to 0 to 8, while an unknown kind leaves the path straight.
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
    p.SetPrecision(12);
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetKind(2);
    EXPECT_EQ(p.GetKind(), 0);
    p.SetKind(1);
    EXPECT_EQ(p.GetKind(), 1);

    // Transforms turn about the centre of the control points: (5, 0) here.
    p.SetKind(0);
    // Angles turn counter-clockwise on a screen whose y grows downwards: the left end (0, 0) goes
    // to the bottom, (5, 5), and the right end to the top, (5, -5).
    p.Rotate(90);
    EXPECT_NEAR(p.GetPoint(0).x, 5, 1e-5);
    EXPECT_NEAR(p.GetPoint(0).y, 5, 1e-5);
    EXPECT_NEAR(p.GetPoint(1).y, -5, 1e-5);
    // Both points now have the centre's x, so the left-right half of this pair changes nothing and
    // the other half swaps the y values.
    p.Mirror();
    p.Flip();
    EXPECT_NEAR(p.GetPoint(0).y, -5, 1e-5);
    p.Scale(1, 2);
    EXPECT_NEAR(p.GetPoint(0).y, -10, 1e-5);
    EXPECT_NEAR(p.GetLength(), 20, 1e-4);
    // The points go from (5, -10) and (5, 10) to (8, -6) and (8, 14); reversing then puts the one
    // with y 14 first.
    p.Shift(3, 4);
    EXPECT_NEAR(p.GetPoint(1).x, 8, 1e-5);
    p.Reverse();
    EXPECT_NEAR(p.GetPoint(0).y, 14, 1e-5);

    CPath q;
    q.CopyFrom(&p);
    // Appending a path to itself must add the two points it had at the start, not chase its own
    // growing list.
    q.Append(&q);
    EXPECT_EQ(q.GetPointCount(), 4);
    EXPECT_EQ(q.IsClosed(), false);
    q.Clear();
    EXPECT_EQ(q.GetPointCount(), 0);
    EXPECT_EQ(q.GetLength(), 0);
}

// Draw fills the strip through an untyped pointer, so the order and size of these fields must
// match what it writes.
struct Vertex {
    float x, y, z;
    std::uint32_t colour;
};
std::vector<Vertex>& Drawn() {
    static std::vector<Vertex> v;
    return v;
}

TEST_F(PathTable, DrawingIsALineStripThatNeverReachesTheEnd) {
    g_PathDrawServices.drawColour = [] { return 0x80FF00FFu; };
    g_PathDrawServices.drawDepth = [] { return -3.0f; };
    // Hands out zeroed vertices that stay readable after Draw returns, until the next call
    // replaces them.
    g_PathDrawServices.allocLineStrip = [](std::int32_t n) -> void* {
        Drawn().assign(static_cast<std::size_t>(n), Vertex{});
        return Drawn().data();
    };
    // A closed 40 x 40 square: length 160, 40 steps, 41 vertices a 41st apart.
    CPath square = Make(0, true, 4, {{0, 0, 100}, {40, 0, 100}, {40, 40, 100}, {0, 40, 100}});
    square.Draw(100, 200, false);
    ASSERT_EQ(Drawn().size(), 41u);
    EXPECT_EQ(Drawn()[0].x, 100);
    EXPECT_EQ(Drawn()[0].y, 200);
    EXPECT_EQ(Drawn()[0].z, -3.0f);
    EXPECT_EQ(Drawn()[0].colour, 0x80FF00FFu);
    // The last vertex stops one step short of the start it would close on.
    EXPECT_EQ(Drawn()[40].x, 100);
    // The last vertex is at 160 * 40 / 41, about 156.1, on the left side going up, which puts y
    // near 203.9.
    EXPECT_GT(Drawn()[40].y, 200);
    // Relative drawing starts at the given place, absolute drawing adds it to the path's own.
    CPath line = Make(0, false, 4, {{10, 10, 100}, {50, 10, 100}});
    line.Draw(0, 0, false);
    ASSERT_EQ(Drawn().size(), 10u);
    EXPECT_EQ(Drawn()[0].x, 0);
    EXPECT_EQ(Drawn()[0].y, 0);
    line.Draw(0, 0, true);
    EXPECT_EQ(Drawn()[0].x, 10);
    EXPECT_EQ(Drawn()[0].y, 10);
    // Length 40 gives 10 steps, and an open path gets no extra vertex. They are 4 apart, so the
    // last is at 10 + 36.
    EXPECT_NEAR(Drawn()[9].x, 46, 1e-4);

    // Length 2 (x 0.25 = 0.5, halves to even) and 6 (1.5 -> 2) steps.
    struct Case {
        float length;
        std::size_t vertices;
    } cases[] = {{2, 0}, {6, 2}, {10, 2}};
    for (const Case& c : cases) {
        // Cleared first, so that a size of 0 shows this path drew nothing instead of leaving the
        // previous strip in view.
        Drawn().clear();
        CPath line = Make(0, false, 4, {{0, 0, 100}, {c.length, 0, 100}});
        line.Draw(0, 0, true);
        EXPECT_EQ(Drawn().size(), c.vertices) << c.length;
    }
}

TEST_F(PathTable, SlotsNamesAndCopies) {
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_STREQ(Path_GetName(1), "__newpath1");
    for (int i = 0; i < 3; ++i) Path_Add();
    Path_Find(3)->AddPoint(1, 2, 100);
    // Slots 0 to 4 are in use, so the copy goes into a new slot 5, with a name made from its own
    // index and not the source's.
    EXPECT_EQ(Path_Duplicate(3), 5);
    EXPECT_STREQ(Path_GetName(5), "__newpath5");
    EXPECT_EQ(Path_Find(5)->GetPointCount(), 1);
    EXPECT_EQ(Path_Duplicate(9), -1);

    EXPECT_TRUE(Path_Delete(1));
    EXPECT_FALSE(Path_Delete(1));
    EXPECT_FALSE(Path_Exists(1));
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    // Deleting leaves a gap: five paths in six slots. The next path is put at the end, not in slot
    // 1, so an old index does not silently come to mean a new path.
    EXPECT_EQ(Path_Count(), 5);
    EXPECT_EQ(Path_SlotCount(), 6);
    EXPECT_EQ(Path_Add(), 6);

    EXPECT_EQ(Path_FindByName("__newpath2"), 2);
    // Name lookup is case-sensitive, and a deleted path's name is no longer found.
    EXPECT_EQ(Path_FindByName("__NEWPATH2"), -1);
    EXPECT_EQ(Path_FindByName("__newpath1"), -1);

    // Assigning into an empty slot makes a path there.
    EXPECT_TRUE(Path_Assign(1, 3));
    EXPECT_EQ(Path_Find(1)->GetPointCount(), 1);
    // The destination comes first. Both a missing source and a destination beyond the table are
    // refused; the table does not grow to fit.
    EXPECT_FALSE(Path_Assign(1, 40));
    EXPECT_FALSE(Path_Assign(40, 3));
}

}  // namespace

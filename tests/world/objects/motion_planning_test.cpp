// Motion planning: the grid table, cells, rectangles and instance marks, the route search and
// its clean-up, and the linear and potential-field planners against obstacles.
#include <algorithm>
#include <cmath>

#include "sprite_fixture.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/path.h"

namespace {

struct Planning : SpriteWorld {
    void SetUp() override {
        SpriteWorld::SetUp();
        Error_SetRaiseHandler(nullptr);
        Path_InitModule();
        g_PotentialSettings = SPotentialSettings{};
    }
    void TearDown() override {
        MPGrid_FreeAll();
        Path_FreeAll();
        g_PotentialSettings = SPotentialSettings{};
        SpriteWorld::TearDown();
    }
    // Every cell 0 or -1: no step number left behind by a search.
    static bool Settled(std::int32_t id) {
        const CGrid* grid = MPGrid_Find(id);
        for (std::int32_t i = 0; i < grid->m_cellCount; ++i)
            if (grid->m_cells[i] != 0 && grid->m_cells[i] != -1) return false;
        return true;
    }
};

std::vector<std::pair<float, float>> Points(const CPath* path) {
    std::vector<std::pair<float, float>> points;
    for (std::int32_t i = 0; i < path->GetPointCount(); ++i) points.emplace_back(path->GetPoint(i).x, path->GetPoint(i).y);
    return points;
}

TEST_F(Planning, GridTableReusesTheLowestEmptySlotAndRefusesBadSizes) {
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 4, 8, 8), 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 4, 8, 8), 1);
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 4, 8, 8), 2);
    MPGrid_Destroy(1);
    std::int32_t last = 0, slots = 0;
    EXPECT_EQ(MPGrid_Count(&last, &slots), 2);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(slots, 3);
    EXPECT_EQ(MPGrid_Create(0, 0, 4, 4, 8, 8), 1);
    EXPECT_EQ(MPGrid_GetCell(1, 3, 3), 0);
    MPGrid_Destroy(1);
    EXPECT_EQ(MPGrid_GetCell(1, 0, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(0, 4, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(0, 0, -1), -1);
    // Sizes and counts of zero or less, and counts whose product overflows, make no grid.
    const std::int32_t bad[][4] = {{0, 4, 8, 8}, {4, -1, 8, 8}, {4, 4, 0, 8}, {4, 4, 8, -2}, {65536, 65536, 1, 1}};
    for (const auto& b : bad) EXPECT_EQ(MPGrid_Create(0, 0, b[0], b[1], b[2], b[3]), -1) << b[0] << " " << b[1];
    EXPECT_EQ(MPGrid_Count(nullptr, nullptr), 2);
}

TEST_F(Planning, RectanglesAndInstancesMarkTheCellsTheyTouch) {
    const std::int32_t id = MPGrid_Create(10, 10, 5, 5, 10, 10);
    MPGrid_AddRectangle(id, 39, 29, 21, 21);  // corners swapped: columns 1..2, rows 1..1
    for (std::int32_t h = 0; h < 5; ++h)
        for (std::int32_t v = 0; v < 5; ++v)
            EXPECT_EQ(MPGrid_GetCell(id, h, v), (h >= 1 && h <= 2 && v == 1) ? -1 : 0) << h << "," << v;
    MPGrid_ClearRectangle(id, -1000, -1000, 1000, 1000);
    EXPECT_EQ(MPGrid_GetCell(id, 1, 1), 0);
    // A box from 18 to 50 ends exactly on a cell border: column 4 (50..59) stays free.
    Sprite(2, 32, 0, 0, 31, eSpriteCollision_Rectangle);
    Type(0, 2, 0);
    CInstance* i = Place(0, 18, 18);
    MPGrid_AddInstance(id, i, false);
    EXPECT_EQ(MPGrid_GetCell(id, 0, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 3, 3), -1);
    EXPECT_EQ(MPGrid_GetCell(id, 4, 3), 0);
    // Integer boxes keep their last pixel (19..50 here) and get no inset.
    g_InstanceSettings.integerCollisions = true;
    MPGrid_ClearAll(id);
    i->SetPosition(19, 18);
    MPGrid_AddInstance(id, i, false);
    EXPECT_EQ(MPGrid_GetCell(id, 4, 3), -1) << i->i_bbox.left << " " << i->i_bbox.right;
}

TEST_F(Planning, RoutesRunThroughCellCentres) {
    struct Case {
        bool diagonal;
        std::vector<std::pair<float, float>> points;
    };
    const Case cases[] = {
        // The walk back from the goal prefers left, then right, up, down.
        {false, {{2, 3}, {5, 15}, {5, 25}, {15, 25}, {27, 28}}},
        {true, {{2, 3}, {15, 15}, {27, 28}}},
    };
    const std::int32_t id = MPGrid_Create(0, 0, 3, 3, 10, 10);
    CPath* path = Path_Find(Path_Add());
    for (const Case& c : cases) {
        EXPECT_TRUE(MPGrid_Path(id, path, 2, 3, 27, 28, c.diagonal));
        EXPECT_EQ(Points(path), c.points) << c.diagonal;
        EXPECT_FALSE(path->IsClosed());
        EXPECT_TRUE(Settled(id));
    }
    EXPECT_TRUE(MPGrid_Path(id, path, 1, 1, 8, 9, false));
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{{1, 1}, {8, 9}}));
    // A diagonal step never passes a blocked cell beside it: (1, 1) to (2, 0) would pass (1, 0).
    MPGrid_AddCell(id, 1, 0);
    EXPECT_TRUE(MPGrid_Path(id, path, 5, 5, 25, 5, true));
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{{5, 5}, {5, 15}, {15, 15}, {25, 15}, {25, 5}}));
    // Blocked goal, goal outside, walled-off goal: 0, and the path keeps its points.
    const auto before = Points(path);
    MPGrid_AddCell(id, 1, 1);
    MPGrid_AddCell(id, 1, 2);
    for (auto [x, y] : {std::pair{15, 5}, std::pair{30, 5}, std::pair{25, 25}}) {
        EXPECT_FALSE(MPGrid_Path(id, path, 5, 5, x, y, true)) << x << "," << y;
        EXPECT_EQ(Points(path), before);
        EXPECT_TRUE(Settled(id));
    }
}

TEST_F(Planning, SearchQueueGrowsInQueueOrder) {
    // A ring that has wrapped: entries 3000.. start at slot 3000 and run past the end.
    for (std::int32_t n = 0; n < 4000; ++n) MPGridQueue_Push(n);
    EXPECT_EQ(g_MPGrids.queueCapacity, 4096);
    g_MPGrids.queueHead = 3000;
    g_MPGrids.queueCount = 1000;
    for (std::int32_t n = 4000; n < 7095; ++n) MPGridQueue_Push(n);
    EXPECT_EQ(g_MPGrids.queueCapacity, 4096);  // one slot stays unused
    MPGridQueue_Push(7095);
    ASSERT_EQ(g_MPGrids.queueCapacity, 8192);
    EXPECT_EQ(g_MPGrids.queueHead, 0);
    EXPECT_EQ(g_MPGrids.queueTail, 4096);
    for (std::int32_t k = 0; k < 4096; ++k) ASSERT_EQ(g_MPGrids.queue[k], 3000 + k);
    // A search starts with the ring empty and keeps its storage.
    const std::int32_t id = MPGrid_Create(0, 0, 60, 60, 1, 1);
    EXPECT_TRUE(MPGrid_Path(id, Path_Find(Path_Add()), 0, 0, 59, 59, false));
    EXPECT_EQ(g_MPGrids.queueCapacity, 8192);
    EXPECT_TRUE(Settled(id));
}

TEST_F(Planning, SettingsDirectionsAndLinearSteps) {
    Motion_PotentialSettings(0, -5, 0.5f, false);
    EXPECT_EQ(g_PotentialSettings.maxRotation, 1);
    EXPECT_EQ(g_PotentialSettings.rotationStep, 1);
    EXPECT_EQ(g_PotentialSettings.aheadFactor, 1);
    EXPECT_FALSE(g_PotentialSettings.onSpot);
    EXPECT_EQ(Motion_PointDirection(0, 0, 0, 10), 270);
    EXPECT_EQ(Motion_PointDirection(0, 0, 10, 0), 0);
    EXPECT_EQ(Motion_PointDirection(0, 0, 0, -10), 90);
    EXPECT_EQ(Motion_PointDirection(0, 0, -10, 0), 180);
    EXPECT_EQ(Motion_PointDirection(0, 0, 0, 0), 0);

    Type(0, 1, 0);
    Type(1, 1, eObjectFlag_Solid);
    CInstance* self = Place(0, 0, 0);
    // Three steps of 4 reach a goal 10 away; only the third answers true.
    EXPECT_FALSE(Motion_LinearStep(self, 10, 0, 4, -3, false));
    EXPECT_EQ(self->i_x, 4);
    EXPECT_FALSE(Motion_LinearStep(self, 10, 0, 4, -3, false));
    EXPECT_TRUE(Motion_LinearStep(self, 10, 0, 4, -3, false));
    EXPECT_EQ(self->i_x, 10);
    EXPECT_TRUE(Motion_LinearStep(self, 10, 0, 4, -3, false));
    // A path blocked halfway: 0, self back home, the points up to the last free place.
    Place(1, 100, 0);  // its box from 84
    self->SetPosition(0, 0);
    CPath* path = Path_Find(Path_Add());
    EXPECT_FALSE(Motion_LinearPath(self, path, 200, 0, 10, -3, false));
    EXPECT_EQ(self->i_x, 0);
    const auto points = Points(path);
    ASSERT_GE(points.size(), 2u);
    EXPECT_EQ(points.front().first, 0);
    EXPECT_EQ(points.back().first, 60);
    // Against all instances but not the solid test's: the free path reaches the goal.
    EXPECT_TRUE(Motion_LinearPath(self, path, 0, 60, 10, -3, false));
    EXPECT_EQ(Points(path).back(), (std::pair<float, float>{0, 60}));
    EXPECT_FALSE(Motion_PotentialPath(self, path, 0, 60, 10, 0.5f, -3, false));
}

// Self is a 2 x 2 box; obstacles of the same size sit on the look-ahead points (3 steps of 10
// ahead) of the directions that are to fail, so each tried direction is free or not alone.
struct PotentialOrder : Planning {
    CInstance* self = nullptr;
    void SetUp() override {
        Planning::SetUp();
        Sprite(2, 2, 1, 0, 1, eSpriteCollision_Rectangle);
        Type(0, 2, 0);
        Type(1, 2, eObjectFlag_Solid);
    }
    void Build(const std::vector<int>& freeOffsets) {
        for (CInstance* i : made) {
            Collision_RemoveInstance(i);
            g_InstanceIdMap.Delete(i->i_id);
            delete i;
        }
        made.clear();
        room.m_pActiveFirst = room.m_pActiveLast = nullptr;
        room.m_activeCount = 0;
        self = Place(0, 100, 100);
        for (int offset = -40; offset <= 40; offset += 10) {
            if (std::find(freeOffsets.begin(), freeOffsets.end(), offset) != freeOffsets.end()) continue;
            const float r = static_cast<float>(offset) * 3.1415927f / 180.0f;
            Place(1, 100 + std::cos(r) * 30, 100 - std::sin(r) * 30);
        }
    }
};

TEST_F(PotentialOrder, TriesTurnsInOrderWithinTheLimit) {
    struct Case {
        std::vector<int> free;
        bool onSpot;
        float direction;
        bool moved;
    };
    const Case cases[] = {
        {{0, 10}, true, 0, true},
        {{-10, 10}, true, 350, true},
        {{10, -20}, true, 10, true},
        {{-30, 30}, true, 330, true},
        {{30}, true, 30, true},
        {{40, -40}, true, 30, false},  // beyond the 30-degree limit: a turn on the spot
        {{}, false, 0, false},
    };
    for (const Case& c : cases) {
        Build(c.free);
        g_PotentialSettings.onSpot = c.onSpot;
        EXPECT_FALSE(Motion_PotentialStep(self, 1000, 100, 10, -3, false));
        EXPECT_NEAR(self->i_direction, c.direction, 1e-3) << c.free.size();
        EXPECT_EQ(self->i_x != 100, c.moved) << c.direction;
        if (c.moved) {
            EXPECT_NEAR(std::hypot(self->i_x - 100, self->i_y - 100), 10, 1e-4);
        }
    }
    // At the goal: true without moving; within a step: onto the goal when it is free.
    Build({0});
    EXPECT_TRUE(Motion_PotentialStep(self, 100, 100, 10, -3, false));
    EXPECT_TRUE(Motion_PotentialStep(self, 105, 100, 10, -3, false));
    EXPECT_EQ(self->i_x, 105);
}

}  // namespace

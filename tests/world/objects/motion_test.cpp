// Instance motion: speed and direction against hspeed and vspeed with their snapping, friction
// and gravity, and path following with its end actions.
#include <gtest/gtest.h>

#include <cmath>

#include "sprite_fixture.h"
#include "zarnith/objects/path.h"

namespace {

struct Motion : SpriteWorld {
    void SetUp() override {
        SpriteWorld::SetUp();
        Type(0, 1, 0);
        Path_InitModule();
    }
    void TearDown() override {
        Path_FreeAll();
        SpriteWorld::TearDown();
    }
    // An open straight path through the points, speed factors 100.
    std::int32_t Line(std::initializer_list<std::pair<float, float>> points) {
        const std::int32_t index = Path_Add();
        CPath* p = Path_Find(index);
        p->SetClosed(false);
        for (const auto& [x, y] : points) p->AddPoint(x, y, 100);
        return index;
    }
};

TEST_F(Motion, SpeedsDirectionAndSnapping) {
    CInstance* i = Make(0, 0, 0);
    struct FromSpeeds {
        float h, v, direction, speed;
    } fromSpeeds[] = {
        {3, -4, 53.130102f, 5}, {0, 0, 0, 0}, {0, 2, 270, 2}, {0, -2, 90, 2}, {-1, 0, 180, 1}, {1, 1, 315, std::sqrt(2.0f)},
    };
    for (const FromSpeeds& c : fromSpeeds) {
        i->i_hspeed = c.h;
        i->i_vspeed = c.v;
        i->UpdateDirectionSpeed();
        EXPECT_NEAR(i->i_direction, c.direction, 1e-4) << c.h << "," << c.v;
        EXPECT_EQ(i->i_speed, c.speed) << c.h << "," << c.v;
    }

    struct FromDirection {
        float direction, stored, h, v;
    } fromDirection[] = {
        {90, 90, 0, -2}, {-30, 330, 1.7320508f, 1}, {725, 5, 1.9923894f, -0.17431149f}, {180, 180, -2, 0},
    };
    i->i_speed = 2;
    for (const FromDirection& c : fromDirection) {
        i->SetDirection(c.direction);
        EXPECT_EQ(i->i_direction, c.stored) << c.direction;
        EXPECT_NEAR(i->i_hspeed, c.h, 1e-6) << c.direction;
        EXPECT_NEAR(i->i_vspeed, c.v, 1e-6) << c.direction;
    }
    // Direction 90: exactly 0 after snapping, not cos's 1e-8.
    i->SetDirection(90);
    EXPECT_EQ(i->i_hspeed, 0.0f);
    EXPECT_TRUE(i->m_Instflags & eInstanceFlag_BBoxDirty);

    // An unchanged speed recomputes nothing; a direction always does.
    i->i_hspeed = 7;
    i->SetSpeed(2);
    EXPECT_EQ(i->i_hspeed, 7);
    i->SetDirection(90);
    EXPECT_EQ(i->i_hspeed, 0);
    i->SetHSpeed(3);
    i->SetVSpeed(-4);
    EXPECT_EQ(i->i_speed, 5);
}

TEST_F(Motion, FrictionAndGravity) {
    CInstance* i = Make(0, 0, 0);
    struct Case {
        float speed, friction, after;
    } cases[] = {{0.5f, 1, 0}, {-0.5f, 1, 0}, {3, 1, 2}, {-3, 1, -2}, {0, 1, 0}, {2, -1, 3}};
    for (const Case& c : cases) {
        i->i_direction = 0;
        i->i_speed = c.speed;
        i->i_friction = c.friction;
        i->ApplyFrictionGravity();
        EXPECT_EQ(i->i_speed, c.after) << c.speed << " " << c.friction;
    }
    i->i_friction = 0;
    i->SetSpeed(0);
    i->i_gravity = 0.5f;
    i->i_gravitydir = 270;
    for (int step = 1; step <= 3; ++step) {
        i->ApplyFrictionGravity();
        EXPECT_FLOAT_EQ(i->i_vspeed, 0.5f * step);
        EXPECT_NEAR(i->i_hspeed, 0, 1e-6);
        EXPECT_EQ(i->i_direction, 270);
    }
}

TEST_F(Motion, StepMovesByFrictionGravityAndSpeed) {
    CInstance* i = Make(0, 10, 20);
    i->SetHSpeed(3);
    i->SetVSpeed(-4);
    i->i_friction = 1;
    Instance_MotionStep(i, g_EventPassCounter);
    // Speed 5 less 1 along the same direction: (2.4, -3.2).
    EXPECT_FLOAT_EQ(i->i_x, 12.4f);
    EXPECT_FLOAT_EQ(i->i_y, 16.8f);
}

TEST_F(Motion, StartingAPath) {
    const std::int32_t line = Line({{100, 50}, {200, 50}});
    CInstance* i = Make(0, 5, 6);
    i->StartPath(line, -4, 1, 0, false, ePathEnd_Stop);
    // Backwards on an absolute path: on the end point, at position 1.
    EXPECT_EQ(i->i_x, 200);
    EXPECT_EQ(i->i_y, 50);
    EXPECT_EQ(i->pPath->i_pathposition, 1);
    EXPECT_EQ(i->pPath->i_pathxstart, 100);
    i->StartPath(line, 4, 1, 0, true, ePathEnd_Stop);
    EXPECT_EQ(i->pPath->i_pathposition, 0);
    EXPECT_EQ(i->pPath->i_pathxstart, 200);

    // A missing path, a path without length and a negative scale end it.
    const std::int32_t dot = Line({{1, 1}});
    for (auto [path, scale] : {std::pair{77, 1.0f}, std::pair{dot, 1.0f}, std::pair{line, -1.0f}}) {
        i->StartPath(path, 4, scale, 0, true, 0);
        EXPECT_EQ(i->pPath->i_pathindex, -1) << path << " " << scale;
    }
}

TEST_F(Motion, EndActions) {
    // Length 100, speed 4: 25 steps to the end.
    const std::int32_t line = Line({{0, 0}, {100, 0}});
    struct Case {
        std::int32_t action;
        float speed;
        std::int32_t index;     // path index afterwards
        float position;         // after the step that reaches the end
        float xstart;
        float pathSpeed;
        float x;
    } cases[] = {
        {ePathEnd_Stop, 4, -1, 1, 0, 4, 100},
        {ePathEnd_Restart, 4, 0, 0, 0, 4, 0},
        {ePathEnd_Continue, 4, 0, 0, 100, 4, 100},
        {ePathEnd_Reverse, 4, 0, 1, 0, -4, 100},
        {9, 4, -1, 1, 0, 4, 100},
        {ePathEnd_Stop, -4, -1, 0, 0, -4, 0},
        {ePathEnd_Restart, -4, 0, 1, 0, -4, 100},
        {ePathEnd_Reverse, -4, 0, 0, 0, 4, 0},
    };
    for (const Case& c : cases) {
        CInstance* i = Make(0, 0, 0);
        i->StartPath(line, c.speed, 1, 0, false, c.action);
        // 25 steps of 0.04, give or take the float sum's last step.
        int steps = 1;
        while (!i->AdvancePath() && steps < 30) ++steps;
        EXPECT_GE(steps, 25) << c.action << " " << c.speed;
        EXPECT_LE(steps, 26) << c.action << " " << c.speed;
        EXPECT_EQ(i->pPath->i_pathindex, c.index >= 0 ? line : -1) << c.action << " " << c.speed;
        EXPECT_FLOAT_EQ(i->pPath->i_pathposition, c.position) << c.action << " " << c.speed;
        EXPECT_EQ(i->pPath->i_pathxstart, c.xstart) << c.action << " " << c.speed;
        EXPECT_EQ(i->pPath->i_pathspeed, c.pathSpeed) << c.action << " " << c.speed;
        EXPECT_FLOAT_EQ(i->i_x, c.x) << c.action << " " << c.speed;
    }
    // Continuing keeps going the same way: one step more is 4 past the first end.
    CInstance* i = Make(0, 0, 0);
    i->StartPath(line, 4, 1, 0, false, ePathEnd_Continue);
    for (int steps = 0; steps < 30 && !i->AdvancePath(); ++steps) {
    }
    i->AdvancePath();
    EXPECT_FLOAT_EQ(i->i_x, 104);
}

TEST_F(Motion, PathStepLeavesDirectionWithoutSpeed) {
    // Up the screen, scaled by 2 and turned by 90 degrees: (0,0)-(0,-50) becomes leftward.
    const std::int32_t line = Line({{0, 0}, {0, -50}});
    CInstance* i = Make(0, 10, 10);
    i->StartPath(line, 5, 2, 90, true, ePathEnd_Stop);
    EXPECT_FALSE(i->AdvancePath());
    EXPECT_FLOAT_EQ(i->pPath->i_pathposition, 0.05f);
    EXPECT_NEAR(i->i_x, 5, 1e-4);  // 5 pixels a step whatever the scale
    EXPECT_NEAR(i->i_y, 10, 1e-4);
    EXPECT_EQ(i->i_speed, 0);
    EXPECT_EQ(i->i_hspeed, 0);
    EXPECT_EQ(i->i_vspeed, 0);
    EXPECT_EQ(i->i_direction, 180);

    // Speed 0 sitting at the end reports nothing.
    i->StartPath(line, 0, 1, 0, true, ePathEnd_Stop);
    i->pPath->i_pathposition = 1;
    EXPECT_FALSE(i->AdvancePath());
    // A deleted path is not followed.
    i->StartPath(line, 5, 1, 0, true, ePathEnd_Stop);
    Path_Delete(line);
    const float x = i->i_x;
    EXPECT_FALSE(i->AdvancePath());
    EXPECT_EQ(i->i_x, x);
}

}  // namespace

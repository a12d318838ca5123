// The collision pass: each overlapping pair once, pairs found again while they overlap, solid
// instances sent back, and animated precise masks tested again without moving. The events
// themselves run through the virtual machine in events_test.cpp.
#include <gtest/gtest.h>

#include <memory>

#include "sprite_fixture.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/rollback_gate.h"

namespace {

struct CollisionPass : SpriteWorld {
    std::vector<std::unique_ptr<CEvent>> events;

    // Types 0 (with a collision event for type 1) and 1; solid when asked.
    void Types(bool solidA, bool solidB) {
        CObject* a = Type(0, 1, eObjectFlag_CollisionPairs | (solidA ? eObjectFlag_Solid : 0u));
        Type(1, 1, eObjectFlag_CollisionPairs | (solidB ? eObjectFlag_Solid : 0u));
        events.push_back(std::make_unique<CEvent>());
        a->AddOwnEvent(eEvent_Collision, 1, events.back().get());
    }
    CInstance* Put(int type, float x, float y) {
        CInstance* i = Make(type, x, y);
        i->i_xprevious = x;
        i->i_yprevious = y;
        Collision_AddInstance(i);
        return i;
    }
    static bool OnTestList(const CInstance* i) { return i->m_collisionTestLink.m_pList == &g_Collision.m_testList; }
};

TEST_F(CollisionPass, EachOverlappingPairOnceAndAgainWhileTheyOverlap) {
    Types(false, false);
    CInstance* a = Put(0, 0, 0);
    CInstance* b = Put(1, 20, 0);
    CInstance* far = Put(1, 300, 0);
    Collision_PerformEvents();
    ASSERT_EQ(g_Collision.m_pairCount, 1);
    // Whichever searched first holds the pair; the other met a stamped partner.
    const SCollisionPair& p = g_Collision.m_pairs[0];
    EXPECT_TRUE((p.self == a && p.other == b) || (p.self == b && p.other == a));
    EXPECT_EQ(a->m_collisionStamp, 0);
    EXPECT_EQ(far->m_collisionStamp, 0);
    EXPECT_EQ(g_Collision.m_passStamp, 1);
    // Not moved: neither is where it was.
    EXPECT_EQ(a->i_x, 0);
    EXPECT_EQ(b->i_x, 20);

    // Nobody moves: the partner was queued again, so the overlap is found again.
    Collision_PerformEvents();
    EXPECT_EQ(g_Collision.m_pairCount, 1);
    EXPECT_FALSE(OnTestList(far));

    b->SetPosition(200, 0);
    Collision_PerformEvents();
    Collision_PerformEvents();
    EXPECT_EQ(g_Collision.m_pairCount, 0);
}

TEST_F(CollisionPass, SolidInstancesGoBackToWhereTheyWere) {
    struct Case {
        bool solidA, solidB;
        float ax;  // where the mover ends
    } cases[] = {{true, false, -30}, {false, true, -30}, {false, false, 0}};
    for (const Case& c : cases) {
        TearDown();
        room.m_pActiveFirst = room.m_pActiveLast = nullptr;  // a fresh room for the case
        SetUp();
        Types(c.solidA, c.solidB);
        CInstance* wall = Put(1, 20, 0);
        CInstance* mover = Put(0, 0, 0);
        mover->i_xprevious = -30;
        mover->i_hspeed = 30;
        Collision_PerformEvents();
        ASSERT_EQ(g_Collision.m_pairCount, 1) << c.solidA << c.solidB;
        EXPECT_EQ(mover->i_x, c.ax) << c.solidA << c.solidB;
        EXPECT_EQ(wall->i_x, 20) << c.solidA << c.solidB;
    }
}

TEST_F(CollisionPass, PairsOfGoneOrDeactivatedInstancesAreSkipped) {
    Types(true, false);
    CInstance* a = Put(0, 0, 0);
    CInstance* b = Put(1, 20, 0);
    a->i_xprevious = -50;
    for (std::uint32_t flag : {eInstanceFlag_Destroyed, eInstanceFlag_Deactivated}) {
        b->m_Instflags |= flag;
        Collision_HandlePair({a, b});
        EXPECT_EQ(a->i_x, 0) << flag;
        b->m_Instflags &= ~flag;
    }
    Collision_HandlePair({a, b});
    EXPECT_EQ(a->i_x, -50);
}

TEST_F(CollisionPass, AnimatedPreciseMasksAreTestedAgainWithoutMoving) {
    Sprite(2, 32, 16, 0, 31, eSpriteCollision_Precise, 3);
    Sprite(3, 32, 16, 0, 31, eSpriteCollision_Precise, 1);
    Types(false, false);
    CInstance* animated = Put(0, 0, 0);
    CInstance* still = Put(0, 100, 0);
    animated->SetSpriteIndex(2);
    still->SetSpriteIndex(3);
    animated->m_Instflags |= eInstanceFlag_PreciseCollision;
    still->m_Instflags |= eInstanceFlag_PreciseCollision;
    Collision_PerformEvents();
    Collision_PerformEvents();
    EXPECT_TRUE(OnTestList(animated));
    EXPECT_FALSE(OnTestList(still));
}

TEST_F(CollisionPass, ManagedTypesArePairedOneByOneWhileRollbackRuns) {
    g_RollbackGate.multiplayerActive = true;
    Types(true, false);
    Object_Find(0)->m_flags |= eObjectFlag_Managed;
    g_ObjectState.collisionPairs.insert(Object_CollisionPairKey(0, 1));
    CInstance* a = Put(0, 0, 0);
    Put(1, 20, 0);
    CInstance* gone = Put(0, 10, 0);
    gone->m_Instflags |= eInstanceFlag_Destroyed;
    gone->i_xprevious = -70;
    a->i_xprevious = -40;
    Collision_PerformEvents();
    // Outside the tree: no recorded pair, but the solid response happened.
    EXPECT_EQ(g_Collision.m_pairCount, 0);
    EXPECT_EQ(a->i_x, -40);
    EXPECT_EQ(gone->i_x, 10);
    g_ObjectState.collisionPairs.clear();
}

TEST_F(CollisionPass, ThePairListGrowsAndKeepsItsStorage) {
    Types(false, false);
    Put(0, 0, 0);
    for (int k = 0; k < 40; ++k) Put(1, static_cast<float>(k % 8), 0);
    Collision_PerformEvents();
    EXPECT_EQ(g_Collision.m_pairCount, 40);
    EXPECT_EQ(g_Collision.m_pairCapacity, 64);
    Collision_PerformEvents();
    EXPECT_EQ(g_Collision.m_pairCapacity, 64);
}

}  // namespace

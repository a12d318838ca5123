// The collision and placement queries: the tree and the plain scan agreeing on a randomised
// room, the solid-only free test, and the movement commands built on the placement tests.
#include <random>
#include <set>

#include "sprite_fixture.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/instance_iterator.h"

namespace {

struct Queries : SpriteWorld {
    void SetUp() override {
        SpriteWorld::SetUp();
        Error_SetRaiseHandler(nullptr);
    }
};

std::set<CInstance*> AsSet(const SQueryResults& r) { return {r.begin(), r.end()}; }

TEST_F(Queries, TreeAndScanAgreeOnARandomisedRoom) {
    Type(0, 1, 0);
    Type(1, 1, eObjectFlag_Solid);
    Type(2, 1, 0, Object_Find(1));
    std::mt19937 random(26);
    std::uniform_real_distribution<float> place(0, 600), scale(0.25f, 2.5f);
    for (int n = 0; n < 80; ++n) {
        CInstance* i = Place(n % 3, place(random), place(random));
        i->SetImageXScale(scale(random));
    }
    CInstance* self = made[0];
    for (int round = 0; round < 40; ++round) {
        // Some instances move between queries, so the refresh list is flushed into the tree.
        made[round % made.size()]->SetPosition(place(random), place(random));
        const float x1 = place(random), y1 = place(random), x2 = place(random), y2 = place(random);
        for (int target : {-3, 1}) {
            SQueryResults rect, line, placed;
            Command_CollisionRectangle(self, x1, y1, x2, y2, target, false, true, &rect);
            Command_CollisionLine(self, x1, y1, x2, y2, target, false, true, &line);
            Command_InstancePlace(self, x1, y1, target, &placed);
            // The instance-id target always scans.
            std::set<CInstance*> rectScan, lineScan, placeScan;
            for (CInstance* i : made) {
                if (target != -3 && !Instance_IsOfObject(i, target)) continue;
                if (Command_CollisionRectangle(self, x1, y1, x2, y2, i->i_id, false, true, nullptr)) rectScan.insert(i);
                if (Command_CollisionLine(self, x1, y1, x2, y2, i->i_id, false, true, nullptr)) lineScan.insert(i);
                if (Command_InstancePlace(self, x1, y1, i->i_id, nullptr)) placeScan.insert(i);
            }
            EXPECT_EQ(AsSet(rect), rectScan) << round << " target " << target;
            EXPECT_EQ(AsSet(line), lineScan) << round << " target " << target;
            EXPECT_EQ(AsSet(placed), placeScan) << round << " target " << target;
            // A line from right to left finds the same instances.
            SQueryResults back;
            Command_CollisionLine(self, x2, y2, x1, y1, target, false, true, &back);
            EXPECT_EQ(AsSet(back), lineScan) << round;
            EXPECT_EQ(Command_PlaceMeeting(self, target, x1, y1), !placeScan.empty());
            EXPECT_EQ(Command_PlaceEmpty(self, x1, y1, target), placeScan.empty());
        }
        EXPECT_EQ(self->i_x, made[0]->i_x);  // the place tests put self back
    }
}

TEST_F(Queries, PlaceFreeSeesOnlyLiveSolidInstances) {
    Type(0, 1, 0);
    Type(1, 1, eObjectFlag_Solid);
    CInstance* self = Place(0, 100, 100);
    CInstance* plain = Place(0, 140, 100);
    EXPECT_TRUE(Command_PlaceFree(self, 120, 100));
    EXPECT_FALSE(Command_PlaceEmpty(self, 120, 100, -3));
    EXPECT_TRUE(Command_PlaceEmpty(self, 120, 100, 1));
    CInstance* wall = Place(1, 140, 100);
    EXPECT_FALSE(Command_PlaceFree(self, 120, 100));
    wall->m_Instflags |= eInstanceFlag_Deactivated;
    EXPECT_TRUE(Command_PlaceFree(self, 120, 100));
    // The rollback form walks the room instead of the tree, with the same answers.
    wall->m_Instflags &= ~eInstanceFlag_Deactivated;
    g_RollbackGate.multiplayerActive = true;
    EXPECT_FALSE(Command_PlaceFree(self, 120, 100));
    g_RollbackGate.multiplayerActive = false;
    (void)plain;
    EXPECT_EQ(self->i_x, 100);
}

TEST_F(Queries, NearestFurthestAndCount) {
    Type(0, 1, 0);
    Type(1, 1, 0, Object_Find(0));
    CInstance* a = Place(0, 10, 0);
    CInstance* b = Place(1, -10, 0);  // as near as a, later in the list
    CInstance* c = Place(1, 50, 0);
    EXPECT_EQ(Command_InstanceNearest(0, 0, -3), a);
    EXPECT_EQ(Command_InstanceNearest(0, 0, 1), b);
    EXPECT_EQ(Command_InstanceFurthest(0, 0, 0), c);
    EXPECT_EQ(Command_InstanceNearest(0, 0, a->i_id), nullptr);
    EXPECT_EQ(Command_InstanceNumber(0), 3);
    EXPECT_EQ(Command_InstanceNumber(1), 2);
    // Changed into type 1 during this pass: counted before the type's lists follow.
    a->m_Instflags |= eInstanceFlag_RelinkQueued;
    a->i_objectindex = 1;
    CObject* old = a->m_pObject;
    a->m_pObject = Object_Find(1);
    Run_RelinkList.Add(a);
    EXPECT_EQ(Command_InstanceNumber(1), 3);
    Run_RelinkList.Clear();
    a->m_pObject = old;
    c->m_Instflags |= eInstanceFlag_Destroyed;
    EXPECT_EQ(Command_InstanceNumber(-3), 2);
    EXPECT_EQ(Command_InstanceNumber(c->i_id), 0);
    EXPECT_EQ(Command_InstanceNumber(-7), 0);
}

// A 32 x 32 box around self at (100, 100), from 84 to 116; the wall's left edge at 134.
struct Movement : Queries {
    CInstance* self = nullptr;
    void SetUp() override {
        Queries::SetUp();
        Type(0, 1, 0);
        Type(1, 1, eObjectFlag_Solid);
        self = Place(0, 100, 100);
        Place(1, 150, 100);
    }
};

TEST_F(Movement, ContactAndOutsideStepUntilTheTestChanges) {
    Command_MoveContact(self, 0, 0, false);
    EXPECT_TRUE(Command_PlaceFree(self, self->i_x, self->i_y));
    EXPECT_FALSE(Command_PlaceFree(self, self->i_x + 1, self->i_y));
    EXPECT_EQ(self->i_y, 100);
    const float contact = self->i_x;
    EXPECT_GT(contact, 110);
    // Already in contact: no further; a limit of 5 away from the wall moves exactly 5.
    Command_MoveContact(self, 0, 0, false);
    EXPECT_EQ(self->i_x, contact);
    Command_MoveContact(self, 180, 5, false);
    EXPECT_EQ(self->i_x, contact - 5);
    // From inside the wall contact does not move; outside steps back out.
    self->SetPosition(140, 100);
    Command_MoveContact(self, 180, 0, true);
    EXPECT_EQ(self->i_x, 140);
    Command_MoveOutside(self, 180, 0, false);
    EXPECT_TRUE(Command_PlaceFree(self, self->i_x, self->i_y));
    EXPECT_FALSE(Command_PlaceFree(self, self->i_x + 1, self->i_y));
}

TEST_F(Movement, BounceOffAWall) {
    // Simple: against a vertical wall only hspeed turns.
    self->SetPosition(110, 100);
    self->SetHSpeed(12);
    self->SetVSpeed(2);
    Command_MoveBounce(self, false, false);
    EXPECT_EQ(self->i_hspeed, -12);
    EXPECT_EQ(self->i_vspeed, 2);
    // Advanced, straight into the wall: the passing angles lie at r - k and r + k, so the
    // direction reverses.
    self->SetDirection(0);
    self->SetSpeed(12);
    Command_MoveBounce(self, true, false);
    EXPECT_FLOAT_EQ(self->i_direction, 180);
    // Inside the wall: back to the previous place first.
    self->i_xprevious = 100;
    self->i_yprevious = 90;
    self->SetPosition(140, 100);
    Command_MoveBounce(self, false, true);
    EXPECT_EQ(self->i_x, 100);
    EXPECT_EQ(self->i_y, 90);
}

TEST_F(Movement, SnapAndTowardsAPoint) {
    self->SetPosition(47, 13);
    Command_MoveSnap(self, 32, 0);
    EXPECT_EQ(self->i_x, 32);
    EXPECT_EQ(self->i_y, 13);
    Command_MoveTowardsPoint(self, 32, 23, 5);
    EXPECT_FLOAT_EQ(self->i_direction, 270);
    EXPECT_FLOAT_EQ(self->i_vspeed, 5);
}

}  // namespace

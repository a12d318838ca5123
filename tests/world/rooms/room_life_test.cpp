// A room's instance lists (depth order, deferred depth changes, deactivation, the dead-instance
// sweep) and its per-frame layer step and tile order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "zarnith/objects/collision.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"

namespace {

// Gives each test a fresh current room and drives that room's passes by hand, reading the results
// back from its linked lists. Instances made through At are linked into the room and also recorded
// in made, which owns them. Tests then change flags, depths or activation, run the matching pass
// and compare the list order. Room, instance, sprite and background state is global, so SetUp and
// TearDown reset it, and the room is released before the instances it still links to.
class RoomLifeTest : public ::testing::Test {
protected:
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    // Owns the instances, including swept ones: a sweep unlinks an instance but leaves its memory,
    // and tests read fields of swept instances afterwards.
    std::vector<CInstance*> made;

    void SetUp() override {
        Room_SetCurrent(room.get());
        // The first instance made gets the next id, 100001.
        Room_SetLastInstanceID(100000);
        g_InstanceLife = SInstanceLifeState{};
        g_DepthChangedList.Clear();
    }
    void TearDown() override {
        Room_SetCurrent(nullptr);
        room.reset();  // lets go of its instances; they are the test's to delete
        // std::unique only drops neighbouring repeats, so the pointers are sorted first; an
        // instance recorded twice is then still deleted once.
        std::sort(made.begin(), made.end());
        made.erase(std::unique(made.begin(), made.end()), made.end());
        for (CInstance* i : made) delete i;
        Collision_Free();
        // Some tests switch layer mode on and leave it on; this keeps it from reaching the next
        // test.
        g_InstanceSettings.layerMode = false;
        g_InstanceLife = SInstanceLifeState{};
        Sprite_ClearAll();
        Background_FreeAll();
    }
    CInstance* At(std::int32_t depth) {
        CInstance* i = room->CreateInstanceAtDepth(0, 0, depth, -1);
        made.push_back(i);
        return i;
    }
    // Walks m_pNext from the head. The deactivated list uses the same link, so an instance can
    // stand in only one of the two lists at a time.
    std::vector<CInstance*> Active() const {
        std::vector<CInstance*> list;
        for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) list.push_back(i);
        return list;
    }
    std::vector<CInstance*> Deactivated() const {
        std::vector<CInstance*> list;
        for (CInstance* i = room->m_pDeactiveFirst; i; i = i->m_pNext) list.push_back(i);
        return list;
    }
    // Sets both the flag and the count by hand, since the sweep is expected to bring the count
    // back to 0.
    void MarkDestroyed(CInstance* i) {
        i->m_Instflags |= eInstanceFlag_Destroyed;
        ++g_InstanceLife.deadCount;
    }
};

TEST_F(RoomLifeTest, ActiveListIsOrderedByDepthNewcomersLast) {
    CInstance* first0 = At(0);
    CInstance* second0 = At(0);
    CInstance* minus10 = At(-10);
    // Lower depth comes first: minus10 was made last yet leads, while the two at depth 0 keep the
    // order they were made in.
    EXPECT_EQ(Active(), (std::vector<CInstance*>{minus10, first0, second0}));
    EXPECT_EQ(room->m_activeCount, 3);
    EXPECT_EQ(first0->i_id, 100001);
    EXPECT_EQ(Instance_FindByID(100003), minus10);

    // A depth that is not a number fails every comparison: it goes to the front.
    auto* odd = new CInstance(0, 0, 100500, -1, true);
    // Made directly rather than through At, so it has to be recorded here to be deleted.
    made.push_back(odd);
    odd->i_depth = std::nanf("");
    room->AddInstance(odd);
    EXPECT_EQ(Active().front(), odd);
}

TEST_F(RoomLifeTest, DepthChangesWaitForTheirPass) {
    CInstance* a = At(10);
    CInstance* b = At(0);
    a->i_depth = -10;
    g_DepthChangedList.Add(a);
    // Writing i_depth and queuing the instance moves nothing yet: a already has depth -10 but
    // still stands behind b at 0.
    EXPECT_EQ(Active(), (std::vector<CInstance*>{b, a}));
    room->ProcessDepthChanges();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{a, b}));
    EXPECT_EQ(g_DepthChangedList.m_count, 0);

    // In layer mode the list keeps its order and the instance changes layer.
    g_InstanceSettings.layerMode = true;
    CInstance* c = At(20);
    // Saved now because the pass overwrites m_nLayerID.
    const std::int32_t oldLayer = c->m_nLayerID;
    c->i_depth = -30;
    g_DepthChangedList.Add(c);
    room->ProcessDepthChanges();
    // By depth, c at -30 would lead the list; it stays last, and only its layer changes.
    EXPECT_EQ(Active(), (std::vector<CInstance*>{a, b, c}));
    CLayer* layer = CLayerManager::GetLayerFromID(room.get(), c->m_nLayerID);
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(c->m_nLayerID, oldLayer);
    EXPECT_EQ(layer->m_depth, -30);
}

TEST_F(RoomLifeTest, DeactivationMovesBetweenTheLists) {
    CInstance* a = At(0);
    CInstance* b = At(0);
    CInstance* c = At(0);
    a->Deactivate();
    // Deactivate alone does not relink; this pass moves the instance. The list is cleared after
    // each pass so that the next one sees only later changes.
    room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{b, c}));
    EXPECT_EQ(Deactivated(), (std::vector<CInstance*>{a}));
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_InDeactivatedList);

    // Back behind the instances of its depth.
    a->Activate();
    room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    // All three have depth 0, so a, once first, comes back as the newest of them and ends last.
    EXPECT_EQ(Active(), (std::vector<CInstance*>{b, c, a}));
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_InDeactivatedList);

    // Deactivated and reactivated in one group: it keeps its place.
    b->Deactivate();
    b->Activate();
    room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    EXPECT_EQ(Active(), (std::vector<CInstance*>{b, c, a}));

    // A destroyed instance in the deactivated list is swept from there.
    c->Deactivate();
    room->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    MarkDestroyed(c);
    room->RemoveDeadInstances(false);
    EXPECT_TRUE(Deactivated().empty());
    EXPECT_EQ(room->m_deactiveCount, 0);
    EXPECT_EQ(Active(), (std::vector<CInstance*>{b, a}));
    // The sweep also drops the id from the lookup. Reading c here is valid because made still
    // holds it.
    EXPECT_EQ(Instance_FindByID(c->i_id), nullptr);
}

TEST_F(RoomLifeTest, SweepAboveTwoHundredFiftyRebuildsTheTree) {
    struct Case {
        int destroyed;
        bool rebuilt;
    };
    // The two counts sit on either side of the limit: 250 dead instances are removed one by one,
    // 251 trigger the rebuild.
    for (Case c : {Case{250, false}, Case{251, true}}) {
        CInstance* survivor = At(0);
        std::vector<CInstance*> doomed;
        // Depths cycle through 0, 1 and 2, so the dead are spread over the list instead of forming
        // one run at the survivor's depth.
        for (int k = 0; k < c.destroyed; ++k) doomed.push_back(At(k % 3));
        for (CInstance* i : doomed) {
            i->m_Instflags |= eInstanceFlag_Solid;
            i->UpdateInCollisionTree(i->i_bbox);
            MarkDestroyed(i);
        }
        CInstance* last = doomed.back();
        // Without this the flag check after the sweep would prove nothing, as an instance that
        // never entered the tree would also show the flag clear.
        ASSERT_TRUE(last->m_Instflags & eInstanceFlag_InCollisionTree);
        room->RemoveDeadInstances(false);
        EXPECT_EQ(Active(), (std::vector<CInstance*>{survivor})) << c.destroyed;
        EXPECT_EQ(g_InstanceLife.deadCount, 0);
        EXPECT_EQ(g_InstanceIdMap.Find(doomed.back()->i_id), nullptr);
        // A big sweep drops the tree before the removals, which then leave it alone; a small one
        // takes each instance out of it.
        EXPECT_EQ((last->m_Instflags & eInstanceFlag_InCollisionTree) != 0, c.rebuilt) << c.destroyed;
        // A tree must exist after both kinds of sweep, including the one that dropped it.
        EXPECT_NE(g_Collision.m_pTree, nullptr);
        // Clears out the survivor too, so the next case starts with an empty active list and its
        // dead count is exactly its own number.
        MarkDestroyed(survivor);
        room->RemoveDeadInstances(false);
    }
}

TEST_F(RoomLifeTest, LayerStepAnimatesBackgroundsAndTilemaps) {
    g_InstanceSettings.layerMode = true;
    CSprite* sprite = Sprite_Data(Sprite_AddEmpty());
    sprite->m_numFrames = 4;
    sprite->m_playbackSpeed = 1;
    sprite->m_playbackSpeedType = 1;
    // Tileset 0: 4 frames of 250,000 us; tileset 1 has no frame time, tileset 2 no frames.
    for (int k = 0; k < 3; ++k) {
        auto* tileset = new CBackground();
        tileset->m_framesPerTile = k == 2 ? 0 : 4;
        tileset->m_frameTime = k == 1 ? 0 : 250000;
        g_BackgroundTable.backgrounds.push_back(tileset);
        g_BackgroundTable.names.emplace_back("tileset");
    }
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, "l");
    layer->m_hspeed = 2;
    auto* forward = static_cast<CLayerBackgroundElement*>(CLayerManager::GetNewElement(eLayerElementType_Background));
    auto* backward = static_cast<CLayerBackgroundElement*>(CLayerManager::GetNewElement(eLayerElementType_Background));
    for (auto* e : {forward, backward}) {
        e->m_pBackground = new SLayerBackground();
        e->m_pBackground->speedType = 1;
        CLayerManager::AddNewElement(room.get(), layer, e, false);
    }
    // Set after the elements were added; the room steps these same objects, so the pointers kept
    // here see the changes.
    forward->m_pBackground->imageSpeed = 1;
    backward->m_pBackground->imageSpeed = -1;
    CLayerTilemapElement* maps[3];
    for (int k = 0; k < 3; ++k) {
        maps[k] = static_cast<CLayerTilemapElement*>(CLayerManager::GetNewElement(eLayerElementType_Tilemap));
        maps[k]->m_backgroundIndex = k;
        CLayerManager::AddNewElement(room.get(), layer, maps[k], false);
    }

    std::vector<float> forwardSeen, mapSeen;
    for (int step = 0; step < 4; ++step) {
        // The argument is the rate in steps per second. Tilemaps depend on it; the layer offset
        // moves by its speed once per step.
        room->UpdateLayers(3.0);
        forwardSeen.push_back(forward->m_pBackground->imageIndex);
        mapSeen.push_back(maps[0]->m_animationFrame);
        if (step == 0) {
            // One step back from frame 0 gives -1, which wraps to 3 in a sprite of 4 frames.
            EXPECT_FLOAT_EQ(backward->m_pBackground->imageIndex, 3);
        }
    }
    EXPECT_EQ(forwardSeen, (std::vector<float>{1, 2, 3, 0}));
    // 4 frames a second at 3 steps a second, wrapped at 4.
    ASSERT_EQ(mapSeen.size(), 4u);
    EXPECT_NEAR(mapSeen[0], 4.0 / 3, 1e-5);
    // 1,000,000 / 250,000 is 4 frames a second, or 4/3 a step. Three steps make 4, which wraps to
    // 0, and the fourth starts again at 4/3. The tolerance covers thirds that a float cannot hold
    // exactly.
    EXPECT_NEAR(mapSeen[2], 0, 1e-5);
    EXPECT_NEAR(mapSeen[3], 4.0 / 3, 1e-5);
    // Four steps at speed 2 make 8.
    EXPECT_FLOAT_EQ(layer->m_xoffset, 8);
    // Without a frame time or frames there is nothing to advance (no infinity, no NaN).
    EXPECT_EQ(maps[1]->m_animationFrame, 0);
    EXPECT_EQ(maps[2]->m_animationFrame, 0);
}

TEST_F(RoomLifeTest, TilesSortByDescendingDepthStably) {
    // The id only tells tiles of equal depth apart: 1 and 3 share depth 10 and must keep that
    // order ahead of 2 at depth 5.
    auto tile = [](float depth, std::int32_t id) {
        SRoomTile t;
        t.depth = depth;
        t.id = id;
        return t;
    };
    room->m_tiles = {tile(10, 1), tile(5, 2), tile(10, 3)};
    room->SortTiles();
    std::vector<std::int32_t> ids;
    for (const SRoomTile& t : room->m_tiles) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3, 2}));
}

}  // namespace

// Layers: ids, depth order, dynamic layers, element order, instances on layers, pools.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"

namespace {

// Fixture for the layer manager without any game file. A test makes layers directly in an empty
// room, makes bare instances with Make, and compares the resulting id lists. Layer mode, the id
// counters, the instance map and the life state are global, so they are set before a test and put
// back or cleared after it.
class LayersTest : public ::testing::Test {
protected:
    // Held by pointer so that TearDown can destroy the room at a chosen moment, before the
    // instances in the list below.
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    std::vector<CInstance*> made;

    void SetUp() override {
        g_InstanceSettings.layerMode = true;
        g_LayerManager.lastLayerId = 0;
        g_LayerManager.highestLoadedLayerId = 0;
        g_InstanceLife = SInstanceLifeState{};
    }
    void TearDown() override {
        room.reset();  // the layers go first: they point at the instances
        for (CInstance* i : made) {
            // The id leaves the global map before the object is deleted, so the map never leads to
            // freed memory.
            g_InstanceIdMap.Delete(i->i_id);
            delete i;
        }
        g_InstanceLife = SInstanceLifeState{};
        g_InstanceSettings.layerMode = false;
    }
    // Makes an instance that can be found by its id but is on no layer yet. The depth is written
    // straight to the field, so no layer changes until the test calls the manager. The fixture
    // owns the instance and deletes it in TearDown.
    CInstance* Make(std::int32_t id, float depth) {
        auto* i = new CInstance(0, 0, id, -1, false);
        i->i_depth = depth;
        g_InstanceIdMap.Insert(id, i);
        made.push_back(i);
        return i;
    }
    // Layer ids from the head of the room's list, which runs from the lowest depth to the highest.
    std::vector<std::int32_t> Order() const {
        std::vector<std::int32_t> ids;
        for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) ids.push_back(l->m_id);
        return ids;
    }
    static std::vector<std::int32_t> Elements(const CLayer* layer) {
        std::vector<std::int32_t> ids;
        for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) ids.push_back(e->m_id);
        return ids;
    }
};

TEST_F(LayersTest, MadeLayersTakeIdsAboveEveryLoadedId) {
    g_LayerManager.lastLayerId = 5;
    CLayerManager::NoteLoadedLayerID(1000);
    // Noting a smaller id must not lower the mark. It stays at 1000, which is also above
    // lastLayerId 5, so the next two layers get 1001 and 1002.
    CLayerManager::NoteLoadedLayerID(40);
    EXPECT_EQ(CLayerManager::AddLayer(room.get(), 0, "a")->m_id, 1001);
    EXPECT_EQ(CLayerManager::AddNewDynamicLayer(room.get(), 0)->m_id, 1002);
    // The layer was added as "a": finding it as "A" shows that layer names are compared without
    // regard to case.
    EXPECT_NE(CLayerManager::GetLayerFromName(room.get(), "A"), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), 1002)->m_dynamic, true);
}

TEST_F(LayersTest, DepthOrderAndMoves) {
    CLayer* first = CLayerManager::AddLayer(room.get(), 100, nullptr);
    CLayer* second = CLayerManager::AddLayer(room.get(), 100, nullptr);
    CLayer* high = CLayerManager::AddLayer(room.get(), 200, nullptr);
    CLayer* low = CLayerManager::AddLayer(room.get(), 0, nullptr);
    // A new layer goes after those of equal depth, so first stays in front of second although both
    // are at 100.
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{low->m_id, first->m_id, second->m_id, high->m_id}));
    // Moved down: before the layers of equal depth; moved up: after them.
    CLayerManager::SetLayerDepth(room.get(), high, 100, false);
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{low->m_id, high->m_id, first->m_id, second->m_id}));
    // Goes up from 0 to 100, so it passes the three layers already there and ends last.
    CLayerManager::SetLayerDepth(room.get(), low, 100, false);
    EXPECT_EQ(Order(), (std::vector<std::int32_t>{high->m_id, first->m_id, second->m_id, low->m_id}));
    CLayerManager::SetLayerDepthByID(room.get(), first->m_id, -5, false);
    EXPECT_EQ(Order().front(), first->m_id);
    // All moves so far relinked existing layers. Sharing depth 100 did not merge any of them.
    EXPECT_EQ(room->m_layerCount, 4);
}

// Checks the rule that an element list has three runs: active instances, other elements,
// deactivated instances. Code that adds or moves elements has to keep the runs apart.
TEST_F(LayersTest, ElementOrderRuns) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, nullptr);
    CInstance* active = Make(100001, 0);
    CInstance* asleep = Make(100002, 0);
    asleep->m_Instflags |= eInstanceFlag_Deactivated | eInstanceFlag_InDeactivatedList;
    CLayerManager::AddInstanceToLayer(room.get(), layer, asleep);  // in the deactivated list: at the tail
    CLayerManager::AddInstanceToLayer(room.get(), layer, active);  // an instance: at the head
    // Added after both instances, yet it must land between them. The tile that follows goes in
    // front of the sprite, as the newer of the two.
    const std::int32_t sprite =
        CLayerManager::AddNewElement(room.get(), layer, CLayerManager::GetNewElement(eLayerElementType_Sprite), true);
    const std::int32_t tile =
        CLayerManager::AddNewElement(room.get(), layer, CLayerManager::GetNewElement(eLayerElementType_Tile), true);
    // The room's lookup goes from an instance id to its element. Element ids are a separate
    // numbering, so the lists below cannot be compared with instance ids.
    const std::int32_t activeElement = room->m_InstanceElementLookup.Find(100001)->v->m_id;
    const std::int32_t asleepElement = room->m_InstanceElementLookup.Find(100002)->v->m_id;
    // Active instances, then the other elements (newest first), then deactivated instances.
    EXPECT_EQ(Elements(layer), (std::vector<std::int32_t>{activeElement, tile, sprite, asleepElement}));

    // Activation changes move the element to the head or the tail.
    asleep->m_Instflags &= ~static_cast<std::uint32_t>(eInstanceFlag_Deactivated);
    CLayerManager::ReorderInstanceElement(room.get(), asleep);
    active->m_Instflags |= eInstanceFlag_Deactivated;
    CLayerManager::ReorderInstanceElement(room.get(), active);
    EXPECT_EQ(Elements(layer), (std::vector<std::int32_t>{asleepElement, tile, sprite, activeElement}));

    // The optional last argument returns the layer on which the element was found.
    CLayer* found = nullptr;
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), sprite, &found)->m_type, eLayerElementType_Sprite);
    EXPECT_EQ(found, layer);
    CLayerManager::RemoveElement(room.get(), sprite, true, false);
    EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), sprite), nullptr);
    EXPECT_EQ(layer->m_elements.count, 3);
}

// Takes instances through depth changes on dynamic layers and on one from the data. Two things
// decide the outcome: whether the instance is alone on a dynamic layer, and how far the depth
// moves.
TEST_F(LayersTest, InstancesFollowTheirDepth) {
    // A layer has a whole-number depth, so -20.7 is cut toward zero to -20. The instance then
    // takes -20 back from the layer.
    CInstance* a = Make(100001, -20.7f);
    CLayerManager::AddInstance(room.get(), a);
    CLayer* layer = CLayerManager::GetLayerFromID(room.get(), a->m_nLayerID);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->m_dynamic);
    EXPECT_EQ(layer->m_depth, -20);
    EXPECT_FLOAT_EQ(a->i_depth, -20);
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_OnLayer);

    // Alone on its dynamic layer, a small change moves the layer.
    a->i_depth = -10;
    CLayerManager::ChangeInstanceDepth(room.get(), a);
    EXPECT_EQ(a->m_nLayerID, layer->m_id);
    EXPECT_EQ(layer->m_depth, -10);
    // A large change moves the instance to another layer; the emptied one goes.
    const std::int32_t old = layer->m_id;
    // From -10 to 30 is a change of 40, where the step of 10 before it still moved the layer
    // along.
    a->i_depth = 30;
    CLayerManager::ChangeInstanceDepth(room.get(), a);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), old), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), a->m_nLayerID)->m_depth, 30);

    // Sharing its layer, even a small change changes the layer.
    CInstance* b = Make(100002, 30);
    CLayerManager::AddInstance(room.get(), b);
    EXPECT_EQ(b->m_nLayerID, a->m_nLayerID);
    // The step is again 10, but moving the shared layer would drag the other instance with it.
    b->i_depth = 40;
    CLayerManager::ChangeInstanceDepth(room.get(), b);
    EXPECT_NE(b->m_nLayerID, a->m_nLayerID);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), b->m_nLayerID)->m_depth, 40);

    // Moving a lone layer onto another dynamic layer's depth merges the two.
    b->i_depth = 30;
    CLayerManager::ChangeInstanceDepth(room.get(), b);
    EXPECT_EQ(b->m_nLayerID, a->m_nLayerID);
    EXPECT_EQ(room->m_layerCount, 1);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), a->m_nLayerID)->m_elements.count, 2);

    // On a layer from the room data, a small change still leaves it; that layer stays.
    CLayer* data = CLayerManager::AddLayer(room.get(), 500, "data");
    CInstance* c = Make(100003, 500);
    CLayerManager::AddInstanceToLayer(room.get(), data, c);
    // A step of 5 by a lone instance would move a dynamic layer. This layer was made with AddLayer
    // and is not dynamic, so the instance leaves and the layer stays behind, empty.
    c->i_depth = 505;
    CLayerManager::ChangeInstanceDepth(room.get(), c);
    EXPECT_NE(c->m_nLayerID, data->m_id);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), data->m_id), data);
    EXPECT_EQ(data->m_elements.count, 0);
}

TEST_F(LayersTest, MergeKeepsTheThreeRuns) {
    CInstance* a = Make(100001, 10);
    CInstance* asleepA = Make(100002, 10);
    asleepA->m_Instflags |= eInstanceFlag_Deactivated | eInstanceFlag_InDeactivatedList;
    CInstance* b = Make(100003, 20);
    CInstance* asleepB = Make(100004, 20);
    asleepB->m_Instflags |= eInstanceFlag_Deactivated | eInstanceFlag_InDeactivatedList;
    // The first two share a dynamic layer at depth 10, the last two one at depth 20.
    for (CInstance* i : {a, asleepA, b, asleepB}) CLayerManager::AddInstance(room.get(), i);
    CLayer* target = CLayerManager::GetLayerFromID(room.get(), a->m_nLayerID);
    CLayer* moving = CLayerManager::GetLayerFromID(room.get(), b->m_nLayerID);
    const std::int32_t sprite =
        CLayerManager::AddNewElement(room.get(), moving, CLayerManager::GetNewElement(eLayerElementType_Sprite), false);
    // Looks the element up when called, so after the merge it still gives the ids to compare with.
    auto element = [&](CInstance* i) { return room->m_InstanceElementLookup.Find(i->i_id)->v->m_id; };
    // Moving to depth 10 with merging allowed empties this layer into the other and removes it, so
    // the pointer is not used again below.
    CLayerManager::SetLayerDepth(room.get(), moving, 10, true);
    EXPECT_EQ(room->m_layerCount, 1);
    // The moved instances come before those already there within their own run: b before a, and
    // asleepB before asleepA. The sprite keeps its id and its place between the runs.
    EXPECT_EQ(Elements(target),
              (std::vector<std::int32_t>{element(b), element(a), sprite, element(asleepB), element(asleepA)}));
    // Merging must also rewrite the layer id stored in each moved instance, or later lookups would
    // search for a layer that is gone.
    EXPECT_EQ(asleepB->m_nLayerID, target->m_id);
    EXPECT_EQ(target->m_elements.count, 5);
}

// Provokes two contradictions between instances and layers. Both print a message and leave the
// layers as they were.
TEST_F(LayersTest, IntegrityMessages) {
    CLayer* one = CLayerManager::AddLayer(room.get(), 0, nullptr);
    CLayer* two = CLayerManager::AddLayer(room.get(), 1, nullptr);
    CInstance* a = Make(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), one, a);

    ::testing::internal::CaptureStdout();
    // The instance is on the other layer, so the call reports the mismatch and removes nothing.
    CLayerManager::RemoveInstanceFromLayer(room.get(), two, a);
    // A second instance under the same id while the element still holds the first.
    CInstance* twin = Make(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), two, twin);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Make entered the twin in the map under the same id. This enters the first instance there
    // again before the rest of the test works with it.
    g_InstanceIdMap.Insert(100001, a);
    EXPECT_NE(out.find("Layer system integrity compromised, instance 100001 not on layer " + std::to_string(two->m_id)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Attempting to add instance 100001 multiple times to a layer"), std::string::npos) << out;
    EXPECT_EQ(a->m_nLayerID, one->m_id);
    EXPECT_EQ(two->m_elements.count, 0);
    // The refused twin must not carry the flag, or it would count as placed without having an
    // element.
    EXPECT_FALSE(twin->m_Instflags & eInstanceFlag_OnLayer);

    // Adding an instance already on a layer does nothing.
    CLayerManager::AddInstanceToLayer(room.get(), two, a);
    EXPECT_EQ(a->m_nLayerID, one->m_id);
    // Removing the last instance of a layer from the data leaves the layer.
    CLayerManager::RemoveInstance(room.get(), a);
    EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), one->m_id), one);
    EXPECT_EQ(a->m_nLayerID, -1);
}

TEST_F(LayersTest, DestroyingALayerDestroysItsInstances) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, nullptr);
    CInstance* a = Make(100001, 0);
    CLayerManager::AddInstanceToLayer(room.get(), layer, a);
    // An instance element that stands for no instance. Destroying the layer has to get past it
    // without counting a death.
    auto* placeholder = CLayerManager::GetNewInstanceElement();
    placeholder->m_instanceID = -14;
    CLayerManager::AddNewElement(room.get(), layer, placeholder, false);
    CLayerManager::DestroyLayer(room.get(), layer->m_id);
    // Destroyed (for the next sweep); -14 destroys nothing.
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_Destroyed);
    EXPECT_EQ(g_InstanceLife.deadCount, 1);
    EXPECT_EQ(room->m_layerCount, 0);
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_OnLayer);
}

TEST_F(LayersTest, RoomStartPlacesInstancesAndBuildsTileLists) {
    CLayer* layer = CLayerManager::AddLayer(room.get(), 0, nullptr);
    auto* tiles = static_cast<CLayerTileListElement*>(CLayerManager::GetNewElement(eLayerElementType_OldTilemap));
    // A block holds 32 tiles, so 33 tiles need two blocks and the last has one in use: the entry
    // at index 32.
    tiles->m_tileCount = 33;
    tiles->m_pTiles = new SRoomTileEntry[33]();
    tiles->m_pTiles[32].colour = 0xFF000010;
    CLayerManager::AddNewElement(room.get(), layer, tiles, false);
    // The test enters this instance in the global id map but does not put it on a layer. Building
    // the runtime data has to do that.
    CInstance* a = Make(100001, 7);
    CLayerManager::BuildRoomRuntimeData(room.get());
    EXPECT_EQ(tiles->m_blockCount, 2);
    EXPECT_EQ(tiles->m_pBlockLast->used, 1);
    // The top byte 0xFF of 0xFF000010 is split off as alpha, which leaves a blend of 0x10.
    EXPECT_EQ(tiles->m_pBlockLast->tiles[0].blend, 0x10u);
    EXPECT_TRUE(a->m_Instflags & eInstanceFlag_OnLayer);
    EXPECT_EQ(CLayerManager::GetLayerIDOfInstance(room.get(), 100001), a->m_nLayerID);
    // Undoes the build: the tile blocks go and the instance is taken off its layer.
    CLayerManager::CleanRoomLayerRuntimeData(room.get());
    EXPECT_EQ(tiles->m_blockCount, 0);
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_OnLayer);
}

TEST_F(LayersTest, DepthsBeyond32BitsGoToLayersAtTheEndOfTheirSide) {
    struct Case {
        float depth;
        std::int32_t layerDepth;
    };
    // Converting such floats straight to an integer is undefined in C++, so the values are limited
    // first and NaN becomes 0. The smallest value is written as a subtraction because 2147483648
    // does not fit a 32-bit int.
    const Case cases[] = {{1e10f, 2147483647}, {-1e10f, -2147483647 - 1}, {std::nanf(""), 0}};
    std::int32_t id = 100001;
    for (const Case& c : cases) {
        CInstance* i = Make(id++, c.depth);
        CLayerManager::AddInstance(room.get(), i);
        CLayer* layer = CLayerManager::GetLayerFromID(room.get(), i->m_nLayerID);
        ASSERT_NE(layer, nullptr) << c.depth;
        EXPECT_EQ(layer->m_depth, c.layerDepth) << c.depth;
        // The depth it took from the layer names that layer again.
        CLayerManager::ChangeInstanceDepth(room.get(), i);
        EXPECT_EQ(i->m_nLayerID, layer->m_id) << c.depth;
    }
}

TEST_F(LayersTest, PoolsGrowByDoubling) {
    CLayerManager::InitPools();
    const int instancePool = 2;
    std::vector<CLayerInstanceElement*> taken;
    const std::int32_t growth = CLayerManager::PoolGrowth(instancePool);
    // Measured instead of assumed, since the pools are global and other code may already have
    // taken records.
    const std::int32_t free = CLayerManager::PoolFree(instancePool);
    // The bound is inclusive on purpose: it takes one record more than are free, and that last one
    // forces the pool to grow.
    for (std::int32_t i = 0; i <= free; ++i) taken.push_back(CLayerManager::GetNewInstanceElement());
    EXPECT_EQ(CLayerManager::PoolGrowth(instancePool), growth * 2);
    // The growth made as many records as the old growth count, and one of them was handed out at
    // once. Returning the free + 1 taken records later gives free + growth.
    EXPECT_EQ(CLayerManager::PoolFree(instancePool), growth - 1);
    EXPECT_EQ(taken.back()->m_type, eLayerElementType_Instance);
    EXPECT_EQ(taken.back()->m_instanceID, -1);
    for (auto* e : taken) CLayerManager::ReleaseElement(e);
    EXPECT_EQ(CLayerManager::PoolFree(instancePool), free + growth);
    // The first filling counts as no growth: the next growth makes as many records as it did, so
    // every growth brings the records made to the next growth count.
    for (int pool = 0; pool < 10; ++pool) EXPECT_EQ(CLayerManager::PoolMade(pool), CLayerManager::PoolGrowth(pool)) << pool;
}

TEST_F(LayersTest, TilemapResizeKeepsTheOverlap) {
    CLayerTilemapElement map;
    map.m_mapWidth = 4;
    map.m_mapHeight = 3;
    map.m_pTiles = new TileData[12];
    // Numbers the cells 1 to 12 row by row, four to a row, so a value tells where its cell came
    // from.
    for (int i = 0; i < 12; ++i) map.m_pTiles[i] = static_cast<TileData>(i + 1);
    // A width of 0 is raised to 1. The first column survives, at old indices 0, 4 and 8 with the
    // values 1, 5 and 9, and the two added rows are zero.
    map.Resize(0, 5);
    EXPECT_EQ(map.m_mapWidth, 1);
    EXPECT_EQ(map.m_mapHeight, 5);
    EXPECT_EQ((std::vector<TileData>(map.m_pTiles, map.m_pTiles + 5)), (std::vector<TileData>{1, 5, 9, 0, 0}));
    // This element is a local and not a pool record, so the test frees the array it holds after
    // the resize.
    delete[] map.m_pTiles;
}

}  // namespace

// Layers built from the ROOM entries our builder writes, and their copies into live rooms.
#include <cstring>

#include "room_test_support.h"
#include "loader_test_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/vm/code.h"

namespace {

using namespace loadertest;

// Fixture for layers that come from a game file. A test describes its layers as builder records,
// wraps them in a one-room project, has BuildFile turn that into bytes and Load read them, then
// inspects the template room. Two tests go on to copy that room into a CRoom of their own, so
// template and copy can be compared side by side.
class LayersDataTest : public RoomDataTest {
protected:
    void SetUp() override {
        // New layer ids are taken above these global counters. A value left by an earlier test
        // would shift the exact ids expected below, such as 5001 for the made layer and 41 for the
        // sequence layer.
        RoomDataTest::SetUp();
        g_LayerManager.lastLayerId = 0;
        g_LayerManager.highestLoadedLayerId = 0;
    }
    // Wraps the layers in a single room at index 0. The room order has to name it, because a file
    // with rooms but no order is refused by the loader.
    static databuild::Project Game(std::vector<databuild::SRoomLayer> layers) {
        databuild::Project p;
        p.header.roomOrder = {0};
        databuild::Room r;
        r.name = "rm";
        r.layers = std::move(layers);
        p.rooms = {r};
        return p;
    }
    // The names of a layer's elements in list order.
    static std::vector<std::string> Names(const CLayer* layer) {
        // Follows the forward links from the head, so the result shows insertion order as well as
        // content. Elements without a name, here the tiles, show up as "-".
        std::vector<std::string> out;
        for (const CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink)
            out.push_back(e->m_pName ? e->m_pName : "-");
        return out;
    }
};

// Sets just the name and the index. The other fields keep the builder's defaults until a test
// changes them, as the first test does with a sprite's position.
databuild::SRoomLayerAsset Asset(const char* name, std::int32_t index) {
    databuild::SRoomLayerAsset a;
    a.name = name;
    a.index = index;
    return a;
}

// Follows one set of layers through three stages: the template the loader makes, a copy into a
// live room, and a duplicate of the template. The steps build on each other: the mask and the
// dynamic layer added to the template on the way are there to be looked for in the copies.
TEST_F(LayersDataTest, TemplateAndCopyOrderOfAnAssetsLayer) {
    databuild::SRoomLayer assets;
    assets.name = "Assets";
    assets.kind = 3;
    assets.id = 5000;
    assets.depth = 100;
    databuild::RoomTile t1, t2;
    t1.x = 1;
    t2.x = 2;
    // The top byte is the alpha and the low 24 bits are the blend colour: 0x80 becomes 128/255,
    // about 0.502, and 0x102030 remains.
    t2.colour = 0x80102030;
    assets.tiles = {t1, t2};
    assets.sprites = {Asset("S1", 3), Asset("S2", 4)};
    assets.sprites[1].position = 2.5f;
    assets.sequences = {Asset("Q1", 7)};
    databuild::SRoomLayer tiles;
    tiles.name = "Tiles";
    tiles.kind = 4;
    tiles.id = 12;
    tiles.depth = 200;
    tiles.tileset = 2;
    tiles.mapWidth = 2;
    tiles.mapHeight = 1;
    // The second cell has a high bit set, so comparing it later proves that the whole 32-bit word
    // is kept and not just the low tile number.
    tiles.cells = {5, 0x10000006};
    databuild::SRoomLayer front = tiles;  // a negative tileset makes no element
    front.name = "Front";
    front.id = 13;
    front.depth = -50;
    front.tileset = -1;
    LoadResult r = Load(BuildFile(Game({assets, tiles, front})));
    ASSERT_TRUE(r.ok) << r.out;
    CRoom* room = Room_GetRoom(0);
    ASSERT_NE(room, nullptr);

    // Layers in depth order, ids from the data; a made layer goes above the highest one.
    std::vector<std::int32_t> ids;
    for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) ids.push_back(l->m_id);
    // The depths are -50, 100 and 200, although the file lists the layers as 100, 200, -50:
    // sorting happens while loading and does not rely on file order.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{13, 5000, 12}));
    EXPECT_EQ(CLayerManager::GetLayerFromID(room, 13)->m_elements.count, 0);

    CLayer* layer = CLayerManager::GetLayerFromID(room, 5000);
    ASSERT_NE(layer, nullptr);
    EXPECT_STREQ(layer->m_pName, "Assets");
    // The name points into the loaded game data instead of being a private string, so it is valid
    // just as long as that data stays loaded.
    EXPECT_TRUE(Wad_ContainsPointer(layer->m_pName));
    // Each element went to the head: sequences first, then sprites, then tiles, all reversed.
    EXPECT_EQ(Names(layer), (std::vector<std::string>{"Q1", "S2", "S1", "-", "-"}));
    // The cast relies on the order checked above: Q1 is at the head, so its successor is S2.
    auto* s2 = static_cast<CLayerSpriteElement*>(layer->m_elements.first->m_flink);
    EXPECT_EQ(s2->m_spriteIndex, 4);
    EXPECT_FLOAT_EQ(s2->m_imageIndex, 2.5f);
    // The record has one position value, and it fills both the image index and the sequence
    // position.
    EXPECT_FLOAT_EQ(s2->m_sequencePos, 2.5f);
    // The first tile was pushed down to the tail by all later head insertions, so the one before
    // the last is the second tile, with x 2.
    auto* t2e = static_cast<CLayerTileElement*>(layer->m_elements.last->m_blink);
    EXPECT_FLOAT_EQ(t2e->m_x, 2);
    EXPECT_EQ(t2e->m_blend, 0x102030u);
    EXPECT_NEAR(t2e->m_alpha, 128.0f / 255.0f, 1e-6);
    EXPECT_TRUE(t2e->m_visible);

    CLayer* tilemapLayer = CLayerManager::GetLayerFromID(room, 12);
    auto* map = static_cast<CLayerTilemapElement*>(tilemapLayer->m_elements.first);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->m_backgroundIndex, 2);
    EXPECT_TRUE(Wad_ContainsPointer(map->m_pTiles));  // cells stay in the game data
    EXPECT_EQ(map->m_pTiles[1], 0x10000006u);
    // Changes the template's mask to a value the copy must not show. Without this the check for
    // the pool value further down could not tell a reset from a plain copy.
    map->m_mask = 0x5;

    // The copy a live room receives: same ids, elements in source order reversed, tilemap mask
    // back at its pool value and cells of its own.
    CRoom live;
    // Added to the template before the copy is made. Its id is one above 5000, the highest loaded
    // id, and its depth of 300 puts it last.
    CLayer* dyn = CLayerManager::AddNewDynamicLayer(room, 300);
    EXPECT_EQ(dyn->m_id, 5001);
    CLayerManager::CopyRoomLayers(&live, room);
    CLayer* copied = CLayerManager::GetLayerFromID(&live, 5000);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(Names(copied), (std::vector<std::string>{"-", "-", "S1", "S2", "Q1"}));
    std::vector<std::int32_t> sourceIds, copyIds;
    // Inserting at the front reverses the source ids, so they line up with the copy's reversed
    // list. Equal vectors mean that elements keep their ids when copied.
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) sourceIds.insert(sourceIds.begin(), e->m_id);
    for (CLayerElementBase* e = copied->m_elements.first; e; e = e->m_flink) copyIds.push_back(e->m_id);
    EXPECT_EQ(copyIds, sourceIds);
    // The back pointer must name the copy's layer. If it still named the template's, work on a
    // live element would reach into the template room.
    EXPECT_EQ(CLayerManager::GetElementFromID(&live, copyIds[0])->m_layer, copied);
    ASSERT_NE(CLayerManager::GetLayerFromID(&live, 5001), nullptr);
    // The layer made at run time arrives in the copy as an ordinary one. This matters later: an
    // emptied dynamic layer is removed, while an ordinary one stays.
    EXPECT_FALSE(CLayerManager::GetLayerFromID(&live, 5001)->m_dynamic);
    auto* mapCopy = static_cast<CLayerTilemapElement*>(CLayerManager::GetLayerFromID(&live, 12)->m_elements.first);
    EXPECT_EQ(mapCopy->m_mask, 0x7FFFFFFFu);
    // Separate cells let a live room change its tilemap without altering the game data that later
    // copies start from.
    EXPECT_NE(mapCopy->m_pTiles, map->m_pTiles);
    EXPECT_EQ(mapCopy->m_pTiles[1], 0x10000006u);
    ids.clear();
    for (CLayer* l = live.m_pLayerFirst; l; l = l->m_pNext) ids.push_back(l->m_id);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{13, 5000, 12, 5001}));

    // A duplicated room carries the layers too.
    CRoom* duplicate = Room_GetRoom(Room_Duplicate(0));
    ASSERT_NE(duplicate, nullptr);
    // Three loaded layers and the one added to the template above. The names below are reversed
    // once, which shows that the duplicate was taken from the template and not from the live copy.
    EXPECT_EQ(duplicate->m_layerCount, 4);
    EXPECT_EQ(Names(CLayerManager::GetLayerFromID(duplicate, 5000)), (std::vector<std::string>{"-", "-", "S1", "S2", "Q1"}));
}

TEST_F(LayersDataTest, EffectParametersFromTheirTexts) {
    databuild::SRoomLayer l;
    l.name = "Fx";
    l.kind = 6;
    l.id = 3;
    l.effectType = "_filter_tint";
    l.effectsEnabled = 0;
    // An entry is a kind, a name and a text. These six entries end up as four parameters: the two
    // B entries join into one, and the image path under "tex" leaves none, so C and D follow at
    // indices 2 and 3.
    l.effectParams = {{0, "A", "0.5"},
                      {1, "B", "#FF336699"},
                      {1, "B", "#00000000"},
                      {2, "tex", "images/noise.png"},
                      {1, "C", "#0123456789ABCDEF0"},  // too long for its buffer: 0
                      {2, "D", "text"}};
    LoadResult r = Load(BuildFile(Game({l})));
    ASSERT_TRUE(r.ok) << r.out;
    CLayer* layer = CLayerManager::GetLayerFromID(Room_GetRoom(0), 3);
    ASSERT_NE(layer, nullptr);
    EXPECT_FALSE(layer->m_effectEnabled);
    EXPECT_FALSE(layer->m_effectDrawn);
    const SLayerEffectInfo* fx = layer->m_pEffectInfo;
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(fx->typeName, "_filter_tint");
    EXPECT_FALSE(fx->singleLayer);  // an effect layer
    ASSERT_EQ(fx->paramCount, 4);
    EXPECT_STREQ(fx->params[0].name, "A");
    ASSERT_EQ(fx->params[0].count, 1);
    EXPECT_FLOAT_EQ(fx->params[0].Floats()[0], 0.5f);
    EXPECT_STREQ(fx->params[1].name, "B");
    // Two colours under one name, four floats for each.
    ASSERT_EQ(fx->params[1].count, 8);
    const float* b = fx->params[1].Floats();
    // The floats run from the last pair of digits to the first. #FF336699 gives 0x99, 0x66, 0x33
    // and 0xFF over 255, that is 0.6, 0.4, 0.2 and 1.
    EXPECT_FLOAT_EQ(b[0], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(b[1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(b[2], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(b[3], 1.0f);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(b[i], 0.0f);
    EXPECT_STREQ(fx->params[2].name, "C");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fx->params[2].Floats()[i], 0.0f);
    EXPECT_EQ(fx->params[3].kind, SLayerEffectParam::kText);
    EXPECT_STREQ(fx->params[3].Texts()[0], "text");

    // A copy owns a copy of the description.
    CRoom live;
    CLayerManager::CopyRoomLayers(&live, Room_GetRoom(0));
    const SLayerEffectInfo* copy = CLayerManager::GetLayerFromID(&live, 3)->m_pEffectInfo;
    ASSERT_NE(copy, nullptr);
    // The copy is deep, down to the strings compared below, so neither layer's description depends
    // on the lifetime of the other.
    ASSERT_NE(copy, fx);
    EXPECT_EQ(copy->paramCount, 4);
    EXPECT_NE(copy->params[3].Texts()[0], fx->params[3].Texts()[0]);
    EXPECT_STREQ(copy->params[3].Texts()[0], "text");
    EXPECT_FALSE(copy->singleLayer);
}

// Starts from a file that loads and damages one word per case. The layout returned by BuildFile
// says where the room entry is, and the other positions are found by following offsets from there.
TEST_F(LayersDataTest, CorruptLayerRecordsAreRefused) {
    databuild::SRoomLayer instances;
    instances.name = "Instances";
    instances.id = 1;
    instances.instanceIds = {100001};
    databuild::SRoomLayer assets = instances;
    assets.kind = 3;
    assets.id = 2;
    assets.sprites = {Asset("S", 1)};
    databuild::SRoomLayer tiles = instances;
    tiles.kind = 4;
    tiles.id = 3;
    tiles.tileset = 0;
    tiles.mapWidth = tiles.mapHeight = 1;
    databuild::SRoomLayer fx = instances;
    fx.kind = 6;
    fx.id = 4;
    fx.effectType = "blur";
    fx.effectParams = {{0, "size", "4"}};
    databuild::Layout layout;
    databuild::Project p = Game({instances, assets, tiles, fx});
    const std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    auto word = [&](std::uint32_t at) { return Word(bytes, at); };
    // The word at 88 in the room entry is the offset of the layer list. The list starts with a
    // count, so the four record offsets follow at 4, 8, 12 and 16.
    const std::uint32_t list = word(layout.roomEntry[0] + 88);
    const std::uint32_t instancesAt = word(list + 4), assetsAt = word(list + 8), tilesAt = word(list + 12),
                        fxAt = word(list + 16);
    const auto fileSize = static_cast<std::uint32_t>(bytes.size());
    // One word to overwrite and a piece of the message it must produce. Data that depends on the
    // layer's kind starts at 0x30 when there are no effect parameters. Some counts are picked for
    // their products: 0x40000000 instance ids of four bytes make 2^32, which is zero in 32-bit
    // arithmetic, so a size check that wraps would let it through. Writing 'x' over the effect
    // value turns its text "4" into "x".
    struct Case {
        const char* what;
        std::uint32_t at;
        std::uint32_t value;
        const char* says;
    } cases[] = {
        {"layer list outside the chunk", layout.roomEntry[0] + 88, fileSize + 4, "layer list"},
        {"layer count", list, 0x10000000, "does not fit"},
        {"layer record outside the chunk", list + 4, fileSize - 8, "outside"},
        {"layer record misaligned", list + 4, instancesAt + 2, "not aligned"},
        {"layer name outside the file", instancesAt, fileSize + 9, "outside the file"},
        {"instance count", instancesAt + 0x30, 0x40000000, "instance count"},
        {"effect parameter count", fxAt + 0x2C, 0x20000000, "effect parameter count"},
        {"effect value not a number", word(fxAt + 0x30 + 8), 'x', "is not a number"},
        {"sprite list outside the chunk", assetsAt + 0x30 + 4, fileSize + 64, "outside"},
        {"sprite record outside the chunk", word(assetsAt + 0x30 + 4) + 4, fileSize - 4, "outside"},
        {"tilemap size", tilesAt + 0x30 + 4, 0x10000, "does not fit"},
        {"tilemap height negative", tilesAt + 0x30 + 8, 0xFFFFFFFF, "does not fit"},
    };
    for (const Case& c : cases) ExpectDamagedLoadRefused(bytes, c.at, c.value, "ROOM", c.what, c.says);
    // Clears what the refused loads left. The final load shows that the refusals came from the
    // damage and not from the file itself.
    ResetLoader();
    EXPECT_TRUE(Load(bytes).ok);  // the undamaged file loads
}

TEST_F(LayersDataTest, StoredSequencesGetTheirLayer) {
    databuild::Project p = Game({});
    p.rooms[0].formatVersion = 3;
    // The -1 names no sequence and makes no element. The other two each go to the head, so 4, 6 is
    // read back as 6, 4.
    p.rooms[0].sequences = {4, -1, 6};
    databuild::SRoomLayer l;
    l.id = 40;
    p.rooms[0].layers = {l};
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    CRoom* room = Room_GetRoom(0);
    CLayer* layer = CLayerManager::GetLayerFromName(room, "sequence");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->m_id, 41);
    EXPECT_EQ(layer->m_depth, 0);
    std::vector<std::int32_t> indices;
    for (CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) {
        // Loading makes the elements but does not set up their runtime data.
        EXPECT_FALSE(e->m_bRuntimeDataInitialised);
        indices.push_back(static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex);
    }
    EXPECT_EQ(indices, (std::vector<std::int32_t>{6, 4}));
    // The id given to the made layer counts as a loaded one, so layers made afterwards start above
    // 41.
    EXPECT_EQ(g_LayerManager.highestLoadedLayerId, 41);

    // Format version 1 has neither list, whatever the entry holds.
    ResetLoader();
    p.rooms[0].formatVersion = 1;
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    // Neither 7 nor 9 is the offset of a real list. A reader that followed them in format version
    // 1 would not get through the load with zero layers.
    PutWord(&bytes, layout.roomEntry[0] + 88, 7);
    PutWord(&bytes, layout.roomEntry[0] + 92, 9);
    r = Load(bytes);
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Room_GetRoom(0)->m_layerCount, 0);
}

}  // namespace

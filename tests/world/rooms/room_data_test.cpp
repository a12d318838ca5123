// Rooms written by our builder and read back through the loader's ROOM reader.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "room_test_support.h"
#include "loader_test_support.h"
#include "zarnith/effects/effects.h"
#include "zarnith/objects/event.h"
#include "zarnith/sprites/background.h"
#include "zarnith/objects/instance.h"
#include "zarnith/physics/physics_world.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/vm/code.h"

namespace {

using namespace loadertest;

// Makes a code entry with a body of one word. The tests attach such entries to rooms and instances
// and recognise them by name, so nothing here depends on running them.
databuild::Code Code(const char* name) {
    databuild::Code c;
    c.name = name;
    c.words = {0x9D0F0000};
    return c;
}

// A room with something of everything.
databuild::Room FullRoom() {
    // The values differ from the defaults so that a field left unread or read from the wrong place
    // shows up. Code numbers 0 and 1 refer to the two entries that GameWith adds, so a project
    // using this room needs both.
    databuild::Room r;
    r.name = "rm_full";
    r.caption = "Full";
    r.width = 1024;
    r.height = 768;
    r.speed = 60;
    r.persistent = 1;
    r.colour = 0x123456;
    r.showColour = 0;
    r.creationCode = 0;
    // This value turns on the views, the clearing of the view background and the clearing of the
    // display buffer. The legacy test uses 4, which leaves views off and stops the clearing of the
    // display buffer.
    r.flags = 3;
    r.physics = 1;
    // Both gravities have a fraction, and one is negative, so cutting toward zero can be told
    // apart from rounding down.
    r.gravityX = 9.9f;
    r.gravityY = -3.5f;
    r.pixelsToMetres = 0.25f;
    databuild::RoomBackground b;
    b.visible = 1;
    b.index = 3;
    b.x = 5;
    b.y = -7;
    b.tileH = 0;
    b.hspeed = 2;
    b.stretch = 1;
    // The second record is all defaults, which reads back as index -1.
    r.backgrounds = {b, databuild::RoomBackground{}};
    databuild::SRoomView v;
    v.visible = 1;
    v.x = 10;
    v.y = 20;
    v.width = 320;
    v.height = 240;
    v.portWidth = 800;
    v.hborder = 64;
    v.object = 4;
    r.views = {v};
    databuild::SRoomInstance a;
    a.x = 16;
    a.y = 32;
    a.object = 2;
    a.id = 100001;
    a.creationCode = 1;
    a.xscale = 2;
    a.colour = 0x80FF0000;
    // Same as the first instance but for its id and its code: no creation code, and entry 0 as its
    // pre-create code. Between them the two cover a present and an absent code in both fields.
    databuild::SRoomInstance c = a;
    c.id = 100002;
    c.creationCode = -1;
    c.preCreateCode = 0;
    r.instances = {a, c};
    databuild::RoomTile t;
    t.x = 48;
    t.depth = 1000;
    t.id = 10000001;
    // Alpha 0x7F, that is 127/255, over the blend 0x00FF00.
    t.colour = 0x7F00FF00;
    r.tiles = {t};
    databuild::SRoomLayer instances;
    instances.name = "Instances";
    instances.id = 1000;
    instances.depth = 100;
    instances.instanceIds = {100001, 100002};
    // This layer and the two after it start as copies of the instance layer, so what is not set
    // again, such as the instance ids, stays in the record.
    databuild::SRoomLayer background = instances;
    background.name = "Background";
    background.kind = 1;
    background.id = 7;
    background.depth = 200;
    background.effectType = "blur";
    // One effect parameter takes 12 bytes at 0x30 in the stored record and so moves the
    // background's own data from 0x30 to 0x3C.
    background.effectParams = {{0, "size", "4"}};
    background.bgSprite = 3;
    databuild::SRoomLayer assets = instances;
    assets.name = "Assets";
    assets.kind = 3;
    assets.id = 8;
    assets.tiles = {t};
    assets.sprites = {{"spr", 1, 2, 3}};
    databuild::SRoomLayer tiles = instances;
    tiles.name = "Tiles";
    tiles.kind = 4;
    tiles.id = 9;
    tiles.mapWidth = 2;
    tiles.mapHeight = 2;
    tiles.cells = {1, 2, 3, 0x10000004};
    r.layers = {instances, background, assets, tiles};
    return r;
}

// Adds what a room needs to load: a room order naming index 0 and the two code entries used by
// FullRoom. A test whose first slot is empty has to replace the order.
databuild::Project GameWith(std::vector<databuild::Room> rooms) {
    databuild::Project p;
    p.header.roomOrder = {0};
    p.codes = {Code("gml_RoomCC_rm_full_Create"), Code("gml_Inst_100001")};
    p.rooms = std::move(rooms);
    return p;
}

// Reads a word of the game data as it stands in memory after the load, so fields that the loader
// has rewritten show their new value. The memcpy avoids an unaligned read.
std::int32_t Entry32(std::uint32_t entry, std::uint32_t field) {
    std::int32_t v;
    std::memcpy(&v, g_Wad.file + entry + field, 4);
    return v;
}

TEST_F(RoomDataTest, LayerFormatRoundTrip) {
    databuild::Room other;
    other.name = "rm_other";
    // An empty slot between two rooms. It keeps its index, so the room after it is number 2; three
    // slots are counted but two rooms.
    databuild::Room empty;
    empty.empty = true;
    databuild::Layout layout;
    LoadResult r = Load(BuildFile(GameWith({FullRoom(), empty, other}), &layout));
    ASSERT_TRUE(r.ok) << r.out;
    // Cameras and layers below are checked on the condition that layer mode is on, so the test
    // stops here if it is not.
    ASSERT_TRUE(g_InstanceSettings.layerMode);

    EXPECT_EQ(Room_Number(), 3);
    EXPECT_EQ(Room_CountRooms(), 2);
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_STREQ(Room_Name(1), "<undefined>");
    EXPECT_EQ(Room_FindByName("rm_other"), 2);
    // Room names are compared with case, unlike layer names.
    EXPECT_EQ(Room_FindByName("RM_OTHER"), -1);

    CRoom* room = Room_GetRoom(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->m_name, "rm_full");
    EXPECT_EQ(room->m_caption, "Full");
    EXPECT_EQ(room->m_width, 1024);
    EXPECT_EQ(room->m_height, 768);
    EXPECT_EQ(room->m_speed, 60);
    EXPECT_TRUE(room->m_persistent);
    EXPECT_EQ(room->m_colour, 0x123456u);
    EXPECT_FALSE(room->m_showColour);
    EXPECT_TRUE(room->m_enableViews);
    EXPECT_TRUE(room->m_clearViewBackground);
    EXPECT_TRUE(room->m_clearDisplayBuffer);
    EXPECT_EQ(room->m_formatVersion, 2);
    // Gravity is truncated toward zero.
    EXPECT_TRUE(room->m_physicsWorld);
    // 9.9 becomes 9 and -3.5 becomes -3, where rounding down would have given -4.
    EXPECT_EQ(room->m_physicsGravityX, 9);
    EXPECT_EQ(room->m_physicsGravityY, -3);
    EXPECT_FLOAT_EQ(room->m_physicsPixelToMetres, 0.25f);
    // The reader makes the world with that scale and the truncated gravity.
    ASSERT_NE(room->m_pPhysicsWorld, nullptr);
    EXPECT_FLOAT_EQ(room->m_pPhysicsWorld->m_scale, 0.25f);
    EXPECT_EQ(room->m_pPhysicsWorld->Library()->GetGravity().x, 9.0f);
    EXPECT_EQ(room->m_pPhysicsWorld->Library()->GetGravity().y, -3.0f);
    // A copy gets a world of its own; clearing the room destroys it.
    CRoom copy;
    // Two rooms sharing one world would leave the survivor with a dead pointer once either is
    // cleared, hence a new world with the same scale.
    copy.CopyFrom(room, false, false);
    ASSERT_NE(copy.m_pPhysicsWorld, nullptr);
    EXPECT_NE(copy.m_pPhysicsWorld, room->m_pPhysicsWorld);
    EXPECT_FLOAT_EQ(copy.m_pPhysicsWorld->m_scale, 0.25f);
    copy.Clear();
    EXPECT_EQ(copy.m_pPhysicsWorld, nullptr);
    ASSERT_TRUE(room->m_hasCreationCodeMarker);
    ASSERT_NE(room->m_pCreationCode, nullptr);
    EXPECT_STREQ(room->m_pCreationCode->name, "gml_RoomCC_rm_full_Create");

    const SRoomBackground& b = room->m_backgrounds[0];
    EXPECT_TRUE(b.visible);
    EXPECT_EQ(b.index, 3);
    EXPECT_FLOAT_EQ(b.x, 5);
    EXPECT_FLOAT_EQ(b.y, -7);
    // The record sets the horizontal flag to 0 and leaves the vertical one at its default, so the
    // pair shows that the two are not mixed up.
    EXPECT_FALSE(b.tileHorizontal);
    EXPECT_TRUE(b.tileVertical);
    EXPECT_FLOAT_EQ(b.hspeed, 2);
    EXPECT_FLOAT_EQ(b.xscale, 1);  // stretched, but no background sizes are known
    EXPECT_EQ(room->m_backgrounds[1].index, -1);

    const CView& v = room->m_views[0];
    EXPECT_TRUE(v.visible);
    EXPECT_FLOAT_EQ(v.x, 10);
    EXPECT_FLOAT_EQ(v.width, 320);
    EXPECT_EQ(v.portWidth, 800);
    EXPECT_EQ(v.hborder, 64);
    EXPECT_EQ(v.object, 4);
    // Layer mode: the view's camera is made from its record.
    CCamera* camera = g_CM.GetCamera(v.cameraId);
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->m_viewHeight, 240);
    EXPECT_FLOAT_EQ(camera->m_borderX, 64);
    EXPECT_EQ(camera->m_target, 4);
    EXPECT_EQ(room->m_views[1].cameraId, -1);  // no record for view 1

    // Stored instances stay in the game data; their code fields now index the code table.
    ASSERT_EQ(room->StoredInstanceCount(), 2u);
    // The record is used in place, so the pointer is good just as long as the game data is loaded.
    SRoomInstanceEntry* first = room->StoredInstance(0);
    EXPECT_TRUE(Wad_ContainsPointer(first));
    EXPECT_EQ(first->id, 100001);
    EXPECT_FLOAT_EQ(first->xscale, 2);
    EXPECT_EQ(first->colour, 0x80FF0000u);
    ASSERT_NE(Code_GetByIndex(first->creationCode), nullptr);
    EXPECT_STREQ(Code_GetByIndex(first->creationCode)->name, "gml_Inst_100001");
    // A code field for "none" also goes through the lookup, which then gives null. Callers can
    // look up first and test the result.
    EXPECT_EQ(Code_GetByIndex(first->preCreateCode), nullptr);
    SRoomInstanceEntry* second = room->StoredInstance(1);
    EXPECT_EQ(Code_GetByIndex(second->creationCode), nullptr);
    ASSERT_NE(Code_GetByIndex(second->preCreateCode), nullptr);
    EXPECT_STREQ(Code_GetByIndex(second->preCreateCode)->name, "gml_RoomCC_rm_full_Create");

    ASSERT_EQ(room->StoredTileCount(), 1u);
    SRoomTile tile = SRoomTile::FromEntry(*room->StoredTile(0));
    EXPECT_FLOAT_EQ(tile.x, 48);
    EXPECT_FLOAT_EQ(tile.depth, 1000);
    EXPECT_EQ(tile.blend, 0x00FF00u);
    EXPECT_NEAR(tile.alpha, 127.0f / 255.0f, 1e-6);

    // The layer records are in the file for the layer builder: four records in order.
    const std::uint32_t layers = static_cast<std::uint32_t>(Entry32(layout.roomEntry[0], 88));
    // The offset is used for reading below, so a missing list has to end the test here.
    ASSERT_NE(layers, 0u);
    EXPECT_EQ(Entry32(layers, 0), 4);
    // The count takes the first word, so the fourth record's offset is at 4 + 3 * 4 = 16.
    const std::uint32_t tilesLayer = static_cast<std::uint32_t>(Entry32(layers, 16));
    EXPECT_EQ(Entry32(tilesLayer, 4), 9);   // id
    EXPECT_EQ(Entry32(tilesLayer, 8), 4);   // kind
    EXPECT_EQ(Entry32(tilesLayer, 0x30 + 4), 2);  // width in cells
    // Tileset, width and height take 12 bytes, and three cells of four bytes come before the last
    // one.
    EXPECT_EQ(Entry32(tilesLayer, 0x30 + 12 + 12), 0x10000004);  // last cell
    const std::uint32_t backgroundLayer = static_cast<std::uint32_t>(Entry32(layers, 8));
    EXPECT_EQ(Entry32(backgroundLayer, 0x2C), 1);  // one effect parameter
    // This record's own data starts 12 bytes later than the tile layer's because its effect
    // parameter sits in between.
    EXPECT_EQ(Entry32(backgroundLayer, 0x30 + 12 + 8), 3);  // the background data's sprite
}

// Loads the same room in the format before layers. The stored lists are emptied and the room has
// no creation code, so this also covers the empty cases.
TEST_F(RoomDataTest, LegacyFormatRoundTrip) {
    databuild::Room r = FullRoom();
    r.formatVersion = 1;
    r.flags = 4;
    r.instances.clear();
    r.tiles.clear();
    r.creationCode = -1;
    databuild::Project p = GameWith({r});
    // The version in the header decides layer mode for the whole game. The room's own format
    // version is set separately above, and both have to be lowered.
    p.header.majorVersion = 1;
    databuild::Layout layout;
    LoadResult result = Load(BuildFile(p, &layout));
    ASSERT_TRUE(result.ok) << result.out;
    EXPECT_FALSE(g_InstanceSettings.layerMode);
    CRoom* room = Room_GetRoom(0);
    ASSERT_NE(room, nullptr);
    // The room description still holds four layers, but in this format the builder writes no list
    // for them.
    EXPECT_EQ(Entry32(layout.roomEntry[0], 88), 0);  // the legacy format has no layer list
    EXPECT_FALSE(room->m_enableViews);
    EXPECT_FALSE(room->m_clearDisplayBuffer);
    EXPECT_EQ(room->m_views[0].cameraId, -1);  // no cameras outside layer mode
    // The marker is set even when the code number is -1, so it does not tell whether the room has
    // code. The pointer below does.
    EXPECT_TRUE(room->m_hasCreationCodeMarker);
    EXPECT_EQ(room->m_pCreationCode, nullptr);
    // No stored instances: no list, and the entry no longer claims one.
    EXPECT_FALSE(room->HasStoredInstanceList());
    // The loader clears this field in the game data itself, so later readers of the entry do not
    // find a list.
    EXPECT_EQ(Entry32(layout.roomEntry[0], 48), 0);
    EXPECT_EQ(room->StoredTileCount(), 0u);
}

// Calls the ROOM reader directly on the same bytes under two format versions, going round the
// loader so that the version can be chosen freely. In version 5 the physics words in the file are
// ignored and the fields stay at their defaults.
TEST_F(RoomDataTest, PhysicsFieldsOnlyFromFormatVersionSix) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> bytes = BuildFile(GameWith({FullRoom()}), &layout);
    for (int version : {5, 6}) {
        Room_FreeAll();
        // The reader changes the data in place, for example the code fields of stored instances.
        // Each pass therefore needs bytes that no earlier pass has touched.
        std::vector<std::uint8_t> copy = bytes;
        copy.push_back(0);  // the zero the loader keeps after the file
        // The size leaves out the extra zero, which is there to end a read and is not part of the
        // file.
        SWadView view{copy.data(), static_cast<std::uint32_t>(bytes.size())};
        Room_SetDataFormatVersion(version);
        // The order normally comes from the header, which this test does not read. It has to be
        // set first because rooms without an order are refused.
        Room_LoadRoomOrder({0});
        std::string error;
        ASSERT_TRUE(ROOM_Load(view, layout.chunkBody["ROOM"], layout.chunkSize["ROOM"], error)) << error;
        EXPECT_EQ(Room_GetRoom(0)->m_physicsWorld, version == 6) << version;
        EXPECT_EQ(Room_GetRoom(0)->m_physicsGravityX, version == 6 ? 9 : 0) << version;
        EXPECT_EQ(Room_GetRoom(0)->m_pPhysicsWorld != nullptr, version == 6) << version;
    }
}

// Backgrounds and views: at most eight, and a zero offset keeps its slot at the defaults.
TEST_F(RoomDataTest, AtMostEightBackgroundsAndViewsZeroOffsetsSkipTheirSlot) {
    databuild::Room r = FullRoom();
    r.backgrounds.assign(10, databuild::RoomBackground{});
    // Gives each record its own number, so a slot's value says which record filled it.
    for (int i = 0; i < 10; ++i) r.backgrounds[static_cast<std::size_t>(i)].index = i;
    r.backgrounds[1].absent = true;
    r.views.assign(9, databuild::SRoomView{});
    for (int i = 0; i < 9; ++i) r.views[static_cast<std::size_t>(i)].object = i;
    r.views[0].absent = true;
    LoadResult result = Load(BuildFile(GameWith({r})));
    ASSERT_TRUE(result.ok) << result.out;
    CRoom* room = Room_GetRoom(0);
    EXPECT_EQ(room->m_backgrounds[0].index, 0);
    EXPECT_EQ(room->m_backgrounds[1].index, -1);
    // Slot 2 holds record 2: the absent record left a gap and did not move the later ones forward.
    EXPECT_EQ(room->m_backgrounds[2].index, 2);
    EXPECT_EQ(room->m_backgrounds[7].index, 7);
    EXPECT_EQ(room->m_views[0].object, -1);
    // A view without a record gets no camera either, even in layer mode.
    EXPECT_EQ(room->m_views[0].cameraId, -1);
    EXPECT_EQ(room->m_views[7].object, 7);
}

// A stretched background gets room size / image size once the background's size is known.
TEST_F(RoomDataTest, StretchedBackgroundsScaleToTheRoom) {
    databuild::Room r = FullRoom();
    r.width = 640;
    databuild::RoomBackground missing = r.backgrounds[0];
    // Index 5 is past the four backgrounds defined below, so its size cannot be known and the
    // scale must stay 1.
    missing.index = 5;
    r.backgrounds = {r.backgrounds[0], missing};
    databuild::Project p = GameWith({r});
    // Background 3 is 200 wide; a zero height leaves yscale alone.
    p.tpag.push_back(databuild::TexturePageEntry{0, 0, 200, 0, 0, 0, 200, 0, 200, 0, 0});
    p.backgrounds.resize(4);
    // The slots before number 3 exist just to give the real background its index.
    for (databuild::Background& b : p.backgrounds) b.empty = true;
    p.backgrounds[3] = databuild::Background{};
    p.backgrounds[3].name = "wide";
    p.backgrounds[3].tpag = 0;
    LoadResult result = Load(BuildFile(p));
    ASSERT_TRUE(result.ok) << result.out;
    // 640 / 200 = 3.2. The height of 0 would mean dividing by zero, so yscale keeps its 1.
    EXPECT_FLOAT_EQ(Room_GetRoom(0)->m_backgrounds[0].xscale, 3.2f);
    EXPECT_FLOAT_EQ(Room_GetRoom(0)->m_backgrounds[0].yscale, 1);
    EXPECT_FLOAT_EQ(Room_GetRoom(0)->m_backgrounds[1].xscale, 1);
    // The backgrounds are global. If they stayed loaded, a later test with background 3 would find
    // a size, while the round trip test expects a scale of 1 because none is known.
    Background_FreeAll();
}

// Damaged ROOM chunks are refused with a message and exit status 1.
TEST_F(RoomDataTest, CorruptEntriesAndCountsAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> bytes = BuildFile(GameWith({FullRoom()}), &layout);
    const std::uint32_t body = layout.chunkBody["ROOM"];
    const std::uint32_t entry = layout.roomEntry[0];
    const auto fileSize = static_cast<std::uint32_t>(bytes.size());
    auto word = [&](std::uint32_t at) { return Word(bytes, at); };
    // A label, the position of the word and its new value. A room count of 0x40000000 times four
    // bytes is 2^32, zero in 32 bits, so the size check must not wrap. Misaligned records are
    // moved by two bytes. Codes 99 and 7 are past the two entries that exist. The gravity cases
    // matter because the value is turned into an integer, and infinity, NaN and 2^53 have no
    // 32-bit result.
    struct Case {
        const char* what;
        std::uint32_t at;
        std::uint32_t value;
    } cases[] = {
        {"room count", body, 0x40000000},
        {"entry offset outside the chunk", body + 4, fileSize + 8},
        {"entry offset before the chunk", body + 4, 8},
        {"name outside the file", entry, fileSize + 100},
        {"caption outside the file", entry + 4, 0xFFFFFFF0},
        {"creation code that does not exist", entry + 32, 99},
        {"background list outside the chunk", entry + 40, fileSize - 4},
        {"view list count", word(entry + 44), 0x7FFFFFFF},
        {"instance list count", word(entry + 48), 1000},
        {"instance record outside the chunk", word(entry + 48) + 4, fileSize + 4},
        {"instance record misaligned", word(entry + 48) + 4, word(word(entry + 48) + 4) + 2},
        {"instance code that does not exist", word(word(entry + 48) + 4) + 16, 7},
        {"tile record misaligned", word(entry + 52) + 4, body + 2},
        {"gravity x beyond any integer", entry + 76, 0x7F800000},  // infinity
        {"gravity y beyond a 32-bit integer", entry + 80, 0x5A000000},  // 2^53
        {"gravity y not a number", entry + 80, 0x7FC00000},
    };
    for (const Case& c : cases) ExpectDamagedLoadRefused(bytes, c.at, c.value, "ROOM", c.what);
}

// The one refusal here that needs no damaged bytes: the file is well formed but its header names
// no first room.
TEST_F(RoomDataTest, RoomsWithoutARoomOrderAreRefused) {
    databuild::Project p = GameWith({FullRoom()});
    p.header.roomOrder.clear();
    LoadResult r = Load(BuildFile(p));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(r.out.find("no room order"), std::string::npos) << r.out;
    // After the refusal neither end of the order may name a room, so both give -1.
    EXPECT_EQ(Room_First(), -1);
    EXPECT_EQ(Room_Last(), -1);
}

TEST_F(RoomDataTest, HeaderSetsOrderAndIdCounters) {
    databuild::Project p = GameWith({FullRoom()});
    // The same room may appear twice in the order.
    p.header.roomOrder = {0, 0};
    // The counters come from the header and not from the rooms: the highest ids used in this room
    // are 100002 and 10000001, well below both values.
    p.header.lastInstanceId = 100050;
    p.header.lastTileId = 10000020;
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(Room_First(), 0);
    EXPECT_EQ(Room_LastInstanceID(), 100050);
    EXPECT_EQ(Room_LastTileID(), 10000020);
}

// The game's end lets go of the effect layers of every room, those past an empty slot too.
TEST_F(RoomDataTest, GameEndForgetsTheEffectLayersOfRoomsPastAnEmptySlot) {
    databuild::Room gap;
    gap.empty = true;
    databuild::Project p = GameWith({gap, FullRoom()});
    // The room with the data is now number 1. The default order would name the empty slot.
    p.header.roomOrder = {1};
    LoadResult result = Load(BuildFile(p));
    ASSERT_TRUE(result.ok) << result.out;
    CRoom* room = Room_GetRoom(1);
    ASSERT_NE(room, nullptr);
    // Gives the room something to forget. If the clean-up stopped at the first empty slot, this id
    // would still be there.
    room->AddEffectLayer(7);
    LayerFX_Clear();
    EXPECT_TRUE(room->m_effectLayerIds.empty());
}

}  // namespace

namespace {

// Goes the whole way from text files to loaded rooms: the project reader, the builder and then the
// loader. Rooms are numbered as they appear in the text, so rm_start is 0 and rm_old is 1.
TEST_F(RoomDataTest, RoomsFromAProjectFolder) {
    const std::string dir = ::testing::TempDir() + "/zarnith_rooms_project";
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the project is read.
    std::ofstream(dir + "/project.txt") << "room-order 1 0\ncode gml_Inst_1 inst.words\nobject obj_a\n"
                                           "room rm_start size 300 200 speed 45 caption \"Start\" persistent\n"
                                           "room rm_old format 1 code gml_Inst_1\n"
                                           "room-instance rm_start obj_a 16 -8 100001 gml_Inst_1\n";
    std::ofstream(dir + "/inst.words") << "words 0x9D0F0000\n";
    databuild::Project p;
    std::string error;
    ASSERT_TRUE(databuild::LoadProject(dir, &p, &error)) << error;
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    CRoom* start = Room_GetRoom(0);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->m_width, 300);
    EXPECT_EQ(start->m_height, 200);
    EXPECT_EQ(start->m_speed, 45);
    EXPECT_EQ(start->m_caption, "Start");
    EXPECT_TRUE(start->m_persistent);
    ASSERT_EQ(start->StoredInstanceCount(), 1u);
    // The negative position must survive both the text and the binary form.
    EXPECT_EQ(start->StoredInstance(0)->y, -8);
    EXPECT_STREQ(Code_GetByIndex(start->StoredInstance(0)->creationCode)->name, "gml_Inst_1");
    EXPECT_EQ(Room_GetRoom(1)->m_formatVersion, 1);
    EXPECT_STREQ(Room_GetRoom(1)->m_pCreationCode->name, "gml_Inst_1");
    // The text gives the order as 1 0, so the game starts in the second room listed.
    EXPECT_EQ(Room_First(), 1);
    std::filesystem::remove_all(dir);
}

// Makes a live room from the loaded template, then a copy of that live room. The first step
// creates instances from the stored records; the second must copy the ones that exist and not
// create them again.
TEST_F(RoomDataTest, ALiveCopyMakesTheStoredInstancesWithTheirCode) {
    databuild::Room full = FullRoom();
    databuild::SRoomInstance skipped = full.instances[0];
    skipped.id = 100003;
    skipped.object = -1;  // no object: never made
    // The builder still writes this record, so the stored list has three entries while two
    // instances are made.
    full.instances.push_back(skipped);
    LoadResult r = Load(BuildFile(GameWith({full})));
    ASSERT_TRUE(r.ok) << r.out;
    CRoom* source = Room_GetRoom(0);
    // Clears the current event so that the object number found there later must have been set
    // while the instances were made.
    g_CurrentEvent = SCurrentEvent{};

    // Held by pointer because the rooms have to go before the instances, at a moment picked at the
    // end of the test.
    auto live = std::make_unique<CRoom>();
    // The last argument asks for the stored instances to be made. The second copy below passes
    // false.
    live->CopyFrom(source, false, true);
    EXPECT_EQ(live->m_createdInstanceIds, (std::vector<std::int32_t>{100001, 100002}));
    EXPECT_EQ(live->m_activeCount, 2);
    EXPECT_EQ(live->m_caption, "Full");
    EXPECT_EQ(live->m_speed, 60);
    EXPECT_EQ(live->m_pCreationCode, source->m_pCreationCode);
    CInstance* a = Instance_FindByID(100001);
    CInstance* c = Instance_FindByID(100002);
    ASSERT_TRUE(a && c);
    // Instances are linked in stored order, so the first record heads the active list and the
    // second one follows it.
    EXPECT_EQ(live->m_pActiveFirst, a);
    EXPECT_FLOAT_EQ(a->i_x, 16);
    EXPECT_FLOAT_EQ(a->i_y, 32);
    EXPECT_EQ(a->i_objectindex, 2);
    EXPECT_FLOAT_EQ(a->i_imagescalex, 2);
    // The stored colour 0x80FF0000 is split into the blend 0xFF0000 and the alpha 128/255.
    EXPECT_EQ(a->i_imageblend, 0xFF0000u);
    EXPECT_NEAR(a->i_imagealpha, 128.0f / 255.0f, 1e-6);
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_PlainDraw);
    // The creation codes are attached to run later; nothing ran yet.
    ASSERT_NE(a->m_pCreationCode, nullptr);
    EXPECT_STREQ(a->m_pCreationCode->name, "gml_Inst_100001");
    EXPECT_EQ(a->m_pPreCreateCode, nullptr);
    ASSERT_NE(c->m_pPreCreateCode, nullptr);
    EXPECT_STREQ(c->m_pPreCreateCode->name, "gml_RoomCC_rm_full_Create");
    EXPECT_FALSE(a->m_Instflags & eInstanceFlag_Created);
    // Both instances are of object 2, and the event state still names it after the copy.
    EXPECT_EQ(g_CurrentEvent.object, 2);
    // Tiles become run-time tiles; the view gets its own copy of the camera.
    ASSERT_EQ(live->m_tiles.size(), 1u);
    EXPECT_FLOAT_EQ(live->m_tiles[0].depth, 1000);
    const std::int32_t cameraId = live->m_views[0].cameraId;
    ASSERT_NE(g_CM.GetCamera(cameraId), nullptr);
    // If the live room kept the template's camera, moving the view during play would change every
    // later copy of the room.
    EXPECT_NE(cameraId, source->m_views[0].cameraId);
    EXPECT_FLOAT_EQ(g_CM.GetCamera(cameraId)->m_borderX, 64);
    EXPECT_EQ(live->m_views[1].cameraId, -1);
    EXPECT_EQ(live->StoredInstanceCount(), 3u);  // shared with the template
    // Same pointer: neither room owns the records, which stay in the game data.
    EXPECT_EQ(live->StoredInstance(0), source->StoredInstance(0));

    // Copying a room with instances copies them, without making the stored ones again.
    auto again = std::make_unique<CRoom>();
    again->CopyFrom(live.get(), false, false);
    ASSERT_EQ(again->m_activeCount, 2);
    // A different object under the same id, 100001. The scale checked below shows that its state
    // came along.
    EXPECT_NE(again->m_pActiveFirst, a);
    EXPECT_EQ(again->m_pActiveFirst->i_id, 100001);
    EXPECT_FLOAT_EQ(again->m_pActiveFirst->i_imagescalex, 2);
    // This list records instances made from stored records, and none were made in this copy.
    EXPECT_TRUE(again->m_createdInstanceIds.empty());

    // Collected while the rooms still link them. Once the rooms are gone, the copies in the second
    // room could no longer be reached.
    std::vector<CInstance*> all = {a, c, again->m_pActiveFirst, again->m_pActiveFirst->m_pNext};
    again.reset();
    live.reset();
    // Destroying the rooms takes the ids out of the global map but does not free the instances, so
    // they are deleted here.
    EXPECT_EQ(Instance_FindByID(100001), nullptr);
    for (CInstance* i : all) delete i;
}

}  // namespace

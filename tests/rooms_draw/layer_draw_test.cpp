// The layer walk and each element kind's drawing, read back from the recording back end: quads,
// texture corners, depths, batch reservations and the background fill.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "draw_test_assets.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms_draw/layer_draw.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Index k means the same corner here as in the `qx`/`qy` arrays and the `corner` table of the
// cell-bits test, so the three must keep one order.
struct SQuadUV {
    float u[4], v[4];  // top-left, top-right, bottom-left, bottom-right
};

// Joins the vertices of the 24-byte draws in the order they were recorded, so a test sees the same
// list whether quads shared a batch or not. Draws of another vertex size, such as the 16-byte
// background fill, are passed over.
std::vector<SVertex24> Vertices24() {
    std::vector<SVertex24> out;
    for (const SRecordedDraw& d : g_Recording.draws) {
        if (d.kind != 24) continue;
        const std::size_t n = d.bytes.size() / sizeof(SVertex24);
        // The old size is taken before the resize, because it is where this draw's vertices begin.
        // The bytes are copied rather than cast, as a byte vector holds no vertex objects.
        const std::size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, d.bytes.data(), n * sizeof(SVertex24));
    }
    return out;
}

// The top-left corner's x of every quad drawn (first vertex of each six).
std::vector<float> QuadXs() {
    std::vector<float> xs;
    const std::vector<SVertex24> v = Vertices24();
    // Written as `k + 5 < size` because `size - 5` would wrap round on an empty list. Only full
    // groups of six count as quads.
    for (std::size_t k = 0; k + 5 < v.size(); k += 6) xs.push_back(v[k].x);
    return xs;
}

// `rfind` with position 0 can match only at the start of the string, which makes it a prefix test.
// The calls come back in the order they were made.
std::vector<std::string> Calls(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : g_Recording.calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Gives each test an empty room, sprite 0 (8 x 8, white) and a white page. The helpers put
// elements at distinct x positions, a test draws the room, and `QuadXs` then tells from those
// positions what was drawn and in which order. Much of the state is global, so SetUp and TearDown
// both put it back.
class LayerDrawTest : public ::testing::Test {
protected:
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
    // Instances from `InstanceAt` belong to the fixture, which deletes them in TearDown; the layer
    // elements only point at them.
    std::vector<CInstance*> made;
    CObject object{0};
    int page = -1;
    // The sprite and the tileset hold the addresses of these entries. They must therefore live
    // until TearDown has cleared both tables, and a test can change an entry in place to alter
    // what is drawn.
    STexturePageEntry spriteEntry{}, tilesetEntry{};
    // Backs the tileset's `m_tileIds`, which is a bare pointer into this vector. A second
    // `Tileset` call in one test would replace the storage under the first tileset.
    std::vector<std::uint32_t> frameTable;
    const SDrawRect everything{0, 0, 640, 480};

    void SetUp() override {
        g_InstanceSettings.layerMode = true;
        g_LayerManager.lastLayerId = 0;
        g_LayerManager.highestLoadedLayerId = 0;
        g_LayerManager.globalTileMask = 0x7FFFFFFF;
        g_LayerManager.drawDepthForced = false;
        g_Recording.Clear();
        // The colour and alpha set by one test would otherwise tint the next one's vertices.
        g_DrawState = SDrawState();
        page = drawassets::WhitePageAndSprite(spriteEntry);
        // A tileset of 16 x 16 tiles, four columns, over the whole page.
        tilesetEntry = STexturePageEntry{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, std::int16_t(page)};
        // A bare copy of the pointer `room` owns: a test that replaces `room` has to set
        // `Run_Room` again before drawing.
        Run_Room = room.get();
        drawassets::IdentityWorldAndView();
    }
    void TearDown() override {
        // The order matters: the global pointer goes before the room it names, and the room with
        // its elements goes before the instances those elements point at.
        Run_Room = nullptr;
        room.reset();
        for (CInstance* i : made) delete i;
        Background_FreeAll();
        Sprite_ClearAll();
        Texture_FreeAll();
        g_InstanceSettings.layerMode = false;
        g_LayerManager.globalTileMask = 0x7FFFFFFF;
        g_LayerManager.drawDepthForced = false;
        g_DrawState = SDrawState();
    }

    // The table lists `framesPerTile` image tiles for each tile, one tile after another, so frame
    // f of tile t is entry t * framesPerTile + f. Eight entries at four frames each make two
    // tiles.
    CBackground* Tileset(int framesPerTile, std::vector<std::uint32_t> table) {
        frameTable = std::move(table);
        auto* b = new CBackground();
        b->m_tpe = &tilesetEntry;
        b->m_width = 64, b->m_height = 32;
        b->m_tileWidth = b->m_tileHeight = 16;
        b->m_tileColumns = 4;
        b->m_framesPerTile = framesPerTile;
        // The test for zero guards the division.
        b->m_tileCount = framesPerTile > 0 ? int(frameTable.size()) / framesPerTile : 0;
        b->m_tileIds = reinterpret_cast<const std::uint8_t*>(frameTable.data());
        // The first tileset a test makes becomes background 0, the index that `Tilemap` gives its
        // element.
        g_BackgroundTable.backgrounds.push_back(b);
        g_BackgroundTable.names.emplace_back("tiles");
        return b;
    }
    CLayer* Layer(int depth) { return CLayerManager::AddLayer(room.get(), depth, nullptr); }
    template <typename T>
    T* Add(CLayer* layer, eLayerElementType kind) {
        // The cast is unchecked, so `T` has to be the class that belongs to `kind`.
        auto* e = static_cast<T*>(CLayerManager::GetNewElement(kind));
        e->m_id = g_LayerManager.elementIdCounter++;
        CLayerManager::InsertElement(room.get(), layer, e, true);
        return e;
    }
    // With the origin at (0, 0) and no scaling, the quad's left edge is `x` itself plus any layer
    // offset, so `x` serves as the element's label in `QuadXs`.
    CLayerSpriteElement* SpriteAt(CLayer* layer, float x) {
        auto* e = Add<CLayerSpriteElement>(layer, eLayerElementType_Sprite);
        e->m_spriteIndex = 0, e->m_x = x, e->m_y = 0;
        return e;
    }
    CInstance* InstanceAt(CLayer* layer, float x, std::uint32_t extraFlags) {
        // Made outside the room: the instance goes on the layer below, in this order, and nowhere else.
        Run_Room = nullptr;
        // Counting from 100000 by the number already made keeps the ids distinct within a test.
        auto* i = new CInstance(x, 0, 100000 + int(made.size()), -1, false);
        Run_Room = room.get();
        made.push_back(i);
        i->m_pObject = &object;
        i->i_spriteindex = 0;
        i->m_Instflags |= eInstanceFlag_Visible | extraFlags;
        auto* e = CLayerManager::GetNewInstanceElement();
        e->m_id = g_LayerManager.elementIdCounter++;
        // The element gets both the id and the pointer here, so drawing does not depend on the
        // instance being registered with the room.
        e->m_instanceID = i->i_id;
        e->m_pInstance = i;
        CLayerManager::InsertElement(room.get(), layer, e, true);
        return i;
    }
    // Needs a tileset made first. The copy's length comes from `cells`, which must not hold more
    // than width * height values.
    CLayerTilemapElement* Tilemap(CLayer* layer, int width, int height, std::vector<std::uint32_t> cells) {
        auto* e = Add<CLayerTilemapElement>(layer, eLayerElementType_Tilemap);
        e->m_backgroundIndex = 0;
        e->Resize(width, height);
        std::memcpy(e->m_pTiles, cells.data(), cells.size() * 4);
        return e;
    }
};

TEST_F(LayerDrawTest, InstancesThenSpritesAndTheFirstDeactivatedInstanceEndsTheLayer) {
    CLayer* layer = Layer(0);
    InstanceAt(layer, 10, 0);
    InstanceAt(layer, 20, eInstanceFlag_DrawnBySequence);  // in no sequence: its layer draws it
    InstanceAt(layer, 30, eInstanceFlag_DrawnBySequence | eInstanceFlag_SequenceControlled);
    InstanceAt(layer, 40, eInstanceFlag_Destroyed);
    SpriteAt(layer, 50);
    // This one stops the walk of the layer instead of being skipped like the destroyed one before
    // it: the sprite at 120 is missing from the result although nothing is wrong with that sprite
    // itself.
    InstanceAt(layer, 90, eInstanceFlag_Deactivated);
    SpriteAt(layer, 120);
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{10, 20, 50}));
}

TEST_F(LayerDrawTest, ParticleElementsDrawTheirSystemInLayerOrder) {
    CLayer* layer = Layer(0);
    SpriteAt(layer, 10);
    Particle_CreateTextures();
    const std::int32_t type = ParticleType_Create();
    ParticleType_Get(type)->sizeMin = ParticleType_Get(type)->sizeMax = 0.25f;  // 16 x 16 quads
    const std::int32_t ps = ParticleSystem_Create(layer->m_id, true);
    // The particle is centred on (78, 8), so its 16-wide quad starts at 78 - 8 = 70.
    ParticleSystem_CreateParticles(ps, 78, 8, type, 1);
    SpriteAt(layer, 120);
    Room_DrawLayers(everything);
    // A new element goes to the head of its layer.
    EXPECT_EQ(QuadXs(), (std::vector<float>{70, 10, 120}));
    g_Recording.draws.clear();
    // The element stays on the layer; with automatic drawing off, only its system's quad drops
    // out.
    ParticleSystem_Get(ps)->autoDraw = false;
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{10, 120}));
    // TearDown does not shut particles down, so a test that creates their textures does it itself,
    // before the textures are freed.
    Particle_Shutdown();
}

// Rooms without layers merge by depth; at one depth the instance comes first, then the
// particles, then the tile.
TEST_F(LayerDrawTest, LegacyEqualDepthsDrawInstanceParticlesTile) {
    g_InstanceSettings.layerMode = false;
    Tileset(1, {0});
    // Created by the room, not by `InstanceAt`, so it is not in `made` and this test has to free
    // it.
    CInstance* i = room->CreateInstanceAtDepth(10, 0, 5, -1);
    i->i_spriteindex = 0;
    i->m_Instflags |= eInstanceFlag_Visible;
    SRoomTile tile;
    tile.x = 120, tile.y = 0, tile.background = 0, tile.width = tile.height = 8, tile.depth = 5;
    room->m_tiles.push_back(tile);
    Particle_CreateTextures();
    const std::int32_t type = ParticleType_Create();
    ParticleType_Get(type)->sizeMin = ParticleType_Get(type)->sizeMax = 0.25f;
    // No layer is named here; the system gets its place from the depth set next, 5, the same as
    // the instance and the tile.
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    ParticleSystem_SetDepth(ps, 5);
    ParticleSystem_CreateParticles(ps, 78, 8, type, 1);
    Room_DrawView(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{10, 70, 120}));
    Particle_Shutdown();
    // Unlinked first, as the room outlives this instance and would otherwise keep a pointer to
    // freed memory until TearDown.
    room->UnlinkInstance(i);
    delete i;
}

TEST_F(LayerDrawTest, LayersGoDeepestFirstAtTheirDepthOrTheForcedOne) {
    // The layers are made out of depth order on purpose: the expected order 1, 7, 3 follows depths
    // 100, 0, -50 and not the order of creation.
    SpriteAt(Layer(-50), 3);
    SpriteAt(Layer(100), 1);
    CLayer* hidden = Layer(200);
    hidden->m_visible = false;
    SpriteAt(hidden, 99);
    CLayer* shifted = Layer(0);
    shifted->m_xoffset = 5;
    SpriteAt(shifted, 2);  // at 2 + 5
    Room_DrawLayers(everything);
    std::vector<SVertex24> v = Vertices24();
    ASSERT_EQ(v.size(), 18u);
    EXPECT_EQ(QuadXs(), (std::vector<float>{1, 7, 3}));
    EXPECT_EQ(v[0].z, 100);
    EXPECT_EQ(v[6].z, 0);
    EXPECT_EQ(v[12].z, -50);

    g_Recording.Clear();
    // The forced depth loses its fraction: 12.9 reaches the vertices of every layer as 12.
    CLayerManager::ForceDrawDepth(true, 12.9);
    Room_DrawLayers(everything);
    for (const SVertex24& p : Vertices24()) EXPECT_EQ(p.z, 12);
}

TEST_F(LayerDrawTest, CellBitsTurnTheTileCorners) {
    // Tile 5 shows image tile 6: column 2, row 1 of the page, u 0.5..0.75, v 0.5..1.
    std::vector<std::uint32_t> table(8, 0);
    table[5] = 6;
    Tileset(1, table);
    struct Case {
        const char* what;
        std::uint32_t bits;
        SQuadUV expected;
    } cases[] = {
        {"plain", 0, {{0.5f, 0.75f, 0.5f, 0.75f}, {0.5f, 0.5f, 1, 1}}},
        {"mirror", kTileMirror, {{0.75f, 0.5f, 0.75f, 0.5f}, {0.5f, 0.5f, 1, 1}}},
        {"flip", kTileFlip, {{0.5f, 0.75f, 0.5f, 0.75f}, {1, 1, 0.5f, 0.5f}}},
        // A quarter turn clockwise of the mirrored tile: the top-left shows its bottom-right.
        {"mirror and rotate", kTileMirror | kTileRotate, {{0.75f, 0.75f, 0.5f, 0.5f}, {1, 0.5f, 1, 0.5f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_Recording.Clear();
        // A new room for each case leaves a single tilemap to draw. The old room is destroyed by
        // this assignment, so `Run_Room` dangles until the next line.
        room = std::make_unique<CRoom>();
        Run_Room = room.get();
        // A cell is the tile number with the turning bits joined to it by OR.
        Tilemap(Layer(0), 1, 1, {5 | c.bits});
        Room_DrawLayers(everything);
        std::vector<SVertex24> v = Vertices24();
        ASSERT_EQ(v.size(), 6u);
        // Triangles (top-left, top-right, bottom-left) and (bottom-left, top-right, bottom-right).
        const int corner[6] = {0, 1, 2, 2, 1, 3};
        // Positions stay the same for all cases; only the texture corners move. For mirror and
        // rotate, vertex 0 is still at (0, 0) but reads u 0.75, v 1.
        const float qx[4] = {0, 16, 0, 16}, qy[4] = {0, 0, 16, 16};
        for (int k = 0; k < 6; ++k) {
            EXPECT_FLOAT_EQ(v[k].u, c.expected.u[corner[k]]) << "vertex " << k;
            EXPECT_FLOAT_EQ(v[k].v, c.expected.v[corner[k]]) << "vertex " << k;
            EXPECT_EQ(v[k].x, qx[corner[k]]);
            EXPECT_EQ(v[k].y, qy[corner[k]]);
            EXPECT_EQ(v[k].colour, 0xFFFFFFFFu);
        }
    }
}

TEST_F(LayerDrawTest, CellsWithoutATileOrOutsideTheTableDrawNothing) {
    // Tile 1 has an empty frame-table entry, tile 2 shows image tile 3; 9 and 0x7FFFF lie past
    // the table's eight tiles.
    std::vector<std::uint32_t> table(8, 0);
    table[2] = 3;
    CBackground* tileset = Tileset(1, table);
    CLayer* layer = Layer(0);
    // Only the cell in column 4 has something to show, at x = 4 * 16 = 64.
    Tilemap(layer, 6, 1, {0, 1, 9, 0x7FFFF, 2, 0});
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{64}));

    // No frames per tile: nothing is read or drawn, here or through draw_tile.
    g_Recording.Clear();
    // Changed on a tileset that has just drawn tile 2, so the zero alone accounts for the empty
    // result.
    tileset->m_framesPerTile = 0;
    Room_DrawLayers(everything);
    Tileset_DrawTile(everything, tileset, 2, 0, 0, 0, 0);
    EXPECT_TRUE(Vertices24().empty());
}

TEST_F(LayerDrawTest, ATrimmedTilesetDrawsEachCellInItsOwnSquare) {
    // Trimmed on the right: tiles go through the background's general draw, whose offsets keep
    // a mirrored, flipped or turned tile on its cell.
    tilesetEntry.tw = 60;
    Tileset(1, {0, 1});
    const std::uint32_t bits[] = {0, kTileMirror, kTileFlip, kTileRotate, kTileMirror | kTileRotate,
                                  kTileFlip | kTileRotate};
    for (std::uint32_t b : bits) {
        SCOPED_TRACE(b);
        g_Recording.Clear();
        room = std::make_unique<CRoom>();
        Run_Room = room.get();
        // The second cell covers x 100 + 16 = 116 to 132 and y 50 to 66, whichever bits are set.
        // The first cell is empty.
        auto* map = Tilemap(Layer(0), 2, 1, {0, 1 | b});
        map->m_x = 100, map->m_y = 50;
        Room_DrawLayers(everything);
        std::vector<SVertex24> v = Vertices24();
        ASSERT_EQ(v.size(), 6u);
        // Turning changes which vertex lies at which corner, so the test compares the quad's
        // extent and not single vertices.
        float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
        for (const SVertex24& p : v) {
            minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
        }
        EXPECT_NEAR(minX, 116, 1e-3);
        EXPECT_NEAR(maxX, 132, 1e-3);
        EXPECT_NEAR(minY, 50, 1e-3);
        EXPECT_NEAR(maxY, 66, 1e-3);
    }
}

TEST_F(LayerDrawTest, ATilemapCullsFromItsWholePixelAndDrawsAtItsFraction) {
    Tileset(1, {0, 1});
    auto* map = Tilemap(Layer(0), 8, 1, {1, 1, 1, 1, 1, 1, 1, 1});
    map->m_x = 10.7f;
    // From 10, column 0 ends at 26 < 26.5 and is culled; from 10.7 it would still be drawn.
    Room_DrawLayers(SDrawRect{26.5f, 0, 57.5f, 16});
    const std::vector<float> xs = QuadXs();
    // Columns 1 and 2 remain. Column 3 begins at 10 + 48 = 58, beyond the right edge at 57.5.
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_NEAR(xs[0], 26.7f, 1e-4f);
    EXPECT_NEAR(xs[1], 42.7f, 1e-4f);
}

TEST_F(LayerDrawTest, ReservationsTakeASixthOfTheBatchAndNoMoreThanCellsRemain) {
    Tileset(1, {0, 1});
    std::vector<std::uint32_t> full(100 * 100, 1);
    Tilemap(Layer(0), 100, 100, full);
    Room_DrawLayers(SDrawRect{0, 0, 1600, 1600});
    // The last number counts vertices: 16380 are 2730 quads. Three such blocks cover 8190 of the
    // 10000 cells, and the 1810 left need 10860 vertices.
    EXPECT_EQ(Calls("AllocVerts"), (std::vector<std::string>{"AllocVerts 4 24 16380", "AllocVerts 4 24 16380",
                                                             "AllocVerts 4 24 16380", "AllocVerts 4 24 10860"}));
    EXPECT_TRUE(Calls("UnallocVerts").empty());
    EXPECT_EQ(Vertices24().size(), 10000u * 6);

    // Three cells, one drawn: three quads reserved, two given back.
    g_Recording.Clear();
    room = std::make_unique<CRoom>();
    Run_Room = room.get();
    Tilemap(Layer(0), 3, 1, {1, 0, 0});
    Room_DrawLayers(everything);
    EXPECT_EQ(Calls("AllocVerts"), (std::vector<std::string>{"AllocVerts 4 24 18"}));
    // Two empty cells at six vertices each make the 12 given back.
    EXPECT_EQ(Calls("UnallocVerts"), (std::vector<std::string>{"UnallocVerts 12"}));
    EXPECT_EQ(Vertices24().size(), 6u);
}

TEST_F(LayerDrawTest, DrawTileWrapsNegativeFramesAndUsesTheDrawColour) {
    // Tile 1 animates over image tiles 4, 5, 6, 7 (row 1): frame -1 is frame 3, image tile 7.
    Tileset(4, {0, 0, 0, 0, 4, 5, 6, 7});
    GR_SetColour(0x00FF00);
    GR_SetAlpha(0.5f);
    Tileset_DrawTile(everything, g_BackgroundTable.backgrounds[0], 1, -1, 100, 50, 7);
    // The tile is drawn outside `Room_DrawLayers`, so the test flushes the batch itself before
    // reading the recording.
    GR_D3D_FlushVerts();
    std::vector<SVertex24> v = Vertices24();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 0.75f);
    EXPECT_FLOAT_EQ(v[0].v, 0.5f);
    EXPECT_FLOAT_EQ(v[5].u, 1.0f);
    EXPECT_FLOAT_EQ(v[5].v, 1.0f);
    EXPECT_EQ(v[0].x, 100);
    EXPECT_EQ(v[5].y, 66);
    EXPECT_EQ(v[0].z, 7);
    EXPECT_EQ(v[0].colour, g_DrawState.colour);
    // Half of 255 is 127.5, cut to 127.
    EXPECT_EQ(v[0].colour >> 24, 127u);
}

TEST_F(LayerDrawTest, ATileElementNamesASpriteNotABackground) {
    Tileset(1, {0, 1});  // background 0 exists; sprite 1 does not
    CLayer* layer = Layer(0);
    auto* tile = Add<CLayerTileElement>(layer, eLayerElementType_Tile);
    tile->m_visible = true;
    // No sprite has this index, so the element draws nothing. The recording is thus still empty
    // when the same element is pointed at sprite 0 below.
    tile->m_index = 1;
    tile->m_width = tile->m_height = 8;
    Room_DrawLayers(everything);
    EXPECT_TRUE(Vertices24().empty());
    tile->m_index = 0;
    tile->m_x = 30;
    Room_DrawLayers(everything);
    EXPECT_EQ(QuadXs(), (std::vector<float>{30}));
}

TEST_F(LayerDrawTest, AStretchedBackgroundFillsTheRoom) {
    CSprite* s = Sprite_Data(0);
    s->m_width = 64, s->m_height = 32;
    // Applied at the stretch of 10 by 15, this origin would move the quad's corner to (-50, -75)
    // instead of (0, 0).
    s->m_xOrigin = 5, s->m_yOrigin = 5;  // ignored for the draw, kept afterwards
    // Overwritten in place, since the sprite already points at this entry.
    spriteEntry = STexturePageEntry{0, 0, 64, 32, 0, 0, 64, 32, 64, 32, std::int16_t(page)};
    s->ComputeBoundingRadius();
    auto* e = Add<CLayerBackgroundElement>(Layer(0), eLayerElementType_Background);
    e->m_pBackground = new SLayerBackground();
    e->m_pBackground->visible = true;
    e->m_pBackground->index = 0;
    e->m_pBackground->stretch = true;
    e->m_pBackground->blend = 0xFFFFFF;
    e->m_pBackground->alpha = 1;
    Room_DrawLayers(everything);
    std::vector<SVertex24> v = Vertices24();
    ASSERT_EQ(v.size(), 6u);
    float maxX = 0, maxY = 0, minX = 1e9f, minY = 1e9f;
    for (const SVertex24& p : v) {
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxX, 640);  // 64 x 10
    EXPECT_EQ(maxY, 480);  // 32 x 15
    EXPECT_EQ(s->m_xOrigin, 5);
}

TEST_F(LayerDrawTest, ABackgroundWithoutSpriteFillsTheTargetWithItsColour) {
    auto* e = Add<CLayerBackgroundElement>(Layer(0), eLayerElementType_Background);
    e->m_pBackground = new SLayerBackground();
    e->m_pBackground->visible = true;
    // An index with no sprite behind it selects the plain colour fill.
    e->m_pBackground->index = 7;
    e->m_pBackground->blend = 0x0000FF;
    e->m_pBackground->alpha = 0.5f;
    SMatrix44 view{};
    // A view that scales by 2 would show up in the corners if the fill went through it; they are
    // expected at exactly -1 and 1. It also gives the check after the draw a value that differs
    // from identity.
    view.m[0] = 2, view.m[5] = 2, view.m[10] = 1, view.m[15] = 1;
    GR_D3D_SetMatrix(kMatrixView, view);
    Room_DrawLayers(everything);
    ASSERT_EQ(g_Recording.draws.size(), 1u);
    const SRecordedDraw& d = g_Recording.draws[0];
    EXPECT_EQ(d.type, kPrimTriangleStrip);
    EXPECT_EQ(d.kind, 16u);
    ASSERT_EQ(d.count, 4);
    SVertex16 corners[4];
    std::memcpy(corners, d.bytes.data(), sizeof(corners));
    // Strip order: the two left corners, then the two right ones, each pair from y -1 to y 1.
    const float xs[4] = {-1, -1, 1, 1}, ys[4] = {-1, 1, -1, 1};
    for (int k = 0; k < 4; ++k) {
        // Alpha 0.5 becomes 0x7F in the top byte, with the blend colour unchanged below it.
        EXPECT_EQ(corners[k].colour, 0x7F0000FFu);
        EXPECT_EQ(corners[k].x, xs[k]);
        EXPECT_EQ(corners[k].y, ys[k]);
        EXPECT_EQ(corners[k].z, 1);
    }
    EXPECT_EQ(g_Recording.matrices[kMatrixView].m[0], 2);  // given back afterwards
    EXPECT_EQ(g_RenderStateManager.depth, 0);
}

// Runs without the fixture and relies on an empty sprite table, so that the two sprites get
// indexes 0 and 1. It clears the table again for the tests that follow.
TEST(LayerSpriteFrames, CountsByKind) {
    CSprite* bitmap = Sprite_Data(Sprite_AddEmpty());
    bitmap->m_numFrames = 4;
    CSprite* skeleton = Sprite_Data(Sprite_AddEmpty());
    skeleton->m_kind = eSpriteKind_Skeleton;
    // The huge value shows that a skeleton's count is not read from this field: the answer is 1.
    skeleton->m_numFrames = 2147483647;
    EXPECT_EQ(Layer_GetSpriteFrameCount(0), 4);
    EXPECT_EQ(Layer_GetSpriteFrameCount(1), 1);  // no skeleton data
    // Index 2 is just past the last sprite and -1 is below the first; both count as zero frames.
    EXPECT_EQ(Layer_GetSpriteFrameCount(2), 0);
    EXPECT_EQ(Layer_GetSpriteFrameCount(-1), 0);
    Sprite_ClearAll();
}

}  // namespace

// Layer rooms set up and changed by script calls, drawn headless by the real back end and
// compared with stored images (tolerance 2): the checker of the sheet tiled as a background on a
// layer scrolled by 4 pixels with a sprite element moved to (30, 24) on the layer in front; and a
// tilemap painted by cell and by room position, with flipped, mirrored and turned cells, beside
// a single tile.
#include <vector>

#include "../../library/library_test_support.h"
#include "../../render_backend/backend_test_util.h"
#include "../../rooms_draw/pixel_sheet.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/rooms/layer_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "test_tileset.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/function_registry.h"

namespace {

using namespace gputest;
using libtest::Call;
using libtest::Num;
using libtest::Str;

constexpr int kSize = 64;

// A 64 x 64 frame over a current layer room whose sprites 0 and 1 are the checker and the
// square of the sheet. The back end starts once for all the tests (a second start would leave
// the first device's objects behind); later tests clear the frame.
class LayerRoomPixels : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("layer_get_id") < 0) Layer_InitFunctions();
        static bool started = false;
        if (started) {
            GR_Clear(Rgba(0, 0, 0));
        } else {
            ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
            started = true;
        }
        GR_SetBackbufferSize(kSize, kSize);
        g_ApplicationSurface = SApplicationSurface{};
        g_InstanceSettings.layerMode = true;
        ASSERT_TRUE(MakeRoomSheet(sheet));
        for (STexturePageEntry& entry : sheet.entries) {
            CSprite* sprite = Sprite_Data(Sprite_AddEmpty());
            sprite->m_width = sprite->m_height = 16;
            sprite->m_numFrames = 1;
            sprite->m_tpe = new STexturePageEntry*[1]{&entry};
            sprite->ComputeBoundingRadius();
        }
        room.m_width = room.m_height = kSize;
        room.m_colour = 0x603020;  // dark blue
        room.m_showColour = true;
        Room_SetCurrent(&room);
    }
    void TearDown() override {
        Room_SetCurrent(nullptr);
        CLayerManager::FreeRoomLayers(&room);
        Surface_FreeAll();
        Sprite_ClearAll();
        Background_FreeAll();
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    SRoomSheet sheet;
    CRoom room;
};

TEST_F(LayerRoomPixels, ScrolledLayerAndMovedSprite) {
    CLayerManager::AddLayer(&room, 100, "Back");
    CLayerManager::AddLayer(&room, 0, "Front");

    const double background = NumberOf(Call("layer_background_create", {Str("Back"), Num(0)}));
    Eval(Call("layer_background_htiled", {Num(background), Num(1)}));
    Eval(Call("layer_background_vtiled", {Num(background), Num(1)}));
    const double sprite = NumberOf(Call("layer_sprite_create", {Str("front"), Num(8), Num(8), Num(1)}));
    Eval(Call("layer_x", {Str("Back"), Num(4)}));
    Eval(Call("layer_sprite_x", {Num(sprite), Num(30)}));
    Eval(Call("layer_sprite_y", {Num(sprite), Num(24)}));

    Room_Draw();
    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "layer_room_frame", ZARNITH_ROOMS_EXPECTED_DIR));
}

TEST_F(LayerRoomPixels, PaintedTilemapAndASingleTile) {
    // Tileset 0 over the whole sheet in 8 x 8 tiles (id 0, the sheet's corner, is never drawn):
    // tile 1 is the square's corner, yellow in its top left, tile 2 a piece of the checker.
    STexturePageEntry whole{0, 0, 32, 16, 0, 0, 32, 16, 32, 16, std::int16_t(sheet.page)};
    const std::uint32_t tileIds[3] = {0, 2, 1};
    AddTileset(&whole, 32, 16, 8, 4, tileIds, 3);
    CLayerManager::AddLayer(&room, 0, "Tiles");

    // The layer moved right by 4 and the tilemap left by 4: cells start at the room's corner.
    const std::string map = Num(NumberOf(Call("layer_tilemap_create", {Str("Tiles"), Num(-4), Num(0), Num(0), Num(4), Num(2)})));
    Eval(Call("layer_x", {Str("Tiles"), Num(4)}));
    const std::string square = Num(1);
    const auto cell = [&](const std::string& word, int x, int y) {
        EXPECT_EQ(Show(Call("tilemap_set", {map, word, Num(x), Num(y)})), "bool 1") << x << "," << y;
    };
    cell(square, 0, 0);
    cell(Call("tile_set_flip", {square, Num(1)}), 1, 0);
    cell(Call("tile_set_mirror", {square, Num(1)}), 2, 0);
    cell(Call("tile_set_rotate", {square, Num(1)}), 3, 0);
    const auto atPixel = [&](const std::string& word, double x, double y) {
        EXPECT_EQ(Show(Call("tilemap_set_at_pixel", {map, word, Num(x), Num(y)})), "bool 1") << x << "," << y;
    };
    atPixel(Num(2), 12, 12);
    atPixel(Call("tile_set_rotate", {Call("tile_set_flip", {square, Num(1)}), Num(1)}), 23.5, 15);
    // The turned corner's word with the checker's index.
    atPixel(Call("tile_set_index", {Call("tilemap_get_at_pixel", {map, Num(28), Num(0)}), Num(2)}), 31, 8);
    // The top half of the square as a single tile of sprite 1, 4 pixels right of x 20.
    Eval(Call("layer_tile_create", {Str("Tiles"), Num(20), Num(44), Num(1), Num(0), Num(0), Num(16), Num(8)}));

    Room_Draw();
    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "tilemap_room_frame", ZARNITH_ROOMS_EXPECTED_DIR));
}

}  // namespace

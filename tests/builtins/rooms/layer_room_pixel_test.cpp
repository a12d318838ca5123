// A layer room set up and changed by script calls, drawn headless by the real back end and
// compared with a stored image (tolerance 2): the checker of the sheet tiled as a background on a layer scrolled by
// 4 pixels, and a sprite element moved to (30, 24) on the layer in front.
#include <vector>

#include "../../library/library_test_support.h"
#include "../../render_backend/backend_test_util.h"
#include "../../world/rooms/pixel_sheet.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layer_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_draw.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/vm/function_registry.h"

namespace {

using namespace gputest;
using libtest::Call;
using libtest::Num;
using libtest::Str;

constexpr int kSize = 64;

class LayerRoomPixels : public libtest::LibraryTest {};

TEST_F(LayerRoomPixels, ScrolledLayerAndMovedSprite) {
    if (Function_FindBuiltin("layer_get_id") < 0) Layer_InitFunctions();
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
    GR_SetBackbufferSize(kSize, kSize);
    g_ApplicationSurface = SApplicationSurface{};
    g_InstanceSettings.layerMode = true;

    SRoomSheet sheet;
    ASSERT_TRUE(MakeRoomSheet(sheet));
    for (STexturePageEntry& entry : sheet.entries) {
        CSprite* sprite = Sprite_Data(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 16;
        sprite->m_numFrames = 1;
        sprite->m_tpe = new STexturePageEntry*[1]{&entry};
        sprite->ComputeBoundingRadius();
    }

    CRoom room;
    room.m_width = room.m_height = kSize;
    room.m_colour = 0x603020;  // dark blue
    room.m_showColour = true;
    Room_SetCurrent(&room);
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

    Room_SetCurrent(nullptr);
    CLayerManager::FreeRoomLayers(&room);
    Surface_FreeAll();
    Sprite_ClearAll();
    g_InstanceSettings.layerMode = false;
}

}  // namespace

// One frame of a legacy room drawn headless by the real back end through the application
// surface and compared with a stored image (tolerance 2): the room colour, a background tiled
// along a strip, two sprite instances and a tile at the same depth as one of them, which is
// drawn after it.
#include <vector>

#include "../render_backend/backend_test_util.h"
#include "imagefix/qoif_writer.h"
#include "pixel_sheet.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms_draw/room_draw.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace gputest;

constexpr int kSize = 64;

TEST(RoomDrawPixels, LegacyRoomThroughTheApplicationSurface) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
    GR_SetBackbufferSize(kSize, kSize);
    g_ApplicationSurface = SApplicationSurface{};
    g_InstanceSettings.layerMode = false;

    SRoomSheet sheet;
    ASSERT_TRUE(MakeRoomSheet(sheet));
    STexturePageEntry* entries = sheet.entries;

    auto* background = new CBackground();
    background->m_width = background->m_height = 16;
    background->m_tpe = &entries[0];
    g_BackgroundTable.backgrounds.push_back(background);
    g_BackgroundTable.names.emplace_back("checker");

    const int spriteIndex = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Data(spriteIndex);
    sprite->m_width = sprite->m_height = 16;
    sprite->m_xOrigin = sprite->m_yOrigin = 8;
    sprite->m_numFrames = 1;
    sprite->m_tpe = new STexturePageEntry*[1]{&entries[1]};
    sprite->ComputeBoundingRadius();

    CRoom room;
    room.m_width = room.m_height = kSize;
    room.m_colour = 0x603020;  // dark blue
    room.m_showColour = true;
    SRoomBackground& strip = room.m_backgrounds[0];
    strip.visible = true, strip.index = 0, strip.y = 44, strip.tileVertical = false;
    Room_SetCurrent(&room);
    Room_SetLastInstanceID(100000);
    std::vector<CInstance*> made;
    for (auto [x, y, depth] : {std::tuple{14.0f, 14.0f, 0}, std::tuple{40.0f, 20.0f, 5}}) {
        CInstance* i = room.CreateInstanceAtDepth(x, y, depth, -1);
        i->i_spriteindex = spriteIndex;
        i->m_Instflags |= eInstanceFlag_Visible;
        made.push_back(i);
    }
    // An 8 x 8 corner of the checker over the second instance's lower right, at its depth.
    SRoomTile tile;
    tile.x = 40, tile.y = 20, tile.background = 0, tile.width = tile.height = 8, tile.depth = 5;
    room.m_tiles.push_back(tile);

    Room_Draw();
    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "room_legacy_frame",
                                ZARNITH_ROOMS_EXPECTED_DIR));

    Room_SetCurrent(nullptr);
    for (CInstance* i : made) room.UnlinkInstance(i), delete i;
    Surface_FreeAll();
    Sprite_ClearAll();
    background->m_tpe = nullptr;
    Background_FreeAll();
}

}  // namespace

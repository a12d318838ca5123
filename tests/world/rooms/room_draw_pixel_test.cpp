// One frame of a legacy room drawn headless by the real back end through the application
// surface and compared with a stored image (tolerance 2): the room colour, a background tiled
// along a strip, two sprite instances and a tile at the same depth as one of them, which is
// drawn after it.
#include <vector>

#include "../../render_backend/backend_test_util.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_draw.h"
#include "zarnith/sprites/background.h"
#include "zarnith/sprites/sprite.h"

namespace {

using namespace gputest;

constexpr int kSize = 64;

// Left 16 x 16: a green and white checker of 4-pixel cells (the background and the tile);
// right 16 x 16: a red square with a yellow top-left corner (the sprite).
std::vector<std::uint8_t> SheetPixels() {
    Image sheet{32, 16, std::vector<std::uint8_t>(32 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            sheet.Set(x, y, ((x / 4 + y / 4) % 2) ? Rgba(30, 160, 60) : Rgba(240, 240, 240));
            sheet.Set(16 + x, y, (x < 6 && y < 6) ? Rgba(255, 220, 0) : Rgba(210, 30, 30));
        }
    return sheet.rgba;
}

TEST(RoomDrawPixels, LegacyRoomThroughTheApplicationSurface) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
    GR_SetBackbufferSize(kSize, kSize);
    g_ApplicationSurface = SApplicationSurface{};
    g_InstanceSettings.layerMode = false;

    const std::vector<std::uint8_t> sheet = SheetPixels();
    const std::vector<std::uint8_t> blob = imagefix::EncodeQOIF(sheet.data(), 32, 16);
    const int page = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
    ASSERT_GE(page, 0);
    STexturePageEntry entries[2] = {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)},
                                    {16, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(page)}};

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

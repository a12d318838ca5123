// A two-frame sprite on a compact page, drawn headless through the sprite draws by the real back
// end and compared with a stored image (tolerance 2).
#include "../../render_backend/backend_test_util.h"
#include "../../skeleton/rig_fixture.h"
#include "skeleton_sprite_fixture.h"
#include "imagefix/codec_writers.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/sprites/skeleton_sprite.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/sprites/vector_sprite.h"
#include "zarnith/databuild/vector_payload.h"

namespace {

using backendtest::ResetBackEnd;
using namespace gputest;

// Each test draws into a square frame of this side and grabs it whole, so the stored images and
// all the draw positions below depend on it.
constexpr int kSize = 64;

// Frame 0: a red square with a yellow corner; frame 1: a blue wedge trimmed to 8 x 12 at (4, 2).
std::vector<std::uint8_t> SheetPixels() {
    // The page starts as zero bytes, fully transparent, so what the two loops leave unwritten
    // stays clear, such as the half of the 8 x 12 block beside the wedge.
    Image sheet{32, 16, std::vector<std::uint8_t>(32 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sheet.Set(x, y, (x < 6 && y < 6) ? Rgba(255, 255, 0) : Rgba(220, 30, 30));
    // Integer division sets the slope: row 0 gets one pixel, row 6 gets x = 0..4, and row 11
    // reaches 11 * 8 / 12 = 7, so the widest row just fills the 8 columns.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x <= y * 8 / 12; ++x) sheet.Set(16 + x, y, Rgba(40, 80, 255));
    return sheet.rgba;
}

TEST(SpritePixels, TheDrawFormsOfOneSprite) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    // The view spans the frame exactly, so one unit is one pixel and the positions below can be
    // read as pixel positions.
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;

    const std::vector<std::uint8_t> sheet = SheetPixels();
    const std::vector<std::uint8_t> blob = imagefix::EncodeQOIF(sheet.data(), 32, 16);
    const int id = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
    ASSERT_GE(id, 0);
    // Both entries use the same texture. The second takes 8 x 12 texels from x = 16 of the sheet
    // and sets them at (4, 2) in a 16 x 16 frame, so a draw must add that offset to land right.
    STexturePageEntry entries[2] = {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(id)},
                                    {16, 0, 8, 12, 4, 2, 8, 12, 16, 16, std::int16_t(id)}};
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = s->m_height = 16;
    s->m_xOrigin = s->m_yOrigin = 8;
    s->m_numFrames = 2;
    // The array is allocated, but the entries it points to are locals of this test, so the sprite
    // must be cleared before the test returns.
    s->m_tpe = new STexturePageEntry*[2]{&entries[0], &entries[1]};
    // The radius depends on the size and the origin, so both are set first.
    s->ComputeBoundingRadius();

    // The origin (8, 8) lands on (10, 10), so the square covers 2..18 both ways.
    s->DrawSimple(0, 10, 10);                               // natural size about the centre
    s->Draw(1, 30, 10, 1, 1, 90, 0xFFFFFF, 1);              // wedge turned a quarter
    // Mirroring turns about the origin: the wedge lies 4 left to 4 right of it, so it still covers
    // x = 48..56, with its slope reversed.
    s->Draw(-1, 52, 12, -1, 1, 0, 0x00FF00, 0.5f);          // last frame, mirrored, tinted
    s->DrawStretched(0, 2, 22, 24, 8, 0xFFFFFF, 1);         // the origin does not apply
    // Six texels at scale 2 give a 12 x 12 square from (30, 24) to (42, 36), all of it yellow in
    // the source.
    s->DrawPart(0, 0, 0, 6, 6, 30, 24, 2, 2, 0xFFFFFF, 1);  // the yellow corner, doubled
    // The corners go round from the top left: (44, 40), (62, 44), (60, 62), (40, 58). They form no
    // rectangle, so a swapped pair would show at once.
    s->DrawPos(1, 44, 40, 62, 44, 60, 62, 40, 58, 0xFFFFFFFF, 1);
    // The 8 x 8 part starts at (4, 4) and so holds the last two rows and columns of the yellow
    // corner, while each corner has its own colour to blend.
    s->DrawGeneral(0, 4, 4, 8, 8, 4, 40, 2, 2, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1);
    s->Draw(0, -40, 10, 1, 1, 0, 0xFFFFFF, 1);              // culled: nothing drawn

    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "sprite_draws", ZARNITH_SPRITES_EXPECTED_DIR));
    // Clearing runs from the users to what they use: sprites, textures, then the back end. The
    // draw state is a global and is reset so that this test's settings do not reach the next one.
    Sprite_ClearAll();
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEnd();
    g_DrawState = SDrawState();
}

// A 16 x 16 panel: yellow corners, red edges and a blue centre with a white dot, borders 4.
std::vector<std::uint8_t> PanelPixels() {
    Image panel{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Borders of 4 on a side of 16 leave the centre at 4..11, a tile of 8 x 8 pixels.
            const bool edgeX = x < 4 || x >= 12, edgeY = y < 4 || y >= 12;
            panel.Set(x, y, edgeX && edgeY ? Rgba(255, 220, 0) : edgeX || edgeY ? Rgba(200, 30, 30) : Rgba(30, 60, 200));
        }
    // The dot sits off the middle of the centre tile, so the two tile modes differ: along a row it
    // falls at offsets 1, 9, 17 when repeated, but at 1, 14, 17 when mirrored.
    panel.Set(5, 5, Rgba(255, 255, 255));
    return panel.rgba;
}

TEST(SpritePixels, NineSlicePanels) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;
    const std::vector<std::uint8_t> pixels = PanelPixels();
    const std::vector<std::uint8_t> blob = imagefix::EncodeQOIF(pixels.data(), 16, 16);
    const int id = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
    ASSERT_GE(id, 0);
    STexturePageEntry entry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(id)};
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = s->m_height = 16;
    s->m_xOrigin = s->m_yOrigin = 8;
    s->m_numFrames = 1;
    s->m_tpe = new STexturePageEntry*[1]{&entry};
    s->ComputeBoundingRadius();
    auto* nine = new CNineSliceData();
    nine->m_left = nine->m_top = nine->m_right = nine->m_bottom = 4;
    nine->m_enabled = true;
    // The test keeps its pointer and goes on changing the same object after handing it over; the
    // later draws depend on those changes.
    s->SetNineSlice(nine);

    s->DrawStretched(0, 2, 2, 60, 20, 0xFFFFFF, 1);   // stretched: corners keep their size
    nine->m_tileModes[4] = eNineSliceTile_Repeat;   // the centre repeated, the last tile cut
    // Writing the tile mode directly does not mark the kept mesh as out of date, so the flag is
    // set by hand; otherwise a draw could reuse the mesh of the old mode.
    nine->m_mesh.dirty = true;
    // Without the borders the centre is 36 x 12, so the 8-pixel tile fits four and a half times
    // across and one and a half times down.
    s->DrawStretched(0, 2, 26, 44, 20, 0xFFFFFF, 1);
    nine->m_tileModes[4] = eNineSliceTile_Mirror;
    nine->m_mesh.dirty = true;
    // Scale 2 by 0.75 makes a 32 x 12 panel from (16, 50) to (48, 62); the borders leave a centre
    // of 24 x 4, half a tile high.
    s->Draw(0, 32, 56, 2, 0.75f, 0, 0x80FF80, 1);    // about the origin, tinted

    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "nine_slice", ZARNITH_SPRITES_EXPECTED_DIR));
    Sprite_ClearAll();
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEnd();
    g_DrawState = SDrawState();
}

// A vector frame: a diamond mask over a square filled with a linear gradient, and a plain
// square outside the mask.
TEST(SpritePixels, AMaskedVectorFrameWithAGradient) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;
    // Builds an item with one subshape, one mesh and one fill. The mesh's fill 0 is an index into
    // that subshape's own list, so each shape carries its fill with it.
    auto shape = [](std::vector<float> points, std::vector<std::uint32_t> triangles, databuild::VectorFill fill) {
        databuild::VectorMesh m;
        m.fill = 0;
        m.points = std::move(points);
        m.triangles = std::move(triangles);
        databuild::VectorSubshape sub;
        sub.fills = {fill};
        sub.meshes = {m};
        databuild::VectorItem item;
        item.subshapes = {sub};
        return item;
    };
    databuild::VectorFill solid;
    solid.colour = 0xFF20C020u;
    databuild::VectorFill gradient;
    gradient.type = 2;
    // Shape twips into the gradient square (-16384..16384): 0..800 across it, left to right.
    const float k = 32768.0f / 800.0f;
    // Elements 0 and 2 scale and shift x, 4 and 5 do so for y. With k = 40.96, x = 0 gives -16384
    // and x = 800 gives 16384, the two ends of the ramp.
    gradient.matrix[0] = k, gradient.matrix[2] = -16384, gradient.matrix[4] = k, gradient.matrix[5] = -16384;
    gradient.stops = {{0, 0xFFFF0000u}, {255, 0xFF0000FFu}};
    databuild::Vector v;
    // At 20 twips to the pixel the diamond and the gradient square are 40 pixels wide, and the
    // last square covers 45..55, clear of both.
    v.items = {shape({400, 0, 800, 400, 400, 800, 0, 400}, {0, 1, 2, 0, 2, 3}, solid),
               shape({0, 0, 800, 0, 800, 800, 0, 800}, {0, 1, 2, 0, 2, 3}, gradient),
               shape({900, 900, 1100, 900, 1100, 1100, 900, 1100}, {0, 1, 2, 0, 2, 3}, solid)};
    v.bounds[1] = v.bounds[3] = 1100;
    v.frames.resize(1);
    databuild::SVectorRecord mask;
    // The mask at depth 1 clips up to depth 2, so it cuts the gradient square but not the square
    // at depth 3.
    mask.item = 0, mask.depth = 1, mask.clipDepth = 2;
    databuild::SVectorRecord masked;
    masked.item = 1, masked.depth = 2;
    databuild::SVectorRecord after;
    after.item = 2, after.depth = 3;
    v.frames[0].records = {mask, masked, after};
    const std::vector<std::uint8_t> bytes = databuild::VectorPayload(v);
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    std::string why;
    ASSERT_TRUE(s->LoadVectorData(bytes.data(), std::uint32_t(bytes.size()), 0, 0, why)) << why;
    // Loading the payload directly bypasses the file loader, which would set the kind, so it is
    // set here before drawing.
    s->m_kind = eSpriteKind_Vector;

    s->Draw(0, 4, 4, 1, 1, 0, 0xFFFFFF, 1);
    // At three quarters the gradient square spans x = 34..64 and ends at the frame's edge; the
    // plain square would start at 67.75 and falls outside.
    s->Draw(0, 34, 2, 0.75f, 0.75f, 0, 0xFFFFFF, 0.5f);

    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "vector_masked", ZARNITH_SPRITES_EXPECTED_DIR));
    Sprite_ClearAll();
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEnd();
    g_DrawState = SDrawState();
}

// A seeded stream of disks rising and fading, drawn after 4 and after 16 steps: the same frames
// on every run.
TEST(ParticlePixels, AStreamOverSeveralFrames) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(0, 0, 0)));
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;
    Particle_ClearAll();
    Particle_CreateTextures();
    // The seed is set before any particle exists. Another random number taken between here and the
    // last step would shift all later ones and change both images.
    Random_SetSeed(5);
    const std::int32_t type = ParticleType_Create();
    SParticleType& t = *ParticleType_Get(type);
    t.shape = 1;
    t.sizeMin = 0.1f, t.sizeMax = 0.2f;
    t.speedMin = 1, t.speedMax = 2;
    t.dirMin = 60, t.dirMax = 120;
    // A life of 20 outlasts the 16 steps, so no disk in either image has expired.
    t.lifeMin = t.lifeMax = 20;
    t.colourKind = 1, t.colour[0] = 0x00FFFF, t.colour[1] = 0xFF0000;
    t.alpha1 = 1, t.alpha2 = 0.6f, t.alpha3 = 0.2f;
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    const std::int32_t e = ParticleEmitter_Create(ps);
    SParticleEmitter& em = *ParticleEmitter_Get(ps, e);
    // The region lies low in the frame: at speed 2 a disk climbs at most 32 in 16 steps, from y =
    // 52 to 20, and stays in view.
    em.xmin = 16, em.xmax = 48, em.ymin = 52, em.ymax = 60, em.shape = 1;
    em.streamType = type, em.streamNumber = 2;
    for (int step = 1; step <= 16; ++step) {
        ParticleSystem_UpdateAll();
        if (step != 4 && step != 16) continue;
        // Both images come from the same frame buffer, so without this clear the second would
        // still show the disks of step 4.
        GR_Clear(Rgba(0, 0, 0));
        ParticleSystem_Draw(ps);
        const std::string name = step == 4 ? "particle_stream_4" : "particle_stream_16";
        EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), name, ZARNITH_SPRITES_EXPECTED_DIR));
    }
    Particle_Shutdown();
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEnd();
    g_DrawState = SDrawState();
}

}  // namespace

namespace {

// The test rig's "body" region (16 x 32 at the page's top-left): green above, blue below, with
// a yellow cap, so a turn shows.
std::vector<std::uint8_t> RigPage() {
    // Only the left 16 of the 64 columns are painted; the rest of the page stays transparent.
    Image page{64, 32, std::vector<std::uint8_t>(64 * 32 * 4, 0)};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x)
            page.Set(x, y, y < 4 ? Rgba(255, 230, 0) : y < 16 ? Rgba(40, 200, 60) : Rgba(40, 80, 255));
    return page.rgba;
}

TEST(SpritePixels, ASkeletonAtThreeFrames) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;
    const std::vector<std::uint8_t> rgba = RigPage();
    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    std::string why;
    ASSERT_TRUE(skeltest::LoadSkeletonSprite(
        databuild::SkeletonPayload(3, skeltest::kRigJson, skeltest::kRigAtlas,
                                   {{64, 32, imagefix::EncodePNGRGBA(rgba.data(), 64, 32)}}),
        bytes, layout, &why))
        << why;
    CSprite* rig = Sprite_Data(0);
    ASSERT_TRUE(rig && rig->m_skeleton && rig->m_skeleton->IsValid());
    // "walk" turns the body a quarter over its 30 frames; halves, the second one tinted.
    rig->m_skeleton->Draw(nullptr, nullptr, 0, 12, 40, 0.5f, 0.5f, 0, 0xFFFFFF, 1, nullptr);
    // Frame 15 is half way through the 30 and frame 29 is the last, so the turn grows from one
    // figure to the next and stops just short of the quarter.
    rig->m_skeleton->Draw(nullptr, nullptr, 15, 32, 40, 0.5f, 0.5f, 0, 0x8080FF, 1, nullptr);
    rig->m_skeleton->Draw(nullptr, nullptr, 29, 50, 40, 0.5f, 0.5f, 0, 0xFFFFFF, 0.5f, nullptr);
    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "skeleton_frames", ZARNITH_SPRITES_EXPECTED_DIR));
    Sprite_ClearAll();
    Texture_FreeAll();
    GR_Shutdown();
    ResetBackEnd();
}

}  // namespace

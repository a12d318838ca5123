// A two-frame sprite on a compact page, drawn headless through the sprite draws by the real back
// end and compared with a stored image (tolerance 2).
#include "../../render_backend/backend_test_util.h"
#include "imagefix/qoif_writer.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"

namespace {

using backendtest::ResetBackEnd;
using namespace gputest;

constexpr int kSize = 64;

// Frame 0: a red square with a yellow corner; frame 1: a blue wedge trimmed to 8 x 12 at (4, 2).
std::vector<std::uint8_t> SheetPixels() {
    Image sheet{32, 16, std::vector<std::uint8_t>(32 * 16 * 4, 0)};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sheet.Set(x, y, (x < 6 && y < 6) ? Rgba(255, 255, 0) : Rgba(220, 30, 30));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x <= y * 8 / 12; ++x) sheet.Set(16 + x, y, Rgba(40, 80, 255));
    return sheet.rgba;
}

TEST(SpritePixels, TheDrawFormsOfOneSprite) {
    ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(40, 40, 40)));
    GR_SetViewBounds(0, 0, kSize, kSize, 0);
    g_MatricesDirty = true;

    const std::vector<std::uint8_t> sheet = SheetPixels();
    const std::vector<std::uint8_t> blob = imagefix::EncodeQOIF(sheet.data(), 32, 16);
    const int id = Texture_CreateFromImageBlob(blob.data(), int(blob.size()));
    ASSERT_GE(id, 0);
    STexturePageEntry entries[2] = {{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, std::int16_t(id)},
                                    {16, 0, 8, 12, 4, 2, 8, 12, 16, 16, std::int16_t(id)}};
    CSprite* s = Sprite_Data(Sprite_AddEmpty());
    s->m_width = s->m_height = 16;
    s->m_xOrigin = s->m_yOrigin = 8;
    s->m_numFrames = 2;
    s->m_tpe = new STexturePageEntry*[2]{&entries[0], &entries[1]};
    s->ComputeBoundingRadius();

    s->DrawSimple(0, 10, 10);                               // natural size about the centre
    s->Draw(1, 30, 10, 1, 1, 90, 0xFFFFFF, 1);              // wedge turned a quarter
    s->Draw(-1, 52, 12, -1, 1, 0, 0x00FF00, 0.5f);          // last frame, mirrored, tinted
    s->DrawStretched(0, 2, 22, 24, 8, 0xFFFFFF, 1);         // the origin does not apply
    s->DrawPart(0, 0, 0, 6, 6, 30, 24, 2, 2, 0xFFFFFF, 1);  // the yellow corner, doubled
    s->DrawPos(1, 44, 40, 62, 44, 60, 62, 40, 58, 0xFFFFFFFF, 1);
    s->DrawGeneral(0, 4, 4, 8, 8, 4, 40, 2, 2, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1);
    s->Draw(0, -40, 10, 1, 1, 0, 0xFFFFFF, 1);              // culled: nothing drawn

    EXPECT_TRUE(MatchesExpected(backendtest::GrabFrame(kSize, kSize), "sprite_draws", ZARNITH_SPRITES_EXPECTED_DIR));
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
    Random_SetSeed(5);
    const std::int32_t type = ParticleType_Create();
    SParticleType& t = *ParticleType_Get(type);
    t.shape = 1;
    t.sizeMin = 0.1f, t.sizeMax = 0.2f;
    t.speedMin = 1, t.speedMax = 2;
    t.dirMin = 60, t.dirMax = 120;
    t.lifeMin = t.lifeMax = 20;
    t.colourKind = 1, t.colour[0] = 0x00FFFF, t.colour[1] = 0xFF0000;
    t.alpha1 = 1, t.alpha2 = 0.6f, t.alpha3 = 0.2f;
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    const std::int32_t e = ParticleEmitter_Create(ps);
    SParticleEmitter& em = *ParticleEmitter_Get(ps, e);
    em.xmin = 16, em.xmax = 48, em.ymin = 52, em.ymax = 60, em.shape = 1;
    em.streamType = type, em.streamNumber = 2;
    for (int step = 1; step <= 16; ++step) {
        ParticleSystem_UpdateAll();
        if (step != 4 && step != 16) continue;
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

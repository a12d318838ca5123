// Text drawn headless by the real back end and compared with stored images (tolerance 2): a
// chunk font, a TrueType font from tools/fontfix and a sprite font, each aligned, wrapped, scaled
// and rotated; a gradient run; the two default fonts.
#include <filesystem>
#include <fstream>

#include "../files/temp_folder.h"
#include "../render_backend/backend_test_util.h"
#include "font_fixtures.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/fonts/text.h"
#include "zarnith/sprites/sprite.h"

namespace {

using backendtest::ResetBackEnd;
using namespace gputest;

// Side of the square frame in pixels. The stored images are compared at this size, and the fixed
// coordinates in the tests are chosen to land inside it.
constexpr int kSize = 128;
const char* const kGlyphs = "AVW";  // the fixture face's drawings, painted onto pages

// Fixture that gives each test a fresh frame, empty font and sprite tables and a temporary folder.
// The helpers build a font and hand back its pointer or index, DrawSampler draws with it, and
// Matches compares the grabbed frame with a stored picture.
class TextPixels : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here leaves SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(backendtest::StartPixelFrame(kSize, Rgba(30, 30, 60)));
        BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
        m_sandbox.Create();
        // The folder must exist before TrueTypeFont writes to it, because std::ofstream does not
        // create directories.
        std::filesystem::create_directories(m_sandbox.SaveDir());
        Font_Init();
        Sprite_ClearAll();
        GR_FreeTextState();
        g_DrawSettings.fontTexturePageSize = 256;
        GR_SetColourWord(0xFFFFFFFFu);
    }
    void TearDown() override {
        // DefaultFonts installs this hook; left in place, it would change which default font later
        // tests get.
        g_CameraHooks.useCameras = nullptr;
        GR_FreeTextState();
        Font_Shutdown();
        Sprite_ClearAll();
        Texture_FreeAll();
        GR_Shutdown();
        ResetBackEnd();
        g_DrawState = SDrawState();
        m_sandbox.Remove();
    }
    static Image Drawn() { return backendtest::GrabFrame(kSize, kSize); }
    static ::testing::AssertionResult Matches(const Image& image, const char* name) {
        return gputest::MatchesExpected(image, name, ZARNITH_TEXT_EXPECTED_DIR);
    }

    // The fixture's glyph drawings painted white on a 64 x 16 page, 16 pixels apart at (2, 2).
    static int GlyphPage() {
        const fontfix::Font face = fontfixture::Face();
        // The page starts fully transparent, and only '#' cells become 255 in all four bytes, so
        // the channel order does not matter.
        std::vector<std::uint8_t> rgba(64 * 16 * 4, 0);
        for (int i = 0; kGlyphs[i]; ++i) {
            const fontfix::Glyph* g = fontfixture::FaceGlyph(face, std::uint32_t(kGlyphs[i]));
            // Example: the top-left cell of V (i = 1, r = 0, c = 0) is pixel 2 * 64 + 18 = 146,
            // byte 584. A drawing may have at most 14 rows, or it would run past the 16-pixel
            // page.
            for (std::size_t r = 0; r < g->rows.size(); ++r)
                for (std::size_t c = 0; c < g->rows[r].size(); ++c)
                    if (g->rows[r][c] == '#')
                        std::fill_n(&rgba[((2 + r) * 64 + std::size_t(2 + i * 16) + c) * 4], 4, std::uint8_t(255));
        }
        return Texture_CreateFromImageData(64, 16, rgba.data(), int(rgba.size()));
    }
    // A chunk font over that page: A, V, W and a space, 10 high, with A then V kerned by -2.
    CFontZN* ChunkFont() {
        databuild::Project p;
        p.header.bytecodeVersion = 17;
        databuild::TexturePageEntry e;
        // Crop and frame both equal the whole page, so glyph positions are plain page coordinates.
        e.width = e.cropWidth = e.frameWidth = 64;
        e.height = e.cropHeight = e.frameHeight = 16;
        p.tpag = {e};
        databuild::Font f;
        f.name = "fnt_pixels";
        f.tpag = 0;
        f.ascender = 10;
        const fontfix::Font face = fontfixture::Face();
        // The space reads a 1 x 10 strip at x = 60, right of the letters where the page is blank,
        // and advances by 6.
        f.glyphs.push_back({32, 60, 2, 1, 10, 6, 0, {}});
        for (int i = 0; kGlyphs[i]; ++i) {
            const fontfix::Glyph* g = fontfixture::FaceGlyph(face, std::uint32_t(kGlyphs[i]));
            // The position must agree with where GlyphPage paints: A at x = 2, V at 18, W at 34.
            databuild::FontGlyph glyph{std::uint16_t(kGlyphs[i]), std::int16_t(2 + i * 16), 2,
                                       std::int16_t(g->rows[0].size()), std::int16_t(g->rows.size()),
                                       std::int16_t(g->advance), 0, {}};
            // The pair is stored on the second letter and names the one before it: 65 is 'A'. So V
            // after A moves left by 2, while A after V does not.
            if (kGlyphs[i] == 'V') glyph.kerning = {{65, -2}};
            f.glyphs.push_back(glyph);
        }
        p.fonts = {f};
        databuild::Layout layout;
        std::string error;
        EXPECT_TRUE(databuild::Build(p, &m_file, &error, &layout)) << error;
        // The view only borrows the bytes. As a member, m_file outlives this call and the
        // Font_Shutdown in TearDown.
        const SWadView view{m_file.data(), std::uint32_t(m_file.size())};
        EXPECT_TRUE(FONT_Load(view, layout.chunkBody["FONT"], layout.chunkSize["FONT"], 17, error)) << error;
        CFontZN* font = Font_Get(0);
        // The built file's page index is replaced with the id of the texture just painted. A null
        // font is passed on for the caller's ASSERT_NE to report.
        if (font) font->pageEntry->texture = std::int16_t(GlyphPage());
        return font;
    }
    int TrueTypeFont() {
        const std::vector<std::uint8_t> bytes = fontfix::WriteTrueType(fontfixture::Face());
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before Font_Add reads it.
        std::ofstream(m_sandbox.SaveDir() + "face.ttf", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return Font_Add("face.ttf", 12, false, false, 32, 300);
    }
    // The same drawings as three 12 x 12 sprite frames, the origin at (1, 1).
    int SpriteFont() {
        const int sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Data(sprite);
        const int page = GlyphPage();
        s->m_width = 14, s->m_height = 12, s->m_numFrames = 3, s->m_xOrigin = 1, s->m_yOrigin = 1;
        s->m_tpe = new STexturePageEntry*[3];
        for (int i = 0; i < 3; ++i) {
            // Frame i starts at (1 + 16i, 1), one pixel up and left of its drawing, so the drawing
            // begins exactly at the origin (1, 1). The sprite keeps pointers to these entries,
            // which is why they live in the fixture and not on the stack.
            m_frames[i] = STexturePageEntry{std::int16_t(1 + i * 16), 1, 14, 12, 0, 0, 14, 12, 14, 12, std::int16_t(page)};
            s->m_tpe[i] = &m_frames[i];
        }
        return Font_AddSpriteExt(sprite, "AVW", true, 1);
    }
    // One picture per font: centred, wrapped, scaled and rotated runs.
    static void DrawSampler(int font) {
        GR_SetFont(font);
        // Centred on x = 64, the middle of the frame. Alignment persists between draws, so it is
        // put back to 0 before the left-aligned runs.
        GR_SetHalign(1);
        GR_DrawText(64, 4, "AVAW", -1, -1);
        GR_SetHalign(0);
        // Lines are 14 apart and wrap at 40 pixels; the -1 values elsewhere mean the font's own
        // line height and no wrapping.
        GR_DrawText(4, 24, "AV WA VW", 14, 40);
        GR_DrawTextTransformed(4, 70, "WAV", -1, -1, 2, 1.5f, 0);
        // Bottom alignment puts the text above y = 120, and the 60 degree run then climbs up and
        // to the right.
        GR_SetValign(2);
        GR_DrawTextTransformed(100, 120, "AVW", -1, -1, 1, 1, 60);
        GR_SetValign(0);
    }

    TempSandbox m_sandbox;
    std::vector<std::uint8_t> m_file;
    STexturePageEntry m_frames[3];
};

TEST_F(TextPixels, ChunkFont) {
    ASSERT_NE(ChunkFont(), nullptr);
    DrawSampler(0);
    EXPECT_TRUE(Matches(Drawn(), "text_chunk_font"));
}

TEST_F(TextPixels, TrueTypeFont) {
    const int font = TrueTypeFont();
    ASSERT_GE(font, 0);
    DrawSampler(font);
    EXPECT_TRUE(Matches(Drawn(), "text_truetype_font"));
}

TEST_F(TextPixels, SpriteFont) {
    const int font = SpriteFont();
    ASSERT_GE(font, 0);
    DrawSampler(font);
    EXPECT_TRUE(Matches(Drawn(), "text_sprite_font"));
}

TEST_F(TextPixels, GradientRuns) {
    // Loaded before the TrueType font, since ChunkFont and GR_SetFont(0) both count on index 0.
    ASSERT_NE(ChunkFont(), nullptr);
    const int truetype = TrueTypeFont();
    GR_SetFont(0);
    // Red is the low byte, so these are red, green, blue and white. The first and fourth colours
    // belong to the left end of the run, the second and third to the right.
    GR_DrawTextColour(4, 4, "WAVAW", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1);
    GR_DrawTextTransformedColour(20, 100, "AVW", -1, -1, 2, 2, 30, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0000FF, 0.75f);
    GR_SetFont(truetype);
    GR_DrawTextColour(4, 40, "WAVAW", -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1);
    EXPECT_TRUE(Matches(Drawn(), "text_gradient"));
}

TEST_F(TextPixels, DefaultFonts) {
    // Without a font: the legacy font in a game of header version 1, the built-in one from 2 on.
    GR_DrawText(4, 8, "Hello, 1!", -1, -1);
    // Drops the default font picked by the first draw, so the next draw chooses again under the
    // new hook.
    GR_FreeTextState();
    // Opaque light yellow (red and green 255, blue 64), which sets the second run apart from the
    // white first one in the shared picture.
    GR_SetColourWord(0xFF40FFFFu);
    g_CameraHooks.useCameras = [] { return true; };
    GR_DrawText(4, 40, "Hello, 2!", -1, -1);
    EXPECT_TRUE(Matches(Drawn(), "text_default_fonts"));
}

}  // namespace

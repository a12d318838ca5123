// Fonts: the table's index rules, sprite fonts, widths and missing characters, TrueType fonts made
// by tools/fontfix (metrics and kerning against what the tool wrote, the cache page's size, the
// glyph cache's ring and its flush), fonts found in the XDG data folders, the default fonts, and
// the font builtins of the graphics and resource groups through the interpreter.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../library/library_test_support.h"
#include "font_fixtures.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/fonts/default_fonts.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/frame.h"
#include "../builtins/graphics/graphics_group.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/property.h"

namespace fs = std::filesystem;

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Gives each test an empty font table, sprite list and texture table, a temporary save area and an
// interpreter that knows the font builtins. Helpers create fonts from the three sources the tests
// use: a TrueType file, a FONT chunk and a sprite.
class Fonts : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Looking one name of each group up first keeps the group from being registered again when
        // an earlier test has already done it.
        if (Function_FindBuiltin("font_get_info") < 0) RegisterGraphicsFamilies();
        if (Function_FindBuiltin("font_exists") < 0) Resource_InitFunctions();
        m_sandbox.Create();
        // The sandbox creates only the game folder, so the save area has to be added here.
        fs::create_directories(m_sandbox.SaveDir());
        Texture_ResetTable();
        BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
        Font_Init();
        Sprite_ClearAll();
        // Some tests switch anti-aliasing off or shrink the cache page. Both settings are global,
        // so they are put back before each test.
        g_FontTable.addAntiAlias = true;
        g_DrawSettings.fontTexturePageSize = 1024;
        g_GraphicsFrame.frameCounter = 1;
        g_Recording.Clear();
    }
    void TearDown() override {
        // Fonts go first, while the sprites and textures they refer to still exist; the folder is
        // removed once nothing uses it.
        Font_Shutdown();
        Sprite_ClearAll();
        Texture_FreeAll();
        m_sandbox.Remove();
        LibraryTest::TearDown();
    }

    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The face in the save area as "face.ttf", added at size 24 (32 pixels per em).
    int AddFace(int first = 32, int last = 1000) {
        // At 96 dots per inch, size 24 is 24 x 96 / 72 = 32 pixels per em, the size the face was
        // drawn for, so the tool's numbers can be compared without scaling.
        WriteFile(m_sandbox.SaveDir() + "face.ttf", fontfix::WriteTrueType(fontfixture::Face()));
        return Font_Add("face.ttf", 24, false, false, first, last);
    }
    // The project's FONT chunk read into the table; the bytes stay while the fonts use them.
    void LoadChunk(const databuild::Project& project) {
        databuild::Layout layout;
        std::string error;
        ASSERT_TRUE(databuild::Build(project, &m_file, &error, &layout)) << error;
        // The byte is appended before data() is taken, because push_back may move the storage. The
        // view's size leaves it out again.
        m_file.push_back(0);
        const SWadView view{m_file.data(), static_cast<std::uint32_t>(m_file.size() - 1)};
        ASSERT_TRUE(FONT_Load(view, layout.chunkBody["FONT"], layout.chunkSize["FONT"], project.header.bytecodeVersion, error))
            << error;
    }
    // A sprite of five 10 x 12 frames; frame i is trimmed to x offset i and drawn width 4 + i.
    int FiveFrameSprite() {
        const int index = Sprite_AddEmpty();
        CSprite* s = Sprite_Data(index);
        s->m_width = 10;
        s->m_height = 12;
        s->m_numFrames = 5;
        // The sprite's entries point into the fixture's m_frames, so a second call in the same
        // test would share them with the first sprite.
        s->m_tpe = new STexturePageEntry*[5];
        for (int i = 0; i < 5; ++i) {
            // Offset and drawn width both depend on the frame number, so a mix-up of frames shows
            // in the metrics: frame 2 starts at 2 and is 6 wide within its 10 pixels.
            m_frames[i] = STexturePageEntry{0, 0, 10, 12, std::int16_t(i), 0, std::int16_t(4 + i), 12, 10, 12, 0};
            s->m_tpe[i] = &m_frames[i];
        }
        return index;
    }
    static RValue Member(const RValue& object, const char* name) {
        RValue out = RValue_Undefined();
        JS_GetMember(&object, name, &out);
        return out;
    }
    // A member that is absent may read as undefined or as unset, and the tests accept both.
    static bool Missing(const RValue& v) {
        return RValue_Kind(v) == eRValueKind_undefined || RValue_Kind(v) == eRValueKind_unset;
    }
    // Reads the number field of each element without checking its kind, so it suits arrays of
    // reals only. Anything other than an array gives an empty list, which then fails the
    // comparison in the caller.
    static std::vector<double> Reals(const RValue& array) {
        std::vector<double> out;
        if (RValue_Kind(array) != eRValueKind_array) return out;
        for (int i = 0; i < array.pArray->m_length; ++i) out.push_back(array.pArray->m_elements[i].val);
        return out;
    }
    // Whether the glyph's cache cell holds the tool's drawing of it (alpha above half on ink).
    static bool CellHolds(const CFontZN& font, const SFontGlyph& g, const fontfix::Glyph& drawn) {
        // Returns false for a glyph that has no cell, whose x is -1, before any pixel is touched.
        const STexture* t = font.cache.texture;
        if (!t || !t->pixels || g.x < 0) return false;
        // The 24 is the ascender of the fixture face, so this works for that face only. A has its
        // top 10 above the baseline, so its ink starts at row 14 of the cell.
        const int top = 24 - drawn.top;
        // The whole cell is compared and not just the ink, so pixels left over from a glyph that
        // used the cell earlier also count as a mismatch.
        for (int y = 0; y < font.cache.cellHeight; ++y)
            for (int x = 0; x < font.cache.cellWidth; ++x) {
                // Pixels take four bytes each, and the byte at 3 is the alpha.
                const std::uint8_t a = t->pixels[(std::size_t(g.y + y) * std::size_t(t->width) + std::size_t(g.x + x)) * 4 + 3];
                const int r = y - top;
                const bool ink = r >= 0 && r < drawn.Height() && x < int(drawn.rows[std::size_t(r)].size()) &&
                                 drawn.rows[std::size_t(r)][std::size_t(x)] == '#';
                if ((a > 127) != ink) return false;
            }
        return true;
    }
    static std::string Printed(const std::function<void()>& run) {
        ::testing::internal::CaptureStdout();
        run();
        return ::testing::internal::GetCapturedStdout();
    }

    TempSandbox m_sandbox;
    // Fonts from a chunk keep pointing into these bytes, so the vector must not change while such
    // fonts are in the table.
    std::vector<std::uint8_t> m_file;
    STexturePageEntry m_frames[5];
};

TEST_F(Fonts, IndicesAreStableAndDeletedSlotsStayEmpty) {
    databuild::Project p;
    p.header.bytecodeVersion = 17;
    for (int i = 0; i < 10; ++i) p.fonts.push_back(fontfixture::KernedFont("fnt" + std::to_string(i)));
    LoadChunk(p);
    ASSERT_EQ(Font_Count(), 10);
    const int sprite = FiveFrameSprite();
    for (int expected : {10, 11, 12}) {
        // New fonts go after the ten loaded ones, and the slot number also ends up in the
        // generated name.
        EXPECT_EQ(Font_AddSprite(sprite, 65, true, 0), expected);
        EXPECT_EQ(Font_GetName(expected), "__newfont" + std::to_string(expected));
    }
    EXPECT_TRUE(Font_Delete(11));
    EXPECT_FALSE(Font_Delete(11));
    // Slot 11 was just emptied, yet the new font gets 13: an index a script still holds can never
    // come to mean a different font.
    EXPECT_EQ(Font_AddSprite(sprite, 65, true, 0), 13);
    EXPECT_EQ(Font_FindByName("__newfont11"), -1);
    EXPECT_STREQ(Font_GetName(11), "<undefined>");
    EXPECT_EQ(Font_FindByName("fnt3"), 3);
    // A replacement keeps its slot's name; an empty slot is never filled again.
    EXPECT_FALSE(Font_ReplaceSprite(11, sprite, 65, true, 0));
    EXPECT_FALSE(Font_Exists(11));
    EXPECT_TRUE(Font_ReplaceSpriteExt(3, sprite, "XY", false, 0));
    EXPECT_STREQ(Font_GetName(3), "fnt3");
    EXPECT_EQ(Font_Get(3)->spriteIndex, sprite);
    // 14 is one past the last slot, so there is nothing to replace, and the call must not extend
    // the table.
    EXPECT_FALSE(Font_ReplaceSprite(14, sprite, 65, true, 0));
    // A sprite that does not exist builds nothing and keeps no slot.
    EXPECT_EQ(Font_AddSprite(sprite + 1, 65, true, 0), -1);
    EXPECT_FALSE(Font_ReplaceSprite(3, sprite + 1, 65, true, 0));
    // Ten loaded and four added fonts make 14. The deleted slot 11 still counts, and the failed
    // add left nothing behind.
    EXPECT_EQ(g_FontTable.fonts.size(), 14u);
}

// With separation 2, a proportional font advances by the drawn width plus 2 and shifts back by the
// trim: frame 1 is 5 wide and trimmed by 1, giving 7 and -1. A fixed-width font uses the whole
// frame for each character, 10 + 2 = 12, with no offset.
TEST_F(Fonts, SpriteFontsMapFramesToCharacters) {
    const int sprite = FiveFrameSprite();
    struct Glyph {
        char c;
        int frame, shift, offset;
    };
    struct Case {
        const char* characters;
        bool proportional;
        std::vector<Glyph> glyphs;  // sorted by character
    } const cases[] = {
        // A space is appended with the widest advance; it takes frame 3, the next index.
        {"ABC", true, {{' ', 3, 8, -3}, {'A', 0, 6, 0}, {'B', 1, 7, -1}, {'C', 2, 8, -2}}},
        // Two characters more than frames: A to E and the space, which is no frame's index.
        {"ABCDEFG", true, {{' ', 5, 10, 0}, {'A', 0, 6, 0}, {'B', 1, 7, -1}, {'C', 2, 8, -2}, {'D', 3, 9, -3}, {'E', 4, 10, -4}}},
        {"ABC", false, {{' ', 3, 12, 0}, {'A', 0, 12, 0}, {'B', 1, 12, 0}, {'C', 2, 12, 0}}},
        // A text with a space gets none appended.
        {"A B", true, {{' ', 1, 7, -1}, {'A', 0, 6, 0}, {'B', 2, 8, -2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        const int index = Font_AddSpriteExt(sprite, c.characters, c.proportional, 2);
        const CFontZN* f = Font_Get(index);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(f->glyphCount, int(c.glyphs.size()));
        for (std::size_t i = 0; i < c.glyphs.size(); ++i) {
            const SFontGlyph* g = f->glyphs[i];
            EXPECT_EQ(g->character, std::uint16_t(c.glyphs[i].c)) << i;
            // In a sprite font the glyph's width field holds the frame number, not a width.
            EXPECT_EQ(g->w, c.glyphs[i].frame) << i;
            EXPECT_EQ(g->h, 12) << i;
            EXPECT_EQ(g->shift, c.glyphs[i].shift) << i;
            EXPECT_EQ(g->offset, c.glyphs[i].offset) << i;
        }
        // `last` is `first` plus the glyph count, not the largest character.
        EXPECT_EQ(f->GetFirst(), 32u);
        // For "ABC" with its added space this is 32 + 4 = 36, although the largest character is
        // 67.
        EXPECT_EQ(f->GetLast(), 32 + f->glyphCount);
        EXPECT_EQ(f->lineHeight, 12);
        EXPECT_EQ(f->spriteIndex, sprite);
        EXPECT_STREQ(f->GetFontName(), Sprite_GetName(sprite));
    }
}

TEST_F(Fonts, WidthsHeightsAndMissingCharacters) {
    LoadChunk(fontfixture::FontProject(17));
    CFontZN* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    // Set by hand because the fixture font has a horizontal scale of 1, which would hide whether
    // widths are scaled.
    f->scaleX = 1.5f;
    // Texts are 32-bit characters ended by 0. Cut to 16 bits, 0x10041 would turn into 0x41, the
    // letter A, and wrongly get A's width.
    const std::uint32_t ab[] = {'A', 'B', 0}, a[] = {'A', 0}, missing[] = {'Z', 0x10041, 0};
    EXPECT_EQ(f->TextWidth(a, 3), 12);
    EXPECT_EQ(f->TextWidth(ab, 3), 25);  // trunc(trunc(8 x 1.5) + 3 + 7 x 1.5)
    EXPECT_EQ(f->TextRangeWidth(ab, 2, 3), 25.5f);
    // The separation follows A because B comes after it, so 8 x 1.5 + 3 = 15. The range of both
    // characters above has no separation after B: 12 + 3 + 10.5 = 25.5, kept as a fraction where
    // TextWidth cuts it to 25.
    EXPECT_EQ(f->TextRangeWidth(ab, 1, 3), 15.0f);
    EXPECT_EQ(f->TextWidth(nullptr, 3), 0);
    // Without U+25AF missing characters (and anything past U+FFFF) add nothing.
    EXPECT_EQ(f->FindGlyph('Z'), nullptr);
    EXPECT_EQ(f->FindGlyph(0x10041), nullptr);
    EXPECT_EQ(f->TextWidth(missing, 0), 0);
    // This is the plain advance from the glyph record; the scale of 1.5 is not applied.
    EXPECT_EQ(f->GetCharWidth('B'), 7);
    EXPECT_EQ(f->GetHeight(), 22);
    EXPECT_EQ(UTF32_StrLen(ab), 2);

    // With U+25AF it stands in, also for U+10041, whose low 16 bits are 'A'.
    CFontZN* face = Font_Get(AddFace());
    ASSERT_NE(face, nullptr);
    const SFontGlyph* box = face->FindGlyph(0x25AF);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(face->FindGlyph('Z'), box);
    EXPECT_EQ(face->FindGlyph(0x10041), box);
    EXPECT_EQ(face->FindGlyph(0x10000), box);
}

TEST_F(Fonts, TrueTypeMetricsAndKerningAreWhatTheToolWrote) {
    const int index = AddFace(32, 1000);
    ASSERT_EQ(index, 0);
    EXPECT_STREQ(Font_GetName(0), "__newfont0");
    CFontZN* f = Font_Get(index);
    EXPECT_STREQ(f->GetFontName(), "face.ttf");
    EXPECT_EQ(f->GetFirst(), 32u);
    // A last character of 1000 was asked for, but the font reports 255. Characters above that
    // which the face maps, such as U+0100, still get glyphs.
    EXPECT_EQ(f->GetLast(), 255);
    EXPECT_EQ(f->antiAlias, 3);
    EXPECT_EQ(f->texelPad, 0.0f);
    EXPECT_EQ(f->lineHeight, 32);
    // The space made first, and one glyph per mapped character below U+10000 (the map's own
    // space included).
    ASSERT_EQ(f->glyphCount, 7);
    EXPECT_EQ(f->glyphs[0]->character, 32);
    EXPECT_EQ(f->glyphs[0]->shift, 6);
    EXPECT_EQ(f->glyphs[0]->x, 0);
    const fontfix::Font face = fontfixture::Face();
    struct Expect {
        std::uint32_t code;
        // Pairs sit on the second character and name the first, so A lists V with -3 and W with 1.
        // The face's two pairs with U+0100 are dropped, which leaves that glyph with none.
        std::vector<std::pair<int, int>> pairs;  // kerning only between characters 32-255
    } const expected[] = {{65, {{86, -3}, {87, 1}}}, {86, {{65, -2}}}, {87, {}}, {0x100, {}}, {0x25AF, {}}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.code);
        const fontfix::Glyph* drawn = fontfixture::FaceGlyph(face, e.code);
        // The glyph array is searched directly because FindGlyph would place the glyph in the
        // cache, and its x and y would no longer be -1.
        const SFontGlyph* g = nullptr;
        for (int i = 0; i < f->glyphCount; ++i)
            if (f->glyphs[i]->character == e.code) g = f->glyphs[i];
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->x, -1);
        EXPECT_EQ(g->y, -1);
        EXPECT_EQ(g->w, drawn->Width());
        // The height runs from the top of the line to the lowest ink row, not just over the ink: A
        // has 10 rows and a top of 10, so 24 + 10 - 10 = 24.
        EXPECT_EQ(g->h, 24 + drawn->Height() - drawn->top);
        EXPECT_EQ(g->shift, drawn->advance);
        EXPECT_EQ(g->offset, drawn->left);
        ASSERT_EQ(g->kerningCount, int(e.pairs.size()));
        for (std::size_t k = 0; k < e.pairs.size(); ++k) {
            EXPECT_EQ(g->Pairs()[k].other, e.pairs[k].first);
            EXPECT_EQ(g->Pairs()[k].amount, e.pairs[k].second);
        }
    }
}

// The side is halved for as long as the page would hold more than four times as many cells as
// there are glyphs.
TEST_F(Fonts, CachePageSide) {
    // 4 x 101 = 404 < 1048576 / 672 = 1560: halved once to 512; 262144 / 672 = 390 is not above.
    EXPECT_EQ(GlyphCache_PageSide(1024, 101, 20, 24), 512);
    // A side from a script and cells from a font file stay in bounds.
    EXPECT_EQ(GlyphCache_PageSide(0, 10, 20, 24), 1);
    EXPECT_EQ(GlyphCache_PageSide(-5, 10, 20, 24), 1);
    EXPECT_EQ(GlyphCache_PageSide(std::int64_t(1) << 40, 1000000, 20, 24), 16384);
    // At side 4 the page holds 16 one-pixel cells, more than 4 x 1, so it is halved to 2; that
    // holds 4, which is no longer above 4, and the halving stops.
    EXPECT_EQ(GlyphCache_PageSide(1024, 1, -100, -100), 2);  // one-pixel cells, no division by zero

    WriteFile(m_sandbox.SaveDir() + "wide.ttf", fontfix::WriteTrueType(fontfixture::WideFace()));
    const CFontZN* f = Font_Get(Font_Add("wide.ttf", 12, false, false, 32, 255));
    ASSERT_NE(f, nullptr);
    // The face has 100 characters and the font adds its own space, giving the 101 glyphs of the
    // first calculation above and therefore the same side of 512.
    EXPECT_EQ(f->glyphCount, 101);
    EXPECT_EQ(f->lineHeight, 24);
    EXPECT_EQ(f->cache.pageWidth, 512);
    EXPECT_EQ(f->cache.pageHeight, 512);
    EXPECT_EQ(f->cache.cellWidth, 20);
    EXPECT_EQ(f->cache.cellHeight, 27);
    const STexturePage* page = Texture_Find(f->cacheTexture);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 512);
}

// Follows the three cells through two frames. Eviction goes by the time a cell was filled, while
// the flush depends on when it was last used, so the steps are chosen to make the two disagree.
TEST_F(Fonts, GlyphCacheRefillsTheCellFilledLongestAgoAndFlushesCellsUsedThisFrame) {
    // Has to come before AddFace, since the font's cache page is sized when the font is made. The
    // small page leaves fewer cells than the face has glyphs.
    g_DrawSettings.fontTexturePageSize = 64;
    CFontZN* f = Font_Get(AddFace());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->cache.slotCount, 3);  // one row of three 14 x 36 cells
    const fontfix::Font face = fontfixture::Face();
    // FindGlyph is what drives the cache: it places a missing glyph in a cell and stamps the cell
    // with the current frame. The order of these calls is therefore part of the test.
    auto glyph = [&](std::uint32_t c) { return f->FindGlyph(c); };
    // holds and cached walk the glyph array instead of calling FindGlyph, so checking a glyph
    // neither loads it nor changes its stamp.
    auto holds = [&](std::uint32_t c) {
        for (int i = 0; i < f->glyphCount; ++i)
            if (f->glyphs[i]->character == c) return CellHolds(*f, *f->glyphs[i], *fontfixture::FaceGlyph(face, c));
        return false;
    };
    auto cached = [&](std::uint32_t c) {
        for (int i = 0; i < f->glyphCount; ++i)
            if (f->glyphs[i]->character == c) return f->glyphs[i]->x != -1;
        return false;
    };
    auto flushes = [&] {
        int n = 0;
        for (const std::string& call : g_Recording.calls) n += call == "FlushVerts";
        return n;
    };

    g_GraphicsFrame.frameCounter = 5;
    g_Recording.Clear();
    // A, V and W take the three free cells in this order, all stamped with frame 5. Nothing is
    // overwritten, so no flush is needed.
    for (std::uint32_t c : {65u, 86u, 87u}) ASSERT_NE(glyph(c), nullptr);
    EXPECT_EQ(flushes(), 0);
    // Four distinct glyphs in one frame: the cell refilled was drawn this frame, so the batch is
    // flushed before it is overwritten.
    g_Recording.Clear();
    // The fourth glyph takes A's cell, which was filled first. Quads waiting in the batch may
    // still refer to A's pixels, so the flush has to be recorded before the texture update.
    ASSERT_NE(glyph(0x100), nullptr);
    ASSERT_GE(g_Recording.calls.size(), 2u);
    EXPECT_EQ(g_Recording.calls.front(), "FlushVerts");
    EXPECT_EQ(g_Recording.calls.back().rfind("UpdateTextureRegion", 0), 0u);
    EXPECT_FALSE(cached(65));
    for (std::uint32_t c : {86u, 87u, 0x100u}) EXPECT_TRUE(holds(c)) << c;

    // Next frame: V's cell was last used before this frame, so no flush; A goes back in.
    g_GraphicsFrame.frameCounter = 6;
    g_Recording.Clear();
    // V's cell is now the oldest and carries the stamp of frame 5, so A can take it without a
    // flush. The cells then hold W, U+0100 and A, from oldest to newest filling.
    ASSERT_NE(glyph(65), nullptr);
    EXPECT_EQ(flushes(), 0);
    EXPECT_FALSE(cached(86));
    // Looking W up stamps its cell but does not move it: it was filled longest ago and is the
    // next refilled, so that refill flushes.
    ASSERT_NE(glyph(87), nullptr);
    // V takes W's cell although W was used a moment ago, because only the time of filling counts.
    // The previous line stamped that cell with frame 6, so this refill needs the one flush.
    ASSERT_NE(glyph(86), nullptr);
    EXPECT_EQ(flushes(), 1);
    EXPECT_FALSE(cached(87));
    for (std::uint32_t c : {65u, 86u, 0x100u}) EXPECT_TRUE(holds(c)) << c;
    // Every cached glyph sits in a distinct cell of the page.
    EXPECT_NE(glyph(65)->x, glyph(86)->x);
}

TEST_F(Fonts, MonochromeGlyphsWhenAntiAliasingIsOff) {
    // The switch is read when a font is added, so it has to be off before AddFace. The font then
    // reports 0 instead of the 3 that added fonts otherwise have.
    g_FontTable.addAntiAlias = false;
    CFontZN* f = Font_Get(AddFace());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->antiAlias, 0);
    // This lookup also places W in the cache, without which CellHolds would have no pixels to
    // compare.
    const SFontGlyph* w = f->FindGlyph('W');
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(CellHolds(*f, *w, *fontfixture::FaceGlyph(fontfixture::Face(), 'W')));
}

TEST_F(Fonts, SystemFontsComeFromTheXdgDataFolders) {
    const std::string root = m_sandbox.Root();
    const char* old = std::getenv("XDG_DATA_DIRS");
    // The text is copied before setenv can invalidate it; afterwards old is only tested for null,
    // to decide between restoring and unsetting. The checks in between do not return early, so a
    // failed one still reaches the restore.
    const std::string kept = old ? old : "";
    ::setenv("XDG_DATA_DIRS", (root + "/sys1:relative:" + root + "/sys2").c_str(), 1);
    // The same face is placed under three names, so the index returned shows that a file was
    // found, whatever folder it came from. The sys1 folder on the list is never created, and
    // neither it nor the relative entry may stop the search before sys2.
    const std::vector<std::uint8_t> bytes = fontfix::WriteTrueType(fontfixture::Face());
    // The sandbox points XDG_DATA_HOME at this xdg folder, so the file is in the user's own font
    // folder, two levels down.
    WriteFile(root + "/xdg/fonts/truetype/fixture/homesans.ttf", bytes);
    WriteFile(root + "/sys2/fonts/deep/er/syssans.ttf", bytes);
    WriteFile(root + "/game/bundled.ttf", bytes);
    // The name has no extension, yet it finds homesans.ttf.
    EXPECT_EQ(NumberOf(Call("font_add", {Str("homesans"), Num(24), Num(0), Num(0), Num(32), Num(127)})), 0);
    EXPECT_EQ(Font_Add("syssans.ttf", 24, false, false, 32, 127), 1);
    EXPECT_EQ(Font_Add("bundled.ttf", 24, false, false, 32, 127), 2);
    // Only plain names reach the system folders.
    std::string out = Printed([] { EXPECT_EQ(Font_Add("fixture/homesans.ttf", 24, false, false, 32, 127), -1); });
    EXPECT_NE(out.find("FreeType :: unable to find font file fixture/homesans.ttf"), std::string::npos) << out;
    // The path leads to a file that exists once the extension is added, but a name with folders in
    // it is not searched for among the system fonts.
    EXPECT_EQ(Font_Add("../sys2/fonts/deep/er/syssans", 24, false, false, 32, 127), -1);
    // Not a font: FreeType refuses it.
    WriteFile(m_sandbox.SaveDir() + "junk.ttf", {1, 2, 3, 4});
    out = Printed([] { EXPECT_EQ(Font_Add("junk.ttf", 24, false, false, 32, 127), -1); });
    EXPECT_NE(out.find(":: Unable to open font file junk.ttf"), std::string::npos) << out;
    // Three fonts were added; the failed calls, junk file included, took no slot.
    EXPECT_EQ(g_FontTable.fonts.size(), 3u);
    if (old) ::setenv("XDG_DATA_DIRS", kept.c_str(), 1);
    else ::unsetenv("XDG_DATA_DIRS");
}

TEST_F(Fonts, DefaultFonts) {
    // Both default fonts are made outside the font table, and the test owns and deletes them.
    CFontZN* legacy = Font_CreateLegacyDefault();
    ASSERT_NE(legacy, nullptr);
    EXPECT_STREQ(legacy->GetFontName(), "debug");
    // Characters 32 to 136 inclusive make 105 glyphs. The builtin font below covers 32 to 127,
    // which makes 96.
    EXPECT_EQ(legacy->glyphCount, 105);
    EXPECT_EQ(legacy->GetFirst(), 32u);
    EXPECT_EQ(legacy->GetLast(), 136);
    EXPECT_EQ(legacy->antiAlias, 3);
    const SFontGlyph* a = legacy->FindGlyph('A');
    ASSERT_NE(a, nullptr);
    // The debug glyph table is indexed by character code, so A's entry can be compared with the
    // font's glyph directly.
    const SDebugGlyph& d = BuiltinImage_GetDebugGlyphs()['A'];
    EXPECT_EQ(a->x, d.x);
    EXPECT_EQ(a->y, d.y);
    EXPECT_EQ(a->shift, d.w);
    ASSERT_NE(legacy->pageEntry, nullptr);
    EXPECT_EQ(legacy->pageWidth, 256);
    EXPECT_EQ(legacy->pageHeight, 128);
    EXPECT_NE(Texture_Find(legacy->pageEntry->texture), nullptr);

    CFontZN* builtin = Font_CreateBuiltinDefault();
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->GetSize(), 11.0f);
    EXPECT_TRUE(builtin->GetBold());
    EXPECT_EQ(builtin->glyphCount, 96);
    EXPECT_EQ(builtin->GetFirst(), 32u);
    EXPECT_EQ(builtin->GetLast(), 127);
    EXPECT_EQ(builtin->charset, 1);
    EXPECT_EQ(builtin->antiAlias, 2);
    EXPECT_EQ(builtin->lineHeight, 13);
    ASSERT_NE(builtin->pageEntry, nullptr);
    const STexturePage* page = Texture_Find(builtin->pageEntry->texture);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(builtin->pageWidth, page->width);
    // Both pages' entries are known wherever a texture value is taken.
    STextureValue value;
    EXPECT_TRUE(Texture_ResolveValue(builtin->GetTexture(), &value));
    EXPECT_EQ(value.entry, builtin->pageEntry);
    // Worked out before the deletes, because it reads through legacy's page entry, and checked
    // after them.
    const int pages = Texture_Find(legacy->pageEntry->texture) ? 1 : 0;
    delete legacy;
    delete builtin;
    EXPECT_EQ(pages, 1);
    EXPECT_FALSE(Texture_ResolveValue(reinterpret_cast<std::intptr_t>(page), &value));
}

// The builtins, through the interpreter.

TEST_F(Fonts, MissingFontsAnswerNeutralValuesAndRaiseWhereTheyMust) {
    // SetUp turned anti-aliasing on, so the 1 is the starting value and the 0 below comes from the
    // builtin.
    EXPECT_EQ(NumberOf(Call("font_add_get_enable_aa")), 1);
    Eval(Call("font_add_enable_aa", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("font_add_get_enable_aa")), 0);
    // Font 3 does not exist, since the table is still empty. Queries of this kind must give the
    // listed neutral result without raising an error, unlike the calls in the failure list further
    // down.
    struct Query {
        const char* builtin;
        std::string shown;
    } const queries[] = {
        {"font_exists", "number 0"},     {"font_get_name", "string '<undefined>'"}, {"font_get_fontname", "string ''"},
        {"font_get_size", "number 0"},   {"font_get_bold", "number 0"},             {"font_get_italic", "number 0"},
        {"font_get_first", "number -1"}, {"font_get_last", "number -1"},            {"font_get_info", "undefined"},
    };
    for (const Query& q : queries) EXPECT_EQ(Show(Call(q.builtin, {Num(3)})), q.shown) << q.builtin;
    EXPECT_EQ(NumberOf(Call("font_set_cache_size", {Num(0), Num(10)})), 0);
    const int sprite = FiveFrameSprite();
    // One real font is needed so that the replace calls can get past the check of the font and
    // fail on the missing sprite 9.
    const int font = int(NumberOf(Call("font_add_sprite", {Num(sprite), Num(65), Num(1), Num(0)})));
    // Call only builds the text of an expression; it is run later by ErrorOf, which returns the
    // error it raised.
    struct SFailure {
        std::string expression, message;
    } const failures[] = {
        {Call("font_cache_glyph", {Num(7), Num(65)}), "trying to get texture from non-existing font"},
        {Call("font_get_uvs", {Num(7), Num(0)}), "trying to get texture from non-existing font"},
        {Call("font_get_texture", {Num(7)}), "trying to get texture from non-existing font"},
        {Call("font_delete", {Num(7)}), "Trying to delete non-existing font."},
        {Call("font_add_sprite", {Num(9), Num(65), Num(1), Num(0)}), "Trying to create font from non-existing sprite."},
        {Call("font_add_sprite_ext", {Num(9), Str("AB"), Num(1), Num(0)}), "Trying to create font from non-existing sprite."},
        {Call("font_replace_sprite", {Num(7), Num(sprite), Num(65), Num(1), Num(0)}), "Trying to replace non-existing font."},
        {Call("font_replace_sprite", {Num(font), Num(9), Num(65), Num(1), Num(0)}), "Trying to replace font from non-existing sprite."},
        {Call("font_replace_sprite_ext", {Num(font), Num(9), Str("AB"), Num(1), Num(0)}),
         "Trying to replace font from non-existing sprite."},
    };
    for (const SFailure& f : failures) EXPECT_NE(ErrorOf(f.expression).find(f.message), std::string::npos) << f.expression;
    // Still just the one sprite font: none of the failing calls added, replaced or deleted a slot.
    EXPECT_EQ(g_FontTable.fonts.size(), 1u);
}

TEST_F(Fonts, SpriteFontBuiltins) {
    const int sprite = FiveFrameSprite();
    // Cutting the sprite to three frames makes the font cover A, B and C plus the added space:
    // four glyphs, so font_get_last gives 32 + 4 = 36.
    Sprite_Data(sprite)->m_numFrames = 3;
    const int font = int(NumberOf(Call("font_add_sprite", {Num(sprite), Num(65), Num(1), Num(1)})));
    ASSERT_EQ(font, 0);
    EXPECT_EQ(TextOf(Call("font_get_name", {Num(font)})), "__newfont0");
    EXPECT_EQ(NumberOf(Call("font_exists", {Num(font)})), 1);
    EXPECT_EQ(NumberOf(Call("font_get_first", {Num(font)})), 32);
    EXPECT_EQ(NumberOf(Call("font_get_last", {Num(font)})), 36);
    // Frames 0, 1, 2 stand for 65, 66, 67; sprite fonts describe glyphs by frame only.
    const RValue& info = Eval(Call("font_get_info", {Num(font)}));
    EXPECT_EQ(Member(info, "spriteIndex").val, sprite);
    const RValue glyphs = Member(info, "glyphs");
    for (int i = 0; i < 3; ++i) {
        const char name[2] = {char('A' + i), 0};
        const RValue g = Member(glyphs, name);
        // For a sprite font, "char" is the frame number and not the character code, so B gives 1.
        EXPECT_EQ(Member(g, "char").val, i) << name;
        EXPECT_TRUE(Missing(Member(g, "shift")));
    }
    EXPECT_EQ(Reals(Eval(Call("font_get_uvs", {Num(font), Num(0)}))), (std::vector<double>{0, 0, 1, 1}));
    const int ext = int(NumberOf(Call("font_add_sprite_ext", {Num(sprite), Str("xyz"), Num(0), Num(0)})));
    EXPECT_EQ(NumberOf(Call("font_replace_sprite_ext", {Num(font), Num(sprite), Str("abc"), Num(0), Num(0)})), 1);
    // After the replacement, b is the second character of "abc" and so stands for frame 1, under
    // the same font index as before.
    EXPECT_EQ(Font_Get(font)->FindGlyph('b')->w, 1);
    EXPECT_EQ(NumberOf(Call("font_replace_sprite", {Num(ext), Num(sprite), Num(48), Num(1), Num(0)})), 1);
    // The characters now start at 48, the digit 0, so the digit 2 stands for frame 2.
    EXPECT_EQ(Font_Get(ext)->FindGlyph('2')->w, 2);
    EXPECT_EQ(NumberOf(Call("font_delete", {Num(font)})), 1);
    EXPECT_EQ(NumberOf(Call("font_exists", {Num(font)})), 0);
}

TEST_F(Fonts, ChunkFontBuiltins) {
    const std::vector<std::uint32_t> white(256 * 128, 0xFFFFFFFFu);
    // The font's page is expected to be texture 0, so this image must be the first one created.
    // Its size of 256 x 128 is the divisor for the texture coordinates below.
    ASSERT_EQ(Texture_CreateFromImageData(256, 128, white.data(), int(white.size() * 4)), 0);
    LoadChunk(fontfixture::FontProject(17));
    EXPECT_EQ(TextOf(Call("font_get_fontname", {Num(0)})), "Fixture Sans");
    EXPECT_EQ(NumberOf(Call("font_get_size", {Num(0)})), 14);
    EXPECT_EQ(NumberOf(Call("font_get_bold", {Num(0)})), 1);
    EXPECT_EQ(NumberOf(Call("font_get_italic", {Num(0)})), 0);
    const RValue& info = Eval(Call("font_get_info", {Num(0)}));
    EXPECT_EQ(Member(info, "ascenderOffset").val, 3);
    EXPECT_EQ(Member(info, "ascender").val, 11);
    EXPECT_EQ(Member(info, "size").val, 14);
    EXPECT_EQ(Member(info, "spriteIndex").val, -1);
    EXPECT_EQ(Member(info, "texture").val, 0);
    EXPECT_EQ(Member(info, "bold").val, 1);
    const RValue glyphs = Member(info, "glyphs");
    const RValue a = Member(glyphs, "A");
    EXPECT_EQ(Member(a, "char").val, 65);
    EXPECT_EQ(Member(a, "x").val, 4 + 32);  // on the page, past the page entry's corner
    EXPECT_EQ(Member(a, "y").val, 0 + 16);
    EXPECT_EQ(Member(a, "shift").val, 8);
    // Pairs come as one flat list of preceding character and amount, so -3 applies to A after V
    // (86). A glyph without pairs, such as B, has no kerning member at all.
    EXPECT_EQ(Reals(Member(a, "kerning")), (std::vector<double>{32, -1, 65, 2, 86, -3}));
    EXPECT_TRUE(Missing(Member(Member(glyphs, "B"), "kerning")));

    const RValue& cell = Eval(Call("font_cache_glyph", {Num(0), Num(66)}));
    // A chunk font has no cache to fill, so the builtin simply reports where the glyph already
    // lies: 11 in the record plus the page entry's 32.
    EXPECT_EQ(Member(cell, "x").val, 11 + 32);
    EXPECT_EQ(Member(cell, "y").val, 16);
    EXPECT_EQ(Show(Call("font_cache_glyph", {Num(0), Num('Z')})), "undefined");
    // The result covers the whole page entry, even though the font has no character 99. The entry
    // starts at (32, 16) and measures 64 x 32, so it ends at (96, 48).
    const std::vector<double> uvs = Reals(Eval(Call("font_get_uvs", {Num(0), Num(99)})));
    EXPECT_EQ(uvs, (std::vector<double>{32.0 / 256, 16.0 / 128, 96.0 / 256, 48.0 / 128}));
    const RValue& texture = Eval(Call("font_get_texture", {Num(0)}));
    ASSERT_EQ(RValue_Kind(texture), eRValueKind_ptr);
    // The script receives the address of the page entry itself, not a texture number.
    EXPECT_EQ(texture.ptr, Font_Get(0)->pageEntry);
    // Asset names and constants find fonts as kind 7.
    EXPECT_EQ(NumberOf(Call("asset_get_index", {Str("fnt_plain")})), 2);
    EXPECT_EQ(NumberOf(Call("asset_get_type", {Str("fnt_plain")})), 7);
    EXPECT_STREQ(Asset_GetName(0, 7), "fnt_kerned");
    // Slot 1 is the empty entry. The asset lookup gives null for it, where Font_GetName gives
    // "<undefined>".
    EXPECT_EQ(Asset_GetName(1, 7), nullptr);
}

TEST_F(Fonts, TrueTypeFontBuiltins) {
    WriteFile(m_sandbox.SaveDir() + "face.ttf", fontfix::WriteTrueType(fontfixture::Face()));
    // Asks for characters up to 1000 and for bold; the bold flag is reported back, while the last
    // character is cut to 255 as in a direct Font_Add.
    const int font = int(NumberOf(Call("font_add", {Str("face.ttf"), Num(24), Num(1), Num(0), Num(32), Num(1000)})));
    ASSERT_EQ(font, 0);
    EXPECT_EQ(NumberOf(Call("font_get_last", {Num(font)})), 255);
    EXPECT_EQ(NumberOf(Call("font_get_bold", {Num(font)})), 1);
    EXPECT_EQ(Reals(Eval(Call("font_get_uvs", {Num(font), Num(0)}))), (std::vector<double>{0, 0, 1, 1}));
    // Glyphs not in the cache say -1; caching one gives its cell.
    EXPECT_EQ(Member(Member(Member(Eval(Call("font_get_info", {Num(font)})), "glyphs"), "V"), "x").val, -1);
    const RValue& cell = Eval(Call("font_cache_glyph", {Num(font), Num('V')}));
    // V is the only glyph looked up so far, so the newest slot must be its cell and can be
    // compared with what the builtin returned.
    const SGlyphCacheSlot* slot = Font_Get(font)->cache.head;  // the slot filled last
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(Member(cell, "x").val, slot->x);
    EXPECT_EQ(Member(cell, "y").val, slot->y);
    const RValue& info = Eval(Call("font_get_info", {Num(font)}));
    EXPECT_EQ(Member(info, "texture").val, Font_Get(font)->cacheTexture);
    // The earlier query gave -1 for the same member, so the info has to be built from the glyph's
    // present state on each call.
    EXPECT_EQ(Member(Member(Member(info, "glyphs"), "V"), "x").val, slot->x);
    EXPECT_EQ(Reals(Member(Member(Member(info, "glyphs"), "A"), "kerning")), (std::vector<double>{86, -3, 87, 1}));
    // The texture value is the cache page's id, which resolves like any texture value.
    const RValue& texture = Eval(Call("font_get_texture", {Num(font)}));
    ASSERT_EQ(RValue_Kind(texture), eRValueKind_ptr);
    STextureValue value;
    // Unlike a chunk font, whose texture value is the address of a page entry, this one has to
    // resolve to the page that holds the glyph cache.
    ASSERT_TRUE(Texture_ResolveValue(reinterpret_cast<std::intptr_t>(texture.ptr), &value));
    EXPECT_EQ(value.textureId, Font_Get(font)->cacheTexture);
    EXPECT_EQ(NumberOf(Call("font_add", {Str("none.ttf"), Num(24), Num(0), Num(0), Num(32), Num(127)})), -1);
    // The missing file produced -1 and no slot, so only the first font is in the table.
    EXPECT_EQ(g_FontTable.fonts.size(), 1u);
}

}  // namespace

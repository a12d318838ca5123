// FONT entries written by our builder in both layouts and read back through the loader, and
// damaged entries that the reader must refuse with a clear message, exit status 1 and an empty
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../shell/loader_test_support.h"
#include "font_fixtures.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/shell/header_chunk.h"

namespace {

using namespace loadertest;

struct FontChunk : LoaderTest {
    // Loaded fonts point at glyph records inside the loaded file, so they are shut down before the
    // base fixture cleans up the loader.
    void TearDown() override {
        Font_Shutdown();
        LoaderTest::TearDown();
    }
};

TEST_F(FontChunk, BothLayoutsReadBack) {
    for (int version : {16, 17}) {
        SCOPED_TRACE(version);
        ResetLoader();
        databuild::Layout layout;
        LoadResult r = Load(BuildFile(fontfixture::FontProject(version), &layout));
        ASSERT_TRUE(r.ok) << r.out;
        // The table has three slots but Font_Count reports two, because the empty middle entry
        // keeps index 1 without counting as a font. That is why fnt_plain is found at 2.
        ASSERT_EQ(g_FontTable.fonts.size(), 3u);
        EXPECT_EQ(Font_Count(), 2);
        EXPECT_FALSE(Font_Exists(1));
        EXPECT_STREQ(Font_GetName(1), "<undefined>");
        EXPECT_EQ(Font_FindByName("fnt_plain"), 2);

        CFontZN* f = Font_Get(0);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(Font_GetName(0), "fnt_kerned");
        EXPECT_STREQ(f->GetFontName(), "Fixture Sans");
        EXPECT_EQ(f->GetSize(), 14.0f);
        EXPECT_TRUE(f->GetBold());
        EXPECT_FALSE(f->GetItalic());
        // The word at +20 with the bytes 32, 0, 1, 3.
        EXPECT_EQ(f->GetFirst(), 32u);
        EXPECT_EQ(f->charset, 1);
        // The stored byte is 3 but the font reports 2: the loader takes one off. The plain font
        // further down shows that a stored 0 stays 0.
        EXPECT_EQ(f->antiAlias, 2);
        EXPECT_EQ(f->GetLast(), 127);
        EXPECT_EQ(f->scaleY, 1.5f);
        // Only the version 17 layout carries the two ascender fields; under 16 they stay 0
        // although the project sets 3 and 11.
        EXPECT_EQ(f->ascenderOffset, version >= 17 ? 3 : 0);
        EXPECT_EQ(f->ascender, version >= 17 ? 11 : 0);
        // The line height is that of the tallest glyph, B with 15. GetHeight applies scaleY to it:
        // 15 x 1.5 = 22.5, given as 22.
        EXPECT_EQ(f->lineHeight, 15);
        EXPECT_EQ(f->GetHeight(), 22);
        ASSERT_NE(f->pageEntry, nullptr);
        EXPECT_EQ(f->pageWidth, 64);
        EXPECT_EQ(f->pageHeight, 32);
        // Glyph records are read where they lie in the file.
        ASSERT_EQ(f->glyphCount, 3);
        // Comparing addresses, not contents, proves that the record was not copied. The file
        // therefore has to stay in memory as long as the font does.
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(f->glyphs[1]), g_Wad.file + layout.fontGlyph[0][1]);
        const SFontGlyph* a = f->FindGlyph('A');
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->kerningCount, 3);
        ASSERT_NE(CFontZN::FindKerning('V', a), nullptr);
        // Pairs are stored with the second character and looked up by the one before it, so this
        // is the adjustment for V followed by A.
        EXPECT_EQ(CFontZN::FindKerning('V', a)->amount, -3);
        EXPECT_EQ(CFontZN::FindKerning('B', a), nullptr);

        // The word with the bytes 65, 0, 0, 0; no page entry, no glyphs.
        const CFontZN* plain = Font_Get(2);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->GetFirst(), 65u);
        EXPECT_EQ(plain->charset, 0);
        EXPECT_EQ(plain->antiAlias, 0);
        EXPECT_EQ(plain->GetFontName(), nullptr);
        EXPECT_EQ(plain->pageEntry, nullptr);
        EXPECT_EQ(plain->glyphCount, 0);
        EXPECT_EQ(plain->lineHeight, 0);
    }
}

// The slot still holds a font, so its name is an empty text and not the "<undefined>" that marks
// an empty slot.
TEST_F(FontChunk, AnEntryWithoutAnAssetNameGetsAnEmptyOne) {
    databuild::Project p = fontfixture::FontProject(17);
    p.fonts[2].name.clear();
    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_STREQ(Font_GetName(2), "");
}

TEST_F(FontChunk, DamagedEntriesAreRefused) {
    databuild::Layout layout;
    const std::vector<std::uint8_t> good = BuildFile(fontfixture::FontProject(17), &layout);
    const std::uint32_t body = layout.chunkBody["FONT"];
    const std::uint32_t entry = layout.fontEntry[0];
    const std::uint32_t tpag = Word(good, entry + 28);
    const std::uint32_t glyph0 = layout.fontGlyph[0][0], glyph1 = layout.fontGlyph[0][1], glyph2 = layout.fontGlyph[0][2];
    const auto size = static_cast<std::uint32_t>(good.size());
    // Each case overwrites one 32-bit word of a good file. Some words hold two 16-bit fields: at
    // glyph + 12 the low half is the offset and the high half the pair count, so 0xFFFF0001 keeps
    // A's offset of 1 and makes the count -1, while 0x7FFF0000 keeps B's offset of 0 and asks for
    // 32767 pairs.
    struct Case {
        const char* what;
        std::uint32_t at;
        std::uint32_t value;
        const char* message;
    } const cases[] = {
        {"font count", body, 0x20000000u, "FONT chunk: a count of 536870912 does not fit its chunk"},
        {"entry outside", body + 4, size + 8, "FONT chunk: entry 0 at"},
        {"asset name outside", entry, size + 4, "FONT chunk: font 0: a text at"},
        {"face name outside", entry + 4, size + 100, "FONT chunk: font 0: a text at"},
        {"page entry odd", entry + 28, tpag + 1, "FONT chunk: font 0: texture-page entry at"},
        {"page entry outside", entry + 28, size - 10, "FONT chunk: font 0: texture-page entry at"},
        {"glyph count", entry + 48, 1000, "FONT chunk: font 0: a glyph count of 1000 does not fit its chunk"},
        {"glyph offset 0", entry + 52, 0, "FONT chunk: font 0: glyph 0 at 0 is not a whole glyph record"},
        {"glyph odd", entry + 52, glyph0 + 1, "FONT chunk: font 0: glyph 0 at"},
        {"glyph outside", entry + 60, size - 8, "FONT chunk: font 0: glyph 2 at"},
        {"negative pair count", glyph1 + 12, 0xFFFF0001u, "FONT chunk: font 0: glyph 1 at"},
        {"pairs past the file", glyph2 + 12, 0x7FFF0000u, "FONT chunk: font 0: glyph 2 at"},
    };
    for (const Case& c : cases) {
        ResetLoader();
        // Every case starts from a fresh copy, so damage does not add up and the message can only
        // come from the word changed here.
        std::vector<std::uint8_t> bad = good;
        PutWord(&bad, c.at, c.value);
        LoadResult r = Load(bad);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(g_exitStatus, 1) << c.what;
        // Several expected texts stop before the offset, which depends on how the file was laid
        // out, so a substring is searched for.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
        EXPECT_TRUE(g_FontTable.fonts.empty()) << c.what;
        EXPECT_EQ(Font_Count(), 0) << c.what;
    }
}

// Follows a drawn page through its text form, the project parser, the builder and the loader, and
// compares the glyphs at the end with those of the page at the start.
TEST_F(FontChunk, ProjectLinesTakeTheFixtureToolsGlyphList) {
    const fontfix::Page page = fontfix::DrawPage(fontfixture::Face(), 64);
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "font_project";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "project.txt") << "version 16\n"
                                          << "tpag 0 0 64 40 0 0 64 40 64 40 0\n"
                                          << "font fnt_tool \"Fixture Sans\" 24 32 255 tpag 0 bold charset 1 aa 2 scale 1 1.5\n"
                                          << page.Lines();
    databuild::Project p;
    std::string error;
    ASSERT_TRUE(databuild::LoadProject(folder.string(), &p, &error)) << error;
    std::filesystem::remove_all(folder);
    ASSERT_EQ(p.fonts.size(), 1u);
    // First character 32, charset 1 and aa 2 from the font line become the bytes 32, 0, 1, 3,
    // lowest first; the last byte holds aa plus one.
    EXPECT_EQ(p.fonts[0].rangeWord, 0x03010020u);
    ASSERT_EQ(p.fonts[0].glyphs.size(), page.glyphs.size());

    LoadResult r = Load(BuildFile(p));
    ASSERT_TRUE(r.ok) << r.out;
    CFontZN* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetSize(), 24.0f);
    EXPECT_EQ(f->scaleY, 1.5f);
    ASSERT_EQ(f->glyphCount, 6);  // U+10000 has no 16-bit record
    for (const fontfix::SPageGlyph& want : page.glyphs) {
        SCOPED_TRACE(want.code);
        const SFontGlyph* g = f->FindGlyph(want.code);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->character, want.code);
        EXPECT_EQ(g->x, want.x);
        EXPECT_EQ(g->y, want.y);
        EXPECT_EQ(g->w, want.w);
        // Each glyph on the page is a full line high, the ascender 24 plus the descender 8,
        // whatever the height of its ink.
        EXPECT_EQ(g->h, 32);
        EXPECT_EQ(g->shift, want.shift);
        EXPECT_EQ(g->offset, want.offset);
        ASSERT_EQ(g->kerningCount, int(want.kerning.size()));
        for (std::size_t k = 0; k < want.kerning.size(); ++k) {
            EXPECT_EQ(g->Pairs()[k].other, want.kerning[k].first);
            EXPECT_EQ(g->Pairs()[k].amount, want.kerning[k].second);
        }
    }
    // Pairs with a character above 255 survive in a FONT chunk. Here U+0100 comes first and A
    // second, so the pair is found on A's glyph.
    EXPECT_EQ(CFontZN::FindKerning(0x100, f->FindGlyph('A'))->amount, 4);
}

}  // namespace

// Text: line splitting and measuring on a builder-made chunk font, placement, colours and the
// glyph-run forms read back from the recording back end's vertices, the default fonts, the
// text-track layout, and the text builtins through the interpreter.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "../builtins/graphics/graphics_group.h"
#include "zarnith/fonts/text.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/builtins/input/interaction_builtins.h"
#include "zarnith/interaction/highscores.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// Every glyph 8 x 20 in a cell of its own, advancing 10: lines are 20 high. B after A kerns by
// -2; Z advances nothing. No U+25AF: other characters have no glyph.
databuild::Project TextProject() {
    databuild::Project p;
    p.header.bytecodeVersion = 17;
    databuild::TexturePageEntry e;
    e.x = 0, e.y = 0, e.width = 128, e.height = 32, e.cropWidth = 128, e.cropHeight = 32, e.frameWidth = 128,
    e.frameHeight = 32;
    p.tpag = {e};
    databuild::Font f;
    f.name = "fnt_text";
    f.faceName = "Text";
    f.rangeWord = 32;
    f.tpag = 0;
    const char chars[] = " ABZab";
    for (int i = 0; chars[i]; ++i) {
        databuild::FontGlyph g;
        g.character = std::uint16_t(chars[i]);
        g.x = std::int16_t(1 + i * 12), g.y = 1, g.w = 8, g.h = 20, g.shift = chars[i] == 'Z' ? 0 : 10;
        if (chars[i] == 'B') g.kerning = {{65, -2}};
        f.glyphs.push_back(g);
    }
    p.fonts = {f};
    return p;
}

std::string Utf8(const std::uint32_t* text) {
    std::string s;
    for (; *text; ++text) s += char(*text);
    return s;
}

class Text : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (Function_FindBuiltin("draw_text") < 0) RegisterGraphicsFamilies();
        Texture_ResetTable();
        BuiltinImage_SetTable(BuiltinImage_GetProgramTable());
        Font_Init();
        Sprite_ClearAll();
        g_Recording.Clear();
        GR_FreeTextState();
        g_CameraHooks.useCameras = nullptr;
        databuild::Layout layout;
        std::string error;
        ASSERT_TRUE(databuild::Build(TextProject(), &m_file, &error, &layout)) << error;
        const SWadView view{m_file.data(), static_cast<std::uint32_t>(m_file.size())};
        ASSERT_TRUE(FONT_Load(view, layout.chunkBody["FONT"], layout.chunkSize["FONT"], 17, error)) << error;
        m_font = Font_Get(0);
        ASSERT_NE(m_font, nullptr);
        // The page the font's entry names (the data file's TXTR index 0 becomes this id).
        std::vector<std::uint8_t> pixels(128 * 32 * 4, 255);
        m_font->pageEntry->texture = std::int16_t(Texture_CreateFromImageData(128, 32, pixels.data(), int(pixels.size())));
        GR_SetFont(0);
        GR_SetColourWord(0xFFFFFFFFu);
    }
    void TearDown() override {
        g_ColourQuads.cornerIds = false;
        g_CameraHooks.useCameras = nullptr;
        GR_FreeTextState();
        Font_Shutdown();
        Sprite_ClearAll();
        Texture_FreeAll();
        LibraryTest::TearDown();
    }

    std::vector<std::string> Split(const char* text, int width) {
        GR_SelectCurrentFont();
        TStringList list;
        GR_SplitLines(text, width, &list);
        std::vector<std::string> out;
        for (const TextLine& line : list.lines) out.push_back(Utf8(line.text));
        return out;
    }
    // Every textured vertex drawn so far (the batch flushed first).
    static std::vector<SVertex24> Vertices() {
        GR_D3D_FlushVerts();
        std::vector<SVertex24> out;
        for (const SRecordedDraw& d : g_Recording.draws) {
            if (d.kind != sizeof(SVertex24)) continue;
            const auto* v = reinterpret_cast<const SVertex24*>(d.bytes.data());
            out.insert(out.end(), v, v + d.count);
        }
        g_Recording.draws.clear();
        return out;
    }
    // The top edge of each glyph quad drawn since the last call.
    static std::vector<float> QuadTops() {
        const std::vector<SVertex24> v = Vertices();
        std::vector<float> tops;
        for (std::size_t i = 0; i + 6 <= v.size(); i += 6) {
            float top = v[i].y;
            for (std::size_t k = i; k < i + 6; ++k) top = std::min(top, v[k].y);
            tops.push_back(top);
        }
        return tops;
    }
    static std::vector<std::uint32_t> Run(const char* text) {
        std::vector<std::uint32_t> r;
        for (; *text; ++text) r.push_back(std::uint8_t(*text));
        r.push_back(0);
        return r;
    }

    std::vector<std::uint8_t> m_file;
    CFontZN* m_font = nullptr;
};

TEST_F(Text, SplittingAndMeasuring) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> lines;
    } const cases[] = {
        {"A\n\nB", -1, {"A", "", "B"}},
        {"A\r\nB", -1, {"A", "B"}},
        {"A\n\rB", -1, {"A", "B"}},
        {"A\rB", -1, {"A", "B"}},
        {"A\n\r\nB", -1, {"A", "", "B"}},
        {"A\n", -1, {"A"}},
        {"\nA", -1, {"", "A"}},
        {"", -1, {}},
        // The fifth character passes the width: the break falls after aaa, the space is dropped.
        {"aaa bbb", 45, {"aaa", "bbb"}},
        {"aaa bbb\nab", 45, {"aaa", "bbb", "ab"}},
        // A word longer than the width keeps a line of its own and overflows it.
        {"aaaaaa b", 45, {"aaaaaa", "b"}},
        {"ab aaaaaa", 45, {"ab", "aaaaaa"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Split(c.text, c.width), c.lines);
    }

    EXPECT_EQ(NumberOf(Call("string_height", {Str("A")})), 20);
    EXPECT_EQ(NumberOf(Call("string_height", {Str("A\nB")})), 40);
    EXPECT_EQ(NumberOf(Call("string_height_ext", {Str("A\nB"), Num(0), Num(-1)})), 20);
    EXPECT_EQ(NumberOf(Call("string_height_ext", {Str("A\nB"), Num(30), Num(-1)})), 50);
    EXPECT_EQ(NumberOf(Call("string_height", {Str("")})), 0);
    EXPECT_EQ(NumberOf(Call("string_width", {Str("AB\naaa")})), 30);
    // Measuring ignores kerning; a number is measured as its text.
    EXPECT_EQ(NumberOf(Call("string_width", {Str("AB")})), 20);
    EXPECT_EQ(NumberOf(Call("string_width_ext", {Str("aaa bbb"), Num(99), Num(45)})), 30);

    // A width below one character's advance cannot be fitted: splitting stops and says so.
    testing::internal::CaptureStdout();
    const double narrow = NumberOf(Call("string_width_ext", {Str("aaa bbb"), Num(0), Num(5)}));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(narrow, 0);
    EXPECT_NE(printed.find("string \"aaa bbb\" with width 5 - unable to fit\ncallstack - "), std::string::npos) << printed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Split("aaa bbb", 5), std::vector<std::string>{});
    testing::internal::GetCapturedStdout();
}

TEST_F(Text, PlacementByAlignment) {
    // Middle alignment of three lines, line height 20: draw_text from y - 10 - (2 x sep) / 2,
    // draw_text_colour from y - (3 x sep) / 2; glyph tops lie 1 above a line (1.5 with the pad).
    Eval(Call("draw_set_valign", {Num(1)}));
    Eval(Call("draw_text", {Num(100), Num(200), Str("A\nA\nA")}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{168.5f, 188.5f, 208.5f}));
    Eval(Call("draw_text_colour", {Num(100), Num(200), Str("A\nA\nA"), Num(0xFF), Num(0xFF), Num(0xFF), Num(0xFF), Num(1)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{169, 189, 209}));
    Eval(Call("draw_text_ext", {Num(100), Num(200), Str("A\nA\nA"), Num(25), Num(-1)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{163.5f, 188.5f, 213.5f}));
    Eval(Call("draw_text_ext_colour",
              {Num(100), Num(200), Str("A\nA\nA"), Num(25), Num(-1), Num(0xFF), Num(0xFF), Num(0xFF), Num(0xFF), Num(1)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{162, 187, 212}));
    // Separation 0: draw_text_ext spaces by the line height, the colour form draws on one y.
    Eval(Call("draw_set_valign", {Num(0)}));
    Eval(Call("draw_text_ext", {Num(0), Num(0), Str("A\nA"), Num(0), Num(-1)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{-1.5f, 18.5f}));
    Eval(Call("draw_text_ext_colour", {Num(0), Num(0), Str("A\nA"), Num(0), Num(-1), Num(0), Num(0), Num(0), Num(0), Num(1)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{-1, -1}));

    // Horizontal: centre at x - TW / 2 (integer division), right at x - TW.
    Eval(Call("draw_set_halign", {Num(1)}));
    Eval(Call("draw_text", {Num(100), Num(0), Str("aaa")}));
    EXPECT_EQ(Vertices().front().x, 100 - 15 - 1.5f);
    Eval(Call("draw_set_halign", {Num(2)}));
    Eval(Call("draw_text", {Num(100), Num(0), Str("aaa")}));
    EXPECT_EQ(Vertices().front().x, 100 - 30 - 1.5f);
    Eval(Call("draw_set_halign", {Num(5)}));
    EXPECT_EQ(NumberOf(Call("draw_get_halign")), 0);
    Eval(Call("draw_set_valign", {Num(2)}));
    EXPECT_EQ(NumberOf(Call("draw_get_valign")), 2);

    // Transformed vertical alignment moves by n lines: three lines of 20, bottom, from y - 60.
    Eval(Call("draw_text_transformed", {Num(0), Num(100), Str("A\nA\nA"), Num(1), Num(1), Num(0)}));
    EXPECT_EQ(QuadTops(), (std::vector<float>{38.5f, 58.5f, 78.5f}));

    // Separations a script cannot have multiplied in 32 bits still place the text above.
    Eval(Call("draw_text_ext", {Num(0), Num(0), Str("A\nA\nA"), Num(2147483647), Num(-1)}));
    const std::vector<float> tops = QuadTops();
    ASSERT_EQ(tops.size(), 3u);
    EXPECT_LT(tops[0], -4.0e9f);
    Eval(Call("draw_text_ext_colour",
              {Num(0), Num(0), Str("A\nA"), Num(2147483647), Num(-1), Num(0), Num(0), Num(0), Num(0), Num(1)}));
    EXPECT_LT(QuadTops().at(0), -4.0e9f);
}

// The plain and transformed forms show on the overlay's timing bars as "Text"; the colour forms
// do not.
TEST_F(Text, PlainAndTransformedDrawsOpenTextTimingBars) {
    const auto textBars = [] {
        std::vector<std::uint32_t> colours;
        for (int i = 0; i < g_DebugOverlay.count; ++i)
            if (std::string(g_DebugOverlay.bars[i].name) == "Text") colours.push_back(g_DebugOverlay.bars[i].colour);
        return colours;
    };
    Debug_ResetTimingBars();
    Eval(Call("draw_text", {Num(0), Num(0), Str("A")}));
    Eval(Call("draw_text_transformed", {Num(0), Num(0), Str("A"), Num(1), Num(1), Num(0)}));
    Eval(Call("draw_text_colour", {Num(0), Num(0), Str("A"), Num(0), Num(0), Num(0), Num(0), Num(1)}));
    EXPECT_EQ(textBars(), (std::vector<std::uint32_t>{0xFFFF00u, 0xFFFF00u}));
    EXPECT_EQ(g_DebugOverlay.depth, 1);  // only "Total" still open
    Debug_ResetTimingBars();
}

// Ten rows (105 / 10) apart, names at the left edge; the digits of the scores have no glyph here.
TEST_F(Text, DrawHighscoreRows) {
    if (Function_FindBuiltin("draw_highscore") < 0) Interaction_InitFunctions(false);
    HighScore_Init();
    for (int score = 10; score > 0; --score) HighScore_Add("A", score);
    Eval(Call("draw_highscore", {Num(0), Num(0), Num(200), Num(105)}));
    const std::vector<float> tops = QuadTops();
    std::vector<float> expected;
    for (int row = 0; row < 10; ++row) expected.push_back(float(row * 10) - 1.5f);
    EXPECT_EQ(tops, expected);
    // A height a script cannot have subtracted in 32 bits still spreads the rows down it.
    Eval(Call("draw_highscore", {Num(0), Num(-2147483648.0), Num(-2147483648.0), Num(2147483647)}));
    const std::vector<float> spread = QuadTops();
    ASSERT_EQ(spread.size(), 10u);
    EXPECT_LT(spread.front(), -2.0e9f);
    EXPECT_GT(spread.back(), 1.7e9f);
    HighScore_Init();
}

TEST_F(Text, GlyphRunVertices) {
    const std::vector<std::uint32_t> ab = Run("AB"), aa = Run("AA"), gap = Run("A?B");
    // Alpha is truncated and clamped into the top byte.
    for (const auto& [alpha, word] : {std::pair{1.5f, 0xFF0000FFu}, std::pair{-0.2f, 0x000000FFu}, std::pair{0.5f, 0x7F0000FFu}}) {
        m_font->Draw(ab.data(), 0, 0, 0x0000FF, alpha);
        const std::vector<SVertex24> v = Vertices();
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(v[0].colour, word) << alpha;
    }
    // Quad order top-left, top-right, bottom-right, bottom-right, bottom-left, top-left; B kerned
    // by -2 after A; texture coordinates widened by one pixel and the pad.
    m_font->Draw(ab.data(), 0, 0, 0, 1);
    std::vector<SVertex24> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].x, -1.5f);
    EXPECT_EQ(v[0].y, -1.5f);
    EXPECT_EQ(v[1].x, 9.5f);
    EXPECT_EQ(v[2].y, 21.5f);
    EXPECT_EQ(v[4].x, -1.5f);
    EXPECT_EQ(v[6].x, 10 - 2 - 1.5f);
    EXPECT_FLOAT_EQ(v[0].u, (13 - 1.5f) / 128.0f);
    EXPECT_FLOAT_EQ(v[0].v, -0.5f / 32.0f);
    EXPECT_FLOAT_EQ(v[2].u, (13 + 9.5f) / 128.0f);

    // Corner ids: red bit 0 on the right-hand corners' order, blue bit 0 on the bottom.
    g_ColourQuads.cornerIds = true;
    m_font->Draw(ab.data(), 0, 0, 0x010101, 1);
    v = Vertices();
    const std::uint32_t ids[6] = {0xFF000100u, 0xFF000101u, 0xFF010100u, 0xFF010100u, 0xFF010101u, 0xFF000100u};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[std::size_t(i)].colour, ids[i]) << i;
    g_ColourQuads.cornerIds = false;

    // A missing character: Draw forgets A (B unkerned), DrawTransformed keeps it.
    m_font->Draw(gap.data(), 0, 0, 0, 1);
    EXPECT_EQ(Vertices().at(6).x, 10 - 1.5f);
    m_font->DrawTransformed(gap.data(), 0, 0, 1, 1, 0, 0, 1);
    EXPECT_EQ(Vertices().at(6).x, 10 - 2 - 1.5f);

    // An angle below 0.001 takes the unrotated placement; at 90 the pen goes up the screen.
    m_font->DrawTransformed(aa.data(), 0, 0, 1, 1, 0.0005f, 0, 1);
    v = Vertices();
    EXPECT_EQ(v[0].y, -1.5f);
    m_font->DrawTransformed(aa.data(), 0, 0, 1, 1, 90, 0, 1);
    v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_NEAR(v[6].y - v[0].y, -10.0f, 1e-4f);
    EXPECT_NEAR(v[6].x - v[0].x, 0.0f, 1e-4f);
}

TEST_F(Text, GradientRuns) {
    const std::vector<std::uint32_t> aa = Run("aa"), zz = Run("ZZ");
    const std::uint32_t c1 = 0x0000FF, c2 = 0x00FF00, c3 = 0xFF0000, c4 = 0xFFFFFF;
    // Two glyphs over a run of 20: the first spans fractions 0..0.5, the second 0.5..1.
    m_font->DrawColour(aa.data(), 0, 0, c1, c2, c3, c4, 1);
    std::vector<SVertex24> v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    auto has = [](const std::vector<SVertex24>& vs, std::size_t from, std::uint32_t colour) {
        for (std::size_t i = from; i < from + 6; ++i)
            if (vs[i].colour == colour) return true;
        return false;
    };
    const std::uint32_t half = 0xFF000000u | Colour_Merge(c1, c2, 0.5f);
    EXPECT_TRUE(has(v, 0, 0xFF000000u | c1));
    EXPECT_TRUE(has(v, 0, half));
    EXPECT_TRUE(has(v, 6, half));
    EXPECT_TRUE(has(v, 6, 0xFF000000u | c2));
    EXPECT_TRUE(has(v, 6, 0xFF000000u | c3));
    // A run that advances nothing has no gradient to spread: its glyphs take c1 and c4.
    m_font->DrawColour(zz.data(), 0, 0, c1, c2, c3, c4, 1);
    v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    for (const SVertex24& x : v) EXPECT_TRUE(x.colour == (0xFF000000u | c1) || x.colour == (0xFF000000u | c4)) << std::hex << x.colour;
    m_font->DrawTransformedColour(zz.data(), 0, 0, 1, 1, 30, c1, c2, c3, c4, 1);
    for (const SVertex24& x : Vertices()) EXPECT_TRUE(x.colour == (0xFF000000u | c1) || x.colour == (0xFF000000u | c4));
}

TEST_F(Text, DefaultFontsByHeaderVersion) {
    // No font selected: version 1 games draw with the legacy "debug" font, version 2 games with
    // the built-in one; unknown indices select it too.
    Eval(Call("draw_set_font", {Num(7)}));
    EXPECT_EQ(NumberOf(Call("draw_get_font")), -1);
    ASSERT_NE(g_TextState.defaultFont, nullptr);
    EXPECT_STREQ(g_TextState.defaultFont->GetFontName(), "debug");
    Eval(Call("draw_text", {Num(0), Num(0), Str("A")}));
    std::vector<SVertex24> v = Vertices();
    EXPECT_EQ(v.size(), 6u);
    GR_FreeTextState();
    g_CameraHooks.useCameras = [] { return true; };
    Eval(Call("draw_text", {Num(0), Num(0), Str("A")}));
    ASSERT_NE(g_TextState.defaultFont, nullptr);
    EXPECT_STREQ(g_TextState.defaultFont->GetFontName(), "builtin");
    EXPECT_EQ(Vertices().size(), 6u);
    // A restart forgets the font and alignment and takes the default draw colour again.
    Eval(Call("draw_set_font", {Num(0)}));
    Eval(Call("draw_set_halign", {Num(2)}));
    GR_SetColourWord(0x12345678u);
    GR_ResetDrawState();
    EXPECT_EQ(GR_GetFont(), -1);
    EXPECT_EQ(GR_GetHalign(), 0);
    EXPECT_EQ(g_DrawState.colour, 0xFF000000u | (g_DrawState.defaultColour & 0xFFFFFFu));
}

TEST_F(Text, SpriteFontRuns) {
    // Five 10 x 12 frames on one page; the origin is added back before the sprite draws.
    const int sprite = Sprite_AddEmpty();
    CSprite* s = Sprite_Data(sprite);
    std::vector<std::uint8_t> pixels(64 * 16 * 4, 255);
    const int page = Texture_CreateFromImageData(64, 16, pixels.data(), int(pixels.size()));
    STexturePageEntry frames[3];
    s->m_width = 10, s->m_height = 12, s->m_numFrames = 3, s->m_xOrigin = 2, s->m_yOrigin = 3;
    s->m_tpe = new STexturePageEntry*[3];
    for (int i = 0; i < 3; ++i) {
        frames[i] = STexturePageEntry{std::int16_t(i * 10), 0, 10, 12, 0, 0, 10, 12, 10, 12, std::int16_t(page)};
        s->m_tpe[i] = &frames[i];
    }
    const int font = Font_AddSpriteExt(sprite, "AB", false, 0);
    g_GraphicsFrame.cullSuspended = true;
    ASSERT_GE(font, 0);
    CFontZN* f = Font_Get(font);
    const std::vector<std::uint32_t> run = Run("A B");
    f->Draw(run.data(), 100, 50, 0xFFFFFF, 1);
    std::vector<SVertex24> v = Vertices();
    ASSERT_EQ(v.size(), 12u);  // the space advances and draws nothing
    float left = v[0].x, top = v[0].y;
    for (std::size_t i = 0; i < 6; ++i) left = std::min(left, v[i].x), top = std::min(top, v[i].y);
    EXPECT_EQ(left, 100.0f);
    EXPECT_EQ(top, 50.0f);
    float second = v[6].x;
    for (std::size_t i = 6; i < 12; ++i) second = std::min(second, v[i].x);
    EXPECT_EQ(second, 100.0f + 2 * f->FindGlyph('A')->shift);
    // The coloured form draws frame parts without the origin.
    f->DrawColour(run.data(), 100, 50, 0xFF, 0xFF, 0xFF, 0xFF, 1);
    v = Vertices();
    ASSERT_EQ(v.size(), 12u);
    left = v[0].x;
    for (std::size_t i = 0; i < 6; ++i) left = std::min(left, v[i].x);
    EXPECT_EQ(left, 100.0f);
    g_GraphicsFrame.cullSuspended = false;
    Font_Delete(font);
}

TEST_F(Text, TextTrackLayout) {
    GR_SelectCurrentFont();
    TStringList list;
    float widest = 0, total = 0;
    struct Line {
        std::string text;
        float x, y, gap;
    };
    auto lines = [&] {
        std::vector<Line> out;
        for (const TextLine& l : list.lines) out.push_back({Utf8(l.text), l.x, l.y, l.wordGap});
        return out;
    };
    auto same = [](const std::vector<Line>& a, const std::vector<Line>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].text != b[i].text || a[i].x != b[i].x || a[i].y != b[i].y || a[i].gap != b[i].gap) return false;
        return true;
    };
    GR_LayoutText("ab", &list, 100, 50, 1, true, 0, 0, 0, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"ab", 40, 0, 0}}));
    EXPECT_EQ(widest, 20);
    EXPECT_EQ(total, 20);
    GR_LayoutText("ab", &list, 100, 50, 2 | (2 << 8), true, 0, 0, 0, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"ab", 80, 30, 0}}));
    // Justified: every line but a paragraph's last spreads its words over the frame.
    GR_LayoutText("aa bb aa bb", &list, 55, 0, 3, true, 0, 0, 0, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"aa bb", 0, 0, 5}, {"aa bb", 0, 20, 0}}));
    // A paragraph of spaces makes no line but takes its height and spacings.
    GR_LayoutText("a\n   \nb", &list, 100, 0, 0, true, 0, 2, 5, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"a", 0, 0, 0}, {"b", 0, 54, 0}}));
    EXPECT_EQ(total, 74);
    // Two spaces between words lay out as one.
    GR_LayoutText("ab  ab", &list, 100, 0, 0, true, 0, 0, 0, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"ab ab", 0, 0, 0}}));
    EXPECT_EQ(widest, 50);
    // Without wrapping each paragraph is one line; breaks of any length end a paragraph.
    GR_LayoutText("ab\r\n\r\nb", &list, 0, 0, 1, false, 0, 0, 0, &widest, &total);
    EXPECT_TRUE(same(lines(), {{"ab", 0, 0, 0}, {"b", 5, 20, 0}}));

    // Drawing the justified lines: the word gap follows each space.
    GR_LayoutText("aa bb aa bb", &list, 55, 0, 3, true, 0, 0, 0, &widest, &total);
    GR_DrawTextLines(0, 0, list, 0);
    const std::vector<SVertex24> v = Vertices();
    ASSERT_EQ(v.size(), 60u);
    EXPECT_EQ(v[18].x, 35 - 1.5f);  // b after "aa " and the gap of 5
}

}  // namespace

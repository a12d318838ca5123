// The two default fonts text falls back on: the legacy one on the debug glyph sheet and the
// built-in one, whose sheet is drawn at build time and assembled into read-only data here.
#include <array>

#include "zarnith/graphics/builtin_images.h"
#include "zarnith/fonts/default_fonts.h"
#include "zarnith/fonts/font.h"
#include "zarnith/graphics/texture_table.h"

__asm__(".pushsection .rodata.zarnith_builtin_font,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl zarnith_builtin_font_png\n"
        ".hidden zarnith_builtin_font_png\n"
        "zarnith_builtin_font_png:\n"
        ".incbin \"" ZARNITH_BUILTIN_FONT_PNG "\"\n"
        ".globl zarnith_builtin_font_png_end\n"
        ".hidden zarnith_builtin_font_png_end\n"
        "zarnith_builtin_font_png_end:\n"
        ".popsection\n");
extern "C" const unsigned char zarnith_builtin_font_png[];
extern "C" const unsigned char zarnith_builtin_font_png_end[];

namespace {

// The glyph records of the sheet's cells; the built-in font has no kerning pairs.
std::array<SFontGlyph, kBuiltinFontGlyphCount> MakeGlyphs() {
    std::array<SFontGlyph, kBuiltinFontGlyphCount> glyphs{};
    const SDebugGlyph* cells = BuiltinImage_GetFontGlyphs();
    for (int i = 0; i < kBuiltinFontGlyphCount; ++i) {
        const SDebugGlyph& c = cells[i];
        glyphs[static_cast<std::size_t>(i)] = SFontGlyph{static_cast<std::uint16_t>(kBuiltinFontFirst + i), c.x, c.y, c.w, c.h, c.w, 0, 0};
    }
    return glyphs;
}

}  // namespace

const SBuiltinFontDescription& Font_BuiltinDescription() {
    // Size 11, bold, characters 32-127, character set 1, anti-alias level 2.
    static const std::array<SFontGlyph, kBuiltinFontGlyphCount> glyphs = MakeGlyphs();
    static const SBuiltinFontDescription description{
        "builtin", 11, true, false, 32u | (1u << 16) | (3u << 24), 127, 1.0f, 1.0f, kBuiltinFontGlyphCount, glyphs.data(),
        zarnith_builtin_font_png, static_cast<int>(zarnith_builtin_font_png_end - zarnith_builtin_font_png)};
    return description;
}

CFontZN* Font_CreateBuiltinDefault() {
    auto* font = new CFontZN(CFontZN::SBuiltinDefault{}, Font_BuiltinDescription());
    if (font->valid) return font;
    delete font;
    return nullptr;
}

CFontZN* Font_CreateLegacyDefault() {
    STexture* texture = BuiltinImage_CreateTexture(15);
    if (!texture) return nullptr;
    const int id = Texture_AddBackendTexture(texture, kDebugSheetWidth, kDebugSheetHeight);
    auto* font = new CFontZN(CFontZN::SLegacyDefault{}, id);
    font->ownTexture = id;
    return font;
}

// The two default fonts text falls back on: the legacy one on the debug glyph sheet and the
// built-in one, whose sheet is drawn at build time and assembled into read-only data here.
#include <array>

#include "../builtin_debug_font.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/default_fonts.h"
#include "zarnith/graphics/font.h"
#include "zarnith/graphics/texture_table.h"

// Copies the PNG file's bytes into read-only data between two labels, whose distance is the
// length. The closing popsection returns to the section in use before; without it, whatever the
// compiler emits next would land in this one.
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

namespace b = builtin_font::bold;

// Runs at compile time. Glyph i stands for character kFirst + i, and all glyphs share one cell
// size, so only the character and the sheet position differ.
constexpr std::array<SFontGlyph, b::kGlyphCount> MakeGlyphs() {
    std::array<SFontGlyph, b::kGlyphCount> glyphs{};
    for (int i = 0; i < b::kGlyphCount; ++i)
        glyphs[static_cast<std::size_t>(i)] =
            SFontGlyph{static_cast<std::uint16_t>(b::kFirst + i), static_cast<std::int16_t>(b::CellX(i)),
                       static_cast<std::int16_t>(b::CellY(i)), b::kCellWidth, b::kCellHeight, b::kCellWidth, 0, 0};
    return glyphs;
}
constexpr std::array<SFontGlyph, b::kGlyphCount> kGlyphs = MakeGlyphs();

}  // namespace

// Built on the first call and kept for the program. It points at the constant glyph array and the
// embedded PNG, so nothing it refers to is ever freed.
const SBuiltinFontDescription& Font_BuiltinDescription() {
    // Size 11, bold, characters 32-127, character set 1, anti-alias level 2.
    static const SBuiltinFontDescription description{
        "builtin", 11, true, false, 32u | (1u << 16) | (3u << 24), 127, 1.0f, 1.0f, b::kGlyphCount, kGlyphs.data(),
        zarnith_builtin_font_png, static_cast<int>(zarnith_builtin_font_png_end - zarnith_builtin_font_png)};
    return description;
}

// Returns null when the constructor leaves the font not valid; otherwise the caller receives the
// new object.
CFontZN* Font_CreateBuiltinDefault() {
    auto* font = new CFontZN(CFontZN::BuiltinDefault{}, Font_BuiltinDescription());
    if (font->valid) return font;
    delete font;
    return nullptr;
}

CFontZN* Font_CreateLegacyDefault() {
    STexture* texture = BuiltinImage_CreateTexture(15);
    // Leaves before a table slot is taken or a font is made.
    if (!texture) return nullptr;
    // The sheet needs its id first, because the constructor takes it and ownTexture records it
    // afterwards.
    const int id = Texture_AddBackendTexture(texture, builtin_font::kSheetWidth, builtin_font::kSheetHeight);
    auto* font = new CFontZN(CFontZN::LegacyDefault{}, id);
    font->ownTexture = id;
    return font;
}

// Our TrueType fixture writer: small font files from a glyph description, with outlines on whole
// pixels at the size a test asks for (one pixel is 64 font units, the units per em being 64 x
// pixels per em), a Unicode character map, horizontal metrics and a legacy 'kern' table (the only
// kerning FreeType's FT_Get_Kerning reads). It also draws the same glyphs into a page image with
// their glyph records, for FONT entries of the data-file builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fontfix {

// One glyph on whole pixels: rows top to bottom, '#' is ink. The top row lies `top` pixels above
// the baseline, the left column `left` pixels right of the pen.
struct Glyph {
    std::uint32_t code = 0;
    int advance = 0;
    int left = 0;
    int top = 0;
    std::vector<std::string> rows;
    int Width() const;
    int Height() const { return static_cast<int>(rows.size()); }
};

// `amount` pixels are added between `left` and `right` when right follows left.
struct Kerning {
    std::uint32_t left = 0, right = 0;
    int amount = 0;
};

struct Font {
    int ppem = 32;       // pixels per em: a size of ppem x 72 / 96 at 96 dots per inch
    int ascender = 24;   // pixels above the baseline
    int descender = 8;   // pixels below it
    int lineGap = 0;
    std::vector<Glyph> glyphs;  // any order
    std::vector<Kerning> kerning;
};

// The font file; empty when the description cannot be written (ppem outside 1..256, a code
// given twice, a code past U+10FFFF).
std::vector<std::uint8_t> WriteTrueType(const Font& font);

// A glyph's record on the page: its cell (a line high: ascender + descender + line gap, ink at
// ascender - top from the cell's top), advance, offset and the kerning pairs that end in it.
struct SPageGlyph {
    std::uint32_t code = 0;
    int x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
    std::vector<std::pair<int, int>> kerning;  // (other, amount), sorted by other
};

struct Page {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // white ink, coverage in alpha
    std::vector<SPageGlyph> glyphs;   // sorted by code
    // The builder's lines, one "glyph CHAR X Y W H SHIFT OFFSET [kern OTHER AMOUNT]..." each.
    std::string Lines() const;
};

// Cells left to right with 2 pixels between them, a new row when one would pass `width`. Glyphs
// past U+FFFF are left out (FONT glyph records hold 16-bit characters).
Page DrawPage(const Font& font, int width);

// Reads our description text: "ppem N", "ascender N", "descender N", "line-gap N",
// "glyph CODE ADVANCE LEFT TOP" followed by its rows and a line "end", "kern LEFT RIGHT AMOUNT";
// '#' starts a comment only at the start of a line outside a glyph. False with a message.
bool ParseDescription(const std::string& text, Font* font, std::string* error);

}  // namespace fontfix

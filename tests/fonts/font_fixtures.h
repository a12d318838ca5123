// Fonts the font tests share: a TrueType face written by tools/fontfix and FONT chunks written by
// our builder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fontfix/fontfix.h"
#include "zarnith/databuild/databuild.h"

namespace fontfixture {

// 32 pixels per em (size 24 at 96 dots per inch), ascender 24, descender 8. Kerning: A then V
// -2, V then A -3, W then A +1; U+0100 then A +4 and A then U+0100 -1 lie past character 255.
// U+25AF stands for missing characters; U+10000 is mapped but has no 16-bit glyph.
inline fontfix::Font Face() {
    fontfix::Font f;
    f.ppem = 32;
    f.ascender = 24;
    f.descender = 8;
    f.glyphs = {
        {32, 6, 0, 0, {}},
        {65, 12, 1, 10, {"...###...", "..#...#..", ".#.....#.", "#.......#", "#########", "#.......#", "#.......#",
                         "#.......#", "#.......#", "#.......#"}},
        {86, 11, 0, 10, {"#.......#", "#.......#", ".#.....#.", ".#.....#.", ".#.....#.", "..#...#..", "..#...#..",
                         "..#...#..", "...#.#...", "....#...."}},
        {87, 14, 1, 10, {"#..........#", "#..........#", "#....##....#", "#...#..#...#", "#..#....#..#", "#.#......#.#",
                         "##........##", "#..........#", "#..........#", "#..........#"}},
        {0x100, 12, 1, 12, {"#########", ".........", "...###...", "..#...#..", ".#.....#.", "#.......#", "#########",
                            "#.......#", "#.......#", "#.......#", "#.......#", "#.......#"}},
        {0x25AF, 8, 1, 12, {"######", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#",
                            "#....#", "#....#", "######"}},
        {0x10000, 5, 0, 1, {"#"}},
    };
    f.kerning = {{65, 86, -2}, {86, 65, -3}, {87, 65, 1}, {0x100, 65, 4}, {65, 0x100, -1}};
    return f;
}

inline const fontfix::Glyph* FaceGlyph(const fontfix::Font& f, std::uint32_t code) {
    for (const fontfix::Glyph& g : f.glyphs)
        if (g.code == code) return &g;
    return nullptr;
}

// 100 characters (33-132) at 16 pixels per em: the widest advances 20 pixels, lines are 24 high.
inline fontfix::Font WideFace() {
    fontfix::Font f;
    f.ppem = 16;
    f.ascender = 18;
    f.descender = 6;
    for (std::uint32_t c = 33; c < 133; ++c) f.glyphs.push_back({c, c == 77 ? 20 : 8, 1, 5, {"####"}});
    return f;
}

// One FONT entry (the layout follows the project's bytecode version): the word at +20 has the
// bytes 32, 0, 1, 3; glyph A has three kerning pairs.
inline databuild::Font KernedFont(const std::string& name) {
    databuild::Font f;
    f.name = name;
    f.faceName = "Fixture Sans";
    f.size = 14;
    f.bold = true;
    f.rangeWord = 0x03010020;
    f.last = 127;
    f.tpag = 0;
    f.scaleX = 1;
    f.scaleY = 1.5f;
    f.ascenderOffset = 3;
    f.ascender = 11;
    f.glyphs = {{32, 0, 0, 4, 9, 4, 0, {}},
                {65, 4, 0, 7, 9, 8, 1, {{32, -1}, {65, 2}, {86, -3}}},
                {66, 11, 0, 6, 15, 7, 0, {}}};
    return f;
}

// A project with that font, an empty slot, and a font of the range word 65, 0, 0, 0 without a
// page entry or glyphs.
inline databuild::Project FontProject(int bytecodeVersion) {
    databuild::Project p;
    p.header.bytecodeVersion = bytecodeVersion;
    databuild::TexturePageEntry e;
    e.x = 32, e.y = 16, e.width = 64, e.height = 32, e.cropWidth = 64, e.cropHeight = 32, e.frameWidth = 64,
    e.frameHeight = 32;
    p.tpag = {e};
    databuild::Font gap;
    gap.empty = true;
    databuild::Font plain;
    plain.name = "fnt_plain";
    plain.rangeWord = 65;
    p.fonts = {KernedFont("fnt_kerned"), gap, plain};
    return p;
}

}  // namespace fontfixture

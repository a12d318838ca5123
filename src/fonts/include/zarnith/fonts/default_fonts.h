// The fonts text draws with when no valid font is selected: the legacy "debug" font on the debug
// glyph sheet (built-in image 15) and the built-in one (size 11, bold, characters 32-127). Each
// call makes a new font with a page of its own, freed with the font; null when the page cannot
// be made.
#pragma once

struct SBuiltinFontDescription;
class CFontZN;

const SBuiltinFontDescription& Font_BuiltinDescription();
CFontZN* Font_CreateBuiltinDefault();
CFontZN* Font_CreateLegacyDefault();

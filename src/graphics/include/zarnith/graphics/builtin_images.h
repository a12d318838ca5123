// The images the program carries inside itself: 0 an opaque white square, 1-14 the particle
// shapes (white, shape in alpha), 15 the debug glyph sheet, 16 a soft glow (PNG, RGBA) and 17
// the start-up splash (PNG, TRgb, 1920 x 1080). They sit in one read-only table laid out in the
// texture image forms ("RAW " and PNG):
//   u32 entry count, then per entry u32 byte size and u32 offset from the table's start.
#pragma once

#include <cstdint>

struct STexture;

constexpr int kBuiltinImageCount = 18;

// One cell of the debug glyph sheet (built-in image 15), in pixels; w is also the advance.
struct SDebugGlyph {
    std::uint8_t x, y, w, h;
};
constexpr int kDebugGlyphCount = 137;  // characters 0-136

// The table built into the program, for start-up to install.
const void* BuiltinImage_GetProgramTable();
// Installs the table; done once at start-up, before any module that draws.
void BuiltinImage_SetTable(const void* table);
// True when the pointer lies inside the installed table's images; such data is never freed.
bool BuiltinImage_Contains(const void* pointer);
// Entry index's image data and byte size; null past the end or without a table.
const std::uint8_t* BuiltinImage_GetData(int index, int* byteSize);
// A texture of entry index's image, decoded when first drawn (the image stays in the table);
// null past the end or without a table.
STexture* BuiltinImage_CreateTexture(int index);
// The 137 glyph cells of image 15, for the debug overlay and the legacy default font.
const SDebugGlyph* BuiltinImage_GetDebugGlyphs();
constexpr int kDebugSheetWidth = 256;  // of image 15
constexpr int kDebugSheetHeight = 128;

// The built-in default font's sheet, a PNG drawn at build time beside the table (the same glyph
// drawings made bold): the cells of characters 32-127 in order; w is also the advance.
constexpr int kBuiltinFontFirst = 32;
constexpr int kBuiltinFontGlyphCount = 96;
const SDebugGlyph* BuiltinImage_GetFontGlyphs();

/*
 * Embeds a table of images in the program and serves them by index, next to glyph tables computed
 * at compile time. The image table holds a 32-bit count, then a size and an offset for each image,
 * with offsets counted from the table's start. Lookups find nothing until BuiltinImage_SetTable
 * has stored the table and worked out its count and extent. The table is used in place, so it has
 * to outlive its use.
 */
#include "zarnith/graphics/builtin_images.h"

#include <array>
#include <cstring>

#include "builtin_debug_font.h"
#include "zarnith/graphics/gr_d3d.h"

// The table is made at build time (gen/builtin_images_gen.cpp) and assembled into read-only
// data here.
__asm__(".pushsection .rodata.zarnith_builtin_images,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl zarnith_builtin_image_table\n"
        ".hidden zarnith_builtin_image_table\n"
        ".type zarnith_builtin_image_table, @object\n"
        "zarnith_builtin_image_table:\n"
        ".incbin \"" ZARNITH_BUILTIN_IMAGES_BLOB "\"\n"
        ".size zarnith_builtin_image_table, . - zarnith_builtin_image_table\n"
        ".popsection\n");
// C linkage keeps the name unmangled, so that it matches the label defined in the assembly above.
extern "C" const unsigned char zarnith_builtin_image_table[];

namespace {

const std::uint8_t* g_table = nullptr;
std::uint32_t g_count = 0;
std::uint32_t g_extent = 0;  // end of the furthest image, from the table's start

// memcpy reads the word without requiring alignment, in host byte order.
std::uint32_t U32At(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Runs at compile time. The casts narrow to one byte, so cell positions and sizes must stay below
// 256 to survive unchanged.
constexpr std::array<SDebugGlyph, kDebugGlyphCount> MakeGlyphs() {
    std::array<SDebugGlyph, kDebugGlyphCount> glyphs{};
    for (int c = 0; c < kDebugGlyphCount; ++c)
        glyphs[c] = SDebugGlyph{static_cast<std::uint8_t>(builtin_font::CellX(c)),
                                static_cast<std::uint8_t>(builtin_font::CellY(c)),
                                static_cast<std::uint8_t>(builtin_font::kAdvance),
                                static_cast<std::uint8_t>(builtin_font::kCellHeight)};
    return glyphs;
}
constexpr std::array<SDebugGlyph, kDebugGlyphCount> kGlyphs = MakeGlyphs();

namespace bold = builtin_font::bold;
// These checks stop the build if the font data and the constants callers use to index the glyphs
// or size the sheet drift apart.
static_assert(bold::kFirst == kBuiltinFontFirst && bold::kGlyphCount == kBuiltinFontGlyphCount);
static_assert(builtin_font::kSheetWidth == kDebugSheetWidth && builtin_font::kSheetHeight == kDebugSheetHeight);

constexpr std::array<SDebugGlyph, kBuiltinFontGlyphCount> MakeFontGlyphs() {
    std::array<SDebugGlyph, kBuiltinFontGlyphCount> glyphs{};
    for (int i = 0; i < kBuiltinFontGlyphCount; ++i)
        glyphs[i] = SDebugGlyph{static_cast<std::uint8_t>(bold::CellX(i)), static_cast<std::uint8_t>(bold::CellY(i)),
                                static_cast<std::uint8_t>(bold::kCellWidth), static_cast<std::uint8_t>(bold::kCellHeight)};
    return glyphs;
}
constexpr std::array<SDebugGlyph, kBuiltinFontGlyphCount> kFontGlyphs = MakeFontGlyphs();

}  // namespace

const void* BuiltinImage_GetProgramTable() { return zarnith_builtin_image_table; }

void BuiltinImage_SetTable(const void* table) {
    g_table = static_cast<const std::uint8_t*>(table);
    // Count and extent are reset before the null test, so passing null switches the lookups off.
    g_count = 0;
    g_extent = 0;
    if (!g_table) return;
    g_count = U32At(g_table);
    // Covers every image whole, gaps between them included.
    for (std::uint32_t i = 0; i < g_count; ++i) {
        // Entry i has its size at byte 4 + 8 * i and its offset at 8 + 8 * i; for image 2 that is
        // bytes 20 and 24. Offset 100 with size 50 ends at 150.
        std::uint32_t end = U32At(g_table + 8 + 8 * i) + U32At(g_table + 4 + 8 * i);
        if (end > g_extent) g_extent = end;
    }
}

bool BuiltinImage_Contains(const void* pointer) {
    if (!g_table || !pointer) return false;
    // The addresses are compared as integers because ordering pointers into unrelated objects is
    // unspecified.
    auto address = reinterpret_cast<std::uintptr_t>(pointer);
    auto start = reinterpret_cast<std::uintptr_t>(g_table);
    // The range begins at the table itself, so the count and entries are inside it as well as the
    // images.
    return address >= start && address < start + g_extent;
}

const std::uint8_t* BuiltinImage_GetData(int index, int* byteSize) {
    // The sign is tested before the cast, which would turn a negative index into a large one. On
    // failure byteSize is left untouched.
    if (!g_table || index < 0 || static_cast<std::uint32_t>(index) >= g_count) return nullptr;
    if (byteSize) *byteSize = static_cast<int>(U32At(g_table + 4 + 8 * index));
    return g_table + U32At(g_table + 8 + 8 * index);
}

// An index outside the table gives null before any texture is made. The image info is filled into
// a local and dropped.
STexture* BuiltinImage_CreateTexture(int index) {
    int size = 0;
    const std::uint8_t* data = BuiltinImage_GetData(index, &size);
    if (!data) return nullptr;
    STextureInfo info;
    return GR_D3D_CreateTextureFromImage(data, size, &info, 0, true);
}

// Points at static data, so the caller must not free it.
const SDebugGlyph* BuiltinImage_GetDebugGlyphs() { return kGlyphs.data(); }

const SDebugGlyph* BuiltinImage_GetFontGlyphs() { return kFontGlyphs.data(); }

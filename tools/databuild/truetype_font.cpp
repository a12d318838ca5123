// Font assets from TrueType files: FreeType draws each glyph of the range, anti-aliased, into a
// page of its own, white ink with the coverage in alpha; every glyph's cell is a line high with
// the baseline at the same row, so text lines up however the runtime places the cells.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"
#include "zarnith/databuild/project_names.h"

namespace databuild {
namespace {

// Rounds 26.6 fixed point to the nearest whole pixel: 32 is half a pixel, so 96 (1.5 pixels) gives
// 128 >> 6 = 2, and 95 gives 1.
int Px(FT_Pos v) { return static_cast<int>((v + 32) >> 6); }

// PNG stores its numbers with the most significant byte first, so 64 becomes 00 00 00 40.
void PutU32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<std::uint8_t>(v >> s));
}

void PutChunk(std::vector<std::uint8_t>* out, const char* kind, const std::vector<std::uint8_t>& data) {
    PutU32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, while the CRC covers the kind and the data. The start is
    // therefore marked after the length has been written.
    const std::size_t start = out->size();
    out->insert(out->end(), kind, kind + 4);
    out->insert(out->end(), data.begin(), data.end());
    PutU32(out, static_cast<std::uint32_t>(crc32(0, out->data() + start, static_cast<uInt>(out->size() - start))));
}

// 8-bit RGBA rows as a PNG file.
std::vector<std::uint8_t> EncodePng(const std::vector<std::uint8_t>& rgba, int width, int height) {
    std::vector<std::uint8_t> raw;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Each PNG row begins with a filter byte, and 0 means unfiltered. A page 64 pixels wide
        // thus takes 257 bytes a row.
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(y * stride),
                   rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    // compressBound gives the worst case for the buffer. compress2 then puts the real length in
    // packedSize, and the resize cuts off the unused tail.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9);
    packed.resize(packedSize);
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    PutU32(&header, static_cast<std::uint32_t>(width));
    PutU32(&header, static_cast<std::uint32_t>(height));
    // Eight bits a channel and colour type 6 (RGBA), then the standard compression and filter
    // methods and no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(&png, "IHDR", header);
    PutChunk(&png, "IDAT", packed);
    PutChunk(&png, "IEND", {});
    return png;
}

// A glyph's bitmap and metrics in whole pixels, copied out of FreeType because the face's one
// glyph slot is overwritten by the next load and goes away with the face.
struct Drawn {
    std::uint16_t character = 0;
    int advance = 0, left = 0, top = 0;  // top: rows of ink above the baseline
    int width = 0, rows = 0;
    std::vector<std::uint8_t> alpha;     // width x rows
};

}  // namespace

// Draws the glyphs, packs them into one page, then appends a page, a page entry and a font to the
// project. The project is changed only after the last check, so a false return leaves it as it
// was, with the reason in *error.
bool AddTrueTypeFont(const std::string& name, const std::vector<std::uint8_t>& file, float size, int first, int last,
                     Project* project, std::string* error) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(size > 0 && size <= 500)) {
        *error = "font size must lie above 0 and at most 500";
        return false;
    }
    if (first < 0 || last > 0xFFFF || first > last) {
        *error = "font characters must lie in 0 to 65535, the first not after the last";
        return false;
    }
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        *error = "FreeType did not start";
        return false;
    }
    FT_Face face = nullptr;
    // The size is in points at 96 dpi, passed in 1/64 units: 12 becomes 768 and gives 16 pixels to
    // the em. The width of 0 means the same as the height.
    if (FT_New_Memory_Face(library, file.data(), static_cast<FT_Long>(file.size()), 0, &face) != 0 ||
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 96, 96) != 0) {
        // The face exists here when only the size call failed, and it must be released before the
        // library.
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
        *error = "not a font FreeType can read at that size";
        return false;
    }
    // The face's own metrics are the starting point, and the loop below widens them for glyphs
    // that reach further. FreeType's descender is negative below the baseline, hence the sign
    // change.
    int baseline = Px(face->size->metrics.ascender);
    int below = std::max(0, -Px(face->size->metrics.descender));
    std::vector<Drawn> glyphs;
    for (int c = first; c <= last; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
        // Index 0 is the face's missing glyph. The space is let through even then, so the font can
        // still have an entry for it.
        if (index == 0 && c != ' ') continue;  // the face has no such character
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& b = slot->bitmap;
        Drawn d;
        d.character = static_cast<std::uint16_t>(c);
        d.advance = Px(slot->advance.x);
        d.left = slot->bitmap_left;
        d.top = slot->bitmap_top;
        d.width = static_cast<int>(b.width);
        d.rows = static_cast<int>(b.rows);
        // A glyph without ink, such as a space, has no rows or columns here and leaves this empty.
        d.alpha.assign(static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.rows), 0);
        for (int r = 0; r < d.rows; ++r)
            for (int x = 0; x < d.width; ++x) {
                // Rows are found by pitch, which can differ from the width when the bitmap is
                // padded.
                const std::uint8_t* row = b.buffer + static_cast<std::ptrdiff_t>(r) * b.pitch;
                // One-bit bitmaps pack eight pixels to a byte, the leftmost in the high bit: x =
                // 10 reads bit 5 of byte 1. Otherwise the byte is taken as the coverage.
                d.alpha[static_cast<std::size_t>(r * d.width + x)] =
                    b.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
            }
        // Ink that rises above the ascender or hangs below the descender enlarges the common line.
        // A glyph with top 20 and 26 rows needs at least 6 rows below the baseline.
        baseline = std::max(baseline, d.top);
        below = std::max(below, d.rows - d.top);
        glyphs.push_back(std::move(d));
    }
    // Kerning as FreeType reads it (the face's 'kern' table), kept on the glyph that follows.
    std::vector<std::vector<SFontKerning>> kerning(glyphs.size());
    if (FT_HAS_KERNING(face)) {
        for (std::size_t r = 0; r < glyphs.size(); ++r)
            for (const Drawn& l : glyphs) {
                FT_Vector v{};
                // The earlier character is stored in a signed 16-bit field, so those above 0x7FFF
                // are left out, as are pairs whose kerning rounds to zero.
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, l.character), FT_Get_Char_Index(face, glyphs[r].character),
                                   FT_KERNING_DEFAULT, &v) == 0 && Px(v.x) != 0 && l.character <= 0x7FFF)
                    kerning[r].push_back({static_cast<std::int16_t>(l.character), static_cast<std::int16_t>(Px(v.x))});
            }
    }
    // Copied into a string now, because the name belongs to the face freed on the next line.
    const std::string family = face->family_name ? face->family_name : "";
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (glyphs.empty()) {
        *error = "the font has none of the characters " + std::to_string(first) + " to " + std::to_string(last);
        return false;
    }

    // Cells left to right, 2 pixels apart; the page doubles in width until it is no taller than wide.
    const int line = baseline + below;
    int width = 64, height = 0;
    std::vector<std::pair<int, int>> at(glyphs.size());
    // Each pass lays out all glyphs afresh at the current width. With 10-pixel glyphs and a
    // 20-pixel line, a 64-pixel page takes five to a row (x = 0 to 48). The sixth would end at 70,
    // so it starts a row at y = 22.
    for (;;) {
        int x = 0, y = 0;
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            // Inkless glyphs still get a cell one pixel wide; the width stored in the font below
            // uses the same minimum.
            const int w = std::max(glyphs[i].width, 1);
            if (x > 0 && x + w > width) {
                x = 0;
                y += line + 2;
            }
            at[i] = {x, y};
            x += w + 2;
        }
        height = y + line;
        if (height <= width || width >= 4096) break;
        width *= 2;
    }
    if (height > 4096) {
        *error = "the glyphs do not fit a page of 4096 x 4096 pixels";
        return false;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    // Clear pixels are white as well, so filtering at a glyph's edge blends only alpha and brings
    // in no dark fringe.
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;

    Font font;
    font.name = name;
    font.faceName = family;
    font.size = size;
    // The first character sits in the low 16 bits, clear of the top byte: 32 gives 0x02000020.
    font.rangeWord = static_cast<std::uint32_t>(first) | (2u << 24);  // anti-aliased
    font.last = last;
    font.ascender = baseline;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Drawn& d = glyphs[i];
        const auto [cx, cy] = at[i];
        for (int r = 0; r < d.rows; ++r)
            for (int x = 0; x < d.width; ++x) {
                // Ink starts at row baseline - top of its cell: 4 for a baseline of 16 and a top
                // of 12. The baseline is at least every top, and the line has room for every
                // descent, so the ink stays within the cell's height.
                const std::size_t p = (static_cast<std::size_t>(cy + baseline - d.top + r) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(cx + x)) * 4;
                rgba[p + 3] = d.alpha[static_cast<std::size_t>(r * d.width + x)];
            }
        FontGlyph g;
        g.character = d.character;
        g.x = static_cast<std::int16_t>(cx);
        g.y = static_cast<std::int16_t>(cy);
        g.w = static_cast<std::int16_t>(std::max(d.width, 1));
        g.h = static_cast<std::int16_t>(line);
        // The advance is kept apart from the cell width, since the pen may move more or less than
        // the ink is wide.
        g.shift = static_cast<std::int16_t>(d.advance);
        g.offset = static_cast<std::int16_t>(d.left);
        g.kerning = std::move(kerning[i]);
        font.glyphs.push_back(std::move(g));
    }

    TexturePage page;
    page.width = width;
    page.height = height;
    page.image = EncodePng(rgba, width, height);
    TexturePageEntry entry;
    entry.width = entry.cropWidth = entry.frameWidth = static_cast<std::int16_t>(width);
    entry.height = entry.cropHeight = entry.frameHeight = static_cast<std::int16_t>(height);
    // Read before the push, so it is the index the new page is about to get; the font's tpag is
    // found the same way.
    entry.page = static_cast<std::int16_t>(project->pages.size());
    project->pages.push_back(std::move(page));
    font.tpag = static_cast<std::int32_t>(project->tpag.size());
    project->tpag.push_back(entry);
    project->fonts.push_back(std::move(font));
    return true;
}

}  // namespace databuild

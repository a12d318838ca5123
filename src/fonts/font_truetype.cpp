// TrueType fonts through FreeType: the file found and read whole, the glyph table made from the
// face's Unicode character map, and the glyph cache, a page of cells into which glyphs are
// rendered the first time they are looked up.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/folder_entries.h"

namespace {

// Turns a font file into a FreeType face, a glyph table and a texture page on which glyph images
// are drawn on demand. The constructor runs LoadTrueType, which reads the file, builds the sorted
// records, picks a page size and has GlyphCache_Init cut the page into cells, one per slot of a
// linked list. GlyphCache_Insert later takes the list's last slot, moves it to the front and
// renders a glyph into its cell. A glyph whose x and y are -1 has no cell. The face reads from
// fontData for as long as it is open, so those bytes must outlive it.
constexpr std::size_t kPathMax = 2048;  // a system-folder path that does not fit is not found
constexpr int kFolderDepth = 16;        // how deep the font folders are searched
constexpr std::int64_t kMostSide = 16384;

// 26.6 values become whole pixels rounded up.
std::int32_t Px(FT_Pos v) { return static_cast<std::int32_t>((v + 63) >> 6); }

// The base folders of the XDG data directories, in search order.
std::vector<std::string> DataFolders() {
    std::vector<std::string> folders;
    // Only an absolute path counts; with anything else the folder under HOME is used instead.
    const char* home = platform::Env_Get("XDG_DATA_HOME");
    if (home && home[0] == '/') {
        folders.emplace_back(home);
    } else if (const char* h = platform::Env_Get("HOME"); h && h[0] == '/') {
        folders.push_back(std::string(h) + "/.local/share");
    }
    const char* dirs = platform::Env_Get("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
    // Running to at == size handles the last piece, which has no colon after it. For "/a:/b" the
    // pieces start at 0 and 3, then at becomes 6 and the loop ends.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(at, end - at);
        if (!dir.empty() && dir[0] == '/') folders.push_back(std::move(dir));  // relative entries are ignored
        at = end + 1;
    }
    return folders;
}

// The state that FindBelow hands to SearchEntry through the callback's user pointer, one for each
// folder listed.
struct SFolderSearch {
    const char* name;      // the plain file name looked for
    std::string folder;    // being listed
    std::vector<std::string> subfolders;
    std::string found;
};

// Subfolders are only collected here and searched after the listing ends, so a match in the folder
// itself beats one further down. Once a match is found, the remaining entries are ignored.
void SearchEntry(const platform::SFolderEntry& entry, void* user) {
    auto* s = static_cast<SFolderSearch*>(user);
    if (!s->found.empty()) return;
    const std::string path = s->folder + "/" + entry.name;
    if (entry.kind == platform::ePathKind::kDirectory) {
        s->subfolders.push_back(path);
    } else if (std::strcmp(entry.name, s->name) == 0 && path.size() < kPathMax &&
               (entry.kind == platform::ePathKind::kFile ||
                (entry.kind == platform::ePathKind::kLink && platform::Path_GetKind(path.c_str(), true) == platform::ePathKind::kFile))) {
        s->found = path;
    }
}

// The first file of that name below the folder, breadth first; linked folders are not entered.
std::string FindBelow(const std::string& folder, const char* name, int depth) {
    SFolderSearch s{name, folder, {}, {}};
    // A folder that cannot be listed counts as holding nothing, so a missing base folder just lets
    // the search move on.
    if (!platform::Folder_ForEachEntry(folder.c_str(), SearchEntry, &s)) return {};
    // At the depth limit the folder's own files are still matched, but its subfolders are not
    // entered.
    if (!s.found.empty() || depth >= kFolderDepth) return s.found;
    // Sorted so that the result does not depend on the order in which the file system lists them.
    // Each subfolder is searched to the bottom before the next: a/x/F.ttf is found ahead of
    // b/F.ttf.
    std::sort(s.subfolders.begin(), s.subfolders.end());
    for (const std::string& sub : s.subfolders) {
        std::string found = FindBelow(sub, name, depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

// Only plain file names reach the system font folders.
bool IsPlainName(const char* name) {
    // Two dots are refused anywhere in the name, so "a..b.ttf" does not pass either.
    return *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

void* ReadSystemFont(const char* name, std::int32_t* size) {
    if (!IsPlainName(name)) return nullptr;
    const std::vector<std::string> bases = DataFolders();
    // The name as given is tried in all the base folders before ".ttf" is added, so an exact match
    // in the last folder beats an extended one in the first.
    for (const std::string& candidate : {std::string(name), std::string(name) + ".ttf"}) {
        for (const std::string& base : bases) {
            const std::string path = FindBelow(base + "/fonts", candidate.c_str(), 0);
            if (!path.empty()) return LoadSave_ReadFile(path.c_str(), size);
        }
    }
    return nullptr;
}

void* ReadFontFile(const char* name, std::int32_t* size) {
    if (!name) return nullptr;
    // The order decides which file wins: a save file hides a bundle file of the same name, and
    // both hide a system font.
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
    return ReadSystemFont(name, size);
}

// Clears a cell (clipped to the texture) to white with alpha 0.
void ClearCell(STexture* t, int x, int y, int w, int h) {
    if (!t || !t->pixels) return;
    const int right = std::min(x + w, t->width), bottom = std::min(y + h, t->height);
    for (int row = std::max(y, 0); row < bottom; ++row)
        for (int col = std::max(x, 0); col < right; ++col) {
            std::uint8_t* p = t->pixels + (static_cast<std::size_t>(row) * static_cast<std::size_t>(t->width) + static_cast<std::size_t>(col)) * 4;
            // White even where transparent, the same colour as rendered pixels, so that texture
            // filtering at a glyph's edge blends alpha only and brings in no dark fringe.
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        }
}

// The alpha of column `col` of one bitmap row, by FreeType pixel mode; -1 writes nothing.
int AlphaAt(const std::uint8_t* row, int col, int mode) {
    switch (mode) {
        // Eight pixels a byte, leftmost in the highest bit: column 10 is byte 1, mask 0x20.
        case FT_PIXEL_MODE_MONO: return (row[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
        case FT_PIXEL_MODE_GRAY:
        case FT_PIXEL_MODE_LCD:
        case FT_PIXEL_MODE_LCD_V: return row[col];
        // Four pixels a byte, leftmost in the highest bits: column 5 is in byte 1 and is shifted
        // down by 4.
        case FT_PIXEL_MODE_GRAY2: return ((row[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 63;
        case FT_PIXEL_MODE_GRAY4: return ((row[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 7;
        default: return -1;
    }
}

}  // namespace

// A font that cannot be loaded does not throw; it ends with valid at 0, which the font table tests
// before taking it.
CFontZN::CFontZN(STrueTypeSource, const char* fileName, float fontSize, bool isBold, bool isItalic, int firstChar,
                 int lastChar) {
    Reset();
    name = new char[std::strlen(fileName ? fileName : "") + 1];
    std::strcpy(name, fileName ? fileName : "");
    size = fontSize;
    bold = isBold;
    italic = isItalic;
    // The range is held within 0 to 255. In LoadTrueType it limits only the kerning pairs; glyph
    // records are made for characters outside it too.
    first = static_cast<std::uint32_t>(std::max(firstChar, 0));
    last = std::min(lastChar, 255);
    charset = 0;
    antiAlias = g_FontTable.addAntiAlias ? 3 : 0;
    // When a constructor throws, the object's destructor does not run, so the handler has to
    // release everything itself before passing the error on.
    try {
        if (!LoadTrueType()) valid = 0;
    } catch (...) {
        // A raised error (the cache page could not be made) leaves nothing behind.
        Reset();
        throw;
    }
}

// Must run before fontData is freed, because a face opened from memory still reads from that
// buffer. Nulling the pointer makes a second call harmless.
void CFontZN::ReleaseFace() {
    if (cache.face) FT_Done_Face(cache.face);
    cache.face = nullptr;
}

bool CFontZN::LoadTrueType() {
    std::int32_t bytes = 0;
    fontData = static_cast<std::uint8_t*>(ReadFontFile(name, &bytes));
    if (!fontData) {
        MAIN_CONSOLE("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    fontDataSize = bytes;
    FT_Face face = nullptr;
    // FreeType does not copy the buffer, which is why fontData stays a member instead of being
    // freed here.
    FT_Error e = FT_New_Memory_Face(g_FontTable.freetype, fontData, bytes, 0, &face);
    if (e) {
        MAIN_CONSOLE("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name);
        return false;
    }
    // Stored at once, so that ReleaseFace can reach the face even when a later step returns false.
    cache.face = face;
    // The size is in points, given in 64ths, at 96 dots per inch: size 12 becomes 768 units and 16
    // pixels. The zero width means the same as the height.
    e = FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size * 64), 96, 96);
    if (e) {
        MAIN_CONSOLE("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
        return false;
    }
    e = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (e) {
        MAIN_CONSOLE("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
        return false;
    }
    std::vector<std::pair<FT_ULong, FT_UInt>> map;  // character, glyph index, in map order
    FT_UInt index = 0;
    // FreeType reports the end of the map with glyph index 0, not with a character value.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        map.emplace_back(c, index);
    // Two counts that differ: mapped takes in the whole map and sizes the cache page, while count
    // is the number of records, limited to characters that fit 16 bits. Both include the extra
    // space. With 300 mapped characters, 20 of them above 0xFFFF, mapped is 301 and count 281.
    const auto mapped = static_cast<std::int64_t>(map.size()) + 1;
    int count = 1;
    for (const auto& [c, gi] : map) count += c < 0x10000 ? 1 : 0;

    auto** records = new SFontGlyph*[static_cast<std::size_t>(count)]();
    // Entry 0: the space, made directly; it never enters the cache.
    records[0] = Font_AllocGlyph(0);
    records[0]->character = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        records[0]->shift = static_cast<std::int16_t>(Px(face->glyph->metrics.horiAdvance));
    const bool kerning = FT_HAS_KERNING(face);
    const FT_Pos sizeAscender = face->size->metrics.ascender;
    std::vector<SKerningPair> pairs;
    pairs.reserve(128);
    int k = 1;
    for (const auto& [c, gi] : map) {
        if (c >= 0x10000) continue;
        const bool loaded = FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) == 0;
        pairs.clear();
        // Each glyph in the range is paired with every mapped character in the range, so without
        // these limits the work would grow with the square of the map's size.
        if (kerning && c >= first && static_cast<std::int64_t>(c) <= last) {
            for (const auto& [u, ui] : map) {
                if (u < first || static_cast<std::int64_t>(u) > last) continue;
                FT_Vector v{};
                // The pair is stored with the right-hand glyph and keyed by the character before
                // it, which is how the drawing code looks it up. Pairs that move nothing are left
                // out.
                if (FT_Get_Kerning(face, ui, gi, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0)
                    pairs.push_back({static_cast<std::int16_t>(u), static_cast<std::int16_t>(Px(v.x))});
            }
        }
        SFontGlyph* g = Font_AllocGlyph(static_cast<int>(pairs.size()));
        g->character = static_cast<std::uint16_t>(c);
        g->x = g->y = -1;
        // A glyph that fails to load still gets its record, so the number of records matches
        // count.
        if (loaded) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g->w = static_cast<std::int16_t>(Px(m.width));
            // The height runs from the top of the line, not of the ink: with an ascender of 20
            // pixels, a bearing of 14 and an ink height of 16 it is 22. GlyphCache_Insert leaves
            // the same blank rows above the image.
            g->h = static_cast<std::int16_t>(Px(sizeAscender + m.height - m.horiBearingY));
            g->shift = static_cast<std::int16_t>(Px(m.horiAdvance));
            g->offset = static_cast<std::int16_t>(Px(m.horiBearingX));
        }
        std::copy(pairs.begin(), pairs.end(), g->Pairs());
        records[k++] = g;
    }
    // The face may map character 32 too. A stable sort keeps the space made by hand ahead of that
    // one.
    std::stable_sort(records, records + count,
                     [](const SFontGlyph* a, const SFontGlyph* b) { return a->character < b->character; });
    glyphs = records;
    glyphCount = count;
    ownsGlyphs = true;
    lineHeight = Px(face->size->metrics.height);

    const int side = GlyphCache_PageSide(g_DrawSettings.fontTexturePageSize, mapped, Px(face->size->metrics.max_advance),
                                         lineHeight);
    GlyphCache_Init(&cache, side, side, face, static_cast<int>(std::min<std::int64_t>(mapped, 1 << 30)));
    // One entry for each glyph record, all null because nothing has been rendered yet.
    cacheSlots = new SGlyphCacheSlot*[static_cast<std::size_t>(count)]();
    cacheTexture = cache.textureId;
    texelPad = 0;
    return true;
}

// Halves the page while it would hold more than four cells per character. With 100 characters and
// cells of 32 by 32 including the margin of 4, a side of 1024 holds 1024 cells, more than 400, and
// becomes 512; that holds 256 and stays. The clamps keep the divisor above zero.
int GlyphCache_PageSide(std::int64_t side, std::int64_t characters, std::int64_t maxAdvance, std::int64_t lineHeight) {
    side = std::clamp<std::int64_t>(side, 1, kMostSide);
    const std::int64_t cw = std::clamp<std::int64_t>(maxAdvance + 4, 1, kMostSide);
    const std::int64_t ch = std::clamp<std::int64_t>(lineHeight + 4, 1, kMostSide);
    while (side > 1 && characters * 4 < side * side / (cw * ch)) side /= 2;
    return static_cast<int>(side);
}

void GlyphCache_Init(SGlyphCache* c, int pageWidth, int pageHeight, FT_FaceRec_* face, int mostSlots) {
    // Drops the slots of an earlier set-up, so the cache can be initialised again without leaking
    // them.
    GlyphCache_FreeSlots(c);
    c->face = face;
    c->gapX = c->gapY = 2;
    c->pageWidth = pageWidth;
    c->pageHeight = pageHeight;
    c->cellWidth = std::clamp(Px(face->size->metrics.max_advance), 1, std::max(pageWidth, 1));
    // An eighth taller than the line: a height of 20 pixels gives 22.5, rounded up to 23.
    c->cellHeight = std::clamp(Px(face->size->metrics.height * 9 / 8), 1, std::max(pageHeight, 1));
    // Cells stand 2 pixels apart and from the page edge, so that sampling just outside a glyph
    // does not pick up its neighbour. A page 256 wide with cells 16 wide has 252 / 18 = 14
    // columns.
    const std::int64_t rows = (pageHeight - 4) / (c->cellHeight + 2), columns = (pageWidth - 4) / (c->cellWidth + 2);
    // No more slots than characters, but at least one even when the page is too small for a cell
    // with its gaps; pixel writes are clipped to the texture.
    c->slotCount = static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(rows * columns, mostSlots), 1, 1 << 30));
    c->textureId = Texture_CreateRenderTarget(pageWidth, pageHeight, false, false, 0, false);
    const STexturePage* page = Texture_Find(c->textureId);
    c->texture = page ? page->texture : nullptr;
    if (!c->texture) {
        // With no slots the list stays empty, and GlyphCache_Insert then returns null.
        c->slotCount = 0;
        Error_Raise("Couldn't initialise glyph cache due to missing texture");
        return;
    }
    ClearCell(c->texture, 0, 0, c->texture->width, c->texture->height);
    int x = 2, y = 2;
    for (int i = 0; i < c->slotCount; ++i) {
        auto* slot = new SGlyphCacheSlot;
        slot->x = static_cast<std::uint32_t>(x);
        slot->y = static_cast<std::uint32_t>(y);
        slot->previous = c->tail;
        if (c->tail) c->tail->next = slot;
        else c->head = slot;
        c->tail = slot;
        x += c->cellWidth + 2;
        // Starts a new row when the next cell would run past the right edge. With the 256 page
        // above, x goes from 2 to 236 and the next, 254, exceeds 240.
        if (x > pageWidth - c->cellWidth) {
            x = 2;
            y += c->cellHeight + 2;
        }
    }
}

// Frees the list only; the texture itself is not destroyed here, just no longer pointed to.
void GlyphCache_FreeSlots(SGlyphCache* c) {
    for (SGlyphCacheSlot* s = c->head; s;) {
        SGlyphCacheSlot* next = s->next;
        delete s;
        s = next;
    }
    c->head = c->tail = nullptr;
    c->slotCount = 0;
    c->texture = nullptr;
}

SGlyphCacheSlot* GlyphCache_Insert(SGlyphCache* c, SFontGlyph* glyph, std::uint32_t frame, bool antiAliased) {
    SGlyphCacheSlot* slot = c->tail;
    if (!slot || !glyph) return nullptr;
    // A list of one slot is both head and tail and needs no relinking. Otherwise the tail has a
    // previous slot, so the new tail is not null.
    if (slot != c->head) {
        c->tail = slot->previous;
        c->tail->next = nullptr;
        slot->previous = nullptr;
        slot->next = c->head;
        c->head->previous = slot;
        c->head = slot;
    }
    if (slot->glyph) {
        // Quads queued this frame still show the old image.
        if (slot->stamp == frame) GR_D3D_FlushVerts();
        // Tells the glyph that loses the cell that its image is gone; without this it would go on
        // drawing the new glyph's pixels.
        slot->glyph->x = slot->glyph->y = -1;
    }
    slot->glyph = glyph;
    glyph->x = static_cast<std::int16_t>(slot->x);
    glyph->y = static_cast<std::int16_t>(slot->y);
    const int cx = static_cast<int>(slot->x), cy = static_cast<int>(slot->y);
    // The whole cell is cleared, because a smaller glyph would leave the edges of the old one
    // showing. If rendering then fails, the glyph keeps its slot with a blank cell and its earlier
    // measurements.
    ClearCell(c->texture, cx, cy, c->cellWidth, c->cellHeight);

    FT_Face face = c->face;
    bool rendered = face && FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->character), FT_LOAD_DEFAULT) == 0;
    if (rendered) {
        const FT_Render_Mode mode = c->renderAsDistanceField ? FT_RENDER_MODE_SDF
                                    : antiAliased            ? FT_RENDER_MODE_NORMAL
                                                             : FT_RENDER_MODE_MONO;
        rendered = FT_Render_Glyph(face->glyph, mode) == 0;
        if (rendered && c->renderTwiceAsDistanceField) rendered = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0;
    }
    if (rendered) {
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& b = g->bitmap;
        // Blank rows above the ink that put all glyphs on one baseline: an ascender of 20 pixels
        // and a bearing of 14 give 6. Drawing code can then use a single top for the whole run.
        const int top = std::max(0, Px(face->size->metrics.ascender - g->metrics.horiBearingY));
        // A bitmap larger than its cell is clipped to the cell.
        const int width = std::min(static_cast<int>(b.width), c->cellWidth);
        const int rows = std::max(0, std::min(static_cast<int>(b.rows), c->cellHeight - top));
        glyph->w = static_cast<std::int16_t>(width);
        glyph->shift = static_cast<std::int16_t>(Px(g->metrics.horiAdvance));
        glyph->offset = static_cast<std::int16_t>(Px(g->metrics.horiBearingX));
        glyph->h = static_cast<std::int16_t>(std::min(top + static_cast<int>(b.rows), c->cellHeight));
        STexture* t = c->texture;
        const std::uint8_t* source = b.buffer;
        // Rows run top to bottom; with a negative pitch the top row is the last in memory.
        if (b.pitch < 0 && source) source += static_cast<std::ptrdiff_t>(b.rows - 1) * -b.pitch;
        // Adding the signed pitch moves one row down in both directions. With 10 rows and a pitch
        // of -8, the source starts 72 bytes in and steps back 8 each time.
        for (int r = 0; source && t && t->pixels && r < rows; ++r, source += b.pitch) {
            const int py = cy + top + r;
            if (py < 0 || py >= t->height) continue;
            for (int col = 0; col < width; ++col) {
                const int px = cx + col;
                const int alpha = AlphaAt(source, col, b.pixel_mode);
                if (alpha < 0 || px < 0 || px >= t->width) continue;
                std::uint8_t* p = t->pixels + (static_cast<std::size_t>(py) * static_cast<std::size_t>(t->width) + static_cast<std::size_t>(px)) * 4;
                p[0] = p[1] = p[2] = 255;
                // Coverage goes into alpha alone, which leaves the colour to the vertices.
                p[3] = static_cast<std::uint8_t>(alpha);
            }
        }
    }
    // The writes above changed the texture's pixels in memory; this passes on the cell's area,
    // also when it was only cleared.
    GR_D3D_UpdateTextureRegion(c->texture, cx, cy, c->cellWidth, c->cellHeight);
    return slot;
}

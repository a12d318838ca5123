// The font table and the FONT reader.
#include "zarnith/fonts/font_table.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/fonts/font.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/sprites/sprite.h"

// Keeps the loaded fonts in one global table of two parallel vectors, font objects and name
// copies, where a font's index is its slot in both. FONT_Load refills the table from a chunk, the
// add functions append, the replace functions swap the object in an occupied slot, and Font_Delete
// empties a slot without closing the gap. Indices therefore hold until the table is cleared.
// Font_Init has to run before a TrueType font is added, because that font opens its face with the
// FreeType library held here.
SFontTable g_FontTable;

namespace {

constexpr std::uint32_t kPageEntrySize = 22;
// Bytes of a glyph record ahead of its kerning pairs. The last two, at offset 14, hold the pair
// count, and each pair adds 4 bytes: 3 pairs make a record of 28 bytes.
constexpr std::uint32_t kGlyphHead = 16;

void ClearTable() {
    for (CFontZN* f : g_FontTable.fonts) delete f;
    for (char* n : g_FontTable.names) delete[] n;
    g_FontTable.fonts.clear();
    g_FontTable.names.clear();
}

// True for an emptied slot as well, so callers that need a font must also test the pointer.
bool InTable(int index) { return index >= 0 && static_cast<std::size_t>(index) < g_FontTable.fonts.size(); }

// Takes a built font into the next slot, named after its index; -1 (and the font destroyed) when
// it did not build.
int AddFont(CFontZN* font) {
    if (!font->valid) {
        delete font;
        return -1;
    }
    // Emptied slots still count, so an index is not handed out twice: with fonts 0 to 2 and font 1
    // deleted, the next is 3, "__newfont3".
    const int index = static_cast<int>(g_FontTable.fonts.size());
    char name[256];
    std::snprintf(name, sizeof(name), "__newfont%d", index);
    g_FontTable.fonts.push_back(font);
    g_FontTable.names.push_back(Text_NewCopy(name));
    return index;
}

// Keeps the slot's name, and keeps the old font when the new one did not build. The index is not
// checked here, so the caller must have done it.
bool ReplaceFont(int index, CFontZN* font) {
    if (!font->valid) {
        delete font;
        return false;
    }
    delete g_FontTable.fonts[static_cast<std::size_t>(index)];
    g_FontTable.fonts[static_cast<std::size_t>(index)] = font;
    return true;
}

// The characters first, first + 1, ... one per frame of the sprite, as UTF-8.
std::string FrameCharacters(int sprite, int first) {
    const CSprite* s = Sprite_Data(sprite);
    const int frames = s ? s->m_numFrames : 0;
    // Four bytes is the longest UTF-8 form, so this is the worst case plus four spare; the resize
    // below cuts it to the bytes written.
    std::string text(static_cast<std::size_t>(frames > 0 ? frames : 0) * 4 + 4, '\0');
    char* cursor = text.data();
    for (int i = 0; i < frames; ++i) UTF8_PutChar(&cursor, static_cast<std::uint32_t>(first + i));
    text.resize(static_cast<std::size_t>(cursor - text.data()));
    return text;
}

// One FONT entry, every offset checked against the file before the font takes it.
bool ReadEntry(CWadReader& chunk, std::uint32_t at, bool newLayout, CFontZN* font, std::string& why) {
    const SWadView& file = chunk.File();
    CWadReader r = chunk.From(at);
    const std::uint32_t nameAt = r.U32();
    (void)nameAt;  // the table keeps the asset name
    CFontZN::SChunkFields f;
    const std::uint32_t faceAt = r.U32();
    f.faceName = faceAt ? r.TextAt(faceAt) : nullptr;
    f.size = newLayout ? r.F32() : static_cast<float>(r.I32());
    f.bold = r.U32() != 0;
    f.italic = r.U32() != 0;
    f.rangeWord = r.U32();
    f.last = r.I32();
    const std::uint32_t entryAt = r.U32();
    f.scaleX = r.F32();
    f.scaleY = r.F32();
    if (newLayout) {
        f.ascenderOffset = r.I32();
        f.ascender = r.I32();
    }
    // The glyph list: a count and that many offsets of records anywhere in the file.
    const std::uint32_t count = r.U32();
    // One test covers the reads above, and it must come before the count is used.
    if (!r.Ok()) {
        why = r.Error();
        return false;
    }
    // Widened to 64 bits because the product could wrap: a count of 0x40000001 would come out as 4
    // and pass.
    if (std::uint64_t{count} * 4 > r.Left()) {
        why = "a glyph count of " + std::to_string(count) + " does not fit its chunk";
        return false;
    }
    if (entryAt != 0) {
        // The offset must be even because the bytes are used in place through a typed pointer, not
        // copied.
        if (entryAt % 2 != 0 || !file.Has(entryAt, kPageEntrySize)) {
            why = "texture-page entry at " + std::to_string(entryAt) + " lies outside the file";
            return false;
        }
        f.pageEntry = reinterpret_cast<STexturePageEntry*>(file.data + entryAt);
    }
    auto** glyphs = new SFontGlyph*[count > 0 ? count : 1]();
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t g = r.U32();
        // The order matters: the head must lie in the file before the pair count at offset 14 is
        // read, and a negative count must be refused before it is widened to unsigned.
        if (g == 0 || g % 2 != 0 || !file.Has(g, kGlyphHead) || file.I16(g + 14) < 0 ||
            !file.Has(g, kGlyphHead + 4 * static_cast<std::uint64_t>(file.I16(g + 14)))) {
            why = "glyph " + std::to_string(k) + " at " + std::to_string(g) + " is not a whole glyph record in the file";
            delete[] glyphs;
            return false;
        }
        glyphs[k] = reinterpret_cast<SFontGlyph*>(file.data + g);
    }
    f.glyphCount = static_cast<std::int32_t>(count);
    f.glyphs = glyphs;
    font->ReadChunkEntry(f);
    return true;
}

}  // namespace

void Font_Init() {
    if (!g_FontTable.freetype) {
        FT_Library library = nullptr;
        const FT_Error e = FT_Init_FreeType(&library);
        if (e) MAIN_CONSOLE("Error while initialising FreeType %d\n", e);
        else g_FontTable.freetype = library;
    }
    ClearTable();
}

void Font_Shutdown() {
    // Fonts go before the library, since FT_Done_FreeType also destroys the faces opened from it
    // and none may be released afterwards.
    for (CFontZN* f : g_FontTable.fonts)
        if (f) f->ReleaseCacheTexture();
    ClearTable();
    if (g_FontTable.freetype) FT_Done_FreeType(g_FontTable.freetype);
    g_FontTable.freetype = nullptr;
}

bool FONT_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, int bytecodeVersion, std::string& error) {
    ClearTable();
    const bool newLayout = bytecodeVersion >= 17;
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    // The fixed fields and the glyph count are eleven 4-byte words, 44 bytes; the newer layout
    // adds two ascender words, 52.
    if (!chunk.EntryList(entries, newLayout ? 52 : 44, error)) return false;
    // Sized with nulls first, so that entry i lands in slot i and a load that stops halfway can
    // still be cleared.
    g_FontTable.fonts.assign(entries.size(), nullptr);
    g_FontTable.names.assign(entries.size(), nullptr);
    const bool loaded = chunk.EachEntry(entries, "font", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        // An entry without an asset name gets an empty one.
        const char* assetName = chunk.TextAt(file.U32(at), true);
        if (!chunk.Ok()) return false;
        auto* font = new CFontZN();
        if (!ReadEntry(chunk, at, newLayout, font, why)) {
            delete font;
            return false;
        }
        g_FontTable.fonts[i] = font;
        // Copied because the table frees its names with delete[].
        g_FontTable.names[i] = Text_NewCopy(assetName);
        return true;
    });
    if (!loaded) ClearTable();
    return loaded;
}

int Font_Add(const char* fileName, float size, bool bold, bool italic, int first, int last) {
    return AddFont(new CFontZN(CFontZN::STrueTypeSource{}, fileName, size, bold, italic, first, last));
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation) {
    return Font_AddSpriteExt(sprite, FrameCharacters(sprite, first).c_str(), proportional, separation);
}

int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation) {
    return AddFont(new CFontZN(CFontZN::SSpriteSource{}, sprite, characters, proportional, separation));
}

bool Font_ReplaceSprite(int index, int sprite, int first, bool proportional, int separation) {
    return Font_ReplaceSpriteExt(index, sprite, FrameCharacters(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int index, int sprite, const char* characters, bool proportional, int separation) {
    // A deleted font's slot stays empty: indices of deleted fonts never name a font again.
    if (!Font_Exists(index)) return false;
    return ReplaceFont(index, new CFontZN(CFontZN::SSpriteSource{}, sprite, characters, proportional, separation));
}

CFontZN* Font_Get(int index) { return InTable(index) ? g_FontTable.fonts[static_cast<std::size_t>(index)] : nullptr; }

bool Font_Exists(int index) { return Font_Get(index) != nullptr; }

bool Font_Delete(int index) {
    if (!Font_Exists(index)) return false;
    const auto i = static_cast<std::size_t>(index);
    delete g_FontTable.fonts[i];
    delete[] g_FontTable.names[i];
    g_FontTable.fonts[i] = nullptr;
    g_FontTable.names[i] = nullptr;
    return true;
}

// An exact, case-sensitive match; among equal names the lowest index wins.
int Font_FindByName(const char* name) {
    if (!name) return -1;
    for (std::size_t i = 0; i < g_FontTable.fonts.size(); ++i)
        if (g_FontTable.fonts[i] && g_FontTable.names[i] && std::strcmp(g_FontTable.names[i], name) == 0)
            return static_cast<int>(i);
    return -1;
}

// The pointer is the table's own copy and dies with the font's slot, so callers should not keep
// it.
const char* Font_GetName(int index) {
    return Font_Exists(index) ? g_FontTable.names[static_cast<std::size_t>(index)] : "<undefined>";
}

// Counts fonts, not slots: five slots with two deleted give 3, so the result is no upper bound for
// indices.
int Font_Count() {
    int n = 0;
    for (const CFontZN* f : g_FontTable.fonts) n += f ? 1 : 0;
    return n;
}

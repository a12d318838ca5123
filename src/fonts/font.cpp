// The font record: glyph and kerning lookup, widths, and the fonts made from sprites and from the
// built-in pages. TrueType loading and the glyph cache are in font_truetype.cpp.
#include "zarnith/fonts/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/text_copy.h"
#include "zarnith/graphics/bitmap32.h"
#include "zarnith/graphics/builtin_images.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/sprites/sprite.h"

namespace {

// Font_AllocGlyph makes a record as an array of bytes, so it has to be freed as one; a plain
// delete of the SFontGlyph would not match.
void FreeGlyph(SFontGlyph* glyph) { delete[] reinterpret_cast<std::uint8_t*>(glyph); }

// FindGlyph searches by halves and needs ascending characters. Equal characters keep the order
// they were given in.
void SortByCharacter(SFontGlyph** glyphs, int count) {
    std::stable_sort(glyphs, glyphs + count,
                     [](const SFontGlyph* a, const SFontGlyph* b) { return a->character < b->character; });
}

// Left and right of a frame's opaque area within the frame: from its page entry, else from its
// run-time bitmap; 0 and 0 without either.
void FrameBounds(const CSprite* s, int frame, float* left, float* right) {
    *left = *right = 0;
    if (frame < 0 || frame >= s->m_numFrames) return;
    if (s->m_kind == eSpriteKind_Bitmap && s->m_tpe && s->m_tpe[frame]) {
        const STexturePageEntry* e = s->m_tpe[frame];
        *left = e->xoffset;
        *right = static_cast<float>(e->xoffset + e->tw);
        return;
    }
    if (s->m_bitmaps && frame < s->m_numBitmaps && s->m_bitmaps[frame]) {
        SOpaqueBounds* b = s->m_bitmaps[frame]->GetOpaqueBounds();
        *left = b->minX;
        *right = b->maxX;
        // The bounds come as a block the caller frees, so both edges are copied out first.
        MEM_FREE(b);
    }
}

}  // namespace

// One zeroed block holds the record with its kerning pairs straight after it, so the number of
// pairs is fixed here. A negative count is taken as 0.
SFontGlyph* Font_AllocGlyph(int kerningCount) {
    const std::size_t bytes = sizeof(SFontGlyph) + sizeof(SKerningPair) * static_cast<std::size_t>(std::max(kerningCount, 0));
    auto* glyph = reinterpret_cast<SFontGlyph*>(new std::uint8_t[bytes]());
    glyph->kerningCount = static_cast<std::int16_t>(std::max(kerningCount, 0));
    return glyph;
}

int UTF32_StrLen(const std::uint32_t* text) {
    int n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

CFontZN::CFontZN() { Reset(); }

CFontZN::~CFontZN() {
    Reset();
    GlyphCache_FreeSlots(&cache);
}

// The font takes over the pointer array in either case, since Reset deletes it; owned decides
// whether the records it points at are freed too. The records must already be in ascending
// character order. The line height becomes that of the tallest glyph, or 0 without glyphs.
void CFontZN::AdoptGlyphs(SFontGlyph** records, int count, bool owned) {
    glyphs = records;
    glyphCount = count;
    ownsGlyphs = owned;
    lineHeight = 0;
    for (int i = 0; i < count; ++i) lineHeight = std::max<std::int32_t>(lineHeight, glyphs[i]->h);
}

// Describes a whole texture as one page entry at 0,0, for fonts that come without an entry. The
// entry goes into the texture table, and Reset takes it out again.
void CFontZN::MakeOwnEntry(int textureId, int width, int height) {
    const auto w = static_cast<std::int16_t>(width), h = static_cast<std::int16_t>(height);
    ownEntry = new STexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<std::int16_t>(textureId)};
    Texture_RegisterEntry(ownEntry);
    pageEntry = ownEntry;
    pageWidth = width;
    pageHeight = height;
}

// Overwrites name without freeing it, so Reset must have run before.
void CFontZN::SetFace(const char* faceName, float fontSize, bool isBold, bool isItalic, std::uint32_t rangeWord,
                      std::int32_t lastChar, float sx, float sy) {
    name = Text_NewCopy(faceName);
    size = fontSize;
    bold = isBold;
    italic = isItalic;
    // The range word: first character, character set (when not 0), anti-alias level + 1 (when set).
    first = rangeWord & 0xFFFFu;
    if ((rangeWord >> 16) & 0xFFu) charset = static_cast<std::int32_t>((rangeWord >> 16) & 0xFFu);
    // The word exceeds 0xFFFFFF just when its top byte is set. A top byte of 3 gives level 2; a
    // top byte of 0 leaves the level Reset chose.
    if (rangeWord > 0xFFFFFFu) antiAlias = static_cast<std::int32_t>(rangeWord >> 24) - 1;
    last = lastChar;
    scaleX = sx;
    scaleY = sy;
}

// The page entry is borrowed: ownEntry stays null, so Reset forgets the entry without deleting it.
// Likewise the glyph records are not freed with the font, though their pointer array is.
void CFontZN::ReadChunkEntry(const SChunkFields& f) {
    Reset();
    pageEntry = f.pageEntry;
    if (pageEntry) {
        pageWidth = pageEntry->w;
        pageHeight = pageEntry->h;
    }
    SetFace(f.faceName, std::fabs(f.size), f.bold, f.italic, f.rangeWord, f.last, f.scaleX, f.scaleY);
    ascenderOffset = f.ascenderOffset;
    ascender = f.ascender;
    AdoptGlyphs(f.glyphs, f.glyphCount, false);
}

// Frame i of the sprite draws the i-th character of the list. Without a usable sprite the font is
// left empty with valid at 0.
CFontZN::CFontZN(SSpriteSource, int sprite, const char* characters, bool proportional, int separation) {
    Reset();
    const CSprite* s = Sprite_Data(sprite);
    if (!s || s->m_numFrames <= 0) {
        valid = 0;
        return;
    }
    name = Text_NewCopy(s->m_name);
    spriteIndex = sprite;
    std::vector<std::uint16_t> chars;
    for (const char* p = characters ? characters : ""; *p;) chars.push_back(static_cast<std::uint16_t>(UTF8_GetChar(&p)));
    const bool hasSpace = std::find(chars.begin(), chars.end(), 0x20) != chars.end();
    // Characters beyond the last frame are dropped: 5 characters on a sprite of 3 frames keep the
    // first 3.
    std::size_t n = std::min<std::size_t>(chars.size(), static_cast<std::size_t>(s->m_numFrames));
    chars.resize(n);
    // A list without a space gets one at its end, which takes its width from the widest glyph
    // below.
    if (!hasSpace) {
        chars.push_back(0x20);
        ++n;
    }
    auto** records = new SFontGlyph*[std::max<std::size_t>(n, 1)]();
    int widest = -999;
    for (std::size_t i = 0; i < n; ++i) {
        float left = 0, right = static_cast<float>(s->m_width);
        if (proportional && i < static_cast<std::size_t>(s->m_numFrames)) FrameBounds(s, static_cast<int>(i), &left, &right);
        SFontGlyph* g = Font_AllocGlyph(0);
        g->character = chars[i];
        // For sprite fonts w holds the frame number, not a width. Sorting moves the records about,
        // and this is what still ties each one to its frame.
        g->w = static_cast<std::int16_t>(i);
        g->h = static_cast<std::int16_t>(s->m_height);
        // The advance is the opaque width plus the separation, and the offset pulls the glyph back
        // over its empty left margin. An opaque area from 3 to 11 with separation 2 gives shift 10
        // and offset -3.
        g->shift = static_cast<std::int16_t>(std::trunc(right - left + static_cast<float>(separation)));
        g->offset = static_cast<std::int16_t>(std::trunc(-left));
        records[i] = g;
        if (g->character != 0x20) widest = std::max<int>(widest, g->shift);
    }
    // This must come before the sort, while the added space is still the last record.
    if (!hasSpace) records[n - 1]->shift = static_cast<std::int16_t>(widest);
    SortByCharacter(records, static_cast<int>(n));
    AdoptGlyphs(records, static_cast<int>(n), true);
    lineHeight = s->m_height;
    first = records[0]->character;
    last = static_cast<std::int32_t>(first) + glyphCount;
}

// Builds 105 records, for characters 32 to 136 inclusive. The texture is not the font's until
// ownTexture is set, which Font_CreateLegacyDefault does afterwards.
CFontZN::CFontZN(SLegacyDefault, int textureId) {
    Reset();
    name = Text_NewCopy("debug");
    size = 10.0f;
    antiAlias = 3;
    first = 32;
    last = 136;
    const SDebugGlyph* table = BuiltinImage_GetDebugGlyphs();
    const int count = last - static_cast<int>(first) + 1;
    auto** records = new SFontGlyph*[static_cast<std::size_t>(count)];
    for (int i = 0; i < count; ++i) {
        const SDebugGlyph& d = table[static_cast<int>(first) + i];
        SFontGlyph* g = Font_AllocGlyph(0);
        g->character = static_cast<std::uint16_t>(static_cast<int>(first) + i);
        g->x = d.x, g->y = d.y, g->w = d.w, g->h = d.h;
        g->shift = d.w;
        records[i] = g;
    }
    AdoptGlyphs(records, count, true);
    MakeOwnEntry(textureId, kDebugSheetWidth, kDebugSheetHeight);
}

CFontZN::CFontZN(SBuiltinDefault, const SBuiltinFontDescription& d) {
    Reset();
    SetFace(d.name, static_cast<float>(d.size), d.bold, d.italic, d.rangeWord, d.last, d.scaleX, d.scaleY);
    auto** records = new SFontGlyph*[static_cast<std::size_t>(std::max(d.glyphCount, 1))];
    for (int i = 0; i < d.glyphCount; ++i) {
        records[i] = Font_AllocGlyph(0);
        *records[i] = d.glyphs[i];
        // The record was allocated without room for pairs, so a count copied from the description
        // must not survive.
        records[i]->kerningCount = 0;
    }
    AdoptGlyphs(records, d.glyphCount, true);
    // The sheet is decoded into a page of its own: a blob handed to a texture is freed with it,
    // and this one is the program's own read-only data.
    int w = 0, h = 0;
    const std::uint8_t* pixels = ReadPNG(d.png, d.pngSize, &w, &h, false);
    ownTexture = pixels ? Texture_CreateFromImageData(w, h, pixels, w * h * 4) : -1;
    // The pixels are released after the texture has been made from them.
    ReadPNG_Release();
    const STexturePage* page = Texture_Find(ownTexture);
    // A failed decode ends here as well, through the id -1. Font_CreateBuiltinDefault sees valid
    // at 0 and deletes the font.
    if (!page) {
        valid = 0;
        return;
    }
    MakeOwnEntry(ownTexture, page->width, page->height);
}

// Releases all the font holds and restores the defaults, so the same object can be filled again,
// as ReadChunkEntry does.
void CFontZN::Reset() {
    // The face goes before the bytes it reads and the records its cache cells point at.
    ReleaseFace();
    GlyphCache_FreeSlots(&cache);
    delete[] name;
    name = nullptr;
    if (fontData) MEM_FREE(fontData);
    fontData = nullptr;
    fontDataSize = 0;
    // The records go before their pointer array and while glyphCount still tells how many there
    // are.
    if (ownsGlyphs)
        for (int i = 0; i < glyphCount; ++i) FreeGlyph(glyphs[i]);
    delete[] glyphs;
    glyphs = nullptr;
    glyphCount = 0;
    ownsGlyphs = false;
    delete[] cacheSlots;
    cacheSlots = nullptr;
    ReleaseCacheTexture();
    delete[] alphaBitmap;
    alphaBitmap = nullptr;
    alphaBitmapSize = 0;
    // The table holds the entry's address, so it is removed there before the entry is deleted.
    if (ownEntry) g_TextureTable.entries.erase(ownEntry);
    delete ownEntry;
    ownEntry = nullptr;
    pageEntry = nullptr;
    pageWidth = pageHeight = 0;
    if (ownTexture >= 0) Texture_Free(ownTexture);
    ownTexture = -1;
    size = 12.0f;
    ascenderOffset = 0;
    ascender = 0;
    charset = 0;
    antiAlias = 0;
    bold = italic = 0;
    first = 32;
    last = 128;
    valid = 1;
    spriteIndex = -1;
    cacheTexture = -1;
    lineHeight = 0;
    scaleX = scaleY = 1.0f;
    texelPad = 0.5f;
}

// The cache keeps its own id and pointer of the texture; both are cleared with it so that neither
// outlives it.
void CFontZN::ReleaseCacheTexture() {
    if (cacheTexture >= 0) Texture_Free(cacheTexture);
    cacheTexture = -1;
    cache.textureId = -1;
    cache.texture = nullptr;
}

// Halving search over the sorted glyphs. With a glyph cache the lookup also has effects: it puts
// the glyph into the cache if needed and marks its slot as used in this frame.
SFontGlyph* CFontZN::FindGlyph(std::uint32_t ch) {
    int lo = 0, hi = glyphCount - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        SFontGlyph* g = glyphs[mid];
        if (g->character == ch) {
            if (cacheSlots) {
                const auto frame = static_cast<std::uint32_t>(g_GraphicsFrame.frameCounter);
                // A position of -1,-1 marks a glyph that has no place in the cache yet. cacheSlots
                // runs parallel to glyphs, so mid indexes both.
                if (g->x == -1 && g->y == -1) cacheSlots[mid] = GlyphCache_Insert(&cache, g, frame, antiAlias != 0);
                if (cacheSlots[mid]) cacheSlots[mid]->stamp = frame;
            }
            return g;
        }
        if (g->character < ch) lo = mid + 1;
        else hi = mid - 1;
    }
    // An unknown character falls back on the missing-glyph character. If that is absent too the
    // result is null, which also ends the recursion after one step.
    return ch == kMissingGlyph ? nullptr : FindGlyph(kMissingGlyph);
}

// The pairs must ascend by other as signed 16-bit numbers. The character is converted the same
// way, so 0x9000 is looked up as -28672 and sorts before 0.
const SKerningPair* CFontZN::FindKerning(std::uint32_t previous, const SFontGlyph* glyph) {
    if (!glyph || glyph->kerningCount <= 0) return nullptr;
    const auto other = static_cast<std::int16_t>(previous);
    const SKerningPair* pairs = glyph->Pairs();
    int lo = 0, hi = glyph->kerningCount - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (pairs[mid].other == other) return &pairs[mid];
        if (pairs[mid].other < other) lo = mid + 1;
        else hi = mid - 1;
    }
    return nullptr;
}

int CFontZN::GetCharWidth(std::uint32_t ch) {
    const SFontGlyph* g = FindGlyph(ch);
    return g ? g->shift : 0;
}

// The sum is cut to a whole number after each glyph: two glyphs of shift 5 at scale 1.5 give 7,
// then 14, not 15. Spacing is unscaled and goes between characters, not after the last.
int CFontZN::TextWidth(const std::uint32_t* text, int spacing) {
    if (!text || !*text) return 0;
    int w = 0;
    for (const std::uint32_t* p = text; *p; ++p) {
        if (const SFontGlyph* g = FindGlyph(*p)) w = static_cast<int>(static_cast<float>(g->shift) * scaleX + static_cast<float>(w));
        if (p[1]) w = w + spacing;
    }
    return w;
}

// Unlike TextWidth it keeps fractions. Spacing is also added after the n-th character when the
// text goes on, so the widths of adjoining ranges add up: the first 2 characters of a 3-character
// text count 2 spacings.
float CFontZN::TextRangeWidth(const std::uint32_t* text, int n, int spacing) {
    if (!text || n <= 0) return 0.0f;
    float w = 0;
    for (int i = 0; i < n && text[i]; ++i) {
        if (const SFontGlyph* g = FindGlyph(text[i])) w += static_cast<float>(g->shift) * scaleX;
        if (text[i + 1]) w += static_cast<float>(spacing);
    }
    return w;
}

// The result is one of two things: the address of the page entry as a number, or, without an
// entry, the id of the cache texture, which is -1 when there is none.
std::int64_t CFontZN::GetTexture() const {
    if (pageEntry) return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(pageEntry));
    return cacheTexture;
}

// Fonts: a sorted table of glyph records telling where each character's image lies, how big it
// is and how far the pen moves after it, with optional kerning pairs. Chunk fonts read their
// records in place in the game-data file; sprite fonts draw sprite frames; TrueType fonts render
// each glyph into their glyph cache on first use; the two default fonts sit on built-in pages.
// Main thread only.
#pragma once

#include <cstdint>

struct STexturePageEntry;
struct STexture;
struct FT_FaceRec_;

// A kerning pair: `other` is the character that precedes the glyph; amount is added (times the x
// scale) to the pen before the glyph is placed.
struct SKerningPair {
    std::int16_t other;
    std::int16_t amount;
};
static_assert(sizeof(SKerningPair) == 4);

// One glyph record; the same 16 bytes (plus 4 per kerning pair, which follow it) wherever it
// lives. `x` = `y` = -1 marks a TrueType glyph that no cache cell holds.
struct SFontGlyph {
    std::uint16_t character;    // code points above U+FFFF have no glyph
    std::int16_t x;             // cell left, relative to the page entry (or the cache page)
    std::int16_t y;             // cell top
    std::int16_t w;             // cell width; the frame index for sprite fonts
    std::int16_t h;             // cell height
    std::int16_t shift;         // pen advance after the glyph, unscaled
    std::int16_t offset;        // from the pen to the cell's left edge, unscaled
    std::int16_t kerningCount;  // pairs that follow, sorted by `other`

    const SKerningPair* Pairs() const { return reinterpret_cast<const SKerningPair*>(this + 1); }
    SKerningPair* Pairs() { return reinterpret_cast<SKerningPair*>(this + 1); }
};
static_assert(sizeof(SFontGlyph) == 16);

constexpr std::uint32_t kMissingGlyph = 0x25AF;  // the white rectangle stands for missing characters

struct SGlyphCacheSlot {
    SGlyphCacheSlot* next = nullptr;      // towards the tail (filled longer ago)
    SGlyphCacheSlot* previous = nullptr;  // towards the head
    SFontGlyph* glyph = nullptr;          // held now; null while free
    std::uint32_t x = 0, y = 0;           // the cell's top-left on the page
    std::uint32_t stamp = 0;              // frame counter of the last use
};

// A TrueType font's page of rendered glyphs. Cells are filled in ring order: the slot filled
// longest ago is refilled next, however recently it was drawn.
struct SGlyphCache {
    SGlyphCacheSlot* head = nullptr;  // filled most recently
    SGlyphCacheSlot* tail = nullptr;  // filled longest ago: the next to be filled
    STexture* texture = nullptr;      // back-end texture of the page (its CPU copy is drawn into)
    FT_FaceRec_* face = nullptr;      // the font's face
    std::int32_t textureId = -1;      // texture id of the page
    std::int32_t slotCount = 0;
    std::int32_t cellWidth = 0, cellHeight = 0;
    std::int32_t pageWidth = 0, pageHeight = 0;
    std::int32_t gapX = 2, gapY = 2;  // between cells and around the first row and column
    std::uint8_t renderTwiceAsDistanceField = 0;  // nothing sets these two yet
    std::uint8_t renderAsDistanceField = 0;
};

// The static description the built-in default font is made from.
struct SBuiltinFontDescription {
    const char* name;
    int size;
    bool bold, italic;
    std::uint32_t rangeWord;   // first | charset << 16 | (antiAlias + 1) << 24, as in the FONT chunk
    int last;
    float scaleX, scaleY;
    int glyphCount;
    const SFontGlyph* glyphs;  // the glyph heads, without pairs (the built-in font has none)
    const std::uint8_t* png;   // its sheet, decoded into a page of the font's own
    int pngSize;
};

class CFontZN {
public:
    struct SSpriteSource {};
    struct SLegacyDefault {};
    struct SBuiltinDefault {};
    struct STrueTypeSource {};

    // Empty, as after Reset; the FONT reader fills it.
    CFontZN();
    // A sprite font: one glyph per frame for the UTF-8 characters, plus a space when they hold none.
    CFontZN(SSpriteSource, int sprite, const char* characters, bool proportional, int separation);
    // "debug": characters 32-136 of the debug glyph sheet (built-in image 15) on that page.
    CFontZN(SLegacyDefault, int textureId);
    CFontZN(SBuiltinDefault, const SBuiltinFontDescription& description);
    // A TrueType file found in the save area, the bundle or the system font folders.
    CFontZN(STrueTypeSource, const char* fileName, float size, bool bold, bool italic, int first, int last);
    virtual ~CFontZN();
    CFontZN(const CFontZN&) = delete;
    CFontZN& operator=(const CFontZN&) = delete;

    void Reset();

    // The glyph of ch, else that of U+25AF, else null. A TrueType glyph is rendered into the cache
    // first when no cell holds it, and its cell is stamped with the frame counter.
    SFontGlyph* FindGlyph(std::uint32_t ch);
    // The pair of `glyph` whose `other` is the previous character, or null.
    static const SKerningPair* FindKerning(std::uint32_t previous, const SFontGlyph* glyph);
    int GetCharWidth(std::uint32_t ch);
    // Unkerned widths of a zero-terminated UTF-32 text.
    int TextWidth(const std::uint32_t* text, int spacing);
    float TextRangeWidth(const std::uint32_t* text, int n, int spacing);
    int GetHeight() const { return static_cast<int>(static_cast<float>(lineHeight) * scaleY); }
    // The page entry when the font has one, else the cache page's texture id (-1 none), in one
    // word: -1 and values not above the texture table's capacity are ids.
    std::int64_t GetTexture() const;

    bool GetBold() const { return bold != 0; }
    bool GetItalic() const { return italic != 0; }
    std::uint32_t GetFirst() const { return first; }
    std::int32_t GetLast() const { return last; }
    const char* GetFontName() const { return name; }
    float GetSize() const { return size; }
    void ReleaseCacheTexture();

    // Glyph runs (glyph_runs.cpp): one zero-terminated UTF-32 line at the pen (x, y). Colours
    // 0xBBGGRR, alpha 0..1, angles in degrees; corner colours top-left, top-right, bottom-right,
    // bottom-left, blended along the run. The transformed forms take scales that already include
    // the font's own; the others use the font's scales.
    void Draw(const std::uint32_t* run, float x, float y, std::uint32_t colour, float alpha);
    void DrawSpaced(const std::uint32_t* run, float x, float y, std::uint32_t colour, float alpha, int letterSpacing,
                    float wordGap);
    void DrawColour(const std::uint32_t* run, float x, float y, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3,
                    std::uint32_t c4, float alpha);
    void DrawTransformed(const std::uint32_t* run, float x, float y, float xScale, float yScale, float angle,
                         std::uint32_t colour, float alpha);
    void DrawTransformedColour(const std::uint32_t* run, float x, float y, float xScale, float yScale, float angle,
                               std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t c4, float alpha);

    // Fills the font from its FONT entry's fields (the reader has checked every offset).
    struct SChunkFields {
        const char* faceName = nullptr;  // null: none
        float size = 0;
        bool bold = false, italic = false;
        std::uint32_t rangeWord = 0;
        std::int32_t last = 0;
        STexturePageEntry* pageEntry = nullptr;
        float scaleX = 1, scaleY = 1;
        std::int32_t ascenderOffset = 0, ascender = 0;
        std::int32_t glyphCount = 0;
        SFontGlyph** glyphs = nullptr;  // adopted: records in the file, the array owned
    };
    void ReadChunkEntry(const SChunkFields& fields);

    char* name = nullptr;                        // face name, owned
    STexturePageEntry* pageEntry = nullptr;      // the glyph image's place; not owned
    std::int32_t alphaBitmapSize = 0;            // legacy one-byte glyph image; empty for every font here
    std::uint8_t* alphaBitmap = nullptr;
    SFontGlyph** glyphs = nullptr;               // owned array sorted by character
    std::uint8_t* fontData = nullptr;            // the TrueType file while its face lives, owned
    std::int32_t fontDataSize = 0;
    SGlyphCache cache;                           // TrueType fonts only
    SGlyphCacheSlot** cacheSlots = nullptr;      // per glyph index, TrueType fonts only
    float size = 12.0f;
    std::int32_t ascenderOffset = 0;             // subtracted, times scaleY, from a run's y
    std::int32_t ascender = 0;
    std::int32_t charset = 0;                    // kept, never used for drawing
    std::int32_t antiAlias = 0;                  // TrueType fonts render anti-aliased when not 0
    std::uint32_t first = 32;
    std::int32_t last = 128;
    std::int32_t spriteIndex = -1;               // sprite of a sprite font
    std::int32_t pageWidth = 0, pageHeight = 0;  // of pageEntry's rectangle
    std::int32_t lineHeight = 0;                 // unscaled
    std::int32_t cacheTexture = -1;              // texture id of the glyph-cache page
    std::int32_t glyphCount = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    float texelPad = 0.5f;                       // each glyph quad is widened by this on every side
    std::uint8_t bold = 0, italic = 0;           // reported, they select nothing
    std::uint8_t valid = 1;                      // construction succeeded
    bool ownsGlyphs = false;                     // the records are the font's (not the file's)
    STexturePageEntry* ownEntry = nullptr;       // a page entry made at run time, owned
    std::int32_t ownTexture = -1;                // a page made for the font (default fonts), owned

private:
    void AdoptGlyphs(SFontGlyph** records, int count, bool owned);
    void SetFace(const char* faceName, float fontSize, bool isBold, bool isItalic, std::uint32_t rangeWord,
                 std::int32_t lastChar, float sx, float sy);
    void MakeOwnEntry(int textureId, int width, int height);
    bool LoadTrueType();
    void ReleaseFace();
};

// Code points of a zero-terminated UTF-32 text.
int UTF32_StrLen(const std::uint32_t* text);

// Glyph records the font owns: 16 bytes plus 4 per pair, zeroed.
SFontGlyph* Font_AllocGlyph(int kerningCount);

// The glyph cache (TrueType fonts).
void GlyphCache_Init(SGlyphCache* cache, int pageWidth, int pageHeight, FT_FaceRec_* face, int mostSlots);
SGlyphCacheSlot* GlyphCache_Insert(SGlyphCache* cache, SFontGlyph* glyph, std::uint32_t frame, bool antiAliased);
void GlyphCache_FreeSlots(SGlyphCache* cache);
// The glyph-cache page side for a face: `side` halved while the page would hold more than four
// cells per character. Worked in 64 bits, the side clamped to 1..16384 and each cell to 1..side.
int GlyphCache_PageSide(std::int64_t side, std::int64_t characters, std::int64_t maxAdvance, std::int64_t lineHeight);

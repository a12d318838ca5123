// The font builtins of the graphics group: a glyph's cell (rendering a TrueType glyph first), the
// font page's texture coordinates, the font described as a struct, and its texture value.
#include <cstdint>

#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/library/utf8_text.h"
#include "zarnith/value/object.h"
#include "zarnith/value/plain_struct.h"

namespace {

// Looks up a font by the index in the first argument and turns its glyph, page and texture data
// into script values. Glyph positions are stored relative to the font's page entry, so the
// routines that report them add the entry's origin to give positions on the whole page. The
// routines only read arguments and fill the result; they become callable once the table at the end
// is registered.
constexpr const char* kNoFont = "trying to get texture from non-existing font";

// The font of argument 0, or null after raising that it does not exist.
CFontZN* FontArgument(int argc, RValue* args) {
    const int index = ArgInt(argc, args, 0);
    // Tested before the lookup so that a bad index raises the script error; callers then only need
    // to return on null.
    if (!Font_Exists(index)) {
        Error_Raise("%s", kNoFont);
        return nullptr;
    }
    return Font_Get(index);
}

// Where the font's page entry lies on its page; 0, 0 for fonts without one (their cells are
// places on a page of their own).
void EntryOrigin(const CFontZN* font, int* x, int* y) {
    *x = font->pageEntry ? font->pageEntry->x : 0;
    *y = font->pageEntry ? font->pageEntry->y : 0;
}

ZARNITH_ROUTINE(F_FontCacheGlyph) {
    CFontZN* font = FontArgument(argc, args);
    if (!font) return;
    const SFontGlyph* g = font->FindGlyph(static_cast<std::uint32_t>(ArgInt(argc, args, 1)));
    // A character without a glyph leaves the result as it came in, with no error raised.
    if (!g) return;
    int px, py;
    EntryOrigin(font, &px, &py);
    QVObjectBase* o = Object_NewPlainStruct();
    SetObject(result, o);
    // With the entry at 256, 128 and the glyph at 10, 20 inside it, the struct holds 266 and 148.
    o->AddReal("x", g->x + px, eRValueFlag_Default);
    o->AddReal("y", g->y + py, eRValueFlag_Default);
}

ZARNITH_ROUTINE(F_FontGetUVs) {
    const CFontZN* font = FontArgument(argc, args);
    if (!font) return;
    // The whole texture is the answer when the font has no page entry, or its page is missing or
    // has no size; the size test also keeps the divisions below from dividing by zero.
    double uvs[4] = {0, 0, 1, 1};
    if (const STexturePageEntry* e = font->pageEntry) {
        if (const STexturePage* page = Texture_Get(e->texture); page && page->textureWidth > 0 && page->textureHeight > 0) {
            const float tw = 1.0f / static_cast<float>(page->textureWidth), th = 1.0f / static_cast<float>(page->textureHeight);
            // An entry at x 256 that is 512 wide on a 1024 wide texture gives 0.25 on the left and
            // (256 + 512) / 1024 = 0.75 on the right.
            uvs[0] = static_cast<float>(e->x) * tw;
            uvs[1] = static_cast<float>(e->y) * th;
            uvs[2] = static_cast<float>(e->x + e->tw) * tw;
            uvs[3] = static_cast<float>(e->y + e->th) * th;
        }
    }
    gpubuiltins::SetNumberArray(result, uvs, 4);
}

ZARNITH_ROUTINE(F_FontGetTexture) {
    const CFontZN* font = FontArgument(argc, args);
    if (!font) return;
    RValue_MakeUndefined(&result);
    // The texture number is widened to pointer size before the cast, so the pointer carries the
    // number itself.
    result = RValue_Ptr(reinterpret_cast<void*>(static_cast<std::intptr_t>(font->GetTexture())));
}

// One glyph as font_get_info describes it.
QVObjectBase* GlyphInfo(const CFontZN* font, const SFontGlyph* g, int px, int py) {
    QVObjectBase* o = Object_NewPlainStruct();
    // Fonts drawn from a sprite get this single member; position, size and kerning are left out.
    if (font->spriteIndex >= 0) {
        o->AddReal("char", g->w, eRValueFlag_Default);
        return o;
    }
    o->AddReal("char", g->character, eRValueFlag_Default);
    o->AddReal("x", g->x + px, eRValueFlag_Default);
    o->AddReal("y", g->y + py, eRValueFlag_Default);
    o->AddReal("w", g->w, eRValueFlag_Default);
    o->AddReal("h", g->h, eRValueFlag_Default);
    o->AddReal("shift", g->shift, eRValueFlag_Default);
    o->AddReal("offset", g->offset, eRValueFlag_Default);
    if (g->kerningCount > 0) {
        RValue kerning = RValue_Undefined();
        RValue_CreateArray(&kerning);
        // Pairs are flattened as other, amount, other, amount, written from the last index down.
        // With two pairs, k = 3 stores the amount of pair 1 and k = 0 the other of pair 0.
        for (int k = 2 * g->kerningCount - 1; k >= 0; --k) {
            const SKerningPair& pair = g->Pairs()[k / 2];
            const RValue n = RValue_Number(k % 2 == 0 ? pair.other : pair.amount);
            Array_SetElement(&kerning, &n, nullptr, k);
        }
        o->AddRValue("kerning", &kerning, eRValueFlag_Default);
        RValue_MakeUndefined(&kerning);
    }
    return o;
}

ZARNITH_ROUTINE(F_FontGetInfo) {
    // Looked up directly, so a null font returns quietly instead of raising the error the other
    // routines give.
    const CFontZN* font = Font_Get(ArgInt(argc, args, 0));
    if (!font) return;
    QVObjectBase* o = Object_NewPlainStruct();
    SetObject(result, o);
    o->AddReal("ascenderOffset", font->ascenderOffset, eRValueFlag_Default);
    o->AddReal("ascender", font->ascender, eRValueFlag_Default);
    o->AddReal("size", font->size, eRValueFlag_Default);
    o->AddReal("spriteIndex", font->spriteIndex, eRValueFlag_Default);
    o->AddReal("texture", font->pageEntry ? font->pageEntry->texture : font->cacheTexture, eRValueFlag_Default);
    o->AddString("name", font->name ? font->name : "", eRValueFlag_Default);
    o->AddBool("bold", font->bold != 0, eRValueFlag_Default);
    o->AddBool("italic", font->italic != 0, eRValueFlag_Default);
    QVObjectBase* glyphs = Object_NewPlainStruct();
    o->AddObject("glyphs", glyphs, eRValueFlag_Default);
    int px, py;
    EntryOrigin(font, &px, &py);
    for (int i = 0; i < font->glyphCount; ++i) {
        const SFontGlyph* g = font->glyphs[i];
        // Zero filled so that the key stays terminated: a UTF-8 character takes at most four
        // bytes, and U+00E9 becomes two bytes followed by zeros.
        char key[8] = {};
        char* cursor = key;
        UTF8_PutChar(&cursor, g->character);
        glyphs->AddObject(key, GlyphInfo(font, g, px, py), eRValueFlag_Default);
    }
}

}  // namespace

// The routines are local to this file, so a new builtin can be reached by scripts only through a
// row here.
void Font_InitFunctions() {
    const SFunctionRow rows[] = {
        {"font_cache_glyph", F_FontCacheGlyph, 2, "font, character code → struct"},
        {"font_get_uvs", F_FontGetUVs, 2, "font → array"},
        {"font_get_info", F_FontGetInfo, 1, "font → struct"},
        {"font_get_texture", F_FontGetTexture, 1, "font → texture"},
    };
    Function_AddTable(rows);
}

// The font builtins of the resource group: fonts added from TrueType files and from sprites,
// replaced and deleted, and their properties. Queries of missing fonts answer neutral values.
#include "resource_builtins_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/routine.h"

namespace {

const CFontZN* FontOf(int argc, RValue* args) { return Font_Get(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_FontExists) { SetTruth(result, Font_Exists(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_FontGetName) { SetText(result, Font_GetName(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_FontGetFontName) {
    const CFontZN* f = FontOf(argc, args);
    SetText(result, f ? f->GetFontName() : "");
}
ZARNITH_ROUTINE(F_FontGetSize) {
    const CFontZN* f = FontOf(argc, args);
    SetNumber(result, f ? f->GetSize() : 0);
}
ZARNITH_ROUTINE(F_FontGetBold) {
    const CFontZN* f = FontOf(argc, args);
    SetTruth(result, f && f->GetBold());
}
ZARNITH_ROUTINE(F_FontGetItalic) {
    const CFontZN* f = FontOf(argc, args);
    SetTruth(result, f && f->GetItalic());
}
ZARNITH_ROUTINE(F_FontGetFirst) {
    const CFontZN* f = FontOf(argc, args);
    SetNumber(result, f ? static_cast<double>(f->GetFirst()) : -1);
}
ZARNITH_ROUTINE(F_FontGetLast) {
    const CFontZN* f = FontOf(argc, args);
    SetNumber(result, f ? f->GetLast() : -1);
}

ZARNITH_ROUTINE(F_FontAdd) {
    SetNumber(result, Font_Add(ArgText(argc, args, 0), ArgFloat(argc, args, 1), ArgBool(argc, args, 2),
                               ArgBool(argc, args, 3), ArgInt(argc, args, 4), ArgInt(argc, args, 5)));
}
ZARNITH_ROUTINE(F_FontAddEnableAA) { g_FontTable.addAntiAlias = ArgBool(argc, args, 0); }
ZARNITH_ROUTINE(F_FontAddGetEnableAA) { SetTruth(result, g_FontTable.addAntiAlias); }

// Font from a sprite: from the first character on (one per frame), or from a character string.
void AddFromSprite(RValue& result, int argc, RValue* args, bool ext) {
    SetNumber(result, -1);
    const int sprite = ArgInt(argc, args, 0);
    if (!Sprite_Exists(sprite)) Error_Raise("Trying to create font from non-existing sprite.");
    const bool proportional = ArgBool(argc, args, 2);
    const int separation = ArgInt(argc, args, 3);
    const int index = ext ? Font_AddSpriteExt(sprite, ArgText(argc, args, 1), proportional, separation)
                          : Font_AddSprite(sprite, ArgInt(argc, args, 1), proportional, separation);
    SetNumber(result, index);
}
ZARNITH_ROUTINE(F_FontAddSprite) { AddFromSprite(result, argc, args, false); }
ZARNITH_ROUTINE(F_FontAddSpriteExt) { AddFromSprite(result, argc, args, true); }

void ReplaceFromSprite(RValue& result, int argc, RValue* args, bool ext) {
    SetNumber(result, 0);
    const int font = ArgInt(argc, args, 0), sprite = ArgInt(argc, args, 1);
    if (!Font_Exists(font)) Error_Raise("Trying to replace non-existing font.");
    if (!Sprite_Exists(sprite)) {
        Error_Raise("Trying to replace font from non-existing sprite.");
        return;
    }
    const bool proportional = ArgBool(argc, args, 3);
    const int separation = ArgInt(argc, args, 4);
    SetTruth(result, ext ? Font_ReplaceSpriteExt(font, sprite, ArgText(argc, args, 2), proportional, separation)
                         : Font_ReplaceSprite(font, sprite, ArgInt(argc, args, 2), proportional, separation));
}
ZARNITH_ROUTINE(F_FontReplaceSprite) { ReplaceFromSprite(result, argc, args, false); }
ZARNITH_ROUTINE(F_FontReplaceSpriteExt) { ReplaceFromSprite(result, argc, args, true); }

ZARNITH_ROUTINE(F_FontDelete) {
    SetNumber(result, 0);
    const int font = ArgInt(argc, args, 0);
    if (!Font_Exists(font)) {
        Error_Raise("Trying to delete non-existing font.");
        return;
    }
    SetTruth(result, Font_Delete(font));
}
ZARNITH_ROUTINE(F_FontSetCacheSize) { SetNumber(result, 0); }

constexpr SResourceBuiltin kFontBuiltins[] = {
    {"font_exists", 1, F_FontExists, false},
    {"font_get_name", 1, F_FontGetName, false},
    {"font_get_fontname", 1, F_FontGetFontName, false},
    {"font_get_size", 1, F_FontGetSize, false},
    {"font_get_bold", 1, F_FontGetBold, false},
    {"font_get_italic", 1, F_FontGetItalic, false},
    {"font_get_first", 1, F_FontGetFirst, false},
    {"font_get_last", 1, F_FontGetLast, false},
    {"font_add", 6, F_FontAdd, false},
    {"font_add_enable_aa", 1, F_FontAddEnableAA, false},
    {"font_add_get_enable_aa", 0, F_FontAddGetEnableAA, false},
    {"font_add_sprite", 4, F_FontAddSprite, false},
    {"font_add_sprite_ext", 4, F_FontAddSpriteExt, false},
    {"font_replace_sprite", 5, F_FontReplaceSprite, false},
    {"font_replace_sprite_ext", 5, F_FontReplaceSpriteExt, false},
    {"font_delete", 1, F_FontDelete, false},
    {"font_set_cache_size", 2, F_FontSetCacheSize, false},
};

}  // namespace

std::span<const SResourceBuiltin> Resource_FontBuiltins() { return kFontBuiltins; }

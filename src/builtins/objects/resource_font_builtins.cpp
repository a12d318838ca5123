// The font builtins of the resource group: fonts added from TrueType files and from sprites,
// replaced and deleted, and their properties. Queries of missing fonts answer neutral values.
#include "resource_builtins_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/fonts/font.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/routine.h"

namespace {

// Translates script calls into calls on the font table and turns the answers back into script
// numbers, truths and text. The property getters share one path: argument 0 is read as an index,
// FontOf looks the font up, and a null font selects the fallback value. Adding and replacing from
// a sprite each come in two forms, which share a helper and differ in whether the characters are
// given as a first code or as a string. The anti-alias setting is a single flag in the global font
// table, written by one builtin and read back by another.
const CFontZN* FontOf(int argc, RValue* args) { return Font_Get(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_FontExists) { SetTruth(result, Font_Exists(ArgInt(argc, args, 0))); }
// Goes by index straight to Font_GetName instead of through FontOf, so the answer for a missing
// font is decided there.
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
    // The null test comes first and ends the expression, so a missing font answers false just like
    // a font that is not bold; font_exists tells the two apart.
    SetTruth(result, f && f->GetBold());
}
ZARNITH_ROUTINE(F_FontGetItalic) {
    const CFontZN* f = FontOf(argc, args);
    SetTruth(result, f && f->GetItalic());
}
ZARNITH_ROUTINE(F_FontGetFirst) {
    const CFontZN* f = FontOf(argc, args);
    // The cast makes both branches double, so the fallback stays -1 whatever integer type GetFirst
    // has. With an unsigned 32-bit type, a plain -1 would turn into 4294967295.
    SetNumber(result, f ? static_cast<double>(f->GetFirst()) : -1);
}
ZARNITH_ROUTINE(F_FontGetLast) {
    const CFontZN* f = FontOf(argc, args);
    SetNumber(result, f ? f->GetLast() : -1);
}

ZARNITH_ROUTINE(F_FontAdd) {
    // Arguments are passed in script order: font_add(file, 12, true, false, 32, 127) asks for size
    // 12, bold, not italic, characters 32 to 127. The answer of Font_Add is returned unchanged.
    SetNumber(result, Font_Add(ArgText(argc, args, 0), ArgFloat(argc, args, 1), ArgBool(argc, args, 2),
                               ArgBool(argc, args, 3), ArgInt(argc, args, 4), ArgInt(argc, args, 5)));
}
// Changes one flag for the whole font table, not for a single font, and leaves result untouched.
ZARNITH_ROUTINE(F_FontAddEnableAA) { g_FontTable.addAntiAlias = ArgBool(argc, args, 0); }
ZARNITH_ROUTINE(F_FontAddGetEnableAA) { SetTruth(result, g_FontTable.addAntiAlias); }

// Font from a sprite: from the first character on (one per frame), or from a character string.
void AddFromSprite(RValue& result, int argc, RValue* args, bool ext) {
    SetNumber(result, -1);
    const int sprite = ArgInt(argc, args, 0);
    if (!Sprite_Exists(sprite)) Error_Raise("Trying to create font from non-existing sprite.");
    const bool proportional = ArgBool(argc, args, 2);
    const int separation = ArgInt(argc, args, 3);
    // Argument 1 is the only one read differently: font_add_sprite(spr, 33, true, 2) passes the
    // code 33, while the ext form reads the same position as text.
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
    // The font comes first here, so each later argument sits one place further on than in
    // AddFromSprite: characters at 2, proportional at 3, separation at 4.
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
    // With errors muted the return still keeps Font_Delete from being called for a missing font,
    // and the script gets 0.
    if (!Font_Exists(font)) {
        Error_Raise("Trying to delete non-existing font.");
        return;
    }
    SetTruth(result, Font_Delete(font));
}
ZARNITH_ROUTINE(F_FontSetCacheSize) { SetNumber(result, 0); }

// The routines above do not test argc themselves, so the third column is where this group states
// how many arguments each builtin takes. A change to the arguments a routine reads has to be made
// here too.
constexpr SFunctionRow kFontBuiltins[] = {
    {"font_exists", F_FontExists, 1, "index → true or false"},
    {"font_get_name", F_FontGetName, 1, "index → string"},
    {"font_get_fontname", F_FontGetFontName, 1, "index → string"},
    {"font_get_size", F_FontGetSize, 1, "index → point size"},
    {"font_get_bold", F_FontGetBold, 1, "index → true or false"},
    {"font_get_italic", F_FontGetItalic, 1, "index → true or false"},
    {"font_get_first", F_FontGetFirst, 1, "font → character code"},
    {"font_get_last", F_FontGetLast, 1, "font → character code"},
    {"font_add", F_FontAdd, 6, "file name, size, bold, italic, first character, last character → id or -1"},
    {"font_add_enable_aa", F_FontAddEnableAA, 1, "truth"},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0, "→ true or false"},
    {"font_add_sprite", F_FontAddSprite, 4, "sprite, first character, proportional, separation → id or -1"},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4, "sprite, character, proportional, separation → id or -1"},
    {"font_replace_sprite", F_FontReplaceSprite, 5,
     "font, sprite, first character, proportional, separation → true or false"},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5,
     "font, sprite, character, proportional, separation → true or false"},
    {"font_delete", F_FontDelete, 1, "index → true or false"},
    {"font_set_cache_size", F_FontSetCacheSize, 2, "font, size"},
};

}  // namespace

// Has no layer-mode condition, unlike the effect and sequence registrars: fonts are available
// whether or not rooms have layers.
void ResourceFonts_InitFunctions() {
    Function_AddTable(kFontBuiltins);
}

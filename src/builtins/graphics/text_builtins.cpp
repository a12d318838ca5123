// The text builtins of the graphics group: drawing and measuring strings with the current font,
// alignment, draw colour and alpha. Positions, scales, angles and alpha are reals; separations,
// widths, colours, fonts and alignments 32-bit integers.
#include "builtin_support.h"
#include "zarnith/fonts/text.h"

namespace {

// Passes script text calls on to the text renderer, reading arguments by position and adding no
// checks of its own. Plain forms put -1 where the ext forms pass the script's separation and
// width, so both share one renderer call. Font and alignment are not draw arguments: the setters
// store them in the renderer, and they stay in force for later calls until set again. Colours are
// read as signed integers and reinterpreted as unsigned with their bits kept, so -1 becomes
// 0xFFFFFFFF.
std::uint32_t Colour(std::int32_t argc, RValue* args, int i) { return std::uint32_t(ArgInt(argc, args, i)); }

// The two -1 values take the places of separation and width, which F_DrawTextExt reads from
// arguments 3 and 4.
ZARNITH_ROUTINE(F_DrawText) {
    GR_DrawText(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), -1, -1);
}
ZARNITH_ROUTINE(F_DrawTextExt) {
    GR_DrawText(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), ArgInt(argc, args, 3),
                ArgInt(argc, args, 4));
}
// Without separation and width, the scales and angle sit at arguments 3 to 5. The angle is passed
// on as the script gave it, not turned into radians as the surface builtins do.
ZARNITH_ROUTINE(F_DrawTextTransformed) {
    GR_DrawTextTransformed(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), -1, -1,
                           ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgFloat(argc, args, 5));
}
// Separation and width push the scales and angle two places up, to arguments 5 to 7.
ZARNITH_ROUTINE(F_DrawTextExtTransformed) {
    GR_DrawTextTransformed(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2),
                           ArgInt(argc, args, 3), ArgInt(argc, args, 4), ArgFloat(argc, args, 5),
                           ArgFloat(argc, args, 6), ArgFloat(argc, args, 7));
}
// The four corner colours and alpha starting at argument i.
#define TEXT_COLOURS(i)                                                                                  \
    Colour(argc, args, i), Colour(argc, args, i + 1), Colour(argc, args, i + 2), Colour(argc, args, i + 3), \
        ArgFloat(argc, args, i + 4)
// The macro expands to five arguments: TEXT_COLOURS(3) reads colours from 3 to 6 and alpha from 7,
// which makes eight with x, y and text.
ZARNITH_ROUTINE(F_DrawTextColour) {
    GR_DrawTextColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), -1, -1, TEXT_COLOURS(3));
}
// The colours start after separation and width, at 5, so alpha is argument 9.
ZARNITH_ROUTINE(F_DrawTextExtColour) {
    GR_DrawTextColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), ArgInt(argc, args, 3),
                      ArgInt(argc, args, 4), TEXT_COLOURS(5));
}
// The colours follow the angle, so they start at 6 and alpha is argument 10.
ZARNITH_ROUTINE(F_DrawTextTransformedColour) {
    GR_DrawTextTransformedColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2), -1, -1,
                                 ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgFloat(argc, args, 5),
                                 TEXT_COLOURS(6));
}
// The longest form: separation, width, scales and angle fill 3 to 7, colours 8 to 11 and alpha 12,
// thirteen arguments in all.
ZARNITH_ROUTINE(F_DrawTextExtTransformedColour) {
    GR_DrawTextTransformedColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgText(argc, args, 2),
                                 ArgInt(argc, args, 3), ArgInt(argc, args, 4), ArgFloat(argc, args, 5),
                                 ArgFloat(argc, args, 6), ArgFloat(argc, args, 7), TEXT_COLOURS(8));
}
#undef TEXT_COLOURS

// The -1 stands where F_StringWidthExt passes the script's line width.
ZARNITH_ROUTINE(F_StringWidth) { SetNumber(result, GR_StringWidth(ArgText(argc, args, 0), -1)); }
ZARNITH_ROUTINE(F_StringWidthExt) {
    // The separation is read like the other forms read it, and plays no part in a width.
    (void)ArgInt(argc, args, 1);
    // The width is argument 2, not 1, because scripts pass the separation first, in the same order
    // as for string_height_ext.
    SetNumber(result, GR_StringWidth(ArgText(argc, args, 0), ArgInt(argc, args, 2)));
}
// Height depends on both separation and line width, so two defaults are passed here, against one
// for string_width.
ZARNITH_ROUTINE(F_StringHeight) { SetNumber(result, GR_StringHeight(ArgText(argc, args, 0), -1, -1)); }
ZARNITH_ROUTINE(F_StringHeightExt) {
    SetNumber(result, GR_StringHeight(ArgText(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2)));
}

// Changes the font for later measuring as well as drawing, so it has to be set before string_width
// or string_height is called for text in that font.
ZARNITH_ROUTINE(F_DrawSetFont) { GR_SetFont(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_DrawGetFont) { SetNumber(result, GR_GetFont()); }
ZARNITH_ROUTINE(F_DrawSetHalign) { GR_SetHalign(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_DrawGetHalign) { SetNumber(result, GR_GetHalign()); }
ZARNITH_ROUTINE(F_DrawSetValign) { GR_SetValign(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_DrawGetValign) { SetNumber(result, GR_GetValign()); }

// Both spellings of colour are listed as separate rows that share one routine, so a change to one
// row's count or argument list belongs in its twin too.
constexpr SFunctionRow kText[] = {
    {"draw_text", F_DrawText, 3, "x, y, text"},
    {"draw_text_ext", F_DrawTextExt, 5, "x, y, text, separation, width"},
    {"draw_text_transformed", F_DrawTextTransformed, 6, "x, y, text, xscale, yscale, angle"},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8, "x, y, text, separation, width, xscale, yscale, angle"},
    {"draw_text_color", F_DrawTextColour, 8, "x, y, text, c1, c2, c3, c4, alpha"},
    {"draw_text_colour", F_DrawTextColour, 8, "x, y, text, c1, c2, c3, c4, alpha"},
    {"draw_text_ext_color", F_DrawTextExtColour, 10, "x, y, text, separation, width, c1, c2, c3, c4, alpha"},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10, "x, y, text, separation, width, c1, c2, c3, c4, alpha"},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11,
     "x, y, text, xscale, yscale, angle, c1, c2, c3, c4, alpha"},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11,
     "x, y, text, xscale, yscale, angle, c1, c2, c3, c4, alpha"},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13,
     "x, y, text, separation, width, xscale, yscale, angle, c1, c2, c3, c4, alpha"},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13,
     "x, y, text, separation, width, xscale, yscale, angle, c1, c2, c3, c4, alpha"},
    {"string_width", F_StringWidth, 1, "text → width in pixels"},
    {"string_width_ext", F_StringWidthExt, 3, "text, separation, width → width in pixels"},
    {"string_height", F_StringHeight, 1, "text → height in pixels"},
    {"string_height_ext", F_StringHeightExt, 3, "text, separation, width → height in pixels"},
    {"draw_set_font", F_DrawSetFont, 1, "font"},
    {"draw_get_font", F_DrawGetFont, 0, "→ font"},
    {"draw_set_halign", F_DrawSetHalign, 1, "halign"},
    {"draw_get_halign", F_DrawGetHalign, 0, "→ alignment"},
    {"draw_set_valign", F_DrawSetValign, 1, "valign"},
    {"draw_get_valign", F_DrawGetValign, 0, "→ alignment"},
};

}  // namespace

// Must run before scripts can call the text builtins by name, since the routines are local to this
// source and reached only through the table.
void Text_InitFunctions() {
    Function_AddTable(kText);
}

// Script colours arrive as 32-bit integers whose low 24 bits count; every builtin reads an
// argument only when it was passed, since the registry does not enforce the counts.
#include "builtin_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/graphics/colour.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/objects/path.h"
#include "zarnith/value/function_registry.h"

using namespace gpubuiltins;

namespace {

// Gives the argument's 32 bits as an unsigned word, top byte included. The unsigned type matters
// to the channel getters, whose right shifts then bring in zeros even for a negative script
// number: -1 becomes 0xFFFFFFFF and each channel reads 255. Nothing is masked here, so a caller
// that needs a clean top byte has to see to it.
std::uint32_t Colour(std::int32_t argc, RValue* args, int i) { return std::uint32_t(ArgInt(argc, args, i)); }
// Outline flags some shapes read as "a number above 0" instead of through the boolean getter.
bool Positive(std::int32_t argc, RValue* args, int i) { return ArgReal(argc, args, i) > 0.0; }

// ---- colours --------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_ColourGetRed) { SetNumber(result, Colour(argc, args, 0) & 0xFFu); }
// Red sits in the lowest byte, green in the next and blue above that. For 0x804020 red is 0x20 =
// 32, green is 0x804020 >> 8 = 0x8040, masked to 0x40 = 64, and blue is 0x80 = 128.
ZARNITH_ROUTINE(F_ColourGetGreen) { SetNumber(result, (Colour(argc, args, 0) >> 8) & 0xFFu); }
// The mask is needed even after the shift by 16, because the ignored top byte would otherwise come
// through: 0xFF800000 >> 16 is 0xFF80, and only the mask brings it down to 128.
ZARNITH_ROUTINE(F_ColourGetBlue) { SetNumber(result, (Colour(argc, args, 0) >> 16) & 0xFFu); }
// Converts the whole colour and keeps one field; the saturation and value getters repeat the same
// conversion for theirs.
ZARNITH_ROUTINE(F_ColourGetHue) { SetNumber(result, Colour_ToHSV(Colour(argc, args, 0)).hue); }
ZARNITH_ROUTINE(F_ColourGetSaturation) { SetNumber(result, Colour_ToHSV(Colour(argc, args, 0)).saturation); }
ZARNITH_ROUTINE(F_ColourGetValue) { SetNumber(result, Colour_ToHSV(Colour(argc, args, 0)).value); }

// Packs the channels in the order the getters unpack them, starting from blue so that it ends up
// highest. Red 32, green 64, blue 128 gives (128 * 256 + 64) * 256 + 32 = 0x804020. With red 300
// and the others 0 the word is 0x12C, which reads back as red 44 and green 1.
ZARNITH_ROUTINE(F_MakeColourRGB) {
    // No clamping: a channel above 255 carries into the next one.
    const std::uint32_t word = (Colour(argc, args, 2) * 256u + Colour(argc, args, 1)) * 256u + Colour(argc, args, 0);
    // The sum is done unsigned so that overflow wraps, and the cast then hands scripts a signed
    // number: red -1 with green and blue 0 gives 0xFFFFFFFF, returned as -1.
    SetNumber(result, std::int32_t(word));
}
ZARNITH_ROUTINE(F_MakeColourHSV) {
    // The three components are read as floats, so fractions reach ColourHSV_Set; the packed colour
    // comes from the second call.
    SetNumber(result, ColourHSV_ToRGB(
                          ColourHSV_Set(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2))));
}
// The amount goes to Colour_Merge as passed, with no clamping here. F_DrawHealthbar uses the same
// function with a fixed 0.5 for its middle colour.
ZARNITH_ROUTINE(F_MergeColour) {
    SetNumber(result, Colour_Merge(Colour(argc, args, 0), Colour(argc, args, 1), ArgFloat(argc, args, 2)));
}

// Passes on the full word, top byte included; it is the getter below that cuts the value to 24
// bits.
ZARNITH_ROUTINE(F_DrawSetColour) { GR_SetColour(Colour(argc, args, 0)); }
// Masks off the top byte so that scripts see only the 24 colour bits. PathColour reads the same
// state without this mask.
ZARNITH_ROUTINE(F_DrawGetColour) { SetNumber(result, GR_GetColour() & 0xFFFFFFu); }
ZARNITH_ROUTINE(F_DrawSetAlpha) { GR_SetAlpha(ArgFloat(argc, args, 0)); }
// Alpha is read and set apart from the colour, as a number of its own and not as the colour's top
// byte.
ZARNITH_ROUTINE(F_DrawGetAlpha) { SetNumber(result, GR_GetAlpha()); }

// ---- shapes ---------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DrawSetCirclePrecision) { GR_SetCirclePrecision(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_DrawGetCirclePrecision) { SetNumber(result, GR_GetCirclePrecision()); }
// Forces the top byte to 0xFF whatever the script passed: 0x00804020 and 0x12804020 both clear
// with 0xFF804020. The variant with alpha leaves the word alone and sends alpha as a separate
// float.
ZARNITH_ROUTINE(F_DrawClear) { GR_Clear(Colour(argc, args, 0) | 0xFF000000u); }
ZARNITH_ROUTINE(F_DrawClearAlpha) { GR_ClearAlpha(Colour(argc, args, 0), ArgFloat(argc, args, 1)); }

// x1, y1, x2, y2 (or x, y and more) as floats from the first arguments.
struct SFloats {
    // Upper limit for the count given to Floats. The largest request in use is six, for the
    // triangles and the rounded rectangles with radii.
    float v[7];
};
// Reads from argument 0 onwards, so it suits only builtins whose floats lead the argument list.
// Slots past count stay 0 from the initialiser. The count is not checked against the array, so it
// must not exceed the size of v; colours and flags are then read by the caller from index count
// on.
SFloats Floats(std::int32_t argc, RValue* args, int count) {
    SFloats f{};
    for (int i = 0; i < count; ++i) f.v[i] = ArgFloat(argc, args, i);
    return f;
}

ZARNITH_ROUTINE(F_DrawPoint) { GR_DrawPoint(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)); }
ZARNITH_ROUTINE(F_DrawPointColour) {
    GR_DrawPointColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), Colour(argc, args, 2));
}
ZARNITH_ROUTINE(F_DrawLine) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawLine(f.v[0], f.v[1], f.v[2], f.v[3]);
}
ZARNITH_ROUTINE(F_DrawLineColour) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawLineColour(f.v[0], f.v[1], f.v[2], f.v[3], Colour(argc, args, 4), Colour(argc, args, 5));
}
ZARNITH_ROUTINE(F_DrawLineWidth) {
    const SFloats f = Floats(argc, args, 5);
    GR_DrawLineWidth(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]);
}
// The width takes index 4, which moves the two colours to 5 and 6, one place later than in
// F_DrawLineColour.
ZARNITH_ROUTINE(F_DrawLineWidthColour) {
    const SFloats f = Floats(argc, args, 5);
    GR_DrawLineWidthColour(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], Colour(argc, args, 5), Colour(argc, args, 6));
}
ZARNITH_ROUTINE(F_DrawArrow) {
    const SFloats f = Floats(argc, args, 5);
    GR_DrawArrow(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4]);
}
ZARNITH_ROUTINE(F_DrawRectangle) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawRect(f.v[0], f.v[1], f.v[2], f.v[3], ArgBool(argc, args, 4));
}
// Calls GR_DrawRectangle, which takes four colours, while the plain builtin above calls
// GR_DrawRect, which takes none. PathFillRectangle uses the four-colour call too.
ZARNITH_ROUTINE(F_DrawRectangleColour) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawRectangle(f.v[0], f.v[1], f.v[2], f.v[3], Colour(argc, args, 4), Colour(argc, args, 5),
                     Colour(argc, args, 6), Colour(argc, args, 7), ArgBool(argc, args, 8));
}
// Both radii are fixed at 10, so the outline flag follows the coordinates directly at index 4. The
// Ext variants read the radii from indexes 4 and 5, and what follows moves up by two.
ZARNITH_ROUTINE(F_DrawRoundRect) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawRoundRect(f.v[0], f.v[1], f.v[2], f.v[3], 10.0f, 10.0f, ArgBool(argc, args, 4));
}
ZARNITH_ROUTINE(F_DrawRoundRectColour) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawRoundRectColour(f.v[0], f.v[1], f.v[2], f.v[3], 10.0f, 10.0f, Colour(argc, args, 4), Colour(argc, args, 5),
                           ArgBool(argc, args, 6));
}
// The flag goes through Positive, so 0.25 counts as true and -1 as false. The coloured variant
// below uses ArgBool instead; swapping one reader for the other could change what existing scripts
// draw.
ZARNITH_ROUTINE(F_DrawRoundRectExt) {
    const SFloats f = Floats(argc, args, 6);
    GR_DrawRoundRect(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], Positive(argc, args, 6));
}
ZARNITH_ROUTINE(F_DrawRoundRectColourExt) {
    const SFloats f = Floats(argc, args, 6);
    GR_DrawRoundRectColour(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], Colour(argc, args, 6), Colour(argc, args, 7),
                           ArgBool(argc, args, 8));
}
// Three corner points fill indexes 0 to 5. The flag is read with Positive here but with ArgBool in
// the coloured variant.
ZARNITH_ROUTINE(F_DrawTriangle) {
    const SFloats f = Floats(argc, args, 6);
    GR_DrawTriangle(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], Positive(argc, args, 6));
}
ZARNITH_ROUTINE(F_DrawTriangleColour) {
    const SFloats f = Floats(argc, args, 6);
    GR_DrawTriangleColour(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], f.v[5], Colour(argc, args, 6), Colour(argc, args, 7),
                          Colour(argc, args, 8), ArgBool(argc, args, 9));
}
ZARNITH_ROUTINE(F_DrawCircle) {
    const SFloats f = Floats(argc, args, 3);
    GR_DrawCircle(f.v[0], f.v[1], f.v[2], ArgBool(argc, args, 3));
}
ZARNITH_ROUTINE(F_DrawCircleColour) {
    const SFloats f = Floats(argc, args, 3);
    GR_DrawCircleColour(f.v[0], f.v[1], f.v[2], Colour(argc, args, 3), Colour(argc, args, 4), ArgBool(argc, args, 5));
}
ZARNITH_ROUTINE(F_DrawEllipse) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawEllipse(f.v[0], f.v[1], f.v[2], f.v[3], ArgBool(argc, args, 4));
}
ZARNITH_ROUTINE(F_DrawEllipseColour) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawEllipseColour(f.v[0], f.v[1], f.v[2], f.v[3], Colour(argc, args, 4), Colour(argc, args, 5),
                         ArgBool(argc, args, 6));
}
// The last flag is the button's up state, not an outline switch as in the shapes above.
ZARNITH_ROUTINE(F_DrawButton) {
    const SFloats f = Floats(argc, args, 4);
    GR_DrawButton(f.v[0], f.v[1], f.v[2], f.v[3], ArgBool(argc, args, 4));
}
// Scripts give only the two end colours. The argument order is kept for the bar colours, but a
// middle one is added between them, so GR_DrawHealthbar receives back, minimum, middle, maximum.
ZARNITH_ROUTINE(F_DrawHealthbar) {
    const SFloats f = Floats(argc, args, 5);
    const std::uint32_t minColour = Colour(argc, args, 6), maxColour = Colour(argc, args, 7);
    // The middle colour is the half-way merge of the two ends, worked out on each call.
    GR_DrawHealthbar(f.v[0], f.v[1], f.v[2], f.v[3], f.v[4], Colour(argc, args, 5), minColour,
                     Colour_Merge(minColour, maxColour, 0.5f), maxColour, ArgInt(argc, args, 8), ArgBool(argc, args, 9),
                     ArgBool(argc, args, 10));
}
ZARNITH_ROUTINE(F_DrawPath) {
    const CPath* path = Path_Find(ArgInt(argc, args, 0));
    if (!path) {
        Error_Raise("Trying to drawn non-existing path.");
        // Keeps a null path from reaching the Draw calls below.
        return;
    }
    // Decides whether the position counts: with true, arguments 1 and 2 are not read and Draw gets
    // 0, 0. So path, 100, 50, false calls Draw(100, 50, false), while the same call with true
    // calls Draw(0, 0, true).
    const bool absolute = ArgBool(argc, args, 3);
    if (absolute) path->Draw(0.0f, 0.0f, true);
    else path->Draw(ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), false);
}

// ---- primitive lists ------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DrawPrimitiveBegin) { GR_PrimitiveBegin(ArgInt(argc, args, 0), -1); }
// Same start as the untextured version, which passes -1 where this one passes the texture. The
// texture is read as a pointer or 64-bit integer, not through ArgInt, so a wide handle is not cut
// to 32 bits.
ZARNITH_ROUTINE(F_DrawPrimitiveBeginTexture) {
    GR_PrimitiveBegin(ArgInt(argc, args, 0), ArgPtrOrInt64(argc, args, 1, 0));
}
ZARNITH_ROUTINE(F_DrawVertex) { GR_PrimitiveVertex(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)); }
// Colour and alpha belong to this one vertex and come from the arguments; F_DrawVertex passes a
// position only.
ZARNITH_ROUTINE(F_DrawVertexColour) {
    GR_PrimitiveVertexColour(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), Colour(argc, args, 2),
                             ArgFloat(argc, args, 3));
}
ZARNITH_ROUTINE(F_DrawVertexTexture) {
    const SFloats f = Floats(argc, args, 4);
    GR_PrimitiveVertexTexture(f.v[0], f.v[1], f.v[2], f.v[3]);
}
ZARNITH_ROUTINE(F_DrawVertexTextureColour) {
    const SFloats f = Floats(argc, args, 4);
    GR_PrimitiveVertexTextureColour(f.v[0], f.v[1], f.v[2], f.v[3], Colour(argc, args, 4), ArgFloat(argc, args, 5));
}
ZARNITH_ROUTINE(F_DrawPrimitiveEnd) { GR_PrimitiveEnd(); }

// Names with a colour in them appear in both spellings, each pair sharing one routine, count and
// help text, so a change to one row belongs in its twin as well.
const SFunctionRow kDrawBuiltins[] = {
    {"color_get_red", F_ColourGetRed, 1, "colour → 0-255"},
    {"colour_get_red", F_ColourGetRed, 1, "colour → 0-255"},
    {"color_get_green", F_ColourGetGreen, 1, "colour → 0-255"},
    {"colour_get_green", F_ColourGetGreen, 1, "colour → 0-255"},
    {"color_get_blue", F_ColourGetBlue, 1, "colour → 0-255"},
    {"colour_get_blue", F_ColourGetBlue, 1, "colour → 0-255"},
    {"color_get_hue", F_ColourGetHue, 1, "colour → 0-255"},
    {"colour_get_hue", F_ColourGetHue, 1, "colour → 0-255"},
    {"color_get_saturation", F_ColourGetSaturation, 1, "colour → 0-255"},
    {"colour_get_saturation", F_ColourGetSaturation, 1, "colour → 0-255"},
    {"color_get_value", F_ColourGetValue, 1, "colour → 0-255"},
    {"colour_get_value", F_ColourGetValue, 1, "colour → 0-255"},
    {"make_color_rgb", F_MakeColourRGB, 3, "red, green, blue → colour"},
    {"make_colour_rgb", F_MakeColourRGB, 3, "red, green, blue → colour"},
    {"make_color_hsv", F_MakeColourHSV, 3, "hue 0-255, saturation 0-255, value 0-255 → colour"},
    {"make_colour_hsv", F_MakeColourHSV, 3, "hue 0-255, saturation 0-255, value 0-255 → colour"},
    {"merge_color", F_MergeColour, 3, "colour1, colour2, amount → colour"},
    {"merge_colour", F_MergeColour, 3, "colour1, colour2, amount → colour"},
    {"draw_set_color", F_DrawSetColour, 1, "colour"},
    {"draw_set_colour", F_DrawSetColour, 1, "colour"},
    {"draw_get_color", F_DrawGetColour, 0, "→ colour"},
    {"draw_get_colour", F_DrawGetColour, 0, "→ colour"},
    {"draw_set_alpha", F_DrawSetAlpha, 1, "alpha"},
    {"draw_get_alpha", F_DrawGetAlpha, 0, "→ alpha"},

    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1, "precision"},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0, "→ precision"},
    {"draw_clear", F_DrawClear, 1, "colour"},
    {"draw_clear_alpha", F_DrawClearAlpha, 2, "colour, alpha"},
    {"draw_point", F_DrawPoint, 2, "x, y"},
    {"draw_point_color", F_DrawPointColour, 3, "x, y, colour"},
    {"draw_point_colour", F_DrawPointColour, 3, "x, y, colour"},
    {"draw_line", F_DrawLine, 4, "x1, y1, x2, y2"},
    {"draw_line_color", F_DrawLineColour, 6, "x1, y1, x2, y2, col1, col2"},
    {"draw_line_colour", F_DrawLineColour, 6, "x1, y1, x2, y2, col1, col2"},
    {"draw_line_width", F_DrawLineWidth, 5, "x1, y1, x2, y2, w"},
    {"draw_line_width_color", F_DrawLineWidthColour, 7, "x1, y1, x2, y2, w, col1, col2"},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7, "x1, y1, x2, y2, w, col1, col2"},
    {"draw_arrow", F_DrawArrow, 5, "x1, y1, x2, y2, size"},
    {"draw_rectangle", F_DrawRectangle, 5, "x1, y1, x2, y2, outline"},
    {"draw_rectangle_color", F_DrawRectangleColour, 9, "x1, y1, x2, y2, col1, col2, col3, col4, outline"},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9, "x1, y1, x2, y2, col1, col2, col3, col4, outline"},
    {"draw_roundrect", F_DrawRoundRect, 5, "x1, y1, x2, y2, outline"},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7, "x1, y1, x2, y2, col1, col2, outline"},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7, "x1, y1, x2, y2, col1, col2, outline"},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 5,
     "x1, y1, x2, y2, radiusx, radiusy, outline"},  // reads seven; scripts rely on the count
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9, "x1, y1, x2, y2, radiusx, radiusy, col1, col2, outline"},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9, "x1, y1, x2, y2, radiusx, radiusy, col1, col2, outline"},
    {"draw_triangle", F_DrawTriangle, 7, "x1, y1, x2, y2, x3, y3, outline"},
    {"draw_triangle_color", F_DrawTriangleColour, 10, "x1, y1, x2, y2, x3, y3, col1, col2, col3, outline"},
    {"draw_triangle_colour", F_DrawTriangleColour, 10, "x1, y1, x2, y2, x3, y3, col1, col2, col3, outline"},
    {"draw_circle", F_DrawCircle, 4, "x, y, r, outline"},
    {"draw_circle_color", F_DrawCircleColour, 6, "x, y, r, col1, col2, outline"},
    {"draw_circle_colour", F_DrawCircleColour, 6, "x, y, r, col1, col2, outline"},
    {"draw_ellipse", F_DrawEllipse, 5, "x1, y1, x2, y2, outline"},
    {"draw_ellipse_color", F_DrawEllipseColour, 7, "x1, y1, x2, y2, col1, col2, outline"},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7, "x1, y1, x2, y2, col1, col2, outline"},
    {"draw_button", F_DrawButton, 5, "x1, y1, x2, y2, up"},
    {"draw_healthbar", F_DrawHealthbar, 11,
     "x1, y1, x2, y2, amount, backcol, mincol, maxcol, direction, showback, showborder"},
    {"draw_path", F_DrawPath, 4, "path, x, y, absolute"},

    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1, "kind"},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2, "kind, texture"},
    {"draw_vertex", F_DrawVertex, 2, "x, y"},
    {"draw_vertex_color", F_DrawVertexColour, 4, "x, y, col, alpha"},
    {"draw_vertex_colour", F_DrawVertexColour, 4, "x, y, col, alpha"},
    {"draw_vertex_texture", F_DrawVertexTexture, 4, "x, y, xtex, ytex"},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6, "x, y, xtex, ytex, col, alpha"},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6, "x, y, xtex, ytex, col, alpha"},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0, ""},
};

// Hands path drawing the current colour as stored, without the 24-bit mask F_DrawGetColour
// applies.
std::uint32_t PathColour() { return GR_GetColour(); }
float PathDepth() { return g_DrawDepth; }
// Returns the pointer from GR_D3D_AllocVerts unchanged, for the caller to write count vertices
// into. The white texture is looked up on each call, so a later change to g_GraphicsFrame is
// picked up.
void* PathLineStrip(std::int32_t count) {
    return GR_D3D_AllocVerts(kPrimLineStrip, g_GraphicsFrame.whiteTexture, 16, count);
}
// The same colour in all four places gives a flat fill, and the final false is the outline flag
// that F_DrawRectangleColour takes from the script.
void PathFillRectangle(float x1, float y1, float x2, float y2, std::uint32_t colour) {
    GR_DrawRectangle(x1, y1, x2, y2, colour, colour, colour, colour, false);
}

}  // namespace

// Registers the script names, then fills the hooks that let path code draw. The four functions are
// local to this namespace block, so outside code reaches them only through these pointers, which
// must be set before anything calls through them.
void Draw_InitFunctions() {
    Function_AddTable(kDrawBuiltins);
    g_PathDrawServices.drawColour = PathColour;
    g_PathDrawServices.drawDepth = PathDepth;
    g_PathDrawServices.allocLineStrip = PathLineStrip;
    g_PathDrawServices.fillRectangle = PathFillRectangle;
}

// Surface, pixel-reading and screen-saving builtins.
#include <cstring>

#include "builtin_support.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/game_window.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/rooms/room.h"

namespace {

// Gives scripts control of surfaces and of the drawn frame: each builtin reads its arguments by
// position, checks what it must, and hands the work to the graphics layer. Routines that draw a
// surface go through TextureOf, which turns the id into a texture or raises an error. Reads come
// back as pixel blocks that the reader must free, ending either as one packed colour or as a PNG.
// Resizing the application surface is only recorded in g_ApplicationSurface, while other surfaces
// are resized at once. The table at the end binds script names to routines, and
// Surface_InitFunctions registers it.
constexpr float kDegToRad = 0.017453292f;
// Shared by the pixel, save, copy and draw paths, so they report a missing surface in the same
// words. It is passed through "%s", never as the format itself.
constexpr const char* kNoSurface = "Trying to use non-existing surface.";

// The surface's texture id, or -1 after raising the missing-surface message.
int TextureOf(std::int32_t argc, RValue* args) {
    const int id = ArgInt(argc, args, 0);
    if (!Surface_Exists(id)) {
        Error_Raise("%s", kNoSurface);
        // Callers only test the sign and return quietly, because the error has already been raised
        // here.
        return -1;
    }
    return Surface_GetTexture(id);
}

ZARNITH_ROUTINE(F_SurfaceCreate) {
    const int w = ArgInt(argc, args, 0), h = ArgInt(argc, args, 1);
    // Zero and negative sizes raise an error and leave result unset; a size that is merely too
    // large gives the script -1 instead.
    if (w <= 0 || h <= 0) {
        Error_Raise("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    // Larger sizes than any texture can have fail like a refused render target.
    const int id = Surface_SizeAllowed(w, h) ? Surface_Create(w, h, -1) : -1;
    SetNumber(result, id);
    // Logged for refused surfaces too, which show up with id -1.
    Debug_AddMessage(eDebugMessage_Graphics, "Create %ix%i surface (id %i)", w, h, id);
}

ZARNITH_ROUTINE(F_SurfaceCreateExt) {
    // The result is set before the error is raised, so it holds -1 whatever the raise does.
    SetNumber(result, -1);
    Error_Raise("surface_create_ext() not supported");
}

ZARNITH_ROUTINE(F_SurfaceResize) {
    const int id = ArgInt(argc, args, 0), w = ArgInt(argc, args, 1), h = ArgInt(argc, args, 2);
    // Both ends are inclusive: 1 and 8192 pass, 0 and 8193 do not. The test comes before the
    // branch below, so the application surface has the same limits.
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        Error_Raise("Invalid surface dimensions");
        return;
    }
    // The application surface is not resized here: the size is stored and the flag raised for
    // later handling. A second request before then overwrites the first. The branch precedes the
    // existence check, so a request is accepted even while that surface does not exist.
    if (id == g_ApplicationSurface.id) {
        g_ApplicationSurface.requestedWidth = w;
        g_ApplicationSurface.requestedHeight = h;
        g_ApplicationSurface.resizePending = true;
        SetTruth(result, true);
        return;
    }
    if (!Surface_Exists(id)) {
        Error_Raise("Surface does not exist");
        return;
    }
    // Only a successful resize writes the result; after a failed one it stays as it was on entry.
    // The message below is logged in both cases.
    if (Surface_Resize(id, w, h)) SetTruth(result, true);
    Debug_AddMessage(eDebugMessage_Graphics, "Resize surface to %ix%i (id %i)", w, h, id);
}

ZARNITH_ROUTINE(F_SurfaceFree) {
    const int id = ArgInt(argc, args, 0);
    // Negative ids are ignored without an error, so the -1 of a failed surface_create can be
    // passed straight to surface_free.
    if (id < 0) return;
    // A surface still on the target stack must stay alive, since it is, or will again become, the
    // render target once those above it are popped.
    if (Surface_InStack(id)) {
        Error_Raise("Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
                    "surface stack.");
        return;
    }
    Surface_Free(id, false);
    Debug_AddMessage(eDebugMessage_Graphics, "Free surface (id %i)", id);
}

ZARNITH_ROUTINE(F_SurfaceExists) { SetTruth(result, Surface_Exists(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_SurfaceGetWidth) { SetNumber(result, Surface_GetWidth(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_SurfaceGetHeight) { SetNumber(result, Surface_GetHeight(ArgInt(argc, args, 0))); }

ZARNITH_ROUTINE(F_SurfaceGetTexture) {
    RValue_MakeUndefined(&result);
    // The texture id is returned as a pointer-kind value, not as a number: it is widened to
    // pointer size first, so the cast neither truncates nor changes its sign.
    result = RValue_Ptr(reinterpret_cast<void*>(std::intptr_t(Surface_GetTexture(ArgInt(argc, args, 0)))));
}

// The one-argument form always binds slot 0; surface_set_target_ext takes the slot first and the
// surface second.
ZARNITH_ROUTINE(F_SurfaceSetTarget) { SetTruth(result, Surface_PushTarget(0, ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_SurfaceSetTargetExt) {
    SetTruth(result, Surface_PushTarget(ArgInt(argc, args, 0), ArgInt(argc, args, 1)));
}
ZARNITH_ROUTINE(F_SurfaceResetTarget) { SetTruth(result, Surface_PopTarget()); }
ZARNITH_ROUTINE(F_SurfaceGetTarget) { SetNumber(result, Surface_GetTarget0()); }
ZARNITH_ROUTINE(F_SurfaceGetTargetExt) { SetNumber(result, Surface_GetTarget(ArgInt(argc, args, 0))); }
// Scripts speak of disabling while the flag stores enabling, so the value is inverted here and
// inverted back in F_SurfaceGetDepthDisable.
ZARNITH_ROUTINE(F_SurfaceDepthDisable) { g_Surfaces.depthEnabled = !ArgBool(argc, args, 0); }
ZARNITH_ROUTINE(F_SurfaceGetDepthDisable) { SetNumber(result, g_Surfaces.depthEnabled ? 0 : 1); }

// Reads a one-by-one block and packs its bytes with the first one lowest, whatever the host's byte
// order. Bytes 0x10, 0x20, 0x30, 0xFF become 0xFF302010. A failed read returns 0, the same value
// as a pixel whose four bytes are zero.
std::uint32_t SurfacePixel(std::int32_t argc, RValue* args) {
    const int id = ArgInt(argc, args, 0);
    if (!Surface_Exists(id)) {
        Error_Raise("%s", kNoSurface);
        return 0;
    }
    std::uint8_t* p = Surface_ReadPixels(id, ArgInt(argc, args, 1), ArgInt(argc, args, 2), 1, 1);
    if (!p) return 0;
    const std::uint32_t pixel = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                (std::uint32_t(p[3]) << 24);
    // The block belongs to the caller and is released only after all four bytes have been taken
    // out.
    MEM_FREE(p);
    return pixel;
}

ZARNITH_ROUTINE(F_SurfaceGetPixelExt) { SetNumber(result, SurfacePixel(argc, args)); }
// Drops the top byte: 0xFF302010 is returned as 0x302010.
ZARNITH_ROUTINE(F_SurfaceGetPixel) { SetNumber(result, SurfacePixel(argc, args) & 0xFFFFFFu); }

// Writes the surface's rectangle as a PNG, alpha as read.
void SaveSurface(std::int32_t argc, RValue* args, int x, int y, int w, int h) {
    const int id = ArgInt(argc, args, 0);
    if (!Surface_Exists(id)) {
        Error_Raise("%s", kNoSurface);
        return;
    }
    std::uint8_t* p = Surface_ReadPixels(id, x, y, w, h);
    // A failed read ends the save without an error and without writing a file.
    if (!p) return;
    write_png_file(ArgText(argc, args, 1, ""), p, w, h);
    MEM_FREE(p);
}

ZARNITH_ROUTINE(F_SurfaceSave) {
    const int id = ArgInt(argc, args, 0);
    // The sizes are fetched before the surface is known to exist. That does no harm, since
    // SaveSurface checks the id before it uses them.
    SaveSurface(argc, args, 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

ZARNITH_ROUTINE(F_SurfaceSavePart) {
    SaveSurface(argc, args, ArgInt(argc, args, 2), ArgInt(argc, args, 3), ArgInt(argc, args, 4), ArgInt(argc, args, 5));
}

void CopySurface(std::int32_t argc, RValue* args, bool part) {
    // The source is argument 3 in both the short and the part form, so one existence check serves
    // both.
    const int dest = ArgInt(argc, args, 0), src = ArgInt(argc, args, 3);
    if (!Surface_Exists(dest) || !Surface_Exists(src)) {
        Error_Raise("%s", kNoSurface);
        return;
    }
    // Arguments 4 to 7 exist only in the part form, so the short form must not read them. It
    // copies from 0, 0 over the source's full size instead.
    if (part)
        Surface_Copy(dest, ArgInt(argc, args, 1), ArgInt(argc, args, 2), src, ArgInt(argc, args, 4),
                     ArgInt(argc, args, 5), ArgInt(argc, args, 6), ArgInt(argc, args, 7));
    else
        Surface_Copy(dest, ArgInt(argc, args, 1), ArgInt(argc, args, 2), src, 0, 0, Surface_GetWidth(src),
                     Surface_GetHeight(src));
}

ZARNITH_ROUTINE(F_SurfaceCopy) { CopySurface(argc, args, false); }
ZARNITH_ROUTINE(F_SurfaceCopyPart) { CopySurface(argc, args, true); }

// ---- drawing surfaces -------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DrawSurface) {
    const int t = TextureOf(argc, args);
    if (t >= 0) Texture_DrawSimple(t, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2));
}

ZARNITH_ROUTINE(F_DrawSurfaceExt) {
    const int t = TextureOf(argc, args);
    if (t < 0) return;
    // Scripts give the rotation in degrees and the draw call gets radians: 90 becomes about
    // 1.5708.
    Texture_Draw(t, 0, 0, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                 ArgFloat(argc, args, 4), ArgFloat(argc, args, 5) * kDegToRad, ArgUInt(argc, args, 6),
                 ArgFloat(argc, args, 7));
}

ZARNITH_ROUTINE(F_DrawSurfaceGeneral) {
    const int t = TextureOf(argc, args);
    if (t < 0) return;
    // Arguments 10 to 13 are four separate colours and 14 is one alpha for all of them. The
    // rotation is argument 9, converted to radians as in F_DrawSurfaceExt.
    Texture_DrawGeneral(t, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                        ArgFloat(argc, args, 4), ArgFloat(argc, args, 5), ArgFloat(argc, args, 6),
                        ArgFloat(argc, args, 7), ArgFloat(argc, args, 8), ArgFloat(argc, args, 9) * kDegToRad,
                        ArgUInt(argc, args, 10), ArgUInt(argc, args, 11), ArgUInt(argc, args, 12), ArgUInt(argc, args, 13),
                        ArgFloat(argc, args, 14));
}

ZARNITH_ROUTINE(F_DrawSurfacePart) {
    const int t = TextureOf(argc, args);
    if (t < 0) return;
    // The short form fills in scale 1, white and the current draw alpha, where
    // F_DrawSurfacePartExt reads arguments 7 to 10.
    Texture_DrawPart(t, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                     ArgFloat(argc, args, 4), ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), 1, 1, 0, 0xFFFFFF,
                     GR_GetAlpha());
}

ZARNITH_ROUTINE(F_DrawSurfacePartExt) {
    const int t = TextureOf(argc, args);
    if (t < 0) return;
    Texture_DrawPart(t, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgFloat(argc, args, 3),
                     ArgFloat(argc, args, 4), ArgFloat(argc, args, 5), ArgFloat(argc, args, 6), ArgFloat(argc, args, 7),
                     ArgFloat(argc, args, 8), 0, ArgUInt(argc, args, 9), ArgFloat(argc, args, 10));
}

void DrawStretched(std::int32_t argc, RValue* args, std::uint32_t colour, float alpha) {
    // TextureOf serves here only as the existence check with its error. The draw call takes the
    // surface id, not the texture, so argument 0 is read again.
    if (TextureOf(argc, args) < 0) return;
    Surface_DrawStretched(ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                          ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), colour, alpha);
}

ZARNITH_ROUTINE(F_DrawSurfaceStretched) { DrawStretched(argc, args, 0xFFFFFF, GR_GetAlpha()); }
ZARNITH_ROUTINE(F_DrawSurfaceStretchedExt) { DrawStretched(argc, args, ArgUInt(argc, args, 5), ArgFloat(argc, args, 6)); }

void DrawTiled(std::int32_t argc, RValue* args, float xs, float ys, std::uint32_t colour, float alpha) {
    const int t = TextureOf(argc, args);
    // The tiled area is the size of the current room, so without a room nothing is drawn and no
    // error is raised. A missing surface is still reported, because TextureOf runs first.
    if (t < 0 || !Run_Room) return;
    Texture_DrawTiled(t, 0, 0, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), xs, ys, true, true, 0, 0,
                      float(Run_Room->m_width), float(Run_Room->m_height), colour, alpha);
}

ZARNITH_ROUTINE(F_DrawSurfaceTiled) { DrawTiled(argc, args, 1, 1, 0xFFFFFF, GR_GetAlpha()); }
ZARNITH_ROUTINE(F_DrawSurfaceTiledExt) {
    DrawTiled(argc, args, ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgUInt(argc, args, 5),
              ArgFloat(argc, args, 6));
}

// ---- the drawn frame ----------------------------------------------------------------------------

std::uint32_t FramePixel(std::int32_t argc, RValue* args) {
    int x = 0, y = 0;
    // Script coordinates are relative to the current view and are mapped to whole window pixels
    // before the read.
    Window_FromViewCoords(g_GameWindow.currentView, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), &x, &y);
    return GR_GetPixel(x, y);
}

ZARNITH_ROUTINE(F_DrawGetPixelExt) { SetNumber(result, FramePixel(argc, args)); }
ZARNITH_ROUTINE(F_DrawGetPixel) { SetNumber(result, FramePixel(argc, args) & 0xFFFFFFu); }

// Grabs the rectangle of the drawn frame and writes it as an opaque PNG. The grab is already in
// R, G, B, A order, as the PNG is written.
void SaveScreen(const char* name, int x, int y, int w, int h) {
    // Refuses unusable sizes silently, before any memory is taken for the grab.
    if (!Surface_SizeAllowed(w, h)) return;
    // Width and height are passed by address and may come back changed, so the pixel count and the
    // PNG must use the values as they stand after the call.
    std::uint8_t* p = GR_D3D_GrabScreen(x, y, &w, &h);
    if (!p) return;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    // Alpha is the fourth byte of each pixel, so pixel 2 has it at byte 11.
    for (std::size_t i = 0; i < n; ++i) p[i * 4 + 3] = 255;
    write_png_file(name, p, w, h);
    // The grab is released with delete[], unlike blocks from Surface_ReadPixels, which go to
    // MEM_FREE. The two must not be swapped.
    delete[] p;
}

ZARNITH_ROUTINE(F_ScreenSave) {
    int left, top, right, bottom;
    Window_GetLetterboxRect(&left, &top, &right, &bottom);
    // The rectangle arrives as edges, so the size is a difference: left 100 and right 1380 give a
    // width of 1280.
    SaveScreen(ArgText(argc, args, 0, ""), left, top, right - left, bottom - top);
}

ZARNITH_ROUTINE(F_ScreenSavePart) {
    // Held in 64 bits so that the sums below cannot overflow, even with x and w both at the 32-bit
    // minimum.
    std::int64_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2), w = ArgInt(argc, args, 3),
                 h = ArgInt(argc, args, 4);
    // Cuts off what lies left of the window. The width must shrink before x is zeroed: x -10 with
    // w 100 becomes x 0 with w 90.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    // Cuts off what lies past the right edge: in a client area 800 wide, x 750 with w 90 leaves
    // 50. An x beyond the edge makes w negative, which the test below catches.
    w = std::min<std::int64_t>(w, Window_GetClientWidth() - x);
    h = std::min<std::int64_t>(h, Window_GetClientHeight() - y);
    if (w <= 0 || h <= 0) return;
    // The casts lose nothing: by now the rectangle lies wholly inside the client area.
    SaveScreen(ArgText(argc, args, 0, ""), int(x), int(y), int(w), int(h));
}

// Each row gives the script name, routine, argument count and argument list. The count is one more
// than the highest index the routine reads, as with draw_surface_general, which reads up to 14 and
// has 15. surface_create_ext reads none. Change a routine's indices and its row together.
const SFunctionRow kSurfaceBuiltins[] = {
    {"surface_create", F_SurfaceCreate, 2, "width, height → surface id"},
    {"surface_create_ext", F_SurfaceCreateExt, 3, "3 arguments, not read"},
    {"surface_resize", F_SurfaceResize, 3, "surface, width, height → true"},
    {"surface_free", F_SurfaceFree, 1, "surface"},
    {"surface_exists", F_SurfaceExists, 1, "id → true or false"},
    {"surface_get_width", F_SurfaceGetWidth, 1, "surface → width or -1"},
    {"surface_get_height", F_SurfaceGetHeight, 1, "surface → height or -1"},
    {"surface_get_texture", F_SurfaceGetTexture, 1, "id → texture id"},
    {"surface_set_target", F_SurfaceSetTarget, 1, "id"},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2, "slot, id"},
    {"surface_reset_target", F_SurfaceResetTarget, 0, ""},
    {"surface_get_target", F_SurfaceGetTarget, 0, "→ surface id"},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1, "slot → surface id"},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1, "disable"},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0, "→ true or false"},
    {"surface_getpixel", F_SurfaceGetPixel, 3, "surface, x, y → colour"},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3, "surface, x, y → colour with alpha"},
    {"surface_save", F_SurfaceSave, 2, "id, fname"},
    {"surface_save_part", F_SurfaceSavePart, 6, "id, fname, x, y, w, h"},
    {"surface_copy", F_SurfaceCopy, 4, "dest, x, y, src"},
    {"surface_copy_part", F_SurfaceCopyPart, 8, "dest, x, y, src, xs, ys, ws, hs"},
    {"draw_surface", F_DrawSurface, 3, "id, x, y"},
    {"draw_surface_ext", F_DrawSurfaceExt, 8, "id, x, y, xscale, yscale, rot, col, alpha"},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15,
     "id, left, top, width, height, x, y, xscale, yscale, rot, c1, c2, c3, c4, alpha"},
    {"draw_surface_part", F_DrawSurfacePart, 7, "id, left, top, width, height, x, y"},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11,
     "id, left, top, width, height, x, y, xscale, yscale, col, alpha"},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5, "id, x, y, w, h"},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7, "id, x, y, w, h, col, alpha"},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3, "id, x, y"},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7, "id, x, y, xscale, yscale, col, alpha"},
    {"draw_getpixel", F_DrawGetPixel, 2, "x, y → colour"},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2, "x, y → colour with alpha"},
    {"screen_save", F_ScreenSave, 1, "fname"},
    {"screen_save_part", F_ScreenSavePart, 5, "fname, x, y, w, h"},
};

}  // namespace

// The routines are local to this source, so a row in the table is the only way a script can reach
// them.
void Surface_InitFunctions() {
    Function_AddTable(kSurfaceBuiltins);
}

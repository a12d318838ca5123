/*
 * Exposes the video player to scripts. Most routines pass their arguments to one player call and
 * return 0 or the value it gives. Drawing does more: it keeps a surface and a buffer matching the
 * frame size in g_VideoDraw, copies the latest frame into the buffer and moves it on to the
 * surface. The script receives an array of three numbers, with 0 first and the surface id second
 * on success, or three times -1 when no frame could be delivered.
 */
#include "zarnith/video/video_builtins.h"

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/value/array.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/video/video.h"

namespace {

// What video_draw made for the frames: a surface and a buffer of one size, reused while it stays.
struct SVideoDrawState {
    double surface = -1;  // surface id, -1 when none
    double buffer = -1;   // buffer index, -1 when none
    double width = -1;    // the size they were made for
    double height = -1;
};
SVideoDrawState g_VideoDraw;

void SetTriple(RValue& result, double a, double b, double c) {
    RValue_MakeUndefined(&result);
    RValue_CreateArray(&result);
    const double values[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        const RValue v = RValue_Number(values[i]);
        Array_SetElement(&result, &v, nullptr, i);
    }
}

// Leaves the stored id as it is, like DeleteBuffer does with its index; the callers overwrite both
// straight afterwards.
void FreeSurface() {
    if (g_VideoDraw.surface >= 0 && Surface_Exists(static_cast<int>(g_VideoDraw.surface)))
        Surface_Free(static_cast<int>(g_VideoDraw.surface), true);
}

void DeleteBuffer() {
    if (g_VideoDraw.buffer >= 0) BufferManager_Delete(static_cast<int>(g_VideoDraw.buffer));
}

bool SurfaceExists() { return g_VideoDraw.surface >= 0 && Surface_Exists(static_cast<int>(g_VideoDraw.surface)); }

// A surface of the frame size; frames are copied, so it needs no depth buffer.
int CreateSurface(int width, int height) {
    // The depth flag is shared by all surface creation, so it is put back right after this one
    // surface is made.
    const bool depth = g_Surfaces.depthEnabled;
    g_Surfaces.depthEnabled = false;
    const int id = Surface_Create(width, height);
    g_Surfaces.depthEnabled = depth;
    return id;
}

}  // namespace

void VideoDraw_Reset() {
    FreeSurface();
    DeleteBuffer();
    g_VideoDraw = SVideoDrawState{};
}

ZARNITH_ROUTINE(F_VideoOpen) {
    Video_Open(ArgText(argc, args, 0));
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_VideoClose) {
    Video_Close();
    SetNumber(result, 0);
}

ZARNITH_ROUTINE(F_VideoDraw) {
    const std::int32_t state = Video_State();
    // With no player, or once playback has finished, the surface and buffer are released here, so
    // a surface id the script kept from an earlier call is no longer valid.
    if (state < 0 || state == eVideo_Finished) {
        VideoDraw_Reset();
        return SetTriple(result, -1, -1, -1);
    }
    if (!SurfaceExists()) {
        // Starts with a 1 x 1 surface and a 4-byte buffer until the frame size is known. Recording
        // the size as 1 also matters when a full-size surface has vanished: the size test below
        // then sees a difference and rebuilds both at the right size in the same call.
        g_VideoDraw.width = g_VideoDraw.height = 1;
        g_VideoDraw.surface = Surface_Create(1, 1);
        MAIN_CONSOLE("Surface Created!!! %d", static_cast<int>(g_VideoDraw.surface));
        DeleteBuffer();
        g_VideoDraw.buffer = BufferManager_Create(4, buffer_fixed, 1);
        MAIN_CONSOLE("CreateBuffer!!! %d", static_cast<int>(g_VideoDraw.buffer));
    }
    std::int32_t width = 0, height = 0;
    Video_FrameSize(&width, &height);
    // A size of 0 means there are no dimensions to use yet, so the present surface stays.
    if (width != 0 && height != 0 && (width != g_VideoDraw.width || height != g_VideoDraw.height)) {
        g_VideoDraw.width = width;
        g_VideoDraw.height = height;
        if (SurfaceExists()) {
            FreeSurface();
            MAIN_CONSOLE("Surface Free");
        }
        if (g_VideoDraw.buffer >= 0) {
            DeleteBuffer();
            MAIN_CONSOLE("Buffer delete");
        }
        g_VideoDraw.surface = CreateSurface(width, height);
        // Four bytes per RGBA pixel: 1920 x 1080 needs 8294400 bytes. Even at kVideoMaxSide on
        // both sides the product is 1073741824, which still fits 32 bits.
        const std::int32_t size = width * height * 4;
        g_VideoDraw.buffer = BufferManager_Create(size, buffer_fixed, 1);
        MAIN_CONSOLE("Surface Created!!! %d; W: %d H: %d\n", static_cast<int>(g_VideoDraw.surface), width, height);
        MAIN_CONSOLE("CreateBuffer!!! %d; size: %d\n", static_cast<int>(g_VideoDraw.buffer), size);
    }
    IBuffer* buffer = g_VideoDraw.buffer >= 0 ? BufferManager_Get(static_cast<int>(g_VideoDraw.buffer)) : nullptr;
    // The copy into the buffer happens inside this condition, so it comes before the transfer to
    // the surface. On failure the surface and buffer are kept for the next call.
    if (!buffer || g_VideoDraw.surface < 0 ||
        !Video_CopyFrame(buffer->Data(), static_cast<int>(g_VideoDraw.width), static_cast<int>(g_VideoDraw.height)))
        return SetTriple(result, -1, -1, -1);
    buffer->SetSurface(static_cast<int>(g_VideoDraw.surface), 0);
    SetTriple(result, 0, g_VideoDraw.surface, -1);
}

ZARNITH_ROUTINE(F_VideoSetVolume) {
    Video_SetVolume(ArgReal(argc, args, 0));
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_VideoPause) {
    Video_Pause();
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_VideoResume) {
    Video_Resume();
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_VideoEnableLoop) {
    // Script numbers are doubles, so anything above 0.5 counts as true: 1 turns looping on, 0.5
    // and 0 turn it off.
    Video_EnableLoop(ArgReal(argc, args, 0) > 0.5);
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_VideoSeekTo) {
    Video_SeekTo(ArgReal(argc, args, 0));
    SetNumber(result, 0);
}
ZARNITH_ROUTINE(F_VideoGetDuration) { SetNumber(result, Video_GetDuration()); }
ZARNITH_ROUTINE(F_VideoGetPosition) { SetNumber(result, Video_GetPosition()); }
ZARNITH_ROUTINE(F_VideoGetStatus) { SetNumber(result, Video_GetStatus()); }
// Gives 0 whatever the player's state; it does not ask the player.
ZARNITH_ROUTINE(F_VideoGetFormat) { SetNumber(result, 0); }
ZARNITH_ROUTINE(F_VideoIsLooping) { SetNumber(result, Video_IsLooping() ? 1 : 0); }
ZARNITH_ROUTINE(F_VideoGetVolume) { SetNumber(result, Video_GetVolume()); }

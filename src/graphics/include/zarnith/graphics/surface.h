// Surfaces: render-target pages that scripts create, draw into, draw from, read back and save,
// and the target stack that sends drawing into a surface and brings back the previous target,
// viewport and view afterwards. The application surface (the one the room is drawn into) is an
// ordinary surface whose id the room drawing keeps in g_ApplicationSurface. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zarnith/graphics/math/matrix.h"

class TBitmap;

constexpr std::int32_t kNoApplicationSurface = std::int32_t(0xFEEEDEAD);
// Nested slot-0 targets a script may hold.
constexpr int kSurfaceStackSize = 17;

struct SSurface {
    std::int32_t id = -1;       // the handle scripts hold
    std::int32_t texture = -1;  // texture id of its render-target page; -1 while it has none
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// What one slot-0 push saved, to be restored by its pop.
struct SSurfaceStackEntry {
    std::int32_t viewport[4] = {};   // x, y, w, h before the push
    float view[5] = {};              // x, y, w, h, angle: the active camera's or the ortho view
    SMatrix44 viewMatrix;            // the active camera's (only when saved from one)
    SMatrix44 projMatrix;
    bool fromCamera = false;         // the view came from the active camera
    bool cullSuspended = false;      // the frame's sprite-culling switch before the push
    std::uint8_t orthographic = 1;   // g_OrthoProjection before the push
    std::int32_t targets[4] = {-1, -1, -1, -1};
};

struct SSurfaceState {
    // 128 chained buckets keyed by id & 127; new records go at a bucket's tail.
    std::vector<std::unique_ptr<SSurface>> buckets[128];
    std::int32_t count = 0;                        // records in the map
    std::int32_t nextId = 0;                       // next id to try; never reset, so ids are not reused
    bool depthEnabled = true;                      // new render targets get a depth buffer
    std::int32_t current[4] = {-1, -1, -1, -1};    // surface bound to colour slots 0..3; -1 the back buffer
    SSurfaceStackEntry stack[kSurfaceStackSize];   // one entry per slot-0 push
    std::int32_t depth = 0;                        // entries in use
};
extern SSurfaceState g_Surfaces;

// -1 for a new surface; an existing id gets a new texture. -1 on failure (the record goes).
int Surface_Create(int width, int height, int id = -1);
void Surface_Free(int id, bool force);
// Device reset and shutdown: every surface goes, the application surface's id with them.
void Surface_FreeAll();
bool Surface_Resize(int id, int width, int height);
bool Surface_Exists(int id);
SSurface* Surface_Find(int id);
int Surface_GetWidth(int id);
int Surface_GetHeight(int id);
int Surface_GetTexture(int id);
bool Surface_InStack(int id);
bool Surface_PushTarget(int slot, int id);
bool Surface_PopTarget();
int Surface_GetTarget(int slot);
int Surface_GetTarget0();
// The rectangle as a new 32-bit bitmap; pixels outside the surface are 0. Null when the surface or
// its texture is missing or nothing could be read.
TBitmap* Surface_GrabBitmap(int id, int x, int y, int width, int height);
// Pixels of the rectangle (RGBA, freed with MEM_FREE), or null; a surface without its texture
// reads as a missing one.
std::uint8_t* Surface_ReadPixels(int id, int x, int y, int width, int height);
// Replaces the destination rectangle with the source's pixels (no blending). False when either
// surface or its texture is missing.
bool Surface_Copy(int dest, int x, int y, int src, int xs, int ys, int ws, int hs);

// Draws the whole surface stretched over (x, y, width, height); false when it or its texture is
// missing or a size is not positive.
bool Surface_DrawStretched(int id, float x, float y, float width, float height, std::uint32_t colour, float alpha);

// True when w x h RGBA pixels of script-given sizes may be allocated: both 1..16384, sized in 64 bits.
bool Surface_SizeAllowed(std::int64_t width, std::int64_t height);

// The back-end entry points, the only way the graphics core reaches the GPU.
//
// Two libraries define every function declared here and a program links exactly one of them:
// zarnith::render_backend draws through the GPU layer (src/platform/gpu), and
// zarnith::render_backend_recording keeps what it is handed (calls, states, matrices) so the
// core can be tested without pixels. Both link zarnith::graphics. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/graphics/matrix.h"

// Matrix slots; world.view and world.view.projection (3 and 4) are derived by the back end.
enum MatrixSlot : int {
    kMatrixView = 0,
    kMatrixProjection = 1,
    kMatrixWorld = 2,
    kMatrixWorldView = 3,
    kMatrixWorldViewProjection = 4,
};

// Draws what the vertex batch holds, then flushes the render-state manager. Everything that
// changes what a draw uses calls it first.
void GR_D3D_FlushVerts();

// Matrices. Slots 0-2; callers keep them in range. The setters do nothing without a device.
void GR_D3D_GetMatrix(int slot, SMatrix44* out);
void GR_D3D_SetMatrix(int slot, const SMatrix44& matrix);
void GR_D3D_SetMatrixDirty(int slot, const SMatrix44& matrix);  // and GR_MarkMatricesDirty
// Null keeps that matrix.
void GR_D3D_SetMatrices(const SMatrix44* world, const SMatrix44* view, const SMatrix44* projection);

// States in the render-state manager's numbering; unknown ids and stages are ignored.
void GR_D3D_SetRenderState(int id, std::uint32_t value);
void GR_D3D_SetSamplerState(int stage, int id, std::uint32_t value);
void GR_D3D_ResetRenderStates();
// One level: a save replaces what was saved before.
void GR_D3D_SaveRenderStates();
void GR_D3D_RestoreRenderStates();

// Lights 0-7; colour words are 0xBBGGRR. Out-of-range indices are ignored.
void GR_D3D_SetDirectionalLight(int index, float x, float y, float z, std::uint32_t colour);
void GR_D3D_SetPointLight(int index, float x, float y, float z, float range, std::uint32_t colour);
void GR_D3D_EnableLight(int index, std::uint8_t enabled);
void GR_D3D_SetAmbientLight(std::uint32_t colour);

// ---- display, frame and batch ----------------------------------------------------------------

// The back end's texture record; opaque to the core.
struct STexture;

// PrimitiveType: what a batch draws.
enum PrimitiveType : int {
    kPrimPointList = 1,
    kPrimLineList = 2,
    kPrimLineStrip = 3,
    kPrimTriangleList = 4,
    kPrimTriangleStrip = 5,
    kPrimTriangleFan = 6,
};

// Display flags of the game header.
constexpr std::uint32_t kDisplayFullScreen = 0x1;
constexpr std::uint32_t kDisplayVSync = 0x2;
constexpr std::uint32_t kDisplayInterpolate = 0x8;
constexpr std::uint32_t kDisplayShowOnce = 0x4000;

// Device and swap chain for the window (null: the back end makes its own window when there is a
// display, or draws headless). False when no device could be made.
bool GR_D3D_InitDisplay(void* window, int width, int height, std::uint32_t flags);
bool GR_D3D_HasDevice();
void GR_D3D_Shutdown();
int GR_D3D_GetBackBufferWidth();
int GR_D3D_GetBackBufferHeight();
int GR_D3D_GetSwapChainWidth();
int GR_D3D_GetSwapChainHeight();
int GR_D3D_GetDisplayWidth();
int GR_D3D_GetDisplayHeight();
void GR_D3D_SetViewport(int x, int y, int w, int h);
// One frame of a window change, and its last frame.
void GR_D3D_ApplyWindowRect();
void GR_D3D_ResizeWindow();
// Clears the current target: flags 1 colour (0xAABBGGRR word), 2 depth, 4 stencil.
void GR_D3D_Clear(std::uint32_t flags, std::uint32_t colour, float depth, std::uint32_t stencil);
// Pixels (RGBA bytes, top row first) of that rectangle of the drawn frame, clipped to it (w and h
// become what was read); null when nothing could be read. Freed with delete[].
std::uint8_t* GR_D3D_GrabScreen(int x, int y, int* w, int* h);

// Textures the core makes itself: RGBA bytes, rows top to bottom. Null on failure.
STexture* GR_D3D_CreateTexture(int width, int height, const void* rgba);
void GR_D3D_FreeTexture(STexture* texture);

// Room for n vertices of that primitive type, texture (null: the default texture) and vertex kind
// (stride 16, 24 or 36, or a vertex-format id), to be filled before the next back-end call. Null
// when the kind is not a known one: nothing was reserved.
void* GR_D3D_AllocVerts(int type, STexture* texture, std::uint32_t kind, int n);
void GR_D3D_UnallocVerts(int n);
constexpr int kMaxBatchVerts = 0x4000;
int GR_D3D_GetMaxBatchVerts();

void GR_D3D_BeginFrame();
void GR_D3D_EndFrame();
bool GR_D3D_Present();
bool GR_D3D_WaitForVSync();
// The main loop's figures for pacing: frames per second, refresh intervals a frame spans (0: not
// paced by vertical blanks) and its window-change countdown.
void GR_D3D_SetFrameTiming(int frameRate, int vblanksPerFrame, int windowChangeCountdown);
// Microseconds the last present spent in its pacing call.
std::int64_t GR_D3D_GetVSyncWaitTime();
float GR_D3D_GetRefreshRate();
// Vsync timing gave up (no output to wait on, or waits out of bounds): the main loop sleeps.
bool GR_D3D_SleepTimingForced();
// Game data of major version 2 or more (layer model): set before the display set-up.
void GR_D3D_SetLayerModel(bool layerModel);

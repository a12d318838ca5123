// The back-end entry points, the only way the graphics core reaches the GPU.
//
// Two libraries define every function declared here and a program links exactly one of them:
// zarnith::render_backend draws through the GPU layer (src/platform/gpu), and
// zarnith::render_backend_recording keeps what it is handed (calls, states, matrices) so the
// core can be tested without pixels. Both link zarnith::graphics. Main thread only.
#pragma once

#include <cstdint>

#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/texture_record.h"
#include "zarnith/graphics/vertex_buffer_record.h"

struct SVertexFormat;
struct SShaderProgram;

// Matrix slots; world.view and world.view.projection (3 and 4) are derived by the back end.
enum eMatrixSlot : int {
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
// Clears the colour (flags 1, a 0xAABBGGRR word) and depth and stencil (flags 2) of the bound
// targets. Only the viewport's area is cleared; a clear of the whole target sets depth 1.0 and
// stencil 0 whatever is asked.
void GR_D3D_Clear(std::uint32_t flags, std::uint32_t colour, float depth, std::uint32_t stencil);
// Pixels (RGBA bytes, top row first) of that rectangle of the drawn frame, clipped to it (w and h
// become what was read); null when nothing could be read. Freed with delete[].
std::uint8_t* GR_D3D_GrabScreen(int x, int y, int* w, int* h);

// Display settings the next window change builds the swap chain with.
void GR_D3D_SetAntialias(int level);
void GR_D3D_SetVSync(bool on);

// ---- the game window ---------------------------------------------------------------------------
// Each does nothing, or answers false, when there is no window (headless).

// Screen rectangles of the window's client area and of the window with its frame.
struct SWindowRects {
    int clientX = 0, clientY = 0, clientW = 0, clientH = 0;
    int outerX = 0, outerY = 0, outerW = 0, outerH = 0;
};
bool GR_D3D_GetWindowRects(SWindowRects* out);
void GR_D3D_SetWindowCaption(const char* utf8);
// Moves the window so that its client area's top-left corner lands at (x, y) on the screen.
void GR_D3D_MoveWindowClient(int x, int y);
// Shown, restored when minimised, raised and given the focus.
void GR_D3D_BringWindowToFront();
bool GR_D3D_WindowHasFocus();
// A cursor-table index: 0 arrow, 1 none, 2 cross ... 14 size-all.
void GR_D3D_SetCursorShape(int index);
// The system cursor in screen coordinates (0 when the desktop does not tell).
int GR_D3D_GetCursorX();
int GR_D3D_GetCursorY();
// Only while the window has the focus.
void GR_D3D_SetCursorPos(int x, int y);
// Requests the next window change applies: a client size (the window code's "requested size"),
// full screen, and keeping the window where it is instead of centring it.
void GR_D3D_RequestWindowSize(int width, int height);
void GR_D3D_RequestFullScreen(bool on);
void GR_D3D_KeepWindowPosition();
// Whether the swap chain is in full screen now (wanted, it can still be refused by an
// occluded output).
bool GR_D3D_FullScreenInForce();
// Desktop rectangles (left, top, right, bottom) of the displays, in the system's order.
int GR_D3D_GetDisplayRects(int* rects, int maxDisplays);

// ---- textures --------------------------------------------------------------------------------
// A texture holds a CPU copy, an image blob ("RAW ", PNG, "fioq", "2zoq") decoded when needed, or
// nothing (render targets); its GPU copy is made when first bound, targeted or prefetched.

// Width or height 0 gives an empty record. Render targets (kTexCreateRenderTarget) have no CPU
// copy and are not clamped; other textures are clamped to the maximum size.
STexture* GR_D3D_CreateTexture(int width, int height, int mipCount, std::uint32_t flags, int format);
// A 32-bit RGBA texture holding a copy of the pixels (clamped to the maximum size).
STexture* GR_D3D_CreateTextureFromPixels(const void* pixels, int width, int height, STextureInfo* info);
// References the blob (not copied); only its header is read now. Null for an unknown form.
// Unscalable images are never halved by the texture global scale.
STexture* GR_D3D_CreateTextureFromImage(const void* image, int size, STextureInfo* info, int format, bool scalable);
// Writes pixels into the CPU copy (and the GPU copy when there is one), repeating the last column
// and row once when smaller than the texture.
bool GR_D3D_SetTextureData(STexture* texture, int unused, int width, int height, const void* pixels);
bool GR_D3D_UpdateTextureRegion(STexture* texture, int x, int y, int width, int height);
void GR_D3D_PrefetchTexture(STexture* texture);
void GR_D3D_UploadDecodedTexture(STexture* texture, const void* pixels, int width, int height);
// Drops the GPU copy (made again when next needed) and takes the texture off the target stack.
void GR_D3D_FlushTexture(STexture* texture);
// GR_D3D_FlushTexture on every texture there is (all) or on those not kept (flag kTexKeep).
void GR_D3D_FlushTextures(bool all);
void GR_D3D_ReleaseTexture(STexture* texture);
// Destroys any texture. A texture that is still a colour target raises a script error and stays.
void GR_D3D_FreeSurface(STexture* texture);
int GR_D3D_GetMaxTextureSize();
void GR_D3D_PreloadTexture(STexture* texture);
void GR_D3D_SetTexturePriority(STexture* texture, int priority);

// Sampler stages 0-7 (null: the default white texture). Callers flush the batch first.
void GR_D3D_SetTexture(int stage, STexture* texture);
void GR_D3D_SetTextureEx(int stage, STexture* texture, bool force);
void GR_D3D_ResetTextureStages();
// The render-target stack: eight levels of four colour slots and a depth owner. A push copies the
// current level (false at the last one); setting slot 0 also makes the texture the depth owner.
bool GR_D3D_PushRenderTarget();
bool GR_D3D_PopRenderTarget();
bool GR_D3D_SetRenderTarget(int slot, STexture* texture);
void GR_D3D_StateResetHook(int mode);

// Pixels of a rectangle of the texture as RGBA bytes (width x height, freed with MEM_FREE); parts
// outside the texture read 0. Null when nothing of it lies on the texture or the size is not one
// a texture can have (above 16384).
std::uint8_t* GR_D3D_ReadPixels(STexture* texture, int x, int y, int width, int height);
std::uint8_t* GR_D3D_GetTexturePixels(STexture* texture, int x, int y, int width, int height);
// Writes RGBA pixels (width x height) at (x, y), clipped to the texture.
void GR_D3D_WritePixels(const void* pixels, STexture* texture, int x, int y, int width, int height);
// Draws a rectangle of src at (x, y) of the bound target, whose size is dest's.
void GR_D3D_CopySurfaceRect(STexture* dest, int x, int y, STexture* src, int sx, int sy, int width, int height);

// Room for n vertices of that primitive type, texture (null: the default texture) and vertex kind
// (stride 16, 24 or 36, or a vertex-format id), to be filled before the next back-end call. Null
// when the kind is not a known one: nothing was reserved.
void* GR_D3D_AllocVerts(int type, STexture* texture, std::uint32_t kind, int n);
void GR_D3D_UnallocVerts(int n);
constexpr int kMaxBatchVerts = 0x4000;
int GR_D3D_GetMaxBatchVerts();
// The bytes of the smallest dynamic buffer: script vertex buffers are copied into the batch in
// chunks of at most this many bytes (and kMaxBatchVerts vertices).
constexpr std::int32_t kVertexChunkBytes = 0x90000;
int GR_D3D_GetVertexChunkBytes();

// The back end's input description of a finished vertex format, kept in the format until it is
// freed.
void GR_D3D_BuildVertexFormatLayout(SVertexFormat* format);
void GR_D3D_FreeVertexFormatData(SVertexFormat* format);

// Device copies of frozen script vertex buffers. Creation refuses (false, with the vertex-format
// message) a kind that names no layout; otherwise failures are reported, not returned. Flags bit 1
// (2): dynamic and CPU-writable. Drawing flushes the batch first; a record without a device buffer
// draws nothing.
bool GR_D3D_CreateVertexBuffer(SD3DVertexBuffer* record, std::uint32_t kind, int count, std::uint32_t flags);
void GR_D3D_UploadVertexBuffer(SD3DVertexBuffer* record, const void* data, int length);
void GR_D3D_DrawVertexBuffer(int type, int count, int offset, std::uint32_t kind, STexture* texture,
                             SD3DVertexBuffer* record);
void GR_D3D_ReleaseVertexBuffer(SD3DVertexBuffer* record);
bool GR_D3D_CanDrawFrozen(int type);  // fans go through the batch
bool GR_D3D_FrozenBufferValid();
bool GR_D3D_CanDrawFormat(std::uint32_t usageMask);  // position and colour present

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
// The debug overlay's per-frame counters: texture binds and batch draws since the last reset,
// which is their only one; the graphics frame resets them as each frame begins.
void GR_D3D_GetFrameCounters(int* textureBinds, int* batchDraws);
void GR_D3D_ResetFrameCounters();
// Game data of major version 2 or more (layer model): set before the display set-up.
void GR_D3D_SetLayerModel(bool layerModel);

// ---- game shaders ------------------------------------------------------------------------------
// The selection (g_CurrentShader, g_BaseTextureStage) and the asset records are the core's
// (zarnith/graphics/shader.h); a draw uses the current shader when it has a compiled record.

// Parses a shader's two reflection blobs (each with the bytes readable from it) and makes its
// device objects: the new index in the back end's table, -1 when the vertex stage cannot be used
// here, -2 when the pixel stage cannot (a console line names the fault). The table only grows.
int GR_D3D_CompileShader(const char* name, const std::uint8_t* vertexBlob, std::uint32_t vertexRoom,
                         const std::uint8_t* pixelBlob, std::uint32_t pixelRoom);
// A compiled shader's tables; null for an index not in the table.
SShaderProgram* GR_D3D_GetShaderProgram(int index);
// Writes into a uniform of the current shader (its handle checked by the caller); the device copy
// follows at the next draw.
bool GR_D3D_SetShaderConstants(int handle, const void* data, int bytes);
// Device reset: the device objects of every compiled shader go, and come back with their
// uniform values.
void GR_D3D_ReleaseShaders();
void GR_D3D_RecreateShaders();

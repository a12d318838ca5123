/*
 * Runs the graphics side of a frame: start-up and shutdown, beginning and ending frames, window
 * changes, viewport, view matrices and common render states. g_GraphicsFrame holds the sizes and
 * the view that these steps share. Setting a view stores its bounds and marks the matrices dirty,
 * and GR_UpdateCullBounds later turns the bounds into the culling box. GR_D3D_Init has to come
 * first, and GR_BeginFrame and GR_EndFrame enclose the drawing; both return false without a
 * device.
 */
#include "zarnith/graphics/frame.h"

#include <cmath>

#include "zarnith/foundation/profiler.h"
#include "zarnith/graphics/debug_overlay.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/platform/os.h"

SGraphicsFrame g_GraphicsFrame;

namespace {

// A back buffer dimension of zero or less sets no limit, and the requested value stays.
void ClampToBackBuffer(int* w, int* h) {
    const int maxW = GR_D3D_GetBackBufferWidth(), maxH = GR_D3D_GetBackBufferHeight();
    if (maxW > 0 && *w > maxW) *w = maxW;
    if (maxH > 0 && *h > maxH) *h = maxH;
}

// Stores the upright box that encloses the view, rotated about its centre. A view of 100 by 50 at
// 90 degrees becomes 50 by 100: from x + 25 to x + 75, and from y - 25 to y + 75.
void ComputeViewBounds(float x, float y, float w, float h, float angle) {
    float* b = g_GraphicsFrame.viewBounds;
    if (std::fabs(angle) < 0.001f) {
        // An unrotated view is widened by just under one pixel on each side.
        b[0] = x - 0.999f, b[1] = y - 0.999f, b[2] = x + w + 0.999f, b[3] = y + h + 0.999f;
        return;
    }
    const float a = angle * kDegToRad;
    const float c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    const float bw = c * w + s * h, bh = s * w + c * h;
    b[0] = x + (w - bw) / 2, b[2] = x + (w + bw) / 2;
    b[1] = y + (h - bh) / 2, b[3] = y + (h + bh) / 2;
}

}  // namespace

bool GR_D3D_Init(void* window, int width, int height, std::uint32_t flags) {
    SGraphicsFrame& f = g_GraphicsFrame;
    GR_D3D_SetLayerModel(f.layerModel);
    const bool result = GR_D3D_InitDisplay(window, width, height, flags);
    // The display set-up settles the size (the output's in full screen).
    f.backbufferW = GR_D3D_GetBackBufferWidth();
    f.backbufferH = GR_D3D_GetBackBufferHeight();
    f.texInterpolate = (flags & kDisplayInterpolate) != 0;
    SMatrix44 identity{};
    identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
    GR_D3D_SetMatrix(kMatrixWorld, identity);
    // A white texture kept from an earlier start-up keeps a slot, so its id stays true; one whose
    // page was freed since is made again.
    STexture* keptWhite = Texture_GetBackend(f.whiteTextureId) == f.whiteTexture ? f.whiteTexture : nullptr;
    // The kept white texture had to be looked up before this reset and is registered again after
    // it, so its id may change.
    Texture_ResetTable();
    f.whiteTexture = keptWhite;
    f.whiteTextureId = keptWhite ? Texture_AddBackendTexture(keptWhite, 1, 1) : -1;
    g_RenderStateManager.Reset();
    GR_ResetDeviceStates();
    GR_D3D_Clear(7, 0, 1.0f, 0);
    const int sw = GR_D3D_GetSwapChainWidth(), sh = GR_D3D_GetSwapChainHeight();
    // The flush comes before the new viewport, so that waiting vertices are drawn with the one
    // they were meant for.
    if (GR_D3D_HasDevice()) {
        GR_D3D_FlushVerts();
        f.viewport[0] = 0, f.viewport[1] = 0, f.viewport[2] = sw, f.viewport[3] = sh;
        GR_D3D_SetViewport(0, 0, sw, sh);
    }
    GR_SetOrthoView(0, 0, float(sw), float(sh), 0);
    // Reached on a first start or when the old texture is gone. Drawing without a picture, such as
    // the debug bars, uses this single white pixel.
    if (f.whiteTextureId == -1) {
        const std::uint32_t white = 0xFFFFFFFFu;
        f.whiteTextureId = Texture_CreateFromImageData(1, 1, &white, 4);
        f.whiteTexture = Texture_GetBackend(f.whiteTextureId);
    }
    GR_InitCircleTable();
    VertexBuffer_InstallBufferAccess();
    Debug_InitOverlay();
    // The set-up above runs to its end even when the display failed; only the result tells the
    // caller.
    return result;
}

void GR_Shutdown() {
    SGraphicsFrame& f = g_GraphicsFrame;
    // Only through the table, and only while its page still holds it: a table freed first has
    // freed it already.
    if (f.whiteTexture && Texture_GetBackend(f.whiteTextureId) == f.whiteTexture) Texture_Free(f.whiteTextureId);
    // Surfaces and vertex buffers are released while the device still exists; GR_D3D_Shutdown
    // comes last.
    Surface_FreeAll();
    VertexBuffer_ReleaseDeviceBuffers();
    f.whiteTexture = nullptr;
    f.whiteTextureId = -1;
    GR_D3D_Shutdown();
}

bool GR_BeginFrame() {
    const CProfileScope zone(PROFILE_PHASE, PHASE_START_FRAME);
    if (!GR_D3D_HasDevice()) return false;
    GR_D3D_BeginFrame();
    // Starts the total timing bar that Debug_DrawOverlay closes in GR_EndFrame.
    Debug_ResetTimingBars();
    return true;
}

bool GR_EndFrame(bool present) {
    const CProfileScope zone(PROFILE_PHASE, PHASE_END_FRAME);
    if (!GR_D3D_HasDevice()) return false;
    // Drawn before the frame is ended, so the overlay is part of the picture presented.
    Debug_DrawOverlay();
    GR_D3D_EndFrame();
    if (present) {
        const std::int64_t t0 = platform::Clock_Microseconds();
        GR_D3D_Present();
        // Leaves out the wait for the vertical sync: 5000 microseconds in all with 4200 of waiting
        // count as 800.
        g_GraphicsFrame.presentTime = platform::Clock_Microseconds() - t0 - GR_D3D_GetVSyncWaitTime();
        ++g_GraphicsFrame.frameCounter;
    } else {
        // A frame that is not presented still waits for the sync, but does not advance
        // frameCounter.
        GR_D3D_WaitForVSync();
        g_GraphicsFrame.presentTime = 0;
    }
    return true;
}

// Does one step per call. A countdown of 3 applies the window size on two calls, finishes the
// change on the third and then rests at 0.
void GR_WindowChangeStep() {
    std::int32_t& countdown = g_GraphicsFrame.windowChangeCountdown;
    if (countdown > 1) {
        GR_ApplyWindowSize();
        --countdown;
    } else if (countdown == 1) {
        GR_FinishWindowChange();
        countdown = 0;
    }
}

void GR_ApplyWindowSize() { GR_D3D_ApplyWindowRect(); }

bool GR_FinishWindowChange() {
    // Render targets do not outlive a change of the swap chain: games test surface_exists and
    // make theirs again, and the application surface is made again by the next room drawing.
    Surface_FreeAll();
    GR_D3D_ResizeWindow();
    GR_D3D_Clear(7, 0, 1.0f, 0);
    if (g_GraphicsFrame.layerModel)
        g_RenderStateManager.ForceFlush();
    else
        GR_ResetDeviceStates();
    return true;
}

void GR_SetBackbufferSize(int width, int height) {
    SGraphicsFrame& f = g_GraphicsFrame;
    ClampToBackBuffer(&width, &height);
    // Compared after clamping, so a request too large for a back buffer already at its limit
    // changes neither viewport nor view.
    if (width == f.backbufferW && height == f.backbufferH) return;
    f.backbufferW = width;
    f.backbufferH = height;
    if (GR_D3D_HasDevice()) {
        GR_D3D_FlushVerts();
        f.viewport[0] = 0, f.viewport[1] = 0, f.viewport[2] = width, f.viewport[3] = height;
        GR_D3D_SetViewport(0, 0, width, height);
    }
    GR_SetOrthoView(0, 0, float(width), float(height), 0);
}

void GR_GetBackbufferSize(int* width, int* height) {
    *width = g_GraphicsFrame.backbufferW;
    *height = g_GraphicsFrame.backbufferH;
}

void GR_SetViewport(int x, int y, int w, int h) {
    if (!GR_D3D_HasDevice()) return;
    GR_D3D_FlushVerts();
    int* v = g_GraphicsFrame.viewport;
    v[0] = x, v[1] = y, v[2] = w, v[3] = h;
    GR_D3D_SetViewport(x, y, w, h);
}

void GR_SetViewBounds(float x, float y, float w, float h, float angle) { ComputeViewBounds(x, y, w, h, angle); }

void GR_SetOrthoView(float x, float y, float w, float h, float angle) {
    float* r = g_GraphicsFrame.viewRect;
    r[0] = x, r[1] = y, r[2] = w, r[3] = h, r[4] = angle;
    ComputeViewBounds(x, y, w, h, angle);
    // Culling is suspended for any rotated view.
    g_GraphicsFrame.cullSuspended = angle != 0;
    const float a = angle * kDegToRad;
    // The eye stands 16000 in front of the view's centre. With the near plane at 1 and the far
    // plane at 32000, depths from -15999 to 16000 are visible.
    const float eye[3] = {x + w / 2, y + h / 2, -16000.0f}, at[3] = {x + w / 2, y + h / 2, 0.0f};
    // Turning the up vector by the negative angle rotates the view: 0 degrees gives (0, 1), and 90
    // degrees gives (-1, 0).
    const float up[3] = {std::sin(-a), std::cos(-a), 0.0f};
    SMatrix44 view, projection;
    Matrix_BuildLookAt(&view, eye, at, up);
    g_Projection.orthographic = 1;
    g_Projection.znear = 1.0f;
    g_Projection.zfar = 32000.0f;
    Matrix_BuildOrtho(&projection, w, -h * float(g_Projection.ySign), 1.0f, 32000.0f);
    GR_D3D_SetMatrices(nullptr, &view, &projection);
    GR_MarkMatricesDirty();
}

// Carries the view's corners through the inverse world matrix, so that the box can be compared
// with untransformed positions. It does nothing until a matrix has changed.
void GR_UpdateCullBounds() {
    if (!g_MatricesDirty) return;
    SMatrix44 m;
    GR_D3D_GetMatrix(kMatrixWorld, &m);
    SMatrix44 inverse = m;
    // A world matrix that cannot be inverted is used as it stands.
    if (Matrix_Invert(&inverse)) m = inverse;
    const float* b = g_GraphicsFrame.viewBounds;
    const float corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}};
    float minX = 3.4028235e38f, minY = 3.4028235e38f, maxX = -3.4028235e38f, maxY = -3.4028235e38f;
    for (const auto& c : corners) {
        // Truncation goes towards zero. With the world moved right by 100, a view from -0.999 to
        // 640.999 gives a box from -100 to 540.
        const float x = std::trunc(c[0] * m.m[0] + c[1] * m.m[4] + m.m[12]);
        const float y = std::trunc(c[0] * m.m[1] + c[1] * m.m[5] + m.m[13]);
        minX = std::fmin(minX, x), maxX = std::fmax(maxX, x);
        minY = std::fmin(minY, y), maxY = std::fmax(maxY, y);
    }
    float* cb = g_GraphicsFrame.cullBounds;
    cb[0] = minX, cb[1] = minY, cb[2] = maxX, cb[3] = maxY;
    g_MatricesDirty = false;
}

// Modes other than 1, 2 and 3 get the default pair 5 and 6. Colour and alpha use the same factors.
void GR_SetBlendMode(int mode) {
    std::uint32_t src = 5, dest = 6;
    if (mode == 1) src = 5, dest = 2;
    else if (mode == 2) src = 5, dest = 4;
    else if (mode == 3) src = 1, dest = 4;
    g_RenderStateManager.SetRenderState(kRS_SrcBlend, src);
    g_RenderStateManager.SetRenderState(kRS_SrcBlendAlpha, src);
    g_RenderStateManager.SetRenderState(kRS_DestBlend, dest);
    g_RenderStateManager.SetRenderState(kRS_DestBlendAlpha, dest);
}

void GR_SetTexFilterAll(bool on) {
    for (int stage = 0; stage < 8; ++stage) {
        g_RenderStateManager.SetSamplerState(stage, kSS_MagFilter, on ? 1 : 0);
        g_RenderStateManager.SetSamplerState(stage, kSS_MinFilter, on ? 1 : 0);
    }
}

// Stage 0 speaks for all eight, which holds as long as they are set together by
// GR_SetTexFilterAll.
bool GR_GetTexFilter() { return g_RenderStateManager.GetSamplerState(0, kSS_MagFilter) == 1; }

void GR_SetTexRepeatAll(bool on) {
    for (int stage = 0; stage < 8; ++stage) {
        // The address value is 0 for repeat and 1 otherwise, the reverse of the filter's values;
        // GR_GetTexRepeat relies on this.
        g_RenderStateManager.SetSamplerState(stage, kSS_AddressU, on ? 0 : 1);
        g_RenderStateManager.SetSamplerState(stage, kSS_AddressV, on ? 0 : 1);
    }
}

bool GR_GetTexRepeat() { return g_RenderStateManager.GetSamplerState(0, kSS_AddressU) == 0; }

void GR_SetLightingEnable(bool on) { g_RenderStateManager.SetRenderState(kRS_Lighting, on ? 1 : 0); }

void GR_ResetDeviceStates() {
    if (!GR_D3D_HasDevice()) return;
    g_BaseTextureStage = 0;
    GR_D3D_ResetRenderStates();
    g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 1);
    GR_D3D_SetTexture(g_BaseTextureStage, nullptr);
    GR_SetTexFilterAll(g_GraphicsFrame.texInterpolate);
    GR_D3D_FlushVerts();
    // Comes last so that the flush covers the states set above.
    g_RenderStateManager.ForceFlush();
}

// The first byte is the lowest: bytes 0x11, 0x22, 0x33, 0x44 give 0x44332211. A failed grab
// returns 0, the same as a pixel of zeros. The grabbed buffer belongs to this function and is
// deleted here.
std::uint32_t GR_GetPixel(int x, int y) {
    int w = 1, h = 1;
    std::uint8_t* pixels = GR_D3D_GrabScreen(x, y, &w, &h);
    if (!pixels) return 0;
    const std::uint32_t pixel = std::uint32_t(pixels[0]) | (std::uint32_t(pixels[1]) << 8) |
                                (std::uint32_t(pixels[2]) << 16) | (std::uint32_t(pixels[3]) << 24);
    delete[] pixels;
    return pixel;
}

// Sets the same kind of view as GR_SetOrthoView but leaves viewRect and viewBounds alone, so the
// culling box is still derived from the earlier bounds. It also sets g_OrthoProjection, which
// GR_SetOrthoView does not do itself.
void GR_SetOrthoMatrices(float x, float y, float w, float h, float angle) {
    g_GraphicsFrame.cullSuspended = angle != 0;
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float phi = -angle * 3.1415927f / 180.0f;
    const float eye[3] = {cx, cy, -16000.0f}, at[3] = {cx, cy, 0.0f}, up[3] = {std::sin(phi), std::cos(phi), 0.0f};
    SMatrix44 view;
    Matrix_BuildLookAt(&view, eye, at, up);
    GR_D3D_SetMatrix(kMatrixView, view);
    GR_MarkMatricesDirty();

    g_Projection.orthographic = 1;
    g_Projection.znear = 1.0f;
    g_Projection.zfar = 32000.0f;
    SMatrix44 projection;
    Matrix_BuildOrtho(&projection, w, -h * float(g_Projection.ySign), 1.0f, 32000.0f);
    GR_D3D_SetMatrix(kMatrixProjection, projection);
    GR_MarkMatricesDirty();
    g_OrthoProjection = 1;
}

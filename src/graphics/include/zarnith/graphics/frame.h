// The graphics core's layer over the back end: start-up and shutdown, the drawing frame around
// each game step, window and back-buffer size changes, viewport, view and culling bounds, and the
// state shortcuts the rest of the engine uses.
#pragma once

#include <cstdint>

#include "zarnith/graphics/math/matrix.h"

struct STexture;

struct SGraphicsFrame {
    std::int32_t backbufferW = 640, backbufferH = 480;  // g_BackbufferSize: the frame the game draws into
    std::int32_t viewport[4] = {-1, -1, -1, -1};        // g_Viewport: x, y, w, h last set
    float viewRect[5] = {-1, -1, -1, -1, -1};           // g_ViewRect: x, y, w, h, angle of the last ortho view
    float viewBounds[4] = {};                           // g_ViewBounds: left, top, right, bottom in the world
    float cullBounds[4] = {};                           // g_CullBounds: min x, min y, max x, max y before the world transform
    bool cullSuspended = false;                         // sprites are not culled: a view with an angle is applied
    std::int32_t whiteTextureId = -1;                   // g_WhiteTextureId: page of the 1x1 white texture; -1 none
    STexture* whiteTexture = nullptr;                   // g_WhiteTexture: that page's back-end texture
    bool texInterpolate = false;                        // g_TexInterpolate: display flag 8
    std::int64_t presentTime = 0;                       // g_PresentTime: microseconds of the last present less its vblank wait
    bool layerModel = false;                            // game data of major version 2 or more
    std::int32_t windowChangeCountdown = 0;             // frames left of a window change; the window code starts it at 10
    std::int32_t frameCounter = 0;                      // presented frames; stamps the view-area cache
};
extern SGraphicsFrame g_GraphicsFrame;

// Start-up: returns what the display set-up returned (false: no device, start-up stops).
bool GR_D3D_Init(void* window, int width, int height, std::uint32_t flags);
void GR_Shutdown();

bool GR_BeginFrame();
bool GR_EndFrame(bool present);

// The main loop's window-change step: applies the window rectangle while the countdown is above
// 1, finishes the change at 1, counting down each frame.
void GR_WindowChangeStep();
void GR_ApplyWindowSize();
bool GR_FinishWindowChange();
void GR_SetBackbufferSize(int width, int height);
void GR_GetBackbufferSize(int* width, int* height);
void GR_SetViewport(int x, int y, int w, int h);
void GR_SetOrthoView(float x, float y, float w, float h, float angle);
void GR_SetViewBounds(float x, float y, float w, float h, float angle);
void GR_UpdateCullBounds();

void GR_SetBlendMode(int mode);
void GR_SetTexFilterAll(bool on);
bool GR_GetTexFilter();
void GR_SetTexRepeatAll(bool on);
bool GR_GetTexRepeat();
void GR_SetLightingEnable(bool on);
void GR_ResetDeviceStates();
// 0xAABBGGRR of the drawn frame at (x, y); 0 when nothing could be read.
std::uint32_t GR_GetPixel(int x, int y);

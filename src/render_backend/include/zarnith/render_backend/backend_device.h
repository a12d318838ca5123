// The device the back end draws with, its swap chain and window modes, and the reporter every
// GPU-layer call result goes through. Until a device exists the matrix setters, the state flush
// and the frame calls do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "zarnith/platform/gpu/gpu_device.h"
#include "zarnith/platform/gpu/swap_chain.h"
#include "zarnith/render_backend/textures.h"

extern platform::gpu::Device* GR_D3D_Device;          // null before display set-up and after shutdown
extern platform::gpu::CDeviceContext* GR_D3D_Context;  // its immediate context

struct SD3DDeviceState {
    std::uint32_t featureLevel = platform::gpu::kFeatureLevel11_0;  // of GR_D3D_Device
    bool deviceLostReported = false;  // a lost device was reported: quiet until it is made again

    platform::gpu::SwapChain* swapChain = nullptr;          // g_SwapChain
    platform::gpu::CTexture2D* swapBuffer = nullptr;         // its buffer 0
    platform::gpu::CRenderTargetView* swapView = nullptr;    // view of buffer 0
    platform::gpu::TWindowHandle window = nullptr;           // as given to the display set-up, or ours
    bool ownsWindow = false;                                // the window was made by the display set-up
    std::uint32_t flags = 0;                                // display flags as given
    bool texInterpolate = false;                            // display flag 8, for the core's state reset
    bool flag16 = false;                                    // display flag 16, for the window code
    int windowW = 0, windowH = 0;                           // swap-chain buffers and client area
    int swapW = 0, swapH = 0;                               // size last given to the swap-chain creation
    int backW = 0, backH = 0;                               // back-buffer render texture
    int displayW = 0, displayH = 0;                         // the output's desktop size
    bool fullScreenWanted = false;
    bool fullScreenInForce = false;                         // false while the output refuses full screen
    int pendingW = -1, pendingH = -1;                       // windowed size to apply; -1 none
    int rememberedW = -1, rememberedH = -1;                 // windowed size to return to from full screen
    int lastWindowedW = 0, lastWindowedH = 0;               // last windowed size applied
    bool vsync = false;                                     // present with sync interval 1
    int antialias = 0;                                      // samples for render targets
    std::uint32_t supportedAntialias = 0;                   // bits 2, 4, 8, 16
    int maxTextureSize = 16384;                             // by feature level
    bool resizing = false;                                  // while the swap chain is resized
    bool keepPosition = false;                              // the window need not be moved
    bool showPending = false;                               // the present shows the window first
    int viewport[4] = {0, 0, 0, 0};                         // x, y, w, h last set
    STexture* defaultTexture = nullptr;                     // 16x16 white, bound for a null texture
    STexture* backBufferTexture = nullptr;                  // what every frame is drawn into
};
extern SD3DDeviceState g_D3DDeviceState;

// Nothing for a success or once a lost device was reported. Otherwise shows the failure (call
// name, line, file name from its last separator on) in the message box, or prints it on the main
// console when the device was removed for no other reason than its removal.
void GR_D3D_CheckResult(platform::gpu::Result hr, const char* call, const char* file, int line);

// Display set-up and its parts, in the order they run.
bool GR_D3D_CreateDevice();
void GR_D3D_CreateSwapChain(platform::gpu::TWindowHandle window, int width, int height, std::uint32_t flags);
void GR_D3D_RecreateDefaultTextures();  // the default and back-buffer textures
void GR_D3D_RecreateBackBufferTexture();
// While the back buffer and the swap chain's buffer agree in size the window's own buffer stands
// in for the back buffer (where the window can hold it): frames that clear it first are drawn
// straight into the window. Returns the back buffer's texture when it is shown as is, else null.
platform::gpu::CTexture2D* GR_D3D_OfferWindowStandIn();
void GR_D3D_FreeDefaultTextures();
void GR_D3D_ResetDevice();

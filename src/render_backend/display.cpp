// Device, swap chain, window modes, default textures and the viewport. The game never draws into
// the swap chain: it draws into the back-buffer render texture, which the present copies over
// (or which the window's own buffer stands in for while their sizes agree: see present.cpp).
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/vertex_buffer.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/vertex_batch.h"

using namespace platform::gpu;

namespace {

// The wrapped call is an argument, so it runs exactly once even when the reporter stays quiet
// after a lost device.
#define CHECK(call, name) GR_D3D_CheckResult((call), name, __FILE__, __LINE__)

// Clears the pointer as well, so a second release does nothing and later null tests see that the
// object is gone.
template <typename T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Tests run from the highest level down and the first match wins: level 10_1 fails the 11_0 test,
// passes the 10_0 one and gives 8192.
int MaxTextureSize(std::uint32_t level) {
    if (level >= kFeatureLevel11_0) return 16384;
    if (level >= kFeatureLevel10_0) return 8192;
    if (level >= kFeatureLevel9_3) return 4096;
    return 2048;
}

void UnbindTargets() { GR_D3D_Context->OMSetRenderTargets(0, nullptr, nullptr); }

// With a context present, ReleaseDevice has already freed the default textures, so
// GR_D3D_FreeDefaultTextures must bear a second call here.
void ReleaseDeviceObjects() {
    VertexBuffer_ReleaseDeviceBuffers();
    GR_D3D_FreeDefaultTextures();
    GR_D3D_ReleaseAllTextureCopies();
    GR_D3D_ReleaseBatch();
    GR_D3D_ReleaseShaders();
    GR_D3D_ReleaseStates();
}

void ReleaseDevice() {
    SD3DDeviceState& d = g_D3DDeviceState;
    // The back buffer goes before the swap chain: while the window stands in for it, a chain
    // released first would copy the window's pixels back into a texture about to be freed.
    if (GR_D3D_Context) {
        UnbindTargets();
        GR_D3D_FreeDefaultTextures();
    }
    ReleaseRef(d.swapView);
    ReleaseRef(d.swapBuffer);
    ReleaseRef(d.swapChain);
    g_AdapterInfo.device = g_AdapterInfo.context = g_AdapterInfo.swapChain = nullptr;
    // Direct3D 11 may put off destroying released objects. With nothing bound, the flush lets the
    // old swap chain go before another is made for the same window.
    if (GR_D3D_Context) {
        UnbindTargets();
        GR_D3D_Context->Flush();
    }
    ReleaseDeviceObjects();
    if (GR_D3D_Context) GR_D3D_Context->Release();
    GR_D3D_Context = nullptr;
    ReleaseRef(GR_D3D_Device);
}

// Everything made on a new device, after its swap chain.
void MakeDeviceObjects() {
    if (!GR_D3D_Device) return;
    g_D3DDeviceState.maxTextureSize = MaxTextureSize(g_D3DDeviceState.featureLevel);
    GR_D3D_RecreateDefaultTextures();
    GR_D3D_CreateBuiltinLayouts();
    GR_D3D_RecreateShaders();
    VertexBuffer_RecreateDeviceBuffers();
    // A new context starts from default state, so whatever was set on the old one has to be sent
    // again, group by group.
    g_D3DStateObjects.dirtyGroups = kD3DDirtyAll;
    // A new device starts drawing into its back buffer, on a stack of one level.
    SD3DTextures& x = g_D3DTextures;
    // Runs after GR_D3D_RecreateDefaultTextures, because the base level takes its colour slot and
    // its depth from the back-buffer texture made there.
    x.level = 0;
    x.levels[0] = SD3DTargetLevel();
    x.levels[0].slots[0] = x.levels[0].depthOwner = g_D3DDeviceState.backBufferTexture;
    for (STexture*& stage : x.stages) stage = nullptr;
    GR_D3D_ApplyRenderTargets();
}

// Game code reads the adapter through the core ("os_get_info").
void RecordAdapter() {
    SAdapterInfo& info = g_AdapterInfo;
    // Stored before the adapter is queried, so the device and context are on record even when the
    // query fails.
    info.device = GR_D3D_Device;
    info.context = GR_D3D_Context;
    Adapter* adapter = nullptr;
    if (Failed(GR_D3D_Device->GetAdapter(&adapter))) return;
    SAdapterDesc desc{};
    if (Succeeded(adapter->GetDesc(&desc))) {
        // The length is bounded by the array, so a description that fills it without a terminator
        // is still read correctly.
        info.description.assign(desc.description, strnlen(desc.description, sizeof(desc.description)));
        info.vendorId = desc.vendorId;
        info.deviceId = desc.deviceId;
        info.dedicatedVideoMemory = desc.dedicatedVideoMemory;
    }
    adapter->Release();
}

}  // namespace

bool GR_D3D_CreateDevice() {
    // A new device may report its own loss, so the silence left by the previous one ends here.
    g_D3DDeviceState.deviceLostReported = false;
    static const eFeatureLevel kLevels[] = {kFeatureLevel11_1, kFeatureLevel11_0, kFeatureLevel10_1, kFeatureLevel10_0,
                                           kFeatureLevel9_3,  kFeatureLevel9_2,  kFeatureLevel9_1};
    Result r = kFail;
    for (std::uint32_t type : {std::uint32_t(kDriverHardware), std::uint32_t(kDriverWarp)}) {
        eFeatureLevel level = kFeatureLevel11_0;
        r = CreateDevice(type, kCreateDeviceBgraSupport, kLevels, 7, &GR_D3D_Device, &level, &GR_D3D_Context);
        // A runtime that does not know level 11_1 rejects the whole list as an invalid argument.
        // The second try skips that first entry and passes the remaining six.
        if (r == kInvalidArg)
            r = CreateDevice(type, kCreateDeviceBgraSupport, kLevels + 1, 6, &GR_D3D_Device, &level, &GR_D3D_Context);
        if (Succeeded(r)) {
            g_D3DDeviceState.featureLevel = level;
            RecordAdapter();
            MAIN_CONSOLE(type == kDriverHardware ? "DirectX11: Using hardware device\n"
                                                 : "DirectX11: Using warp device\n");
            break;
        }
    }
    // Checked after the loop, so a hardware failure followed by a working software device shows no
    // message; only the last attempt's result is reported.
    CHECK(r, "");
    return Succeeded(r);
}

// Resizes the swap chain when there is one and creates it otherwise; both ways then meet to make
// the view of buffer 0. Any failure returns early, leaving swapView null and the pending size
// untouched.
void GR_D3D_CreateSwapChain(TWindowHandle window, int width, int height, std::uint32_t flags) {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!GR_D3D_Device) return;
    d.window = window;
    d.flags = flags;
    // The size is recorded before any call that can fail, because GR_D3D_ResetDevice rebuilds the
    // chain from swapW and swapH.
    d.windowW = d.swapW = width;
    d.windowH = d.swapH = height;
    if (d.swapChain) {
        MAIN_CONSOLE("Resizing swap chain...\n");
        d.resizing = true;
        // ResizeBuffers fails while anything still refers to the chain's buffers, so the binding,
        // the view and the buffer all go first.
        UnbindTargets();
        ReleaseRef(d.swapView);
        ReleaseRef(d.swapBuffer);
        Result r = d.swapChain->ResizeBuffers(2, std::uint32_t(width), std::uint32_t(height), kFormatB8G8R8A8Unorm, 0);
        if (Succeeded(r)) {
            r = d.swapChain->SetFullscreenState(d.fullScreenWanted, nullptr);
            // A refusal counts as success so that the resize carries on. fullScreenWanted stays
            // set while fullScreenInForce is false, and that difference makes GR_D3D_ResizeWindow
            // go through the full-screen change again.
            if (r == kErrorNotCurrentlyAvailable) {
                MAIN_CONSOLE("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
                d.fullScreenInForce = false;
                r = kOk;
            } else {
                d.fullScreenInForce = d.fullScreenWanted && Succeeded(r);
            }
        }
        // Changing the full-screen state can alter the window and its mode, so the buffers are
        // sized once more to the requested dimensions.
        if (Succeeded(r))
            r = d.swapChain->ResizeBuffers(2, std::uint32_t(width), std::uint32_t(height), kFormatB8G8R8A8Unorm, 0);
        d.resizing = false;
        // The reset releases this chain, so its own call to GR_D3D_CreateSwapChain takes the
        // creating branch below and does not come back here. It has also finished the remaining
        // work, hence the return.
        if (r == kErrorDeviceRemoved) {
            GR_D3D_ResetDevice();
            return;
        }
        CHECK(r, "g_SwapChain->ResizeBuffers");
        if (Failed(r)) return;
    } else {
        UnbindTargets();
        GR_D3D_Context->Flush();
        Adapter* adapter = nullptr;
        CFactory* factory = nullptr;
        Result r = GR_D3D_Device->GetAdapter(&adapter);
        CHECK(r, "pDXGIDevice->GetAdapter");
        if (Failed(r)) return;
        r = adapter->GetFactory(&factory);
        CHECK(r, "pDXGIAdapter->GetParent");
        Output* output = nullptr;
        // Having no output is not an error: r keeps the result of GetFactory, and displayW and
        // displayH keep the values they had.
        if (Succeeded(adapter->EnumOutputs(0, &output))) {
            SOutputDesc od;
            if (Succeeded(output->GetDesc(&od))) {
                d.displayW = od.desktopCoordinates.right;
                d.displayH = od.desktopCoordinates.bottom;
                if (od.dpiX > 0.0f && od.dpiY > 0.0f) {
                    g_AdapterInfo.dpiX = od.dpiX;
                    g_AdapterInfo.dpiY = od.dpiY;
                }
            }
            output->Release();
        }
        // Released before r is tested, so that a failed GetFactory does not leave the adapter's
        // reference behind.
        adapter->Release();
        if (Failed(r)) return;
        SSwapChainDesc desc;
        desc.width = std::uint32_t(width);
        desc.height = std::uint32_t(height);
        desc.outputWindow = window;
        desc.windowed = !d.fullScreenWanted;
        desc.flags = kSwapChainFlagAllowModeSwitch;
        r = factory->CreateSwapChain(GR_D3D_Device, &desc, &d.swapChain);
        CHECK(r, "pDXGIFactory->CreateSwapChain");
        if (Succeeded(r)) {
            // Stops DXGI from switching to full screen by itself on Alt+Enter, which would happen
            // without fullScreenWanted and fullScreenInForce being updated.
            factory->MakeWindowAssociation(window, kWindowAssociationNoAltEnter);
            g_AdapterInfo.swapChain = d.swapChain;
        }
        factory->Release();
        if (Failed(r)) return;
    }
    Result r = d.swapChain->GetBuffer(0, &d.swapBuffer);
    CHECK(r, "g_SwapChain->GetBuffer");
    if (Failed(r)) return;
    r = GR_D3D_Device->CreateRenderTargetView(d.swapBuffer, nullptr, &d.swapView);
    CHECK(r, "GR_D3D_Device->CreateRenderTargetView");
    if (Failed(r)) return;
    const Viewport vp{0, 0, float(width), float(height), 0, 1};
    GR_D3D_Context->RSSetViewports(1, &vp);
    // Puts back the targets that were unbound above, now that the new view exists.
    GR_D3D_ApplyRenderTargets();
    const float black[4] = {0, 0, 0, 1};
    GR_D3D_Context->ClearRenderTargetView(d.swapView, black);
    // The size asked for is now in force. Callers that still need the pending size must read it
    // before calling this function.
    d.pendingW = d.pendingH = -1;
}

// Sets the window modes first, since creating the swap chain reads fullScreenWanted, then makes
// the device, the chain and the objects that depend on them. Without a device it still records the
// sizes and flags.
bool GR_D3D_InitDisplay(void* window, int width, int height, std::uint32_t flags) {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!window) {
        window = CreateGameWindow("", width, height);
        // Only a window made here is marked as owned, and GR_D3D_Shutdown destroys no other.
        d.ownsWindow = window != nullptr;
    }
    g_AdapterInfo.window = window;
    d.fullScreenWanted = d.fullScreenInForce = (flags & kDisplayFullScreen) != 0;
    d.antialias = 0;
    d.vsync = (flags & kDisplayVSync) != 0;
    d.lastWindowedW = width;
    d.lastWindowedH = height;
    // The requested size stands in for the desktop size until an output reports its own, so the
    // comparison below finds no difference when there is none.
    d.displayW = width;
    d.displayH = height;
    if (GR_D3D_CreateDevice()) {
        GR_D3D_CreateSwapChain(window, width, height, flags);
        // Full screen takes the output's size; headless there is no output and the size stays.
        if (d.fullScreenWanted && (d.displayW != width || d.displayH != height)) {
            // The output's size is known only after the first creation. Asked for 1280x720 on a
            // 1920x1080 output, this remembers 1280x720 for the return to a window, and the second
            // call resizes the existing chain to 1920x1080.
            d.rememberedW = width;
            d.rememberedH = height;
            width = d.displayW;
            height = d.displayH;
            GR_D3D_CreateSwapChain(window, width, height, flags);
        }
        d.backW = width;
        d.backH = height;
        MakeDeviceObjects();
    } else {
        d.window = window;
        d.flags = flags;
        d.windowW = d.backW = width;
        d.windowH = d.backH = height;
    }
    d.texInterpolate = (flags & kDisplayInterpolate) != 0;
    d.flag16 = (flags & 16) != 0;
    d.supportedAntialias = 0;
    if (GR_D3D_Device) {
        // Each sample count is its own bit in the mask, so 2, 4 and 8 together give 14.
        for (std::uint32_t samples : {2u, 4u, 8u, 16u}) {
            std::uint32_t levels = 0;
            CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(kFormatR8G8B8A8Unorm, samples, &levels),
                  "GR_D3D_Device->CheckMultisampleQualityLevels");
            if (levels) d.supportedAntialias |= samples;
        }
        // A count is usable only if the depth format has it too. If colour gave 14 and depth lacks
        // 8, the mask ends as 6.
        for (std::uint32_t samples : {2u, 4u, 8u, 16u}) {
            std::uint32_t levels = 0;
            CHECK(GR_D3D_Device->CheckMultisampleQualityLevels(kFormatD24UnormS8Uint, samples, &levels),
                  "GR_D3D_Device->CheckMultisampleQualityLevels");
            if (!levels) d.supportedAntialias &= ~samples;
        }
    }
    g_AdapterInfo.multisampleMask = static_cast<std::int32_t>(d.supportedAntialias);
    // The real result, so that start-up can stop when there is nothing to draw with.
    return GR_D3D_Device != nullptr;
}

bool GR_D3D_HasDevice() { return GR_D3D_Device != nullptr; }

// Rebuilds everything on a new device from the window, size and flags kept in the state. If no
// device can be made it stops with the device pointer null.
void GR_D3D_ResetDevice() {
    SD3DDeviceState& d = g_D3DDeviceState;
    ReleaseDevice();
    if (!GR_D3D_CreateDevice()) return;
    GR_D3D_CreateSwapChain(d.window, d.swapW, d.swapH, d.flags);
    MakeDeviceObjects();
    // Creating the chain set a viewport covering the whole buffer, so the last one requested is
    // put back, together with its scissor rectangle.
    GR_D3D_SetViewport(d.viewport[0], d.viewport[1], d.viewport[2], d.viewport[3]);
}

void GR_D3D_Shutdown() {
    SD3DDeviceState& d = g_D3DDeviceState;
    ReleaseDevice();
    if (d.ownsWindow) DestroyGameWindow(d.window);
    d.ownsWindow = false;
    d.window = nullptr;
    g_AdapterInfo.window = nullptr;
}

// Accepts a single supported sample count and turns anything else into 0. The power-of-two test is
// needed: with mask 14, level 6 shares bits with it, but 6 & 5 is 4, so it is refused.
void GR_D3D_SetAntialias(int level) {
    SD3DDeviceState& d = g_D3DDeviceState;
    d.antialias = (level != 0 && level > 0 && level <= 16 && (d.supportedAntialias & std::uint32_t(level)) &&
                   (level & (level - 1)) == 0)
                      ? level
                      : 0;
}

void GR_D3D_SetVSync(bool on) { g_D3DDeviceState.vsync = on; }

int GR_D3D_GetBackBufferWidth() { return g_D3DDeviceState.backW; }
int GR_D3D_GetBackBufferHeight() { return g_D3DDeviceState.backH; }
int GR_D3D_GetSwapChainWidth() { return g_D3DDeviceState.swapW; }
int GR_D3D_GetSwapChainHeight() { return g_D3DDeviceState.swapH; }
int GR_D3D_GetDisplayWidth() { return g_D3DDeviceState.displayW; }
int GR_D3D_GetDisplayHeight() { return g_D3DDeviceState.displayH; }

void GR_D3D_SetViewport(int x, int y, int w, int h) {
    SD3DDeviceState& d = g_D3DDeviceState;
    // Kept even without a context, so that a later device reset can apply it.
    d.viewport[0] = x, d.viewport[1] = y, d.viewport[2] = w, d.viewport[3] = h;
    if (!GR_D3D_Context) return;
    const Viewport vp{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    GR_D3D_Context->RSSetViewports(1, &vp);
    // The scissor takes right and bottom edges, not a size: x 10 with width 100 gives a right edge
    // of 110.
    const Rect scissor{x, y, x + w, y + h};
    GR_D3D_Context->RSSetScissorRects(1, &scissor);
}

// Applies the pending size to the window and the core only. The pending values stay set, so
// GR_D3D_ResizeWindow can still resize the swap chain to them.
void GR_D3D_ApplyWindowRect() {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (d.fullScreenWanted || d.fullScreenInForce || d.pendingW < 0 || d.pendingH < 0) return;
    ResizeGameWindow(d.window, d.pendingW, d.pendingH, false);
    GR_SetBackbufferSize(d.pendingW, d.pendingH);
}

// Brings the swap chain, window and back buffer to the wanted mode and size. Leaving full screen
// at 1920x1080 with 1280x720 remembered and nothing pending makes 1280x720 the pending size, which
// then goes to all three.
void GR_D3D_ResizeWindow() {
    SD3DDeviceState& d = g_D3DDeviceState;
    GR_D3D_ClearSleepTimingForced();
    if (!d.fullScreenWanted && d.rememberedW >= 0) {
        // A size already pending wins over the remembered one, which is dropped either way so that
        // it is used only once.
        if (d.pendingW < 0) d.pendingW = d.rememberedW, d.pendingH = d.rememberedH;
        d.rememberedW = d.rememberedH = -1;
    }
    // Both flags are needed: full screen that was refused earlier counts as not yet full and is
    // tried again.
    const bool alreadyFull = d.fullScreenWanted && d.fullScreenInForce;
    // With nothing pending the target is the window's present size, so the comparison below counts
    // as unchanged.
    const int targetW = d.pendingW >= 0 ? d.pendingW : d.windowW;
    const int targetH = d.pendingH >= 0 ? d.pendingH : d.windowH;
    const bool unchanged = (targetW == d.windowW && targetH == d.windowH) || alreadyFull;
    if (unchanged) d.keepPosition = true;
    if (!d.fullScreenWanted) {
        int w = d.lastWindowedW, h = d.lastWindowedH;
        if (d.pendingW >= 0) {
            w = d.lastWindowedW = d.pendingW;
            h = d.lastWindowedH = d.pendingH;
        }
        if (!unchanged) d.backW = d.windowW = w, d.backH = d.windowH = h;
        // The chain leaves full screen before the window is sized, so the size given to
        // ResizeGameWindow comes last.
        GR_D3D_CreateSwapChain(d.window, d.windowW, d.windowH, d.flags);
        if (!d.keepPosition) {
            MAIN_CONSOLE("Resizing window...");
            ResizeGameWindow(d.window, d.windowW, d.windowH, true);
        }
    } else {
        if (!alreadyFull) {
            d.windowW = d.backW = d.displayW;
            d.windowH = d.backH = d.displayH;
        }
        // Saved before GR_D3D_CreateSwapChain, which clears the pending size. A windowed size
        // asked for during full screen is thus kept without changing the display now.
        if (d.pendingW >= 0) d.lastWindowedW = d.pendingW, d.lastWindowedH = d.pendingH;
        if (!d.keepPosition) {
            MAIN_CONSOLE("Resizing fullscreen window...");
            ResizeGameWindow(d.window, d.windowW, d.windowH, true);
        }
        GR_D3D_CreateSwapChain(d.window, d.windowW, d.windowH, d.flags);
    }
    d.keepPosition = false;
    GR_D3D_RecreateBackBufferTexture();
    GR_SetBackbufferSize(d.windowW, d.windowH);
    GR_D3D_Clear(7, 0, 1.0f, 0);
    if (!alreadyFull) d.pendingW = d.pendingH = -1;
}

// Copies a rectangle of the back buffer into tightly packed four-byte pixels. The caller owns the
// new[] array; w and h are rewritten to the clipped size only when the copy succeeds, and null
// comes back otherwise.
std::uint8_t* GR_D3D_GrabScreen(int x, int y, int* w, int* h) {
    SD3DDeviceState& d = g_D3DDeviceState;
    STexture* back = d.backBufferTexture;
    if (!GR_D3D_Device || !back) return nullptr;
    // Queued vertices are drawn first, or the picture would lack the latest drawing.
    GR_D3D_FlushVerts();
    GR_D3D_EnsureTextureResources(back, true, -1);
    if (!back->resources || !back->resources->texture) return nullptr;
    // Clips to the back buffer: x -10 with width 100 gives x0 0 and x1 90, so 90 columns are
    // returned. A rectangle wholly outside ends with x1 <= x0 or y1 <= y0 and returns null.
    const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const int x1 = x + *w > d.backW ? d.backW : x + *w, y1 = y + *h > d.backH ? d.backH : y + *h;
    if (x1 <= x0 || y1 <= y0) return nullptr;
    STexture2DDesc desc;
    desc.width = std::uint32_t(x1 - x0);
    desc.height = std::uint32_t(y1 - y0);
    desc.format = kFormatR8G8B8A8Unorm;
    // The CPU cannot map an ordinary render target for reading, so the pixels go through a staging
    // texture of just the clipped size.
    desc.usage = kUsageStaging;
    desc.cpuAccessFlags = kCpuAccessRead;
    CTexture2D* staging = nullptr;
    Result r = GR_D3D_Device->CreateTexture2D(&desc, nullptr, &staging);
    CHECK(r, "GR_D3D_Device->CreateTexture2D");
    if (Failed(r)) return nullptr;
    const Box box{std::uint32_t(x0), std::uint32_t(y0), 0, std::uint32_t(x1), std::uint32_t(y1), 1};
    GR_D3D_Context->CopySubresourceRegion(staging, 0, 0, 0, 0, back->resources->texture, 0, &box);
    SMappedSubresource mapped;
    r = GR_D3D_Context->Map(staging, 0, kMapRead, 0, &mapped);
    CHECK(r, "GR_D3D_Context->Map");
    std::uint8_t* pixels = nullptr;
    if (Succeeded(r)) {
        const std::size_t row = std::size_t(x1 - x0) * 4;
        pixels = new std::uint8_t[row * std::size_t(y1 - y0)];
        // Rows are copied one at a time because the driver may pad them: 100 pixels take 400
        // bytes, while rowPitch can be larger.
        for (int j = 0; j < y1 - y0; ++j)
            std::memcpy(pixels + row * j, static_cast<const std::uint8_t*>(mapped.data) + std::size_t(mapped.rowPitch) * j,
                        row);
        GR_D3D_Context->Unmap(staging, 0);
        *w = x1 - x0;
        *h = y1 - y0;
    }
    staging->Release();
    return pixels;
}

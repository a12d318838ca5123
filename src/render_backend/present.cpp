// The back end's frame: open and close it, copy the drawn frame onto the swap chain, present, and
// pace frames to the vertical blank (or fall back to the main loop's sleep when the blank cannot
// be waited on or the waits look wrong).
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/platform/os.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/textures.h"
#include "zarnith/render_backend/vertex_batch.h"

using namespace platform::gpu;

// Runs one frame from opening to pacing. A begin points drawing at the back-buffer texture and an
// end flushes the batch. Presenting then either hands that texture to the swap chain directly or
// draws it there as a full-screen quad. Before the chain is presented, the pacing code sleeps
// through most of the frame period and waits for the vertical blank, unless sleep timing is chosen
// or forced. Each wait goes into a ring in g_D3DPacing, and too many late ones force sleep timing
// for later presents.
SD3DPacing g_D3DPacing;
SD3DFrameStats g_D3DFrameStats;

namespace {

std::int64_t Now() { return g_D3DPacing.now ? g_D3DPacing.now() : platform::Clock_Microseconds(); }

void SleepFor(std::int64_t micros) {
    if (micros <= 0) return;
    if (g_D3DPacing.sleep)
        g_D3DPacing.sleep(micros);
    else
        platform::Sleep_Microseconds(micros);
}

// Equal read and write positions mean an empty ring, so the old waits can stay in the array.
// lateCount must be cleared with them because it counts only waits inside the ring.
void ResetRing(SD3DPacing& p) {
    p.ringWrite = p.ringRead = p.lateCount = 0;
}

SMatrix44 Identity() {
    SMatrix44 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// Must stay 24 bytes without padding (8 for u and v, 4 for colour, 12 for the position), the
// stride the blit asks the batch for.
struct SBlitVertex {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};

// When the back buffer and the swap chain's buffer are the same size the full-screen quad would
// put every texel unfiltered onto its own pixel with blending off: the chain then shows the back
// buffer itself, with no pass and no copy over every pixel. Null when the quad must stretch it.
CTexture2D* BackBufferShownAsIs(SD3DDeviceState& d) {
    SD3DTextureResources* r = d.backBufferTexture->resources;
    // A multisampled back buffer is drawn into a separate texture, so its sampled texture may lag
    // behind and cannot be shown directly.
    if (!d.swapBuffer || !r || !r->texture || (r->flags & kResMultisampled)) return nullptr;
    STexture2DDesc swapDesc;
    d.swapBuffer->GetDesc(&swapDesc);
    if (r->desc.width != swapDesc.width || r->desc.height != swapDesc.height || int(swapDesc.width) != d.swapW ||
        int(swapDesc.height) != d.swapH)
        return nullptr;
    return r->texture;
}

}  // namespace

void GR_D3D_ClearSleepTimingForced() { g_D3DPacing.sleepTimingForced = false; }

// wait and refreshPeriod are both microseconds. At 60 Hz a wait counts as late above about 18333
// (1.1 x 16667), and the tenth late one in the ring forces sleep timing.
bool GR_D3D_RecordVBlankWait(std::int64_t wait, float refreshPeriod) {
    SD3DPacing& p = g_D3DPacing;
    const std::int32_t next = (p.ringWrite + 1) % 60;
    // One slot stays free to tell full from empty, so the ring holds at most 59 waits. When full,
    // the oldest is dropped and leaves lateCount if it was late.
    if (next == p.ringRead) {
        if (float(p.ring[p.ringRead]) > 1.1f * refreshPeriod) --p.lateCount;
        p.ringRead = (p.ringRead + 1) % 60;
    }
    p.ring[p.ringWrite] = wait;
    if (float(wait) > 1.1f * refreshPeriod) ++p.lateCount;
    p.ringWrite = next;
    if (p.lateCount < 10) return false;
    MAIN_CONSOLE("Vsync wait times out of bounds - reverting to sleep based timing\n");
    p.sleepTimingForced = true;
    ResetRing(p);
    return true;
}

float GR_D3D_PickRefreshRate(float current, float compositor, float modeRate) {
    float rate = current;
    // Mode rates within 1% of the current one are ignored here: 60 stays against 59.94 (ratio
    // 1.001), while 144 replaces it (ratio 2.4). The lower of this and the compositor's rate then
    // wins.
    if (modeRate > 0.0f && std::fmax(modeRate / rate, rate / modeRate) > 1.01f) rate = modeRate;
    if (!(compositor > rate)) rate = compositor;
    return rate;
}

void GR_D3D_NoteDisplay(int display) {
    SD3DPacing& p = g_D3DPacing;
    if (display == p.lastDisplay) return;
    p.lastDisplay = display;
    p.sleepTimingForced = false;
    ResetRing(p);
}

void GR_D3D_SetFrameTiming(int frameRate, int vblanksPerFrame, int windowChangeCountdown) {
    g_D3DPacing.targetFrameRate = frameRate < 1 ? 1 : frameRate;
    g_D3DPacing.vblanksPerFrame = vblanksPerFrame;
    g_D3DPacing.windowChangeCountdown = windowChangeCountdown;
}

std::int64_t GR_D3D_GetVSyncWaitTime() { return g_D3DPacing.vsyncWaitTime; }
float GR_D3D_GetRefreshRate() { return g_D3DPacing.refreshRate; }
bool GR_D3D_SleepTimingForced() { return g_D3DPacing.sleepTimingForced; }

void GR_D3D_GetFrameCounters(int* textureBinds, int* batchDraws) {
    *textureBinds = g_D3DFrameStats.textureBinds;
    *batchDraws = g_D3DFrameStats.drawCalls;
}
void GR_D3D_ResetFrameCounters() { g_D3DFrameStats = SD3DFrameStats(); }

void GR_D3D_BeginFrame() {
    SD3DPacing& p = g_D3DPacing;
    if (p.frameOpen || !GR_D3D_Device) return;
    ++p.frames;
    GR_D3D_ResetTextureStages();
    GR_D3D_SetRenderTarget(0, g_D3DDeviceState.backBufferTexture);
    p.frameOpen = true;
}

void GR_D3D_EndFrame() {
    SD3DPacing& p = g_D3DPacing;
    if (!p.frameOpen) return;
    if (GR_D3D_Device) {
        // Must come before the batch frame ends, which forgets the open batch and would lose its
        // undrawn vertices.
        GR_D3D_FlushVerts();
        GR_D3D_EndBatchFrame();
    }
    p.frameOpen = false;
}

CTexture2D* GR_D3D_OfferWindowStandIn() {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!GR_D3D_Device || !d.backBufferTexture) return nullptr;
    CTexture2D* const shown = BackBufferShownAsIs(d);
    SD3DTextureResources* r = d.backBufferTexture->resources;
    // Also called with null, so the chain is told when the back buffer can no longer be shown
    // directly.
    if (d.swapChain) d.swapChain->DrawInPlace(shown, shown && r ? r->depthTexture : nullptr);
    return shown;
}

CTexture2D* GR_D3D_BlitToSwapChain() {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!GR_D3D_Device || !d.swapView || !d.backBufferTexture) return d.swapBuffer;
    GR_D3D_FlushVerts();
    // Asked at every present: the same answer costs nothing, and a new back buffer is taken up at once.
    CTexture2D* const shown = GR_D3D_OfferWindowStandIn();
    if (shown) {
        // The states as the quad's way leaves them: blending on, the viewport over the window.
        GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 1);
        GR_D3D_SetViewport(0, 0, d.windowW, d.windowH);
        return shown;
    }
    GR_D3D_PushRenderTarget();
    // With every colour slot empty, the new stack level draws to the swap chain's view.
    for (int slot = 0; slot < kTargetSlots; ++slot) GR_D3D_SetRenderTarget(slot, nullptr);

    SMatrix44 world, view, projection;
    GR_D3D_GetMatrix(kMatrixWorld, &world);
    GR_D3D_GetMatrix(kMatrixView, &view);
    GR_D3D_GetMatrix(kMatrixProjection, &projection);
    const SMatrix44 identity = Identity();
    GR_D3D_SetMatrices(&identity, &identity, &identity);

    // Set before the save, so the restore below brings blending back as off and it has to be
    // switched on again afterwards. The save area has one level: an earlier save not yet restored
    // is overwritten here.
    GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 0);
    GR_D3D_SaveRenderStates();
    GR_D3D_SetRenderState(kRS_ColorWriteEnable, 15);
    GR_D3D_SetRenderState(kRS_AlphaTestEnable, 0);
    GR_D3D_SetRenderState(kRS_CullMode, 0);
    GR_D3D_SetRenderState(kRS_ZEnable, 0);
    GR_D3D_SetViewport(0, 0, d.swapW, d.swapH);

    auto* v = static_cast<SBlitVertex*>(GR_D3D_AllocVerts(kPrimTriangleStrip, d.backBufferTexture, 24, 4));
    if (v) {
        // Clip-space corners, which the identity matrices leave unchanged. v runs opposite to y
        // because texture row 0 is the top of the image.
        v[0] = {0, 1, 0xFFFFFFFFu, -1, -1, 0};
        v[1] = {0, 0, 0xFFFFFFFFu, -1, 1, 0};
        v[2] = {1, 1, 0xFFFFFFFFu, 1, -1, 0};
        v[3] = {1, 0, 0xFFFFFFFFu, 1, 1, 0};
    }
    // The quad is only batched until now; it must be drawn before the matrices, states and target
    // are put back.
    GR_D3D_FlushVerts();

    GR_D3D_SetMatrices(&world, &view, &projection);
    GR_D3D_RestoreRenderStates();
    GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 1);
    GR_D3D_SetViewport(0, 0, d.windowW, d.windowH);
    // Popping makes the back buffer the target again, which unbinds it as a texture.
    GR_D3D_PopRenderTarget();
    return d.swapBuffer;
}

// Returns true without waiting when frames are not paced by blanks or this one is already late.
// False means a window change or an attempted wait, and the caller then presents with interval 1.
bool GR_D3D_WaitForVSync() {
    SD3DPacing& p = g_D3DPacing;
    p.previousFrameTime = p.lastFrameTime;
    std::int64_t now = Now();
    // The first call measures zero elapsed time. previousFrameTime stays -1, so no timing error is
    // computed from it.
    if (p.lastFrameTime == -1) p.lastFrameTime = now;
    const std::int64_t period = std::int64_t(1000000 / (p.targetFrameRate < 1 ? 1 : p.targetFrameRate));
    const float refreshPeriod = 1000000.0f / p.refreshRate;
    bool r = false;
    p.lastSleep = 0;
    if (p.windowChangeCountdown == 1) {
        r = false;
    } else if (p.vblanksPerFrame < 1) {
        r = true;
    } else if (now - p.lastFrameTime - p.timingError >= period) {
        r = true;
    } else {
        // Wakes 1500 microseconds early and leaves the rest to the blank wait. At 60 frames a
        // second, with 4000 elapsed and no error, it sleeps 16666 - 1500 - 4000 = 11166.
        float sleepF = float(period - 1500 - (now - p.lastFrameTime) + p.timingError);
        std::int64_t sleep = std::int64_t(sleepF);
        if (sleep < 0) sleep = 0;
        if (sleep > 1000000) sleep = 1000000;
        p.lastSleep = sleep;
        // Skipped when a replacement clock is installed. lastSleep keeps the length asked for
        // before the job manager's hook.
        if (g_pJobManager && !p.now) sleep = g_pJobManager->IdleHook(sleep);
        SleepFor(sleep);
        Output* output = nullptr;
        SwapChain* chain = g_D3DDeviceState.swapChain;
        if (!chain || Failed(chain->GetContainingOutput(&output)) || !output) {
            MAIN_CONSOLE("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
            p.sleepTimingForced = true;
            ResetRing(p);
        } else {
            const std::int64_t t0 = Now();
            output->WaitForVBlank();
            const std::int64_t wait = Now() - t0;
            GR_D3D_RecordVBlankWait(wait, refreshPeriod);
            output->Release();
        }
        r = false;
    }
    now = Now();
    p.lastFrameTime = now;
    if (p.previousFrameTime != -1) {
        const std::int64_t q = std::int64_t(refreshPeriod);
        // Carries over what this frame missed its period by: 18000 microseconds against 16666
        // gives -1334, which shortens the next sleep. The clamp to one refresh period stops a long
        // stall from being repaid over many frames.
        std::int64_t error = p.timingError + period - (now - p.previousFrameTime);
        if (error < -q) error = -q;
        if (error > q) error = q;
        p.timingError = error;
    }
    return r;
}

bool GR_D3D_Present() {
    SD3DPacing& p = g_D3DPacing;
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!GR_D3D_Device || !d.swapChain) return true;
    d.showPending = false;
    CTexture2D* const shown = GR_D3D_BlitToSwapChain();
    p.vsyncWaitTime = 0;
    if (p.windowChangeCountdown != 1) {
        std::uint32_t interval;
        if (p.sleepTimingChosen || p.sleepTimingForced) {
            interval = d.vsync ? 1 : 0;
        } else {
            const std::int64_t t0 = Now();
            const bool r = GR_D3D_WaitForVSync();
            p.vsyncWaitTime = Now() - t0;
            // Interval 0 is used only when vblanksPerFrame is 0; a late frame still presents with
            // 1.
            interval = !r ? 1 : (p.vblanksPerFrame ? 1 : 0);
        }
        const Result r = shown ? d.swapChain->PresentFrom(shown, interval, 0) : d.swapChain->Present(interval, 0);
        if (r == kErrorDeviceRemoved || r == kErrorDeviceReset) {
            GR_D3D_ResetDevice();
            return true;
        }
        // The chain is made again with its old window, size and flags, then the back-buffer
        // texture, and the calling thread pauses for a second.
        if (r == kErrorInvalidCall) {
            GR_D3D_CreateSwapChain(d.window, d.swapW, d.swapH, d.flags);
            GR_D3D_RecreateBackBufferTexture();
            SleepFor(1000000);
        } else {
            GR_D3D_CheckResult(r, "", __FILE__, __LINE__);
        }
    }
    // No compositor reports a rate here: the display mode's rate is the only figure.
    float modeRate = 0.0f;
    Output* output = nullptr;
    // The chain is tested again because it may just have been recreated. Without an output,
    // modeRate stays 0 and the previous rates carry on.
    if (d.swapChain && Succeeded(d.swapChain->GetContainingOutput(&output)) && output) {
        GR_D3D_NoteDisplay(output->DisplayIndex());
        SOutputDesc desc;
        if (Succeeded(output->GetDesc(&desc))) modeRate = desc.refreshRateHz;
        output->Release();
    }
    if (modeRate > 0.0f) p.compositorRate = modeRate;
    p.refreshRate = GR_D3D_PickRefreshRate(p.refreshRate, p.compositorRate, modeRate);
    return true;
}

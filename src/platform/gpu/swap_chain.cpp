// Adapter, outputs and the swap chain.
#include "zarnith/platform/gpu/swap_chain.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "core.h"
#include "zarnith/platform/dialogs/desktop_dialogs.h"
#include "zarnith/platform/os.h"

namespace platform::gpu {

// Opens and manages the game window through SDL, reports displays and the adapter, and brings
// finished frames to the screen. A frame is normally drawn into the chain's buffer, then copied to
// the window and swapped; DrawInPlace registers a texture whose frames may be drawn in the window
// directly and need only the swap. Headless, there is no window, and a second texture keeps the
// last presented image for reading back. The core pointer is not counted: the device reference
// keeps it alive, so that reference must be given up last.
struct SSwapChainCore {
    SDeviceCore* core = nullptr;
    Device* device = nullptr;  // a reference is held: presenting needs the device alive
    STextureImpl* buffer = nullptr;
    STextureImpl* presented = nullptr;  // copy of the last presented image (headless only)
    TWindowHandle window = nullptr;
    std::uint32_t width = 0, height = 0, format = kFormatB8G8R8A8Unorm;
    bool fullscreen = false;
    bool presentedOnce = false;
};

namespace {

// The window asks for an alpha channel (blends in it read the destination's), which a compositor
// may show as see-through: what reaches the screen is made opaque first, as a window without one.
// A window whose visual keeps no alpha on screen needs no such pass (a software rasteriser would
// compile a shader for its masked clear).
void OpaqueWindowAlpha(CGlHost& host) {
    if (!host.WindowShowsAlpha()) return;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Only alpha is left writable, so the clear sets it to 1 and keeps the picture's colours. The
    // full mask is put back afterwards, or later draws would write alpha alone.
    gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    const GLfloat opaque[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    gl.ClearBufferfv(GL_COLOR, 0, opaque);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Makes the buffer and, headless, the copy from the size and format in sc. The pointers are stored
// only when everything needed was made; on failure the first texture is released and sc's pointers
// stay as they were.
Result MakeBuffers(SSwapChainCore* sc) {
    STexture2DDesc desc;
    desc.width = sc->width;
    desc.height = sc->height;
    desc.format = sc->format;
    desc.bindFlags = kBindRenderTarget | kBindShaderResource;
    CTexture2D* buffer = nullptr;
    CTexture2D* presented = nullptr;
    Result r = sc->device->CreateTexture2D(&desc, nullptr, &buffer);
    // The copy read back headless; on a display the window itself is read.
    if (Succeeded(r) && sc->core->host->Headless()) r = sc->device->CreateTexture2D(&desc, nullptr, &presented);
    if (Failed(r)) {
        if (buffer) buffer->Release();
        return r;
    }
    sc->buffer = static_cast<STextureImpl*>(buffer);
    sc->presented = static_cast<STextureImpl*>(presented);
    return kOk;
}

void DropBuffers(SSwapChainCore* sc) {
    if (sc->buffer) sc->buffer->Release();
    if (sc->presented) sc->presented->Release();
    // Clearing the pointers makes a second call do nothing, and lets the destructor run on a chain
    // whose buffers were never made.
    sc->buffer = sc->presented = nullptr;
}

// Fills in only the sides given as 0: a request of 0 x 600 in a 1280 x 720 window becomes 1280 x
// 600. An empty window counts as 1, since a texture needs at least one texel each way.
void WindowSize(SSwapChainCore* sc, std::uint32_t* width, std::uint32_t* height) {
    int w = 0, h = 0;
    sc->core->host->DrawableSize(&w, &h);
    if (*width == 0) *width = std::uint32_t(std::max(w, 1));
    if (*height == 0) *height = std::uint32_t(std::max(h, 1));
}

// The game window last made, for the question whether the game is in front.
struct SGameWindowRecord {
    SDL_Window* open = nullptr;  // null: none open (headless, or not made yet)
};
SGameWindowRecord g_gameWindow;

}  // namespace

std::uint32_t RequiredWindowFlags() { return SDL_WINDOW_OPENGL; }

TWindowHandle CreateGameWindow(const char* title, int width, int height) {
    if (SelectBackend() != Backend::kWindow) return nullptr;
    // Runs on the first call only, and its result is remembered: after a failed start, later calls
    // of this function return null without another try.
    static const bool videoStarted = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoStarted) return nullptr;
    SDL_Window* window = CreateGlWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        std::max(width, 1), std::max(height, 1),
                                        RequiredWindowFlags() | SDL_WINDOW_SHOWN);
    if (window) {
        // The last window made becomes the one that GameWindowInFront asks about and the parent of
        // dialogs.
        g_gameWindow.open = window;
        platform::dialogs::SetParentWindow(window);
    }
    return window;
}

TWindowHandle CreateHiddenGameWindow(const char* title, int width, int height, unsigned style) {
    if (SelectBackend() != Backend::kWindow) return nullptr;
    static const bool videoStarted = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!videoStarted) return nullptr;
    Uint32 flags = RequiredWindowFlags() | SDL_WINDOW_HIDDEN;
    if (style & kWindowBorderless) flags |= SDL_WINDOW_BORDERLESS;
    if (style & kWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
    SDL_Window* window = CreateGlWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        std::max(width, 1), std::max(height, 1), flags);
    if (window) {
        g_gameWindow.open = window;
        platform::dialogs::SetParentWindow(window);
    }
    return window;
}

// Size and position are set while the window may still be hidden, so it appears in its final
// place.
void ShowGameWindow(TWindowHandle window, int width, int height) {
    if (!window) return;
    auto* w = static_cast<SDL_Window*>(window);
    SDL_SetWindowSize(w, std::max(width, 1), std::max(height, 1));
    SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    SDL_ShowWindow(w);
}

// Asks for the first display's area without task bars and the like. On false, width and height are
// left unwritten.
bool UsableScreenSize(int* width, int* height) {
    SDL_Rect area;
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayUsableBounds(0, &area) != 0) return false;
    *width = area.w;
    *height = area.h;
    return true;
}

// The title bar and lower border together; 0 when SDL cannot tell, so callers can add the result
// in any case.
int GameWindowFrameHeight(TWindowHandle window) {
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!window || SDL_GetWindowBordersSize(static_cast<SDL_Window*>(window), &top, &left, &bottom, &right) != 0)
        return 0;
    return top + bottom;
}

void SetGameWindowLimits(TWindowHandle window, int minW, int minH, int maxW, int maxH) {
    if (!window) return;
    auto* w = static_cast<SDL_Window*>(window);
    SDL_SetWindowMinimumSize(w, std::max(minW, 0), std::max(minH, 0));
    // SDL takes 0 as "no limit" only for both sides at once: a missing side gets a large one.
    if (maxW > 0 || maxH > 0) SDL_SetWindowMaximumSize(w, maxW > 0 ? maxW : 16384, maxH > 0 ? maxH : 16384);
}

void MinimiseGameWindow(TWindowHandle window) {
    if (window) SDL_MinimizeWindow(static_cast<SDL_Window*>(window));
}

void RestoreGameWindow(TWindowHandle window) {
    if (window) SDL_RestoreWindow(static_cast<SDL_Window*>(window));
}

void DestroyGameWindow(TWindowHandle window) {
    if (!window) return;
    // Video stays up for the process: shutting it down unloads the display libraries, and a
    // window may be opened again after a relaunch.
    if (g_gameWindow.open == window) {
        g_gameWindow.open = nullptr;
        platform::dialogs::SetParentWindow(nullptr);
    }
    SDL_DestroyWindow(static_cast<SDL_Window*>(window));
}

// With no window on record the answer is true, so a headless game counts as being in front.
bool GameWindowInFront() { return !g_gameWindow.open || SDL_GetKeyboardFocus() == g_gameWindow.open; }

void ResizeGameWindow(TWindowHandle window, int width, int height, bool centre) {
    if (!window) return;
    auto* w = static_cast<SDL_Window*>(window);
    SDL_SetWindowSize(w, std::max(width, 1), std::max(height, 1));
    if (centre) SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// ---- outputs ----

Result Output::GetDesc(SOutputDesc* desc) {
    if (!desc) return kInvalidArg;
    *desc = {};
    SDL_Rect bounds;
    // Only missing bounds make the call fail. Name, refresh rate and DPI are extras, and keep
    // their default values when SDL does not know them.
    if (SDL_GetDisplayBounds(m_display, &bounds) != 0) return kErrorNotFound;
    desc->desktopCoordinates = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    desc->attachedToDesktop = true;
    if (const char* name = SDL_GetDisplayName(m_display)) std::snprintf(desc->deviceName, sizeof desc->deviceName, "%s", name);
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(m_display, &mode) == 0) desc->refreshRateHz = float(mode.refresh_rate);
    float dpiX = 0.0f, dpiY = 0.0f;
    if (SDL_GetDisplayDPI(m_display, nullptr, &dpiX, &dpiY) == 0) {
        desc->dpiX = dpiX;
        desc->dpiY = dpiY;
    }
    return kOk;
}

// Reckons from the clock instead of asking the display: it sleeps up to the next multiple of the
// frame period. At 60 Hz the period is 1000000 / 60 = 16666 microseconds; at time 20000, 3334 have
// passed and 13332 remain. An unknown rate, which SDL gives as 0, counts as 60 and so cannot
// divide by zero.
Result Output::WaitForVBlank() {
    SDL_DisplayMode mode;
    int hz = 60;
    if (SDL_GetCurrentDisplayMode(m_display, &mode) == 0 && mode.refresh_rate > 0) hz = mode.refresh_rate;
    const std::int64_t period = 1000000 / hz;
    const std::int64_t now = Clock_Microseconds();
    Sleep_Microseconds(period - now % period);
    return kOk;
}

// ---- adapter and factory ----

Result Device::GetAdapter(Adapter** out) {
    if (!out) return kInvalidArg;
    *out = new Adapter(m_core);
    return kOk;
}

// The adapter holds its own reference to the core, so it stays usable after the device that gave
// it is released.
Adapter::Adapter(SDeviceCore* core) : m_core(core) { m_core->AddRef(); }
Adapter::~Adapter() { m_core->Release(); }

Result Adapter::GetDesc(SAdapterDesc* desc) {
    if (!desc) return kInvalidArg;
    *desc = {};
    std::snprintf(desc->description, sizeof desc->description, "%s", m_core->renderer.c_str());
    return kOk;
}

Result Adapter::EnumOutputs(std::uint32_t index, Output** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (m_core->host->Headless()) return kErrorNotFound;
    const int count = SDL_GetNumVideoDisplays();
    // The negative error count is tested before the cast, which would turn it into a huge number.
    // An index past the end gives kErrorNotFound, so a caller can count up until that comes.
    if (count < 0 || index >= std::uint32_t(count)) return kErrorNotFound;
    *out = new Output(int(index));
    return kOk;
}

Result Adapter::GetFactory(CFactory** out) {
    if (!out) return kInvalidArg;
    *out = new CFactory(m_core);
    return kOk;
}

CFactory::CFactory(SDeviceCore* core) : m_core(core) { m_core->AddRef(); }
CFactory::~CFactory() { m_core->Release(); }

Result CFactory::MakeWindowAssociation(TWindowHandle, std::uint32_t) { return kOk; }

Result CFactory::CreateSwapChain(Device* device, const SSwapChainDesc* desc, SwapChain** out) {
    if (!device || !desc || !out) return kInvalidArg;
    *out = nullptr;
    SDeviceCore* core = device->Core();
    if (core->Removed()) return kErrorDeviceRemoved;
    if (desc->format != kFormatB8G8R8A8Unorm && desc->format != kFormatR8G8B8A8Unorm) return kInvalidArg;
    if (desc->sampleDesc.count != 1) return kInvalidArg;
    const bool headless = core->host->Headless();
    if (!headless) {
        if (!desc->outputWindow) return kInvalidArg;
        core->Use();
        if (!core->host->AttachWindow(desc->outputWindow)) {
            std::fprintf(stderr, "gpu: cannot draw into the window: %s\n", SDL_GetError());
            return kInvalidArg;
        }
    }
    auto* sc = new SSwapChainCore;
    sc->core = core;
    sc->device = device;
    device->AddRef();
    sc->window = desc->outputWindow;
    sc->width = desc->width;
    sc->height = desc->height;
    sc->format = desc->format;
    // Headless there is no window to supply a missing side, so one zero voids both, and the next
    // step refuses with kInvalidArg.
    if (headless && (sc->width == 0 || sc->height == 0)) sc->width = sc->height = 0;
    if (!headless) WindowSize(sc, &sc->width, &sc->height);
    Result r = sc->width ? MakeBuffers(sc) : kInvalidArg;
    auto* chain = new SwapChain;
    // From here the chain owns sc, so releasing the chain after a failure also drops the buffers,
    // detaches the window and returns the device reference.
    chain->m_core = sc;
    if (Failed(r)) {
        chain->Release();
        return r;
    }
    if (!desc->windowed) {
        // A refused fullscreen switch still hands over a working windowed chain along with the
        // error code. The caller must look at out as well as the result, and release that chain.
        if (Result full = chain->SetFullscreenState(true, nullptr); full == kErrorNotCurrentlyAvailable) {
            *out = chain;
            return full;
        }
    }
    *out = chain;
    return kOk;
}

// ---- swap chain ----

SwapChain::~SwapChain() {
    SSwapChainCore* sc = m_core;
    sc->core->Use();
    sc->core->StandIn(nullptr, nullptr);
    DropBuffers(sc);
    if (sc->window) sc->core->host->AttachWindow(nullptr);
    // May be the last reference to the device, and with it the core, so nothing after this line
    // touches the core.
    sc->device->Release();
    delete sc;
}

// There is one buffer, so only index 0 exists. The caller gets a reference of its own and must
// release it before ResizeBuffers, which refuses while anyone else holds one.
Result SwapChain::GetBuffer(std::uint32_t index, CTexture2D** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (index != 0 || !m_core->buffer) return kInvalidArg;
    m_core->buffer->AddRef();
    *out = m_core->buffer;
    return kOk;
}

Result SwapChain::ResizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                std::uint32_t flags) {
    SSwapChainCore* sc = m_core;
    if (sc->core->Removed()) return kErrorDeviceRemoved;
    (void)count;
    (void)flags;
    if (format != kFormatUnknown && format != kFormatB8G8R8A8Unorm && format != kFormatR8G8B8A8Unorm)
        return kInvalidArg;
    // Someone still holding the buffer would go on drawing into a texture nobody shows.
    sc->buffer->AddRef();
    // Release returns the count that is left: after the extra AddRef, 1 means that the chain is
    // the only holder.
    if (sc->buffer->Release() != 1) return kErrorInvalidCall;
    if (sc->core->host->Headless()) {
        // Zero means "keep this side" headless, but "take the window's size" on a display.
        if (width == 0) width = sc->width;
        if (height == 0) height = sc->height;
    } else {
        WindowSize(sc, &width, &height);
    }
    const std::uint32_t oldWidth = sc->width, oldHeight = sc->height, oldFormat = sc->format;
    sc->core->StandIn(nullptr, nullptr);
    DropBuffers(sc);
    // The copy of the last image is gone with the old buffers, so ReadPresentedImage refuses until
    // the next present.
    sc->presentedOnce = false;
    sc->width = width;
    sc->height = height;
    if (format != kFormatUnknown) sc->format = format;
    Result r = MakeBuffers(sc);
    if (Failed(r)) {
        // The old size and format come back and the buffers are made anew from them, with their
        // former contents lost. The caller still gets the first error.
        sc->width = oldWidth, sc->height = oldHeight, sc->format = oldFormat;
        MakeBuffers(sc);
    }
    return r;
}

Result SwapChain::SetFullscreenState(bool fullscreen, Output*) {
    SSwapChainCore* sc = m_core;
    if (sc->core->Removed()) return kErrorDeviceRemoved;
    if (!sc->core->host->Headless()) {
        auto* window = static_cast<SDL_Window*>(sc->window);
        // The desktop kind of fullscreen stretches the window over the display and leaves the
        // display mode alone. Headless, the wish is only recorded.
        if (SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
            return kErrorNotCurrentlyAvailable;
    }
    sc->fullscreen = fullscreen;
    return kOk;
}

Result SwapChain::GetContainingOutput(Output** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (m_core->core->host->Headless()) return kErrorNotFound;
    const int display = SDL_GetWindowDisplayIndex(static_cast<SDL_Window*>(m_core->window));
    if (display < 0) return kErrorNotFound;
    *out = new Output(display);
    return kOk;
}

Result SwapChain::Present(std::uint32_t syncInterval, std::uint32_t flags) {
    return PresentFrom(m_core->buffer, syncInterval, flags);
}

Result SwapChain::DrawInPlace(CTexture2D* colour, CTexture2D* depthStencil) {
    SSwapChainCore* sc = m_core;
    if (sc->core->Removed()) return kErrorDeviceRemoved;
    auto* c = static_cast<STextureImpl*>(colour);
    auto* d = static_cast<STextureImpl*>(depthStencil);
    if ((c && c->GetKind() != Resource::Kind::kTexture2D) || (d && d->GetKind() != Resource::Kind::kTexture2D))
        return kInvalidArg;
    // Only a texture of the chain's exact size can take the window's place.
    if (c && (c->Desc().width != sc->width || c->Desc().height != sc->height)) return kInvalidArg;
    // A null colour texture ends the arrangement, and a depth texture passed with it is ignored.
    return sc->core->StandIn(c, c ? d : nullptr);
}

Result SwapChain::PresentFrom(CTexture2D* source, std::uint32_t syncInterval, std::uint32_t flags) {
    SSwapChainCore* sc = m_core;
    SDeviceCore* core = sc->core;
    (void)flags;
    if (core->Removed()) return kErrorDeviceRemoved;
    if (Result injected = TakeInjectedRemoval(); injected != kOk) {
        // The reason is stored in the core, where it outlasts this call, while the caller gets the
        // general "device removed" code.
        core->removedReason = injected;
        return kErrorDeviceRemoved;
    }
    auto* from = static_cast<STextureImpl*>(source);
    if (!from || from->GetKind() != Resource::Kind::kTexture2D) return kInvalidArg;
    const STexture2DDesc& fd = from->Desc();
    // The source must match the chain in size, have one sample and hold colour. Formats need only
    // the same bytes per texel, so an R8G8B8A8 texture can be presented by a B8G8R8A8 chain; the
    // blit sorts the channels.
    if (fd.width != sc->width || fd.height != sc->height || fd.sampleDesc.count != 1 || from->info->depth ||
        from->info->bytes != sc->buffer->info->bytes)
        return kInvalidArg;
    core->Use();
    const GLint w = GLint(sc->width), h = GLint(sc->height);
    // GL blits obey the scissor test, and clears obey the colour mask too, so settings left by the
    // last draws must not reach the steps below.
    core->ResetWriteState();
    if (core->host->Headless()) {
        core->BindScratchRead(from, 0);
        core->BindScratchDraw(sc->presented, 0);
        gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        sc->presentedOnce = true;
        gl.Flush();
        // The present has changed the framebuffer bindings, so the next draw must bind its targets
        // again.
        core->dirty |= kDirtyTargets;
        return kOk;
    }
    int dw = 0, dh = 0;
    core->host->DrawableSize(&dw, &dh);
    if (from == core->window.colour) {
        SWindowStandIn& window = core->window;
        // Noted before LeaveWindow, so the swap below goes by where this frame was drawn, whatever
        // that call changes.
        const bool drawnInWindow = window.inWindow;
        // A frame that did not begin with a whole clear may be built on by the next one, which
        // then finds it in the storage; a resized window no longer fits the texture.
        if (drawnInWindow && (!window.clearedFirst || dw != w || dh != h)) core->LeaveWindow();
        window.changed = window.clearedFirst = false;
        // The frame is already in the window at the right size and needs no copy. With another
        // window size it falls through to the stretching blit, which reads the texture's storage.
        if (drawnInWindow && dw == w && dh == h) {
            OpaqueWindowAlpha(*core->host);
            core->host->Swap(syncInterval > 0 ? 1 : 0);
            sc->presentedOnce = true;
            core->dirty |= kDirtyTargets;
            return kOk;
        }
    }
    // Row 0 of the buffer is the top of the picture; the window's first row is its bottom.
    core->BindScratchRead(from, 0);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The swapped destination rows turn the picture over: source row 0 lands at height dh, the
    // window's top. Equal sizes copy texel for texel; a resized window gets a smoothed stretch.
    gl.BlitFramebuffer(0, 0, w, h, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT, (dw == w && dh == h) ? GL_NEAREST : GL_LINEAR);
    OpaqueWindowAlpha(*core->host);
    core->host->Swap(syncInterval > 0 ? 1 : 0);
    sc->presentedOnce = true;
    core->dirty |= kDirtyTargets;
    return kOk;
}

Result SwapChain::ReadPresentedImage(std::vector<std::uint8_t>* rgba, std::uint32_t* width, std::uint32_t* height) {
    if (!rgba || !width || !height) return kInvalidArg;
    SSwapChainCore* sc = m_core;
    if (!sc->presentedOnce) return kErrorInvalidCall;
    sc->core->Use();
    if (sc->core->host->Headless()) {
        *width = sc->width;
        *height = sc->height;
        // One factor is widened first, so the product cannot overflow 32 bits; 640 x 480 gives
        // 1228800 bytes.
        rgba->assign(std::size_t(sc->width) * sc->height * 4, 0);
        sc->core->BindScratchRead(sc->presented, 0);
        // The headless copy was not turned over, so the first row read is the top of the picture.
        // GL_RGBA puts red first whichever of the two formats the chain has.
        gl.ReadPixels(0, 0, GLsizei(sc->width), GLsizei(sc->height), GL_RGBA, GL_UNSIGNED_BYTE, rgba->data());
        return kOk;
    }
    int w = 0, h = 0;
    if (!sc->core->host->ReadWindow(rgba, &w, &h)) return kErrorNotCurrentlyAvailable;
    *width = std::uint32_t(w);
    *height = std::uint32_t(h);
    return kOk;
}

}  // namespace platform::gpu

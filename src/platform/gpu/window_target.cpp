// The window's own back buffer standing in for a colour texture. A renderer that draws every
// frame into a texture of its own and presents it would otherwise pay a copy of the whole frame
// into the window per present. While the window stands in, draws and clears of the texture go
// straight into the window's buffer (framebuffer 0, rows bottom-up: clip control, viewport and
// scissor are turned over for it); the texture's storage is brought up to date only when something
// reads it, or before it is written other than by a draw or a clear.
//
// The window keeps colour only: its depth partner stays in its own storage. A window with a depth
// buffer would hold Mesa's software rasteriser to its general path, which costs 2D sprites about
// half again what its fast path does; that path needs a target without one. Draws that test or
// write depth or stencil cannot be drawn in the window, and keep the frames out as below.
//
// Only a frame that begins with a clear of the whole colour texture moves into the window: it
// needs nothing of the frames before it. A frame that begins otherwise builds on the last one,
// which stays in the storage: such frames are drawn there and copied to the window as before.
// The one frame drawn in the window whose successor then does not clear first builds on what the
// window's buffer kept across the swap: the previous frame where the driver keeps the back
// buffer's pixels (Mesa's software rasterisers do; others may not), so after that successor the
// texture's frames stay in the storage for good, as they do once a draw or a write the window
// cannot take reaches it (a pixel shader reading its row, other targets beside it, depth or
// stencil in use, a copy into it).

#include "core.h"

namespace platform::gpu {
namespace {

GLint AttachmentBits(GLenum attachment, GLenum property) {
    GLint bits = 0;
    gl.GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, property, &bits);
    return bits;
}

// The window's buffer holds what the colour texture can: eight bits a channel, alpha included
// (blends read the destination's alpha).
bool WindowCanHold() {
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    for (GLenum channel : {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                           GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE})
        if (AttachmentBits(GL_BACK_LEFT, channel) != 8) return false;
    return true;
}

bool UsesDepthOrStencil(const SDepthStencilImpl* state) {
    return state && (state->Desc().depthEnable || state->Desc().stencilEnable);
}

}  // namespace

Result SDeviceCore::StandIn(STextureImpl* colour, STextureImpl* depth) {
    if (colour == window.colour && depth == window.depth) return kOk;
    // Only Mesa's software rasterisers are known to keep the window's buffer across a swap, and
    // only there is the copy into the window a cost worth saving.
    if (colour && (host->Headless() || !software)) return kErrorUnsupported;
    Use();
    if (window.inWindow) LeaveWindow();
    window = SWindowStandIn();
    dirty |= kDirtyTargets;
    if (!colour) return kOk;
    const STexture2DDesc& cd = colour->Desc();
    if (cd.sampleDesc.count != 1 || colour->info->depth || colour->info->bytes != 4 ||
        colour->info->compressed || colour->levels != 1)
        return kErrorUnsupported;
    if (depth) {
        const STexture2DDesc& dd = depth->Desc();
        if (dd.width != cd.width || dd.height != cd.height || dd.sampleDesc.count != 1) return kErrorUnsupported;
    }
    int w = 0, h = 0;
    host->DrawableSize(&w, &h);
    if (std::uint32_t(w) != cd.width || std::uint32_t(h) != cd.height || !WindowCanHold())
        return kErrorUnsupported;
    window.colour = colour;
    window.depth = depth;
    return kOk;
}

bool SDeviceCore::DrawsIntoWindow(const SFramebufferKey& key) const {
    if (key.color[0] != window.colour || key.colorLevel[0] != 0) return false;
    // The partner is only left behind while the draw neither tests nor writes it.
    if (key.depth && (key.depth != window.depth || UsesDepthOrStencil(bound.depthStencil))) return false;
    for (std::uint32_t i = 1; i < kMaxRenderTargets; ++i)
        if (key.color[i]) return false;
    return true;
}

void SDeviceCore::EnterWindow() {
    int w = 0, h = 0;
    host->DrawableSize(&w, &h);
    const STexture2DDesc& cd = window.colour->Desc();
    // The colour is about to be cleared whole: nothing of the storage is needed.
    if (window.keptOut || std::uint32_t(w) != cd.width || std::uint32_t(h) != cd.height) return;
    window.inWindow = true;
    window.storageCurrent = false;
    dirty |= kDirtyTargets;
}

void SDeviceCore::ReadBackWindow() {
    const GLint w = GLint(window.colour->Desc().width), h = GLint(window.colour->Desc().height);
    SFramebufferKey key;
    key.color[0] = window.colour;
    const GLuint storage = Framebuffer(key);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.ReadBuffer(GL_BACK);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, storage);
    ResetWriteState();
    gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    window.storageCurrent = true;
    dirty |= kDirtyTargets;
}

void SDeviceCore::LeaveWindow() {
    if (!window.inWindow) return;
    if (!window.storageCurrent) ReadBackWindow();
    window.inWindow = false;
    dirty |= kDirtyTargets;
}

void SDeviceCore::BeforeChange(STextureImpl* t, bool wholeClear) {
    if (!IsStandIn(t)) return;
    if (!window.changed) {
        window.changed = true;
        window.clearedFirst = wholeClear && t == window.colour;
        if (window.clearedFirst && !window.inWindow) EnterWindow();
        // This frame builds on one drawn in the window, which only drivers that keep the window's
        // buffer across a swap still hold (others leave it undefined): let it be the last such
        // frame, as later ones stay in the storage.
        else if (!window.clearedFirst && window.inWindow) window.keptOut = true;
    }
    window.storageCurrent = false;
}

void SDeviceCore::BeforeCopyInto(STextureImpl* t) {
    if (!IsStandIn(t)) return;
    window.keptOut = true;
    LeaveWindow();
    BeforeChange(t, false);
}

void SDeviceCore::BeforeDraw() {
    if (!window.colour) return;
    if (window.inWindow && !window.storageCurrent) {
        for (SSrvImpl* view : bound.views)
            if (view && IsStandIn(view->texture)) ReadBackWindow();
    }
    SFramebufferKey key;
    bool standIn = false;
    for (std::uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        if (!bound.targets[i]) continue;
        key.color[i] = bound.targets[i]->texture;
        key.colorLevel[i] = bound.targets[i]->level;
        standIn = standIn || IsStandIn(key.color[i]);
    }
    if (!standIn) return;
    if (bound.depthTarget) key.depth = bound.depthTarget->texture;
    // Moving in and out of the window each frame would cost more copies than it saves.
    if ((bound.ps && bound.ps->info.readsPixelPosition) || !DrawsIntoWindow(key)) {
        window.keptOut = true;
        LeaveWindow();
    }
    BeforeChange(window.colour, false);
}

}  // namespace platform::gpu

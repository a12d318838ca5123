// The window's own back buffer standing in for a texture pair. A renderer that draws every frame
// into a texture of its own and presents it would otherwise pay a copy of the whole frame into
// the window per present. While the window stands in, draws and clears of the pair go straight
// into the window's buffer (framebuffer 0, rows bottom-up: clip control, viewport and scissor
// are turned over for it); the pair's storage is brought up to date only when something reads
// it, or before it is written other than by a draw or a clear.
//
// Only a frame that begins with a clear of the whole colour texture moves into the window: it
// needs nothing of the frames before it. A frame that begins otherwise builds on the last one,
// which stays in the storage: such frames are drawn there and copied to the window as before.
// The one frame drawn in the window whose successor then does not clear first builds on what the
// window's buffer kept across the swap: the previous frame where the driver keeps the back
// buffer's pixels (Mesa's software rasterisers do; others may not), so after that successor the
// pair's frames stay in the storage for good, as they do once a draw or a write the window cannot
// take reaches the pair (a pixel shader reading its row, other targets beside it, a copy into it).

#include "core.h"

namespace platform::gpu {
namespace {

GLint AttachmentBits(GLenum attachment, GLenum property) {
    GLint bits = 0;
    gl.GetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, property, &bits);
    return bits;
}

// The window's buffer holds what the pair can: eight bits a colour channel alpha included (blends
// read the destination's alpha), and a 24-bit depth with an 8-bit stencil for a depth partner.
bool WindowCanHold(bool depth) {
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    for (GLenum channel : {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                           GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE})
        if (AttachmentBits(GL_BACK_LEFT, channel) != 8) return false;
    return !depth || (AttachmentBits(GL_DEPTH, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE) == 24 &&
                      AttachmentBits(GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE) == 8);
}

}  // namespace

Result DeviceCore::StandIn(TextureImpl* colour, TextureImpl* depth) {
    if (colour == window.colour && depth == window.depth) return kOk;
    if (colour && host->Headless()) return kErrorUnsupported;
    Use();
    if (window.inWindow) LeaveWindow();
    window = WindowStandIn();
    dirty |= kDirtyTargets;
    if (!colour) return kOk;
    const Texture2DDesc& cd = colour->Desc();
    if (cd.sampleDesc.count != 1 || colour->info->depth || colour->info->bytes != 4 ||
        colour->info->compressed || colour->levels != 1)
        return kErrorUnsupported;
    if (depth) {
        const Texture2DDesc& dd = depth->Desc();
        if (dd.width != cd.width || dd.height != cd.height || dd.sampleDesc.count != 1 ||
            depth->info->internalFormat != GL_DEPTH24_STENCIL8)
            return kErrorUnsupported;
    }
    int w = 0, h = 0;
    host->DrawableSize(&w, &h);
    if (std::uint32_t(w) != cd.width || std::uint32_t(h) != cd.height || !WindowCanHold(depth != nullptr))
        return kErrorUnsupported;
    window.colour = colour;
    window.depth = depth;
    return kOk;
}

bool DeviceCore::DrawsIntoWindow(const FramebufferKey& key) const {
    if (key.color[0] != window.colour || key.colorLevel[0] != 0 || (key.depth && key.depth != window.depth))
        return false;
    for (std::uint32_t i = 1; i < kMaxRenderTargets; ++i)
        if (key.color[i]) return false;
    return true;
}

void DeviceCore::EnterWindow() {
    int w = 0, h = 0;
    host->DrawableSize(&w, &h);
    const Texture2DDesc& cd = window.colour->Desc();
    if (window.keptOut || std::uint32_t(w) != cd.width || std::uint32_t(h) != cd.height) return;
    // The colour is about to be cleared whole; the depth partner keeps what it holds.
    if (window.depth) {
        FramebufferKey key;
        key.depth = window.depth;
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer(key));
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        ResetWriteState();
        gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    }
    window.inWindow = true;
    window.storageCurrent = false;
    dirty |= kDirtyTargets;
}

void DeviceCore::ReadBackWindow() {
    const GLint w = GLint(window.colour->Desc().width), h = GLint(window.colour->Desc().height);
    FramebufferKey key;
    key.color[0] = window.colour;
    key.depth = window.depth;
    const GLuint storage = Framebuffer(key);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl.ReadBuffer(GL_BACK);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, storage);
    ResetWriteState();
    const GLbitfield mask = GL_COLOR_BUFFER_BIT | (window.depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0);
    gl.BlitFramebuffer(0, 0, w, h, 0, h, w, 0, mask, GL_NEAREST);
    window.storageCurrent = true;
    dirty |= kDirtyTargets;
}

void DeviceCore::LeaveWindow() {
    if (!window.inWindow) return;
    if (!window.storageCurrent) ReadBackWindow();
    window.inWindow = false;
    dirty |= kDirtyTargets;
}

void DeviceCore::BeforeChange(TextureImpl* t, bool wholeClear) {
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

void DeviceCore::BeforeCopyInto(TextureImpl* t) {
    if (!IsStandIn(t)) return;
    window.keptOut = true;
    LeaveWindow();
    BeforeChange(t, false);
}

void DeviceCore::BeforeDraw() {
    if (!window.colour) return;
    if (window.inWindow && !window.storageCurrent) {
        for (SrvImpl* view : bound.views)
            if (view && IsStandIn(view->texture)) ReadBackWindow();
    }
    FramebufferKey key;
    bool pair = false;
    for (std::uint32_t i = 0; i < kMaxRenderTargets; ++i) {
        if (!bound.targets[i]) continue;
        key.color[i] = bound.targets[i]->texture;
        key.colorLevel[i] = bound.targets[i]->level;
        pair = pair || IsStandIn(key.color[i]);
    }
    if (bound.depthTarget) {
        key.depth = bound.depthTarget->texture;
        pair = pair || IsStandIn(key.depth);
    }
    if (!pair) return;
    // Moving in and out of the window each frame would cost more copies than it saves.
    if ((bound.ps && bound.ps->info.readsPixelPosition) || !DrawsIntoWindow(key)) {
        window.keptOut = true;
        LeaveWindow();
    }
    BeforeChange(window.colour, false);
}

}  // namespace platform::gpu

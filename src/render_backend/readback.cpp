// Pixels in and out of textures, copies between surfaces and clears of the bound targets.
#include <algorithm>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/textures.h"

using namespace platform::gpu;

namespace {

// The part of a w x h rectangle at (x, y) that lies on a tw x th texture: origin and size.
struct SClip {
    // cw and ch can be zero or negative when the rectangle misses the texture; test Empty() before
    // turning the numbers into unsigned box edges.
    int x0, y0, cw, ch;
    bool Empty() const { return cw <= 0 || ch <= 0; }
};

// The far edges are tested in 64 bits because x + w may pass the int range. With tw = 64 and w =
// 10, x = -2 gives x0 = 0 and cw = 8, x = 60 gives cw = 4, and x = 70 gives cw = -6, which counts
// as empty.
SClip Clip(int x, int y, int w, int h, int tw, int th) {
    SClip c;
    c.x0 = std::max(x, 0);
    c.y0 = std::max(y, 0);
    c.cw = std::int64_t(x) + w > tw ? tw - c.x0 : w + std::min(x, 0);
    c.ch = std::int64_t(y) + h > th ? th - c.y0 : h + std::min(y, 0);
    return c;
}

// Sizes come from scripts: only sizes a texture can have are worth a staging copy.
bool SizeAllowed(int w, int h) { return w > 0 && h > 0 && w <= kTextureSideLimit && h <= kTextureSideLimit; }

// Reads the three matrices when constructed but puts them back only through Restore(): no
// destructor does it, so a path that changes the matrices has to reach that call.
struct SSavedMatrices {
    SMatrix44 view, projection, world;
    SSavedMatrices() {
        GR_D3D_GetMatrix(kMatrixView, &view);
        GR_D3D_GetMatrix(kMatrixProjection, &projection);
        GR_D3D_GetMatrix(kMatrixWorld, &world);
    }
    void Restore() const {
        GR_D3D_SetMatrix(kMatrixView, view);
        GR_D3D_SetMatrix(kMatrixProjection, projection);
        GR_D3D_SetMatrix(kMatrixWorld, world);
    }
};

// Both vertex structs are written straight into batch memory, so their sizes must equal the
// strides asked of GR_D3D_AllocVerts: 12 + 4 = 16 here, 8 + 4 + 12 = 24 for the next one.
struct SVertex16 {
    float x, y, z;
    std::uint32_t colour;
};
struct SVertex24 {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};

}  // namespace

// Copies the clipped part to the corner of a staging texture the CPU can read, then row by row to
// its place in the result. The caller owns the returned MEM_ALLOC block of w x h x 4 bytes; null
// means a refused size, an empty clip or a failed device call.
std::uint8_t* GR_D3D_ReadPixels(STexture* t, int x, int y, int w, int h) {
    // Vertices still in the batch may draw to this very texture, so they go out before it is read.
    GR_D3D_FlushVerts();
    if (!t || !GR_D3D_Device || !SizeAllowed(w, h)) return nullptr;
    const SClip c = Clip(x, y, w, h, t->width, t->height);
    if (c.Empty()) return nullptr;
    STexture2DDesc desc;
    desc.width = std::uint32_t(w);
    desc.height = std::uint32_t(h);
    desc.format = kFormatR8G8B8A8Unorm;
    desc.usage = kUsageStaging;
    desc.cpuAccessFlags = kCpuAccessRead;
    CTexture2D* staging = nullptr;
    Result r = GR_D3D_Device->CreateTexture2D(&desc, nullptr, &staging);
    GR_D3D_CheckResult(r, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
    if (Failed(r)) return nullptr;
    GR_D3D_EnsureTextureResources(t, true, -1);
    if (t->resources && t->resources->texture) {
        // The far edges of a box are exclusive, hence origin plus size.
        const Box box{std::uint32_t(c.x0), std::uint32_t(c.y0), 0, std::uint32_t(c.x0 + c.cw),
                      std::uint32_t(c.y0 + c.ch), 1};
        GR_D3D_Context->CopySubresourceRegion(staging, 0, 0, 0, 0, t->resources->texture, 0, &box);
    }
    SMappedSubresource mapped;
    // No flag asks Map not to wait, so it blocks until the GPU has done the copy.
    r = GR_D3D_Context->Map(staging, 0, kMapRead, 0, &mapped);
    GR_D3D_CheckResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
    std::uint8_t* pixels = nullptr;
    if (Succeeded(r)) {
        const std::size_t row = std::size_t(w) * 4;
        pixels = static_cast<std::uint8_t*>(MEM_ALLOC(row * std::size_t(h)));
        // Pixels cut off at the left and top shift the destination. Reading 10 x 4 at x = -2 gives
        // left = 2, so row 1 lands at pixel 10 * 1 + 2 = 12. Negating x cannot overflow, as a clip
        // that is not empty means x > -w.
        const std::size_t left = std::size_t(std::max(-x, 0)), top = std::size_t(std::max(-y, 0));
        // Rows are copied singly because the mapped rowPitch may be wider than a row of pixels.
        for (int i = 0; i < c.ch; ++i)
            std::memcpy(pixels + 4 * (std::size_t(w) * (std::size_t(i) + top) + left),
                        static_cast<const std::uint8_t*>(mapped.data) + std::size_t(mapped.rowPitch) * std::size_t(i),
                        std::size_t(c.cw) * 4);
        GR_D3D_Context->Unmap(staging, 0);
    }
    // Reached after a failed Map too, so the staging texture is released on both paths.
    staging->Release();
    return pixels;
}

std::uint8_t* GR_D3D_GetTexturePixels(STexture* t, int x, int y, int w, int h) { return GR_D3D_ReadPixels(t, x, y, w, h); }

// Expects tightly packed rows of w pixels, 4 bytes each. The source is only read, and
// UpdateSubresource has taken its data by the time it returns.
void GR_D3D_WritePixels(const void* pixels, STexture* t, int x, int y, int w, int h) {
    GR_D3D_FlushVerts();
    if (!t || !pixels || !GR_D3D_Device || !SizeAllowed(w, h)) return;
    const SClip c = Clip(x, y, w, h, t->width, t->height);
    if (c.Empty()) return;
    GR_D3D_EnsureTextureResources(t, true, -1);
    if (!t->resources || !t->resources->texture) return;
    CTexture2D* texture = t->resources->texture;
    const auto* in = static_cast<const std::uint8_t*>(pixels);
    if (x >= 0 && y >= 0 && c.cw == w && c.ch == h) {
        const Box box{std::uint32_t(x), std::uint32_t(y), 0, std::uint32_t(x + w), std::uint32_t(y + h), 1};
        GR_D3D_Context->UpdateSubresource(texture, 0, &box, in, std::uint32_t(w) * 4, 0);
        return;
    }
    // A clipped rectangle goes up one row at a time from inside the source. For 10 x 4 pixels at
    // (-2, -1), left = 2, top = 1 and three rows remain; the first is eight pixels long and starts
    // at pixel 10 * (0 + 1) + 2 = 12.
    const std::size_t left = std::size_t(std::max(-x, 0)), top = std::size_t(std::max(-y, 0));
    for (int r = 0; r < c.ch; ++r) {
        const Box box{std::uint32_t(c.x0), std::uint32_t(c.y0 + r), 0, std::uint32_t(c.x0 + c.cw),
                      std::uint32_t(c.y0 + r + 1), 1};
        GR_D3D_Context->UpdateSubresource(texture, 0, &box, in + 4 * (std::size_t(w) * (std::size_t(r) + top) + left),
                                          std::uint32_t(c.cw) * 4, 0);
    }
}

// Draws the source as a textured quad on the target in force; dest is not bound here and only
// gives the projection its size.
void GR_D3D_CopySurfaceRect(STexture* dest, int x, int y, STexture* src, int sx, int sy, int w, int h) {
    GR_D3D_FlushVerts();
    if (!dest || !src || src->width <= 0 || src->height <= 0) return;
    const SSavedMatrices saved;
    GR_SetOrthoMatrices(0, 0, float(dest->width), float(dest->height), 0);
    // Scripts pass any int: the far edges are summed in 64 bits so that no sum can overflow.
    const std::int64_t sx1 = std::int64_t(sx) + w, sy1 = std::int64_t(sy) + h;
    const std::int64_t dx1 = std::int64_t(x) + w, dy1 = std::int64_t(y) + h;
    // Zero source sizes were refused above, so the divisions are defined. A source 128 wide with
    // sx = 32 and w = 64 gives u0 = 0.25 and u1 = 0.75. Nothing is clamped, so coordinates can
    // leave 0 to 1.
    const float u0 = float(sx) / float(src->width), v0 = float(sy) / float(src->height);
    const float u1 = float(sx1) / float(src->width), v1 = float(sy1) / float(src->height);
    const float x0 = float(x), y0 = float(y), x1 = float(dx1), y1 = float(dy1);
    auto* v = static_cast<SVertex24*>(GR_D3D_AllocVerts(kPrimTriangleList, src, 24, 6));
    if (v) {
        const std::uint32_t white = 0xFFFFFFFFu;
        v[0] = {u0, v0, white, x0, y0, 0};
        v[1] = {u1, v0, white, x1, y0, 0};
        v[2] = {u1, v1, white, x1, y1, 0};
        v[3] = {u1, v1, white, x1, y1, 0};
        v[4] = {u0, v1, white, x0, y1, 0};
        v[5] = {u0, v0, white, x0, y0, 0};
    }
    // The quad must be drawn before the orthographic matrices are replaced.
    GR_D3D_FlushVerts();
    saved.Restore();
    const int* vp = g_D3DDeviceState.viewport;
    GR_D3D_SetViewport(vp[0], vp[1], vp[2], vp[3]);
}

// The viewport decides the method: device clears when it covers the whole target, a quad when it
// covers a part, no drawing when it is empty. In flags, 1 asks for colour and 2 for depth; with
// neither, nothing is flushed or counted.
void GR_D3D_Clear(std::uint32_t flags, std::uint32_t colour, float depth, std::uint32_t) {
    SD3DTextures& x = g_D3DTextures;
    if (!GR_D3D_Context || !(flags & 3)) return;
    GR_D3D_FlushVerts();
    const bool clearColour = flags & 1, clearDepth = flags & 2;
    const SD3DTargetLevel& level = x.levels[x.level];
    STexture* targets[kTargetSlots] = {};
    CRenderTargetView* views[kTargetSlots] = {};
    int count = 0, tw = 0, th = 0;
    // Usable targets are packed to the front, so targets[i] and views[i] belong together. The
    // first one's size is what the viewport is compared with.
    for (STexture* t : level.slots) {
        if (!t) continue;
        GR_D3D_EnsureTextureResources(t, false, -1);
        if (!t->resources || !t->resources->target) continue;
        if (count == 0) tw = t->width, th = t->height;
        targets[count] = t;
        views[count++] = t->resources->target;
    }
    CDepthStencilView* depthView = nullptr;
    if (STexture* owner = level.depthOwner) {
        GR_D3D_EnsureTextureResources(owner, false, -1);
        if (owner->resources) depthView = owner->resources->depth;
    }
    if (count == 0) {
        views[0] = g_D3DDeviceState.swapView;
        count = views[0] ? 1 : 0;
        tw = g_D3DDeviceState.backW, th = g_D3DDeviceState.backH;
    }
    const int* vp = g_D3DDeviceState.viewport;
    if (vp[0] == 0 && vp[1] == 0 && vp[2] == tw && vp[3] == th) {
        // The device's clears ignore write masks, so no state needs changing for them.
        if (clearColour) {
            x.lastClearColour = colour;
            // Red is the lowest byte: 0x80FF0000 gives red 0, green 0, blue 1 and alpha 128 / 255,
            // about 0.5.
            const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                                   float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
            for (int i = 0; i < count; ++i) GR_D3D_Context->ClearRenderTargetView(views[i], rgba);
        }
        if (clearDepth && depthView) GR_D3D_Context->ClearDepthStencilView(depthView, kClearDepth | kClearStencil, 1.0f, 0);
    } else if (vp[2] <= 0 || vp[3] <= 0) {
        // The scissor follows the viewport, so an empty one lets no pixel of the quad through
        // (as at start-up, before the first viewport is set).
        if (clearColour) x.lastClearColour = colour;
    } else {
        // Only the viewport's area: a quad over it, clipped by the scissor that follows the viewport.
        const SSavedMatrices saved;
        // Under identity matrices the corners at -1 and 1 are clip-space positions that span the
        // viewport exactly.
        SMatrix44 identity{};
        identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
        GR_D3D_SetMatrices(&identity, &identity, &identity);
        GR_D3D_SaveRenderStates();
        GR_D3D_SetRenderState(kRS_CullMode, 0);
        GR_D3D_SetRenderState(kRS_AlphaTestEnable, 0);
        GR_D3D_SetRenderState(kRS_AlphaBlendEnable, 0);
        // A depth-only clear draws the same quad with colour writes off.
        GR_D3D_SetRenderState(kRS_ColorWriteEnable, clearColour ? 15 : 0);
        if (clearDepth) {
            GR_D3D_SetRenderState(kRS_ZEnable, 1);
            GR_D3D_SetRenderState(kRS_ZFunc, 8);
            GR_D3D_SetRenderState(kRS_ZWriteEnable, 1);
        } else {
            GR_D3D_SetRenderState(kRS_ZEnable, 0);
        }
        if (clearColour) x.lastClearColour = colour;
        // The quad is drawn by the built-in pair; a game shader comes back after it.
        SShader* shader = g_CurrentShader;
        Shader_SetPending(nullptr);
        Shader_Apply();
        // Several targets are cleared in turn, each alone in slot 0 of a pushed level. A single
        // target, or the back buffer, takes the quad without a push.
        const bool several = count > 1 && targets[1];
        if (several) GR_D3D_PushRenderTarget();
        for (int i = 0; i < count; ++i) {
            if (several) {
                // Looked up afresh because `level` was bound before the push; the targets
                // themselves were copied out earlier.
                SD3DTargetLevel& top = x.levels[x.level];
                std::fill(std::begin(top.slots), std::end(top.slots), nullptr);
                top.slots[0] = targets[i];
                GR_D3D_ApplyRenderTargets();
            }
            auto* v = static_cast<SVertex16*>(GR_D3D_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4));
            if (v) {
                v[0] = {-1, -1, depth, colour};
                v[1] = {-1, 1, depth, colour};
                v[2] = {1, -1, depth, colour};
                v[3] = {1, 1, depth, colour};
            }
            // Each quad has to be drawn before the next target is bound.
            GR_D3D_FlushVerts();
        }
        if (several) GR_D3D_PopRenderTarget();
        saved.Restore();
        GR_D3D_RestoreRenderStates();
        Shader_SetPending(shader);
        Shader_Apply();
    }
    ++x.clearCount;
}

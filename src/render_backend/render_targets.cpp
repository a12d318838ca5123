// Sampler stages, the render-target stack and the back end's own two textures: the white default
// bound wherever no texture is, and the back buffer every frame is drawn into.
#include <cstring>
#include <vector>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/render_backend/backend_device.h"
#include "zarnith/render_backend/state_block.h"
#include "zarnith/render_backend/state_objects.h"
#include "zarnith/render_backend/textures.h"
#include "zarnith/render_backend/vertex_batch.h"

using namespace platform::gpu;

namespace {

// Gives a stage the white texture without touching the stage's entry in x.stages; callers keep
// that record themselves. If there is no default texture, or it has no resources, view stays null
// and the stage is bound to nothing.
void BindDefault(int stage) {
    STexture* d = g_D3DDeviceState.defaultTexture;
    GR_D3D_EnsureTextureResources(d, true, -1);
    CShaderResourceView* view = d && d->resources ? d->resources->view : nullptr;
    GR_D3D_Context->PSSetShaderResources(std::uint32_t(stage), 1, &view);
}

// Compares pointers only, so a null texture would match an empty slot. The caller tests for null
// first.
bool IsColourTarget(const SD3DTargetLevel& level, const STexture* t) {
    for (const STexture* slot : level.slots)
        if (slot == t) return true;
    return false;
}

}  // namespace

void GR_D3D_SetTexture(int stage, STexture* texture) { GR_D3D_SetTextureEx(stage, texture, false); }

// Binds a texture to a pixel stage and records it, so that a repeated request costs nothing. With
// force set, both the repeat test and the render-target tests are skipped;
// GR_D3D_ApplyRenderTargets uses that to take a texture off its stages.
void GR_D3D_SetTextureEx(int stage, STexture* texture, bool force) {
    SD3DTextures& x = g_D3DTextures;
    if (stage < 0 || stage >= kTextureStages) return;
    if (!force) {
        // A texture whose copy was flushed is bound again, so that the copy is made again.
        if (x.stages[stage] == texture && (!texture || texture->resources)) return;
        // Only the current level counts, and at level 0 neither test is made.
        const SD3DTargetLevel& level = x.levels[x.level];
        // Slot 0 is also the depth owner: a colour target is named as the surface it is.
        if (x.level > 0 && texture) {
            if (IsColourTarget(level, texture)) {
                DEBUG_CONSOLE("Trying to set texture that is also bound as surface - bailing...\n");
                return;
            }
            if (texture == level.depthOwner) {
                DEBUG_CONSOLE("Trying to set texture that is also bound as depth buffer - bailing...\n");
                return;
            }
        }
    }
    // Leaves before the record changes, so that x.stages does not claim a binding the device was
    // never given.
    if (!GR_D3D_Context) return;
    // Has to be read before the entry is overwritten; it decides below whether the stage's sampler
    // is built anew.
    const bool wasEmpty = x.stages[stage] == nullptr;
    x.stages[stage] = texture;
    ++x.textureSwitches;
    ++g_D3DFrameStats.textureBinds;
    if (!texture) {
        BindDefault(stage);
        return;
    }
    // A stage going from empty to textured has its sampler marked for the next GR_D3D_ApplyStates:
    // stage 2 sets the bit two places above kD3DDirtySampler0. Swapping one texture for another
    // leaves the sampler alone.
    if (wasEmpty) g_D3DStateObjects.dirtyGroups |= kD3DDirtySampler0 << stage;
    const int mipMode = int(g_RenderStateManager.GetAppliedSamplerState(stage, kSS_MipEnable));
    GR_D3D_EnsureTextureResources(texture, true, mipMode);
    CShaderResourceView* view = texture->resources ? texture->resources->view : nullptr;
    if (view) {
        GR_D3D_Context->PSSetShaderResources(std::uint32_t(stage), 1, &view);
    } else {
        // With no view to bind, the stage is recorded as empty, so the same texture asked for
        // again is not taken as already bound and gets another try.
        BindDefault(stage);
        x.stages[stage] = nullptr;
    }
}

// Rebinds the default everywhere, whatever the record says. As the stages are then empty, the next
// texture set on each also marks its sampler dirty.
void GR_D3D_ResetTextureStages() {
    if (!GR_D3D_Context) return;
    for (int stage = 0; stage < kTextureStages; ++stage) {
        g_D3DTextures.stages[stage] = nullptr;
        BindDefault(stage);
    }
}

// Copies the current targets one level up, so the device's bindings still hold and no call to it
// is needed. A push that returns false must not be paired with a pop, which would remove an
// earlier level.
bool GR_D3D_PushRenderTarget() {
    SD3DTextures& x = g_D3DTextures;
    if (x.level >= kTargetLevels - 1) return false;
    x.levels[x.level + 1] = x.levels[x.level];
    ++x.level;
    return true;
}

// The flush comes before the level drops, so that batched vertices go to the targets they were
// meant for. At level 0 nothing is removed, but the targets are still bound again.
bool GR_D3D_PopRenderTarget() {
    GR_D3D_FlushVerts();
    if (g_D3DTextures.level > 0) --g_D3DTextures.level;
    GR_D3D_ApplyRenderTargets();
    return true;
}

bool GR_D3D_SetRenderTarget(int slot, STexture* texture) {
    GR_D3D_FlushVerts();
    if (slot < 0 || slot >= kTargetSlots) return false;
    SD3DTargetLevel& level = g_D3DTextures.levels[g_D3DTextures.level];
    level.slots[slot] = texture;
    // Slot 0 brings its depth buffer along, and clearing slot 0 clears the depth owner too. Other
    // slots leave depth as it is.
    if (slot == 0) level.depthOwner = texture;
    GR_D3D_ApplyRenderTargets();
    return true;
}

// Turns the current level into device bindings. Every change to the stack except a push must end
// here, since a push leaves the targets the same.
void GR_D3D_ApplyRenderTargets() {
    if (!GR_D3D_Context) return;
    SD3DTextures& x = g_D3DTextures;
    const SD3DTargetLevel& level = x.levels[x.level];
    CRenderTargetView* views[kTargetSlots] = {};
    std::uint32_t count = 0;
    for (int s = 0; s < kTargetSlots; ++s) {
        STexture* t = level.slots[s];
        if (!t) continue;
        if (!t->resources) GR_D3D_EnsureTextureResources(t, false, -1);
        SD3DTextureResources* r = t->resources;
        if (!r) continue;
        if (r->flags & kResMultisampled) r->flags |= kResMultisampleNewer;
        views[s] = r->target;
        // The count is the highest filled slot plus one, not the number of views: slots 0 and 2
        // give 3, with a null view between them.
        if (views[s]) count = std::uint32_t(s + 1);
        // Direct3D does not let a resource be read by a shader while it is an output, so the
        // texture leaves its stages before the targets are bound.
        for (int stage = 0; stage < kTextureStages; ++stage)
            if (x.stages[stage] == t) GR_D3D_SetTextureEx(stage, nullptr, true);
    }
    CDepthStencilView* depth = nullptr;
    if (STexture* owner = level.depthOwner) {
        if (!owner->resources) GR_D3D_EnsureTextureResources(owner, false, -1);
        if (owner->resources) depth = owner->resources->depth;
    }
    // With neither colour nor depth to bind, drawing goes to the window's own view, without a
    // depth buffer. A level with depth alone keeps zero colour views.
    if (count == 0 && !depth) {
        views[0] = g_D3DDeviceState.swapView;
        count = views[0] ? 1 : 0;
    }
    GR_D3D_Context->OMSetRenderTargets(count, views, depth);
}

void GR_D3D_StateResetHook(int) {}

void GR_D3D_CreateDefaultTexture() {
    STexture* t = GR_D3D_CreateTexture(16, 16, 1, 0, kTexFormatRGBA);
    // Four bytes per texel, 1024 in all. Opaque white leaves a colour unchanged when a shader
    // multiplies by the sample.
    std::vector<std::uint8_t> white(16 * 16 * 4, 0xFF);
    GR_D3D_SetTextureData(t, 0, 16, 16, white.data());
    g_D3DDeviceState.defaultTexture = t;
}

void GR_D3D_CreateBackBufferTexture() {
    SD3DDeviceState& d = g_D3DDeviceState;
    // A size below 1 is raised to 1, so a window of 0 by 0 still gets a valid 1 by 1 texture.
    STexture* t = GR_D3D_CreateTexture(d.backW < 1 ? 1 : d.backW, d.backH < 1 ? 1 : d.backH, 0,
                                       kTexCreateRenderTarget | kTexCreateDepth | kTexCreateKeep, kTexFormatRGBA);
    d.backBufferTexture = t;
    GR_D3D_EnsureTextureResources(t, false, -1);
    // Taken up by the window before its first clear, so that a first frame that builds on that
    // clear is shown without a copy into the window.
    GR_D3D_OfferWindowStandIn();
    // A new back buffer starts black with a clear depth buffer, not with what the memory held.
    if (t->resources && t->resources->target) {
        const float black[4] = {0, 0, 0, 1};
        GR_D3D_Context->ClearRenderTargetView(t->resources->target, black);
        // Depth 1.0 is the far end of the range, so with a less-than test the first geometry drawn
        // passes.
        if (t->resources->depth)
            GR_D3D_Context->ClearDepthStencilView(t->resources->depth, kClearDepth | kClearStencil, 1.0f, 0);
    }
}

// The pointers are cleared as well, so until a new default is made BindDefault binds no view
// instead of a freed texture.
void GR_D3D_FreeDefaultTextures() {
    SD3DDeviceState& d = g_D3DDeviceState;
    GR_D3D_FreeSurface(d.defaultTexture);
    d.defaultTexture = nullptr;
    GR_D3D_FreeSurface(d.backBufferTexture);
    d.backBufferTexture = nullptr;
}

void GR_D3D_RecreateDefaultTextures() {
    if (!GR_D3D_Device) return;
    GR_D3D_FreeDefaultTextures();
    GR_D3D_CreateDefaultTexture();
    GR_D3D_CreateBackBufferTexture();
}

void GR_D3D_RecreateBackBufferTexture() {
    SD3DDeviceState& d = g_D3DDeviceState;
    if (!GR_D3D_Device) return;
    // The new back buffer takes the old one's places on the target stack.
    SD3DTextures& x = g_D3DTextures;
    STexture* old = d.backBufferTexture;
    // One row per level; the extra last column notes whether the old back buffer was that level's
    // depth owner.
    bool slots[kTargetLevels][kTargetSlots + 1] = {};
    // With no old back buffer nothing is noted, otherwise empty slots would match the null pointer
    // and be filled below. Levels above the current one are left out, as a push overwrites them.
    for (int l = 0; old && l <= x.level; ++l) {
        for (int s = 0; s < kTargetSlots; ++s) slots[l][s] = x.levels[l].slots[s] == old;
        slots[l][kTargetSlots] = x.levels[l].depthOwner == old;
    }
    GR_D3D_FreeSurface(old);
    d.backBufferTexture = nullptr;
    GR_D3D_CreateBackBufferTexture();
    // Must follow the creation, when the new pointer is known. If the old buffer was slot 0 and
    // depth owner of level 0, both entries now name the new one.
    for (int l = 0; l <= x.level; ++l) {
        for (int s = 0; s < kTargetSlots; ++s)
            if (slots[l][s]) x.levels[l].slots[s] = d.backBufferTexture;
        if (slots[l][kTargetSlots]) x.levels[l].depthOwner = d.backBufferTexture;
    }
    GR_D3D_ApplyRenderTargets();
}

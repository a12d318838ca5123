/*
 * Keeps drawable surfaces by id in hash buckets, along with a stack of the targets and views that
 * were active before each change of target. Surface_Create attaches a render-target texture to a
 * record; freeing and resizing go through ReleaseTexture, which deals with the active targets
 * before the texture goes. Surface_PushTarget on slot 0 saves the drawing state and
 * Surface_PopTarget restores it, so the two must be paired. The size of the application surface is
 * mirrored in g_ApplicationSurface. Batched vertices are flushed before targets or textures
 * change, because they belong to the old ones.
 */
#include "zarnith/graphics/surface.h"

#include <cstring>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap.h"
#include "zarnith/graphics/camera_hooks.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"

SSurfaceState g_Surfaces;

namespace {

// The unsigned cast keeps the index in range for negative ids too: -1 lands in bucket 127.
std::vector<std::unique_ptr<SSurface>>& BucketOf(int id) { return g_Surfaces.buckets[std::uint32_t(id) & 127u]; }

bool UseCameras() { return g_CameraHooks.useCameras && g_CameraHooks.useCameras(); }

// Erasing the entry destroys the record, so pointers from Surface_Find for this id dangle
// afterwards. The texture is not released here; that has to happen first.
void Remove(int id) {
    auto& bucket = BucketOf(id);
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if ((*it)->id == id) {
            bucket.erase(it);
            --g_Surfaces.count;
            return;
        }
    }
}

// The surface's own back-end texture, or null when the surface or its texture is gone.
STexture* BackendOf(int id) {
    const SSurface* s = Surface_Find(id);
    return s ? Texture_GetBackend(s->texture) : nullptr;
}

// Releases the texture the surface draws with, taking it off the targets first.
void ReleaseTexture(SSurface* s) {
    // Vertices still in the batch may draw with this texture, so they go out while it exists.
    GR_D3D_FlushVerts();
    for (int slot = 0; slot < 4; ++slot) {
        if (g_Surfaces.current[slot] == s->id) {
            // One pop rewrites all four slots from the saved entry, so the comparison stops here
            // instead of going on over changed values.
            Surface_PopTarget();
            break;
        }
    }
    Texture_Free(s->texture);
    // -1 marks a record without a texture. The record itself stays, which lets Surface_Resize give
    // it a new texture under the same id.
    s->texture = -1;
}

bool BufferSurfaceSize(int id, int* width, int* height) {
    const SSurface* s = Surface_Find(id);
    if (!s || s->texture < 0) return false;
    *width = s->width;
    *height = s->height;
    return true;
}

// The destination must have room for width * height * 4 bytes, 20000 for a surface of 100 by 50.
// The block that was read belongs to this function and is freed here.
void BufferReadsSurface(int id, void* pixels) {
    const SSurface* s = Surface_Find(id);
    if (!s) return;
    if (std::uint8_t* read = Surface_ReadPixels(id, 0, 0, s->width, s->height)) {
        std::memcpy(pixels, read, std::size_t(s->width) * std::size_t(s->height) * 4);
        MEM_FREE(read);
    }
}

void BufferWritesSurface(int id, const void* pixels) {
    const SSurface* s = Surface_Find(id);
    STexture* texture = BackendOf(id);
    if (!s || !texture || !GR_D3D_HasDevice()) return;
    // Drawing batched earlier must reach the texture before the new pixels do, or it would land on
    // top of them.
    GR_D3D_FlushVerts();
    GR_D3D_WritePixels(pixels, texture, 0, 0, s->width, s->height);
}

// Buffers reach surfaces through the core once the first surface exists.
const SBufferSurfaceAccess kBufferSurfaceAccess = {BufferSurfaceSize, BufferReadsSurface, BufferWritesSurface};

}  // namespace

// With sides of at most 16384, an image of four bytes a pixel takes at most 2^30 bytes, which
// still fits a 32-bit int.
bool Surface_SizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= 16384 && height <= 16384;
}

// The buckets own their records through unique_ptr, so the returned pointer survives growth of the
// bucket and is good until the record is removed.
SSurface* Surface_Find(int id) {
    for (auto& s : BucketOf(id)) {
        if (s->id == id) return s.get();
    }
    return nullptr;
}

bool Surface_Exists(int id) { return Surface_Find(id) != nullptr; }

// A negative id makes a new record; any other id must already exist and gets a fresh texture, its
// old one having been released by the caller as Surface_Resize does. Returns the id, or -1 on
// failure.
int Surface_Create(int width, int height, int id) {
    SSurfaceState& st = g_Surfaces;
    Buffer_SetSurfaceAccess(&kBufferSurfaceAccess);
    SSurface* s = nullptr;
    if (id < 0) {
        // The search starts at nextId and steps over ids in use, so a freed id is not handed out
        // again straight away.
        id = st.nextId;
        while (Surface_Exists(id)) ++id;
        auto record = std::make_unique<SSurface>();
        record->id = id;
        // The raw pointer is taken before the move; the move passes on ownership and leaves the
        // record where it is.
        s = record.get();
        BucketOf(id).push_back(std::move(record));
        ++st.count;
        st.nextId = id + 1;
    } else {
        s = Surface_Find(id);
        if (!s) return -1;
    }
    const int texture = Texture_CreateRenderTarget(width, height, true, false, 0, st.depthEnabled);
    const bool isApp = id == g_ApplicationSurface.id;
    if (texture >= 0) {
        s->texture = texture;
        s->width = width;
        s->height = height;
        if (isApp) g_ApplicationSurface.width = width, g_ApplicationSurface.height = height;
        return id;
    }
    // Failure removes the record in both cases, so after a failed resize the id no longer exists.
    // The mirrored application size falls back to 1 by 1.
    if (isApp) g_ApplicationSurface.width = 1, g_ApplicationSurface.height = 1;
    Remove(id);
    return -1;
}

void Surface_Free(int id, bool force) {
    if (!force && id == g_ApplicationSurface.id) return;
    SSurface* s = Surface_Find(id);
    if (!s) return;
    // The texture goes first, since Remove destroys the record that s points to.
    ReleaseTexture(s);
    Remove(id);
}

void Surface_FreeAll() {
    for (auto& bucket : g_Surfaces.buckets) {
        // ReleaseTexture leaves the record in its bucket, so this walk is not disturbed; the
        // records go in a second pass.
        for (auto& s : bucket) ReleaseTexture(s.get());
    }
    for (auto& bucket : g_Surfaces.buckets) bucket.clear();
    g_Surfaces.count = 0;
    g_ApplicationSurface.id = kNoApplicationSurface;
}

// Refused while the surface is an active or saved target, since a later pop would bring back a
// target whose texture had been replaced. Otherwise the texture is remade under the same id, and
// the old contents are not carried over.
bool Surface_Resize(int id, int width, int height) {
    if (Surface_InStack(id)) {
        Error_Raise("Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
                    "surface stack.");
        return false;
    }
    GR_D3D_FlushVerts();
    SSurface* s = Surface_Find(id);
    if (!s) return false;
    ReleaseTexture(s);
    s->width = s->height = 0;
    if (id == g_ApplicationSurface.id) g_ApplicationSurface.width = g_ApplicationSurface.height = 1;
    return Surface_Create(width, height, id) >= 0;
}

int Surface_GetWidth(int id) {
    // The application surface answers from its mirrored size, even when no record is found for it.
    if (id == g_ApplicationSurface.id) return g_ApplicationSurface.width;
    const SSurface* s = Surface_Find(id);
    return s ? s->width : -1;
}

int Surface_GetHeight(int id) {
    if (id == g_ApplicationSurface.id) return g_ApplicationSurface.height;
    const SSurface* s = Surface_Find(id);
    return s ? s->height : -1;
}

int Surface_GetTexture(int id) {
    const SSurface* s = Surface_Find(id);
    return s ? s->texture : -1;
}

bool Surface_InStack(int id) {
    const SSurfaceState& st = g_Surfaces;
    for (int slot = 0; slot < 4; ++slot) {
        if (st.current[slot] == id) return true;
    }
    // A surface that was pushed over is still in use: it becomes a target again when its entry is
    // popped.
    for (int i = 0; i < st.depth; ++i) {
        for (int slot = 0; slot < 4; ++slot) {
            if (st.stack[i].targets[slot] == id) return true;
        }
    }
    return false;
}

int Surface_GetTarget(int slot) { return slot >= 0 && slot < 4 ? g_Surfaces.current[slot] : -1; }
int Surface_GetTarget0() { return g_Surfaces.current[0]; }

// A push on slot 0 opens a stack entry holding all four slots; slots 1 to 3 only bind their
// target. Setting slot 0 first and the others after it therefore lets one pop undo them all.
bool Surface_PushTarget(int slot, int id) {
    SSurfaceState& st = g_Surfaces;
    if (slot < 0 || slot > 3) return false;
    const bool changed = id != st.current[slot];
    if (changed) {
        if (!GR_D3D_HasDevice()) return false;
        GR_D3D_FlushVerts();
    }
    const SSurface* s = Surface_Find(id);
    if (!s) {
        Error_Raise("Trying to set a surface target that does not exist.");
        return false;
    }
    STexture* texture = Texture_GetBackend(s->texture);
    if (!texture) return false;
    if (st.depth >= kSurfaceStackSize) {
        Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot != 0) {
        if (!changed) return true;
        st.current[slot] = id;
        return GR_D3D_SetRenderTarget(slot, texture);
    }

    SSurfaceStackEntry& e = st.stack[st.depth];
    std::memcpy(e.viewport, g_GraphicsFrame.viewport, sizeof e.viewport);
    // The camera view is preferred. If no camera supplies one, the frame's view rectangle is
    // stored, and fromCamera tells the pop whether the saved matrices mean anything.
    e.fromCamera = UseCameras() && g_CameraHooks.getActiveView &&
                   g_CameraHooks.getActiveView(e.view, &e.viewMatrix, &e.projMatrix);
    if (!e.fromCamera) std::memcpy(e.view, g_GraphicsFrame.viewRect, sizeof e.view);
    e.orthographic = g_OrthoProjection;
    e.cullSuspended = g_GraphicsFrame.cullSuspended;
    std::memcpy(e.targets, st.current, sizeof e.targets);
    ++st.depth;
    // Pushing the target that is already set still leaves an entry, so the caller's matching pop
    // has something to take.
    if (!changed) return true;

    if (!GR_D3D_PushRenderTarget()) {
        // The entry goes with the refusal, so this stack and the back end's stay in step.
        --st.depth;
        Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!GR_D3D_SetRenderTarget(0, texture)) return false;
    // Viewport and view both take the surface's size, so one drawing unit covers one of its
    // pixels.
    GR_SetViewport(0, 0, s->width, s->height);
    if (UseCameras() && g_CameraHooks.setCurrentViewArea)
        g_CameraHooks.setCurrentViewArea(0, 0, float(s->width), float(s->height), 0);
    else
        GR_SetOrthoView(0, 0, float(s->width), float(s->height), 0);
    st.current[0] = id;
    GR_MarkMatricesDirty();
    return true;
}

bool Surface_PopTarget() {
    SSurfaceState& st = g_Surfaces;
    if (st.depth <= 0) {
        Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SSurfaceStackEntry& e = st.stack[st.depth - 1];
    bool changed = false;
    // With no slot different there is no target to put back, and both the flush and the back end's
    // pop are skipped.
    for (int slot = 3; slot >= 0; --slot) changed = changed || e.targets[slot] != st.current[slot];
    if (changed) {
        if (!GR_D3D_HasDevice()) return false;
        GR_D3D_FlushVerts();
        if (!GR_D3D_PopRenderTarget()) return false;
    }
    // The depth falls only after the back end has agreed, so a refused pop keeps its entry.
    // Lowering it does not alter the entry, and e is still read below.
    --st.depth;
    std::memcpy(st.current, e.targets, sizeof st.current);
    g_OrthoProjection = e.orthographic;
    // Whatever view is applied below, culling is as it was before the push.
    struct SRestoreCulling {
        bool value;
        // Runs at whichever return below is taken, after the view calls, so a change they make to
        // the flag does not last.
        ~SRestoreCulling() { g_GraphicsFrame.cullSuspended = value; }
    } restoreCulling{e.cullSuspended};
    // When the last entry goes during GUI drawing, the GUI view is applied in place of the saved
    // one.
    if (st.depth == 0 && g_CameraHooks.inGuiDraw && g_CameraHooks.inGuiDraw()) {
        if (g_CameraHooks.applyGuiView) g_CameraHooks.applyGuiView();
        if (changed) GR_MarkMatricesDirty();
        return true;
    }
    if (!changed) return true;
    GR_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // Null matrices tell the hook that no camera view was captured and that it has just the five
    // view values.
    if (UseCameras() && g_CameraHooks.restoreView)
        g_CameraHooks.restoreView(e.view, e.fromCamera ? &e.viewMatrix : nullptr, e.fromCamera ? &e.projMatrix : nullptr);
    else
        GR_SetOrthoView(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4]);
    GR_MarkMatricesDirty();
    return true;
}

// The caller frees the returned block, which holds four bytes a pixel. Null means no device, a
// refused size, no such surface or a failed read.
std::uint8_t* Surface_ReadPixels(int id, int x, int y, int width, int height) {
    if (!GR_D3D_HasDevice() || !Surface_SizeAllowed(width, height)) return nullptr;
    GR_D3D_FlushVerts();
    STexture* texture = BackendOf(id);
    return texture ? GR_D3D_ReadPixels(texture, x, y, width, height) : nullptr;
}

TBitmap* Surface_GrabBitmap(int id, int x, int y, int width, int height) {
    if (!GR_D3D_HasDevice()) return nullptr;
    GR_D3D_FlushVerts();
    STexture* texture = BackendOf(id);
    if (!texture || !Surface_SizeAllowed(width, height)) return nullptr;
    // The sums are made in 64 bits because x + width can pass the range of int. Going out of
    // bounds gives a message but does not stop the grab.
    if (x < 0 || y < 0 || std::int64_t(x) + width > texture->width || std::int64_t(y) + height > texture->height)
        MAIN_CONSOLE("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, width,
                     height);
    // The back end reads what lies outside the texture as 0, which is the clipped grab's answer too.
    std::uint8_t* pixels = GR_D3D_ReadPixels(texture, x, y, width, height);
    if (!pixels) return nullptr;
    TBitmap* bitmap = TBitmap::Create();
    bitmap->SetFormat(7);
    bitmap->SetWidth(width);
    bitmap->SetHeight(height);
    std::uint8_t* row = nullptr;
    int pitch = 0;
    if (bitmap->Lock(0, &row, &pitch)) {
        const std::size_t rowBytes = std::size_t(width) * 4;
        // Copied row by row because the bitmap's pitch may differ from width * 4.
        for (int j = 0; j < height; ++j)
            std::memcpy(row + std::size_t(pitch) * std::size_t(j), pixels + rowBytes * std::size_t(j), rowBytes);
        bitmap->Unlock(0);
    }
    MemoryManager::Free(pixels);
    return bitmap;
}

bool Surface_Copy(int dest, int x, int y, int src, int xs, int ys, int ws, int hs) {
    STexture* destTexture = BackendOf(dest);
    STexture* srcTexture = BackendOf(src);
    if (!destTexture || !srcTexture) return false;
    // Both textures were checked before this push, so the early return leaves the stack balanced.
    if (!Surface_PushTarget(0, dest)) return false;
    g_RenderStateManager.PushState();
    // A copy replaces the destination's pixels, alpha included.
    g_RenderStateManager.SetRenderState(kRS_AlphaBlendEnable, 0);
    g_RenderStateManager.SetRenderState(kRS_ZEnable, 0);
    GR_D3D_CopySurfaceRect(destTexture, x, y, srcTexture, xs, ys, ws, hs);
    g_RenderStateManager.PopState();
    Surface_PopTarget();
    return true;
}

bool Surface_DrawStretched(int id, float x, float y, float width, float height, std::uint32_t colour, float alpha) {
    const SSurface* s = Surface_Find(id);
    if (!s || s->texture < 0 || !Texture_GetBackend(s->texture)) return false;
    if (width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return false;
    // The size becomes a scale: a surface 64 wide drawn at width 32 gets 0.5. The check above
    // keeps these divisions away from zero.
    return Texture_Draw(s->texture, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, colour, alpha);
}

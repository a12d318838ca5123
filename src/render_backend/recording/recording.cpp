/*
 * Implements the GR_D3D_* entry points without a GPU, with g_Recording as the state they share.
 * Most calls first add a line to the log through Record, then store their arguments where a test
 * can look at them; the window calls mostly store without logging. Vertices gather in `staging`
 * through GR_D3D_AllocVerts and become an entry of `draws` when GR_D3D_FlushVerts closes the
 * batch. Matrix setters derive the two products and pass the set on to the shader code, while
 * textures and shader programs are real records without device objects behind them.
 */
#include "zarnith/render_backend/recording/recording.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/shader_program.h"
#include "zarnith/graphics/texture_groups.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/vertex_format.h"

// Nothing locks this instance, so calls are expected from one thread at a time. Clear() puts the
// member defaults back, which also drops the listener and sets hasDevice to true again, so tests
// set their answers after clearing.
SRecordingBackend g_Recording;

namespace {

// The attribute lets the compiler check the arguments against the format. A line longer than 255
// characters is cut. The listener gets a reference into `calls`, so one that makes back-end calls
// itself should copy the string first: a new line can move the stored ones.
[[gnu::format(printf, 1, 2)]] void Record(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_Recording.calls.emplace_back(line);
    if (g_Recording.listener) g_Recording.listener(g_Recording.calls.back());
}

// Bytes per vertex of a kind: the three fixed strides or a vertex format's; 0 for anything else.
std::uint32_t Stride(std::uint32_t kind) {
    // The fixed strides are tested first; another kind needs the format id bit before it is looked
    // up. Callers take a result of 0 as a refusal.
    if (kind == 16 || kind == 24 || kind == 36) return kind;
    const SVertexFormat* format = (kind & kVertexFormatIdBit) ? VertexFormat_Find(std::int32_t(kind)) : nullptr;
    return format ? format->stride : 0;
}

// The second product is built from the first, so the order matters. Each matrix setter runs this
// before Shader_UploadMatrices; without it the shaders would be handed products of the old
// matrices.
void DeriveProducts() {
    SMatrix44* m = g_Recording.matrices;
    Matrix_Multiply(&m[kMatrixWorldView], m[kMatrixWorld], m[kMatrixView]);
    Matrix_Multiply(&m[kMatrixWorldViewProjection], m[kMatrixWorldView], m[kMatrixProjection]);
}

}  // namespace

std::string SRecordingBackend::Text() const {
    std::string text;
    for (const std::string& call : calls) text += call + "\n";
    return text;
}

// The call is logged even when there is nothing to draw. A batch that was opened but holds no
// vertices leaves no entry in `draws`.
void GR_D3D_FlushVerts() {
    Record("FlushVerts");
    SRecordingBackend& r = g_Recording;
    if (r.batchType != -1 && !r.staging.empty()) {
        SRecordedDraw draw;
        draw.type = r.batchType;
        draw.texture = r.batchTexture;
        draw.kind = r.batchKind;
        // The stride cannot be zero here: a batch is opened only after AllocVerts has checked it.
        // With 72 bytes at stride 24 this gives 3 vertices.
        draw.count = int(r.staging.size() / r.batchStride);
        draw.bytes = r.staging;
        r.draws.push_back(std::move(draw));
        ++r.frameDraws;
    }
    r.staging.clear();
    r.batchType = -1;
    r.batchClosed = true;
    // Waiting render states are flushed after the batch is recorded, so they affect the next batch
    // and not the vertices gathered before the change.
    g_RenderStateManager.Flush();
}

// Returns room for n vertices in the open batch, or null for a negative count or an unknown kind.
// The pointer holds only until the next call that grows or flushes the batch, because `staging`
// may move.
void* GR_D3D_AllocVerts(int type, STexture* texture, std::uint32_t kind, int n) {
    Record("AllocVerts %d %u %d", type, kind, n);
    SRecordingBackend& r = g_Recording;
    const std::uint32_t stride = Stride(kind);
    if (n < 0 || !stride) return nullptr;
    // Any difference from the open batch, or a dirty render state, starts a new one. The log then
    // shows a FlushVerts line after the AllocVerts line that caused it.
    if (r.batchType != type || r.batchTexture != texture || r.batchKind != kind || r.batchClosed ||
        g_RenderStateManager.anyDirty) {
        GR_D3D_FlushVerts();
        r.batchType = type;
        r.batchTexture = texture;
        r.batchKind = kind;
        r.batchStride = stride;
        // These types leave the batch closed from the start, so a second request with equal
        // arguments makes a second draw. With type 4 and stride 24, two requests of 6 vertices
        // join into one draw of 12.
        r.batchClosed = type == 3 || type == 5 || type == 6;
    }
    const std::size_t at = r.staging.size();
    // New bytes start as zero, so vertices the caller leaves unwritten are recorded as zeros.
    r.staging.resize(at + std::size_t(n) * stride);
    return r.staging.data() + at;
}

// Gives back vertices from the end of the open batch, using that batch's stride: 6 vertices of 24
// bytes less 2 leave 96 bytes. Asking for more than there are empties the batch.
void GR_D3D_UnallocVerts(int n) {
    Record("UnallocVerts %d", n);
    const std::size_t bytes = std::size_t(n) * g_Recording.batchStride;
    std::vector<std::uint8_t>& s = g_Recording.staging;
    s.resize(bytes > s.size() ? 0 : s.size() - bytes);
}

int GR_D3D_GetMaxBatchVerts() { return kMaxBatchVerts; }
int GR_D3D_GetVertexChunkBytes() { return kVertexChunkBytes; }

// ---- vertex formats and frozen vertex buffers ----

// Only usages and their numbering: the element formats are the GPU layer's business.
void GR_D3D_BuildVertexFormatLayout(SVertexFormat* format) {
    Record("BuildVertexFormatLayout %d", format->id);
    format->layout = VertexFormat_DescribeElements(*format);
}

void GR_D3D_FreeVertexFormatData(SVertexFormat* format) {
    Record("FreeVertexFormatData %d", format->id);
    format->layout.reset();
}

// An unknown kind returns false and leaves the record as it was. Creating again on the same record
// drops the bytes uploaded before.
bool GR_D3D_CreateVertexBuffer(SD3DVertexBuffer* record, std::uint32_t kind, int count, std::uint32_t flags) {
    Record("CreateVertexBuffer %u %d %u", kind, count, flags);
    const std::uint32_t stride = Stride(kind);
    if (!stride) return false;
    record->kind = kind;
    record->stride = std::int32_t(stride);
    record->flags = flags;
    // The product is taken in 64 bits. 3 vertices of 24 bytes give 72; 100,000,000 of them would
    // need 2,400,000,000 bytes, above the int range, so the size becomes 0 and the call still
    // succeeds.
    const std::int64_t size = count > 0 ? std::int64_t(count) * stride : 0;
    record->size = size <= 0x7FFFFFFF ? std::int32_t(size) : 0;
    g_Recording.vertexBuffers[record].clear();
    return true;
}

void GR_D3D_UploadVertexBuffer(SD3DVertexBuffer* record, const void* data, int length) {
    Record("UploadVertexBuffer %d", length);
    auto it = g_Recording.vertexBuffers.find(record);
    if (it == g_Recording.vertexBuffers.end() || !data || length <= 0) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Replaces the whole copy and cuts it to the size set at creation: 100 bytes handed to a
    // 72-byte buffer store 72.
    it->second.assign(bytes, bytes + std::min(length, record->size));
}

void GR_D3D_DrawVertexBuffer(int type, int count, int offset, std::uint32_t kind, STexture* texture,
                             SD3DVertexBuffer* record) {
    Record("DrawVertexBuffer %d %d %d %u", type, count, offset, kind);
    auto it = g_Recording.vertexBuffers.find(record);
    // A record that was not created, or was released, leaves the call line and no draw.
    if (it == g_Recording.vertexBuffers.end()) return;
    // The open batch is closed first, so `draws` keeps the order in which things were drawn.
    GR_D3D_FlushVerts();
    SRecordedDraw draw;
    draw.type = type;
    draw.texture = texture;
    draw.kind = kind;
    draw.count = count;
    // Takes all the bytes uploaded, whatever count and offset say; the offset can be read only
    // from the call line.
    draw.bytes = it->second;
    draw.frozen = true;
    g_Recording.draws.push_back(std::move(draw));
}

void GR_D3D_ReleaseVertexBuffer(SD3DVertexBuffer* record) {
    Record("ReleaseVertexBuffer");
    g_Recording.vertexBuffers.erase(record);
}

bool GR_D3D_CanDrawFrozen(int type) { return type != kPrimTriangleFan; }
bool GR_D3D_FrozenBufferValid() { return true; }
// Both usages must be present: a mask with position alone is refused.
bool GR_D3D_CanDrawFormat(std::uint32_t usageMask) {
    constexpr std::uint32_t needed = kVertexUsageMaskPosition | kVertexUsageMaskColour;
    return (usageMask & needed) == needed;
}

// The size is kept even when hasDevice makes the call answer false.
bool GR_D3D_InitDisplay(void*, int width, int height, std::uint32_t flags) {
    Record("InitDisplay %d %d %u", width, height, flags);
    g_Recording.backBufferW = width;
    g_Recording.backBufferH = height;
    return g_Recording.hasDevice;
}
bool GR_D3D_HasDevice() { return g_Recording.hasDevice; }
void GR_D3D_Shutdown() { Record("Shutdown"); }
// Back buffer, swap chain and display share one pair of sizes, so these getters cannot differ from
// each other.
int GR_D3D_GetBackBufferWidth() { return g_Recording.backBufferW; }
int GR_D3D_GetBackBufferHeight() { return g_Recording.backBufferH; }
int GR_D3D_GetSwapChainWidth() { return g_Recording.backBufferW; }
int GR_D3D_GetSwapChainHeight() { return g_Recording.backBufferH; }
int GR_D3D_GetDisplayWidth() { return g_Recording.backBufferW; }
int GR_D3D_GetDisplayHeight() { return g_Recording.backBufferH; }
void GR_D3D_SetViewport(int x, int y, int w, int h) {
    Record("SetViewport %d %d %d %d", x, y, w, h);
    int* v = g_Recording.viewport;
    v[0] = x, v[1] = y, v[2] = w, v[3] = h;
}
void GR_D3D_ApplyWindowRect() { Record("ApplyWindowRect"); }
void GR_D3D_ResizeWindow() { Record("ResizeWindow"); }
void GR_D3D_Clear(std::uint32_t flags, std::uint32_t colour, float depth, std::uint32_t stencil) {
    Record("Clear %u %u %g %u", flags, colour, depth, stencil);
}
// Nothing is grabbed and the sizes stay as given, but both pointers are read for the log and must
// be valid.
std::uint8_t* GR_D3D_GrabScreen(int x, int y, int* w, int* h) {
    Record("GrabScreen %d %d %d %d", x, y, *w, *h);
    return nullptr;
}
void GR_D3D_BeginFrame() { Record("BeginFrame"); }
// Closes the open batch, so the frame's last vertices reach `draws` and the draw counter.
void GR_D3D_EndFrame() {
    Record("EndFrame");
    GR_D3D_FlushVerts();
}
bool GR_D3D_Present() {
    Record("Present");
    return true;
}
bool GR_D3D_WaitForVSync() {
    Record("WaitForVSync");
    return true;
}
void GR_D3D_SetFrameTiming(int frameRate, int vblanksPerFrame, int windowChangeCountdown) {
    Record("SetFrameTiming %d %d %d", frameRate, vblanksPerFrame, windowChangeCountdown);
}
std::int64_t GR_D3D_GetVSyncWaitTime() { return g_Recording.vsyncWait; }
float GR_D3D_GetRefreshRate() { return g_Recording.refreshRate; }
bool GR_D3D_SleepTimingForced() { return g_Recording.sleepTimingForced; }
void GR_D3D_GetFrameCounters(int* textureBinds, int* batchDraws) {
    *textureBinds = g_Recording.frameTextureBinds;
    *batchDraws = g_Recording.frameDraws;
}
void GR_D3D_ResetFrameCounters() { g_Recording.frameTextureBinds = g_Recording.frameDraws = 0; }
void GR_D3D_SetLayerModel(bool layerModel) { Record("SetLayerModel %d", int(layerModel)); }

void GR_D3D_GetMatrix(int slot, SMatrix44* out) { *out = g_Recording.matrices[slot]; }

// The slot is not range checked. A matrix handed for one of the two product slots is overwritten
// at once by DeriveProducts.
void GR_D3D_SetMatrix(int slot, const SMatrix44& matrix) {
    Record("SetMatrix %d", slot);
    g_Recording.matrices[slot] = matrix;
    DeriveProducts();
    Shader_UploadMatrices(g_Recording.matrices);
}

// Does what GR_D3D_SetMatrix does and then marks the core's matrices dirty, for changes the core
// has not tracked itself.
void GR_D3D_SetMatrixDirty(int slot, const SMatrix44& matrix) {
    Record("SetMatrixDirty %d", slot);
    g_Recording.matrices[slot] = matrix;
    DeriveProducts();
    Shader_UploadMatrices(g_Recording.matrices);
    GR_MarkMatricesDirty();
}

// A null pointer keeps that matrix. The log shows 1 or 0 for world, view and projection in that
// order, so "SetMatrices 1 0 1" left the view alone. Products are derived once, after all three
// are in place.
void GR_D3D_SetMatrices(const SMatrix44* world, const SMatrix44* view, const SMatrix44* projection) {
    Record("SetMatrices %d %d %d", world != nullptr, view != nullptr, projection != nullptr);
    if (world) g_Recording.matrices[kMatrixWorld] = *world;
    if (view) g_Recording.matrices[kMatrixView] = *view;
    if (projection) g_Recording.matrices[kMatrixProjection] = *projection;
    DeriveProducts();
    Shader_UploadMatrices(g_Recording.matrices);
}

void GR_D3D_SetRenderState(int id, std::uint32_t value) {
    Record("SetRenderState %d %u", id, value);
    // An id outside the table is logged but not stored; the sampler setter treats its stage and id
    // the same way.
    if (id >= 0 && id < 36) g_Recording.renderStates[id] = value;
}

void GR_D3D_SetSamplerState(int stage, int id, std::uint32_t value) {
    Record("SetSamplerState %d %d %u", stage, id, value);
    if (stage >= 0 && stage < 8 && id >= 0 && id < 10) g_Recording.samplerStates[stage][id] = value;
}

// Only logged: the values in `renderStates` stay as last handed.
void GR_D3D_ResetRenderStates() { Record("ResetRenderStates"); }

// There is one save area, so a second save before a restore overwrites the first.
void GR_D3D_SaveRenderStates() {
    Record("SaveRenderStates");
    std::memcpy(g_Recording.savedRenderStates, g_Recording.renderStates, sizeof g_Recording.renderStates);
    std::memcpy(g_Recording.savedSamplerStates, g_Recording.samplerStates, sizeof g_Recording.samplerStates);
}

// Copies the tables back without a SetRenderState line per state. A restore with no save before it
// brings back zeros.
void GR_D3D_RestoreRenderStates() {
    Record("RestoreRenderStates");
    std::memcpy(g_Recording.renderStates, g_Recording.savedRenderStates, sizeof g_Recording.renderStates);
    std::memcpy(g_Recording.samplerStates, g_Recording.savedSamplerStates, sizeof g_Recording.samplerStates);
}

void GR_D3D_SetDirectionalLight(int index, float x, float y, float z, std::uint32_t colour) {
    Record("SetDirectionalLight %d %g %g %g %u", index, x, y, z, colour);
    // As unsigned, a negative index becomes a huge number, so one comparison refuses both ends: -1
    // turns into 4294967295.
    if (static_cast<unsigned>(index) > 7) return;
    SRecordedLight& light = g_Recording.lights[index];
    // The range of an earlier point light stays in the record, and setting a light does not enable
    // it.
    light.kind = 0;
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    light.colour = colour;
}

void GR_D3D_SetPointLight(int index, float x, float y, float z, float range, std::uint32_t colour) {
    Record("SetPointLight %d %g %g %g %g %u", index, x, y, z, range, colour);
    if (static_cast<unsigned>(index) > 7) return;
    SRecordedLight& light = g_Recording.lights[index];
    light.kind = 1;
    light.vector[0] = x, light.vector[1] = y, light.vector[2] = z;
    light.range = range;
    light.colour = colour;
}

void GR_D3D_EnableLight(int index, std::uint8_t enabled) {
    Record("EnableLight %d %u", index, unsigned(enabled));
    if (static_cast<unsigned>(index) <= 7) g_Recording.lights[index].enabled = enabled;
}

void GR_D3D_SetAmbientLight(std::uint32_t colour) {
    Record("SetAmbientLight %u", colour);
    g_Recording.ambient = colour;
}

// Textures: real records with the sizes a creation would give, so the core's texture code can be
// checked without a GPU; stages and targets are only logged.
namespace {

// Negative sizes become 0. Each record raises the texture count, which GR_D3D_FreeSurface lowers
// again when it deletes the record.
STexture* MakeRecord(int width, int height, int format) {
    auto* t = new STexture;
    t->width = std::max(width, 0);
    t->height = std::max(height, 0);
    t->format = format;
    ++g_Recording.textures;
    return t;
}

void Fill(STextureInfo* info, const STexture* t) {
    if (info) *info = {t->width, t->height, t->format == kTexFormatRGBA ? 32 : 16, t->format};
}

}  // namespace

// A refused creation is logged but makes no record and does not count. Depth is marked only when a
// render target is asked for as well.
STexture* GR_D3D_CreateTexture(int width, int height, int mipCount, std::uint32_t flags, int format) {
    Record("CreateTexture %d %d %d %u %d", width, height, mipCount, flags, format);
    if (g_Recording.refuseTextures) return nullptr;
    STexture* t = MakeRecord(width, height, format);
    t->mipCount = mipCount;
    if (flags & kTexCreateMipmap) t->flags |= kTexMipmapMark;
    if (flags & kTexCreateKeep) t->flags |= kTexKeep;
    if ((flags & kTexCreateRenderTarget) && (flags & kTexCreateDepth)) t->flags |= kTexHasDepth;
    // The copy takes 4 bytes a pixel whatever the format, plus 16: 64 x 32 pixels need 8192 + 16 =
    // 8208 bytes. FreeSurface frees it.
    if (!(flags & kTexCreateRenderTarget) && t->width > 0 && t->height > 0)
        t->pixels = static_cast<std::uint8_t*>(MEM_ALLOC(std::size_t(t->width) * std::size_t(t->height) * 4 + 16));
    return t;
}

STexture* GR_D3D_CreateTextureFromPixels(const void*, int width, int height, STextureInfo* info) {
    Record("CreateTextureFromPixels %d %d", width, height);
    STexture* t = MakeRecord(width, height, kTexFormatRGBA);
    Fill(info, t);
    return t;
}

// Chooses the size reader by the first four bytes and returns null for data it does not recognise.
// No pixels are decoded.
STexture* GR_D3D_CreateTextureFromImage(const void* image, int size, STextureInfo* info, int, bool scalable) {
    Record("CreateTextureFromImage %d %d", size, int(scalable));
    if (!image || size < 4) return nullptr;
    const auto* b = static_cast<const std::uint8_t*>(image);
    int w = 1, h = 1, format = kTexFormatRGBA;
    // Builds a little-endian word byte by byte, so the image data needs no alignment.
    auto u32 = [b](int at) {
        return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
               (std::uint32_t(b[at + 3]) << 24);
    };
    const std::uint32_t magic = u32(0);
    if (magic == kQOIFMagicPlain || magic == kQOIFMagicCompressed) {
        QOIF_GetSize(image, size, &w, &h);
    } else if (magic == 0x474E5089u) {
        PNG_GetSize(image, size, &w, &h);
    } else if (magic == 0x20574152u) {
        // Width, height and a format code sit at bytes 4, 8 and 12. Data shorter than these 16
        // bytes keeps the defaults of 1 x 1 RGBA.
        if (size >= 16) {
            // Capped before the conversion: a width of 0xFFFFFFFF would otherwise turn negative
            // and end up as 0 in MakeRecord.
            w = int(std::min<std::uint32_t>(u32(4), 0x7FFFFFFF)), h = int(std::min<std::uint32_t>(u32(8), 0x7FFFFFFF));
            format = u32(12) == 1 ? kTexFormat565 : kTexFormatRGBA;
        }
    } else {
        return nullptr;
    }
    STexture* t = MakeRecord(w, h, format);
    // Keeps the caller's pointer without copying, so the data must live as long as the texture.
    // FreeSurface frees it only when Texture_OwnsImageData says so.
    t->image = b;
    t->imageSize = size;
    if (!scalable) t->flags |= kTexNoScale;
    Fill(info, t);
    return t;
}

bool GR_D3D_SetTextureData(STexture*, int, int width, int height, const void*) {
    Record("SetTextureData %d %d", width, height);
    return true;
}
bool GR_D3D_UpdateTextureRegion(STexture* t, int x, int y, int width, int height) {
    Record("UpdateTextureRegion %d %d %d %d", x, y, width, height);
    return t != nullptr;
}
// The GPU copy is only a mark here; like the real back end, making or dropping it tells the
// page's group.
namespace {
// The flag changes before the log and the group update run, so both see the new state. A null
// texture leaves only the caller's log line.
void MarkGpuCopy(STexture* t, bool made) {
    if (!t) return;
    if (made) t->flags |= kTexHasGpuCopy;
    else t->flags &= ~kTexHasGpuCopy;
    if (g_TextureDebug.level != 0) (made ? Texture_LogUnpacked : Texture_LogFlushed)(t);
    Texture_UpdateGroupStatus(t->textureId);
}
}  // namespace

void GR_D3D_PrefetchTexture(STexture* t) {
    Record("PrefetchTexture");
    MarkGpuCopy(t, true);
}
void GR_D3D_UploadDecodedTexture(STexture* t, const void*, int width, int height) {
    Record("UploadDecodedTexture %d %d", width, height);
    MarkGpuCopy(t, true);
}
void GR_D3D_FlushTexture(STexture* t) {
    Record("FlushTexture");
    MarkGpuCopy(t, false);
}
void GR_D3D_ReleaseTexture(STexture*) { Record("ReleaseTexture"); }
void GR_D3D_FlushTextures(bool all) { Record("FlushTextures %d", int(all)); }
// Null is ignored and not logged. Recorded draws still hold the pointer afterwards, so a test may
// compare it but not follow it.
void GR_D3D_FreeSurface(STexture* t) {
    if (!t) return;
    Record("FreeSurface");
    --g_Recording.textures;
    // A later texture could get the same address and would otherwise read back these pixels.
    g_Recording.readback.erase(t);
    if (t->pixels) MEM_FREE(t->pixels);
    if (t->image && Texture_OwnsImageData(t->image)) MEM_FREE(const_cast<std::uint8_t*>(t->image));
    delete t;
}
int GR_D3D_GetMaxTextureSize() { return 16384; }
void GR_D3D_PreloadTexture(STexture*) {}
void GR_D3D_SetTexturePriority(STexture*, int) {}

// Adds to the bind counter, which GR_D3D_SetTextureEx does not.
void GR_D3D_SetTexture(int stage, STexture*) {
    Record("SetTexture %d", stage);
    ++g_Recording.frameTextureBinds;
}
void GR_D3D_SetTextureEx(int stage, STexture*, bool force) { Record("SetTextureEx %d %d", stage, int(force)); }
void GR_D3D_ResetTextureStages() { Record("ResetTextureStages"); }
bool GR_D3D_PushRenderTarget() {
    Record("PushRenderTarget");
    // Levels run from 0 to 7, so after seven pushes the eighth is refused. A pop at level 0
    // changes nothing and still answers true.
    if (g_Recording.targetLevel >= 7) return false;
    ++g_Recording.targetLevel;
    return true;
}
bool GR_D3D_PopRenderTarget() {
    Record("PopRenderTarget");
    if (g_Recording.targetLevel > 0) --g_Recording.targetLevel;
    return true;
}
bool GR_D3D_SetRenderTarget(int slot, STexture*) {
    Record("SetRenderTarget %d", slot);
    return slot >= 0 && slot <= 3;
}
void GR_D3D_StateResetHook(int mode) { Record("StateResetHook %d", mode); }

// Reads from the bytes a test put in `readback`. Unlike the device version it does not clip: a
// rectangle that leaves the texture gives null, as does an entry whose size is not width x height
// x 4. The caller owns the returned MEM_ALLOC block.
std::uint8_t* GR_D3D_ReadPixels(STexture* t, int x, int y, int width, int height) {
    Record("ReadPixels %d %d %d %d", x, y, width, height);
    auto found = g_Recording.readback.find(t);
    if (!t || found == g_Recording.readback.end() || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        x + width > t->width || y + height > t->height ||
        found->second.size() != std::size_t(t->width) * std::size_t(t->height) * 4)
        return nullptr;
    const std::size_t row = std::size_t(width) * 4;
    auto* pixels = static_cast<std::uint8_t*>(MEM_ALLOC(row * std::size_t(height)));
    // In a 4 x 4 texture, a 2 x 1 read at (1, 2) starts at byte (2 * 4 + 1) * 4 = 36 and takes 8
    // bytes.
    for (int r = 0; r < height; ++r)
        std::memcpy(pixels + row * std::size_t(r),
                    found->second.data() + (std::size_t(y + r) * std::size_t(t->width) + std::size_t(x)) * 4, row);
    return pixels;
}
// Appears in the log under the name ReadPixels.
std::uint8_t* GR_D3D_GetTexturePixels(STexture* t, int x, int y, int width, int height) {
    return GR_D3D_ReadPixels(t, x, y, width, height);
}
// The pixels do not go into `readback`, so a later read does not see them.
void GR_D3D_WritePixels(const void*, STexture*, int x, int y, int width, int height) {
    Record("WritePixels %d %d %d %d", x, y, width, height);
}
void GR_D3D_CopySurfaceRect(STexture*, int x, int y, STexture*, int sx, int sy, int width, int height) {
    Record("CopySurfaceRect %d %d %d %d %d %d", x, y, sx, sy, width, height);
}

// ---- the game window: the one tests describe in g_Recording.window ----

void GR_D3D_SetAntialias(int level) { g_Recording.window.antialias = level; }
void GR_D3D_SetVSync(bool on) { g_Recording.window.vsync = on; }

bool GR_D3D_GetWindowRects(SWindowRects* out) {
    const SRecordedWindow& w = g_Recording.window;
    if (!w.exists) return false;
    *out = SWindowRects{w.client[0], w.client[1], w.client[2], w.client[3],
                        w.outer[0],  w.outer[1],  w.outer[2],  w.outer[3]};
    return true;
}

// Without a window the caption is dropped; null with a window empties it.
void GR_D3D_SetWindowCaption(const char* utf8) {
    if (g_Recording.window.exists) g_Recording.window.caption = utf8 ? utf8 : "";
}

void GR_D3D_MoveWindowClient(int x, int y) {
    SRecordedWindow& w = g_Recording.window;
    if (!w.exists) return;
    Record("MoveWindowClient %d %d", x, y);
    // The frame moves by the same distance as the client area, worked out before the old client
    // position is overwritten. With the client at (108, 130) and the frame at (100, 100), a move
    // to (208, 180) puts the frame at (200, 150).
    w.outer[0] += x - w.client[0], w.outer[1] += y - w.client[1];
    w.client[0] = x, w.client[1] = y;
}

void GR_D3D_BringWindowToFront() {
    if (!g_Recording.window.exists) return;
    Record("BringWindowToFront");
    g_Recording.window.focus = true;
}

bool GR_D3D_WindowHasFocus() { return g_Recording.window.exists && g_Recording.window.focus; }
void GR_D3D_SetCursorShape(int index) { g_Recording.window.cursorShape = index; }
int GR_D3D_GetCursorX() { return g_Recording.window.cursorX; }
int GR_D3D_GetCursorY() { return g_Recording.window.cursorY; }

void GR_D3D_SetCursorPos(int x, int y) {
    // The cursor moves only while the window exists and has the focus; otherwise the position
    // stays.
    if (!GR_D3D_WindowHasFocus()) return;
    g_Recording.window.cursorX = x, g_Recording.window.cursorY = y;
}

// Only the request is kept: the window's rectangles and the back buffer sizes do not follow it.
void GR_D3D_RequestWindowSize(int width, int height) {
    g_Recording.window.requestedW = width, g_Recording.window.requestedH = height;
}
void GR_D3D_RequestFullScreen(bool on) { g_Recording.window.fullScreen = on; }
void GR_D3D_KeepWindowPosition() { g_Recording.window.keepPosition = true; }
bool GR_D3D_FullScreenInForce() { return g_Recording.window.fullScreenInForce; }

// Each display takes four ints, and an incomplete group at the end is ignored: 10 ints make 2
// displays. The caller's array must hold four ints for each of maxDisplays.
int GR_D3D_GetDisplayRects(int* rects, int maxDisplays) {
    const std::vector<int>& d = g_Recording.window.displays;
    int n = int(d.size() / 4);
    if (n > maxDisplays) n = maxDisplays;
    for (int i = 0; i < n * 4; ++i) rects[i] = d[std::size_t(i)];
    return n;
}

// ---- game shaders: tables without device objects -------------------------------------------

int GR_D3D_CompileShader(const char* name, const std::uint8_t* vertexBlob, std::uint32_t vertexRoom,
                         const std::uint8_t* pixelBlob, std::uint32_t pixelRoom) {
    // Returns the program's index, or -1 when the vertex stage cannot be read and -2 for the pixel
    // stage. A failed program is never stored, so it takes up no index.
    Record("CompileShader %s", name ? name : "");
    auto program = std::make_unique<SShaderProgram>();
    std::string fault;
    if (!ShaderReflection_Read(vertexBlob, vertexRoom, &program->vertex, &fault)) {
        MAIN_CONSOLE("Shader \"%s\": vertex stage: %s\n", name ? name : "", fault.c_str());
        return -1;
    }
    if (!ShaderReflection_Read(pixelBlob, pixelRoom, &program->pixel, &fault)) {
        MAIN_CONSOLE("Shader \"%s\": pixel stage: %s\n", name ? name : "", fault.c_str());
        return -2;
    }
    // Needs the tables of both stages, so it runs only after both were read.
    ShaderProgram_Build(*program);
    g_Recording.shaders.push_back(std::move(program));
    return int(g_Recording.shaders.size()) - 1;
}

SShaderProgram* GR_D3D_GetShaderProgram(int index) {
    if (index < 0 || std::size_t(index) >= g_Recording.shaders.size()) return nullptr;
    // The programs are held by pointer, so this address stays good when more shaders are compiled.
    return g_Recording.shaders[std::size_t(index)].get();
}

bool GR_D3D_SetShaderConstants(int handle, const void* data, int bytes) {
    Record("SetShaderConstants %d %d", handle, bytes);
    const auto* from = static_cast<const std::uint8_t*>(data);
    // Kept even when no shader is current, so a test can see what was handed; null data or a
    // negative length leaves the earlier bytes in place.
    if (from && bytes >= 0) g_Recording.constants[handle].assign(from, from + bytes);
    SShaderProgram* program = Shader_Program(g_CurrentShader);
    // The program test comes first because g_CurrentShader is followed only when a program was
    // found for it. With no program the answer is false.
    return program && ShaderProgram_WriteConstants(*program, g_CurrentShader->type, handle, data, bytes);
}

void GR_D3D_ReleaseShaders() { Record("ReleaseShaders"); }
void GR_D3D_RecreateShaders() { Record("RecreateShaders"); }

// The vertex batch: requests with the same type, texture and kind accumulate in a staging array
// while no render state changes; anything else draws what is held first, from a ring of dynamic
// vertex buffers that are reused only in a later frame than the one that last wrote them.
#include "zarnith/render_backend/vertex_batch.h"

#include <cstdlib>
#include <cstring>

#include "zarnith/foundation/console.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/platform/gpu/builtin_shaders.h"
#include "zarnith/render_backend/device.h"
#include "zarnith/render_backend/state_objects.h"

using namespace platform::gpu;

SVertexBatch g_VertexBatch;

namespace {

constexpr std::uint32_t kVertexFormatBit = 0x1000000;

template <typename T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::int32_t NextPowerOfTwo(std::int64_t n) {
    std::int64_t p = 1;
    while (p < n) p <<= 1;
    return std::int32_t(p);
}

// A new ring buffer for at least `bytes`, appended and made current.
SD3DVertexBuffer* CreateRingBuffer(SVertexBatch& b, std::int32_t bytes) {
    std::int32_t size = bytes > kVertexChunkBytes ? bytes : kVertexChunkBytes;
    size -= size % b.stride;
    BufferDesc desc;
    desc.byteWidth = std::uint32_t(size);
    desc.usage = kUsageDynamic;
    desc.bindFlags = kBindVertexBuffer;
    desc.cpuAccessFlags = kCpuAccessWrite;
    Buffer* buffer = nullptr;
    const Result r = GR_D3D_Device->CreateBuffer(&desc, nullptr, &buffer);
    GR_D3D_CheckResult(r, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    if (Failed(r)) return nullptr;
    auto* vb = new SD3DVertexBuffer;
    vb->flags = 2;
    vb->buffer = buffer;
    vb->kind = b.kind;
    vb->stride = b.stride;
    vb->size = size;
    if (!b.ringFirst) {
        b.ringFirst = vb;
    } else {
        SD3DVertexBuffer* last = b.ringFirst;
        while (last->next) last = last->next;
        last->next = vb;
    }
    ++b.ringCount;
    b.ringCurrent = vb;
    return vb;
}

SD3DVertexBuffer* ChooseRingBuffer(SVertexBatch& b, std::int32_t bytes) {
    if (SD3DVertexBuffer* cur = b.ringCurrent) {
        const std::int32_t rem = cur->used % b.stride;
        if (rem) cur->used += b.stride - rem;
        if (std::int64_t(cur->used) + bytes <= cur->size) return cur;
        SD3DVertexBuffer* vb = cur->next ? cur->next : b.ringFirst;
        for (int i = 0; i < b.ringCount; ++i) {
            if (vb->size >= bytes && vb->lastFrame < b.frame) {
                vb->used = 0;
                b.ringCurrent = vb;
                return vb;
            }
            vb = vb->next ? vb->next : b.ringFirst;
        }
    }
    return CreateRingBuffer(b, bytes);
}

BuiltinPair PairForStride(std::int32_t stride) {
    if (stride == 16) return BuiltinPair::kColour;
    if (stride == 24) return BuiltinPair::kTextured;
    return g_D3DState.lightingMirror ? BuiltinPair::kLit : BuiltinPair::kNormal;
}

}  // namespace

std::int32_t GR_D3D_ResolveStride(std::uint32_t kind) {
    if (kind & kVertexFormatBit) return 0;
    return std::int32_t(kind);
}

int GR_D3D_GetMaxBatchVerts() { return kMaxBatchVerts; }
int GR_D3D_GetVertexChunkBytes() { return kVertexChunkBytes; }

void* GR_D3D_AllocVerts(int type, STexture* texture, std::uint32_t kind, int n) {
    SVertexBatch& b = g_VertexBatch;
    ++b.reservations;
    if (n < 0) return nullptr;
    if (b.texture == texture && b.type == type && b.kind == kind && !g_RenderStateManager.anyDirty && !b.closed &&
        b.count + n <= b.capacityVerts) {
        std::uint8_t* p = b.staging + std::size_t(b.count) * std::size_t(b.stride);
        b.count += n;
        return p;
    }
    // A kind that names no vertex layout would have callers write whole vertices into one byte
    // each: refuse it, and leave the open batch as it is.
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return nullptr;
    }
    const std::int32_t oldCount = b.type == -1 ? 0 : b.count;
    const bool lackedRoom = b.type != -1 && oldCount + n > b.capacityVerts;
    GR_D3D_FlushVerts();
    b.type = type;
    b.texture = texture;
    b.kind = kind;
    b.stride = stride;
    b.closed = type == kPrimLineStrip || type == kPrimTriangleStrip || type == kPrimTriangleFan;
    b.count = 0;
    const std::int64_t base = (lackedRoom && oldCount + n <= kMaxBatchVerts) ? oldCount : 0;
    const std::int64_t needed = (base + n) * stride;
    if (needed > b.capacityBytes) {
        const std::int32_t bytes = NextPowerOfTwo(needed);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(b.staging, std::size_t(bytes)));
        if (!grown) {
            b.type = -1;
            return nullptr;
        }
        std::memset(grown + b.capacityBytes, 0, std::size_t(bytes - b.capacityBytes));
        b.staging = grown;
        b.capacityBytes = bytes;
    }
    // Recomputed for every batch: the stride may differ from the last batch's.
    b.capacityVerts = b.capacityBytes / stride;
    b.count = n;
    return b.staging;
}

void GR_D3D_UnallocVerts(int n) {
    SVertexBatch& b = g_VertexBatch;
    b.count = n > b.count ? 0 : b.count - n;
}

void GR_D3D_FlushVerts() {
    SVertexBatch& b = g_VertexBatch;
    if (b.type != -1 && b.count > 0 && GR_D3D_Device) {
        const bool fan = b.type == kPrimTriangleFan;
        const std::int32_t m = fan ? (b.count >= 3 ? (b.count - 2) * 3 : 0) : b.count;
        const std::int32_t bytes = m * b.stride;
        SD3DVertexBuffer* vb = m ? ChooseRingBuffer(b, bytes) : nullptr;
        if (vb) {
            MappedSubresource mapped;
            const Result r =
                GR_D3D_Context->Map(vb->buffer, 0, vb->used ? kMapWriteNoOverwrite : kMapWriteDiscard, 0, &mapped);
            GR_D3D_CheckResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
            if (Succeeded(r)) {
                vb->lastFrame = b.frame;
                std::uint8_t* out = static_cast<std::uint8_t*>(mapped.data) + vb->used;
                const std::size_t s = std::size_t(b.stride);
                if (fan) {
                    for (std::int32_t i = 1; i + 1 < b.count; ++i) {
                        std::memcpy(out, b.staging, s);
                        std::memcpy(out + s, b.staging + s * i, s * 2);
                        out += s * 3;
                    }
                } else {
                    std::memcpy(out, b.staging, std::size_t(bytes));
                }
                GR_D3D_Context->Unmap(vb->buffer, 0);
                GR_D3D_SetTexture(0, b.texture);
                GR_D3D_Draw(fan ? kPrimTriangleList : b.type, m, vb->used, b.kind, vb->buffer);
                vb->used += bytes;
                ++b.drawCalls;
                b.verticesDrawn += m;
            }
        }
    }
    b.count = 0;
    b.type = -1;
    b.closed = true;
    g_RenderStateManager.Flush();
}

void GR_D3D_Draw(int type, int count, int offset, std::uint32_t kind, Buffer* buffer) {
    SVertexBatch& b = g_VertexBatch;
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return;
    }
    const int layoutIndex = stride == 16 ? 0 : stride == 24 ? 1 : stride == 36 ? 2 : -1;
    InputLayout* layout = layoutIndex >= 0 ? b.layouts[layoutIndex] : nullptr;
    if (!layout) {
        MAIN_CONSOLE("Draw failed due to invalid input layout\n");
        return;
    }
    const int pair = int(PairForStride(stride));
    const std::uint32_t stride32 = std::uint32_t(stride), offset32 = std::uint32_t(offset);
    GR_D3D_Context->IASetVertexBuffers(0, 1, &buffer, &stride32, &offset32);
    GR_D3D_Context->IASetPrimitiveTopology(type >= 1 && type <= 5 ? std::uint32_t(type) : kTopologyPointList);
    GR_D3D_Context->IASetInputLayout(layout);
    GR_D3D_Context->VSSetShader(b.vertexShaders[pair]);
    const SD3DRenderStateBlock& block = g_D3DState.block;
    const bool plain = !block.alphaTest && !block.fogEnable && b.plainPixelShaders[pair];
    GR_D3D_Context->PSSetShader(plain ? b.plainPixelShaders[pair] : b.pixelShaders[pair]);
    GR_D3D_ApplyStates(true);
    GR_D3D_Context->Draw(std::uint32_t(count), 0);
}

void GR_D3D_CreateBuiltinLayouts() {
    GR_D3D_ReleaseBatch();
    if (!GR_D3D_Device) return;
    SVertexBatch& b = g_VertexBatch;
    for (int i = 0; i < 4; ++i) {
        GR_D3D_CheckResult(GR_D3D_Device->CreateVertexShader(BuiltinVertexShader(BuiltinPair(i)), &b.vertexShaders[i]),
                           "", __FILE__, __LINE__);
        GR_D3D_CheckResult(GR_D3D_Device->CreatePixelShader(BuiltinPixelShader(BuiltinPair(i)), &b.pixelShaders[i]),
                           "", __FILE__, __LINE__);
        GR_D3D_CheckResult(
            GR_D3D_Device->CreatePixelShader(BuiltinPlainPixelShader(BuiltinPair(i)), &b.plainPixelShaders[i]), "",
            __FILE__, __LINE__);
    }
    static const InputElementDesc k16[] = {
        {"POSITION", 0, kFormatR32G32B32Float, 0, 0, kInputPerVertexData, 0},
        {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 12, kInputPerVertexData, 0},
    };
    static const InputElementDesc k24[] = {
        {"POSITION", 0, kFormatR32G32B32Float, 0, 12, kInputPerVertexData, 0},
        {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 8, kInputPerVertexData, 0},
        {"TEXCOORD", 0, kFormatR32G32Float, 0, 0, kInputPerVertexData, 0},
    };
    static const InputElementDesc k36[] = {
        {"POSITION", 0, kFormatR32G32B32Float, 0, 0, kInputPerVertexData, 0},
        {"NORMAL", 0, kFormatR32G32B32Float, 0, 12, kInputPerVertexData, 0},
        {"COLOR", 0, kFormatR8G8B8A8Unorm, 0, 24, kInputPerVertexData, 0},
        {"TEXCOORD", 0, kFormatR32G32Float, 0, 28, kInputPerVertexData, 0},
    };
    const struct {
        const InputElementDesc* elements;
        std::uint32_t count;
        BuiltinPair pair;
    } layouts[3] = {{k16, 2, BuiltinPair::kColour}, {k24, 3, BuiltinPair::kTextured}, {k36, 4, BuiltinPair::kNormal}};
    for (int i = 0; i < 3; ++i)
        GR_D3D_CheckResult(GR_D3D_Device->CreateInputLayout(layouts[i].elements, layouts[i].count,
                                                            BuiltinVertexShader(layouts[i].pair), &b.layouts[i]),
                           "GR_D3D_Device->CreateInputLayout", __FILE__, __LINE__);
}

void GR_D3D_ReleaseBatch() {
    SVertexBatch& b = g_VertexBatch;
    for (SD3DVertexBuffer* vb = b.ringFirst; vb;) {
        SD3DVertexBuffer* next = vb->next;
        ReleaseRef(vb->buffer);
        delete vb;
        vb = next;
    }
    b.ringFirst = b.ringCurrent = nullptr;
    b.ringCount = 0;
    for (auto*& s : b.vertexShaders) ReleaseRef(s);
    for (auto*& s : b.pixelShaders) ReleaseRef(s);
    for (auto*& s : b.plainPixelShaders) ReleaseRef(s);
    for (auto*& l : b.layouts) ReleaseRef(l);
    b.type = -1;
    b.count = 0;
    b.closed = true;
}

void GR_D3D_EndBatchFrame() {
    SVertexBatch& b = g_VertexBatch;
    ++b.frame;
    b.type = -1;
    b.count = 0;
    b.closed = true;
    b.verticesDrawn = 0;
}

bool GR_D3D_CreateVertexBuffer(SD3DVertexBuffer* record, std::uint32_t kind, int count, std::uint32_t flags) {
    const std::int32_t stride = GR_D3D_ResolveStride(kind);
    if (stride <= 0) {
        MAIN_CONSOLE("Invalid vertex format: 0x%x\n", kind);
        return false;
    }
    record->kind = kind;
    record->stride = stride;
    record->flags = flags;
    record->size = count > 0 ? count * stride : 0;
    if (!GR_D3D_Device || record->size <= 0) return true;
    BufferDesc desc;
    desc.byteWidth = std::uint32_t(record->size);
    desc.usage = (flags & 2) ? kUsageDynamic : kUsageDefault;
    desc.bindFlags = kBindVertexBuffer;
    desc.cpuAccessFlags = (flags & 2) ? std::uint32_t(kCpuAccessWrite) : 0u;
    GR_D3D_CheckResult(GR_D3D_Device->CreateBuffer(&desc, nullptr, &record->buffer), "GR_D3D_Device->CreateBuffer",
                       __FILE__, __LINE__);
    return true;
}

void GR_D3D_UploadVertexBuffer(SD3DVertexBuffer* record, const void* data, int length) {
    if (!record || !record->buffer || !GR_D3D_Context || length <= 0) return;
    const std::uint32_t bytes = std::uint32_t(length < record->size ? length : record->size);
    if (record->flags & 2) {
        // A CPU-writable buffer is written through a map.
        MappedSubresource mapped;
        const Result r = GR_D3D_Context->Map(record->buffer, 0, kMapWriteDiscard, 0, &mapped);
        GR_D3D_CheckResult(r, "GR_D3D_Context->Map", __FILE__, __LINE__);
        if (Failed(r)) return;
        std::memcpy(mapped.data, data, bytes);
        GR_D3D_Context->Unmap(record->buffer, 0);
        return;
    }
    const Box box{0, 0, 0, bytes, 1, 1};
    GR_D3D_Context->UpdateSubresource(record->buffer, 0, &box, data, 0, 0);
}

void GR_D3D_DrawVertexBuffer(int type, int count, int offset, std::uint32_t kind, STexture* texture,
                             SD3DVertexBuffer* record) {
    if (!record || !record->buffer || !GR_D3D_Context) return;
    GR_D3D_FlushVerts();
    GR_D3D_SetTexture(0, texture);
    GR_D3D_Draw(type, count, offset, kind, record->buffer);
    ++g_VertexBatch.drawCalls;
}

void GR_D3D_ReleaseVertexBuffer(SD3DVertexBuffer* record) {
    if (record) ReleaseRef(record->buffer);
}

bool GR_D3D_CanDrawFrozen(int type) { return type != kPrimTriangleFan; }
bool GR_D3D_FrozenBufferValid() { return true; }
bool GR_D3D_CanDrawFormat(std::uint32_t usage) { return (usage & 6) == 6; }

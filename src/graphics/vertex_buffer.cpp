/*
 * Keeps vertex buffers in a table of slots and carries them from filling to drawing. A buffer is
 * created under an index, opened by VertexBuffer_Begin, filled, and closed by VertexBuffer_End,
 * which turns the building format into the contents format. Freezing and drawing read the contents
 * format, so they belong after the end. A frozen buffer is drawn from its device copy where the
 * primitive type allows, and otherwise its bytes are copied into the shared batch. Each change of
 * state or capacity must refresh appendLimit.
 */
#include "zarnith/graphics/vertex_buffer.h"

#include <algorithm>
#include <cstring>

#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/vertex_format.h"

Buffer_Vertex g_VertexBufferNone;
SVertexBufferTable g_VertexBuffers;

namespace {

// Whole vertices of the contents format the data block holds: a buffer refilled in a format of
// smaller stride counts more vertices than its old format's stride fits.
std::int64_t ContentsVertices(const Buffer_Vertex& b, std::uint32_t stride) {
    // With vertexCount 100 and capacity 2400, a stride of 24 gives 100 but a stride of 36 gives
    // 66, which keeps readers inside the block. A stride of zero gives none.
    return stride ? std::min<std::int64_t>(b.vertexCount, b.capacity / stride) : 0;
}

void ReleaseDevice(Buffer_Vertex& b) {
    if (!b.device) return;
    // The device object goes first, while its record still exists. Clearing the pointer makes a
    // second call do nothing.
    GR_D3D_ReleaseVertexBuffer(b.device);
    delete b.device;
    b.device = nullptr;
}

// Points of a list draw one vertex each, lines two and triangles three; other types cannot be
// split.
int ChunkUnit(int type) {
    switch (type) {
        case kPrimPointList: return 1;
        case kPrimLineList: return 2;
        case kPrimTriangleList: return 3;
        default: return 0;
    }
}

void Copy(int type, STexture* texture, std::uint32_t kind, const std::uint8_t* from, int count, std::uint32_t stride) {
    void* out = GR_D3D_AllocVerts(type, texture, kind, count);
    // When no batch memory is available the vertices are dropped silently; VertexBuffer_Draw still
    // reports them as drawn.
    if (out) std::memcpy(out, from, std::size_t(count) * stride);
}

// Room for a stride and for the widest element: the release-mode writers append elements of any
// width whatever the format says.
void UpdateAppendLimit(Buffer_Vertex& b) {
    const std::uint32_t need = std::max(b.buildingStride, kVertexElementMaxBytes);
    const bool appending = b.data && !b.frozen && b.buildingFormatId != -1 && b.capacity >= need;
    // Any write position below the limit has need bytes after it. With capacity 256 and need 36
    // the limit is 221, and a write at 220 ends exactly at 256. Zero lets no position pass, which
    // closes the buffer to appending.
    b.appendLimit = appending ? b.capacity - need + 1 : 0;
}

// ---- what the buffer builtins see ----

bool GetSource(int index, SBufferVertexSource* out) {
    const Buffer_Vertex* b = VertexBuffer_Get(index);
    if (!b) return false;
    const SVertexFormat* format = VertexFormat_Find(b->contentsFormatId);
    // Frozen contents are withheld from the buffer builtins although the bytes are still in
    // memory.
    out->data = b->frozen ? nullptr : b->data;
    out->vertexCount = std::int32_t(ContentsVertices(*b, format ? format->stride : 0));
    out->frozen = b->frozen;
    out->format = b->contentsFormatId;
    return true;
}

bool FormatStride(int id, std::int32_t* stride) {
    const SVertexFormat* format = VertexFormat_Find(id);
    if (!format) return false;
    *stride = std::int32_t(format->stride);
    return true;
}

const SBufferVertexAccess kBufferAccess = {GetSource, FormatStride};

}  // namespace

Buffer_Vertex::~Buffer_Vertex() {
    ReleaseDevice(*this);
    MEM_FREE(data);
}

// Returns the slot index, or -1 when the size is over the limit or memory runs out. Zero capacity
// makes a record without a data block, which VertexBuffer_GrowFor refuses to grow. Slots of
// deleted buffers are used again, so an old index can come to name a new buffer.
int VertexBuffer_Create(std::uint64_t capacity) {
    if (capacity > kVertexBufferMaxBytes) return -1;
    auto b = std::make_unique<Buffer_Vertex>();
    if (capacity) {
        b->data = static_cast<std::uint8_t*>(MEM_ALLOC(std::size_t(capacity)));
        if (!b->data) return -1;
    }
    b->capacity = std::uint32_t(capacity);
    auto& slots = g_VertexBuffers.slots;
    auto free = std::find(slots.begin(), slots.end(), nullptr);
    if (free == slots.end()) {
        const std::size_t old = slots.size();
        // The table grows from 32 to 64 and so on. Resizing invalidates the iterator, so the first
        // new slot is found again from the old size.
        slots.resize(old ? old * 2 : 32);
        free = slots.begin() + std::ptrdiff_t(old);
    }
    *free = std::move(b);
    return int(free - slots.begin());
}

void VertexBuffer_Delete(int index) {
    if (!VertexBuffer_Get(index)) return;
    // The cached handle is replaced before the record is destroyed, so the cache cannot keep
    // pointing at freed memory.
    VertexBuffer_CacheHandle(0, &g_VertexBufferNone);
    g_VertexBuffers.slots[std::size_t(index)].reset();
}

void VertexBuffer_FreeAll() {
    VertexBuffer_CacheHandle(0, &g_VertexBufferNone);
    g_VertexBuffers.slots.clear();
}

bool VertexBuffer_GrowFor(Buffer_Vertex& b, std::uint32_t stride, std::uint64_t need) {
    // Growth is by half plus one stride: 1000 bytes with stride 24 become 1524, or the needed size
    // if that is larger. The sum is done in 64 bits so it cannot wrap before it is limited. On any
    // failure the buffer keeps its block and capacity.
    std::uint64_t capacity = std::uint64_t(b.capacity) + b.capacity / 2 + stride;
    capacity = std::min<std::uint64_t>(std::max(capacity, need), kVertexBufferMaxBytes);
    if (capacity < need || !b.data) return false;
    auto* grown = static_cast<std::uint8_t*>(MEM_REALLOC(b.data, std::size_t(capacity)));
    if (!grown) return false;
    b.data = grown;
    b.capacity = std::uint32_t(capacity);
    UpdateAppendLimit(b);
    return true;
}

// Restarts writing without clearing the block. The contents format stays the previous one until
// VertexBuffer_End, so the two can differ in between.
void VertexBuffer_Begin(Buffer_Vertex& b, const SVertexFormat& format) {
    b.writtenMask = 0;
    b.writePos = 0;
    b.vertexCount = 0;
    b.buildingFormatId = format.id;
    b.buildingStride = format.stride;
    // A format without elements still counts one write per vertex, so elementsLeft does not start
    // at zero.
    b.writesPerVertex = std::max(std::uint32_t(format.ElementCount()), 1u);
    b.elementsLeft = b.writesPerVertex;
    UpdateAppendLimit(b);
}

void VertexBuffer_End(Buffer_Vertex& b) {
    b.contentsFormatId = b.buildingFormatId;
    b.buildingFormatId = -1;
    UpdateAppendLimit(b);
}

// Returns 0, or -1 with the buffer left unfrozen. The data block is kept after a successful
// upload, because VertexBuffer_RecreateDeviceBuffers uploads from it again and VertexBuffer_Draw
// falls back on it.
int VertexBuffer_Freeze(Buffer_Vertex& b) {
    auto* record = new SD3DVertexBuffer;
    if (!GR_D3D_CreateVertexBuffer(record, std::uint32_t(b.contentsFormatId), b.vertexCount, 0)) {
        GR_D3D_ReleaseVertexBuffer(record);
        delete record;
        return -1;
    }
    GR_D3D_UploadVertexBuffer(record, b.data, int(b.writePos));
    b.device = record;
    b.frozen = true;
    UpdateAppendLimit(b);
    return 0;
}

eVertexSubmit VertexBuffer_Draw(Buffer_Vertex& b, int type, STexture* texture) {
    if (b.frozen && b.device && GR_D3D_CanDrawFrozen(type)) {
        // Vertices already batched must reach the device first, or this draw would overtake them.
        GR_D3D_FlushVerts();
        GR_D3D_DrawVertexBuffer(type, b.vertexCount, 0, std::uint32_t(b.contentsFormatId), texture, b.device);
        return eVertexSubmit::kDrawn;
    }
    const SVertexFormat* format = VertexFormat_Find(b.contentsFormatId);
    if (!format || format->stride == 0) return eVertexSubmit::kFormatInvalid;
    // A game shader reads what its inputs name; the built-in pairs need position and colour.
    if (!Shader_Program(g_CurrentShader) && !GR_D3D_CanDrawFormat(format->usageMask))
        return eVertexSubmit::kFormatUnsupported;
    const std::uint32_t stride = format->stride, kind = std::uint32_t(format->id);
    const std::int64_t count = ContentsVertices(b, stride);
    // An empty buffer counts as drawn, but only after the format checks, so a bad format is
    // reported even then.
    if (count <= 0) return eVertexSubmit::kDrawn;
    const std::int64_t chunkBytes = GR_D3D_GetVertexChunkBytes(), maxVerts = GR_D3D_GetMaxBatchVerts();
    if (count * stride < chunkBytes && count < maxVerts) {
        Copy(type, texture, kind, b.data, int(count), stride);
        return eVertexSubmit::kDrawn;
    }
    const int unit = ChunkUnit(type);
    if (!unit) {
        MAIN_CONSOLE("vertex_submit()::size exceeds maximum allowable size\n");
        return eVertexSubmit::kTooLarge;
    }
    // With 65536 chunk bytes and stride 36, 1820 vertices fit; for triangles that is cut to 1818,
    // so no triangle straddles two copies.
    std::int64_t chunk = std::min<std::int64_t>(chunkBytes / stride, maxVerts);
    chunk -= chunk % unit;
    if (chunk <= 0) return eVertexSubmit::kTooLarge;
    for (std::int64_t first = 0; first < count; first += chunk) {
        const std::int64_t n = std::min(count - first, chunk);
        Copy(type, texture, kind, b.data + first * stride, int(n), stride);
    }
    return eVertexSubmit::kDrawn;
}

STexture* VertexBuffer_Texture(std::int64_t value) {
    STextureValue v;
    if (!Texture_ResolveValue(value, &v)) return nullptr;
    const STexturePage* page = Texture_Get(v.entry ? v.entry->texture : v.textureId);
    return page ? page->texture : nullptr;
}

namespace {

// A new vertex buffer of capacity bytes holding the format's vertices: the record, null when none
// could be made.
Buffer_Vertex* CreateEnded(std::uint64_t capacity, const SVertexFormat& format, int* index) {
    *index = VertexBuffer_Create(capacity);
    Buffer_Vertex* b = VertexBuffer_Get(*index);
    // A buffer without a block is treated as a failure, so a request for zero bytes ends here and
    // its slot is given back.
    if (!b || !b->data) {
        VertexBuffer_Delete(*index);
        *index = -1;
        return nullptr;
    }
    b->contentsFormatId = format.id;
    return b;
}

}  // namespace

int VertexBuffer_CreateFromBinary(IBuffer& source, const SVertexFormat& format) {
    const std::uint32_t used = std::uint32_t(std::max(source.UsedSize(), 0));
    int index = -1;
    // The minimum of 256 bytes means that even an empty source yields a usable buffer.
    Buffer_Vertex* b = CreateEnded(std::max<std::uint32_t>(used, 256), format, &index);
    if (!b) return -1;
    if (used && source.Data()) std::memcpy(b->data, source.Data(), used);
    b->writePos = used;
    // Only whole vertices count: 100 bytes with stride 24 make 4 vertices, while writePos stays at
    // 100.
    b->vertexCount = format.stride ? std::int32_t(used / format.stride) : 0;
    if (Platform_NeedsVertexConversion())
        VertexFormat_SwapByteOrder(&format, b->data, b->vertexCount, 0, b->capacity, false);
    return index;
}

int VertexBuffer_CreateFromBinaryRange(IBuffer& source, const SVertexFormat& format, std::int64_t offset,
                                       std::int64_t count) {
    const std::int64_t size = std::int64_t(format.stride) * count;
    if (count < 0 || size > std::int64_t(kVertexBufferMaxBytes)) return -1;
    int index = -1;
    Buffer_Vertex* b = CreateEnded(std::uint64_t(size), format, &index);
    if (!b) return -1;
    Buffer_CopyToMemory(b->data, size, source.Data(), source.Size(), offset, size, 0, false,
                        source.Type() == buffer_wrap);
    b->writePos = std::uint32_t(size);
    b->vertexCount = std::int32_t(count);
    if (Platform_NeedsVertexConversion())
        VertexFormat_SwapByteOrder(&format, b->data, b->vertexCount, 0, b->capacity, false);
    return index;
}

void VertexBuffer_ReleaseDeviceBuffers() {
    for (const auto& b : g_VertexBuffers.slots) {
        // The records are kept, since VertexBuffer_RecreateDeviceBuffers needs them and their
        // flags to build the buffers again.
        if (b && b->device) GR_D3D_ReleaseVertexBuffer(b->device);
    }
}

void VertexBuffer_RecreateDeviceBuffers() {
    for (const auto& b : g_VertexBuffers.slots) {
        if (!b || !b->frozen || !b->device) continue;
        SD3DVertexBuffer* record = b->device;
        GR_D3D_ReleaseVertexBuffer(record);
        if (GR_D3D_CreateVertexBuffer(record, std::uint32_t(b->contentsFormatId), b->vertexCount, record->flags))
            GR_D3D_UploadVertexBuffer(record, b->data, int(b->writePos));
    }
}

void VertexBuffer_InstallBufferAccess() { Buffer_SetVertexAccess(&kBufferAccess); }

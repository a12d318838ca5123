// Script vertex buffers: geometry that game code builds vertex by vertex in a vertex format
// (vertex_format.h), draws any number of times through the vertex batch, or freezes into a device
// buffer that is drawn without a copy. Scripts hold buffers by index into one table; a deleted
// buffer's slot is reused. The writer builtins (graphics/builtins) fill the records directly.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zarnith/graphics/vertex_buffer_record.h"

class IBuffer;
struct STexture;
struct SVertexFormat;

struct Buffer_Vertex {
    Buffer_Vertex() = default;
    Buffer_Vertex(const Buffer_Vertex&) = delete;
    Buffer_Vertex& operator=(const Buffer_Vertex&) = delete;
    ~Buffer_Vertex();

    // The vertices, packed at the stride. A frozen buffer keeps them, out of the buffer builtins'
    // sight, to make its device copy again after a device reset.
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;           // bytes allocated for data
    std::uint32_t writePos = 0;           // bytes of data in use
    // Elements still to write of the vertex being written (release mode), from writesPerVertex down
    // to 1: a count down takes the writers one decrement and a test.
    std::uint32_t elementsLeft = 1;
    // The release-mode writes that make a vertex: the element count of the building format, and 1
    // for a format without elements.
    std::uint32_t writesPerVertex = 1;
    std::uint32_t writtenMask = 0;        // element bits written of the vertex being written (checked)
    std::int32_t vertexCount = 0;         // whole vertices in data
    bool frozen = false;                  // drawn from its device copy; no longer written
    std::int32_t buildingFormatId = -1;   // the format given to vertex_begin; -1 when not building
    std::int32_t contentsFormatId = -1;   // the format of the finished contents; -1 none yet
    std::uint32_t buildingStride = 0;     // the building format's stride, for the release-mode writers
    // A write position below this leaves room for the largest element and a stride while the buffer
    // is building and not frozen, so a writer's common case needs no other state or room test; 0
    // otherwise. Kept by every change of the capacity, the building format or the frozen state.
    std::uint32_t appendLimit = 0;
    SD3DVertexBuffer* device = nullptr;   // the device copy, while frozen
};

// The largest element a writer appends (four floats).
constexpr std::uint32_t kVertexElementMaxBytes = 16;

// Takes no appends (append limit 0): the writers' cached buffer while none is cached.
extern Buffer_Vertex g_VertexBufferNone;

struct SVertexBufferTable {
    // Null slots are free; the table grows to 32 entries, then doubles.
    std::vector<std::unique_ptr<Buffer_Vertex>> slots;
    // The writers' last buffer, so a run of writes into one buffer skips the table: the bits of the
    // number that named it, and its record (g_VertexBufferNone after a delete).
    std::uint64_t lastHandleBits = 0;
    Buffer_Vertex* lastBuffer = &g_VertexBufferNone;
};
extern SVertexBufferTable g_VertexBuffers;

// The most bytes a vertex buffer holds: what a binary buffer can hold, so either converts into the
// other.
constexpr std::uint32_t kVertexBufferMaxBytes = 0x7FFFFFFF;

// A new zero-filled buffer of that capacity (at most kVertexBufferMaxBytes) in the lowest free
// slot; its index, or -1 when the memory could not be had.
int VertexBuffer_Create(std::uint64_t capacity);
// Null for an index outside the table or a free slot.
inline Buffer_Vertex* VertexBuffer_Get(int index) {
    const auto& slots = g_VertexBuffers.slots;
    return std::uint32_t(index) < slots.size() ? slots[std::size_t(index)].get() : nullptr;
}
void VertexBuffer_Delete(int index);
// Caches the buffer a number names for the writers.
inline void VertexBuffer_CacheHandle(std::uint64_t numberBits, Buffer_Vertex* buffer) {
    g_VertexBuffers.lastHandleBits = numberBits;
    g_VertexBuffers.lastBuffer = buffer;
}
// Every buffer and the table (tests and a new game).
void VertexBuffer_FreeAll();

// Room for a vertex at the write position, and for `bytes` more when that is larger: the buffer
// grows by half its capacity plus a stride when short. False when the buffer cannot grow so far.
bool VertexBuffer_GrowFor(Buffer_Vertex& buffer, std::uint32_t stride, std::uint64_t bytes);
inline bool VertexBuffer_Room(Buffer_Vertex& buffer, std::uint32_t stride, std::uint32_t bytes) {
    const std::uint64_t need = std::uint64_t(buffer.writePos) + (bytes > stride ? bytes : stride);
    return need <= buffer.capacity || VertexBuffer_GrowFor(buffer, stride, need);
}

// Starts building in the format: counters back to 0, the contents and their format kept.
void VertexBuffer_Begin(Buffer_Vertex& buffer, const SVertexFormat& format);
// Ends building: the building format becomes the contents format.
void VertexBuffer_End(Buffer_Vertex& buffer);
// Moves the contents into a device buffer: 0, or -1 when the back end refused (the buffer stays
// as it was).
int VertexBuffer_Freeze(Buffer_Vertex& buffer);

// What a submission came to.
enum class eVertexSubmit {
    kDrawn,
    kFormatInvalid,      // the contents format is gone or has no elements
    kFormatUnsupported,  // the built-in shaders need position and colour
    kTooLarge,           // a strip or fan beyond one batch chunk: nothing drawn
};
// Draws the contents: a frozen buffer from its device copy where the back end can, otherwise
// copied into the batch whole or, for point, line and triangle lists, in chunks.
eVertexSubmit VertexBuffer_Draw(Buffer_Vertex& buffer, int type, STexture* texture);
// The back-end texture a script texture value names: a texture id or a texture-page entry; null
// for -1 and for anything else.
STexture* VertexBuffer_Texture(std::int64_t value);

// New vertex buffers holding the used bytes of a binary buffer, or count vertices read from offset
// (round the end of a wrap buffer); the index, or -1 when no buffer of that size can be made.
int VertexBuffer_CreateFromBinary(IBuffer& source, const SVertexFormat& format);
int VertexBuffer_CreateFromBinaryRange(IBuffer& source, const SVertexFormat& format, std::int64_t offset,
                                       std::int64_t count);

// The device copies of frozen buffers: released at graphics shutdown and device reset (the
// records stay), made again from the kept bytes on a new device.
void VertexBuffer_ReleaseDeviceBuffers();
void VertexBuffer_RecreateDeviceBuffers();

// Lets the buffer builtins read vertex buffers (buffer_table.h); installed at graphics start.
void VertexBuffer_InstallBufferAccess();

// The back end's vertex-buffer record: a ring entry of the vertex batch, or the device copy of a
// frozen script vertex buffer, which the core holds. Both back ends fill it; the GPU object behind
// `buffer` belongs to the back end alone.
#pragma once

#include <cstdint>

namespace platform::gpu {
class Buffer;
}

struct SD3DVertexBuffer {
    SD3DVertexBuffer* next = nullptr;           // next ring entry, in creation order
    std::uint32_t flags = 0;                    // bit 1 (2): dynamic, CPU-writable
    platform::gpu::Buffer* buffer = nullptr;    // null: none made (or released)
    std::uint32_t kind = 0;                     // vertex kind it was made for
    std::int32_t stride = 0;                    // bytes per vertex
    std::int32_t used = 0;                      // bytes written in the current frame (ring entries)
    std::int32_t size = 0;                      // byte size
    std::uint64_t lastFrame = 0;                // back-end frame of the last write (ring entries)
};

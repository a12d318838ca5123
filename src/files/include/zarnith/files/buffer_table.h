// The buffer table: game code holds buffers by index, and other subsystems make, look up and
// delete buffers through it. The table owns its buffers. It starts with 32 entries on first use,
// doubles when full, never shrinks, and a new buffer takes the lowest free index.
#pragma once

#include <cstdint>

#include "zarnith/files/buffer.h"

class Mutex;

// Creates "Buffer_Alloc", the lock around the search and growth of the table, and the frame lock
// "g_pBufferMutex". Safe to call again.
void BufferManager_InitLocks();

// The lowest free index, marked taken until BufferManager_Set fills it or BufferManager_Delete
// releases it.
int BufferManager_AllocIndex();
// A new Buffer_Fast for buffer_fast, Buffer_Standard for the other kinds; the index. An unknown
// type raises "Unknown buffer type, ..." and takes no entry.
int BufferManager_Create(std::int32_t size, int type, int alignment);
// A buffer over memory, its used size set to the size. buffer_fast copies the memory into a
// new fast buffer (position at its end) and the caller keeps its memory; other kinds wrap it
// without copying, owning it when owns is set.
int BufferManager_CreateFromData(void* data, std::int32_t size, bool owns, int type, int alignment);
// Puts a buffer made elsewhere in the lowest free index; the table owns it from then on.
int BufferManager_Insert(IBuffer* buffer);
// The buffer, or null for an index out of range or free.
IBuffer* BufferManager_Get(int index);
// Deletes the buffer there (if any) and clears the entry; indices out of range are ignored.
void BufferManager_Delete(int index);
void BufferManager_FreeAll();
// The number of buffers; the highest index in use (-1 for none) and the capacity.
int BufferManager_Count(int* maxIndex, int* capacity);
// IBuffer::WriteBlock / IBuffer::Write on a buffer by index; -1 after raising "Illegal Buffer
// Index %d" for an index that names no buffer.
int BufferManager_WriteBlock(int index, const void* bytes, std::int64_t count);
int BufferManager_Write(int index, int type, const RValue& value);

// How buffers reach vertex buffers; the graphics core installs it. Without it no vertex buffer
// exists.
struct SBufferVertexSource {
    const unsigned char* data;  // the vertex bytes
    std::int32_t vertexCount;
    bool frozen;                // handed to the GPU; its bytes can no longer be read
    std::int32_t format;        // vertex format id, -1 for none
};
struct SBufferVertexAccess {
    // False when the vertex buffer does not exist.
    bool (*get)(int vertexBuffer, SBufferVertexSource* out);
    // False when the format does not exist; otherwise its bytes per vertex.
    bool (*formatStride)(int format, std::int32_t* stride);
};
void Buffer_SetVertexAccess(const SBufferVertexAccess* access);
const SBufferVertexAccess* Buffer_GetVertexAccess();
// True when the surface exists (its size in pixels then set).
bool Buffer_SurfaceExists(int surface, int* width, int* height);

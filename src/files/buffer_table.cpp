#include "zarnith/files/buffer_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "zarnith/files/buffer_mutex.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/lowest_free_set.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/mutex.h"

namespace {

struct SBufferTable {
    IBuffer** entries = nullptr;  // owned buffers by index; null where free
    int capacity = 0;             // 0 until the first buffer, then 32, doubling
    int reached = 0;              // one past the highest index ever taken
    CLowestFreeSet free;          // the free indices below reached (under allocLock)
    Mutex* allocLock = nullptr;   // "Buffer_Alloc": held while an index is searched for and taken
};
// Made on first use and never destroyed (the free set owns memory): buffers deleted during static
// destruction still find the table.
SBufferTable& BufferTable() {
    static SBufferTable* table = new SBufferTable;
    return *table;
}

// Marks an index taken while its buffer is being made, so that no other creation takes it.
IBuffer* const kPlaceholder = reinterpret_cast<IBuffer*>(alignof(IBuffer));

std::atomic<const SBufferVertexAccess*> g_vertexAccess{nullptr};

bool IsKnownType(int type) { return type >= buffer_fixed && type <= buffer_vbuffer; }

}  // namespace

void BufferManager_InitLocks() {
    // Both live for the process: extension threads may still hold them while the program ends.
    if (!BufferTable().allocLock) BufferTable().allocLock = new Mutex("Buffer_Alloc");
    BufferMutex_Create();
}

int BufferManager_AllocIndex() {
    SBufferTable& t = BufferTable();
    if (t.allocLock) t.allocLock->Lock();
    // The lowest free index without a walk over the taken ones: a flood of new buffers (a
    // packet's each) would otherwise cost time in the square of their number.
    int index = t.free.Lowest();
    if (index >= 0) {
        t.free.Erase(index);
    } else {
        index = t.reached++;
    }
    if (index == t.capacity) {
        int grown = t.capacity == 0 ? 32 : t.capacity * 2;
        auto** entries = static_cast<IBuffer**>(MEM_REALLOC(t.entries, sizeof(IBuffer*) * static_cast<std::size_t>(grown)));
        // The reallocation zero-fills the new entries.
        t.entries = entries;
        t.capacity = grown;
    }
    t.entries[index] = kPlaceholder;
    if (t.allocLock) t.allocLock->Unlock();
    return index;
}

int BufferManager_Insert(IBuffer* buffer) {
    int index = BufferManager_AllocIndex();
    BufferTable().entries[index] = buffer;
    return index;
}

int BufferManager_Create(std::int32_t size, int type, int alignment) {
    if (!IsKnownType(type)) {
        Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    int index = BufferManager_AllocIndex();
    IBuffer* buffer;
    if (type == buffer_fast) buffer = new Buffer_Fast(size, type, alignment);
    else buffer = new Buffer_Standard(size, type, alignment);
    BufferTable().entries[index] = buffer;
    return index;
}

int BufferManager_CreateFromData(void* data, std::int32_t size, bool owns, int type, int alignment) {
    if (type == buffer_fast) {
        int index = BufferManager_Create(size, type, alignment);
        IBuffer* buffer = BufferManager_Get(index);
        buffer->WriteBlock(buffer_u8, data, size);
        return index;
    }
    if (!IsKnownType(type)) {
        Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
        return -1;
    }
    int index = BufferManager_AllocIndex();
    IBuffer* buffer = new Buffer_Standard(data, size, type, alignment, owns);
    buffer->RaiseUsedSize(size);
    BufferTable().entries[index] = buffer;
    return index;
}

IBuffer* BufferManager_Get(int index) {
    const SBufferTable& t = BufferTable();
    if (index < 0 || index >= t.capacity) return nullptr;
    IBuffer* buffer = t.entries[index];
    return buffer == kPlaceholder ? nullptr : buffer;
}

void BufferManager_Delete(int index) {
    SBufferTable& t = BufferTable();
    if (index < 0 || index >= t.capacity) return;
    IBuffer* buffer = t.entries[index];
    if (!buffer) return;
    if (t.allocLock) t.allocLock->Lock();
    t.entries[index] = nullptr;
    t.free.Insert(index);
    if (t.allocLock) t.allocLock->Unlock();
    if (buffer != kPlaceholder) delete buffer;
}

void BufferManager_FreeAll() {
    for (int i = 0; i < BufferTable().capacity; ++i) BufferManager_Delete(i);
}

int BufferManager_Count(int* maxIndex, int* capacity) {
    const SBufferTable& t = BufferTable();
    int count = 0;
    int highest = -1;
    for (int i = 0; i < t.capacity; ++i) {
        if (t.entries[i] == nullptr) continue;
        ++count;
        highest = i;
    }
    if (maxIndex) *maxIndex = highest;
    if (capacity) *capacity = t.capacity;
    return count;
}

int BufferManager_WriteBlock(int index, const void* bytes, std::int64_t count) {
    IBuffer* buffer = BufferManager_Get(index);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteBlock(buffer_u8, bytes, count);
}

int BufferManager_Write(int index, int type, const RValue& value) {
    IBuffer* buffer = BufferManager_Get(index);
    if (!buffer) {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

void Buffer_SetVertexAccess(const SBufferVertexAccess* access) { g_vertexAccess = access; }
const SBufferVertexAccess* Buffer_GetVertexAccess() { return g_vertexAccess.load(); }

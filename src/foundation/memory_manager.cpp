// Interim allocator: every request goes to the system heap. The pooled memory manager
// replaces this file.
#include "zarnith/foundation/memory_manager.h"

#include <cstdlib>
#include <cstring>

void MemoryManager::Init() {}

void* MemoryManager::Alloc(std::size_t size, const char*, int, bool zeroFill) {
    if (size == 0) return nullptr;
    return zeroFill ? std::calloc(1, size) : std::malloc(size);
}

void* MemoryManager::AllocAligned(std::size_t size, std::size_t alignment, const char*, int, bool zeroFill) {
    if (size == 0) return nullptr;
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p && zeroFill) std::memset(p, 0, size);
    return p;
}

void* MemoryManager::ReAlloc(void* p, std::size_t size, const char*, int) {
    if (!p) return size ? std::calloc(1, size) : nullptr;
    if (size == 0) {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, size);
}

void* MemoryManager::ReAllocInto(void** pp, std::size_t size, const char* file, int line) {
    *pp = ReAlloc(*pp, size, file, line);
    return *pp;
}

void MemoryManager::Free(void* p) { std::free(p); }
bool MemoryManager::IsAllocated(void*) { return false; }
std::int64_t MemoryManager::GetPoolBytes() { return 0; }
void MemoryManager::ReportUsage(UsageCallback, void*, bool) {}
void MemoryManager::PushLabel(const char*) {}
void MemoryManager::PopLabel() {}
void MemoryManager::TraceEvent(const char*, ...) {}
void MemoryManager::SetOutOfMemoryHandler(OutOfMemoryHandler) {}
void MemoryManagerMutex_Create() {}
void MemoryManagerMutex_Enter() {}
void MemoryManagerMutex_Leave() {}

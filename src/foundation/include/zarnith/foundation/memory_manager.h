// The allocator of the whole runtime. Every call names the caller's source file and line.
// Small requests come from fixed-size pools, larger ones from the system heap behind a
// 32-byte header. Building with ZARNITH_SYSTEM_HEAP routes everything to the system heap.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryManager {
public:
    static void Init();

    static void* Alloc(std::size_t size, const char* file, int line, bool zeroFill = true);
    static void* AllocAligned(std::size_t size, std::size_t alignment, const char* file, int line,
                              bool zeroFill = true);
    static void* ReAlloc(void* p, std::size_t size, const char* file, int line);
    static void* ReAllocInto(void** pp, std::size_t size, const char* file, int line);
    static void Free(void* p);

    static bool IsAllocated(void* p);
    static std::int64_t GetPoolBytes();

    using UsageCallback = void (*)(void* user, const char* key, std::int64_t value);
    static void ReportUsage(UsageCallback callback, void* user, bool quiet);

    static void PushLabel(const char* text);
    static void PopLabel();
    static void TraceEvent(const char* format, ...);

    // Called with the failure text and 1 when an allocation fails; null by default.
    using OutOfMemoryHandler = void (*)(const char* text, int code);
    static void SetOutOfMemoryHandler(OutOfMemoryHandler handler);
};

// The string lock that guards the release of reference-counted strings.
void MemoryManagerMutex_Create();
void MemoryManagerMutex_Enter();
void MemoryManagerMutex_Leave();

#define MEM_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_NOCLEAR(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MEM_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) MemoryManager::Free(p)

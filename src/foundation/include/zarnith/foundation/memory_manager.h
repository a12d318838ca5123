// The allocator of the whole runtime. Every call names the caller's source file and line
// (for diagnostics; they are not stored).
//
// Requests of at most 512 bytes and of exactly 16384 bytes come from fixed-size pools once
// the pools are enabled; everything else, aligned blocks included, comes from the system heap
// behind a 32-byte header. Global operator new and delete go through here and zero every new
// object. One recursive lock, "MemoryManagerMutex", guards it all.
//
// Builds with ZARNITH_SYSTEM_HEAP (the sanitizer builds) keep the pools off and leave global
// operator new and delete to the C++ runtime, so that sanitizers see every block; heap blocks
// keep their header, so the interface behaves the same.
#pragma once

#include <cstddef>
#include <cstdint>

class CBucketBase;

class MemoryManager {
public:
    // Creates the lock and enables the pools (except with ZARNITH_SYSTEM_HEAP).
    static void Init();
    // Enables the pools in any build. Init does this; builds with ZARNITH_SYSTEM_HEAP call it
    // only from the pool tests and benchmarks, so the pooled path is still exercised there.
    static void EnablePools();

    // Size 0 gives null. With zeroFill the block is zero.
    static void* Alloc(std::size_t size, const char* file, int line, bool zeroFill = true);
    // alignment: a power of two; anything else gives null. Always served from the heap.
    static void* AllocAligned(std::size_t size, std::size_t alignment, const char* file, int line,
                              bool zeroFill = true);
    // Null gives a zero-filled Alloc; the same size gives the same block; size 0 frees and
    // gives null; otherwise the contents move to a new block whose added bytes are zero. A
    // block this manager did not hand out stops the program.
    // zeroFill false leaves the added bytes as they come (for callers that set them at once).
    static void* ReAlloc(void* p, std::size_t size, const char* file, int line, bool zeroFill = true);
    static void* ReAllocInto(void** pp, std::size_t size, const char* file, int line);
    // Null is ignored; a pointer the manager does not recognise goes to the C library's free.
    static void Free(void* p);

    // True for heap blocks of this manager (aligned ones included); false for null, pool
    // elements and anything else.
    static bool IsAllocated(void* p);
    // Bytes in free pool elements (the eight classes and the virtual machine's stack pool).
    static std::int64_t GetPoolBytes();

    struct SCounters {
        std::int64_t heapBytes;   // requested sizes of live heap blocks
        std::int64_t heapPeak;    // highest heapBytes reached
        std::int32_t heapBlocks;  // live heap blocks
        std::int64_t allocations; // blocks handed out since start (heap and pools, reallocations too)
    };
    static SCounters GetCounters();
    // The usage figures: bytes in use on the C library's heap less the free pool bytes and
    // the free RValue cells, those free bytes, and the heap-block peak.
    static void GetHeapUsage(std::int64_t* total, std::int64_t* poolBytes, std::int64_t* peak);

    using TUsageCallback = void (*)(void* user, const char* key, std::int64_t value);
    // Calls callback(user, "totalUsed", total) and, unless quiet, prints the total and the
    // peak to the second console.
    static void ReportUsage(TUsageCallback callback, void* user, bool quiet);

    static void PushLabel(const char* text);
    static void PopLabel();
    // Writes to the memory trace; no trace writer is ever opened, so this does nothing.
    static void TraceEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Called with the failure text and 1 when an allocation fails; null by default.
    using TOutOfMemoryHandler = void (*)(const char* text, int code);
    static void SetOutOfMemoryHandler(TOutOfMemoryHandler handler);

    // Pools that live elsewhere but count in the figures, each by its free bytes: the virtual
    // machine's stack pool (in GetPoolBytes) and the RValue cell pool (in the usage figures).
    static void SetStackPool(std::int64_t (*freeBytes)());
    static void SetRValuePoolBytes(std::int64_t (*freeBytes)());
};

// For code written against the C allocation interface (library hooks and the like).
void* MemoryManager_Calloc(std::size_t count, std::size_t size);
void* MemoryManager_Malloc(std::size_t size);
void* MemoryManager_Realloc(void* p, std::size_t size);
char* MemoryManager_Strdup(const char* text);
void MemoryManager_Free(void* p);

// The string lock that guards the release of reference-counted strings. It shares its name
// with the allocator's lock but is a different lock.
void MemoryManagerMutex_Create();
void MemoryManagerMutex_Enter();
void MemoryManagerMutex_Leave();

#define MEM_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MEM_ALLOC_NOCLEAR(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MEM_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MEM_FREE(p) MemoryManager::Free(p)

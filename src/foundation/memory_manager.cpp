#include "zarnith/foundation/memory_manager.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory_manager_internal.h"
#include "zarnith/foundation/bucket.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/mutex.h"
#include "zarnith/platform/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// Heap block header, 32 bytes before the address handed out:
//   +0  u64 0
//   +8  u32 size (low 32 bits)
//   +12 u32 0xDEADC0DE
//   +16 u32 0xBAADB00B
//   +20 u32 size (high 32 bits)
//   +24 u64 0 (checked first when recognising a block: for any block of the C library the
//       8 bytes before it hold its non-zero size word, so a foreign pointer is turned away
//       before anything further back is read)
// Aligned prefix, 8 bytes before an aligned address that differs from its raw block:
//   u32 0x1234ABCD, then u32 (distance from the raw block) | 0x80000000.

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::uint32_t kMarkA = 0xDEADC0DEu;
constexpr std::uint32_t kMarkB = 0xBAADB00Bu;
constexpr std::uint32_t kAlignedMark = 0x1234ABCDu;
constexpr std::uint32_t kAlignedFlag = 0x80000000u;
constexpr int kClassCount = 8;
constexpr std::size_t kLargeClassSize = 16384;
// Growth of a heap block by at least this much maps its new pages at once.
constexpr std::size_t kPrefaultBytes = 256 * 1024;

struct SOwnedRange {
    std::uintptr_t first;
    std::uintptr_t last;
};

// Plain zero-initialised state: usable by operator new before any constructor has run.
struct SManagerState {
    bool poolsEnabled;
    bool poolsMade;
    std::int64_t heapBytes;
    std::int64_t heapPeak;
    std::int32_t heapBlocks;
    std::int64_t allocations;  // blocks handed out, for the benchmarks' per-call figures
    CBucketBase* classes[kClassCount];
    std::int64_t (*stackFreeBytes)();
    std::int64_t (*rvalueFreeBytes)();
    SOwnedRange* owned;  // sorted by address, kept on the C library's heap
    int ownedCount;
    int ownedCapacity;
};
SManagerState g_state;
std::atomic<MemoryManager::TOutOfMemoryHandler> g_outOfMemory{nullptr};

struct SClassPools {
    CBucket<8, 131072, 1> c1;
    CBucket<16, 262144, 1> c2;
    CBucket<32, 262144, 1> c3;
    CBucket<64, 524288, 1> c4;
    CBucket<128, 524288, 1> c5;
    CBucket<256, 1048576, 1> c6;
    CBucket<512, 2097152, 1> c7;
    CBucket<16384, 262144, 1> c8;
};
alignas(SClassPools) unsigned char g_poolStorage[sizeof(SClassPools)];

Mutex& StringLock();
void RegisterForkHandlers();

// Made on first use and never destroyed, so blocks can still be released while the program's
// static objects are torn down.
Mutex& ManagerLock() {
    static Mutex* lock = [] {
        alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
        auto* made = new (storage) Mutex("MemoryManagerMutex");
        RegisterForkHandlers();
        return made;
    }();
    return *lock;
}

Mutex& StringLock() {
    static Mutex* lock = [] {
        alignas(Mutex) static unsigned char storage[sizeof(Mutex)];
        return new (storage) Mutex("MemoryManagerMutex");
    }();
    return *lock;
}

// A child of fork (the shader translator runs in one) allocates through this manager while the
// parent's other threads may have held its locks at the moment of the fork: the fork waits for
// both locks, and the child gets them anew, unlocked. The string lock comes first, as for the
// string code, which frees and allocates while it holds it.
void RegisterForkHandlers() {
    ::pthread_atfork(
        [] {
            StringLock().Lock();
            ManagerLock().Lock();
        },
        [] {
            ManagerLock().Unlock();
            StringLock().Unlock();
        },
        [] {
            StringLock().RemakeInChild();
            ManagerLock().RemakeInChild();
        });
}

void MakePools() {
    auto* pools = new (g_poolStorage) SClassPools();
    CBucketBase* list[kClassCount] = {&pools->c1, &pools->c2, &pools->c3, &pools->c4,
                                      &pools->c5, &pools->c6, &pools->c7, &pools->c8};
    std::copy(list, list + kClassCount, g_state.classes);
    g_state.poolsMade = true;
}

int PoolClass(std::size_t size) {
    if (size == kLargeClassSize) return 7;
    if (size > 512) return -1;
    int cls = 0;
    for (std::size_t capacity = 8; capacity < size; capacity <<= 1) ++cls;
    return cls;
}

// Whether the bytes may be read at all. Only the sanitizer build can tell; there a foreign
// pointer's neighbourhood is poisoned.
bool Readable(const unsigned char* p, std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    return __asan_region_is_poisoned(const_cast<unsigned char*>(p), n) == nullptr;
#else
    (void)p;
    (void)n;
    return true;
#endif
}

// Recognising a block means reading the bytes before a pointer that may not be ours, which
// ThreadSanitizer would report as a race with whoever freed the memory there; these reads are
// probes, so they are kept out of its sight (and byte-wise, so any alignment is fine).
__attribute__((no_sanitize("thread"))) std::uint32_t ReadU32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t ReadU64(const unsigned char* p) {
    return std::uint64_t{ReadU32(p)} | std::uint64_t{ReadU32(p + 4)} << 32;
}

void WriteU32(unsigned char* p, std::uint32_t v) { std::memcpy(p, &v, sizeof(v)); }

bool HasHeader(const void* ptr) {
    auto* p = static_cast<const unsigned char*>(ptr);
    if (!Readable(p - 8, 8) || ReadU64(p - 8) != 0) return false;
    if (!Readable(p - kHeaderSize, kHeaderSize - 8)) return false;
    return ReadU32(p - 20) == kMarkA && ReadU32(p - 16) == kMarkB;
}

std::size_t HeaderSize(const void* ptr) {
    auto* p = static_cast<const unsigned char*>(ptr);
    return static_cast<std::size_t>(ReadU32(p - 24)) | (static_cast<std::size_t>(ReadU32(p - 12)) << 32);
}

// The raw block behind an aligned address, or null when the address carries no prefix.
unsigned char* AlignedRaw(const void* ptr) {
    auto* p = static_cast<const unsigned char*>(ptr);
    if (!Readable(p - 8, 8)) return nullptr;
    const std::uint32_t distance = ReadU32(p - 4);
    if (ReadU32(p - 8) != kAlignedMark || !(distance & kAlignedFlag)) return nullptr;
    return const_cast<unsigned char*>(p) - (distance & ~kAlignedFlag);
}

// Caller holds the lock.
CBucketBase* OwningPool(const void* ptr) {
    if (g_state.ownedCount == 0) return nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    const SOwnedRange* begin = g_state.owned;
    const SOwnedRange* end = begin + g_state.ownedCount;
    const SOwnedRange* after = std::upper_bound(begin, end, p, [](std::uintptr_t a, const SOwnedRange& r) { return a < r.first; });
    if (after == begin) return nullptr;
    const SOwnedRange& range = after[-1];
    if (p > range.last) return nullptr;
    return CBucketBase::OwnerOfBlock(reinterpret_cast<const void*>(range.first));
}

// Caller holds the lock.
void* HeapAlloc(std::size_t size) {
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeaderSize));
    if (!raw) return nullptr;
    std::memset(raw, 0, kHeaderSize);
    WriteU32(raw + 8, static_cast<std::uint32_t>(size));
    WriteU32(raw + 12, kMarkA);
    WriteU32(raw + 16, kMarkB);
    WriteU32(raw + 20, static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32));
    g_state.heapBytes += static_cast<std::int64_t>(size);
    g_state.heapPeak = std::max(g_state.heapPeak, g_state.heapBytes);
    ++g_state.heapBlocks;
    return raw + kHeaderSize;
}

// Caller holds the lock.
void HeapFree(void* p) {
    g_state.heapBytes -= static_cast<std::int64_t>(HeaderSize(p));
    --g_state.heapBlocks;
    std::free(static_cast<unsigned char*>(p) - kHeaderSize);
}

// Caller holds the lock.
std::int64_t PoolBytes() {
    std::int64_t bytes = 0;
    if (g_state.poolsMade) {
        for (CBucketBase* pool : g_state.classes) bytes += pool->FreeBytes();
    }
    if (g_state.stackFreeBytes) bytes += g_state.stackFreeBytes();
    return bytes;
}

// Caller holds the lock.
void UsageFigures(std::int64_t* total, std::int64_t* poolBytes, std::int64_t* peak) {
    const std::int64_t rvalueBytes = g_state.rvalueFreeBytes ? g_state.rvalueFreeBytes() : 0;
    const std::int64_t pools = PoolBytes() + rvalueBytes;
    *total = platform::Heap_BytesInUse() - pools;
    *poolBytes = pools;
    *peak = g_state.heapPeak;
}

void PrintUsage(std::int64_t total, std::int64_t peak) {
    auto megabytes = [](std::int64_t bytes) { return static_cast<double>(static_cast<float>(bytes) / 1024.0f / 1024.0f); };
    Console_Second().Output("Total memory used = %lld(0x%08llx) bytes %.2fMB\n", static_cast<long long>(total),
                            static_cast<unsigned long long>(total), megabytes(total));
    Console_Second().Output("Peak memory used = %lld(0x%08llx) bytes %.2fMB\n", static_cast<long long>(peak),
                            static_cast<unsigned long long>(peak), megabytes(peak));
}

void ReportOutOfMemory(std::size_t size) {
    MemoryManager::TOutOfMemoryHandler handler = g_outOfMemory.load();
    if (!handler) return;
    std::int64_t total, poolBytes, peak;
    {
        CMutexGuard guard(ManagerLock());
        UsageFigures(&total, &poolBytes, &peak);
    }
    PrintUsage(total, peak);
    char text[1024];
    std::snprintf(text, sizeof(text), "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    handler(text, 1);
}

}  // namespace

void* MemoryManager_AllocPoolBlock(std::size_t size) {
    void* block;
    {
        CMutexGuard guard(ManagerLock());
        block = HeapAlloc(size);
    }
    if (!block) ReportOutOfMemory(size);
    return block;
}

bool MemoryManager_AddPoolBlock(const void* first, const void* last) {
    CMutexGuard guard(ManagerLock());
    if (g_state.ownedCount == g_state.ownedCapacity) {
        const int capacity = g_state.ownedCapacity ? g_state.ownedCapacity * 3 / 2 : 16;
        void* grown = std::realloc(g_state.owned, sizeof(SOwnedRange) * static_cast<std::size_t>(capacity));
        if (!grown) return false;
        g_state.owned = static_cast<SOwnedRange*>(grown);
        g_state.ownedCapacity = capacity;
    }
    const SOwnedRange range{reinterpret_cast<std::uintptr_t>(first), reinterpret_cast<std::uintptr_t>(last)};
    int at = 0;
    while (at < g_state.ownedCount && g_state.owned[at].first < range.first) ++at;
    std::memmove(g_state.owned + at + 1, g_state.owned + at,
                 sizeof(SOwnedRange) * static_cast<std::size_t>(g_state.ownedCount - at));
    g_state.owned[at] = range;
    ++g_state.ownedCount;
    return true;
}

void MemoryManager::Init() {
    ManagerLock();
#if !defined(ZARNITH_SYSTEM_HEAP)
    EnablePools();
#endif
}

void MemoryManager::EnablePools() {
    CMutexGuard guard(ManagerLock());
    g_state.poolsEnabled = true;
}

void* MemoryManager::Alloc(std::size_t size, const char* /*file*/, int /*line*/, bool zeroFill) {
    if (size == 0) return nullptr;
    void* p;
    std::size_t clear = size;
    {
        CMutexGuard guard(ManagerLock());
        ++g_state.allocations;
        const int cls = g_state.poolsEnabled ? PoolClass(size) : -1;
        if (cls >= 0) {
            if (!g_state.poolsMade) MakePools();
            CBucketBase* pool = g_state.classes[cls];
            p = pool->Alloc(false);
            clear = pool->ElementSize();
        } else {
            p = HeapAlloc(size);
        }
    }
    if (!p) {
        ReportOutOfMemory(size);
        return nullptr;
    }
    if (zeroFill) std::memset(p, 0, clear);
    return p;
}

void* MemoryManager::AllocAligned(std::size_t size, std::size_t alignment, const char* /*file*/, int /*line*/,
                                  bool zeroFill) {
    if (size == 0) return nullptr;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kAlignedFlag) return nullptr;
    if (size > SIZE_MAX - kHeaderSize - (alignment - 1)) return nullptr;
    // Never from a pool: the prefix would hide the element's address from Free.
    unsigned char* raw;
    {
        CMutexGuard guard(ManagerLock());
        ++g_state.allocations;
        raw = static_cast<unsigned char*>(HeapAlloc(size + alignment - 1));
    }
    if (!raw) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(raw);
    unsigned char* aligned = raw + ((alignment - address % alignment) % alignment);
    if (aligned != raw) {
        // raw is at least 8-aligned, so any move leaves room for the 8-byte prefix
        WriteU32(aligned - 8, kAlignedMark);
        WriteU32(aligned - 4, static_cast<std::uint32_t>(aligned - raw) | kAlignedFlag);
    }
    if (zeroFill) std::memset(aligned, 0, size);
    return aligned;
}

void* MemoryManager::ReAlloc(void* p, std::size_t size, const char* file, int line, bool zeroFill) {
    if (!p) return Alloc(size, file, line, zeroFill);
    CMutexGuard guard(ManagerLock());
    std::size_t oldSize;
    if (CBucketBase* pool = OwningPool(p)) {
        oldSize = pool->ElementSize();
    } else if (HasHeader(p)) {
        oldSize = HeaderSize(p);
        // A heap block that stays on the heap grows in place where the C library can (large
        // blocks move by remapping, not by copying); only the added bytes are cleared.
        const bool staysOnHeap = !g_state.poolsEnabled || PoolClass(size) < 0;
        if (staysOnHeap && size != oldSize && size != 0 && size <= SIZE_MAX - kHeaderSize) {
            auto* raw = static_cast<unsigned char*>(p) - kHeaderSize;
            if (auto* moved = static_cast<unsigned char*>(std::realloc(raw, size + kHeaderSize))) {
                WriteU32(moved + 8, static_cast<std::uint32_t>(size));
                WriteU32(moved + 20, static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32));
                g_state.heapBytes += static_cast<std::int64_t>(size) - static_cast<std::int64_t>(oldSize);
                g_state.heapPeak = std::max(g_state.heapPeak, g_state.heapBytes);
                ++g_state.allocations;
                unsigned char* block = moved + kHeaderSize;
                if (zeroFill && size > oldSize) std::memset(block + oldSize, 0, size - oldSize);
                // A large block grows because its owner is about to fill it (an array appended to):
                // its fresh pages are mapped in one call instead of faulting one by one, which
                // was a third of an append loop's time.
                else if (size >= oldSize + kPrefaultBytes) platform::Heap_Prefault(block + oldSize, size - oldSize);
                return block;
            }
        }
    } else if (unsigned char* raw = AlignedRaw(p); raw && HasHeader(raw)) {
        // only the bytes from the aligned address to the end of the raw block belong to it
        oldSize = HeaderSize(raw) - static_cast<std::size_t>(static_cast<unsigned char*>(p) - raw);
    } else {
        Console_Main().Output("Why are we reallocing a block that we didn't alloc?!\n");
        std::abort();
    }
    if (size == oldSize) return p;
    if (size == 0) {
        Free(p);
        return nullptr;
    }
    void* grown = Alloc(size, file, line, zeroFill);
    if (!grown) return nullptr;
    std::memcpy(grown, p, std::min(size, oldSize));
    Free(p);
    return grown;
}

void* MemoryManager::ReAllocInto(void** pp, std::size_t size, const char* file, int line) {
    *pp = ReAlloc(*pp, size, file, line);
    return *pp;
}

void MemoryManager::Free(void* p) {
    if (!p) return;
    CMutexGuard guard(ManagerLock());
    if (CBucketBase* pool = OwningPool(p)) {
        if (pool->Free(p)) return;
    }
    if (HasHeader(p)) {
        HeapFree(p);
        return;
    }
    if (unsigned char* raw = AlignedRaw(p); raw && HasHeader(raw)) {
        HeapFree(raw);
        return;
    }
    std::free(p);
}

bool MemoryManager::IsAllocated(void* p) {
    if (!p) return false;
    CMutexGuard guard(ManagerLock());
    if (OwningPool(p)) return false;
    if (HasHeader(p)) return true;
    unsigned char* raw = AlignedRaw(p);
    return raw && HasHeader(raw);
}

std::int64_t MemoryManager::GetPoolBytes() {
    CMutexGuard guard(ManagerLock());
    return PoolBytes();
}

MemoryManager::SCounters MemoryManager::GetCounters() {
    CMutexGuard guard(ManagerLock());
    return SCounters{g_state.heapBytes, g_state.heapPeak, g_state.heapBlocks, g_state.allocations};
}

void MemoryManager::GetHeapUsage(std::int64_t* total, std::int64_t* poolBytes, std::int64_t* peak) {
    CMutexGuard guard(ManagerLock());
    UsageFigures(total, poolBytes, peak);
}

void MemoryManager::ReportUsage(TUsageCallback callback, void* user, bool quiet) {
    std::int64_t total, poolBytes, peak;
    GetHeapUsage(&total, &poolBytes, &peak);
    if (callback) callback(user, "totalUsed", total);
    if (!quiet) PrintUsage(total, peak);
}

void MemoryManager::PushLabel(const char*) {}
void MemoryManager::PopLabel() {}
void MemoryManager::TraceEvent(const char*, ...) {}

void MemoryManager::SetOutOfMemoryHandler(TOutOfMemoryHandler handler) { g_outOfMemory = handler; }

void MemoryManager::SetStackPool(std::int64_t (*freeBytes)()) {
    CMutexGuard guard(ManagerLock());
    g_state.stackFreeBytes = freeBytes;
}

void MemoryManager::SetRValuePoolBytes(std::int64_t (*freeBytes)()) {
    CMutexGuard guard(ManagerLock());
    g_state.rvalueFreeBytes = freeBytes;
}

void* MemoryManager_Calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return MemoryManager::Alloc(count * size, __FILE__, __LINE__, true);
}

void* MemoryManager_Malloc(std::size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }

void* MemoryManager_Realloc(void* p, std::size_t size) { return MemoryManager::ReAlloc(p, size, __FILE__, __LINE__); }

char* MemoryManager_Strdup(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(length, __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, text, length);
    return copy;
}

void MemoryManager_Free(void* p) { MemoryManager::Free(p); }

void MemoryManagerMutex_Create() { StringLock(); }
void MemoryManagerMutex_Enter() { StringLock().Lock(); }
void MemoryManagerMutex_Leave() { StringLock().Unlock(); }

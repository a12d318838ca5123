// Global operator new and delete in every form go through the memory manager, so every object
// made with new starts zeroed. Builds with ZARNITH_SYSTEM_HEAP leave them to the C++ runtime
// (and so to the sanitizers' own versions).
#if !defined(ZARNITH_SYSTEM_HEAP)

#include <cstddef>
#include <new>

#include "zarnith/foundation/memory_manager.h"

namespace {

// new must give a distinct block even for 0 bytes and must never give null.
void* NewBlock(std::size_t size) {
    // The file and line passed on are those of this call, not of the new expression, so all plain
    // new blocks carry the same origin.
    void* p = MemoryManager::Alloc(size ? size : 1, __FILE__, __LINE__, true);
    if (!p) throw std::bad_alloc();
    return p;
}

// Serves types aligned more strictly than plain new guarantees. As in NewBlock, a request for 0
// bytes becomes 1 byte and a null result becomes bad_alloc.
void* NewAligned(std::size_t size, std::align_val_t alignment) {
    void* p = MemoryManager::AllocAligned(size ? size : 1, static_cast<std::size_t>(alignment), __FILE__, __LINE__, true);
    if (!p) throw std::bad_alloc();
    return p;
}

// The nothrow forms must report failure as null, so the exception from NewBlock or NewAligned ends
// here. Letting it out of a noexcept function would terminate the program.
template <typename F>
void* NoThrow(F&& allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// The array form shares NewBlock because the compiler has already added the element count and any
// array cookie to size.
void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewBlock(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewBlock(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return NoThrow([&] { return NewAligned(size, alignment); });
}

// Every delete form ends in the same Free, for blocks from Alloc and AllocAligned alike. The size
// and alignment arguments are dropped, and a null pointer is passed on unchecked.
void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t) noexcept { MemoryManager::Free(p); }
// The compiler calls the nothrow forms when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }

#endif

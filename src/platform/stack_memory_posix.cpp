/*
 * Measures a thread's remaining native stack from a low bound looked up once per thread, and maps
 * memory whose size the caller must pass again to release it.
 */
#include "zarnith/platform/stack_memory.h"

#include <pthread.h>
#include <sys/mman.h>

namespace platform {

namespace {
thread_local std::uintptr_t t_stackLow = 0;
thread_local bool t_stackKnown = false;

void FindStack() {
    // Set before the lookup, so a failure is not retried and the thread keeps getting -1.
    t_stackKnown = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
        std::size_t guard = 0;
        pthread_attr_getguardsize(&attr, &guard);
        // With addr 0x10000 and a guard of 0x1000 the bound is 0x11000; a frame at 0x15000 then
        // has 0x4000 bytes left.
        t_stackLow = reinterpret_cast<std::uintptr_t>(addr) + guard;
    }
    pthread_attr_destroy(&attr);
}
}  // namespace

std::int64_t NativeStack_Remaining() {
    if (!t_stackKnown) FindStack();
    if (!t_stackLow) return -1;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here > t_stackLow ? static_cast<std::int64_t>(here - t_stackLow) : 0;
}

void* Memory_Reserve(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void Memory_Release(void* p, std::size_t size) {
    if (p) munmap(p, size);
}

}  // namespace platform

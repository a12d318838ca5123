#include "zarnith/platform/heap.h"

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes replace malloc, so glibc's own figures would miss every block.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace platform {

std::int64_t Heap_BytesInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = mallinfo2();
    // Arena blocks in use plus blocks served by mmap.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

void Heap_Prefault(void* p, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kPage - 1);
    // A refusal (an older kernel, a range the sanitizers own) only means the pages fault later.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)size;
#endif
}

}  // namespace platform

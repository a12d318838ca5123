#include "zarnith/platform/heap.h"

#include <cstddef>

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

}  // namespace platform

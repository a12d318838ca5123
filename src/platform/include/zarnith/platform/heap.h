// What the C library's heap holds, for the memory manager's usage figures.
#pragma once

#include <cstdint>

namespace platform {

// Bytes in blocks currently handed out by the C library's heap (malloc and friends).
std::int64_t Heap_BytesInUse();

}  // namespace platform

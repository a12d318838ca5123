// What the C library's heap holds, for the memory manager's usage figures, and the bulk
// mapping of pages a grown block is about to fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Bytes in blocks currently handed out by the C library's heap (malloc and friends).
std::int64_t Heap_BytesInUse();

// Maps the whole pages inside [p, p + size) of a heap block writable now, in one call, so the
// writes that fill them take no fault each. Contents are unchanged; a kernel without the
// request leaves the pages to fault on first touch as before.
void Heap_Prefault(void* p, std::size_t size);

}  // namespace platform

// Internal: zlib's allocations go to the runtime's memory manager, zero-filled.
#pragma once

#include <zlib.h>

#include "zarnith/foundation/memory_manager.h"

inline voidpf Zlib_Alloc(voidpf, uInt items, uInt size) {
    return MemoryManager::Alloc(static_cast<std::size_t>(items) * size, __FILE__, __LINE__, true);
}

inline void Zlib_Free(voidpf, voidpf p) { MemoryManager::Free(p); }

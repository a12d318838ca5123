// Between the pools and the memory manager; not for other code.
#pragma once

#include <cstddef>

// A heap block (32-byte header, counted) for a pool, never itself a pool element. Reports an
// out-of-memory failure like MemoryManager::Alloc and then gives null.
void* MemoryManager_AllocPoolBlock(std::size_t size);
// Enters [first, last] in the ownership table; false when the table cannot grow.
bool MemoryManager_AddPoolBlock(const void* first, const void* last);

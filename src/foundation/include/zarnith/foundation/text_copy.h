// Copies of null-terminated text. The memory manager's copy is MemoryManager_Strdup
// (memory_manager.h, freed with MEM_FREE); the one here serves the tables that own their names
// as new[] arrays and free them with delete[].
#pragma once

#include <cstring>

// A new[] copy of text with its terminator; null stays null.
inline char* Text_NewCopy(const char* text) {
    if (!text) return nullptr;
    const std::size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

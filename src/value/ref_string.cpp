/*
 * Creates and frees the counted text block behind string values: both creators start the count at
 * 1, and a null text gives a null m_text of size 0.
 */
#include "zarnith/value/ref_string.h"

#include <cstring>

#include "zarnith/foundation/memory_manager.h"

RefCountedString* RefCountedString::Create(const char* text) {
    auto* s = static_cast<RefCountedString*>(MEM_ALLOC(sizeof(RefCountedString)));
    s->m_count = 1;
    if (!text) {
        s->m_text = nullptr;
        s->m_size = 0;
        return s;
    }
    std::size_t length = std::strlen(text);
    s->m_text = static_cast<char*>(MEM_ALLOC_NOCLEAR(length + 1));
    std::memcpy(s->m_text, text, length + 1);
    s->m_size = static_cast<std::int32_t>(length);
    return s;
}

// Adopts text without copying, so it must come from the allocator that MEM_FREE serves, and the
// caller must not free it.
RefCountedString* RefCountedString::Take(char* text) {
    auto* s = static_cast<RefCountedString*>(MEM_ALLOC(sizeof(RefCountedString)));
    s->m_count = 1;
    s->m_text = text;
    s->m_size = text ? static_cast<std::int32_t>(std::strlen(text)) : 0;
    return s;
}

void RefCountedString::Free() {
    MemoryManagerMutex_Enter();
    if (m_text) MEM_FREE(m_text);
    MEM_FREE(this);
    MemoryManagerMutex_Leave();
}

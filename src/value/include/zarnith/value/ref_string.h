// Immutable UTF-8 text shared by string values through a reference count. Increments are
// lock-free; the decrement and the freeing run under the process-wide string lock, because
// values are released from the collector thread's deferred lists as well as by the main thread.
#pragma once

#include <cstdint>

struct RefCountedString {
    char* m_text;          // owned zero-terminated copy, or null
    std::int32_t m_count;  // holders
    std::int32_t m_size;   // strlen of the text at creation, 0 without text

    // A new record with count 1 holding a copy of text (null stays null).
    static RefCountedString* Create(const char* text);

    void AddRef() { ++m_count; }
    // -1 under the string lock; frees the text and the record at zero.
    void Release();
    const char* Get() const { return m_text; }
};
static_assert(sizeof(RefCountedString) == 16);

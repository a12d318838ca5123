// Immutable UTF-8 text shared by string values through a reference count. Values are released
// from the collector thread's deferred lists as well as by the main thread, so the count changes
// atomically; only the final free takes the process-wide memory lock.
#pragma once

#include <atomic>
#include <cstdint>

struct RefCountedString {
    char* m_text;          // owned zero-terminated copy, or null
    std::int32_t m_count;  // holders
    std::int32_t m_size;   // strlen of the text at creation, 0 without text

    // A new record with count 1 holding a copy of text (null stays null).
    static RefCountedString* Create(const char* text);
    // A new record with count 1 that takes text (a zero-terminated block of the memory
    // manager) as its own: a large text becomes a value without a copy.
    static RefCountedString* Take(char* text);

    void AddRef() { std::atomic_ref<std::int32_t>(m_count).fetch_add(1, std::memory_order_relaxed); }
    // -1; the holder that takes the count to zero frees the text and the record.
    void Release() {
        if (std::atomic_ref<std::int32_t>(m_count).fetch_sub(1, std::memory_order_acq_rel) == 1) Free();
    }
    const char* Get() const { return m_text; }

private:
    // The text and the record, under the memory lock.
    void Free();
};
static_assert(sizeof(RefCountedString) == 16);

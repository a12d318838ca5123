// The two small array templates of the runtime. Storage comes from the memory manager.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zarnith/foundation/memory_manager.h"

// A growable array of pointers. Derived arrays override ClearElement to own what they hold;
// they must clear their elements in their own destructor, since this one only frees storage.
template <typename T>
class cArray {
    static_assert(std::is_pointer_v<T>, "cArray holds pointers");

public:
    cArray() = default;
    virtual ~cArray() { MEM_FREE(m_items); }
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;

    // Sets element i to null; false when i is out of range or there is no storage.
    virtual bool ClearElement(std::int64_t i) {
        if (!m_items || i < 0 || i >= m_length) return false;
        m_items[i] = nullptr;
        return true;
    }

    // Clears the elements at or beyond n first; new slots start null; 0 frees the storage.
    // False (and nothing changed but the cleared slots) when the storage cannot grow.
    bool SetLength(std::int64_t n) {
        if (n < 0) n = 0;
        for (std::int64_t i = n; i < m_length; ++i) ClearElement(i);
        if (n == 0) {
            MEM_FREE(m_items);
            m_items = nullptr;
            m_length = 0;
            return true;
        }
        auto* items = static_cast<T*>(MEM_REALLOC(m_items, static_cast<std::size_t>(n) * sizeof(T)));
        if (!items) return false;
        if (n > m_length)
            std::memset(static_cast<void*>(items + m_length), 0, static_cast<std::size_t>(n - m_length) * sizeof(T));
        m_items = items;
        m_length = n;
        return true;
    }

    void Clear() { SetLength(0); }

    std::int64_t Length() const { return m_length; }
    T* Data() const { return m_items; }
    // Null for an index out of range.
    T Get(std::int64_t i) const { return (m_items && i >= 0 && i < m_length) ? m_items[i] : nullptr; }
    T& operator[](std::int64_t i) { return m_items[i]; }

protected:
    std::int64_t m_length = 0;
    T* m_items = nullptr;
};

// A counted array of plain values (int32 in practice).
template <typename T = std::int32_t>
struct cARRAY_STRUCTURE {
    static_assert(std::is_trivially_copyable_v<T>, "cARRAY_STRUCTURE holds plain values");

    cARRAY_STRUCTURE() = default;
    ~cARRAY_STRUCTURE() { Free(); }
    cARRAY_STRUCTURE(const cARRAY_STRUCTURE&) = delete;
    cARRAY_STRUCTURE& operator=(const cARRAY_STRUCTURE&) = delete;

    // 0 (or less) frees the elements; growth adds zeros. On a failed reallocation the array
    // is left as it was.
    void SetLength(std::int32_t n) {
        if (n <= 0) {
            MEM_FREE(items);
            items = nullptr;
            count = 0;
            return;
        }
        auto* grown = static_cast<T*>(MEM_REALLOC(items, static_cast<std::size_t>(n) * sizeof(T)));
        if (!grown) return;
        if (n > count) std::memset(static_cast<void*>(grown + count), 0, static_cast<std::size_t>(n - count) * sizeof(T));
        items = grown;
        count = n;
    }
    void Free() { SetLength(0); }

    std::int32_t count = 0;
    T* items = nullptr;
};

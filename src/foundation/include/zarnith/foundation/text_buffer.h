// A growable text that printf-style calls append to. The text comes from the standard
// library's heap and is NUL-terminated after the used length once anything was written.
#pragma once

#include <cstdint>

class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer() { Free(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Appends the formatted text and returns the whole text. A format the C library cannot
    // render appends nothing.
    const char* Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Free();

    // Makes room for at least `extra` more bytes; false when that cannot be had. The capacity
    // becomes 3/2 of itself (of `extra` when empty), or 3/2 of length + extra when that is more.
    bool Grow(std::int64_t extra);

    const char* Text() const { return m_text; }
    std::int32_t Length() const { return m_used; }
    std::int32_t Allocated() const { return m_size; }

private:
    char* m_text = nullptr;
    std::int32_t m_used = 0;
    std::int32_t m_size = 0;
};

/*
 * A growable C string that formatted text is appended to. Printf reserves a first guess, formats
 * into the free space, and if the result is longer grows to the reported length and formats again.
 * m_used leaves out the terminator, which sits at m_text[m_used].
 */
#include "zarnith/foundation/text_buffer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

bool TextBuffer::Grow(std::int64_t extra) {
    if (extra <= 0 || m_size - m_used >= extra) return true;
    // Half again each time, so that repeated appends stay linear overall; a request larger
    // than that sizes it instead.
    std::int64_t size = (m_size ? std::int64_t{m_size} : extra) * 3 / 2;
    // With 20 of 24 bytes used and 100 more wanted, half again gives 36, too small, so the size
    // becomes (100 + 20) * 3 / 2 = 180.
    if (size < extra + m_used) size = (extra + m_used) * 3 / 2;
    if (size > std::numeric_limits<std::int32_t>::max()) {
        size = std::numeric_limits<std::int32_t>::max();
        if (size - m_used < extra) return false;
    }
    auto* text = static_cast<char*>(std::realloc(m_text, static_cast<std::size_t>(size)));
    if (!text) return false;
    if (!m_text) text[0] = '\0';
    m_text = text;
    m_size = static_cast<std::int32_t>(size);
    return true;
}

const char* TextBuffer::Printf(const char* format, ...) {
    if (!format) return m_text;
    if (!Grow(std::max<std::int64_t>(16, static_cast<std::int64_t>(std::strlen(format)))))
        return m_text;
    va_list args;
    va_start(args, format);
    va_list retry;
    // The first vsnprintf consumes args, so the second pass needs its own copy.
    va_copy(retry, args);
    int n = std::vsnprintf(m_text + m_used, static_cast<std::size_t>(m_size - m_used), format, args);
    va_end(args);
    // A failed format would fail again however large the room: append nothing.
    if (n >= 0 && n >= m_size - m_used) {
        // vsnprintf's count leaves out the terminator, hence the extra byte.
        if (Grow(std::int64_t{n} + 1))
            n = std::vsnprintf(m_text + m_used, static_cast<std::size_t>(m_size - m_used), format, retry);
        else
            n = -1;
    }
    va_end(retry);
    if (n >= 0) m_used += n;
    // After a failure this cuts off partly written output at the old end.
    m_text[m_used] = '\0';
    return m_text;
}

void TextBuffer::Free() {
    std::free(m_text);
    m_text = nullptr;
    m_used = 0;
    m_size = 0;
}

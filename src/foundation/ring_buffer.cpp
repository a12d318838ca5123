/*
 * A byte queue of fixed size that copies data in and out under one lock. Write and Read move as
 * much as fits or is present and return that count, so callers must handle short transfers;
 * neither waits.
 */
#include "zarnith/foundation/ring_buffer.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"

RingBuffer::RingBuffer(std::int64_t size) {
    if (size < 1) return;
    m_buffer = static_cast<std::uint8_t*>(MEM_ALLOC(static_cast<std::size_t>(size)));
    // Set only once storage exists, because a size of 0 makes both counts 0.
    if (m_buffer) m_size = size;
}

RingBuffer::~RingBuffer() { MEM_FREE(m_buffer); }

std::int64_t RingBuffer::FreeLocked() const {
    // One byte stays unused so that equal positions mean empty. With size 8, read 2 and write 5, 4
    // bytes are free and 3 used.
    return m_size ? (m_size + m_read - m_write - 1) % m_size : 0;
}

std::int64_t RingBuffer::UsedLocked() const {
    return m_size ? (m_size + m_write - m_read) % m_size : 0;
}

std::int64_t RingBuffer::FreeSpace() {
    CMutexGuard guard(m_lock);
    return FreeLocked();
}

std::int64_t RingBuffer::UsedSpace() {
    CMutexGuard guard(m_lock);
    return UsedLocked();
}

std::int64_t RingBuffer::Write(const void* source, std::int64_t length) {
    if (!source || length <= 0) return 0;
    CMutexGuard guard(m_lock);
    std::int64_t n = std::min(FreeLocked(), length);
    if (n == 0) return 0;
    // Splits at the end of the buffer: size 8, position 6 and 4 bytes give 2 there and 2 at the
    // start.
    std::int64_t first = std::min(n, m_size - m_write);
    auto* src = static_cast<const std::uint8_t*>(source);
    std::memcpy(m_buffer + m_write, src, static_cast<std::size_t>(first));
    std::memcpy(m_buffer, src + first, static_cast<std::size_t>(n - first));
    m_write = (m_write + n) % m_size;
    return n;
}

std::int64_t RingBuffer::Read(void* destination, std::int64_t length) {
    if (!destination || length <= 0) return 0;
    CMutexGuard guard(m_lock);
    std::int64_t n = std::min(UsedLocked(), length);
    if (n == 0) return 0;
    std::int64_t first = std::min(n, m_size - m_read);
    auto* dst = static_cast<std::uint8_t*>(destination);
    std::memcpy(dst, m_buffer + m_read, static_cast<std::size_t>(first));
    std::memcpy(dst + first, m_buffer, static_cast<std::size_t>(n - first));
    m_read = (m_read + n) % m_size;
    return n;
}

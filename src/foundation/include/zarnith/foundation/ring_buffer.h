// A locked byte ring between one producer thread and one consumer thread. A ring of size n
// holds at most n - 1 bytes, so equal positions always mean empty.
#pragma once

#include <cstdint>

#include "zarnith/foundation/mutex.h"

class RingBuffer {
public:
    explicit RingBuffer(std::int64_t size);  // a size below 1 (or a failed allocation) holds nothing
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    std::int64_t FreeSpace();
    std::int64_t UsedSpace();
    // Each copies as much as fits (or as is there), wrapping at the end, and returns the count.
    std::int64_t Write(const void* source, std::int64_t length);
    std::int64_t Read(void* destination, std::int64_t length);

    std::int64_t Size() const { return m_size; }

private:
    std::int64_t FreeLocked() const;
    std::int64_t UsedLocked() const;

    Mutex m_lock{"QVRingBufferMutex"};
    std::uint8_t* m_buffer = nullptr;
    std::int64_t m_size = 0;
    std::int64_t m_read = 0;
    std::int64_t m_write = 0;
};

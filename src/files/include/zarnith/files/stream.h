// A growable byte stream in memory: little-endian integers, doubles and length-prefixed texts,
// and an uppercase hexadecimal text form. The data-structure text forms are built with it.
//
// Reads never go beyond the size: a field that does not fit in the bytes left reads as 0 and
// leaves the position where it was; positions are kept within [0, size].
#pragma once

#include <cstdint>

class CStream {
public:
    // A stream with that much zero-filled memory (none for 0 or less), position 0.
    explicit CStream(std::int64_t initialSize = 0);
    // A read-only view over memory that belongs to the caller and is never freed here.
    CStream(const void* data, std::int64_t size);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    void WriteInteger(std::int32_t value);
    void WriteInt64(std::int64_t value);
    void WriteReal(double value);
    // An i32 length (0 for null) and the bytes, without a terminating zero.
    void WriteString(const char* text);
    // The count written: 0 for a missing source, a count of 0 or less, or a failed growth.
    std::int64_t WriteBytes(const void* bytes, std::int64_t count);

    std::int32_t ReadInteger();
    std::int64_t ReadInt64();
    double ReadReal();
    // Null for a length of 0 or less; otherwise a new zero-terminated text of the length's
    // bytes, of which only those left in the stream are filled. Free with MemoryManager::Free.
    char* ReadString();
    // Copies min(count, bytes left) bytes; the number copied.
    std::int64_t ReadBytes(void* destination, std::int64_t count);

    // base: 0 start, 1 relative, 2 end (others leave the position). The new position.
    std::int64_t Seek(std::int64_t offset, int base);
    std::int64_t GetSize() const { return m_Size; }
    std::int64_t GetPosition() const { return m_Position; }
    const unsigned char* Data() const { return m_pData; }

    // Replaces the data with the bytes of the text's leading hexadecimal digit pairs (either
    // case); an empty or null text changes nothing.
    void FromHexString(const char* text);
    // New memory with the uppercase hexadecimal text of the bytes before the position, or
    // null when the position is 0. Free with MemoryManager::Free.
    char* ToHexString() const;

private:
    // Makes room for count bytes at the position (growing to max(2 x size, position + count)).
    bool Reserve(std::int64_t count);
    // Reads count bytes of a fixed-size field; false (position unchanged) when they do not fit.
    bool ReadField(void* destination, std::int64_t count);

    bool m_External = false;         // the data belongs to someone else and is never freed here
    std::int64_t m_Size = 0;         // capacity while writing, readable length while reading
    std::int64_t m_Position = 0;     // next read or write; after writes, the bytes written
    unsigned char* m_pData = nullptr;  // the bytes, from the memory manager unless external
};

// The most ZDecompressStream inflates when its caller knows no smaller bound (as buffers).
constexpr std::int64_t kMaxStreamInflated = std::int64_t{256} * 1024 * 1024;

// Inflates the zlib data at the source's position (an i32 length n, then n bytes; n of 0 means
// the whole source from its start). A new stream at position 0 holding the inflated bytes (its
// size may be larger; the rest is zero), or null on any zlib error or when the data inflates to
// more than limit bytes (refused as they arrive, with a console line).
CStream* ZDecompressStream(CStream* source, std::int64_t limit = kMaxStreamInflated);

/*
 * Keeps a byte block with one position shared by reads and writes, and inflates zlib data from one
 * such stream into another. Writes go through Reserve, which grows the block, so the size is a
 * capacity and the position tells how much was written. A reader therefore has to seek back to the
 * start first. ZDecompressStream picks the compressed bytes, and InflateInto pumps them through
 * zlib in chunks.
 */
#include "zarnith/files/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zlib_memory.h"

namespace {

// Fields are stored little-endian whatever the host; copying through bytes keeps unaligned
// positions legal.
template <typename T>
void StoreLE(unsigned char* out, T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

template <typename T>
T LoadLE(const unsigned char* in) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

// The terminating zero gives -1 like any other non-digit, which is what stops FromHexString at the
// end of its text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

CStream::CStream(std::int64_t initialSize) {
    if (initialSize > 0) {
        m_pData = static_cast<unsigned char*>(MEM_ALLOC(static_cast<std::size_t>(initialSize)));
        // The size is set only once the memory exists, so a failed allocation leaves an empty
        // stream that the next write tries to grow.
        if (m_pData != nullptr) m_Size = initialSize;
    }
}

CStream::CStream(const void* data, std::int64_t size)
    : m_External(true),
      m_Size(data != nullptr && size > 0 ? size : 0),
      m_pData(static_cast<unsigned char*>(const_cast<void*>(data))) {}

CStream::~CStream() {
    if (!m_External) MEM_FREE(m_pData);
}

bool CStream::Reserve(std::int64_t count) {
    if (m_Size - m_Position >= count) return true;
    // With size 8, position 6 and 4 bytes to write, this is max(16, 10) = 16. From an empty stream
    // it is just the count.
    std::int64_t newSize = std::max(2 * m_Size, m_Position + count);
    unsigned char* grown;
    if (m_External) {
        // Memory that is not ours is never reallocated: the stream takes a copy of its own.
        grown = static_cast<unsigned char*>(MEM_ALLOC(static_cast<std::size_t>(newSize)));
        if (grown != nullptr && m_Size > 0) std::memcpy(grown, m_pData, static_cast<std::size_t>(m_Size));
    } else {
        grown = static_cast<unsigned char*>(MEM_REALLOC(m_pData, static_cast<std::size_t>(newSize)));
    }
    // The members change only after this test, so a failed growth leaves the old block, size and
    // position in use.
    if (grown == nullptr) return false;
    m_pData = grown;
    m_Size = newSize;
    m_External = false;
    return true;
}

void CStream::WriteInteger(std::int32_t value) {
    // A failed growth drops the value silently. The unmoved position is the only sign of it, here
    // and in the other fixed-size writes.
    if (!Reserve(4)) return;
    StoreLE(m_pData + m_Position, value);
    m_Position += 4;
}

void CStream::WriteInt64(std::int64_t value) {
    if (!Reserve(8)) return;
    StoreLE(m_pData + m_Position, value);
    m_Position += 8;
}

void CStream::WriteReal(double value) {
    if (!Reserve(8)) return;
    StoreLE(m_pData + m_Position, value);
    m_Position += 8;
}

void CStream::WriteString(const char* text) {
    std::size_t length = text != nullptr ? std::strlen(text) : 0;
    WriteInteger(static_cast<std::int32_t>(length));
    WriteBytes(text, static_cast<std::int64_t>(length));
}

std::int64_t CStream::WriteBytes(const void* bytes, std::int64_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    if (!Reserve(count)) return 0;
    std::memcpy(m_pData + m_Position, bytes, static_cast<std::size_t>(count));
    m_Position += count;
    return count;
}

bool CStream::ReadField(void* destination, std::int64_t count) {
    // The position never exceeds the size, so this subtraction cannot go negative, whereas adding
    // count to the position could overflow.
    if (m_Size - m_Position < count) return false;
    std::memcpy(destination, m_pData + m_Position, static_cast<std::size_t>(count));
    m_Position += count;
    return true;
}

std::int32_t CStream::ReadInteger() {
    unsigned char bytes[4];
    // A stored 0 and a field that does not fit look the same; only the position tells them apart.
    return ReadField(bytes, 4) ? LoadLE<std::int32_t>(bytes) : 0;
}

std::int64_t CStream::ReadInt64() {
    unsigned char bytes[8];
    return ReadField(bytes, 8) ? LoadLE<std::int64_t>(bytes) : 0;
}

double CStream::ReadReal() {
    unsigned char bytes[8];
    return ReadField(bytes, 8) ? LoadLE<double>(bytes) : 0.0;
}

char* CStream::ReadString() {
    // A length cut short by the end keeps the bytes that are there, the rest taken as 0.
    unsigned char lengthBytes[4] = {0, 0, 0, 0};
    ReadBytes(lengthBytes, 4);
    std::int64_t length = LoadLE<std::int32_t>(lengthBytes);
    if (length <= 0) return nullptr;
    // The stored length is not trusted beyond the bytes that follow it.
    length = std::min(length, m_Size - m_Position);
    // The terminating zero comes from MEM_ALLOC clearing the block, as nothing here writes it.
    // With a stored length of 100 and 3 bytes left, 4 bytes are allocated and the position ends at
    // the size.
    char* text = static_cast<char*>(MEM_ALLOC(static_cast<std::size_t>(length) + 1));
    if (text == nullptr) return nullptr;
    ReadBytes(text, length);
    return text;
}

std::int64_t CStream::ReadBytes(void* destination, std::int64_t count) {
    if (destination == nullptr || count <= 0) return 0;
    std::int64_t n = std::min(count, m_Size - m_Position);
    if (n <= 0) return 0;
    std::memcpy(destination, m_pData + m_Position, static_cast<std::size_t>(n));
    m_Position += n;
    return n;
}

std::int64_t CStream::Seek(std::int64_t offset, int base) {
    std::int64_t from;
    switch (base) {
        case 0: from = 0; break;
        case 1: from = m_Position; break;
        case 2: from = m_Size; break;
        default: return m_Position;
    }
    // Offsets near the 64-bit limits must not wrap round into range.
    std::int64_t target;
    if (__builtin_add_overflow(from, offset, &target)) target = offset < 0 ? 0 : m_Size;
    // At position 4 a relative offset of -10 gives 0, not an error, so callers should use the
    // returned position.
    m_Position = std::clamp<std::int64_t>(target, 0, m_Size);
    return m_Position;
}

void CStream::FromHexString(const char* text) {
    if (text == nullptr || text[0] == '\0') return;
    // Pairs are counted before anything changes. The second digit is looked at only if the first
    // is valid, so the scan stays within the text. "A1f" gives one pair and drops the "f"; a text
    // that starts with no pair empties the stream.
    std::int64_t pairs = 0;
    while (text[2 * pairs] != '\0' && HexDigit(text[2 * pairs]) >= 0 && HexDigit(text[2 * pairs + 1]) >= 0) ++pairs;
    unsigned char* bytes = nullptr;
    if (pairs > 0) {
        bytes = static_cast<unsigned char*>(MEM_ALLOC(static_cast<std::size_t>(pairs)));
        if (bytes == nullptr) return;
        for (std::int64_t i = 0; i < pairs; ++i)
            bytes[i] = static_cast<unsigned char>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    }
    // The old block goes only after the new one is filled, so a failed allocation leaves the
    // stream as it was.
    if (!m_External) MEM_FREE(m_pData);
    m_pData = bytes;
    m_Size = pairs;
    m_Position = 0;
    m_External = false;
}

char* CStream::ToHexString() const {
    // The position counts here, not the size: a stream just rewound or just filled by
    // FromHexString gives null until it is moved forward.
    if (m_Position <= 0) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    // Clearing is not needed, because the loop and the final zero fill each of the 2 x position +
    // 1 bytes.
    char* text = static_cast<char*>(MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(2 * m_Position + 1)));
    if (text == nullptr) return nullptr;
    for (std::int64_t i = 0; i < m_Position; ++i) {
        text[2 * i] = kDigits[m_pData[i] >> 4];
        text[2 * i + 1] = kDigits[m_pData[i] & 15];
    }
    text[2 * m_Position] = '\0';
    return text;
}

namespace {

constexpr std::int64_t kInflateChunk = 16384;

// What InflateInto gives for data that goes past its limit (no zlib code is positive and this large).
constexpr int kInflateRefused = 1000;

// Inflates the whole of input into output, at most limit bytes of it; Z_OK on success. The
// limit is checked before each chunk is kept, so refused data never takes more than the limit.
int InflateInto(CStream* input, CStream* output, std::int64_t limit) {
    z_stream z{};
    z.zalloc = Zlib_Alloc;
    z.zfree = Zlib_Free;
    int result = inflateInit(&z);
    if (result != Z_OK) return result;
    unsigned char in[kInflateChunk];
    unsigned char out[kInflateChunk];
    do {
        z.avail_in = static_cast<uInt>(input->ReadBytes(in, kInflateChunk));
        if (z.avail_in == 0) {
            result = Z_DATA_ERROR;  // the input ended before the zlib stream did
            break;
        }
        z.next_in = in;
        do {
            z.avail_out = static_cast<uInt>(kInflateChunk);
            z.next_out = out;
            result = inflate(&z, Z_NO_FLUSH);
            // No dictionary is ever supplied, so data that asks for one cannot be inflated.
            if (result == Z_NEED_DICT) result = Z_DATA_ERROR;
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) break;
            std::int64_t produced = kInflateChunk - z.avail_out;
            // Exactly limit bytes are still accepted. With a limit of 20000, a first full chunk of
            // 16384 is kept and a second one is refused, as only 3616 remain.
            if (produced > limit - output->GetPosition()) {
                result = kInflateRefused;
                break;
            }
            if (produced > 0 && output->WriteBytes(out, produced) != produced) {
                result = Z_MEM_ERROR;
                break;
            }
            // Z_BUF_ERROR only means that no progress was possible, for example when the last call
            // had just filled the output exactly. It must not end the outer loop, which goes on to
            // fetch more input.
            if (result == Z_BUF_ERROR) result = Z_OK;
        } while (z.avail_out == 0 && result != Z_STREAM_END);
    } while (result == Z_OK);
    inflateEnd(&z);
    // Success requires the end mark of the zlib stream; input left after it is ignored.
    return result == Z_STREAM_END ? Z_OK : result;
}

}  // namespace

CStream* ZDecompressStream(CStream* source, std::int64_t limit) {
    // Fewer than 4 bytes left also read as 0 and so select the whole source.
    std::int64_t n = source->GetPosition() < source->GetSize() ? source->ReadInteger() : 0;
    CStream* compressed;
    if (n != 0) {
        // A negative or oversized length is cut to the bytes that are there.
        std::int64_t left = source->GetSize() - source->GetPosition();
        // With 120 bytes left, an n of 500 becomes 120. A negative n becomes 0, which InflateInto
        // reports as a data error, so the result is null.
        std::int64_t count = std::clamp<std::int64_t>(n, 0, left);
        // This is a view of the source's bytes, not a copy, so the source must stay unchanged
        // until the view is deleted.
        compressed = new CStream(source->Data() + source->GetPosition(), count);
        // The source moves past the compressed bytes before they are inflated, so it has advanced
        // even when the result is null.
        source->Seek(count, 1);
    } else {
        compressed = new CStream(source->Data(), source->GetSize());
        source->Seek(0, 2);
    }
    MAIN_CONSOLE("ZDecompressStream %d\n", static_cast<int>(n));
    CStream* output = new CStream(0);
    int result = InflateInto(compressed, output, limit);
    delete compressed;
    if (result == kInflateRefused)
        MAIN_CONSOLE("ZDecompressStream refused: the data inflates to more than %lld bytes\n", static_cast<long long>(limit));
    if (result != Z_OK) {
        delete output;
        return nullptr;
    }
    MAIN_CONSOLE("Done ZDecompressStream\n");
    // Until now the position held the inflated length, and rewinding loses it. For 20000 bytes
    // GetSize() gives 32768, because the second chunk doubled the capacity.
    output->Seek(0, 0);
    return output;
}

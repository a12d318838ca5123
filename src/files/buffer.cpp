// The typed operations of IBuffer: write, read, peek, poke, seek, resize and raw byte access.
#include "zarnith/files/buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "buffer_element.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

// Doubles from 1 until the request is reached, so 5 gives 8, and zero or a negative request gives
// 1. The masks in AlignPointer and AlignPosition work only with a power of two.
int RoundAlignment(int requested) {
    int a = 1;
    while (a < requested && a < IBuffer::kMaxAlignment) a *= 2;
    return a;
}

// Rounds the address up: 0x1003 with alignment 8 becomes 0x1008. The pointer moves by at most
// alignment - 1 bytes, which is why the allocations that use it ask for the size plus the
// alignment.
unsigned char* AlignPointer(void* raw, int alignment) {
    auto p = reinterpret_cast<std::uintptr_t>(raw);
    p = (p + static_cast<std::uintptr_t>(alignment) - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    return reinterpret_cast<unsigned char*>(p);
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // An addition overflows only when both operands have the same sign, so the sign of b alone
    // picks the limit.
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// C++ remainders take the sign of the dividend: -3 % 8 is -3, which becomes 5 here. m must be
// positive.
std::int64_t PositiveModulo(std::int64_t v, std::int64_t m) {
    std::int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// Bytes to copy for elementSize x count, or 0 when either is not positive; saturates.
std::int64_t ByteCount(std::int64_t elementSize, std::int64_t count) {
    if (elementSize <= 0 || count <= 0) return 0;
    std::int64_t n;
    if (__builtin_mul_overflow(elementSize, count, &n)) return std::numeric_limits<std::int64_t>::max();
    return n;
}

}  // namespace

void* IBuffer::operator new(std::size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, true); }
void IBuffer::operator delete(void* p) { MemoryManager::Free(p); }

// Allocates its own block, with a negative size taken as 0. Two pointers are kept: m_pRawMemory is
// the block to free, and m_pData is the aligned start inside it that all access goes through.
IBuffer::IBuffer(std::int32_t size, int type, int alignment) {
    if (size < 0) size = 0;
    m_Alignment = RoundAlignment(alignment);
    m_Type = static_cast<std::uint32_t>(type);
    std::size_t total = static_cast<std::size_t>(size) + static_cast<std::size_t>(m_Alignment);
    m_pRawMemory = MemoryManager::Alloc(total, __FILE__, __LINE__, true);
    if (m_pRawMemory) {
        m_AllocatedSize = static_cast<std::uint32_t>(total);
        m_pData = AlignPointer(m_pRawMemory, m_Alignment);
        m_Size = size;
    }
    m_OwnsMemory = 1;
}

// Uses the given block as it is. The start is not aligned, so m_Alignment affects only positions
// within the data. With ownsMemory the block is later passed to MemoryManager::Free, so it must
// have come from that allocator.
IBuffer::IBuffer(void* data, std::int32_t size, int type, int alignment, bool ownsMemory) {
    m_Alignment = RoundAlignment(alignment);
    m_Type = static_cast<std::uint32_t>(type);
    m_pRawMemory = data;
    m_pData = static_cast<unsigned char*>(data);
    m_Size = data && size > 0 ? size : 0;
    m_AllocatedSize = static_cast<std::uint32_t>(m_Size);
    m_OwnsMemory = ownsMemory ? 1 : 0;
}

IBuffer::IBuffer() = default;

IBuffer::~IBuffer() {
    ReleaseMemory();
    RValue_MakeUndefined(&m_ScratchValue);
}

Buffer_Standard::~Buffer_Standard() = default;

// Frees the raw pointer, not m_pData, which may lie inside the block. Clearing the fields makes a
// second call harmless; the position is left alone.
void IBuffer::ReleaseMemory() {
    if (m_OwnsMemory && m_pRawMemory) MemoryManager::Free(m_pRawMemory);
    m_pRawMemory = nullptr;
    m_pData = nullptr;
    m_AllocatedSize = 0;
    m_Size = 0;
    m_UsedSize = 0;
}

void IBuffer::RaiseUsedSize(std::int64_t p) {
    // The mark only moves up, except that the outer clamp pulls it down to m_Size. Resize depends
    // on that after shrinking: a mark of 80 in a buffer cut to 50 becomes 50.
    std::int64_t used = std::min<std::int64_t>(std::max<std::int64_t>(m_UsedSize, p), m_Size);
    m_UsedSize = static_cast<std::int32_t>(used);
}

// Rounds up the offset counted across wraps, not the offset in memory; m_AlignmentPhase holds what
// earlier turns contributed. With size 10, alignment 4 and one wrap the phase is 2, so position 1
// (offset 11 overall) moves to 2 (offset 12). The result can land at or past m_Size, so callers
// test the range afterwards.
void IBuffer::AlignPosition() {
    if (m_Alignment <= 1) return;
    // The alignment is a power of two: round with a mask rather than a division.
    std::int64_t mask = m_Alignment - 1;
    std::int64_t p = m_Position + m_AlignmentPhase;
    m_Position = ((p + mask) & ~mask) - m_AlignmentPhase;
}

// Takes whole turns off the position and adds them to the phase. With size 10 and alignment 4,
// position 25 becomes 5 after two turns, and the phase grows by 2 * 2, which is 0 modulo 4. Each
// factor is reduced first to keep the product small.
void IBuffer::WrapPosition() {
    if (m_Size <= 0 || m_Position < m_Size) return;
    std::int64_t turns = m_Position / m_Size;
    m_Position -= turns * m_Size;
    std::int64_t a = m_Alignment;
    m_AlignmentPhase = static_cast<std::int32_t>((m_AlignmentPhase + (turns % a) * (m_Size % a)) % a);
}

// Returns 0 on success, -1 for a bad type or a value that can't be encoded, and -2 when there is
// no room. Alignment comes first, so even a failed write can leave the position moved up to the
// next boundary.
int IBuffer::Write(int type, const SBufferValue& value) {
    AlignPosition();
    // A grow buffer passes through here with its position at or past the end; the room is made
    // below, once the element's length is known.
    if (m_Position >= m_Size) {
        if (IsWrap()) {
            if (m_Size <= 0) return -2;
            WrapPosition();
        } else if (!IsGrow()) {
            return -2;
        }
    }
    if (!Buffer_IsValidType(type)) return -1;
    SBufferElementBytes element;
    if (!Buffer_EncodeElement(type, value, &element)) return -1;
    std::int64_t n = element.count;

    if (m_Position + n > m_Size) {
        if (IsGrow()) {
            std::int64_t needed = m_Position + n;
            if (needed > kMaxSize) return -2;
            // Doubling keeps repeated small writes from reallocating each time: size 100 with 250
            // bytes needed goes to 200, then 400. An empty buffer starts from 4, since doubling 0
            // would never end.
            std::int64_t grown = m_Size > 0 ? m_Size : 4;
            while (grown < needed) grown *= 2;
            Resize(std::min(grown, kMaxSize));
            // Resize doesn't report failure through its result, so success is judged from m_Size.
            if (m_Position + n > m_Size) return -2;
        } else if (!IsWrap()) {
            return -2;
        }
    }

    if (IsWrap()) {
        // Stored round the end as often as needed; the phase keeps alignment continuous.
        bool wrapped = false;
        std::int64_t done = 0;
        while (done < n) {
            // Each piece stops at the end of memory. With size 4, position 3 and 6 bytes to store,
            // the pieces are 1, 4 and 1 bytes and the position ends at 1; later bytes overwrite
            // earlier ones.
            std::int64_t piece = std::min(n - done, m_Size - m_Position);
            for (std::int64_t i = 0; i < piece; ++i) m_pData[m_Position + i] = element.At(done + i);
            done += piece;
            m_Position += piece;
            if (m_Position == m_Size) {
                m_Position = 0;
                m_AlignmentPhase = static_cast<std::int32_t>((m_AlignmentPhase + m_Size) % m_Alignment);
                wrapped = true;
            }
        }
        // Bytes up to the end were written even though the position is now near the start.
        RaiseUsedSize(wrapped ? m_Size : m_Position);
        return 0;
    }

    if (element.textLength > 0) std::memcpy(m_pData + m_Position, element.bytes, static_cast<std::size_t>(element.textLength));
    // Only buffer_string has a count above its textLength, and the extra byte is its closing zero.
    // For numbers the two are equal.
    if (n > element.textLength) m_pData[m_Position + element.textLength] = 0;
    m_Position += n;
    RaiseUsedSize(m_Position);
    return 0;
}

// The result tells failures apart: -3 when the data runs out, 0 for an invalid type, both with
// return value -1. A null result is allowed and just moves the position on.
int IBuffer::Read(int type, SBufferValue* result) {
    SBufferValue scratch;
    if (!result) result = &scratch;
    *result = SBufferValue::Real(0.0);
    AlignPosition();
    if (m_Position >= m_Size) {
        if (IsWrap() && m_Size > 0) {
            WrapPosition();
        } else {
            *result = SBufferValue::Real(-3.0);
            return -1;
        }
    }
    if (!Buffer_IsValidType(type)) return -1;

    if (Buffer_IsTextType(type)) {
        *result = Buffer_DecodeText(m_pData + m_Position, m_Size - m_Position);
        // Steps over the closing zero too: "abc" read at position 4 leaves the position at 8.
        m_Position += static_cast<std::int64_t>(result->length) + 1;
        return 0;
    }

    std::int64_t n = Buffer_SizeOfType(type);
    // An element that crosses the end is refused whole; nothing is read in part.
    if (m_Position + n > m_Size && !IsWrap()) {
        *result = SBufferValue::Real(-3.0);
        return -1;
    }
    unsigned char bytes[8];
    // A wrap buffer may split an element across the end, so the bytes are gathered one at a time,
    // and passing the end updates the phase as Write does.
    if (IsWrap()) {
        for (std::int64_t i = 0; i < n; ++i) {
            bytes[i] = m_pData[m_Position++];
            if (m_Position == m_Size) {
                m_Position = 0;
                m_AlignmentPhase = static_cast<std::int32_t>((m_AlignmentPhase + m_Size) % m_Alignment);
            }
        }
    } else {
        std::memcpy(bytes, m_pData + m_Position, static_cast<std::size_t>(n));
        m_Position += n;
    }
    *result = Buffer_DecodeElement(type, bytes);
    return 0;
}

// Reads at an absolute offset without aligning or touching m_Position. An offset out of range
// leaves *result as the caller set it.
void IBuffer::Peek(std::int64_t offset, int type, SBufferValue* result) {
    if (!result || offset < 0) return;
    std::int64_t n = Buffer_SizeOfType(type);
    if (IsWrap()) {
        if (m_Size <= 0) return;
        offset %= m_Size;
    } else if (offset > m_Size - n) {
        return;
    }
    if (Buffer_IsTextType(type)) {
        *result = Buffer_DecodeText(offset < m_Size ? m_pData + offset : nullptr, m_Size - offset);
        return;
    }
    if (!Buffer_IsValidType(type)) {
        *result = SBufferValue::Real(0.0);
        return;
    }
    unsigned char bytes[8];
    for (std::int64_t i = 0; i < n; ++i) bytes[i] = m_pData[(offset + i) % m_Size];
    *result = Buffer_DecodeElement(type, bytes);
}

// Stores at an absolute offset, again without aligning or moving the position. The element is
// encoded before the range test because the length of a text is known only then.
void IBuffer::Poke(std::int64_t offset, int type, const SBufferValue& value) {
    if (offset < 0 || !Buffer_IsValidType(type)) return;
    SBufferElementBytes element;
    if (!Buffer_EncodeElement(type, value, &element)) return;
    std::int64_t n = element.count;
    if (IsWrap()) {
        if (m_Size <= 0) return;
        offset %= m_Size;
    } else if (offset > m_Size - n) {
        return;
    }
    // When the element runs round the end, offset + n exceeds m_Size and is clamped to it, which
    // marks the whole buffer as used.
    RaiseUsedSize(offset + n);
    for (std::int64_t i = 0; i < n; ++i) m_pData[(offset + i) % m_Size] = element.At(i);
}

std::int64_t IBuffer::Seek(int base, std::int64_t offset) {
    switch (base) {
        case buffer_seek_start:
            // There is no upper limit: a position past the end is accepted, and a later Write
            // grows the buffer, wraps or fails according to its kind.
            m_Position = std::max<std::int64_t>(0, offset);
            m_AlignmentPhase = 0;
            break;
        case buffer_seek_relative: {
            std::int64_t p = SaturatingAdd(m_Position, offset);
            if (IsWrap() && m_Size > 0) {
                std::int64_t a = m_Alignment;
                std::int64_t step = m_Size % a;
                if (p < 0) {
                    // Rounds the number of turns up. With size 10, position 2 and offset -25, p is
                    // -23, turns is 22 / 10 + 1 = 3 and p becomes 7. Adding 1 before negating
                    // keeps the most negative value from overflowing.
                    std::int64_t turns = (-(p + 1)) / m_Size + 1;  // additions of the size until p >= 0
                    p += turns * m_Size;
                    // Going backwards takes turns off the phase, so the difference can be negative
                    // and needs PositiveModulo.
                    m_AlignmentPhase = static_cast<std::int32_t>(PositiveModulo(m_AlignmentPhase - (turns % a) * step, a));
                }
                if (p >= m_Size) {
                    std::int64_t turns = p / m_Size;
                    p -= turns * m_Size;
                    m_AlignmentPhase = static_cast<std::int32_t>((m_AlignmentPhase + (turns % a) * step) % a);
                }
            } else if (p < 0) {
                p = 0;
            }
            m_Position = p;
            break;
        }
        case buffer_seek_end:
            // The offset counts back from the end and is held within 0 to m_Size: 10 in a buffer
            // of 100 gives 90.
            m_Position = m_Size - std::min<std::int64_t>(m_Size, std::max<std::int64_t>(0, offset));
            m_AlignmentPhase = 0;
            break;
        default: break;
    }
    return m_Position;
}

// Returns the used size whether or not it worked, so callers check m_Size. The new block is
// allocated before the old one is given up, so a failed allocation changes nothing.
std::int64_t IBuffer::Resize(std::int64_t newSize) {
    // Negative and oversized requests leave the buffer as it is.
    if (newSize < 0 || newSize > kMaxSize) return m_UsedSize;
    std::size_t total = static_cast<std::size_t>(newSize) + static_cast<std::size_t>(m_Alignment);
    void* raw = MemoryManager::Alloc(total, __FILE__, __LINE__, true);
    if (!raw) return m_UsedSize;
    unsigned char* data = AlignPointer(raw, m_Alignment);
    std::int64_t keep = std::min<std::int64_t>(m_Size, newSize);
    if (keep > 0 && m_pData) std::memcpy(data, m_pData, static_cast<std::size_t>(keep));
    // Borrowed memory is left to its owner; from here on the buffer owns the new block in either
    // case.
    if (m_OwnsMemory && m_pRawMemory) MemoryManager::Free(m_pRawMemory);
    m_pRawMemory = raw;
    m_AllocatedSize = static_cast<std::uint32_t>(total);
    m_pData = data;
    m_Size = static_cast<std::int32_t>(newSize);
    m_OwnsMemory = 1;
    // A position outside the new size goes back to the start, and the phase with it, since it
    // described turns of the old size.
    if (m_Position >= m_Size) {
        m_Position = 0;
        m_AlignmentPhase = 0;
    }
    RaiseUsedSize(m_Position);
    return m_UsedSize;
}

// Copies raw bytes at the current position without aligning or wrapping. Null bytes or a negative
// count act as an empty block.
int IBuffer::WriteBlock(int type, const void* bytes, std::int64_t count) {
    if (type != buffer_u8) return -4;
    if (!bytes || count < 0) count = 0;
    if (m_Position + count > m_Size) {
        if (!IsGrow()) return -2;
        std::int64_t needed = m_Position + count;
        if (needed > kMaxSize) return -2;
        // Takes the larger of double the size and the exact need: size 100, position 90 and 200
        // bytes give 290.
        Resize(std::min(std::max<std::int64_t>(2 * static_cast<std::int64_t>(m_Size), needed), kMaxSize));
        if (needed > m_Size) return -2;
    }
    if (count > 0) std::memcpy(m_pData + m_Position, bytes, static_cast<std::size_t>(count));
    m_Position += count;
    RaiseUsedSize(m_Position);
    return 0;
}

// Returns the bytes copied, not the elements. A wrap buffer repeats its contents until the request
// is filled; other kinds stop at m_Size, so 5 bytes asked for at position 8 of 10 give 2.
std::int64_t IBuffer::ReadBytes(void* destination, std::int64_t elementSize, std::int64_t count) {
    std::int64_t n = ByteCount(elementSize, count);
    if (!destination || n <= 0) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    if (IsWrap()) {
        if (m_Size <= 0) return 0;
        std::int64_t p = PositiveModulo(m_Position, m_Size);
        std::int64_t done = 0;
        while (done < n) {
            std::int64_t piece = std::min(n - done, m_Size - p);
            std::memcpy(out + done, m_pData + p, static_cast<std::size_t>(piece));
            done += piece;
            p = (p + piece) % m_Size;
        }
        m_Position = p;
        return n;
    }
    std::int64_t p = std::max<std::int64_t>(0, m_Position);
    if (p >= m_Size) return 0;
    n = std::min(n, m_Size - p);
    std::memcpy(out, m_pData + p, static_cast<std::size_t>(n));
    m_Position = p + n;
    return n;
}

std::int64_t IBuffer::WriteBytes(const void* source, std::int64_t elementSize, std::int64_t count) {
    if (!source) return 0;
    std::int64_t n = ByteCount(elementSize, count);
    if (n <= 0) {
        // Even an empty write counts everything before the position as used.
        RaiseUsedSize(m_Position);
        return 0;
    }
    const auto* in = static_cast<const unsigned char*>(source);
    std::int64_t p = std::max<std::int64_t>(0, m_Position);
    if (IsGrow() && m_Size < p + n) {
        if (n > kMaxSize - p) return 0;
        // Grows to exactly the size needed. Resize may reset m_Position, so the copy below works
        // from the local p.
        Resize(p + n);
        if (m_Size < p + n) return 0;
    } else {
        if (m_Size <= 0) return 0;
        if (IsWrap()) {
            p = PositiveModulo(m_Position, m_Size);
            std::int64_t done = 0;
            while (done < n) {
                std::int64_t piece = std::min(n - done, m_Size - p);
                std::memcpy(m_pData + p, in + done, static_cast<std::size_t>(piece));
                done += piece;
                // Raised for each piece, before p wraps to 0, so a write that passes the end marks
                // the buffer as used up to m_Size.
                RaiseUsedSize(p + piece);
                p = (p + piece) % m_Size;
            }
            m_Position = p;
            return n;
        }
        if (p >= m_Size) return 0;
        n = std::min(n, m_Size - p);
    }
    std::memcpy(m_pData + p, in, static_cast<std::size_t>(n));
    m_Position = p + n;
    RaiseUsedSize(m_Position);
    return n;
}

// Returns a copy from MemoryManager that the caller must free, or null when the read or the
// allocation fails.
char* IBuffer::ReadString() {
    SBufferValue value;
    if (Read(buffer_string, &value) != 0 || value.kind != eBufferValueKind::kString || !value.text) return nullptr;
    auto* copy = static_cast<char*>(MemoryManager::Alloc(value.length + 1, __FILE__, __LINE__, false));
    if (!copy) return nullptr;
    if (value.length) std::memcpy(copy, value.text, value.length);
    // The text may have ended at the end of the buffer with no zero byte, so the copy gets its
    // own.
    copy[value.length] = '\0';
    return copy;
}

// A null pointer is stored as the single byte 4 followed by the closing zero.
int IBuffer::WriteString(const char* text) {
    static const char kMissing[] = "\x04";
    return Write(buffer_string, SBufferValue::Text(text ? text : kMissing));
}

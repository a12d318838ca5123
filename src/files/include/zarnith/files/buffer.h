// The engine's byte buffer: a block of memory with a kind, an alignment, a read/write position
// and a used size, read and written as typed little-endian elements. Game code holds buffers by
// index through the buffer table; the rest of the runtime uses IBuffer objects directly as
// growable byte streams.
//
// Result codes: 0 success; -1 bad element type, missing text or a read past the end; -2 no room;
// -4 a type other than buffer_u8 where only bytes are allowed. A standard read past the end
// leaves the number -3 in its result.
//
// The virtual typed operations take plain SBufferValue elements. Their RValue overloads convert
// the source as a builtin argument (the argument readers, with their runtime errors) and give
// results as int32, int64, real or string values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarnith/files/buffer_value.h"
#include "zarnith/value/rvalue.h"

enum eBufferType : int {
    buffer_fixed = 0,
    buffer_grow = 1,
    buffer_wrap = 2,
    buffer_fast = 3,
    buffer_vbuffer = 4,  // behaves as buffer_fixed in every buffer operation
};

enum eBufferFormat : int {
    buffer_u8 = 1,
    buffer_s8 = 2,
    buffer_u16 = 3,
    buffer_s16 = 4,
    buffer_u32 = 5,
    buffer_s32 = 6,
    buffer_f16 = 7,
    buffer_f32 = 8,
    buffer_f64 = 9,
    buffer_bool = 10,
    buffer_string = 11,
    buffer_u64 = 12,
    buffer_text = 13,
};

enum eBufferSeek : int {
    buffer_seek_start = 0,
    buffer_seek_relative = 1,
    buffer_seek_end = 2,
};

// Element size of a format: 0 for buffer_string, buffer_text and unknown numbers.
int Buffer_SizeOfType(int type);

// IEEE 754 half precision.
std::uint16_t Half_FromDouble(double x);
float Half_ToFloat(std::uint16_t h);

class IBuffer {
public:
    // Sizes are kept within the 32-bit signed range; larger requests are refused.
    static constexpr std::int64_t kMaxSize = 0x7FFFFFFF;
    // What Decompress hands out at most (docs/limits.md): a few bytes of zlib data may claim
    // any length, so the inflated bytes are counted as they come and more is refused.
    static constexpr std::int64_t kMaxInflated = std::int64_t{256} * 1024 * 1024;
    static constexpr int kMaxAlignment = 1024;

    // A buffer owning new zero-filled memory. A negative size counts as 0.
    IBuffer(std::int32_t size, int type, int alignment);
    // A buffer over existing memory, used as the data pointer as it is (not re-aligned).
    IBuffer(void* data, std::int32_t size, int type, int alignment, bool ownsMemory);
    // Size 0, no memory, alignment 1, a grow buffer owning what it will allocate.
    IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    // Virtual operations in slot order.
    virtual ~IBuffer();
    virtual int Write(int type, const SBufferValue& value);
    virtual int WriteBlock(int type, const void* bytes, std::int64_t count);
    virtual int Read(int type, SBufferValue* result);
    virtual std::int64_t Seek(int base, std::int64_t offset);
    virtual void Peek(std::int64_t offset, int type, SBufferValue* result);
    virtual void Poke(std::int64_t offset, int type, const SBufferValue& value);
    virtual bool Save(const char* name, std::int64_t offset, std::int64_t size);
    virtual int Load(const char* name, std::int64_t fileOffset, std::int64_t size, std::int64_t bufferOffset);
    // The encodings of a range. Digests and the checksum cover the whole size (a wrap buffer's
    // range runs round its end as often as the size asks); base64 covers the used bytes. A
    // negative size means all. MD5 of an empty buffer leaves the result as it is; the others
    // always set it (a string, or the checksum as a number).
    virtual void Base64Encode(RValue* result, std::int64_t offset, std::int64_t size);
    // Decodes the text into new memory and copies its first size bytes (all for a negative size)
    // in at the offset, a grow buffer (or one of size 0) growing and a wrap buffer wrapping;
    // 1 when something was decoded.
    virtual int Base64Decode(const char* text, std::int64_t offset, std::int64_t size);
    virtual void MD5(RValue* result, std::int64_t offset, std::int64_t size);
    virtual void SHA1(RValue* result, std::int64_t offset, std::int64_t size);
    virtual void CRC32(RValue* result, std::int64_t offset, std::int64_t size);
    virtual std::int64_t Resize(std::int64_t newSize);
    virtual void Copy(std::int64_t sourceOffset, std::int64_t size, IBuffer* destination,
                      std::int64_t destinationOffset);
    virtual void Fill(std::int64_t offset, std::int64_t size, int type, const SBufferValue& value,
                      std::int64_t stride, bool zeroGaps);
    virtual void GetSurface(int surface);
    virtual void SetSurface(int surface, std::int64_t offset);
    // New memory (MemoryManager) with the zlib form of a clamped range of the used bytes, or
    // null for an empty range or a zlib failure.
    virtual void* Compress(std::int64_t offset, std::int64_t size, std::int64_t* length);
    // New memory with the inflated used bytes (from the start, whatever the position), or null
    // after printing zlib's complaint, or the refusal of data inflating past kMaxInflated, on
    // the console.
    virtual void* Decompress(std::int64_t* length);

    // The typed operations on dynamic values. A source is converted per element type only when
    // the operation gets as far as making the element's bytes: buffer_u8, s8, s16 and s32 by the
    // int32 reader, buffer_u16 and u32 by the uint32 reader (the int32 reader in Fill), f16 and
    // f64 by the real reader, f32 by the float reader, bool by the bool reader, u64 by
    // RValue_ToInt64, and the two text types by the string reader. Wrong kinds raise the
    // readers' errors, naming the value as argument 1 of the current builtin. Results replace
    // the old value (released) with an int32, int64, real or string value; Peek leaves it
    // untouched where the plain Peek does.
    int Write(int type, const RValue& value);
    int Read(int type, RValue* result);
    void Peek(std::int64_t offset, int type, RValue* result);
    void Poke(std::int64_t offset, int type, const RValue& value);
    void Fill(std::int64_t offset, std::int64_t size, int type, const RValue& value, std::int64_t stride,
              bool zeroGaps);

    // A value owned by the buffer for callers that need a temporary value for a write.
    RValue* ScratchValue() { return &m_ScratchValue; }

    std::int64_t ReadBytes(void* destination, std::int64_t elementSize, std::int64_t count);
    std::int64_t WriteBytes(const void* source, std::int64_t elementSize, std::int64_t count);
    // A new copy of the text of a buffer_string read at the position, or null; free it with
    // MemoryManager::Free.
    char* ReadString();
    // Null is written as the one-character text "\x04".
    int WriteString(const char* text);

    // used size = min(max(used size, p), size).
    void RaiseUsedSize(std::int64_t p);

    unsigned char* Data() const { return m_pData; }
    std::int32_t Size() const { return m_Size; }
    std::int32_t UsedSize() const { return m_UsedSize; }
    std::int64_t Position() const { return m_Position; }
    int Alignment() const { return m_Alignment; }
    int AlignmentPhase() const { return m_AlignmentPhase; }
    int Type() const { return static_cast<int>(m_Type); }
    bool OwnsMemory() const { return m_OwnsMemory != 0; }

    // Asynchronous loads and requests still pending into this buffer; it may not be deleted
    // through the table while above 0.
    std::int32_t UseCount() const { return m_UseCount; }
    void AddUse() { ++m_UseCount; }
    void ReleaseUse() {
        if (m_UseCount > 0) --m_UseCount;
    }

protected:
    bool IsWrap() const { return m_Type == buffer_wrap; }
    bool IsGrow() const { return m_Type == buffer_grow; }
    void AlignPosition();
    // Brings a position at or beyond the size back into range, carrying the phase (wrap only).
    void WrapPosition();
    void ReleaseMemory();

    void* m_pRawMemory = nullptr;
    std::uint32_t m_AllocatedSize = 0;
    unsigned char* m_pData = nullptr;
    std::int32_t m_Size = 0;
    std::int32_t m_Alignment = 1;
    std::uint32_t m_Type = buffer_grow;
    // Kept as 64 bits: seeks may leave it beyond the size, and 32-bit arithmetic on it overflows.
    std::int64_t m_Position = 0;
    std::int32_t m_UsedSize = 0;
    std::int32_t m_AlignmentPhase = 0;
    RValue m_ScratchValue = RValue_Number(0.0);
    std::uint8_t m_OwnsMemory = 1;
    std::int32_t m_UseCount = 0;
};

// The buffer of the fixed, grow, wrap and vertex kinds.
class Buffer_Standard : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override;
};

// The fast kind: bytes only, no alignment, no growth, no wrapping.
class Buffer_Fast : public IBuffer {
public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override;
    using IBuffer::Peek;
    using IBuffer::Poke;
    using IBuffer::Read;
    using IBuffer::Write;
    int Write(int type, const SBufferValue& value) override;
    int Read(int type, SBufferValue* result) override;
    void Peek(std::int64_t offset, int type, SBufferValue* result) override;
    void Poke(std::int64_t offset, int type, const SBufferValue& value) override;
};

// A clamped range over n bytes: the offset kept inside, a negative size meaning all, the size cut
// at the end. With n = 0 the range is empty (offset -1, size 0).
inline void Buffer_ClampRange(std::int64_t n, std::int64_t* offset, std::int64_t* size) {
    if (n <= 0) {
        *offset = -1;
        *size = 0;
        return;
    }
    *offset = *offset < 0 ? 0 : (*offset > n - 1 ? n - 1 : *offset);
    if (*size < 0) *size = n;
    if (*size > n - *offset) *size = n - *offset;
}

// Copies size bytes of source memory (length sourceLength) into a buffer; the end offset in the
// destination, or -1. See the buffer range operations for the clamping and wrapping rules.
std::int64_t Buffer_CopyMemory(IBuffer* destination, const void* source, std::int64_t sourceLength,
                               std::int64_t sourceOffset, std::int64_t size, std::int64_t destinationOffset,
                               bool grow, bool wrapDestination, bool wrapSource);
// The same copy into plain memory; never grows anything.
std::int64_t Buffer_CopyToMemory(void* destination, std::int64_t destinationLength, const void* source,
                                 std::int64_t sourceLength, std::int64_t sourceOffset, std::int64_t size,
                                 std::int64_t destinationOffset, bool wrapDestination, bool wrapSource);

// How buffers reach surfaces; the graphics core installs it. Without it no surface exists.
struct SBufferSurfaceAccess {
    // False when the surface does not exist; otherwise its size in pixels.
    bool (*getSize)(int surface, int* width, int* height);
    // Whole-surface pixel transfer, 4 bytes a pixel, top row first.
    void (*readPixels)(int surface, void* pixels);
    void (*writePixels)(int surface, const void* pixels);
};
void Buffer_SetSurfaceAccess(const SBufferSurfaceAccess* access);

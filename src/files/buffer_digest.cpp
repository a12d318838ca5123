// The encodings of IBuffer ranges: MD5, SHA-1, CRC-32 and base64.
#include <algorithm>
#include <cstring>

#include "buffer_element.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/digest.h"
#include "zarnith/foundation/crc32.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

// Calls piece(bytes, count) over a range of a buffer's whole size: a wrap buffer's range starts
// at the wrapped offset and runs round the end as often as the size asks; other kinds clamp it.
template <typename Piece>
void ForEachPiece(const unsigned char* data, std::int64_t n, bool wrap, std::int64_t offset, std::int64_t size,
                  Piece piece) {
    if (n <= 0 || !data) return;
    if (size < 0) size = n;
    if (wrap) {
        offset %= n;
        if (offset < 0) offset += n;
    } else {
        Buffer_ClampRange(n, &offset, &size);
    }
    while (size > 0) {
        std::int64_t count = std::min(size, n - offset);
        piece(data + offset, count);
        size -= count;
        offset = 0;
    }
}

}  // namespace

void IBuffer::MD5(RValue* result, std::int64_t offset, std::int64_t size) {
    if (m_Size <= 0) return;
    SMD5Context context;
    MD5_Init(&context);
    ForEachPiece(m_pData, m_Size, IsWrap(), offset, size, [&](const unsigned char* p, std::int64_t count) {
        MD5_Update(&context, p, static_cast<std::uint32_t>(count));
    });
    MD5_Final(&context);
    char text[33];
    MD5_ToText(&context, text);
    RValue_MakeUndefined(result);
    RValue_CreateString(result, text);
}

void IBuffer::SHA1(RValue* result, std::int64_t offset, std::int64_t size) {
    SSHA1Context context;
    SHA1_Reset(&context);
    ForEachPiece(m_pData, m_Size, IsWrap(), offset, size, [&](const unsigned char* p, std::int64_t count) {
        SHA1_Input(&context, p, static_cast<std::uint32_t>(count));
    });
    SHA1_Result(&context);
    char text[41];
    SHA1_ToText(&context, text);
    RValue_MakeUndefined(result);
    RValue_CreateString(result, text);
}

void IBuffer::CRC32(RValue* result, std::int64_t offset, std::int64_t size) {
    std::uint32_t value = 0xFFFFFFFFu;
    ForEachPiece(m_pData, m_Size, IsWrap(), offset, size, [&](const unsigned char* p, std::int64_t count) {
        value = CRC32_Continue(value, p, static_cast<std::int32_t>(count));
    });
    RValue_MakeUndefined(result);
    *result = RValue_Number(static_cast<double>(value));
}

void IBuffer::Base64Encode(RValue* result, std::int64_t offset, std::int64_t size) {
    Buffer_ClampRange(m_UsedSize, &offset, &size);
    std::int64_t room = size * 4 / 3 + 4;
    char* text = static_cast<char*>(MemoryManager::Alloc(static_cast<std::size_t>(room), __FILE__, __LINE__, false));
    if (!text) return;
    // Encoded straight from the buffer: the encoder only reads its input.
    Base64_Encode(size > 0 ? m_pData + offset : nullptr, size, text, room);
    RValue_MakeUndefined(result);
    RValue_CreateString(result, text);
    MemoryManager::Free(text);
}

int IBuffer::Base64Decode(const char* text, std::int64_t offset, std::int64_t size) {
    if (!text) return 0;
    std::int64_t expected = Base64_DecodedSize(text);
    if (expected <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<std::size_t>(expected), __FILE__, __LINE__, true));
    if (!bytes) return 0;
    // Text that ends early (a space, a stray character) decodes to fewer bytes than its length
    // suggests: only those are copied.
    std::int64_t decoded = Base64_Decode(text, bytes, expected, false);
    int done = 0;
    if (decoded > 0) {
        if (size < 0 || size > decoded) size = decoded;
        Buffer_CopyMemory(this, bytes, decoded, 0, size, offset, IsGrow() || m_Size == 0, IsWrap(), false);
        done = 1;
    }
    MemoryManager::Free(bytes);
    return done;
}

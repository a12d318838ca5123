// zlib compression of IBuffer ranges (plain RFC 1950 data, nothing before it).
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "buffer_element.h"
#include "zarnith/files/buffer.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zlib_memory.h"

void* IBuffer::Compress(std::int64_t offset, std::int64_t size, std::int64_t* length) {
    *length = 0;
    Buffer_ClampRange(m_UsedSize, &offset, &size);
    if (size <= 0) return nullptr;
    // compressBound's worst case is within n / 100 + n + 12 for zlib's default settings.
    uLongf room = static_cast<uLongf>(size / 100 + size + 12);
    room = std::max<uLongf>(room, compressBound(static_cast<uLong>(size)));
    auto* out = static_cast<Bytef*>(MemoryManager::Alloc(room, __FILE__, __LINE__, false));
    if (!out) return nullptr;
    if (compress(out, &room, m_pData + offset, static_cast<uLong>(size)) != Z_OK) {
        MemoryManager::Free(out);
        return nullptr;
    }
    void* shrunk = MemoryManager::ReAlloc(out, room, __FILE__, __LINE__);
    if (!shrunk) {
        MemoryManager::Free(out);
        return nullptr;
    }
    *length = static_cast<std::int64_t>(room);
    return shrunk;
}

void* IBuffer::Decompress(std::int64_t* length) {
    *length = 0;
    if (!m_pData || m_UsedSize <= 0) return nullptr;
    z_stream z{};
    z.zalloc = Zlib_Alloc;
    z.zfree = Zlib_Free;
    z.next_in = m_pData;
    z.avail_in = static_cast<uInt>(m_UsedSize);
    int result = inflateInit(&z);
    if (result != Z_OK) {
        MAIN_CONSOLE("inflateInit failed with error:%d\n", result);
        return nullptr;
    }
    // One byte past the limit is room enough to learn that the data goes past it.
    const std::int64_t room = kMaxInflated + 1;
    const std::int64_t chunk = std::max<std::int64_t>(8192, 2 * static_cast<std::int64_t>(m_UsedSize));
    std::int64_t capacity = std::min(chunk, room);
    auto* out = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<std::size_t>(capacity), __FILE__, __LINE__, false));
    std::int64_t total = 0;
    result = out ? Z_OK : Z_MEM_ERROR;
    while (result == Z_OK) {
        if (total == capacity) {
            if (capacity == room) break;
            // Doubling, not a chunk at a time: a small input that inflates far is not copied over
            // and over on its way to the limit.
            const std::int64_t grownSize = std::min(capacity + std::max(chunk, capacity), room);
            auto* grown = static_cast<unsigned char*>(MemoryManager::ReAlloc(out, static_cast<std::size_t>(grownSize), __FILE__, __LINE__));
            if (!grown) {
                result = Z_MEM_ERROR;
                break;
            }
            out = grown;
            capacity = grownSize;
        }
        z.next_out = out + total;
        z.avail_out = static_cast<uInt>(capacity - total);
        result = inflate(&z, Z_NO_FLUSH);
        total = capacity - z.avail_out;
        // No progress with input left over means the input ended before the zlib stream did.
        if (result == Z_BUF_ERROR && total < capacity) break;
        if (result == Z_BUF_ERROR) result = Z_OK;
    }
    if (total > kMaxInflated) {
        MAIN_CONSOLE("inflate refused: the data inflates to more than %lld bytes\n", static_cast<long long>(kMaxInflated));
        inflateEnd(&z);
        MemoryManager::Free(out);
        return nullptr;
    }
    if (result == Z_STREAM_END) {
        inflateEnd(&z);
        *length = total;
        return out;
    }
    MAIN_CONSOLE("inflate failed with error:%d %s\n", result, z.msg ? z.msg : "");
    inflateEnd(&z);
    MemoryManager::Free(out);
    return nullptr;
}

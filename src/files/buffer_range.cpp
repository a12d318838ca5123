// Operations of IBuffer over whole ranges of bytes: fill, copy, save, load and surface transfer.
// None of them aligns or moves the position except GetSurface, which writes at it.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "buffer_element.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

// The % operator keeps the sign of v, so a negative remainder is moved up by m: -3 modulo 10 gives
// 7. m must be above zero, which the callers check before they wrap an offset.
std::int64_t PositiveModulo(std::int64_t v, std::int64_t m) {
    std::int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// Null until Buffer_SetSurfaceAccess is called. Each user loads it once into a local, so the null
// test and the later calls see the same table even if another thread replaces it.
std::atomic<const SBufferSurfaceAccess*> g_surfaceAccess{nullptr};

// The copy shared by buffer and plain-memory destinations, after the destination offset and the
// size have been settled. Each piece ends where the bytes, the destination or the source (when it
// wraps) ends; afterPiece sees the destination offset past each piece.
template <typename AfterPiece>
std::int64_t CopyPieces(unsigned char* dst, std::int64_t dstLength, std::int64_t d, const unsigned char* src,
                        std::int64_t srcLength, std::int64_t s, std::int64_t size, bool wrapDst, bool wrapSrc,
                        AfterPiece afterPiece) {
    std::int64_t done = 0;
    // d must lie inside the destination, or a piece would be empty and the loop would not end. A
    // source that does not wrap must hold size bytes from s, since nothing here limits it. A
    // wrapping destination of 10 bytes with d 8 and size 5 gets pieces of 2 and 3 bytes and
    // returns 3.
    while (done < size) {
        std::int64_t piece = std::min(size - done, dstLength - d);
        if (wrapSrc) piece = std::min(piece, srcLength - s);
        std::memmove(dst + d, src + s, static_cast<std::size_t>(piece));
        done += piece;
        d += piece;
        s += piece;
        // Called before the offset wraps, so a piece that reaches the end reports the full length
        // and not 0.
        afterPiece(d);
        if (wrapDst && d == dstLength) d = 0;
        if (wrapSrc && s == srcLength) s = 0;
    }
    return d;
}

}  // namespace

void Buffer_SetSurfaceAccess(const SBufferSurfaceAccess* access) { g_surfaceAccess = access; }

bool Buffer_SurfaceExists(int surface, int* width, int* height) {
    const SBufferSurfaceAccess* access = g_surfaceAccess.load();
    int w = 0;
    int h = 0;
    if (!access || !access->getSize(surface, &w, &h)) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

std::int64_t Buffer_CopyMemory(IBuffer* destination, const void* source, std::int64_t sourceLength,
                               std::int64_t sourceOffset, std::int64_t size, std::int64_t destinationOffset,
                               bool grow, bool wrapDestination, bool wrapSource) {
    if (!destination || !source || sourceLength < 1) return -1;
    if (size < 0) size = sourceLength;
    // A wrapping source keeps its size unclamped, so a longer size repeats it: 3 bytes from offset
    // 0 with size 7 are read as two full passes and one byte.
    if (wrapSource) sourceOffset = PositiveModulo(sourceOffset, sourceLength);
    else Buffer_ClampRange(sourceLength, &sourceOffset, &size);

    // A source inside the destination's own memory would move (or be overwritten piece by piece)
    // under the copy: work from a private copy of it.
    const auto* src = static_cast<const unsigned char*>(source);
    unsigned char* own = nullptr;
    const unsigned char* dataStart = destination->Data();
    if (dataStart && src + sourceLength > dataStart && src < dataStart + destination->Size()) {
        own = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<std::size_t>(sourceLength), __FILE__, __LINE__, false));
        if (!own) return -1;
        std::memcpy(own, src, static_cast<std::size_t>(sourceLength));
        src = own;
    }

    // Negative offsets count as 0 here; only the wrapping branch goes back to the raw offset,
    // where -3 in 10 bytes means 7.
    std::int64_t d = std::max<std::int64_t>(0, destinationOffset);
    std::int64_t result = -1;
    bool ok = true;
    // Only a buffer_grow destination is enlarged, whatever the caller asked: Copy also asks for
    // growth on an empty buffer of another type, which then ends in the next branch with -1.
    if (grow && destination->Type() == buffer_grow) {
        wrapDestination = false;
        if (d + size > destination->Size()) {
            if (d + size > IBuffer::kMaxSize) ok = false;
            else destination->Resize(d + size);
            if (d + size > destination->Size()) ok = false;
        }
    } else if (destination->Size() <= 0) {
        // This test has to come before the wrapping branch, which would otherwise divide by zero.
        ok = false;
    } else if (wrapDestination) {
        d = PositiveModulo(destinationOffset, destination->Size());
    } else if (d >= destination->Size()) {
        ok = false;
    } else {
        size = std::min<std::int64_t>(size, destination->Size() - d);
    }
    if (ok) {
        // Data is asked for again because Resize may have moved it since dataStart was taken. The
        // result is the offset after the last byte, or 0 when a wrapping copy stops exactly at the
        // end.
        result = CopyPieces(destination->Data(), destination->Size(), d, src, sourceLength, sourceOffset, size,
                            wrapDestination, wrapSource, [destination](std::int64_t end) { destination->RaiseUsedSize(end); });
    }
    MemoryManager::Free(own);
    return result;
}

std::int64_t Buffer_CopyToMemory(void* destination, std::int64_t destinationLength, const void* source,
                                 std::int64_t sourceLength, std::int64_t sourceOffset, std::int64_t size,
                                 std::int64_t destinationOffset, bool wrapDestination, bool wrapSource) {
    if (!destination || !source || destinationLength <= 0 || sourceLength <= 0) return -1;
    if (size < 0) size = sourceLength;
    if (wrapSource) sourceOffset = PositiveModulo(sourceOffset, sourceLength);
    else Buffer_ClampRange(sourceLength, &sourceOffset, &size);
    std::int64_t d;
    if (wrapDestination) {
        d = PositiveModulo(destinationOffset, destinationLength);
    } else {
        d = std::max<std::int64_t>(0, destinationOffset);
        if (d >= destinationLength) return -1;
        size = std::min(size, destinationLength - d);
    }
    return CopyPieces(static_cast<unsigned char*>(destination), destinationLength, d,
                      static_cast<const unsigned char*>(source), sourceLength, sourceOffset, size, wrapDestination,
                      wrapSource, [](std::int64_t) {});
}

void IBuffer::Copy(std::int64_t sourceOffset, std::int64_t size, IBuffer* destination, std::int64_t destinationOffset) {
    if (!destination) return;
    bool grow = destination->Type() == buffer_grow || destination->Size() == 0;
    Buffer_CopyMemory(destination, m_pData, m_Size, sourceOffset, size, destinationOffset, grow,
                      destination->Type() == buffer_wrap, IsWrap());
}

void IBuffer::Fill(std::int64_t offset, std::int64_t size, int type, const SBufferValue& value, std::int64_t stride,
                   bool zeroGaps) {
    if (m_Size <= 0 || !Buffer_IsValidType(type)) return;
    SBufferElementBytes element;
    if (!Buffer_EncodeElement(type, value, &element, true)) return;
    std::int64_t n = element.count;
    // A stride shorter than the element cuts it: a 4-byte value with stride 2 leaves only its
    // first 2 bytes at each step. This also keeps cur from passing the next stride boundary below.
    if (stride > 0) n = std::min(n, stride);
    if (n <= 0) return;  // an empty text has nothing to repeat

    if (size < 0) size = m_Size;
    if (IsWrap()) {
        offset = PositiveModulo(offset, m_Size);
        size = std::min(size, kMaxSize);  // no caller asks for more, and it keeps offset + size exact
    } else {
        if (offset < 0 || offset >= m_Size) return;
        size = std::min<std::int64_t>(size, m_Size - offset);
    }
    const std::int64_t end = offset + size;
    const std::int64_t a = m_Alignment;
    const bool wrap = IsWrap();

    // A span that crosses the end of a wrapping buffer counts the whole buffer as used: 4 bytes
    // from 8 in a 10-byte buffer give 10.
    auto raiseOver = [&](std::int64_t start, std::int64_t length) {
        if (length <= 0) return;
        std::int64_t p = wrap ? start % m_Size : start;
        RaiseUsedSize(p + length > m_Size ? m_Size : p + length);
    };
    auto store = [&](std::int64_t at) {
        if (wrap) {
            for (std::int64_t i = 0; i < n; ++i) m_pData[(at + i) % m_Size] = element.At(i);
        } else {
            for (std::int64_t i = 0; i < n; ++i) m_pData[at + i] = element.At(i);
        }
        raiseOver(at, n);
    };
    // Without zeroGaps the old bytes stay, yet the gap still counts as used, so a later Save can
    // include it.
    auto gap = [&](std::int64_t from, std::int64_t to) {
        if (to <= from) return;
        if (zeroGaps) {
            if (!wrap) {
                std::memset(m_pData + from, 0, static_cast<std::size_t>(to - from));
            } else if (to - from >= m_Size) {
                std::memset(m_pData, 0, static_cast<std::size_t>(m_Size));
            } else {
                for (std::int64_t i = from; i < to; ++i) m_pData[i % m_Size] = 0;
            }
        }
        raiseOver(from, to - from);
    };

    std::int64_t cur = offset;
    // Back-to-back values with no gaps between them: lay the pattern down by doubling copies.
    if (!wrap && stride <= 0 && offset % a == 0 && n % a == 0 && n <= size) {
        // Only whole values are laid down: size 10 with 4-byte values gives 8, and the last 2
        // bytes are treated as a gap.
        std::int64_t whole = size / n * n;
        store(cur);
        for (std::int64_t filled = n; filled < whole;) {
            // The chunk is at most filled, so source and destination cannot overlap, as memcpy
            // requires. For n 4 and whole 20, filled goes 4, 8, 16, 20.
            std::int64_t chunk = std::min(filled, whole - filled);
            std::memcpy(m_pData + offset + filled, m_pData + offset, static_cast<std::size_t>(chunk));
            filled += chunk;
        }
        RaiseUsedSize(offset + whole);
        gap(offset + whole, end);
        return;
    }

    std::int64_t boundary = offset;  // the previous stride boundary
    bool atBoundary = stride > 0 || offset % a == 0;
    // A value is stored only if it fits whole before end. Without a stride, an unaligned offset
    // starts with a gap instead.
    if (atBoundary && n <= size) {
        store(cur);
        cur += n;
    }
    while (cur < end) {
        // Without a stride the next value starts at a multiple of the alignment: cur 5 with
        // alignment 4 gives 8. With one, steps count from the previous boundary and alignment
        // plays no part.
        std::int64_t gapEnd = stride > 0 ? boundary + stride : (cur + a - 1) / a * a;
        gapEnd = std::min(gapEnd, end);
        bool empty = gapEnd == cur;
        gap(cur, gapEnd);
        cur = gapEnd;
        if (stride > 0) boundary = gapEnd;
        if (cur >= end) break;
        if (n <= end - cur) {
            store(cur);
            cur += n;
        } else if (empty) {
            // The value does not fit and no gap was crossed. Without a stride cur would never
            // advance again, so the loop must end here. When a gap was crossed, the next pass
            // finishes the range.
            gap(cur, end);
            break;
        }
    }
}

bool IBuffer::Save(const char* name, std::int64_t offset, std::int64_t size) {
    // The limit is the used size, not the whole buffer. An empty range still reaches the writer,
    // as a null pointer with size 0.
    Buffer_ClampRange(m_UsedSize, &offset, &size);
    const void* bytes = size > 0 ? m_pData + offset : nullptr;
    return LoadSave_WriteSaveFile(name, bytes, size);
}

int IBuffer::Load(const char* name, std::int64_t fileOffset, std::int64_t size, std::int64_t bufferOffset) {
    if (!name || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return 0;
    void* data = nullptr;
    std::int32_t length = 0;
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
    if (!data) return 0;
    // An empty file skips the copy but still counts as loaded: the result says that data was read,
    // not how much of it fitted.
    if (length > 0) {
        Buffer_ClampRange(length, &fileOffset, &size);
        Buffer_CopyMemory(this, data, length, fileOffset, size, bufferOffset, IsGrow(), IsWrap(), false);
    }
    MemoryManager::Free(data);
    return 1;
}

void IBuffer::GetSurface(int surface) {
    const SBufferSurfaceAccess* access = g_surfaceAccess.load();
    int width = 0;
    int height = 0;
    if (!access || !access->getSize(surface, &width, &height) || width <= 0 || height <= 0) return;
    std::int64_t row = static_cast<std::int64_t>(width) * 4;
    std::int64_t total = row * height;
    if (total > kMaxSize) return;
    auto* pixels = static_cast<unsigned char*>(MemoryManager::Alloc(static_cast<std::size_t>(total), __FILE__, __LINE__, true));
    if (!pixels) return;
    access->readPixels(surface, pixels);
    for (int y = 0; y < height; ++y) {
        if (WriteBlock(buffer_u8, pixels + y * row, row) != 0) break;
    }
    MemoryManager::Free(pixels);
}

void IBuffer::SetSurface(int surface, std::int64_t offset) {
    const SBufferSurfaceAccess* access = g_surfaceAccess.load();
    int width = 0;
    int height = 0;
    if (!access || !access->getSize(surface, &width, &height) || width <= 0 || height <= 0) return;
    std::int64_t total = static_cast<std::int64_t>(width) * height * 4;
    // A negative offset would read before the data.
    if (offset < 0 || offset + total > m_Size) return;
    // The surface takes its full size straight from the buffer's memory, so the test above demands
    // all the bytes; the position and used size play no part.
    access->writePixels(surface, m_pData + offset);
}

/*
 * Keeps an image as one heap block, a bitmap header followed by pixel rows at the offset the
 * header stores. TBitmap allocates the block on the first Lock, from the size and format set
 * before, or takes one over through Attach; m_block owns the memory and m_pixels points into it.
 * Copies duplicate the whole block and read size from its header. BitmapLoader builds such a block
 * from RGBA pixels and gives out bitmaps that own their duplicates.
 */
#include "zarnith/graphics/bitmap.h"

#include <cstring>
#include <new>

#include "zarnith/foundation/memory_manager.h"

namespace {

// memcpy is used because a header field need not be aligned for its type; values are stored in
// host byte order.
void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void PutU16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint16_t GetU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Fills in just these fields. The rest of the header keeps what the block held, so the callers
// pass one whose header is already zeroed.
void WriteHeader(std::uint8_t* block, int width, int height, int bits) {
    PutU32(block + kBitmapDataOffsetField, kBitmapHeaderSize);
    PutU32(block + kBitmapInfoSizeField, 40);
    PutU32(block + kBitmapWidthField, static_cast<std::uint32_t>(width));
    PutU32(block + kBitmapHeightField, static_cast<std::uint32_t>(height));
    PutU16(block + kBitmapPlanesField, 1);
    PutU16(block + kBitmapBitsField, static_cast<std::uint16_t>(bits));
    PutU32(block + kBitmapCompressionField, 0);
}

}  // namespace

TBitmap* TBitmap::Create() { return new TBitmap(); }

TBitmap::~TBitmap() { MemoryManager::Free(m_block); }

// Rows are packed without padding to four bytes: 5 pixels at 24 bits take 15 bytes. An unknown
// format counts as 32-bit.
int TBitmap::PitchFor(int format, int width) {
    switch (format) {
        case kBitmapFormat1: return width / 8;
        case kBitmapFormat4: return width / 2;
        case kBitmapFormat8: return width;
        case kBitmapFormat15:
        case kBitmapFormat16: return width * 2;
        case kBitmapFormat24: return width * 3;
        default: return width * 4;
    }
}

int TBitmap::BitsPerPixel(int format) {
    switch (format) {
        case kBitmapFormat1: return 1;
        case kBitmapFormat4: return 4;
        case kBitmapFormat8: return 8;
        // Stored as 15 although a pixel takes two bytes, so that FormatFromBits can tell this
        // format from the 16-bit one when reading a header back.
        case kBitmapFormat15: return 15;
        case kBitmapFormat16: return 16;
        case kBitmapFormat24: return 24;
        default: return 32;
    }
}

int TBitmap::FormatFromBits(int bits) {
    switch (bits) {
        case 1: return kBitmapFormat1;
        case 4: return kBitmapFormat4;
        case 8: return kBitmapFormat8;
        case 15: return kBitmapFormat15;
        case 16: return kBitmapFormat16;
        case 24: return kBitmapFormat24;
        default: return kBitmapFormat32;
    }
}

void TBitmap::Changed() { ++m_changeCount; }

// The setters update the description and pitch but leave an existing block as it is, so size and
// format belong before the first Lock or after FreePixels.
int TBitmap::SetWidth(int width) {
    m_width = width;
    Changed();
    m_pitch = PitchFor(m_format, m_width);
    return m_pitch;
}

int TBitmap::SetHeight(int height) {
    m_height = height;
    Changed();
    m_pitch = PitchFor(m_format, m_width);
    return m_pitch;
}

int TBitmap::SetFormat(int format) {
    m_format = format;
    Changed();
    m_pitch = PitchFor(m_format, m_width);
    return m_pitch;
}

std::uint8_t* TBitmap::Lock(int row, std::uint8_t** rowOut, int* pitchOut) {
    if (!m_block) {
        // Negative sizes give a block with no rows rather than a negative allocation.
        std::int64_t rows = m_height > 0 ? m_height : 0;
        std::int64_t pitch = m_pitch > 0 ? m_pitch : 0;
        // The sum is taken in 64 bits and capped at the largest int because m_blockSize is an int.
        std::int64_t size = pitch * rows + kBitmapHeaderSize;
        if (size > 0x7FFFFFFF) return nullptr;
        m_block = static_cast<std::uint8_t*>(MEM_ALLOC(static_cast<std::size_t>(size)));
        if (!m_block) return nullptr;
        // The header is written whole (not only the data offset) so that a copy of this
        // block describes itself.
        WriteHeader(m_block, m_width, m_height, BitsPerPixel(m_format));
        m_blockSize = static_cast<int>(size);
        m_pixels = m_block + kBitmapHeaderSize;
        Changed();
    }
    // Widening row before the multiplication keeps large offsets from overflowing int.
    if (rowOut) *rowOut = m_pixels + static_cast<std::ptrdiff_t>(row) * m_pitch;
    if (pitchOut) *pitchOut = m_pitch;
    return m_pixels;
}

void TBitmap::CopyFrom(IBitmap* other) {
    // Copying onto itself must stop here, since FreePixels would destroy the source.
    if (other == this) return;
    FreePixels();
    if (!other) return;
    // The size is taken over even if no pixels can be copied. The format stays this bitmap's own
    // unless a block is accepted below.
    m_width = other->GetWidth();
    m_height = other->GetHeight();
    // Only a TBitmap gives access to its block; another kind of IBitmap contributes just its size.
    auto* source = dynamic_cast<TBitmap*>(other);
    if (source && source->m_block && source->m_blockSize >= kBitmapHeaderSize) {
        // The data offset counts from the block itself, as in every block the engine builds.
        const std::uint8_t* b = source->m_block;
        std::uint32_t offset = GetU32(b + kBitmapDataOffsetField);
        int width = static_cast<int>(GetU32(b + kBitmapWidthField));
        int height = static_cast<int>(GetU32(b + kBitmapHeightField));
        int format = FormatFromBits(GetU16(b + kBitmapBitsField));
        int pitch = PitchFor(format, width);
        // The header's own values decide how many bytes the rows span, and the copy goes ahead
        // only if offset plus rows fits the source block. A 10 x 10 image at 32 bits needs offset
        // + 400 bytes.
        std::int64_t need = static_cast<std::int64_t>(offset) +
                            static_cast<std::int64_t>(pitch > 0 ? pitch : 0) * (height > 0 ? height : 0);
        if (offset >= static_cast<std::uint32_t>(kBitmapHeaderSize) && need <= source->m_blockSize) {
            m_block = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(source->m_blockSize)));
            if (m_block) {
                std::memcpy(m_block, b, static_cast<std::size_t>(source->m_blockSize));
                m_blockSize = source->m_blockSize;
                m_pixels = m_block + offset;
                // Header values replace those from the getters, so the fields describe the copied
                // block even if the source's setters ran after its allocation.
                m_width = width;
                m_height = height;
                m_format = format;
            }
        }
    }
    m_pitch = PitchFor(m_format, m_width);
    Changed();
}

void TBitmap::FreePixels() {
    MemoryManager::Free(m_block);
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    Changed();
}

int TBitmap::Attach(std::uint8_t* block, int byteSize) {
    // Ownership passes to this bitmap, whose destructor frees the block through MemoryManager, so
    // it has to come from that allocator. Attaching the current block again must not free it.
    if (m_block != block) MemoryManager::Free(m_block);
    m_block = block;
    m_blockSize = byteSize;
    if (!block) {
        m_pixels = nullptr;
        Changed();
        return m_pitch;
    }
    m_pixels = block + GetU32(block + kBitmapDataOffsetField);
    m_width = static_cast<int>(GetU32(block + kBitmapWidthField));
    m_height = static_cast<int>(GetU32(block + kBitmapHeightField));
    // The header's bit count is not consulted: attached pixels are taken as 32-bit, which is what
    // CreateFromRGBA writes.
    m_format = kBitmapFormat32;
    m_pitch = m_width * 4;
    Changed();
    return m_pitch;
}

// Bad sizes, null pixels or a failed block allocation still return a loader, but one with no
// frames, from which CreateBitmap gives null. The pixels are copied, so the caller keeps its
// buffer.
BitmapLoader* BitmapLoader::CreateFromRGBA(const void* pixels, int width, int height) {
    auto* loader = new BitmapLoader();
    if (!pixels || width <= 0 || height <= 0) return loader;
    std::int64_t bytes = static_cast<std::int64_t>(width) * height * 4;
    if (bytes + kBitmapHeaderSize > 0x7FFFFFFF) return loader;
    auto* block = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(bytes + kBitmapHeaderSize)));
    if (!block) return loader;
    // The block comes uncleared and the pixel copy covers the rest, so the header alone needs
    // zeroing before WriteHeader.
    std::memset(block, 0, kBitmapHeaderSize);
    WriteHeader(block, width, height, 32);
    std::memcpy(block + kBitmapHeaderSize, pixels, static_cast<std::size_t>(bytes));
    loader->m_block = block;
    loader->m_frameCount = 1;
    loader->m_unread = 1;
    return loader;
}

BitmapLoader::~BitmapLoader() { MemoryManager::Free(m_block); }

IBitmap* BitmapLoader::CreateBitmap(int n) {
    if (n < 0 || n >= m_frameCount || !m_block) return nullptr;
    int width = static_cast<int>(GetU32(m_block + kBitmapWidthField));
    int height = static_cast<int>(GetU32(m_block + kBitmapHeightField));
    // Matches the size CreateFromRGBA allocated; its checks on positive sides and total size keep
    // this product within int for Attach.
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 + kBitmapHeaderSize;
    auto* copy = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(size));
    if (!copy) return nullptr;
    // Each call makes a separate block, so the bitmaps may outlive the loader.
    std::memcpy(copy, m_block, size);
    m_unread = 0;
    TBitmap* bitmap = TBitmap::Create();
    bitmap->Attach(copy, static_cast<int>(size));
    return bitmap;
}

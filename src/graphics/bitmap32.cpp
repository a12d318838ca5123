/*
 * Holds an image as packed 32-bit words, 0xAABBGGRR, row after row with no padding, and converts
 * it to and from bitmaps. The Init methods drop the old image and mostly go through Allocate,
 * which sets size, sides and validity together; the remaining editing methods work on the current
 * pixels and do nothing on an invalid image. When a conversion removes the background,
 * RemoveBackground first writes zero alpha and SmoothEdges then uses those pixels to find the
 * edges.
 */
#include "zarnith/graphics/bitmap32.h"

#include <algorithm>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/bitmap.h"

namespace {

constexpr std::uint32_t kAlphaMask = 0xFF000000u;
constexpr std::uint32_t kColourMask = 0x00FFFFFFu;

inline std::uint32_t AlphaOf(std::uint32_t p) { return p >> 24; }
// True for an alpha of 1 or more, since 0x01000000 is the smallest word with a non-zero top byte.
// Half-transparent pixels therefore count as opaque here.
inline bool IsOpaque(std::uint32_t p) { return p >= 0x1000000u; }

// Pixel word from R, G, B bytes at p (little-endian word 0xAABBGGRR), opaque.
inline std::uint32_t OpaqueFromRGB(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | kAlphaMask;
}

}  // namespace

CBitmap32::CBitmap32(int width, int height, std::uint32_t colour) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (!Allocate(width, height)) return;
    // The colour comes in as 0xRRGGBB, so red and blue swap places: 0xFF8000 becomes 0xFF0080FF.
    // Its top byte is ignored and alpha is set to 255.
    std::uint32_t word = ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16) | kAlphaMask;
    std::fill_n(m_buffer.pixels, static_cast<std::size_t>(width) * height, word);
}

CBitmap32::~CBitmap32() { MemoryManager::Free(m_buffer.pixels); }

void CBitmap32::MakeEmpty() {
    MemoryManager::Free(m_buffer.pixels);
    m_buffer.pixels = nullptr;
    m_buffer.size = 0;
    m_valid = 0;
    m_width = 0;
    m_height = 0;
}

// Replaces the pixels with a zero-filled width x height buffer and marks the image valid.
// Sides of 0 give a valid image without pixels; an impossible size leaves it empty.
bool CBitmap32::Allocate(int width, int height) {
    MakeEmpty();
    if (width < 0 || height < 0) return false;
    // 40000 x 40000 pixels need 6,400,000,000 bytes, which would overflow int. The cap also lets
    // the size fit m_buffer.size.
    std::int64_t bytes = static_cast<std::int64_t>(width) * height * 4;
    if (bytes > 0x7FFFFFFF) return false;
    if (bytes > 0) {
        m_buffer.pixels = static_cast<std::uint32_t*>(MEM_ALLOC(static_cast<std::size_t>(bytes)));
        if (!m_buffer.pixels) return false;
    }
    m_buffer.size = static_cast<int>(bytes);
    m_width = width;
    m_height = height;
    m_valid = 1;
    return true;
}

// smoothEdges has no effect unless the background is removed too.
void CBitmap32::FinishConversion(bool removeBackground, bool smoothEdges) {
    if (!removeBackground) return;
    RemoveBackground();
    if (smoothEdges) SmoothEdges();
}

void CBitmap32::InitFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smoothEdges) {
    InitFromTBitmapChoice(bitmap, removeBackground, smoothEdges, false);
}

void CBitmap32::InitFromTBitmapKeepAlpha(IBitmap* bitmap, bool removeBackground, bool smoothEdges) {
    InitFromTBitmapChoice(bitmap, removeBackground, smoothEdges, true);
}

// Keeping alpha copies the words of a 32-bit image and takes no other format; otherwise 24- and
// 32-bit images are read as opaque R, G, B.
void CBitmap32::InitFromTBitmapChoice(IBitmap* bitmap, bool removeBackground, bool smoothEdges, bool keepAlpha) {
    // The old image goes first, so a null or refused bitmap leaves this one empty, not unchanged.
    MakeEmpty();
    if (!bitmap) return;
    int format = bitmap->GetFormat();
    // Other formats would be converted through a copy of the same format, which ends empty.
    if (format != kBitmapFormat32 && (keepAlpha || format != kBitmapFormat24)) return;
    int width = bitmap->GetWidth(), height = bitmap->GetHeight();
    if (!Allocate(width, height)) return;
    int pitch = 0;
    std::uint8_t* row = nullptr;
    if (!bitmap->Lock(0, &row, &pitch) || !row) {
        bitmap->Unlock(0);
        // Allocate has already marked the zero-filled buffer valid, so a failed Lock has to undo
        // that.
        MakeEmpty();
        return;
    }
    // With 4-byte steps the fourth byte of a source pixel is skipped, and OpaqueFromRGB puts 255
    // in its place.
    const int step = format == kBitmapFormat24 ? 3 : 4;
    // The source advances by its own pitch while the output is packed at width, so the two offsets
    // are kept apart.
    for (int y = 0; y < height; ++y, row += pitch) {
        std::uint32_t* out = m_buffer.pixels + static_cast<std::size_t>(y) * width;
        if (keepAlpha)
            std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
        else
            for (int x = 0; x < width; ++x) out[x] = OpaqueFromRGB(row + x * step);
    }
    bitmap->Unlock(0);
    FinishConversion(removeBackground, smoothEdges);
}

void CBitmap32::InitCopy(const CBitmap32& other) {
    if (&other == this) return;
    // An invalid source passes on its sides, but this image stays invalid and without pixels.
    if (!other.m_valid) {
        MakeEmpty();
        m_width = other.m_width;
        m_height = other.m_height;
        return;
    }
    // An image with a zero side is valid but has no pixels to copy.
    if (Allocate(other.m_width, other.m_height) && m_buffer.size > 0)
        std::memcpy(m_buffer.pixels, other.m_buffer.pixels, static_cast<std::size_t>(m_buffer.size));
}

void CBitmap32::InitCrop(const CBitmap32& source, int x, int y, int width, int height) {
    // Cropping from itself is refused, because MakeEmpty would free the source pixels.
    if (&source == this) return;
    MakeEmpty();
    // The rectangle must lie wholly inside the source, on every side.
    if (!source.m_valid || x < 0 || y < 0 || width < 0 || height < 0 ||
        static_cast<std::int64_t>(x) + width > source.m_width ||
        static_cast<std::int64_t>(y) + height > source.m_height)
        return;
    if (!Allocate(width, height)) return;
    // A source row starts at (y + row) * source width + x: a crop at x 2, y 1 from a 10-pixel-wide
    // image begins at word 12.
    for (int row = 0; row < height; ++row)
        std::memcpy(m_buffer.pixels + static_cast<std::size_t>(row) * width,
                    source.m_buffer.pixels + static_cast<std::size_t>(y + row) * source.m_width + x,
                    static_cast<std::size_t>(width) * 4);
}

// Unlike InitCopy, this takes over validity and sides as they stand and does not go through
// Allocate.
void CBitmap32::Assign(const CBitmap32& other) {
    if (&other == this) return;
    MemoryManager::Free(m_buffer.pixels);
    m_buffer.pixels = nullptr;
    m_valid = other.m_valid;
    m_width = other.m_width;
    m_height = other.m_height;
    m_buffer.size = other.m_buffer.size;
    if (m_buffer.size > 0 && other.m_buffer.pixels) {
        m_buffer.pixels = static_cast<std::uint32_t*>(MEM_ALLOC_NOCLEAR(static_cast<std::size_t>(m_buffer.size)));
        std::memcpy(m_buffer.pixels, other.m_buffer.pixels, static_cast<std::size_t>(m_buffer.size));
    } else {
        // Keeps the size from describing pixels that are not there.
        m_buffer.size = 0;
    }
}

// The result is a separate allocation handed to the caller. An image without pixels returns it as
// allocated, before the bounds are filled in.
SOpaqueBounds* CBitmap32::GetOpaqueBounds() const {
    auto* bounds = static_cast<SOpaqueBounds*>(MEM_ALLOC(sizeof(SOpaqueBounds)));
    if (!m_valid || m_width == 0 || m_height == 0 || !m_buffer.pixels) return bounds;
    // The bounds start reversed so that the first opaque pixel replaces them, and both ends are
    // inclusive. An 8 x 4 image with no opaque pixel keeps minX 7, minY 3, maxX 0 and maxY 0.
    int minX = m_width - 1, minY = m_height - 1, maxX = 0, maxY = 0;
    for (int y = 0; y < m_height; ++y) {
        const std::uint32_t* row = m_buffer.pixels + static_cast<std::size_t>(y) * m_width;
        for (int x = 0; x < m_width; ++x) {
            if (!IsOpaque(row[x])) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    bounds->minX = static_cast<float>(minX);
    bounds->minY = static_cast<float>(minY);
    bounds->maxX = static_cast<float>(maxX);
    bounds->maxY = static_cast<float>(maxY);
    return bounds;
}

TBitmap* CBitmap32::ToTBitmap() const {
    if (!m_valid) return nullptr;
    TBitmap* bitmap = TBitmap::Create();
    // Format and sides must be set before Lock, which sizes its block from them.
    bitmap->SetFormat(kBitmapFormat32);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    int pitch = 0;
    std::uint8_t* row = nullptr;
    // If Lock fails, the bitmap is still returned with its sides but without pixels.
    if (bitmap->Lock(0, &row, &pitch) && m_buffer.pixels) {
        for (int y = 0; y < m_height; ++y, row += pitch)
            std::memcpy(row, m_buffer.pixels + static_cast<std::size_t>(y) * m_width, static_cast<std::size_t>(m_width) * 4);
    }
    bitmap->Unlock(0);
    return bitmap;
}

void CBitmap32::ApplyAlphaMask(const CBitmap32* mask) {
    if (!m_valid || !mask || !mask->m_valid || !m_buffer.pixels || !mask->m_buffer.pixels) return;
    // Only the shared top-left area is masked; pixels beyond the mask keep their alpha.
    int width = std::min(m_width, mask->m_width);
    int height = std::min(m_height, mask->m_height);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = m_buffer.pixels + static_cast<std::size_t>(y) * m_width;
        const std::uint32_t* maskRow = mask->m_buffer.pixels + static_cast<std::size_t>(y) * mask->m_width;
        for (int x = 0; x < width; ++x) {
            std::uint32_t m = maskRow[x];
            // The mask's brightness is the plain mean of its three colours, and its own alpha is
            // ignored: (255, 0, 0) gives 85. Taking the minimum means the mask can lower alpha but
            // not raise it, so 200 becomes 85 and 50 stays 50.
            std::uint32_t level = ((m & 0xFF) + ((m >> 8) & 0xFF) + ((m >> 16) & 0xFF)) / 3;
            std::uint32_t alpha = std::min(AlphaOf(row[x]), level);
            row[x] = (row[x] & kColourMask) | (alpha << 24);
        }
    }
}

// Scales by picking the nearest earlier source pixel, without blending. Refused sizes and a failed
// allocation leave the image unchanged.
void CBitmap32::Resize(int newWidth, int newHeight) {
    if (!m_valid || (newWidth == m_width && newHeight == m_height)) return;
    if (newWidth <= 0 || newHeight <= 0) return;
    std::int64_t bytes = static_cast<std::int64_t>(newWidth) * newHeight * 4;
    if (bytes > 0x7FFFFFFF) return;
    auto* out = static_cast<std::uint32_t*>(MEM_ALLOC(static_cast<std::size_t>(bytes)));
    if (!out) return;
    if (m_buffer.pixels) {
        for (int i = 0; i < newHeight; ++i) {
            // Going from 2 rows to 4 reads rows 0, 0, 1, 1, and from 4 to 2 reads rows 0 and 2. As
            // i stays below newHeight, sy stays below m_height.
            int sy = static_cast<int>(static_cast<std::int64_t>(i) * m_height / newHeight);
            for (int j = 0; j < newWidth; ++j) {
                int sx = static_cast<int>(static_cast<std::int64_t>(j) * m_width / newWidth);
                out[static_cast<std::size_t>(i) * newWidth + j] = m_buffer.pixels[static_cast<std::size_t>(sy) * m_width + sx];
            }
        }
    }
    // The old pixels are the source of the loop above, so they are freed only once the new buffer
    // is filled.
    MemoryManager::Free(m_buffer.pixels);
    m_buffer.pixels = out;
    m_width = newWidth;
    m_height = newHeight;
    m_buffer.size = static_cast<int>(bytes);
}

void CBitmap32::RemoveBackground() {
    if (!m_valid || m_width == 0 || m_height == 0 || !m_buffer.pixels) return;
    const int w = m_width, h = m_height;
    std::uint32_t* px = m_buffer.pixels;
    // The key is the colour of the first pixel in the last row. Matching pixels lose their alpha
    // wherever they lie, whether or not they touch the border.
    const std::uint32_t key = px[static_cast<std::size_t>(h - 1) * w] & kColourMask;
    const std::size_t count = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < count; ++i)
        if ((px[i] & kColourMask) == key) px[i] &= kColourMask;

    // Transparent pixels take the colour of an opaque neighbour so that filtering at the
    // edges does not pull in the key colour.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint32_t& p = px[static_cast<std::size_t>(y) * w + x];
            if (IsOpaque(p)) continue;
            const std::uint32_t* from = nullptr;
            if (x > 0 && IsOpaque(px[static_cast<std::size_t>(y) * w + x - 1]))
                from = &px[static_cast<std::size_t>(y) * w + x - 1];
            else if (x + 1 < w && IsOpaque(px[static_cast<std::size_t>(y) * w + x + 1]))
                from = &px[static_cast<std::size_t>(y) * w + x + 1];
            else if (y > 0 && IsOpaque(px[static_cast<std::size_t>(y - 1) * w + x]))
                from = &px[static_cast<std::size_t>(y - 1) * w + x];
            else if (y + 1 < h && IsOpaque(px[static_cast<std::size_t>(y + 1) * w + x]))
                from = &px[static_cast<std::size_t>(y + 1) * w + x];
            // The borrowed colour keeps zero alpha, so a filled pixel does not count as opaque for
            // the next ones and colour spreads just one pixel outwards. Left is tried first, then
            // right, above and below.
            if (from) p = *from & kColourMask;
        }
    }
}

// Each fully transparent pixel takes 32 from the alpha of its neighbours, diagonals included, and
// the losses add up. A 255 pixel on a straight edge touches three transparent ones and ends at
// 159.
void CBitmap32::SmoothEdges() {
    if (!m_valid || m_width == 0 || m_height == 0 || !m_buffer.pixels) return;
    const int w = m_width, h = m_height;
    std::uint32_t* px = m_buffer.pixels;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (AlphaOf(px[static_cast<std::size_t>(y) * w + x]) != 0) continue;
            for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny) {
                for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                    std::uint32_t& q = px[static_cast<std::size_t>(ny) * w + nx];
                    std::uint32_t a = AlphaOf(q);
                    // The test keeps the subtraction from wrapping. From 255, seven steps end at
                    // 31 and an eighth does nothing, but an alpha of 64 can reach 0 and, if
                    // scanned later, then acts as a transparent pixel itself.
                    if (a >= 32) q = (q & kColourMask) | ((a - 32) << 24);
                }
            }
        }
    }
}

// The compact texture form: a QOI-style op stream ("fioq"), optionally wrapped in one bzip2
// stream ("2zoq").
#include <bzlib.h>

#include <cstring>

#include "image_internal.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/image_codec.h"

namespace {

constexpr std::uint32_t kHeaderSize = 12;
// No op writes a pixel with more than five bytes, which bounds any honest stream.
constexpr std::int64_t kMaxOpBytesPerPixel = 5;

std::uint32_t U32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
int U16At(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// k-bit two's-complement field.
inline int Signed(unsigned value, int bits) {
    const int sign = 1 << (bits - 1);
    return static_cast<int>(value ^ static_cast<unsigned>(sign)) - sign;
}

// Decodes the op stream of a plain image into exactly width x height pixels. False when the
// stream ends before every pixel is written; a run past the last pixel is cut there.
bool DecodeOps(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* pixels, std::size_t total) {
    std::uint8_t px[4] = {0, 0, 0, 255};
    std::uint8_t index[64][4] = {};
    std::size_t written = 0;
    auto put = [&](std::size_t count) {
        if (count > total - written) count = total - written;
        for (std::size_t i = 0; i < count; ++i) std::memcpy(pixels + (written + i) * 4, px, 4);
        written += count;
    };
    auto remember = [&]() { std::memcpy(index[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63], px, 4); };
    while (written < total) {
        if (p >= end) return false;
        const unsigned op = *p++;
        if ((op & 0xC0) == 0x00) {
            std::memcpy(px, index[op & 63], 4);
            put(1);
        } else if ((op & 0xE0) == 0x40) {
            put((op & 31) + 1);
        } else if ((op & 0xE0) == 0x60) {
            if (p >= end) return false;
            put(((op & 31) << 8 | *p++) + 33);
        } else if ((op & 0xC0) == 0x80) {
            px[0] = static_cast<std::uint8_t>(px[0] + Signed((op >> 4) & 3, 2));
            px[1] = static_cast<std::uint8_t>(px[1] + Signed((op >> 2) & 3, 2));
            px[2] = static_cast<std::uint8_t>(px[2] + Signed(op & 3, 2));
            remember();
            put(1);
        } else if ((op & 0xE0) == 0xC0) {
            if (p >= end) return false;
            const unsigned b = *p++;
            px[0] = static_cast<std::uint8_t>(px[0] + Signed(op & 31, 5));
            px[1] = static_cast<std::uint8_t>(px[1] + Signed(b >> 4, 4));
            px[2] = static_cast<std::uint8_t>(px[2] + Signed(b & 15, 4));
            remember();
            put(1);
        } else if ((op & 0xF0) == 0xE0) {
            if (end - p < 2) return false;
            const unsigned v = (op << 16) | (static_cast<unsigned>(p[0]) << 8) | p[1];
            p += 2;
            px[0] = static_cast<std::uint8_t>(px[0] + Signed((v >> 15) & 31, 5));
            px[1] = static_cast<std::uint8_t>(px[1] + Signed((v >> 10) & 31, 5));
            px[2] = static_cast<std::uint8_t>(px[2] + Signed((v >> 5) & 31, 5));
            px[3] = static_cast<std::uint8_t>(px[3] + Signed(v & 31, 5));
            remember();
            put(1);
        } else {
            for (int channel = 0; channel < 4; ++channel) {
                if (!(op & (8u >> channel))) continue;
                if (p >= end) return false;
                px[channel] = *p++;
            }
            remember();
            put(1);
        }
    }
    return true;
}

void DecodeJob(void* p) {
    auto* job = static_cast<SImageDecodeJob*>(p);
    int width = -1, height = -1;
    std::uint8_t* pixels = QOIF_Decode(job->data, static_cast<std::uint32_t>(job->length), &width, &height, false);
    job->callback(pixels, width, height, job->user);
    MemoryManager::Free(job);
}

}  // namespace

std::uint8_t* QOIF_Decode(const void* data, std::uint32_t length, int* width, int* height, bool /*halve*/) {
    if (!data || length < kHeaderSize) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint32_t magic = U32At(bytes);
    if (magic != kQOIFMagicPlain && magic != kQOIFMagicCompressed) return nullptr;
    const int w = U16At(bytes + 4), h = U16At(bytes + 6);
    std::uint8_t* pixels = Image_AllocPixels(w, h, true);
    if (!pixels) return nullptr;

    const std::uint8_t* image = bytes;
    std::uint32_t imageLength = length;
    std::uint8_t* inflated = nullptr;
    if (magic == kQOIFMagicCompressed) {
        // The stated size is only trusted up to what an image of the outer size can need.
        const std::uint32_t stated = U32At(bytes + 8);
        const std::int64_t limit = kHeaderSize + static_cast<std::int64_t>(w) * h * kMaxOpBytesPerPixel;
        if (stated < kHeaderSize || stated > limit) {
            MemoryManager::Free(pixels);
            return nullptr;
        }
        inflated = static_cast<std::uint8_t*>(MEM_ALLOC_NOCLEAR(stated));
        unsigned int produced = stated;
        if (!inflated ||
            BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(inflated), &produced,
                                       const_cast<char*>(reinterpret_cast<const char*>(bytes + kHeaderSize)),
                                       length - kHeaderSize, 1, 0) != BZ_OK) {
            MemoryManager::Free(inflated);
            MemoryManager::Free(pixels);
            return nullptr;
        }
        image = inflated;
        imageLength = produced;
    }

    // The inner image must be a plain one of exactly the outer size.
    bool ok = imageLength >= kHeaderSize && U32At(image) == kQOIFMagicPlain && U16At(image + 4) == w &&
              U16At(image + 6) == h && w != 0 && h != 0;
    if (ok)
        ok = DecodeOps(image + kHeaderSize, image + imageLength, pixels,
                       static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    MemoryManager::Free(inflated);
    if (!ok) {
        MemoryManager::Free(pixels);
        return nullptr;
    }
    *width = w;
    *height = h;
    return pixels;
}

bool QOIF_GetSize(const void* data, int length, int* width, int* height) {
    // The caller has checked the magic; the length is checked here only so that a short blob
    // is never read past.
    if (!data || length < 8) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    *width = U16At(bytes + 4);
    *height = U16At(bytes + 6);
    return true;
}

bool QOIF_DecodeAsync(const void* data, int length, ImageDecodedCallback callback, std::int64_t user, bool halve) {
    return ImageJobs_QueueDecode(DecodeJob, data, length, callback, user, halve);
}

/*
 * Bounds and allocates RGBA pixel buffers, shrinks them by halves and queues decode work on the
 * job manager. Buffers from Image_AllocPixels go back through Image_FreePixels. Repeated halving
 * stays inside one buffer, and a queued job carries its input only as a pointer.
 */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "image_internal.h"
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/image_codec.h"

namespace {
// Read by decode jobs on worker threads while the main thread may set it.
std::atomic<int> g_textureGlobalScale{1};
}  // namespace

// Relaxed order is enough because no other data is published along with the number.
int Texture_GetGlobalScale() { return g_textureGlobalScale.load(std::memory_order_relaxed); }
void Texture_SetGlobalScale(int scale) { g_textureGlobalScale.store(scale, std::memory_order_relaxed); }

void Image_FreePixels(void* pixels) { MemoryManager::Free(pixels); }

bool Image_DecodeSizeAllowed(std::int64_t width, std::int64_t height) {
    // The sides are checked first, so the product is formed only from bounded values.
    return width > 0 && height > 0 && width <= kImageDecodeMaxSide && height <= kImageDecodeMaxSide &&
           width * height <= kImageDecodeMaxPixels;
}

std::uint8_t* Image_AllocPixels(std::int64_t width, std::int64_t height, bool zeroFill) {
    if (!Image_DecodeSizeAllowed(width, height)) return nullptr;
    auto bytes = static_cast<std::size_t>(width * height * 4);
    // Without zeroFill the caller must write every pixel before reading it.
    return static_cast<std::uint8_t*>(zeroFill ? MEM_ALLOC(bytes) : MEM_ALLOC_NOCLEAR(bytes));
}

void HalfTextureRGBA(int destWidth, int destHeight, void* dest, int sourceWidth, int sourceHeight, const void* source) {
    if (destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0 || !dest || !source) return;
    auto* out = static_cast<std::uint8_t*>(dest);
    const auto* in = static_cast<const std::uint8_t*>(source);
    // Steps are 16.16 fixed point, in 64 bits because a width of 32768 times 65536 overflows an
    // int. Going from 5 to 2 columns steps 2.5, which picks columns 0 and 2.
    const std::int64_t stepX = static_cast<std::int64_t>(sourceWidth) * 65536 / destWidth;
    const std::int64_t stepY = static_cast<std::int64_t>(sourceHeight) * 65536 / destHeight;
    for (int i = 0; i < destHeight; ++i) {
        int y0 = static_cast<int>((i * stepY) >> 16);
        y0 = std::min(y0, sourceHeight - 1);
        // The second sample stays inside the image for any pair of sizes; for true halves it
        // is always the next row or column.
        int y1 = std::min(y0 + 1, sourceHeight - 1);
        for (int j = 0; j < destWidth; ++j) {
            int x0 = std::min(static_cast<int>((j * stepX) >> 16), sourceWidth - 1);
            int x1 = std::min(x0 + 1, sourceWidth - 1);
            const std::uint8_t* a = in + (static_cast<std::size_t>(y0) * sourceWidth + x0) * 4;
            const std::uint8_t* b = in + (static_cast<std::size_t>(y0) * sourceWidth + x1) * 4;
            const std::uint8_t* c = in + (static_cast<std::size_t>(y1) * sourceWidth + x0) * 4;
            const std::uint8_t* d = in + (static_cast<std::size_t>(y1) * sourceWidth + x1) * 4;
            std::uint8_t pixel[4];
            // The average rounds down: 255, 255, 255 and 254 give 254.
            for (int k = 0; k < 4; ++k) pixel[k] = static_cast<std::uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
            std::memcpy(out + (static_cast<std::size_t>(i) * destWidth + j) * 4, pixel, 4);
        }
    }
}

void Image_HalveByScale(std::uint8_t* pixels, int* width, int* height, int scale) {
    // Each pass may write over its own source: an output pixel never lies beyond the ones still to
    // be read. 300 x 100 at scale 4 becomes 150 x 50, then 75 x 25. Scale 3 halves once, and a
    // side of 1 stops the loop.
    while (scale > 1 && *width >= 2 && *height >= 2) {
        int w = *width / 2, h = *height / 2;
        HalfTextureRGBA(w, h, pixels, *width, *height, pixels);
        *width = w;
        *height = h;
        scale /= 2;
    }
}

bool ImageJobs_Queue(void (*fn)(void* job), void* job) {
    // False when there is no manager or it refuses the job.
    return g_pJobManager && g_pJobManager->AddJob(fn, job) != -1;
}

bool ImageJobs_QueueDecode(void (*decode)(void* job), const void* data, int length,
                           void (*callback)(std::uint8_t*, int, int, std::int64_t), std::int64_t user, bool halve) {
    if (!data || length <= 0 || !callback) return false;
    auto* job = static_cast<SImageDecodeJob*>(MEM_ALLOC(sizeof(SImageDecodeJob)));
    if (!job) return false;
    // Only the pointer is kept, so the data must stay valid until the decode has run.
    job->data = data;
    job->length = length;
    job->halve = halve ? 1 : 0;
    job->callback = callback;
    job->user = user;
    if (!ImageJobs_Queue(decode, job)) {
        // The job was not taken, so its record is still owned here; after success it is not
        // touched again.
        MemoryManager::Free(job);
        return false;
    }
    return true;
}

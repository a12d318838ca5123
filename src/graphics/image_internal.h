// Helpers shared by the image readers.
#pragma once

#include <cstdint>

// Allocates a width x height RGBA block through the memory manager, or null when the size is
// not one the readers decode (Image_DecodeSizeAllowed).
std::uint8_t* Image_AllocPixels(std::int64_t width, std::int64_t height, bool zeroFill);

// Halves an image in place while scale > 1 and both sides are at least 2.
void Image_HalveByScale(std::uint8_t* pixels, int* width, int* height, int scale);

// Queues fn(job) on the runtime's job workers; false when there are none to take it.
bool ImageJobs_Queue(void (*fn)(void* job), void* job);

struct SImageDecodeJob {
    const void* data;
    int length;
    std::uint8_t halve;
    void (*callback)(std::uint8_t* pixels, int width, int height, std::int64_t user);
    std::int64_t user;
};

// Makes an SImageDecodeJob and queues decode(job) on the job workers; the job owns the record.
// False, with nothing queued, for bad arguments or when no worker takes it.
bool ImageJobs_QueueDecode(void (*decode)(void* job), const void* data, int length,
                           void (*callback)(std::uint8_t*, int, int, std::int64_t), std::int64_t user, bool halve);

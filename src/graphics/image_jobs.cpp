// Where image decode jobs are queued.
#include "image_internal.h"
#include "zarnith/graphics/image_jobs.h"

namespace {
ImageJobQueueFn g_queue = nullptr;
}

void ImageJobs_SetQueue(ImageJobQueueFn queue) { g_queue = queue; }

bool ImageJobs_Queue(void (*fn)(void* job), void* job) { return g_queue && g_queue(fn, job) != -1; }

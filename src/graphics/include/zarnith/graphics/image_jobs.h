// The job queue the asynchronous image decoders use: fn(job) must run once on a worker
// thread; the queue returns a job id, or -1 when no worker can take it.
#pragma once

using ImageJobQueueFn = int (*)(void (*fn)(void* job), void* job);

void ImageJobs_SetQueue(ImageJobQueueFn queue);

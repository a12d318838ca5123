// CPU time of the whole process, the renderer's raster threads included: on a software renderer
// that is the work a frame costs, and it holds still when the shared machine's load swings the
// wall-clock figures.
#pragma once

#include <sys/resource.h>

inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

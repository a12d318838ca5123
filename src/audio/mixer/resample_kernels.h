// The six resampling kernels, one per source channel count (1, 2) and sample width (1, 2, 4).
#pragma once

#include "zarnith/audio/mixer/mixer_objects.h"

class ALCdevice_struct;

// Renders up to `frames` frames of the source's current buffer (and the buffers queued after it)
// into `scratch` at the device rate; returns the frames rendered. Never moves the source.
using TResampleKernel = int (*)(float* scratch, int frames, const MixBuffer* buffer, const MixSource* source,
                               const ALCdevice_struct* device);

// The kernel for (channels, bytes per sample), or null when there is none.
TResampleKernel Resample_KernelFor(int channels, int bytesPerSample);

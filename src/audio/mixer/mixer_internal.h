// Helpers shared by the interface's files.
#pragma once

#include "zarnith/audio/mixer/mixer_objects.h"

inline void SetError(int code) { g_alError.store(code, std::memory_order_relaxed); }

inline ALCcontext* CurrentContext() { return g_alCurrentContext.load(std::memory_order_acquire); }

MixSource* FindSource(ALCcontext* context, std::uint32_t id);
MixBuffer* FindBuffer(ALCcontext* context, std::uint32_t id);
// Takes the buffer out of its source's queue, mending the source's counts.
void DetachFromQueue(MixBuffer* buffer);

/*
 * Creates, selects and destroys contexts, and holds the process-wide slots, the error slot and the
 * listener's settings. The listener and distance-model setters load the current context, return
 * quietly if there is none, and change it under its lock. A value or parameter they reject goes to
 * SetError and leaves the context as it was.
 */
#include <thread>

#include "mixer_internal.h"
#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/foundation/memory_manager.h"

std::atomic<int> g_alError{AL_NO_ERROR};
std::atomic<ALCcontext*> g_alCurrentContext{nullptr};
std::atomic<std::int64_t> g_alPlayTime{0};
std::atomic<std::int64_t> g_alLastMixTime{0};

// The new context is not current until alcMakeContextCurrent. The device is only borrowed:
// alcDestroyContext reads its mix count but does not delete it, so the device must outlive the
// context.
ALCcontext* alcCreateContext(ALCdevice_struct* device) {
    auto* context = new ALCcontext;
    context->device = device;
    return context;
}

void alcDestroyContext(ALCcontext* context) {
    if (!context) return;
    // The slot is cleared before the wait below. In the other order, a block could start just
    // after the count read 0 and still pick up this context.
    if (g_alCurrentContext.load() == context) g_alCurrentContext.store(nullptr);
    // A device thread may have read the context just before it stopped being current: wait until
    // its block is done (later blocks find no context).
    if (context->device)
        while (context->device->mixesRunning.load() != 0) std::this_thread::yield();
    // The records of its sources and buffers go with it, so a destroyed context leaves nothing
    // behind.
    context->lock.Lock();
    // Deleted sources stay allocated on the free list, so both lists must be walked to release
    // every record.
    MixSource* lists[2] = {context->sources, context->freeSources};
    for (MixSource* source : lists) {
        while (source) {
            MixSource* next = source->next;
            delete source;
            source = next;
        }
    }
    for (MixBuffer* buffer = context->buffers; buffer;) {
        MixBuffer* next = buffer->next;
        if (buffer->flags & MixBuffer::kOwnsData) MEM_FREE(const_cast<void*>(buffer->data));
        MEM_FREE(buffer->name);
        delete buffer;
        buffer = next;
    }
    // The mutex is a member of the context, so it has to be released before the delete destroys
    // it.
    context->lock.Unlock();
    delete context;
}

// Null is accepted and leaves no context current; the previous one is not destroyed.
bool alcMakeContextCurrent(ALCcontext* context) {
    g_alCurrentContext.store(context, std::memory_order_release);
    return true;
}

ALCcontext* alcGetCurrentContext() { return CurrentContext(); }

ALCdevice_struct* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }

// A single exchange reads and clears, so an error stored by another thread at that moment is
// either returned now or kept for the next call.
int alGetError() { return g_alError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

void alDistanceModel(int model) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    if (model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_MAX_FADE))
        context->distanceModel = model;
    else
        SetError(AL_INVALID_VALUE);
}

void alListener3f(int parameter, float x, float y, float z) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    float* target = parameter == AL_POSITION ? context->listenerPosition
                    : parameter == AL_VELOCITY ? context->listenerVelocity
                                               : nullptr;
    if (!target) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerf(int parameter, float value) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    if (parameter != AL_GAIN) {
        SetError(AL_INVALID_ENUM);
        return;
    }
    // NaN fails this comparison too, so it is refused like a negative gain.
    if (value >= 0)
        context->listenerGain = value;
    else
        SetError(AL_INVALID_VALUE);
}

void alListenerfv(int parameter, const float* values) {
    ALCcontext* context = CurrentContext();
    if (!context || !values) return;
    CMutexGuard hold(context->lock);
    switch (parameter) {
        case AL_POSITION:
        // The nested setters take the same lock again, which works only because it is re-entrant.
        case AL_VELOCITY: alListener3f(parameter, values[0], values[1], values[2]); break;
        case AL_GAIN: alListenerf(parameter, values[0]); break;
        case AL_ORIENTATION:
            // Orientation needs six values: the facing direction in 0 to 2, then the up vector in
            // 3 to 5. They are stored as given, without normalising.
            for (int i = 0; i < 3; ++i) {
                context->listenerAt[i] = values[i];
                context->listenerUp[i] = values[3 + i];
            }
            break;
        default: SetError(AL_INVALID_ENUM); break;
    }
}

void alSetPlayListenerMask(std::uint32_t mask) {
    ALCcontext* context = CurrentContext();
    if (context) context->playListenerMask.store(mask, std::memory_order_relaxed);
}

/*
 * Implements the source half of an OpenAL-style interface. A call finds its source by id in the
 * current context's linked list and then reads or changes it; the setters do this while holding
 * the context's lock. Deleted sources move to a free list that shares the `next` link and are
 * handed out again later. Queued buffers form a doubly linked list threaded through the buffers
 * themselves, with queued and processed counts kept on the source. A rejected value is reported
 * through SetError and leaves the source as it was.
 */
#include <cmath>
#include <cstdint>
#include <limits>

#include "mixer_internal.h"
#include "zarnith/audio/mixer/al.h"

// Walks the live list only, so a deleted source is no longer found although its record still
// exists. WithSource and alDeleteSources take the context's lock first, because other calls
// rewrite the `next` links this walk follows.
MixSource* FindSource(ALCcontext* context, std::uint32_t id) {
    for (MixSource* source = context->sources; source; source = source->next)
        if (source->id == id) return source;
    return nullptr;
}

namespace {

// Runs `body` on the source of the id under the context's lock; unknown ids and a missing
// context do nothing.
template <typename Body>
void WithSource(std::uint32_t id, Body body) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    // Held until `body` returns, so an edit of several links and counters appears to other threads
    // as one change.
    CMutexGuard hold(context->lock);
    if (MixSource* source = FindSource(context, id)) body(context, source);
}

bool InRange(float value, float low, float high) { return value >= low && value <= high; }  // NaN fails

// Truncates toward zero, saturating at the ends of the int range (the largest distance would
// not fit otherwise).
int Truncate(float value) {
    // NaN is the one value unequal to itself. It must be caught here, since both range tests below
    // are false for it and converting it to int is undefined.
    if (!(value == value)) return 0;
    // 2147483648 is exact as a float while the largest int is not, so `>=` catches the first value
    // that does not fit. Between the limits the cast drops the fraction: -2.7 becomes -2.
    if (value >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

std::uint32_t ToFrames(double value) {
    // Written as a negated test so that NaN gives 0 along with the negatives. Fractions are
    // dropped afterwards: 1.9 becomes frame 1.
    if (!(value >= 0)) return 0;
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

bool PlayingOrPaused(const MixSource* source) { return source->state == AL_PLAYING || source->state == AL_PAUSED; }

}  // namespace

void alGenSources(int count, std::uint32_t* ids) {
    ALCcontext* context = ContextForNew(count, ids);
    if (!context) return;
    CMutexGuard hold(context->lock);
    for (int i = 0; i < count; ++i) {
        MixSource* source = context->freeSources;
        if (source) {
            // Popped before ListAppend, because `next` serves both the free list and the live
            // list.
            context->freeSources = source->next;
        } else {
            source = new MixSource;
            // Only a fresh record takes a new id; a recycled one comes back under the id it had
            // before.
            source->id = context->nextSourceId++;
        }
        ListAppend(context->sources, context->sourcesTail, source);
        ids[i] = source->id;
    }
}

void alDeleteSources(int count, const std::uint32_t* ids) {
    ALCcontext* context = ContextForDelete(count, ids);
    if (!context) return;
    CMutexGuard hold(context->lock);
    for (int i = 0; i < count; ++i) {
        MixSource* source = FindSource(context, ids[i]);
        // Unknown ids are skipped. This also covers an id listed twice: the first pass unlinks the
        // source, the second no longer finds it, and so it cannot enter the free list twice.
        if (!source) continue;
        // Must come before `next` is overwritten, since the live list still runs through that
        // link.
        ListUnlink(context->sources, context->sourcesTail, source);
        source->next = context->freeSources;
        context->freeSources = source;
    }
}

void alSourcePlay(std::uint32_t id) {
    WithSource(id, [](ALCcontext* context, MixSource* source) {
        source->state = AL_PLAYING;
        // Copied at the moment of the call, so a later change of the context's mask does not reach
        // this source. playPosition is not touched here, which lets a paused source keep its
        // place.
        source->listenerMask = context->playListenerMask.load(std::memory_order_relaxed);
        source->playTime = g_alPlayTime.load(std::memory_order_relaxed);
        source->justStarted = 1;
        source->delayedFrames = 0;
    });
}

void alSourcePause(std::uint32_t id) {
    // Sets the state whatever it was before. A caller that must not turn a stopped source into a
    // paused one checks first, as COggAudio::PauseVoice does.
    WithSource(id, [](ALCcontext*, MixSource* source) { source->state = AL_PAUSED; });
}

void alSourceStop(std::uint32_t id) {
    WithSource(id, [](ALCcontext*, MixSource* source) {
        // Counts the whole queue as processed, because alSourceUnqueueBuffers refuses to hand back
        // more than that count.
        source->buffersProcessed = source->buffersQueued;
        source->state = AL_STOPPED;
    });
}

void alSourceQueueBuffers(std::uint32_t id, int count, const std::uint32_t* buffers) {
    if (count <= 0 || !buffers) return;
    WithSource(id, [&](ALCcontext* context, MixSource* source) {
        // A buffer has one set of queue links: one already queued anywhere (or listed twice)
        // refuses the whole call.
        for (int i = 0; i < count; ++i) {
            MixBuffer* buffer = buffers[i] ? FindBuffer(context, buffers[i]) : nullptr;
            // Zero and unknown ids are passed over in both loops and do not refuse the call.
            if (!buffer) continue;
            bool twice = false;
            // `queuedOn` is set only in the second loop, so it cannot reveal a repeat within this
            // call. For ids 5, 7, 5 the third entry matches the first and the call is refused.
            for (int j = 0; j < i; ++j) twice |= buffers[j] == buffers[i];
            if (buffer->queuedOn || twice) return SetError(AL_INVALID_VALUE);
        }
        // Linking starts only after every entry has passed, so a refused call leaves the queue as
        // it was.
        for (int i = 0; i < count; ++i) {
            MixBuffer* buffer = buffers[i] ? FindBuffer(context, buffers[i]) : nullptr;
            if (!buffer) continue;
            buffer->queueNext = nullptr;
            // Takes the old tail before `queueTail` moves on to this buffer. An empty queue gives
            // null here, and the buffer becomes the head as well.
            buffer->queuePrevious = source->queueTail;
            buffer->queuedOn = source;
            (source->queueTail ? source->queueTail->queueNext : source->queueHead) = buffer;
            source->queueTail = buffer;
            ++source->buffersQueued;
        }
        // A source already on a buffer keeps it. Otherwise playback begins at the head, which is
        // still null if every id was skipped.
        if (!source->currentBuffer) source->currentBuffer = source->queueHead;
    });
}

void alSourceUnqueueBuffers(std::uint32_t id, int count, std::uint32_t* buffers) {
    if (count <= 0 || !buffers) return;
    WithSource(id, [&](ALCcontext*, MixSource* source) {
        // All or nothing: with one buffer processed, asking for two writes no ids and removes
        // nothing.
        if (source->buffersProcessed < count) return SetError(AL_INVALID_VALUE);
        for (int i = 0; i < count; ++i) {
            MixBuffer* buffer = source->queueHead;
            if (!buffer) break;
            buffers[i] = buffer->id;
            // The buffer is about to leave the queue, so the source must not go on pointing at it.
            // The next alSourceQueueBuffers call picks the new head.
            if (source->currentBuffer == buffer) source->currentBuffer = nullptr;
            // The head moves on before the buffer's own links are cleared. When the queue becomes
            // empty, the tail is reset too.
            source->queueHead = buffer->queueNext;
            (source->queueHead ? source->queueHead->queuePrevious : source->queueTail) = nullptr;
            buffer->queueNext = buffer->queuePrevious = nullptr;
            buffer->queuedOn = nullptr;
            // Both counts fall together, which keeps the number of unplayed buffers: 3 queued with
            // 2 processed becomes 2 with 1.
            --source->buffersQueued;
            --source->buffersProcessed;
        }
    });
}

void alSourcef(std::uint32_t id, int parameter, float value) {
    WithSource(id, [&](ALCcontext*, MixSource* source) {
        // Stores the value only if it lies in the closed range; otherwise the old value stays and
        // an error is set.
        auto set = [&](float* field, float low, float high) {
            if (InRange(value, low, high))
                *field = value;
            else
                SetError(AL_INVALID_VALUE);
        };
        // As an upper bound this admits every non-negative value, infinity included, while
        // negatives and NaN are still refused.
        constexpr float kAny = std::numeric_limits<float>::infinity();
        switch (parameter) {
            case AL_CONE_INNER_ANGLE: return set(&source->coneInnerAngle, 0, 360);
            case AL_CONE_OUTER_ANGLE: return set(&source->coneOuterAngle, 0, 360);
            case AL_PITCH:
                if (!InRange(value, 0, kAny)) return SetError(AL_INVALID_VALUE);
                // Zero passes the range check but is stored as 0.001, so the pitch set here is
                // never zero.
                source->pitch = value < 0.001f ? 0.001f : value;
                return;
            case AL_GAIN: return set(&source->gain, 0, kAny);
            case AL_MIN_GAIN: return set(&source->minGain, 0, 1);
            case AL_MAX_GAIN: return set(&source->maxGain, 0, 1);
            case AL_REFERENCE_DISTANCE: return set(&source->referenceDistance, 0, kAny);
            case AL_ROLLOFF_FACTOR: return set(&source->rolloffFactor, 0, kAny);
            case AL_CONE_OUTER_GAIN: return set(&source->coneOuterGain, 0, 1);
            case AL_MAX_DISTANCE: return set(&source->maxDistance, 0, kAny);
            case AL_DOPPLER_FACTOR: return set(&source->dopplerFactor, 0, 1);
            // Seconds become frames at the current buffer's rate: 1.5 at 44100 Hz gives frame
            // 66150. ToFrames saturates results too large for 32 bits.
            case AL_SEC_OFFSET:
                if (!InRange(value, 0, kAny)) return SetError(AL_INVALID_VALUE);
                // Needs the current buffer's rate: without one there is nothing to place.
                if (source->currentBuffer)
                    source->playPosition = ToFrames(static_cast<double>(value * static_cast<float>(source->currentBuffer->frequency)));
                return;
            case AL_SAMPLE_OFFSET:
                if (!InRange(value, 0, kAny)) return SetError(AL_INVALID_VALUE);
                // The value is already in frames, so unlike the offset in seconds it needs no
                // current buffer.
                source->playPosition = ToFrames(value);
                return;
            case AL_BYTE_OFFSET:
                if (!InRange(value, 0, kAny)) SetError(AL_INVALID_VALUE);
                return;
            default: return SetError(AL_INVALID_ENUM);
        }
    });
}

void alSource3f(std::uint32_t id, int parameter, float x, float y, float z) {
    WithSource(id, [&](ALCcontext*, MixSource* source) {
        float* target = parameter == AL_POSITION    ? source->position
                        : parameter == AL_DIRECTION ? source->direction
                        : parameter == AL_VELOCITY  ? source->velocity
                                                    : nullptr;
        // A null target means the parameter names none of the three vectors, and nothing is
        // written.
        if (!target) return SetError(AL_INVALID_ENUM);
        target[0] = x;
        target[1] = y;
        target[2] = z;
    });
}

void alSourcei(std::uint32_t id, int parameter, int value) {
    WithSource(id, [&](ALCcontext* context, MixSource* source) {
        switch (parameter) {
            case AL_SOURCE_RELATIVE:
            case AL_LOOPING: {
                if (value != 0 && value != 1) return SetError(AL_INVALID_VALUE);
                (parameter == AL_LOOPING ? source->looping : source->relative) = static_cast<std::uint8_t>(value);
                return;
            }
            case AL_BUFFER: {
                // Refused even when detaching with 0, so a playing or paused source has to be
                // stopped first.
                if (PlayingOrPaused(source)) return SetError(AL_INVALID_VALUE);
                // Zero detaches the buffer, and an id that FindBuffer cannot resolve has the same
                // effect.
                MixBuffer* buffer = value ? FindBuffer(context, static_cast<std::uint32_t>(value)) : nullptr;
                source->currentBuffer = buffer;
                source->playPosition = 0;
                if (!buffer) source->buffersProcessed = 0;
                return;
            }
            // Stored unchecked. Attenuation treats a model it does not know as no attenuation.
            case AL_DISTANCE_MODEL: source->distanceModel = value; return;
            case AL_SOURCE_UNPANNED: source->unpanned = value != 0; return;
            default: return SetError(AL_INVALID_ENUM);
        }
    });
}

void alGetSourcef(std::uint32_t id, int parameter, float* value) {
    ReadRecord(id, value, &FindSource, [&](MixSource* source) {
        switch (parameter) {
            case AL_CONE_INNER_ANGLE: *value = source->coneInnerAngle; break;
            case AL_CONE_OUTER_ANGLE: *value = source->coneOuterAngle; break;
            case AL_PITCH: *value = source->pitch; break;
            // Reads `mixedGain`, a different field from the `gain` that alSourcef writes, so the
            // result need not equal the last value set.
            case AL_GAIN: *value = source->mixedGain; break;
            case AL_MIN_GAIN: *value = source->minGain; break;
            case AL_MAX_GAIN: *value = source->maxGain; break;
            case AL_REFERENCE_DISTANCE: *value = source->referenceDistance; break;
            case AL_ROLLOFF_FACTOR: *value = source->rolloffFactor; break;
            case AL_CONE_OUTER_GAIN: *value = source->coneOuterGain; break;
            case AL_MAX_DISTANCE: *value = source->maxDistance; break;
            case AL_DOPPLER_FACTOR: *value = source->dopplerFactor; break;
            // Written only while playing or paused with a buffer of positive rate, which also
            // guards the division. Frame 22050 at 44100 Hz reads as 0.5.
            case AL_SEC_OFFSET:
                if (PlayingOrPaused(source) && source->currentBuffer && source->currentBuffer->frequency > 0)
                    *value = static_cast<float>(source->playPosition) / static_cast<float>(source->currentBuffer->frequency);
                break;
            case AL_SAMPLE_OFFSET:
                if (PlayingOrPaused(source)) *value = static_cast<float>(source->playPosition);
                break;
            case AL_BYTE_OFFSET: break;
            default: SetError(AL_INVALID_ENUM); break;
        }
    });
}

void alGetSourcei(std::uint32_t id, int parameter, int* value) {
    ReadRecord(id, value, &FindSource, [&](MixSource* source) {
        switch (parameter) {
            case AL_SOURCE_RELATIVE: *value = source->relative; break;
            case AL_LOOPING: *value = source->looping; break;
            // Answers only whether a buffer is attached, as 1 or 0, and not which one.
            case AL_BUFFER: *value = source->currentBuffer ? 1 : 0; break;
            case AL_SOURCE_STATE: *value = source->state; break;
            case AL_BUFFERS_QUEUED: *value = source->buffersQueued; break;
            case AL_BUFFERS_PROCESSED: *value = source->buffersProcessed; break;
            case AL_SOURCE_TYPE: *value = source->sourceType; break;
            case AL_DISTANCE_MODEL: *value = source->distanceModel; break;
            case AL_CONE_INNER_ANGLE:
            case AL_CONE_OUTER_ANGLE:
            case AL_REFERENCE_DISTANCE:
            case AL_ROLLOFF_FACTOR:
            case AL_MAX_DISTANCE:
            case AL_DOPPLER_FACTOR:
            case AL_SEC_OFFSET: {
                // Starts at zero in case alGetSourcef has nothing to write, such as the offset of
                // a stopped source. Truncate then drops the fraction, so 359.9 reads as 359.
                float real = 0;
                alGetSourcef(id, parameter, &real);
                *value = Truncate(real);
                break;
            }
            // The position is an unsigned 32-bit count, so its upper half is reported as the
            // largest int instead of turning negative.
            case AL_SAMPLE_OFFSET:
                if (PlayingOrPaused(source))
                    *value = source->playPosition > 0x7FFFFFFFu ? std::numeric_limits<int>::max()
                                                               : static_cast<int>(source->playPosition);
                break;
            case AL_BYTE_OFFSET: break;
            default: SetError(AL_INVALID_ENUM); break;
        }
    });
}

void alSourceSetListenerMask(std::uint32_t id, std::uint32_t mask) {
    // Lasts until the next alSourcePlay, which copies the context's mask over it.
    WithSource(id, [&](ALCcontext*, MixSource* source) { source->listenerMask = mask; });
}

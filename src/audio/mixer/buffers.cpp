/*
 * Keeps the mixer's sample buffers as records in a list on the context, found by id and pointing
 * at sample memory supplied from outside. Calls that change a record take the context's lock
 * first, because sources refer to the same records by pointer. A buffer is generated empty, gets
 * its samples from alBufferData and may then take ownership of them through alBufferAdoptData.
 * Deletion moves sources off the buffer, takes it out of its queue and the list, and only then
 * releases memory.
 */
#include <cstring>

#include "mixer_internal.h"
#include "zarnith/audio/mixer/al.h"
#include "zarnith/audio/mixer/mixing.h"
#include "zarnith/foundation/memory_manager.h"

// A linear search that takes no lock itself: the caller must hold the context's lock for as long
// as it uses the record.
MixBuffer* FindBuffer(ALCcontext* context, std::uint32_t id) {
    for (MixBuffer* buffer = context->buffers; buffer; buffer = buffer->next)
        if (buffer->id == id) return buffer;
    return nullptr;
}

namespace {

bool IsBufferFormat(int format) {
    switch (format) {
        case AL_FORMAT_MONO8:
        case AL_FORMAT_MONO16:
        case AL_FORMAT_STEREO8:
        case AL_FORMAT_STEREO16:
        case AL_FORMAT_MONO_FLOAT32:
        case AL_FORMAT_STEREO_FLOAT32:
        case AL_FORMAT_MONO_DOUBLE:
        case AL_FORMAT_STEREO_DOUBLE: return true;
        default: return false;
    }
}

// A source that still plays a deleted buffer moves on to the next queued one, or stops, so
// the mix never reads freed samples.
void DetachFromSource(MixSource* source, MixBuffer* buffer) {
    if (source->currentBuffer == buffer) {
        source->currentBuffer = buffer->queuedOn == source ? buffer->queueNext : nullptr;
        // The old offset counted within the deleted buffer, so the next one starts from its first
        // frame.
        source->playPosition = 0;
        source->playFraction = 0;
        if (!source->currentBuffer && (source->state == AL_PLAYING || source->state == AL_PAUSED))
            source->state = AL_STOPPED;
    }
}

void DeleteBuffer(ALCcontext* context, MixBuffer* buffer) {
    // This must run before DetachFromQueue, which clears the queuedOn and queueNext that give a
    // source its next buffer. Both lists are walked, as a record in either may still point at the
    // buffer.
    for (MixSource* lists : {context->sources, context->freeSources})
        for (MixSource* source = lists; source; source = source->next) DetachFromSource(source, buffer);
    DetachFromQueue(buffer);
    ListUnlink(context->buffers, context->buffersTail, buffer);
    // Samples that were not adopted still belong to whoever passed them to alBufferData.
    if (buffer->flags & MixBuffer::kOwnsData) MEM_FREE(const_cast<void*>(buffer->data));
    MEM_FREE(buffer->name);
    delete buffer;
}

}  // namespace

void DetachFromQueue(MixBuffer* buffer) {
    MixSource* source = buffer->queuedOn;
    if (!source) return;
    int index = 0;
    for (MixBuffer* b = source->queueHead; b && b != buffer; b = b->queueNext) ++index;
    // Processed buffers sit at the front of the queue, so removing one lowers that count too. With
    // A, B, C queued and one processed, removing A (index 0) leaves 0 processed of 2, while
    // removing C (index 2) leaves 1 of 2.
    if (index < source->buffersProcessed) --source->buffersProcessed;
    --source->buffersQueued;
    (buffer->queuePrevious ? buffer->queuePrevious->queueNext : source->queueHead) = buffer->queueNext;
    (buffer->queueNext ? buffer->queueNext->queuePrevious : source->queueTail) = buffer->queuePrevious;
    buffer->queueNext = buffer->queuePrevious = nullptr;
    buffer->queuedOn = nullptr;
}

void alGenBuffers(int count, std::uint32_t* ids) {
    ALCcontext* context = ContextForNew(count, ids);
    if (!context) return;
    CMutexGuard hold(context->lock);
    for (int i = 0; i < count; ++i) {
        auto* buffer = new MixBuffer;
        buffer->id = context->nextBufferId++;
        ListAppend(context->buffers, context->buffersTail, buffer);
        ids[i] = buffer->id;
    }
}

void alDeleteBuffers(int count, const std::uint32_t* ids) {
    ALCcontext* context = ContextForDelete(count, ids);
    if (!context) return;
    CMutexGuard hold(context->lock);
    // Ids that are not found are skipped, so one listed twice is deleted once.
    for (int i = 0; i < count; ++i)
        if (MixBuffer* buffer = FindBuffer(context, ids[i])) DeleteBuffer(context, buffer);
}

bool alIsBuffer(std::uint32_t id) {
    ALCcontext* context = CurrentContext();
    if (!context || id == 0) return false;
    CMutexGuard hold(context->lock);
    return FindBuffer(context, id) != nullptr;
}

// Stores the pointer without copying, so the samples must stay valid while the buffer can play.
void alBufferData(std::uint32_t id, int format, const void* data, int size, int frequency) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    if (size <= 0) return SetError(AL_INVALID_VALUE);
    MixBuffer* buffer = FindBuffer(context, id);
    if (!buffer) return SetError(AL_INVALID_NAME);
    if (!IsBufferFormat(format)) return SetError(AL_INVALID_ENUM);
    int frameSize = aluFormatChannels(format) * aluFormatBytes(format);
    // Only whole frames are accepted: 16-bit stereo has 4-byte frames, so 16384 bytes give 4096
    // frames and 16382 bytes are refused.
    if (size % frameSize != 0) return SetError(AL_INVALID_VALUE);
    buffer->data = data;
    buffer->size = static_cast<std::uint32_t>(size);
    buffer->format = format;
    buffer->frequency = frequency;
    buffer->frames = static_cast<std::uint32_t>(size / frameSize);
}

void alGetBufferi(std::uint32_t id, int parameter, int* value) {
    ReadRecord(id, value, &FindBuffer, [&](MixBuffer* buffer) {
        switch (parameter) {
            case AL_FREQUENCY: *value = buffer->frequency; break;
            case AL_BITS: *value = aluFormatBytes(buffer->format) * 8; break;
            case AL_CHANNELS: *value = aluFormatChannels(buffer->format); break;
            case AL_SIZE: *value = static_cast<int>(buffer->size); break;
            default: SetError(AL_INVALID_ENUM); break;
        }
    });
}

// From here on DeleteBuffer passes the samples to MEM_FREE, so they must come from the matching
// allocator.
void alBufferAdoptData(std::uint32_t id) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    if (MixBuffer* buffer = FindBuffer(context, id)) buffer->flags |= MixBuffer::kOwnsData;
}

void alSetBufferName(std::uint32_t id, const char* name) {
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    MixBuffer* buffer = FindBuffer(context, id);
    if (!buffer) return;
    MEM_FREE(buffer->name);
    buffer->name = nullptr;
    if (name) {
        std::size_t length = std::strlen(name);
        buffer->name = static_cast<char*>(MEM_ALLOC(length + 1));
        std::memcpy(buffer->name, name, length + 1);
    }
}

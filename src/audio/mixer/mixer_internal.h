// Helpers shared by the interface's files.
#pragma once

#include "zarnith/audio/mixer/mixer_objects.h"

inline void SetError(int code) { g_alError.store(code, std::memory_order_relaxed); }

inline ALCcontext* CurrentContext() { return g_alCurrentContext.load(std::memory_order_acquire); }

MixSource* FindSource(ALCcontext* context, std::uint32_t id);
MixBuffer* FindBuffer(ALCcontext* context, std::uint32_t id);
// Takes the buffer out of its source's queue, mending the source's counts.
void DetachFromQueue(MixBuffer* buffer);

// The context that makes `count` new records for `ids`; without one the ids read 0.
inline ALCcontext* ContextForNew(int count, std::uint32_t* ids) {
    if (count <= 0 || !ids) return nullptr;
    ALCcontext* context = CurrentContext();
    if (!context)
        for (int i = 0; i < count; ++i) ids[i] = 0;
    return context;
}

// The context that deletes the records of `ids`, or null when there is nothing to do.
inline ALCcontext* ContextForDelete(int count, const std::uint32_t* ids) {
    return count > 0 && ids ? CurrentContext() : nullptr;
}

template <typename T>
void ListAppend(T*& head, T*& tail, T* node) {
    node->next = nullptr;
    node->previous = tail;
    (tail ? tail->next : head) = node;
    tail = node;
}

template <typename T>
void ListUnlink(T*& head, T*& tail, T* node) {
    (node->previous ? node->previous->next : head) = node->next;
    (node->next ? node->next->previous : tail) = node->previous;
    node->previous = nullptr;
}

// The frame of every getter: a missing out is AL_INVALID_VALUE, out reads 0 unless the body
// sets it, nothing happens without a context, and an unknown id is AL_INVALID_NAME. The body
// runs under the context's lock with the found record.
template <typename Value, typename Find, typename Body>
void ReadRecord(std::uint32_t id, Value* value, Find find, Body body) {
    if (!value) return SetError(AL_INVALID_VALUE);
    *value = 0;
    ALCcontext* context = CurrentContext();
    if (!context) return;
    CMutexGuard hold(context->lock);
    auto* record = find(context, id);
    if (!record) return SetError(AL_INVALID_NAME);
    body(record);
}

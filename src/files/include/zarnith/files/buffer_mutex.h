// The frame lock of buffers, "g_pBufferMutex". The frame loop holds it for the whole frame and
// the extension interface takes it around the buffer services it offers to extension threads,
// so those threads reach buffers only between frames. The buffer builtins create it; until
// they do it is null and nobody locks.
#pragma once

#include "zarnith/foundation/mutex.h"

extern Mutex* g_pBufferMutex;

// Holds the buffer lock for a scope when it exists.
class CBufferLock {
public:
    CBufferLock() : m_mutex(g_pBufferMutex) {
        if (m_mutex) m_mutex->Lock();
    }
    ~CBufferLock() {
        if (m_mutex) m_mutex->Unlock();
    }
    CBufferLock(const CBufferLock&) = delete;
    CBufferLock& operator=(const CBufferLock&) = delete;

private:
    Mutex* m_mutex;
};

// Creates the lock once; later calls keep the first.
void BufferMutex_Create();

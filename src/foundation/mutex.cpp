#include "zarnith/foundation/mutex.h"

#include "zarnith/platform/os.h"

// The lock's holder comes from the system heap, never from the memory manager, because the
// memory manager's own lock is a Mutex.
void Mutex::Init(const char* /*name*/) {
    if (!m_lock) m_lock = new platform::RecursiveLock();
}

Mutex::~Mutex() { delete m_lock; }

bool Mutex::Lock() {
    m_lock->Lock();
    return true;
}

bool Mutex::TryLock() { return m_lock->TryLock(); }

void Mutex::Unlock() { m_lock->Unlock(); }

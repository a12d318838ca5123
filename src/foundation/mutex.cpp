#include "zarnith/foundation/mutex.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "zarnith/platform/os.h"

// The lock's holder comes straight from malloc, never through operator new: operator new is
// the memory manager, whose own lock is a Mutex created on first use.
void Mutex::Init(const char* name) {
    if (m_lock) return;
    void* storage = std::malloc(sizeof(platform::CRecursiveLock));
    if (!storage) {
        std::fprintf(stderr, "Out of memory creating lock %s\n", name ? name : "");
        std::abort();
    }
    m_lock = new (storage) platform::CRecursiveLock();
}

Mutex::~Mutex() {
    if (!m_lock) return;
    m_lock->~CRecursiveLock();
    std::free(m_lock);
}

bool Mutex::Lock() {
    m_lock->Lock();
    return true;
}

bool Mutex::TryLock() { return m_lock->TryLock(); }

void Mutex::Unlock() { m_lock->Unlock(); }

void Mutex::RemakeInChild() {
    if (m_lock) m_lock = new (m_lock) platform::CRecursiveLock();
}

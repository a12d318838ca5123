/*
 * Runs one platform thread at a time per object. Start publishes the state and creates the thread,
 * Trampoline runs the entry and clears m_running, and WaitForExit joins. RequestQuit merely sets a
 * flag, so the entry has to poll QuitRequested and return, or the destructor's join waits on it.
 */
#include "zarnith/foundation/thread.h"

#include <cerrno>

Thread::Thread() = default;

Thread::~Thread() {
    if (!IsStarted()) return;
    RequestQuit();
    WaitForExit();
}

bool Thread::Start(Entry entry, void* userData, const char* name, int priority) {
    if (IsStarted()) {
        // A record drives one thread at a time; an ended one is reaped before the next start.
        if (IsRunning()) {
            m_lastError = EBUSY;
            return false;
        }
        WaitForExit();
    }
    if (!entry) {
        m_lastError = EINVAL;
        return false;
    }
    m_entry = entry;
    m_userData = userData;
    m_lastError = 0;
    m_quit.store(0, std::memory_order_relaxed);
    // Must precede creation: a short thread may end and clear the flag before Thread_Create
    // returns, and a later store would mark it running again.
    m_running.store(1, std::memory_order_release);
    int err = platform::Thread_Create(&m_handle, &Thread::Trampoline, this, name, priority);
    if (err != 0) {
        m_lastError = err;
        m_running.store(0, std::memory_order_release);
        return false;
    }
    return true;
}

void Thread::Trampoline(void* self) {
    auto* thread = static_cast<Thread*>(self);
    // The entry receives the Thread object, not the user data pointer.
    thread->m_entry(thread);
    thread->m_running.store(0, std::memory_order_release);
}

void Thread::WaitForExit() { platform::Thread_Join(&m_handle); }

void Thread::RequestQuit() {
    CMutexGuard guard(m_termMutex);
    m_quit.store(1, std::memory_order_release);
}

bool Thread::QuitRequested() {
    CMutexGuard guard(m_termMutex);
    return m_quit.load(std::memory_order_acquire) != 0;
}

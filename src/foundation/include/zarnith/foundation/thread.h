// The one wrapper through which every named thread of the runtime is started. A record carries
// the thread's entry and user data, a running flag, and a quit flag that owners raise under the
// record's own "TermMutex"; thread bodies poll it and return when it is set.
#pragma once

#include <atomic>
#include <cstdint>

#include "zarnith/foundation/mutex.h"
#include "zarnith/platform/os.h"

class Thread {
public:
    // The body receives the record itself and finds its user data there.
    using Entry = int (*)(Thread* thread);

    Thread();
    // Asks a still running thread to quit and waits for it: a thread must never outlive the
    // record it reads. Bodies therefore have to poll QuitRequested().
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Priority codes: 0 below normal, 1 normal, 2 time-critical; any other leaves the default.
    // On failure the system error is kept in LastError() and running is cleared.
    bool Start(Entry entry, void* userData, const char* name, int priority);
    // Waits without a time limit until the thread has ended; returns at once when none runs.
    void WaitForExit();

    void RequestQuit();
    bool QuitRequested();

    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
    bool IsStarted() const { return m_handle.id != 0; }
    int LastError() const { return m_lastError; }
    void* UserData() const { return m_userData; }
    // Owners may also guard their own data shared with the thread with this lock.
    Mutex& TermMutex() { return m_termMutex; }

private:
    static void Trampoline(void* self);

    platform::SThreadHandle m_handle;
    int m_lastError = 0;
    std::atomic<std::uint8_t> m_quit{0};
    std::atomic<std::uint8_t> m_running{0};
    void* m_userData = nullptr;
    Entry m_entry = nullptr;
    Mutex m_termMutex{"TermMutex"};
};

// Recursive lock used by every shared table of the runtime.
#pragma once

namespace platform {
class CRecursiveLock;
}

class Mutex {
public:
    Mutex() = default;  // for globals made on first use: call Init before Lock
    explicit Mutex(const char* name) { Init(name); }
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // The name identifies the lock in diagnostics only; it is not kept.
    void Init(const char* name);
    bool Lock();
    bool TryLock();
    void Unlock();
    bool IsInitialised() const { return m_lock != nullptr; }
    // For the child of a fork only: the lock is made anew, unlocked. Whoever held it in the
    // parent is a thread the child does not have, so it could never be released there.
    void RemakeInChild();

private:
    platform::CRecursiveLock* m_lock = nullptr;
};

// Holds a Mutex for the enclosing scope.
class CMutexGuard {
public:
    explicit CMutexGuard(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~CMutexGuard() { m_mutex.Unlock(); }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    Mutex& m_mutex;
};

// The small operating-system layer the foundation stands on: threads with names and
// priorities, a recursive lock, a monotonic clock, an accurate sleep and the processor count.
// Everything above src/platform/ reaches the operating system only through headers like this.
#pragma once

#include <cstdint>

namespace platform {

// A recursive lock. Opaque so that no system header leaks into the rest of the tree.
class CRecursiveLock {
public:
    CRecursiveLock();
    ~CRecursiveLock();
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();

private:
    alignas(16) unsigned char m_storage[64];
};

// Thread priority codes used across the runtime.
enum eThreadPriority : int {
    kPriorityBelowNormal = 0,
    kPriorityNormal = 1,
    kPriorityTimeCritical = 2,
};

using TThreadEntry = void (*)(void* user);

struct SThreadHandle {
    std::uint64_t id = 0;  // 0 when no thread was started
};

// Starts a thread running entry(user). The name is cut to 15 bytes (the kernel's limit).
// Priority codes other than 0, 1 and 2 leave the priority as created. A priority the process
// may not take (time-critical without privileges) is ignored rather than failing the start.
// Returns 0 on success, otherwise the system error number.
int Thread_Create(SThreadHandle* out, TThreadEntry entry, void* user, const char* name, int priority);
void Thread_Join(SThreadHandle* handle);

int Processor_Count();

// Monotonic microseconds since an arbitrary start.
std::int64_t Clock_Microseconds();
// Monotonic milliseconds as a wrapping 32-bit count; compare differences unsigned.
std::uint32_t Clock_Milliseconds();
// Replaces the millisecond clock (tests); null restores the monotonic clock.
void Clock_SetMillisecondsSource(std::uint32_t (*source)());
// Sleeps for the given microseconds, finishing within a few tens of microseconds of the target.
void Sleep_Microseconds(std::int64_t us);
// Replaces the sleep (tests that count pauses rather than wait them); null restores it.
void Sleep_SetReplacement(void (*sleep)(std::int64_t us));

}  // namespace platform

/*
 * Backs locks, threads, clocks and sleeping with pthreads and POSIX timers. Thread_Create passes a
 * heap block to Trampoline, which runs the caller's entry with the crash-signal stack set up
 * around it; the handle then carries the thread id to Thread_Join, zero meaning no thread.
 * Millisecond time and sleeping go through two replaceable function pointers, plain globals
 * without locking, so set them before other threads use them.
 */
#include "zarnith/platform/os.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "zarnith/platform/process.h"

namespace platform {

// The lock keeps its mutex in raw bytes inside the object, so a mutex above 64 bytes must stop the
// build rather than overrun them.
static_assert(sizeof(pthread_mutex_t) <= 64, "CRecursiveLock storage too small");

static pthread_mutex_t* AsMutex(unsigned char* storage) {
    return reinterpret_cast<pthread_mutex_t*>(storage);
}

CRecursiveLock::CRecursiveLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

CRecursiveLock::~CRecursiveLock() { pthread_mutex_destroy(AsMutex(m_storage)); }
void CRecursiveLock::Lock() { pthread_mutex_lock(AsMutex(m_storage)); }
// Also true when the calling thread already holds the lock; each success needs its own Unlock.
bool CRecursiveLock::TryLock() { return pthread_mutex_trylock(AsMutex(m_storage)) == 0; }
void CRecursiveLock::Unlock() { pthread_mutex_unlock(AsMutex(m_storage)); }

namespace {
struct SStartBlock {
    TThreadEntry entry;
    void* user;
    char name[16];
};

void* Trampoline(void* arg) {
    SStartBlock block = *static_cast<SStartBlock*>(arg);
    // Once pthread_create succeeds the new thread owns the block, so it copies and frees it before
    // the entry, which may run for long.
    delete static_cast<SStartBlock*>(arg);
    if (block.name[0]) pthread_setname_np(pthread_self(), block.name);
    // With crash reports on, a stack overflow on this thread is still reported.
    bool altStack = CrashSignals_Installed() && CrashSignals_PrepareThread();
    block.entry(block.user);
    if (altStack) CrashSignals_ReleaseThread();
    return nullptr;
}

void ApplyPriority(pthread_attr_t* attr, int priority) {
    // Linux only honours real-time policies for privileged processes; a normal process keeps
    // SCHED_OTHER, which is what below-normal and normal map to anyway.
    (void)attr;
    (void)priority;
}
}  // namespace

int Thread_Create(SThreadHandle* out, TThreadEntry entry, void* user, const char* name, int priority) {
    auto* block = new (std::nothrow) SStartBlock{entry, user, {}};
    if (!block) return ENOMEM;
    // Copies at most 15 characters and the zeroed array supplies the terminator; Linux rejects
    // longer thread names instead of cutting them.
    if (name) std::strncpy(block->name, name, sizeof(block->name) - 1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ApplyPriority(&attr, priority);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, Trampoline, block);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete block;
        out->id = 0;
        return err;
    }
    if (priority == kPriorityTimeCritical) {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(tid, SCHED_FIFO, &param);  // fails quietly without privileges
    }
    // The entry may already be running by now, so it cannot rely on out->id being set.
    out->id = static_cast<std::uint64_t>(tid);
    return 0;
}

void Thread_Join(SThreadHandle* handle) {
    if (handle->id == 0) return;
    pthread_join(static_cast<pthread_t>(handle->id), nullptr);
    handle->id = 0;
}

int Processor_Count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

std::int64_t Clock_Microseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

namespace {
// The test's replacement of the millisecond clock; null uses the monotonic clock.
std::uint32_t (*g_millisecondsSource)() = nullptr;
// The test's replacement of the sleep; null sleeps for real.
void (*g_sleepReplacement)(std::int64_t us) = nullptr;
}  // namespace

std::uint32_t Clock_Milliseconds() {
    if (g_millisecondsSource) return g_millisecondsSource();
    // The cast wraps to zero after 2^32 ms, about 49.7 days, so compare times by unsigned
    // difference.
    return static_cast<std::uint32_t>(Clock_Microseconds() / 1000);
}

void Clock_SetMillisecondsSource(std::uint32_t (*source)()) { g_millisecondsSource = source; }

void Sleep_SetReplacement(void (*sleep)(std::int64_t us)) { g_sleepReplacement = sleep; }

void Sleep_Microseconds(std::int64_t us) {
    // A replacement is also handed zero and negative times.
    if (g_sleepReplacement) return g_sleepReplacement(us);
    if (us <= 0) return;
    // Absolute-deadline sleep on the monotonic clock: no drift from early wake-ups.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += us / 1000000;
    deadline.tv_nsec += (us % 1000000) * 1000;
    // Carries into seconds, since tv_nsec must stay below one billion: 1,500,000 us from 10.7 s
    // gives 11 s and 1,200,000,000 ns, which becomes 12 s and 200,000,000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace platform

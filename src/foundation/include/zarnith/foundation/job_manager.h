// A pool of job-worker threads, each with its own queue. Any thread hands work to the pool with
// JobManager::AddJob; a job runs on some worker, concurrently with other jobs and with the main
// thread, and carries its own locking.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zarnith/foundation/mutex.h"
#include "zarnith/foundation/thread.h"

using TJobFunction = void (*)(void* data);

struct Job {
    std::int64_t id;
    TJobFunction function;
    void* data;
};

enum eJobWorkerState : int {
    kJobWorkerBusy = 1,  // also the state of a worker that has not started yet
    kJobWorkerIdle = 2,
};

// One worker and its ring of queued jobs. The ring is guarded by the worker's own lock, taken
// only to move indexes and entries, never while a job runs; the queued count, the state and the
// current job id are atomics so producers can compare workers without their locks. An idle
// worker sleeps on its wake signal until a job is queued for it or it is asked to quit, so idle
// workers cost no processor time.
struct JobWorker {
    explicit JobWorker(int number);
    ~JobWorker();  // frees jobs still queued; they are never run
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Appends a job, doubling the ring when it is one entry short of full. False when the
    // record or a larger ring cannot be had.
    bool Enqueue(Job* job);
    // Takes the oldest job and runs it on the calling thread; false when the queue was empty.
    bool RunOne();
    // Raises the thread's quit flag and wakes it if it sleeps; the thread is not waited for.
    void RequestQuit();
    // Sleeps the calling worker thread until a job is queued or its quit flag is up.
    void WaitForWork();

    std::uint32_t Queued() const { return queued.load(std::memory_order_acquire); }

    Thread thread;
    Job** ring = nullptr;
    std::uint32_t readIndex = 0;
    std::uint32_t writeIndex = 0;
    std::atomic<std::uint32_t> queued{0};
    std::uint32_t capacity = 0;
    std::uint32_t peak = 0;
    int number;
    std::atomic<int> state{kJobWorkerBusy};
    std::atomic<std::int64_t> currentJob{-1};
    Mutex lock{"JobWorker"};
    std::mutex wakeLock;               // held to test for work before sleeping, and by wakers
    std::condition_variable wakeSignal;  // signalled when a job is queued and at quit

private:
    void Wake();
};

int JobWorker_ThreadProc(Thread* thread);

class JobManager {
public:
    // One worker per processor beyond the two that the main and render work keep busy.
    static int WorkerCountFor(int processors);

    JobManager();  // WorkerCountFor(the processor count) workers
    explicit JobManager(int workerCount);
    ~JobManager();  // Shutdown()
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Starts every worker's "Job Worker Thread". Workers that fail to start stay queued-only.
    void StartWorkers();
    // Asks every worker to quit, waits for all of them and drops the jobs still queued.
    // No AddJob may run concurrently with it. Afterwards the manager has no workers.
    void Shutdown();

    // Returns the job's id, or -1 without workers or without a function.
    std::int64_t AddJob(TJobFunction function, void* data);
    // The worker AddJob would queue on next; -1 without workers.
    int ChooseWorker() const;

    // Called while the frame loop waits: returns the microseconds left less the time spent
    // here, never below 0. It runs no jobs.
    std::int64_t IdleHook(std::int64_t microsecondsLeft);

    void AdvanceFrame() { m_frame.fetch_add(1, std::memory_order_relaxed); }
    std::int64_t Frame() const { return m_frame.load(std::memory_order_relaxed); }

    int WorkerCount() const { return m_count; }
    JobWorker* Worker(int i) const { return (i >= 0 && i < m_count) ? m_workers[i] : nullptr; }

private:
    JobWorker** m_workers = nullptr;
    int m_count = 0;
    std::atomic<std::int64_t> m_frame{0};
};

// The runtime's pool; made and started at start-up, null before.
extern JobManager* g_pJobManager;

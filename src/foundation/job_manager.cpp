/*
 * Runs jobs on a group of worker threads, each with its own growable ring of pending jobs. AddJob
 * picks a worker with a short queue, Enqueue stores the job and wakes the thread, and
 * JobWorker_ThreadProc alternates between RunOne and WaitForWork until told to quit. Jobs may be
 * added before StartWorkers but run only after it. Shutdown lets running jobs finish and discards
 * those still queued.
 */
#include "zarnith/foundation/job_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/os.h"

JobManager* g_pJobManager = nullptr;

namespace {
// Shared by all managers. Ids start at 0, which leaves -1 free to mean failure or no current job.
std::atomic<std::int64_t> g_nextJobId{0};
constexpr std::uint32_t kInitialRing = 8;
constexpr int kMaxCandidates = 8;
}  // namespace

JobWorker::JobWorker(int n) : number(n) {
    ring = static_cast<Job**>(MEM_ALLOC(kInitialRing * sizeof(Job*)));
    capacity = ring ? kInitialRing : 0;
}

JobWorker::~JobWorker() {
    RequestQuit();
    thread.WaitForExit();
    // The thread has ended, so the ring is read without its lock. Jobs left over are freed without
    // being run, and their data pointers are left alone.
    while (queued.load(std::memory_order_relaxed) != 0) {
        MEM_FREE(ring[readIndex]);
        readIndex = (readIndex + 1) % capacity;
        queued.fetch_sub(1, std::memory_order_relaxed);
    }
    MEM_FREE(ring);
}

bool JobWorker::Enqueue(Job* job) {
    CMutexGuard guard(lock);
    std::uint32_t count = queued.load(std::memory_order_relaxed);
    // One slot stays free, so equal indices always mean an empty ring; 8 slots hold 7 jobs before
    // growing. Capacity 0, after a failed first allocation, is retried here.
    if (capacity == 0 || count >= capacity - 1) {
        std::uint32_t old = capacity;
        std::uint32_t grown = old ? old * 2 : 2;
        auto* bigger = static_cast<Job**>(MEM_REALLOC(ring, grown * sizeof(Job*)));
        if (!bigger) return false;
        ring = bigger;
        capacity = grown;
        // A wrapped queue continues past the old end so the entries stay in order.
        if (writeIndex < readIndex) {
            // With 8 slots, readIndex 5 and writeIndex 4, slots 0 to 3 move to 8 to 11 and
            // writeIndex becomes 12. Doubling guarantees the room.
            std::memmove(ring + old, ring, writeIndex * sizeof(Job*));
            writeIndex += old;
        }
    }
    ring[writeIndex] = job;
    writeIndex = (writeIndex + 1) % capacity;
    std::uint32_t now = queued.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (now > peak) peak = now;
    Wake();
    return true;
}

void JobWorker::Wake() {
    // Taking the wake lock orders this after a sleeper's test for work: either it saw the job
    // or the signal finds it asleep.
    { std::lock_guard<std::mutex> held(wakeLock); }
    wakeSignal.notify_one();
}

void JobWorker::RequestQuit() {
    // The flag must be up before the wake, or the sleeper would test its condition, find nothing
    // and sleep again.
    thread.RequestQuit();
    Wake();
}

void JobWorker::WaitForWork() {
    std::unique_lock<std::mutex> held(wakeLock);
    // The condition is tested before sleeping and after each wake, so an earlier signal is not
    // missed and a spurious one does no harm.
    wakeSignal.wait(held, [this] { return Queued() != 0 || thread.QuitRequested(); });
}

// The lock covers only the removal, so others can enqueue while the job runs. The job record is
// freed afterwards, but its data is not.
bool JobWorker::RunOne() {
    Job* job;
    {
        CMutexGuard guard(lock);
        if (queued.load(std::memory_order_relaxed) == 0) return false;
        job = ring[readIndex];
        readIndex = (readIndex + 1) % capacity;
        queued.fetch_sub(1, std::memory_order_acq_rel);
    }
    currentJob.store(job->id, std::memory_order_release);
    job->function(job->data);
    currentJob.store(-1, std::memory_order_release);
    MEM_FREE(job);
    return true;
}

int JobWorker_ThreadProc(Thread* thread) {
    auto* worker = static_cast<JobWorker*>(thread->UserData());
    // Tested between jobs, so a quit request leaves the rest of the queue unstarted.
    while (!thread->QuitRequested()) {
        if (worker->Queued() != 0) {
            worker->state.store(kJobWorkerBusy, std::memory_order_release);
            worker->RunOne();
        } else {
            worker->state.store(kJobWorkerIdle, std::memory_order_release);
            worker->WaitForWork();
        }
    }
    return 0;
}

// Leaves two processors free but never drops below one worker: 8 gives 6, and 2 gives 1.
int JobManager::WorkerCountFor(int processors) { return std::max(1, processors - 2); }

JobManager::JobManager() : JobManager(WorkerCountFor(platform::Processor_Count())) {}

JobManager::JobManager(int workerCount) {
    if (workerCount <= 0) return;
    m_workers = new JobWorker*[workerCount];
    for (int i = 0; i < workerCount; ++i) m_workers[i] = new JobWorker(i);
    m_count = workerCount;
}

JobManager::~JobManager() { Shutdown(); }

void JobManager::StartWorkers() {
    for (int i = 0; i < m_count; ++i) {
        JobWorker* w = m_workers[i];
        if (!w->thread.IsStarted())
            w->thread.Start(JobWorker_ThreadProc, w, "Job Worker Thread", platform::kPriorityNormal);
    }
}

void JobManager::Shutdown() {
    // Raise every quit flag first so the workers wind down together, then reap them.
    for (int i = 0; i < m_count; ++i) m_workers[i]->RequestQuit();
    for (int i = 0; i < m_count; ++i) m_workers[i]->thread.WaitForExit();
    for (int i = 0; i < m_count; ++i) delete m_workers[i];
    delete[] m_workers;
    // Cleared so that a second Shutdown, such as the destructor's, finds nothing to do and AddJob
    // returns -1.
    m_workers = nullptr;
    m_count = 0;
}

int JobManager::ChooseWorker() const {
    if (m_count <= 0) return -1;
    int candidates = std::min(m_count, kMaxCandidates);
    bool sample = m_count > kMaxCandidates;
    int best = -1;
    std::uint32_t bestQueued = 0;
    for (int k = 0; k < candidates; ++k) {
        // Up to eight workers are all compared; beyond that, eight random picks stand in for a
        // full scan and may repeat. A running job has already left the count, so an empty queue
        // can belong to a busy worker.
        int i = sample ? std::rand() % m_count : k;
        std::uint32_t q = m_workers[i]->Queued();
        if (q == 0) return i;
        if (best < 0 || q < bestQueued) {
            best = i;
            bestQueued = q;
        }
    }
    return best;
}

std::int64_t JobManager::AddJob(TJobFunction function, void* data) {
    if (!function) return -1;
    int chosen = ChooseWorker();
    if (chosen < 0) return -1;
    auto* job = static_cast<Job*>(MEM_ALLOC(sizeof(Job)));
    if (!job) return -1;
    std::int64_t id = g_nextJobId.fetch_add(1, std::memory_order_relaxed);
    job->id = id;
    job->function = function;
    job->data = data;
    // Once queued the job may already have run and been freed: only the local id is safe now.
    if (!m_workers[chosen]->Enqueue(job)) {
        MEM_FREE(job);
        return -1;
    }
    return id;
}

std::int64_t JobManager::IdleHook(std::int64_t microsecondsLeft) {
    std::int64_t start = platform::Clock_Microseconds();
    std::int64_t spent = platform::Clock_Microseconds() - start;
    return std::max<std::int64_t>(0, microsecondsLeft - spent);
}

/*
 * Checks the Thread record, the ring queue of a JobWorker and the JobManager that spreads jobs
 * over workers. The queue and choice tests never start the workers, so they can fill, count and
 * drain queues on the test thread in a fixed order. The tests with running workers wait with Await
 * for a condition, not for a fixed time. A job enters a ring through AddJob or Enqueue and leaves
 * it in queue order, through RunOne in the queue tests. Once queued, its record belongs to the
 * worker, and no test frees one.
 */
#include "zarnith/foundation/job_manager.h"
#include "zarnith/foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "await.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/platform/os.h"

namespace {

using testwait::Await;

// Jobs record the order they ran in; no thread runs them in these tests, so no lock is needed.
std::vector<std::intptr_t> g_ran;
// The pointer is just a number in disguise and is never dereferenced, so a tag such as -1 works as
// well.
void Record(void* data) { g_ran.push_back(reinterpret_cast<std::intptr_t>(data)); }

Job* MakeJobRunning(TJobFunction function) {
    auto* job = static_cast<Job*>(MEM_ALLOC(sizeof(Job)));
    *job = Job{0, function, nullptr};
    return job;
}

// The tag serves as the job's id and as its data, so Record leaves the tags in g_ran in the order
// the jobs ran. The record comes from MEM_ALLOC and passes to the worker on Enqueue.
Job* MakeJob(std::intptr_t tag) {
    auto* job = static_cast<Job*>(MEM_ALLOC(sizeof(Job)));
    *job = Job{tag, Record, reinterpret_cast<void*>(tag)};
    return job;
}

TEST(ThreadRecord, RunsBodyWithRecordAndEndsOnQuit) {
    // Both threads touch these fields, hence the atomics. The context is declared before the
    // thread, so it is destroyed after it: if an assertion leaves the test early, the thread is
    // joined while its data still exists.
    struct Ctx {
        std::atomic<bool> sawUserData{false};
        std::atomic<int> turns{0};
    } ctx;
    Thread t;
    // Priority code 3 is no known code: the thread still starts, at the default priority.
    ASSERT_TRUE(t.Start([](Thread* self) {
        auto* c = static_cast<Ctx*>(self->UserData());
        c->sawUserData = true;
        while (!self->QuitRequested()) {
            c->turns++;
            platform::Sleep_Microseconds(100);
        }
        return 0;
    }, &ctx, "Test Thread", 3));
    EXPECT_TRUE(t.IsRunning());
    ASSERT_TRUE(Await([&] { return ctx.turns.load() > 2; }));
    // The body ends only on this request, so waiting for the exit first would never return.
    t.RequestQuit();
    t.WaitForExit();
    EXPECT_TRUE(ctx.sawUserData);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsStarted());
    t.WaitForExit();  // nothing left to wait for
}

TEST(ThreadRecord, RefusesMissingEntryAndSecondStartWhileRunning) {
    Thread t;
    EXPECT_FALSE(t.Start(nullptr, nullptr, "x", 1));
    EXPECT_EQ(EINVAL, t.LastError());
    EXPECT_FALSE(t.IsRunning());

    ASSERT_TRUE(t.Start([](Thread* self) {
        while (!self->QuitRequested()) platform::Sleep_Microseconds(100);
        return 0;
    }, nullptr, "x", 1));
    EXPECT_FALSE(t.Start([](Thread*) { return 0; }, nullptr, "y", 1));
    EXPECT_EQ(EBUSY, t.LastError());
    // The destructor asks the thread to quit and joins it.
}

TEST(ThreadRecord, RestartsAfterTheFirstThreadEnded) {
    std::atomic<int> runs{0};
    Thread t;
    auto body = [](Thread* self) {
        static_cast<std::atomic<int>*>(self->UserData())->fetch_add(1);
        return 0;
    };
    ASSERT_TRUE(t.Start(body, &runs, "once", 1));
    // Waits for the body to end but does not call WaitForExit, so the second Start must cope with
    // a thread that has ended and was not yet joined.
    ASSERT_TRUE(Await([&] { return !t.IsRunning(); }));
    ASSERT_TRUE(t.Start(body, &runs, "twice", 1));
    t.WaitForExit();
    EXPECT_EQ(2, runs.load());
}

TEST(JobManagerSetup, WorkerCountFollowsProcessorCount) {
    struct Case {
        // The rule is two fewer than the processors but at least one: 8 gives 6, 4 gives 2, and 3,
        // 2, 1 and even 0 give 1.
        int processors, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(c.workers, JobManager::WorkerCountFor(c.processors)) << c.processors;

    JobManager three(3);
    EXPECT_EQ(3, three.WorkerCount());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(8u, three.Worker(i)->capacity);
        // A worker counts as busy until its thread first goes idle, so waiting for the idle state
        // in the later tests cannot succeed before the thread has run.
        EXPECT_EQ(kJobWorkerBusy, three.Worker(i)->state.load());
        EXPECT_EQ(-1, three.Worker(i)->currentJob.load());
        EXPECT_EQ(i, three.Worker(i)->number);
    }
    JobManager machine;
    EXPECT_EQ(JobManager::WorkerCountFor(platform::Processor_Count()), machine.WorkerCount());
}

TEST(JobManagerSetup, AddJobRefusesWithoutWorkersOrFunction) {
    JobManager none(0);
    EXPECT_EQ(-1, none.AddJob(Record, nullptr));
    EXPECT_EQ(-1, none.ChooseWorker());
    JobManager one(1);
    EXPECT_EQ(-1, one.AddJob(nullptr, nullptr));
    EXPECT_EQ(0u, one.Worker(0)->Queued());
}

TEST(JobRing, RingOfEightHoldsSevenThenDoubles) {
    g_ran.clear();
    JobWorker w(0);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(w.Enqueue(MakeJob(i)));
    EXPECT_EQ(8u, w.capacity);
    // The eighth job does not take the last slot of the ring of 8 but doubles it to 16. The peak
    // counts this job too, hence 8.
    ASSERT_TRUE(w.Enqueue(MakeJob(7)));
    EXPECT_EQ(16u, w.capacity);
    EXPECT_EQ(8u, w.peak);
    while (w.RunOne()) {
    }
    EXPECT_EQ((std::vector<std::intptr_t>{0, 1, 2, 3, 4, 5, 6, 7}), g_ran);
    EXPECT_FALSE(w.RunOne());
}

TEST(JobRing, DoublingAcrossAWrapKeepsOrder) {
    g_ran.clear();
    JobWorker w(0);
    // Five jobs queued and run move both indices to 5. The next seven then end at slot (5 + 7) % 8
    // = 4, behind the read index, while the ring still holds them without growing. The doubling
    // that follows meets a queue in two pieces and must join them in order.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.Enqueue(MakeJob(-1)));
    while (w.RunOne()) {
    }
    g_ran.clear();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(w.Enqueue(MakeJob(i)));
    ASSERT_LT(w.writeIndex, w.readIndex);  // the queue wraps
    ASSERT_EQ(8u, w.capacity);
    for (int i = 7; i < 12; ++i) ASSERT_TRUE(w.Enqueue(MakeJob(i)));
    EXPECT_EQ(16u, w.capacity);
    EXPECT_EQ(12u, w.Queued());
    while (w.RunOne()) {
    }
    EXPECT_EQ((std::vector<std::intptr_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), g_ran);
}

TEST(JobRing, QueuedJobsOfAStoppedWorkerAreFreedNotRun) {
    g_ran.clear();
    {
        JobManager m(2);
        // With two workers, 20 jobs are more than two rings of 8 can hold, so records in grown
        // rings must be freed as well.
        for (int i = 0; i < 20; ++i) ASSERT_GE(m.AddJob(Record, nullptr), 0);
    }  // the leak checker sees any job record left behind
    EXPECT_TRUE(g_ran.empty());
}

TEST(JobChoice, EmptyWorkerFirstThenFewestWithEarliestOnTie) {
    JobManager m(3);  // not started: queues only grow
    struct Step {
        int expected;
    } steps[] = {{0}, {1}, {2}, {0}, {1}, {2}, {0}};
    // Starts at the value AddJob returns on refusal, so the check for rising ids also fails on a
    // refused job.
    std::int64_t lastId = -1;
    for (const Step& s : steps) {
        EXPECT_EQ(s.expected, m.ChooseWorker());
        std::int64_t id = m.AddJob(Record, nullptr);
        EXPECT_GT(id, lastId);
        lastId = id;
    }
    // Counts 3, 2, 2: the least loaded wins over the first.
    EXPECT_EQ(1, m.ChooseWorker());
    // Make worker 1 the busiest: worker 2 is now the only one with the fewest.
    ASSERT_TRUE(m.Worker(1)->Enqueue(MakeJob(0)));
    ASSERT_TRUE(m.Worker(1)->Enqueue(MakeJob(0)));
    EXPECT_EQ(2, m.ChooseWorker());
}

TEST(JobChoice, ManyWorkersAreSampled) {
    JobManager m(12);
    // With sampling, the worker that gets a job is not predictable, so only the sum is checked: 36
    // jobs in, 36 queued, none lost.
    for (int i = 0; i < 36; ++i) ASSERT_GE(m.AddJob(Record, nullptr), 0);
    std::uint32_t total = 0;
    for (int i = 0; i < 12; ++i) {
        JobWorker* w = m.Worker(i);
        ASSERT_NE(nullptr, w);
        total += w->Queued();
    }
    EXPECT_EQ(36u, total);
}

TEST(JobWorkers, RunEveryJobAndShutdownJoins) {
    // Static so that a lambda without captures can reach it. It is set to 0 again because a static
    // keeps its value if the test is repeated in one process.
    static std::atomic<int> done{0};
    done = 0;
    JobManager m(2);
    m.StartWorkers();
    for (int i = 0; i < 200; ++i) ASSERT_GE(m.AddJob([](void*) { done.fetch_add(1); }, nullptr), 0);
    ASSERT_TRUE(Await([] { return done.load() == 200; }));
    // The count reaches 200 inside the last job, a moment before its worker goes idle, so the idle
    // state needs its own wait.
    ASSERT_TRUE(Await([&] {
        return m.Worker(0)->state.load() == kJobWorkerIdle && m.Worker(1)->state.load() == kJobWorkerIdle;
    }));

    // A job still running at shutdown finishes before Shutdown returns: it runs on until the
    // shutdown has begun.
    struct Slow {
        JobManager* manager;
        std::atomic<bool> started{false}, finished{false};
    } slow{&m};
    std::int64_t id = m.AddJob([](void* p) {
        auto* s = static_cast<Slow*>(p);
        s->started = true;
        while (!s->manager->Worker(0)->thread.QuitRequested()) platform::Sleep_Microseconds(100);
        s->finished = true;
    }, &slow);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(Await([&] { return slow.started.load(); }));
    bool seen = false;
    // Either worker may have taken the job, so both are searched. The job has set started, and it
    // cannot end before the shutdown, so its id must still be in currentJob.
    for (int i = 0; i < m.WorkerCount(); ++i) {
        if (m.Worker(i)->currentJob.load() == id) {
            seen = true;
            EXPECT_EQ(kJobWorkerBusy, m.Worker(i)->state.load());
        }
    }
    EXPECT_TRUE(seen);
    m.Shutdown();
    EXPECT_TRUE(slow.finished);
    EXPECT_EQ(0, m.WorkerCount());
    EXPECT_EQ(-1, m.AddJob([](void*) {}, nullptr));
    m.Shutdown();  // a second shutdown does nothing
}

// Idle workers sleep until woken: each must wake for a job queued on it, and for the quit
// request of a shutdown or of its own destructor (a missed wake hangs the test).
TEST(JobWorkers, SleepingWorkersWakeForJobsAndForQuit) {
    static std::atomic<int> done{0};
    done = 0;
    JobManager m(3);
    m.StartWorkers();
    const auto allIdle = [&] {
        for (int i = 0; i < m.WorkerCount(); ++i)
            if (m.Worker(i)->state.load() != kJobWorkerIdle) return false;
        return true;
    };
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(Await(allIdle));
        // Enqueue goes to each worker directly and not through AddJob, so no worker can be left
        // out: round 2, for example, needs a count of 6.
        for (int i = 0; i < m.WorkerCount(); ++i)
            ASSERT_TRUE(m.Worker(i)->Enqueue(MakeJobRunning([](void*) { done.fetch_add(1); })));
        ASSERT_TRUE(Await([&] { return done.load() == 3 * round; }));
    }
    ASSERT_TRUE(Await(allIdle));
    m.Shutdown();

    // This worker has no manager, so its destructor alone must wake the sleeping thread and join
    // it.
    auto* lone = new JobWorker(0);
    ASSERT_TRUE(lone->thread.Start(JobWorker_ThreadProc, lone, "lone", 1));
    ASSERT_TRUE(Await([&] { return lone->state.load() == kJobWorkerIdle; }));
    delete lone;
}

TEST(JobWorkers, ManyProducersAllJobsRun) {
    static std::atomic<int> done{0};
    done = 0;
    JobManager m(3);
    m.StartWorkers();
    Thread producers[4];
    for (Thread& p : producers) {
        ASSERT_TRUE(p.Start([](Thread* self) {
            auto* jm = static_cast<JobManager*>(self->UserData());
            // Four producers add 250 jobs each. The results are not checked here, but a refused or
            // lost job would keep the count below 1000.
            for (int i = 0; i < 250; ++i) jm->AddJob([](void*) { done.fetch_add(1); }, nullptr);
            return 0;
        }, &m, "producer", 1));
    }
    for (Thread& p : producers) p.WaitForExit();
    ASSERT_TRUE(Await([] { return done.load() == 1000; }));
}

TEST(JobManagerIdle, IdleHookReturnsTheTimeLeftNeverBelowZero) {
    JobManager m(1);
    EXPECT_EQ(0, m.IdleHook(0));
    EXPECT_EQ(0, m.IdleHook(-5));
    // The hook takes a time budget and returns what is left of it. The workers are not started and
    // no job is queued, so less than a tenth may be used up.
    std::int64_t left = m.IdleHook(1'000'000);
    EXPECT_LE(left, 1'000'000);
    EXPECT_GT(left, 900'000);
    m.AdvanceFrame();
    m.AdvanceFrame();
    EXPECT_EQ(2, m.Frame());
}

}  // namespace

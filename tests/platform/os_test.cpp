#include "zarnith/platform/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>

namespace {

TEST(PlatformOs, ThreadRunsWithNameCutTo15Bytes) {
    struct Ctx {
        char name[32];
        std::atomic<bool> ran{false};
    } ctx{};
    platform::ThreadHandle h;
    ASSERT_EQ(0, platform::Thread_Create(&h, [](void* u) {
        auto* c = static_cast<Ctx*>(u);
        pthread_getname_np(pthread_self(), c->name, sizeof(c->name));
        c->ran = true;
    }, &ctx, "Job Worker Thread", platform::kPriorityNormal));
    platform::Thread_Join(&h);
    EXPECT_TRUE(ctx.ran);
    EXPECT_STREQ("Job Worker Thre", ctx.name);
    EXPECT_EQ(0u, h.id);
}

TEST(PlatformOs, RecursiveLockReenters) {
    platform::RecursiveLock lock;
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
    lock.Unlock();
}

TEST(PlatformOs, SleepWaitsAtLeastTheTime) {
    auto t0 = platform::Clock_Microseconds();
    platform::Sleep_Microseconds(2000);
    EXPECT_GE(platform::Clock_Microseconds() - t0, 2000);
    EXPECT_GE(platform::Processor_Count(), 1);
}

}  // namespace

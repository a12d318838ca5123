/*
 * Checks the platform layer against the running system: threads, locks, clocks, processes and the
 * working folder. Where possible a result is compared with an independent source, such as
 * pthread_getname_np, getpid or a file that a started program writes. The millisecond source and
 * the current folder belong to the whole process, so the tests that change them put them back for
 * those that follow.
 */
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/os.h"
#include "zarnith/platform/process.h"
#include "zarnith/platform/system_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../foundation/await.h"

namespace {

TEST(PlatformOs, ThreadRunsWithNameCutTo15Bytes) {
    struct Ctx {
        // Larger than the 16 bytes Linux gives a thread name, so the cut checked below cannot come
        // from this buffer.
        char name[32];
        std::atomic<bool> ran{false};
    } ctx{};
    platform::SThreadHandle h;
    // The lambda captures nothing and gets its data through the user pointer. That data is on this
    // stack, so the join has to come before the function returns.
    ASSERT_EQ(0, platform::Thread_Create(&h, [](void* u) {
        auto* c = static_cast<Ctx*>(u);
        pthread_getname_np(pthread_self(), c->name, sizeof(c->name));
        c->ran = true;
    }, &ctx, "Job Worker Thread", platform::kPriorityNormal));
    platform::Thread_Join(&h);
    EXPECT_TRUE(ctx.ran);
    // The 16 bytes include the terminator, so the 17 characters lose their last two, "ad".
    EXPECT_STREQ("Job Worker Thre", ctx.name);
    EXPECT_EQ(0u, h.id);
}

TEST(PlatformOs, RecursiveLockReenters) {
    platform::CRecursiveLock lock;
    lock.Lock();
    // The same thread already holds the lock, which a plain mutex would refuse. Each successful
    // acquire needs its own Unlock.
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

std::uint32_t FixedMilliseconds() { return 0xFFFFFFF0u; }

TEST(PlatformOs, MillisecondClockFollowsTheMonotonicClockUnlessReplaced) {
    // Read between two readings of the microsecond clock, so that a busy machine pausing the
    // test between the reads cannot fail it (unsigned: right across a wrap too).
    const auto before = static_cast<std::uint32_t>(platform::Clock_Microseconds() / 1000);
    const std::uint32_t ms = platform::Clock_Milliseconds();
    const auto after = static_cast<std::uint32_t>(platform::Clock_Microseconds() / 1000);
    // For example, before = 0xFFFFFFFE, ms = 1 and after = 2 give 3 <= 4, although ms is the
    // smaller number.
    EXPECT_LE(ms - before, after - before);
    platform::Clock_SetMillisecondsSource(FixedMilliseconds);
    EXPECT_EQ(platform::Clock_Milliseconds(), 0xFFFFFFF0u);
    platform::Clock_SetMillisecondsSource(nullptr);
    const auto beforeRestored = static_cast<std::uint32_t>(platform::Clock_Microseconds() / 1000);
    const std::uint32_t restored = platform::Clock_Milliseconds();
    const auto afterRestored = static_cast<std::uint32_t>(platform::Clock_Microseconds() / 1000);
    EXPECT_LE(restored - beforeRestored, afterRestored - beforeRestored);
    EXPECT_EQ(platform::Process_GetId(), static_cast<int>(getpid()));
}

// A debugger shows as the tracer in /proc/self/status: a child traced by this test sees one,
// the test itself none.
TEST(PlatformOs, DebuggerIsSeenOnlyWhenTracing) {
    // A process can have only one tracer, and the untraced case needs a test run without one.
    if (platform::Process_DebuggerAttached()) GTEST_SKIP() << "the test itself runs under a debugger";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Status 3 is kept for a refused trace, so the parent can skip instead of fail. _exit
        // leaves out the exit handlers and buffers copied from the parent by fork.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
        raise(SIGSTOP);
        _exit(platform::Process_DebuggerAttached() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "tracing is not allowed here";
    ASSERT_TRUE(WIFSTOPPED(status));
    // The null last argument drops the pending SIGSTOP; passing the signal on would stop the child
    // again and the next waitpid would not see an exit.
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A started program runs on its own (found on the search path, its arguments passed whole); a
// program that does not exist is reported, not left as a child that failed.
TEST(PlatformOs, StartsProgramsDetached) {
    char folder[] = "/tmp/zarnith-start-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string marker = std::string(folder) + "/ran with spaces";
    // With sh -c the first argument after the script becomes $0. The marker's name contains
    // spaces, so an argument split on the way would create some other file.
    const char* argv[] = {"sh", "-c", "echo done > \"$0\"", marker.c_str(), nullptr};
    ASSERT_TRUE(platform::Process_StartDetached(argv[0], argv));
    // The child's file appears unless the child never ran.
    EXPECT_TRUE(testwait::Await(
        [&] { return platform::Path_GetKind(marker.c_str(), true) == platform::ePathKind::kFile; }));
    const char* missing[] = {"zarnith-no-such-program", nullptr};
    EXPECT_FALSE(platform::Process_StartDetached(missing[0], missing));
    // rmdir removes only an empty folder, so the marker goes first.
    std::remove(marker.c_str());
    rmdir(folder);
}

TEST(PlatformOs, WorkingFolderAndMachineFacts) {
    char saved[4096];
    ASSERT_TRUE(platform::Directory_GetCurrent(saved, sizeof(saved)));
    ASSERT_TRUE(platform::Directory_SetCurrent("/"));
    char now[4096];
    ASSERT_TRUE(platform::Directory_GetCurrent(now, sizeof(now)));
    EXPECT_STREQ(now, "/");
    EXPECT_FALSE(platform::Directory_SetCurrent("/zarnith-no-such-folder"));
    EXPECT_FALSE(platform::Directory_SetCurrent(nullptr));
    ASSERT_TRUE(platform::Directory_SetCurrent(saved));

    // Both start below the accepted range, so a call that returns true without filling them in
    // fails the checks.
    int major = 0, minor = -1;
    ASSERT_TRUE(platform::OS_GetKernelVersion(&major, &minor));
    EXPECT_GE(major, 2);
    EXPECT_GE(minor, 0);
    EXPECT_GT(platform::Process_GetPrivateBytes(), 0);
}

}  // namespace

/*
 * Checks MemoryManager through its public calls: pools for small sizes and one large class, the
 * heap for the rest, and the counters over both. IsAllocated is true for heap blocks alone, so the
 * tests use it to tell where a block came from. Counters, pools, the out-of-memory handler and the
 * locks are shared by the whole process. Tests therefore compare counters with a snapshot taken
 * shortly before, and remove a handler or callback once they are done with it. Later tests cover
 * threads, a forked child and operator new.
 */
#include "zarnith/foundation/memory_manager.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pool tests run against the pools in every build; sanitizer builds only leave them off
// for the rest of the program.
class MemoryManagerTest : public ::testing::Test {
protected:
    // Runs once for the suite, not for each test, so pools keep the elements that earlier tests
    // freed. A test cannot assume empty pools or counters at zero.
    static void SetUpTestSuite() {
        MemoryManager::Init();
        MemoryManager::EnablePools();
    }
};

using SCounters = MemoryManager::SCounters;

// Compares byte by byte, so it suits blocks of any type and alignment. A length of zero gives
// true.
bool AllZero(const void* p, std::size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

TEST_F(MemoryManagerTest, SizeClassesAndTheHeap) {
    struct Case {
        std::size_t size;
        std::size_t elementSize;  // 0: a heap block
    };
    // Sizes up to 512 round up to a power of two of at least 8, so 129 takes a 256-byte element.
    // From 513 up blocks come from the heap, except for exactly 16384, which has a pool of its
    // own: its neighbours 16383 and 16385 do not use it.
    const Case cases[] = {
        {1, 8},      {8, 8},      {9, 16},         {16, 16}, {17, 32},        {64, 64},         {65, 128},
        {129, 256},  {300, 512},  {512, 512},      {513, 0}, {16383, 0},      {16384, 16384},   {16385, 0},
        {100000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const SCounters before = MemoryManager::GetCounters();
        void* p = MEM_ALLOC(c.size);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(AllZero(p, c.size));
        if (c.elementSize == 0) {
            EXPECT_TRUE(MemoryManager::IsAllocated(p));
            const SCounters after = MemoryManager::GetCounters();
            // The heap total counts the bytes asked for, without any bookkeeping around the block.
            EXPECT_EQ(before.heapBytes + static_cast<std::int64_t>(c.size), after.heapBytes);
            EXPECT_EQ(before.heapBlocks + 1, after.heapBlocks);
        } else {
            EXPECT_FALSE(MemoryManager::IsAllocated(p));
            EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % c.elementSize) << "elements align to their size";
            // ReAlloc keeps the block exactly when the new size is its element size.
            EXPECT_EQ(p, MEM_REALLOC(p, c.elementSize));
        }
        // Taken while the block is held because the allocation may have made a new pool block,
        // which stays after the free. A pooled case is therefore compared with this snapshot and a
        // heap case with the earlier one.
        const SCounters held = MemoryManager::GetCounters();
        MEM_FREE(p);
        // Releasing an element leaves the heap alone (its pool keeps its blocks).
        EXPECT_EQ(c.elementSize ? held.heapBytes : before.heapBytes, MemoryManager::GetCounters().heapBytes);
    }
}

TEST_F(MemoryManagerTest, ZeroBytesGiveNullAndNoHandlerCall) {
    static int calls;
    // The handler captures nothing, so the counter is static, and it is reset here in case the
    // test is repeated in one process.
    calls = 0;
    MemoryManager::SetOutOfMemoryHandler([](const char*, int) { ++calls; });
    EXPECT_EQ(nullptr, MEM_ALLOC(0));
    EXPECT_EQ(nullptr, MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, MEM_REALLOC(nullptr, 0));
    EXPECT_EQ(0, calls);
    MemoryManager::SetOutOfMemoryHandler(nullptr);
}

TEST_F(MemoryManagerTest, FailedAllocationCallsTheHandlerWithTheSize) {
    static int calls;
    static std::string text;
    static int code;
    calls = 0;
    MemoryManager::SetOutOfMemoryHandler([](const char* t, int c) {
        ++calls;
        text = t;
        code = c;
    });
    // So close to the top of the range that no request of this size can be met, and adding more
    // than 8 bytes to it would wrap around.
    const std::size_t huge = SIZE_MAX - 8;
    // A failure with a handler set also prints the usage report, so standard output is captured
    // both to check it and to keep it out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, MEM_ALLOC(huge));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, calls);
    EXPECT_EQ("Memory allocation failed: Attempting to allocate " + std::to_string(huge) + " bytes\n", text);
    EXPECT_EQ(1, code);
    EXPECT_NE(std::string::npos, printed.find("Total memory used = "));
    EXPECT_NE(std::string::npos, printed.find("Peak memory used = "));

    // Without a handler the failure is just null.
    MemoryManager::SetOutOfMemoryHandler(nullptr);
    EXPECT_EQ(nullptr, MEM_ALLOC(huge));
    EXPECT_EQ(1, calls);
}

TEST_F(MemoryManagerTest, HandlerThatThrowsLeavesTheManagerUsable) {
    MemoryManager::SetOutOfMemoryHandler([](const char* t, int) { throw std::runtime_error(t); });
    testing::internal::CaptureStdout();
    EXPECT_THROW(MEM_ALLOC(SIZE_MAX - 8), std::runtime_error);
    // The exception skips nothing here: the capture must still be ended, or later output would be
    // swallowed. Its text is not needed.
    testing::internal::GetCapturedStdout();
    MemoryManager::SetOutOfMemoryHandler(nullptr);
    // The lock must have been released: another thread can still allocate.
    std::thread([] {
        // Done on another thread because the thread that failed could re-enter a recursive lock it
        // still held. If the lock were held, this call would block and the join would hang.
        void* p = MEM_ALLOC(600);
        EXPECT_NE(nullptr, p);
        MEM_FREE(p);
    }).join();
}

TEST_F(MemoryManagerTest, ZeroFillClearsAReusedElement) {
    // 40 bytes take a 64-byte element, so filling 64 bytes stays inside it. The next zeroed
    // request must clear the whole element, not just the 40 bytes asked for.
    auto* p = static_cast<unsigned char*>(MEM_ALLOC_NOCLEAR(40));
    std::memset(p, 0xAB, 64);  // the whole 64-byte element
    MEM_FREE(p);
    void* q = MEM_ALLOC(40);
    EXPECT_EQ(p, q) << "a pool gives back the element freed last";
    EXPECT_TRUE(AllZero(q, 64));
    MEM_FREE(q);
}

TEST_F(MemoryManagerTest, ReAllocKeepsContentsAndZeroesGrowth) {
    auto* p = static_cast<unsigned char*>(MEM_ALLOC(600));
    // The factor 7 is odd, so the pattern repeats only after 256 bytes, and contents copied from a
    // slightly wrong offset would show.
    for (int i = 0; i < 600; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
    EXPECT_EQ(p, MEM_REALLOC(p, 600));

    auto* q = static_cast<unsigned char*>(MEM_REALLOC(p, 1000));
    ASSERT_NE(nullptr, q);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7 + 1), q[i]) << i;
    EXPECT_TRUE(AllZero(q + 600, 400));

    // Shrinking into a pool element and growing back out of it.
    auto* r = static_cast<unsigned char*>(MEM_REALLOC(q, 100));
    EXPECT_FALSE(MemoryManager::IsAllocated(r));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7 + 1), r[i]) << i;
    // The zero check starts at byte 100, not at 128, so the 28 spare bytes of the old element may
    // not bring stale contents along.
    auto* s = static_cast<unsigned char*>(MEM_REALLOC(r, 700));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 7 + 1), s[i]) << i;
    EXPECT_TRUE(AllZero(s + 100, 600)) << "bytes past the old 128-byte element are zero";

    // A new size of zero frees the block and returns null: one block and its 700 bytes leave the
    // totals.
    const SCounters before = MemoryManager::GetCounters();
    EXPECT_EQ(nullptr, MEM_REALLOC(s, 0));
    EXPECT_EQ(before.heapBlocks - 1, MemoryManager::GetCounters().heapBlocks);
    EXPECT_EQ(before.heapBytes - 700, MemoryManager::GetCounters().heapBytes);

    void* fresh = MEM_REALLOC(nullptr, 24);
    ASSERT_NE(nullptr, fresh);
    EXPECT_TRUE(AllZero(fresh, 24));
    void* into = fresh;
    EXPECT_EQ(into, MemoryManager::ReAllocInto(&into, 32, __FILE__, __LINE__)) << "24 bytes are a 32-byte element";
    // 2000 bytes do not fit the 32-byte element, so the block moves and the new address is stored
    // through the first argument. The check on the next line would fail on the old pooled address.
    EXPECT_NE(nullptr, MemoryManager::ReAllocInto(&into, 2000, __FILE__, __LINE__));
    EXPECT_TRUE(MemoryManager::IsAllocated(into));
    MEM_FREE(into);
}

// Large unzeroed growth maps the new pages ahead of use: the old bytes stay, every new page
// takes writes, at both ends of the block and across the page edges of the old end.
TEST_F(MemoryManagerTest, LargeUnzeroedGrowthKeepsContents) {
    // Neither size is a multiple of 4096: the old one is 75 pages of 4 KiB and 24 bytes, the new
    // one 512 pages and 8 bytes. Both ends thus fall inside a page.
    constexpr std::size_t kOld = 300 * 1024 + 24, kNew = 2 * 1024 * 1024 + 8;
    auto* p = static_cast<unsigned char*>(MemoryManager::ReAlloc(nullptr, kOld, __FILE__, __LINE__, false));
    ASSERT_NE(nullptr, p);
    for (std::size_t i = 0; i < kOld; ++i) p[i] = static_cast<unsigned char>(i * 13 + 5);
    auto* q = static_cast<unsigned char*>(MemoryManager::ReAlloc(p, kNew, __FILE__, __LINE__, false));
    ASSERT_NE(nullptr, q);
    for (std::size_t i = 0; i < kOld; ++i) ASSERT_EQ(static_cast<unsigned char>(i * 13 + 5), q[i]) << i;
    // The step is a little below 4096, so no 4 KiB page is skipped and the offset within the page
    // shifts each time. The last byte is written separately because the steps may pass over it.
    for (std::size_t i = kOld; i < kNew; i += 4093) q[i] = 1;
    q[kNew - 1] = 2;
    EXPECT_EQ(2, q[kNew - 1]);
    MEM_FREE(q);
}

TEST_F(MemoryManagerTest, ReAllocOfAForeignBlockStops) {
    void* foreign = std::malloc(64);
    // The death test runs the call in a child process, so the block is still valid here and goes
    // back to the C library that made it.
    EXPECT_DEATH(MEM_REALLOC(foreign, 128), "");
    std::free(foreign);
}

TEST_F(MemoryManagerTest, AlignedBlocksComeFromTheHeapAndFreeTheRawBlock) {
    struct Case {
        std::size_t size;
        std::size_t alignment;
    };
    // The small cases, such as 8 bytes aligned to 16, would fit a pool element by size, but an
    // aligned request goes to the heap all the same.
    const Case cases[] = {{1000, 128}, {20, 64}, {8, 16}, {16384, 4096}, {300, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.alignment);
        const SCounters before = MemoryManager::GetCounters();
        void* p = MemoryManager::AllocAligned(c.size, c.alignment, __FILE__, __LINE__, true);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(p) % c.alignment);
        EXPECT_TRUE(AllZero(p, c.size));
        // Fills the block to its last byte, so the free below works only if what it needs to find
        // the raw block lies outside the caller's bytes.
        std::memset(p, 0xCD, c.size);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        const SCounters during = MemoryManager::GetCounters();
        // The raw block has room to move up to the next boundary: 1000 bytes aligned to 128 count
        // as 1000 + 127 = 1127.
        EXPECT_EQ(before.heapBytes + static_cast<std::int64_t>(c.size + c.alignment - 1), during.heapBytes);
        EXPECT_EQ(before.heapBlocks + 1, during.heapBlocks);
        MEM_FREE(p);
        const SCounters after = MemoryManager::GetCounters();
        EXPECT_EQ(before.heapBytes, after.heapBytes);
        EXPECT_EQ(before.heapBlocks, after.heapBlocks);
    }
    // An alignment must be a power of two, so 48 and 0 are refused with null.
    EXPECT_EQ(nullptr, MemoryManager::AllocAligned(64, 48, __FILE__, __LINE__));
    EXPECT_EQ(nullptr, MemoryManager::AllocAligned(64, 0, __FILE__, __LINE__));
}

TEST_F(MemoryManagerTest, ReAllocOfAnAlignedBlockStaysInsideIt) {
    auto* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(1000, 256, __FILE__, __LINE__, false));
    for (int i = 0; i < 1000; ++i) p[i] = static_cast<unsigned char>(i);
    // The raw block is 1000 + 255 = 1255 bytes and the aligned address may lie up to 255 bytes
    // into it. Copying 1255 bytes from that address could run past the end, so the copy must stop
    // at the end of the raw block. The alignment of the new block is not checked.
    auto* q = static_cast<unsigned char*>(MEM_REALLOC(p, 3000));
    ASSERT_NE(nullptr, q);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(i), q[i]) << i;
    MEM_FREE(q);
}

TEST_F(MemoryManagerTest, IsAllocatedKnowsOnlyItsOwnHeapBlocks) {
    void* pooled = MEM_ALLOC(24);
    void* heap = MEM_ALLOC(600);
    void* foreign = std::malloc(600);
    static const char literal[] = "not from the heap at all";
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
    EXPECT_FALSE(MemoryManager::IsAllocated(pooled));
    EXPECT_TRUE(MemoryManager::IsAllocated(heap));
    EXPECT_FALSE(MemoryManager::IsAllocated(foreign));
    // Points 8 bytes into the array, so the bytes just before the address can be read, as they can
    // for a real block.
    EXPECT_FALSE(MemoryManager::IsAllocated(const_cast<char*>(literal + 8)));
    MEM_FREE(pooled);
    MEM_FREE(heap);
    MEM_FREE(nullptr);
    MEM_FREE(foreign);  // handed on to the C library; a leak checker would flag it otherwise
}

TEST_F(MemoryManagerTest, TotalsReturnToTheStartAndThePeakStays) {
    const SCounters start = MemoryManager::GetCounters();
    // None of these sizes has a pool class, 16383 being one short of 16384, so each one adds to
    // the heap totals. The sum is 1170559 bytes.
    const std::size_t sizes[] = {600, 5000, 100000, 16383, 1 << 20};
    void* blocks[5];  // no container: its own allocations would move the totals
    std::int64_t sum = 0;
    for (int i = 0; i < 5; ++i) {
        blocks[i] = MEM_ALLOC_NOCLEAR(sizes[i]);
        sum += static_cast<std::int64_t>(sizes[i]);
    }
    const SCounters full = MemoryManager::GetCounters();
    EXPECT_EQ(start.heapBytes + sum, full.heapBytes);
    EXPECT_EQ(start.heapBlocks + 5, full.heapBlocks);
    EXPECT_GE(full.heapPeak, full.heapBytes);
    for (void* p : blocks) MEM_FREE(p);
    const SCounters end = MemoryManager::GetCounters();
    EXPECT_EQ(start.heapBytes, end.heapBytes);
    EXPECT_EQ(start.heapBlocks, end.heapBlocks);
    // Freeing lowers the totals but never the peak, and nothing in between allocates enough to
    // raise it.
    EXPECT_EQ(full.heapPeak, end.heapPeak);
}

TEST_F(MemoryManagerTest, UsageReportGoesToTheCallbackAndTheSecondConsole) {
    struct Seen {
        int calls = 0;
        std::string key;
    } seen;
    testing::internal::CaptureStdout();
    // The user pointer comes back unchanged in the callback, which lets a lambda without captures
    // fill a local struct.
    MemoryManager::ReportUsage(
        [](void* user, const char* key, std::int64_t) {
            auto* s = static_cast<Seen*>(user);
            ++s->calls;
            s->key = key;
        },
        &seen, true);
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "quiet prints nothing";
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ("totalUsed", seen.key);

    testing::internal::CaptureStdout();
    MemoryManager::ReportUsage(nullptr, nullptr, false);
    const std::string out = testing::internal::GetCapturedStdout();
    long long total = 0, totalHex = 0, peak = 0, peakHex = 0;
    float totalMb = 0, peakMb = 0;
    // Six converted values mean that both lines have the expected shape. Each total is printed in
    // decimal and in hex, so the two must agree.
    ASSERT_EQ(6, std::sscanf(out.c_str(),
                             "Total memory used = %lld(0x%llx) bytes %fMB\nPeak memory used = %lld(0x%llx) bytes %fMB\n",
                             &total, &totalHex, &totalMb, &peak, &peakHex, &peakMb))
        << out;
    EXPECT_EQ(total, totalHex);
    EXPECT_EQ(peak, peakHex);
    EXPECT_EQ(MemoryManager::GetCounters().heapPeak, peak);
    // A megabyte is 1048576 bytes here, and the tolerance allows for rounding in the printed
    // figure.
    EXPECT_NEAR(static_cast<double>(peak) / 1048576.0, peakMb, 0.01);
}

TEST_F(MemoryManagerTest, PoolBytesFollowFreeElements) {
    void* p = MEM_ALLOC(200);  // a 256-byte element; makes the class's block if needed
    // Read after the allocation, so a pool block made for it is already included. Pool bytes count
    // free elements at full size, so the free adds 256 and not 200.
    const std::int64_t before = MemoryManager::GetPoolBytes();
    MEM_FREE(p);
    EXPECT_EQ(before + 256, MemoryManager::GetPoolBytes());
}

TEST_F(MemoryManagerTest, PlainForms) {
    // The product of count and size is larger than SIZE_MAX, which must give null and not a block
    // of the wrapped size.
    EXPECT_EQ(nullptr, MemoryManager_Calloc(SIZE_MAX / 2, 4));
    auto* zeros = static_cast<int*>(MemoryManager_Calloc(100, sizeof(int)));
    ASSERT_NE(nullptr, zeros);
    EXPECT_TRUE(AllZero(zeros, 100 * sizeof(int)));
    // Grows from 400 to 800 bytes, and the added half must be zero too.
    zeros = static_cast<int*>(MemoryManager_Realloc(zeros, 200 * sizeof(int)));
    EXPECT_TRUE(AllZero(zeros, 200 * sizeof(int)));
    MemoryManager_Free(zeros);

    char* copy = MemoryManager_Strdup("labelled region");
    EXPECT_STREQ("labelled region", copy);
    MemoryManager_Free(copy);
    EXPECT_EQ(nullptr, MemoryManager_Strdup(nullptr));
    void* raw = MemoryManager_Malloc(33);
    EXPECT_NE(nullptr, raw);
    MemoryManager_Free(raw);
}

TEST_F(MemoryManagerTest, ThreadsShareTheManager) {
    // Give every class more free elements than the threads keep alive at once, so no pool
    // block is made during the run and the heap totals must come back exactly.
    for (std::size_t size = 8; size <= 512; size *= 2) {
        std::vector<void*> warm;
        for (int i = 0; i < 4000; ++i) warm.push_back(MEM_ALLOC_NOCLEAR(size));
        for (void* p : warm) MEM_FREE(p);
    }
    // Taken after the warm-up, so the pool blocks made there are already part of the starting
    // totals.
    const SCounters start = MemoryManager::GetCounters();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<unsigned char*> live;
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 1 to 1500, so the threads mix pool elements and heap blocks, and
                // the term with t makes their sequences differ.
                const std::size_t size = static_cast<std::size_t>((i * 37 + t * 11) % 1500 + 1);
                auto* p = static_cast<unsigned char*>(MEM_ALLOC(size));
                ASSERT_NE(nullptr, p);
                // Each thread marks the first and last byte with its own number. If two threads
                // were given overlapping memory, the check of the first byte at the end could find
                // a foreign number.
                p[0] = static_cast<unsigned char>(t);
                p[size - 1] = static_cast<unsigned char>(t);
                live.push_back(p);
                // Every third step frees the oldest block: 2000 steps free 666, so a thread
                // reaches the end with 1334 live blocks.
                if (i % 3 == 2) {
                    MEM_FREE(live.front());
                    live.erase(live.begin());
                }
            }
            for (unsigned char* p : live) {
                EXPECT_EQ(t, p[0]);
                MEM_FREE(p);
            }
        });
    }
    for (auto& th : threads) th.join();
    const SCounters end = MemoryManager::GetCounters();
    EXPECT_EQ(start.heapBytes, end.heapBytes);
    EXPECT_EQ(start.heapBlocks, end.heapBlocks);
}

TEST_F(MemoryManagerTest, StringLockIsRecursiveAndSeparate) {
    MemoryManagerMutex_Create();
    // A second Create must do no harm, as either user of the lock may call it first.
    MemoryManagerMutex_Create();
    MemoryManagerMutex_Enter();
    MemoryManagerMutex_Enter();
    // The allocator's lock is a different lock: another thread allocates meanwhile.
    std::thread([] {
        void* p = MEM_ALLOC(700);
        EXPECT_NE(nullptr, p);
        MEM_FREE(p);
    }).join();
    MemoryManagerMutex_Leave();
    MemoryManagerMutex_Leave();
    // The lock is free for another thread only if two Leave calls undo two Enter calls. With one
    // level left over, this thread would block and the join would hang.
    std::thread([] {
        MemoryManagerMutex_Enter();
        MemoryManagerMutex_Leave();
    }).join();
}

// Forks while this thread holds the string lock and the allocator's lock (the free-bytes query
// runs under it), taken in the program's order; the child allocates, takes the string lock and
// answers one byte. The child has no thread that could release locks the parent held, so
// without fresh locks it never answers: the minute's wait only fails a hung child.
bool g_childAnswered = false;
std::int64_t ForkAndAllocateInTheChild() {
    int answer[2];
    if (::pipe(answer) != 0) return 0;
    const pid_t child = ::fork();
    // The child leaves with _exit, so it runs no exit handlers and none of the test program's
    // remaining code. Its allocations cover a pool element, a heap block and operator new.
    if (child == 0) {
        void* p = MEM_ALLOC(100);
        void* q = MEM_ALLOC(40000);
        int* r = new int[8];
        MemoryManagerMutex_Enter();
        MemoryManagerMutex_Leave();
        const char ok = (p && q && r) ? 1 : 0;
        delete[] r;
        MEM_FREE(q);
        MEM_FREE(p);
        ::_exit(::write(answer[1], &ok, 1) == 1 ? 0 : 1);
    }
    ::close(answer[1]);
    // The parent has closed its own write end by now, so a child that dies without answering
    // closes the pipe. Then poll returns at once and read gets 0 bytes, which counts as no answer.
    pollfd wait{answer[0], POLLIN, 0};
    char ok = 0;
    g_childAnswered = ::poll(&wait, 1, 60000) == 1 && ::read(answer[0], &ok, 1) == 1 && ok == 1;
    ::close(answer[0]);
    if (child > 0) {
        // A hung child must be killed before the wait, which would otherwise never return.
        if (!g_childAnswered) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    // The return value is what the query takes as the free bytes, and 0 adds nothing.
    return 0;
}

TEST_F(MemoryManagerTest, AForkedChildAllocatesWhatEverTheParentHeld) {
    MemoryManager::SetRValuePoolBytes(ForkAndAllocateInTheChild);
    std::int64_t total = 0, pool = 0, peak = 0;
    // The string lock is taken first. GetHeapUsage then takes the allocator's lock and calls the
    // function set above, so the fork happens with both held.
    MemoryManagerMutex_Enter();
    MemoryManager::GetHeapUsage(&total, &pool, &peak);
    MemoryManagerMutex_Leave();
    // Removed again at once, or the next usage query would fork another child.
    MemoryManager::SetRValuePoolBytes(nullptr);
    EXPECT_TRUE(g_childAnswered);
}

TEST_F(MemoryManagerTest, OperatorNewZeroesAndUsesTheManager) {
#if defined(ZARNITH_SYSTEM_HEAP)
    GTEST_SKIP() << "operator new belongs to the C++ runtime in system-heap builds";
#else
    struct Big {
        unsigned char bytes[600];
    };
    Big* big = new Big;  // default-initialised: the zero comes from operator new
    EXPECT_TRUE(MemoryManager::IsAllocated(big));
    EXPECT_TRUE(AllZero(big->bytes, sizeof(big->bytes)));
    delete big;
    int* small = new int[4];
    EXPECT_FALSE(MemoryManager::IsAllocated(small)) << "16 bytes come from a pool";
    delete[] small;
    // The language requires a distinct non-null address for each array of length zero. MEM_ALLOC
    // gives null for zero bytes, so operator new cannot pass the size on as it is.
    char* a = new char[0];
    char* b = new char[0];
    EXPECT_NE(a, b);
    delete[] a;
    delete[] b;
    // An alignment above the default makes new and delete use their aligned forms, which are
    // separate functions from those used above.
    struct alignas(256) Wide {
        char c[300];
    };
    Wide* w = new Wide;
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(w) % 256);
    delete w;
#endif
}

}  // namespace

// The "GC Thread": releases the objects a sweep found unreachable while the next frames run.
// It may free memory but never changes a reference count, never touches the value pool's fast
// chain or the main free lists and never runs script code: what it cannot do goes into the
// decref list and its own free lists, which the main thread applies once the thread is idle.
//
// Protocol: the main thread fills the hand-over list, then raises requested (release); the
// thread reads requested (acquire), releases the listed objects, then raises done (release);
// the main thread reads done (acquire) before it touches any of those lists again.
#include <algorithm>
#include <atomic>
#include <thread>

#include "gc_internal.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/thread.h"
#include "zarnith/platform/os.h"
#include "zarnith/value/array.h"
#include "zarnith/value/object.h"
#include "zarnith/value/ref_string.h"
#include "zarnith/value/rvalue_pool.h"

namespace {

constexpr std::int64_t kMaxRoundMicroseconds = 40000;
// The sleep drops at once to this share of the time left, and otherwise rises towards it by
// the second share of the difference each round.
constexpr double kSleepDrop = 0.7;
constexpr double kSleepRise = 0.02;

struct SHandOverList {
    QVObjectBase** m_objects = nullptr;
    std::int32_t m_count = 0;
    std::int32_t m_capacity = 0;
    std::int32_t m_lastHanded = 0;
};

struct SThreadFreeList {
    QVObjectBase* m_head = nullptr;
    QVObjectBase* m_tail = nullptr;
};

SHandOverList g_handOver;
std::atomic<std::uint32_t> g_requested{0};
std::atomic<std::uint32_t> g_done{0};
GCDecRefList g_decRefs;
SThreadFreeList g_threadFree[OBJECT_KIND_MAX];
std::atomic<std::int64_t> g_collectionTime{0};
std::atomic<double> g_frameRate{60.0};
std::atomic<bool> g_holdForTest{false};
Thread* g_thread = nullptr;

// Kinds whose release by the thread leaves the object for reuse rather than deleting it.
bool ThreadKeepsKind(std::int32_t kind) {
    return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_SCRIPTREF ||
           kind == OBJECT_KIND_PROPERTY;
}

void ReleaseOnThread(QVObjectBase* object) {
    // Read before the release: other kinds delete themselves in it.
    const std::int32_t kind = object->m_kind;
    object->Free(false, &g_decRefs);
    if (!ThreadKeepsKind(kind)) return;
    SThreadFreeList& list = g_threadFree[kind];
    object->m_pPrevObject = nullptr;
    object->m_pNextObject = list.m_head;
    list.m_head = object;
    if (!list.m_tail) list.m_tail = object;
}

int GC_ThreadProc(Thread* thread) {
    bool first = true;
    bool measured = false;
    std::int64_t previousStart = 0;
    double sleep = 0.0;
    while (!thread->QuitRequested()) {
        const std::int64_t start = platform::Clock_Microseconds();
        const bool waiting = g_done.load(std::memory_order_relaxed) < g_requested.load(std::memory_order_acquire) &&
                             !g_holdForTest.load(std::memory_order_relaxed);
        std::int64_t deadline = start;
        if (!first)
            deadline = start + GCThread_RoundLength(start - previousStart, waiting,
                                                    g_frameRate.load(std::memory_order_relaxed));
        if (waiting) {
            const std::int32_t count = g_handOver.m_lastHanded;
            for (std::int32_t i = 0; i < count; ++i) ReleaseOnThread(g_handOver.m_objects[i]);
            g_done.fetch_add(1, std::memory_order_release);
        }
        if (!first) {
            const std::int64_t now = platform::Clock_Microseconds();
            g_collectionTime.store(now - start, std::memory_order_relaxed);
            if (!measured) {
                sleep = 0.0;
                measured = true;
            } else {
                sleep = GCThread_NextSleep(sleep, static_cast<double>(deadline - now));
            }
            platform::Sleep_Microseconds(static_cast<std::int64_t>(sleep));
        }
        previousStart = start;
        first = false;
    }
    return 0;
}

void SpliceThreadFreeLists() {
    for (std::int32_t kind = 0; kind < OBJECT_KIND_MAX; ++kind) {
        SThreadFreeList& list = g_threadFree[kind];
        if (!list.m_head) continue;
        QVObjectBase*& head = QVObjectBase_FreeListHead(kind);
        list.m_tail->m_pNextObject = head;
        if (head) head->m_pPrevObject = list.m_tail;
        head = list.m_head;
        list = SThreadFreeList{};
    }
}

}  // namespace

std::int64_t GCThread_RoundLength(std::int64_t sincePreviousRound, bool handOverWaiting, double frameRate) {
    if (frameRate < 2.0) frameRate = 1.0;
    const auto frame = static_cast<std::int64_t>(1000000.0 / frameRate);
    const std::int64_t wanted = handOverWaiting ? sincePreviousRound : frame;
    return std::min({wanted, frame, kMaxRoundMicroseconds});
}

double GCThread_NextSleep(double sleep, double timeLeft) {
    if (kSleepDrop * timeLeft < sleep)
        sleep = kSleepDrop * timeLeft;
    else
        sleep += kSleepRise * (timeLeft - sleep);
    return std::max(sleep, 0.0);
}

void GCThread_AddToHandOver(QVObjectBase* object) {
    SHandOverList& h = g_handOver;
    if (h.m_count == h.m_capacity) {
        h.m_capacity = h.m_capacity ? h.m_capacity * 2 : 1;
        h.m_objects = static_cast<QVObjectBase**>(
            MEM_REALLOC(h.m_objects, sizeof(QVObjectBase*) * static_cast<std::size_t>(h.m_capacity)));
    }
    h.m_objects[h.m_count++] = object;
}

void GC_StartThread() {
    if (g_thread && g_thread->IsRunning()) return;
    if (!g_thread) g_thread = new Thread();
    g_thread->Start(&GC_ThreadProc, nullptr, "GC Thread", platform::kPriorityNormal);
}

void GC_StopThread() {
    if (!g_thread) return;
    GC_WaitForThread();
    GC_ProcessDeferredLists();
    g_thread->RequestQuit();
    g_thread->WaitForExit();
}

bool GC_IsThreadRunning() { return g_thread && g_thread->IsRunning(); }

void GC_HandOverToThread() {
    if (g_handOver.m_count > 0) {
        g_handOver.m_lastHanded = g_handOver.m_count;
        g_requested.fetch_add(1, std::memory_order_release);
    } else {
        g_collectionTime.store(0, std::memory_order_relaxed);
    }
}

bool GC_IsThreadIdle() {
    return g_done.load(std::memory_order_acquire) >= g_requested.load(std::memory_order_relaxed);
}

void GC_WaitForThread() {
    while (!GC_IsThreadIdle()) {
        // A thread that has ended can finish nothing; the stop path drains it before it ends.
        if (!GC_IsThreadRunning()) return;
        std::this_thread::yield();
    }
}

void GC_ApplyDecRefList(GCDecRefList* list) {
    for (std::int32_t i = list->m_count - 1; i >= 0; --i) {
        RValue* value = list->m_values[i];
        switch (value->kind & RVALUE_KIND_MASK) {
            case eRValueKind_array:
                if (value->pArray) --value->pArray->m_refCount;
                break;
            case eRValueKind_string:
                RValue_Free(value);
                break;
            default:
                Console_Main().Output("Invalid rval found in decref list\n");
                break;
        }
        value->v64 = 0;
        value->flags = 0;
        value->kind = eRValueKind_unset;
        if (list->m_pooled[i]) RValuePool_Free(value, list);
    }
    for (std::int32_t i = list->m_arrayCount - 1; i >= 0; --i) {
        if (RefDynamicArrayOfRValue* array = list->m_arrays[i])
            delete array;
        else
            Console_Main().Output("NULL array found in free list\n");
    }
    RValuePool_SpliceChain(list->m_cellHead, list->m_cellTail, list->m_cellCount);
    list->m_cellHead = nullptr;
    list->m_cellTail = nullptr;
    list->m_cellCount = 0;
    list->m_count = 0;
    list->m_arrayCount = 0;
}

void GC_ProcessDeferredLists() {
    if (!GC_IsThreadIdle()) return;
    SpliceThreadFreeLists();
    GC_ApplyDecRefList(&g_decRefs);
    g_handOver.m_count = 0;
    g_handOver.m_lastHanded = 0;
}

void GC_SetFrameRate(double framesPerSecond) { g_frameRate.store(framesPerSecond, std::memory_order_relaxed); }

std::int64_t GC_GetCollectionTime() { return g_collectionTime.load(std::memory_order_relaxed); }

void GC_HoldThreadForTest(bool hold) { g_holdForTest.store(hold, std::memory_order_relaxed); }

// Collection cost per frame: a live set held from the global object (100k or 1M structs, each
// with a string and a number member, in arrays of 1000) and 10k short-lived structs made every
// frame. Each iteration is one frame; only the GC_Collect(-1) call is timed, after warm-up
// frames in which the policy has promoted the live set (their worst frame is reported too). With the collector thread the
// rest of the frame (while the thread releases the previous frame's garbage) is simulated by
// waiting for it untimed; without it the main thread releases everything itself.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/array.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/platform/os.h"
#include "zarnith/value/property.h"

#include "../collector_start.h"

namespace {

constexpr int kShortLivedPerFrame = 10000;
constexpr int kWarmUpFrames = 250;
constexpr int kGroupSize = 1000;

void EnsurePools() {
    static const bool enabled = [] {
        MemoryManager::Init();
        MemoryManager::EnablePools();
        return true;
    }();
    (void)enabled;
}

struct World {
    explicit World(std::int64_t live, bool useThread) {
        g_GCSettings = SGCSettings{};
        g_GCSettings.m_useThread = useThread;
        g_GCCollector = SGCCollectorState{};
        Bench_MakeGlobalAndRoot();
        if (useThread) GC_StartThread();

        RValue text;
        RValue_CreateString(&text, "live");
        for (std::int64_t made = 0, group = 0; made < live; ++group) {
            RValue list = RValue_Undefined();
            const std::int64_t count = std::min<std::int64_t>(kGroupSize, live - made);
            {
                CGCOwnerScope owner(g_pGlobal);
                RValue_CreateArray(&list);
            }
            list.pArray->SetLength(static_cast<std::int32_t>(count));
            for (std::int64_t i = 0; i < count; ++i, ++made) {
                QVObjectBase* object = RValue_NewStruct();
                object->AddRValue("name", &text, eRValueFlag_Default);
                object->AddReal("index", static_cast<double>(made), eRValueFlag_Default);
                RValue value = {};
                value.pObj = object;
                value.kind = eRValueKind_object;
                Array_SetElement(&list, &value, nullptr, static_cast<std::int32_t>(i));
            }
            g_pGlobal->AddRValue(("live" + std::to_string(group)).c_str(), &list, eRValueFlag_Default);
            RValue_Free(&list);
        }
        RValue_Free(&text);
        for (int frame = 0; frame < kWarmUpFrames; ++frame) {
            MakeGarbage();
            Settle();
            const std::int64_t start = platform::Clock_Microseconds();
            GC_Collect(-1);
            m_worstWarmUpFrame = std::max(m_worstWarmUpFrame, platform::Clock_Microseconds() - start);
        }
    }

    ~World() {
        GC_StopThread();
        GC_Finish();
        for (GCGeneration& g : g_GCGenerations)
            if (g.m_rememberedSet) g.m_rememberedSet->Clear();
        GC_Collect(GC_LOAD_GENERATION);
        GC_WaitForThread();
        GC_ProcessDeferredLists();
        QVObjectBase_FreeAllPooled();
        GC_ResetGenerations();
    }

    static void MakeGarbage() {
        for (int i = 0; i < kShortLivedPerFrame; ++i) {
            QVObjectBase* object = RValue_NewStruct();
            object->AddReal("x", i, eRValueFlag_Default);
            object->AddReal("y", -i, eRValueFlag_Default);
        }
    }

    // The rest of the frame: the thread has a frame's time to finish.
    static void Settle() {
        if (GC_IsThreadRunning()) GC_WaitForThread();
    }

    std::int64_t m_worstWarmUpFrame = 0;
};

void RunFrames(benchmark::State& state, bool useThread) {
    EnsurePools();
    World world(state.range(0), useThread);
    std::int64_t generations[GC_NUM_GENERATIONS] = {};
    for (auto _ : state) {
        state.PauseTiming();
        World::MakeGarbage();
        World::Settle();
        state.ResumeTiming();
        GC_Collect(-1);
        state.PauseTiming();
        ++generations[g_GCCollector.m_lastCollected];
        state.ResumeTiming();
    }
    state.counters["live"] = static_cast<double>(g_GCObjectTable.m_liveCount);
    state.counters["warmup_worst_us"] = static_cast<double>(world.m_worstWarmUpFrame);
    for (int g = 0; g < GC_NUM_GENERATIONS; ++g)
        state.counters["passes_gen" + std::to_string(g)] = static_cast<double>(generations[g]);
}

void BM_CollectPerFrameWithThread(benchmark::State& state) { RunFrames(state, true); }
void BM_CollectPerFrameOnMainThread(benchmark::State& state) { RunFrames(state, false); }

BENCHMARK(BM_CollectPerFrameWithThread)->Arg(100000)->Arg(1000000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectPerFrameOnMainThread)->Arg(100000)->Arg(1000000)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

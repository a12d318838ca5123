// A Push/Pop pair of the profiler on a tree of 1,000 entries: the zone that every builtin call
// and code run opens while profiling is on. Each pair finds its entry among the current entry's
// children, so the tree is 10 engine phases with 99 children each.
#include <benchmark/benchmark.h>

#include "zarnith/foundation/profiler.h"

namespace {

constexpr std::uint32_t kPhases = 10;
constexpr std::uint32_t kChildren = 99;

void BM_ProfilerPushPop(benchmark::State& state) {
    Profiler::Init("bench.txt", 0, false);
    Profiler::BeginFrame();
    for (std::uint32_t p = 0; p < kPhases; ++p) {
        Profiler::Push(PROFILE_PHASE, p);
        for (std::uint32_t c = 0; c < kChildren; ++c) {
            Profiler::Push(PROFILE_BUILTIN, c);
            Profiler::Pop();
        }
        Profiler::Pop();
    }
    Profiler::Push(PROFILE_PHASE, kPhases / 2);
    std::uint32_t id = 0;
    for (auto _ : state) {
        Profiler::Push(PROFILE_BUILTIN, id);
        Profiler::Pop();
        id = id + 1 == kChildren ? 0 : id + 1;
    }
    Profiler::Pop();
    state.counters["entries"] = static_cast<double>(g_Profiler.entries.size());
    Profiler::Shutdown();
}
BENCHMARK(BM_ProfilerPushPop);

}  // namespace

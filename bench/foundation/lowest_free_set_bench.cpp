// A table's new entries in a flood: each takes the lowest free slot of a table already holding
// `range` live entries with a few holes.
#include <benchmark/benchmark.h>

#include "zarnith/foundation/lowest_free_set.h"

namespace {

void BM_TakeAndFreeTheLowest(benchmark::State& state) {
    const auto live = static_cast<std::int32_t>(state.range(0));
    CLowestFreeSet free;
    // Holes every 97 slots among `live` taken ones, and the slots past them.
    for (std::int32_t i = 0; i < live; i += 97) free.Insert(i);
    for (std::int32_t i = live; i < live + 64; ++i) free.Insert(i);
    for (auto _ : state) {
        const std::int32_t slot = free.Lowest();
        free.Erase(slot);
        benchmark::DoNotOptimize(slot);
        free.Insert(slot);
    }
}
BENCHMARK(BM_TakeAndFreeTheLowest)->Arg(1000)->Arg(100000)->Arg(1000000);

}  // namespace

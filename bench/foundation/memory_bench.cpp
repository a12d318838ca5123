// Pool allocation against the C library's malloc, for small blocks freed in LIFO order and
// for a working set freed in allocation order.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "zarnith/foundation/memory_manager.h"

namespace {

// Compares MemoryManager's pools with malloc in two patterns: one block allocated and freed at
// once, and 4096 blocks all held before the first is freed. The pool cases call EnsurePools before
// their timed loop, and its function-local static makes the set-up happen once per process however
// often the benchmarks are entered.
void EnsurePools() {
    static const bool enabled = [] {
        MemoryManager::Init();
        MemoryManager::EnablePools();
        return true;
    }();
    (void)enabled;
}

void BM_PoolAllocFree(benchmark::State& state) {
    EnsurePools();
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        benchmark::DoNotOptimize(p);
        MemoryManager::Free(p);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(128)->Arg(512)->Arg(16384);

void BM_MallocFree(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        // Letting the pointer escape stops the compiler from removing the malloc and free pair as
        // unused.
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(128)->Arg(512)->Arg(16384);

constexpr int kWorkingSet = 4096;

void BM_PoolWorkingSet(benchmark::State& state) {
    EnsurePools();
    std::vector<void*> blocks(kWorkingSet);
    for (auto _ : state) {
        // Sizes cycle through 1 to 256 bytes, so each size is requested 16 times per pass; the
        // malloc case uses the same sequence.
        for (int i = 0; i < kWorkingSet; ++i) blocks[i] = MemoryManager::Alloc(static_cast<std::size_t>(i % 256 + 1), __FILE__, __LINE__, false);
        for (void* p : blocks) MemoryManager::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * kWorkingSet);
}
BENCHMARK(BM_PoolWorkingSet);

void BM_MallocWorkingSet(benchmark::State& state) {
    std::vector<void*> blocks(kWorkingSet);
    for (auto _ : state) {
        for (int i = 0; i < kWorkingSet; ++i) blocks[i] = std::malloc(static_cast<std::size_t>(i % 256 + 1));
        for (void* p : blocks) std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * kWorkingSet);
}
BENCHMARK(BM_MallocWorkingSet);

}  // namespace

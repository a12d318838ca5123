// The instance R-tree against a brute-force scan of every box: inserting, moving (remove and
// insert again a little further) and searching a 64 x 64 area, for 10k and 100k instances
// spread so that each search meets a handful of boxes whatever the count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "zarnith/objects/collision.h"

namespace {

using Rect = RTree::Rect;

// The tree never looks behind its instance pointers.
CInstance* Fake(std::size_t n) { return reinterpret_cast<CInstance*>((n + 1) * 16); }

// Boxes with sides of 8 to 32 on a square whose side grows with the root of the count (4800 for
// 10,000), which keeps one box per 48 x 48 area. A 64 x 64 search thus meets about (64 + 20)^2 /
// 48^2, or 3 boxes, at either count. The fixed seed gives every benchmark the same boxes.
struct World {
    std::vector<Rect> boxes;
    float size;
    explicit World(std::size_t count) {
        size = std::sqrt(static_cast<float>(count)) * 48;
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(0, size), extent(8, 32);
        boxes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float x = pos(rng), y = pos(rng);
            boxes.push_back({x, y, x + extent(rng), y + extent(rng)});
        }
    }
    // Seeded differently from the boxes, so the searches don't simply start at the boxes' corners.
    // The tree and the scan get the same list.
    std::vector<Rect> Queries(std::size_t n) const {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> pos(0, size);
        std::vector<Rect> q;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = pos(rng), y = pos(rng);
            q.push_back({x, y, x + 64, y + 64});
        }
        return q;
    }
};

// Edges that only touch count as overlapping: a box ending at x 64 meets one starting at 64.
bool Overlap(const Rect& a, const Rect& b) {
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}

// One iteration builds a whole tree from empty, and its destruction is timed too.
void BM_TreeInsert(benchmark::State& state) {
    const World world(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        RTree tree;
        for (std::size_t i = 0; i < world.boxes.size(); ++i) tree.Insert(world.boxes[i], Fake(i));
        benchmark::DoNotOptimize(tree.Root());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One iteration moves one box. The box in world is updated along with the tree, because the next
// Remove of that instance must be given the rectangle it was last inserted with.
void BM_TreeMove(benchmark::State& state) {
    World world(static_cast<std::size_t>(state.range(0)));
    RTree tree;
    for (std::size_t i = 0; i < world.boxes.size(); ++i) tree.Insert(world.boxes[i], Fake(i));
    std::size_t i = 0;
    float step = 3;
    for (auto _ : state) {
        Rect& r = world.boxes[i];
        tree.Remove(r, Fake(i));
        r.minX += step;
        r.maxX += step;
        tree.Insert(r, Fake(i));
        // After a full pass the step changes sign, so the boxes go 3 to the right and then 3 back
        // instead of drifting away from where they were spread.
        if (++i == world.boxes.size()) {
            i = 0;
            step = -step;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The tree is built before the timed loop, so only searching is measured.
void BM_TreeSearch(benchmark::State& state) {
    const World world(static_cast<std::size_t>(state.range(0)));
    RTree tree;
    for (std::size_t i = 0; i < world.boxes.size(); ++i) tree.Insert(world.boxes[i], Fake(i));
    const std::vector<Rect> queries = world.Queries(1024);
    std::size_t q = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        found += tree.Search(queries[q], nullptr, nullptr);
        // The mask wraps 1023 to 0 and works only while the query count is a power of two, here
        // 1024.
        q = (q + 1) & 1023;
    }
    state.counters["found/search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// The baseline for BM_TreeSearch: the same boxes and queries, with every box tested, so its time
// grows with the count.
void BM_ScanSearch(benchmark::State& state) {
    const World world(static_cast<std::size_t>(state.range(0)));
    const std::vector<Rect> queries = world.Queries(1024);
    std::size_t q = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        // The bool adds 0 or 1, so hits are summed without a branch in the source.
        for (const Rect& r : world.boxes) found += Overlap(queries[q], r);
        q = (q + 1) & 1023;
    }
    benchmark::DoNotOptimize(found);
    // Should come out close to the tree's figure; the two can differ a little when their iteration
    // counts stop at different places in the query list.
    state.counters["found/search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// The time here is for a whole tree, while the move and search rows are for one operation.
BENCHMARK(BM_TreeInsert)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeMove)->Arg(10000)->Arg(100000);
BENCHMARK(BM_TreeSearch)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ScanSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

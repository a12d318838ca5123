// Skeletons far larger than any rig an artist makes, as a hostile file may hold them: reading
// 60,000 bones (each naming its parent, with a slot each), the cost of one bone read at 10,000
// and at 80,000, and one step of a transform constraint over 20,000 bones or of 20,000 IK
// constraints. Each costs about the same per bone at every size (the fitted complexity is N).
#include <benchmark/benchmark.h>

#include <string>

#include "zarnith/skeleton/skeleton.h"

namespace {

// Bone 0 is the root, bone i > 0 hangs under bone (i - 1) / 2; slot i sits on bone i. extra is
// appended inside the top-level object.
std::string Rig(std::int64_t bones, const std::string& extra = "") {
    std::string j = R"({"bones": [{"name": "b0"})";
    for (std::int64_t i = 1; i < bones; ++i)
        j += R"(, {"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string((i - 1) / 2) +
             R"(", "length": 4, "x": 3, "rotation": )" + std::to_string(i % 40) + "}";
    j += R"(], "slots": [)";
    for (std::int64_t i = 0; i < bones; ++i)
        j += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": "b)" + std::to_string(i) + "\"}";
    return j + "]" + extra + "}";
}

// The names of bones first to last, as a JSON list.
std::string BoneList(std::int64_t first, std::int64_t last) {
    std::string list = "[";
    for (std::int64_t i = first; i <= last; ++i) list += std::string(i > first ? ", " : "") + "\"b" + std::to_string(i) + "\"";
    return list + "]";
}

void BM_SkeletonRead(benchmark::State& state) {
    const std::string json = Rig(state.range(0));
    const zskel::SAtlas atlas;
    for (auto _ : state) {
        zskel::SSkeletonData data;
        std::string error;
        if (!zskel::SkeletonData_ReadJson(json, atlas, data, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(data.bones.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SkeletonRead)->RangeMultiplier(2)->Range(7500, 60000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The same read at 10,000 and 80,000 bones, as the cost of one bone ("per_bone", in seconds):
// reading eight times the bones costs about eight times as much, the figure staying put.
void BM_SkeletonReadPerBone(benchmark::State& state) {
    BM_SkeletonRead(state);
    state.counters["per_bone"] =
        benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SkeletonReadPerBone)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond)->MinTime(2);

// One pose of the rig with the constraints in extra; bone 1 is every constraint's target.
void Pose(benchmark::State& state, const std::string& extra) {
    const zskel::SAtlas atlas;
    zskel::SSkeletonData data;
    std::string error;
    if (!zskel::SkeletonData_ReadJson(Rig(state.range(0) + 2, extra), atlas, data, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    zskel::CSkeleton pose(data);
    for (auto _ : state) {
        pose.x += 1;
        pose.UpdateWorldTransform();
        benchmark::DoNotOptimize(pose.Bones().back().worldX);
    }
    state.SetComplexityN(state.range(0));
}

void BM_SkeletonTransformConstraint(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    Pose(state, R"(, "transform": [{"name": "t", "bones": )" + BoneList(2, n + 1) +
                    R"(, "target": "b1", "rotateMix": 0.5, "translateMix": 0.5}])");
}
BENCHMARK(BM_SkeletonTransformConstraint)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_SkeletonIkConstraints(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::string iks = R"(, "ik": [)";
    for (std::int64_t i = 2; i < n + 2; ++i)
        iks += std::string(i > 2 ? ", " : "") + R"({"name": "k)" + std::to_string(i) + R"(", "bones": ["b)" +
               std::to_string(i) + R"("], "target": "b1", "mix": 0.5})";
    Pose(state, iks + "]");
}
BENCHMARK(BM_SkeletonIkConstraints)->RangeMultiplier(2)->Range(2500, 20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

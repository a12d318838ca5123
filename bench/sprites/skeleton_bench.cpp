// Skeletons posed and drawn per frame: 100 instances of a 30-bone, 20-slot rig, each with two
// tracks (a walk mixing into a run on track 0, a wave on track 1), posed for the next frame and
// drawn into the vertex batch of the recording back end. Goal: under 2 ms of one core a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/sprites/skeleton_instance.h"
#include "zarnith/sprites/skeleton_sprite.h"

namespace {

// Builds a rig as JSON text with an atlas to match, reads both into one sprite, and makes the
// instances from that sprite's data before timing starts. The parts are tied by name, so the bone,
// slot and region names written in the JSON have to agree with each other and with the atlas text.
// Each timed frame poses and draws the instances one by one, then flushes the batch and empties
// the recording.
constexpr int kBones = 30;
constexpr int kSlots = 20;

// Three chains of ten bones under the root; a 16 x 16 region on each of the first 20 bones.
std::string RigJson() {
    std::string j = R"({"bones": [{"name": "root"})";
    for (int i = 1; i < kBones; ++i) {
        // The first three bones hang under the root and each later one under the bone three before
        // it, so a parent is always listed before its children. For i = 5 the parent is b2 and the
        // rotation is 5 * 7 % 40 = 35.
        const int parent = i <= 3 ? 0 : i - 3;
        std::string parentName = parent > 0 ? "b" : "root";
        if (parent > 0) parentName += std::to_string(parent);
        j += R"(, {"name": "b)";
        j += std::to_string(i) + R"(", "parent": ")" + parentName + R"(", "length": 12, "x": 10, "rotation": )";
        j += std::to_string(i * 7 % 40) + "}";
    }
    j += R"(], "slots": [)";
    for (int i = 0; i < kSlots; ++i)
        j += std::string(i ? ", " : "") + R"({"name": "s)" + std::to_string(i) + R"(", "bone": "b)" +
             std::to_string(i + 1) + R"(", "attachment": "r)" + std::to_string(i % 4) + R"("})";
    j += R"(], "skins": [{"name": "default", "attachments": {)";
    // The region index must be the same i % 4 as in the slot list: slot s5 names attachment r1, so
    // its skin entry has to define r1.
    for (int i = 0; i < kSlots; ++i)
        j += std::string(i ? ", " : "") + R"("s)" + std::to_string(i) + R"(": {"r)" + std::to_string(i % 4) +
             R"(": {"width": 16, "height": 16}})";
    j += R"(}}], "animations": {)";
    const char* names[3] = {"walk", "run", "wave"};
    for (int a = 0; a < 3; ++a) {
        j += std::string(a ? ", " : "") + "\"" + names[a] + R"(": {"bones": {)";
        // Starts at 1 because the root is not animated. The middle angle is 10 for walk, 15 for
        // run and 20 for wave.
        for (int i = 1; i < kBones; ++i)
            j += std::string(i > 1 ? ", " : "") + R"("b)" + std::to_string(i) +
                 R"(": {"rotate": [{"time": 0, "angle": 0}, {"time": 0.5, "angle": )" + std::to_string(10 + a * 5) +
                 R"(}, {"time": 1, "angle": 0}], "translate": [{"time": 0, "x": 0, "y": 0}, {"time": 1, "x": 2, "y": 1}]})";
        j += "}}";
    }
    return j + "}}";
}

const char* kAtlas =
    "\nrig.png\nsize: 64,16\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
    "r0\n  xy: 0, 0\n  size: 16, 16\nr1\n  xy: 16, 0\n  size: 16, 16\n"
    "r2\n  xy: 32, 0\n  size: 16, 16\nr3\n  xy: 48, 0\n  size: 16, 16\n";

void BM_SkeletonFrame(benchmark::State& state) {
    CSkeletonSprite sprite;
    std::string error;
    std::vector<std::uint8_t> pixels(64 * 16 * 4, 0xFF);
    // The atlas comes first because the skeleton read takes it as input. The page's texture is 64
    // * 16 * 4 = 4096 bytes of 0xFF, opaque white.
    zskel::Atlas_Read(kAtlas, "", [&](zskel::SAtlasPage& page, const std::string&) {
        page.texture = Texture_CreateFromImageData(64, 16, pixels.data(), static_cast<int>(pixels.size()));
    }, sprite.m_atlas, error);
    sprite.m_hasAtlas = true;
    sprite.m_hasData = zskel::SkeletonData_ReadJson(RigJson(), sprite.m_atlas, sprite.m_data, error);
    if (!sprite.IsValid()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const zskel::SSkeletonData& d = sprite.m_data;
    std::vector<std::unique_ptr<CSkeletonInstance>> rigs;
    for (int i = 0; i < 100; ++i) {
        auto s = std::make_unique<CSkeletonInstance>(d);
        s->m_mixes.SetMix(d.FindAnimation("walk"), d.FindAnimation("run"), 1000);
        s->SetAnimation("walk", true, nullptr);
        // Poses walk at a frame from 0 to 29 before run replaces it, so the instances do not all
        // leave walk at the same point.
        s->Update(static_cast<float>(i % 30), 0, 0, 1, 1, 0, nullptr, nullptr);
        s->SetAnimation("run", true, nullptr);  // mixes from walk for the whole run
        s->SetAnimationExt("wave", 1, true, nullptr);
        rigs.push_back(std::move(s));
    }
    float frame = 0;
    std::size_t vertices = 0;
    for (auto _ : state) {
        frame += 1;
        for (std::size_t i = 0; i < rigs.size(); ++i) {
            // Lays the rigs out ten to a row. The row uses integer division, so i = 37 lands at x
            // = 700, y = 210.
            const float x = static_cast<float>(i % 10) * 100, y = static_cast<float>(i / 10) * 70;
            rigs[i]->Update(frame, x, y, 1, 1, 0, nullptr, nullptr);
            sprite.DrawSkeleton(rigs[i]->m_skeleton, 0xFFFFFF, 1);
        }
        // Flushing first puts the batched vertices among the recorded draws before they are
        // counted. Clearing afterwards keeps the recording from growing with each iteration and
        // the count to a single frame.
        GR_D3D_FlushVerts();
        vertices = 0;
        for (const SRecordedDraw& draw : g_Recording.draws) vertices += static_cast<std::size_t>(draw.count);
        g_Recording.draws.clear();
        g_Recording.calls.clear();
    }
    state.counters["instances"] = static_cast<double>(rigs.size());
    state.counters["vertices"] = static_cast<double>(vertices);  // of the last frame
}
BENCHMARK(BM_SkeletonFrame)->Unit(benchmark::kMillisecond);

}  // namespace

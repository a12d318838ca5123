// What a whole-target filter costs a frame: the bounce demo's scene (a tiled 16x16 sky over the
// whole 1280x720 application surface, a row of ground tiles and six sprites) drawn into the
// application surface and copied onto the frame, alone, with one pass-through filter run over the
// application surface, and with one more full-screen surface draw instead. The goal: the filter
// costs no more than two full-screen surface draws. On whatever renderer the GPU layer finds
// (llvmpipe here).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../process_cpu_time.h"
#include "shader_blob.h"
#include "zarnith/dxbcasm/fixture_shaders.h"
#include "zarnith/graphics/draw.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/graphics/textured_quad.h"
#include "zarnith/objects/event.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

const char* const kPassPs = benchshader::kPassThroughPs;

// The pass-through pair; the blobs end with the zero that follows the game-data file.
bool PassThroughBlobs(std::vector<std::uint8_t> (&blobs)[2]) {
    if (!benchshader::Blob(dxbcasm::kWorldViewProjectionVs, {{{"Matrices", {0, 0, 0, 320}}}},
                           {{{"zn_Matrices", {0, 0, 320, 5, 4, 4, 5}}}}, {},
                           {{{"POSITION", {0, 0, 0, 0}}, {"COLOR", {0, 0, 0, 0}}, {"TEXCOORD", {0, 0, 0, 0}}}}, &blobs[0]) ||
        !benchshader::Blob(kPassPs, {}, {}, {{{"zn_BaseTexture", {0, 0}}}}, {}, &blobs[1]))
        return false;
    for (auto& b : blobs) b.push_back(0);
    return true;
}

void BM_BounceFrame(benchmark::State& state) {
    const int mode = int(state.range(0));  // 0 scene, 1 with the filter, 2 with one more surface draw
    if (!GR_D3D_Init(nullptr, kWidth, kHeight, 0)) {
        state.SkipWithError("no device");
        return;
    }
    std::vector<std::uint8_t> blobs[2];
    auto shader = std::make_unique<SShader>();
    if (!PassThroughBlobs(blobs)) {
        state.SkipWithError("the shader did not assemble");
        GR_Shutdown();
        return;
    }
    for (int i = 0; i < 2; ++i) {
        shader->blobs[6 + i] = blobs[i].data();
        shader->blobRoom[6 + i] = std::uint32_t(blobs[i].size() - 1);
    }
    shader->name = "pass_shader";
    shader->type = 2;
    shader->index = 0;
    if (!GR_D3D_CreateShader(shader.get())) {
        state.SkipWithError("the shader was refused");
        GR_Shutdown();
        return;
    }
    // The demo's page: sky, ball, star and ground art, 16x16 each.
    std::vector<std::uint8_t> pixels(64 * 16 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = std::uint8_t(i * 7), pixels[i + 1] = std::uint8_t(i * 3), pixels[i + 2] = 200, pixels[i + 3] = 255;
    }
    const int page = Texture_CreateFromImageData(64, 16, pixels.data(), int(pixels.size()));
    const int app = Surface_Create(kWidth, kHeight);
    FilterHost* host = new FilterHost(shader.get(), nullptr);
    GR_D3D_SetFrameTiming(60, 0, 0);  // no pacing: measure the work alone
    g_CurrentEvent.type = 8, g_CurrentEvent.number = 0;

    auto tile = [&](int index, float x, float y) {
        Texture_DrawPart(page, float(index * 16), 0, 16, 16, x, y, 1, 1, 0, 0xFFFFFF, 1);
    };
    auto frame = [&] {
        GR_BeginFrame();
        Surface_PushTarget(0, app);
        GR_Clear(0x202020);
        for (int y = 0; y < kHeight; y += 16)
            for (int x = 0; x < kWidth; x += 16) tile(0, float(x), float(y));
        for (int x = 0; x < kWidth; x += 16) tile(3, float(x), float(kHeight - 16));
        for (int i = 0; i < 6; ++i) tile(1 + i % 2, float(100 + 150 * i), float(80 + 90 * i));
        if (mode == 1) host->LayerEnd();
        if (mode == 2) Texture_Draw(Surface_GetTexture(app), 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        Surface_PopTarget();
        Texture_Draw(Surface_GetTexture(app), 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
        GR_EndFrame(true);
    };
    frame();  // the first frame compiles the renderer's programs for these states
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) frame();
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    g_CurrentEvent = SCurrentEvent{};
    LayerFX_Clear();
    Surface_FreeAll();
    Texture_FreeAll();
    Shader_SetPending(nullptr);
    Shader_Apply();
    GR_Shutdown();
}
BENCHMARK(BM_BounceFrame)
    ->ArgNames({"mode"})  // 0 the scene, 1 with a whole-target filter, 2 with one more surface draw
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

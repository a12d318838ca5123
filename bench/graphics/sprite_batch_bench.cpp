// Sprites per frame through the vertex batch: 64x64 alpha-blended sprites of one texture, drawn
// into a 1280x720 frame and presented, on whatever renderer the GPU layer finds (llvmpipe here).
// The "sprites_at_60fps" counter is how many such sprites fit in a 60 fps frame; no sprites at all
// shows what a frame costs besides them (clear, the copy onto the swap chain, present). The same
// scene drawn through a pass-through game shader (byte code from our assembler, translated by the
// GPU layer) runs beside it; "translate_ms" is what making that shader pair took.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../process_cpu_time.h"
#include "shader_blob.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/dxbcasm/assembler.h"
#include "zarnith/dxbcasm/fixture_shaders.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/shader.h"

namespace {

using benchshader::Blob;

struct V24 {
    float u, v;
    std::uint32_t colour;
    float x, y, z;
};

const char* const kPassPs = benchshader::kPassThroughPs;

// The pass-through shader made current; the milliseconds its creation took, or -1.
double UsePassThroughShader(SShader& shader, std::vector<std::uint8_t> (&blobs)[2]) {
    if (!Blob(dxbcasm::kWorldViewProjectionVs, {{{"Matrices", {0, 0, 0, 320}}}}, {{{"zn_Matrices", {0, 0, 320, 5, 4, 4, 5}}}}, {},
              {{{"POSITION", {0, 0, 0, 0}}, {"COLOR", {0, 0, 0, 0}}, {"TEXCOORD", {0, 0, 0, 0}}}}, &blobs[0]) ||
        !Blob(kPassPs, {}, {}, {{{"zn_BaseTexture", {0, 0}}}}, {}, &blobs[1]))
        return -1;
    for (int i = 0; i < 2; ++i) {
        blobs[i].push_back(0);  // as after the game-data file
        shader.blobs[6 + i] = blobs[i].data();
        shader.blobRoom[6 + i] = std::uint32_t(blobs[i].size() - 1);
    }
    shader.name = "sh_pass";
    shader.type = 2;
    const auto start = std::chrono::steady_clock::now();
    if (!GR_D3D_CreateShader(&shader)) return -1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    g_PendingShader = &shader;
    Shader_Apply();
    return ms;
}

void BM_SpriteFrame(benchmark::State& state) {
    const int sprites = int(state.range(0));
    const bool gameShader = state.range(1) != 0;
    if (!GR_D3D_Init(nullptr, 1280, 720, 0)) {
        state.SkipWithError("no device");
        return;
    }
    SShader shader;
    std::vector<std::uint8_t> blobs[2];
    if (gameShader) {
        const double ms = UsePassThroughShader(shader, blobs);
        if (ms < 0) {
            state.SkipWithError("the game shader was refused");
            GR_Shutdown();
            return;
        }
        state.counters["translate_ms"] = ms;
    }
    // A soft disc: alpha falls off towards the edge, so blending has work to do.
    std::vector<std::uint32_t> pixels(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            const std::uint32_t a = d2 >= 1024 ? 0 : std::uint32_t(255 - d2 * 255 / 1024);
            pixels[std::size_t(y * 64 + x)] = 0x00FFFFFFu | (a << 24);
        }
    STexture* texture = GR_D3D_CreateTextureFromPixels(pixels.data(), 64, 64, nullptr);
    std::vector<float> positions(std::size_t(sprites) * 2);
    std::srand(7);
    for (float& p : positions) p = float(std::rand() % 1216);
    for (std::size_t i = 1; i < positions.size(); i += 2) positions[i] = float(int(positions[i]) % 656);
    GR_D3D_SetFrameTiming(60, 0, 0);  // no pacing: measure the work alone

    auto frame = [&] {
        GR_BeginFrame();
        GR_D3D_Clear(1, 0xFF202020u, 1.0f, 0);
        for (int i = 0; i < sprites; ++i) {
            const float x = positions[std::size_t(i) * 2], y = positions[std::size_t(i) * 2 + 1];
            auto* v = static_cast<V24*>(GR_D3D_AllocVerts(kPrimTriangleList, texture, 24, 6));
            const std::uint32_t c = 0xFFFFFFFFu;
            v[0] = {0, 0, c, x, y, 0};
            v[1] = {1, 0, c, x + 64, y, 0};
            v[2] = {0, 1, c, x, y + 64, 0};
            v[3] = {1, 0, c, x + 64, y, 0};
            v[4] = {1, 1, c, x + 64, y + 64, 0};
            v[5] = {0, 1, c, x, y + 64, 0};
        }
        GR_EndFrame(true);
    };
    // The first frame compiles the renderer's shaders for these states: not what a frame costs.
    frame();
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) frame();
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["sprites_at_60fps"] =
        benchmark::Counter(double(state.iterations()) * sprites / 60.0, benchmark::Counter::kIsRate);
    GR_D3D_FreeSurface(texture);
    g_PendingShader = nullptr;
    if (gameShader) Shader_Apply();
    GR_Shutdown();
}
// Second argument 1: drawn through the game shader.
BENCHMARK(BM_SpriteFrame)
    ->ArgNames({"sprites", "game_shader"})
    ->Args({0, 0})
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({16000, 0})
    ->Args({4000, 1})
    ->Args({16000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The per-draw state paths: setters run for nearly every sprite and text draw and must stay a few
// compares and a bit operation; a flush walks only the dirty states into the back end's block;
// the matrix product runs per sprite, camera and sequence track.
#include <benchmark/benchmark.h>

#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/graphics/math/matrix.h"
#include "zarnith/graphics/render_state.h"

static void BM_SetBlendAndFilterPerDraw(benchmark::State& state) {
    RenderStateManager& m = g_RenderStateManager;
    m.Reset();
    m.ForceFlush();
    std::uint32_t i = 0;
    for (auto _ : state) {
        const std::uint32_t flip = (++i >> 4) & 1;  // mostly unchanged values, as in a run of sprites
        m.SetRenderState(kRS_SrcBlend, 5 + flip);
        m.SetRenderState(kRS_DestBlend, 6);
        m.SetSamplerState(0, kSS_MagFilter, 1 - flip);
        m.SetSamplerState(0, kSS_MinFilter, 1);
        benchmark::DoNotOptimize(m.anyDirty);
    }
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_SetBlendAndFilterPerDraw);

static void BM_FlushThreeDirtyStates(benchmark::State& state) {
    RenderStateManager& m = g_RenderStateManager;
    m.Reset();
    m.ForceFlush();
    std::uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        m.SetRenderState(kRS_SrcBlend, 1 + (i & 7));
        m.SetRenderState(kRS_ZFunc, 1 + (i & 7));
        m.SetSamplerState(7, kSS_AddressU, i & 1);
        m.Flush();
    }
}
BENCHMARK(BM_FlushThreeDirtyStates);

static void BM_MatrixMultiply(benchmark::State& state) {
    SMatrix44 a, b, out;
    Matrix_BuildRotationZ(&a, 30.0f);
    Matrix_BuildOrtho(&b, 640, 480, 1, 32000);
    for (auto _ : state) {
        Matrix_Multiply(&out, a, b);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MatrixMultiply);

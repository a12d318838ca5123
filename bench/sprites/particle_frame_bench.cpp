// Particles updated and drawn per 60 fps frame: a stream of 64x64 disks (the built-in disk shape)
// over a 1280x720 frame, each living 60 steps with two colours and three alphas over life, so N
// particles live at once; each frame updates the system, draws it and presents. Headless unless
// ZARNITH_GPU says otherwise; bench/sprites/love holds the same scene for LÖVE (compare_love.sh).
#include <benchmark/benchmark.h>

#include "../process_cpu_time.h"
#include "zarnith/foundation/random.h"
#include "zarnith/graphics/frame.h"
#include "zarnith/graphics/gr_d3d.h"
#include "zarnith/sprites/particles.h"

namespace {

constexpr int kLife = 60;

std::int32_t MakeScene(int particles) {
    Particle_ClearAll();
    Random_SetSeed(7);
    const std::int32_t type = ParticleType_Create();
    SParticleType& t = *ParticleType_Get(type);
    t.shape = 1;
    t.lifeMin = t.lifeMax = kLife;
    t.speedMin = 0.5f, t.speedMax = 2;
    t.dirMin = 0, t.dirMax = 360;
    t.colourKind = 1, t.colour[0] = 0x40C0FF, t.colour[1] = 0xFF4020;
    t.alpha1 = 1, t.alpha2 = 0.7f, t.alpha3 = 0;
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    const std::int32_t e = ParticleEmitter_Create(ps);
    SParticleEmitter& em = *ParticleEmitter_Get(ps, e);
    em.xmin = 0, em.xmax = 1280, em.ymin = 0, em.ymax = 720;
    em.streamType = type;
    em.streamNumber = particles / kLife;
    for (int i = 0; i < kLife; ++i) ParticleSystem_Update(ps);
    return ps;
}

void BM_ParticleFrame(benchmark::State& state) {
    const int particles = int(state.range(0));
    if (!GR_D3D_Init(nullptr, 1280, 720, 0)) {
        state.SkipWithError("no device");
        return;
    }
    Particle_CreateTextures();
    const std::int32_t ps = MakeScene(particles);
    GR_D3D_SetFrameTiming(60, 0, 0);  // no pacing: measure the work alone
    auto frame = [&] {
        GR_BeginFrame();
        GR_D3D_Clear(1, 0xFF202020u, 1.0f, 0);
        ParticleSystem_Update(ps);
        ParticleSystem_Draw(ps);
        GR_EndFrame(true);
    };
    frame();  // the first frame compiles the renderer's shaders
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) frame();
    const double live = ParticleSystem_Get(ps)->count;
    state.counters["particles"] = live;
    state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
    state.counters["particles_at_60fps"] =
        benchmark::Counter(double(state.iterations()) * live / 60.0, benchmark::Counter::kIsRate);
    Particle_Shutdown();
    GR_Shutdown();
}
BENCHMARK(BM_ParticleFrame)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// One update of a system of N particles fed by a stream: speed, gravity, the speed, direction
// and size wiggles, three colours and three alphas over life. The stream replaces what dies, so
// the population stays near N. Goal: 10,000 particles in at most 0.8 ms of CPU at the median of
// five runs; the 10,000 row's "goal" counter is its CPU time over that (1 or below meets it),
// and its _median line is the figure.
#include <benchmark/benchmark.h>
#include <time.h>

#include "zarnith/foundation/random.h"
#include "zarnith/sprites/particles.h"

namespace {

constexpr double kGoalMs = 0.8;  // per update of 10,000 particles, CPU time

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void BM_ParticleUpdate(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Particle_ClearAll();
    Random_SetSeed(1);
    const std::int32_t type = ParticleType_Create();
    SParticleType& t = *ParticleType_Get(type);
    t.lifeMin = t.lifeMax = 100;
    t.speedMin = 1, t.speedMax = 3, t.speedWiggle = 0.5f;
    t.dirMin = 0, t.dirMax = 360, t.dirWiggle = 10;
    t.sizeMin = 0.5f, t.sizeMax = 1, t.sizeIncr = -0.001f, t.sizeWiggle = 0.1f;
    t.gravity = 0.05f, t.gravityDir = 270;
    t.colourKind = 2, t.colour[0] = 0x0000FF, t.colour[1] = 0x00FF00, t.colour[2] = 0xFF0000;
    t.alpha1 = 1, t.alpha2 = 0.5f, t.alpha3 = 0;
    const std::int32_t ps = ParticleSystem_Create(-1, true);
    const std::int32_t e = ParticleEmitter_Create(ps);
    SParticleEmitter& em = *ParticleEmitter_Get(ps, e);
    em.xmin = 0, em.xmax = 640, em.ymin = 0, em.ymax = 360;
    em.streamType = type;
    em.streamNumber = n / 100;
    for (int i = 0; i < 100; ++i) ParticleSystem_Update(ps);  // reach the steady population
    const double start = ThreadCpuMs();
    for (auto _ : state) ParticleSystem_Update(ps);
    if (n == 10000 && state.iterations() > 0)
        state.counters["goal"] = (ThreadCpuMs() - start) / static_cast<double>(state.iterations()) / kGoalMs;
    state.counters["particles"] = ParticleSystem_Get(ps)->count;
    state.SetItemsProcessed(state.iterations() * ParticleSystem_Get(ps)->count);
    Particle_ClearAll();
}
BENCHMARK(BM_ParticleUpdate)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

}  // namespace
